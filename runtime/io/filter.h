// Filters, byte order and text output.
//
// A filter is a stream in front of another stream, its source: the seven stream operations go on
// to the source unchanged unless the filter transforms the bytes. Filter adds the typed
// operations every reader and writer uses: 16- and 32-bit integers, single or in arrays, in the
// filter's byte order (big-endian; PCFilter little-endian), and object references, which an
// object database filter further down the chain answers (runtime/database.h). HexFilter turns
// bytes into hexadecimal text and back, HexWrite breaks that text into lines, ProgressStream
// moves the progress window as data passes.
//
// Beside the classes stand plain functions over any stream: exact reads, the byte-order
// primitives and the text output of every text writer. The rules they share:
//   - A typed read, single or array, that gets fewer bytes than it needs raises -201. Readers
//     that want "up to n bytes" use MStream::Read with a count.
//   - A write whose count is checked raises -202 when fewer bytes were written.
//   - Text output grows as needed: nothing is cut.
#pragma once
#include "runtime/io/stream.h"

#include <cstdarg>

// Filter data: source (2, counted MStream), option word (6).
inline constexpr uint32_t kFilterSourceOffset = 2;
inline constexpr uint32_t kFilterOptionOffset = 6;
// HexWrite data: line length (10), bytes still free on the current line (14).
inline constexpr uint32_t kHexWriteLineOffset = 10;
inline constexpr uint32_t kHexWriteFreeOffset = 14;

// A new filter of class id (Filter or a subclass) over stream, holding a count on it.
inline ObjRef newFilterOnStream(ClassId id, ObjRef stream) {
    return sendClass(sel::Filter::NewOnStream, id, stream);
}
inline ObjRef filterSource(ObjRef filter) { return readField<ObjRef>(filter, kFilterSourceOffset); }

// ---- Byte order ----

// Reads count bytes; raises -201 when the read reports the end or delivers fewer.
void readBytesExactly(ObjRef stream, int32_t count, void* buffer);
int32_t readLongBigEndian(ObjRef stream);
int16_t readWordBigEndian(ObjRef stream);
void readLongsBigEndian(ObjRef stream, int32_t count, void* buffer);
void readWordsBigEndian(ObjRef stream, int32_t count, void* buffer);
int32_t readLongLittleEndian(ObjRef stream);
int16_t readWordLittleEndian(ObjRef stream);
void readLongsLittleEndian(ObjRef stream, int32_t count, void* buffer);
void readWordsLittleEndian(ObjRef stream, int32_t count, void* buffer);

void writeLongBigEndian(ObjRef stream, int32_t value);
void writeWordBigEndian(ObjRef stream, int32_t value);  // the low 16 bits
// The array writes swap the caller's buffer in place for the write and swap it back before they
// return, also when the write fails.
void writeLongsBigEndian(ObjRef stream, int32_t count, void* buffer);
void writeWordsBigEndian(ObjRef stream, int32_t count, void* buffer);
void writeLongLittleEndian(ObjRef stream, int32_t value);
void writeWordLittleEndian(ObjRef stream, int32_t value);
void writeLongsLittleEndian(ObjRef stream, int32_t count, const void* buffer);
void writeWordsLittleEndian(ObjRef stream, int32_t count, const void* buffer);

// ---- Copying and single bytes ----

// Copies from the source's position to its end (or count bytes) in chunks of at most 256 bytes,
// to the destination when there is one. False as soon as a read delivers fewer bytes than asked
// (what it delivered is still written).
bool copyStreamRest(ObjRef source, ObjRef destination);
bool copyStreamBytes(ObjRef source, ObjRef destination, int32_t count);

// The next byte, or 0xFFFF when no byte could be read.
int32_t readByteOrEnd(ObjRef stream);
// The next byte; raises -1 when no byte could be read.
uint8_t readByte(ObjRef stream);
void skipStreamBytes(ObjRef stream, int32_t count);
// True when the byte was written.
bool writeByte(ObjRef stream, uint8_t byte);
// Raises -202 when the byte was not written.
void writeByteChecked(ObjRef stream, uint8_t byte);

// Reads a zero-terminated text into a buffer of capacity bytes (the terminator included): stops
// after the zero byte, when the buffer is full or when a read reports the end. The buffer is
// always terminated. Answers the end flag of the last read.
bool readCStringFromStream(ObjRef stream, char* buffer, int32_t capacity);
// Reads one line into a buffer of capacity bytes: a CR or LF ends it (and is not stored), and so
// does the end of the data; a line longer than the buffer is continued by the next call. The
// buffer is always terminated. Answers the end flag of the last read.
bool readTextLine(ObjRef stream, char* buffer, int32_t capacity);

// ---- Text output ----

// Line-end modes: 0 CR, 1 CR LF (the start value), 2 LF.
enum LineEndMode : int32_t { kLineEndCR = 0, kLineEndCRLF = 1, kLineEndLF = 2 };
int32_t getLineEndMode();
void setLineEndMode(int32_t mode);
// The platform's convention for a kind of file: LF for kinds 1 and 3, CR LF for 2 and 6, CR else.
int32_t lineEndModeForFileKind(int32_t kind);
void setLineEndModeForKind(int32_t kind);

// Sets the line ends for the life of a write and puts the previous ones back after it, on a
// failure too.
class LineEndScope {
public:
    explicit LineEndScope(int32_t mode) : fSaved(getLineEndMode()) { setLineEndMode(mode); }
    ~LineEndScope() { setLineEndMode(fSaved); }
    LineEndScope(const LineEndScope&) = delete;
    LineEndScope& operator=(const LineEndScope&) = delete;

private:
    int32_t fSaved;
};

// Formatted output. The CRs of the format (not those inside arguments) become the current line
// end; the text is written with one MStream::Write. Answers the count written.
int32_t streamPrintf(ObjRef stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t streamVPrintf(ObjRef stream, const char* format, va_list args);
// Writes the current line end; -202 when CR LF was written short.
void writeLineEnd(ObjRef stream);
// The text's bytes without the terminator; -202 on a short write.
void writeCString(ObjRef stream, const char* text);
void writeStringChecked(ObjRef stream, const char* text);
// A length byte, then the text's bytes; -202 on a short write. A text longer than 255 bytes does
// not fit the length byte and raises -50.
void writePascalString(ObjRef stream, const char* text);
// A PostScript string literal: bytes below 0x20 and above 0x80 as a backslash and three octal
// digits, '(' ')' and '\' with a backslash in front; in parentheses when parenthesised is set.
void writePSString(ObjRef stream, const char* text, bool parenthesised);
