/*
 * Readies a font and a run for PostScript output, and writes the operators that show a character
 * on a proof. Preparation resets the run, readies the font, sets the scale and then measures
 * letter heights, in that order, since measuring converts through the scale. Glyph names resolve
 * through encoding slot 100, shared state that the code here replaces with the font's own
 * encoding. Proof writing takes a separate path: it walks the outline in user units straight to a
 * stream and uses the run just for its count of shows.
 */
#include "fontfiles/output/fontoutput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/characters/style.h"
#include "fontmodel/values/units.h"
#include "geometry/paths/pathwalk.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "geometry/editing/hintservices.h"
#include "geometry/math/fixedrect.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/core/fixed.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "fontmodel/selectors.h"

namespace {

// Serves twice: as the em of a font that has no usable one, and as the width of a new no-break
// space when no space character gives one.
constexpr Fixed kDefaultFontEm = 125 * kFixedOne;

}  // namespace

FontOutputRun::FontOutputRun() : fStartLineEnd(getLineEndMode()) {}

// Releases just the two counted references; the run's other object fields are borrowed and must
// outlive their use here.
FontOutputRun::~FontOutputRun() {
    setLineEndMode(fStartLineEnd);
    if (trace != kNullObject) release(trace);
    if (clearSource != kNullObject) release(clearSource);
}

int32_t FontOutputRun::outputCodeFor(int32_t code) const {
    if (codeMap == kNullObject || !send(sel::Dict::HasKey, codeMap, code)) return code;
    return send(sel::Dict::ValueForKey, codeMap, code);
}

// ---- Output units ----

int16_t FontOutputRun::toOutputUnitsRounded(Fixed value) const {
    // Both limits are tested before the cast, because converting an out-of-range double to int16_t
    // is undefined. The results are symmetric: -32768 is never returned. An input of 0.5 gives 0,
    // while 1.5 gives 2.
    const double v = toOutputUnitsDouble(value);
    if (std::fabs(v) <= 0.5) return 0;
    const double r = std::round(v);  // halves away from zero
    if (r >= 32767.0) return 32767;
    if (r <= -32767.0) return -32767;
    return static_cast<int16_t>(r);
}

// With a scale of 8 (1000 over 125), 10.3 font units become 82.4, round to 82 and come back as
// 10.25. A zero scale returns the value untouched, which avoids the division.
Fixed FontOutputRun::quantizeToOutputGrid(Fixed value) const {
    if (scale == 0) return value;
    return doubleToFixed(toOutputUnitsRounded(value) / fixedToDouble(scale));
}

namespace {

constexpr int32_t kMacintoshEncodingSlot = 4;
constexpr int32_t kNoBreakSpaceUnicode = 0xA0;

// The first of the letters the font has, by glyph name in slot 100 or else by the letter's own
// code: its box's top (or bottom) in output units. False when none of them is there.
bool measureLetters(const FontOutputRun& run, ObjRef font, const char* letters, bool top, int16_t& out) {
    // The order of the letters is their priority: the first with a non-empty box decides, and
    // later ones are not compared. When none qualifies, out keeps what the caller put there, so
    // callers store their fallback first.
    for (const char* p = letters; *p != '\0'; ++p) {
        const char text[2] = {*p, '\0'};
        Retained name(namePoolIntern(cls::MName, text));
        int32_t code = codeForGlyphName(name.get(), kFontEncodingSlot);
        if (code < 1) code = static_cast<unsigned char>(*p);
        const ObjRef character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, false);
        if (character == kNullObject) continue;
        FixedRect box;
        characterBounds(character, &box);
        if (isRectEmpty(box)) continue;
        out = run.toOutputUnitsRounded(top ? box.ymax : box.ymin);
        return true;
    }
    return false;
}

// A font without an encoding of its own leaves slot 100 as the caller set it.
void installFontEncoding(ObjRef font) {
    const ObjRef encoding = tagObject(font, tag::Encoding);
    if (encoding != kNullObject) setEncodingSlot(encoding, kFontEncodingSlot);
}

void readyFont(ObjRef font) {
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document != kNullObject) send(sel::Dict::PurgeEmpty, document, nullptr);
    int32_t space = -1, noBreak = -1;
    // Comes before hinting for two reasons: it puts the font's encoding in slot 100, and a
    // character it adds is already in the font when the hinter runs.
    ensureNoBreakSpace(font, &space, &noBreak);
    hintServices().autoHintFont(font, 0);
}

}  // namespace

void ensureNoBreakSpace(ObjRef font, int32_t* spaceCode, int32_t* noBreakCode) {
    installFontEncoding(font);
    const int32_t space = translateCode(kMacintoshEncodingSlot, kFontEncodingSlot, 32);
    const int32_t noBreak = translateCode(kMacintoshEncodingSlot, kFontEncodingSlot, 202);
    // Both codes are reported before the early returns, so a caller gets them even when nothing
    // has to be made.
    if (spaceCode != nullptr) *spaceCode = space;
    if (noBreakCode != nullptr) *noBreakCode = noBreak;
    if (noBreak < 0 || send(sel::GenericFont::CharacterForCode, font, noBreak, nullptr, false) != kNullObject) return;
    // A no-break space under another name (uni00A0) is one too.
    if (characterCodeForUnicode(font, kNoBreakSpaceUnicode) >= 0) return;
    Fixed width = kDefaultFontEm;
    if (space >= 0) {
        const ObjRef character = send(sel::GenericFont::CharacterForCode, font, space, nullptr, true);
        if (character != kNullObject) width = tagFixed(character, tag::Width);
    }
    const ObjRef made = send(sel::GenericFont::CharacterForCode, font, noBreak, nullptr, true);
    if (made != kNullObject) putFixed(made, tag::Width, 0, width);
}

// Scans in table order and answers the first match. A character's own Unicode tag wins over its
// glyph name, even when the two disagree. Since -1 stands for "no value", it must not be passed as
// the value to find.
int32_t characterCodeForUnicode(ObjRef font, int32_t unicode) {
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    const ObjRef encoding = tagObject(font, tag::Encoding);
    const int32_t count = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    for (int32_t i = 0; i < count; ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject) continue;
        const int32_t code = dictKeyAt(table, i);
        const int32_t value = hasTag(character, tag::Unicode) ? tagLong(character, tag::Unicode)
                              : encoding != kNullObject       ? unicodeForGlyphName(glyphNameAt(encoding, code))
                                                              : -1;
        if (value == unicode) return code;
    }
    return -1;
}

// Leaves the emitters and segment writers alone; the writer picks those afterwards.
void prepareFontOutput(FontOutputRun& s, ObjRef font, int32_t outputEm, uint32_t flags) {
    s.proofMode = false;
    s.proofCharacter = kNullObject;
    s.extraCodes = kNullObject;
    s.notdefWritten = false;
    s.outputEm = outputEm;
    s.highestCode = 255;
    s.flags = flags;
    s.codeMap = kNullObject;
    s.depth = 0;
    s.currentStyle = kNullObject;
    s.fitsCache = false;
    s.traceMode = false;
    s.current = s.start = {0, 0};
    s.placeholderPosition = -1;
    s.charStringCount = 0;
    // Six bytes: the five letters and the terminating zero, which fill tagText exactly.
    std::memcpy(s.tagText, "Zib3x", 6);

    ObjRef measured = font;
    s.multmast = kNullObject;
    if (isMultmastOutput(flags)) s.multmast = multmastRecordWithMasters(font);
    // A multiple-master run skips this step, so its font is neither hinted nor given a no-break
    // space here.
    if (font != kNullObject && s.multmast == kNullObject) {
        // Hinting looks glyph names up through the font's own encoding; a font without one keeps
        // the encoding its caller installed.
        Retained installed(encodingBySlot(kFontEncodingSlot));
        readyFont(font);
        if (tagObject(font, tag::Encoding) == kNullObject) setEncodingSlot(installed.get(), kFontEncodingSlot);
    }

    Fixed em = measured != kNullObject && hasTag(measured, tag::UnitsPerEm) ? tagFixed(measured, tag::UnitsPerEm)
                                                                               : kDefaultFontEm;
    if (em <= 0) em = kDefaultFontEm;
    // For an output em of 1000 and a font em of 125 this gives raw 524288, which is 8.0. The lower
    // clamp of 1 keeps the scale from becoming zero, by which quantizeToOutputGrid would have to
    // divide.
    s.scale = fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>((static_cast<int64_t>(outputEm) << 32) / fixedRaw(em), 1, INT32_MAX)));
    // An em of 125 gives raw 49152, or 0.75 font units, which is 6 output units at scale 8. The
    // product is formed in 64 bits because six times a large raw em can exceed 32.
    s.flexLimit = fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(em)} * 6 / 1000));
    FixedRect box{0, 0, 0, 0};
    s.characterCount = 0;
    s.kernPairCount = 0;
    if (measured != kNullObject) {
        fontBounds(measured, &box, &s.characterCount);
        if (isRectEmpty(box)) box = FixedRect{0, 0, 0, 0};
        const ObjRef kerning = tagObject(measured, tag::KerningTable);
        if (kerning != kNullObject && isKindOf(kerning, cls::Dict)) s.kernPairCount = send(sel::Dict::EntryCount, kerning);
        // Needed again for the multiple-master case, where readyFont did not run: measureLetters
        // looks its letters up through slot 100.
        installFontEncoding(measured);
    }
    // These are the fallbacks from the font's box; the calls below overwrite them just where a
    // letter is found.
    s.capHeight = s.ascender = s.toOutputUnitsRounded(box.ymax);
    s.descender = s.toOutputUnitsRounded(box.ymin);
    s.xHeight = 0;
    if (measured != kNullObject) {
        measureLetters(s, measured, "HIE", true, s.capHeight);
        measureLetters(s, measured, "xuvwzy", true, s.xHeight);
        measureLetters(s, measured, "dbhkl", true, s.ascender);
        measureLetters(s, measured, "pqgjy", false, s.descender);
    }
    if (s.multmast != kNullObject) computeMultmastBlend(s, s.multmast);
}

// ---- Proof shows ----

namespace {

// The outline walker of a proof show: segments as PostScript path operators in user units.
struct ProofWalker : PathWalker {
    // The callbacks cast their PathWalker back to this type to reach the stream, so they may be
    // installed in no other kind of walker.
    ObjRef stream = kNullObject;
};

double user(Fixed v) { return fixedToDouble(toUserUnits(v)); }

void proofMove(Fixed x, Fixed y, PathWalker* w) {
    streamPrintf(static_cast<ProofWalker*>(w)->stream, "%g %g moveto\r", user(x), user(y));
    w->current = w->start = {x, y};
}
void proofLine(Fixed x, Fixed y, PathWalker* w) {
    streamPrintf(static_cast<ProofWalker*>(w)->stream, "%g %g lineto\r", user(x), user(y));
    w->current = {x, y};
}
void proofCurve(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, PathWalker* w) {
    streamPrintf(static_cast<ProofWalker*>(w)->stream, "%g %g %g %g %g %g curveto\r", user(x1), user(y1), user(x2),
                 user(y2), user(x3), user(y3));
    w->current = {x3, y3};
}
void proofClose(PathWalker* w) {
    streamPrintf(static_cast<ProofWalker*>(w)->stream, "closepath\r");
    // Mirrors closepath, which returns the current point to the start of the subpath that
    // proofMove recorded.
    w->current = w->start;
}

}  // namespace

// Consumes the current path. A null style has flags 0 and so no stroke, which is why the stroke
// branch can read the style's tags without a null test.
void writePaintOperators(ObjRef stream, ObjRef style) {
    const int32_t flags = style == kNullObject ? 0 : styleFlags(style);
    const Fixed width = style == kNullObject ? kKeepDeviceLineWidth : tagFixed(style, tag::StrokeWidth);
    const bool stroke = (flags & kStyleStroke) != 0;
    const int32_t fill = flags & kStyleFillModeMask;
    if (width != kKeepDeviceLineWidth && stroke) streamPrintf(stream, "%g setlinewidth\r", fixedToDouble(width));
    if (fill != kStyleNoFill) {
        streamPrintf(stream, "%g setgray\r", style == kNullObject ? 0.0 : fixedToDouble(tagFixed(style, tag::FillGray)));
        // Filling clears the path, so it is saved around the fill for the stroke that follows. The
        // line width is set earlier, outside this pair, and therefore still holds for the stroke.
        if (stroke) streamPrintf(stream, "gsave\r");
        streamPrintf(stream, fill == 0 ? "fill\r" : "eofill\r");
        if (stroke) streamPrintf(stream, "grestore\r");
    }
    if (stroke) {
        streamPrintf(stream, "%g setgray\r", fixedToDouble(tagFixed(style, tag::StrokeGray)));
        streamPrintf(stream, "stroke\r");
    } else if (fill == kStyleNoFill) {
        // With neither fill nor stroke the outline would stay in the current path, so it is
        // dropped.
        streamPrintf(stream, "newpath\r");
    }
}

void writeProofCharacterShow(FontOutputRun& s, ObjRef stream, ObjRef character) {
    // Leaves the transformed advance, dx and dy, on the PostScript stack until the closing rmoveto
    // takes it. Whatever is written in between must leave the stack balanced.
    streamPrintf(stream, "%g 0 currentfont /FontMatrix get transform\r", user(tagFixed(character, tag::Width)));
    // Copies dx, adds the current x and compares the sum with _GetRM, so the line breaks before a
    // character that would pass that limit, not after it.
    if (s.proofShowCount > 0) streamPrintf(stream, "1 index currentpoint pop add _GetRM gt{_NextLine}if\r");
    // The matrix is applied first, so currentpoint is read in the new coordinates and translate
    // puts the glyph's origin exactly there.
    streamPrintf(stream, "gsave\rcurrentfont /FontMatrix get concat currentpoint translate\r");
    const ObjRef outline = tagObject(character, tag::Outline);
    if (outline != kNullObject) {
        ProofWalker walker;
        // Sent before the four assignments, so the proof callbacks stand whatever this call stores
        // in the same fields.
        send(sel::GenericPath::CubicConversionCallbacks, outline, static_cast<PathWalker*>(&walker));
        walker.move = &proofMove;
        walker.line = &proofLine;
        walker.curve = &proofCurve;
        walker.close = &proofClose;
        walker.stream = stream;
        iterateSegments(outline, walker);
    }
    writePaintOperators(stream, characterStyle(character));
    // Painting destroys the current point; grestore brings it back, and rmoveto then advances from
    // it. A character without an outline still advances.
    streamPrintf(stream, "grestore\rrmoveto\r");
    ++s.proofShowCount;
}
