/*
 * Records drawing calls as version 2 picture opcodes in a growing block, one picture at a time,
 * held in a single layer-wide State. TbxPictureBeginRecording writes the 40 fixed bytes and ties
 * the recording to the current port; the recorder functions then add nothing unless that port is
 * current and the block has not failed to grow. Shapes, lines, text and images first go through
 * recordState, which writes just the settings that differ from what the picture already holds, and
 * then append their opcode and data through reserve. TbxPictureEndRecording comes last: it adds
 * the end opcode, trims the block and fills in the size word.
 */
#include "platform/drawing/tbxpicture.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/drawing/tbxregion.h"

#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxglyphs.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxrecorder.h"

namespace {

constexpr int32_t kPictureHeadSize = 10;  // picSize and picFrame
// 10 bytes of head and two version words of 2 bytes each put the 0x0C00 word at 14, so its 24
// bytes of data start at 16 and the first drawing opcode at 40.
constexpr int32_t kHeaderOpOffset = 14;   // after the version opcodes
constexpr int32_t kFirstCapacity = 256;

// What the picture has already told its player. The defaults must match the state TbxPictureDraw
// sets up before its first opcode: a setting that still equals its default is not written, so a
// mismatch would play back with the wrong setting.
struct Recording {
    TbxPicture picture = 0;
    int32_t length = 0;     // bytes recorded so far
    int32_t capacity = 0;   // the block's size while recording
    bool stopped = false;   // the block could not grow
    TbxPoint16 pen{0, 0};   // where the picture's pen stands (after its last line)
    TbxPoint16 penSize{1, 1};
    // The drawing state the picture has recorded so far, from the state playback starts with.
    int16_t penMode = kTbxPatCopy;
    TbxPattern penPattern = kTbxBlackPattern;
    TbxPattern fillPattern = kTbxBlackPattern;
    TbxPattern backPattern = kTbxWhitePattern;
    TbxRGBColor fore{0, 0, 0};
    TbxRGBColor back{0xFFFF, 0xFFFF, 0xFFFF};
    TbxPoint16 ovalSize{0, 0};
    std::vector<uint8_t> clip;  // the clip region's record (empty: wide open)
    int16_t textFont = 0, textMode = kTbxSrcOr, textSize = 0;
    uint8_t textFace = 0;
    TbxPoint16 numer{1, 1}, denom{1, 1};
};

struct State {
    Recording recording;
    bool recordingActive = false;
    TbxPort port = 0;  // the port the picture is recorded on
};

State& state() {
    // Layer-wide: the one picture being recorded.
    static State s;
    return s;
}

void putWord(uint8_t* p, int32_t v) {
    p[0] = static_cast<uint8_t>((static_cast<uint32_t>(v) >> 8) & 0xFF);
    p[1] = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFF);
}

void putLong(uint8_t* p, int32_t v) {
    putWord(p, static_cast<int32_t>(static_cast<uint32_t>(v) >> 16));
    putWord(p + 2, v);
}

// Room for n more bytes; false (and the picture cut back to its head) when the block cannot grow.
bool reserve(Recording& r, int32_t n) {
    // Once the block has failed to grow, the length is back at 10 and later calls must add
    // nothing.
    if (r.stopped) return false;
    if (r.length + n <= r.capacity) return true;
    // Doubling keeps resizes few; above 2^29 it goes straight to the size needed, since further
    // doubling could pass the int32_t range. From 256 bytes with 600 needed, the capacity goes to
    // 512, then 1024.
    int32_t capacity = r.capacity;
    while (capacity < r.length + n) capacity = capacity > (1 << 29) ? r.length + n : capacity * 2;
    TbxBlockResize(r.picture, capacity);
    if (TbxMemoryResult() != kTbxNoError) {
        // Cutting back to the head drops any half-written opcode, so a size and a frame are what
        // remains; TbxPictureEndRecording then adds no end opcode.
        r.stopped = true;
        r.length = kPictureHeadSize;
        TbxBlockResize(r.picture, kPictureHeadSize);
        r.capacity = kPictureHeadSize;
        return false;
    }
    r.capacity = capacity;
    return true;
}

// Appends bytes, padded with a zero to an even length.
void append(Recording& r, const uint8_t* bytes, int32_t n) {
    // The pad byte counts toward the length, so the next opcode starts on an even offset provided
    // this piece did: 3 bytes take up 4.
    const int32_t padded = n + (n & 1);
    if (!reserve(r, padded)) return;
    // The pointer is fetched after reserve, because a resize may move the block.
    uint8_t* p = TbxBlockPointer(r.picture);
    std::memcpy(p + r.length, bytes, static_cast<size_t>(n));
    if (padded != n) p[r.length + n] = 0;
    r.length += padded;
}

void appendWords(Recording& r, std::initializer_list<int32_t> words) {
    uint8_t bytes[16];
    int32_t n = 0;
    for (int32_t w : words) {
        putWord(bytes + n, w);
        n += 2;
    }
    append(r, bytes, n);
}

// Leaves the size word at offset 0 alone; TbxPictureEndRecording fills it in.
void writeFrame(uint8_t* p, const TbxRect16& frame) {
    putWord(p + 2, frame.top);
    putWord(p + 4, frame.left);
    putWord(p + 6, frame.bottom);
    putWord(p + 8, frame.right);
}

// The header's frame: 16.16 left, top, right, bottom after its version word pair.
void writeHeaderFrame(uint8_t* p, const TbxRect16& frame) {
    // Offset 16, just past the 0x0C00 word. The first 4 bytes hold the -1 and the last 4 stay 0,
    // so the frame takes h + 4 to h + 19. A left of 10 is stored as 0x000A0000.
    uint8_t* h = p + kHeaderOpOffset + 2;
    putLong(h + 4, int32_t{frame.left} * 65536);
    putLong(h + 8, int32_t{frame.top} * 65536);
    putLong(h + 12, int32_t{frame.right} * 65536);
    putLong(h + 16, int32_t{frame.bottom} * 65536);
}

bool fitsByte(int32_t d) { return d >= -128 && d <= 127; }

}  // namespace

namespace tbxrecorder {

// Drawing on another port while a picture is open is not recorded, and neither is anything after
// the block failed to grow.
bool recording() {
    const State& s = state();
    return s.recordingActive && s.port == TbxPortGetCurrent() && !s.recording.stopped;
}

namespace {

bool samePattern(const TbxPattern& a, const TbxPattern& b) { return std::memcmp(a.rows, b.rows, 8) == 0; }
bool sameColor(const TbxRGBColor& a, const TbxRGBColor& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

void appendPattern(Recording& r, int32_t opcode, const TbxPattern& p) {
    uint8_t bytes[10];
    putWord(bytes, opcode);
    std::memcpy(bytes + 2, p.rows, 8);
    append(r, bytes, 10);
}

std::vector<uint8_t> recordOf(TbxHandle block) {
    const uint8_t* p = TbxBlockPointer(block);
    if (p == nullptr) return {};
    return std::vector<uint8_t>(p, p + TbxBlockGetSize(block));
}

// The port's state that the verb draws with, recorded where it differs from the picture's.
void recordState(Recording& r, TbxGrafVerb verb) {
    const TbxPortRecord& port = *TbxPortRecordOf(TbxPortGetCurrent());
    std::vector<uint8_t> clip = recordOf(port.clipRegion);
    // The region record for wide open: size 10, then -32767, -32767, 32767, 32767. It is held as
    // an empty vector, the value a new Recording starts with, so a port with this clip writes no
    // clip opcode until a narrower one has been recorded.
    const std::vector<uint8_t> wide = {0, 10, 0x80, 0x01, 0x80, 0x01, 0x7F, 0xFF, 0x7F, 0xFF};
    if (clip == wide) clip.clear();
    if (clip != r.clip) {
        // Going back to wide open has to be written out in full, since the player still holds the
        // narrower clip.
        const std::vector<uint8_t> bytes = clip.empty() ? wide : clip;
        appendWords(r, {0x0001});
        append(r, bytes.data(), static_cast<int32_t>(bytes.size()));
        r.clip = clip;
    }
    if (!sameColor(port.rgbFore, r.fore)) {
        appendWords(r, {0x001A, port.rgbFore.red, port.rgbFore.green, port.rgbFore.blue});
        r.fore = port.rgbFore;
    }
    if (!sameColor(port.rgbBack, r.back)) {
        appendWords(r, {0x001B, port.rgbBack.red, port.rgbBack.green, port.rgbBack.blue});
        r.back = port.rgbBack;
    }
    // The pen size is written here for framing alone: painted shapes record none, and line, which
    // calls in with kTbxPaint, compares the size it is handed itself.
    if (verb == kTbxFrame || verb == kTbxPaint) {
        if (verb == kTbxFrame && (port.pen.size.v != r.penSize.v || port.pen.size.h != r.penSize.h)) {
            appendWords(r, {0x0007, port.pen.size.v, port.pen.size.h});
            r.penSize = port.pen.size;
        }
        if (port.pen.mode != r.penMode) {
            appendWords(r, {0x0008, port.pen.mode});
            r.penMode = port.pen.mode;
        }
        if (!samePattern(port.pen.pattern, r.penPattern)) {
            appendPattern(r, 0x0009, port.pen.pattern);
            r.penPattern = port.pen.pattern;
        }
    } else if (verb == kTbxFill && !samePattern(port.fillPattern, r.fillPattern)) {
        appendPattern(r, 0x000A, port.fillPattern);
        r.fillPattern = port.fillPattern;
    } else if (verb == kTbxErase && !samePattern(port.backPattern, r.backPattern)) {
        appendPattern(r, 0x0002, port.backPattern);
        r.backPattern = port.backPattern;
    }
}

void appendRect(Recording& r, const TbxRect16& rect) { appendWords(r, {rect.top, rect.left, rect.bottom, rect.right}); }

Recording* active() { return recording() ? &state().recording : nullptr; }

}  // namespace

// State opcodes go first, then a changed pen size, then one of four line forms, picked by whether
// the start differs from the last recorded end and whether both deltas fit a byte. From (v 10, h
// 20) to (v 13, h 120) the deltas are h 100 and v 3, so a moved pen gives the 8-byte 0x22 form and
// an unmoved one the 4-byte 0x23 form.
void line(TbxPoint16 from, TbxPoint16 to, TbxPoint16 penSize) {
    if (!recording()) return;
    Recording* r = &state().recording;
    recordState(*r, kTbxPaint);
    const int16_t h = to.h, v = to.v;
    if (penSize.v != r->penSize.v || penSize.h != r->penSize.h) {
        appendWords(*r, {0x0007, penSize.v, penSize.h});
        r->penSize = penSize;
    }
    const int32_t dh = int32_t{h} - from.h, dv = int32_t{v} - from.v;
    const bool moved = from.v != r->pen.v || from.h != r->pen.h;
    const bool shortForm = fitsByte(dh) && fitsByte(dv);
    if (moved && shortForm) {
        uint8_t bytes[8];
        putWord(bytes, 0x0022);
        putWord(bytes + 2, from.v);
        putWord(bytes + 4, from.h);
        bytes[6] = static_cast<uint8_t>(static_cast<int8_t>(dh));
        bytes[7] = static_cast<uint8_t>(static_cast<int8_t>(dv));
        append(*r, bytes, 8);
    } else if (moved) {
        appendWords(*r, {0x0020, from.v, from.h, v, h});
    } else if (shortForm) {
        const uint8_t bytes[4] = {0x00, 0x23, static_cast<uint8_t>(static_cast<int8_t>(dh)),
                                  static_cast<uint8_t>(static_cast<int8_t>(dv))};
        append(*r, bytes, 4);
    } else {
        appendWords(*r, {0x0021, v, h});
    }
    r->pen = to;
}

void comment(int16_t kind, int16_t size, TbxHandle data) {
    if (!recording()) return;
    Recording* r = &state().recording;
    if (size <= 0) {
        appendWords(*r, {0x00A0, kind});
        return;
    }
    appendWords(*r, {0x00A1, kind, size});
    // The data is copied after the room is made: growing the picture may move the data block.
    if (!reserve(*r, size + (size & 1))) return;
    const uint8_t* bytes = TbxBlockPointer(data);
    const int32_t available = bytes == nullptr ? 0 : TbxBlockGetSize(data);
    uint8_t* p = TbxBlockPointer(r->picture) + r->length;
    // Zeros cover both the pad byte and whatever the data block is too short to supply: a size of
    // 5 with a 3-byte block stores 3 bytes and 3 zeros.
    std::memset(p, 0, static_cast<size_t>(size + (size & 1)));
    if (bytes != nullptr) std::memcpy(p, bytes, static_cast<size_t>(available < size ? available : size));
    r->length += size + (size & 1);
}

// Unlike append, this adds no pad byte: an odd count leaves what follows on an odd offset, so the
// caller has to keep the total even.
void bytes(const uint8_t* data, int32_t count) {
    if (!recording() || count <= 0) return;
    Recording& r = state().recording;
    if (!reserve(r, count)) return;
    std::memcpy(TbxBlockPointer(r.picture) + r.length, data, static_cast<size_t>(count));
    r.length += count;
}


void rect(TbxGrafVerb verb, const TbxRect16& rect) {
    Recording* r = active();
    if (r == nullptr) return;
    recordState(*r, verb);
    // The opcode is the base of the shape's family plus the verb, which is how TbxPictureDraw
    // takes it apart again; the other shapes do the same.
    appendWords(*r, {0x0030 + verb});
    appendRect(*r, rect);
}

void roundRect(TbxGrafVerb verb, const TbxRect16& rect, int16_t ovalWidth, int16_t ovalHeight) {
    Recording* r = active();
    if (r == nullptr) return;
    recordState(*r, verb);
    if (r->ovalSize.h != ovalWidth || r->ovalSize.v != ovalHeight) {
        appendWords(*r, {0x000B, ovalHeight, ovalWidth});
        r->ovalSize = TbxPoint16{ovalHeight, ovalWidth};
    }
    appendWords(*r, {0x0040 + verb});
    appendRect(*r, rect);
}

void oval(TbxGrafVerb verb, const TbxRect16& rect) {
    Recording* r = active();
    if (r == nullptr) return;
    recordState(*r, verb);
    appendWords(*r, {0x0050 + verb});
    appendRect(*r, rect);
}

void arc(TbxGrafVerb verb, const TbxRect16& rect, int16_t startAngle, int16_t arcAngle) {
    Recording* r = active();
    if (r == nullptr) return;
    recordState(*r, verb);
    appendWords(*r, {0x0060 + verb});
    appendRect(*r, rect);
    appendWords(*r, {startAngle, arcAngle});
}

void text(int16_t byteCount, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom) {
    Recording* r = active();
    if (r == nullptr || byteCount <= 0) return;
    // A copy first: growing the picture may move a block the text lies in.
    const std::vector<uint8_t> bytes(text, text + byteCount);
    recordState(*r, kTbxInvert);  // the clip and the colours
    TbxPortRecord port = *TbxPortRecordOf(TbxPortGetCurrent());
    if (port.textFont != r->textFont) appendWords(*r, {0x0003, port.textFont});
    if (port.textFace != r->textFace) {
        const uint8_t face[3] = {0x00, 0x04, port.textFace};
        append(*r, face, 3);
    }
    if (port.textMode != r->textMode) appendWords(*r, {0x0005, port.textMode});
    if (port.textSize != r->textSize) appendWords(*r, {0x000D, port.textSize});
    if (numer.v != r->numer.v || numer.h != r->numer.h || denom.v != r->denom.v || denom.h != r->denom.h)
        appendWords(*r, {0x0010, numer.v, numer.h, denom.v, denom.h});
    r->textFont = port.textFont;
    r->textFace = port.textFace;
    r->textMode = port.textMode;
    r->textSize = port.textSize;
    r->numer = numer;
    r->denom = denom;
    // Pieces of at most 255 bytes, each at the pen where the text before it ends.
    for (int32_t at = 0; at < byteCount;) {
        // The count byte limits a piece to 255: a text of 600 bytes becomes pieces of 255, 255 and
        // 90.
        const int32_t n = std::min<int32_t>(255, byteCount - at);
        appendWords(*r, {0x0028, port.pen.location.v, port.pen.location.h});
        uint8_t counted[256];
        counted[0] = static_cast<uint8_t>(n);
        std::memcpy(counted + 1, bytes.data() + at, static_cast<size_t>(n));
        append(*r, counted, n + 1);
        const tbxglyphs::Layout piece = tbxglyphs::layout(port, bytes.data() + at, n, numer, denom, false);
        // The advance is 16.16; adding 0x8000 rounds it to the nearest pixel, so 10.5 moves the
        // pen by 11. This is the copied port's pen, so the real one stays put.
        port.pen.location.h = static_cast<int16_t>(
            std::clamp<int64_t>(port.pen.location.h + ((int64_t{piece.advance} + 0x8000) >> 16), -32767, 32767));
        at += n;
    }
}

// For shapes kept as records, with opcode as the family's base. The record's first word is its
// size, which is what playback uses to find the record's end.
void shapeRecord(int32_t opcode, TbxGrafVerb verb, TbxHandle record) {
    Recording* r = active();
    if (r == nullptr) return;
    recordState(*r, verb);
    const std::vector<uint8_t> bytes = recordOf(record);
    appendWords(*r, {opcode + verb});
    append(*r, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void bits(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
          TbxRegion mask) {
    Recording* r = active();
    if (r == nullptr || source.baseAddr == nullptr) return;
    recordState(*r, kTbxPaint);
    // Only the source rectangle's pixels (within the source's bounds) are kept.
    TbxRect16 kept;
    if (!TbxRectIntersect(sourceRect, source.bounds, kept)) return;
    const int32_t width = kept.right - kept.left;
    const bool direct = source.pixelSize == 32;
    // Rows of bits are rounded up to whole 16-bit words: 50 pixels take 8 bytes and are packed, 20
    // take 4 and are not.
    const int32_t rowBytes = direct ? width * 4 : ((width + 15) / 16) * 2;
    // Bit maps of 8 bytes a row or more are packed (0x98), narrower ones not (0x90).
    const int32_t opcode = (direct ? 0x009A : rowBytes >= 8 ? 0x0098 : 0x0090) + (mask != 0 ? 1 : 0);
    std::vector<uint8_t> head;
    auto word = [&head](int32_t v) {
        head.push_back(static_cast<uint8_t>((static_cast<uint32_t>(v) >> 8) & 0xFF));
        head.push_back(static_cast<uint8_t>(v & 0xFF));
    };
    auto rect16 = [&word](const TbxRect16& x) { word(x.top), word(x.left), word(x.bottom), word(x.right); };
    word(opcode);
    if (direct) {
        word(0), word(0xFF);               // baseAddr
        word(rowBytes | 0x8000);           // a pixel map
        rect16(kept);                      // bounds
        word(0), word(1), word(0), word(0);  // version, packType 1 (unpacked), packSize
        word(72), word(0), word(72), word(0);  // hRes, vRes
        word(16), word(32), word(3), word(8);  // pixelType (direct), pixelSize, cmpCount, cmpSize
        word(0), word(0), word(0), word(0), word(0), word(0);  // planeBytes, pmTable, pmReserved
    } else {
        word(rowBytes);
        rect16(kept);
    }
    // The source rectangle is written uncut even when fewer pixels are kept, so its ratio to the
    // destination, and with it the scale, stays as drawn.
    rect16(sourceRect);
    rect16(destRect);
    word(mode);
    append(*r, head.data(), static_cast<int32_t>(head.size()));
    if (mask != 0) {
        const std::vector<uint8_t> m = recordOf(mask);
        append(*r, m.data(), static_cast<int32_t>(m.size()));
    }
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
    std::vector<uint8_t> data;
    for (int32_t v = kept.top; v < kept.bottom; ++v) {
        std::fill(row.begin(), row.end(), 0);
        const uint8_t* src = source.baseAddr + static_cast<ptrdiff_t>(v - source.bounds.top) * source.rowBytes;
        for (int32_t h = kept.left; h < kept.right; ++h) {
            // i counts from the kept left edge and c from the source's, so a cut that starts
            // inside a byte shifts the bits: with a source left of 0 and a kept left of 3, source
            // bit 3 lands in bit 0.
            const int32_t i = h - kept.left, c = h - source.bounds.left;
            if (direct) {
                uint32_t px;
                std::memcpy(&px, src + c * 4, 4);
                // Byte 0 of each pixel stays 0; shifting the value rather than copying its bytes
                // gives red, green, blue on hosts of either byte order.
                row[static_cast<size_t>(i * 4 + 1)] = static_cast<uint8_t>(px >> 16);
                row[static_cast<size_t>(i * 4 + 2)] = static_cast<uint8_t>(px >> 8);
                row[static_cast<size_t>(i * 4 + 3)] = static_cast<uint8_t>(px);
            } else if ((src[c >> 3] & (0x80 >> (c & 7))) != 0) {
                row[static_cast<size_t>(i >> 3)] = static_cast<uint8_t>(row[static_cast<size_t>(i >> 3)] | (0x80 >> (i & 7)));
            }
        }
        if (!direct && rowBytes >= 8) {
            // Packed rows: a count byte, then runs of literal bytes (count n - 1 < 128, then n bytes).
            std::vector<uint8_t> packed;
            for (int32_t at = 0; at < rowBytes; at += 128) {
                const int32_t n = std::min(128, rowBytes - at);
                packed.push_back(static_cast<uint8_t>(n - 1));
                packed.insert(packed.end(), row.begin() + at, row.begin() + at + n);
            }
            // Playback reads a two-byte count when rowBytes is over 250. At 250 the packed row is
            // 252 bytes and still fits one byte; at 300 it is 303, stored as 01 2F.
            if (rowBytes > 250) data.push_back(static_cast<uint8_t>(packed.size() >> 8));
            data.push_back(static_cast<uint8_t>(packed.size() & 0xFF));
            data.insert(data.end(), packed.begin(), packed.end());
        } else {
            data.insert(data.end(), row.begin(), row.end());
        }
    }
    append(*r, data.data(), static_cast<int32_t>(data.size()));
}

void portClosed(TbxPort port) {
    if (state().recordingActive && state().port == port) TbxPictureEndRecording();
}

}  // namespace tbxrecorder

TbxPicture TbxPictureBeginRecording(const TbxRect16& frame) {
    State& s = state();
    if (s.recordingActive) return 0;
    const TbxPicture picture = TbxBlockNew(kFirstCapacity);
    if (picture == 0) return 0;
    s.recording = Recording{};
    s.recording.picture = picture;
    s.recording.capacity = kFirstCapacity;
    uint8_t* p = TbxBlockPointer(picture);
    std::memset(p, 0, kFirstCapacity);
    writeFrame(p, frame);
    putWord(p + 10, 0x0011);
    putWord(p + 12, 0x02FF);
    putWord(p + kHeaderOpOffset, 0x0C00);
    putLong(p + kHeaderOpOffset + 2, -1);
    writeHeaderFrame(p, frame);
    s.recording.length = kHeaderOpOffset + 2 + 24;
    s.recordingActive = true;
    s.port = TbxPortGetCurrent();
    return picture;
}

void TbxPictureEndRecording() {
    State& s = state();
    if (!s.recordingActive) return;
    s.recordingActive = false;
    s.port = 0;
    Recording& r = s.recording;
    // Adding the end opcode can itself run out of room, which cuts the picture to its 10 bytes;
    // the resize below then uses that length.
    if (!r.stopped) appendWords(r, {0x00FF});
    TbxBlockResize(r.picture, r.length);
    // putWord keeps the low 16 bits: a picture of 70000 bytes stores 4464.
    if (uint8_t* p = TbxBlockPointer(r.picture)) putWord(p, r.length);
}

void TbxPictureSetFrame(TbxPicture picture, const TbxRect16& frame) {
    // A picture shorter than 40 bytes, such as one cut back to its head, has no header to update;
    // below 10 bytes nothing is written.
    if (TbxBlockGetSize(picture) < kHeaderOpOffset + 2 + 24) {
        if (TbxBlockGetSize(picture) >= kPictureHeadSize) writeFrame(TbxBlockPointer(picture), frame);
        return;
    }
    uint8_t* p = TbxBlockPointer(picture);
    writeFrame(p, frame);
    writeHeaderFrame(p, frame);
}
