// Windows over the headless screen: visible regions under the windows in front and the menu bar,
// update regions of exactly what was uncovered, activate events in deactivate-then-activate order
// ahead of other events and update events after them, part codes, dragging, growing and the
// close box by scripted mouse input, updates limited to the update region, damaged 'WIND'
// templates, and the look of stacked windows against a golden screen.
#include <gtest/gtest.h>

#include "platform/drawing/tbxlook.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxtemplates.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"

namespace {

class WindowsTest : public HeadlessScreen {
protected:
    TbxWindow make(int top, int left, int bottom, int right, const char* title, int16_t procId = 8) {
        uint8_t pstr[256];
        pstr[0] = static_cast<uint8_t>(std::strlen(title));
        std::memcpy(pstr + 1, title, pstr[0]);
        return TbxWindowCreate(rect16(top, left, bottom, right), pstr, true, procId, -1, true, 0);
    }
    // The region as a rectangle, when it is one.
    static bool isRect(TbxRegion region, const TbxRect16& r) {
        TbxRegion expected = TbxRegionNew();
        TbxRegionSetToRect(expected, r);
        const bool same = TbxRegionEqual(region, expected);
        TbxRegionDispose(expected);
        return same;
    }
    static std::vector<std::pair<uint16_t, uint32_t>> kinds(const std::vector<TbxEvent>& events) {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        for (const TbxEvent& e : events)
            out.emplace_back(e.what, e.what == kTbxActivateEvent ? (e.message << 1) | (e.modifiers & 1) : e.message);
        return out;
    }
};

TEST_F(WindowsTest, StackingGivesVisibleAndUpdateRegionsAndEventOrder) {
    const TbxWindow back = make(60, 40, 200, 300, "Back");
    const TbxWindow front = make(100, 200, 260, 460, "Front");
    EXPECT_EQ(TbxWindowFront(), front);
    // Activates first (back on, back off, front on), then updates front to back.
    const auto events = kinds(drain());
    const std::vector<std::pair<uint16_t, uint32_t>> expected{
        {kTbxActivateEvent, (uint32_t(back) << 1) | 1}, {kTbxActivateEvent, uint32_t(back) << 1},
        {kTbxActivateEvent, (uint32_t(front) << 1) | 1}, {kTbxUpdateEvent, uint32_t(front)},
        {kTbxUpdateEvent, uint32_t(back)}};
    EXPECT_EQ(events, expected);

    // The back window's visible region (its own coordinates) lacks the front window's structure.
    const TbxWindowRecord* f = TbxWindowRecordOf(front);
    TbxRegion vis = TbxRegionNew();
    TbxRegionCopy(TbxPortRecordOf(back)->visRegion, vis);
    TbxRegionOffset(vis, 40, 60);
    TbxRegion expectedVis = TbxRegionNew();
    TbxRegionSetToRect(expectedVis, rect16(60, 40, 200, 300));
    TbxRegionDifference(expectedVis, f->structRegion, expectedVis);
    EXPECT_TRUE(TbxRegionEqual(vis, expectedVis));

    // Selecting the back window uncovers exactly what the front one covered of its content; the
    // keys typed meanwhile come before the update.
    TbxWindowSelect(back);
    host.type("k");
    const auto after = kinds(drain());
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0], (std::pair<uint16_t, uint32_t>{kTbxActivateEvent, uint32_t(front) << 1}));
    EXPECT_EQ(after[1], (std::pair<uint16_t, uint32_t>{kTbxActivateEvent, (uint32_t(back) << 1) | 1}));
    EXPECT_EQ(after[2].first, kTbxKeyDown);
    EXPECT_EQ(after[4], (std::pair<uint16_t, uint32_t>{kTbxUpdateEvent, uint32_t(back)}));
    TbxRegionDispose(vis);
    TbxRegionDispose(expectedVis);
}

TEST_F(WindowsTest, UncoveringMakesUpdateRegionOfTheCoveredPartOnly) {
    const TbxWindow back = make(60, 40, 200, 300, "Back");
    const TbxWindow front = make(100, 200, 260, 460, "Front");
    drain();
    TbxRegion covered = TbxRegionNew();
    TbxRegionIntersect(TbxWindowRecordOf(front)->structRegion, TbxWindowRecordOf(back)->contentRegion, covered);
    TbxWindowHide(front);
    EXPECT_TRUE(TbxRegionEqual(TbxWindowUpdateRegion(back), covered));
    EXPECT_EQ(TbxWindowFront(), back);
    // Moving the front window shown again away: only what it left joins the back's update region.
    TbxWindowShow(front);
    drain();
    TbxWindowMove(front, 400, 100, false);
    TbxRegion left = TbxRegionNew();
    TbxRegionIntersect(covered, TbxWindowRecordOf(back)->contentRegion, left);
    TbxRegionDifference(left, TbxWindowRecordOf(front)->structRegion, left);
    EXPECT_TRUE(TbxRegionEqual(TbxWindowUpdateRegion(back), left));
    // The moved window kept its pixels: nothing of it needs updating.
    EXPECT_TRUE(TbxRegionIsEmpty(TbxWindowUpdateRegion(front)));
    TbxRegionDispose(covered);
    TbxRegionDispose(left);
}

TEST_F(WindowsTest, PartCodesAcrossTheScreen) {
    const TbxWindow w = make(100, 100, 300, 400, "Parts");
    const TbxWindow d = make(120, 480, 200, 600, "", 1);
    TbxWindowSelect(w);
    struct Case {
        int h, v;
        int16_t part;
        TbxWindow window;
    } const cases[] = {
        {5, 5, kTbxInMenuBar, 0},      {50, 50, kTbxInDesk, 0},        {200, 200, kTbxInContent, w},
        {200, 90, kTbxInDrag, w},      {113, 90, kTbxInGoAway, w},     {388, 90, kTbxInZoomOut, w},
        {393, 293, kTbxInGrow, w},     {500, 150, kTbxInContent, d},  {475, 115, kTbxInContent, d},
        {-5, 100, kTbxInDesk, 0},
    };
    for (const Case& c : cases) {
        TbxWindow found = -1;
        EXPECT_EQ(TbxWindowFindAtPoint({static_cast<int16_t>(c.v), static_cast<int16_t>(c.h)}, &found), c.part)
            << c.h << "," << c.v;
        EXPECT_EQ(found, c.window) << c.h << "," << c.v;
    }
    // An inactive window has no close box or size box to press.
    TbxWindowSelect(d);
    TbxWindow found = 0;
    EXPECT_EQ(TbxWindowFindAtPoint({90, 113}, &found), kTbxInDrag);
    EXPECT_EQ(TbxWindowFindAtPoint({293, 393}, &found), kTbxInContent);
}

TEST_F(WindowsTest, DragGrowAndCloseBoxFollowTheMouse) {
    const TbxWindow back = make(60, 40, 200, 300, "Back");
    const TbxWindow front = make(100, 200, 260, 460, "Front");
    drain();
    // Dragging the back window's title bar by (+30, +20) moves and selects it.
    host.drag({{50, 100}, {60, 115}, {70, 130}});
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    TbxWindow hit = 0;
    ASSERT_EQ(TbxWindowFindAtPoint(e.where, &hit), kTbxInDrag);
    ASSERT_EQ(hit, back);
    TbxWindowDrag(back, e.where, rect16(24, 4, 396, 636));
    const TbxRect16 moved = TbxRegionBounds(TbxWindowRecordOf(back)->contentRegion);
    EXPECT_EQ(moved.top, 80);
    EXPECT_EQ(moved.left, 70);
    EXPECT_EQ(TbxWindowFront(), back);
    // A drag released outside the bounds leaves the window where it was.
    host.drag({{70, 100}, {300, 700}});
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    TbxWindowDrag(back, e.where, rect16(24, 4, 396, 636));
    EXPECT_EQ(TbxRegionBounds(TbxWindowRecordOf(back)->contentRegion).left, 70);
    drain();

    // Growing the front window by its size box, within limits.
    TbxWindowSelect(front);
    drain();
    host.drag({{252, 452}, {272, 500}, {400, 900}});
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    ASSERT_EQ(TbxWindowFindAtPoint(e.where, &hit), kTbxInGrow);
    const int32_t size = TbxWindowTrackGrow(front, e.where, rect16(80, 80, 250, 300));
    EXPECT_EQ(size, (250 << 16) | 300);
    TbxWindowResize(front, 300, 250, true);
    const TbxRect16 grown = TbxRegionBounds(TbxWindowRecordOf(front)->contentRegion);
    EXPECT_TRUE(isRect(TbxWindowRecordOf(front)->contentRegion, rect16(100, 200, 350, 500)))
        << grown.top << " " << grown.left << " " << grown.bottom << " " << grown.right;

    // The close box: released inside is a close, released outside is not.
    host.drag({{90, 212}, {91, 213}});
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    ASSERT_EQ(TbxWindowFindAtPoint(e.where, &hit), kTbxInGoAway);
    EXPECT_TRUE(TbxWindowTrackCloseBox(front, e.where));
    host.drag({{90, 212}, {150, 300}});
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    EXPECT_FALSE(TbxWindowTrackCloseBox(front, e.where));
}

TEST_F(WindowsTest, UpdateDrawsOnlyInsideTheUpdateRegion) {
    const TbxWindow w = make(100, 100, 200, 300, "Update");
    drain();
    TbxPortSetCurrent(w);
    TbxWindowInvalidateRect(rect16(10, 10, 20, 30));
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    ASSERT_EQ(e.what, kTbxUpdateEvent);
    TbxWindowUpdateBegin(w);
    TbxRectPaint(rect16(0, 0, 100, 200));
    TbxWindowUpdateEnd(w);
    EXPECT_EQ(TbxScreenPixel(115, 115), 0u);       // inside the update region
    EXPECT_EQ(TbxScreenPixel(150, 150), 0xFFFFFFu);  // outside it
    EXPECT_FALSE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
    // After the update the whole content draws again.
    TbxRectPaint(rect16(0, 0, 100, 200));
    EXPECT_EQ(TbxScreenPixel(150, 150), 0u);
}

TEST_F(WindowsTest, DamagedWindowTemplatesAreRefused) {
    const uint8_t good[] = {0, 50, 0, 60, 0, 150, 1, 0x2C, 0, 8, 0, 1, 0, 1, 0, 0, 0, 0, 3, 'A', 'b', 'c'};
    TbxWindowTemplate t;
    ASSERT_TRUE(tbxReadWindowTemplate(good, sizeof good, t, 128));
    EXPECT_EQ(t.bounds.bottom, 150);
    EXPECT_EQ(t.bounds.right, 300);
    EXPECT_EQ(t.procId, 8);
    EXPECT_EQ(t.title[0], 3);
    tbxClearTemplateProblems();
    for (size_t cut : {size_t{0}, size_t{10}, size_t{17}, sizeof good - 1})
        EXPECT_FALSE(tbxReadWindowTemplate(good, static_cast<int32_t>(cut), t, 128)) << cut;
    uint8_t empty[sizeof good];
    std::memcpy(empty, good, sizeof good);
    empty[5] = 40;  // bottom above top: empty bounds
    EXPECT_FALSE(tbxReadWindowTemplate(empty, sizeof empty, t, 129));
    ASSERT_EQ(tbxTemplateProblems().size(), 5u);
    EXPECT_EQ(tbxTemplateProblems()[3], "'WIND' 128: title runs past the end");
    EXPECT_EQ(tbxTemplateProblems()[4], "'WIND' 129: empty bounds");
}

TEST_F(WindowsTest, StackedWindowsLook) {
    make(60, 40, 220, 300, "Inactive document");
    const TbxWindow f = make(110, 200, 300, 520, "Front document");
    make(320, 60, 380, 200, "", 1);
    const TbxWindow p = make(250, 560, 330, 620, "", 16);
    TbxWindowSendBehind(p, 0);
    TbxWindowSelect(f);
    drain();
    TbxWindowDrawSizeBox(f);
    EXPECT_TRUE(matchesGolden(TbxScreenPort(), "platform", "windows-stacked"));
}

TEST_F(WindowsTest, ZoomSwitchesBetweenTheStandardSizeAndThePersonsOwn) {
    const TbxWindow w = make(60, 40, 200, 300, "Zoom");
    drain();
    const TbxWindowRecord& r = *TbxWindowRecordOf(w);
    const TbxRect16 mine = TbxRegionBounds(r.contentRegion), standard = r.stdState;
    // The zoom box answers zoom-out away from the standard size and zoom-in at it.
    auto zoomPart = [&] {
        const TbxFrameGeometry g =
            tbxLookFrameGeometry(TbxFrameStyle::Document, TbxRegionBounds(r.contentRegion), true, true, true);
        TbxWindow found = 0;
        const int16_t part = TbxWindowFindAtPoint(
            {static_cast<int16_t>((g.zoomBox.top + g.zoomBox.bottom) / 2),
             static_cast<int16_t>((g.zoomBox.left + g.zoomBox.right) / 2)},
            &found);
        return found == w ? part : int16_t{-1};
    };
    EXPECT_EQ(zoomPart(), kTbxInZoomOut);
    TbxWindowZoom(w, kTbxInZoomOut, true);
    EXPECT_TRUE(isRect(r.contentRegion, standard));
    EXPECT_TRUE(isRect(TbxWindowUpdateRegion(w), standard));  // all of it is to be drawn
    EXPECT_EQ(zoomPart(), kTbxInZoomIn);
    drain();
    TbxWindowZoom(w, kTbxInZoomIn, true);
    EXPECT_TRUE(isRect(r.contentRegion, mine));
    // What the standard size covered is desktop again.
    TbxScreenPresent();
    EXPECT_EQ(host.shown()[380 * 640 + 600] & 0xFFFFFF, 0x6B7B8Cu);
    // A window the person moved comes back to where it was moved to.
    TbxWindowMove(w, 100, 150, false);
    drain();
    TbxWindowZoom(w, kTbxInZoomOut, false);
    drain();
    TbxWindowZoom(w, kTbxInZoomIn, false);
    EXPECT_TRUE(isRect(r.contentRegion, rect16(150, 100, 290, 360)));
}

}  // namespace
