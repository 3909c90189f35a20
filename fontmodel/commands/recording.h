// Recording commands: an edit is made undoable by recording it as it happens. Every record holds
// the value that is not currently in place, so doing and undoing are the same swap walked in
// opposite directions.
//
// PsOpCommand: count i32 (8), then records of 5 words {kind (1 replace an element, 2 exchange two
// elements), target (counted), object (counted; kind 1 the element not in place), index, second
// index}.
// MDictCmd: capacity u16 (8), count u16 (10), entries of 4 words {target, key, value (counted:
// the value not in place, or "DictChanged" / "KeyNotPresent"), callback word}; target and key
// counted.
// TDictCmd: capacity u16 (8), count u16 (10), records of 12 bytes {target (counted), tag u16,
// type u16, value}. The type word is an entry's whole flag word (kind in the low byte 1 integer,
// 2 Fixed, 3 16-bit, 4 object; bit 14 uncounted, bit 15 transient) or a record kind of its own:
// 5 a change notice, 6 a callback. The value is counted when (type & 0x40FF) is 4 or the low byte
// is 5. The swap reads and restores the whole flag word, so an entry removed and put back keeps
// its uncounted and transient bits.
// EDictCommand: a TDictCmd that also holds the character (12), its working copy (16), an operation
// list (20, a PsOpCommand) and a composite (24, a MultiDoCommand), all counted; the records start
// after them.
#pragma once
#include "fontmodel/selectors.h"
#include "runtime/containers/tagdict.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kPsOpCountOffset = 8;
inline constexpr int32_t kPsOpRecordSize = 20;
inline constexpr uint32_t kRecordCapacityOffset = 8;
inline constexpr uint32_t kRecordCountOffset = 10;
inline constexpr int32_t kMDictEntrySize = 16;
inline constexpr int32_t kTDictRecordSize = 12;
inline constexpr uint32_t kEditCharacterOffset = 12;
inline constexpr uint32_t kEditCopyOffset = 16;
inline constexpr uint32_t kEditOperationsOffset = 20;
inline constexpr uint32_t kEditCompositeOffset = 24;

// The kind of a PsOpCommand record.
enum class PsOpKind : int32_t { Replace = 1, Exchange = 2 };

// The kinds of a TDictCmd record beyond the tag-entry kinds (kTagKindInteger .. kTagKindObject).
enum TDictRecordKind : int32_t { kRecordNotice = 5, kRecordCallback = 6 };

struct TDictRecord {
    ObjRef target;
    int32_t tag;
    int32_t type;
    int32_t value;
};

// True when a TDictCmd record of this type owns a counted reference to its value.
inline bool recordValueCounts(int32_t type) {
    return (type & (kTagUncounted | kTagKindMask)) == kTagKindObject || (type & kTagKindMask) == kRecordNotice;
}

int32_t recordCount(ObjRef command);
TDictRecord tDictRecordAt(ObjRef command, int32_t i);
int32_t psOpRecordCount(ObjRef command);

// The parts of an EDictCommand.
inline ObjRef editCharacter(ObjRef command) { return readField<ObjRef>(command, kEditCharacterOffset); }
inline ObjRef editWorkingCopy(ObjRef command) { return readField<ObjRef>(command, kEditCopyOffset); }
inline ObjRef editOperations(ObjRef command) { return readField<ObjRef>(command, kEditOperationsOffset); }
inline ObjRef editComposite(ObjRef command) { return readField<ObjRef>(command, kEditCompositeOffset); }

// Shared by MDictCmd and TDictCmd: makes room for one more record (the storage grows by one) and
// answers its index, the present count; the caller writes it and raises the count. The 16-bit
// capacity is checked: -108 when full (and -1 answered).
int32_t reserveCommandRecord(ObjRef command);
// Makes room for count more records at once, for a caller that knows how many it will record:
// the storage grows once instead of once a record. Room the 16-bit capacity cannot hold is left to
// reserveCommandRecord to refuse.
void reserveCommandRecords(ObjRef command, int32_t count);
