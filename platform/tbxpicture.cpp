/*
 * Tracks a pen per port and turns its lines into picture opcodes while a recording is attached to
 * the port. TbxPictureBeginRecording writes the fixed head and hooks the single Recording to the
 * current port; TbxPenLineTo and TbxPictureComment then add to it through append and reserve,
 * which grow the block. TbxPictureEndRecording unhooks it, adds the end opcode and trims the
 * block. Drawing on a port that was not current at the start moves that port's pen but records
 * nothing.
 */
#include "platform/tbxpicture.h"

#include <cstring>
#include <map>

#include "platform/tbxmemory.h"

namespace {

constexpr int32_t kPictureHeadSize = 10;  // picSize and picFrame
constexpr int32_t kHeaderOpOffset = 14;   // after the version opcodes
constexpr int32_t kFirstCapacity = 256;

struct Recording {
    TbxPicture picture = 0;
    int32_t length = 0;     // bytes recorded so far
    int32_t capacity = 0;   // the block's size while recording
    bool stopped = false;   // the block could not grow
    TbxPoint16 pen{0, 0};   // where the picture's pen stands (after its last line)
    TbxPoint16 penSize{1, 1};
};

struct Port {
    TbxPoint16 location{0, 0};
    TbxPoint16 size{1, 1};
    Recording* recording = nullptr;
};

// A recording port points at the recording member here, which keeps its address because State is a
// static object.
struct State {
    std::map<TbxPort, Port> ports;
    TbxPort current = 1;
    Recording recording;
    bool recordingActive = false;
};

State& state() {
    static State s;
    return s;
}

// Indexing the map creates a port on first use, with its pen at 0, 0 and size 1 x 1.
Port& currentPort() { return state().ports[state().current]; }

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
    if (r.stopped) return false;
    if (r.length + n <= r.capacity) return true;
    // Doubles until the bytes fit: length 250 plus 300 needs 550, so 256 goes to 512, then 1024.
    // Above 2^29 the exact need is taken, as further doubling would overflow int32_t.
    int32_t capacity = r.capacity;
    while (capacity < r.length + n) capacity = capacity > (1 << 29) ? r.length + n : capacity * 2;
    TbxBlockResize(r.picture, capacity);
    if (TbxMemoryResult() != kTbxNoError) {
        // Stopped lasts until the next recording begins. With length set to 10,
        // TbxPictureEndRecording later writes 10 as the size and adds no opcode.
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
    const int32_t padded = n + (n & 1);
    if (!reserve(r, padded)) return;
    // Fetched after reserve, since growing the block may move it.
    uint8_t* p = TbxBlockPointer(r.picture);
    std::memcpy(p + r.length, bytes, static_cast<size_t>(n));
    if (padded != n) p[r.length + n] = 0;
    r.length += padded;
}

void appendWords(Recording& r, std::initializer_list<int32_t> words) {
    // Room for eight words; the longest call passes five.
    uint8_t bytes[16];
    int32_t n = 0;
    for (int32_t w : words) {
        putWord(bytes + n, w);
        n += 2;
    }
    append(r, bytes, n);
}

void writeFrame(uint8_t* p, const TbxRect16& frame) {
    putWord(p + 2, frame.top);
    putWord(p + 4, frame.left);
    putWord(p + 6, frame.bottom);
    putWord(p + 8, frame.right);
}

// The header's frame: 16.16 left, top, right, bottom after its version word pair.
void writeHeaderFrame(uint8_t* p, const TbxRect16& frame) {
    // Points just past the 0x0C00 opcode, at byte 16; the -1 fills the next four bytes, so left
    // lands at byte 20. Multiplying by 65536 gives 16.16 for negative values too: 5 becomes
    // 0x00050000.
    uint8_t* h = p + kHeaderOpOffset + 2;
    putLong(h + 4, int32_t{frame.left} * 65536);
    putLong(h + 8, int32_t{frame.top} * 65536);
    putLong(h + 12, int32_t{frame.right} * 65536);
    putLong(h + 16, int32_t{frame.bottom} * 65536);
}

bool fitsByte(int32_t d) { return d >= -128 && d <= 127; }

}  // namespace

TbxPort TbxPortGetCurrent() { return state().current; }

void TbxPortSetCurrent(TbxPort port) {
    if (port > 0) state().current = port;
}

void TbxPenReset() { currentPort().size = TbxPoint16{1, 1}; }

// TbxPoint16 takes v before h, so the height goes first.
void TbxSetPenSize(int16_t width, int16_t height) { currentPort().size = TbxPoint16{height, width}; }

void TbxPenMoveTo(int16_t h, int16_t v) { currentPort().location = TbxPoint16{v, h}; }

TbxPoint16 TbxPenLocation() { return currentPort().location; }

void TbxPenLineTo(int16_t h, int16_t v) {
    Port& port = currentPort();
    const TbxPoint16 from = port.location;
    // The pen moves whether or not anything is recorded; from keeps the line's start.
    port.location = TbxPoint16{v, h};
    Recording* r = port.recording;
    if (r == nullptr || r->stopped) return;
    if (port.size.v != r->penSize.v || port.size.h != r->penSize.h) {
        appendWords(*r, {0x0007, port.size.v, port.size.h});
        r->penSize = port.size;
    }
    // Widened to 32 bits because two 16-bit coordinates can differ by up to 65535.
    const int32_t dh = int32_t{h} - from.h, dv = int32_t{v} - from.v;
    const bool moved = from.v != r->pen.v || from.h != r->pen.h;
    const bool shortForm = fitsByte(dh) && fitsByte(dv);
    if (moved && shortForm) {
        // A line from h 10, v 20 to h 30, v 15 is stored as 00 22 00 14 00 0A 14 FB: the start as
        // v, h, then dh 20 and dv -5.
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
    r->pen = port.location;
}

TbxPicture TbxPictureBeginRecording(const TbxRect16& frame) {
    State& s = state();
    if (s.recordingActive) return 0;
    const TbxPicture picture = TbxBlockNew(kFirstCapacity);
    if (picture == 0) return 0;
    s.recording = Recording{};
    s.recording.picture = picture;
    s.recording.capacity = kFirstCapacity;
    uint8_t* p = TbxBlockPointer(picture);
    // The zeros matter: the header's last four bytes are not written again, and the size word
    // stays 0 until the recording ends.
    std::memset(p, 0, kFirstCapacity);
    writeFrame(p, frame);
    putWord(p + 10, 0x0011);
    putWord(p + 12, 0x02FF);
    putWord(p + kHeaderOpOffset, 0x0C00);
    putLong(p + kHeaderOpOffset + 2, -1);
    writeHeaderFrame(p, frame);
    // 14 + 2 + 24 = 40 bytes, where the first recorded opcode goes.
    s.recording.length = kHeaderOpOffset + 2 + 24;
    s.recordingActive = true;
    Port& port = currentPort();
    port.recording = &s.recording;
    return picture;
}

void TbxPictureEndRecording() {
    State& s = state();
    if (!s.recordingActive) return;
    // Searches all ports, because the current port may have changed since the recording began.
    for (auto& [id, port] : s.ports)
        if (port.recording == &s.recording) port.recording = nullptr;
    s.recordingActive = false;
    Recording& r = s.recording;
    // Adding the end opcode can itself need a larger block and stop the picture, so r.length is
    // read afterwards.
    if (!r.stopped) appendWords(r, {0x00FF});
    TbxBlockResize(r.picture, r.length);
    // putWord keeps the low 16 bits: a length of 70000 is stored as 4464.
    if (uint8_t* p = TbxBlockPointer(r.picture)) putWord(p, r.length);
}

void TbxPictureComment(int16_t kind, int16_t size, TbxHandle data) {
    Recording* r = currentPort().recording;
    if (r == nullptr || r->stopped) return;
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
    // Clears the padding and any part the data block cannot fill: size 5 with a 3-byte block gives
    // three data bytes and three zeros.
    std::memset(p, 0, static_cast<size_t>(size + (size & 1)));
    if (bytes != nullptr) std::memcpy(p, bytes, static_cast<size_t>(available < size ? available : size));
    r->length += size + (size & 1);
}

void TbxPictureSetFrame(TbxPicture picture, const TbxRect16& frame) {
    // A block under 40 bytes, such as a picture that stopped growing, has no full header, so at
    // most its first 10 bytes are updated.
    if (TbxBlockGetSize(picture) < kHeaderOpOffset + 2 + 24) {
        if (TbxBlockGetSize(picture) >= kPictureHeadSize) writeFrame(TbxBlockPointer(picture), frame);
        return;
    }
    uint8_t* p = TbxBlockPointer(picture);
    writeFrame(p, frame);
    writeHeaderFrame(p, frame);
}
