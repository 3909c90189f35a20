/*
 * Turns template bitmaps into outline contours, and runs the command and dialog that start it.
 * Control passes from the command through each selected character and its bitmaps to a row scan.
 * The scan follows one region edge at a time, and each edge is fitted, moved outwards and mapped
 * to glyph coordinates. One work record holds the pixels, the edge marks and the current point
 * block, so the marks left by one edge steer the rest of the scan. The dialog, presets and fit
 * parameters share one process-wide set of custom values.
 */
#include "outlineops/operations/autotrace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/edits/parts.h"
#include "fontmodel/model/tagged.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "outlineops/fitting/fitdriver.h"
#include "outlineops/operations/elementops.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxresources.h"
#include "runtime/containers/array.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"

namespace {

// ---- Following region edges ----

constexpr int32_t kDirX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
// Directions run clockwise from 0 = right with y pointing up: 2 is down, 4 left, 6 up, and odd
// numbers are diagonals. Code that adds or subtracts 2 from a direction relies on this order.
constexpr int32_t kDirY[8] = {0, -1, -1, -1, 0, 1, 1, 1};
// Mark codes by the accepted direction, after a previous direction of 0..3 and of 4..7.
constexpr uint8_t kMarkAfterRightOrDown[8] = {3, 2, 2, 2, 2, 3, 3, 3};
// A 3x3 block shows the result: its left column gets code 1, its right column 2, and the middle
// pixels of its top and bottom rows 3, so a row's marks cancel out.
constexpr uint8_t kMarkAfterLeftOrUp[8] = {1, 3, 3, 3, 3, 1, 1, 1};
// Left raises the scan's parity by one and right lowers it. Both leaves it alone, but still shows
// that the pixel was visited, so no new edge starts there.
constexpr uint8_t kMarkLeft = 1, kMarkRight = 2, kMarkBoth = 3;

// An edge can pass a pixel more than once. In a vertical line one pixel wide, the way down gives a
// middle pixel code 2 and the way up code 1; together they make 3, no net change. Code 3 is
// neutral, so a side met before or after it is kept.
uint8_t combineMark(uint8_t mark, uint8_t code) {
    switch (mark) {
    case 0: return code;
    case kMarkLeft: return code == kMarkRight ? kMarkBoth : kMarkLeft;
    case kMarkRight: return code == kMarkLeft ? kMarkBoth : kMarkRight;
    default: return code;
    }
}

// The work state of one image: the pixels with a one-pixel margin on every side, row 0 at the
// bottom, and a mark per pixel.
struct TraceWork {
    // Width and height include the margin, so they are two more than the image's.
    int32_t width = 0, height = 0;
    std::vector<uint8_t> ink, marks;
    std::vector<RingPoint> block;
    // Borrowed from the caller of traceImage, which outlives the work record.
    const FitParameters* parameters = nullptr;
    TransformRecord ringToGlyph{};
    ObjRef composite{};
    bool added = false;

    // Does no range check: x and y must lie within the margined grid. Use inside for neighbours,
    // which may fall outside it.
    bool black(int32_t x, int32_t y) const { return ink[static_cast<size_t>(y) * width + x] != 0; }
    // Even parity looks for black pixels and odd parity for white ones, so the same edge follower
    // serves both regions and holes. Positions beyond the grid belong to neither.
    bool inside(int32_t x, int32_t y, bool even) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return black(x, y) == even;
    }
    uint8_t& mark(int32_t x, int32_t y) { return marks[static_cast<size_t>(y) * width + x]; }

    // Follows the edge of the region starting at (x0, y0); answers the largest x reached on the
    // start row.
    int32_t traceRegionEdge(int32_t x0, int32_t y0, int32_t parity);
    void fitEdge();
};

// Walks the edge clockwise with the region on its right, marking and storing each pixel until the
// start comes round again. The start must be an unmarked pixel whose colour fits the parity.
int32_t TraceWork::traceRegionEdge(int32_t x0, int32_t y0, int32_t parity) {
    const bool even = (parity & 1) == 0;
    // A black pixel that touches others only at its upper right is skipped without a mark. The
    // scan then goes on with the next pixel.
    if (even && inside(x0 + 1, y0 + 1, true)) {
        bool other = false;
        for (int32_t d = 0; d < 7 && !other; ++d) other = inside(x0 + kDirX[d], y0 + kDirY[d], true);
        if (!other) return x0;
    }
    block.clear();
    int32_t resume = x0;
    // The walk begins as if it had arrived going up, so a start pixel followed by a step to the
    // right is marked as a left edge. With d = 1 the first search would open at 7, which the
    // start-row rule turns into 0.
    int32_t x = x0, y = y0, d = 1, previous = 6;
    for (;;) {
        // Each search opens a quarter turn to the left of the last step and turns clockwise, which
        // keeps to the outer side of the region. After a step right (0) it looks up (6) first.
        d = (d - 2) & 7;
        // On the start row the upward directions 5 to 7 are tried last, because the search opens
        // to the right instead.
        if (y == y0 && d >= 5) d = 0;
        int32_t found = -1;
        for (int32_t k = 0; k < 8; ++k) {
            const int32_t dd = (d + k) & 7;
            if (!inside(x + kDirX[dd], y + kDirY[dd], even)) continue;
            // White pixels do not connect through a corner alone. A diagonal such as 1 counts only
            // if direction 2 is white as well; otherwise both are passed over, since 2 has just
            // been found not to belong. Black regions do connect diagonally, so the two colours
            // never cross each other's diagonals.
            if (!even && (dd & 1)) {
                const int32_t next = (dd + 1) & 7;
                if (!inside(x + kDirX[next], y + kDirY[next], even)) {
                    ++k;
                    continue;
                }
            }
            found = dd;
            break;
        }
        // A lone pixel has no neighbour to step to. It stays unmarked and leaves the block empty,
        // so nothing is fitted.
        if (found < 0) break;
        // The code depends on the step into the pixel as well as the step out, so it must be taken
        // before previous is overwritten below.
        const uint8_t code = previous <= 3 ? kMarkAfterRightOrDown[found] : kMarkAfterLeftOrUp[found];
        uint8_t& m = mark(x, y);
        m = combineMark(m, code);
        if (block.size() >= static_cast<size_t>(kTraceMaximumEdgePoints)) {
            raiseError(kErrPathTooLarge, static_cast<int32_t>(block.size()));
            return resume;
        }
        // GCC 12 warns that the vector's growth writes past a region of size 0 when this is inlined
        // into traceImage; the vector owns its storage, so the warning is a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
        // The point's first field is y, then x. Both fit 16 bits because an image side is at most
        // 4000 pixels.
        block.push_back(RingPoint{static_cast<int16_t>(y), static_cast<int16_t>(x), kRingPlain, 0, 0});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        // The scan continues to the right of this x and does not count the marks it jumps over, so
        // the parity stays as it was before the region.
        if (y == y0 && x > resume) resume = x;
        x += kDirX[found];
        y += kDirY[found];
        previous = found;
        d = found;
        if (x == x0 && y == y0) break;
    }
    // Edges of one or two points enclose no area worth fitting, though their marks remain.
    if (block.size() > 2) fitEdge();
    return resume;
}

// ---- Contour corrections (ring units, 16.16) ----

struct NodeRecords {
    PointRecord in, at, out;
};

// Records come in the order incoming handle, node, outgoing handle. A negative count is treated as
// an empty path.
std::vector<NodeRecords> readNodes(ObjRef path) {
    std::vector<NodeRecords> nodes(static_cast<size_t>(std::max(send(sel::GenericPath::NodeCount, path), 0)));
    for (size_t i = 0; i < nodes.size(); ++i) {
        PointRecord three[3];
        send(sel::GenericPath::GetNodePoints, path, static_cast<int32_t>(i), three);
        nodes[i] = {three[0], three[1], three[2]};
    }
    return nodes;
}

// Expects as many entries as the path has nodes, so the corrections may move nodes but not add or
// remove them.
void writeNodes(ObjRef path, const std::vector<NodeRecords>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        const PointRecord three[3] = {nodes[i].in, nodes[i].at, nodes[i].out};
        send(sel::GenericPath::SetNodePoints, path, static_cast<int32_t>(i), three);
    }
}


// Every node moves half a pixel (4 ring units) to the left of the contour's travel, that is
// outwards, with both its handles.
void offsetNodeHalfPixel(std::vector<NodeRecords>& nodes) {
    const size_t n = nodes.size();
    if (n < 2) return;
    // Neighbours are read from this copy. Otherwise a node already moved would bend the direction
    // worked out for the next one.
    const std::vector<NodeRecords> original = nodes;
    for (size_t k = 0; k < n; ++k) {
        const NodeRecords& node = original[k];
        const PointRecord& prev = original[(k + n - 1) % n].at;
        const PointRecord& next = original[(k + 1) % n].at;
        double dx, dy;
        // A smooth node with separate handles takes its direction of travel straight from the
        // incoming to the outgoing handle.
        if (node.at.flags == kPointSmooth && !samePosition(node.in, node.out)) {
            dx = double(fixedRaw(node.out.x)) - fixedRaw(node.in.x);
            dy = double(fixedRaw(node.out.y)) - fixedRaw(node.in.y);
        } else {
            // A handle lying on its node gives no direction, so the neighbouring node stands in
            // for it.
            const PointRecord& inArm = samePosition(node.in, node.at) ? prev : node.in;
            const PointRecord& outArm = samePosition(node.out, node.at) ? next : node.out;
            // The subtraction is done in double because ring coordinates reach 31992, close to the
            // limit of 16.16, and a difference could overflow.
            const double ix = double(fixedRaw(inArm.x)) - fixedRaw(node.at.x), iy = double(fixedRaw(inArm.y)) - fixedRaw(node.at.y);
            const double ox = double(fixedRaw(outArm.x)) - fixedRaw(node.at.x), oy = double(fixedRaw(outArm.y)) - fixedRaw(node.at.y);
            const double li = std::hypot(ix, iy), lo = std::hypot(ox, oy);
            // Scaling the incoming arm to the outgoing one's length makes the difference follow
            // the bisector. With arms (0, -80) and (80, 0) it is (80, 80), so the corner moves
            // about 2.83 units left and 2.83 up.
            const double scale = li > 0 ? lo / li : 0;
            dx = ox - ix * scale;
            dy = oy - iy * scale;
        }
        const double length = std::hypot(dx, dy);
        // Both arms point the same way, so there is no direction of travel and the node stays
        // where it is.
        if (length == 0) continue;
        // The left normal (-dy, dx), four ring units long.
        const Fixed mx = doubleToFixed(-dy / length * 4), my = doubleToFixed(dx / length * 4);
        for (PointRecord* p : {&nodes[k].in, &nodes[k].at, &nodes[k].out}) {
            p->x += mx;
            p->y += my;
        }
    }
}

// Straight segments whose ends differ by at most half a pixel on one axis become exactly
// horizontal or vertical.
void straightenNearAxisSegments(std::vector<NodeRecords>& nodes, bool closed) {
    const size_t n = nodes.size();
    if (n < 2) return;
    const Fixed limit = fixedFromInt(4);
    // In a closed path the last segment runs back to node 0; in an open one it does not exist.
    for (size_t k = 0; k < (closed ? n : n - 1); ++k) {
        NodeRecords& a = nodes[k];
        NodeRecords& b = nodes[(k + 1) % n];
        // Only a segment with both inner handles on their nodes is straight; curves are left
        // alone.
        if (!samePosition(a.out, a.at) || !samePosition(b.in, b.at)) continue;
        for (int axis = 0; axis < 2; ++axis) {
            const auto c = [axis](PointRecord& p) -> Fixed& { return axis == 0 ? p.x : p.y; };
            const int64_t diff = std::abs(int64_t{fixedRaw(c(a.at))} - fixedRaw(c(b.at)));
            if (diff == 0 || diff > fixedRaw(limit)) continue;
            // Each value is halved before adding, since the sum of two coordinates such as 20000
            // would pass the 16.16 range. Ends at 80 and 83 both become 81.5.
            const Fixed mean = fixedShiftRight(c(a.at), 1) + fixedShiftRight(c(b.at), 1);
            // An outer handle that lay on its node moves with it, so the neighbouring segment
            // stays straight. A handle away from its node keeps its place.
            if (samePosition(a.in, a.at)) c(a.in) = mean;
            if (samePosition(b.out, b.at)) c(b.out) = mean;
            c(a.at) = c(a.out) = c(b.in) = c(b.at) = mean;
            // At most one axis is corrected per segment, x before y.
            break;
        }
    }
}

// Works on the block just collected and changes it in place, so it runs once per edge. The
// corrections are made before the transform, because 4 units mean half a pixel only in ring
// coordinates.
void TraceWork::fitEdge() {
    // The fitter gets a closed run: the first point is repeated at the end.
    block.push_back(block.front());
    // Pixel positions to ring units: (v + 3 - 4) x 8, so that the image's first column and row
    // are 0 (the margin is -8).
    for (RingPoint& p : block) {
        // Takes off the margin and scales to eighths. Column 1 becomes 0 and column 4000 becomes
        // 31992, which still fits 16 bits; a longer side would not.
        p.x = static_cast<int16_t>((p.x - 1) * 8);
        p.y = static_cast<int16_t>((p.y - 1) * 8);
    }
    Retained path(fitPointRing(*parameters, block.data(), static_cast<int32_t>(block.size()), 0, nullptr, 8));
    if (!path) return;
    std::vector<NodeRecords> nodes = readNodes(path.get());
    // A contour with fewer than three nodes is dropped and does not count as added.
    if (nodes.size() < 3) return;
    offsetNodeHalfPixel(nodes);
    straightenNearAxisSegments(nodes, send(sel::GenericPath::IsClosed, path.get()));
    writeNodes(path.get(), nodes);
    send(sel::Atom::Transform, path.get(), &ringToGlyph);
    addPathToComposite(composite, path.get());
    added = true;
}

}  // namespace

// ---- Settings ----

AutoTraceSettings defaultAutoTraceSettings() { return AutoTraceSettings{4, 5, 2, {5, 5, 5, 5, 5}, 1, 1}; }

// The record must hold 18 bytes: three words, five value words from offset 6, and two flag bytes
// at 16 and 17. The writer below uses the same offsets, so both must change together.
AutoTraceSettings readAutoTraceSettings(const uint8_t* r) {
    AutoTraceSettings s{};
    s.mode = readAt<uint16_t>(r);
    s.overall = readAt<uint16_t>(r + 2);
    s.preset = readAt<uint16_t>(r + 4);
    for (int i = 0; i < 5; ++i) s.values[i] = readAt<uint16_t>(r + 6 + 2 * i);
    s.flag1 = r[16];
    s.flag2 = r[17];
    return s;
}

void writeAutoTraceSettings(uint8_t* r, const AutoTraceSettings& s) {
    writeAt<uint16_t>(r, s.mode);
    writeAt<uint16_t>(r + 2, s.overall);
    writeAt<uint16_t>(r + 4, s.preset);
    for (int i = 0; i < 5; ++i) writeAt<uint16_t>(r + 6 + 2 * i, s.values[i]);
    r[16] = s.flag1;
    r[17] = s.flag2;
}

AutoTraceSettings& customTraceSettings() {
    // Process-wide, as an interactive setting: the dialog offers the custom values again next time.
    static AutoTraceSettings custom = defaultAutoTraceSettings();
    return custom;
}

// Touches only the values and flags; mode, overall and preset stay as the caller set them.
void expandTracePreset(int32_t preset, AutoTraceSettings& s) {
    struct Preset {
        uint16_t values[5];
        uint8_t flag1, flag2;
    };
    static constexpr Preset kPresets[3] = {{{10, 1, 6, 3, 3}, 1, 0}, {{6, 1, 4, 3, 3}, 1, 1}, {{1, 1, 1, 3, 3}, 1, 1}};
    if (preset >= 1 && preset <= 3) {
        const Preset& p = kPresets[preset - 1];
        std::copy(p.values, p.values + 5, s.values);
        s.flag1 = p.flag1;
        s.flag2 = p.flag2;
    } else if (preset == 5) {
        const AutoTraceSettings& c = customTraceSettings();
        std::copy(c.values, c.values + 5, s.values);
        s.flag1 = c.flag1;
        s.flag2 = c.flag2;
    }
}

bool loadTraceFitParameters(FitParameters& out) {
    TbxHandle resource = loadResource("CFit", 1001);
    if (resource == 0) return false;
    const int32_t size = TbxResourceSize(resource);
    std::vector<uint8_t> bytes;
    // The bytes are copied before the resource is unlocked and released. A resource of the wrong
    // size leaves the vector empty, so both cases share one clean-up path.
    if (size == static_cast<int32_t>(sizeof(FitParameters)))
        bytes.assign(resourceData(resource), resourceData(resource) + size);
    unlockResource(resource);
    releaseResource(resource);
    if (bytes.empty()) return false;
    TbxByteCursor cursor(bytes.data(), bytes.size());
    int16_t words[13];
    // The words are stored big-endian and are turned to machine order one by one; the flag bytes
    // need no change.
    for (int16_t& w : words) w = static_cast<int16_t>(cursor.u16be());
    uint8_t flags[8];
    cursor.read(flags, sizeof flags);
    if (cursor.failed()) return false;
    FitParameters p{};
    // Relies on FitParameters starting with thirteen 16-bit fields followed directly by eight byte
    // fields, so its layout must match the resource.
    std::memcpy(&p, words, sizeof words);
    std::memcpy(reinterpret_cast<uint8_t*>(&p) + sizeof words, flags, sizeof flags);
    if (p.maxRunPoints < 2) return false;
    // The output is written only after every check, so a failed load leaves the caller's record
    // untouched.
    out = p;
    return true;
}

FitParameters traceFitParameters(const FitParameters& base, const AutoTraceSettings& settings) {
    FitParameters p = base;
    uint8_t bytes[sizeof(FitParameters)];
    // The scaling function works on a plain byte block, so the record is copied out and back. It
    // must run first, because the settings below overwrite some of the scaled fields.
    std::memcpy(bytes, &p, sizeof bytes);
    scaleAutoTraceSettings(bytes, (1u << 16) | 8u);
    std::memcpy(&p, bytes, sizeof bytes);
    if (settings.mode == 5) {
        AutoTraceSettings s = settings;
        // The expansion works on a copy. Preset 4 keeps the values passed in, while preset 5 takes
        // the process-wide custom values instead of them.
        expandTracePreset(s.preset, s);
        const double a = s.values[0], b = s.values[1], c = s.values[2], d = s.values[3], e = s.values[4];
        // Values 1 to 10 give tolerances 9 to 36. With all five at 5, the results are 21, 20, 29,
        // 5 and a corner angle of 59.
        p.fitTolerance = static_cast<int16_t>(std::trunc(3 * (a - 1) + 9.5));
        p.penAngle = static_cast<int16_t>(std::trunc(5 * (b - 1) + 0.5));
        p.mergeDistance = static_cast<int16_t>(std::trunc(5 * (c - 1) + 9.5));
        p.smoothness = static_cast<int16_t>(std::trunc(1.2222222222222223 * (d - 1) + 0.5));
        // Runs the other way from the rest: a higher value lowers the angle, from 75 at 1 to 39 at
        // 10.
        p.cornerAngle = static_cast<int16_t>(114 - std::trunc(4 * (e - 1) + 39.5));
        p.findExtremes = s.flag2;
        p.simpleLineTest = s.flag1;
    } else {
        const int32_t overall = settings.overall;
        // A higher overall setting means a closer fit: 1 gives 36, 5 gives 24 and 10 gives 9. Only
        // the two end settings also change a flag; otherwise the base flags stay.
        p.fitTolerance = p.mergeDistance = static_cast<int16_t>(39 - 3 * overall);
        p.cornerAngle = 67;
        if (overall == 1) p.findExtremes = 0;
        if (overall == 10) p.extraEffort = 1;
    }
    return p;
}

// ---- Tracing ----

bool traceImage(const PixelImage& image, const FitParameters& parameters, const TransformRecord& toGlyph,
                ObjRef composite) {
    if (image.width <= 0 || image.height <= 0 || image.pixels == nullptr) return false;
    if (image.width > kTraceMaximumSide || image.height > kTraceMaximumSide) {
        raiseError(kErrPathTooLarge, std::max(image.width, image.height));
        return false;
    }
    TraceWork work;
    work.parameters = &parameters;
    work.composite = composite;
    work.width = image.width + 2;
    work.height = image.height + 2;
    const size_t cells = static_cast<size_t>(work.width) * static_cast<size_t>(work.height);
    // The margin stays white, so each row begins and ends outside every black region.
    work.ink.assign(cells, 0);
    work.marks.assign(cells, 0);
    work.block.reserve(500);
    for (int32_t row = 0; row < image.height; ++row) {
        const uint8_t* source = image.pixels + static_cast<size_t>(row) * static_cast<size_t>(image.width);
        // Flips the rows: in an image three rows high, source row 0 goes to work row 3 and source
        // row 2 to row 1.
        uint8_t* target = work.ink.data() + static_cast<size_t>(image.height - row) * work.width + 1;
        for (int32_t x = 0; x < image.width; ++x) target[x] = source[x] != 0;
    }
    // Ring units to pixels: the shift by half a pixel puts ring points on pixel centres.
    TransformRecord m = toGlyph, step;
    // The matrix joined last acts first: 4 is added, then the result is divided by 8, then toGlyph
    // applies. Ring 0 thus becomes 0.5, the centre of the first pixel.
    makeScaleMatrix(step, kFixedOne / 8, kFixedOne / 8);
    concatMatrix(step, m);
    makeTranslateMatrix(step, fixedFromInt(4), fixedFromInt(4));
    concatMatrix(step, m);
    work.ringToGlyph = m;
    int32_t parity = 0;
    // The parity is not reset for each row, as the left and right marks of a row balance.
    for (int32_t y = work.height - 1; y >= 0; --y) {
        pollProgress();
        for (int32_t x = 0; x < work.width; ++x) {
            const uint8_t mark = work.mark(x, y);
            if (mark == kMarkLeft) ++parity;
            else if (mark == kMarkRight) --parity;
            else if (mark == 0 && work.black(x, y) == ((parity & 1) == 0)) x = work.traceRegionEdge(x, y, parity);
        }
    }
    if (work.added) {
        // Runs once after the scan, because regions and holes were all followed clockwise and
        // their directions can only be settled with all contours present. It acts on the whole
        // composite, including contours that were there before.
        autotrace::alignSmoothHandles(composite);
        applyCorrectDirections(composite, false);
    }
    return work.added;
}

bool traceBitmap(ObjRef bitmap, const FitParameters& parameters, const TransformRecord& transform, ObjRef composite) {
    if (bitmap == kNullObject || !isKindOf(bitmap, cls::Bitmap)) return false;
    const FixedRect b = bitmapBounds(bitmap);
    if (b.xmax < b.xmin || b.ymax < b.ymin) return false;
    const int64_t x0 = wideRoundHalfUpToInt(fixedRaw(b.xmin)), y0 = wideRoundHalfUpToInt(fixedRaw(b.ymin));
    // The bounds name the first and last pixel, so one is added: 0 to 7 gives a width of 8. The
    // difference is taken in 64 bits to avoid overflow.
    const int64_t width = wideRoundHalfUpToInt(int64_t{fixedRaw(b.xmax)} - fixedRaw(b.xmin)) + 1;
    const int64_t height = wideRoundHalfUpToInt(int64_t{fixedRaw(b.ymax)} - fixedRaw(b.ymin)) + 1;
    if (width > kTraceMaximumSide || height > kTraceMaximumSide) {
        raiseError(kErrPathTooLarge, static_cast<int32_t>(std::max(width, height)));
        return false;
    }
    // Packed rows (a transformed template keeps its pixels packed) are read expanded.
    if (unpackBitmap(bitmap, true)) return false;
    const uint16_t rowBytes = bitmapRowBytes(bitmap);
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height), 0);
    {
        // The lock covers only the copying, and ends before tracing creates new objects.
        ObjectLock lock(bitmap);
        // Array elements are four bytes each. Pixels beyond the stored data stay white.
        const int64_t available = int64_t{arrayCount(bitmap)} * 4;
        const uint8_t* bytes = elementBase(lock.data());
        for (int64_t row = 0; row < height; ++row)
            for (int64_t x = 0; x < width; ++x) {
                const int64_t at = row * rowBytes + (x >> 3);
                // The leftmost pixel is the highest bit: x = 10 is read from byte 1 with mask
                // 0x20.
                if (at < available && (bytes[at] & (0x80 >> (x & 7)))) pixels[static_cast<size_t>(row * width + x)] = 1;
            }
    }
    // Pixel (0, 0) of the image is the bitmap's (xmin, ymin).
    TransformRecord toGlyph = bitmapTransformOf(bitmap);
    // Points go first through the shift below, then through the given transform, then through the
    // bitmap's own.
    concatMatrix(transform, toGlyph);
    TransformRecord shift;
    makeTranslateMatrix(shift, fixedFromInt(static_cast<int32_t>(x0)), fixedFromInt(static_cast<int32_t>(y0)));
    concatMatrix(shift, toGlyph);
    const PixelImage image{static_cast<int32_t>(width), static_cast<int32_t>(height), pixels.data()};
    return traceImage(image, parameters, toGlyph, composite);
}

// For a node at (0, 0) with handles (-3, 1) and (3, 1), the direction in - out is horizontal, so
// they become about (-3.16, 0) and (3.16, 0).
void autotrace::alignSmoothHandles(ObjRef outline) {
    forEachNode(
        outline,
        [](NodeVisit* v, void*) {
            PointRecord& in = v->points[0];
            const PointRecord& at = v->points[1];
            PointRecord& out = v->points[2];
            if (at.flags != kPointSmooth || samePosition(in, at) || samePosition(out, at)) return false;
            const double dx = double(fixedRaw(in.x)) - fixedRaw(out.x), dy = double(fixedRaw(in.y)) - fixedRaw(out.y);
            const double length = std::hypot(dx, dy);
            // Handles that coincide give no common line, so the node is left as it is.
            if (length == 0) return false;
            const double li = std::hypot(double(fixedRaw(in.x)) - fixedRaw(at.x), double(fixedRaw(in.y)) - fixedRaw(at.y));
            const double lo = std::hypot(double(fixedRaw(out.x)) - fixedRaw(at.x), double(fixedRaw(out.y)) - fixedRaw(at.y));
            // The lengths were measured in raw 16.16 units, hence the division by 65536 before
            // converting back.
            in.x = at.x + doubleToFixed(dx / length * li / 65536.0);
            in.y = at.y + doubleToFixed(dy / length * li / 65536.0);
            out.x = at.x - doubleToFixed(dx / length * lo / 65536.0);
            out.y = at.y - doubleToFixed(dy / length * lo / 65536.0);
            v->changed = 1;
            return false;
        },
        nullptr);
}

// ---- The command ----

namespace {

// The template images of a character: the list of its template character in the document's
// template font, or the character's own template layer.
ObjRef templateBitmapsOf(ObjRef character) {
    const ObjRef font = characterFont(character);
    if (font != kNullObject) {
        const ObjRef document = tagObject(font, tag::Document);
        const ObjRef background = document != kNullObject ? taggedObjectOf(document, doctag::BackgroundFont, cls::Dict)
                                                          : kNullObject;
        if (background != kNullObject) {
            const ObjRef templateCharacter = send(sel::LODict::ValueForKey, background, tagLong(character, tag::Code));
            if (templateCharacter != kNullObject) {
                const ObjRef list = taggedObjectOf(templateCharacter, tag::Pixels, cls::MList);
                if (list != kNullObject) return list;
            }
        }
    }
    return edits::templatesOf(character);
}

// Switches the cursor back on every way out, including an exception. Copying is barred so that the
// switch back happens once.
struct BusyCursor {
    BusyCursor() { setBusyCursor(true); }
    ~BusyCursor() { setBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

void traceCharacter(ObjRef character, const AutoTraceStep& step) {
    BusyCursor busy;
    const ObjRef list = templateBitmapsOf(character);
    if (list == kNullObject) return;
    Retained bitmaps(list);
    const int32_t count = send(sel::MList::ObjectCount, list);
    // The contours go into an outline of their own; the character's changes only at the end.
    Retained traced(sendClass(sel::Object::New, cls::CompPath));
    if (!traced) return;
    bool added = false;
    for (int32_t i = 0; i < count; ++i) {
        FitParameters base{};
        const ObjRef bitmap = objectAt(list, i);
        if (loadTraceFitParameters(base) && bitmap != kNullObject) {
            const FitParameters parameters = traceFitParameters(base, step.settings);
            // The compound assignment calls traceBitmap for each bitmap; a short-circuit || would
            // skip the rest after the first success.
            added |= traceBitmap(bitmap, parameters, identityMatrix, traced.get());
        }
        setProgressValue(1, i + 1);
    }
    if (!added) return;
    const ObjRef outline = characterOutline(character);
    if (outline == kNullObject) return;
    // The old contours are removed only here, once there is a trace to put in their place. Without
    // replace, the trace joins them.
    if (step.replace) send(sel::MList::RemoveAllObjects, compositeMembers(outline));
    addPathToComposite(outline, traced.get());
    edits::storePartBack(character, tag::Outline, outline);
}

namespace {

// Preference 19: dialogs open with the remembered settings.
// Dialog 139.
constexpr int32_t kItemOk = 1, kItemCancel = 2, kItemOverallMode = 4, kItemSeparateMode = 5;
constexpr int32_t kItemOverall = 6, kItemOverallField = 7, kItemPreset = 12, kItemFlag1 = 30, kItemFlag2 = 31;
constexpr int32_t kCustomPreset = 5;
// Each of the five settings has three items in a row: a text at 15 + 3i, then its slider and
// field. Setting 0 uses 15 to 17 and setting 4 uses 27 to 29.
int32_t sliderItem(int i) { return 16 + 3 * i; }
int32_t fieldItem(int i) { return 17 + 3 * i; }

// Reads only the sliders, so a field edit must be copied to its slider before this is called.
void storeCustom() {
    AutoTraceSettings& c = customTraceSettings();
    for (int i = 0; i < 5; ++i) c.values[i] = static_cast<uint16_t>(readDialogItemValue(sliderItem(i)));
    c.flag1 = static_cast<uint8_t>(readDialogItemValue(kItemFlag1));
    c.flag2 = static_cast<uint8_t>(readDialogItemValue(kItemFlag2));
}

void showModeItems() {
    // The radio group answers with the item number of the chosen button.
    const bool overall = readDialogItemValue(kItemOverallMode) == kItemOverallMode;
    for (int32_t item = 6; item <= 11; ++item) showDialogItem(item, overall);
    for (int32_t item = 12; item <= 31; ++item) showDialogItem(item, !overall);
    const int32_t edit = dialogServices().currentDialogEditItem();
    if (edit > 0) selectDialogItemText(edit);
}

void autoTraceItemChanged(int32_t phase, int32_t item) {
    // Handled before the phase test, so the visible items follow the mode in any phase reported.
    if (item == kItemOverallMode || item == kItemSeparateMode) {
        showModeItems();
        return;
    }
    if (phase != kDialogItemChanged) return;
    if (item == kItemOverall) {
        setDialogItemValue(kItemOverallField, readDialogItemValue(kItemOverall));
    } else if (item == kItemOverallField) {
        setDialogItemValue(kItemOverall, readDialogItemValue(kItemOverallField));
    } else if (item == kItemPreset) {
        // Starting from the custom values lets preset 4, which sets nothing, show them. Choosing a
        // preset does not store anything, so the custom values survive a look through the presets.
        AutoTraceSettings s = customTraceSettings();
        expandTracePreset(readDialogItemValue(kItemPreset), s);
        for (int i = 0; i < 5; ++i) {
            setDialogItemValue(sliderItem(i), s.values[i]);
            setDialogItemValue(fieldItem(i), s.values[i]);
        }
        setDialogItemValue(kItemFlag1, s.flag1);
        setDialogItemValue(kItemFlag2, s.flag2);
    } else {
        for (int i = 0; i < 5; ++i) {
            if (item == sliderItem(i)) setDialogItemValue(fieldItem(i), readDialogItemValue(sliderItem(i)));
            // The comparison avoids writing the slider again when the two already agree.
            if (item == fieldItem(i) && readDialogItemValue(fieldItem(i)) != readDialogItemValue(sliderItem(i)))
                setDialogItemValue(sliderItem(i), readDialogItemValue(fieldItem(i)));
        }
        // A change by hand turns the preset into the custom one. The values are stored after the
        // slider and field have been matched.
        setDialogPopupValue(kItemPreset, kCustomPreset);
        dialogServices().redrawDialogItem(kItemPreset, 0);
        storeCustom();
    }
}

// If an exception leaves the dialog early, the destructor aborts it; after dispose the open flag
// prevents a second closing.
struct DialogScope {
    bool open = true;
    void dispose() {
        disposeDialog();
        open = false;
    }
    ~DialogScope() {
        if (open) abortDialog();
    }
};

}  // namespace

bool runAutoTraceDialog(ObjRef, AutoTraceSettings& settings, bool remember) {
    AutoTraceSettings& custom = customTraceSettings();
    // Must come before the defaults are applied, so that preset 5 still offers the stored values
    // when dialogs do not reopen with their last settings.
    custom = settings;
    if (!remember) settings = defaultAutoTraceSettings();
    DialogScope scope;
    beginDialog(kItemOk, kItemCancel);
    addButtonItem(kItemOk);
    addButtonItem(kItemCancel);
    addRadioGroupItem(kItemOverallMode, kItemSeparateMode, settings.mode == 5 ? kItemSeparateMode : kItemOverallMode);
    addSliderItem(kItemOverall, settings.overall, 1, 10, 0);
    addIntegerItem(kItemOverallField, settings.overall, 1, 10);
    for (int32_t item : {8, 9, 13, 14}) addStaticTextItem(item);
    for (int32_t item : {10, 11}) addNoValueItem(item);
    addPopupItem(kItemPreset, kTracePresetMenu, settings.preset);
    AutoTraceSettings shown = settings;
    // The controls show the expanded preset, while settings keeps its own values.
    expandTracePreset(settings.preset, shown);
    for (int i = 0; i < 5; ++i) {
        addStaticTextItem(15 + 3 * i);
        addSliderItem(sliderItem(i), shown.values[i], 1, 10, 0);
        addIntegerItem(fieldItem(i), shown.values[i], 1, 10);
        linkDialogItems(sliderItem(i), {fieldItem(i)});
    }
    linkDialogItems(kItemOverall, {kItemOverallField});
    addCheckBoxItem(kItemFlag1, shown.flag1 != 0);
    addCheckBoxItem(kItemFlag2, shown.flag2 != 0);
    setDialogItemCallback(&autoTraceItemChanged,
                          {4, 6, 7, 12, 16, 17, 19, 20, 22, 23, 25, 26, 28, 29, 30, 31});
    const bool confirmed = runDialog(kAutoTraceDialog) == kItemOk;
    if (confirmed) {
        settings.mode = static_cast<uint16_t>(getDialogItemValue(kItemOverallMode) == kItemSeparateMode ? 5 : 4);
        settings.overall = static_cast<uint16_t>(std::clamp(getDialogItemValue(kItemOverall), 1, 10));
        settings.preset = static_cast<uint16_t>(getDialogItemValue(kItemPreset));
        // The custom values are saved even when preset 1 to 3 is chosen; the preset number alone
        // makes the trace use the preset's values. This keeps the custom set from one run to the
        // next.
        std::copy(custom.values, custom.values + 5, settings.values);
        settings.flag1 = custom.flag1;
        settings.flag2 = custom.flag2;
    }
    // The item values are read above, while the dialog still exists.
    scope.dispose();
    return confirmed;
}

void commandAutoTrace(ObjRef view) {
    uint8_t* record = applicationServices().preferenceRecord(kPrefAutoTrace);
    AutoTraceSettings settings = record ? readAutoTraceSettings(record) : defaultAutoTraceSettings();
    const bool remember = applicationServices().preference(kPrefKeepDialogSettings) != 0;
    // Whether to replace is settled from the edit mode before the dialog opens; the settings in
    // the step are filled in afterwards.
    AutoTraceStep step{settings, (editorViewHooks().getEditMode(view) & 1) != 0};
    if (!runAutoTraceDialog(view, settings, remember)) return;
    // Saved before tracing starts, so a confirmed choice is kept even if the trace fails.
    // Cancelling leaves the record unchanged.
    if (record) writeAutoTraceSettings(record, settings);
    step.settings = settings;
    // The view keeps its drawing focus while the selection is traced, and loses it also when
    // the trace fails (the failure goes on to the caller).
    struct ViewFocus {
        explicit ViewFocus(ObjRef v) : view(v) { editorViewHooks().focusView(view); }
        ~ViewFocus() { editorViewHooks().unfocusView(view); }
        ViewFocus(const ViewFocus&) = delete;
        ViewFocus& operator=(const ViewFocus&) = delete;
        ObjRef view;
    } focus(view);
    editorViewHooks().applyToSelection(
        view, [](ObjRef character, void* data, int32_t) { traceCharacter(character, *static_cast<AutoTraceStep*>(data)); },
        &step, kNameAutoTrace);
}
