// Memory blocks of the toolbox layer, over the C++ heap.
//
// A block is an id of the layer's table. Its bytes stay where they are except when the block is
// resized to a larger size or, with the block-moving stress switch on, whenever any block is
// allocated; a block whose state has the lock bit never moves. A configurable budget stands for
// the size of the heap: an allocation beyond it first asks the memory-shortage callback for room
// and then fails with -108, so tests can drive every shortage path.
#pragma once
#include "platform/base/tbxtypes.h"

#include <cstddef>

inline constexpr int8_t kTbxBlockLocked = int8_t(0x80);
inline constexpr int8_t kTbxBlockPurgeable = 0x40;
inline constexpr int8_t kTbxBlockResource = 0x20;

using TbxShortageCallback = int32_t (*)(int32_t bytesNeeded);

TbxHandle TbxBlockNew(int32_t size);
void TbxBlockResize(TbxHandle block, int32_t size);
int32_t TbxBlockGetSize(TbxHandle block);
void TbxBlockDispose(TbxHandle block);
int8_t TbxBlockGetState(TbxHandle block);
void TbxBlockSetState(TbxHandle block, int8_t state);
void TbxBlockSetPurgeable(TbxHandle block);
// True when a purgeable block's data has been thrown away.
bool TbxBlockIsPurged(TbxHandle block);
TbxHeap TbxBlockHeap(TbxHandle block);
TbxHeap TbxApplicationHeap();
int32_t TbxHeapFreeBytes();
int32_t TbxHeapLargestFreeBlock();
// 0, or -108 after the last memory call that failed.
int16_t TbxMemoryResult();
// Sets the memory result, for the layer's own calls that fail for want of room (a region past
// its size limit).
void tbxSetMemoryResult(int16_t result);
void TbxSetMemoryShortageCallback(TbxShortageCallback callback);
void TbxCallbackContextEnter();
void TbxCallbackContextRestore();
// The block a resize is growing while the shortage callback runs (0 outside a resize).
TbxHandle TbxGrowCallbackProtectedBlock();

// The block's bytes at their present address (null for an unknown or purged block).
uint8_t* TbxBlockPointer(TbxHandle block);

// Grows whenever any block changes its address or is given back, so that a caller may keep a
// block's address for as long as the epoch it read it in lasts.
extern uint32_t gTbxBlockEpoch;
// Called each time the epoch grows, before the call that moved or gave back the block returns,
// so that a client keeping many block addresses can drop them at once instead of comparing the
// epoch on every use.
using TbxBlocksMovedCallback = void (*)();
void TbxSetBlocksMovedCallback(TbxBlocksMovedCallback callback);

// A new empty region (tbxregion.h has the rest).
TbxRegion TbxRegionNew();
void TbxRegionDispose(TbxRegion region);
void TbxPictureDispose(TbxPicture picture);

// ---- Controls for tests and stress runs (not part of the toolbox interface) ----
// The heap's size in bytes: 256 MB unless the environment's FONTDESK_MEMORY_MB names another
// number of megabytes (16 or more) at start.
inline constexpr int64_t kTbxDefaultMemoryBudget = int64_t(256) << 20;
void tbxSetMemoryBudget(int64_t bytes);
int64_t tbxMemoryBudget();
int64_t tbxMemoryInUse();
bool tbxBlockMovingStress();
// Holds the stress switch off for a scope (the tests' start-up, which every test process runs
// alike, would otherwise dominate a stress run).
class TbxBlockMovingStressPause {
public:
    TbxBlockMovingStressPause();
    ~TbxBlockMovingStressPause();
    TbxBlockMovingStressPause(const TbxBlockMovingStressPause&) = delete;
    TbxBlockMovingStressPause& operator=(const TbxBlockMovingStressPause&) = delete;

private:
    bool was_;
};
// Fails the next n allocations as if the host were out of memory.
void tbxFailNextAllocations(int32_t n);
// Moves every unlocked block now, as the stress switch does on each allocation.
void tbxMoveUnlockedBlocks();
// How many blocks the stress switch has listed as handed out since they last moved (for tests).
size_t tbxListedExposedBlocks();
