// Object memory: bodies, zones, compaction, pools, purge procedures and the reserve.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "platform/base/tbxmemory.h"
#include "runtime/containers/array.h"
#include "runtime/core/object.h"
#include "tests/runtime/allocationscript.h"

namespace {

// Restores the heap budget a test lowered.
class BudgetScope {
public:
    explicit BudgetScope(int64_t extra) : fSaved(tbxMemoryBudget()) {
        tbxSetMemoryBudget(tbxMemoryInUse() + extra);
    }
    ~BudgetScope() { tbxSetMemoryBudget(fSaved); }

private:
    int64_t fSaved;
};

int32_t bodySizeOf(ObjRef h) {
    const uint8_t* header = derefObject(h) - kBodyHeader;
    return static_cast<int32_t>(readAt<uint32_t>(header) & 0xFFFFFF);
}

TEST(Memory, BodySizesAreRoundedWithAMinimum) {
    struct Case { int32_t request, body; } cases[] = {{0, 16}, {1, 16}, {4, 16}, {5, 20}, {100, 112}};
    for (const Case& c : cases) {
        ObjRef b = newBlock(c.request);
        EXPECT_EQ(blockSize(b), c.request);
        // A body that takes the rest of its zone's top, too small to stay a block, keeps it: then
        // the top is empty and the body larger by less than a block's least size.
        const int32_t body = bodySizeOf(b);
        if (body != c.body) {
            EXPECT_EQ(zoneTop(handleRecord(b)->zone).bytes, 0u) << c.request;
            EXPECT_GT(body, c.body) << c.request;
            EXPECT_LE(body - c.body, 16) << c.request;
        }
        EXPECT_EQ(handleRecord(b)->classWord, kClasslessWord);
        freeBlock(b);
    }
    EXPECT_TRUE(verifyZones());
}

TEST(Memory, FreeingTheLastBodyGivesTheZoneBack) {
    ObjRef big = newBlock(40000);  // larger than a default zone: a zone of its own
    ZoneStats with = zoneStats();
    freeBlock(big);
    EXPECT_EQ(zoneStats().zonesInUse, with.zonesInUse - 1);
    EXPECT_TRUE(verifyZones());
}

TEST(Memory, ChurnKeepsZonesConsistentAndDataIntact) {
    std::mt19937 random(7);
    std::vector<std::pair<ObjRef, uint8_t>> live;
    for (int step = 0; step < 4000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            int32_t size = static_cast<int32_t>(random() % 300);
            ObjRef b = newBlock(size);
            uint8_t fill = static_cast<uint8_t>(random());
            std::memset(derefObject(b), fill, static_cast<size_t>(size));
            live.emplace_back(b, fill);
        } else {
            size_t i = random() % live.size();
            freeBlock(live[i].first);
            live.erase(live.begin() + static_cast<long>(i));
            // The free lists are checked as the frees leave them, before a compaction rebuilds them.
            ASSERT_TRUE(verifyZones()) << step;
        }
        if (step % 500 == 0) {
            compactZones();
            ASSERT_TRUE(verifyZones()) << step;
        }
    }
    compactZones();
    ASSERT_TRUE(verifyZones());
    for (auto [b, fill] : live) {
        const uint8_t* data = derefObject(b);
        for (int32_t i = 0; i < blockSize(b); ++i) ASSERT_EQ(data[i], fill);
        freeBlock(b);
    }
    EXPECT_TRUE(verifyZones());
}

TEST(Memory, CompactionNeverMovesALockedBody) {
    std::vector<ObjRef> blocks;
    for (int i = 0; i < 50; ++i) blocks.push_back(newBlock(64));
    ObjRef kept = blocks[40];
    uint8_t* pinned = lockObject(kept);
    std::memset(pinned, 0xAB, 64);
    ObjRef movable = blocks[45];
    std::memset(derefObject(movable), 0xCD, 64);
    for (int i = 0; i < 40; ++i) freeBlock(blocks[i]);
    freeBlock(blocks[44]);  // a hole behind the locked body too
    uint16_t movableBefore = handleRecord(movable)->dataOffset;
    compactZones();
    EXPECT_EQ(derefObject(kept), pinned);
    EXPECT_EQ(pinned[63], 0xAB);
    EXPECT_EQ(handleRecord(movable)->dataOffset, movableBefore - 76);  // slid over the 76-byte hole
    EXPECT_EQ(derefObject(movable)[0], 0xCD);
    EXPECT_TRUE(verifyZones());
    unlockObject(kept);
    for (int i = 40; i < 50; ++i)
        if (i != 44) freeBlock(blocks[i]);
}

TEST(Memory, PooledBodiesMoveWithTheirRing) {
    std::vector<ObjRef> objects;
    for (int i = 0; i < 30; ++i) objects.push_back(newObject(cls::TestPooled, 0));
    ObjRef hole = newBlock(2000);
    for (int i = 0; i < 30; ++i) objects.push_back(newObject(cls::TestPooled, 0));
    freeBlock(hole);
    for (ObjRef o : objects) dispose(o);  // all bodies wait in the pool, in one ring
    compactZones();
    ASSERT_TRUE(verifyZones());
    // Every pooled body comes back out of the moved ring exactly once.
    std::set<std::pair<uint16_t, uint16_t>> places;
    std::vector<ObjRef> again;
    for (int i = 0; i < 60; ++i) {
        ObjRef o = newObject(cls::TestPooled, 0);
        places.insert({handleRecord(o)->zone, handleRecord(o)->dataOffset});
        again.push_back(o);
    }
    EXPECT_EQ(places.size(), 60u);
    EXPECT_TRUE(verifyZones());
    for (ObjRef o : again) dispose(o);
    purgeClassPools(0, 0);
    EXPECT_TRUE(verifyZones());
}

TEST(Memory, ResizeToASmallerSizeKeepsTheDataInPlace) {
    ObjRef b = newBlock(200);
    std::memset(derefObject(b), 5, 200);
    uint16_t offset = handleRecord(b)->dataOffset;
    resizeBlock(b, 50);
    EXPECT_EQ(handleRecord(b)->dataOffset, offset);
    EXPECT_EQ(blockSize(b), 50);
    resizeBlock(b, 5000);
    EXPECT_EQ(blockSize(b), 5000);
    EXPECT_EQ(derefObject(b)[49], 5);
    freeBlock(b);
    EXPECT_TRUE(verifyZones());
}

// Whether a body is followed by its zone's free top of at least bytes. Told from the zone's
// record: a body that took the whole top ends where the zone's block ends, with nothing to read
// after it.
bool followedByTopOf(ObjRef h, uint32_t bytes) {
    const HandleRecord* r = handleRecord(h);
    const ZoneTop top = zoneTop(r->zone);
    return static_cast<uint32_t>(r->dataOffset - kBodyHeader + bodySizeOf(h)) == top.offset && top.bytes >= bytes;
}

// A body followed by its zone's free top grows into it and keeps its place, locked or not; a body
// with a neighbour above moves. Either way the data and the zones stay intact.
TEST(Memory, AGrowingBodyTakesTheFreeTopAboveIt) {
    std::vector<ObjRef> made;
    // A fresh body is followed by the top unless it took the whole of it: take another then.
    ObjRef b = kNullObject;
    do {
        b = newBlock(8);
        made.push_back(b);
    } while (!followedByTopOf(b, 600));
    std::memset(derefObject(b), 7, 8);
    const HandleRecord before = *handleRecord(b);
    lockObject(b);
    const uint8_t* locked = derefObject(b);
    resizeBlock(b, 200);
    EXPECT_EQ(handleRecord(b)->zone, before.zone);
    EXPECT_EQ(handleRecord(b)->dataOffset, before.dataOffset);
    EXPECT_EQ(derefObject(b), locked);
    EXPECT_EQ(blockSize(b), 200);
    EXPECT_EQ(locked[7], 7);
    unlockObject(b);
    ASSERT_TRUE(verifyZones());

    // A neighbour cut right above it: the next growth beyond the body's room moves it.
    made.push_back(newBlock(8));
    std::memset(derefObject(b), 9, 200);
    resizeBlock(b, bodySizeOf(b) + 100);
    const HandleRecord after = *handleRecord(b);
    EXPECT_TRUE(after.zone != before.zone || after.dataOffset != before.dataOffset);
    EXPECT_EQ(derefObject(b)[199], 9);
    ASSERT_TRUE(verifyZones());
    for (ObjRef h : made) freeBlock(h);
    EXPECT_TRUE(verifyZones());
}

// A body goes to the first zone in table order with room for it, also when later zones took the
// requests since: freeing the last body of a full zone makes that zone the first with room again.
TEST(Memory, ABodyGoesToTheFirstZoneWithRoomAfterAnEarlierZoneFreesItsTop) {
    const auto zoneOf = [](ObjRef h) { return handleRecord(h)->zone; };
    // Bodies of 10012 bytes until one does not fit the zone below the next one's: that zone has
    // less than a body's room left above its last body.
    std::vector<ObjRef> made{newBlock(10000)};
    for (int i = 0; i < 64; ++i) {
        made.push_back(newBlock(10000));
        if (zoneOf(made[made.size() - 2]) < zoneOf(made.back())) break;
    }
    const ObjRef last = made[made.size() - 2];
    const uint16_t full = zoneOf(last);
    ASSERT_LT(full, zoneOf(made.back()));
    made.push_back(newBlock(10000));
    EXPECT_NE(zoneOf(made.back()), full);
    freeBlock(last);
    made.erase(made.end() - 3);
    made.push_back(newBlock(10000));
    EXPECT_EQ(zoneOf(made.back()), full);
    made.push_back(newBlock(10000));
    EXPECT_NE(zoneOf(made.back()), full);
    for (ObjRef h : made) freeBlock(h);
    EXPECT_TRUE(verifyZones());
}

// A body larger than a zone gets a zone of its own at the first empty entry of the table, also
// when the entry was given back below entries still in use.
TEST(Memory, AZoneOfItsOwnTakesTheFirstEmptyEntry) {
    const auto zoneOf = [](ObjRef h) { return static_cast<int32_t>(handleRecord(h)->zone); };
    const auto firstEmpty = [] {
        for (int32_t i = 0; i < zoneCapacity(); ++i)
            if (zoneTop(static_cast<uint16_t>(i)).offset == 0) return i;
        return -1;
    };
    ObjRef a = newBlock(40000), b = newBlock(40000), c = newBlock(40000);
    const int32_t atB = zoneOf(b);
    freeBlock(b);
    const int32_t empty = firstEmpty();
    ASSERT_LE(empty, atB);
    ObjRef d = newBlock(40000);
    EXPECT_EQ(zoneOf(d), empty);
    const int32_t next = firstEmpty();
    ObjRef e = newBlock(40000);
    EXPECT_EQ(zoneOf(e), next);
    freeBlock(a);  // an entry below the last two made
    const int32_t freedBelow = firstEmpty();
    ASSERT_LT(freedBelow, zoneOf(e));
    ObjRef f = newBlock(40000);
    EXPECT_EQ(zoneOf(f), freedBelow);
    for (ObjRef h : {c, d, e, f}) freeBlock(h);
    EXPECT_TRUE(verifyZones());
}

// A request no zone's top can take compacts the zones in table order only until one has room
// for it: the body lands where compacting every zone would put it, and the zones after that one
// keep their holes until a later request needs them.
TEST(Memory, ARequestWithoutRoomCompactsOnlyUpToTheFirstZoneThatThenHasRoom) {
    const auto zoneOf = [](ObjRef h) { return handleRecord(h)->zone; };
    compactZones();
    ASSERT_EQ(zoneStats().holeBytes, 0);
    // Bodies of 76 bytes fill the tops of the zones in table order; go on until three zones hold
    // nothing else and the current one's top has less room than the request below.
    constexpr int32_t kRequest = 2900;
    std::vector<ObjRef> made;
    std::vector<std::vector<size_t>> byZone(static_cast<size_t>(zoneCapacity()) + 1);
    std::vector<uint16_t> started;
    while (started.size() < 4 || zoneTop(zoneOf(made.back())).bytes >= kRequest + 24) {
        made.push_back(newBlock(64));
        const uint16_t zone = zoneOf(made.back());
        if (byZone[zone].empty() && zoneTop(zone).offset == kZoneHeader + 76) started.push_back(zone);
        byZone[zone].push_back(made.size() - 1);
    }
    for (int32_t zone = 0; zone < zoneCapacity(); ++zone) ASSERT_LT(zoneTop(static_cast<uint16_t>(zone)).bytes, kRequest + 24u);
    // Holes of 40 bodies (3040 bytes) in the middle of two of them, the first lower in the table.
    uint16_t first = std::min(started[0], started[2]), second = std::max(started[0], started[2]);
    std::vector<bool> freed(made.size(), false);
    for (uint16_t zone : {first, second}) {
        for (size_t k = 100; k < 140; ++k) {
            const size_t i = byZone[zone][k];
            freeBlock(made[i]);
            freed[i] = true;
        }
    }
    ASSERT_EQ(zoneStats().holeBytes, 2 * 40 * 76);
    ObjRef a = newBlock(kRequest);
    EXPECT_EQ(zoneOf(a), first);
    EXPECT_EQ(zoneStats().holeBytes, 40 * 76);  // the second zone's hole is still there
    ObjRef b = newBlock(kRequest);
    EXPECT_EQ(zoneOf(b), second);
    EXPECT_EQ(zoneStats().holeBytes, 0);
    EXPECT_TRUE(verifyZones());
    freeBlock(a);
    freeBlock(b);
    for (size_t i = 0; i < made.size(); ++i)
        if (!freed[i]) freeBlock(made[i]);
    EXPECT_TRUE(verifyZones());
}

// Ends the test program when a scope is not left in time: a call that never returns fails the test
// instead of holding the test run until its time limit.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::seconds limit)
        : fThread([this, what, limit] {
              std::unique_lock lock(fMutex);
              if (!fDone.wait_for(lock, limit, [this] { return fLeft; })) {
                  std::fprintf(stderr, "%s did not return within %lld s\n", what,
                               static_cast<long long>(limit.count()));
                  std::_Exit(1);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(fMutex);
            fLeft = true;
        }
        fDone.notify_one();
        fThread.join();
    }

private:
    std::mutex fMutex;
    std::condition_variable fDone;
    bool fLeft = false;
    std::thread fThread;
};

// Zones whose holes lie between locked bodies keep them through compaction: a request no zone has
// room for compacts each such zone once, then makes a zone of its own.
TEST(Memory, ARequestBetweenLockedBodiesCompactsEachZoneOnceThenGrowsTheHeap) {
    std::vector<ObjRef> v;
    for (int i = 0; i < 400; ++i) v.push_back(newBlock(200));
    for (int i = 0; i < 400; ++i) (i % 10 == 9) ? (void)lockObject(v[i]) : freeBlock(v[i]);
    const int32_t zonesBefore = zoneStats().zonesInUse;
    const int64_t compactionsBefore = zoneCompactionCount();
    ObjRef big = kNullObject;
    {
        Watchdog watchdog("newBlock(40000) between locked bodies", std::chrono::seconds(20));
        big = newBlock(40000);
    }
    EXPECT_LE(zoneCompactionCount() - compactionsBefore, zonesBefore);
    EXPECT_EQ(zoneStats().zonesInUse, zonesBefore + 1);
    EXPECT_TRUE(verifyZones());
    // With the heap's budget spent a request no zone has room for raises instead. Earlier tests of
    // the same process may have left free tops or holes, so the request is larger than all of them.
    {
        int64_t freeBytes = zoneStats().holeBytes;
        for (int32_t zone = 0; zone < zoneCapacity(); ++zone) freeBytes += zoneTop(static_cast<uint16_t>(zone)).bytes;
        const auto request = static_cast<int32_t>(freeBytes + 40000);
        BudgetScope budget(0);
        Failure failure{};
        Watchdog watchdog("a request larger than the free room without heap", std::chrono::seconds(20));
        EXPECT_FALSE(tryWithFailureFrame([&] { newBlock(request); }, &failure));
        EXPECT_EQ(failure.code, kErrOutOfMemory);
    }
    freeBlock(big);
    for (int i = 9; i < 400; i += 10) freeBlock(v[static_cast<size_t>(i)]);
    EXPECT_TRUE(verifyZones());
}

// Random workloads of 20,000 calls: new blocks and pooled objects, frees, resizes to up to 40,000
// bytes, locks, unlocks, compactions and purges, with and without a heap that runs out.
TEST(Memory, RandomAllocationScriptsKeepEveryBlockAndReturn) {
    if (tbxBlockMovingStress()) GTEST_SKIP() << "20,000 calls a script, each moving every block";
    for (const uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<uint8_t> script(80000);
        for (uint8_t& b : script) b = static_cast<uint8_t>(random());
        script[0] = seed == 3 ? 128 + 40 : 0;  // the third runs in 2.5 MB beyond what is in use
        allocationscript::Options options;
        options.maxSteps = 20000;
        options.fullCheckEvery = 997;
        Watchdog watchdog("a random allocation script", std::chrono::seconds(120));
        EXPECT_EQ(allocationscript::run(script.data(), script.size(), options), "");
    }
}

// The toolbox layer may move a zone's block between allocations (the stress switch does so on
// every one): the next dereference finds the data at the block's new address.
TEST(Memory, DereferencesFollowAZoneTheToolboxMoved) {
    ObjRef b = newBlock(40000);  // larger than a default zone: a zone of its own, not pinned
    std::memset(derefObject(b), 3, 40000);
    const uint8_t* before = derefObject(b);
    tbxMoveUnlockedBlocks();
    const uint8_t* after = derefObject(b);
    EXPECT_NE(after, before);
    EXPECT_EQ(after[39999], 3);
    freeBlock(b);
    EXPECT_TRUE(verifyZones());
}

// Without the stress switch, handing out the addresses of blocks that are resized and disposed over
// and over lists nothing (the list used to gain an id at each and never lose it); a block handed
// out then still moves on an explicit move.
TEST(Memory, HandedOutAddressesAreNotListedWithoutTheStressSwitch) {
    TbxBlockMovingStressPause pause;
    const size_t listed = tbxListedExposedBlocks();
    for (int i = 0; i < 10000; ++i) {
        const TbxHandle h = TbxBlockNew(16);
        ASSERT_NE(TbxBlockPointer(h), nullptr);
        TbxBlockResize(h, 32);
        ASSERT_NE(TbxBlockPointer(h), nullptr);
        TbxBlockDispose(h);
    }
    EXPECT_EQ(tbxListedExposedBlocks(), listed);

    const TbxHandle kept = TbxBlockNew(64);
    uint8_t* before = TbxBlockPointer(kept);
    std::memset(before, 7, 64);
    tbxMoveUnlockedBlocks();
    const uint8_t* after = TbxBlockPointer(kept);
    EXPECT_NE(after, before);
    EXPECT_EQ(after[63], 7);
    TbxBlockDispose(kept);
}

// An object made with room grows into it in place, even with a neighbour right above, while its
// data size (what callers and the database see) counts only its elements.
TEST(Memory, AnObjectMadeWithRoomGrowsInPlace) {
    const ObjRef array = newObjectWithRoom(cls::ULArray, 0, 8 * 4);
    const ObjRef neighbour = newBlock(8);
    const HandleRecord before = *handleRecord(array);
    EXPECT_EQ(elementCount(array), 0);
    for (int32_t i = 0; i < 8; ++i) appendArrayElement(array, &i);
    EXPECT_EQ(handleRecord(array)->zone, before.zone);
    EXPECT_EQ(handleRecord(array)->dataOffset, before.dataOffset);
    EXPECT_EQ(blockSize(array), baseSizeOf(cls::ULArray) + 8 * 4);
    EXPECT_EQ(elementCount(array), 8);
    int32_t last = 0;
    getArrayElement(array, 7, &last);
    EXPECT_EQ(last, 7);
    dispose(array);
    freeBlock(neighbour);
    EXPECT_TRUE(verifyZones());
}

TEST(Memory, LockedBlocksAndFreeingWithAVariable) {
    void* data = allocLockedBlock(24);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(data)[23], 0);
    freeLockedBlock(data);
    ObjRef b = newClearedBlock(8);
    lockObject(b);
    freeBlockAndClear(&b);
    EXPECT_EQ(b, kNullObject);
    EXPECT_TRUE(verifyZones());
}

int32_t gPurgeOrder[8];
int32_t gPurgeCalls = 0;
int32_t purgeA(int32_t, int32_t) { gPurgeOrder[gPurgeCalls++] = 1; return 0; }
int32_t purgeB(int32_t, int32_t) { gPurgeOrder[gPurgeCalls++] = 2; return 0; }

TEST(Memory, PurgeProceduresRunByPriorityThenRegistration) {
    registerPurgeProcedure(&purgeA, 10);
    registerPurgeProcedure(&purgeB, 10);
    gPurgeCalls = 0;
    // Asked for more than anything frees, every procedure runs: the pools that start-up filled
    // may free memory before these two.
    purgeUntilFreed(INT32_MAX);
    EXPECT_EQ(gPurgeCalls, 2);
    EXPECT_EQ(gPurgeOrder[0], 1);
    EXPECT_EQ(gPurgeOrder[1], 2);
    unregisterPurgeProcedure(&purgeA);
    unregisterPurgeProcedure(&purgeB);
}

TEST(Memory, ASeventeenthPurgeProcedureIsRefused) {
    std::vector<PurgeProcedure> added;
    PurgeProcedure procedures[] = {
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
        [](int32_t, int32_t) { return 0; }, [](int32_t, int32_t) { return 0; },
    };
    Failure failure{};
    bool refused = false;
    for (PurgeProcedure p : procedures) {
        if (!tryWithFailureFrame([&] { registerPurgeProcedure(p, 0); }, &failure)) {
            refused = true;
            break;
        }
        added.push_back(p);
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_EQ(added.size(), 15u);  // the class pools' procedure is the sixteenth
    for (PurgeProcedure p : added) unregisterPurgeProcedure(p);
}

TEST(Memory, ShortageCallbackDoesNothingWhileBusy) {
    blockMemoryPurge(true);
    EXPECT_EQ(memoryShortageCallback(1000), 0);
    blockMemoryPurge(false);
}

TEST(Memory, ShortagePurgesThePoolsAndThenGivesUpTheReserve) {
    // Fill the pool with freed bodies, then run out of heap.
    std::vector<ObjRef> objects;
    for (int i = 0; i < 3000; ++i) objects.push_back(newObject(cls::TestPooled, 0));
    for (ObjRef o : objects) dispose(o);
    {
        BudgetScope budget(0);
        int32_t reserve = getMemoryStats().reserve;
        ASSERT_EQ(reserve, kReserveSize);
        int32_t freed = memoryShortageCallback(1000);
        EXPECT_GT(freed, 0);
        // The pool gave its zones back: a new zone can now be had.
        ObjRef big = newBlock(20000);
        EXPECT_NE(big, kNullObject);
        freeBlock(big);
    }
    EXPECT_TRUE(verifyZones());
}

TEST(Memory, OutOfHeapRaisesAndGivesTheHandleBack) {
    ObjRef keep = newBlock(10);  // make sure a handle block exists
    BudgetScope budget(0);
    Failure failure{};
    ObjRef made{1};
    EXPECT_FALSE(tryWithFailureFrame([&] { made = newObject(cls::TestAtom, 20000); }, &failure));
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_EQ(made, ObjRef{1});
    // The handle that creation took went back: the next one taken is the same.
    ObjRef probe = takeHandle(kClasslessWord);
    giveBackHandle(probe);
    ObjRef again = takeHandle(kClasslessWord);
    EXPECT_EQ(probe, again);
    giveBackHandle(again);
    freeBlock(keep);
}

TEST(Memory, ZoneEntriesAreIndicesBeyondTheOldSixteenBitOffsets) {
    // A zone index is kept as an index: zone 3641 and beyond would not fit as index * 18.
    EXPECT_GE(zoneCapacity(), 1024);
    ObjRef b = newBlock(10);
    EXPECT_LT(handleRecord(b)->zone, zoneCapacity());
    freeBlock(b);
}

TEST(Memory, StatisticsReportTheReserveAndTopSpace) {
    MemoryStats stats = getMemoryStats();
    EXPECT_EQ(stats.reserve, kReserveSize);
    EXPECT_GT(stats.heapFree, 0);
}

}  // namespace

namespace {

// Handle records are looked up through runs of 32 handles; handles taken across several handle
// blocks (8160 records each) must each name a record of their own, in a block the manager made.
TEST(Memory, HandlesAcrossBlocksNameRecordsOfTheirOwn) {
    std::vector<ObjRef> taken;
    for (int32_t i = 0; i < 2 * kHandlesPerBlock + 100; ++i) taken.push_back(takeHandle(kClasslessWord));
    std::set<const HandleRecord*> records;
    for (size_t i = 0; i < taken.size(); ++i) {
        HandleRecord* r = handleRecord(taken[i]);
        ASSERT_TRUE(records.insert(r).second) << "handle " << taken[i].id() << " shares a record";
        r->zone = static_cast<uint16_t>(i >> 16);
        r->dataOffset = static_cast<uint16_t>(i);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
        const HandleRecord* r = handleRecord(taken[i]);
        ASSERT_EQ(r->classWord, kClasslessWord);
        ASSERT_EQ((uint32_t{r->zone} << 16) | r->dataOffset, i);
        // Neighbouring ids lie 8 bytes apart except where a block ends.
        const int32_t index = taken[i].id() - 1;
        if (index % kHandlesPerBlock != kHandlesPerBlock - 1 && isValidHandle(ObjRef{taken[i].id() + 1})) {
            ASSERT_EQ(reinterpret_cast<const uint8_t*>(handleRecord(ObjRef{taken[i].id() + 1})) -
                          reinterpret_cast<const uint8_t*>(r),
                      8);
        }
    }
    for (ObjRef h : taken) giveBackHandle(h);
}

// A body that takes a whole zone top can be 2 bytes over a multiple of 4 (a zone holds
// 32764 - 10 bytes of blocks); clearing it must stay inside the zone (the sanitizers watch).
TEST(Memory, BodiesThatTakeAWholeTopAreClearedExactly) {
    std::vector<ObjRef> objects;
    for (int i = 0; i < 6000; ++i) objects.push_back(newObject(cls::TestPooled, 0));
    for (ObjRef o : objects) EXPECT_EQ(readField<int32_t>(o, 8), 0);
    EXPECT_TRUE(verifyZones());
    for (ObjRef o : objects) dispose(o);
    purgeClassPools(0, 0);
    EXPECT_TRUE(verifyZones());
}

// A copy of a pooled object takes its body from the class's pool when one waits there, as a new
// object does, so copies made and freed over and over keep the memory in use level.
TEST(Memory, CopiesOfAPooledObjectReuseThePooledBodies) {
    const ObjRef original = retain(newObject(cls::TestPooled, 0));
    writeField<int32_t>(original, 4, 0x12345678);
    dispose(send(sel::Object::Copy, original));  // one body waits in the pool
    const int32_t inUse = zoneStats().bytesInUse;
    for (int i = 0; i < 10000; ++i) {
        const ObjRef copy = send(sel::Object::Copy, original);
        ASSERT_EQ(readField<int32_t>(copy, 4), 0x12345678);
        ASSERT_EQ(classOf(copy), cls::TestPooled);
        dispose(copy);
    }
    EXPECT_EQ(zoneStats().bytesInUse, inUse);
    release(original);
    EXPECT_TRUE(verifyZones());
}

// Copies of a fixed-size object made and freed more times than the zones hold bodies never fail:
// a copy takes a pooled body when one waits, and when every zone entry is taken the pools are
// given back rather than the allocation failing.
TEST(Memory, CopiesOfPooledObjectsNeverExhaustTheZones) {
    if (tbxBlockMovingStress()) GTEST_SKIP() << "millions of allocations, each moving every block";
    const ObjRef original = retain(newObject(cls::TestPooled, 0));
    const int64_t copies = int64_t{zoneCapacity()} * 32764 / 16 + 1000;  // more bodies than the zones hold
    int64_t made = 0;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            for (; made < copies; ++made) release(retain(send(sel::Object::Copy, original)));
        },
        &failure);
    EXPECT_TRUE(ok) << "failed with " << failure.code << " after " << made << " copies";
    release(original);
    purgeClassPools(0, 0);
    EXPECT_TRUE(verifyZones());
}

}  // namespace
