// Windows kept on the screen: the proposed place moved inside the screen (1280 x 800 with a
// 20-pixel menu bar, so frames y up reach from 0 to 780).
#include <gtest/gtest.h>

#include "framework/windows/placement.h"
#include "framework/services/toolboxservices.h"
#include "platform/interaction/tbxscreen.h"

namespace {

// Fixed has 16 fraction bits, so U(1.5) is the raw value 98304.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

struct Placed {
    FixedRect frame{};
    Fixed left = 0, top = 0;
    int moves = 0;
};
// The replacement calls capture nothing, so they read the frame and leave their results through
// this global.
Placed gPlaced;

TEST(WindowPlacement, TheWindowStaysOnTheScreen) {
    ASSERT_TRUE(TbxScreenOpen(1280, 800, "placement"));
    EXPECT_EQ(getMainScreenHeight(), 800);
    // The table of calls is shared by the whole program, so the real entries are kept here and put
    // back after the cases.
    const WindowFrameCalls saved = windowFrameCalls();
    windowFrameCalls().getFrame = [](ObjRef, FixedRect* frame) { *frame = gPlaced.frame; };
    windowFrameCalls().move = [](ObjRef, Fixed left, Fixed top) {
        gPlaced.left = left;
        gPlaced.top = top;
        ++gPlaced.moves;
    };
    const FixedRect onScreen{U(10), U(300), U(210), U(400)};  // 200 x 100
    const FixedRect offScreen{U(9000), U(9000), U(9200), U(9100)};
    const struct {
        const char* name;
        FixedRect frame;
        double left, top;
        // The place expected for the wanted left and top, where top is the upper edge with y up. A
        // window 200 wide asked for at 1200 ends at 1400, so it moves to 1280 - 200 = 1080. A top
        // of 50 would put the lower edge at -50, so it rises to the height, 100.
        double x, y;
    } cases[] = {
        {"inside", onScreen, 100, 500, 100, 500},
        {"past the right edge", onScreen, 1200, 500, 1080, 500},
        {"left of the screen", onScreen, -50, 500, 0, 500},
        {"under the menu bar", onScreen, 100, 790, 100, 780},
        {"below the bottom", onScreen, 100, 50, 100, 100},
        {"off every screen: the screen of the present frame", onScreen, 5000, 5000, 1080, 780},
        {"neither frame on a screen: the main screen", offScreen, 5000, -5000, 1080, 100},
        {"an empty frame is one unit square", FixedRect{U(5), U(5), U(5), U(5)}, 1300, 10, 1279, 10},
    };
    for (const auto& c : cases) {
        // Cleared for each case, so the count of one move also shows that a window already inside
        // the screen is still moved, to the place asked for.
        gPlaced = Placed{};
        gPlaced.frame = c.frame;
        placeWindowOnScreen(ObjRef{7}, U(c.left), U(c.top));
        EXPECT_EQ(gPlaced.moves, 1) << c.name;
        EXPECT_EQ(gPlaced.left, U(c.x)) << c.name;
        EXPECT_EQ(gPlaced.top, U(c.y)) << c.name;
    }
    windowFrameCalls() = saved;
    TbxRect16 best{};
    EXPECT_FALSE(getBestScreenRect(TbxRect16{-100, -100, -10, -10}, best));
    EXPECT_TRUE(getBestScreenRect(TbxRect16{0, 0, 10, 10}, best));
    EXPECT_EQ(best.top, 20);
    EXPECT_EQ(best.right, 1280);
    TbxScreenClose();
}

}  // namespace
