/*
 * Records replacements and exchanges of indexed elements and carries them out later. Recording
 * changes nothing in the target; DoIt applies the records first to last, and UndoIt applies them
 * last to first. Both use the same step, because each kind of record reverses itself when applied
 * a second time.
 */
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/recording.h"

namespace {

struct PsOpRecord {
    PsOpKind kind;
    ObjRef target;
    ObjRef object;
    int32_t index;
    int32_t second;
};

uint32_t recordOffset(ObjRef self, int32_t i) {
    return static_cast<uint32_t>(baseSizeOf(classOf(self)) + i * kPsOpRecordSize);
}

PsOpRecord recordAt(ObjRef self, int32_t i) {
    const uint32_t at = recordOffset(self, i);
    return {PsOpKind{readField<int32_t>(self, at)}, readField<ObjRef>(self, at + 4), readField<ObjRef>(self, at + 8),
            readField<int32_t>(self, at + 12), readField<int32_t>(self, at + 16)};
}

void appendRecord(ObjRef self, const PsOpRecord& r) {
    const int32_t n = psOpRecordCount(self);
    // The element count is read back to see whether the storage grew; if not, the record is
    // dropped before anything is retained.
    setElementCount(self, n + 1);
    if (elementCount(self) != n + 1) return;
    const uint32_t at = recordOffset(self, n);
    writeField<int32_t>(self, at, static_cast<int32_t>(r.kind));
    writeField<ObjRef>(self, at + 4, retain(r.target));
    writeField<ObjRef>(self, at + 8, retain(r.object));
    writeField<int32_t>(self, at + 12, r.index);
    writeField<int32_t>(self, at + 16, r.second);
    writeField<int32_t>(self, kPsOpCountOffset, n + 1);
}

void apply(ObjRef self, int32_t i) {
    const PsOpRecord r = recordAt(self, i);
    if (r.kind == PsOpKind::Replace) {
        // Held because PutAt may drop the target's last reference to it. With A in the slot and B
        // in the record, one run leaves B in the slot and A in the record, and the next run turns
        // that round.
        Retained previous(ObjRef{send(sel::Atom::GetAt, r.target, r.index)});
        send(sel::Atom::PutAt, r.target, r.index, r.object.id());
        writeField<ObjRef>(self, recordOffset(self, i) + 8, retain(previous.get()));
        release(r.object);
    } else if (r.kind == PsOpKind::Exchange && r.index != r.second) {
        // Just the first element needs a hold: it is out of the target between the two stores,
        // while the second is in both slots.
        Retained first(ObjRef{send(sel::Atom::GetAt, r.target, r.index)});
        const int32_t second = send(sel::Atom::GetAt, r.target, r.second);
        send(sel::Atom::PutAt, r.target, r.index, second);
        send(sel::Atom::PutAt, r.target, r.second, first.get().id());
    }
}

void psOpRecordReplace(SelectorValue, ObjRef self, ObjRef target, int32_t index, ObjRef object) {
    appendRecord(self, {PsOpKind::Replace, target, object, index, 0});
}

void psOpRecordValueChange(SelectorValue, ObjRef self, ObjRef target, int32_t index, int32_t other) {
    appendRecord(self, {PsOpKind::Exchange, target, kNullObject, index, other});
}

void psOpDoIt(SelectorValue, ObjRef self) {
    for (int32_t i = 0; i < psOpRecordCount(self); ++i) apply(self, i);
}

void psOpUndoIt(SelectorValue, ObjRef self) {
    // Order matters when records overlap. Exchanging 0 with 1 and then 1 with 2 turns A B C into B
    // C A; undoing 1 with 2 first gives B A C, then A B C.
    for (int32_t i = psOpRecordCount(self) - 1; i >= 0; --i) apply(self, i);
}

// Copies the records as they stand, so a copy of a done command holds the replaced objects, each
// counted once more.
ObjRef psOpCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    for (int32_t i = 0; i < psOpRecordCount(copy); ++i) {
        const PsOpRecord r = recordAt(copy, i);
        retain(r.target);
        retain(r.object);
    }
    return copy;
}

void psOpFree(SelectorValue selector, ObjRef self) {
    for (int32_t i = psOpRecordCount(self) - 1; i >= 0; --i) {
        const PsOpRecord r = recordAt(self, i);
        // The record leaves the count before its references are released, so it cannot be reached
        // half freed.
        writeField<int32_t>(self, kPsOpCountOffset, i);
        release(r.target);
        release(r.object);
    }
    objectFree(selector, self);
}

bool psOpIsEmpty(SelectorValue, ObjRef self) { return psOpRecordCount(self) == 0; }

}  // namespace

// Counts completed records and is kept apart from the element count, which appendRecord raises
// before the new record is filled.
int32_t psOpRecordCount(ObjRef command) { return readField<int32_t>(command, kPsOpCountOffset); }

void registerClass_PsOpCommand(ClassBuilder& b) {
    b.method(sel::Command::RecordReplace, &psOpRecordReplace)
        .method(sel::Command::RecordValueChange, &psOpRecordValueChange)
        .method(sel::Command::DoIt, &psOpDoIt)
        .method(sel::Command::UndoIt, &psOpUndoIt)
        .method(sel::Object::Copy, &psOpCopy)
        .method(sel::Object::Free, &psOpFree)
        .method(sel::PsOpCommand::IsEmpty, &psOpIsEmpty);
}
