// The text editor: lines broken and drawn as text in a box draws them, the caret blinking on the
// host's clock, clicks, double clicks and drags, the editing keys, the length limit and a memory
// shortage, cut, copy and paste through the scrap to the host clipboard, and auto-scroll.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/tbxmemory.h"
#include "platform/interaction/tbxscrap.h"
#include "platform/drawing/tbxtext.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxtextedit.h"
#include "tests/platform/drawtesting.h"
#include "tests/platform/testhost.h"

namespace {

constexpr int16_t kMono = 2;  // every character as wide as the next
// Rectangles are given as top, left, bottom, right and points as vertical then horizontal, so this
// area is 100 pixels high and 160 wide.
const TbxRect16 kBounds{0, 0, 100, 160};

void useMono() {
    TbxSetTextFont(kMono);
    TbxSetTextSize(12);
    TbxSetTextStyle(kTbxPlain);
}

// Any character would do for the measurement because the font is monospaced. The result depends on
// the font currently set, so useMono() has to run first.
int16_t advance() { return TbxCharWidth('a'); }

// The length comes from teLength, not from a terminator. A null block pointer reads as an empty
// string.
std::string textOf(TbxTextEdit te) {
    const uint8_t* p = TbxBlockPointer(TbxTextEditGetTextHandle(te));
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(te->teLength)) : std::string();
}

void setText(TbxTextEdit te, const std::string& text) {
    TbxTextEditSetText(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), te);
}

// An editor in a one-bit world, n characters wide, at (10, 10).
struct Editor {
    // Order matters here: the world is built in the initializer list, then the font is set, and
    // only then are line height and advance measured. The same rectangle serves as destination and
    // view, so the text starts unscrolled.
    explicit Editor(int16_t columns, int16_t rows = 4) : world(1, kBounds) {
        useMono();
        TbxFontMeasures m;
        TbxFontMeasuresGet(m);
        lineHeight = static_cast<int16_t>(m.ascent + m.descent + m.leading);
        const TbxRect16 r{10, 10, static_cast<int16_t>(10 + rows * lineHeight),
                          static_cast<int16_t>(10 + columns * advance())};
        te = TbxTextEditCreate(r, r);
    }
    // The body runs before the members are destroyed, so the record is disposed of while its world
    // still exists.
    ~Editor() { TbxTextEditDispose(te); }
    // The middle of the gap before character `column` on line `row`, for clicks.
    TbxPoint16 at(int row, int column) const {
        // The position is taken from the live destRect, so rows count from the first line of the
        // text, not of the view, and the point follows any scrolling.
        return TbxPoint16{static_cast<int16_t>(te->destRect.top + row * lineHeight + lineHeight / 2),
                          static_cast<int16_t>(te->destRect.left + column * advance())};
    }
    // Declared first so that it is constructed before the other members and destroyed after them.
    ScopedWorld world;
    int16_t lineHeight = 0;
    TbxTextEdit te = nullptr;
};

// The array holds the start of each line followed by the text length, so it has one entry more
// than there are lines.
std::vector<int16_t> lineStarts(TbxTextEdit te) {
    return std::vector<int16_t>(te->lineStarts.begin(), te->lineStarts.end());
}

// A mouse that follows a path while the button is held.
struct ScriptedMouse {
    // The hooks are static functions without an object, so the script they read must be static
    // too. Only one ScriptedMouse can be in use at a time.
    static inline std::vector<TbxPoint16> path;
    static inline size_t next = 0;
    static bool stillDown() { return next < path.size(); }
    // Each call uses up one point, and that is what ends the tracking loop. stillDown() must have
    // returned true beforehand, or the index runs past the path.
    static TbxPoint16 where() { return path[next++]; }
    explicit ScriptedMouse(std::vector<TbxPoint16> points) {
        path = std::move(points);
        next = 0;
        // Saved before being replaced, so that the destructor can put back whatever tracking was
        // in force.
        saved = tbxTextEditTracking();
        tbxTextEditTracking() = {&stillDown, &where};
    }
    ~ScriptedMouse() { tbxTextEditTracking() = saved; }
    TbxTextEditTracking saved{};
};

}  // namespace

TEST(TextEdit, LinesBreakAtWordsReturnsAndOverlongWords) {
    const struct {
        const char* what;
        std::string text;
        int16_t columns;
        // Expected line starts, closed by the text length. "hello world" in 8 columns breaks after
        // the space, giving 0 and 6, then the length 11. After a final return, the empty last line
        // starts at the length itself, hence 4 twice for "abc\r".
        std::vector<int16_t> starts;
    } cases[] = {
        {"empty: one empty line", "", 8, {0, 0}},
        {"fits", "hello", 8, {0, 5}},
        {"the space hangs after the last word that fits", "hello world", 8, {0, 6, 11}},
        {"several hanging spaces", "ab   cd", 3, {0, 5, 7}},
        {"a return ends its line", "abc\rdef", 8, {0, 4, 7}},
        {"a final return gives an empty line", "abc\r", 8, {0, 4, 4}},
        {"blank lines", "\r\r", 8, {0, 1, 2, 2}},
        {"a word wider than the line is broken", "abcdefghij", 4, {0, 4, 8, 10}},
        {"a long word after a short one starts a line", "ab cdefghij", 4, {0, 3, 7, 11}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Editor e(c.columns);
        setText(e.te, c.text);
        EXPECT_EQ(lineStarts(e.te), c.starts);
        EXPECT_EQ(e.te->nLines, static_cast<int16_t>(c.starts.size() - 1));
        // Setting the text leaves the caret after its last character.
        EXPECT_EQ(e.te->selStart, static_cast<int16_t>(c.text.size()));
        EXPECT_EQ(e.te->selEnd, e.te->selStart);
    }
}

TEST(TextEdit, DrawsAsTextInABoxForEveryAlignment) {
    // In 12 columns this gives "alpha beta ", "gamma delta" and "epsilon", so both a word wrap and
    // a return are covered, and the three lines fit the five-line box.
    const std::string text = "alpha beta gamma delta\repsilon";
    for (int16_t just : {kTbxAlignLeft, kTbxAlignCenter, kTbxAlignRight}) {
        SCOPED_TRACE(just);
        std::string edited, boxed;
        {
            Editor e(12, 5);
            TbxTextEditSetAlignment(just, e.te);
            setText(e.te, text);
            // Painting everything first makes the erased area visible in the picture, so a wrong
            // erase rectangle would show up as well as wrong text.
            TbxRectPaint(kBounds);  // only the view is erased
            TbxTextEditUpdate(kBounds, e.te);
            edited = e.world.picture();
        }
        {
            ScopedWorld world(1, kBounds);
            useMono();
            TbxFontMeasures m;
            TbxFontMeasuresGet(m);
            TbxRectPaint(kBounds);
            // Must match the rectangle built by Editor e(12, 5), or the two pictures could not be
            // equal.
            const TbxRect16 box{10, 10, static_cast<int16_t>(10 + 5 * (m.ascent + m.descent + m.leading)),
                                static_cast<int16_t>(10 + 12 * advance())};
            TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), box, just);
            boxed = world.picture();
        }
        EXPECT_EQ(edited, boxed);
    }
}

TEST(TextEdit, CaretBlinksOnTheTickClockWhileActive) {
    TestHost host;
    Editor e(10);
    setText(e.te, "abc");
    const TbxRect16 view = e.te->viewRect;
    TbxTextEditUpdate(view, e.te);
    // Taken before activation, this is the picture without a caret that the off phases are
    // compared with.
    const std::string text = e.world.picture();
    TbxTextEditActivate(e.te);
    const std::string withCaret = e.world.picture();
    EXPECT_NE(withCaret, text);
    // The caret is one column of lineHeight pixels just before the gap after "abc".
    const int16_t h = static_cast<int16_t>(e.te->destRect.left + 3 * advance() - 1);
    for (int16_t v = e.te->destRect.top; v < e.te->destRect.top + e.lineHeight; ++v)
        EXPECT_EQ(tbxPortPixel(h, v), 1u) << v;

    // One tick short of the blink interval must change nothing. The next single tick completes the
    // interval and turns the caret off.
    host.now += TbxCaretTime() - 1;
    TbxTextEditIdle(e.te);
    EXPECT_EQ(e.world.picture(), withCaret) << "not yet";
    host.now += 1;
    TbxTextEditIdle(e.te);
    EXPECT_EQ(e.world.picture(), text) << "off";
    host.now += TbxCaretTime();
    TbxTextEditIdle(e.te);
    EXPECT_EQ(e.world.picture(), withCaret) << "on again";

    TbxTextEditDeactivate(e.te);
    EXPECT_EQ(e.world.picture(), text);
    host.now += 5 * TbxCaretTime();
    TbxTextEditIdle(e.te);
    EXPECT_EQ(e.world.picture(), text) << "an inactive record never blinks";

    // A selection shows inverted over the characters' cells, not as a caret.
    TbxTextEditActivate(e.te);
    // The ends are passed in reverse to check that the record stores them in ascending order.
    TbxTextEditSetSelection(2, 1, e.te);
    EXPECT_EQ(e.te->selStart, 1);
    EXPECT_EQ(e.te->selEnd, 2);
    // Samples the middle of character 1's cell on its top pixel row. One advance further right
    // lies in the cell of character 2, which the selection 1 to 2 leaves out.
    const int16_t mid = static_cast<int16_t>(e.te->destRect.left + advance() + advance() / 2);
    EXPECT_EQ(tbxPortPixel(mid, e.te->destRect.top), 1u) << "inside the selection";
    EXPECT_EQ(tbxPortPixel(static_cast<int16_t>(mid + advance()), e.te->destRect.top), 0u) << "outside it";
}

TEST(TextEdit, ClicksDoubleClicksAndDrags) {
    TestHost host;
    Editor e(30);
    setText(e.te, "one two, three");
    TbxTextEditActivate(e.te);
    auto selection = [&] { return std::make_pair(int(e.te->selStart), int(e.te->selEnd)); };

    TbxTextEditClick(e.at(0, 5), false, e.te);
    EXPECT_EQ(selection(), std::make_pair(5, 5)) << "the nearest gap";
    TbxPoint16 right = e.at(0, 5);
    // One pixel beyond the middle of character 5, so the nearest gap is 6, not 5.
    right.h = static_cast<int16_t>(right.h + advance() / 2 + 1);
    host.now += 100;
    TbxTextEditClick(right, false, e.te);
    EXPECT_EQ(selection(), std::make_pair(6, 6)) << "past a character's middle: the gap after it";

    // The time limit is exclusive: one tick less than TbxDoubleClickTime() still pairs the clicks,
    // while the full interval below does not. Character 5 or 6 lies in "two", which spans 4 to 7.
    host.now += TbxDoubleClickTime() - 1;
    TbxTextEditClick(right, false, e.te);
    EXPECT_EQ(selection(), std::make_pair(4, 7)) << "a double click selects the word";
    host.now += TbxDoubleClickTime();
    TbxTextEditClick(right, false, e.te);
    EXPECT_EQ(selection(), std::make_pair(6, 6)) << "too late for a double click";
    host.now += 1;
    TbxPoint16 comma = e.at(0, 7);
    // One pixel to the right puts the point inside the comma's cell, character 7. The clock stands
    // still between the two clicks, so the second one pairs with the first.
    comma.h = static_cast<int16_t>(comma.h + 1);
    TbxTextEditClick(comma, false, e.te);
    TbxTextEditClick(comma, false, e.te);
    EXPECT_EQ(selection(), std::make_pair(7, 8)) << "a double click on punctuation takes that character";

    host.now += 100;
    TbxTextEditClick(e.at(0, 2), false, e.te);
    TbxTextEditClick(e.at(0, 11), true, e.te);
    EXPECT_EQ(selection(), std::make_pair(2, 11)) << "shift extends";
    // The end that stays fixed is the one farther from the click. From 2 to 11, a click at 1 keeps
    // 11; holding on to the original click at 2 would give 1 to 2.
    TbxTextEditClick(e.at(0, 1), true, e.te);
    EXPECT_EQ(selection(), std::make_pair(1, 11)) << "from the far end";

    {
        host.now += 100;
        // The script must be installed before the click, which does its tracking inside the call.
        // The anchor stays at 4 and only the last point, 1, counts, giving 1 to 4.
        ScriptedMouse mouse({e.at(0, 6), e.at(0, 12), e.at(0, 1)});
        TbxTextEditClick(e.at(0, 4), false, e.te);
        EXPECT_EQ(selection(), std::make_pair(1, 4)) << "a drag ends where the mouse was let go";
    }
    {
        host.now += 100;
        TbxTextEditClick(e.at(0, 10), false, e.te);
        host.now += 2;
        TbxPoint16 inThree = e.at(0, 10);
        inThree.h = static_cast<int16_t>(inThree.h + 1);
        // Installed after the first click so that its single point is left for the second. The
        // double click takes "three", 9 to 14, and the drag to gap 1 adds the whole of "one",
        // giving 0 to 14.
        ScriptedMouse mouse({e.at(0, 1)});
        TbxTextEditClick(inThree, false, e.te);
        EXPECT_EQ(selection(), std::make_pair(0, 14)) << "a drag after a double click goes by words";
    }
}

TEST(TextEdit, EditingKeys) {
    struct Case {
        const char* what;
        std::string text;
        int16_t selStart, selEnd;
        // Key codes are fed in order, each acting on the result of the one before. With 1 to 3 of
        // "abcdef" selected, X gives "aXdef" with the caret at 2, then Y gives "aXYdef" with it at
        // 3.
        std::vector<uint8_t> keys;
        std::string after;
        int16_t caretStart, caretEnd;
    };
    const Case cases[] = {
        {"typing replaces the selection", "abcdef", 1, 3, {'X', 'Y'}, "aXYdef", 3, 3},
        {"backspace removes the character before", "abc", 2, 2, {8}, "ac", 1, 1},
        {"backspace at the start does nothing", "abc", 0, 0, {8}, "abc", 0, 0},
        {"backspace removes a selection only", "abcd", 1, 3, {8}, "ad", 1, 1},
        {"delete removes the character after", "abc", 1, 1, {127}, "ac", 1, 1},
        {"delete at the end does nothing", "abc", 3, 3, {127}, "abc", 3, 3},
        {"return breaks the line", "ab", 1, 1, {13}, "a\rb", 2, 2},
        {"other control characters are ignored", "ab", 1, 1, {1, 3, 4, 9, 27}, "ab", 1, 1},
        {"left collapses a selection to its start", "abcd", 1, 3, {28}, "abcd", 1, 1},
        {"right collapses it to its end", "abcd", 1, 3, {29}, "abcd", 3, 3},
        {"left and right stop at the ends", "ab", 0, 0, {28, 29, 29, 29}, "ab", 2, 2},
        {"up and down keep the column", "abcd\refgh\rij", 7, 7, {30}, "abcd\refgh\rij", 2, 2},
        {"down to a shorter line ends at its end", "abcd\refgh\rij", 8, 8, {31}, "abcd\refgh\rij", 12, 12},
        {"up from the first line goes to the start", "abcd", 3, 3, {30}, "abcd", 0, 0},
        {"down from the last line goes to the end", "abcd", 1, 1, {31}, "abcd", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Twenty columns hold each case's lines without wrapping, so only returns start new lines.
        // In "abcd\refgh\rij" the lines start at 0, 5 and 10: position 7 is column 2, and up goes
        // to 2. Position 8 is column 3, and down is cut to the end of "ij", 12.
        Editor e(20);
        setText(e.te, c.text);
        TbxTextEditSetSelection(c.selStart, c.selEnd, e.te);
        for (uint8_t k : c.keys) TbxTextEditKey(k, e.te);
        EXPECT_EQ(textOf(e.te), c.after);
        EXPECT_EQ(e.te->selStart, c.caretStart);
        EXPECT_EQ(e.te->selEnd, c.caretEnd);
    }
}

TEST(TextEdit, TextStaysWithinItsLimitAndSurvivesAShortage) {
    Editor e(20);
    // Exactly at the limit, so the text is accepted whole and one more character would be too
    // many.
    const std::string full(kTbxTextEditMaxLength, 'a');
    setText(e.te, full);
    TbxTextEditKey('b', e.te);
    EXPECT_EQ(e.te->teLength, kTbxTextEditMaxLength);
    EXPECT_EQ(textOf(e.te), full) << "a character past the limit is not taken";
    TbxTextEditSetSelection(0, 1, e.te);
    TbxTextEditKey('b', e.te);
    EXPECT_EQ(textOf(e.te)[0], 'b') << "replacing keeps the length";

    setText(e.te, "abc");
    TbxTextEditSetSelection(3, 3, e.te);
    // A large count makes repeated attempts within the key call fail too. It is reset to 0
    // straight after the key, before the results are read.
    tbxFailNextAllocations(1000);
    TbxTextEditKey('d', e.te);
    tbxFailNextAllocations(0);
    EXPECT_EQ(textOf(e.te), "abc") << "no room: the text is unchanged";
    EXPECT_EQ(e.te->selStart, 3);
    // The same key now succeeds, which shows that the failed attempt left the record usable.
    TbxTextEditKey('d', e.te);
    EXPECT_EQ(textOf(e.te), "abcd");
}

TEST(TextEdit, CutCopyAndPasteThroughTheScrapAndTheHostClipboard) {
    TestHost host;
    TbxTextEditInit();
    Editor e(30);
    // A hex escape swallows all the hex digits that follow it, so the character after one must not
    // be 0-9 or a-f. Here the space ends it.
    setText(e.te, "caf\x8E au lait");  // 0x8E: e acute in the Roman set
    TbxTextEditSetSelection(0, 4, e.te);
    TbxTextEditCopy(e.te);
    // Clearing the shared scrap does not touch the editor's own copy, which the export then writes
    // out. The single byte 0x8E reaches the host as the two UTF-8 bytes C3 A9.
    TbxScrapClear();
    EXPECT_EQ(TbxTextEditExportScrap(), 0);
    EXPECT_EQ(host.clipboard, "caf\xC3\xA9");

    // Selects "au". Cutting it leaves the spaces from both sides, hence the two in a row.
    TbxTextEditSetSelection(5, 7, e.te);
    TbxTextEditCut(e.te);
    EXPECT_EQ(textOf(e.te), "caf\x8E  lait");
    TbxTextEditSetSelection(0, 0, e.te);
    TbxTextEditPaste(e.te);
    EXPECT_EQ(textOf(e.te), "aucaf\x8E  lait") << "cut text is pasted from the editor's own scrap";

    // Another program copies: importing takes its text, converted, line ends and all.
    host.clipboard = "na\xC3\xAFve\r\nx";
    // Announces the new host clipboard contents before the import asks for them.
    TbxScrapHostChanged();
    EXPECT_EQ(TbxTextEditImportScrap(), 0);
    // Selects the "au" pasted above so that the imported text replaces it. The two-byte line end
    // arrives as a single return.
    TbxTextEditSetSelection(0, 2, e.te);
    TbxTextEditPaste(e.te);
    EXPECT_EQ(textOf(e.te), "na\x95ve\rxcaf\x8E  lait");

    // A scrap without text leaves nothing to paste.
    TbxScrapClear();
    EXPECT_EQ(TbxTextEditImportScrap(), kTbxScrapNoType);
    const std::string before = textOf(e.te);
    // The text imported earlier must be gone as well, or this paste would insert it a second time.
    TbxTextEditPaste(e.te);
    EXPECT_EQ(textOf(e.te), before);
}

TEST(TextEdit, AutoScrollKeepsTheCaretInView) {
    TestHost host;
    Editor e(10, 2);
    TbxTextEditActivate(e.te);
    // Kept because scrolling moves destRect, while viewRect stays put.
    const int16_t top = e.te->destRect.top;
    // Makes three lines in a two-line view, so the caret ends up below the visible part.
    for (uint8_t k : {'a', '\r', 'b', '\r', 'c'}) TbxTextEditKey(k, e.te);
    EXPECT_EQ(e.te->destRect.top, top) << "off: the text stays where it was";

    TbxTextEditSetAutoScroll(true, e.te);
    // Starts an empty fourth line. To show it as the second of two visible lines, the text moves
    // up by two line heights.
    TbxTextEditKey('\r', e.te);
    EXPECT_EQ(e.te->destRect.top, top - 2 * e.lineHeight) << "the fourth line is the view's second";
    EXPECT_EQ(e.te->viewRect.top, top);
    TbxTextEditSetSelection(0, 0, e.te);
    // The caret is already at 0, so the key cannot move it, yet once it is handled the first line
    // must be in view again.
    TbxTextEditKey(kTbxLeftArrowChar, e.te);
    EXPECT_EQ(e.te->destRect.top, top) << "back to the first line";

    // Dragging below the view scrolls the text one line at a time.
    const TbxPoint16 below{static_cast<int16_t>(e.te->viewRect.bottom + 3), static_cast<int16_t>(e.te->viewRect.left + 2)};
    {
        // Each point below the view scrolls one line, so two points scroll two. With four lines of
        // text that brings the last one into view.
        ScriptedMouse mouse({below, below});
        TbxTextEditClick(e.at(0, 0), false, e.te);
    }
    EXPECT_EQ(e.te->destRect.top, top - 2 * e.lineHeight);
    EXPECT_EQ(e.te->selStart, 0);
    // The text "a\rb\rc\r" is 6 long and its last, empty line starts at 6, so the selection has to
    // reach the end.
    EXPECT_GE(e.te->selEnd, 6);
}
