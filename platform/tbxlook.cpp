/*
 * Works out the rectangles of a window frame from its content and paints frames, desktop, menu bar
 * background, size box and drag outlines on the current port. The geometry function draws nothing;
 * its result is handed to the frame drawing, so both must agree on every offset. Each drawing
 * function first builds a LookState, which gives known pen, colour and text settings and restores
 * the port's own when the function ends. No state is kept between calls.
 */
#include "platform/tbxlook.h"

#include "platform/tbxregion.h"
#include "platform/tbxtext.h"

namespace {

constexpr TbxRGBColor kDesktopColor{0x6B00, 0x7B00, 0x8C00};
constexpr TbxRGBColor kBlack{0, 0, 0};
constexpr int16_t kTitleHeight = 19;    // a document window's title bar, from the frame's top line
constexpr int16_t kFloatTitleHeight = 11;
constexpr int16_t kBoxSize = 11;        // close and zoom boxes

// Takes 32-bit sums so callers can add offsets freely, then narrows them to 16 bits; results must
// fit that range. The order is top, left, bottom, right.
TbxRect16 rect(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    return TbxRect16{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                     static_cast<int16_t>(right)};
}

// Pen, colours and text as every look drawing starts them, put back afterwards.
class LookState {
public:
    // The record is copied before the resets below change it. Without a current port record_ stays
    // null and nothing is put back.
    LookState() {
        TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent());
        if (r != nullptr) saved_ = *r, record_ = r;
        TbxPenReset();
        TbxSetForeColorRGB(kBlack);
        TbxSetBackColorRGB({0xFFFF, 0xFFFF, 0xFFFF});
        TbxSetTextFont(kTbxSystemFont);
        TbxSetTextStyle(kTbxPlain);
        TbxSetTextSize(12);
        TbxSetTextMode(kTbxSrcOr);
    }
    // Restores the record found at construction, even if another port has become current since, so
    // that port must outlive this object. Only these fields go back; other changes to the record
    // stay.
    ~LookState() {
        if (record_ == nullptr) return;
        record_->pen = saved_.pen;
        record_->foreColor = saved_.foreColor;
        record_->backColor = saved_.backColor;
        record_->rgbFore = saved_.rgbFore;
        record_->rgbBack = saved_.rgbBack;
        record_->textFont = saved_.textFont;
        record_->textFace = saved_.textFace;
        record_->textSize = saved_.textSize;
        record_->textMode = saved_.textMode;
    }
    LookState(const LookState&) = delete;
    LookState& operator=(const LookState&) = delete;

private:
    TbxPortRecord saved_;
    TbxPortRecord* record_ = nullptr;
};

// Callers name the last pixel of the line itself, so a right edge is right - 1, while the bottom
// and right of a rectangle lie just past its pixels.
void line(int32_t h0, int32_t v0, int32_t h1, int32_t v1) {
    TbxPenMoveTo(static_cast<int16_t>(h0), static_cast<int16_t>(v0));
    TbxPenLineTo(static_cast<int16_t>(h1), static_cast<int16_t>(v1));
}

void drawBox(const TbxRect16& box, bool pressed) {
    TbxRect16 outer = box;
    // Clearing one pixel more on each side keeps the title bar's lines from touching the box.
    TbxRectInset(outer, -1, -1);
    TbxRectErase(outer);
    TbxRectFrame(box);
    if (pressed) {
        // Lines from the centre out, as a pressed box shows.
        const int16_t ch = static_cast<int16_t>((box.left + box.right) / 2);
        const int16_t cv = static_cast<int16_t>((box.top + box.bottom) / 2);
        // For an 11-pixel box at 0 the centre is 5 and the lines run from 2 to 8, which leaves a
        // white pixel inside the frame at 0 and 10.
        line(ch, box.top + 2, ch, box.bottom - 3);
        line(box.left + 2, cv, box.right - 3, cv);
        line(box.left + 2, box.top + 2, box.right - 3, box.bottom - 3);
        line(box.right - 3, box.top + 2, box.left + 2, box.bottom - 3);
    }
}

// Paints in layers: the lines go across the whole bar first, then the boxes and the title each
// erase their own place over them. Changing that order would run lines through the boxes and text.
void drawTitleBar(const TbxFrameGeometry& g, const uint8_t* title, bool active, int16_t pressed, bool small) {
    const TbxRect16 bar = g.titleBar;
    TbxRect16 inside = bar;
    TbxRectInset(inside, 1, 1);
    TbxRectErase(inside);
    TbxRectFrame(bar);
    if (active) {
        // Six lines every other row across the bar, leaving the title and the boxes clear.
        for (int32_t v = bar.top + 3; v <= bar.bottom - 4; v += 2) line(bar.left + 2, v, bar.right - 3, v);
        if (!TbxRectIsEmpty(g.closeBox)) drawBox(g.closeBox, pressed == 6);
        if (!TbxRectIsEmpty(g.zoomBox)) {
            drawBox(g.zoomBox, pressed == 7 || pressed == 8);
            // The small inner square marks an unpressed zoom box; the pressed one shows the
            // crossing lines instead.
            if (pressed != 7 && pressed != 8) {
                TbxRect16 small2 = g.zoomBox;
                small2.bottom = static_cast<int16_t>(small2.top + 6);
                small2.right = static_cast<int16_t>(small2.left + 6);
                TbxRectFrame(small2);
            }
        }
    }
    if (small || title == nullptr || title[0] == 0) return;
    int16_t width = TbxPStrWidth(title);
    // Keeps 32 pixels free at each end. The title's cleared band then starts at least 26 pixels
    // in, past a document close box, which with its margin ends at 20. In a bar of 64 pixels or
    // less no room is left and the title is dropped.
    const int16_t room = static_cast<int16_t>(bar.right - bar.left - 64);
    uint8_t shown[256];
    shown[0] = title[0];
    for (int i = 1; i <= title[0]; ++i) shown[i] = title[i];
    while (width > room && shown[0] > 0) {  // a title too long loses its end
        // Lowering the length byte cuts the last character, in the copy, so the caller's title
        // stays whole. The test on the length ends the loop even when room is negative.
        --shown[0];
        width = TbxPStrWidth(shown);
    }
    if (shown[0] == 0) return;
    const int16_t left = static_cast<int16_t>((bar.left + bar.right - width) / 2);
    // Clears six pixels on either side of the text, but leaves the bar's top and bottom frame
    // lines.
    TbxRectErase(rect(bar.top + 1, left - 6, bar.bottom - 1, left + width + 6));
    TbxPenMoveTo(left, static_cast<int16_t>(bar.bottom - 5));
    TbxDrawPStr(shown);
}

}  // namespace

void tbxLookPaintDesktop(TbxRegion region) {
    LookState state;
    TbxSetForeColorRGB(kDesktopColor);
    // The black pattern has every bit set, so the region is filled solidly with the foreground
    // colour.
    TbxRegionFill(region, kTbxBlackPattern);
}

void tbxLookDrawMenuBarBackground(const TbxRect16& screen, int16_t barHeight) {
    LookState state;
    // With a height of 20 from row 0, rows 0 to 18 turn white and row 19 takes the black line.
    TbxRectErase(rect(screen.top, screen.left, screen.top + barHeight - 1, screen.right));
    line(screen.left, screen.top + barHeight - 1, screen.right - 1, screen.top + barHeight - 1);
}

TbxFrameGeometry tbxLookFrameGeometry(TbxFrameStyle style, const TbxRect16& c, bool closeBox, bool zoomBox,
                                      bool growBox) {
    // Starting from zeros makes every part that a style or flag does not set an empty rectangle,
    // which the drawing code tests for.
    TbxFrameGeometry g{};
    switch (style) {
    case TbxFrameStyle::Document:
        // Content (top 100, left 50, bottom 300, right 400) gives a structure of (81, 49, 302,
        // 402). The extra bottom row and right column are the shadow, so the title bar stops at
        // 401.
        g.structure = rect(c.top - kTitleHeight, c.left - 1, c.bottom + 2, c.right + 2);
        g.titleBar = rect(c.top - kTitleHeight, c.left - 1, c.top, c.right + 1);
        break;
    case TbxFrameStyle::Floating:
        g.structure = rect(c.top - kFloatTitleHeight, c.left - 1, c.bottom + 1, c.right + 1);
        g.titleBar = rect(c.top - kFloatTitleHeight, c.left - 1, c.top, c.right + 1);
        break;
    case TbxFrameStyle::DialogBox:
        g.structure = rect(c.top - 8, c.left - 8, c.bottom + 8, c.right + 8);
        break;
    case TbxFrameStyle::Plain:
        g.structure = rect(c.top - 1, c.left - 1, c.bottom + 1, c.right + 1);
        break;
    case TbxFrameStyle::ShadowBox:
        g.structure = rect(c.top - 1, c.left - 1, c.bottom + 3, c.right + 3);
        break;
    }
    // Styles without a title bar get no close or zoom box, even when asked for one.
    if (!TbxRectIsEmpty(g.titleBar)) {
        const bool small = style == TbxFrameStyle::Floating;
        const int16_t box = small ? 7 : kBoxSize;
        // Centres the box in the bar's height: for a bar at 81 to 100 and a box of 11, top is 81 +
        // 8 / 2 = 85.
        const int16_t top = static_cast<int16_t>(g.titleBar.top + (g.titleBar.bottom - g.titleBar.top - box) / 2);
        if (closeBox) g.closeBox = rect(top, g.titleBar.left + (small ? 4 : 8), top + box, g.titleBar.left + (small ? 4 : 8) + box);
        if (zoomBox) g.zoomBox = rect(top, g.titleBar.right - (small ? 4 : 8) - box, top + box, g.titleBar.right - (small ? 4 : 8));
    }
    // This square lies just inside the two edge lines that tbxLookDrawGrowBox draws 16 pixels from
    // the bottom and right.
    if (growBox) g.growBox = rect(c.bottom - 15, c.right - 15, c.bottom, c.right);
    return g;
}

void tbxLookDrawFrame(TbxFrameStyle style, const TbxFrameGeometry& g, const uint8_t* title, bool active,
                      int16_t pressed) {
    LookState state;
    const TbxRect16 s = g.structure;
    switch (style) {
    case TbxFrameStyle::Document:
        // Frame, then the shadow one pixel right and below.
        TbxRectFrame(rect(s.top, s.left, s.bottom - 1, s.right - 1));
        line(s.left + 1, s.bottom - 1, s.right - 1, s.bottom - 1);
        line(s.right - 1, s.top + 1, s.right - 1, s.bottom - 1);
        drawTitleBar(g, title, active, pressed, false);
        break;
    case TbxFrameStyle::Floating:
        TbxRectFrame(s);
        drawTitleBar(g, title, active, pressed, true);
        break;
    case TbxFrameStyle::DialogBox: {
        TbxRect16 r = s;
        TbxRectFrame(r);
        TbxRectInset(r, 1, 1);
        // Clears the content area too, as far as the port's clip allows, so the content has to be
        // drawn after the frame.
        TbxRectErase(r);
        TbxRectInset(r, 2, 2);
        TbxSetPenSize(2, 2);
        // By now r is 3 pixels in, so the thick border covers pixels 3 and 4 of the 8 between the
        // structure's edge and the content.
        TbxRectFrame(r);
        TbxPenReset();
        TbxRectInset(r, 3, 3);
        TbxRectErase(rect(r.top, r.left, r.top + 1, r.right));
        break;
    }
    case TbxFrameStyle::Plain:
        TbxRectFrame(s);
        break;
    case TbxFrameStyle::ShadowBox:
        TbxRectFrame(rect(s.top, s.left, s.bottom - 2, s.right - 2));
        // The shadow is two pixels thick and starts two pixels in from the left and top, which
        // makes the box seem raised.
        TbxRectPaint(rect(s.bottom - 2, s.left + 2, s.bottom, s.right));
        TbxRectPaint(rect(s.top + 2, s.right - 2, s.bottom, s.right));
        break;
    }
}

void tbxLookDrawGrowBox(const TbxRect16& p, bool active) {
    LookState state;
    TbxRect16 box = rect(p.bottom - 16, p.right - 16, p.bottom, p.right);
    TbxRect16 inside = box;
    TbxRectInset(inside, 1, 1);
    TbxRectErase(inside);
    // Both lines run the full width and height of the port, not just along the box, to edge the
    // scroll bars as well.
    line(p.left, p.bottom - 16, p.right - 1, p.bottom - 16);
    line(p.right - 16, p.top, p.right - 16, p.bottom - 1);
    if (!active) return;
    TbxRectFrame(rect(box.top + 4, box.left + 4, box.top + 11, box.left + 11));
    // Erasing before the second frame hides the overlapped part of the larger square, so the
    // smaller one appears in front.
    TbxRectErase(rect(box.top + 3, box.left + 3, box.top + 9, box.left + 9));
    TbxRectFrame(rect(box.top + 3, box.left + 3, box.top + 9, box.left + 9));
}

// To remove an outline, pass the same region before anything else paints over those pixels;
// otherwise traces remain.
void tbxLookXorOutline(TbxRegion outline) {
    LookState state;
    TbxSetPenPattern(kTbxGrayPattern);
    TbxSetPenTransferMode(kTbxPatXor);
    TbxRegionFrame(outline);
}

void tbxLookXorGrowOutline(const TbxRect16& frame, int16_t titleHeight) {
    LookState state;
    TbxSetPenPattern(kTbxGrayPattern);
    TbxSetPenTransferMode(kTbxPatXor);
    TbxRectFrame(frame);
    // The inner lines stop one pixel short of the frame, since a second xor on a frame pixel would
    // remove it.
    if (titleHeight > 0) line(frame.left + 1, frame.top + titleHeight, frame.right - 2, frame.top + titleHeight);
    // When frame reaches one pixel beyond the content, bottom - 17 is the content's bottom - 16,
    // where the size box has its line.
    line(frame.left + 1, frame.bottom - 17, frame.right - 2, frame.bottom - 17);
    line(frame.right - 17, frame.top + titleHeight + 1, frame.right - 17, frame.bottom - 2);
}
