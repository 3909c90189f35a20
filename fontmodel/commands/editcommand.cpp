// EDictCommand: an edit works on a working copy of a character while every store is recorded
// for the real character; Commit then performs all of it as one undoable step.
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/characters/duplicate.h"
#include "runtime/core/failure.h"

namespace {

// Swaps a counted reference in one of the command's fields. The new value is retained before the
// old one is released, so storing the object already there cannot drop its last count.
void storePart(ObjRef self, uint32_t offset, ObjRef value) {
    const ObjRef old = readField<ObjRef>(self, offset);
    writeField<ObjRef>(self, offset, retain(value));
    release(old);
}

// Builds three commands: the edit command, one for indexed operations and a composite to join
// them. They share the value and name index, so whichever Commit performs shows the same name and
// reaches the same manager.
ObjRef newWithCopies(SelectorValue, ClassId id, ObjRef character, ObjRef copy, ObjRef value, int32_t nameIndex) {
    NewObject command(newCommand(id, value, nameIndex));
    if (!command) return kNullObject;
    NewObject operations(newCommand(cls::PsOpCommand, value, nameIndex));
    if (!operations) return kNullObject;
    NewObject composite(newCommand(cls::MultiDoCommand, value, nameIndex));
    if (!composite) return kNullObject;
    // References are taken only after all three objects exist, so a failed allocation above leaves
    // the counts of character and copy untouched.
    writeField<ObjRef>(command.get(), kEditCharacterOffset, retain(character));
    writeField<ObjRef>(command.get(), kEditCopyOffset, retain(copy));
    writeField<ObjRef>(command.get(), kEditOperationsOffset, retain(operations.take()));
    writeField<ObjRef>(command.get(), kEditCompositeOffset, retain(composite.take()));
    return command.take();
}

// Duplicates the character and leaves the rest to NewWithCopies, through a send so that a
// subclass's own version is used.
ObjRef newForCharacter(SelectorValue, ClassId id, ObjRef character, ObjRef value, int32_t nameIndex) {
    NewObject copy(duplicateCharacter(character));
    if (!copy) return kNullObject;
    ObjRef command = sendClass(sel::EDictCommand::NewWithCopies, id, character, copy.get(), value, nameIndex);
    if (command == kNullObject) return kNullObject;
    // By now the command holds its own reference to the copy, so the guard can let go. On the
    // earlier return the copy is still the guard's to clean up.
    copy.take();
    return command;
}

// The callback is recorded against the real character, not the working copy, because it is meant
// to run when the edit is performed.
void recordCharacterCallback(SelectorValue, ObjRef self, void (*fn)(ObjRef)) {
    send(sel::TDictCmd::RecordCallback, self, editCharacter(self), fn);
}

// The composite is needed only while Commit runs: once it holds the command, the command's own
// reference to it would make a loop that is never freed, so it is dropped on every exit.
// Keeps an object alive for a scope and then gives its count back without freeing it, so that
// the caller's hold (or lack of one) is as it was, on every exit.
class KeepAlive {
public:
    explicit KeepAlive(ObjRef object) : fHold(object) {}
    // Leaking the hold instead of releasing it matters for a command that arrives with no count:
    // an ordinary release here would free it under the caller.
    ~KeepAlive() { fHold.leak(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    Retained fHold;
};

// Chooses what to perform from what was recorded: the joined composite when there are both
// operations and value records, one of the two when just that kind exists, and nothing when both
// are empty.
void commit(SelectorValue, ObjRef self) {
    // Declared first and therefore destroyed last, after the composite below has given up its own
    // reference to this command.
    KeepAlive hold(self);
    // The working copy has served its purpose: the records name the real character, so replaying
    // them does not need it.
    storePart(self, kEditCopyOffset, kNullObject);
    const ObjRef operations = editOperations(self);
    const bool hasOperations = operations != kNullObject && !send(sel::PsOpCommand::IsEmpty, operations);
    const bool hasRecords = recordCount(self) > 0;
    // The local hold is taken before the field is cleared; the other way round, clearing could
    // free the composite before it is used.
    Retained composite(editComposite(self));
    storePart(self, kEditCompositeOffset, kNullObject);
    ObjRef perform = kNullObject;
    if (hasOperations && hasRecords && composite) {
        // Operations come first, then the value records. MultiDoCommand undoes its members in this
        // same order.
        send(sel::MultiCommand::AddCommand, composite.get(), operations);
        send(sel::MultiCommand::AddCommand, composite.get(), self);
        perform = composite.get();
    } else if (hasOperations) {
        perform = operations;
    } else if (hasRecords) {
        perform = self;
    }
    const ObjRef manager = commandValue(self);
    // Without a manager nothing is performed, although the working copy and the composite
    // reference are already gone.
    if (perform != kNullObject && manager != kNullObject) performCommandForCharacter(manager, editCharacter(self), perform);
}

// Points the command at another character. The duplicate is made first, so if that fails the old
// character and copy both stay; records already made keep their old targets.
void setWorkingCopy(SelectorValue, ObjRef self, ObjRef character) {
    NewObject copy(duplicateCharacter(character));
    if (!copy) return;
    storePart(self, kEditCharacterOffset, character);
    storePart(self, kEditCopyOffset, copy.take());
}

// ---- Reads go to the working copy ----

ObjRef copyOf(ObjRef self) { return editWorkingCopy(self); }

// Reads see the edits made so far, since writes reach the copy at once while the real character
// stays unchanged until the command is performed.
int32_t getValue(SelectorValue, ObjRef self, int32_t tag) { return send(sel::Object::GetValue, copyOf(self), tag); }
int32_t getValueAndType(SelectorValue, ObjRef self, int32_t tag, int32_t* kind) {
    return send(sel::Object::GetValueAndType, copyOf(self), tag, kind);
}
int16_t getShort(SelectorValue, ObjRef self, int32_t tag) { return send(sel::Object::GetShort, copyOf(self), tag); }
int32_t getLong(SelectorValue, ObjRef self, int32_t tag) { return send(sel::Object::GetLong, copyOf(self), tag); }
Fixed getFixed(SelectorValue, ObjRef self, int32_t tag) { return send(sel::Object::GetFixed, copyOf(self), tag); }
bool hasValue(SelectorValue, ObjRef self, int32_t tag) { return send(sel::Object::HasValue, copyOf(self), tag); }
void forAll(SelectorValue, ObjRef self, ForAllFn fn, void* data, int32_t mode) {
    send(sel::Object::ForAll, copyOf(self), fn, data, mode);
}
int32_t length(SelectorValue, ObjRef self) { return send(sel::Object::Length, copyOf(self)); }
bool hasReferences(SelectorValue, ObjRef self) { return send(sel::Object::HasReferences, copyOf(self)); }
void forEachOutlinePart(SelectorValue, ObjRef self, OutlinePartFn fn, void* data) {
    send(sel::Object::ForEachOutlinePart, copyOf(self), fn, data);
}
void forEachReference(SelectorValue, ObjRef self, ReferenceFn fn, void* data) {
    send(sel::Object::ForEachReference, copyOf(self), fn, data);
}

// ---- Writes go to the working copy and are recorded for the character ----

void setValue(SelectorValue, ObjRef self, int32_t tag, int32_t type, int32_t value) {
    // The record is made after the store on the copy returns, so a store that raises a failure
    // leaves no record behind. The other setters keep the same order.
    send(sel::Object::SetValue, copyOf(self), tag, type, value);
    send(sel::TDictCmd::RecordValue, self, editCharacter(self), tag, type, value);
}
void setShort(SelectorValue, ObjRef self, int32_t tag, int32_t flags, int32_t value) {
    send(sel::Object::SetShort, copyOf(self), tag, flags, value);
    send(sel::TDictCmd::RecordShort, self, editCharacter(self), tag, flags, value);
}
void setLong(SelectorValue, ObjRef self, int32_t tag, int32_t flags, int32_t value) {
    send(sel::Object::SetLong, copyOf(self), tag, flags, value);
    send(sel::TDictCmd::RecordLong, self, editCharacter(self), tag, flags, value);
}
void setFixed(SelectorValue, ObjRef self, int32_t tag, int32_t flags, Fixed value) {
    send(sel::Object::SetFixed, copyOf(self), tag, flags, value);
    send(sel::TDictCmd::RecordFixed, self, editCharacter(self), tag, flags, value);
}
void setObject(SelectorValue, ObjRef self, int32_t tag, int32_t flags, ObjRef value) {
    Retained held(value);  // a fresh object stored with the hold request stays alive for the record
    send(sel::Object::SetObject, copyOf(self), tag, flags, value);
    send(sel::TDictCmd::RecordObject, self, editCharacter(self), tag, flags, value);
}
// Recorded as an absent key rather than as a value, so that performing the command removes the tag
// from the character.
void removeValue(SelectorValue, ObjRef self, int32_t tag) {
    send(sel::Object::RemoveValue, copyOf(self), tag);
    send(sel::TDictCmd::RecordAbsentKey, self, editCharacter(self), tag);
}
// The notice goes out for the copy now and is recorded for the character, so the character's own
// notice comes when the command is replayed.
void tagChanged(SelectorValue, ObjRef self, int32_t tag) {
    send(sel::Object::TagChanged, copyOf(self), tag);
    send(sel::TDictCmd::RecordChangeNotice, self, editCharacter(self), tag);
}
void changed(SelectorValue, ObjRef self, ObjRef aspect) {
    send(sel::Object::Changed, copyOf(self), aspect);
    send(sel::TDictCmd::RecordNotice, self, editCharacter(self), aspect);
}

// Indexed edits are kept in the separate operations command and are not applied here or on the
// working copy. Commit finds them by asking that command whether it is empty.
void recordReplace(SelectorValue, ObjRef self, ObjRef target, int32_t index, ObjRef object) {
    send(sel::Command::RecordReplace, editOperations(self), target, index, object);
}
void recordValueChange(SelectorValue, ObjRef self, ObjRef target, int32_t index, int32_t other) {
    send(sel::Command::RecordValueChange, editOperations(self), target, index, other);
}

// Goes straight to the real character, neither through the copy nor into the records, so undoing
// this command does not reverse it.
void initialize(SelectorValue, ObjRef self) { send(sel::Object::Initialize, editCharacter(self)); }

// Two edit commands compare by the contents of their working copies; against any other object the
// order is that of the handles.
int32_t compare(SelectorValue, ObjRef self, ObjRef other) {
    if (other != kNullObject && isKindOf(other, cls::EDictCommand))
        return compareObjects(editWorkingCopy(self), editWorkingCopy(other));
    return handleOrder(self, other);
}

// The new command shares all four parts with the original, so each needs another count to balance
// freeCommand. As the working copy is shared too, a write through one command is read back through
// the other.
ObjRef copy(SelectorValue selector, ObjRef self) {
    ObjRef made = sendInherited(cls::EDictCommand, sel::Object::Copy, self);
    if (made == kNullObject) return kNullObject;
    retain(editCharacter(made));
    retain(editWorkingCopy(made));
    retain(editOperations(made));
    retain(editComposite(made));
    return made;
}

// Each part is cleared and released while the fields still exist; the inherited Free must come
// last because it ends the object.
void freeCommand(SelectorValue, ObjRef self) {
    for (uint32_t offset : {kEditCharacterOffset, kEditCopyOffset, kEditOperationsOffset, kEditCompositeOffset})
        storePart(self, offset, kNullObject);
    sendInherited(cls::EDictCommand, sel::Object::Free, self);
}

}  // namespace

// Performs the command through the document manager with the character's own context pushed;
// the context is popped and its use given back on every exit.
void performCommandForCharacter(ObjRef manager, ObjRef character, ObjRef command) {
    // Stays outside the failure frame: if getting the context fails, there is no use of it to give
    // back.
    send(sel::ZibDocMan::GetDocumentContext, manager, character);
    Failure failure{};
    // The failure is caught and kept so that the pop and the release below run whether or not the
    // command succeeds.
    const bool ok = tryWithFailureFrame(
        [&] {
            send(sel::ZibDocMan::PushDocumentContext, manager, character);
            send(sel::DocMan::PerformCommand, manager, command);
        },
        &failure);
    // The context is popped before its use is given back, so it is not released while still on the
    // manager's stack.
    send(sel::ZibDocMan::PopDocumentContext, manager);
    send(sel::ZibDocMan::ReleaseDocumentContext, manager, character);
    if (!ok) raiseError(failure.code, failure.value);
}

// The command answers the same reading and writing messages as a character, so editing code can be
// given the command in the character's place.
void registerClass_EDictCommand(ClassBuilder& b) {
    b.method(sel::EDictCommand::NewWithCopies, &newWithCopies)
        .method(sel::EDictCommand::NewForCharacter, &newForCharacter)
        .method(sel::EDictCommand::RecordCharacterCallback, &recordCharacterCallback)
        .method(sel::EDictCommand::Commit, &commit)
        .method(sel::EDictCommand::SetWorkingCopy, &setWorkingCopy)
        .method(sel::Object::GetValue, &getValue)
        .method(sel::Object::GetValueAndType, &getValueAndType)
        .method(sel::Object::GetShort, &getShort)
        .method(sel::Object::GetLong, &getLong)
        .method(sel::Object::GetFixed, &getFixed)
        .method(sel::Object::HasValue, &hasValue)
        .method(sel::Object::ForAll, &forAll)
        .method(sel::Object::Length, &length)
        .method(sel::Object::HasReferences, &hasReferences)
        .method(sel::Object::ForEachOutlinePart, &forEachOutlinePart)
        .method(sel::Object::ForEachReference, &forEachReference)
        .method(sel::Object::SetValue, &setValue)
        .method(sel::Object::SetShort, &setShort)
        .method(sel::Object::SetLong, &setLong)
        .method(sel::Object::SetFixed, &setFixed)
        .method(sel::Object::SetObject, &setObject)
        .method(sel::Object::RemoveValue, &removeValue)
        .method(sel::Object::TagChanged, &tagChanged)
        .method(sel::Object::Changed, &changed)
        .method(sel::Command::RecordReplace, &recordReplace)
        .method(sel::Command::RecordValueChange, &recordValueChange)
        .method(sel::Object::Initialize, &initialize)
        .method(sel::Object::Compare, &compare)
        .method(sel::Object::Copy, &copy)
        .method(sel::Object::Free, &freeCommand);
}
