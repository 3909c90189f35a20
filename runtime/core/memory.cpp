#include "runtime/core/memory.h"

#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/failure.h"
#include "runtime/core/log.h"

#include <algorithm>
#include <vector>

// Zone layout. A zone block starts with a 10-byte header {zone index (16), offset of the last
// block (32), offset of the first free block or 0 (32)}; bodies and free blocks follow back to back.
// Every block starts with a word holding its tag in the high byte and its size (header included)
// in the low 24 bits. A body in use then holds its requested data size and its handle id; a free
// block holds the relative offsets of the next and previous free block (a circular list in address
// order); a pooled body holds its pool marker (class id + 1 on the ring's head, else 0) and its
// previous and next ring members as (zone << 16 | offset) words, the last one in the data area.

namespace memory_detail {
// Process-wide: the object memory.
uintptr_t* gHandleRuns = nullptr;
int32_t gHandleCount = 0;
uint8_t** gZoneBases = nullptr;
}  // namespace memory_detail

using namespace memory_detail;

namespace {

constexpr uint8_t kTagInUse = 0xFD;
constexpr uint8_t kTagDetached = 0xFE;
constexpr uint8_t kTagFree = 0xFF;
constexpr uint32_t kTopLimit = 0xFF80;
constexpr uint32_t kPoolNone = 0xFFFFFFFF;   // variable-size class: never pooled
constexpr uint32_t kPoolEmpty = 0xFFFFFFFE;  // fixed-size class, no body kept
// Zone indices are 16-bit and 0xFFFF names no zone (BodyRef).
constexpr int32_t kZoneTableLimit = 0xFFFE;

struct ZoneEntry {
    TbxHandle block = 0;        // 0: entry empty
    uint8_t* cached = nullptr;  // base pointer while pinned
    uint16_t lockCount = 0;
    uint32_t topOffset = 0;
    uint32_t topFree = 0;
};

struct PurgeEntry {
    PurgeProcedure procedure;
    int16_t priority;
};

struct Manager {
    bool started = false;
    int32_t capacity = 1024;       // entries of the zone table now; it grows on demand
    std::vector<ZoneEntry> zones;  // capacity + 1 entries
    std::vector<uint8_t*> zoneBases;
    // The zones whose entry in zoneBases is set, each once: forgetting the addresses clears only
    // these instead of the whole table.
    std::vector<uint16_t> knownZoneBases;
    // A max tree over the zones' usable top space (0 for an empty entry or a top past the limit),
    // so that the first zone with room is found in logarithmic time instead of by a scan. Its
    // leaves cover the zones made so far (a power of two of them, at least kFewestFitLeaves): it
    // is built again twice as wide when a new zone lies past them.
    std::vector<uint32_t> fitTree;
    size_t fitLeaves = 0;
    // The zone the last search of the tree found, and a bound on the usable top space of every
    // zone before it: a request for more than the bound that fits this zone is the first in
    // table order to fit there, without a search. Every change of a zone's top keeps the bound.
    int32_t lastFit = -1;
    uint32_t roomBeforeLastFit = 0;
    // One bit a zone entry: set when a body freed in the zone left a hole below its top (and kept
    // while a compaction leaves holes before locked bodies). Every zone with a hole has its bit;
    // a bit may outlive its hole. An allocation that finds no room compacts these zones only.
    std::vector<uint64_t> holeZones;
    // Every zone entry below this one is in use, so the search for an empty entry starts here
    // (a large body makes and gives back a zone of its own each time).
    int32_t inUseBelow = 0;
    uint16_t zoneCount = 0;        // one past the highest entry ever used
    std::vector<uintptr_t> handleRuns;
    std::vector<TbxHandle> handleBlockIds;
    ObjRef freeHandles = kNullObject;
    std::vector<uint32_t> pools;
    std::vector<PurgeEntry> purges;
    TbxHandle reserve = 0;
    TbxHandle zoneTableBlock = 0;
    int64_t bytesInUse = 0;
    int64_t holeBytes = 0;
    bool busy = false;
    bool inCallback = false;
    int64_t zoneCompactions = 0;  // for the tests: zones compacted so far
    int32_t failureCountdown = 0;  // the test switch: 0 off, else allocations left before a failure
};

// Process-wide: the object memory.
Manager gM;

// The test switch's count: true when this allocation is the one to fail.
bool allocationFailsNow() { return gM.failureCountdown > 0 && --gM.failureCountdown == 0; }

// ---- Raw block access inside a zone ----

uint8_t* base(uint16_t zone) { return zoneBase(zone); }

uint32_t word(const uint8_t* p) { return readAt<uint32_t>(p); }
void setWord(uint8_t* p, uint32_t v) { writeAt<uint32_t>(p, v); }

uint8_t tagOf(const uint8_t* block) { return static_cast<uint8_t>(word(block) >> 24); }
uint32_t sizeOf(const uint8_t* block) { return word(block) & 0xFFFFFF; }
void setTagAndSize(uint8_t* block, uint8_t tag, uint32_t size) {
    setWord(block, (uint32_t(tag) << 24) | (size & 0xFFFFFF));
}

uint32_t zoneLast(const uint8_t* z) { return readAt<uint32_t>(z + 2); }
void setZoneLast(uint8_t* z, uint32_t off) { writeAt<uint32_t>(z + 2, off); }
uint32_t zoneFirstFree(const uint8_t* z) { return readAt<uint32_t>(z + 6); }
void setZoneFirstFree(uint8_t* z, uint32_t off) { writeAt<uint32_t>(z + 6, off); }

uint32_t freeNext(const uint8_t* z, uint32_t off) {
    return off + static_cast<uint32_t>(readAt<int32_t>(z + off + 4));
}
uint32_t freePrev(const uint8_t* z, uint32_t off) {
    return off + static_cast<uint32_t>(readAt<int32_t>(z + off + 8));
}
void setFreeNext(uint8_t* z, uint32_t off, uint32_t next) {
    writeAt<int32_t>(z + off + 4, static_cast<int32_t>(next - off));
}
void setFreePrev(uint8_t* z, uint32_t off, uint32_t prev) {
    writeAt<int32_t>(z + off + 8, static_cast<int32_t>(prev - off));
}

uint32_t packBody(BodyRef b) { return (uint32_t(b.zone) << 16) | (b.offset & 0xFFFF); }
BodyRef unpackBody(uint32_t w) { return BodyRef{static_cast<uint16_t>(w >> 16), w & 0xFFFF}; }

uint32_t bodySizeFor(int32_t n) {
    uint32_t s = (static_cast<uint32_t>(n) + 3u) & ~3u;
    s += kBodyHeader;
    return s < 16 ? 16 : s;
}

// The toolbox layer moved or gave back a block: every zone's address is asked for again on its
// next use (asking at once would make the stress switch move every zone on every allocation).
void forgetZoneAddresses() {
    for (uint16_t zone : gM.knownZoneBases) gM.zoneBases[zone] = nullptr;
    gM.knownZoneBases.clear();
}

void clearUnpinnedCaches() {
    for (uint16_t i = 0; i < gM.zoneCount; ++i)
        if (gM.zones[i].lockCount == 0) gM.zones[i].cached = nullptr;
}

void pinZone(uint16_t zone) {
    ZoneEntry& e = gM.zones[zone];
    if (e.lockCount++ == 0) {
        TbxBlockSetState(e.block, static_cast<int8_t>(TbxBlockGetState(e.block) | kTbxBlockLocked));
        e.cached = TbxBlockPointer(e.block);
    }
}

void unpinZone(uint16_t zone) {
    ZoneEntry& e = gM.zones[zone];
    if (e.lockCount == 0) return;
    if (--e.lockCount == 0) {
        TbxBlockSetState(e.block, static_cast<int8_t>(TbxBlockGetState(e.block) & ~kTbxBlockLocked));
        e.cached = nullptr;
    }
}

// ---- Free lists ----

// Inserts a free block into its zone's list, in address order.
void linkFree(uint8_t* z, uint32_t off) {
    uint32_t first = zoneFirstFree(z);
    if (first == 0) {
        setZoneFirstFree(z, off);
        setFreeNext(z, off, off);
        setFreePrev(z, off, off);
        return;
    }
    // Find the first free block above off (or wrap to the first).
    uint32_t next = first;
    do {
        if (next > off) break;
        next = freeNext(z, next);
    } while (next != first);
    uint32_t prev = freePrev(z, next);
    setFreeNext(z, prev, off);
    setFreePrev(z, off, prev);
    setFreeNext(z, off, next);
    setFreePrev(z, next, off);
    if (off < first) setZoneFirstFree(z, off);
}

void unlinkFree(uint8_t* z, uint32_t off) {
    uint32_t next = freeNext(z, off);
    if (next == off) {
        setZoneFirstFree(z, 0);
        return;
    }
    uint32_t prev = freePrev(z, off);
    setFreeNext(z, prev, next);
    setFreePrev(z, next, prev);
    if (zoneFirstFree(z) == off) setZoneFirstFree(z, next);
}

// Inserts a free block whose predecessor in address order is below (0: none, it comes first).
void linkFreeAfter(uint8_t* z, uint32_t off, uint32_t below) {
    const uint32_t first = zoneFirstFree(z);
    if (first == 0) {
        setZoneFirstFree(z, off);
        setFreeNext(z, off, off);
        setFreePrev(z, off, off);
        return;
    }
    const uint32_t prev = below != 0 ? below : freePrev(z, first);
    const uint32_t next = below != 0 ? freeNext(z, below) : first;
    setFreeNext(z, prev, off);
    setFreePrev(z, off, prev);
    setFreeNext(z, off, next);
    setFreePrev(z, next, off);
    if (below == 0) setZoneFirstFree(z, off);
}

// The last free block below off (0 when there is none). The list is circular and in address
// order, so the walk starts from whichever end of the zone off is nearer: from the first block
// upwards, or from the last downwards.
uint32_t freeBlockBelow(const uint8_t* z, uint32_t off, uint32_t zoneEnd) {
    const uint32_t first = zoneFirstFree(z);
    if (first == 0 || first > off) return 0;
    const uint32_t last = freePrev(z, first);
    if (last < off) return last;
    if (off - kZoneHeader < zoneEnd - off) {
        uint32_t f = first;
        for (uint32_t next = freeNext(z, f); next < off; next = freeNext(z, next)) f = next;
        return f;
    }
    uint32_t f = last;
    while (f > off) f = freePrev(z, f);
    return f;
}

uint32_t usableTop(const ZoneEntry& e) {
    return e.block != 0 && e.topOffset < kTopLimit ? e.topFree : 0;
}

constexpr size_t kFewestFitLeaves = 16;

// Builds the fit tree with leaves for at least the given number of zones.
void buildFitTree(size_t zones) {
    size_t leaves = kFewestFitLeaves;
    while (leaves < zones) leaves *= 2;
    gM.fitLeaves = leaves;
    gM.fitTree.assign(2 * leaves, 0);
    for (size_t i = 0; i < std::min(leaves, gM.zones.size()); ++i) gM.fitTree[leaves + i] = usableTop(gM.zones[i]);
    for (size_t i = leaves - 1; i >= 1; --i) gM.fitTree[i] = std::max(gM.fitTree[2 * i], gM.fitTree[2 * i + 1]);
}

// Records a change of a zone's top in the fit tree.
void noteZoneTop(uint16_t zone) {
    if (gM.fitLeaves == 0) return;
    const uint32_t usable = usableTop(gM.zones[zone]);
    if (zone < gM.lastFit) gM.roomBeforeLastFit = std::max(gM.roomBeforeLastFit, usable);
    if (zone >= gM.fitLeaves) {
        buildFitTree(size_t{zone} + 1);
        return;
    }
    size_t i = gM.fitLeaves + zone;
    gM.fitTree[i] = usable;
    for (i /= 2; i >= 1; i /= 2) {
        uint32_t best = std::max(gM.fitTree[2 * i], gM.fitTree[2 * i + 1]);
        if (gM.fitTree[i] == best) break;  // nothing above changes either
        gM.fitTree[i] = best;
    }
}

void disposeZone(uint16_t zone) {
    ZoneEntry& e = gM.zones[zone];
    TbxBlockDispose(e.block);
    e = ZoneEntry{};
    gM.inUseBelow = std::min<int32_t>(gM.inUseBelow, zone);
    noteZoneTop(zone);
    LOG_TRACE(memory, "zone %u given back", zone);
}

// ---- Zones ----

// The first zone in table order that is in use, has at least s bytes at its top and a top
// offset below the limit.
int findZone(uint32_t s) {
    if (gM.lastFit >= 0 && s > gM.roomBeforeLastFit && usableTop(gM.zones[static_cast<size_t>(gM.lastFit)]) >= s)
        return gM.lastFit;
    if (gM.fitLeaves == 0 || gM.fitTree[1] < s) return -1;
    // Every subtree passed on the left lies before the zone found: the largest of them bounds
    // the room before it.
    size_t i = 1;
    uint32_t before = 0;
    while (i < gM.fitLeaves) {
        const uint32_t left = gM.fitTree[2 * i];
        if (left >= s) {
            i = 2 * i;
        } else {
            before = std::max(before, left);
            i = 2 * i + 1;
        }
    }
    size_t zone = i - gM.fitLeaves;
    if (zone >= gM.zoneCount) return -1;
    gM.lastFit = static_cast<int32_t>(zone);
    gM.roomBeforeLastFit = before;
    return static_cast<int>(zone);
}

// Creates a zone at an empty entry for a body of s bytes; raises -108 (answers false) on failure.
bool newZone(uint16_t index, uint32_t s) {
    uint32_t size = std::max<uint32_t>(kDefaultZoneSize, s + 12);
    if (size >= static_cast<uint32_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return false;
    }
    TbxHandle block = allocSystemBlock(static_cast<int32_t>(size));
    if (block == 0) {
        raiseError(kErrOutOfMemory, 0);
        return false;
    }
    uint8_t* z = TbxBlockPointer(block);
    writeAt<uint16_t>(z, index);
    setZoneLast(z, kZoneHeader);
    setZoneFirstFree(z, 0);
    setTagAndSize(z + kZoneHeader, kTagFree, size - kZoneHeader);
    linkFree(z, kZoneHeader);
    gM.zones[index] = ZoneEntry{block, nullptr, 0, kZoneHeader, size - kZoneHeader};
    refreshZoneAddress(index);
    if (index >= gM.zoneCount) gM.zoneCount = static_cast<uint16_t>(index + 1);
    noteZoneTop(index);
    LOG_TRACE(memory, "zone %u made, %u bytes", index, size);
    return true;
}

// Takes the first s bytes of the zone's top free block for the body that starts at bodyStart
// (the top itself, or a body just below it that grows), and answers the bytes taken: all of the
// top when the rest would be too small to stay a block or would start past 16-bit offsets.
uint32_t takeFromTop(uint16_t zone, uint32_t s, uint32_t bodyStart) {
    ZoneEntry& e = gM.zones[zone];
    uint8_t* z = base(zone);
    uint32_t top = e.topOffset;
    uint32_t topFree = e.topFree;
    uint32_t taken = s;
    if (s + 12 >= topFree || top + s + 12 > 0xFFFE) {
        unlinkFree(z, top);
        taken = topFree;
        setZoneLast(z, bodyStart);
    } else {
        // The rest stays the top block and takes the old top's place in the free list (the top
        // is the last block, so the order by address holds).
        uint32_t rest = top + s;
        uint32_t next = freeNext(z, top);
        uint32_t prev = freePrev(z, top);
        setTagAndSize(z + rest, kTagFree, topFree - s);
        if (next == top) {
            setFreeNext(z, rest, rest);
            setFreePrev(z, rest, rest);
        } else {
            setFreeNext(z, prev, rest);
            setFreePrev(z, rest, prev);
            setFreeNext(z, rest, next);
            setFreePrev(z, next, rest);
        }
        if (zoneFirstFree(z) == top) setZoneFirstFree(z, rest);
        setZoneLast(z, rest);
    }
    e.topOffset = top + taken;
    e.topFree = topFree - taken;
    noteZoneTop(zone);
    gM.bytesInUse += taken;
    return taken;
}

// Cuts a body of s bytes from the zone's top free block.
BodyRef cutFromTop(uint16_t zone, uint32_t s, int32_t dataSize) {
    const uint32_t top = gM.zones[zone].topOffset;
    const uint32_t bodySize = takeFromTop(zone, s, top);
    uint8_t* z = base(zone);
    setTagAndSize(z + top, kTagDetached, bodySize);
    setWord(z + top + 4, static_cast<uint32_t>(dataSize));
    setWord(z + top + 8, 0);
    return BodyRef{zone, top};
}

// Grows a body in place into its zone's top free block when that block follows it, to a body of
// s bytes: an object made and filled at once then keeps its place instead of leaving a hole for
// compaction. False, and nothing changed, when the top does not follow the body or cannot give
// the bytes without handing over more than a sliver beyond them.
bool growIntoTop(uint16_t zone, uint32_t bodyStart, uint32_t s) {
    const ZoneEntry& e = gM.zones[zone];
    uint8_t* b = base(zone) + bodyStart;
    const uint32_t size = sizeOf(b);
    if (e.topFree == 0 || bodyStart + size != e.topOffset || s <= size) return false;
    const uint32_t extra = s - size;
    if (extra > e.topFree) return false;
    const bool wholeTop = extra + 12 >= e.topFree;
    if (!wholeTop && e.topOffset + extra + 12 > 0xFFFE) return false;
    const uint32_t taken = takeFromTop(zone, extra, bodyStart);
    setTagAndSize(b, tagOf(b), size + taken);
    return true;
}

// Rewrites the links that name a pooled body after it moved from one offset to another.
void relinkMovedPoolBody(uint8_t* z, uint16_t zone, uint32_t from, uint32_t to) {
    uint32_t self = packBody({zone, from});
    uint32_t moved = packBody({zone, to});
    uint8_t* body = z + to;
    uint32_t marker = word(body + 4);
    uint32_t prevW = word(body + 8);
    uint32_t nextW = word(body + 12);
    if (prevW == self) {
        setWord(body + 8, moved);
        setWord(body + 12, moved);
    } else {
        BodyRef prev = unpackBody(prevW);
        BodyRef next = unpackBody(nextW);
        setWord(base(prev.zone) + prev.offset + 12, moved);
        setWord(base(next.zone) + next.offset + 8, moved);
    }
    if (marker != 0) gM.pools[marker - 1] = moved;
}

// Nothing below the zone's first free block moves, so the walk starts there.
void compactZone(uint16_t zone) {
    ++gM.zoneCompactions;
    uint8_t* z = base(zone);
    ZoneEntry& e = gM.zones[zone];
    uint32_t end = e.topOffset + e.topFree;
    const uint32_t first = zoneFirstFree(z);
    uint32_t dest = first;
    uint32_t hole = 0;
    uint32_t last = first;
    std::vector<uint32_t> holes;
    int64_t holesBefore = 0;
    for (uint32_t p = first; p < end;) {
        uint8_t tag = tagOf(z + p);
        uint32_t size = sizeOf(z + p);
        if (tag == kTagFree) {
            if (p != e.topOffset || e.topFree == 0) holesBefore += size;
            hole += size;
            p += size;
            continue;
        }
        bool locked = false;
        if (tag == kTagInUse) {
            ObjRef h = static_cast<ObjRef>(word(z + p + 8));
            locked = (handleRecord(h)->countWord & kLockFlag) != 0;
        }
        if (locked) {
            if (hole > 0) {
                setTagAndSize(z + dest, kTagFree, hole);
                holes.push_back(dest);
            }
            last = p;
            dest = p + size;
            hole = 0;
            p += size;
            continue;
        }
        if (hole > 0) {
            std::memmove(z + dest, z + p, size);
            if (tag == kTagInUse) {
                ObjRef h = static_cast<ObjRef>(word(z + dest + 8));
                handleRecord(h)->dataOffset = static_cast<uint16_t>(dest + kBodyHeader);
            } else if (tag == kTagDetached) {
                relinkMovedPoolBody(z, zone, p, dest);
            }
        }
        last = dest;
        dest += size;
        p += size;
    }
    // Rebuild the free list: the holes left before locked bodies, then the top.
    setZoneFirstFree(z, 0);
    int64_t holesAfter = 0;
    for (uint32_t h : holes) {
        linkFree(z, h);
        holesAfter += sizeOf(z + h);
    }
    if (hole > 0) {
        setTagAndSize(z + dest, kTagFree, hole);
        linkFree(z, dest);
        last = dest;
        e.topOffset = dest;
        e.topFree = hole;
    } else {
        e.topOffset = end;
        e.topFree = 0;
    }
    noteZoneTop(zone);
    setZoneLast(z, last);
    gM.holeBytes += holesAfter - holesBefore;
}

void markHoleZone(uint16_t zone) { gM.holeZones[zone >> 6] |= uint64_t{1} << (zone & 63); }

bool zoneHasHoles(uint16_t zone) {
    const ZoneEntry& e = gM.zones[zone];
    if (e.block == 0) return false;
    const uint8_t* z = base(zone);
    const uint32_t first = zoneFirstFree(z);
    return first != 0 && first != zoneLast(z);
}

// What compacting every zone and searching again answers, without compacting the zones after
// the one found: the zones with holes are compacted in table order until one has room for s at
// its top (none before it had, or the search would have found it). -1, with every zone
// compacted as compactZones leaves them, when none has room. Each zone is compacted at most once:
// the walk goes over the bits as they stood when it came to their word, so a zone that keeps
// holes below a locked body (and is marked again for a later request) is not taken again.
int compactUntilFit(uint32_t s) {
    for (size_t w = 0; w < gM.holeZones.size(); ++w) {
        for (uint64_t pending = gM.holeZones[w]; pending != 0; pending &= pending - 1) {
            const uint64_t bit = pending & (~pending + 1);
            const auto zone = static_cast<uint16_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(pending)));
            gM.holeZones[w] &= ~bit;
            if (!zoneHasHoles(zone)) continue;
            compactZone(zone);
            if (zoneHasHoles(zone)) markHoleZone(zone);  // holes kept before locked bodies
            if (usableTop(gM.zones[zone]) >= s) return findZone(s);
        }
    }
    return -1;
}

// Purge procedures run in table order; a copy guards against changes while they run.
int32_t runPurge(size_t index, int32_t bytes) {
    if (index >= gM.purges.size()) return 0;
    return gM.purges[index].procedure(0, bytes);
}

int firstEmptyZoneEntry() {
    for (int i = gM.inUseBelow; i < gM.capacity; ++i) {
        if (gM.zones[i].block == 0) {
            gM.inUseBelow = i;
            return i;
        }
    }
    gM.inUseBelow = gM.capacity;
    return -1;
}

// Sizes the zone table to capacity entries (the host tables and the toolbox block that stands for
// the table, 18 bytes an entry); false, and nothing changed, when the block cannot grow.
bool sizeZoneTable(int32_t capacity) {
    const int32_t tableBytes = (capacity + 1) * 18;
    if (gM.zoneTableBlock == 0) {
        gM.zoneTableBlock = TbxBlockNew(tableBytes);
        if (gM.zoneTableBlock == 0) return false;
    } else {
        TbxBlockResize(gM.zoneTableBlock, tableBytes);
        if (TbxMemoryResult() != 0) return false;
    }
    gM.capacity = capacity;
    gM.zones.resize(static_cast<size_t>(capacity) + 1);
    gM.holeZones.resize((static_cast<size_t>(capacity) + 1 + 63) / 64, 0);
    gM.zoneBases.resize(static_cast<size_t>(capacity) + 1, nullptr);
    gZoneBases = gM.zoneBases.data();
    if (gM.fitLeaves == 0) buildFitTree(gM.zoneCount);
    return true;
}

// Every entry of the zone table is taken: the table doubles, up to the entries a 16-bit zone
// index can name. The bytes the zones may take are bounded by the toolbox heap's budget, where
// making a zone fails with -108. -1 when the table cannot grow.
int growZoneTable() {
    const int32_t old = gM.capacity;
    if (old >= kZoneTableLimit) return -1;
    const int32_t grown = static_cast<int32_t>(std::min<int64_t>(int64_t{old} * 2, kZoneTableLimit));
    if (!sizeZoneTable(grown)) return -1;
    LOG_TRACE(memory, "zone table grown to %d entries", grown);
    return old;
}

// Runs the purge procedures and compacts, as a shortage of the toolbox heap does; false when the
// manager is already at work or nothing was freed.
bool reclaimZoneSpace() {
    if (gM.busy) return false;
    gM.busy = true;
    int32_t freed = 0;
    for (size_t i = 0; i < gM.purges.size(); ++i) freed |= runPurge(i, kLargestBlockSize);
    gM.busy = false;
    if (freed == 0) return false;
    compactZones();
    return true;
}

}  // namespace

// ---- Public operations ----

// The steps on the path of every pooled object's creation and freeing are compiled inline into
// createObjectBody and freeObjectBody; the plain names below are their out-of-line forms.
#define HOT [[gnu::always_inline]] static inline

uint8_t* memory_detail::refreshZoneAddress(uint16_t zone) {
    if (gZoneBases[zone] == nullptr) gM.knownZoneBases.push_back(zone);
    return gZoneBases[zone] = TbxBlockPointer(gM.zones[zone].block);
}

uint8_t* lockObject(ObjRef h) {
    HandleRecord* r = handleRecord(h);
    r->countWord |= kLockFlag;
    pinZone(r->zone);
    return derefObject(h);
}

void unlockObject(ObjRef h) {
    HandleRecord* r = handleRecord(h);
    r->countWord &= static_cast<uint16_t>(~kLockFlag);
    unpinZone(r->zone);
}

HOT bool unlockIfLockedHot(ObjRef h) {
    if (!(handleRecord(h)->countWord & kLockFlag)) return false;
    unlockObject(h);
    return true;
}

ObjectLock::ObjectLock(ObjRef h) : fHandle(h), fData(nullptr), fLocked(false) {
    if (handleRecord(h)->countWord & kLockFlag) {
        fData = derefObject(h);
    } else {
        fData = lockObject(h);
        fLocked = true;
    }
}

ObjectLock::~ObjectLock() {
    if (fLocked) unlockObject(fHandle);
}

ObjRef takeHandle(uint16_t classWord) {
    if (gM.freeHandles == kNullObject) {
        clearUnpinnedCaches();
        TbxHandle block = allocSystemBlock(kHandleBlockSize);
        if (block == 0) {
            raiseError(kErrNoHandles, 0);
            return kNullObject;
        }
        // Handle blocks never move and are never given back.
        TbxBlockSetState(block, kTbxBlockLocked);
        uint8_t* data = TbxBlockPointer(block);
        std::memset(data, 0, kHandleBlockHeader);
        writeAt<uint16_t>(data, static_cast<uint16_t>(gHandleCount / kHandlesPerBlock));
        gM.handleBlockIds.push_back(block);
        // Unsigned arithmetic: the entry may lie outside the block (below it for later blocks).
        const uintptr_t runBase = reinterpret_cast<uintptr_t>(data) + kHandleBlockHeader -
                                  uintptr_t(static_cast<uint32_t>(gHandleCount)) * sizeof(HandleRecord);
        gM.handleRuns.insert(gM.handleRuns.end(), kHandlesPerBlock >> kHandleRunShift, runBase);
        gHandleRuns = gM.handleRuns.data();
        int32_t first = gHandleCount + 1;
        gHandleCount += kHandlesPerBlock;
        // Pushed first to last, so they are handed out from the last record to the first.
        for (int32_t i = 0; i < kHandlesPerBlock; ++i) {
            ObjRef id{first + i};
            HandleRecord* r = handleRecord(id);
            *r = HandleRecord{};
            writeAt<int32_t>(reinterpret_cast<uint8_t*>(r), gM.freeHandles.id());
            gM.freeHandles = id;
        }
    }
    ObjRef h = gM.freeHandles;
    HandleRecord* r = handleRecord(h);
    gM.freeHandles = ObjRef{readAt<int32_t>(reinterpret_cast<uint8_t*>(r))};
    *r = HandleRecord{0, 0, classWord, 0};
    return h;
}

HOT void giveBackHandleHot(ObjRef h) {
    HandleRecord* r = handleRecord(h);
    *r = HandleRecord{0, 0, 0, 0xDEAD};
    writeAt<int32_t>(reinterpret_cast<uint8_t*>(r), gM.freeHandles.id());
    gM.freeHandles = h;
}

BodyRef allocateBody(int32_t dataSize, int32_t room) {
    if (dataSize < 0 || dataSize >= kLargestBlockSize || allocationFailsNow()) {
        raiseError(kErrOutOfMemory, 0);
        return {};
    }
    room = std::clamp(room, 0, kLargestBlockSize - 1 - dataSize);
    if (tbxBlockMovingStress()) {
        clearUnpinnedCaches();
        tbxMoveUnlockedBlocks();
    }
    uint32_t s = bodySizeFor(dataSize + room);
    int zone = findZone(s);
    if (zone < 0 && (s < 8192 || gM.holeBytes * 8 >= gM.bytesInUse)) zone = compactUntilFit(s);
    if (zone < 0) {
        int empty = firstEmptyZoneEntry();
        // Every zone entry is taken: the purge procedures may still give space back (the class
        // pools keep the bodies of freed fixed-size objects, and copies never reuse them).
        if (empty < 0 && reclaimZoneSpace()) {
            zone = findZone(s);
            if (zone >= 0) return cutFromTop(static_cast<uint16_t>(zone), s, dataSize);
            empty = firstEmptyZoneEntry();
        }
        if (empty < 0) empty = growZoneTable();
        if (empty < 0) {
            raiseError(kErrNoHandles, 0);
            return {};
        }
        if (!newZone(static_cast<uint16_t>(empty), s)) return {};
        zone = empty;
    }
    return cutFromTop(static_cast<uint16_t>(zone), s, dataSize);
}

HOT void attachBodyHot(ObjRef h, BodyRef body, bool clear) {
    uint8_t* b = base(body.zone) + body.offset;
    uint32_t size = sizeOf(b);
    setTagAndSize(b, kTagInUse, size);
    setWord(b + 8, static_cast<uint32_t>(h.id()));
    HandleRecord* r = handleRecord(h);
    r->zone = body.zone;
    r->dataOffset = static_cast<uint16_t>(body.offset + kBodyHeader);
    if (!clear) return;
    if (size <= 32 && size % 4 == 0) {
        // Small bodies (every pooled class): clear in 4-byte words, no library call.
        for (uint32_t i = kBodyHeader; i < size; i += 4) setWord(b + i, 0);
    } else {
        std::memset(b + kBodyHeader, 0, size - kBodyHeader);
    }
}

HOT BodyRef detachBodyHot(ObjRef h) {
    HandleRecord* r = handleRecord(h);
    BodyRef body{r->zone, static_cast<uint32_t>(r->dataOffset - kBodyHeader)};
    uint8_t* b = base(body.zone) + body.offset;
    setTagAndSize(b, kTagDetached, sizeOf(b));
    return body;
}

void releaseBody(BodyRef body) {
    ZoneEntry& e = gM.zones[body.zone];
    uint8_t* z = base(body.zone);
    uint32_t off = body.offset;
    uint32_t size = sizeOf(z + off);
    gM.bytesInUse -= size;
    setTagAndSize(z + off, kTagFree, size);

    // The block merges with a free neighbour on either side. A merge with the block below keeps
    // that block's place in the free list; otherwise the block goes in after it.
    uint32_t zoneEnd = e.topOffset + e.topFree;
    const uint32_t below = freeBlockBelow(z, off, zoneEnd);
    const bool mergesBelow = below != 0 && below + sizeOf(z + below) == off;
    uint32_t start = off;
    uint32_t merged = size;
    if (mergesBelow) {
        gM.holeBytes -= sizeOf(z + below);
        start = below;
        merged += sizeOf(z + below);
    }
    uint32_t after = off + size;
    if (after < zoneEnd && tagOf(z + after) == kTagFree) {
        bool wasTop = after == e.topOffset && e.topFree > 0;
        if (!wasTop) gM.holeBytes -= sizeOf(z + after);
        merged += sizeOf(z + after);
        unlinkFree(z, after);
    }
    setTagAndSize(z + start, kTagFree, merged);
    if (!mergesBelow) linkFreeAfter(z, start, below);
    if (start + merged == zoneEnd) {
        setZoneLast(z, start);
        e.topOffset = start;
        e.topFree = merged;
        noteZoneTop(body.zone);
    } else {
        gM.holeBytes += merged;
        markHoleZone(body.zone);
    }
    if (e.topOffset == kZoneHeader && e.lockCount == 0) disposeZone(body.zone);
}

HOT bool classIsPooledHot(ClassId id) {
    return static_cast<size_t>(id.value()) < gM.pools.size() && gM.pools[id.value()] != kPoolNone;
}

HOT void returnToClassPoolHot(ClassId id, BodyRef body) {
    uint8_t* b = base(body.zone) + body.offset;
    setTagAndSize(b, kTagDetached, sizeOf(b));
    uint32_t self = packBody(body);
    uint32_t& entry = gM.pools[id.value()];
    if (entry == kPoolEmpty) {
        entry = self;
        setWord(b + 4, static_cast<uint32_t>(id.value() + 1));
        setWord(b + 8, self);
        setWord(b + 12, self);
        return;
    }
    BodyRef head = unpackBody(entry);
    uint8_t* hb = base(head.zone) + head.offset;
    BodyRef next = unpackBody(word(hb + 12));
    setWord(b + 4, 0);
    setWord(b + 8, entry);
    setWord(b + 12, packBody(next));
    setWord(base(next.zone) + next.offset + 8, self);
    setWord(hb + 12, self);
}

HOT BodyRef takeFromClassPoolHot(ClassId id, int32_t dataSize) {
    uint32_t& entry = gM.pools[id.value()];
    if (entry == kPoolEmpty || entry == kPoolNone) return {};
    BodyRef head = unpackBody(entry);
    uint8_t* hb = base(head.zone) + head.offset;
    // The bodies of a class are all made for its one size; one too small for the request (a copy
    // of an object made larger than its class) stays in the pool.
    if (sizeOf(hb) - kBodyHeader < static_cast<uint32_t>(dataSize)) return {};
    uint32_t prevW = word(hb + 8);
    if (prevW == entry) {
        entry = kPoolEmpty;
    } else {
        BodyRef prev = unpackBody(prevW);
        BodyRef next = unpackBody(word(hb + 12));
        uint8_t* pb = base(prev.zone) + prev.offset;
        setWord(pb + 12, packBody(next));
        setWord(base(next.zone) + next.offset + 8, prevW);
        setWord(pb + 4, static_cast<uint32_t>(id.value() + 1));
        entry = prevW;
    }
    setWord(hb + 4, static_cast<uint32_t>(dataSize));
    setWord(hb + 8, 0);
    return head;
}

void emptyClassPool(ClassId id) {
    while (gM.pools[id.value()] != kPoolEmpty && gM.pools[id.value()] != kPoolNone) {
        BodyRef body = takeFromClassPool(id, 0);
        releaseBody(body);
    }
}

int32_t purgeClassPools(int32_t, int32_t) {
    int32_t any = 0;
    for (size_t id = 0; id < gM.pools.size(); ++id) {
        if (gM.pools[id] != kPoolEmpty && gM.pools[id] != kPoolNone) {
            emptyClassPool(static_cast<ClassId>(id));
            any = 1;
        }
    }
    return any;
}

void compactZones() {
    for (uint16_t i = 0; i < gM.zoneCount; ++i) {
        ZoneEntry& e = gM.zones[i];
        if (e.block == 0) continue;
        uint8_t* z = base(i);
        uint32_t first = zoneFirstFree(z);
        if (first == 0 || first == zoneLast(z)) continue;
        compactZone(i);
    }
}

bool shrinkZones(int32_t bytes, TbxHandle protectedBlock) {
    bool any = false;
    int64_t freed = 0;
    for (uint16_t i = 0; i < gM.zoneCount && freed < bytes; ++i) {
        ZoneEntry& e = gM.zones[i];
        if (e.block == 0 || e.lockCount != 0 || e.topFree == 0) continue;
        if (e.block == protectedBlock) continue;
        if (e.topOffset == kZoneHeader) {
            freed += e.topFree;
            disposeZone(i);
            any = true;
            continue;
        }
        uint8_t* z = base(i);
        uint32_t before = kZoneHeader;
        for (uint32_t p = kZoneHeader; p < e.topOffset; p += sizeOf(z + p)) before = p;
        unlinkFree(z, e.topOffset);
        setZoneLast(z, before);
        freed += e.topFree;
        TbxBlockResize(e.block, static_cast<int32_t>(e.topOffset));
        e.topFree = 0;
        noteZoneTop(i);
        any = true;
    }
    return any;
}

TbxHandle allocSystemBlock(int32_t size) {
    if (gM.reserve != 0 && TbxBlockGetSize(gM.reserve) < kReserveSize) {
        int32_t present = TbxBlockGetSize(gM.reserve);
        for (int32_t target = kReserveSize; target > present; target -= 2048) {
            TbxBlockResize(gM.reserve, target);
            if (TbxMemoryResult() == 0) break;
        }
        if (TbxBlockGetSize(gM.reserve) < kReserveSize) return 0;
    }
    bool wasBusy = gM.busy;
    gM.busy = true;
    TbxHandle block = TbxBlockNew(size);
    if (block == 0) {
        compactZones();
        shrinkZones(size, 0);
        block = TbxBlockNew(size);
    }
    for (size_t i = 0; block == 0 && i < gM.purges.size(); ++i) {
        while (block == 0 && runPurge(i, size) != 0) block = TbxBlockNew(size);
    }
    if (block == 0) {
        compactZones();
        shrinkZones(size, 0);
        block = TbxBlockNew(size);
    }
    gM.busy = wasBusy;
    return block;
}

TbxHandle newSystemBlock(int32_t size) {
    clearUnpinnedCaches();
    TbxHandle block = allocSystemBlock(size);
    if (block == 0 && gM.reserve != 0 && TbxBlockGetSize(gM.reserve) == kReserveSize) {
        int32_t largest = TbxHeapLargestFreeBlock();
        compactZones();
        bool shrank = shrinkZones(size - largest, 0);
        if (!shrank) {
            for (size_t i = 0; i < gM.purges.size(); ++i)
                if (runPurge(i, kLargestBlockSize) != 0) break;
        }
        block = allocSystemBlock(size);
    }
    return block;
}

void disposeLargeBlock(TbxHandle block) { TbxBlockDispose(block); }

int32_t memoryShortageCallback(int32_t bytesNeeded) {
    TbxCallbackContextEnter();
    gM.inCallback = true;
    if (gM.busy) {
        gM.inCallback = false;
        TbxCallbackContextRestore();
        return 0;
    }
    gM.busy = true;
    clearUnpinnedCaches();
    int32_t largestBefore = TbxHeapLargestFreeBlock();
    TbxHandle protectedBlock = TbxGrowCallbackProtectedBlock();
    int8_t savedState = protectedBlock ? TbxBlockGetState(protectedBlock) : 0;

    compactZones();
    for (size_t i = 0; i < gM.purges.size(); ++i)
        if (runPurge(i, kLargestBlockSize) != 0) break;
    int32_t result = TbxHeapLargestFreeBlock() - largestBefore;

    if (result < bytesNeeded) {
        compactZones();
        if (!shrinkZones(bytesNeeded, protectedBlock)) {
            for (size_t i = 0; i < gM.purges.size(); ++i)
                if (runPurge(i, kLargestBlockSize) != 0) break;
        }
    }
    if (result <= 0 && gM.reserve != 0 && protectedBlock != gM.reserve) {
        int32_t reserveSize = TbxBlockGetSize(gM.reserve);
        int32_t give = std::min(bytesNeeded, reserveSize);
        TbxBlockResize(gM.reserve, reserveSize - give);
        result = give;
    }
    if (protectedBlock) TbxBlockSetState(protectedBlock, savedState);
    gM.busy = false;
    gM.inCallback = false;
    TbxCallbackContextRestore();
    return result;
}

ObjRef newBlock(int32_t size) {
    PendingHandle h(takeHandle(kClasslessWord));
    if (!h) return kNullObject;
    BodyRef body = allocateBody(size);
    if (!body.valid()) return kNullObject;
    attachBody(h.get(), body, false);
    setWord(base(body.zone) + body.offset + 4, static_cast<uint32_t>(size));
    return h.take();
}

ObjRef newClearedBlock(int32_t size) {
    ObjRef h = newBlock(size);
    if (h) std::memset(derefObject(h), 0, static_cast<size_t>(blockSize(h)));
    return h;
}

int32_t blockSize(ObjRef h) { return dataSizeOf(h); }

constexpr int32_t kGrowthRoomLimit = 4096;

bool resizeBlockInPlace(ObjRef h, int32_t size) {
    if (size < 0 || size >= kLargestBlockSize) return false;
    HandleRecord* r = handleRecord(h);
    uint8_t* b = base(r->zone) + r->dataOffset - kBodyHeader;
    if (sizeOf(b) - kBodyHeader < static_cast<uint32_t>(size)) return false;
    setWord(b + 4, static_cast<uint32_t>(size));
    return true;
}

ObjRef resizeBlock(ObjRef h, int32_t size) {
    if (size < 0 || size >= kLargestBlockSize) {
        raiseError(kErrOutOfMemory, 0);
        return h;
    }
    if (resizeBlockInPlace(h, size)) return h;
    HandleRecord* r = handleRecord(h);
    uint8_t* b = base(r->zone) + r->dataOffset - kBodyHeader;
    // A body that grows gets room to grow further in place: appending one element at a time
    // would otherwise copy the whole body (and often compact the zones) on every append.
    const int32_t room = std::min(size + std::min<int32_t>(std::max<int32_t>(size, 32), kGrowthRoomLimit),
                                  kLargestBlockSize - 1);
    const uint32_t bodyStart = static_cast<uint32_t>(r->dataOffset - kBodyHeader);
    if (growIntoTop(r->zone, bodyStart, bodySizeFor(room)) || growIntoTop(r->zone, bodyStart, bodySizeFor(size))) {
        setWord(b + 4, static_cast<uint32_t>(size));
        return h;
    }
    BodyRef fresh = allocateBody(room);
    if (!fresh.valid()) return h;
    // The allocation may have compacted: find the old body again.
    r = handleRecord(h);
    BodyRef old{r->zone, static_cast<uint32_t>(r->dataOffset - kBodyHeader)};
    uint8_t* ob = base(old.zone) + old.offset;
    uint8_t* nb = base(fresh.zone) + fresh.offset;
    std::memcpy(nb + kBodyHeader, ob + kBodyHeader, sizeOf(ob) - kBodyHeader);
    bool locked = (r->countWord & kLockFlag) != 0;
    if (locked) pinZone(fresh.zone);
    attachBody(h, fresh, false);
    setWord(nb + 4, static_cast<uint32_t>(size));
    setTagAndSize(ob, kTagDetached, sizeOf(ob));
    if (locked) {
        LOG_TRACE(memory, "locked handle %d moved by a resize", h.id());
        unpinZone(old.zone);
    }
    releaseBody(old);
    return h;
}

void freeBlock(ObjRef h) {
    if (!h) return;
    unlockIfLocked(h);
    BodyRef body = detachBody(h);
    releaseBody(body);
    giveBackHandle(h);
}

void freeBlockAndClear(ObjRef* slot) {
    ObjRef h = *slot;
    *slot = kNullObject;
    if (h) freeBlock(h);
}

void setAllocationFailureCountdown(int32_t n) { gM.failureCountdown = n > 0 ? n : 0; }

void* allocLockedBlock(int32_t size) {
    ObjRef h = newClearedBlock(size);
    if (!h) return nullptr;
    return lockObject(h);
}

void* allocLockedUnclearedBlock(int32_t size) {
    ObjRef h = newBlock(size);
    if (!h) return nullptr;
    return lockObject(h);
}

void freeLockedBlock(void* data) {
    if (!data) return;
    ObjRef h = static_cast<ObjRef>(readAt<uint32_t>(static_cast<uint8_t*>(data) - 4));
    freeBlock(h);
}

MemoryStats getMemoryStats() {
    MemoryStats s{TbxHeapFreeBytes(), gM.reserve ? TbxBlockGetSize(gM.reserve) : 0, 0};
    for (uint16_t i = 0; i < gM.zoneCount; ++i)
        if (gM.zones[i].block != 0 && gM.zones[i].topFree > 12)
            s.zoneTopFree += static_cast<int32_t>(gM.zones[i].topFree - 12);
    return s;
}

int32_t purgeUntilFreed(int32_t bytes) {
    int32_t sum = 0;
    for (size_t i = 0; i < gM.purges.size() && sum < bytes; ++i) sum += runPurge(i, bytes);
    return sum;
}

void blockMemoryPurge(bool busy) { gM.busy = busy; }

void registerPurgeProcedure(PurgeProcedure procedure, int16_t priority) {
    if (gM.purges.size() >= 16) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    auto at = std::find_if(gM.purges.begin(), gM.purges.end(),
                           [&](const PurgeEntry& e) { return e.priority > priority; });
    gM.purges.insert(at, PurgeEntry{procedure, priority});
}

void unregisterPurgeProcedure(PurgeProcedure procedure) {
    std::erase_if(gM.purges, [&](const PurgeEntry& e) { return e.procedure == procedure; });
}

void initObjectMemory(int32_t zones) {
    if (gM.started) return;
    gM.started = true;
    TbxHandle mmsz = TbxResourceByTypeAndId(tbxFourCC("MMSZ"), 100);
    if (mmsz != 0) {
        TbxByteCursor in(TbxBlockPointer(mmsz), static_cast<size_t>(std::max<int32_t>(TbxBlockGetSize(mmsz), 0)));
        const int32_t capacity = in.u16be();
        if (!in.failed() && capacity > 0) gM.capacity = std::min(capacity, kZoneTableLimit);
    }
    if (mmsz != 0) TbxResourceRelease(mmsz);
    gM.reserve = TbxBlockNew(kReserveSize);
    TbxSetMemoryShortageCallback(&memoryShortageCallback);
    if (!sizeZoneTable(gM.capacity)) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    TbxSetBlocksMovedCallback(&forgetZoneAddresses);
    if (zones > gM.capacity) {
        raiseError(kErrNoHandles, 0);
        return;
    }
    for (int32_t i = 0; i < zones; ++i) {
        if (!newZone(static_cast<uint16_t>(i), 0)) return;
        pinZone(static_cast<uint16_t>(i));
    }
    ObjRef first = takeHandle(kClasslessWord);
    if (first) giveBackHandle(first);
    gM.bytesInUse = 0;
    gM.holeBytes = 0;
}

void initObjectPools(SelectorValue, ClassId) {
    gM.pools.assign(kClassCount, kPoolEmpty);
    for (int32_t n = 0; n < kClassCount; ++n) {
        const ClassId id{n};
        if (isDeclaredClass(id) && elementSizeOf(id) != 0) gM.pools[n] = kPoolNone;
    }
    registerPurgeProcedure(&purgeClassPools, -3000);
    if (std::strcmp(classRecordKeys()[0], "class_name") != 0) raiseError(kErrClassTables, 0);
}

ZoneStats zoneStats() {
    ZoneStats s{0, static_cast<int32_t>(gM.bytesInUse), static_cast<int32_t>(gM.holeBytes)};
    for (uint16_t i = 0; i < gM.zoneCount; ++i)
        if (gM.zones[i].block != 0) ++s.zonesInUse;
    return s;
}

ZoneTop zoneTop(uint16_t zone) {
    if (zone >= gM.zoneCount || gM.zones[zone].block == 0) return ZoneTop{0, 0};
    return ZoneTop{gM.zones[zone].topOffset, gM.zones[zone].topFree};
}

int32_t zoneCapacity() { return gM.capacity; }

int64_t zoneCompactionCount() { return gM.zoneCompactions; }

int32_t liveBlockCount() {
    int32_t free = 0;
    for (ObjRef h = gM.freeHandles; h; h = ObjRef{readAt<int32_t>(reinterpret_cast<uint8_t*>(handleRecord(h)))}) ++free;
    return gHandleCount - free;
}

bool verifyZones() {
    int64_t inUse = 0;
    int64_t holes = 0;
    for (uint16_t i = 0; i < gM.zoneCount; ++i) {
        const ZoneEntry& e = gM.zones[i];
        if (e.block == 0) continue;
        const uint8_t* z = base(i);
        uint32_t end = e.topOffset + e.topFree;
        if (static_cast<int32_t>(end) != TbxBlockGetSize(e.block) || readAt<uint16_t>(z) != i) return false;
        uint32_t p = kZoneHeader;
        uint32_t last = kZoneHeader;
        size_t freeCount = 0;
        bool previousFree = false;
        while (p < end) {
            uint32_t size = sizeOf(z + p);
            if (size < 12 || p + size > end) return false;
            uint8_t tag = tagOf(z + p);
            if (tag == kTagFree) {
                if (previousFree) return false;  // neighbours must have merged
                ++freeCount;
                if (p != e.topOffset) holes += size;
            } else if (tag == kTagInUse) {
                ObjRef h = static_cast<ObjRef>(word(z + p + 8));
                if (!isValidHandle(h) || handleRecord(h)->zone != i ||
                    handleRecord(h)->dataOffset != p + kBodyHeader)
                    return false;
                inUse += size;
            } else if (tag == kTagDetached) {
                inUse += size;
            } else {
                return false;
            }
            previousFree = tag == kTagFree;
            last = p;
            p += size;
        }
        if (p != end || zoneLast(z) != last) return false;
        // The free list visits every free block once, in address order.
        uint32_t first = zoneFirstFree(z);
        size_t listed = 0;
        if (first != 0) {
            uint32_t f = first;
            uint32_t previous = 0;
            do {
                if (tagOf(z + f) != kTagFree || f <= previous) return false;
                previous = f;
                ++listed;
                f = freeNext(z, f);
            } while (f != first && listed <= freeCount);
        }
        if (listed != freeCount) return false;
    }
    return inUse == gM.bytesInUse && holes == gM.holeBytes;
}

namespace {
bool disposable(TbxHandle block) {
    return block != 0 && !TbxBlockIsPurged(block) && TbxBlockHeap(block) == TbxApplicationHeap();
}
}  // namespace

void disposeRegionAndClear(TbxHandle* region) {
    TbxHandle block = *region;
    *region = 0;
    if (disposable(block)) TbxRegionDispose(block);
}

void disposePictureAndClear(TbxHandle* picture) {
    TbxHandle block = *picture;
    *picture = 0;
    if (disposable(block)) TbxPictureDispose(block);
}

bool unlockIfLocked(ObjRef h) { return unlockIfLockedHot(h); }
void giveBackHandle(ObjRef h) { giveBackHandleHot(h); }
void attachBody(ObjRef h, BodyRef body, bool clear) { attachBodyHot(h, body, clear); }
BodyRef detachBody(ObjRef h) { return detachBodyHot(h); }
void returnToClassPool(ClassId id, BodyRef body) { returnToClassPoolHot(id, body); }
BodyRef takeFromClassPool(ClassId id, int32_t dataSize) { return takeFromClassPoolHot(id, dataSize); }

// Creation and freeing of objects, kept beside the handle and pool steps so the hot path of a
// pooled class compiles into one piece.
// Pops a free handle without the call when the list holds one.
HOT ObjRef takeHandleHot(uint16_t classWord) {
    ObjRef h = gM.freeHandles;
    if (!h) return takeHandle(classWord);
    HandleRecord* r = handleRecord(h);
    gM.freeHandles = ObjRef{readAt<int32_t>(reinterpret_cast<uint8_t*>(r))};
    // Freed handles come back in the order their objects went, scattered over the handle
    // blocks: the record the next creation takes is fetched now.
    if (gM.freeHandles) __builtin_prefetch(handleRecord(gM.freeHandles), 1);
    *r = HandleRecord{0, 0, classWord, 0};
    return h;
}

// Attaches a fresh body to a handle and clears it: byte stores could alias the globals that
// base() and handleRecord() read, so each address is looked up once.
HOT void attachNewObjectBody(ObjRef h, BodyRef body, ClassId id) {
    uint8_t* b = base(body.zone) + body.offset;
    HandleRecord* r = handleRecord(h);
    uint32_t bodySize = sizeOf(b);
    setTagAndSize(b, kTagInUse, bodySize);
    setWord(b + 8, static_cast<uint32_t>(h.id()));
    r->zone = body.zone;
    r->dataOffset = static_cast<uint16_t>(body.offset + kBodyHeader);
    if (bodySize <= 32 && bodySize % 4 == 0) {
        for (uint32_t i = kBodyHeader; i < bodySize; i += 4) setWord(b + i, 0);
    } else {
        std::memset(b + kBodyHeader, 0, bodySize - kBodyHeader);
    }
    writeAt<uint16_t>(b + kBodyHeader, classWordFor(id));
}

ObjRef createObjectBody(ClassId id, int32_t size, int32_t room) {
    if (allocationFailsNow()) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    // With a free handle and a body waiting in the class's pool nothing can fail.
    if (gM.freeHandles && classIsPooledHot(id) && gM.pools[id.value()] != kPoolEmpty) {
        const BodyRef pooled = takeFromClassPoolHot(id, size);
        if (pooled.valid()) {
            ObjRef h = takeHandleHot(classWordFor(id));
            attachNewObjectBody(h, pooled, id);
            return h;
        }
    }
    PendingHandle h(takeHandleHot(classWordFor(id)));
    if (!h) return kNullObject;
    BodyRef body = classIsPooledHot(id) ? takeFromClassPoolHot(id, size) : BodyRef{};
    if (!body.valid()) body = allocateBody(size, room);
    if (!body.valid()) return kNullObject;
    attachNewObjectBody(h.get(), body, id);
    return h.take();
}

void freeObjectBody(ObjRef h) {
    HandleRecord* r = handleRecord(h);
    ClassId id = classOfWord(r->classWord);
    uint16_t zone = r->zone;
    if (r->countWord & kLockFlag) unpinZone(zone);
    BodyRef body{zone, static_cast<uint32_t>(r->dataOffset - kBodyHeader)};
    // Poison the handle and push it on the free list.
    *r = HandleRecord{0, 0, 0, 0xDEAD};
    writeAt<int32_t>(reinterpret_cast<uint8_t*>(r), gM.freeHandles.id());
    gM.freeHandles = h;
    if (classIsPooledHot(id)) {
        returnToClassPoolHot(id, body);
    } else {
        uint8_t* b = base(zone) + body.offset;
        setTagAndSize(b, kTagDetached, sizeOf(b));
        releaseBody(body);
    }
}
