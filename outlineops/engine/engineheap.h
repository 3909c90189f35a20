// The path engine's block allocator.
//
// Every record of the engine (path sets, contours, segments, nesting and overlap records) is a
// block of one of at most 25 chunks obtained from engineAllocBlock. A block carries a 12-byte
// header in front of the address handed out: guard word (0xBEEFDEAD in use, 0x2B2BD000 free),
// block size with the header, next free block. Free blocks go to the front of their chunk's free
// list and are never merged; chunks are given back all at once by engineFreeAllChunks.
//
// The chunks belong to an arena, one for each engine run (EngineRun, pathset.h): every call works
// in the arena of the innermost run, so a run started while another is going on (from a cancel
// poll) allocates, links and frees in its own chunks only.
//
// Records link to each other with 4-byte EngineLinks (chunk and offset), never host pointers, so
// the record layouts keep their sizes on every host. Chunks start at a 4-byte boundary and blocks
// sit at 4-byte offsets in them, so a record of 4-byte fields may be addressed as a struct. A link
// means a block of the arena it was made in.
#pragma once
#include <cstdint>

using EngineLink = uint32_t;  // 0: none

inline constexpr int32_t kEngineMaxChunks = 25;

struct EngineChunk {
    void* block;        // as engineAllocBlock gave it
    uint8_t* base;      // the block's first 4-byte aligned address
    uint32_t freeHead;  // offset of the first free block's header; 0xFFFFFFFF for none
    uint32_t capacity;
    uint32_t used;
};

// The blocks of one run and the roots its algorithms keep in them (the roots are cleared when
// the chunks are given back, the blocks go with the chunks).
struct EngineArena {
    EngineChunk chunks[kEngineMaxChunks];
    int32_t chunkCount;
    EngineLink liveSets;     // the newest live path set
    EngineLink overlapGraph; // overlap removal's edge graph
    EngineLink overlapTree;  // overlap removal's nesting tree
    EngineLink nestRoot;     // the nesting tree of buildContourNestingTree
    int32_t overlapEdges;    // edges in the overlap graph
    uint32_t overlapVersions; // the last version number an overlap edge took
};

// Makes arena the current one and answers the one it replaces.
EngineArena* switchEngineArena(EngineArena* arena);
inline constexpr int32_t kEngineChunkSize = 64000;
inline constexpr uint32_t kEngineGuardInUse = 0xBEEFDEAD;
inline constexpr uint32_t kEngineGuardFree = 0x2B2BD000;
inline constexpr int16_t kEngineErrorBadSet = 8200;
inline constexpr int16_t kEngineErrorRunaway = 8202;
// Overlap removal's intersection pass ran out of its work budget: its edges kept cutting each
// other far more often than the number of edges allows.
inline constexpr int16_t kEngineErrorWorkBudget = 8204;

// A cleared block of n bytes; polls the cancel check first (8201). Raises -108 when 25 chunks
// are full or no new chunk can be had, 8203 (as -108) when a chunk's end marker is damaged.
// Null only when a raise returned (no failure frame).
void* engineAlloc(int32_t n);
// Puts a block back on its chunk's free list; a wrong guard raises 8203 (as -108).
void engineFree(void* block);
// A new block of n bytes with the old payload copied (up to the smaller size); the old one freed.
void* engineRealloc(void* block, int32_t n);
// Gives every chunk of the current arena back and empties its table.
void engineFreeAllChunks() noexcept;

namespace engine_detail {
// The arena of the innermost run; read here so that following and making a link are inlined.
extern EngineArena* gArena;
inline constexpr uint32_t kOffsetBits = 27;
inline constexpr uint32_t kHeaderSize = 12;  // a block's header, in front of the address handed out
}  // namespace engine_detail

// The arena of the innermost run (outside every run, the arena of calls made without one).
inline EngineArena& currentEngineArena() { return *engine_detail::gArena; }

// The link of a block address (0 for null, or for an address in no chunk of the current arena)
// and back.
inline EngineLink engineLinkOf(const void* block) {
    if (block == nullptr) return 0;
    const auto* p = static_cast<const uint8_t*>(block);
    const EngineArena& a = *engine_detail::gArena;
    for (int32_t i = 0; i < a.chunkCount; ++i) {
        const EngineChunk& c = a.chunks[i];
        if (p >= c.base && p < c.base + c.capacity + engine_detail::kHeaderSize)
            return (static_cast<uint32_t>(i + 1) << engine_detail::kOffsetBits) | static_cast<uint32_t>(p - c.base);
    }
    return 0;
}
inline void* engineAddress(EngineLink link) {
    if (link == 0) return nullptr;
    const uint32_t i = (link >> engine_detail::kOffsetBits) - 1;
    const EngineArena& a = *engine_detail::gArena;
    if (i >= static_cast<uint32_t>(a.chunkCount)) return nullptr;
    return a.chunks[i].base + (link & ((1u << engine_detail::kOffsetBits) - 1));
}
template <class T>
inline T* engineRecord(EngineLink link) {
    return static_cast<T*>(engineAddress(link));
}

// Chunks of the current arena in use now, and the most one arena had in use at once since the
// counter was last reset.
int32_t engineChunkCount();
int32_t enginePeakChunkCount();
void resetEnginePeakChunkCount();
// Testing: the n-th new chunk from now fails as if memory were full (0: none fails).
void failEngineChunkAfter(int32_t n);
// Block size of a block in use (header included); 0 when the guard is not the in-use guard.
int32_t engineBlockSize(const void* block);

// The cancel poll: the callback answers true when the user asked to stop. checkPathSetCancel
// raises 8201 then. Setting one answers the callback it replaces.
using PathEngineCancelCallback = bool (*)();
PathEngineCancelCallback setPathEngineCancelCallback(PathEngineCancelCallback callback);
void checkPathSetCancel();
