/*
 * Builds the undo machinery: plain commands, composites that run a list of commands as one, and
 * the stack that remembers what can be undone or redone. A composite sends DoIt or UndoIt to its
 * members in turn and, when one fails, reverses those already run before raising the failure
 * again. The stack only keeps commands and moves a position; stepping hands the command back and
 * leaves running it to the caller. A separate process-wide table turns callback functions into
 * numbers that fit in a command's record.
 */
#include "fontmodel/commands/command.h"

#include <vector>

#include "runtime/containers/list.h"
#include "runtime/core/failure.h"

namespace {

// ---- Command ----

int32_t commandNameIndex(SelectorValue, ObjRef self) { return readField<int16_t>(self, kCommandNameIndexOffset); }

// Does nothing, so a class whose change is already in place when the command is made need not
// supply its own.
void commandDoIt(SelectorValue, ObjRef) {}

ObjRef commandNewCommand(SelectorValue, ClassId id, ObjRef value, int32_t nameIndex) {
    // New is dispatched on the class id, so a composite made this way already has its member list
    // when the value and name index are filled in.
    ObjRef command = sendClass(sel::Object::New, id);
    if (command == kNullObject) return kNullObject;
    // The value is stored without a retain, so whoever supplies it must keep it alive as long as
    // the command uses it.
    writeField<ObjRef>(command, kCommandValueOffset, value);
    writeField<int16_t>(command, kCommandNameIndexOffset, static_cast<int16_t>(nameIndex));
    return command;
}

// Goes through a send rather than a direct call, so a class that replaces DoIt gets a matching
// redo without registering one.
void commandRedoIt(SelectorValue, ObjRef self) { send(sel::Command::DoIt, self); }

// ---- MultiCommand ----

ObjRef multiCommandNew(SelectorValue, ClassId id) {
    // The guard owns the command until take(), so the early return below does not hand out a
    // composite without a list.
    NewObject command(newObject(id, 0));
    if (!command) return kNullObject;
    ObjRef list = newList();
    if (list == kNullObject) return kNullObject;
    writeField<ObjRef>(command.get(), kMultiCommandListOffset, retain(list));
    return command.take();
}

ObjRef multiCommandCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    // The copy shares the original's member list, so that list needs a second count to balance the
    // release in multiCommandFree. A member added through either composite shows up in both.
    if (copy != kNullObject) retain(multiCommandList(copy));
    return copy;
}

void multiCommandFree(SelectorValue selector, ObjRef self) {
    ObjRef list = multiCommandList(self);
    // The field is cleared before the release, so code that runs while the members go away finds
    // no list here instead of a dying one.
    writeField<ObjRef>(self, kMultiCommandListOffset, kNullObject);
    release(list);
    objectFree(selector, self);
}

void multiCommandAddCommand(SelectorValue, ObjRef self, ObjRef command) {
    send(sel::Atom::Append, multiCommandList(self), command);
}

// Sends each member in [from, to) stepping by step (+1 or -1 walking from..to) the operation;
// failures are ignored until the end, where the first is raised.
template <typename Op>
void rollBack(ObjRef list, int32_t first, int32_t last, int32_t step, Op op) {
    Failure firstFailure{};
    bool failed = false;
    // Both ends are included. With first 1, last 0 and step -1 it visits 1, then 0; with first -1
    // and last 0 it visits nothing, which is the case where the very first member failed.
    for (int32_t i = first; step > 0 ? i <= last : i >= last; i += step) {
        const ObjRef member = objectAt(list, i);
        Failure f{};
        // Each member gets its own failure frame, so one that fails does not keep the rest from
        // being rolled back.
        if (!tryWithFailureFrame([&] { op(member); }, &f) && !failed) {
            failed = true;
            firstFailure = f;
        }
    }
    if (failed) raiseError(firstFailure.code, firstFailure.value);
}

// Runs the members from first towards last (inclusive) with op; when one fails, the members
// already run are rolled back with undo, walking back towards first, and the failure goes on.
template <typename Op, typename Undo>
void runMembers(ObjRef self, bool forward, Op op, Undo undo) {
    // Holds the list for the whole run, because a member may drop the composite that owns it.
    Retained list(multiCommandList(self));
    const int32_t n = listMemberCount(list.get());
    // Lives outside the lambda so that after a failure it still names the member that failed.
    // Undoing four members backwards and failing at 1 leaves it at 1, and the rollback then redoes
    // 2 and 3.
    int32_t current = forward ? 0 : n - 1;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            for (; forward ? current < n : current >= 0; current += forward ? 1 : -1)
                op(objectAt(list.get(), current));
        },
        &failure);
    if (ok) return;
    // The failed member is passed over; the rollback's own failures come after the first one.
    Failure rollbackFailure{};
    if (forward) tryWithFailureFrame([&] { rollBack(list.get(), current - 1, 0, -1, undo); }, &rollbackFailure);
    else tryWithFailureFrame([&] { rollBack(list.get(), current + 1, n - 1, 1, undo); }, &rollbackFailure);
    // Raises the member's failure even if the rollback failed too; the rollback's own failure is
    // caught and dropped.
    raiseError(failure.code, failure.value);
}

void doMember(ObjRef member) { send(sel::Command::DoIt, member); }
void undoMember(ObjRef member) { send(sel::Command::UndoIt, member); }

void multiCommandDoIt(SelectorValue, ObjRef self) { runMembers(self, true, doMember, undoMember); }
void multiCommandUndoIt(SelectorValue, ObjRef self) { runMembers(self, false, undoMember, doMember); }
// Walks forward like a do, so a failure at member 2 redoes member 1 and then member 0.
void multiDoCommandUndoIt(SelectorValue, ObjRef self) { runMembers(self, true, undoMember, doMember); }

// ---- CommandStack ----

void setStackState(ObjRef stack, int32_t count, int32_t position) {
    writeField<int16_t>(stack, kStackCountOffset, static_cast<int16_t>(count));
    writeField<int16_t>(stack, kStackPositionOffset, static_cast<int16_t>(position));
}

void stackClear(SelectorValue, ObjRef self) {
    send(sel::MList::RemoveAllObjects, self);
    setStackState(self, 0, 0);
}

ObjRef stackPeekRedo(SelectorValue, ObjRef self) {
    const int32_t p = stackPosition(self);
    // With three commands and position 2, index 2 is the next to redo and index 1 the next to
    // undo; at position 3 there is nothing to redo.
    return p == stackCount(self) ? kNullObject : objectAt(self, p);
}

ObjRef stackPeekUndo(SelectorValue, ObjRef self) {
    const int32_t p = stackPosition(self);
    return p == 0 ? kNullObject : objectAt(self, p - 1);
}

void stackPushCommand(SelectorValue, ObjRef self, ObjRef command) {
    const int32_t p = stackPosition(self);
    const int32_t d = stackDepth(self);
    // Removing entries below may drop the last reference to the very command being pushed, for
    // instance one taken from the redo part.
    Retained held(command);
    if (p >= d) {
        // A full stack gives up its oldest command. With depth 3 and position 3, index 0 goes, the
        // new one lands at index 2, and count and position stay 3.
        send(sel::MList::RemoveObjectAt, self, 0);
    } else {
        // A new command ends the chance to redo. With position 1 and three commands, indexes 2 and
        // 1 go, highest first so the remaining indexes stay valid, and count and position become
        // 2.
        for (int32_t i = listMemberCount(self) - 1; i >= p; --i) send(sel::MList::RemoveObjectAt, self, i);
    }
    send(sel::Atom::Append, self, command);
    if (p < d) setStackState(self, p + 1, p + 1);
    else setStackState(self, d, d);
}

ObjRef stackStepRedo(SelectorValue, ObjRef self) {
    ObjRef command = stackPeekRedo(sel::CommandStack::PeekRedo.value, self);
    // The position moves before the caller has run the command, and the count stays, so the
    // command remains on the stack for undo.
    if (command != kNullObject) setStackState(self, stackCount(self), stackPosition(self) + 1);
    return command;
}

ObjRef stackStepUndo(SelectorValue, ObjRef self) {
    ObjRef command = stackPeekUndo(sel::CommandStack::PeekUndo.value, self);
    if (command != kNullObject) setStackState(self, stackCount(self), stackPosition(self) - 1);
    return command;
}

void stackUndoRedoState(SelectorValue, ObjRef self, bool* canRedo, bool* canUndo) {
    // Either result pointer may be null when the caller wants just the other answer.
    if (canRedo) *canRedo = stackPosition(self) != stackCount(self);
    if (canUndo) *canUndo = stackPosition(self) != 0;
}

// The depth is at least 1 (a preference of 0 or less would let the stack grow without end);
// storage for depth commands is reserved, the list starts empty.
ObjRef stackNewStack(SelectorValue, ClassId id, int32_t depth) {
    if (depth < 1) depth = 1;
    // The depth is kept in a signed 16-bit field, so 40000 becomes 32767 instead of wrapping to a
    // negative number.
    if (depth > 0x7FFF) depth = 0x7FFF;
    NewObject stack(sendClass(sel::MList::NewList, id));
    if (!stack) return kNullObject;
    setArrayStorage(stack.get(), depth);
    writeField<int16_t>(stack.get(), kStackDepthOffset, static_cast<int16_t>(depth));
    setStackState(stack.get(), 0, 0);
    return stack.take();
}

}  // namespace

namespace {

std::vector<CommandCallback>& callbackTable() {
    // Process-wide: a callback keeps its word for the program's life, so stored records stay valid.
    static std::vector<CommandCallback> table;
    return table;
}

}  // namespace

int32_t callbackWord(CommandCallback fn) {
    if (fn == nullptr) return 0;
    std::vector<CommandCallback>& table = callbackTable();
    // The word is the index plus one, which leaves 0 free for null: the first function gets 1, and
    // asking for it again finds the same entry. Entries must not be removed or reordered, since
    // recorded words would then name other functions.
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == fn) return static_cast<int32_t>(i + 1);
    table.push_back(fn);
    return static_cast<int32_t>(table.size());
}

CommandCallback callbackForWord(int32_t word) {
    const std::vector<CommandCallback>& table = callbackTable();
    if (word < 1 || static_cast<size_t>(word) > table.size()) return nullptr;
    return table[static_cast<size_t>(word - 1)];
}

void registerClass_Command(ClassBuilder& b) {
    b.method(sel::Command::NameIndex, &commandNameIndex)
        .abstract(sel::Command::RecordReplace)
        .abstract(sel::Command::RecordValueChange)
        .method(sel::Command::DoIt, &commandDoIt)
        .method(sel::Command::NewCommand, &commandNewCommand)
        .method(sel::Command::RedoIt, &commandRedoIt)
        .abstract(sel::Command::UndoIt);
}

void registerClass_MultiCommand(ClassBuilder& b) {
    b.method(sel::Object::New, &multiCommandNew)
        .method(sel::Object::Copy, &multiCommandCopy)
        .method(sel::Object::Free, &multiCommandFree)
        .method(sel::Command::DoIt, &multiCommandDoIt)
        .method(sel::Command::UndoIt, &multiCommandUndoIt)
        .method(sel::MultiCommand::AddCommand, &multiCommandAddCommand);
}

void registerClass_MultiDoCommand(ClassBuilder& b) { b.method(sel::Command::UndoIt, &multiDoCommandUndoIt); }

void registerClass_CommandStack(ClassBuilder& b) {
    b.method(sel::CommandStack::ClearStack, &stackClear)
        .method(sel::CommandStack::PeekRedo, &stackPeekRedo)
        .method(sel::CommandStack::PeekUndo, &stackPeekUndo)
        .method(sel::CommandStack::PushCommand, &stackPushCommand)
        .method(sel::CommandStack::StepRedo, &stackStepRedo)
        .method(sel::CommandStack::UndoRedoState, &stackUndoRedoState)
        .method(sel::CommandStack::StepUndo, &stackStepUndo)
        .method(sel::CommandStack::NewStack, &stackNewStack);
}
