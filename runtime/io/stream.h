// Byte streams.
//
// Every byte the program reads or writes passes through a stream object. MStream is the protocol:
// seven slots in this order, close, size, position, open (access mode), read, set position and
// write; MStream itself leaves all seven abstract. The concrete streams:
//
//   MFileStream  the data part of a file (MFile), through the toolbox file calls
//   MResStrm     one resource at a time of a file's resource part
//   HeapStream   a growing block of memory held in the object's own 1024-byte elements
//   PrStream     towards the printer, through the printer hook below
//
// The end-of-data flag that MStream::Read answers differs by class, and callers rely on each
// form: a file stream answers true only when nothing was delivered at the end of the file, a
// resource stream when fewer bytes than asked were delivered, a heap stream when the count
// delivered is 0. Filters (runtime/filter.h) sit on top of any of them.
#pragma once
#include "runtime/core/object.h"

// Access modes of MStream::Open.
enum StreamAccess : int32_t { kStreamRead = 0, kStreamWrite = 1, kStreamReadWrite = 2 };

// ---- The protocol, spelled as calls ----

inline void streamClose(ObjRef s) { send(sel::MStream::Close, s); }
inline int32_t streamSize(ObjRef s) { return send(sel::MStream::Size, s); }
inline int32_t streamPosition(ObjRef s) { return send(sel::MStream::Position, s); }
inline void streamOpen(ObjRef s, int32_t access) { send(sel::MStream::Open, s, access); }
// Reads up to *count bytes; *count becomes the number delivered. Answers the end-of-data flag.
inline bool streamRead(ObjRef s, int32_t* count, void* buffer) {
    return send(sel::MStream::Read, s, count, buffer);
}
inline void streamSetPosition(ObjRef s, int32_t offset) { send(sel::MStream::SetPosition, s, offset); }
inline void streamWrite(ObjRef s, int32_t* count, const void* buffer) {
    send(sel::MStream::Write, s, count, buffer);
}

// Ends a file or heap stream's data at length when it holds more; the position stays within
// the data. A writer that replaces a stream's whole contents calls it where its writing ended,
// so no tail of longer old contents is left behind. Other streams are left as they are.
void streamCutAt(ObjRef s, int32_t length);

// ---- HeapStream ----
// Data: position (2), length (6), capacity (10), all signed 32-bit; the data from elementBase.
inline constexpr uint32_t kHeapPositionOffset = 2;
inline constexpr uint32_t kHeapLengthOffset = 6;
inline constexpr uint32_t kHeapCapacityOffset = 10;
inline constexpr int32_t kHeapBlockSize = 1024;

// A new, empty heap stream (count 0).
ObjRef newHeapStream();
inline int32_t heapStreamCapacity(ObjRef s) { return readField<int32_t>(s, kHeapCapacityOffset); }

// ---- MFileStream and MResStrm ----
// MFileStream data: file (2, counted MFile), file reference (6, 16-bit), open flag (8, byte),
// write buffer (9, TbxHandle, 0 when there is none), bytes waiting in it (13, 32-bit).
// MResStrm adds: data block (17, TbxHandle), position (21), size (25), fresh flag (29, 16-bit).
//
// A file stream opened for writing only collects what is written in its buffer and hands it to
// the file in pieces of kFileStreamBufferSize: a writer of many small pieces (a text file a line
// at a time) then makes few file calls. The waiting bytes are written before anything that
// looks at the file through the stream (read, position, size, set position, cut, close), so
// every call answers as if each write had gone straight to the file; a failure to write them is
// raised by the call that wrote them. A stream opened for reading too writes straight through:
// such a file (a log, a file changed in place) may be read by others while it is open.
inline constexpr uint32_t kFileStreamFileOffset = 2;
inline constexpr uint32_t kFileStreamRefOffset = 6;
inline constexpr uint32_t kFileStreamOpenOffset = 8;
inline constexpr uint32_t kFileStreamBufferOffset = 9;
inline constexpr uint32_t kFileStreamPendingOffset = 13;
inline constexpr int32_t kFileStreamBufferSize = 8192;
inline constexpr uint32_t kResStreamBlockOffset = 17;
inline constexpr uint32_t kResStreamPositionOffset = 21;
inline constexpr uint32_t kResStreamSizeOffset = 25;
inline constexpr uint32_t kResStreamFreshOffset = 29;
inline constexpr int32_t kResStreamFieldBytes = 14;

// A new stream of class id (MFileStream or a subclass) on the file, not yet open.
inline ObjRef newFileStream(ClassId id, ObjRef file) {
    return sendClass(sel::MFileStream::NewOnFile, id, file);
}

// ---- PrStream ----
// The printer: passes *count bytes to the printer as PostScript and stores the count passed. The
// graphics library installs the real one; until then nothing can be printed and the count
// passed is 0, so checked writes fail with -202.
using PostScriptSink = void (*)(int32_t* count, const void* bytes);
void setPostScriptSink(PostScriptSink sink);
