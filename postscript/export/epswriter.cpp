/*
 * Writes characters of a font as an EPS file by expanding a text template whose numbered
 * placeholders are answered by placeholder(). One of them runs the text step, which takes a sample
 * text, a character list or the whole font and writes a group of lines for each drawn character,
 * moving a pen and growing a box as it goes. The bounding box is known only after that, so its
 * place in the stream is remembered and filled in at the end. All running values sit in one
 * EPSWriterState made by generateEPS and passed down. writeEPSFile adds the output file, the
 * progress window and the filter around that run.
 */
#include "postscript/export/epswriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontmodel/naming/outputfiles.h"
#include "runtime/io/templates.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/pathwalk.h"
#include "platform/base/tbxresources.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/core/textutil.h"
#include "runtime/io/filter.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"
#include "postscript/selectors.h"

namespace {

// Used when there is no request; a request's own point size is taken as it is.
constexpr Fixed kDefaultPointSize = 48 * kFixedOne;
constexpr int32_t kDefaultUnitsPerEm = 125;
constexpr char kPage[] = "0 0 576 792";

// Operator letters by index; index 7 writes none.
enum EPSOperator : int32_t { kMove = 0, kLine, kCurve, kEndMark, kClose, kBeginGroup, kEndGroup, kNoOperator };
// The order has to follow EPSOperator. Case matters: kEndMark writes S and kClose writes s, which
// are different operators.
constexpr char kOperatorLetters[] = "mlcSsuU";

// The state of one run of the text step: generateEPS makes it and passes it down, so that an export
// started from a progress poll of another works in its own.
struct EPSWriterState {
    ObjRef font = kNullObject;
    ObjRef kerning = kNullObject;
    bool sampleText = false;
    // -1 means that no character precedes, so no kerning pair is looked up.
    int32_t previousCode = -1;
    // Points per font unit: 48 points over 1000 units per em gives about 0.048.
    Fixed scale = 0;
    int64_t lineHeight = 0;  // the point size, 16.16
    int64_t penX = 0, penY = 0;  // 16.16 points
    int64_t box[4] = {0, 0, 0, 0};  // xmin ymin xmax ymax, 16.16 points
    // Stays -1 unless the template holds the bounding box placeholder; writeBoundingBox then does
    // nothing.
    int32_t boxMark = -1;
    char outputName[256] = "";
    std::string text;  // the current character's lines, written at its end
};

double pointsOf(int64_t v) { return static_cast<double>(v) / 65536.0; }

// A 16.16 value as a wide one, for the pen and the box.
constexpr int64_t wide(Fixed v) { return fixedRaw(v); }

// Multiplies in 64 bits, so a large outline far down the page cannot overflow the range of Fixed.
// At a scale of 0.048, 500 units become about 24 points.
int64_t scaled(const EPSWriterState& s, Fixed value) { return wideFixedMul(fixedRaw(value), fixedRaw(s.scale)); }

void append(EPSWriterState& s, const char* format, double a, double b) {
    char line[64];
    // snprintf returns the length it wanted, not the length it stored, so the count is capped at
    // the 63 characters that can be in the buffer.
    const int n = std::snprintf(line, sizeof line, format, a, b);
    if (n > 0) s.text.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
}

// "x y " of a point (16.16 points relative to the pen), then the operator letter and CR.
void appendPoint(EPSWriterState& s, int64_t x, int64_t y, int32_t op) {
    append(s, "%g %g ", pointsOf(s.penX + x), pointsOf(s.penY + y));
    // Index 7 would pick the terminating null of the letter string, so it must not reach the
    // output.
    if (op != kNoOperator) s.text.push_back(kOperatorLetters[op]);
    s.text.push_back('\r');
}

void appendLetterLine(EPSWriterState& s, int32_t op) {
    s.text.push_back(kOperatorLetters[op]);
    s.text.push_back('\r');
}

// ---- The outline walk: points in font units, scaled here ----

struct EPSWalker : PathWalker {
    explicit EPSWalker(EPSWriterState& state) : s(state) {}
    EPSWriterState& s;
    // True from a move until the subpath is closed; it decides whether a close is still owed.
    bool open = false;
    FixedPoint first{0, 0};
};

void closeSubpath(EPSWalker& w) {
    // Draws the last side only if the outline did not come back to its first point. The comparison
    // uses unscaled font units, so rounding in the scale cannot add a stray line.
    if (w.current.x != w.first.x || w.current.y != w.first.y)
        appendPoint(w.s, scaled(w.s, w.first.x), scaled(w.s, w.first.y), kLine);
    appendLetterLine(w.s, kClose);
    w.current = w.first;
    w.open = false;
}

void walkMove(Fixed x, Fixed y, PathWalker* pw) {
    auto& w = *static_cast<EPSWalker*>(pw);
    // An outline may begin a new subpath without closing the last one; the close is supplied here.
    if (w.open) closeSubpath(w);
    appendPoint(w.s, scaled(w.s, x), scaled(w.s, y), kMove);
    w.first = w.current = w.start = {x, y};
    w.open = true;
}

void walkLine(Fixed x, Fixed y, PathWalker* pw) {
    EPSWriterState& s = static_cast<EPSWalker*>(pw)->s;
    appendPoint(s, scaled(s, x), scaled(s, y), kLine);
    pw->current = {x, y};
}

// Leaves one line holding three coordinate pairs and a single c. The new current point is the
// curve's end, not a control point, as closeSubpath compares against it.
void walkCurve(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3, PathWalker* pw) {
    EPSWriterState& s = static_cast<EPSWalker*>(pw)->s;
    appendPoint(s, scaled(s, x1), scaled(s, y1), kNoOperator);
    // The three points share one line: drop the line end of the first two.
    s.text.back() = ' ';
    appendPoint(s, scaled(s, x2), scaled(s, y2), kNoOperator);
    s.text.back() = ' ';
    appendPoint(s, scaled(s, x3), scaled(s, y3), kCurve);
    pw->current = {x3, y3};
}

void walkClose(PathWalker* pw) {
    auto& w = *static_cast<EPSWalker*>(pw);
    // With nothing open a close writes nothing, so a repeated close adds no second s.
    if (w.open) closeSubpath(w);
}

void walkOutline(EPSWriterState& s, ObjRef outline) {
    EPSWalker walker(s);
    send(sel::GenericPath::CubicConversionCallbacks, outline, static_cast<PathWalker*>(&walker));
    // These four have to come after the send above, so that they replace whatever callbacks the
    // outline put in the walker.
    walker.move = &walkMove;
    walker.line = &walkLine;
    walker.curve = &walkCurve;
    walker.close = &walkClose;
    walker.open = false;
    iterateSegments(outline, walker);
    // The last subpath has no following move to close it.
    if (walker.open) closeSubpath(walker);
}

// ---- One character ----

int32_t nodeCountOf(ObjRef outline) {
    // The order of the tests matters: null is ruled out first, and NodeCount is sent only to an
    // outline that has nodes.
    return outline != kNullObject && hasNodes(outline) ? send(sel::GenericPath::NodeCount, outline) : 0;
}

int32_t referenceCountOf(ObjRef outline) {
    return outline != kNullObject && isKindOf(outline, cls::GenericCompPath) ? countCompositeRefs(outline) : 0;
}

void newLine(EPSWriterState& s) {
    // Moves down by the point size, since y grows upwards on the page.
    s.penX = kEPSLeftMargin;
    s.penY -= s.lineHeight;
}

void uniteBox(EPSWriterState& s, const FixedRect& bounds) {
    // Bounds come in font units and are placed at the pen, so this has to run before the pen moves
    // on. As the box can only grow, it also keeps the starting pen position from generateEPS.
    const int64_t rect[4] = {s.penX + scaled(s, bounds.xmin), s.penY + scaled(s, bounds.ymin),
                             s.penX + scaled(s, bounds.xmax), s.penY + scaled(s, bounds.ymax)};
    s.box[0] = std::min(s.box[0], rect[0]);
    s.box[1] = std::min(s.box[1], rect[1]);
    s.box[2] = std::max(s.box[2], rect[2]);
    s.box[3] = std::max(s.box[3], rect[3]);
}

// The note's glyph name: the encoding's name at the code when a PostScript name may carry it
// (a name with a line end or a delimiter would end the comment or run as code), else empty.
void noteName(const EPSWriterState& s, int32_t code, char* out) {
    out[0] = '\0';
    char name[kTaggedStringCapacity] = "";
    glyphNameTextInFont(s.font, code, false, name);
    if (name[0] == '\0') return;
    char safe[kPSNameCapacity];
    // If the name is missing or rejected, out stays empty and the note gives the character's
    // number instead.
    if (psSafeName(name, code, safe)) std::snprintf(out, kPSNameCapacity, "%s", safe);
}

void writeCharacter(EPSWriterState& s, ObjRef stream, int32_t code, ObjRef character) {
    // Kerning shifts the pen before anything is written. At a scale of 0.048 a pair value of -50
    // moves it left by about 2.4 points. The code is remembered for undrawn characters too, so a
    // space takes part in pairs.
    if (s.kerning != kNullObject) {
        if (s.previousCode != -1 && send(sel::Kerning::HasPair, s.kerning, s.previousCode, code))
            s.penX += wide(fixedMul(s.scale, send(sel::Kerning::KernValue, s.kerning, s.previousCode, code)));
        s.previousCode = code;
    }
    const ObjRef outline = tagObject(character, tag::Outline);
    // A composite may have references and no nodes of its own, so either count makes the character
    // a drawn one.
    const bool drawn = nodeCountOf(outline) > 0 || referenceCountOf(outline) > 0;
    const Fixed width = tagFixed(character, tag::Width);
    // Whatever its tag is called, the value serves as the vertical advance: scaled, it is
    // subtracted from penY after the character.
    const Fixed height = tagFixed(character, tag::HorizontalOffset);
    const Fixed advance = fixedMul(s.scale, width);
    if (!drawn) {
        // Nothing to draw. In a sample text the character (a space) still takes its room.
        if (!s.sampleText) return;
        // Wraps when the advance would cross the right edge, but not while the pen is at or left
        // of kEPSWrapFrom; there a character too wide for the line runs over the edge and is not
        // moved down.
        if (s.penX + wide(advance) > kEPSRightEdge && s.penX > kEPSWrapFrom) newLine(s);
        s.penX += wide(advance);
        s.penY -= wide(fixedMul(s.scale, height));
        return;
    }
    // The whole group is collected here and sent in one write at the end.
    s.text.clear();
    appendLetterLine(s, kBeginGroup);
    // Appended as plain text, so two percent signs are two in the output; the formatted notes
    // below need four to get the same.
    s.text += "%%[Char name=], Char number, x offset, y offset, x width, y width, unicode value\r";
    char name[kPSNameCapacity];
    noteName(s, code, name);
    char line[kPSNameCapacity + 160];
    int n = name[0] != '\0' ? std::snprintf(line, sizeof line, "%%%%Note:%s=%ld ", name, static_cast<long>(code))
                            : std::snprintf(line, sizeof line, "%%%%Note:Character #%ld ", static_cast<long>(code));
    if (n > 0) s.text.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
    // The position before a line break, the values in font units and the Unicode value.
    n = std::snprintf(line, sizeof line, "%g %g %g %g %ld\r", pointsOf(s.penX), pointsOf(s.penY), fixedToDouble(width), fixedToDouble(height),
                      static_cast<long>(translateCode(kFontEncodingSlot, kUnicodeEncodingSlot, code)));
    if (n > 0) s.text.append(line, static_cast<size_t>(std::min<int>(n, sizeof line - 1)));
    if (s.penX + wide(advance) > kEPSRightEdge && s.penX > kEPSWrapFrom) newLine(s);
    // A bare move and end mark at the character's origin. The same pair after the outline marks
    // the advanced pen position.
    appendPoint(s, 0, 0, kMove);
    appendLetterLine(s, kEndMark);
    walkOutline(s, outline);
    FixedRect bounds;
    characterBounds(character, &bounds);
    if (!isRectEmpty(bounds)) uniteBox(s, bounds);
    s.penX += wide(advance);
    s.penY -= wide(fixedMul(s.scale, height));
    appendPoint(s, 0, 0, kMove);
    appendLetterLine(s, kEndMark);
    appendLetterLine(s, kEndGroup);
    // streamWrite takes the length and hands back what it wrote through the same variable, so a
    // difference afterwards means a short write.
    int32_t count = static_cast<int32_t>(s.text.size());
    streamWrite(stream, &count, s.text.data());
    if (count != static_cast<int32_t>(s.text.size())) raiseError(kErrShortWrite, 0);
}

void writeSampleText(EPSWriterState& s, ObjRef stream, const uint8_t* text, int32_t length) {
    const ObjRef encoding = tagObject(s.font, tag::Encoding);
    for (int32_t i = 0; i < length; ++i) {
        // Bytes go through the font's encoding when it has one. That and the Unicode lookup in
        // writeCharacter both use the slot that generateEPS has filled.
        const int32_t code = mapCodeToSlot(text[i], kFontEncodingSlot, encoding, encoding != kNullObject);
        if (code == 13) {
            newLine(s);
            // Keeps the last character of one line from being kerned with the first of the next.
            s.previousCode = -1;
        }
        const ObjRef character = characterForCode(s.font, code);
        if (character != kNullObject) writeCharacter(s, stream, code, character);
        pollProgress();
    }
}

void writeCharacterList(EPSWriterState& s, ObjRef stream, ObjRef list) {
    const int32_t count = send(sel::MList::ObjectCount, list);
    for (int32_t i = 0; i < count; ++i) {
        const ObjRef character{send(sel::Array::ElementAt, list, i)};
        if (character == kNullObject) continue;
        // A list entry brings its code in its own tag; in the whole-font walk the code is the
        // table's key.
        writeCharacter(s, stream, tagLong(character, tag::Code), character);
        pollProgress();
    }
}

void writeWholeFont(EPSWriterState& s, ObjRef stream) {
    const ObjRef table = fontCharacterTable(s.font);
    if (table == kNullObject) return;
    // The count is asked for on each round because pollProgress can run other work in between; a
    // table that has shrunk ends the loop.
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (character != kNullObject) writeCharacter(s, stream, dictKeyAt(table, i), character);
        pollProgress();
    }
}

struct GenerateContext {
    EPSWriterState& s;
    const ExportRequest* request;
    std::string text;  // the request's sample text, copied before anything is allocated
};

// Called for a numbered placeholder of the template. Returning rest unchanged lets the expansion
// go on with the text behind the placeholder, and an unknown number writes nothing.
const char* placeholder(ObjRef stream, ObjRef font, int32_t command, const char* rest, void* data) {
    const GenerateContext& context = *static_cast<GenerateContext*>(data);
    EPSWriterState& s = context.s;
    const ExportRequest* request = context.request;
    switch (command) {
    case 0:
        // The groups end in their own line ends.
        setSuppressLineEnd(true);
        // A sample text takes precedence over a character list, and the whole font is written when
        // the request has neither.
        if (s.sampleText)
            writeSampleText(s, stream, reinterpret_cast<const uint8_t*>(context.text.data()),
                            static_cast<int32_t>(context.text.size()));
        else if (request != nullptr && request->characters != kNullObject)
            writeCharacterList(s, stream, request->characters);
        else
            writeWholeFont(s, stream);
        break;
    case 1: {
        char name[kTaggedStringCapacity] = "";
        getTaggedString(font, tag::FontName, name);
        compactFontName(name);
        writeCString(stream, name);
        break;
    }
    case 2:
        writeCString(stream, s.outputName);
        break;
    case 3: {
        char date[32];
        formatDateTime(date);
        writeCString(stream, date);
        break;
    }
    case 4:
        // Only the position is noted, because the box may still grow. The template has to leave
        // kEPSBoundingBoxRoom characters after this mark for the later overwrite.
        s.boxMark = streamPosition(stream);
        break;
    case 5:
        writeCString(stream, kPage);
        break;
    default:
        break;
    }
    return rest;
}

// Holds the font's encoding in slot 100 for a run and puts the slot's vector back after it.
class FontEncodingSlot {
public:
    // The previous vector is read before the slot is overwritten. If it matches slot 0 it is not
    // saved, and the destructor then sets the slot to null.
    explicit FontEncodingSlot(ObjRef font) {
        const ObjRef previous = encodingBySlot(kFontEncodingSlot);
        // An empty slot reads as slot 0: put it back empty.
        if (previous != encodingBySlot(kStandardEncodingSlot)) fSaved = Retained(previous);
        const ObjRef encoding = tagObject(font, tag::Encoding);
        setEncodingSlot(encoding, kFontEncodingSlot);
    }
    ~FontEncodingSlot() { setEncodingSlot(fSaved.get(), kFontEncodingSlot); }
    FontEncodingSlot(const FontEncodingSlot&) = delete;
    FontEncodingSlot& operator=(const FontEncodingSlot&) = delete;

private:
    // A counted reference, which keeps the previous vector alive while the slot holds the font's
    // encoding.
    Retained fSaved;
};


// Ties endProgress to the scope, so each way out of writeEPSFile after this point closes what
// beginProgress opened.
class ProgressWindow {
public:
    ProgressWindow() {
        beginProgress(kEPSProgressWindow, 3, 0, 0, 0, 0, 0);
        setProgressMessageId(kEPSProgressMessage);
    }
    ~ProgressWindow() { endProgress(); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
};

void writeBoundingBox(const EPSWriterState& s, ObjRef stream) {
    if (s.boxMark < 0) return;
    const int32_t end = streamSize(stream);
    // A template without the room behind its mark keeps its blanks rather than lose text.
    if (end - s.boxMark < kEPSBoundingBoxRoom) return;
    char text[kEPSBoundingBoxRoom + 1];
    formatEPSBoundingBox(s.box, text);
    // Overwrites exactly the reserved characters, so the text behind them keeps its place, and
    // then returns to the end for whatever is written next.
    streamSetPosition(stream, s.boxMark);
    int32_t count = kEPSBoundingBoxRoom;
    streamWrite(stream, &count, text);
    if (count != kEPSBoundingBoxRoom) raiseError(kErrShortWrite, 0);
    streamSetPosition(stream, end);
}

void outputNameOf(ObjRef font, char* out) {
    char base[kTaggedStringCapacity] = "";
    getTaggedString(font, tag::FontName, base);
    makeOutputFileName(base, kNamingModeDefault, kEPSFileKind, out, nullptr, nullptr);
}

// The two generator methods adapt class messages to the plain functions below. The request arrives
// untyped and has to be an ExportRequest or null.
void generatorGenerate(SelectorValue, ClassId, ObjRef font, ObjRef stream, void* request) {
    generateEPS(font, stream, static_cast<const ExportRequest*>(request));
}

void generatorWriteFontFile(SelectorValue, ClassId, ObjRef font, void* request) {
    writeEPSFile(font, static_cast<const ExportRequest*>(request));
}

}  // namespace

// Rounds outwards so that the whole numbers still enclose the drawing: 35.2 becomes 35 as a
// minimum and 100.1 becomes 101 as a maximum. Clamping to 32 bits limits each number to 11
// characters, so the four with their spaces need at most 47. The caller's buffer has to hold
// kEPSBoundingBoxRoom + 1.
void formatEPSBoundingBox(const int64_t box[4], char* out) {
    const auto clamp = [](int64_t v) { return std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    const int64_t xmin = clamp(wideFloorToInt(box[0])), ymin = clamp(wideFloorToInt(box[1]));
    const int64_t xmax = clamp(wideCeilToInt(box[2])), ymax = clamp(wideCeilToInt(box[3]));
    const int n = std::snprintf(out, kEPSBoundingBoxRoom + 1, "%lld %lld %lld %lld", static_cast<long long>(xmin),
                                static_cast<long long>(ymin), static_cast<long long>(xmax), static_cast<long long>(ymax));
    // Pads to a fixed width, which lets writeBoundingBox replace the reserved room in full.
    for (int i = std::max(n, 0); i < kEPSBoundingBoxRoom; ++i) out[i] = ' ';
    out[kEPSBoundingBoxRoom] = '\0';
}

void generateEPS(ObjRef font, ObjRef stream, const ExportRequest* request) {
    char probe[256];
    // Looks at the template's first string before anything is written, so a missing resource
    // leaves the stream untouched.
    if (getIndexedString(probe, static_cast<int16_t>(kEPSTemplateList), 1) != 0 || probe[0] == '\0') {
        raiseError(kErrResourceNotFound, kEPSTemplateList);
        return;
    }
    EPSWriterState s;
    s.font = font;
    s.kerning = tagObject(font, tag::KerningTable);
    // An object of another kind is ignored, and the text is then set without kerning.
    if (s.kerning != kNullObject && !isKindOf(s.kerning, cls::Kerning)) s.kerning = kNullObject;
    s.sampleText = request != nullptr && request->text != nullptr && request->textLength > 0;
    const Fixed pointSize = request != nullptr ? request->pointSize : kDefaultPointSize;
    int32_t unitsPerEm = fixedTruncate(tagFixed(font, tag::UnitsPerEm));
    // Guards the division below against a missing, zero or negative em size.
    if (unitsPerEm <= 0) unitsPerEm = kDefaultUnitsPerEm;
    s.scale = pointSize / unitsPerEm;
    s.lineHeight = wide(pointSize);
    s.penX = kEPSLeftMargin;
    // The first baseline lies one point size below the top line, leaving room for the characters
    // above it.
    s.penY = kEPSTopLine - wide(pointSize);
    // The box starts as the single point where the pen stands, so a run that draws nothing still
    // gives a defined box.
    s.box[0] = s.box[2] = s.penX;
    s.box[1] = s.box[3] = s.penY;
    outputNameOf(font, s.outputName);
    s.text.reserve(4096);

    // Has to be in place before the template is expanded, because character codes are translated
    // through this slot.
    FontEncodingSlot slot(font);
    // Gives the template's lines the same CR ending that the character groups write themselves.
    const LineEndScope lineEnds(kLineEndCR);
    GenerateContext context{s, request, {}};
    if (s.sampleText) context.text.assign(reinterpret_cast<const char*>(request->text), request->textLength);
    emitTemplateList(stream, font, kEPSTemplateList, &placeholder, &context);
    // Comes after the expansion, when every character has been added to the box.
    writeBoundingBox(s, stream);
}

void writeEPSFile(ObjRef font, const ExportRequest* request) {
    uint32_t type = 0, creator = 0;
    char name[256];
    char base[kTaggedStringCapacity] = "";
    getTaggedString(font, tag::FontName, base);
    makeOutputFileName(base, kNamingModeDefault, kEPSFileKind, name, &type, &creator);
    const ObjRef chosen = request != nullptr ? request->file : kNullObject;
    // A file chosen in the request is replaced and needs the type and creator found above;
    // otherwise a new file is made from the font's name.
    Retained file(chosen != kNullObject ? createOutputFileReplacing(chosen, type, creator)
                                        : createOutputFile(font, base, kEPSFileKind, 0));
    // No file means nothing to write, and returning here comes before the progress window opens.
    if (!file) return;
    ProgressWindow progress;
    writeOutputFileStream(file.get(), [&](ObjRef fileStream) {
        // The bytes pass through a progress stream on their way to the file. The filter belongs to
        // the callback and is released before writeOutputFileStream carries on.
        Retained filter(newFilterOnStream(cls::ProgressStream, fileStream));
        if (!filter) return;
        generateEPS(font, filter.get(), request);
    });
}

void initEPSGeneratorClass(SelectorValue, ClassId) {}

void registerClass_EPSGenerator(ClassBuilder& b) {
    b.method(sel::FontRW::Generate, &generatorGenerate).method(sel::FontRW::WriteFontFile, &generatorWriteFontFile);
}
