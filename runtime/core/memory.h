// Object memory: handles, zones and class pools.
//
// Every object and class-less block lives in a relocatable zone behind a handle. A handle id
// names an 8-byte record in a handle block: the zone index, the data offset inside the zone,
// the class word and the count word. Zones are blocks of the toolbox layer (at least 32764
// bytes) carved into bodies from their top; freed bodies become holes that merge with their
// neighbours and are squeezed out by compaction. Fixed-size classes recycle freed bodies through
// per-class pools. When memory runs short the manager compacts, gives empty space back, runs the
// purge procedures (one of them empties the pools) and last gives up part of a 64 KB reserve.
//
// Object data moves on any allocation: a pointer from derefObject is valid only until the next
// allocation. Code that keeps one across an allocation locks the object (ObjectLock).
#pragma once
#include "platform/base/tbxtypes.h"
#include "runtime/core/types.h"

#include <cstring>

// The record of one handle, as it is laid out in its handle block.
struct HandleRecord {
    uint16_t zone;        // index of the zone in the zone table
    uint16_t dataOffset;  // offset of the data in the zone's block (body offset + 12)
    uint16_t classWord;   // class id times 4; kClasslessWord for a class-less block
    uint16_t countWord;   // bits 0 to 13 the reference count, bit 15 the lock flag
};
static_assert(sizeof(HandleRecord) == 8);

inline constexpr uint16_t kLockFlag = 0x8000;
inline constexpr uint16_t kCountMask = 0x3FFF;
inline constexpr uint16_t kUncounted = 0x3FFF;  // a count word at or above this is never counted
inline constexpr uint16_t kClasslessWord = 0xFFFF;

inline constexpr int32_t kHandlesPerBlock = 8160;
inline constexpr int32_t kHandleBlockSize = 65294;
inline constexpr int32_t kHandleBlockHeader = 14;
inline constexpr int32_t kDefaultZoneSize = 32764;
inline constexpr int32_t kLargestBlockSize = 0xFFFFFE;
inline constexpr int32_t kReserveSize = 0x10000;
inline constexpr int32_t kBodyHeader = 12;
inline constexpr int32_t kZoneHeader = 10;

namespace memory_detail {
// Handle records are found through a table with one entry per run of 32 handles: a block holds
// 255 such runs, so a run never straddles two blocks and the look-up needs no division by the
// block's 8160. An entry is its block's first record address less 8 bytes for every handle made
// before the block, so that a record's address is the entry plus 8 times the handle's index.
inline constexpr int32_t kHandleRunShift = 5;
static_assert(kHandlesPerBlock % (1 << kHandleRunShift) == 0, "a run of handles lies in one block");
// Process-wide: the object memory.
extern uintptr_t* gHandleRuns;  // one entry per 32 handles created
extern int32_t gHandleCount;    // handles created so far

// Each zone's block address, or null when it must be asked for again: the toolbox layer's
// blocks-moved callback clears them all.
extern uint8_t** gZoneBases;
uint8_t* refreshZoneAddress(uint16_t zone);
}  // namespace memory_detail

inline bool isValidHandle(ObjRef h) {
    return h.id() > 0 && h.id() <= memory_detail::gHandleCount;
}

inline HandleRecord* handleRecord(ObjRef h) {
    uint32_t index = static_cast<uint32_t>(h.id() - 1);
    return reinterpret_cast<HandleRecord*>(memory_detail::gHandleRuns[index >> memory_detail::kHandleRunShift] +
                                           uintptr_t{index} * sizeof(HandleRecord));
}

inline uint8_t* zoneBase(uint16_t zone) {
    uint8_t* base = memory_detail::gZoneBases[zone];
    if (base) [[likely]] return base;
    return memory_detail::refreshZoneAddress(zone);
}

// Pointer to the data; valid until the next allocation.
inline uint8_t* derefObject(ObjRef h) {
    HandleRecord* r = handleRecord(h);
    return zoneBase(r->zone) + r->dataOffset;
}

// Typed access to packed object data (no alignment): always through memcpy.
template <typename T>
inline T readField(ObjRef h, uint32_t offset) {
    T value;
    std::memcpy(&value, derefObject(h) + offset, sizeof(T));
    return value;
}
template <typename T>
inline void writeField(ObjRef h, uint32_t offset, T value) {
    std::memcpy(derefObject(h) + offset, &value, sizeof(T));
}
template <typename T>
inline T readAt(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}
template <typename T>
inline void writeAt(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

uint8_t* lockObject(ObjRef h);
void unlockObject(ObjRef h);
bool unlockIfLocked(ObjRef h);

// Locks an object for a scope unless it is locked already; restores the previous state.
class ObjectLock {
public:
    explicit ObjectLock(ObjRef h);
    ~ObjectLock();
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;
    uint8_t* data() const { return fData; }

private:
    ObjRef fHandle;
    uint8_t* fData;
    bool fLocked;
};

// Class-less blocks.
ObjRef newBlock(int32_t size);
ObjRef newClearedBlock(int32_t size);
ObjRef resizeBlock(ObjRef h, int32_t size);
// resizeBlock's in-place case alone: the data size becomes size when the body already has room
// for it (nothing moves, nothing is allocated); false, and nothing changed, when it has not.
bool resizeBlockInPlace(ObjRef h, int32_t size);
int32_t blockSize(ObjRef h);
void freeBlock(ObjRef h);
void freeBlockAndClear(ObjRef* slot);
void* allocLockedBlock(int32_t size);
// allocLockedBlock without the clearing, for callers that write every byte before they read it.
void* allocLockedUnclearedBlock(int32_t size);
void freeLockedBlock(void* data);
// The data size recorded in the body's header (the word after its tag and size).
inline int32_t dataSizeOf(ObjRef h) { return readAt<int32_t>(derefObject(h) - kBodyHeader + 4); }

// Large blocks straight from the toolbox layer, got with extra effort; 0 on failure.
TbxHandle newSystemBlock(int32_t size);
void disposeLargeBlock(TbxHandle block);

struct MemoryStats {
    int32_t heapFree;     // free bytes of the toolbox heap
    int32_t reserve;      // the reserve block's size
    int32_t zoneTopFree;  // sum over zones of their top free size less 12 where above 12
};
MemoryStats getMemoryStats();

using PurgeProcedure = int32_t (*)(int32_t zero, int32_t bytesWanted);
int32_t purgeUntilFreed(int32_t bytes);
void blockMemoryPurge(bool busy);
void registerPurgeProcedure(PurgeProcedure procedure, int16_t priority);
void unregisterPurgeProcedure(PurgeProcedure procedure);

void initObjectMemory(int32_t zones);
void initObjectPools(SelectorValue, ClassId);

// Test switch: the n-th object or block allocation from now (1 the next) raises -108 as if memory
// had run out; 0 turns it off. The tests use it to fail every allocation of an operation in turn.
void setAllocationFailureCountdown(int32_t n);

// ---- Steps used by object creation and freeing ----

// A body: its zone and its offset in the zone's block.
struct BodyRef {
    uint16_t zone = 0xFFFF;
    uint32_t offset = 0;
    bool valid() const { return zone != 0xFFFF; }
};

// Raises -1100 when no handle block can be had (and answers 0 then).
ObjRef takeHandle(uint16_t classWord);
void giveBackHandle(ObjRef h);
// Gives a freshly taken handle back unless it was taken over (the failure path of creation).
class PendingHandle {
public:
    explicit PendingHandle(ObjRef h) : fHandle(h) {}
    ~PendingHandle() {
        if (fHandle) giveBackHandle(fHandle);
    }
    PendingHandle(const PendingHandle&) = delete;
    PendingHandle& operator=(const PendingHandle&) = delete;
    explicit operator bool() const { return static_cast<bool>(fHandle); }
    ObjRef get() const { return fHandle; }
    ObjRef take() {
        ObjRef h = fHandle;
        fHandle = kNullObject;
        return h;
    }

private:
    ObjRef fHandle;
};
// Raises -1100 / -108 as a new zone fails (and answers an invalid body then).
// room: bytes the body keeps beyond the data for growth in place (the data size stays dataSize).
BodyRef allocateBody(int32_t dataSize, int32_t room = 0);
void attachBody(ObjRef h, BodyRef body, bool clear);
BodyRef detachBody(ObjRef h);
void releaseBody(BodyRef body);
// A zero-filled body of size bytes for a new object of the class (from the class's pool when it
// holds one), attached to a fresh handle; raises like allocateBody and answers 0 then. A body
// not taken from a pool keeps room bytes beyond the data, as allocateBody does.
ObjRef createObjectBody(ClassId id, int32_t size, int32_t room = 0);
// Gives an object's body back (to its class's pool when the class is pooled) and its handle.
void freeObjectBody(ObjRef h);
BodyRef takeFromClassPool(ClassId id, int32_t dataSize);
void returnToClassPool(ClassId id, BodyRef body);
void emptyClassPool(ClassId id);
int32_t purgeClassPools(int32_t zero, int32_t bytesWanted);
void compactZones();
bool shrinkZones(int32_t bytes, TbxHandle protectedBlock);
TbxHandle allocSystemBlock(int32_t size);
int32_t memoryShortageCallback(int32_t bytesNeeded);

// ---- Inspection for tests ----
struct ZoneStats {
    int32_t zonesInUse;
    int32_t bytesInUse;  // bytes of bodies in use (headers included)
    int32_t holeBytes;   // bytes in free blocks below the zone tops
};
ZoneStats zoneStats();
// Where a zone's free top starts (its offset in the zone's block) and the bytes it holds; zeros
// for a zone that is not in use.
struct ZoneTop {
    uint32_t offset;
    uint32_t bytes;
};
ZoneTop zoneTop(uint16_t zone);
int32_t zoneCapacity();
// Handles in use: every object and class-less block alive (walks the free handle list).
int32_t liveBlockCount();
// Zone compactions so far (each zone a compaction walks counts once).
int64_t zoneCompactionCount();
// Checks every zone's block chain, free list and counters; false on any inconsistency.
bool verifyZones();

// Clears the variable; disposes the region (picture) only when it was non-null, its block is not
// purged and it lives in the application heap.
void disposeRegionAndClear(TbxHandle* region);
void disposePictureAndClear(TbxHandle* picture);
