// Fuzz target of region records from outside: the bytes are a region's block. The target checks
// the record, then runs every region call on it (set operations with itself and a rectangle,
// offset, inset, point and rectangle tests) and paints it into a small port. Any bytes must give a
// result, never a crash or a read past the block; a record that passes the check gives results
// that pass it too; every set operation gives the bytes of the reference that rebuilds whole
// scanlines.
#include "app/startup.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "tests/support/regionreference.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x10000) return 0;
    const TbxRegion region = TbxBlockNew(static_cast<int32_t>(size));
    if (region == 0) return 0;
    if (size > 0) std::memcpy(TbxBlockPointer(region), data, size);
    const bool sound = TbxRegionCheck(region).empty();
    const TbxRegion other = TbxRegionNew(), out = TbxRegionNew();
    TbxRegionSetToRect(other, {-5, -5, 20, 30});
    void (*const ops[])(TbxRegion, TbxRegion, TbxRegion) = {TbxRegionUnion, TbxRegionIntersect, TbxRegionDifference,
                                                            TbxRegionXor};
    const tbxscan::SetOp setOps[] = {tbxscan::SetOp::Union, tbxscan::SetOp::Intersect, tbxscan::SetOp::Difference,
                                     tbxscan::SetOp::Xor};
    const std::vector<uint8_t> bytes(data, data + size);
    const auto blockBytes = [](TbxRegion r) {
        const uint8_t* p = TbxBlockPointer(r);
        return std::vector<uint8_t>(p, p + TbxBlockGetSize(r));
    };
    // The reference's bytes, or an empty region and -108 where it passes the size limit.
    const auto matches = [&](TbxRegion result, const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int i) {
        std::vector<uint8_t> expected = regionreference::combined(a, b, setOps[i]);
        const bool fits = !expected.empty();
        if (!fits) expected = {0, 10, 0, 0, 0, 0, 0, 0, 0, 0};
        return blockBytes(result) == expected && (TbxMemoryResult() == kTbxNoError) == fits;
    };
    for (int i = 0; i < 4; ++i) {
        const std::vector<uint8_t> otherBytes = blockBytes(other);
        ops[i](region, other, out);
        if (!matches(out, bytes, otherBytes, i)) std::abort();
        if (sound && TbxMemoryResult() == kTbxNoError && !TbxRegionCheck(out).empty()) std::abort();
        ops[i](region, region, out);
        if (!matches(out, bytes, bytes, i)) std::abort();
    }
    (void)TbxPointInRegion(TbxPoint16{3, 3}, region);
    (void)TbxRectIntersectsRegion({0, 0, 10, 10}, region);
    (void)TbxRegionIsEmpty(region);
    TbxRegionCopy(region, out);
    TbxRegionOffset(out, 7, -3);
    TbxRegionInset(out, 1, 2);
    TbxRegionInset(out, -2, -1);
    if (sound && TbxMemoryResult() == kTbxNoError && !TbxRegionCheck(out).empty()) std::abort();
    TbxWorld world = 0;
    if (TbxOffscreenWorldCreate(world, 1, {-8, -8, 40, 40}) == kTbxNoError) {
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        // Painted under a rectangular clip the record is read in place, under any other clip as
        // scanlines: the pixels must agree.
        const TbxBitMap bits = TbxOffscreenWorldPixelMap(world);
        const size_t bytes = static_cast<size_t>(bits.rowBytes) * static_cast<size_t>(bits.bounds.bottom - bits.bounds.top);
        TbxRectErase({-100, -100, 100, 100});
        TbxRegionPaint(region);
        std::vector<uint8_t> inPlace(bits.baseAddr, bits.baseAddr + bytes);
        TbxRegionSetToRect(other, {-20, -20, 50, 50});
        TbxRegionSetToRect(out, {60, 60, 61, 61});
        TbxRegionUnion(other, out, other);
        TbxSetClipRegion(other);
        TbxRectErase({-100, -100, 100, 100});
        TbxRegionPaint(region);
        if (std::memcmp(inPlace.data(), bits.baseAddr, bytes) != 0) std::abort();
        TbxSetClipRect({-100, -100, 100, 100});
        TbxRegionFrame(region);
        TbxSetClipRegion(region);
        TbxRectPaint({-100, -100, 100, 100});
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
    TbxRegionDispose(region);
    TbxRegionDispose(other);
    TbxRegionDispose(out);
    return 0;
}
