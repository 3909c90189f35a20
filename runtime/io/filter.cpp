/*
 * Moves bytes, binary numbers and text through streams, and supplies the methods of stream classes
 * that stand on another stream and act on what passes through. The free functions build on
 * streamRead and streamWrite, which take a count by address and leave in it the amount really
 * moved. The filter methods forward to a counted source stream; the hexadecimal ones convert the
 * bytes on the way and the progress ones report the amounts. Registration binds the byte-order
 * functions to selectors, so the class of a filter decides the order of its numbers. Formatted
 * text and line ends share one process-wide setting, which must be set before writing.
 */
#include "runtime/io/filter.h"

#include "platform/base/tbxbytecursor.h"
#include "runtime/core/byteorder.h"
#include "runtime/core/services.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Process-wide setting: the line ends text output writes.
int32_t gLineEndMode = kLineEndCRLF;

// Byte counts of element arrays: count elements of width bytes, checked.
int32_t arrayBytes(int32_t count, int32_t width) {
    // The product is formed in 64 bits so that the range check sees the true size: 536870912
    // elements of width 4 make 2147483648 bytes, one more than INT32_MAX, and are refused.
    int64_t bytes = int64_t(count) * width;
    if (count < 0 || bytes > INT32_MAX) {
        raiseError(kErrParameter, count);
        // A refused count answers 0 bytes, which the callers treat like an empty array.
        return 0;
    }
    return static_cast<int32_t>(bytes);
}

// Swaps the byte order of the groups in bytes bytes of width 2 or 4.
void swapGroups(void* buffer, int32_t bytes, int32_t width) {
    // The division drops an incomplete last group. Swapping the same range twice restores it,
    // which SwappedGroups depends on.
    if (width == 4) swapLongs(buffer, static_cast<size_t>(bytes / 4));
    else swapWords(buffer, static_cast<size_t>(bytes / 2));
}

// Swaps a caller's buffer for the length of a scope: back again however the scope is left.
class SwappedGroups {
public:
    SwappedGroups(void* buffer, int32_t bytes, int32_t width)
        : fBuffer(buffer), fBytes(bytes), fWidth(width) {
        swapGroups(fBuffer, fBytes, fWidth);
    }
    ~SwappedGroups() { swapGroups(fBuffer, fBytes, fWidth); }
    // A copy would swap the same buffer back a second time when destroyed, leaving it in the wrong
    // order.
    SwappedGroups(const SwappedGroups&) = delete;
    SwappedGroups& operator=(const SwappedGroups&) = delete;

private:
    void* fBuffer;
    // Held as a copy of its own: writeArray hands its count to streamWrite, which may lower it,
    // and the swap back must cover exactly the bytes that were swapped first.
    int32_t fBytes;
    int32_t fWidth;
};

// Turns a short count from streamWrite into kErrShortWrite, so callers need not look at the count.
// A count of 0 or less writes nothing and raises nothing.
void writeExactly(ObjRef stream, int32_t count, const void* bytes) {
    if (count <= 0) return;
    int32_t n = count;
    streamWrite(stream, &n, bytes);
    if (n < count) raiseError(kErrShortWrite, 0);
}

}  // namespace

// ---- Byte order ----

void readBytesExactly(ObjRef stream, int32_t count, void* buffer) {
    // A negative count is an error, while 0 returns without touching the stream, so an empty array
    // can be read even at the end of the data.
    if (count < 0) {
        raiseError(kErrParameter, count);
        return;
    }
    if (count == 0) return;
    int32_t n = count;
    bool end = streamRead(stream, &n, buffer);
    // Either sign of trouble raises: the end reported by the stream, or fewer bytes than asked
    // for. Bytes that did arrive stay in the buffer.
    if (end || n < count) raiseError(kErrShortRead, 0);
}

namespace {

// Both byte orders go through one set of templates on the width and the order of the stored
// values; the named functions below are the ones the rest of the program calls.
enum class ByteOrder { Big, Little };

// True when the stored order differs from the machine's. On a little-endian machine Big gives true
// != false, so a swap, and Little gives false != false, so none.
constexpr bool needsSwap(ByteOrder order) {
    return (order == ByteOrder::Big) != (std::endian::native == std::endian::big);
}

// A single read decodes what arrived (zeros where a short read left the bytes alone).
template <ByteOrder order, int width>
int32_t readScalar(ObjRef stream) {
    // Zeroed first so that the value is defined even when the read fails part way.
    uint8_t b[width] = {};
    readBytesExactly(stream, width, b);
    TbxByteCursor cursor(b, width);
    if constexpr (width == 4) return static_cast<int32_t>(order == ByteOrder::Big ? cursor.u32be() : cursor.u32le());
    else return static_cast<int16_t>(order == ByteOrder::Big ? cursor.u16be() : cursor.u16le());
}

// An array whose count is refused is not read and not swapped.
template <ByteOrder order, int width>
void readArray(ObjRef stream, int32_t count, void* buffer) {
    // After a refused count this is 0, so the read returns at once and the swap covers no groups.
    const int32_t bytes = arrayBytes(count, width);
    readBytesExactly(stream, bytes, buffer);
    if constexpr (needsSwap(order)) swapGroups(buffer, bytes, width);
}

// A word is written from the value's low 16 bits.
template <ByteOrder order, int width>
void writeScalar(ObjRef stream, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    uint8_t b[width];
    for (int i = 0; i < width; ++i) {
        // The shift picks the byte for place i. For a word of value 0x12345678, Big uses shifts 8
        // and 0 and stores 56 78; Little uses 0 and 8 and stores 78 56.
        const int shift = order == ByteOrder::Big ? 8 * (width - 1 - i) : 8 * i;
        b[i] = static_cast<uint8_t>(v >> shift);
    }
    int32_t n = width;
    streamWrite(stream, &n, b);
}

// Arrays in the other order are swapped in the caller's buffer for the write and back again.
template <ByteOrder order, int width>
void writeArray(ObjRef stream, int32_t count, const void* buffer) {
    int32_t n = arrayBytes(count, width);
    // Covers both an empty array and a refused count; the stream is not called in either case.
    if (n == 0) return;
    if constexpr (needsSwap(order)) {
        // The scope of this object must enclose the write, because its destructor gives the
        // caller's buffer back in its own order.
        SwappedGroups swapped(const_cast<void*>(buffer), n, width);
        streamWrite(stream, &n, buffer);
    } else {
        streamWrite(stream, &n, buffer);
    }
}

}  // namespace

int32_t readLongBigEndian(ObjRef stream) { return readScalar<ByteOrder::Big, 4>(stream); }
int16_t readWordBigEndian(ObjRef stream) { return static_cast<int16_t>(readScalar<ByteOrder::Big, 2>(stream)); }
void readLongsBigEndian(ObjRef stream, int32_t count, void* buffer) { readArray<ByteOrder::Big, 4>(stream, count, buffer); }
void readWordsBigEndian(ObjRef stream, int32_t count, void* buffer) { readArray<ByteOrder::Big, 2>(stream, count, buffer); }
int32_t readLongLittleEndian(ObjRef stream) { return readScalar<ByteOrder::Little, 4>(stream); }
int16_t readWordLittleEndian(ObjRef stream) { return static_cast<int16_t>(readScalar<ByteOrder::Little, 2>(stream)); }
void readLongsLittleEndian(ObjRef stream, int32_t count, void* buffer) {
    readArray<ByteOrder::Little, 4>(stream, count, buffer);
}
void readWordsLittleEndian(ObjRef stream, int32_t count, void* buffer) {
    readArray<ByteOrder::Little, 2>(stream, count, buffer);
}

void writeLongBigEndian(ObjRef stream, int32_t value) { writeScalar<ByteOrder::Big, 4>(stream, value); }
void writeWordBigEndian(ObjRef stream, int32_t value) { writeScalar<ByteOrder::Big, 2>(stream, value); }
void writeLongsBigEndian(ObjRef stream, int32_t count, void* buffer) { writeArray<ByteOrder::Big, 4>(stream, count, buffer); }
void writeWordsBigEndian(ObjRef stream, int32_t count, void* buffer) { writeArray<ByteOrder::Big, 2>(stream, count, buffer); }
void writeLongLittleEndian(ObjRef stream, int32_t value) { writeScalar<ByteOrder::Little, 4>(stream, value); }
void writeWordLittleEndian(ObjRef stream, int32_t value) { writeScalar<ByteOrder::Little, 2>(stream, value); }
void writeLongsLittleEndian(ObjRef stream, int32_t count, const void* buffer) {
    writeArray<ByteOrder::Little, 4>(stream, count, buffer);
}
void writeWordsLittleEndian(ObjRef stream, int32_t count, const void* buffer) {
    writeArray<ByteOrder::Little, 2>(stream, count, buffer);
}

// ---- Copying and single bytes ----

bool copyStreamBytes(ObjRef source, ObjRef destination, int32_t count) {
    // Copies in pieces of at most 256 bytes, so 600 bytes go as 256, 256 and 88. The answer is
    // true when all count bytes could be read, and also for a count of 0 or less.
    uint8_t chunk[256];
    while (count > 0) {
        int32_t asked = std::min<int32_t>(count, sizeof chunk);
        int32_t n = asked;
        streamRead(source, &n, chunk);
        // With a null destination the bytes are read and dropped, which moves the source forward.
        // A short last piece is still passed on before the false answer.
        if (destination != kNullObject && n > 0) streamWrite(destination, &n, chunk);
        if (n < asked) return false;
        count -= asked;
    }
    return true;
}

bool copyStreamRest(ObjRef source, ObjRef destination) {
    // The amount is fixed before copying starts, from the size and position the source reports; a
    // filter answers these in its own units, as the hexadecimal one does in decoded bytes.
    return copyStreamBytes(source, destination, streamSize(source) - streamPosition(source));
}

// The int32_t result leaves room for an end mark: bytes lie in 0 to 255, so 0xFFFF cannot be
// mistaken for one. Use readByte where running out of data is an error.
int32_t readByteOrEnd(ObjRef stream) {
    uint8_t byte = 0;
    int32_t n = 1;
    streamRead(stream, &n, &byte);
    return n == 1 ? byte : 0xFFFF;
}

uint8_t readByte(ObjRef stream) {
    uint8_t byte = 0;
    int32_t n = 1;
    streamRead(stream, &n, &byte);
    if (n != 1) {
        raiseError(kErrNoMoreData, 0);
        return 0;
    }
    return byte;
}

void skipStreamBytes(ObjRef stream, int32_t count) {
    // Works by position and not by reading, so a negative count moves back.
    streamSetPosition(stream, streamPosition(stream) + count);
}

// Leaves a short write to the caller, so that hexLineWrite can stop and report its progress;
// writeByteChecked raises instead.
bool writeByte(ObjRef stream, uint8_t byte) {
    int32_t n = 1;
    streamWrite(stream, &n, &byte);
    return n == 1;
}

void writeByteChecked(ObjRef stream, uint8_t byte) {
    if (!writeByte(stream, byte)) raiseError(kErrShortWrite, 0);
}

// Reads up to and including the zero byte, storing at most capacity - 1 characters and a
// terminator. When the buffer fills first, the rest of the string stays in the stream. The answer
// is the end flag of the last read; a capacity of 0 or less leaves buffer and stream alone.
bool readCStringFromStream(ObjRef stream, char* buffer, int32_t capacity) {
    if (capacity <= 0) return false;
    int32_t used = 0;
    bool end = false;
    while (used < capacity - 1) {
        uint8_t byte = 0;
        int32_t n = 1;
        end = streamRead(stream, &n, &byte);
        if (n != 1) break;
        buffer[used++] = static_cast<char>(byte);
        if (byte == 0) return end;
        // The stream may report its end together with a delivered byte, so the byte is stored
        // before the flag is obeyed.
        if (end) break;
    }
    buffer[used] = '\0';
    return end;
}

// Reads like readCStringFromStream, but up to a CR or LF, which is consumed and not stored. Each
// of the two ends a line by itself. A line longer than the buffer is continued by the next call.
bool readTextLine(ObjRef stream, char* buffer, int32_t capacity) {
    if (capacity <= 0) return false;
    int32_t used = 0;
    bool end = false;
    while (used < capacity - 1) {
        uint8_t byte = 0;
        int32_t n = 1;
        end = streamRead(stream, &n, &byte);
        if (n != 1 || byte == '\r' || byte == '\n') break;
        buffer[used++] = static_cast<char>(byte);
        if (end) break;
    }
    buffer[used] = '\0';
    return end;
}

// ---- Text output ----

int32_t getLineEndMode() { return gLineEndMode; }
void setLineEndMode(int32_t mode) { gLineEndMode = mode; }

int32_t lineEndModeForFileKind(int32_t kind) {
    switch (kind) {
    case 1: case 3: return kLineEndLF;
    case 2: case 6: return kLineEndCRLF;
    default: return kLineEndCR;
    }
}

void setLineEndModeForKind(int32_t kind) { gLineEndMode = lineEndModeForFileKind(kind); }

// Only CRs written in the format itself become the chosen line end; characters brought in by the
// arguments go out unchanged. In the remaining mode the format is used as it stands, with its CRs.
// The answer is the count streamWrite leaves, so it can be less than the length of the text.
int32_t streamVPrintf(ObjRef stream, const char* format, va_list args) {
    // Declared outside the branch because format points into it until the second vsnprintf is
    // done.
    std::string converted;
    if (gLineEndMode == kLineEndCRLF || gLineEndMode == kLineEndLF) {
        for (const char* p = format; *p; ++p) {
            if (*p != '\r') converted += *p;
            else converted += gLineEndMode == kLineEndCRLF ? "\r\n" : "\n";
        }
        format = converted.c_str();
    }
    va_list measure;
    // Measuring uses up an argument list, so it runs on a copy and leaves args for the real
    // formatting.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        raiseError(kErrParameter, 0);
        return 0;
    }
    // The extra byte holds the terminator vsnprintf writes; it is not sent to the stream.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    int32_t count = length;
    if (count > 0) streamWrite(stream, &count, text.data());
    return count;
}

int32_t streamPrintf(ObjRef stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t count = streamVPrintf(stream, format, args);
    va_end(args);
    return count;
}

void writeLineEnd(ObjRef stream) {
    switch (gLineEndMode) {
    case kLineEndCRLF: writeExactly(stream, 2, "\r\n"); break;
    case kLineEndLF: writeExactly(stream, 1, "\n"); break;
    // Every mode other than the two above ends lines with CR, which matches streamVPrintf leaving
    // the CRs of its format alone.
    default: writeExactly(stream, 1, "\r"); break;
    }
}

void writeCString(ObjRef stream, const char* text) {
    // The terminating zero is not written, so a reader must learn the length in some other way.
    writeExactly(stream, static_cast<int32_t>(std::strlen(text)), text);
}

void writeStringChecked(ObjRef stream, const char* text) { writeCString(stream, text); }

void writePascalString(ObjRef stream, const char* text) {
    size_t length = std::strlen(text);
    // The length goes into one leading byte, so 255 is the limit. The check comes before the first
    // write: a longer text leaves the stream untouched.
    if (length > 255) {
        raiseError(kErrParameter, static_cast<int32_t>(length));
        return;
    }
    writeByteChecked(stream, static_cast<uint8_t>(length));
    writeExactly(stream, static_cast<int32_t>(length), text);
}

void writePSString(ObjRef stream, const char* text, bool parenthesised) {
    std::string literal;
    for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) {
        uint8_t byte = *p;
        if (byte < 0x20 || byte > 0x80) {
            literal += '\\';
            // Three octal digits from the top 2, middle 3 and low 3 bits: byte 0xE9 becomes \351
            // and a line feed becomes \012.
            literal += char('0' + (byte >> 6));
            literal += char('0' + ((byte >> 3) & 7));
            literal += char('0' + (byte & 7));
        } else {
            // Parentheses delimit a PostScript string and the backslash starts an escape, so each
            // gets a backslash in front to stand for itself.
            if (byte == '(' || byte == ')' || byte == '\\') literal += '\\';
            literal += char(byte);
        }
    }
    // The text goes in as an argument, not as the format, so a percent sign in it is plain data.
    streamPrintf(stream, parenthesised ? "(%s)" : "%s", literal.c_str());
}

// ---- Filter ----

namespace {

// The source the stream operations go on to; a detached filter is not open.
ObjRef openSource(ObjRef self) {
    // Answers null after raising, and the callers test for it, so no stream call is made without a
    // source.
    ObjRef source = filterSource(self);
    if (source == kNullObject) raiseError(kErrStreamNotOpen, 0);
    return source;
}

// The source as a filter, for the operations only filters answer.
ObjRef filterBelow(ObjRef self) {
    ObjRef source = openSource(self);
    if (source != kNullObject && !isKindOf(source, cls::Filter)) {
        raiseError(kErrAbstract, 0);
        return kNullObject;
    }
    return source;
}

void filterClose(SelectorValue, ObjRef self) {
    if (ObjRef s = openSource(self)) streamClose(s);
}
int32_t filterSize(SelectorValue, ObjRef self) {
    ObjRef s = openSource(self);
    return s ? streamSize(s) : 0;
}
int32_t filterPosition(SelectorValue, ObjRef self) {
    ObjRef s = openSource(self);
    return s ? streamPosition(s) : 0;
}
void filterOpen(SelectorValue, ObjRef self, int32_t access) {
    if (ObjRef s = openSource(self)) streamOpen(s, access);
}
bool filterRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    ObjRef s = openSource(self);
    // Without a source the answer is true, the end of the data, so a caller's read loop stops.
    return s ? streamRead(s, count, buffer) : true;
}
void filterSetPosition(SelectorValue, ObjRef self, int32_t offset) {
    if (ObjRef s = openSource(self)) streamSetPosition(s, offset);
}
void filterWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    if (ObjRef s = openSource(self)) streamWrite(s, count, buffer);
}

ObjRef filterNew(SelectorValue, ClassId) {
    raiseError(kErrOutOfMemory, 0);  // a filter is made only over a stream
    return kNullObject;
}

ObjRef filterNewOnStream(SelectorValue, ClassId classId, ObjRef stream) {
    ObjRef filter = newObject(classId, 0);
    // The filter holds a count on its source from here on; filterFree or filterSetSource gives it
    // up.
    if (filter != kNullObject) writeField<ObjRef>(filter, kFilterSourceOffset, retain(stream));
    return filter;
}

ObjRef filterCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    // The copy refers to the same source as the original, so it needs a count of its own;
    // otherwise freeing both would release the source once too often.
    if (copy != kNullObject) retain(filterSource(copy));
    return copy;
}

void filterFree(SelectorValue selector, ObjRef self) {
    ObjRef source = filterSource(self);
    // The field is cleared before the release, so the filter does not point to a source that may
    // be gone. objectFree comes last because it gives up the object whose field is used here.
    writeField<ObjRef>(self, kFilterSourceOffset, kNullObject);
    release(source);
    objectFree(selector, self);
}

ObjRef filterNextInChain(SelectorValue, ObjRef self) { return filterSource(self); }

int32_t filterOption(SelectorValue, ObjRef self) { return readField<int32_t>(self, kFilterOptionOffset); }
ObjRef filterSourceMethod(SelectorValue, ObjRef self) { return filterSource(self); }

void filterSetSource(SelectorValue, ObjRef self, ObjRef stream) {
    ObjRef old = filterSource(self);
    // The new source is retained before the old one is released. If both are the same stream, or
    // the old one holds the last count on the new one, the other order could free it too early.
    writeField<ObjRef>(self, kFilterSourceOffset, retain(stream));
    release(old);
}

// Puts a new filter directly below this one, so references to this filter stay good: self over S
// becomes self over the new filter over S. filterPopFilter undoes it.
void filterPushFilter(SelectorValue, ObjRef self, ClassId classId) {
    if (!isDeclaredClass(classId) || !isSubclassOf(classId, cls::Filter)) {
        raiseError(kErrAbstract, classId.value());  // only a filter class makes filters
        return;
    }
    ObjRef pushed = newFilterOnStream(classId, filterSource(self));
    if (pushed != kNullObject) send(sel::Filter::SetSource, self, pushed);
}

void filterPopFilter(SelectorValue, ObjRef self) {
    ObjRef below = filterBelow(self);
    // SetSource retains the stream under the removed filter before it releases that filter, so the
    // stream outlives it.
    if (below != kNullObject) send(sel::Filter::SetSource, self, filterSource(below));
}

void filterSetOption(SelectorValue, ObjRef self, int32_t option) {
    writeField<int32_t>(self, kFilterOptionOffset, option);
}

int32_t filterReadLongInto(SelectorValue, ObjRef self, int32_t* place) {
    // Sent to self and not called directly, so the byte order follows the class of the receiver.
    int32_t value = send(sel::Filter::ReadLong, self);
    *place = value;
    return value;
}

// Hands the request down the chain until a filter class with its own ReadObject answers it. If a
// plain stream comes first, filterBelow raises kErrAbstract.
ObjRef filterReadObject(SelectorValue, ObjRef self) {
    ObjRef below = filterBelow(self);
    return below ? send(sel::Filter::ReadObject, below) : kNullObject;
}

void filterWriteObject(SelectorValue, ObjRef self, ObjRef object) {
    if (ObjRef below = filterBelow(self)) send(sel::Filter::WriteObject, below, object);
}

void filterWriteLongAlias(SelectorValue, ObjRef self, int32_t value) {
    send(sel::Filter::WriteLong, self, value);
}

// A stream function of the byte-order section as a method of a filter class (the selector
// argument dropped); ARGS are the slot's arguments after the receiver.
template <auto Fn, typename... Args>
auto orderedMethod(SelectorValue, ObjRef self, Args... args) {
    return Fn(self, args...);
}

// ---- HexFilter and HexWrite ----
//
// Reading turns hexadecimal text into bytes, high nibble first, skipping every character that is
// not a digit; a lone last digit at the end of the data is dropped. Writing turns bytes into
// upper-case digit pairs, 128 bytes at a time. HexWrite adds a CR after every line of line-length
// input bytes (2 x line length characters); a line length of 0 or less writes no line breaks.

int32_t hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

int32_t hexSize(SelectorValue, ObjRef self) {
    ObjRef s = openSource(self);
    // Counts two characters for each byte, so 13 characters answer 6. Position and SetPosition use
    // the same scale.
    return s ? streamSize(s) >> 1 : 0;
}
int32_t hexPosition(SelectorValue, ObjRef self) {
    ObjRef s = openSource(self);
    return s ? streamPosition(s) >> 1 : 0;
}
void hexSetPosition(SelectorValue, ObjRef self, int32_t offset) {
    // The doubling is done unsigned because signed overflow is undefined.
    if (ObjRef s = openSource(self)) streamSetPosition(s, static_cast<int32_t>(uint32_t(offset) * 2));
}

// Reads text in pieces of up to 256 characters and packs the digits into bytes; count comes back
// as the number of bytes made. A high digit can wait across pieces and across skipped characters.
bool hexRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return true;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t wanted = std::max(*count, 0);
    int32_t produced = 0;
    bool halfPending = false;
    int32_t high = 0;
    bool end = false;
    char text[256];
    while (produced < wanted && !end) {
        // Asks for no more characters than the missing bytes can use, so no digit is taken too
        // many and the buffer is not overrun. For 3 bytes from "4A 4B4C" it first asks 6
        // characters and gets 4A, 4B and a waiting 4; then 2 x 1 - 1 = 1 character, the C,
        // completes 4C.
        int32_t asked = int32_t(std::min<int64_t>(2 * int64_t(wanted - produced), sizeof text)) -
                        (halfPending ? 1 : 0);
        int32_t got = asked;
        end = streamRead(source, &got, text);
        for (int32_t i = 0; i < got; ++i) {
            int32_t digit = hexDigitValue(text[i]);
            // Skipping leaves a waiting high digit in place, so a pair may be split by a line
            // break.
            if (digit < 0) continue;
            if (halfPending) out[produced++] = static_cast<uint8_t>((high << 4) | digit);
            else high = digit;
            halfPending = !halfPending;
        }
        if (got <= 0) break;  // a source that delivers nothing ends the read as well
    }
    *count = produced;
    return end;
}

// Writes n bytes as digit pairs to the source; answers the bytes consumed.
int32_t writeHexBytes(ObjRef source, const uint8_t* bytes, int32_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    char text[256];
    int32_t done = 0;
    while (done < n) {
        int32_t chunk = std::min<int32_t>(n - done, sizeof text / 2);
        for (int32_t i = 0; i < chunk; ++i) {
            text[2 * i] = kDigits[bytes[done + i] >> 4];
            text[2 * i + 1] = kDigits[bytes[done + i] & 15];
        }
        int32_t written = 2 * chunk;
        streamWrite(source, &written, text);
        // Only whole pairs count as consumed: if 7 of 8 characters were taken, 3 bytes are done.
        if (written < 2 * chunk) return done + std::max(written, 0) / 2;
        done += chunk;
    }
    return done;
}

void hexWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return;
    *count = writeHexBytes(source, static_cast<const uint8_t*>(buffer), std::max(*count, 0));
}

void hexWriteSetLineLength(SelectorValue, ObjRef self, int32_t length) {
    writeField<int32_t>(self, kHexWriteLineOffset, length);
    // The next byte starts a full line, whatever was written before; no CR is written for a line
    // left unfinished.
    writeField<int32_t>(self, kHexWriteFreeOffset, length);
}

// Cuts the input at line ends and carries the room left on the current line over to the next call,
// so line breaks do not depend on how the caller divides its writes. Count comes back in input
// bytes; digits and CRs are not included.
void hexLineWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int32_t n = std::max(*count, 0);
    int32_t line = readField<int32_t>(self, kHexWriteLineOffset);
    if (line <= 0) {
        *count = writeHexBytes(source, bytes, n);
        return;
    }
    // With a line of 4, room for 3 and 9 bytes to write, the pieces are 3, 4 and 2, with a CR
    // after the first two; the room afterwards is 4 - (9 - 3) % 4 = 2.
    int32_t free = readField<int32_t>(self, kHexWriteFreeOffset);
    // A room outside 1 to line cannot belong to this line length, so a fresh line is assumed.
    if (free <= 0 || free > line) free = line;
    // The free count the line will have afterwards; a full line starts a new one.
    int32_t after = n > free ? line - (n - free) % line : free - n;
    // Zero arises when the input exactly fills the line. The loop then writes the CR at once, so
    // the next call starts with a whole line.
    writeField<int32_t>(self, kHexWriteFreeOffset, after == 0 ? line : after);
    int32_t done = 0;
    while (done < n) {
        int32_t piece = std::min(n - done, free);
        int32_t written = writeHexBytes(source, bytes + done, piece);
        done += written;
        if (written < piece) break;
        // The CR follows as soon as a line is full, even when no more bytes come. If it cannot be
        // written the loop stops, but the bytes before it still count as done.
        if (piece == free && !writeByte(source, '\r')) break;
        free = line;
    }
    *count = done;
}

// ---- ProgressStream ----

void progressOpen(SelectorValue, ObjRef self, int32_t access) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return;
    streamOpen(source, access);
    // The size is asked for only after the source has been opened, and through self, so a class
    // with its own Size sets the scale of the progress display.
    frameworkServices().setProgressMaximum(0, streamSize(self), false);
}

bool progressRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return true;
    bool end = streamRead(source, count, buffer);
    // Steps by the count the source left, not the one asked for, so a short read does not push the
    // progress ahead.
    frameworkServices().stepProgress(0, *count);
    return end;
}

void progressWrite(SelectorValue, ObjRef self, int32_t* count, const void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return;
    streamWrite(source, count, buffer);
    frameworkServices().stepProgress(0, *count);
}

void progressSetPosition(SelectorValue, ObjRef self, int32_t offset) {
    // Reads and writes advance the progress by steps; a jump must set the absolute value, or later
    // steps would add to the old position.
    frameworkServices().setProgressValue(0, offset);
    if (ObjRef source = openSource(self)) streamSetPosition(source, offset);
}

}  // namespace

void registerClass_Filter(ClassBuilder& b) {
    // Numbers are big-endian here. ReadLongInto and WriteLongAlias need no version for another
    // order, since they send ReadLong and WriteLong to the receiver.
    b.method(sel::Object::New, &filterNew)
        .method(sel::Object::Copy, &filterCopy)
        .method(sel::Object::Free, &filterFree)
        .method(sel::Object::NextInChain, &filterNextInChain)
        .method(sel::MStream::Close, &filterClose)
        .method(sel::MStream::Size, &filterSize)
        .method(sel::MStream::Position, &filterPosition)
        .method(sel::MStream::Open, &filterOpen)
        .method(sel::MStream::Read, &filterRead)
        .method(sel::MStream::SetPosition, &filterSetPosition)
        .method(sel::MStream::Write, &filterWrite)
        .method(sel::Filter::Option, &filterOption)
        .method(sel::Filter::Source, &filterSourceMethod)
        .method(sel::Filter::PushFilter, &filterPushFilter)
        .method(sel::Filter::PopFilter, &filterPopFilter)
        .method(sel::Filter::SetOption, &filterSetOption)
        .method(sel::Filter::SetSource, &filterSetSource)
        .method(sel::Filter::ReadLongInto, &filterReadLongInto)
        .method(sel::Filter::ReadLong, &orderedMethod<&readLongBigEndian>)
        .method(sel::Filter::ReadLongs, &orderedMethod<&readLongsBigEndian, int32_t, void*>)
        .method(sel::Filter::ReadObject, &filterReadObject)
        .method(sel::Filter::ReadShort, &orderedMethod<&readWordBigEndian>)
        .method(sel::Filter::ReadShorts, &orderedMethod<&readWordsBigEndian, int32_t, void*>)
        .method(sel::Filter::WriteLongAlias, &filterWriteLongAlias)
        .method(sel::Filter::WriteLong, &orderedMethod<&writeLongBigEndian, int32_t>)
        .method(sel::Filter::WriteLongs, &orderedMethod<&writeLongsBigEndian, int32_t, void*>)
        .method(sel::Filter::WriteObject, &filterWriteObject)
        .method(sel::Filter::WriteShort, &orderedMethod<&writeWordBigEndian, int32_t>)
        .method(sel::Filter::WriteShorts, &orderedMethod<&writeWordsBigEndian, int32_t, void*>)
        .method(sel::Filter::NewOnStream, &filterNewOnStream);
}

void registerClass_PCFilter(ClassBuilder& b) {
    // Each number method that depends on byte order must be bound here; one left out would not be
    // little-endian like the rest.
    b.method(sel::Filter::ReadLong, &orderedMethod<&readLongLittleEndian>)
        .method(sel::Filter::ReadLongs, &orderedMethod<&readLongsLittleEndian, int32_t, void*>)
        .method(sel::Filter::ReadShort, &orderedMethod<&readWordLittleEndian>)
        .method(sel::Filter::ReadShorts, &orderedMethod<&readWordsLittleEndian, int32_t, void*>)
        .method(sel::Filter::WriteLong, &orderedMethod<&writeLongLittleEndian, int32_t>)
        .method(sel::Filter::WriteLongs, &orderedMethod<&writeLongsLittleEndian, int32_t, void*>)
        .method(sel::Filter::WriteShort, &orderedMethod<&writeWordLittleEndian, int32_t>)
        .method(sel::Filter::WriteShorts, &orderedMethod<&writeWordsLittleEndian, int32_t, void*>);
}

void registerClass_HexFilter(ClassBuilder& b) {
    // The size and position methods go together with Read and Write: all of them count in decoded
    // bytes, so callers such as copyStreamRest work with one unit.
    b.method(sel::MStream::Size, &hexSize)
        .method(sel::MStream::Position, &hexPosition)
        .method(sel::MStream::SetPosition, &hexSetPosition)
        .method(sel::MStream::Read, &hexRead)
        .method(sel::MStream::Write, &hexWrite);
}

void registerClass_HexWrite(ClassBuilder& b) {
    b.method(sel::HexWrite::SetLineLength, &hexWriteSetLineLength)
        .method(sel::MStream::Write, &hexLineWrite);
}

void registerClass_ProgressStream(ClassBuilder& b) {
    b.method(sel::MStream::Open, &progressOpen)
        .method(sel::MStream::Read, &progressRead)
        .method(sel::MStream::Write, &progressWrite)
        .method(sel::MStream::SetPosition, &progressSetPosition);
}
