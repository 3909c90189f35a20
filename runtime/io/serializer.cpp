/*
 * Turns objects into stream bytes and back by walking layout strings, one character per field.
 * Atom's entry points at the end handle the element count, then the fixed fields, then the
 * elements, which go in bulk when isUniform finds a single group and field by field otherwise.
 * Reading and writing must make the same choice, and minimumStoredBytes must follow it too,
 * because readElementCount relies on it to test a count before allocation. Class numbers,
 * uncounted references and the remaining size go through serializerCalls, which searches a
 * process-wide chain of scopes and falls back to kPlainCalls.
 */
#include "runtime/io/serializer.h"

#include "runtime/core/atom.h"
#include "runtime/core/fixed.h"
#include "runtime/core/forward.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- The calls that serve a stream ----

int32_t plainReadClassNumber(ObjRef, int32_t value) {
    // Dropping the sign turns a negative 16-bit value into a large one: -1 becomes 65535, so one
    // upper-bound test covers both ends.
    uint32_t number = static_cast<uint16_t>(static_cast<int16_t>(value));
    if (number >= static_cast<uint32_t>(kClassCount)) raiseError(kErrNotADatabase, value);
    // The range is tested again because raiseError may return; the answer is then class 0 instead
    // of an id out of range.
    return number < static_cast<uint32_t>(kClassCount) ? static_cast<int32_t>(number) : 0;
}

void plainWriteClassName(ObjRef, ClassId) {}

void plainNoteUncountedReference(ObjRef, ObjRef) {}

int64_t plainBytesLeft(ObjRef stream) {
    // The subtraction is done in 64 bits and clamped, so a position beyond the size counts as
    // nothing left, not as a negative amount.
    return std::max<int64_t>(0, int64_t(streamSize(stream)) - streamPosition(stream));
}

// The entries are matched by position, so their order must follow the members of SerializerCalls.
constexpr SerializerCalls kPlainCalls{&plainReadClassNumber, &plainWriteClassName,
                                      &plainNoteUncountedReference, &plainBytesLeft};

// ---- Single fields ----

uint8_t readOneByte(ObjRef stream) {
    uint8_t byte = 0;
    readBytesExactly(stream, 1, &byte);
    return byte;
}

int16_t readShort(ObjRef stream) { return send(sel::Filter::ReadShort, stream); }
int32_t readLong(ObjRef stream) { return send(sel::Filter::ReadLong, stream); }
ObjRef readObject(ObjRef stream) { return send(sel::Filter::ReadObject, stream); }

// A class-number field: 0 for no class, else mapped to this program's class id.
uint16_t readClassField(ObjRef stream) {
    int16_t value = readShort(stream);
    // Zero is answered here because readClassNumber is defined for non-zero values alone.
    return value == 0 ? 0 : static_cast<uint16_t>(serializerCalls(stream).readClassNumber(stream, value));
}

void writeClassField(ObjRef stream, uint16_t classId) {
    // The number goes out before the name call, since a reader needs the number first; class 0 has
    // no name to write.
    send(sel::Filter::WriteShort, stream, classId);
    if (classId != 0) serializerCalls(stream).writeClassName(stream, ClassId{classId});
}

void noteUncountedReference(ObjRef stream, ObjRef object) {
    serializerCalls(stream).noteUncountedReference(stream, object);
}

// Width of one code in memory, as the serializer steps (I and i are 16-bit codes no class
// layout uses).
int32_t codeStep(char code) { return code == 'I' || code == 'i' ? 2 : layoutCodeWidth(code); }

// ---- Bulk elements ----

enum class Group { Bytes, Short, Long, Transform, Double, Reference, NeverStored, Other };

// Sorts codes by how a uniform run is stored, which differs from the field-by-field form for some
// codes. A run of '.' is stored as bytes and a run of 'K' as shorts, though a mixed layout stores
// nothing for either; '^' in a run is a bare number with no name after it.
Group groupOf(char code) {
    switch (code) {
    case '.': case 'C': case 'c': return Group::Bytes;
    case 'S': case 's': case '^': case 'K': case 'k': return Group::Short;
    case 'L': case 'l': case 'f': return Group::Long;
    case '+': return Group::Transform;
    case 'd': return Group::Double;
    case '@': case '*': return Group::Reference;
    case '$': case '!': case ':': case '#': case ';': case '-': case '%': case '>': case '\'':
        return Group::NeverStored;
    default: return Group::Other;
    }
}

// True when every code of the layout is in the group of its first code.
bool isUniform(const char* layout, Group* group) {
    // An empty layout is not uniform, and group is left unset, so callers may use group only after
    // a true answer.
    if (*layout == '\0') return false;
    *group = groupOf(*layout);
    // Different codes of one group may mix, so "Ss^" is uniform and "SL" is not. Codes in Other
    // share no known form, so there each code must equal the first.
    for (const char* p = layout; *p; ++p)
        if (groupOf(*p) != *group || (*group == Group::Other && *p != *layout)) return false;
    return true;
}

// A multiple of 2 and 4, so a full chunk holds 4096 bytes, 2048 shorts or 1024 longs and no number
// is split between chunks.
constexpr int32_t kBulkChunk = 4096;  // bytes copied between the stream and the data at a time

// The runs of plain numbers and transform records. These never recurse, so the chunk they copy
// through lives here rather than in every level of a nested read or write.
[[gnu::noinline]] void bulkWriteNumbers(ObjRef stream, ObjRef object, Group group, int32_t total) {
    // Elements start right behind the fixed part of the object, at the class's base size.
    uint32_t base = static_cast<uint32_t>(baseSizeOf(classOf(object)));
    uint8_t chunk[kBulkChunk];
    if (group == Group::Transform) {
        for (int32_t i = 0; i < total; ++i) {
            // The object is dereferenced anew for each record and copied out before the stream
            // call, because its data may move while the stream works.
            std::memcpy(chunk, derefObject(object) + base + uint32_t(i) * kTransformRecordSize,
                        kTransformRecordSize);
            writeTransformRecord(stream, chunk);
        }
        return;
    }
    int32_t width = group == Group::Bytes ? 1 : group == Group::Short ? 2 : 4;
    for (int32_t done = 0; done < total;) {
        // Takes a full chunk or what remains: 5000 bytes go as 4096 and then 904.
        int32_t n = std::min(total - done, kBulkChunk / width);
        std::memcpy(chunk, derefObject(object) + base + uint32_t(done) * width, size_t(n) * width);
        if (group == Group::Bytes) {
            int32_t count = n;
            // The count is passed by address and comes back as the number of bytes written; a
            // smaller number than asked is an error.
            streamWrite(stream, &count, chunk);
            if (count < n) raiseError(kErrShortWrite, 0);
        } else if (group == Group::Short) {
            // Shorts and longs go through the typed array operations, which leaves the byte order
            // to the stream.
            send(sel::Filter::WriteShorts, stream, n, static_cast<void*>(chunk));
        } else {
            send(sel::Filter::WriteLongs, stream, n, static_cast<void*>(chunk));
        }
        done += n;
    }
}

// total counts layout codes, not elements: three elements of layout "LL" give a total of 6.
void bulkWrite(ObjRef stream, ObjRef object, Group group, int32_t total) {
    switch (group) {
    case Group::Bytes:
    case Group::Short:
    case Group::Long:
    case Group::Transform:
        bulkWriteNumbers(stream, object, group, total);
        break;
    case Group::Reference: {
        uint32_t base = static_cast<uint32_t>(baseSizeOf(classOf(object)));
        // Each reference is fetched from the object just before it is written, as writing the
        // previous one may have run other objects' code.
        for (int32_t i = 0; i < total; ++i)
            send(sel::Filter::WriteObject, stream, readField<ObjRef>(object, base + uint32_t(i) * 4));
        break;
    }
    default:
        break;  // doubles and the never-stored codes store nothing
    }
}

[[gnu::noinline]] void bulkReadNumbers(ObjRef stream, ObjRef object, Group group, const char* layout,
                                       int32_t total) {
    uint32_t base = static_cast<uint32_t>(baseSizeOf(classOf(object)));
    // The number of codes in one element, used to find which code of the layout an entry of the
    // run belongs to.
    int32_t codes = static_cast<int32_t>(std::strlen(layout));
    uint8_t chunk[kBulkChunk];
    if (group == Group::Transform) {
        for (int32_t i = 0; i < total; ++i) {
            // Reads into the chunk first and dereferences the object afterwards, so the copy goes
            // to where the data lies after the read.
            readTransformRecord(stream, chunk);
            std::memcpy(derefObject(object) + base + uint32_t(i) * kTransformRecordSize, chunk,
                        kTransformRecordSize);
        }
        return;
    }
    int32_t width = group == Group::Bytes ? 1 : group == Group::Short ? 2 : 4;
    for (int32_t done = 0; done < total;) {
        int32_t n = std::min(total - done, kBulkChunk / width);
        if (group == Group::Bytes) {
            readBytesExactly(stream, n, chunk);
        } else if (group == Group::Short) {
            send(sel::Filter::ReadShorts, stream, n, static_cast<void*>(chunk));
            // Class numbers in a run are stored as they are: they must name a class.
            for (int32_t i = 0; i < n; ++i) {
                // The index counts from the start of the run, not of the chunk, so the pattern
                // holds across chunks. With three codes per element, the second chunk of shorts
                // starts at entry 2048, which is code 2048 % 3 = 2.
                if (layout[(done + i) % codes] != '^') continue;
                // Tested before the chunk is copied, so a chunk with a bad class number does not
                // reach the object; chunks before it are already stored. Zero, meaning no class,
                // passes.
                if (readAt<uint16_t>(chunk + 2 * i) >= kClassCount) {
                    raiseError(kErrNotADatabase, readAt<uint16_t>(chunk + 2 * i));
                    return;
                }
            }
        } else {
            send(sel::Filter::ReadLongs, stream, n, static_cast<void*>(chunk));
        }
        std::memcpy(derefObject(object) + base + uint32_t(done) * width, chunk, size_t(n) * width);
        done += n;
    }
}

void bulkRead(ObjRef stream, ObjRef object, Group group, const char* layout, int32_t total) {
    switch (group) {
    case Group::Bytes:
    case Group::Short:
    case Group::Long:
    case Group::Transform:
        bulkReadNumbers(stream, object, group, layout, total);
        break;
    case Group::Reference: {
        uint32_t base = static_cast<uint32_t>(baseSizeOf(classOf(object)));
        int32_t codes = static_cast<int32_t>(std::strlen(layout));
        for (int32_t i = 0; i < total; ++i) {
            ObjRef ref = readObject(stream);
            uint32_t offset = base + uint32_t(i) * 4;
            // The layout may mix '@' and '*', as both are references of 4 bytes, so ownership is
            // decided entry by entry.
            if (layout[i % codes] == '*') {
                noteUncountedReference(stream, ref);
                writeField<ObjRef>(object, offset, ref);
            } else {
                ObjRef old = readField<ObjRef>(object, offset);
                // The new reference is retained before the old one is released; if both are the
                // same object, the reverse order could free it in between. The slot must therefore
                // hold null or a counted reference beforehand.
                writeField<ObjRef>(object, offset, retain(ref));
                release(old);
            }
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

namespace serializer_detail {
// Null while no scope is open, in which case every stream gets the plain calls.
const SerializerCallsScope* gInnermostScope = nullptr;
}

const SerializerCalls& serializerCalls(ObjRef stream) {
    const SerializerCallsScope* scope = SerializerCallsScope::serving(stream);
    return scope != nullptr ? scope->calls() : kPlainCalls;
}

// Keeps the address of calls, not a copy, so the table must outlive the scope.
SerializerCallsScope::SerializerCallsScope(ObjRef stream, const SerializerCalls& calls, DatabaseRun* run)
    : fStream(stream), fCalls(&calls), fRun(run), fOuter(serializer_detail::gInnermostScope) {
    serializer_detail::gInnermostScope = this;
}

// Puts back the scope that was innermost at construction, which is correct only if scopes end in
// the reverse order of their opening.
SerializerCallsScope::~SerializerCallsScope() { serializer_detail::gInnermostScope = fOuter; }

void runReadCallback(ObjRef stream, ObjRef object, ReadCallbackRecord*& record) {
    if (record == nullptr) return;
    ReadCallbackRecord* pending = record;
    // Cleared before the call, through the caller's own variable, so the record is already spent
    // if the callback raises or leads back here.
    record = nullptr;
    pending->function(stream, object, pending);
}

// ---- Records ----

void writeLayoutFields(ObjRef stream, const char* layout, ObjRef object, uint32_t offset) {
    for (const char* p = layout; *p; ++p) {
        switch (*p) {
        case 'C': case 'c':
            writeByteChecked(stream, readField<uint8_t>(object, offset));
            break;
        case 'S': case 's': case 'I': case 'i':
            send(sel::Filter::WriteShort, stream, readField<int16_t>(object, offset));
            break;
        case 'L': case 'l': case 'f':
            send(sel::Filter::WriteLong, stream, readField<int32_t>(object, offset));
            break;
        case '@': case '*':
            send(sel::Filter::WriteObject, stream, readField<ObjRef>(object, offset));
            break;
        case '+': {
            uint8_t record[kTransformRecordSize];
            // Copied to the stack first, so no pointer into the object is held while the stream
            // writes.
            std::memcpy(record, derefObject(object) + offset, sizeof record);
            writeTransformRecord(stream, record);
            break;
        }
        case '^':
            writeClassField(stream, readField<uint16_t>(object, offset));
            break;
        // Codes without a stream form write nothing, but the offset below still moves past their
        // place in memory.
        default:
            break;
        }
        offset += static_cast<uint32_t>(codeStep(*p));
    }
}

// With store clear, transient codes read nothing and their memory is skipped untouched. With store
// set, their old stream bytes are consumed and no memory is skipped.
void readLayoutFields(ObjRef stream, const char* layout, ObjRef object, uint32_t offset, bool store) {
    for (const char* p = layout; *p; ++p) {
        switch (*p) {
        case 'C': case 'c':
            writeField<uint8_t>(object, offset, readOneByte(stream));
            break;
        case 'S': case 's': case 'I': case 'i':
            writeField<int16_t>(object, offset, readShort(stream));
            break;
        case 'L': case 'l': case 'f':
            writeField<int32_t>(object, offset, readLong(stream));
            break;
        case '@': {
            ObjRef ref = readObject(stream);
            // The old value is fetched after the nested read, so what is released is what the slot
            // holds at that moment.
            ObjRef old = readField<ObjRef>(object, offset);
            writeField<ObjRef>(object, offset, retain(ref));
            release(old);
            break;
        }
        case '*': {
            ObjRef ref = readObject(stream);
            // The serving calls learn of the target before it is stored, because this field takes
            // no count that would keep it alive.
            noteUncountedReference(stream, ref);
            writeField<ObjRef>(object, offset, ref);
            break;
        }
        case '+': {
            uint8_t record[kTransformRecordSize];
            readTransformRecord(stream, record);
            std::memcpy(derefObject(object) + offset, record, sizeof record);
            break;
        }
        case '^':
            writeField<uint16_t>(object, offset, readClassField(stream));
            break;
        case '!': case '#': case '%': case '.':
            if (!store) break;
            // The value is dropped; reading it just moves the stream to the next field.
            if (*p == '!') readShort(stream);
            else if (*p == '#') readLong(stream);
            else if (*p == '%') release(retain(readObject(stream)));
            else readOneByte(stream);
            continue;  // a dropped field takes no memory step
        default:
            break;
        }
        offset += static_cast<uint32_t>(codeStep(*p));
    }
}

bool readLayoutFieldsTo(ObjRef stream, bool store, const char* layout, void* const* destinations) {
    for (const char* p = layout; *p; ++p) {
        // Tested before each code, even one that would read nothing. With layout "SL" and 2 bytes
        // in the stream, the short is stored and false comes back before the long. A field that is
        // cut off midway is not caught here but left to the read itself.
        if (streamPosition(stream) == streamSize(stream)) return false;
        switch (*p) {
        case 'C': case 'c': {
            uint8_t byte = readOneByte(stream);
            // Copied bytewise, as a destination is an untyped pointer; it must have room for the
            // width of its code.
            std::memcpy(*destinations++, &byte, 1);
            break;
        }
        case 'S': case 's': case 'I': case 'i': {
            int16_t value = readShort(stream);
            std::memcpy(*destinations++, &value, 2);
            break;
        }
        case 'L': case 'l': case 'f': {
            int32_t value = readLong(stream);
            std::memcpy(*destinations++, &value, 4);
            break;
        }
        case '@': case '*': {
            ObjRef ref = readObject(stream);
            // Unlike readLayoutFields, this does not release what the destination held. For '@'
            // the caller receives one count and has to release it.
            if (*p == '@') retain(ref);
            else noteUncountedReference(stream, ref);
            std::memcpy(*destinations++, &ref, 4);
            break;
        }
        case '+':
            readTransformRecord(stream, *destinations++);
            break;
        case '^': {
            uint16_t value = readClassField(stream);
            std::memcpy(*destinations++, &value, 2);
            break;
        }
        case '!': case '#': case '%': case '.':
            // With store set, the bytes are consumed and no destination is used up, so the
            // destination list must be built to suit the flag.
            if (!store) {
                ++destinations;
            } else if (*p == '!') {
                readShort(stream);
            } else if (*p == '#') {
                readLong(stream);
            } else if (*p == '%') {
                release(retain(readObject(stream)));
            } else {
                readOneByte(stream);
            }
            break;
        default:
            break;
        }
    }
    return true;
}

// ---- Transform records ----

void writeTransformRecord(ObjRef stream, const void* record) {
    const auto* r = static_cast<const uint8_t*>(record);
    uint16_t flags = readAt<uint16_t>(r);
    // Only the flags word is written from the first four bytes; the kind word behind it does not
    // go to the stream.
    send(sel::Filter::WriteShort, stream, flags);
    if (flags & kTransformIdentityFlag) return;
    for (int i = 0; i < 6; ++i) {
        // The entries start behind flags and kind, at offsets 4, 8, 12, 16, 20 and 24, which ends
        // the record at 28.
        int32_t entry = readAt<int32_t>(r + 4 + 4 * i);
        if (flags & kTransformFloatFlag) send(sel::Filter::WriteLongAlias, stream, entry);
        else send(sel::Filter::WriteLong, stream, entry);
    }
}

void readTransformRecord(ObjRef stream, void* record) {
    // The fixed identity: flags 0x0490, kind 0, a = d = 1.0.
    uint8_t r[kTransformRecordSize] = {};
    writeAt<uint16_t>(r, 0x0490);
    // Entries a at 4 and d at 16 (4 + 4 * 3) are preset, so a stored identity, which carries no
    // entries, still yields a complete record. The preset flags are replaced by the stored word
    // below.
    writeAt<int32_t>(r + 4, fixedRaw(kFixedOne));
    writeAt<int32_t>(r + 16, fixedRaw(kFixedOne));
    uint16_t flags = static_cast<uint16_t>(readShort(stream));
    writeAt<uint16_t>(r, flags);
    if (!(flags & kTransformIdentityFlag)) {
        for (int i = 0; i < 6; ++i) {
            int32_t entry = 0;
            if (flags & kTransformFloatFlag) send(sel::Filter::ReadLongInto, stream, &entry);
            else entry = readLong(stream);
            writeAt<int32_t>(r + 4 + 4 * i, entry);
        }
        // The caller's record is written in one piece after the last read; kind stays 0, as the
        // stream does not carry it.
        std::memcpy(record, r, sizeof r);
        // Works on the caller's record, so it has to come after the copy.
        forwardCalls().updateMatrixFlags(static_cast<TransformRecord*>(record), true);
        return;
    }
    std::memcpy(record, r, sizeof r);
}

// ---- Objects ----

void writeObjectFields(ObjRef stream, ObjRef object) {
    ClassId id = classOf(object);
    writeLayoutFields(stream, formatOfClass(id), object, static_cast<uint32_t>(fieldsOffset(id)));
}

void readObjectFields(ObjRef stream, ObjRef object) {
    ClassId id = classOf(object);
    // The store flag is false: transient fields take no bytes from the stream and keep the value
    // the new object has.
    readLayoutFields(stream, formatOfClass(id), object, static_cast<uint32_t>(fieldsOffset(id)), false);
}

void writeObjectElements(ObjRef stream, ObjRef object) {
    ClassId id = classOf(object);
    const char* layout = elementLayoutOfClass(id);
    int32_t count = send(sel::Atom::ElementCount, object);
    if (count <= 0 || *layout == '\0') return;
    Group group;
    if (isUniform(layout, &group)) {
        // Multiplied in 64 bits, then narrowed for the bulk path, so the number of codes must fit
        // in 32 bits.
        int64_t total = int64_t(std::strlen(layout)) * count;
        if (group != Group::NeverStored) bulkWrite(stream, object, group, static_cast<int32_t>(total));
        return;
    }
    for (int32_t i = 0; i < count; ++i) writeLayoutFields(stream, layout, object, elementOffset(object, i));
}

void readObjectElements(ObjRef stream, ObjRef object, int32_t count) {
    // Comes before any element is read, so the space exists when values are stored, and before the
    // early return, so a count of 0 also takes effect.
    send(sel::Atom::SetElementCount, object, count);
    ClassId id = classOf(object);
    const char* layout = elementLayoutOfClass(id);
    if (count <= 0 || *layout == '\0') return;
    Group group;
    if (isUniform(layout, &group)) {
        int64_t total = int64_t(std::strlen(layout)) * count;
        if (group != Group::NeverStored) bulkRead(stream, object, group, layout, static_cast<int32_t>(total));
        return;
    }
    for (int32_t i = 0; i < count; ++i)
        readLayoutFields(stream, layout, object, elementOffset(object, i), false);
}

// ---- Counts from outside ----

int32_t minimumStoredBytes(const char* layout) {
    // Must mirror the path choice of writeObjectElements. A figure that is too high would make
    // readElementCount refuse valid data.
    Group group;
    if (isUniform(layout, &group)) {
        // In a uniform layout each code costs the same: "SSS" gives 6 bytes.
        int32_t codes = static_cast<int32_t>(std::strlen(layout));
        switch (group) {
        case Group::Bytes: return codes;
        case Group::Short: return 2 * codes;
        case Group::Long: case Group::Reference: return 4 * codes;
        case Group::Transform: return 2 * codes;  // an identity record is its flags alone
        default: return 0;
        }
    }
    // A mixed layout is summed code by code: "S@+" gives 2 + 4 + 2 = 8, with the transform again
    // at its identity size.
    int32_t bytes = 0;
    for (const char* p = layout; *p; ++p) {
        switch (*p) {
        case 'C': case 'c': bytes += 1; break;
        case 'S': case 's': case 'I': case 'i': case '^': case '+': bytes += 2; break;
        case 'L': case 'l': case 'f': case '@': case '*': bytes += 4; break;
        default: break;
        }
    }
    return bytes;
}

int64_t streamBytesLeft(ObjRef stream) { return serializerCalls(stream).bytesLeft(stream); }

int32_t readElementCount(ObjRef stream, ClassId id, int32_t bytesPerElement) {
    int32_t count = readLong(stream);
    // Computed in 64 bits, since a large count from the stream times the element size could
    // overflow 32 bits and slip under the limit.
    int64_t body = baseSizeOf(id) + int64_t(count) * elementSizeOf(id);
    if (count < 0 || body >= kLargestBlockSize) {
        raiseError(kErrNotADatabase, count);
        // Returning 0 after each error keeps the rejected count from reaching an allocation should
        // raiseError return.
        return 0;
    }
    if (bytesPerElement <= 0) {
        if (count > kMaxUnstoredElements) {
            raiseError(kErrNotADatabase, count);
            return 0;
        }
    } else if (int64_t(count) * bytesPerElement > streamBytesLeft(stream)) {
        raiseError(kErrShortRead, count);
        return 0;
    }
    return count;
}

ObjRef atomReadFromStream(SelectorValue, ClassId classId, ObjRef stream, ReadCallbackRecord* record) {
    int32_t count = 0;
    // Classes without elements have no count in the stream, so reading one would consume the first
    // field. The count comes first because the object is allocated with it.
    if (elementSizeOf(classId) != 0)
        count = readElementCount(stream, classId, minimumStoredBytes(elementLayoutOfClass(classId)));
    ObjRef made = sendClass(sel::Object::NewWithCount, classId, count);
    if (made == kNullObject) return kNullObject;
    // Holds the new object until take() is called, so it has an owner while the reads below may
    // still raise.
    NewObject pending(made);
    if (record != nullptr) {
        // Clears this function's own copy of the pointer; the caller's pointer is unchanged.
        runReadCallback(stream, made, record);
        pending.take();  // the reader's table owns it from here
    }
    readObjectFields(stream, made);
    if (count != 0) readObjectElements(stream, made, count);
    // Without a callback, this is where the object passes from the guard to the caller.
    pending.take();
    return made;
}

void atomWriteToStream(SelectorValue, ObjRef self, ObjRef stream) {
    int32_t count = 0;
    // The same test as in atomReadFromStream decides whether a count is present. A class with
    // elements writes its count even when it is 0, since the reader expects one.
    if (elementSizeOf(classOf(self)) != 0) {
        count = send(sel::Atom::ElementCount, self);
        send(sel::Filter::WriteLong, stream, count);
    }
    writeObjectFields(stream, self);
    if (count != 0) writeObjectElements(stream, self);
}
