/*
 * Edits and draws a block of text in one font inside a port: it breaks lines, hit-tests, shows the
 * selection and handles keys, clicks and a private cut-and-paste scrap. Changes to the text end in
 * recalc, which rebuilds lineStarts, because lookups by offset or point and the drawing code trust
 * that table as it stands. Code that measures or draws first opens a PortScope, so that widths
 * come from the record's font and the characters stay put. An edit typically runs through replace,
 * then edited, which scrolls the caret into view and draws the view again. The scrap and the
 * mouse-tracking functions are shared by all records.
 */
#include "platform/interaction/tbxtextedit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/drawing/tbxdraw.h"
#include "platform/interaction/tbxevents.h"
#include "platform/base/tbxhost.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "platform/interaction/tbxscrap.h"
#include "platform/drawing/tbxtext.h"

namespace {

constexpr uint8_t kReturn = 13;

// The toolbox layer's own tables: the editor's scrap and the click tracking.
std::string& editorScrap() {
    // Kept apart from the system scrap; TbxTextEditExportScrap and TbxTextEditImportScrap carry
    // text between the two.
    static std::string scrap;
    return scrap;
}

// The answer depends on the current port, so TbxTextEditClick asks for it while a PortScope has
// the record's port current.
TbxPoint16 mouseInCurrentPort() {
    TbxPoint16 point{0, 0};
    TbxMouseGetLocal(&point);
    return point;
}

// The record's port made current with the record's font for one operation, and everything it
// changed put back afterwards.
class PortScope {
public:
    explicit PortScope(TbxTextEdit te) : saved_(TbxPortGetCurrent()), text_(te->hText) {
        // Measuring and drawing may allocate; the characters stay where they are meanwhile.
        textState_ = TbxBlockGetState(text_);
        // The old state is kept and put back rather than simply unlocked, so a block that was
        // already locked stays locked when the scope ends.
        TbxBlockSetState(text_, static_cast<int8_t>(textState_ | kTbxBlockLocked));
        TbxPortSetCurrent(te->inPort);
        r_ = TbxPortRecordOf(te->inPort);
        // A port without a record leaves r_ null: no font is set, valid() is false, and the
        // destructor restores just the current port and the block's state.
        if (!r_) return;
        font_ = r_->textFont;
        face_ = r_->textFace;
        size_ = r_->textSize;
        mode_ = r_->textMode;
        pen_ = r_->pen.location;
        r_->textFont = te->txFont;
        r_->textFace = te->txFace;
        r_->textSize = te->txSize;
        r_->textMode = kTbxSrcOr;
    }
    ~PortScope() {
        if (r_) {
            r_->textFont = font_;
            r_->textFace = face_;
            r_->textSize = size_;
            r_->textMode = mode_;
            r_->pen.location = pen_;
        }
        // The earlier port comes back after the record's port has its own font and pen again; the
        // text block is released last, once nothing here measures or draws.
        TbxPortSetCurrent(saved_);
        TbxBlockSetState(text_, textState_);
    }
    // A copy would put the port and the block state back twice.
    PortScope(const PortScope&) = delete;
    PortScope& operator=(const PortScope&) = delete;
    bool valid() const { return r_ != nullptr; }

private:
    TbxPort saved_;
    TbxHandle text_;
    int8_t textState_ = 0;
    TbxPortRecord* r_ = nullptr;
    int16_t font_ = 0, size_ = 0, mode_ = 0;
    uint8_t face_ = 0;
    TbxPoint16 pen_{0, 0};
};

// Stands in one zero byte when the block has no pointer, so callers can form and pass a pointer
// for an empty text. The pointer holds only while the block does not move.
const uint8_t* textOf(TbxTextEdit te) {
    static const uint8_t empty = 0;
    const uint8_t* p = TbxBlockPointer(te->hText);
    return p ? p : &empty;
}

// Width of the characters [from, to) in the record's font (the port set up by a PortScope).
int32_t widthOf(TbxTextEdit te, int32_t from, int32_t to) {
    // An empty or reversed range counts as no width, which spares callers a test at the start of a
    // line.
    if (to <= from) return 0;
    return TbxTextWidth(textOf(te), static_cast<int16_t>(from), static_cast<int16_t>(to - from));
}

// Bytes from 0x80 up count as letters whatever the C locale says, so a double click does not stop
// at an accented character.
bool isWordChar(uint8_t c) { return c >= 0x80 || std::isalnum(c); }

// ---- Lines ----

// Where the line that starts at `at` ends (the start of the next one).
int32_t lineBreak(TbxTextEdit te, int32_t at) {
    // Needs the record's font in the current port and at < teLength. With 10 pixels a character
    // and a 50-pixel rectangle, "aaa bb cc" breaks so: "aaa" is 30 and fits, "aaa bb" is 60 and
    // does not, so lineEnd stays 3, the space is skipped and the next line starts at 4.
    const uint8_t* t = textOf(te);
    const int32_t length = te->teLength;
    const int32_t wrap = int32_t(te->destRect.right) - te->destRect.left;
    int32_t lineEnd = at, pos = at;
    bool tooWide = false;
    while (pos < length && t[pos] != kReturn) {
        // Each turn takes the spaces before a word together with the word, so spaces count towards
        // the width only when a word follows them on the same line.
        int32_t wordStart = pos;
        while (wordStart < length && t[wordStart] == ' ') ++wordStart;
        int32_t wordEnd = wordStart;
        while (wordEnd < length && t[wordEnd] != ' ' && t[wordEnd] != kReturn) ++wordEnd;
        if (wordEnd == wordStart) {  // only spaces to the line's end: they hang
            lineEnd = wordEnd;
            break;
        }
        // The whole line is measured from its start again, not the new word alone. A line exactly
        // as wide as the rectangle still fits. If lineEnd has not moved, the word that failed was
        // the first one and must be split.
        if (widthOf(te, at, wordEnd) > wrap) {
            tooWide = lineEnd == at;
            break;
        }
        // Measuring may allocate, so the pointer is fetched again before the next characters are
        // read.
        t = textOf(te);
        lineEnd = pos = wordEnd;
    }
    if (tooWide) {
        // Not even the first word fits: as many of its characters as do, at least one.
        int32_t k = 1;
        while (at + k < length && t[at + k] != ' ' && t[at + k] != kReturn && widthOf(te, at, at + k + 1) <= wrap) ++k;
        return at + k;
    }
    // The spaces at the break, and one return after them, belong to this line; the next line
    // therefore never begins with the spaces it was broken at. A second return is left over and
    // makes an empty line of its own.
    int32_t next = lineEnd;
    while (next < length && t[next] == ' ') ++next;
    if (next < length && t[next] == kReturn) ++next;
    // At least one character is consumed, which is what makes the loop in breakLines end.
    return std::max(next, at + 1);
}

void breakLines(TbxTextEdit te) {
    te->lineStarts.assign(1, 0);
    int32_t at = 0;
    while (at < te->teLength) {
        at = lineBreak(te, at);
        te->lineStarts.push_back(static_cast<int16_t>(at));
    }
    // An empty text, or one ending in a return, has an empty last line for the caret.
    if (te->teLength == 0 || textOf(te)[te->teLength - 1] == kReturn) te->lineStarts.push_back(te->teLength);
    // nLines is at least 1 even for an empty text, and the clamps to nLines - 1 in lineOf and
    // offsetAt depend on that.
    te->nLines = static_cast<int16_t>(te->lineStarts.size() - 1);
}

int32_t lineOf(TbxTextEdit te, int32_t offset) {
    const auto begin = te->lineStarts.begin();
    const int32_t k = static_cast<int32_t>(std::upper_bound(begin, begin + te->nLines, offset) - begin) - 1;
    return std::clamp(k, 0, te->nLines - 1);
}

// The end of line k's characters that are drawn: no return and (for measuring) no hanging spaces.
int32_t lineDrawEnd(TbxTextEdit te, int32_t k) {
    // Just the return is dropped here; trailing spaces stay in the range, and lineLeft strips them
    // itself.
    int32_t end = te->lineStarts[k + 1];
    if (end > te->lineStarts[k] && textOf(te)[end - 1] == kReturn) --end;
    return end;
}

int32_t lineLeft(TbxTextEdit te, int32_t k) {
    if (te->just == kTbxAlignLeft) return te->destRect.left;
    const uint8_t* t = textOf(te);
    int32_t end = lineDrawEnd(te, k);
    while (end > te->lineStarts[k] && t[end - 1] == ' ') --end;
    // Trailing spaces are left out so that they do not push centred or right-aligned text aside. A
    // 150-pixel line in a 200-pixel rectangle has a slack of 50: it starts 25 in when centred and
    // 50 in when right-aligned.
    const int32_t slack = int32_t(te->destRect.right) - te->destRect.left - widthOf(te, te->lineStarts[k], end);
    return te->destRect.left + (te->just == kTbxAlignCenter ? slack / 2 : slack);
}

int32_t lineTop(TbxTextEdit te, int32_t k) { return te->destRect.top + k * te->lineHeight; }

int32_t hOf(TbxTextEdit te, int32_t offset, int32_t k) {
    return lineLeft(te, k) + widthOf(te, te->lineStarts[k], offset);
}

// The gap nearest a point, and the character under it (-1 on an empty line).
int32_t offsetAt(TbxTextEdit te, TbxPoint16 point, int32_t* character) {
    // Points above the first line or below the last count as on that line, and the line height is
    // held to 1 or more so the division is defined.
    const int32_t k = std::clamp(
        static_cast<int32_t>(std::floor(double(point.v - te->destRect.top) / std::max<int16_t>(te->lineHeight, 1))), 0,
        te->nLines - 1);
    const int32_t first = te->lineStarts[k];
    const int32_t last = lineDrawEnd(te, k);
    const int32_t left = lineLeft(te, k);
    int32_t best = first, under = -1;
    // Walks the gaps from left to right and stops once the point lies left of the middle of the
    // character just passed. For a character from 10 to 20 the middle comes to (10 + 20 + 1) / 2 =
    // 15: a point at 14 gives the gap before it, one at 15 the gap after it.
    for (int32_t p = first; p <= last; ++p) {
        const int32_t h = left + widthOf(te, first, p);
        if (p < last && point.h >= h) under = p;
        if (p > first) {
            const int32_t before = left + widthOf(te, first, p - 1);
            if (point.h < (before + h + 1) / 2) break;
        }
        best = p;
    }
    // A point left of the line's start still counts as on its first character, so a double click
    // in the margin finds a word.
    if (under < 0 && last > first) under = first;
    if (character) *character = under;
    return best;
}

// ---- Drawing ----

TbxRect16 caretRect(TbxTextEdit te) {
    const int32_t k = lineOf(te, te->selStart);
    // The caret stands one pixel left of its gap, clear of the next character, but is moved to the
    // view's left edge when it would fall outside and be clipped away.
    int32_t h = hOf(te, te->selStart, k) - 1;
    if (h < te->viewRect.left) h = te->viewRect.left;
    const int32_t top = lineTop(te, k);
    return TbxRect16{static_cast<int16_t>(top), static_cast<int16_t>(h), static_cast<int16_t>(top + te->lineHeight),
                     static_cast<int16_t>(h + 1)};
}

TbxRect16 span(int32_t top, int32_t height, int32_t left, int32_t right) {
    // Offsets are computed in 32 bits and a long text can reach past 16, so edges are pinned to
    // the range instead of wrapping round to the other side.
    auto clampShort = [](int32_t x) { return static_cast<int16_t>(std::clamp(x, -32767, 32767)); };
    return TbxRect16{clampShort(top), clampShort(left), clampShort(top + height), clampShort(right)};
}

// Inverting twice cancels out, so this must run once on freshly drawn text, as in drawArea. An
// insertion point shows its caret just while caretState is set.
void invertSelection(TbxTextEdit te) {
    if (te->selStart == te->selEnd) {
        if (te->caretState) TbxRectInvert(caretRect(te));
        return;
    }
    const int32_t ka = lineOf(te, te->selStart), kb = lineOf(te, te->selEnd);
    const int32_t ha = hOf(te, te->selStart, ka), hb = hOf(te, te->selEnd, kb);
    if (ka == kb) {
        TbxRectInvert(span(lineTop(te, ka), te->lineHeight, ha, hb));
        return;
    }
    TbxRectInvert(span(lineTop(te, ka), te->lineHeight, ha, te->destRect.right));
    if (kb > ka + 1)
        TbxRectInvert(span(lineTop(te, ka + 1), (kb - ka - 1) * te->lineHeight, te->destRect.left, te->destRect.right));
    TbxRectInvert(span(lineTop(te, kb), te->lineHeight, te->destRect.left, hb));
}

// Runs draw with the clip narrowed to the view rectangle and `area`.
template <typename Draw>
void clipped(TbxTextEdit te, const TbxRect16& area, Draw draw) {
    TbxRect16 box;
    if (!TbxRectIntersect(area, te->viewRect, box)) return;
    const TbxRegion saved = TbxRegionNew(), narrowed = TbxRegionNew();
    TbxGetClipRegion(saved);
    TbxRegionSetToRect(narrowed, box);
    // The port's own clip is kept as an outer bound, so drawing never reaches where the caller had
    // already shut it out.
    TbxRegionIntersect(narrowed, saved, narrowed);
    TbxSetClipRegion(narrowed);
    draw(box);
    TbxSetClipRegion(saved);
    TbxRegionDispose(saved);
    TbxRegionDispose(narrowed);
}

void drawArea(TbxTextEdit te, const TbxRect16& area) {
    PortScope scope(te);
    if (!scope.valid()) return;
    clipped(te, area, [&](const TbxRect16& box) {
        // The erase takes away the old text and the old highlight together, so the selection can
        // be inverted afterwards without knowing what was shown before.
        TbxRectErase(box);
        for (int32_t k = 0; k < te->nLines; ++k) {
            const int32_t top = lineTop(te, k);
            if (top >= box.bottom || top + te->lineHeight <= box.top) continue;
            const int32_t first = te->lineStarts[k], end = lineDrawEnd(te, k);
            if (end <= first) continue;
            // Text is drawn on its baseline, hence the ascent added to the line's top.
            TbxPenMoveTo(static_cast<int16_t>(lineLeft(te, k)), static_cast<int16_t>(top + te->fontAscent));
            TbxDrawText(textOf(te), static_cast<int16_t>(first), static_cast<int16_t>(end - first));
        }
        if (te->active) invertSelection(te);
    });
}

// The whole view drawn again with a fresh caret.
void redraw(TbxTextEdit te) {
    te->caretState = 1;
    te->caretTime = tbxHost().ticks();
    drawArea(te, te->viewRect);
}

// Moves the text so that the gap `offset` shows (only with auto-scroll on).
void scrollToShow(TbxTextEdit te, int32_t offset) {
    if (!te->autoScroll) return;
    PortScope scope(te);
    const int32_t k = lineOf(te, offset);
    const int32_t top = lineTop(te, k), bottom = top + te->lineHeight;
    // A line below the view moves up just far enough, but its top never passes the view's top.
    // With a view of 0 to 100, a line at 96 to 112 gives max(-12, -96) = -12; with a view of 0 to
    // 10, a line at 5 to 21 gives max(-11, -5) = -5, so a line taller than the view shows its top.
    int32_t dv = 0, dh = 0;
    if (top < te->viewRect.top) dv = te->viewRect.top - top;
    else if (bottom > te->viewRect.bottom) dv = std::max<int32_t>(te->viewRect.bottom - bottom, te->viewRect.top - top);
    const int32_t h = hOf(te, offset, k);
    if (h < te->viewRect.left) dh = std::min<int32_t>(te->viewRect.left - h, te->viewRect.left - te->destRect.left);
    else if (h >= te->viewRect.right) dh = te->viewRect.right - 1 - h;
    if (dh < 0 && te->destRect.right < 32767) dh = 0;  // wrapped text never runs past its rectangle
    TbxRectMoveBy(te->destRect, static_cast<int16_t>(dh), static_cast<int16_t>(dv));
}

void recalc(TbxTextEdit te) {
    PortScope scope(te);
    TbxFontMeasures m;
    TbxFontMeasuresGet(m);
    // Kept at 1 or more, since line tops are multiples of it. The font must be measured inside the
    // scope, and breakLines uses the same scope for its widths.
    te->lineHeight = static_cast<int16_t>(std::max(1, m.ascent + m.descent + m.leading));
    te->fontAscent = m.ascent;
    breakLines(te);
}

// Replaces [from, to) with n bytes; the selection becomes a caret after them. False, with
// nothing changed, when the text would grow past the limit or its block cannot grow.
bool replace(TbxTextEdit te, int32_t from, int32_t to, const uint8_t* bytes, int32_t n) {
    const int32_t length = te->teLength;
    const int32_t newLength = length - (to - from) + n;
    if (newLength > kTbxTextEditMaxLength) return false;
    // Growing comes first, so a failure returns before anything is touched. No PortScope may be
    // open here, as it would hold the block locked while it is resized.
    if (newLength > length) {
        TbxBlockResize(te->hText, newLength);
        if (TbxMemoryResult() != kTbxNoError) return false;
    }
    uint8_t* t = TbxBlockPointer(te->hText);
    if (t) {
        // The tail moves before the new bytes go in, and memmove is needed because the ranges can
        // overlap. Replacing 1 to 3 of "abcdef" with "X" moves "def" from 3 to 2, then writes "X"
        // at 1, giving "aXdef" with the caret at 2.
        std::memmove(t + from + n, t + to, static_cast<size_t>(length - to));
        if (n > 0) std::memcpy(t + from, bytes, static_cast<size_t>(n));
    }
    // Shrinking waits until the tail has moved down, or its last characters would be cut off.
    if (newLength < length) TbxBlockResize(te->hText, newLength);
    te->teLength = static_cast<int16_t>(newLength);
    te->selStart = te->selEnd = static_cast<int16_t>(from + n);
    recalc(te);
    return true;
}

// Scrolling goes first because it only shifts destRect; the redraw then shows the text at its new
// place.
void edited(TbxTextEdit te) {
    scrollToShow(te, te->selEnd);
    redraw(te);
}

void setSelection(TbxTextEdit te, int32_t a, int32_t b) {
    // Clamping and ordering here lets callers pass an offset one past either end, as the arrow
    // keys do, or a range dragged backwards.
    a = std::clamp<int32_t>(a, 0, te->teLength);
    b = std::clamp<int32_t>(b, 0, te->teLength);
    te->selStart = static_cast<int16_t>(std::min(a, b));
    te->selEnd = static_cast<int16_t>(std::max(a, b));
}

// The word (or the single other character) at character c; an empty range at `gap` when c < 0.
void wordAt(TbxTextEdit te, int32_t c, int32_t gap, int32_t& from, int32_t& to) {
    if (c < 0 || c >= te->teLength) {
        from = to = gap;
        return;
    }
    const uint8_t* t = textOf(te);
    from = c;
    to = c + 1;
    if (!isWordChar(t[c])) return;
    while (from > 0 && isWordChar(t[from - 1])) --from;
    while (to < te->teLength && isWordChar(t[to])) ++to;
}

TbxTextEdit create(const TbxRect16& destRect, const TbxRect16& viewRect) {
    const TbxHandle text = TbxBlockNew(0);
    if (!text) return nullptr;
    auto* te = new (std::nothrow) TbxTextEditRecord{};
    if (!te) {
        TbxBlockDispose(text);
        // Set after the disposal, so that out of memory is the last result written here.
        tbxSetMemoryResult(kTbxOutOfMemory);
        return nullptr;
    }
    te->destRect = destRect;
    te->viewRect = viewRect;
    te->hText = text;
    te->inPort = TbxPortGetCurrent();
    // The font is copied once, at creation; later changes to the port's font do not reach this
    // record.
    if (const TbxPortRecord* r = TbxPortRecordOf(te->inPort)) {
        te->txFont = r->textFont;
        te->txFace = r->textFace;
        te->txSize = r->textSize;
    }
    te->just = kTbxAlignLeft;
    // Gives the empty text its one empty line, so the record can be drawn and clicked at once.
    recalc(te);
    return te;
}

}  // namespace

// Handed out by reference so that other functions can be put in; TbxTextEditClick calls whatever
// is stored here.
TbxTextEditTracking& tbxTextEditTracking() {
    // Layer-wide seam, filled at start-up.
    static TbxTextEditTracking tracking{&TbxMouseStillDown, &mouseInCurrentPort};
    return tracking;
}

void TbxTextEditInit() { editorScrap().clear(); }

TbxTextEdit TbxTextEditCreate(const TbxRect16& destRect, const TbxRect16& viewRect) {
    return create(destRect, viewRect);
}

TbxTextEdit TbxTextEditCreateInPortFont(const TbxRect16& destRect, const TbxRect16& viewRect) {
    return create(destRect, viewRect);
}

void TbxTextEditDispose(TbxTextEdit te) {
    if (!te) return;
    TbxBlockDispose(te->hText);
    delete te;
}

// Text beyond the limit is cut off, and if the block cannot be resized the record's length,
// selection and lines stay as they were. The caret goes to the end. Nothing is drawn, so the
// caller must have the view updated.
void TbxTextEditSetText(const uint8_t* text, int32_t length, TbxTextEdit te) {
    length = std::clamp<int32_t>(length, 0, kTbxTextEditMaxLength);
    TbxBlockResize(te->hText, length);
    if (TbxMemoryResult() != kTbxNoError) return;
    if (length > 0) std::memcpy(TbxBlockPointer(te->hText), text, static_cast<size_t>(length));
    te->teLength = static_cast<int16_t>(length);
    te->selStart = te->selEnd = static_cast<int16_t>(length);
    recalc(te);
}

// This is the record's own block, not a copy: TbxTextEditDispose frees it, so the caller must not.
TbxHandle TbxTextEditGetTextHandle(TbxTextEdit te) { return te->hText; }

void TbxTextEditSetSelection(int32_t selStart, int32_t selEnd, TbxTextEdit te) {
    setSelection(te, selStart, selEnd);
    // An inactive record just stores the selection; it shows when the record is activated.
    if (te->active) redraw(te);
}

void TbxTextEditSetAlignment(int16_t just, TbxTextEdit te) {
    // Any value but centre or right becomes left. Line breaks do not depend on the alignment, so
    // no recalc is needed, but the view is not redrawn here.
    te->just = just == kTbxAlignCenter || just == kTbxAlignRight ? just : int16_t(kTbxAlignLeft);
}

void TbxTextEditSetAutoScroll(bool on, TbxTextEdit te) { te->autoScroll = on; }

// For use after the rectangle, the font fields or the characters were changed from outside, since
// drawing does not rebuild the line table. The length is taken from teLength, not from the block.
void TbxTextEditRecalcLines(TbxTextEdit te) { recalc(te); }

void TbxTextEditUpdate(const TbxRect16& update, TbxTextEdit te) { drawArea(te, update); }

void TbxTextEditActivate(TbxTextEdit te) {
    te->active = 1;
    redraw(te);
}

void TbxTextEditDeactivate(TbxTextEdit te) {
    // The selection is kept and just no longer drawn, so activating the record brings it back.
    te->active = 0;
    drawArea(te, te->viewRect);
}

void TbxTextEditIdle(TbxTextEdit te) {
    if (!te->active || te->selStart != te->selEnd) return;
    const uint32_t now = tbxHost().ticks();
    // Unsigned subtraction gives the right elapsed time even when the tick counter has wrapped
    // round.
    if (now - te->caretTime < TbxCaretTime()) return;
    te->caretTime = now;
    PortScope scope(te);
    if (!scope.valid()) return;
    clipped(te, te->viewRect, [&](const TbxRect16&) {
        // The flag flips inside the drawing callback, so it changes only when the caret is really
        // inverted; if the two fell out of step, a redraw would show the wrong phase.
        te->caretState = static_cast<int16_t>(!te->caretState);
        TbxRectInvert(caretRect(te));
    });
}

void TbxTextEditClick(TbxPoint16 point, bool extend, TbxTextEdit te) {
    const uint32_t now = tbxHost().ticks();
    int32_t under = -1, gap = 0;
    {
        PortScope scope(te);
        gap = offsetAt(te, point, &under);
    }
    // The anchor stays put while the mouse moves; a double click anchors a whole word.
    int32_t anchorFrom = gap, anchorTo = gap;
    bool words = false;
    if (extend) {
        // The end farther from the click becomes the anchor. With 5 to 10 selected, extending to 3
        // anchors at 10 and selects 3 to 10; extending to 7 anchors at 5 and selects 5 to 7.
        anchorFrom = anchorTo = gap < te->selStart ? te->selEnd : te->selStart;
        setSelection(te, anchorFrom, gap);
        te->clickCount = 1;
    } else {
        // A second click must come in time and within 4 pixels each way: after a click at 100, one
        // at 104 counts and one at 105 does not.
        words = te->clickCount >= 1 && now - te->clickTime < TbxDoubleClickTime() &&
                std::abs(point.h - te->clickLoc.h) < 5 && std::abs(point.v - te->clickLoc.v) < 5;
        if (words) wordAt(te, under, gap, anchorFrom, anchorTo);
        setSelection(te, anchorFrom, anchorTo);
        te->clickCount = static_cast<int16_t>(words ? 2 : 1);
    }
    te->clickTime = now;
    te->clickLoc = point;
    edited(te);
    const TbxTextEditTracking& tracking = tbxTextEditTracking();
    while (tracking.stillDown()) {
        int32_t from, to;
        {
            // This scope closes before the redraw below, which opens its own.
            PortScope scope(te);
            const TbxPoint16 mouse = tracking.mouseLocal();
            const int32_t p = offsetAt(te, mouse, &under);
            if (words) {
                int32_t wf, wt;
                wordAt(te, under, p, wf, wt);
                // The selection joins the anchored word and the one under the mouse. After a
                // double click on "two" (4 to 7) in "one two three", dragging to "three" selects 4
                // to 13 and dragging to "one" selects 0 to 7.
                from = std::min(anchorFrom, wf);
                to = std::max(anchorTo, wt);
            } else {
                from = std::min(anchorFrom, p);
                to = std::max(anchorFrom, p);
            }
        }
        // Nothing is drawn while the range stays the same, which keeps a resting mouse from making
        // the text flicker.
        if (from == te->selStart && to == te->selEnd) continue;
        setSelection(te, from, to);
        // The end that follows the mouse is scrolled to, not the anchor.
        scrollToShow(te, from < anchorFrom ? from : to);
        redraw(te);
    }
}

void TbxTextEditKey(uint8_t character, TbxTextEdit te) {
    const int32_t s = te->selStart, e = te->selEnd;
    switch (character) {
    case kTbxBackspaceChar:
        if (s != e) replace(te, s, e, nullptr, 0);
        else if (s > 0) replace(te, s - 1, s, nullptr, 0);
        break;
    case kTbxDeleteChar:
        if (s != e) replace(te, s, e, nullptr, 0);
        else if (e < te->teLength) replace(te, e, e + 1, nullptr, 0);
        break;
    case kTbxLeftArrowChar:
        // With a selection, the arrow just collapses it: 3 to 6 becomes 3 here and 6 for the right
        // arrow. Without one, the caret steps by one, and setSelection stops it at the ends of the
        // text.
        setSelection(te, s != e ? s : s - 1, s != e ? s : s - 1);
        break;
    case kTbxRightArrowChar:
        setSelection(te, s != e ? e : e + 1, s != e ? e : e + 1);
        break;
    case kTbxUpArrowChar:
    case kTbxDownArrowChar: {
        const bool up = character == kTbxUpArrowChar;
        const int32_t from = up ? s : e;
        PortScope scope(te);
        const int32_t k = lineOf(te, from);
        int32_t to;
        if (up && k == 0) to = 0;
        else if (!up && k == te->nLines - 1) to = te->teLength;
        else {
            const int32_t line = up ? k - 1 : k + 1;
            // Aims at the neighbouring line at the caret's present horizontal position and takes
            // the nearest gap. That position is worked out anew for each key, so passing through a
            // short line moves the caret's column.
            const TbxPoint16 at{static_cast<int16_t>(lineTop(te, line)), static_cast<int16_t>(hOf(te, from, k))};
            to = offsetAt(te, at, nullptr);
        }
        setSelection(te, to, to);
        break;
    }
    default:
        // Other control characters are ignored without a redraw; a return is the one that goes
        // into the text.
        if (character < 32 && character != kReturn) return;
        if (!replace(te, s, e, &character, 1)) return;
        break;
    }
    edited(te);
}

void TbxTextEditCopy(TbxTextEdit te) {
    // With an empty selection this empties the scrap, and so does TbxTextEditCut.
    editorScrap().assign(reinterpret_cast<const char*>(textOf(te)) + te->selStart,
                         static_cast<size_t>(te->selEnd - te->selStart));
}

void TbxTextEditCut(TbxTextEdit te) {
    // Must come before the deletion, which collapses the selection that is copied.
    TbxTextEditCopy(te);
    TbxTextEditDelete(te);
}

void TbxTextEditDelete(TbxTextEdit te) {
    if (te->selStart == te->selEnd) return;
    replace(te, te->selStart, te->selEnd, nullptr, 0);
    edited(te);
}

void TbxTextEditPaste(TbxTextEdit te) {
    const std::string& scrap = editorScrap();
    // The size is capped at one past the limit so it fits 32 bits yet is still too long even when
    // all the text is selected; replace then refuses the paste as a whole rather than inserting
    // part of it.
    if (!replace(te, te->selStart, te->selEnd, reinterpret_cast<const uint8_t*>(scrap.data()),
                 static_cast<int32_t>(std::min<size_t>(scrap.size(), kTbxTextEditMaxLength + 1))))
        return;
    edited(te);
}

int16_t TbxTextEditExportScrap() {
    const std::string& scrap = editorScrap();
    // Copy and cut fill just the editor's scrap, so this has to follow them before the text can be
    // read from the system scrap.
    return TbxScrapPut(static_cast<int32_t>(scrap.size()), kTbxScrapText, scrap.data());
}

int16_t TbxTextEditImportScrap() {
    // Cleared first, so after any failure the editor's scrap is empty rather than holding old
    // text.
    editorScrap().clear();
    const TbxHandle block = TbxBlockNew(0);
    if (!block) return kTbxOutOfMemory;
    const int32_t length = TbxScrapGetData(block, kTbxScrapText, nullptr);
    if (length > 0) editorScrap().assign(reinterpret_cast<const char*>(TbxBlockPointer(block)), static_cast<size_t>(length));
    TbxBlockDispose(block);
    // A negative length is an error code and is passed on; zero or more counts as success.
    return length < 0 ? static_cast<int16_t>(length) : int16_t(kTbxNoError);
}
