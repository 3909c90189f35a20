#include "outlineops/engine/engineheap.h"

#include <cstring>
#include <utility>

#include "geometry/math/pathalloc.h"
#include "runtime/core/failure.h"

namespace {
// Calls made outside every run (tests, fuzz targets, the engine's own unit operations) work in
// this arena until freeAllPathSets empties it; it is the one arena no run owns.
EngineArena gLooseArena{};
}  // namespace

// The innermost run's arena: runs nest as their callers' scopes do, each putting back the one
// before it when it ends.
EngineArena* engine_detail::gArena = &gLooseArena;
using engine_detail::gArena;

namespace {

using Chunk = EngineChunk;

// Offsets fit in 27 bits; the chunk number (plus one) takes the top 5.
constexpr uint32_t kOffsetBits = engine_detail::kOffsetBits;
constexpr uint32_t kOffsetMask = (1u << kOffsetBits) - 1;
constexpr int32_t kHeaderSize = static_cast<int32_t>(engine_detail::kHeaderSize);
constexpr uint32_t kNoBlock = 0xFFFFFFFF;  // the end of a free list (offset 0 is a block)
constexpr int32_t kLargestRequest = static_cast<int32_t>(kOffsetMask) - 2 * kHeaderSize;

// A measurement over every arena, read by the benchmarks.
int32_t gPeakChunks = 0;
// A testing hook that must reach the runs a command makes for itself.
int32_t gFailingChunk = 0;
// Filled at start-up with the progress window's poll.
PathEngineCancelCallback gCancelCallback = nullptr;

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void writeHeader(uint8_t* header, uint32_t guard, uint32_t size, uint32_t next) {
    store32(header, guard);
    store32(header + 4, size);
    store32(header + 8, next);
}

int32_t chunkOf(const void* block) {
    const auto* p = static_cast<const uint8_t*>(block);
    const EngineArena& a = *gArena;
    for (int32_t i = 0; i < a.chunkCount; ++i) {
        const Chunk& c = a.chunks[i];
        if (p >= c.base && p < c.base + c.capacity + kHeaderSize) return i;
    }
    return -1;
}

void* handOut(uint8_t* header, int32_t n) {
    uint8_t* payload = header + kHeaderSize;
    std::memset(payload, 0, static_cast<size_t>(n));
    return payload;
}

}  // namespace

EngineArena* switchEngineArena(EngineArena* arena) { return std::exchange(gArena, arena); }

PathEngineCancelCallback setPathEngineCancelCallback(PathEngineCancelCallback callback) {
    return std::exchange(gCancelCallback, callback);
}

void checkPathSetCancel() {
    if (gCancelCallback && gCancelCallback()) raiseEngineError(kEngineErrorCancelled);
}

void* engineAlloc(int32_t n) {
    checkPathSetCancel();
    if (n < 0 || n > kLargestRequest) {
        raiseEngineError(kErrOutOfMemory);
        return nullptr;
    }
    const uint32_t s = static_cast<uint32_t>(n + 15) & ~3u;
    EngineArena& a = *gArena;
    for (int32_t i = 0; i < a.chunkCount; ++i) {
        Chunk& c = a.chunks[i];
        // First fit along the free list; prev is the header whose next field links the block.
        uint8_t* prev = nullptr;
        for (uint32_t offset = c.freeHead; offset != kNoBlock;) {
            uint8_t* header = c.base + offset;
            const uint32_t size = load32(header + 4), next = load32(header + 8);
            if (size < s) {
                prev = header;
                offset = next;
                continue;
            }
            uint32_t replacement = next;
            if (size < 2 * s) {
                writeHeader(header, kEngineGuardInUse, size, 0);
            } else {
                writeHeader(header + s, kEngineGuardFree, size - s, next);
                replacement = offset + s;
                writeHeader(header, kEngineGuardInUse, s, 0);
            }
            if (prev) store32(prev + 8, replacement);
            else c.freeHead = replacement;
            return handOut(header, n);
        }
        if (c.capacity - c.used > s) {
            uint8_t* header = c.base + c.used;
            if (load32(header) != kEngineGuardFree) {
                raiseEngineError(kEngineErrorAllocation);
                return nullptr;
            }
            writeHeader(header, kEngineGuardInUse, s, 0);
            c.used += s;
            writeHeader(c.base + c.used, kEngineGuardFree, 0, 0);
            return handOut(header, n);
        }
    }
    if (a.chunkCount >= kEngineMaxChunks) {
        raiseEngineError(kErrOutOfMemory);
        return nullptr;
    }
    if (gFailingChunk > 0 && --gFailingChunk == 0) {
        raiseEngineError(kErrOutOfMemory);
        return nullptr;
    }
    const uint32_t capacity = s > static_cast<uint32_t>(kEngineChunkSize) ? s : kEngineChunkSize;
    // The object heap aligns its blocks to 2 bytes only; records are addressed as structs of
    // 4-byte fields, so the chunk starts at the block's first 4-byte boundary. The chunk is not
    // cleared: nothing in it is read before it is written (headers are written as blocks are cut,
    // the end marker before the next block is cut from it, and every payload is cleared when it
    // is handed out).
    void* block = engineAllocUnclearedBlock(static_cast<int32_t>(capacity) + kHeaderSize + 3);
    if (block == nullptr) return nullptr;
    auto* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 3) & ~uintptr_t{3});
    Chunk& c = a.chunks[a.chunkCount++];
    if (a.chunkCount > gPeakChunks) gPeakChunks = a.chunkCount;
    c = Chunk{block, base, kNoBlock, capacity, s};
    writeHeader(base, kEngineGuardInUse, s, 0);
    writeHeader(base + s, kEngineGuardFree, 0, 0);
    return handOut(base, n);
}

void engineFree(void* block) {
    if (block == nullptr) return;
    auto* header = static_cast<uint8_t*>(block) - kHeaderSize;
    const int32_t i = chunkOf(header);
    if (i < 0 || load32(header) != kEngineGuardInUse) {
        raiseEngineError(kEngineErrorAllocation);
        return;
    }
    Chunk& c = gArena->chunks[i];
    store32(header, kEngineGuardFree);
    store32(header + 8, c.freeHead);
    c.freeHead = static_cast<uint32_t>(header - c.base);
}

void* engineRealloc(void* block, int32_t n) {
    if (block == nullptr) return engineAlloc(n);
    const int32_t oldSize = engineBlockSize(block);
    if (oldSize == 0) {
        raiseEngineError(kEngineErrorAllocation);
        return nullptr;
    }
    void* fresh = engineAlloc(n);
    if (fresh == nullptr) return nullptr;
    const int32_t payload = oldSize - kHeaderSize;
    std::memcpy(fresh, block, static_cast<size_t>(payload < n ? payload : n));
    engineFree(block);
    return fresh;
}

void engineFreeAllChunks() noexcept {
    EngineArena& a = *gArena;
    for (int32_t i = 0; i < a.chunkCount; ++i) engineFreeBlock(a.chunks[i].block);
    a.chunkCount = 0;
}

int32_t engineBlockSize(const void* block) {
    if (block == nullptr) return 0;
    const auto* header = static_cast<const uint8_t*>(block) - kHeaderSize;
    if (chunkOf(header) < 0 || load32(header) != kEngineGuardInUse) return 0;
    return static_cast<int32_t>(load32(header + 4));
}

int32_t engineChunkCount() { return gArena->chunkCount; }
void failEngineChunkAfter(int32_t n) { gFailingChunk = n; }
int32_t enginePeakChunkCount() { return gPeakChunks; }
void resetEnginePeakChunkCount() { gPeakChunks = gArena->chunkCount; }
