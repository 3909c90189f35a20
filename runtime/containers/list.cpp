/*
 * Keeps owned object references in the slots of a growable array and lets members be removed while
 * a walk over them is running. Walks raise a depth field through WalkScope; removals read that
 * depth in vacateSlot and either leave a hole or close the gap, and the outermost scope packs the
 * slots again. Inserts make room first and take slot addresses afterwards, because an allocation
 * may move the storage. The sorted variant works on the same slots and passes its order code to
 * the comparison callbacks through shared sort state. Several operations send to self instead of
 * calling directly, so a subclass's override takes part.
 */
#include "runtime/containers/list.h"

#include <algorithm>
#include <cstring>

namespace {

// ---- Slots and bookkeeping ----

int32_t listCount(ObjRef list) { return arrayCount(list); }
// A hole still takes up a slot, so loops over slots and capacity checks use this sum, not the
// member count. With 3 members and 2 holes, slots 0 to 4 are in use.
int32_t usedSlots(ObjRef list) { return arrayCount(list) + listHoles(list); }
void setHoles(ObjRef list, int32_t holes) { writeField<int32_t>(list, kListHolesOffset, holes); }
void setDepth(ObjRef list, int32_t depth) { writeField<int32_t>(list, kListDepthOffset, depth); }

// The first slot's address; valid until the next allocation.
uint8_t* slotsOf(ObjRef list) { return derefObject(list) + baseSizeOf(classOf(list)); }
// Looks up the storage address on each call, so it stays correct after a callback or release has
// moved the data. Loops that keep the result of slotsOf instead must not allocate.
ObjRef slotAt(ObjRef list, int32_t slot) { return readAt<ObjRef>(slotsOf(list) + static_cast<size_t>(slot) * 4); }
void setSlot(ObjRef list, int32_t slot, ObjRef value) {
    writeAt<ObjRef>(slotsOf(list) + static_cast<size_t>(slot) * 4, value);
}

// The first slot from 0 below end that holds value, or -1. Nothing allocates during the scan.
int32_t findSlot(ObjRef list, ObjRef value, int32_t end) {
    const uint8_t* slots = slotsOf(list);
    for (int32_t slot = 0; slot < end; ++slot)
        if (readAt<ObjRef>(slots + static_cast<size_t>(slot) * 4) == value) return slot;
    return -1;
}

// Holes count as occupied here; callers that must not touch one test for kListHole themselves.
bool isOccupiedSlot(ObjRef list, int32_t slot) { return slot >= 0 && slot < usedSlots(list); }

// Capacity follows the storage's slot count.
void resizeSlots(ObjRef list, int32_t slots) {
    setElementCount(list, slots);
    // The capacity is read back from the storage instead of being set to the requested number, so
    // a resize that did not take effect cannot leave a capacity larger than the storage.
    writeField<int32_t>(list, kArrayCapacityOffset, elementCount(list));
}

// Answers whether a free slot exists, growing by 4 slots when none does.
bool makeRoomForOne(ObjRef list) {
    int32_t capacity = arrayCapacity(list);
    if (usedSlots(list) < capacity) return true;
    // Keeps capacity + 4 from overflowing the 32-bit count.
    if (capacity > INT32_MAX - 4) {
        raiseError(kErrOutOfMemory, 0);
        return false;
    }
    resizeSlots(list, capacity + 4);
    // Checked again because the resize may not have happened; the caller inserts only on true.
    return usedSlots(list) < arrayCapacity(list);
}

// Gives back spare slots so that fewer than 4 remain. Shrinking never allocates.
void shrinkList(ObjRef list) {
    int32_t capacity = arrayCapacity(list);
    int32_t spare = capacity - usedSlots(list);
    // Rounds the spare count down to a multiple of 4: with capacity 12 and 6 slots in use, 6 are
    // spare, 4 are given back and 2 remain.
    if (spare >= 4) resizeSlots(list, capacity - (spare & ~3));
}

// Moves the members down in order to the first count slots and zeroes the rest.
void compactList(ObjRef list) {
    // Limits the scan to the storage's capacity, whatever count and holes add up to.
    int32_t used = std::min(usedSlots(list), arrayCapacity(list));
    int32_t to = 0;
    for (int32_t from = 0; from < used; ++from) {
        ObjRef member = slotAt(list, from);
        if (member == kListHole) continue;
        // No reference counts change, since a member only moves to another slot. Slots A, hole, B,
        // hole become A, B, 0, 0 with count 2 and holes 0.
        if (to != from) setSlot(list, to, member);
        ++to;
    }
    for (int32_t slot = to; slot < used; ++slot) setSlot(list, slot, kNullObject);
    // The count is taken from the members actually found, and both fields are set before
    // shrinkList, which works out the spare slots from them.
    setArrayCount(list, to);
    setHoles(list, 0);
    shrinkList(list);
}

// The slot of the index-th member, or -1.
int32_t slotOfMember(ObjRef list, int32_t index) {
    if (index < 0 || index >= listCount(list)) return -1;
    // Without holes, member index and slot are the same, so the scan is needed only while a walk
    // has left holes.
    if (listHoles(list) == 0) return index;
    int32_t used = usedSlots(list);
    const uint8_t* slots = slotsOf(list);
    for (int32_t slot = 0; slot < used; ++slot) {
        if (readAt<ObjRef>(slots + static_cast<size_t>(slot) * 4) == kListHole) continue;
        // Counts index down once per member passed. In slots A, hole, B, index 1 drops to 0 at A,
        // skips the hole and answers slot 2.
        if (index-- == 0) return slot;
    }
    return -1;
}

// Takes the member out of its slot, without releasing it: during a walk the slot becomes a
// hole, otherwise the later slots move down.
void vacateSlot(ObjRef list, int32_t slot) {
    if (listWalkDepth(list) > 0) {
        setSlot(list, slot, kListHole);
        // One more hole and, below, one member fewer leave the number of slots in use unchanged,
        // so a running walk's slot numbers stay valid.
        setHoles(list, listHoles(list) + 1);
    } else {
        int32_t used = usedSlots(list);
        uint8_t* slots = slotsOf(list);
        std::memmove(slots + static_cast<size_t>(slot) * 4, slots + static_cast<size_t>(slot + 1) * 4,
                     static_cast<size_t>(used - slot - 1) * 4);
        // The move leaves a second copy of the last member in the final slot; zeroing it keeps the
        // slots after the members empty.
        writeAt<ObjRef>(slots + static_cast<size_t>(used - 1) * 4, kNullObject);
    }
    setArrayCount(list, listCount(list) - 1);
}

void removeSlot(ObjRef list, int32_t slot) {
    // The member is read first because vacateSlot overwrites its slot. The release comes after the
    // list's fields are consistent again, since releasing may run code that uses this list.
    ObjRef member = slotAt(list, slot);
    vacateSlot(list, slot);
    release(member);
    shrinkList(list);
}

// Raises the walk depth for a scope. When the scope ends, normally or by a failure, the previous
// depth comes back and the outermost walk compacts the list.
class WalkScope {
public:
    // Remembers the depth found on entry. An inner walk finds 1 or more, so its end leaves the
    // holes for the outer walk, whose slot numbers would go wrong if members moved.
    explicit WalkScope(ObjRef list) : fList(list), fSaved(listWalkDepth(list)) { setDepth(list, fSaved + 1); }
    ~WalkScope() {
        setDepth(fList, fSaved);
        if (fSaved == 0 && listHoles(fList) > 0) compactList(fList);
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;

private:
    ObjRef fList;
    int32_t fSaved;
};

// The walk: every slot that is in use when it starts, members and the holes among them, read
// afresh at each step. Holes are skipped; members appended during the walk are not visited.
template <typename Visit>
void walkList(ObjRef list, Visit&& visit) {
    // Taken before any callback runs, which is what keeps appended members out of the walk. The
    // loop also tests the current number of slots in use, so it cannot run past the end should
    // that drop.
    int32_t n = usedSlots(list);
    WalkScope scope(list);
    for (int32_t slot = 0; slot < n && slot < usedSlots(list); ++slot) {
        ObjRef member = slotAt(list, slot);
        if (member != kListHole) visit(member, slot);
    }
}

// ---- MList's operations ----

ObjRef listNewList(SelectorValue, ClassId classId) { return newObject(classId, 0); }

// Goes through NewList by selector, so a class with its own NewList gets it from New as well.
ObjRef listNew(SelectorValue, ClassId classId) { return sendClass(sel::MList::NewList, classId); }

// The copy holds the members only: compacted, with no holes and no walk running.
ObjRef listCopy(SelectorValue selector, ObjRef self) {
    // The copied data repeats the source's holes and walk depth along with its members. The depth
    // is reset and the holes are squeezed out first; then each remaining slot takes its own
    // reference, because the copied handles are not yet counted.
    ObjRef copy = objectCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    setDepth(copy, 0);
    compactList(copy);
    for (int32_t slot = listCount(copy) - 1; slot >= 0; --slot) retain(slotAt(copy, slot));
    return copy;
}

// Each slot is cleared before its member is released, so code run by the release does not find a
// reference this list has already given up. The list object itself is freed last.
void listFree(SelectorValue selector, ObjRef self) {
    int32_t used = std::min(usedSlots(self), arrayCapacity(self));
    for (int32_t slot = 0; slot < used; ++slot) {
        ObjRef member = slotAt(self, slot);
        if (member == kListHole || member == kNullObject) continue;
        setSlot(self, slot, kNullObject);
        release(member);
    }
    objectFree(selector, self);
}

// The position is a slot, clamped to 0 through the slots in use, so a negative one inserts at the
// front and a large one appends. The marker value is refused because it would later be taken for a
// hole; a null object is accepted as a member.
void listInsertAt(SelectorValue, ObjRef self, int32_t slot, int32_t word) {
    const ObjRef object{word};
    if (object == kListHole) return;
    if (!makeRoomForOne(self)) return;
    int32_t used = usedSlots(self);
    slot = std::clamp(slot, 0, used);
    retain(object);
    // Taken only after makeRoomForOne, which may have moved the storage. Inserting at slot 1 with
    // 3 in use then moves 2 entries, slots 1 and 2, up to 2 and 3.
    uint8_t* slots = slotsOf(self);
    std::memmove(slots + static_cast<size_t>(slot + 1) * 4, slots + static_cast<size_t>(slot) * 4,
                 static_cast<size_t>(used - slot) * 4);
    writeAt<ObjRef>(slots + static_cast<size_t>(slot) * 4, object);
    setArrayCount(self, listCount(self) + 1);
}

// Appends after every slot in use, holes included, so a running walk keeps its slots.
void listAppend(SelectorValue, ObjRef self, ObjRef object) {
    // Sent rather than called, so a class that replaces InsertAt sees appends too.
    send(sel::Array::InsertAt, self, usedSlots(self), object.id());
}

// Takes a member index. An index out of range answers 0, which a caller cannot tell from a null
// member.
int32_t listElementAt(SelectorValue, ObjRef self, int32_t index) {
    int32_t slot = slotOfMember(self, index);
    return slot < 0 ? 0 : slotAt(self, slot).id();
}

// Every member becomes a hole under a walk scope of its own, so code run by the releases finds
// a consistent list; the scope's end compacts it.
void listRemoveAllObjects(SelectorValue, ObjRef self) {
    {
        // Members added by code that a release runs land at slot n or later and stay in the list.
        int32_t n = usedSlots(self);
        WalkScope scope(self);
        for (int32_t slot = 0; slot < n && slot < usedSlots(self); ++slot) {
            ObjRef member = slotAt(self, slot);
            if (member == kListHole) continue;
            vacateSlot(self, slot);
            release(member);
        }
    }
    // The scope's end compacts only as the outermost walk. Inside another walk the holes stay and
    // still count as in use, so this call gives back only slots that are really spare.
    shrinkList(self);
}

void listRemoveObjectAt(SelectorValue, ObjRef self, int32_t index) {
    int32_t slot = slotOfMember(self, index);
    if (slot >= 0) removeSlot(self, slot);
}

// Removes only the first slot holding the object; duplicates further on stay. Objects are matched
// by handle, not by Compare.
void listRemoveObject(SelectorValue, ObjRef self, ObjRef object) {
    if (object == kListHole) return;
    int32_t slot = findSlot(self, object, usedSlots(self));
    if (slot >= 0) removeSlot(self, slot);
}

void listForEachObject(SelectorValue, ObjRef self, ListMemberFn callback, void* data) {
    walkList(self, [&](ObjRef member, int32_t slot) { callback(member, data, self, slot); });
}

// An empty list gives the null object, since ElementAt answers 0 for index 0 there.
ObjRef listFirstObject(SelectorValue, ObjRef self) { return ObjRef{send(sel::Array::ElementAt, self, 0)}; }

int32_t listDetect(SelectorValue, ObjRef self, ListMemberFn callback, void* data) {
    // Opens no walk scope, so the depth stays as it was. The bound and the member are read again
    // at each step, as the callback may change the list.
    for (int32_t slot = 0; slot < usedSlots(self); ++slot) {
        ObjRef member = slotAt(self, slot);
        if (member == kListHole) continue;
        if (int32_t result = callback(member, data, self, slot)) return result;
    }
    return 0;
}

int32_t listDetectReverse(SelectorValue, ObjRef self, ListMemberFn callback, void* data) {
    for (int32_t slot = usedSlots(self) - 1; slot >= 0; --slot) {
        // The callback may have shortened the list. If it leaves 2 slots in use while the loop
        // stands at slot 4, slots 3 and 2 are passed over and the search goes on at 1.
        if (slot >= usedSlots(self)) continue;
        ObjRef member = slotAt(self, slot);
        if (member == kListHole) continue;
        if (int32_t result = callback(member, data, self, slot)) return result;
    }
    return 0;
}

// Answers a member index, not a slot: in A, hole, B the object B gives 1, which ElementAt and
// RemoveObjectAt accept. The slot number 2 would not fit them.
int32_t listIndexOfObject(SelectorValue, ObjRef self, ObjRef object) {
    if (object == kListHole) return -1;
    int32_t used = usedSlots(self);
    int32_t index = 0;
    for (int32_t slot = 0; slot < used; ++slot) {
        ObjRef member = slotAt(self, slot);
        if (member == kListHole) continue;
        if (member == object) return index;
        ++index;
    }
    return -1;
}

void listAddFirst(SelectorValue, ObjRef self, ObjRef object) {
    send(sel::Array::InsertAt, self, 0, object.id());
}

void listSendToAll(SelectorValue, ObjRef self, SelectorValue selector, int32_t argument) {
    walkList(self, [&](ObjRef member, int32_t) {
        // A null member has no class to look a method up in. For the others the lookup is made per
        // member, because classes may differ within one list.
        if (member == kNullObject) return;
        callBroadcast(methodFor(classOf(member), selector), selector, member, argument, self);
    });
}

// Every slot in use, holes included, so members behind holes are replaced too.
void listReplaceObject(SelectorValue, ObjRef self, ObjRef old, ObjRef fresh) {
    if (old == kListHole || fresh == kListHole) return;
    for (int32_t slot = 0; slot < usedSlots(self); ++slot) {
        if (slotAt(self, slot) != old) continue;
        // The new object is retained before the old one is released, so replacing an object by
        // itself cannot drop its last reference on the way. The slot is already updated when the
        // release runs.
        retain(fresh);
        setSlot(self, slot, fresh);
        release(old);
    }
}

// Takes a slot, as the walk callbacks receive it, not a member index. A slot outside those in use,
// or one that has become a hole, is left alone.
void listReplaceAt(SelectorValue, ObjRef self, int32_t slot, ObjRef object) {
    if (!isOccupiedSlot(self, slot) || object == kListHole) return;
    ObjRef previous = slotAt(self, slot);
    if (previous == kListHole) return;
    retain(object);
    setSlot(self, slot, object);
    release(previous);
}

int32_t listObjectCount(SelectorValue, ObjRef self) { return listCount(self); }

// ---- MListExt ----

int16_t listSortOrder(ObjRef list) { return readField<int16_t>(list, kListSortOrderOffset); }

// Works on the raw data address the sort routines pass around, so the class is read from the data
// itself and no handle is needed.
uint8_t* slotAddress(uint8_t* body, int32_t slot) {
    return body + baseSizeOf(classOfData(body)) + static_cast<size_t>(slot) * 4;
}

// The current key is the object in primary and the sort order in secondary. Holes order after
// every member, so sorting or searching while a walk runs never sends to the hole marker.
int32_t listCompare(uint8_t* body, int32_t i) {
    // A result above 0 means the key orders after slot i. The hole test comes before the order
    // code, so holes go last in both directions: a hole as key against a member gives 1 - 0 = 1. A
    // non-zero order swaps the operands, which reverses the order.
    const SortKey& key = currentSortKey();
    const ObjRef member = readAt<ObjRef>(slotAddress(body, i));
    const ObjRef keyObject{key.primary};
    if (keyObject == kListHole || member == kListHole)
        return (keyObject == kListHole) - (member == kListHole);
    return key.secondary == 0 ? compareObjects(keyObject, member) : compareObjects(member, keyObject);
}

// Copies the handle into the key, so a later swap that moves slot k does not change what is being
// compared against.
void listTakeKey(uint8_t* body, int32_t k) { currentSortKey().primary = readAt<int32_t>(slotAddress(body, k)); }

void listSwap(uint8_t* body, int32_t i, int32_t j) {
    ObjRef a = readAt<ObjRef>(slotAddress(body, i));
    writeAt<ObjRef>(slotAddress(body, i), readAt<ObjRef>(slotAddress(body, j)));
    writeAt<ObjRef>(slotAddress(body, j), a);
}

// Callbacks and key are state shared by every sort, so the callers first put a ScopedSortState in
// place; a member's Compare may itself sort or search something.
void installListComparator(ObjRef list) {
    setSortCallbacks(&listCompare, &listTakeKey, &listSwap);
    currentSortKey().secondary = listSortOrder(list);
}

// The answer is a slot, holes included, which is the position InsertAt expects. The members must
// already lie in the list's stored order, and the lock keeps the data address fixed while
// comparisons run. An empty list searches the empty range 0 to -1.
bool extFindPosition(SelectorValue, ObjRef self, int32_t object, int32_t* index) {
    ScopedSortState saved;
    ObjectLock lock(self);
    installListComparator(self);
    currentSortKey().primary = object;
    return binarySearchSorted(lock.data(), 0, usedSlots(self) - 1, index);
}

// Whether an equal member was found is ignored, so duplicates are kept. Both steps are sent, so
// overrides of either one apply.
void extAdd(SelectorValue, ObjRef self, int32_t object) {
    int32_t index = 0;
    send(sel::Array::FindPosition, self, object, &index);
    send(sel::Array::InsertAt, self, index, object);
}

void extSortMembers(SelectorValue, ObjRef self, int32_t order) {
    // Stored before the comparator is installed, because that reads the order from the field. It
    // stays in the list and also steers later searches and adds.
    writeField<int16_t>(self, kListSortOrderOffset, static_cast<int16_t>(order));
    ScopedSortState saved;
    ObjectLock lock(self);
    installListComparator(self);
    quickSort(lock.data(), 0, usedSlots(self) - 1);
}

int32_t appendToList(ObjRef member, void* data, ObjRef, int32_t) {
    send(sel::Atom::Append, *static_cast<ObjRef*>(data), member);
    return 0;
}

// The callback gets the address of the local self, which is valid as the walk ends before this
// returns. Members go in by Append, in the other list's order, without a search for a sorted
// position.
void extAddAllFrom(SelectorValue, ObjRef self, ObjRef other) {
    send(sel::MList::ForEachObject, other, &appendToList, &self);
}

// Takes slots, and shifts those between by one: moving 0 to 2 in A, B, C, D gives B, C, A, D. The
// same handles stay in the list, so no reference counts change; holes shift along with members.
void extMoveObject(SelectorValue, ObjRef self, int32_t from, int32_t to) {
    if (!isOccupiedSlot(self, from) || !isOccupiedSlot(self, to) || from == to) return;
    ObjRef moving = slotAt(self, from);
    if (from < to)
        for (int32_t s = from; s < to; ++s) setSlot(self, s, slotAt(self, s + 1));
    else
        for (int32_t s = from; s > to; --s) setSlot(self, s, slotAt(self, s - 1));
    setSlot(self, to, moving);
}

void extReverse(SelectorValue, ObjRef self) {
    // Swaps whole slots from both ends inwards, holes included; with an odd number in use the
    // middle one stays.
    for (int32_t i = 0, j = usedSlots(self) - 1; i < j; ++i, --j) {
        ObjRef a = slotAt(self, i);
        setSlot(self, i, slotAt(self, j));
        setSlot(self, j, a);
    }
}

void extSwapObjects(SelectorValue, ObjRef self, int32_t a, int32_t b) {
    if (!isOccupiedSlot(self, a) || !isOccupiedSlot(self, b)) return;
    ObjRef first = slotAt(self, a);
    setSlot(self, a, slotAt(self, b));
    setSlot(self, b, first);
}

ObjRef extNewWithInstances(SelectorValue, ClassId classId, ClassId memberClass, int32_t n) {
    NewObject list(sendClass(sel::Object::New, classId));
    if (!list) return kNullObject;
    for (int32_t i = 0; i < n; ++i) {
        NewObject member(sendClass(sel::Object::NewWithCount, memberClass, 0));
        if (!member) return kNullObject;
        // Append answers nothing, so the count before and after shows whether the member went in.
        // The guard gives the member up only once that is certain.
        int32_t before = listCount(list.get());
        send(sel::Atom::Append, list.get(), member.get());
        if (listCount(list.get()) != before + 1) return kNullObject;
        member.take();
    }
    return list.take();
}

// Members pairwise, then the longer list orders after the shorter; lists of other classes by
// handle order.
int32_t extCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (!isKindOf(self, cls::MListExt) || !isKindOf(other, cls::MListExt))
        return self < other ? -1 : self > other ? 1 : 0;
    int32_t n = std::min(listCount(self), listCount(other));
    for (int32_t i = 0; i < n; ++i) {
        // Indices are turned into slots again at every step, because either list may contain holes
        // and a member's Compare may change them.
        int32_t a = slotOfMember(self, i);
        int32_t b = slotOfMember(other, i);
        if (a < 0 || b < 0) break;  // a compare shortened a list
        if (int32_t c = compareObjects(slotAt(self, a), slotAt(other, b))) return c;
    }
    int32_t ca = listCount(self);
    int32_t cb = listCount(other);
    return ca > cb ? 1 : ca < cb ? -1 : 0;
}

}  // namespace

ObjRef newList(ClassId id) { return sendClass(sel::MList::NewList, id); }

ObjRef newListWithRoom(ClassId id, int32_t slots) {
    // The direct allocation below stands in for listNewList only. A class with another NewList
    // must run that one, and then gets no extra room.
    if (!isDeclaredClass(id) || methodFor(id, sel::MList::NewList.value) != reinterpret_cast<Method>(&listNewList))
        return newList(id);
    // The room is given in bytes, 4 per slot, with the slots held to 0 through 4096: a request for
    // 5000 reserves 16384 bytes and a negative one none.
    return newObjectWithRoom(id, 0, std::clamp(slots, 0, 4096) * 4);
}

bool listInvariantsHold(ObjRef list) {
    if (listWalkDepth(list) != 0 || listHoles(list) != 0) return false;
    int32_t count = listCount(list);
    int32_t capacity = arrayCapacity(list);
    // Has to come before the loops: it proves that every slot up to the capacity lies inside the
    // storage they read.
    if (count < 0 || count > capacity || capacity > elementCount(list)) return false;
    for (int32_t slot = 0; slot < count; ++slot)
        if (slotAt(list, slot) == kListHole) return false;
    for (int32_t slot = count; slot < capacity; ++slot)
        if (slotAt(list, slot) != kNullObject) return false;
    return true;
}

void registerClass_MList(ClassBuilder& b) {
    b.method(sel::Object::New, &listNew)
        .method(sel::Object::Copy, &listCopy)
        .method(sel::Object::Free, &listFree)
        .method(sel::Atom::Append, &listAppend)
        .method(sel::Array::ElementAt, &listElementAt)
        .method(sel::Array::InsertAt, &listInsertAt)
        .method(sel::MList::RemoveAllObjects, &listRemoveAllObjects)
        .method(sel::MList::RemoveObjectAt, &listRemoveObjectAt)
        .method(sel::MList::RemoveObject, &listRemoveObject)
        .method(sel::MList::ForEachObject, &listForEachObject)
        .method(sel::MList::FirstObject, &listFirstObject)
        .method(sel::MList::Detect, &listDetect)
        .method(sel::MList::IndexOfObject, &listIndexOfObject)
        .method(sel::MList::AddFirst, &listAddFirst)
        .method(sel::MList::DetectReverse, &listDetectReverse)
        .method(sel::MList::SendToAll, &listSendToAll)
        .method(sel::MList::ReplaceObject, &listReplaceObject)
        .method(sel::MList::ReplaceAt, &listReplaceAt)
        .method(sel::MList::ObjectCount, &listObjectCount)
        .method(sel::MList::NewList, &listNewList);
}

// Add and FindPosition belong to the sorted list only; inserting, removing and walking come from
// MList's functions above, so sorted lists follow the same hole rules.
void registerClass_MListExt(ClassBuilder& b) {
    b.method(sel::Object::Compare, &extCompare)
        .method(sel::Array::Add, &extAdd)
        .method(sel::Array::FindPosition, &extFindPosition)
        .method(sel::MListExt::AddAllFrom, &extAddAllFrom)
        .method(sel::MListExt::MoveObject, &extMoveObject)
        .method(sel::MListExt::Reverse, &extReverse)
        .method(sel::MListExt::SortMembers, &extSortMembers)
        .method(sel::MListExt::SwapObjects, &extSwapObjects)
        .method(sel::MListExt::NewWithInstances, &extNewWithInstances);
}
