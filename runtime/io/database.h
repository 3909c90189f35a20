// The object database stream: the font database file (.zib).
//
// ObjectFilter stands between the serializer and a file stream. WriteRoot writes a root object and
// everything it reaches, each object once, with class names beside class numbers so a file does
// not depend on the class numbering of the program that wrote it; ReadRoot reads such a graph
// back and answers the root. The data is packed block by block. File layout (big-endian):
//
//   0   "Cff2" (or "Cff1": no class-number field carried a name) and its bytes complemented
//   8   packed blocks up to the end of the file, each:
//         raw length n (16-bit, 1 to 16384), packed length p (16-bit, 0 to n),
//         (n + 7) / 8 mask bytes (bit i, high bit first, set when plain byte i is not 0),
//         the p non-zero plain bytes
//   A file without an outer tag is read as plain data from offset 0.
//
// The plain data: the document tag ("Zib4") and its complement, then the root as an object
// reference: the object id (32-bit, 0 for none); on the id's first occurrence the class number
// (16-bit), the class name (length byte, characters) on the class number's first use, and the
// object record (runtime/serializer.h), whose references follow the same form depth first. A tag
// of a tagged dictionary is a 16-bit number followed, on its first use, by its name object.
//
// A database file comes from outside: every count, length and number in it is checked, and a
// damaged or hostile file fails with 4 (not a database of this program) or -201 (the data ended
// early), never with a crash, a hang or a huge allocation. Stored class and tag numbers must lie
// below 1024; a class number must name a class this program stores; a tag whose name this program
// does not know drops its entries wherever it recurs; objects nest at most kMaxObjectNesting
// deep; every object read must pass its class's invariant checks (runtime/invariants.h); an
// uncounted ('*') reference must name an object that outlives the read.
//
// Each read or write keeps its tables and buffers in a run of its own (DatabaseRun, in
// database.cpp), made by ReadRoot or WriteRoot and gone when it returns. A read or write started
// while another is under way (from a progress poll during a save, or from a class's read method)
// runs with its own run, on the same filter or another, and leaves the outer one as it was; it
// needs a stream of its own. Outside ReadRoot and WriteRoot the filter is not open: its stream
// operations raise -38.
#pragma once
#include "runtime/io/serializer.h"
#include "runtime/tags.h"

inline constexpr int32_t kDatabaseBlockSize = 16384;
inline constexpr int32_t kStoredNumberLimit = 1024;  // class and tag numbers lie below this
// Deepest nesting read or written. One level takes at most about 0.5 KB of stack in the release
// build and 1.4 KB with the sanitizers (a field of mixed elements, the deepest form), so 2000
// levels stay within 3 MB of the 8 MB main-thread stack in every build; nothing on the way keeps
// a large buffer per level.
inline constexpr int32_t kMaxObjectNesting = 2000;

// ObjectFilter data after Filter's: the file tag (10, 4 characters).
inline constexpr uint32_t kObjectFilterTagOffset = 10;

// Registers the invariant checks of the runtime's stored classes (strings, lists, interval
// views), which the reader runs on every object it reads. Start-up calls it once.
void registerDatabaseInvariantChecks();

// A new ObjectFilter (count 0) with a file tag of 4 characters, e.g. "Zib4".
ObjRef newObjectFilter(const char* fileTag);
// Reads the database held by stream (from offset 0) and answers its root with one count held for
// the caller; writes root and everything it reaches at the stream's position.
inline ObjRef readDatabaseRoot(ObjRef filter, ObjRef stream) {
    return send(sel::ObjectFilter::ReadRoot, filter, stream);
}
inline void writeDatabaseRoot(ObjRef filter, ObjRef root, ObjRef stream) {
    send(sel::ObjectFilter::WriteRoot, filter, root, stream);
}

// True for an ObjectFilter: the stream whose class numbers, tags and references the database
// tables map.
bool isDatabaseStream(ObjRef stream);

// The tag of this program for a stored tag (tag::Count when its name is unknown).
int32_t readTagNumber(ObjRef filter);
void writeTagNumber(ObjRef filter, int32_t tag);
// The callback of Atom::ReadFromStream: enters the new object in the object table.
void registerReadObject(ObjRef stream, ObjRef object, ReadCallbackRecord* record);

// TagDict's database form: the count of entries that are not transient, the fixed fields, then
// per entry the tag, the flag word and the value (an object reference for kind 4, else 32 bits; a
// kind-3 value is a class number). Entries whose tag is unknown are dropped on reading.
ObjRef tagDictReadFromStream(SelectorValue, ClassId classId, ObjRef stream, ReadCallbackRecord* record);
void tagDictWriteToStream(SelectorValue, ObjRef self, ObjRef stream);
