#include "geometry/math/pathalloc.h"

#include "runtime/core/failure.h"
#include "runtime/core/memory.h"

namespace {
// Process-wide seam, filled at start-up.
PathEngineCancelCheck gCancelCheck = nullptr;
}

PathEngineCancelCheck setPathEngineCancelCheck(PathEngineCancelCheck check) {
    const PathEngineCancelCheck previous = gCancelCheck;
    gCancelCheck = check;
    return previous;
}

void raiseEngineError(int16_t code) {
    raiseError(code == kEngineErrorAllocation || code == kErrOutOfMemory ? static_cast<int16_t>(kErrOutOfMemory) : code,
               0);
}

namespace {
void* engineBlockFrom(void* (*alloc)(int32_t), int32_t size) {
    void* data = nullptr;
    // Whatever the memory manager raises (-1100 included) is an allocation failure here.
    const bool allocated = tryWithFailureFrame([&] { data = alloc(size); });
    if (!allocated || data == nullptr) {
        raiseError(kErrOutOfMemory, 0);
        return nullptr;
    }
    // A cancel unwinds through here: the block is not the caller's yet, so it goes back.
    struct Pending {
        void* data;
        ~Pending() { engineFreeBlock(data); }
    } pending{data};
    if (gCancelCheck) gCancelCheck();
    pending.data = nullptr;
    return data;
}
}  // namespace

void* engineAllocBlock(int32_t size) { return engineBlockFrom(&allocLockedBlock, size); }
void* engineAllocUnclearedBlock(int32_t size) { return engineBlockFrom(&allocLockedUnclearedBlock, size); }

void engineFreeBlock(void* data) {
    if (data) freeLockedBlock(data);
}
