// Fuzz target of device paths from PostScript and EPS files: the bytes build a path (moves, lines,
// curves and closes at ordinary or extreme coordinates), a limit rectangle and a pen. The path is
// scan-converted (the region must be well formed and, inside a small limit, equal a slow
// reference converter and the hit test's answers from single rows), filled and stroked with the pen's caps, joins, miter limit and dashes
// into a small one-bit port (no write outside it under the sanitizers), and hit-tested.
//
// Bytes: rule, limit kind, cap, join, miter limit, pen width, dash count (at most 12, each length
// one byte), dash offset, then entries of one opcode byte and 2, 2 or 6 coordinates of 3 bytes
// (a kind byte choosing small or extreme values, then 16 bits).
// Per-input time limit: 20 s
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/startup.h"
#include "geometry/math/flatten.h"
#include "graphics/paths/scanconvert.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxregion.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/selectors.h"
#include "runtime/core/object.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    bool more() const { return at < size; }
    // Small coordinates with fractions near the port, or anything in the 16-bit pixel range.
    Fixed coordinate() {
        const uint8_t kind = byte();
        const int32_t raw = static_cast<int16_t>(byte() << 8 | byte());
        if (kind & 1) return fixedFromInt(raw);
        return fixedFromRaw((raw & 0x3FFF) * 256 - 8 * 65536);
    }
};

// Whole pixels, halves away from zero.
int64_t roundPixel(Fixed v) {
    const int64_t w = fixedRaw(v);
    return w >= 0 ? (w + 0x8000) >> 16 : -((-w + 0x8000) >> 16);
}

// The converter's rule evaluated pixel by pixel: every edge's boundary on every row, no active
// list, no skipped rows.
bool referenceInside(const std::vector<std::array<int64_t, 4>>& edges, int32_t rule, const ScanLimit& limit, int64_t h,
                     int64_t v) {
    std::vector<std::pair<int64_t, int32_t>> crossings;
    for (const auto& e : edges) {
        int64_t x0 = e[0], y0 = e[1], x1 = e[2], y1 = e[3];
        if (y0 == y1) continue;
        int32_t dir = 1;
        if (y1 < y0) {
            std::swap(x0, x1);
            std::swap(y0, y1);
            dir = -1;
        }
        if (v < y0 || v >= y1) continue;
        const int64_t dx = x1 - x0, dy = y1 - y0, adx = dx < 0 ? -dx : dx;
        const int64_t x = x0 * 65536 + 32768 + ((adx * 65536 / (adx + 1) + 1) >> 1) + (dx * 65536 / dy) * (v - y0);
        crossings.emplace_back(std::clamp<int64_t>(x >> 16, limit.left, limit.right), dir);
    }
    std::sort(crossings.begin(), crossings.end());
    int32_t winding = 0, count = 0;
    for (const auto& [x, dir] : crossings) {
        if (x > h) break;
        winding += dir;
        ++count;
    }
    return rule == 0 ? winding != 0 : (count & 1) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    static bool stack = (gsInitStack(4), true);
    (void)stack;
    if (size > 4096) return 0;
    Reader in{data, size};
    const int32_t rule = in.byte() & 1;
    const bool smallLimit = (in.byte() & 1) == 0;
    GraphicsState& s = gsCurrentState();
    s.ctm = identityMatrix;
    s.flags &= static_cast<uint16_t>(~kStateInverseValid);
    s.lineCap = in.byte() % 3;
    s.lineJoin = in.byte() % 3;
    s.miterLimit = (1 + in.byte() % 20) * kFixedOne / 2;
    const Fixed width = (in.byte() % 40) * kFixedOne / 2;
    const int32_t dashes = in.byte() % 13;
    std::vector<Fixed> lengths;
    for (int32_t i = 0; i < dashes; ++i) lengths.push_back((in.byte() % 64) * kFixedOne / 4);
    const Fixed dashOffset = static_cast<int8_t>(in.byte()) * kFixedOne / 2;

    std::vector<PathEntry> entries;
    while (in.more() && entries.size() < 400) {
        const int16_t op = in.byte() % 4;
        PathEntry e{op, {}};
        const int points = op == kPathCurve ? 3 : op == kPathClose ? 0 : 1;
        for (int i = 0; i < points; ++i) e.p[i] = FixedPoint{in.coordinate(), in.coordinate()};
        entries.push_back(e);
    }

    // Regions: well formed, and inside a small limit the reference's pixels.
    const ScanLimit limit = smallLimit ? ScanLimit{-4, -4, 28, 28} : ScanLimit{-32767, -32767, 32767, 32767};
    const TbxRegion region = TbxRegionNew();
    buildEntriesRegion(entries, rule, limit, region);
    if (!TbxRegionCheck(region).empty()) {
        fprintf(stderr, "%s\n", TbxRegionCheck(region).c_str());
        std::abort();
    }
    if (smallLimit && TbxBlockGetSize(region) < 20001) {
        // The edges the converter takes: rounded points, flattened curves, closed sub-paths.
        std::vector<std::array<int64_t, 4>> edges;
        FixedPoint current{0, 0};
        int64_t cx = 0, cy = 0, sx = 0, sy = 0;
        bool open = false;
        auto to = [&](FixedPoint p) {
            if (!open) {
                open = true;
                sx = cx;
                sy = cy;
            }
            edges.push_back({cx, cy, roundPixel(p.x), roundPixel(p.y)});
            cx = roundPixel(p.x);
            cy = roundPixel(p.y);
            current = p;
        };
        auto close = [&] {
            if (open) {
                edges.push_back({cx, cy, sx, sy});
                cx = sx;
                cy = sy;
            }
            open = false;
        };
        FixedPoint start{0, 0};
        for (const PathEntry& e : entries) {
            if (e.op == kPathMove) {
                close();
                current = start = e.p[0];
                cx = roundPixel(e.p[0].x);
                cy = roundPixel(e.p[0].y);
            } else if (e.op == kPathLine) {
                to(e.p[0]);
            } else if (e.op == kPathCurve) {
                FixedPoint pts[kFlattenMaxPoints];
                const int32_t n = flattenCubic(pts, current.x, current.y, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y,
                                               e.p[2].x, e.p[2].y);
                for (int32_t i = 0; i < n; ++i) to(pts[i]);
                current = e.p[2];
            } else {
                close();
                current = start;
            }
        }
        close();
        for (int16_t v = -4; v < 28; ++v)
            for (int16_t h = -4; h < 28; ++h) {
                const bool inside = TbxPointInRegion(TbxPoint16{v, h}, region);
                if (inside != referenceInside(edges, rule, limit, h, v)) std::abort();
                // A hit test's answer from the row alone, within its 5 x 5 window.
                if ((v + h) % 3 == 0 && entriesContainPixel(entries, rule, ScanLimit{v - 2, h - 2, v + 3, h + 3}, h, v) != inside)
                    std::abort();
            }
    }
    TbxRegionDispose(region);

    // Painting into a small port: fill, then stroke.
    TbxWorld world = 0;
    if (TbxOffscreenWorldCreate(world, 1, TbxRect16{0, 0, 24, 24}) == 0) {
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        Retained path(sendClass(sel::Object::New, cls::MPath));
        for (const PathEntry& e : entries) {
            if (e.op == kPathMove) send(sel::MPath::MoveTo, path.get(), e.p[0].x, e.p[0].y);
            else if (e.op == kPathLine) send(sel::MPath::LineTo, path.get(), e.p[0].x, e.p[0].y);
            else if (e.op == kPathCurve)
                send(sel::MPath::CurveTo, path.get(), e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            else send(sel::MPath::ClosePath, path.get());
        }
        send(sel::MPath::Fill, path.get(), rule, nullptr);
        // The path's hit tests through the edges it keeps answer as the walk over its entries.
        for (int16_t v = -4; v < 28; v += 3)
            for (int16_t h = -4; h < 28; h += 2)
                if (send(sel::MPath::ContainsPoint, path.get(), fixedFromInt(h), fixedFromInt(v), rule, nullptr) !=
                    entriesContainPixel(entries, rule, ScanLimit{v - 2, h - 2, v + 3, h + 3}, h, v))
                    std::abort();
        Retained dash(lengths.empty() ? kNullObject
                                      : sendClass(sel::MDash::NewWithLengths, cls::MDash, dashOffset,
                                                  static_cast<int16_t>(lengths.size()), lengths.data()));
        gsSetDash(dash.get());
        s.lineWidth = width;
        send(sel::MPath::Stroke, path.get(), width, kFixedOne, nullptr);
        gsSetDash(kNullObject);
        (void)send(sel::MPath::ContainsPoint, path.get(), 10 * kFixedOne, 10 * kFixedOne, rule, nullptr);
        (void)send(sel::MPath::StrokeContainsPoint, path.get(), 10 * kFixedOne, 10 * kFixedOne, nullptr);
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
    return 0;
}
