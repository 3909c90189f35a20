/*
 * Turns a font's bitmap strikes into BDF text, one file for each requested point size whose strike
 * exists. Control runs from the WriteFontFile handler to writeBDFFiles, which finds the strike and
 * opens the output, and from there through the Generate message into writeBDFStrike. The text is
 * driven by template lists: emitTemplateList hands a placeholder callback a command number, and
 * one header command runs the character template for each table entry. A single BDFContext carries
 * the state between these calls, so the bounds and count must be in it before the header is
 * emitted, and the code and character before each character's template.
 */
#include "fontfiles/bitmap/bdfwriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitmapfonts/generationrequest.h"
#include "fontfiles/bitmap/bdfimage.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/selectors.h"
#include "runtime/io/templates.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/core/textutil.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace {

constexpr int32_t kGlyphNameCapacity = 257;

int32_t wholePixels(Fixed v) { return fixedRound(v); }

int32_t characterCount(ObjRef strike) {
    const ObjRef table = fontCharacterTable(strike);
    return table == kNullObject ? 0 : send(sel::Dict::EntryCount, table);
}

// out must hold kGlyphNameCapacity bytes. It is cleared first, so that the emptiness test at the
// end catches both a missing name and a name object that gives no C text; code 65 then becomes
// "c65".
void glyphNameText(ObjRef font, int32_t code, char* out) {
    out[0] = '\0';
    const ObjRef name = unwrapLiteralName(glyphNameInFont(font, code));
    if (name != kNullObject && implementsSelector(name, cls::Atom, sel::Atom::GetCString.value))
        send(sel::Atom::GetCString, name, out, kGlyphNameCapacity);
    // A character line needs a name: one the encoding does not give is made from the code.
    if (out[0] == '\0') std::snprintf(out, kGlyphNameCapacity, "c%d", code);
}

// The code of the character's glyph name in the current encoding; its own code when the font's
// encoding names it only ".notdef".
int32_t encodedCodeOf(ObjRef font, int32_t code) {
    const ObjRef name = unwrapLiteralName(glyphNameInFont(font, code));
    if (name == kNullObject || name == notdefGlyphName()) return code;
    return codeForGlyphName(name, kCurrentEncodingSlot);
}

// Resets bounds and count, so nothing is carried over from an earlier run. A blank character adds
// nothing to the bounds but still counts, because the header callback writes a record for each
// table entry and the number before the records has to match.
void accumulateBDFBounds(BDFContext& context) {
    context.bounds = emptyFixedRect;
    context.count = 0;
    const ObjRef table = fontCharacterTable(context.strike);
    const int32_t n = characterCount(context.strike);
    for (int32_t i = 0; i < n; ++i) {
        const StrikeGlyphImage image = readStrikeGlyphImage(dictObjectAt(table, i));
        if (!image.empty()) {
            // The edges are exclusive, so an image with xmin 1 and width 7 spans 1 to 8 and the
            // header can take the width as a plain difference.
            FixedRect r{image.xmin * kFixedOne, image.ymin * kFixedOne, image.xmax() * kFixedOne,
                              image.ymax() * kFixedOne};
            unionRects(context.bounds, r, context.bounds);
        }
        ++context.count;
    }
}

// Fills one placeholder of the character template from the context. rest goes back unchanged, as
// no case consumes template text after its placeholder.
const char* writeBDFCharacterPlaceholder(ObjRef stream, ObjRef font, int32_t command, const char* rest, void* data) {
    BDFContext& c = *static_cast<BDFContext*>(data);
    switch (command) {
    case 0: {
        char name[kGlyphNameCapacity];
        glyphNameText(font, c.code, name);
        streamPrintf(stream, "%s", name);
        break;
    }
    case 1:
        streamPrintf(stream, "%ld", static_cast<long>(c.encodedCode));
        break;
    // Scalable width in thousandths of the em, from the outline character and not the strike: an
    // advance of 1024 in an em of 2048 gives 500. Both raw values carry the same fixed-point
    // scale, which cancels in the division. A code without an outline, or an em of 0, gives 0.
    case 2: {
        const ObjRef outline = characterForCode(c.font, c.code);
        long scalable = 0;
        if (outline != kNullObject && c.emSize != 0)
            scalable = std::lround(static_cast<double>(fixedRaw(tagFixed(outline, tag::Width))) * 1000.0 / fixedRaw(c.emSize));
        streamPrintf(stream, "%ld 0", scalable);
        break;
    }
    // The advance in pixels is the strike character's own, rounded, so it can differ from the
    // scaled outline width; the second number, the vertical advance, is 0.
    case 3:
        streamPrintf(stream, "%d 0", wholePixels(tagFixed(c.character, tag::Width)));
        break;
    case 4: {
        const StrikeGlyphImage image = readStrikeGlyphImage(c.character);
        streamPrintf(stream, "%d %d %d %d", image.width, image.height, image.empty() ? 0 : image.xmin,
                     image.empty() ? 0 : image.ymin);
        break;
    }
    // Two hex digits a byte, top row first, with rows padded to whole bytes: an image 10 pixels
    // wide has rowBytes 2 and so four digits a row. A blank image has height 0 and writes no row.
    case 5: {
        const StrikeGlyphImage image = readStrikeGlyphImage(c.character);
        std::string row;
        static constexpr char kHex[] = "0123456789abcdef";
        for (int32_t r = 0; r < image.height; ++r) {
            row.clear();
            for (int32_t b = 0; b < image.rowBytes; ++b) {
                const uint8_t byte = image.rows[static_cast<size_t>(r) * image.rowBytes + b];
                row += kHex[byte >> 4];
                row += kHex[byte & 15];
            }
            streamPrintf(stream, "%s\r", row.c_str());
        }
        break;
    }
    default:
        break;
    }
    stepProgress(0, 1);
    return rest;
}

// The strike's own code is kept for the name and outline lookups, while encodedCode is what the
// file shows.
void writeBDFCharacter(BDFContext& c, int32_t code, ObjRef character) {
    c.code = code;
    c.character = character;
    c.encodedCode = encodedCodeOf(c.font, code);
    emitTemplateList(c.stream, c.font, kBDFCharacterTemplate, &writeBDFCharacterPlaceholder, &c);
}

// Command 4 writes the whole character list from inside the header template, so the template lines
// after it land behind the last character.
const char* writeBDFHeaderPlaceholder(ObjRef stream, ObjRef font, int32_t command, const char* rest, void* data) {
    BDFContext& c = *static_cast<BDFContext*>(data);
    switch (command) {
    case 0: {
        char name[kTaggedStringCapacity] = "";
        getTaggedString(font, tag::FontName, name);
        compactFontName(name);
        streamPrintf(stream, "%s", name);
        break;
    }
    // The resolution has to agree with the pixel size of the strike looked up in writeBDFFiles: at
    // 96 pixels an inch, 12 points are 16 pixels.
    case 1:
        streamPrintf(stream, "%d 96 96", c.pointSize);
        break;
    case 2: {
        // Reversed edges mean that no image had ink; zeros are then written instead of meaningless
        // differences.
        const bool empty = c.bounds.xmax < c.bounds.xmin || c.bounds.ymax < c.bounds.ymin;
        streamPrintf(stream, "%d %d %d %d", empty ? 0 : fixedFloorToInt(c.bounds.xmax - c.bounds.xmin),
                     empty ? 0 : fixedFloorToInt(c.bounds.ymax - c.bounds.ymin), empty ? 0 : fixedFloorToInt(c.bounds.xmin),
                     empty ? 0 : fixedFloorToInt(c.bounds.ymin));
        break;
    }
    case 3: {
        char notice[kTaggedStringCapacity] = "";
        getTaggedString(font, tag::Notice, notice);
        // Doubling quotes can at most double the text, so twice the notice's capacity holds the
        // quoted form uncut.
        char quoted[2 * kTaggedStringCapacity];
        quoteBDFPropertyText(notice, quoted, static_cast<int32_t>(sizeof quoted));
        // The leading 4 is the number of properties that follow and has to change with the list.
        streamPrintf(stream, "4\rFONT_ASCENT %d\rFONT_DESCENT %d\rPIXEL_SIZE %d\rCOPYRIGHT \"%s\"",
                     wholePixels(tagFixed(c.strike, tag::Ascent)), wholePixels(tagFixed(c.strike, tag::Descent)),
                     static_cast<int>(tagLong(c.strike, tag::UnitsPerEm)), quoted);
        break;
    }
    case 4: {
        streamPrintf(stream, "%ld\r", static_cast<long>(c.count));
        const ObjRef table = fontCharacterTable(c.strike);
        const int32_t n = characterCount(c.strike);
        for (int32_t i = 0; i < n; ++i) writeBDFCharacter(c, dictKeyAt(table, i), dictObjectAt(table, i));
        // The last character ended its own line.
        setSuppressLineEnd(true);
        break;
    }
    default:
        break;
    }
    stepProgress(0, 1);
    return rest;
}

// The context arrives untyped, so a sender of Generate must pass a BDFContext, with the strike
// already set.
void bdfGenerate(SelectorValue, ClassId, ObjRef font, ObjRef stream, void* context) {
    writeBDFStrike(font, stream, *static_cast<BDFContext*>(context));
}

void bdfWriteFontFile(SelectorValue, ClassId, ObjRef font, void* request) {
    const auto* r = static_cast<const GenerationRequest*>(request);
    if (r == nullptr || r->sizes == nullptr) return;
    writeBDFFiles(font, r->sizes, r->count);
}

}  // namespace

// A doubled quote is written whole or not at all, since half a pair would end the property early.
// With capacity 4, the text a"b gives a"" and the b is cut. capacity must be at least 1, as the
// terminator is stored even for empty text.
void quoteBDFPropertyText(const char* text, char* out, int32_t capacity) {
    int32_t n = 0;
    for (const char* p = text; *p != '\0' && n < capacity - 1; ++p) {
        if (*p == '"') {
            if (n + 2 > capacity - 1) break;
            out[n++] = '"';
            out[n++] = '"';
        } else {
            out[n++] = *p == '\r' || *p == '\n' ? ' ' : *p;
        }
    }
    out[n] = '\0';
}

void writeBDFStrike(ObjRef font, ObjRef stream, BDFContext& context) {
    context.stream = stream;
    context.font = font;
    accumulateBDFBounds(context);
    // A lone CR does not end a BDF line for every reader: the Macintosh's files get LF.
    const LineEndScope lineEnds(getLineEndMode() == kLineEndCR ? kLineEndLF : getLineEndMode());
    emitTemplateList(stream, font, kBDFHeaderTemplate, &writeBDFHeaderPlaceholder, &context);
}

// The strike is matched exactly by its pixel size, so a request for 12 points needs one of 16
// pixels and does not settle for a near one.
void writeBDFFiles(ObjRef font, const int16_t* sizes, int32_t count) {
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document == kNullObject) return;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t points = sizes[i];
        const ObjRef strike =
            send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, pixelsFromPoints(points), false, kStepExact);
        if (strike == kNullObject) continue;
        Retained held(strike);
        BDFContext context;
        context.pointSize = points;
        context.font = font;
        context.strike = strike;
        context.emSize = tagFixed(font, tag::UnitsPerEm);
        Retained file(createOutputFile(font, nullptr, kBDFOutputKind, points));
        // Without an output file the whole run ends, sizes still to come included, whereas a
        // missing strike skips just its own size.
        if (!file) return;
        writeOutputFileStream(file.get(), [&](ObjRef stream) {
            sendClass(sel::FontRW::Generate, cls::BDFGenerator, font, stream, static_cast<void*>(&context));
        });
    }
}

void registerClass_BDFGenerator(ClassBuilder& b) {
    b.method(sel::FontRW::WriteFontFile, &bdfWriteFontFile).method(sel::FontRW::Generate, &bdfGenerate);
}
