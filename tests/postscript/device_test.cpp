// The graphics-state device on the recording canvas: the state stack, path sharing, lazy
// attributes, path construction, painting, shapes with their canvas shortcut and path fallback,
// clipping, hit tests, text, and the drawing-operations table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/drawing/tbxregion.h"
#include "runtime/core/failure.h"
#include "tests/support/devicetesting.h"
#include "tests/support/runtimetesting.h"
#include "postscript/selectors.h"

namespace {

// Drives the gs graphics-state functions and checks what they leave behind: the state on the
// stack, the path's entries and the records that the fixture's canvas keeps of each drawing call.
// User coordinates run y up, while path entries and most recorded shapes are in device space, y
// down on the 400-pixel canvas, so expected values are flipped by hand or through dev. State and
// recording carry over from step to step within a test, so many tests clear the recording or the
// last error just before the call under test. Values are 16.16 fixed point, and U truncates a
// double to that form.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

FixedRect rect(double x0, double y0, double x1, double y1) { return FixedRect{U(x0), U(y0), U(x1), U(y1)}; }

// Device points are y down on the 400-pixel canvas.
FixedPoint dev(double x, double y) { return FixedPoint{U(x), U(400 - y)}; }

// Raw integers keep a comparison exact and show both coordinates when it fails: dev(4, 4) gives
// "262144,25952256", that is 4 and 396 times 65536.
std::string pointText(FixedPoint p) { return std::to_string(fixedRaw(p.x)) + "," + std::to_string(fixedRaw(p.y)); }

// One letter per entry, found by using the opcode as an index: 0 is Z, 1 is M, 2 is L and 3 is C.
// The string must follow the opcode values, and an opcode above 3 would index past its letters.
std::string opsText(const std::vector<PathEntry>& path) {
    std::string s;
    for (const PathEntry& e : path) s += "ZMLC"[e.op];
    return s;
}

class Device : public DeviceFixture {};

// ---- The state stack ----

TEST_F(Device, StackHoldsThirtyOneSavesAboveTheBottom) {
    // Each level gets its own line width so that a restore shows which state it popped. The first
    // pass overwrites this 1 with 2 before anything is saved, so the bottom state holds 2, and the
    // last pass saves 32 at the thirty-first save.
    gsSetLineWidth(U(1));
    for (int i = 0; i < 31; ++i) {
        gsSetLineWidth(U(i + 2));
        gsSave();
    }
    EXPECT_EQ(gsLastError(), 0);
    EXPECT_EQ(gsSaveDepth(), 31);
    gsSetLineWidth(U(99));
    gsSave();  // the 32nd: refused, the state stays
    EXPECT_EQ(gsLastError(), -1203);
    // The same code read as an unsigned 16-bit value: 65536 - 1203 = 64333.
    EXPECT_EQ(static_cast<uint16_t>(gsLastError()), 64333);
    EXPECT_EQ(gsSaveDepth(), 31);
    EXPECT_EQ(gsLineWidth(), U(99));
    gsRestore();  // pops a real state
    EXPECT_EQ(gsSaveDepth(), 30);
    // The 99 was set on the top state only. Had the refused save pushed or dropped a state, this
    // width would not be the 32 of the last good save.
    EXPECT_EQ(gsLineWidth(), U(32));
    emptyStack();
    EXPECT_EQ(gsLineWidth(), U(2));

    // The refused save left -1203 behind; clearing it makes the next check speak for the restore
    // alone.
    gsClearLastError();
    gsRestore();  // at the bottom: nothing changes
    EXPECT_EQ(gsLastError(), -1204);
    EXPECT_EQ(gsSaveDepth(), 0);
    EXPECT_EQ(gsLineWidth(), U(2));
    EXPECT_EQ(gsCurrentCanvas(), canvas.get());
}

TEST_F(Device, SavedStatesShareThePathUntilTheFirstConstruction) {
    gsMoveTo(U(10), U(10));
    gsLineTo(U(20), U(10));
    // The handle is kept to compare identity: equal handles mean the states share one path object,
    // while equal entries alone could also come from a copy.
    const ObjRef callerPath = gsCurrentState().path;
    const std::vector<PathEntry> before = currentPath();

    gsSave();
    EXPECT_EQ(gsCurrentState().path, callerPath);
    gsStroke();  // before any construction: paints the inherited path
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::Stroke)[0].path, before);
    // Painting ends with a new path. In a saved state that has to put another object in place,
    // because emptying the shared one would also empty the path the caller gets back on restore.
    EXPECT_NE(gsCurrentState().path, callerPath);  // the newpath after it replaced the shared path
    gsMoveTo(U(50), U(50));
    EXPECT_EQ(opsText(currentPath()), "M");
    gsRestore();
    EXPECT_EQ(gsCurrentState().path, callerPath);
    EXPECT_EQ(currentPath(), before);
}

// Both canvases are focused in turn and the recording is cleared just before the restore, so the
// two records can only come from it. The order matters: drawing ends on the canvas being left
// before it begins on the restored one.
TEST_F(Device, RestoreRefocusesTheRestoredCanvasAtOnce) {
    gsFocusCanvas();
    Retained other(newMappedCanvas(100, 100, kFixedOne, kFixedOne));
    gsSave();
    gsSetCanvas(other.get());
    gsFocusCanvas();
    recording.clear();
    gsRestore();
    ASSERT_EQ(recording.records().size(), 2u);
    EXPECT_EQ(recording.records()[0].op, CanvasOp::EndDraw);
    EXPECT_EQ(recording.records()[0].canvas, other.get());
    EXPECT_EQ(recording.records()[1].op, CanvasOp::BeginDraw);
    EXPECT_EQ(recording.records()[1].canvas, canvas.get());
    EXPECT_EQ(graphicsDeviceRecord().focusedCanvas, canvas.get());
}

TEST_F(Device, SetCanvasTakesItsMappingAndClip) {
    Retained scaled(newMappedCanvas(100, 50, U(2), U(3)));
    gsSetCanvas(scaled.get());
    // The canvas is 50 pixels high with scales 2 and 3, so user (10, 10) lands at x = 10 * 2 = 20
    // and, with y flipped, at 50 - 10 * 3 = 20.
    FixedPoint p;
    gsTransformPoint(U(10), U(10), p);
    EXPECT_EQ(p.x, U(20));
    EXPECT_EQ(p.y, U(50 - 30));
    EXPECT_EQ(gsCurrentState().clip, send(sel::MCanvas::GetClipObject, scaled.get()));
    EXPECT_EQ(getReferenceCount(scaled.get()), 2);  // ours and the state's
}

// Takes the place of a canvas's GetClipObject to make gsSetCanvas fail partway. It has the
// selector and receiver arguments of a method because it is installed in a method slot through a
// cast.
ObjRef failingClipObject(SelectorValue, ObjRef) {
    raiseError(kErrOutOfMemory);
    return kNullObject;
}

// A failed canvas change must leave nothing half done: canvas, matrix, cached inverse and clip are
// compared with those before it, and the refused canvas must not stay retained.
TEST_F(Device, FailedSetCanvasPutsCanvasMatrixAndClipBack) {
    TransformRecord before;
    gsCurrentMatrix(before);
    const ObjRef clip = gsCurrentState().clip;
    FixedPoint inverse;
    gsInverseTransformPoint(0, 0, inverse);  // the inverse is cached now
    Retained other(newMappedCanvas(100, 100, U(4), U(4)));
    {
        SlotPatch patch(cls::MCanvas, sel::MCanvas::GetClipObject.value, reinterpret_cast<Method>(&failingClipObject));
        gsSetCanvas(other.get());
    }
    EXPECT_EQ(gsLastError(), -108);
    EXPECT_EQ(gsCurrentCanvas(), canvas.get());
    TransformRecord after;
    gsCurrentMatrix(after);
    EXPECT_TRUE(equalMatrix(after, before));
    EXPECT_EQ(gsCurrentState().clip, clip);
    // Under the old mapping device y 400 is user y 0. An inverse left over from the refused
    // canvas, 100 pixels high at scale 4, would give (100 - 400) / 4 = -75.
    gsInverseTransformPoint(0, U(400), inverse);
    EXPECT_EQ(inverse.y, Fixed{0});
    EXPECT_EQ(getReferenceCount(other.get()), 1);
}

// ---- Attributes ----

TEST_F(Device, GrayLevelsAndLineAttributes) {
    // Levels are clamped to 0 to 1 before they become 16-bit components: 0x18000 is 1.5 and gives
    // full white, and the value just below zero gives 0. One itself is 0x10000, which does not fit
    // 16 bits, so it becomes 0xFFFF.
    const struct {
        Fixed level;
        uint16_t grey;
    } cases[] = {{fixedFromRaw(0x18000), 0xFFFF}, {kFixedOne, 0xFFFF}, {-kFixedEpsilon, 0}, {kFixedHalf, 0x8000}, {0, 0}};
    for (const auto& c : cases) {
        gsSetGray(c.level);
        EXPECT_EQ(gsCurrentState().colour[0], c.grey) << c.level;
        EXPECT_EQ(gsCurrentState().colour[2], c.grey) << c.level;
    }
    // These are the values just outside the accepted 0 to 2. The cap and join are set to different
    // good values first, so a refused call that stored its argument, or touched the other
    // attribute, would show afterwards.
    for (int16_t bad : {int16_t(3), int16_t(-1)}) {
        gsSetLineCap(1);
        gsSetLineJoin(2);
        gsClearLastError();
        gsSetLineCap(bad);
        EXPECT_EQ(gsLastError(), -1201);
        gsClearLastError();
        gsSetLineJoin(bad);
        EXPECT_EQ(gsLastError(), -1201);
        EXPECT_EQ(gsCurrentLineCap(), 1);
        EXPECT_EQ(gsCurrentLineJoin(), 2);
    }
    gsResetAttributes();
    EXPECT_EQ(gsCurrentLineCap(), 0);
    EXPECT_EQ(gsCurrentMiterLimit(), U(10));
}

TEST_F(Device, AttributesAreDirtyOnlyWhenTheyDifferFromTheApplied) {
    GraphicsDevice& d = graphicsDeviceRecord();
    // Focusing applies the whole pen, which clears both flags and fixes the applied values that
    // later setters are compared with.
    gsFocusCanvas();
    ASSERT_FALSE(recordsOf(CanvasOp::ApplyPen).empty());
    EXPECT_EQ(d.attributeFlags & (kAttributesDirty | kApplyAllAttributes), 0);

    gsSetGray(0);  // what is applied
    gsSetTransferMode(0);
    EXPECT_EQ(d.attributeFlags & kAttributesDirty, 0);
    gsSetGray(kFixedHalf);
    EXPECT_NE(d.attributeFlags & kAttributesDirty, 0);
    recording.clear();
    gsFillRect(rect(10, 10, 20, 20));
    ASSERT_EQ(recordsOf(CanvasOp::ApplyPen).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::ApplyPen)[0].colour[1], 0x8000);
    // The previous fill applied this grey, so setting it again leaves the pen clean and the next
    // fill paints without another ApplyPen.
    gsSetGray(kFixedHalf);
    recording.clear();
    gsFillRect(rect(10, 10, 20, 20));
    EXPECT_TRUE(recordsOf(CanvasOp::ApplyPen).empty());  // nothing changed: no pen applied

    gsFocusCanvas();  // bits 0 and 1: the pen again, in full
    EXPECT_EQ(recordsOf(CanvasOp::ApplyPen).size(), 1u);
}

// ---- Transforms ----

TEST_F(Device, EveryMatrixChangeClearsTheInverse) {
    TransformRecord scale;
    makeScaleMatrix(scale, U(2), U(2));
    const struct {
        const char* name;
        void (*change)();
    } changes[] = {
        {"setmatrix", [] { gsSetMatrix(identityMatrix); }},
        {"concat", [] {
             TransformRecord m;
             makeScaleMatrix(m, U(2), U(2));
             gsConcat(m);
         }},
        {"translate", [] { gsTranslate(U(1), 0); }},
        {"scale", [] { gsScale(U(3), U(3)); }},
        {"rotate", [] { gsRotate(U(90)); }},
        {"initmatrix", [] { gsInitMatrix(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        gsSetMatrix(scale);
        FixedPoint p;
        // This call makes the device compute and keep the inverse of the doubling matrix (8 / 2 =
        // 4). Without it there would be no old inverse for the change to discard, and the test
        // would prove nothing.
        gsInverseTransformPoint(U(8), U(8), p);
        ASSERT_EQ(p.x, U(4));
        c.change();
        TransformRecord ctm;
        gsCurrentMatrix(ctm);
        FixedPoint there, back;
        // The point goes forward through the new matrix and back through its inverse. For the
        // scale case (5, 7) becomes (30, 42); the old inverse would return (15, 21). The tolerance
        // of 32 raw units, about 0.0005, covers rounding only.
        gsTransformPoint(U(5), U(7), there);
        gsInverseTransformPoint(there.x, there.y, back);
        EXPECT_NEAR(fixedRaw(back.x), fixedRaw(U(5)), 32);  // a stale inverse would be off by units
        EXPECT_NEAR(fixedRaw(back.y), fixedRaw(U(7)), 32);
    }
}

TEST_F(Device, ASingularMatrixHasTheIdentityAsItsInverse) {
    TransformRecord scale;
    makeScaleMatrix(scale, U(2), U(2));
    gsSetMatrix(scale);
    FixedPoint p;
    gsInverseTransformPoint(U(8), U(8), p);  // caches the inverse of the scale
    // A y scale of 0 flattens the plane, so no inverse exists. The device then answers with the
    // identity, and the point (8, 8) comes back unchanged.
    TransformRecord flat;
    makeScaleMatrix(flat, U(2), 0);
    gsSetMatrix(flat);
    gsInverseTransformPoint(U(8), U(8), p);
    EXPECT_EQ(p.x, U(8));  // not 4: the old inverse is gone
    EXPECT_EQ(p.y, U(8));
}

// ---- Path construction ----

TEST_F(Device, SegmentsNeedACurrentPoint) {
    gsLineTo(U(1), U(1));
    EXPECT_EQ(gsLastError(), -1202);
    gsClearLastError();
    gsCurveTo(0, 0, 0, 0, U(1), U(1));
    EXPECT_EQ(gsLastError(), -1202);
    // The unary plus turns each captureless lambda into a plain function pointer. The three
    // lambdas have different types, and the braced list needs a single one.
    for (auto relative : {+[] { gsRelativeMoveTo(U(1), 0); }, +[] { gsRelativeLineTo(U(1), 0); },
                          +[] { gsRelativeCurveTo(0, 0, 0, 0, U(1), 0); }}) {
        gsClearLastError();
        relative();
        EXPECT_EQ(gsLastError(), -1202);
    }
    gsClearLastError();
    gsClosePath();  // nothing, and nothing reported
    EXPECT_EQ(gsLastError(), 0);
    EXPECT_TRUE(currentPath().empty());
    // Starts as something other than zero, so the check below shows that the call really writes a
    // zero point when there is no current point.
    FixedPoint p{kFixedEpsilon, kFixedEpsilon};
    gsCurrentPoint(p);
    EXPECT_EQ(p.x, Fixed{});
    EXPECT_EQ(gsLastError(), -1202);
}

TEST_F(Device, PathIsKeptInDeviceSpace) {
    gsScale(U(2), U(2));
    gsMoveTo(U(1), U(1));
    gsMoveTo(U(2), U(2));  // a second move is its own entry
    // With the scale of 2, the line runs from user (2, 2) to (5, 2), device x 10. The curve's
    // offsets all count from (5, 2), so its first control is user (6, 3), scaled to (12, 6), and
    // its end is (8, 2), scaled to (16, 4).
    gsRelativeLineTo(U(3), 0);
    gsRelativeCurveTo(U(1), U(1), U(2), U(1), U(3), 0);  // all from the same current point
    gsClosePath();
    const std::vector<PathEntry> path = currentPath();
    EXPECT_EQ(opsText(path), "MMLCZ");
    EXPECT_EQ(pointText(path[1].p[0]), pointText(dev(4, 4)));
    EXPECT_EQ(pointText(path[2].p[0]), pointText(dev(10, 4)));
    EXPECT_EQ(pointText(path[3].p[0]), pointText(dev(12, 6)));
    EXPECT_EQ(pointText(path[3].p[2]), pointText(dev(16, 4)));
    FixedPoint p;
    gsCurrentPoint(p);  // the close leaves the current point where it was
    EXPECT_EQ(p.x, U(8));
    EXPECT_EQ(p.y, U(2));
    // The result is the new point in device space: user x 8 + 1 = 9, doubled to 18.
    EXPECT_EQ(gsRelativeMoveTo(U(1), 0).x, U(18));
}

TEST_F(Device, RelativeOperatorsSaturateAtTheEdgeOfFixed) {
    gsMoveTo(U(30000), U(-30000));  // device (30000, 30400)
    // The sums leave the 16.16 range: x would be 30000 + 30000 = 60000 and y, flipped, 30400 +
    // 30000 = 60400. They stop at the largest value; wrapping round would throw the point to the
    // opposite side.
    const FixedPoint moved = gsRelativeMoveTo(U(30000), U(-30000));
    EXPECT_EQ(moved.x, fixedFromRaw(INT32_MAX));
    EXPECT_EQ(moved.y, fixedFromRaw(INT32_MAX));
    gsMoveTo(U(-30000), U(30000));
    gsRelativeLineTo(U(-30000), U(30000));
    gsRelativeCurveTo(0, 0, 0, 0, U(-30000), U(30000));
    const std::vector<PathEntry> path = currentPath();
    ASSERT_EQ(opsText(path), "MMMLC");
    EXPECT_EQ(path[3].p[0].x, kFixedNegativeSaturation);
    EXPECT_EQ(path[4].p[2].y, kFixedNegativeSaturation);
}

TEST_F(Device, BoundsCountControlPointsInUserSpace) {
    FixedRect box;
    // An empty path gives an inverted box, minimum above maximum, so callers can tell it from the
    // box of a path at the origin.
    gsPathBounds(box);
    EXPECT_EQ(box.xmin, fixedFromInt(32767));
    EXPECT_EQ(box.ymax, fixedFromInt(-32767));
    gsTranslate(U(100), U(100));
    gsMoveTo(0, 0);
    // The curve itself rises only to y = 30 at its middle, yet the box reaches 40 because the
    // control points count. The translation by 100 does not appear, since the box is mapped back
    // to user space.
    gsCurveTo(0, U(40), U(10), U(40), U(10), 0);
    gsPathBounds(box);
    EXPECT_EQ(box.xmin, Fixed{});
    EXPECT_EQ(box.xmax, U(10));
    EXPECT_EQ(box.ymax, U(40));
}

// ---- MPath's buffer ----

TEST_F(Device, PathBufferKeepsEveryEntry) {
    Retained path(sendClass(sel::Object::New, cls::MPath));
    ObjRef p = path.get();
    send(sel::MPath::ClosePath, p);
    EXPECT_EQ(pathUsedBytes(p), 2);
    // Little-endian, byte by byte: the opcode 0 then a move's opcode 1 and x 0x00030002.
    send(sel::MPath::MoveTo, p, fixedFromRaw(0x00030002), fixedFromRaw(-1));
    const uint8_t* bytes = derefObject(p) + kPathEntriesOffset;
    const uint8_t expected[] = {0, 0, 1, 0, 2, 0, 3, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    // An entry is a two-byte opcode followed by four bytes for each coordinate, without padding:
    // the close takes 2 bytes and the move 10, the 12 compared here.
    EXPECT_EQ(std::memcmp(bytes, expected, sizeof expected), 0);
    send(sel::MPath::Reset, p);
    // Past the old 59000-byte mark nothing is lost: 20000 lines and a curve, 200026 bytes.
    for (int i = 0; i < 20000; ++i) send(sel::MPath::LineTo, p, U(i % 30000), U(i / 30000));
    send(sel::MPath::CurveTo, p, U(-1), 0, 0, 0, 0, U(9999));
    // 20000 lines of 2 + 8 bytes and one curve of 2 + 24 bytes make 200026. Entry 5900, read
    // below, starts exactly at byte 59000.
    EXPECT_EQ(pathUsedBytes(p), 200026);
    const std::vector<PathEntry> entries = pathEntries(p);
    ASSERT_EQ(entries.size(), 20001u);
    EXPECT_EQ(entries[5900].p[0].x, U(5900));
    EXPECT_EQ(entries.back().p[2].y, U(9999));
    FixedRect box;
    // With no matrix given, the box is in the path's stored coordinates. The -1 comes from the
    // curve's first control point and the 9999 from its end.
    send(sel::MPath::GetBounds, p, nullptr, &box);
    EXPECT_EQ(box.xmin, U(-1));
    EXPECT_EQ(box.xmax, U(19999));
    EXPECT_EQ(box.ymax, U(9999));
}

// ---- Painting and clipping ----

TEST_F(Device, FillNeedsACurrentPointStrokeOnlyAPath) {
    gsFill();  // nothing painted, still a new path
    EXPECT_TRUE(recordsOf(CanvasOp::Fill).empty());
    // Stroking does not ask for a current point: even the empty path reaches the canvas as one
    // record, where the fill above left none.
    gsStroke();
    EXPECT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);

    gsMoveTo(U(10), U(10));
    gsLineTo(U(100), U(10));
    gsLineTo(U(100), U(100));
    gsSetLineWidth(U(3));
    gsEOFill();
    ASSERT_EQ(recordsOf(CanvasOp::Fill).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::Fill)[0].rule, 1);
    // The fill passes the open path on as it was built; no closing entry is added.
    EXPECT_EQ(opsText(recordsOf(CanvasOp::Fill)[0].path), "MLL");
    EXPECT_TRUE(currentPath().empty());
}

TEST_F(Device, HitTests) {
    EXPECT_FALSE(gsPointInFill(U(50), U(50)));  // no current point
    // A square ring: the outer square and an inner one in the same direction.
    gsMoveTo(U(0), U(0));
    gsLineTo(U(100), U(0));
    gsLineTo(U(100), U(100));
    gsLineTo(U(0), U(100));
    gsClosePath();
    gsMoveTo(U(25), U(25));
    gsLineTo(U(75), U(25));
    gsLineTo(U(75), U(75));
    gsLineTo(U(25), U(75));
    gsClosePath();
    // Both squares run the same way, so the centre has winding number 2. Non-zero counts that as
    // inside, while the even-odd rule below sees an even count and leaves a hole.
    EXPECT_TRUE(gsPointInFill(U(50), U(50)));  // non-zero: the hole is filled
    EXPECT_TRUE(gsPointInFill(U(10), U(50)));
    EXPECT_FALSE(gsPointInFill(U(102), U(50)));
    ObjRef path = gsCurrentState().path;
    FixedPoint centre;
    // ContainsPoint works on the stored path, which is in device space, so the user point must be
    // transformed first; gsPointInFill takes user coordinates.
    gsTransformPoint(U(50), U(50), centre);
    EXPECT_FALSE(send(sel::MPath::ContainsPoint, path, centre.x, centre.y, 1, nullptr));  // even-odd

    // Line width 4 pixels: within (4 + 1) / 2 + 2 = 4.5 of a piece is on the stroke.
    gsSetLineWidth(U(4));
    EXPECT_TRUE(gsPointInStroke(U(50), U(100 + 4.5)));
    EXPECT_FALSE(gsPointInStroke(U(50), U(100 + 5.5)));
    // The point lies 4 pixels left of the edge from (0, 100) to (0, 0). No line entry draws that
    // edge; it exists only through the close.
    EXPECT_TRUE(gsPointInStroke(U(-4), U(50)));  // the closing piece counts
}

TEST_F(Device, ClipsIntersectAndAreAppliedWithThePen) {
    gsMoveTo(U(10), U(10));
    gsLineTo(U(90), U(10));
    gsLineTo(U(50), U(90));
    gsClip();
    EXPECT_EQ(opsText(currentPath()), "MLL");  // clip keeps the path
    gsClipToRect(rect(0, 0, 50, 50));
    // The clip reaches the canvas with the pen, so something has to be painted before the records
    // hold the combined region.
    gsFill();
    const std::vector<CanvasRecord> pens = recordsOf(CanvasOp::ApplyPen);
    ASSERT_FALSE(pens.empty());
    // The clip's pixels: the triangle (device y down) cut by the square below user y 50.
    const std::vector<uint8_t>& bytes = pens.back().clipRegion;
    ASSERT_GE(bytes.size(), 10u);
    // The recorded bytes are copied into a toolbox region so that the toolbox's own check and
    // point test can read them. The block is resized first to make room for the copy, and it is
    // disposed of by hand at the end.
    const TbxRegion region = TbxRegionNew();
    TbxBlockResize(region, static_cast<int32_t>(bytes.size()));
    std::memcpy(TbxBlockPointer(region), bytes.data(), bytes.size());
    EXPECT_EQ(TbxRegionCheck(region), "");
    // Takes a user point to the pixel that holds it. TbxPoint16 has the vertical coordinate first:
    // user (40, 20) is device (40, 380) and is passed as {380, 40}.
    auto inside = [region](double x, double y) {
        const FixedPoint d = dev(x, y);
        return TbxPointInRegion(TbxPoint16{static_cast<int16_t>(fixedFloorToInt(d.y)), static_cast<int16_t>(fixedFloorToInt(d.x))}, region);
    };
    // The triangle's left side is at x = 15 for y 20 and at x = 25 for y 40. So (30, 40) is inside
    // and (15, 40) outside, while (60, 20) lies in the triangle and is removed by the square
    // alone.
    EXPECT_TRUE(inside(40, 20));
    EXPECT_TRUE(inside(30, 40));
    EXPECT_FALSE(inside(60, 20));  // right of the square
    EXPECT_FALSE(inside(45, 60));  // above the square, inside the triangle
    EXPECT_FALSE(inside(15, 40));  // left of the triangle
    EXPECT_FALSE(inside(40, 5));   // below the triangle
    const TbxRect16 box = TbxRegionBounds(region);
    // The bounds are device rows: the triangle's base at user y 10 gives 400 - 10 = 390, and the
    // square's top at 50 gives 350.
    EXPECT_EQ(box.bottom, 390);
    EXPECT_EQ(box.top, 350);
    TbxRegionDispose(region);
}

TEST_F(Device, ClipToRectKeepsThePathOnlyThroughTheShortcut) {
    for (bool rotated : {false, true}) {
        SCOPED_TRACE(rotated ? "rotated" : "scaled");
        gsSave();
        gsScale(U(2), U(3));
        if (rotated) gsRotate(U(30));
        gsMoveTo(U(1), U(1));
        gsClipToRect(rect(0, 0, 10, 10));
        // A scale keeps the rectangle aligned, so the clip is set directly and the caller's path
        // survives. At 30 degrees the rectangle has to be built as the current path, which is
        // empty afterwards. The depth of 1 is the test's own save in both cases.
        EXPECT_EQ(currentPath().empty(), rotated);
        EXPECT_EQ(gsSaveDepth(), 1);
        gsRestore();
    }
}

// ---- Shapes ----

TEST_F(Device, ShapesTakeTheCanvasShortcutWhenTheMatrixKeepsThemAligned) {
    gsScale(U(2), U(3));
    gsFillOval(rect(10, 10, 60, 40));
    ASSERT_EQ(recordsOf(CanvasOp::PaintOval).size(), 1u);
    const FixedRect dr = recordsOf(CanvasOp::PaintOval)[0].rect;
    EXPECT_EQ(dr.xmin, U(20));
    EXPECT_EQ(dr.xmax, U(120));
    EXPECT_EQ(dr.ymin, U(400 - 120));
    EXPECT_EQ(dr.ymax, U(400 - 30));

    // A quarter turn keeps the shortcut; the radii follow the axes they land on.
    gsRotate(U(90));
    gsFillRoundRect(rect(10, 10, 60, 40), U(5));
    ASSERT_EQ(recordsOf(CanvasOp::PaintRoundRect).size(), 1u);
    // After the turn user x runs along device y and user y along device x, so the matrix diagonal
    // is zero and the radii must come from the other two entries: 5 * 2 = 10 across and 5 * 3 = 15
    // down.
    EXPECT_EQ(recordsOf(CanvasOp::PaintRoundRect)[0].rx, U(10));
    EXPECT_EQ(recordsOf(CanvasOp::PaintRoundRect)[0].ry, U(15));
    EXPECT_TRUE(recordsOf(CanvasOp::Fill).empty());
}

TEST_F(Device, ShapesFallBackToAPathAndKeepTheCallersPath) {
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full stack" : "room to save");
        recording.clear();
        gsNewPath();
        gsMoveTo(U(1), U(2));
        gsLineTo(U(3), U(4));
        const std::vector<PathEntry> before = currentPath();
        const FixedPoint point = gsCurrentState().currentPoint;
        // With 31 saves in place another gsSave is refused, so the fallback must preserve the
        // caller's path and current point without relying on a free level.
        if (full) fillStack();
        gsRotate(U(30));
        gsFillOval(rect(10, 10, 60, 40));
        ASSERT_EQ(recordsOf(CanvasOp::Fill).size(), 1u);
        EXPECT_EQ(opsText(recordsOf(CanvasOp::Fill)[0].path), "MCCCCZ");
        EXPECT_EQ(currentPath(), before);
        EXPECT_EQ(pointText(gsCurrentState().currentPoint), pointText(point));
        EXPECT_FALSE(gsCurrentState().flags & kStateNoCurrentPoint);
        EXPECT_EQ(gsSaveDepth(), full ? 31 : 0);
        // Undoes the rotation for the pass with nothing saved, where emptyStack has no earlier
        // state to return to. The next pass needs an aligned start.
        gsRotate(U(-30));
        emptyStack();
    }
}

TEST_F(Device, FramesDeclineWithADashPaintsDoNot) {
    const Fixed lengths[] = {U(4), U(2)};
    Retained dash(sendClass(sel::MDash::NewWithLengths, cls::MDash, 0, 2, lengths));
    gsSetDash(dash.get());
    gsSetLineWidth(U(2));
    gsStrokeRect(rect(10, 10, 50, 50));
    gsFillRect(rect(10, 10, 50, 50));
    // The canvas shortcut for frames draws solid lines, so a dash sends the rectangle down the
    // path route as a Stroke. A fill has no outline to dash and keeps its shortcut.
    EXPECT_TRUE(recordsOf(CanvasOp::FrameRect).empty());
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::Stroke)[0].lineWidth, U(2));
    EXPECT_EQ(opsText(recordsOf(CanvasOp::Stroke)[0].path), "MLLLZ");
    EXPECT_EQ(recordsOf(CanvasOp::PaintRect).size(), 1u);

    gsSetDash(kNullObject);
    gsScale(U(3), U(3));
    gsStrokeOval(rect(10, 10, 50, 50));
    ASSERT_EQ(recordsOf(CanvasOp::FrameOval).size(), 1u);
    // The pen width goes to the canvas in device units: 2 * 3 = 6. With the stroke parameter at 0
    // the same frame gets a width of one instead.
    EXPECT_EQ(recordsOf(CanvasOp::FrameOval)[0].penWidth, U(6));
    gsSetStrokeParameter(0);
    gsStrokeOval(rect(10, 10, 50, 50));
    EXPECT_EQ(recordsOf(CanvasOp::FrameOval)[1].penWidth, kFixedOne);
}

TEST_F(Device, ShapePaths) {
    // Oval: four curves from the left middle, controls 36195/65536 of the radius out.
    gsSetMatrix(identityMatrix);
    gsOvalPath(rect(0, 0, 200, 100));
    std::vector<PathEntry> path = currentPath();
    ASSERT_EQ(opsText(path), "MCCCCZ");
    EXPECT_EQ(pointText(path[0].p[0]), pointText((FixedPoint{0, U(50)})));
    // The first control sits straight above the start, at 50 + 50 * 0.5523, about 77.6; the second
    // lies level with the top, at x = 100 - 55.2, about 44.8.
    EXPECT_EQ(pointText(path[1].p[0]), pointText((FixedPoint{0, U(50) + fixedMul(U(50), fixedFromRaw(36195))})));
    EXPECT_EQ(pointText(path[1].p[1]), pointText((FixedPoint{U(100) - fixedMul(U(100), fixedFromRaw(36195)), U(100)})));

    const struct {
        double radius;
        const char* ops;
    } cases[] = {
        {0, "MLLLZ"},     // the plain rectangle
        {10, "MLCLCLCLCZ"},
        {50, "MLCCLCCZ"},  // half the height: the vertical pieces vanish
        {500, "MCCCCZ"},
    };
    for (const auto& c : cases) {
        // The radius is limited on each axis separately, to 100 across and 50 up. At 500 both
        // limits apply, every straight piece vanishes and an oval remains; a single limit of 50
        // would keep the two horizontal lines.
        gsRoundRectPath(rect(0, 0, 200, 100), U(c.radius));
        EXPECT_EQ(opsText(currentPath()), c.ops) << c.radius;
    }
}

// ---- Text ----

TEST_F(Device, TextDrawsAtTheCurrentPointAndAdvancesIt) {
    gsMoveTo(U(10), U(20));
    gsWidthShow(U(1), 0, ' ', "a b");
    ASSERT_EQ(recordsOf(CanvasOp::DrawText).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::DrawText)[0].text, "a b");
    EXPECT_EQ(pointText(recordsOf(CanvasOp::DrawText)[0].at), pointText(dev(10, 20)));
    // The display font's widths, and the space's extra brought into the font's units and back.
    FixedPoint advance;
    send(sel::MFont::MeasureText, sendClass(sel::MFont::SystemFont, cls::MFont), 3, "a b", &advance);
    EXPECT_GT(advance.x, U(12));
    FixedPoint p;
    gsCurrentPoint(p);
    // The text holds one space, so the extra width of 1 is added once to the font's advance.
    EXPECT_NEAR(fixedToDouble(p.x), 10 + fixedToDouble(advance.x) + 1, 0.001);

    Retained scaled(newMappedCanvas(400, 400, U(2), U(2)));
    gsSetCanvas(scaled.get());
    // Widths are the toolbox layer's, in the port's font.
    const TbxPStr abcd[] = {4, 'a', 'b', 'c', 'd'};
    const int32_t pixels = TbxPStrWidth(abcd);
    ASSERT_GT(pixels, 4);
    Fixed width = 0;
    gsStringWidth("abcd", width, 0);
    // The last argument picks the unit: 0 gives user units, half the pixels at this scale of 2,
    // and 1 gives the pixels themselves.
    EXPECT_EQ(width, U(pixels / 2.0));
    gsStringWidth("abcd", width, 1);
    EXPECT_EQ(width, U(pixels));
    const std::string longText(300, 'x');  // more than a counted string holds
    const TbxPStr x[] = {1, 'x'};
    gsStringWidth(longText.c_str(), width, 1);
    // A counted string has a one-byte length and so ends at 255 characters. The longer text must
    // still give the sum of all 300 widths, and the check after it makes sure that measuring
    // leaves the caller's characters alone.
    EXPECT_EQ(width, U(300 * TbxPStrWidth(x)));
    EXPECT_EQ(longText, std::string(300, 'x'));
}

// ---- The drawing-operations table ----

TEST_F(Device, DrawOpsSlotsAreTheEntryPoints) {
    DrawOps t{};
    initDrawOps(t);
    using Fn = void (*)();
    // Views the table as an array of function pointers, which holds only while DrawOps is nothing
    // but such pointers in a row. The common type Fn serves for comparing addresses; nothing is
    // called through it.
    const Fn* slots = reinterpret_cast<const Fn*>(&t);
    // The order is the table's layout, so a member inserted or moved in DrawOps shifts every later
    // slot. Save and restore appear twice on purpose, at slots 23 and 24 and again at 38 and 39,
    // and the last two slots do nothing.
    const Fn expected[46] = {
        Fn(&gsMoveTo), Fn(&gsLineTo), Fn(&gsCurveTo), Fn(&gsClosePath), Fn(&gsNewPath),
        Fn(&gsRelativeMoveTo), Fn(&gsRelativeLineTo), Fn(&gsRelativeCurveTo), Fn(&gsClip), Fn(&gsEOClip),
        Fn(&gsClipToOval), Fn(&gsClipToRect), Fn(&gsClipToRoundRect), Fn(&gsEOFill), Fn(&gsFill),
        Fn(&gsFillOval), Fn(&gsFillRect), Fn(&gsFillRoundRect), Fn(&gsStroke), Fn(&gsStrokeOval),
        Fn(&gsStrokeRect), Fn(&gsStrokeRoundRect), Fn(&gsConcat), Fn(&gsSave), Fn(&gsRestore),
        Fn(&gsResetAttributes), Fn(&gsInitMatrix), Fn(&gsRotate), Fn(&gsSetCMYKColor), Fn(&gsSetFlatness),
        Fn(&gsSetGray), Fn(&gsSetLineCap), Fn(&gsSetLineJoin), Fn(&gsSetLineWidth), Fn(&gsSetMiterLimit),
        Fn(&gsSetRGBColor), Fn(&gsScale), Fn(&gsTranslate), Fn(&gsSave), Fn(&gsRestore),
        Fn(&gsAShow), Fn(&gsAWidthShow), Fn(&gsShow), Fn(&gsWidthShow), Fn(&ignoreDrawOp),
        Fn(&ignoreDrawOp),
    };
    for (int i = 0; i < 46; ++i) EXPECT_EQ(slots[i], expected[i]) << "slot " << i;
    // Start-up filled the program's table the same way.
    EXPECT_EQ(std::memcmp(&globalDrawOps(), &t, sizeof t), 0);
    t.beginItem(canvas.get(), 0);
    t.endItem(canvas.get(), 0);
    EXPECT_TRUE(recording.records().empty());
}

}  // namespace
