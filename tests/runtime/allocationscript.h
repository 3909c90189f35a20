// Scripts of object-memory calls, read from bytes and run against a model of what every block
// must hold. Shared by the memory fuzz target (its corpus is replayed by the runtime tests) and the
// memory tests' random workloads.
//
// The first byte sets the heap: 0 to 127 leaves the budget as it is; 128 and up allows only
// (byte - 128) * 64 KB beyond what is in use when the script starts, so that allocations run out
// and raise. Then each step is one byte whose low three bits pick the call, followed by its
// arguments (a missing byte reads as 0):
//   0 new block        two bytes of size (see sizeFrom: small, medium or up to 40,000 bytes)
//   1 new pooled object
//   2 free             one byte: the entry (index modulo the live entries)
//   3 resize           one byte of entry, two of size; a locked block only within its body
//   4 lock             one byte of entry
//   5 unlock           one byte of entry
//   6 compact
//   7 purge            every purge procedure, then the class pools
// A new block or object is filled with a pattern of its own; a resized block keeps its old bytes
// and gets the pattern beyond them. After every call the script checks that the call came back
// within its bounds (time, and zones compacted against zones in use), that a failure was one of
// running out of memory and changed nothing, that locked blocks kept their address, and every
// so many calls that the zones verify and every block holds its pattern.
#pragma once
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "runtime/core/object.h"

namespace allocationscript {

struct Options {
    size_t maxSteps = 2000;
    // The most blocks alive at once (a new block or object beyond them is left out).
    size_t mostEntries = 448;
    // Every this many steps the zones are verified and every block's contents checked (the block a
    // call touched and every locked block are checked after each call).
    size_t fullCheckEvery = 16;
    // The longest a single call may take.
    std::chrono::milliseconds callBound{5000};
};

namespace detail {

constexpr int32_t kPooledDataOffset = 4;  // the two long fields of a pooled test object
constexpr int32_t kPooledDataBytes = 8;

struct Entry {
    ObjRef handle;
    bool pooled = false;
    int32_t size = 0;  // data bytes under the pattern
    uint8_t seed = 0;
    const uint8_t* lockedAt = nullptr;  // the address while locked
};

inline uint8_t patternByte(uint8_t seed, int32_t i) { return static_cast<uint8_t>(seed + i * 7 + (i >> 8)); }

inline int32_t sizeFrom(uint8_t a, uint8_t b) {
    const int32_t low = ((a & 63) << 8) | b;
    switch (a >> 6) {
    case 0:
    case 1:
        return b;
    case 2:
        return low % 4096;
    default:
        return static_cast<int32_t>(int64_t{low} * 40000 / 16383);
    }
}

class Runner {
public:
    Runner(const uint8_t* data, size_t size, const Options& options) : fData(data), fSize(size), fOptions(options) {}

    std::string run() {
        const int64_t savedBudget = tbxMemoryBudget();
        const int32_t liveBefore = liveBlockCount();
        const uint8_t heap = next();
        if (heap >= 128) tbxSetMemoryBudget(tbxMemoryInUse() + int64_t{heap - 128} * 65536);
        for (size_t step = 0; step < fOptions.maxSteps && fAt < fSize && fProblem.empty(); ++step) {
            fStep = step;
            runStep(next());
            if (fProblem.empty() && (step + 1) % fOptions.fullCheckEvery == 0) checkAll();
        }
        if (fProblem.empty()) checkAll();
        for (Entry& e : fEntries) {
            if (e.lockedAt) unlockObject(e.handle);
            if (e.pooled) dispose(e.handle);
            else freeBlock(e.handle);
        }
        fEntries.clear();
        tbxSetMemoryBudget(savedBudget);
        if (fProblem.empty() && !verifyZones()) fProblem = "the zones do not verify after the script";
        if (fProblem.empty() && liveBlockCount() != liveBefore)
            fProblem = "blocks left behind: " + std::to_string(liveBlockCount() - liveBefore);
        return fProblem;
    }

private:
    uint8_t next() { return fAt < fSize ? fData[fAt++] : 0; }

    void fail(const std::string& what) {
        if (fProblem.empty()) fProblem = "step " + std::to_string(fStep) + ": " + what;
    }

    uint8_t* bytesOf(const Entry& e) { return derefObject(e.handle) + (e.pooled ? kPooledDataOffset : 0); }

    void fill(const Entry& e, int32_t from) {
        uint8_t* p = bytesOf(e);
        for (int32_t i = from; i < e.size; ++i) p[i] = patternByte(e.seed, i);
    }

    bool holdsPattern(const Entry& e, int32_t bytes) {
        const uint8_t* p = bytesOf(e);
        for (int32_t i = 0; i < bytes; ++i)
            if (p[i] != patternByte(e.seed, i)) return false;
        return true;
    }

    void checkEntry(const Entry& e, const char* when) {
        if (!isValidHandle(e.handle)) return fail(std::string("a handle went bad ") + when);
        if (!e.pooled && blockSize(e.handle) != e.size) return fail(std::string("a block's size changed ") + when);
        if (e.lockedAt && derefObject(e.handle) != e.lockedAt) return fail(std::string("a locked block moved ") + when);
        if (!holdsPattern(e, e.size)) fail(std::string("a block's contents changed ") + when);
    }

    void checkAll() {
        if (!verifyZones()) return fail("the zones do not verify");
        for (const Entry& e : fEntries) checkEntry(e, "(full check)");
    }

    Entry* pick() {
        const uint8_t b = next();
        return fEntries.empty() ? nullptr : &fEntries[b % fEntries.size()];
    }

    // Runs one call inside a frame and checks its bounds; false when it raised.
    template <typename Call>
    bool bounded(const char* what, Call&& call) {
        const int32_t zonesBefore = zoneStats().zonesInUse;
        const int64_t compactionsBefore = zoneCompactionCount();
        const auto start = std::chrono::steady_clock::now();
        Failure failure{};
        const bool ok = tryWithFailureFrame(call, &failure);
        const auto took = std::chrono::steady_clock::now() - start;
        if (took > fOptions.callBound) fail(std::string(what) + " took too long");
        // A call compacts a zone a few times at most (a search, then the shortage steps); a loop
        // over one zone compacts it without end.
        const int64_t zones = std::max(zonesBefore, zoneStats().zonesInUse);
        if (zoneCompactionCount() - compactionsBefore > 16 * (zones + 2))
            fail(std::string(what) + " compacted " + std::to_string(zoneCompactionCount() - compactionsBefore) +
                 " zones with " + std::to_string(zones) + " in use");
        if (!ok && failure.code != kErrOutOfMemory && failure.code != kErrNoHandles)
            fail(std::string(what) + " raised " + std::to_string(failure.code));
        return ok;
    }

    void checkLocked() {
        for (const Entry& e : fEntries)
            if (e.lockedAt && derefObject(e.handle) != e.lockedAt) return fail("a locked block moved");
    }

    void runStep(uint8_t op) {
        switch (op & 7) {
        case 0: {
            const uint8_t a = next(), b = next();
            if (fEntries.size() >= fOptions.mostEntries) break;
            const int32_t size = sizeFrom(a, b);
            ObjRef h = kNullObject;
            const int32_t live = liveBlockCount();
            if (!bounded("new block", [&] { h = newBlock(size); })) {
                if (liveBlockCount() != live) fail("a failed new block kept its handle");
                break;
            }
            fEntries.push_back(Entry{h, false, size, static_cast<uint8_t>(fSeed++ * 37 + 11)});
            fill(fEntries.back(), 0);
            break;
        }
        case 1: {
            if (fEntries.size() >= fOptions.mostEntries) break;
            ObjRef h = kNullObject;
            if (!bounded("new object", [&] { h = newObject(cls::TestPooled, 0); })) break;
            fEntries.push_back(Entry{h, true, kPooledDataBytes, static_cast<uint8_t>(fSeed++ * 37 + 11)});
            fill(fEntries.back(), 0);
            break;
        }
        case 2: {
            Entry* e = pick();
            if (!e) break;
            checkEntry(*e, "before it was freed");
            const Entry gone = *e;
            *e = fEntries.back();
            fEntries.pop_back();
            bounded("free", [&] {
                if (gone.lockedAt) unlockObject(gone.handle);
                if (gone.pooled) dispose(gone.handle);
                else freeBlock(gone.handle);
            });
            break;
        }
        case 3: {
            Entry* e = pick();
            const uint8_t a = next(), b = next();
            if (!e || e->pooled) break;
            const int32_t size = sizeFrom(a, b);
            const size_t index = static_cast<size_t>(e - fEntries.data());
            bool resized = false;
            if (!bounded("resize", [&] {
                    if (fEntries[index].lockedAt) resized = resizeBlockInPlace(fEntries[index].handle, size);
                    else {
                        resizeBlock(fEntries[index].handle, size);
                        resized = true;
                    }
                })) {
                checkEntry(fEntries[index], "after a failed resize");
                break;
            }
            Entry& r = fEntries[index];
            if (!resized) {
                checkEntry(r, "after a refused resize");
                break;
            }
            if (blockSize(r.handle) != size) fail("a resize did not take");
            if (r.lockedAt && derefObject(r.handle) != r.lockedAt) fail("a locked block moved in a resize");
            if (!holdsPattern(r, std::min(r.size, size))) fail("a resize lost the block's contents");
            const int32_t old = r.size;
            r.size = size;
            if (size > old) fill(r, old);
            break;
        }
        case 4: {
            Entry* e = pick();
            if (!e || e->lockedAt) break;
            const size_t index = static_cast<size_t>(e - fEntries.data());
            uint8_t* at = nullptr;
            bounded("lock", [&] { at = lockObject(fEntries[index].handle); });
            fEntries[index].lockedAt = at;
            if (at != derefObject(fEntries[index].handle)) fail("a lock answered another address");
            break;
        }
        case 5: {
            Entry* e = pick();
            if (!e || !e->lockedAt) break;
            const size_t index = static_cast<size_t>(e - fEntries.data());
            bounded("unlock", [&] { unlockObject(fEntries[index].handle); });
            fEntries[index].lockedAt = nullptr;
            break;
        }
        case 6:
            bounded("compact", [] { compactZones(); });
            break;
        default:
            bounded("purge", [] {
                purgeUntilFreed(INT32_MAX);
                purgeClassPools(0, 0);
            });
            break;
        }
        checkLocked();
    }

    const uint8_t* fData;
    size_t fSize;
    Options fOptions;
    size_t fAt = 0;
    size_t fStep = 0;
    uint32_t fSeed = 0;
    std::vector<Entry> fEntries;
    std::string fProblem;
};

}  // namespace detail

// Runs the script; answers "" when every check held, else what failed first.
inline std::string run(const uint8_t* data, size_t size, const Options& options = {}) {
    return detail::Runner(data, size, options).run();
}

}  // namespace allocationscript
