// Lists: members, growth and shrinking, walks that remove members, and the sorted list.
#include <gtest/gtest.h>

#include "runtime/containers/list.h"

#include <algorithm>
#include <vector>

namespace {

// Drives reference-counting lists through message sends and checks members, room and counts after
// each change. Most tests hold one reference to every member through a fixture, so a count of 1 at
// the end means the lists gave all of theirs back. Walk tests hand a record to a callback that
// edits the list while it is being walked; removed members then leave holes, which are closed once
// the outermost walk ends, by return or by failure. A freed object is known by the count word left
// in its handle record.
bool isFreed(ObjRef h) { return handleRecord(h)->countWord == 0xDEAD; }

// Members for a test: kept alive by the fixture's own reference, in handle order.
struct Members {
    explicit Members(int n) {
        for (int i = 0; i < n; ++i) list.push_back(retain(newObject(cls::TestPooled, 0)));
        // Gives m[0] < m[1] and so on whatever handles were dealt out, which the comparing and
        // sorting tests rely on.
        std::sort(list.begin(), list.end());
    }
    ~Members() {
        for (ObjRef h : list) release(h);
    }
    ObjRef operator[](size_t i) const { return list[i]; }
    std::vector<ObjRef> list;
};

// The caller owns the list returned. Each append takes a reference, so a member given twice is
// counted twice.
ObjRef listOf(const std::vector<ObjRef>& members, ClassId id = cls::MList) {
    ObjRef list = retain(newList(id));
    for (ObjRef m : members) send(sel::Atom::Append, list, m);
    return list;
}

// Used once no walk is running, when there are no holes and the first n slots are exactly the
// members.
std::vector<ObjRef> membersOf(ObjRef list) {
    std::vector<ObjRef> members;
    int32_t n = send(sel::MList::ObjectCount, list);
    for (int32_t i = 0; i < n; ++i) members.push_back(ObjRef{send(sel::Array::ElementAt, list, i)});
    return members;
}

// What a walk saw, and what its callback does to the list.
struct Walk {
    explicit Walk(ObjRef l) : list(l) {}
    ObjRef list;
    std::vector<ObjRef> seen;
    std::vector<ObjRef> nestedSeen;
    ObjRef trigger{};        // the member whose visit runs the callback's action
    ObjRef removeOnVisit{};  // a member the action removes or replaces
    ObjRef appendOnVisit{};  // a member the action appends
    // Stays at -1 if the callback's action never ran.
    int32_t holesInNested = -1;
    // Retained by the callback and released by the test.
    ObjRef copy{};
};

// Records apart from the outer walk, so that the two orders can be compared separately.
int32_t recordNested(ObjRef member, void* data, ObjRef, int32_t) {
    static_cast<Walk*>(data)->nestedSeen.push_back(member);
    return 0;
}

TEST(Lists, GrowByFourAndShrinkToFewerThanFourSpare) {
    Members m(8);
    ObjRef list = listOf({m[0], m[1], m[2], m[3]});
    EXPECT_EQ(arrayCapacity(list), 4);
    send(sel::Atom::Append, list, m[4]);  // the fifth member
    EXPECT_EQ(arrayCapacity(list), 8);
    // The element count covers all slots, used or spare, so it is 8 with five members.
    EXPECT_EQ(elementCount(list), 8);
    // Four spare slots are one too many, so a whole step of four is given back.
    send(sel::MList::RemoveObjectAt, list, 0);  // 4 members in 8 slots
    EXPECT_EQ(arrayCapacity(list), 4);
    send(sel::MList::RemoveAllObjects, list);
    EXPECT_EQ(arrayCapacity(list), 0);

    // Capacity 8 with everything removed: 0. Capacity 6 (as stored in a file): 2 left.
    for (ObjRef h : m.list) send(sel::Atom::Append, list, h);
    EXPECT_EQ(arrayCapacity(list), 8);
    send(sel::MList::RemoveAllObjects, list);
    EXPECT_EQ(arrayCapacity(list), 0);
    ObjRef six = retain(sendClass(sel::Object::NewWithCount, cls::MList, 6));
    // The six slots become pure room once the member count is 0; taking off four leaves the 2
    // expected below.
    setArrayCount(six, 0);
    send(sel::MList::RemoveAllObjects, six);
    EXPECT_EQ(arrayCapacity(six), 2);
    release(six);
    release(list);
    EXPECT_EQ(getReferenceCount(m[0]), 1);
}

// A list made with room is the same empty list; its first members go in without moving it, even
// with a neighbour right above, and the fifth grows it by four as usual.
TEST(Lists, AListMadeWithRoomTakesItsFirstMembersInPlace) {
    Members m(5);
    const ObjRef plain = retain(newList(cls::MListExt));
    const ObjRef roomy = retain(newListWithRoom(cls::MListExt, 4));
    const ObjRef neighbour = newBlock(8);
    ASSERT_NE(roomy, kNullObject);
    EXPECT_EQ(classOf(roomy), cls::MListExt);
    // The extra room shows neither in the block size nor in the capacity.
    EXPECT_EQ(blockSize(roomy), blockSize(plain));
    EXPECT_EQ(arrayCapacity(roomy), 0);
    EXPECT_TRUE(listInvariantsHold(roomy));
    // A copy, not a reference, so it keeps the old position while the list changes.
    const HandleRecord before = *handleRecord(roomy);
    for (int i = 0; i < 4; ++i) send(sel::Atom::Append, roomy, m[i]);
    // The same zone and offset mean the data did not move while four members went in.
    EXPECT_EQ(handleRecord(roomy)->zone, before.zone);
    EXPECT_EQ(handleRecord(roomy)->dataOffset, before.dataOffset);
    EXPECT_EQ(arrayCapacity(roomy), 4);
    // Only now is the room used up, so the position is no longer checked from here on.
    send(sel::Atom::Append, roomy, m[4]);
    EXPECT_EQ(arrayCapacity(roomy), 8);
    EXPECT_EQ(membersOf(roomy), m.list);
    release(roomy);
    release(plain);
    freeBlock(neighbour);
    EXPECT_EQ(getReferenceCount(m[0]), 1);
}

TEST(Lists, MembersIndicesAndReplacement) {
    Members m(3);
    ObjRef list = listOf({m[0], m[1], m[0]});
    // One reference from the fixture and one for each of the two slots.
    EXPECT_EQ(getReferenceCount(m[0]), 3);
    EXPECT_EQ(send(sel::MList::IndexOfObject, list, m[0]), 0);  // the first of two
    EXPECT_EQ(send(sel::MList::IndexOfObject, list, m[2]), -1);
    send(sel::MList::AddFirst, list, m[2]);
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[2], m[0], m[1], m[0]}));
    EXPECT_EQ(send(sel::MList::FirstObject, list), m[2]);
    send(sel::MList::ReplaceObject, list, m[0], m[1]);  // every occurrence
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[2], m[1], m[1], m[1]}));
    EXPECT_EQ(getReferenceCount(m[0]), 1);
    // The fixture's reference and three slots: the one m[1] had and the two taken over from m[0].
    EXPECT_EQ(getReferenceCount(m[1]), 4);
    send(sel::MList::ReplaceAt, list, 0, m[0]);
    EXPECT_EQ(getReferenceCount(m[2]), 1);
    send(sel::MList::RemoveObject, list, m[1]);  // the first slot holding it
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[0], m[1], m[1]}));
    send(sel::MList::RemoveObject, list, m[2]);  // absent: nothing
    EXPECT_EQ(send(sel::MList::ObjectCount, list), 3);
    release(list);
    EXPECT_EQ(getReferenceCount(m[1]), 1);
}

TEST(Lists, ReplacingTheOnlyReferenceWithItselfKeepsItAlive) {
    ObjRef a = newObject(cls::TestPooled, 0);
    ObjRef list = listOf({a});
    // The new object was not retained here, so the list holds the only reference.
    EXPECT_EQ(getReferenceCount(a), 1);
    // Releasing the old member before retaining the new one would bring the count to 0 and free
    // the object still in the slot.
    send(sel::MList::ReplaceObject, list, a, a);
    EXPECT_FALSE(isFreed(a));
    EXPECT_EQ(getReferenceCount(a), 1);
    release(list);
    EXPECT_TRUE(isFreed(a));
}

int32_t removeGivenMember(ObjRef member, void* data, ObjRef list, int32_t) {
    static_cast<Walk*>(data)->seen.push_back(member);
    // The handle stays good after this, because the fixture still holds the member.
    send(sel::MList::RemoveObject, list, member);
    return 0;
}

TEST(Lists, AWalkMayRemoveTheMemberItIsGiven) {
    Members m(5);
    ObjRef list = listOf(m.list);
    Walk walk{list};
    send(sel::MList::ForEachObject, list, &removeGivenMember, &walk);
    // A removal leaves its slot empty instead of moving the later members down; if they moved, the
    // walk would pass over every second one.
    EXPECT_EQ(walk.seen, m.list);  // every member once
    EXPECT_EQ(send(sel::MList::ObjectCount, list), 0);
    EXPECT_EQ(listHoles(list), 0);
    EXPECT_TRUE(listInvariantsHold(list));
    EXPECT_EQ(getReferenceCount(m[0]), 1);
    release(list);
}

// Removes a member not yet reached and a member already visited, then walks the list again from
// inside: the nested walk sees the holes and skips them, and compaction waits for the outer walk.
int32_t removeThenWalkAgain(ObjRef member, void* data, ObjRef list, int32_t) {
    auto* walk = static_cast<Walk*>(data);
    walk->seen.push_back(member);
    // The edits run once, on the visit to the trigger; other visits are only recorded.
    if (member != walk->trigger) return 0;
    send(sel::MList::RemoveObject, list, walk->removeOnVisit);  // later member
    send(sel::MList::RemoveObjectAt, list, 0);                  // the first, visited
    send(sel::MList::ForEachObject, list, &recordNested, walk);
    // The slots are now empty, m[1], m[2], empty, m[4]. Closing the holes when the nested walk
    // ends would move m[2] to slot 1, where the outer walk already is, and it would never be seen.
    walk->holesInNested = listHoles(list);
    return 0;
}

TEST(Lists, NestedWalksSeeEveryRemainingMember) {
    Members m(5);
    ObjRef list = listOf(m.list);
    Walk walk{list};
    walk.trigger = m[1];
    walk.removeOnVisit = m[3];
    send(sel::MList::ForEachObject, list, &removeThenWalkAgain, &walk);
    EXPECT_EQ(walk.seen, (std::vector<ObjRef>{m[0], m[1], m[2], m[4]}));
    // All three members left, the last included (a walk of count slots would miss it).
    EXPECT_EQ(walk.nestedSeen, (std::vector<ObjRef>{m[1], m[2], m[4]}));
    // Read inside the callback, as the count goes back to 0 when the outer walk is done.
    EXPECT_EQ(walk.holesInNested, 2);
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[1], m[2], m[4]}));
    EXPECT_TRUE(listInvariantsHold(list));
    release(list);
}

// During a walk with holes: the append goes after every slot in use (not into the middle, where
// the walk would meet it), ReplaceObject reaches members behind holes, and a copy holds the
// members only.
int32_t editDuringWalk(ObjRef member, void* data, ObjRef list, int32_t) {
    auto* walk = static_cast<Walk*>(data);
    walk->seen.push_back(member);
    if (member != walk->trigger) return 0;
    // Traced from m[0] to m[3]: the two removals empty slots 0 and 1, the append goes to slot 4,
    // and the replacement turns m[3] in slot 3 into m[4].
    send(sel::MList::RemoveObjectAt, list, 0);
    send(sel::MList::RemoveObject, list, member);
    send(sel::Atom::Append, list, walk->appendOnVisit);
    send(sel::MList::ReplaceObject, list, walk->removeOnVisit, walk->appendOnVisit);
    // Retained so that the copy outlives the callback and the test can look at it after the walk.
    walk->copy = retain(send(sel::Object::Copy, list));
    return 0;
}

TEST(Lists, AppendReplaceAndCopyDuringAWalk) {
    Members m(5);
    ObjRef list = listOf({m[0], m[1], m[2], m[3]});
    Walk walk{list};
    walk.trigger = m[1];
    walk.appendOnVisit = m[4];
    walk.removeOnVisit = m[3];  // replaced by m[4]
    send(sel::MList::ForEachObject, list, &editDuringWalk, &walk);
    // m[4] is seen once, in slot 3. The one appended in slot 4 lies beyond the slots in use when
    // the walk began and is not visited.
    EXPECT_EQ(walk.seen, (std::vector<ObjRef>{m[0], m[1], m[2], m[4]}));  // m[3] became m[4]
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[2], m[4], m[4]}));
    EXPECT_EQ(getReferenceCount(m[3]), 1);
    EXPECT_TRUE(listInvariantsHold(list));

    ASSERT_NE(walk.copy, kNullObject);
    // The copy was taken in the middle of a walk, yet it must not carry over the walk depth, which
    // would fail this check.
    EXPECT_TRUE(listInvariantsHold(walk.copy));
    EXPECT_EQ(membersOf(walk.copy), (std::vector<ObjRef>{m[2], m[4], m[4]}));
    EXPECT_EQ(getReferenceCount(m[4]), 5);  // fixture, two in the list, two in the copy
    release(walk.copy);
    release(list);
    EXPECT_EQ(getReferenceCount(m[4]), 1);
    EXPECT_EQ(getReferenceCount(m[2]), 1);
}

int32_t removeAllOnTrigger(ObjRef member, void* data, ObjRef list, int32_t) {
    auto* walk = static_cast<Walk*>(data);
    walk->seen.push_back(member);
    if (member == walk->trigger) {
        // Makes a hole first, so that removing everything has to pass over an empty slot.
        send(sel::MList::RemoveObjectAt, list, 0);
        send(sel::MList::RemoveAllObjects, list);
    }
    return 0;
}

TEST(Lists, RemoveAllDuringAWalkPassesOverHoles) {
    Members m(4);
    ObjRef list = listOf(m.list);
    Walk walk{list};
    walk.trigger = m[1];
    send(sel::MList::ForEachObject, list, &removeAllOnTrigger, &walk);
    // The members not yet reached are gone, so the walk visits nothing more.
    EXPECT_EQ(walk.seen, (std::vector<ObjRef>{m[0], m[1]}));
    EXPECT_EQ(send(sel::MList::ObjectCount, list), 0);
    EXPECT_EQ(arrayCapacity(list), 0);
    EXPECT_TRUE(listInvariantsHold(list));
    for (ObjRef h : m.list) EXPECT_EQ(getReferenceCount(h), 1);
    release(list);
}

int32_t removeThenRaise(ObjRef member, void* data, ObjRef list, int32_t) {
    send(sel::MList::RemoveObject, list, member);
    // Raised after the removal, so two holes are open when the walk is cut short at slot 1.
    if (member == static_cast<Walk*>(data)->trigger) raiseError(kErrOutOfMemory, 7);
    return 0;
}

TEST(Lists, AFailureInAWalkRestoresTheDepthAndCompacts) {
    Members m(4);
    ObjRef list = listOf(m.list);
    Walk walk{list};
    walk.trigger = m[1];
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::MList::ForEachObject, list, &removeThenRaise, &walk); },
                                     &failure));
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_EQ(failure.value, 7);
    // The holes at slots 0 and 1 are closed although the walk never returned normally.
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[2], m[3]}));
    // A depth left above 0 by the failure would be caught here.
    EXPECT_TRUE(listInvariantsHold(list));
    release(list);
}

// Adding 100 makes the answer non-zero even for slot 0 and lets it show the slot: a stop at slot 1
// gives 101.
int32_t stopAt(ObjRef member, void* data, ObjRef, int32_t slot) {
    auto* walk = static_cast<Walk*>(data);
    walk->seen.push_back(member);
    return member == walk->trigger ? slot + 100 : 0;
}

TEST(Lists, DetectAnswersTheFirstNonZeroResultFromEitherEnd) {
    Members m(3);
    ObjRef list = listOf(m.list);
    Walk walk{list};
    walk.trigger = m[1];
    EXPECT_EQ(send(sel::MList::Detect, list, &stopAt, &walk), 101);
    EXPECT_EQ(walk.seen, (std::vector<ObjRef>{m[0], m[1]}));
    walk.seen.clear();
    // From the far end the answer is still 101, because the callback is given the slot number and
    // not the number of visits so far.
    EXPECT_EQ(send(sel::MList::DetectReverse, list, &stopAt, &walk), 101);
    EXPECT_EQ(walk.seen, (std::vector<ObjRef>{m[2], m[1]}));
    // No member is null, so every visit answers 0 and the walk runs to its end.
    walk.trigger = kNullObject;
    EXPECT_EQ(send(sel::MList::Detect, list, &stopAt, &walk), 0);
    release(list);
}

// SendToAll sends the selector with (argument, list): here Array::InsertAt (slot, object) puts
// the outer list into each member list.
TEST(Lists, SendToAllSendsTheArgumentAndTheList) {
    ObjRef inner[2] = {newList(), newList()};
    ObjRef outer = listOf({inner[0], inner[1]});
    // The 0 arrives as the slot and the outer list as the object to insert.
    send(sel::MList::SendToAll, outer, sel::Array::InsertAt.value, 0);
    for (ObjRef l : inner) EXPECT_EQ(membersOf(l), (std::vector<ObjRef>{outer}));
    // Each inner list holds the outer one, which holds them in turn. Emptying them breaks the
    // cycle; otherwise the release below would leave the outer list with two references and
    // nothing would be freed.
    for (ObjRef l : inner) send(sel::MList::RemoveAllObjects, l);
    release(outer);
}

TEST(Lists, CompareMoveReverseAndSwap) {
    Members m(3);
    ObjRef x = listOf({m[0]}, cls::MListExt);
    ObjRef xy = listOf({m[0], m[1]}, cls::MListExt);
    // All members of the shorter list match, so the length decides and the shorter comes first.
    EXPECT_EQ(compareObjects(x, xy), -1);
    EXPECT_EQ(compareObjects(xy, x), 1);
    ObjRef y = listOf({m[1]}, cls::MListExt);
    EXPECT_EQ(compareObjects(x, y), -1);  // members decide before lengths
    release(y);
    release(x);
    release(xy);

    // The last column gives indices into the fixture after the move: taking slot 0 out and putting
    // it at 2 gives 1, 2, 0. Moving a slot to itself, or to 7 in a list of three, leaves the order
    // alone.
    struct Case {
        int32_t from, to;
        std::vector<size_t> after;
    } moves[] = {{0, 2, {1, 2, 0}}, {2, 0, {2, 0, 1}}, {1, 1, {0, 1, 2}}, {0, 7, {0, 1, 2}}};
    for (const Case& c : moves) {
        // A fresh list for each row, so that moves do not add up.
        ObjRef list = listOf(m.list, cls::MListExt);
        send(sel::MListExt::MoveObject, list, c.from, c.to);
        std::vector<ObjRef> expected;
        for (size_t i : c.after) expected.push_back(m[i]);
        EXPECT_EQ(membersOf(list), expected) << c.from << "->" << c.to;
        release(list);
    }
    ObjRef list = listOf(m.list, cls::MListExt);
    send(sel::MListExt::Reverse, list);
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[2], m[1], m[0]}));
    // The reversed list is m[2], m[1], m[0]; swapping its ends brings back the first order.
    send(sel::MListExt::SwapObjects, list, 0, 2);
    EXPECT_EQ(membersOf(list), m.list);
    release(list);
    EXPECT_EQ(getReferenceCount(m[0]), 1);
}

TEST(Lists, SortedInsertionInEitherOrder) {
    Members m(5);
    for (int16_t order : {0, 1}) {
        ObjRef list = listOf({m[3], m[0], m[4], m[1]}, cls::MListExt);
        // The order given here stays with the list, and the two adds below place their members by
        // it.
        send(sel::MListExt::SortMembers, list, order);
        send(sel::Array::Add, list, m[2].id());
        send(sel::Array::Add, list, m[0].id());  // an equal member goes in front of the one found
        std::vector<ObjRef> expected = {m[0], m[0], m[1], m[2], m[3], m[4]};
        // Both entries for m[0] are the same handle, so turning the ascending list round gives the
        // descending one exactly.
        if (order != 0) std::reverse(expected.begin(), expected.end());
        EXPECT_EQ(membersOf(list), expected) << order;
        int32_t index = -1;
        EXPECT_TRUE(send(sel::Array::FindPosition, list, m[4].id(), &index));
        // The largest handle is last of six in ascending order and first in descending order.
        EXPECT_EQ(index, order == 0 ? 5 : 0);
        release(list);
    }
}

TEST(Lists, AddAllFromAppendsInOrderEvenFromItself) {
    Members m(2);
    ObjRef list = listOf(m.list, cls::MListExt);
    // The list is source and target at once. The number to append must be settled beforehand, as
    // each append makes the list longer and the end would never be reached.
    send(sel::MListExt::AddAllFrom, list, list);
    EXPECT_EQ(membersOf(list), (std::vector<ObjRef>{m[0], m[1], m[0], m[1]}));
    release(list);
}

TEST(Lists, NewWithInstancesMakesFreshMembersOrNothing) {
    ObjRef list = retain(sendClass(sel::MListExt::NewWithInstances, cls::MListExt, cls::TestAtom, 3));
    ASSERT_EQ(send(sel::MList::ObjectCount, list), 3);
    // Takes no references, so the members still depend on the list alone and the release below
    // frees them.
    std::vector<ObjRef> made = membersOf(list);
    for (ObjRef h : made) {
        EXPECT_TRUE(isMemberOf(h, cls::TestAtom));
        EXPECT_EQ(getReferenceCount(h), 1);
    }
    release(list);
    for (ObjRef h : made) EXPECT_TRUE(isFreed(h));

    // An invalid member class fails on the first instance: the list goes too.
    ZoneStats before = zoneStats();
    Failure failure{};
    // A marker that the assignment below would overwrite; finding it unchanged shows that the call
    // raised before giving an answer.
    ObjRef none{1};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { none = sendClass(sel::MListExt::NewWithInstances, cls::MListExt, ClassId{kClassCount + 5}, 2); }, &failure));
    EXPECT_EQ(none, ObjRef{1});
    // The test never gets a handle to the unfinished list, so the bytes in use are how its
    // disposal shows.
    EXPECT_EQ(zoneStats().bytesInUse, before.bytesInUse);
}

TEST(Lists, InvariantsRejectBadStoredLists) {
    Members m(2);
    ObjRef list = listOf(m.list);
    EXPECT_TRUE(listInvariantsHold(list));
    // No walk is running, so any depth but 0 is wrong. Each bad value is put right before the next
    // one, so that every check fails for one reason.
    writeField<int32_t>(list, kListDepthOffset, 1);
    EXPECT_FALSE(listInvariantsHold(list));
    writeField<int32_t>(list, kListDepthOffset, 0);
    // Claims a hole although both members are in place.
    writeField<int32_t>(list, kListHolesOffset, 1);
    EXPECT_FALSE(listInvariantsHold(list));
    writeField<int32_t>(list, kListHolesOffset, 0);
    setArrayCount(list, 5);
    EXPECT_FALSE(listInvariantsHold(list));
    // The true count must be back before the release, which has to give up exactly two members.
    setArrayCount(list, 2);
    release(list);
}

}  // namespace
