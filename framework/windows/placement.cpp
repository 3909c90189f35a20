/*
 * Moves a window to a proposed place, shifted as needed to lie on a screen. The frame's size comes
 * through the installed calls, the screen is picked in y-down pixels, and the result is worked out
 * in y-up 16.16 values before the move call.
 */
#include "framework/windows/placement.h"

#include <algorithm>

#include "framework/services/toolboxservices.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/interaction/tbxscreen.h"
#include "runtime/core/fixed.h"

namespace {

void noFrame(ObjRef, FixedRect* frame) { *frame = FixedRect{0, 0, 0, 0}; }
void noMove(ObjRef, Fixed, Fixed) {}

// A y-up frame into the screen's rectangle.
TbxRect16 flipped(const FixedRect& r, int32_t height) {
    // Clamping keeps a far-off coordinate from wrapping to the opposite side in the 16-bit cast.
    auto pixel = [](Fixed v) { return static_cast<int16_t>(std::clamp(fixedRoundToInt(v), -32767, 32767)); };
    return TbxRect16{pixel(fixedFromInt(height) - r.ymax), pixel(r.xmin), pixel(fixedFromInt(height) - r.ymin),
                     pixel(r.xmax)};
}

}  // namespace

WindowFrameCalls& windowFrameCalls() {
    // Process-wide seam: the window classes fill it.
    static WindowFrameCalls calls{&noFrame, &noMove};
    return calls;
}

void placeWindowOnScreen(ObjRef window, Fixed left, Fixed top) {
    FixedRect f{};
    windowFrameCalls().getFrame(window, &f);
    // An empty frame gets one unit of size, keeping its left and top, so it can still overlap a
    // screen.
    if (f.xmax <= f.xmin) f.xmax = f.xmin + kFixedOne;
    if (f.ymin >= f.ymax) f.ymin = f.ymax - kFixedOne;
    const Fixed w = f.xmax - f.xmin, h = f.ymax - f.ymin;
    const FixedRect proposed{left, top - h, left + w, top};
    const int32_t height = getMainScreenHeight();
    TbxRect16 screen{};
    if (!getBestScreenRect(flipped(proposed, height), screen) && !getBestScreenRect(flipped(f, height), screen)) {
        // No screen under either frame: the main screen below its menu bar.
        screen = TbxScreenBounds();
        screen.top = static_cast<int16_t>(screen.top + TbxMenuBarHeight());
    }
    const FixedRect s{fixedFromInt(screen.left), fixedFromInt(height - screen.bottom), fixedFromInt(screen.right),
                      fixedFromInt(height - screen.top)};
    Fixed x = left, y = top;
    // With a screen from 0 to 1024, a window 300 wide proposed at 900 would end at 1200, so x
    // becomes 724.
    if (s.xmax < left + w) x = s.xmax - w;
    else if (s.xmin > left) x = s.xmin;
    if (s.ymax < top) y = s.ymax;
    else if (s.ymin > top - h) y = s.ymin + h;
    windowFrameCalls().move(window, x, y);
}
