/*
 * Draws the desktop, menu bar, window frames, controls and alert icons into the current port using
 * toolbox primitives, and holds no state between calls. Window frames take two steps:
 * tbxLookFrameGeometry turns a content rectangle into the structure, title bar and box rectangles,
 * and tbxLookDrawFrame draws from that result, so the two must agree on margins. Each public
 * drawing function first creates a LookState, which sets a known pen, black on white and the
 * 12-point system font, and puts the port's own settings back on return. The private helpers rely
 * on that state being in force. Shapes are layered by erasing and redrawing, so the order of calls
 * within a function matters.
 */
#include "platform/drawing/tbxlook.h"

#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxtext.h"

namespace {

constexpr TbxRGBColor kDesktopColor{0x6B00, 0x7B00, 0x8C00};
constexpr TbxRGBColor kBlack{0, 0, 0};
constexpr int16_t kTitleHeight = 19;    // a document window's title bar, from the frame's top line
constexpr int16_t kFloatTitleHeight = 11;
// Used for document title bars only; tbxLookFrameGeometry gives floating windows boxes of 7
// pixels.
constexpr int16_t kBoxSize = 11;        // close and zoom boxes

// Takes top, left, bottom, right, unlike TbxRectSet, which takes left first. The 32-bit parameters
// let callers write coordinate sums without casts; results must fit 16 bits.
TbxRect16 rect(int32_t top, int32_t left, int32_t bottom, int32_t right) {
    return TbxRect16{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                     static_cast<int16_t>(right)};
}

// Pen, colours and text as every look drawing starts them, put back afterwards.
class LookState {
public:
    // The record is copied before any setter runs, so saved_ holds the caller's values. The
    // background pattern is not reset here, so erasing uses whatever pattern the port has.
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
    // Writes to the port that was current at construction, even if another has become current
    // since, so that port must stay open for the object's lifetime. Only the pen, colours and text
    // settings go back; anything else changed in the meantime, such as the clip region, stays
    // changed.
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
    // A copy would restore the same port a second time, later than intended, so copying is ruled
    // out.
    LookState(const LookState&) = delete;
    LookState& operator=(const LookState&) = delete;

private:
    TbxPortRecord saved_;
    // Stays null when there was no current port, and the destructor then has nothing to restore.
    TbxPortRecord* record_ = nullptr;
};

// Both end points are drawn, while rectangles exclude their right and bottom edges. Callers
// therefore pass right - 1 or bottom - 1 to reach the last pixel inside. Leaves the pen at the
// second point.
void line(int32_t h0, int32_t v0, int32_t h1, int32_t v1) {
    TbxPenMoveTo(static_cast<int16_t>(h0), static_cast<int16_t>(v0));
    TbxPenLineTo(static_cast<int16_t>(h1), static_cast<int16_t>(v1));
}

// Erases one pixel beyond the box on every side, which cuts a clean rim out of title bar lines
// drawn earlier.
void drawBox(const TbxRect16& box, bool pressed) {
    TbxRect16 outer = box;
    TbxRectInset(outer, -1, -1);
    TbxRectErase(outer);
    TbxRectFrame(box);
    if (pressed) {
        // Lines from the centre out, as a pressed box shows.
        const int16_t ch = static_cast<int16_t>((box.left + box.right) / 2);
        const int16_t cv = static_cast<int16_t>((box.top + box.bottom) / 2);
        // The rays keep one clear pixel inside the frame: in an 11-pixel box starting at 0 the
        // frame is at 0 and 10, the rays run from 2 to 8 and the centre is (0 + 11) / 2 = 5.
        line(ch, box.top + 2, ch, box.bottom - 3);
        line(box.left + 2, cv, box.right - 3, cv);
        line(box.left + 2, box.top + 2, box.right - 3, box.bottom - 3);
        line(box.right - 3, box.top + 2, box.left + 2, box.bottom - 3);
    }
}

// The title is length-prefixed: title[0] counts the bytes that follow. pressed is a part code: 6
// shows the close box held down, 7 or 8 the zoom box. A small bar never shows its title, and an
// inactive bar shows neither lines nor boxes.
void drawTitleBar(const TbxFrameGeometry& g, const uint8_t* title, bool active, int16_t pressed, bool small) {
    const TbxRect16 bar = g.titleBar;
    TbxRect16 inside = bar;
    TbxRectInset(inside, 1, 1);
    TbxRectErase(inside);
    TbxRectFrame(bar);
    // The lines run the full width first; the boxes and the title then erase their own space out
    // of them. A 19-row bar gets lines at rows 3, 5, 7, 9, 11, 13 and 15 from its top, an 11-row
    // bar at 3, 5 and 7.
    if (active) {
        // Six lines every other row across the bar, leaving the title and the boxes clear.
        for (int32_t v = bar.top + 3; v <= bar.bottom - 4; v += 2) line(bar.left + 2, v, bar.right - 3, v);
        if (!TbxRectIsEmpty(g.closeBox)) drawBox(g.closeBox, pressed == 6);
        if (!TbxRectIsEmpty(g.zoomBox)) {
            drawBox(g.zoomBox, pressed == 7 || pressed == 8);
            if (pressed != 7 && pressed != 8) {
                // The smaller square in the top left corner marks a zoom box at rest; while held
                // down, the rays take its place.
                TbxRect16 small2 = g.zoomBox;
                small2.bottom = static_cast<int16_t>(small2.top + 6);
                small2.right = static_cast<int16_t>(small2.left + 6);
                TbxRectFrame(small2);
            }
        }
    }
    if (small || title == nullptr || title[0] == 0) return;
    int16_t width = TbxPStrWidth(title);
    // The 64 pixels leave 32 on each side of the widest title. Less the 6-pixel margin erased
    // around the text, that is 26, clear of the 20 taken by a document box, its 8-pixel offset and
    // its rim.
    const int16_t room = static_cast<int16_t>(bar.right - bar.left - 64);
    // The length is one byte, so at most 255 characters follow it and the copy fits. The copy is
    // needed because shortening rewrites the length byte.
    uint8_t shown[256];
    shown[0] = title[0];
    for (int i = 1; i <= title[0]; ++i) shown[i] = title[i];
    while (width > room && shown[0] > 0) {  // a title too long loses its end
        --shown[0];
        width = TbxPStrWidth(shown);
    }
    // In a bar of 64 pixels or less the whole title can be cut away, and the lines then stay
    // unbroken.
    if (shown[0] == 0) return;
    const int16_t left = static_cast<int16_t>((bar.left + bar.right - width) / 2);
    TbxRectErase(rect(bar.top + 1, left - 6, bar.bottom - 1, left + width + 6));
    TbxPenMoveTo(left, static_cast<int16_t>(bar.bottom - 5));
    TbxDrawPStr(shown);
}

}  // namespace

void tbxLookPaintDesktop(TbxRegion region) {
    LookState state;
    TbxSetForeColorRGB(kDesktopColor);
    // A black pattern has all its bits set, so the fill is solid in the foreground colour, here
    // the desktop colour.
    TbxRegionFill(region, kTbxBlackPattern);
}

void tbxLookDrawMenuBarBackground(const TbxRect16& screen, int16_t barHeight) {
    LookState state;
    // The last row of the bar is left for the black line: with a height of 20, rows 0 to 18 are
    // erased and row 19 is drawn.
    TbxRectErase(rect(screen.top, screen.left, screen.top + barHeight - 1, screen.right));
    line(screen.left, screen.top + barHeight - 1, screen.right - 1, screen.top + barHeight - 1);
}

// c is the content rectangle; every result is in the same coordinates. Parts that a style or the
// flags leave out stay empty rectangles, and the drawing code tests for that instead of looking at
// the flags. Only the Document and Floating styles have a title bar, so closeBox and zoomBox have
// no effect on the others.
TbxFrameGeometry tbxLookFrameGeometry(TbxFrameStyle style, const TbxRect16& c, bool closeBox, bool zoomBox,
                                      bool growBox) {
    TbxFrameGeometry g{};
    switch (style) {
    case TbxFrameStyle::Document:
        // The content gets a one-pixel frame, and one more pixel at the right and bottom for the
        // shadow. The title bar stops short of the shadow, hence c.right + 1 below.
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
    if (!TbxRectIsEmpty(g.titleBar)) {
        const bool small = style == TbxFrameStyle::Floating;
        const int16_t box = small ? 7 : kBoxSize;
        // Centres the box in the bar: (19 - 11) / 2 puts it 4 rows down in a document window, (11
        // - 7) / 2 puts it 2 rows down in a floating one.
        const int16_t top = static_cast<int16_t>(g.titleBar.top + (g.titleBar.bottom - g.titleBar.top - box) / 2);
        if (closeBox) g.closeBox = rect(top, g.titleBar.left + (small ? 4 : 8), top + box, g.titleBar.left + (small ? 4 : 8) + box);
        if (zoomBox) g.zoomBox = rect(top, g.titleBar.right - (small ? 4 : 8) - box, top + box, g.titleBar.right - (small ? 4 : 8));
    }
    if (growBox) g.growBox = rect(c.bottom - 15, c.right - 15, c.bottom, c.right);
    return g;
}

// g must come from tbxLookFrameGeometry with the same style, as the shadow and border widths are
// taken back off g.structure here.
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
        // This erase reaches over the content area too, so a dialog's contents have to be drawn
        // after its frame.
        TbxRectErase(r);
        TbxRectInset(r, 2, 2);
        TbxSetPenSize(2, 2);
        // Seen from the outer edge, the border is a line at pixel 0, white at 1 and 2, this
        // two-pixel line at 3 and 4, then white up to the content at 8.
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
        // The shadow is two pixels thick and starts two pixels in from the left and the top, so
        // the box appears raised.
        TbxRectPaint(rect(s.bottom - 2, s.left + 2, s.bottom, s.right));
        TbxRectPaint(rect(s.top + 2, s.right - 2, s.bottom, s.right));
        break;
    }
}

// p is the content rectangle. The two separator lines run its full width and height, 16 pixels
// from the edges; an inactive window gets the lines and an empty corner.
void tbxLookDrawGrowBox(const TbxRect16& p, bool active) {
    LookState state;
    TbxRect16 box = rect(p.bottom - 16, p.right - 16, p.bottom, p.right);
    TbxRect16 inside = box;
    TbxRectInset(inside, 1, 1);
    TbxRectErase(inside);
    line(p.left, p.bottom - 16, p.right - 1, p.bottom - 16);
    line(p.right - 16, p.top, p.right - 16, p.bottom - 1);
    if (!active) return;
    TbxRectFrame(rect(box.top + 4, box.left + 4, box.top + 11, box.left + 11));
    // Erasing before framing hides the part of the larger square that lies under the smaller one,
    // so the small one appears in front.
    TbxRectErase(rect(box.top + 3, box.left + 3, box.top + 9, box.left + 9));
    TbxRectFrame(rect(box.top + 3, box.left + 3, box.top + 9, box.left + 9));
}

// Drawing the same outline again removes it, provided the pixels beneath have not changed in
// between. LookState fixes the colours, so both passes flip the same bits.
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
    // The inner lines stop one pixel short of the frame, since a second xor on the frame's pixels
    // would cancel the first.
    if (titleHeight > 0) line(frame.left + 1, frame.top + titleHeight, frame.right - 2, frame.top + titleHeight);
    line(frame.left + 1, frame.bottom - 17, frame.right - 2, frame.bottom - 17);
    line(frame.right - 17, frame.top + titleHeight + 1, frame.right - 17, frame.bottom - 2);
}

// ---- Controls ----

namespace {

// Leaves the foreground black after drawing, whatever it was before. A null or empty title changes
// nothing.
void drawTitleIn(const uint8_t* title, int16_t h, int16_t baseline, bool dimmed) {
    if (title == nullptr || title[0] == 0) return;
    if (dimmed) TbxSetForeColorRGB({0x8000, 0x8000, 0x8000});
    TbxPenMoveTo(h, baseline);
    TbxDrawPStr(title);
    TbxSetForeColorRGB(kBlack);
}

// Centres the height of ascent plus descent in r and returns the baseline. With a height of 20, an
// ascent of 12 and a descent of 3, that is (20 - 15) / 2 + 12 = 14 below the top. Needs the font
// to be set already.
int16_t baselineIn(const TbxRect16& r) {
    TbxFontMeasures m;
    TbxFontMeasuresGet(m);
    return static_cast<int16_t>(r.top + (r.bottom - r.top - (m.ascent + m.descent)) / 2 + m.ascent);
}

}  // namespace

void tbxLookDrawButton(const TbxRect16& r, const uint8_t* title, bool pressed, bool dimmed) {
    LookState state;
    TbxRoundRectErase(r, 12, 12);
    TbxRoundRectFrame(r, 12, 12);
    const int16_t width = title != nullptr ? TbxPStrWidth(title) : 0;
    drawTitleIn(title, static_cast<int16_t>((r.left + r.right - width) / 2), baselineIn(r), dimmed);
    if (pressed) {
        TbxRect16 inside = r;
        TbxRectInset(inside, 1, 1);
        // Comes after the title so that the text is inverted with the face. The corner ovals are
        // 12 - 2 = 10 because the rectangle has shrunk by one pixel on each side, which leaves the
        // frame black.
        TbxRoundRectInvert(inside, 10, 10);
    }
}

// A radio button shows its dot for any value but 0. A check box shows a cross for 1, a dash for 2
// and stays empty for other values.
void tbxLookDrawCheckBox(const TbxRect16& r, const uint8_t* title, int16_t value, bool pressed, bool dimmed,
                         bool radio) {
    LookState state;
    TbxRectErase(r);
    const int16_t top = static_cast<int16_t>((r.top + r.bottom - 12) / 2);
    const TbxRect16 box = rect(top, r.left + 2, top + 12, r.left + 14);
    if (radio) {
        TbxOvalFrame(box);
        if (pressed) {
            TbxRect16 in = box;
            TbxRectInset(in, 1, 1);
            TbxOvalFrame(in);
        }
        if (value != 0) {
            TbxRect16 dot = box;
            TbxRectInset(dot, 3, 3);
            TbxOvalPaint(dot);
        }
    } else {
        TbxRectFrame(box);
        if (pressed) {
            TbxRect16 in = box;
            TbxRectInset(in, 1, 1);
            TbxRectFrame(in);
        }
        if (value == 1) {
            line(box.left, box.top, box.right - 1, box.bottom - 1);
            line(box.right - 1, box.top, box.left, box.bottom - 1);
        } else if (value == 2) {
            line(box.left + 3, box.top + 5, box.right - 4, box.top + 5);
            line(box.left + 3, box.top + 6, box.right - 4, box.top + 6);
        }
    }
    if (dimmed) {
        // Clears every other pixel of the finished box to the background, so it has to follow the
        // frame and the mark.
        TbxSetPenPattern(kTbxGrayPattern);
        TbxSetPenTransferMode(kTbxPatBic);
        TbxRectPaint(box);
        TbxPenReset();
    }
    drawTitleIn(title, static_cast<int16_t>(r.left + 18), baselineIn(r), dimmed);
}

// pressedPart is 20 for the first arrow, 21 for the page area before the thumb, 22 for the one
// after it and 23 for the last arrow. A bar that is not taller than wide is laid out horizontally.
// An inactive bar shows only its outline and end boxes.
void tbxLookDrawScrollBar(const TbxRect16& r, const TbxRect16& thumb, int16_t pressedPart, bool active) {
    LookState state;
    const bool vertical = (r.bottom - r.top) > (r.right - r.left);
    TbxRectErase(r);
    TbxRectFrame(r);
    const int16_t size = static_cast<int16_t>(vertical ? r.right - r.left : r.bottom - r.top);
    const TbxRect16 first = vertical ? rect(r.top, r.left, r.top + size, r.right) : rect(r.top, r.left, r.bottom, r.left + size);
    const TbxRect16 last = vertical ? rect(r.bottom - size, r.left, r.bottom, r.right) : rect(r.top, r.right - size, r.bottom, r.right);
    // The track overlaps each end box by one pixel to share its frame line. In a bar 16 wide and
    // 100 high the boxes cover 0 to 16 and 84 to 100, the track 15 to 85, and its inside after the
    // inset 16 to 84.
    TbxRect16 track = vertical ? rect(first.bottom - 1, r.left, last.top + 1, r.right)
                               : rect(r.top, first.right - 1, r.bottom, last.left + 1);
    TbxRectFrame(first);
    TbxRectFrame(last);
    if (!active) return;
    // The track in grey, the page area held down darker.
    TbxRect16 inside = track;
    TbxRectInset(inside, 1, 1);
    TbxRectFill(inside, kTbxLightGrayPattern);
    if (pressedPart == 21 || pressedPart == 22) {
        TbxRect16 page = inside;
        // Trims the inside of the track to one side of the thumb: part 21 ends where the thumb
        // starts, part 22 starts where it ends.
        if (vertical) (pressedPart == 21 ? page.bottom : page.top) = pressedPart == 21 ? thumb.top : thumb.bottom;
        else (pressedPart == 21 ? page.right : page.left) = pressedPart == 21 ? thumb.left : thumb.right;
        TbxRectFill(page, kTbxGrayPattern);
    }
    // Arrows: a triangle in each end box, filled when held down.
    for (int which = 0; which < 2; ++which) {
        const TbxRect16 b = which == 0 ? first : last;
        const bool pressed = pressedPart == (which == 0 ? 20 : 23);
        // A held arrow has its box painted black and its triangle drawn in white.
        if (pressed) {
            TbxRect16 in = b;
            TbxRectInset(in, 1, 1);
            TbxRectPaint(in);
            TbxSetForeColorRGB({0xFFFF, 0xFFFF, 0xFFFF});
        }
        const int16_t ch = static_cast<int16_t>((b.left + b.right) / 2), cv = static_cast<int16_t>((b.top + b.bottom) / 2);
        // Five lines of 1, 3, 5, 7 and 9 pixels build a solid triangle. along runs from -2 to 2
        // for the first box and from 2 to -2 for the last, so each tip points outwards.
        for (int16_t k = 0; k < 5; ++k) {
            const int16_t along = static_cast<int16_t>(which == 0 ? -2 + k : 2 - k);
            if (vertical) line(ch - k, cv + along, ch + k, cv + along);
            else line(ch + along, cv - k, ch + along, cv + k);
        }
        // Without this, the next arrow and the thumb's frame would be drawn in white after a held
        // arrow.
        TbxSetForeColorRGB(kBlack);
    }
    if (!TbxRectIsEmpty(thumb)) {
        TbxRectErase(thumb);
        TbxRectFrame(thumb);
    }
}

void tbxLookDrawDefaultRing(const TbxRect16& button) {
    LookState state;
    TbxRect16 ring = button;
    // The ring reaches 4 pixels beyond the button and is 3 thick, which leaves one clear pixel
    // between them. Whoever redraws or erases a default button has to allow for that margin.
    TbxRectInset(ring, -4, -4);
    TbxSetPenSize(3, 3);
    TbxRoundRectFrame(ring, 16, 16);
}

// ---- Dialogs ----

void tbxLookDrawEditFrame(const TbxRect16& box) {
    LookState state;
    TbxRect16 frame = box;
    TbxRectInset(frame, -3, -3);
    TbxRectFrame(frame);
}

// bits must hold 128 bytes: 32 rows of 4 bytes, one bit a pixel. The icon is scaled when box is
// not 32 x 32, and its clear bits overwrite box with white.
void tbxLookDrawIconBits(const uint8_t* bits, const TbxRect16& box) {
    uint8_t copy[128];
    std::memcpy(copy, bits, sizeof copy);
    TbxBitMap icon;
    icon.baseAddr = copy;
    icon.rowBytes = 4;
    icon.bounds = rect(0, 0, 32, 32);
    icon.pixelSize = 1;
    LookState state;
    TbxCopyBitsToPort(icon, icon.bounds, box, kTbxSrcCopy, 0);
}

namespace {

// A closed polygon through points (h, v) of the 32 x 32 icon at (left, top), painted or framed.
void iconPolygon(const TbxRect16& box, std::initializer_list<std::pair<int, int>> points, bool paint) {
    // Yields 0 when the port is already recording a polygon, and the shape is then left out. While
    // recording, the pen lines below only collect points; nothing is drawn until the end.
    const TbxPolygon polygon = TbxPolygonBeginRecording();
    if (polygon == 0) return;
    bool first = true;
    for (const auto& [h, v] : points) {
        if (first) TbxPenMoveTo(static_cast<int16_t>(box.left + h), static_cast<int16_t>(box.top + v));
        else TbxPenLineTo(static_cast<int16_t>(box.left + h), static_cast<int16_t>(box.top + v));
        first = false;
    }
    // Returns to the first point, because framing does not close a polygon by itself. points must
    // therefore not be empty.
    const auto& [h0, v0] = *points.begin();
    TbxPenLineTo(static_cast<int16_t>(box.left + h0), static_cast<int16_t>(box.top + v0));
    TbxPolygonEndRecording();
    // Uses the pen as the caller left it, so a thicker outline needs its pen size set before the
    // call.
    if (paint) TbxPolygonPaint(polygon);
    else TbxPolygonFrame(polygon);
    TbxPolygonDispose(polygon);
}

}  // namespace

// The shapes have fixed offsets from the top left corner of box and are not scaled, so box should
// be 32 x 32.
void tbxLookDrawAlertIcon(TbxAlertIcon icon, const TbxRect16& box) {
    LookState state;
    TbxRectErase(box);
    const int16_t l = box.left, t = box.top;
    switch (icon) {
    case TbxAlertIcon::Stop:
        // A black octagon with a white bar across.
        iconPolygon(box, {{10, 1}, {22, 1}, {31, 10}, {31, 22}, {22, 31}, {10, 31}, {1, 22}, {1, 10}}, true);
        TbxRectErase(rect(t + 13, l + 7, t + 19, l + 25));
        break;
    case TbxAlertIcon::Note:
        // A speech balloon with a bold "i".
        TbxSetPenSize(2, 2);
        TbxRoundRectFrame(rect(t + 1, l + 1, t + 25, l + 31), 14, 14);
        iconPolygon(box, {{8, 23}, {8, 31}, {15, 24}}, true);
        TbxPenReset();
        // Opens four pixels in the upper row of the balloon's two-row bottom edge, where the tail
        // joins it.
        TbxRectErase(rect(t + 23, l + 10, t + 24, l + 14));
        TbxRectPaint(rect(t + 5, l + 14, t + 8, l + 18));
        TbxRectPaint(rect(t + 10, l + 14, t + 20, l + 18));
        break;
    case TbxAlertIcon::Caution:
        // A triangle with a bold "!".
        TbxSetPenSize(2, 2);
        iconPolygon(box, {{15, 1}, {30, 29}, {1, 29}}, false);
        TbxPenReset();
        TbxRectPaint(rect(t + 9, l + 14, t + 21, l + 18));
        TbxRectPaint(rect(t + 23, l + 14, t + 26, l + 18));
        break;
    }
}
