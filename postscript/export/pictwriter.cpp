/*
 * Draws characters of a font into a recorded picture and writes that picture to a file or hands it
 * back in the request. The file step opens the output and sends Generate to its own class, which
 * has recordCharacterPicture do the drawing and then writes a header and the picture bytes. While
 * recording, one PictureRun carries pen, scale and kerning state from character to character, and
 * each outline is copied, made quadratic and drawn contour by contour. Coordinates stay in 64-bit
 * 16.16 values with y growing upwards until picturePoint turns them into 16-bit points with v
 * growing downwards. The frame is set last, as the extent is known once everything is drawn.
 */
#include "postscript/export/pictwriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontmodel/naming/outputfiles.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/engine.h"
#include "geometry/paths/pathbase.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "postscript/selectors.h"

namespace {

// Serves as the top margin too: recordCharacterPicture starts the first line this far below the
// upper edge.
constexpr int64_t kLeftMargin = wideFromInt(20);
constexpr int64_t kLineLimit = wideFromInt(1656);
constexpr int32_t kPictureHeadSize = 10;
constexpr int32_t kFileKindPicture = 6;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kPictureProgressMessage = 14;
constexpr int32_t kReturn = 13;

// One run of the writer. Pen and widest line are 16.16 in 64 bits: lines of a large font at a
// large size run past the 16.16 range long before a picture point does.
struct PictureRun {
    ObjRef font = kNullObject;
    const ExportRequest* request = nullptr;
    ObjRef kerning = kNullObject;
    // Code of the character before, for kerning; -1 at the start and after a return, when there is
    // no pair to look up.
    int32_t previousCode = -1;
    Fixed scale = 0;
    Fixed lineHeight = 0;
    // penY is the baseline and becomes more negative with each line. maxX is the furthest pen
    // position reached and gives the frame its right edge.
    int64_t penX = 0, penY = 0, maxX = 0;
    TbxHandle smoothData = 0;  // the two data bytes of the polygon-smooth comment
};

// A font-unit value times the scale, in 64 bits: the product rounded toward minus infinity as
// fixedMul rounds it, but never wrapped.
int64_t scaled(Fixed value, Fixed scale) { return wideFixedMul(fixedRaw(value), fixedRaw(scale)); }

// A 16.16 value rounded to a whole point; 12042 when it leaves 16 bits.
int16_t wholePoint(int64_t value) {
    // The range is tested after rounding: 32767.4 still gives 32767, while 32767.5 rounds to 32768
    // and is raised as a failure.
    const int64_t rounded = wideRoundHalfUpToInt(value);
    if (rounded < -32768 || rounded > 32767) {
        raiseError(kErrPictureTooLarge, 0);
        return 0;
    }
    return static_cast<int16_t>(rounded);
}

TbxPoint16 picturePoint(const PictureRun& r, const PointRecord& p) {
    const int16_t h = wholePoint(r.penX + scaled(p.x, r.scale));
    const int16_t v = wholePoint(r.penY + scaled(p.y, r.scale));
    // The vertical part comes first in the point and changes sign. With a 96-point size, 1000
    // units per em and an ascent of 800, the first baseline is at about -96.8; a point 700 units
    // above it lies at -29.6, which rounds to -30 and gives v = 30.
    return TbxPoint16{static_cast<int16_t>(-v), h};
}

void newLine(PictureRun& r) {
    r.penX = kLeftMargin;
    r.penY -= scaled(r.lineHeight, r.scale);
}

void comment(int16_t kind) { TbxPictureComment(kind, 0, 0); }

// One contour of the quadratic copy: the control polygon to be smoothed (each on-curve point
// twice, so the smoothing keeps it), then, for readers that ignore the comments, the plain
// polygon, closed when the contour is.
void drawContour(PictureRun& r, ObjRef contour) {
    const int32_t n = storedPointCount(contour);
    // Contours of three stored records or fewer draw nothing; the code below can therefore rely on
    // a first and a last point.
    if (n <= 3) return;
    pollProgress();
    std::vector<PointRecord> records(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) records[static_cast<size_t>(i)] = readPointRecord(contour, i);
    std::vector<TbxPoint16> points;
    points.reserve(records.size());
    // All points are converted before the first comment is recorded, so a coordinate out of range
    // fails before a polygon has been begun.
    for (const PointRecord& p : records) points.push_back(picturePoint(r, p));
    const bool closed = isClosedPath(contour);

    TbxSetPenSize(1, 1);
    comment(kPicCommentPolyBegin);
    if (closed) comment(kPicCommentPolyClose);
    // The pointer is fetched anew for each contour and used at once, as blocks can move. The same
    // two-byte block serves all contours of the run.
    uint8_t* smooth = TbxBlockPointer(r.smoothData);
    smooth[0] = closed ? 5 : 1;
    smooth[1] = 0;
    TbxPictureComment(kPicCommentPolySmooth, 2, r.smoothData);
    for (size_t i = 0; i < points.size(); ++i) {
        const TbxPoint16 p = points[i];
        if (i == 0) TbxPenMoveTo(p.h, p.v);
        else TbxPenLineTo(p.h, p.v);
        // Repeating the point puts an on-curve node into the polygon twice. A node A, a control
        // point B and a node C are drawn as move A, line A, line B, line C, line C.
        if (records[i].kind == kPointNode) TbxPenLineTo(p.h, p.v);
    }
    comment(kPicCommentPolyIgnore);
    TbxPenMoveTo(points[0].h, points[0].v);
    for (size_t i = 1; i < points.size(); ++i) TbxPenLineTo(points[i].h, points[i].v);
    const TbxPoint16 last = points.back();
    // The comparison is made on rounded points, so a closing line is left out when both ends fall
    // on the same whole point.
    if (closed && (last.h != points[0].h || last.v != points[0].v)) TbxPenLineTo(points[0].h, points[0].v);
    comment(kPicCommentPolyEnd);
}

void drawContours(PictureRun& r, ObjRef path, int32_t depth) {
    // The depth limit ends the recursion for composites nested too deeply, including one that
    // contains itself; what lies deeper is left out without a failure.
    if (path == kNullObject || depth > kCompositeDepthLimit) return;
    if (isKindOf(path, cls::GenericCompPath)) {
        const ObjRef members = compositeMembers(path);
        for (int32_t i = 0; members != kNullObject && i < arrayCount(members); ++i) {
            ObjRef member = kNullObject;
            getObjectRef(members, i, &member);
            drawContours(r, member, depth + 1);
        }
        return;
    }
    if (isKindOf(path, cls::PointArray)) drawContour(r, path);
}

void drawCharacter(PictureRun& r, int32_t code, ObjRef character) {
    // Kerning is added before the line test below, so it counts towards the width of the line;
    // when a new line starts, newLine resets the pen and the kerning has no effect.
    if (r.kerning != kNullObject && r.previousCode != -1 && send(sel::Kerning::HasPair, r.kerning, r.previousCode, code))
        r.penX += scaled(send(sel::Kerning::KernValue, r.kerning, r.previousCode, code), r.scale);
    int64_t advance = 0;
    // A return takes no width and needs no character object, which is why drawCharacters may pass
    // a null character with this code.
    if (code == kReturn) {
        r.previousCode = -1;
        newLine(r);
    } else {
        r.previousCode = code;
        advance = scaled(tagFixed(character, tag::Width), r.scale);
        // With the pen at 1650, an advance of 10 would reach 1660, beyond 1656, so the character
        // moves to x 20 of the next line. The test is made once: a character wider than a whole
        // line is still drawn and runs past the limit.
        if (r.penX + advance > kLineLimit) newLine(r);
        const ObjRef outline = characterOutline(character);
        if (outline != kNullObject) {
            // A copy first: converting shares members that are quadratic already, and the clean-up
            // below changes them.
            Retained copy(send(sel::Object::Copy, outline));
            if (!copy) return;
            Retained quadratic(send(sel::GenericPath::ConvertToQuadratic, copy.get()));
            if (!quadratic) return;
            // Runs on the private quadratic copy, before drawing, so that the font's own outline
            // is not altered.
            elementOperations().removeRedundantPoints(quadratic.get());
            drawContours(r, quadratic.get(), 0);
        }
    }
    r.penX += advance;
    r.maxX = std::max(r.maxX, r.penX);
}

// A character list takes precedence over a text, and a text over the whole font. An empty list
// draws nothing, but a text of length 0 falls through to the whole font.
void drawCharacters(PictureRun& r) {
    const ExportRequest& q = *r.request;
    if (q.characters != kNullObject) {
        for (int32_t i = 0; i < arrayCount(q.characters); ++i) {
            ObjRef character = kNullObject;
            getObjectRef(q.characters, i, &character);
            if (character != kNullObject) drawCharacter(r, tagLong(character, tag::Code), character);
        }
        return;
    }
    if (q.text != nullptr && q.textLength > 0) {
        for (int32_t i = 0; i < q.textLength; ++i) {
            const int32_t code = q.text[i];
            const ObjRef character = send(sel::GenericFont::CharacterForCode, r.font, code, nullptr, false);
            // A code without a character is skipped before it reaches drawCharacter, so the pen
            // stays and the next character is kerned against the last one drawn.
            if (character == kNullObject && code != kReturn) continue;
            drawCharacter(r, code, character);
        }
        return;
    }
    const ObjRef table = taggedObjectOf(r.font, tag::Characters, cls::LODict);
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (character != kNullObject) drawCharacter(r, dictKeyAt(table, i), character);
    }
}

// The EPS text of the same characters, as PostScript comments of at most 80 bytes.
void embedPostScript(PictureRun& r) {
    Retained stream(newHeapStream());
    if (!stream) return;
    streamOpen(stream.get(), kStreamReadWrite);
    // The EPS writer gets a copy of the request, so whatever it may change there does not reach
    // the run's own request.
    ExportRequest request = *r.request;
    sendClass(sel::FontRW::Generate, cls::EPSGenerator, r.font, stream.get(), static_cast<void*>(&request));
    // Generate leaves the stream positioned behind the text; without going back to 0 the loop
    // would find nothing to read.
    streamSetPosition(stream.get(), 0);
    for (;;) {
        uint8_t piece[kPicturePostScriptPiece];
        int32_t count = kPicturePostScriptPiece;
        streamRead(stream.get(), &count, piece);
        if (count > 0) {
            const TbxHandle block = TbxBlockNew(count);
            if (block == 0) {
                raiseError(kErrOutOfMemory, 0);
                return;
            }
            std::memcpy(TbxBlockPointer(block), piece, static_cast<size_t>(count));
            TbxPictureComment(kPicCommentPostScriptHandle, static_cast<int16_t>(count), block);
            TbxBlockDispose(block);
        }
        // A piece shorter than asked for marks the end. With pieces of 80 bytes, a text of 200 is
        // recorded as 80, 80 and 40; one of 160 needs a third, empty read, for which no comment is
        // recorded.
        if (count < kPicturePostScriptPiece) break;
    }
    streamClose(stream.get());
}

// Owns a block or picture until it is handed on.
class BlockHolder {
public:
    explicit BlockHolder(TbxHandle block) : fBlock(block) {}
    ~BlockHolder() {
        if (fBlock != 0) TbxBlockDispose(fBlock);
    }
    TbxHandle get() const { return fBlock; }
    // Gives up ownership: the field is cleared so that the destructor does not dispose of a block
    // the caller now holds.
    TbxHandle take() {
        const TbxHandle b = fBlock;
        fBlock = 0;
        return b;
    }
    BlockHolder(const BlockHolder&) = delete;
    BlockHolder& operator=(const BlockHolder&) = delete;

private:
    TbxHandle fBlock;
};

void writeChecked(ObjRef stream, const void* bytes, int32_t size) {
    int32_t count = size;
    streamWrite(stream, &count, bytes);
    // A stream that takes fewer bytes than asked is treated as a failure, so a truncated picture
    // does not pass for a complete one.
    if (count != size) raiseError(kErrShortWrite, 0);
}

void pictGenerate(SelectorValue, ClassId, ObjRef font, ObjRef stream, void* request) {
    ExportRequest fallback;
    ExportRequest& q = request != nullptr ? *static_cast<ExportRequest*>(request) : fallback;
    // The flag wins over a stream: the picture then goes into the request, whose owner has to
    // dispose of it, and nothing is written.
    if ((q.flags & kExportKeepPicture) || stream == kNullObject) {
        q.picture = recordCharacterPicture(font, q);
        return;
    }
    // The bytes not named here are zero. The header goes out before the picture is recorded, so a
    // failure while drawing leaves a stream with a header alone; pictWriteFontFile relies on its
    // temporary file to keep that from the chosen file.
    uint8_t header[kPictureFileHeaderSize] = {'G', 'W', 'R', 'D'};
    header[138] = header[142] = 72;  // resolution, little-endian
    writeChecked(stream, header, kPictureFileHeaderSize);
    BlockHolder picture(recordCharacterPicture(font, q));
    const int32_t size = TbxBlockGetSize(picture.get());
    // A copy: writing may allocate, and blocks move.
    std::vector<uint8_t> bytes(TbxBlockPointer(picture.get()), TbxBlockPointer(picture.get()) + size);
    writeChecked(stream, bytes.data(), size);
}

// Empties encoding slot 100 when the file step ends, however it ends.
class EncodingSlotGuard {
public:
    explicit EncodingSlotGuard(ObjRef font) { setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot); }
    ~EncodingSlotGuard() { setEncodingSlot(kNullObject, kFontEncodingSlot); }
    EncodingSlotGuard(const EncodingSlotGuard&) = delete;
    EncodingSlotGuard& operator=(const EncodingSlotGuard&) = delete;
};

// Pairs beginProgress with endProgress, so the progress display ends on every way out of the scope
// that holds the object.
class ProgressWindow {
public:
    ProgressWindow() {
        beginProgress(kProgressWindow, 3, 0, 0, 0, 0, 0);
        setProgressMessageId(kPictureProgressMessage);
    }
    ~ProgressWindow() { endProgress(); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;
};


// The picture is written to a temporary beside the chosen file, which replaces it once complete:
// a failure leaves the old file as it was.
void pictWriteFontFile(SelectorValue, ClassId self, ObjRef font, void* request) {
    if (request == nullptr) return;
    ExportRequest& q = *static_cast<ExportRequest*>(request);
    if (!(q.flags & kExportWriteFile)) return;
    uint32_t type = 0, creator = 0;
    makeOutputFileName("", 0, kFileKindPicture, nullptr, &type, &creator);
    Retained file(q.file != kNullObject ? createOutputFileReplacing(q.file, type, creator)
                                        : createOutputFile(font, nullptr, kFileKindPicture, 0));
    if (!file) return;
    // These three scopes surround the writing and end in reverse order: encoding slot, progress
    // window, line-end mode.
    const LineEndScope lineEnds(lineEndModeForFileKind(0));
    ProgressWindow progress;
    EncodingSlotGuard slot(font);
    // Generate is sent to self by selector, not called directly, so a class derived from this one
    // can supply its own and keep this file handling.
    writeOutputFileStream(file.get(),
                          [&](ObjRef stream) { sendClass(sel::FontRW::Generate, self, font, stream, request); });
}

}  // namespace

TbxPicture recordCharacterPicture(ObjRef font, const ExportRequest& request) {
    PictureRun r;
    r.font = font;
    r.request = &request;
    r.kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    const int32_t unitsPerEm = tagLong(font, tag::UnitsPerEm);
    // A font without a usable em size is taken as 1000 units. The division is done in 16.16: 96
    // points over 1000 units gives the raw value 6291, so a width of 500 units advances about
    // 47.997 points.
    r.scale = request.pointSize / (unitsPerEm > 0 ? unitsPerEm : 1000);
    r.lineHeight = tagFixed(font, tag::Ascent);
    r.penX = kLeftMargin;
    // Puts the first baseline one ascent below the top margin, so that a character as high as the
    // ascent just touches the margin.
    r.penY = -kLeftMargin - scaled(r.lineHeight, r.scale);
    BlockHolder smoothData(TbxBlockNew(2));
    if (smoothData.get() == 0) {
        raiseError(kErrOutOfMemory, 0);
        return 0;
    }
    r.smoothData = smoothData.get();

    // Recording switches the current port, so the old one is kept here and restored both after
    // success and in the failure handler.
    const TbxPort savedPort = TbxPortGetCurrent();
    // The frame starts empty and is replaced below, once maxX and the last baseline are known.
    BlockHolder picture(TbxPictureBeginRecording(TbxRect16{0, 0, 0, 0}));
    if (picture.get() == 0) {
        raiseError(kErrOutOfMemory, 0);
        return 0;
    }
    withFailureFrame(
        [&] {
            TbxPenReset();
            comment(kPicCommentDrawingBegin);
            drawCharacters(r);
            if (request.flags & kExportEmbedEPS) embedPostScript(r);
            comment(kPicCommentDrawingEnd);
            TbxPictureEndRecording();
        },
        [&](const Failure& f) {
            // The recording is ended before the failure travels on, as the picture holder disposes
            // of the picture when this function is left.
            TbxPictureEndRecording();
            TbxPortSetCurrent(savedPort);
            raiseError(f.code, f.value);
        });
    TbxPortSetCurrent(savedPort);
    // The descent is added below the last baseline: for one line with the baseline at -96.8 and a
    // descent of 200 units at the same scale, the bottom is 96.8 + 19.2, or 116.
    const int16_t bottom = wholePoint(-r.penY + scaled(tagFixed(font, tag::Descent), r.scale));
    const int16_t right = wholePoint(r.maxX);
    TbxPictureSetFrame(picture.get(), TbxRect16{0, 0, bottom, right});
    // A picture no larger than its fixed head holds no drawing, and is reported as lack of memory
    // instead of being returned.
    if (TbxBlockGetSize(picture.get()) <= kPictureHeadSize) {
        raiseError(kErrOutOfMemory, 0);
        return 0;
    }
    // Ownership passes to the caller here; on the earlier ways out the holder still has the
    // picture and disposes of it.
    return picture.take();
}

void registerClass_PICTGenerator(ClassBuilder& b) {
    b.method(sel::FontRW::Generate, &pictGenerate).method(sel::FontRW::WriteFontFile, &pictWriteFontFile);
}
