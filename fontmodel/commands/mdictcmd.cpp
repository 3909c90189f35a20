/*
 * Records property changes on dictionaries and replays them through the document manager. Entries
 * lie behind the object's fixed fields, and each is a value to store, a key to remove, a change
 * notice or a callback. Replaying a value swaps it with the one in place, so the same entry serves
 * do and undo in turn. Two marker atoms in the value field tell removals and notices apart from
 * stores, so those atoms must be interned before anything is recorded.
 */
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "runtime/core/failure.h"

namespace {

struct Entry {
    ObjRef target;
    ObjRef key;
    ObjRef value;
    int32_t callback;
};

// Entries start right after the fixed part of the object's actual class, so a subclass with more
// fields shifts them without changes here.
uint32_t entryOffset(ObjRef self, int32_t i) {
    return static_cast<uint32_t>(baseSizeOf(classOf(self)) + i * kMDictEntrySize);
}

Entry entryAt(ObjRef self, int32_t i) {
    const uint32_t at = entryOffset(self, i);
    return {readField<ObjRef>(self, at), readField<ObjRef>(self, at + 4), readField<ObjRef>(self, at + 8),
            readField<int32_t>(self, at + 12)};
}

void append(ObjRef self, const Entry& e) {
    const int32_t i = reserveCommandRecord(self);
    // When no room can be reserved the entry is dropped and nothing has been retained.
    if (i < 0) return;
    const uint32_t at = entryOffset(self, i);
    writeField<ObjRef>(self, at, retain(e.target));
    writeField<ObjRef>(self, at + 4, retain(e.key));
    writeField<ObjRef>(self, at + 8, retain(e.value));
    writeField<int32_t>(self, at + 12, e.callback);
    // The count is raised last, so a reader never meets an entry whose fields are not yet filled.
    writeField<uint16_t>(self, kRecordCountOffset, static_cast<uint16_t>(i + 1));
}

ObjRef keyNotPresent() { return commandAtom(CommandAtom::KeyNotPresent); }
ObjRef dictChanged() { return commandAtom(CommandAtom::DictChanged); }

// Puts the entry's value in place and keeps the previous one. If the key was absent and the entry
// holds A, doing stores A and leaves the KeyNotPresent marker; undoing then removes the key and
// leaves A again.
void swapEntry(ObjRef self, int32_t i, ObjRef manager) {
    const Entry e = entryAt(self, i);
    ObjRef current = kNullObject;
    if (!send(sel::ZibDocMan::GetProperty, manager, e.target, e.key, &current)) current = keyNotPresent();
    // The store or removal below may drop the dictionary's reference to the old value, which the
    // entry is about to need.
    Retained held(current);
    if (e.value == keyNotPresent()) send(sel::ZibDocMan::RemoveProperty, manager, e.target, e.key);
    else send(sel::ZibDocMan::SetProperty, manager, e.target, e.key, e.value);
    writeField<ObjRef>(self, entryOffset(self, i) + 8, retain(current));
    release(e.value);
}

// Callbacks run when doing, in the first pass; notices go to the document manager in the second
// pass; every other entry swaps its value with the one in place in the first pass.
void replay(ObjRef self, bool forward, int32_t pass) {
    // A callback or notice may release the command, so it is held until the loop ends.
    Retained hold(self);
    const ObjRef manager = commandValue(self);
    const int32_t n = recordCount(self);
    for (int32_t k = 0; k < n; ++k) {
        // Undo walks backwards because a key may be recorded twice. With values 1 and 2 over an
        // original 0, undoing puts back 1 and then 0; forwards it would end at 1.
        const int32_t i = forward ? k : n - 1 - k;
        const Entry e = entryAt(self, i);
        if (e.callback != 0) {
            if (forward && pass == 1)
                if (CommandCallback fn = callbackForWord(e.callback)) fn(e.target);
            continue;
        }
        if (e.value == dictChanged()) {
            if (pass == 2 && manager != kNullObject) send(sel::ZibDocMan::ApplyChange, manager, e.target, e.key, 3);
            continue;
        }
        if (pass == 1 && manager != kNullObject) swapEntry(self, i, manager);
    }
}

void mDictDoIt(SelectorValue, ObjRef self) {
    replay(self, true, 1);
    // Notices wait for the second pass, so their receivers see every value already in place.
    replay(self, true, 2);
}

void mDictUndoIt(SelectorValue, ObjRef self) {
    replay(self, false, 1);
    replay(self, false, 2);
}

// The copied entries name the same objects as the original's, so each reference is counted again
// for mDictFree to release.
ObjRef mDictCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    for (int32_t i = 0; i < recordCount(copy); ++i) {
        const Entry e = entryAt(copy, i);
        retain(e.target);
        retain(e.key);
        retain(e.value);
    }
    return copy;
}

void mDictFree(SelectorValue selector, ObjRef self) {
    for (int32_t i = recordCount(self) - 1; i >= 0; --i) {
        const Entry e = entryAt(self, i);
        // The count drops before the releases, so code run by them no longer sees this entry.
        writeField<uint16_t>(self, kRecordCountOffset, static_cast<uint16_t>(i));
        release(e.target);
        release(e.key);
        release(e.value);
    }
    objectFree(selector, self);
}

void recordChangeNotice(SelectorValue, ObjRef self, ObjRef target, ObjRef key) {
    append(self, {target, key, dictChanged(), 0});
}
void recordCallback(SelectorValue, ObjRef self, ObjRef target, void (*fn)(ObjRef)) {
    // Carries no key or value; the nonzero callback word is what makes replay treat the entry as a
    // call.
    append(self, {target, kNullObject, kNullObject, callbackWord(fn)});
}
void recordValue(SelectorValue, ObjRef self, ObjRef target, ObjRef key, ObjRef value) {
    append(self, {target, key, value, 0});
}
void recordAbsentKey(SelectorValue, ObjRef self, ObjRef target, ObjRef key) {
    append(self, {target, key, keyNotPresent(), 0});
}

}  // namespace

void registerClass_MDictCmd(ClassBuilder& b) {
    b.method(sel::Command::DoIt, &mDictDoIt)
        .method(sel::Command::UndoIt, &mDictUndoIt)
        .method(sel::Object::Copy, &mDictCopy)
        .method(sel::Object::Free, &mDictFree)
        .method(sel::MDictCmd::RecordChangeNotice, &recordChangeNotice)
        .method(sel::MDictCmd::RecordCallback, &recordCallback)
        .method(sel::MDictCmd::RecordValue, &recordValue)
        .method(sel::MDictCmd::RecordAbsentKey, &recordAbsentKey);
}
