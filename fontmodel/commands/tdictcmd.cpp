/*
 * Keeps a growable array of value changes, change notices and callbacks, and replays it forward to
 * do an edit and backward to undo it. The recording methods all end in record, which reserves a
 * slot, writes it and then takes the counts. Doing and undoing share run: a first walk exchanges
 * values and makes callbacks, and a second tells the document manager, so whoever hears a notice
 * finds all the values in place. Copying and freeing keep the counts on targets and values in step
 * with the records.
 */
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/model/tagnames.h"
#include "runtime/containers/tagdict.h"
#include "runtime/core/failure.h"

namespace {

// Records begin after the fixed fields of the object's own class, so a class with more fields
// needs no other arithmetic. Record 3 lies 36 bytes past the base size.
uint32_t recordOffset(ObjRef self, int32_t i) {
    return static_cast<uint32_t>(baseSizeOf(classOf(self)) + i * kTDictRecordSize);
}

// Stores the words only and leaves the counts to the caller: record takes new ones, while
// swapRecord keeps the target's and exchanges the value's.
void writeRecord(ObjRef self, int32_t i, const TDictRecord& r) {
    const uint32_t at = recordOffset(self, i);
    writeField<ObjRef>(self, at, r.target);
    writeField<uint16_t>(self, at + 4, static_cast<uint16_t>(r.tag));
    writeField<uint16_t>(self, at + 6, static_cast<uint16_t>(r.type));
    writeField<int32_t>(self, at + 8, r.value);
}

void record(ObjRef self, ObjRef target, int32_t tag, int32_t type, int32_t value) {
    type &= 0xFFFF;
    const bool counts = recordValueCounts(type);
    // The slot is reserved before anything is retained, so a refused record leaves no count
    // behind.
    const int32_t i = reserveCommandRecord(self);
    if (i < 0) return;
    writeRecord(self, i, {target, tag, type, value});
    writeField<uint16_t>(self, kRecordCountOffset, static_cast<uint16_t>(i + 1));
    retain(target);
    if (counts) retain(ObjRef{value});
}

// The request flags a caller passes: everything above the kind byte.
int32_t withKind(int32_t flags, int32_t kind) { return (flags & 0xFF00) | kind; }

ObjRef keyNotPresent() { return commandAtom(CommandAtom::KeyNotPresent); }
ObjRef dictChanged() { return commandAtom(CommandAtom::DictChanged); }

// The value under the tag with the entry's whole flag word; a tagged dictionary is read directly
// so that the uncounted and transient bits come along.
bool currentValue(ObjRef target, int32_t tag, int32_t* type, int32_t* value) {
    if (isKindOf(target, cls::TagDict)) {
        TaggedValue entry{};
        if (!findTaggedEntry(target, tag, &entry)) return false;
        *type = entry.flags;
        *value = entry.value;
        return true;
    }
    // Other targets give just a kind here, so the low byte is all that is kept of their type.
    if (!send(sel::Object::HasValue, target, tag)) return false;
    int32_t kind = 0;
    *value = send(sel::Object::GetValueAndType, target, tag, &kind);
    *type = kind & kTagKindMask;
    return true;
}

// Swaps record i with the value in place.
void swapRecord(ObjRef self, int32_t i) {
    const TDictRecord previous = tDictRecordAt(self, i);
    // Absence is assumed first: when currentValue finds nothing it leaves these fields alone, and
    // the reverse swap will remove the key. With 500 under the tag and KeyNotPresent in the
    // record, one swap removes the key and keeps 500 in the record, and the next puts 500 back.
    TDictRecord now{previous.target, previous.tag, kTagKindObject, keyNotPresent().id()};
    currentValue(previous.target, previous.tag, &now.type, &now.value);
    // Changing the entry can drop the last count on the value that was in place, so it is held
    // until the record has a count of its own.
    Retained held(recordValueCounts(now.type) ? ObjRef{now.value} : kNullObject);
    if ((previous.type & kTagKindMask) == kTagKindObject && previous.value == keyNotPresent().id())
        send(sel::Object::RemoveValue, previous.target, previous.tag);
    else
        send(sel::Object::SetValue, previous.target, previous.tag, previous.type, previous.value);
    if (recordValueCounts(now.type)) retain(ObjRef{now.value});
    writeRecord(self, i, now);
    // The record's count on the old value goes last, after the dictionary has been given that
    // value.
    if (recordValueCounts(previous.type)) release(ObjRef{previous.value});
}

// DictChanged stands for the name of the record's tag; another atom is passed on as the key
// itself. The 3 sets both request bits of ApplyChange: bit 1 tells the target, bit 0 carries
// equivalences. A command without a manager sends nothing.
void notify(ObjRef self, const TDictRecord& r) {
    const ObjRef manager = commandValue(self);
    if (manager == kNullObject) return;
    const ObjRef key = r.value == dictChanged().id() ? getTagName(r.tag) : ObjRef{r.value};
    send(sel::ZibDocMan::ApplyChange, manager, r.target, key, 3);
}

// One pass over the records; the first pass swaps values and calls callbacks, the second sends
// the change notices. A failed callback turns the walk back over the records before it, which
// are treated again, and then its failure goes on.
void replay(ObjRef self, bool forward, int32_t pass) {
    // Callbacks and notices run other code that may let go of the command, so it is held for the
    // whole walk.
    Retained hold(self);
    const int32_t n = recordCount(self);
    const int32_t step = forward ? 1 : -1;
    int32_t i = forward ? 0 : n - 1;
    for (; i >= 0 && i < n; i += step) {
        const TDictRecord r = tDictRecordAt(self, i);
        const int32_t kind = r.type & kTagKindMask;
        if (kind == kRecordCallback) {
            if (pass != 1) continue;
            CommandCallback fn = callbackForWord(r.value);
            if (fn == nullptr) continue;
            Failure failure{};
            if (tryWithFailureFrame([&] { fn(r.target); }, &failure)) continue;
            // When record 3 fails going forward, records 2, 1 and 0 are treated again in that
            // order. A second swap restores a value, and an earlier callback is called once more
            // on its target. The failed record itself is left out.
            for (int32_t j = i - step; j >= 0 && j < n; j -= step) {
                const TDictRecord back = tDictRecordAt(self, j);
                const int32_t backKind = back.type & kTagKindMask;
                if (backKind == kRecordCallback) {
                    if (CommandCallback again = callbackForWord(back.value)) again(back.target);
                } else if (backKind != kRecordNotice) {
                    swapRecord(self, j);
                }
            }
            raiseError(failure.code, failure.value);
            return;
        }
        if (kind == kRecordNotice) {
            if (pass == 2) notify(self, r);
            continue;
        }
        if (pass == 1) swapRecord(self, i);
    }
}

// Doing and undoing: the values are swapped, then the notices sent; when the notices fail, the
// values are swapped back (walking the other way, so that several records of one tag restore the
// first value) and the failure goes on.
void run(ObjRef self, bool forward) {
    replay(self, forward, 1);
    Failure failure{};
    if (tryWithFailureFrame([&] { replay(self, forward, 2); }, &failure)) return;
    // Direction matters when a tag occurs twice. With 10 in place and records 20 and 30, the
    // forward walk leaves 30 in place and records 10 and 20; walking back gives 20, then 10. A
    // second forward walk would end at 20.
    replay(self, !forward, 1);
    raiseError(failure.code, failure.value);
}

void tDictDoIt(SelectorValue, ObjRef self) { run(self, true); }
void tDictUndoIt(SelectorValue, ObjRef self) { run(self, false); }

// The copied records name the same targets and values, so the copy takes its own count on each,
// which tDictFree later gives back.
ObjRef tDictCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    for (int32_t i = 0; i < recordCount(copy); ++i) {
        const TDictRecord r = tDictRecordAt(copy, i);
        retain(r.target);
        if (recordValueCounts(r.type)) retain(ObjRef{r.value});
    }
    return copy;
}

void tDictFree(SelectorValue selector, ObjRef self) {
    for (int32_t i = recordCount(self) - 1; i >= 0; --i) {
        const TDictRecord r = tDictRecordAt(self, i);
        // The count is lowered before the releases, so code run by a release no longer finds this
        // record.
        writeField<uint16_t>(self, kRecordCountOffset, static_cast<uint16_t>(i));
        release(r.target);
        if (recordValueCounts(r.type)) release(ObjRef{r.value});
    }
    objectFree(selector, self);
}

void recordChangeNotice(SelectorValue, ObjRef self, ObjRef target, int32_t tag) {
    record(self, target, tag, kRecordNotice, dictChanged().id());
}
// The function is kept as a word, which callbackForWord turns back at replay. The word is not
// counted, but the target is.
void recordCallback(SelectorValue, ObjRef self, ObjRef target, void (*fn)(ObjRef)) {
    record(self, target, 0, kRecordCallback, callbackWord(fn));
}
// The type is taken as the whole flag word, so the caller must supply the kind as well as the
// flags.
void recordValue(SelectorValue, ObjRef self, ObjRef target, int32_t tag, int32_t type, int32_t value) {
    record(self, target, tag, type, value);
}
// Only the low 16 bits are kept: -1 is recorded as 65535.
void recordShort(SelectorValue, ObjRef self, ObjRef target, int32_t tag, int32_t flags, int32_t value) {
    record(self, target, tag, withKind(flags, kTagKindClass), value & 0xFFFF);
}
void recordLong(SelectorValue, ObjRef self, ObjRef target, int32_t tag, int32_t flags, int32_t value) {
    record(self, target, tag, withKind(flags, kTagKindInteger), value);
}
void recordFixed(SelectorValue, ObjRef self, ObjRef target, int32_t tag, int32_t flags, Fixed value) {
    record(self, target, tag, withKind(flags, kTagKindFixed), fixedRaw(value));
}
// With the uncounted bit in flags the type becomes 0x4004 and the record takes no count, so the
// caller must keep the value alive.
void recordObject(SelectorValue, ObjRef self, ObjRef target, int32_t tag, int32_t flags, ObjRef value) {
    record(self, target, tag, withKind(flags, kTagKindObject), value.id());
}
// Doing such a record removes the key, and undoing it restores the entry that was found.
void recordAbsentKey(SelectorValue, ObjRef self, ObjRef target, int32_t tag) {
    record(self, target, tag, kTagKindObject, keyNotPresent().id());
}
void recordNotice(SelectorValue, ObjRef self, ObjRef target, ObjRef atom) {
    record(self, target, tag::Count, kRecordNotice, atom.id());
}

}  // namespace

int32_t recordCount(ObjRef command) { return readField<uint16_t>(command, kRecordCountOffset); }

// Tag and type are read as unsigned 16-bit words, so both come back in the range 0 to 65535.
TDictRecord tDictRecordAt(ObjRef command, int32_t i) {
    const uint32_t at = recordOffset(command, i);
    return {readField<ObjRef>(command, at), readField<uint16_t>(command, at + 4),
            readField<uint16_t>(command, at + 6), readField<int32_t>(command, at + 8)};
}

int32_t reserveCommandRecord(ObjRef command) {
    const int32_t n = recordCount(command);
    const int32_t capacity = readField<uint16_t>(command, kRecordCapacityOffset);
    if (n < capacity) return n;
    if (capacity >= 0xFFFF) {
        raiseError(kErrOutOfMemory, 0);
        return -1;
    }
    setElementCount(command, capacity + 1);
    // The capacity is raised only once the storage has really grown, so it never promises a slot
    // that is not there.
    if (elementCount(command) != capacity + 1) return -1;
    writeField<uint16_t>(command, kRecordCapacityOffset, static_cast<uint16_t>(capacity + 1));
    return n;
}

// Copy and Free belong together: a copy that took no counts would have Free release references it
// never held.
void registerClass_TDictCmd(ClassBuilder& b) {
    b.method(sel::Command::DoIt, &tDictDoIt)
        .method(sel::Command::UndoIt, &tDictUndoIt)
        .method(sel::Object::Copy, &tDictCopy)
        .method(sel::Object::Free, &tDictFree)
        .method(sel::TDictCmd::RecordChangeNotice, &recordChangeNotice)
        .method(sel::TDictCmd::RecordCallback, &recordCallback)
        .method(sel::TDictCmd::RecordValue, &recordValue)
        .method(sel::TDictCmd::RecordShort, &recordShort)
        .method(sel::TDictCmd::RecordLong, &recordLong)
        .method(sel::TDictCmd::RecordFixed, &recordFixed)
        .method(sel::TDictCmd::RecordObject, &recordObject)
        .method(sel::TDictCmd::RecordAbsentKey, &recordAbsentKey)
        .method(sel::TDictCmd::RecordNotice, &recordNotice);
}

void reserveCommandRecords(ObjRef command, int32_t count) {
    const int32_t wanted = recordCount(command) + count;
    const int32_t capacity = readField<uint16_t>(command, kRecordCapacityOffset);
    // With 3 records and a capacity of 4, asking for 1 changes nothing, while asking for 5 grows
    // the storage to 8. The record count stays as it is.
    if (count <= 0 || wanted <= capacity || wanted > 0xFFFF) return;
    setElementCount(command, wanted);
    if (elementCount(command) != wanted) return;
    writeField<uint16_t>(command, kRecordCapacityOffset, static_cast<uint16_t>(wanted));
}
