#include "platform/base/tbxmemory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// Process-wide, with the block table it counts the moves of.
uint32_t gTbxBlockEpoch = 1;

namespace {

struct Block {
    uint8_t* data = nullptr;
    int32_t size = 0;
    int8_t state = 0;
    bool inUse = false;
    bool purged = false;
    bool exposed = false;  // its address was handed out since it last moved
};

// The data of disposed blocks kept for the next block of the same size: memory the program
// empties and takes again at once (a zone of the object memory given back, then a new one)
// keeps its pages instead of going back to the host and being faulted in afresh. Only sizable
// blocks are kept, up to a bound; builds with AddressSanitizer keep none, so that a use of a
// disposed block is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr int64_t kKeptBytesLimit = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int64_t kKeptBytesLimit = 0;
#else
constexpr int64_t kKeptBytesLimit = int64_t(4) << 20;
#endif
#else
constexpr int64_t kKeptBytesLimit = int64_t(4) << 20;
#endif
constexpr int32_t kKeptBlockMinimum = 4096;

struct KeptData {
    uint8_t* data;
    int32_t size;
};

struct Heap {
    std::vector<Block> blocks{1};  // id 0 is never used
    std::vector<KeptData> kept;
    int64_t keptBytes = 0;
    std::vector<TbxHandle> freeIds;
    std::vector<TbxHandle> exposedIds;  // the blocks the stress switch moves next
    bool exposedListIncomplete = false;  // it could not grow: move by a scan of every block
    int64_t budget = kTbxDefaultMemoryBudget;
    int64_t inUse = 0;
    int16_t result = 0;
    TbxShortageCallback shortage = nullptr;
    TbxBlocksMovedCallback moved = nullptr;
    TbxHandle growing = 0;
    int32_t contextDepth = 0;
    int32_t failNext = 0;
    bool movingStress = false;
    bool inShortage = false;

    Heap() {
        const char* stress = std::getenv("FONTDESK_STRESS_MOVE");
        movingStress = stress && *stress && *stress != '0';
        // The heap's size in megabytes, when the setting names one of at least 16.
        if (const char* megabytes = std::getenv("FONTDESK_MEMORY_MB"); megabytes && *megabytes) {
            char* end = nullptr;
            const long long mb = std::strtoll(megabytes, &end, 10);
            if (*end == '\0' && mb >= 16 && mb <= (int64_t(1) << 20)) budget = mb << 20;
        }
        kept.reserve(static_cast<size_t>(kKeptBytesLimit / kKeptBlockMinimum));
    }
};

// Never destroyed: blocks may outlive the static objects (a leak check at exit must still find
// every block through it).
Heap& heap() {
    static Heap* instance = new Heap;
    return *instance;
}

Block* find(TbxHandle id) {
    Heap& h = heap();
    if (id <= 0 || static_cast<size_t>(id) >= h.blocks.size() || !h.blocks[id].inUse) return nullptr;
    return &h.blocks[id];
}

// Host allocation that never throws; an allocation of 0 bytes still gets an address.
uint8_t* hostAllocate(int32_t size) {
    Heap& h = heap();
    if (h.failNext > 0) {
        --h.failNext;
        return nullptr;
    }
    if (size >= kKeptBlockMinimum) {
        for (size_t i = h.kept.size(); i-- > 0;) {
            if (h.kept[i].size != size) continue;
            uint8_t* data = h.kept[i].data;
            h.keptBytes -= size;
            h.kept[i] = h.kept.back();
            h.kept.pop_back();
            return data;
        }
    }
    return static_cast<uint8_t*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
}

// Gives a block's data back: kept for reuse while within the bound, else to the host.
void hostRelease(uint8_t* data, int32_t size) {
    Heap& h = heap();
    if (size >= kKeptBlockMinimum && h.keptBytes + size <= kKeptBytesLimit && h.kept.size() < h.kept.capacity()) {
        h.kept.push_back({data, size});
        h.keptBytes += size;
        return;
    }
    std::free(data);
}

// Makes room for bytes more within the budget, asking the shortage callback once.
bool haveRoom(int64_t bytes) {
    Heap& h = heap();
    if (h.inUse + bytes <= h.budget) return true;
    if (h.shortage && !h.inShortage) {
        h.inShortage = true;
        int64_t wanted = h.inUse + bytes - h.budget;
        h.shortage(static_cast<int32_t>(wanted > 0x7FFFFFFF ? 0x7FFFFFFF : wanted));
        h.inShortage = false;
    }
    return h.inUse + bytes <= h.budget;
}

// With the stress switch on, every unlocked block moves to a fresh address; the old bytes are
// given back to the host so that a stale pointer is caught by the address sanitizer. A block
// whose address nobody asked for since it last moved cannot be pointed at from outside (any older
// pointer already points at freed bytes), so moving it would catch nothing: only the blocks whose
// address was handed out move, which keeps the cost of an allocation to the blocks in use rather
// than the whole heap.
void moveBlock(Block& b) {
    if (!b.inUse || b.purged || !b.exposed || (b.state & kTbxBlockLocked)) return;
    auto* moved = static_cast<uint8_t*>(std::malloc(b.size > 0 ? static_cast<size_t>(b.size) : 1));
    if (!moved) return;
    std::memcpy(moved, b.data, static_cast<size_t>(b.size));
    std::free(b.data);
    b.data = moved;
    b.exposed = false;
}

void noteBlocksMoved() {
    ++gTbxBlockEpoch;
    if (heap().moved) heap().moved();
}

void moveUnlockedBlocksNow() {
    Heap& h = heap();
    if (h.exposedListIncomplete) {
        for (size_t id = 1; id < h.blocks.size(); ++id) moveBlock(h.blocks[id]);
        h.exposedListIncomplete = false;
    } else {
        for (TbxHandle id : h.exposedIds) moveBlock(h.blocks[static_cast<size_t>(id)]);
    }
    // A locked block stays exposed and moves once it is unlocked.
    std::erase_if(h.exposedIds, [&](TbxHandle id) { return !h.blocks[static_cast<size_t>(id)].exposed; });
    noteBlocksMoved();
}

// Notes that a block's address was handed out.
void expose(TbxHandle id, Block& b) {
    if (b.exposed) return;
    b.exposed = true;
    Heap& h = heap();
    if (!h.movingStress) {
        // Without the switch only an explicit move runs, and it may as well scan every block: a
        // list would gain an id at every resize or reuse of a block and never lose it.
        h.exposedListIncomplete = true;
        return;
    }
    try {
        h.exposedIds.push_back(id);
    } catch (const std::bad_alloc&) {
        h.exposedListIncomplete = true;
    }
}

}  // namespace

TbxHandle TbxBlockNew(int32_t size) {
    Heap& h = heap();
    if (size < 0 || !haveRoom(size)) {
        h.result = kTbxOutOfMemory;
        return 0;
    }
    if (h.movingStress) moveUnlockedBlocksNow();
    uint8_t* data = hostAllocate(size);
    if (!data) {
        h.result = kTbxOutOfMemory;
        return 0;
    }
    TbxHandle id;
    try {
        if (!h.freeIds.empty()) {
            id = h.freeIds.back();
            h.freeIds.pop_back();
        } else {
            h.blocks.emplace_back();
            id = static_cast<TbxHandle>(h.blocks.size() - 1);
        }
    } catch (const std::bad_alloc&) {
        std::free(data);
        h.result = kTbxOutOfMemory;
        return 0;
    }
    h.blocks[id] = Block{data, size, 0, true, false, false};
    h.inUse += size;
    h.result = kTbxNoError;
    return id;
}

void TbxBlockResize(TbxHandle id, int32_t size) {
    Heap& h = heap();
    Block* b = find(id);
    if (!b || b->purged || size < 0) {
        h.result = kTbxOutOfMemory;
        return;
    }
    if (size <= b->size) {
        // Shrinking keeps the block where it is.
        h.inUse -= b->size - size;
        b->size = size;
        h.result = kTbxNoError;
        return;
    }
    if (b->state & kTbxBlockLocked) {
        // A locked block cannot move, and growing in place is not offered.
        h.result = kTbxOutOfMemory;
        return;
    }
    TbxHandle saved = h.growing;
    h.growing = id;
    bool room = haveRoom(size - b->size);
    h.growing = saved;
    b = find(id);  // the callback may have changed the table
    if (!room || !b) {
        h.result = kTbxOutOfMemory;
        return;
    }
    if (h.movingStress) moveUnlockedBlocksNow();
    uint8_t* data = hostAllocate(size);
    if (!data) {
        h.result = kTbxOutOfMemory;
        return;
    }
    std::memcpy(data, b->data, static_cast<size_t>(b->size));
    std::free(b->data);
    noteBlocksMoved();
    h.inUse += size - b->size;
    b->data = data;
    b->size = size;
    b->exposed = false;
    h.result = kTbxNoError;
}

int32_t TbxBlockGetSize(TbxHandle id) {
    Block* b = find(id);
    return b && !b->purged ? b->size : 0;
}

void TbxBlockDispose(TbxHandle id) {
    Heap& h = heap();
    Block* b = find(id);
    if (!b) return;
    if (!b->purged) h.inUse -= b->size;
    if (b->purged) std::free(b->data);
    else hostRelease(b->data, b->size);
    noteBlocksMoved();
    *b = Block{};
    h.freeIds.push_back(id);
    h.result = kTbxNoError;
}

int8_t TbxBlockGetState(TbxHandle id) {
    Block* b = find(id);
    return b ? b->state : 0;
}

void TbxBlockSetState(TbxHandle id, int8_t state) {
    if (Block* b = find(id)) b->state = state;
}

void TbxBlockSetPurgeable(TbxHandle id) {
    if (Block* b = find(id)) b->state = static_cast<int8_t>(b->state | kTbxBlockPurgeable);
}

bool TbxBlockIsPurged(TbxHandle id) {
    Block* b = find(id);
    return b && b->purged;
}

TbxHeap TbxBlockHeap(TbxHandle id) { return find(id) ? 1 : 0; }
TbxHeap TbxApplicationHeap() { return 1; }

int32_t TbxHeapFreeBytes() {
    Heap& h = heap();
    int64_t free = h.budget - h.inUse;
    if (free < 0) return 0;
    return free > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(free);
}

int32_t TbxHeapLargestFreeBlock() { return TbxHeapFreeBytes(); }

int16_t TbxMemoryResult() { return heap().result; }
void tbxSetMemoryResult(int16_t result) { heap().result = result; }

void TbxSetMemoryShortageCallback(TbxShortageCallback callback) { heap().shortage = callback; }
void TbxSetBlocksMovedCallback(TbxBlocksMovedCallback callback) { heap().moved = callback; }
void TbxCallbackContextEnter() { ++heap().contextDepth; }
void TbxCallbackContextRestore() { --heap().contextDepth; }
TbxHandle TbxGrowCallbackProtectedBlock() { return heap().growing; }

uint8_t* TbxBlockPointer(TbxHandle id) {
    Block* b = find(id);
    if (!b || b->purged) return nullptr;
    expose(id, *b);
    return b->data;
}

void TbxRegionDispose(TbxRegion region) { TbxBlockDispose(region); }
void TbxPictureDispose(TbxPicture picture) { TbxBlockDispose(picture); }

void tbxSetMemoryBudget(int64_t bytes) { heap().budget = bytes; }
int64_t tbxMemoryBudget() { return heap().budget; }
int64_t tbxMemoryInUse() { return heap().inUse; }
bool tbxBlockMovingStress() { return heap().movingStress; }
TbxBlockMovingStressPause::TbxBlockMovingStressPause() : was_(heap().movingStress) {
    heap().movingStress = false;
}
TbxBlockMovingStressPause::~TbxBlockMovingStressPause() { heap().movingStress = was_; }
void tbxFailNextAllocations(int32_t n) { heap().failNext = n; }
void tbxMoveUnlockedBlocks() { moveUnlockedBlocksNow(); }
size_t tbxListedExposedBlocks() { return heap().exposedIds.size(); }
