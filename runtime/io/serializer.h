// The field-layout serializer.
//
// A stored object writes and reads itself by walking its class's layouts (runtime/layout.h): the
// fixed fields by the full format, the elements by the full element layout, one code at a time.
// Numbers go through the typed operations of the stream, which is a Filter (big-endian for the
// database); object references through its ReadObject and WriteObject, class numbers and names
// through the table of calls serving the stream (SerializerCalls below; the object database
// filter of runtime/io/database.h hands its own). Stream form of each code:
//
//   C c            one byte
//   S s I i        Filter::WriteShort / ReadShort
//   L l f          Filter::WriteLong / ReadLong
//   @ *            Filter::WriteObject / ReadObject; '@' is retained on reading, '*' is not
//   +              a transform record: the flags word; unless it has the identity flag (0x400),
//                  the six entries a b c d tx ty (32 bits each; WriteLongAlias for float entries)
//   ^              a class number: 16 bits, followed by the class's name on its first use in a
//                  database file
//   ! # % .        transient: nothing. Read with the store flag set they stand for a 16-bit,
//                  32-bit, object or byte field that is read and dropped, without a memory step
//   others         nothing
//
// Element arrays whose layout repeats one kind of field go in one piece (bytes in one write,
// numbers as arrays, references one after the other); others element by element. The same rule
// holds in both directions, so the stream form does not depend on the path.
//
// Reading never holds a data pointer across a nested read: every field is read first and then
// stored into the object's data, which may have moved meanwhile. Counts read from a stream are
// checked against the data left before anything is allocated.
#pragma once
#include "runtime/io/filter.h"

// The record the database reader hands to Atom::ReadFromStream: function(stream, object, record)
// enters a new object in the reader's table before its fields are read, so references back to it
// resolve. After it has run, the object belongs to the reader.
struct ReadCallbackRecord {
    void (*function)(ObjRef stream, ObjRef object, ReadCallbackRecord* record);
    void* table;  // the reader's own state, which holds its object table
    int32_t id;
};

// Runs a pending callback record once and forgets it (record becomes null).
void runReadCallback(ObjRef stream, ObjRef object, ReadCallbackRecord*& record);

// What the serializer asks of a stream beyond its typed operations. A plain filter takes a
// class number for the class id itself, writes no names, notes nothing and has its size less
// its position left; the object database hands its own table for the stream it opens.
struct SerializerCalls {
    // The class id of this program for a stored, non-zero class-number field value; raises 4
    // for a number that names no class.
    int32_t (*readClassNumber)(ObjRef stream, int32_t value);
    // After a class-number field.
    void (*writeClassName)(ObjRef stream, ClassId id);
    // An uncounted reference just read: its target must outlive the read.
    void (*noteUncountedReference)(ObjRef stream, ObjRef object);
    // The bytes left to read.
    int64_t (*bytesLeft)(ObjRef stream);
};

// The run of the object database (runtime/io/database.cpp) that a stream's operations serve.
struct DatabaseRun;

class SerializerCallsScope;
namespace serializer_detail {
// Process-wide, scoped: the innermost scope serving a stream; each scope links to the one it
// was opened inside, so the scopes form the stack of the reads and writes under way.
extern const SerializerCallsScope* gInnermostScope;
}  // namespace serializer_detail

// Serves one stream with a table of calls, and with the database run its operations belong to,
// while the scope lives. Scopes nest: the innermost scope serving a stream answers for it, and
// the scopes serving other streams stay in force beneath it.
class SerializerCallsScope {
public:
    SerializerCallsScope(ObjRef stream, const SerializerCalls& calls, DatabaseRun* run = nullptr);
    ~SerializerCallsScope();
    SerializerCallsScope(const SerializerCallsScope&) = delete;
    SerializerCallsScope& operator=(const SerializerCallsScope&) = delete;

    // The innermost scope serving stream; null when none does.
    static const SerializerCallsScope* serving(ObjRef stream) {
        const SerializerCallsScope* scope = serializer_detail::gInnermostScope;
        while (scope != nullptr && scope->fStream != stream) scope = scope->fOuter;
        return scope;
    }
    const SerializerCalls& calls() const { return *fCalls; }
    DatabaseRun* run() const { return fRun; }

private:
    ObjRef fStream;
    const SerializerCalls* fCalls;
    DatabaseRun* fRun;
    const SerializerCallsScope* fOuter;
};

// The calls that serve a stream: those of the innermost scope serving it, else the plain ones.
const SerializerCalls& serializerCalls(ObjRef stream);

// The database run the innermost scope serving stream was given; null when there is none.
inline DatabaseRun* databaseRunServing(ObjRef stream) {
    const SerializerCallsScope* scope = SerializerCallsScope::serving(stream);
    return scope != nullptr ? scope->run() : nullptr;
}

inline constexpr int32_t kTransformRecordSize = 28;
inline constexpr uint16_t kTransformIdentityFlag = 0x0400;
inline constexpr uint16_t kTransformFloatFlag = 0x0800;
// Element arrays whose layout stores nothing cannot be checked against the data left; their
// count is capped instead.
inline constexpr int32_t kMaxUnstoredElements = 0x10000;

// One record at object data + offset.
void writeLayoutFields(ObjRef stream, const char* layout, ObjRef object, uint32_t offset);
void readLayoutFields(ObjRef stream, const char* layout, ObjRef object, uint32_t offset, bool store);
// Reads each stored field into the next destination (a transient code with the store flag clear
// uses up a destination without reading). False, before a field, when the stream's position has
// reached its size; true at the end of the layout.
bool readLayoutFieldsTo(ObjRef stream, bool store, const char* layout, void* const* destinations);

// The 28-byte short form: flags u16, kind u16, a b c d tx ty 32 bits each.
void writeTransformRecord(ObjRef stream, const void* record);
void readTransformRecord(ObjRef stream, void* record);

// The fixed fields by the class's full format, behind the class word and the Atom flag word.
void writeObjectFields(ObjRef stream, ObjRef object);
void readObjectFields(ObjRef stream, ObjRef object);
// All elements (Atom::ElementCount) by the full element layout.
void writeObjectElements(ObjRef stream, ObjRef object);
// Atom::SetElementCount (count), then count elements. Counts from a stream go through
// readElementCount first.
void readObjectElements(ObjRef stream, ObjRef object, int32_t count);

// The bytes a stream of this layout holds at least per element (0 when it stores nothing).
int32_t minimumStoredBytes(const char* layout);
// The bytes left to read in a stream.
int64_t streamBytesLeft(ObjRef stream);
// Reads a 32-bit element count for class id and checks it: negative, or a body over 0xFFFFFE,
// raises 4; more elements than the data left can hold (at bytesPerElement each) raises -201; a
// layout that stores nothing allows kMaxUnstoredElements at most (4 beyond).
int32_t readElementCount(ObjRef stream, ClassId id, int32_t bytesPerElement);

// Atom's own stream operations (the object record: the element count for classes with
// elements, the fixed fields, the elements), for subclasses that extend them.
ObjRef atomReadFromStream(SelectorValue, ClassId classId, ObjRef stream, ReadCallbackRecord* record);
void atomWriteToStream(SelectorValue, ObjRef self, ObjRef stream);
