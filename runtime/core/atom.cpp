/*
 * Sets, toggles and clears flag bits on value objects, either on one object or through everything
 * it refers to. SetFlags changes only the receiver's own word; SetFlagsDeep leaves that word alone
 * and walks the receiver's fields and elements, sending both messages to each reference found, so
 * the walk recurses through method dispatch and subclasses may override either step. The object
 * lock is the shared state that stops the recursion.
 */
#include "runtime/core/atom.h"


namespace {

int32_t atomElementCount(SelectorValue, ObjRef self) { return elementCount(self); }

void atomSetElementCount(SelectorValue, ObjRef self, int32_t count) { setElementCount(self, count); }

uint16_t atomFlagsMethod(SelectorValue, ObjRef self) { return atomFlags(self); }

ObjRef atomCanonical(SelectorValue, ObjRef self) { return self; }

void atomPrepareForWrite(SelectorValue, ObjRef) {}

// Sends SetFlags and SetFlagsDeep to every counted reference of one record.
void flagReferences(const uint8_t* data, const char* layout, uint32_t offset, uint16_t bits, int32_t mode) {
    // The offset advances past every code, reference or not. With a first code 2 wide at offset 4,
    // a following '@' is read at 6.
    for (const char* p = layout; *p; ++p) {
        if (*p == '@') {
            ObjRef ref = readAt<ObjRef>(data + offset);
            if (ref != kNullObject) {
                send(sel::Atom::SetFlags, ref, bits, mode);
                send(sel::Atom::SetFlagsDeep, ref, bits, mode);
            }
        }
        offset += static_cast<uint32_t>(layoutCodeWidth(*p));
    }
}

}  // namespace

void atomSetFlags(SelectorValue, ObjRef self, uint16_t bits, int32_t mode) {
    // An object on the current walk's path is locked, so a reference back to it leaves its flags
    // unchanged.
    if (isObjectLocked(self)) return;
    uint16_t flags = atomFlags(self);
    switch (static_cast<FlagMode>(mode)) {
    case FlagMode::Store: flags = bits; break;
    case FlagMode::Set: flags |= bits; break;
    case FlagMode::Toggle: flags ^= bits; break;
    case FlagMode::Clear: flags &= static_cast<uint16_t>(~bits); break;
    // An unknown mode returns before the write.
    default: return;
    }
    writeField<uint16_t>(self, kAtomFlagsOffset, flags);
}

// The receiver stays locked during the walk, so a reference cycle ends where it meets it.
void atomSetFlagsDeep(SelectorValue, ObjRef self, uint16_t bits, int32_t mode) {
    if (isObjectLocked(self)) return;
    ClassId id = classOf(self);
    checkClass(id);
    ObjectLock lock(self);
    const uint8_t* data = lock.data();
    flagReferences(data, formatOfClass(id), static_cast<uint32_t>(fieldsOffset(id)), bits, mode);
    const char* elements = elementLayoutOfClass(id);
    if (*elements == '\0') return;
    int32_t elementSize = elementSizeOf(id);
    // Elements follow the fixed part: with a base size of 8 and elements of 4, element 2 starts at
    // 16. With no elements the index starts at -1 and nothing is visited.
    for (int32_t i = elementCount(self) - 1; i >= 0; --i)
        flagReferences(data, elements,
                       static_cast<uint32_t>(baseSizeOf(id) + i * elementSize), bits, mode);
}

void registerClass_Atom(ClassBuilder& b) {
    b.method(sel::Atom::ElementCount, &atomElementCount)
        .method(sel::Atom::SetElementCount, &atomSetElementCount)
        .method(sel::Atom::Flags, &atomFlagsMethod)
        .method(sel::Atom::SetFlags, &atomSetFlags)
        .method(sel::Atom::SetFlagsDeep, &atomSetFlagsDeep)
        .method(sel::Atom::Canonical, &atomCanonical)
        .method(sel::Atom::PrepareForWrite, &atomPrepareForWrite);
    // The stored form (ReadFromStream, WriteToStream) is registered by the database stream.
}

// The test-only classes: never made from a file.
void registerClass_TestAtom(ClassBuilder& b) { b.abstract(sel::Atom::ReadFromStream); }
void registerClass_TestPooled(ClassBuilder& b) { b.abstract(sel::Atom::ReadFromStream); }
