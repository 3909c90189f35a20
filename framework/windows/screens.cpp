/*
 * Answers the placement queries from one screen's bounds: its height, and its area below the menu
 * bar when the given rectangle overlaps the screen.
 */
#include "framework/windows/screens.h"

#include "platform/drawing/tbxdraw.h"
#include "platform/interaction/tbxscreen.h"

int16_t getMainScreenHeight() {
    const TbxRect16 bounds = TbxScreenBounds();
    return static_cast<int16_t>(bounds.bottom - bounds.top);
}

bool getBestScreenRect(const TbxRect16& rect, TbxRect16& out) {
    TbxRect16 overlap;
    if (!TbxRectIntersect(rect, TbxScreenBounds(), overlap)) return false;
    out = TbxScreenBounds();
    out.top = static_cast<int16_t>(out.top + TbxMenuBarHeight());
    return true;
}
