// Cursors found by name and installed, command keys found in the menus, code labels, the key
// letters of the outline view, and help balloons not shown twice.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fontmodel/model/services.h"
#include "framework/cursors/cursors.h"
#include "framework/selectors.h"
#include "platform/drawing/tbxcursors.h"
#include "platform/hosts/headless.h"
#include "platform/interaction/tbxmenus.h"

namespace {

TEST(Cursors, NamedCursorsAreFoundOnceInstalledAndKept) {
    TbxHeadlessHost host(TbxHeadlessClock::Frozen);
    TbxHostInstall(&host);
    for (const char* name : {"IBeam", "arrow", "cross", "star", "Hand", "Ruler", "Pencil", "Eraser", "Transpose",
                             "chainsaw", "MagnifyPlus", "MagnifyMinus", "MagnifyEmpty", "busy0WIN"}) {
        SCOPED_TRACE(name);
        ObjRef cursor = sendClass(sel::MCursor::Named, cls::MCursor, name);
        ASSERT_NE(cursor, kNullObject);
        // Found again from the registry: the same object, which the registry keeps alive.
        EXPECT_EQ(sendClass(sel::MCursor::Named, cls::MCursor, name), cursor);
        EXPECT_GE(getReferenceCount(cursor), 1);
        const int16_t id = send(sel::MCursor::GetId, cursor);
        EXPECT_GE(id, 128);
        TbxCursor record{};
        // The record read straight from the resource is the yardstick: image, mask and hot spot of
        // the installed cursor must all match it.
        ASSERT_TRUE(TbxCursorByResourceId(id, record));
        send(sel::MCursor::Install, cursor);
        EXPECT_EQ(std::memcmp(host.cursor().data, record.data, sizeof record.data), 0);
        EXPECT_EQ(std::memcmp(host.cursor().mask, record.mask, sizeof record.mask), 0);
        EXPECT_EQ(host.cursor().hotSpot.h, record.hotSpot.h);
        EXPECT_EQ(host.cursor().hotSpot.v, record.hotSpot.v);
    }
    EXPECT_EQ(sendClass(sel::MCursor::Named, cls::MCursor, "NoSuchCursor"), kNullObject);

    // A missing resource, and id 0, give the arrow; a cursor from data keeps its record, id -1.
    for (int16_t id : {int16_t{0}, int16_t{9999}}) {
        Retained arrow(sendClass(sel::MCursor::FromResource, cls::MCursor, id));
        // The object keeps the id it was asked for even when the arrow stands in, so the id does
        // not tell whether the resource was found.
        EXPECT_EQ(send(sel::MCursor::GetId, arrow.get()), id);
        send(sel::MCursor::Install, arrow.get());
        EXPECT_EQ(std::memcmp(host.cursor().data, TbxArrowCursor().data, sizeof TbxArrowCursor().data), 0) << id;
    }
    TbxCursor made{};
    // Row r gets the single bit 0x8000 >> r, which draws a diagonal. Row 3 is 0x8000 >> 3 =
    // 0x1000, the value checked after the install.
    for (int r = 0; r < 16; ++r) made.data[r] = made.mask[r] = static_cast<uint16_t>(0x8000 >> r);
    // The vertical coordinate comes first in the point, so v is 5 and h is 6.
    made.hotSpot = TbxPoint16{5, 6};
    Retained fromData(sendClass(sel::MCursor::FromData, cls::MCursor, &made));
    EXPECT_EQ(send(sel::MCursor::GetId, fromData.get()), kCursorFromData);
    send(sel::MCursor::Register, fromData.get(), "diagonal");
    EXPECT_EQ(sendClass(sel::MCursor::Named, cls::MCursor, "diagonal"), fromData.get());
    send(sel::MCursor::Install, fromData.get());
    EXPECT_EQ(host.cursor().data[3], 0x1000);
    EXPECT_EQ(host.cursor().hotSpot.v, 5);
    // The host is a local object, so it must be uninstalled before the function returns and
    // destroys it.
    TbxHostInstall(nullptr);
}

// Packs the first character into the low byte of the message and the second into bits 16 to 23:
// 'g' (0x67) with 'G' (0x47) gives 0x00470067. The kind of event is not checked, so tests can also
// build events that are not keys.
TbxEvent keyEvent(uint16_t what, uint8_t c, uint8_t second, uint16_t modifiers) {
    TbxEvent e{};
    e.what = what;
    e.message = uint32_t{c} | (uint32_t{second} << 16);
    e.modifiers = modifiers;
    return e;
}

// Menus 5 and 7: items with command keys, some disabled; 40 items in menu 7 so one lies past the
// enable word.
class CommandKeys : public ::testing::Test {
protected:
    void SetUp() override {
        TbxMenusInit();
        // The first byte is the length of the text; no terminator follows.
        const TbxPStr title[] = {4, 'F', 'i', 'l', 'e'};
        TbxMenuNew(5, title);
        TbxMenuInsert(TbxMenuGetById(5), 0);
        append(5, "Quit/q");  // 1
        append(5, "Quietly/Q");  // 2
        append(5, "Tilde/~");  // 3
        append(5, "Grave/`");  // 4
        append(5, "(Disabled/d");  // 5
        TbxMenuNew(7, title);
        TbxMenuInsert(TbxMenuGetById(7), 0);
        for (int i = 1; i <= 40; ++i) append(7, i == 35 ? "Far/z" : "Item");
        TbxMenuItemDisable(7, 35);  // no enable bit past 31: still considered
    }
    void TearDown() override { TbxMenusInit(); }
    // Turns a C string into a length byte followed by the characters. The length must fit in that
    // byte, so a text may have at most 255 characters, which also fills the buffer exactly.
    static void append(int16_t menu, const char* text) {
        TbxPStr p[256];
        p[0] = static_cast<uint8_t>(std::strlen(text));
        std::memcpy(p + 1, text, p[0]);
        TbxMenuItemAppend(menu, p);
    }
};

// An answer holds the menu id in the upper half and the item number in the lower, so (5 << 16) | 1
// is 0x50001; 0 means no match. Items 1 and 2 differ only in the case of their key, which shows
// the folding: 'Q' with command alone finds item 1, with shift added item 2.
TEST_F(CommandKeys, CaseFoldingEnableBitsAndTheAnswer) {
    constexpr uint16_t cmd = kCommandKeyModifier, shift = kShiftKeyModifier;
    const struct {
        const char* name;
        TbxEvent event;
        int32_t expected;
    } cases[] = {
        {"command Q folds down to q", keyEvent(kKeyDownEvent, 'Q', 0, cmd), (5 << 16) | 1},
        {"command shift Q stays Q", keyEvent(kKeyDownEvent, 'Q', 0, cmd | shift), (5 << 16) | 2},
        {"command shift q folds up to Q", keyEvent(kAutoKeyEvent, 'q', 0, cmd | shift), (5 << 16) | 2},
        {"shift turns ` into ~", keyEvent(kKeyDownEvent, '`', 0, cmd | shift), (5 << 16) | 3},
        {"` without shift", keyEvent(kKeyDownEvent, '`', 0, cmd), (5 << 16) | 4},
        {"a disabled item is passed over", keyEvent(kKeyDownEvent, 'd', 0, cmd), 0},
        {"an item past 31 always counts", keyEvent(kKeyDownEvent, 'z', 0, cmd), (7 << 16) | 35},
        {"the second character with command", keyEvent(kKeyDownEvent, 0x11, 'q', cmd), (5 << 16) | 1},
        {"the second character needs command", keyEvent(kKeyDownEvent, 0x11, 'q', 0), 0},
        {"not a key event", keyEvent(1, 'q', 0, cmd), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(findCommandKeyItem(c.event), c.expected) << c.name;
    // This depends on the order of the cases. 'z' matched in menu 7, then the second character 'q'
    // matched in menu 5, and the two cases after it found nothing and must leave the title alone.
    EXPECT_EQ(TbxMenuHilitedTitle(), 5) << "the last match's menu";
}

TEST(Keyboard, KeyCharactersOfTheCurrentEvent) {
    TbxEvent e = keyEvent(kKeyDownEvent, 'g', 'G', kCommandKeyModifier);
    // Values other than 0 make it visible whether the call writes its outputs.
    uint8_t first = 1, second = 1;
    ASSERT_TRUE(keyEventChars(e, &first, &second));
    EXPECT_EQ(first, 'g');
    EXPECT_EQ(second, 'G');
    e.modifiers = 0;
    keyEventChars(e, &first, &second);
    // Without the command key the second character is written as 0, not left at the earlier 'G'.
    EXPECT_EQ(second, 0);
    TbxEvent mouse = keyEvent(1, 'x', 'y', 0);
    EXPECT_FALSE(keyEventChars(mouse, &first, &second));
    EXPECT_EQ(first, 'g') << "outputs untouched";

    const ApplicationEvents saved = applicationEvents();
    static TbxEvent current;
    applicationEvents().currentEvent = [](TbxEvent* out) {
        *out = current;
        return true;
    };
    current = keyEvent(kAutoKeyEvent, 't', 'T', 0);
    EXPECT_TRUE(isCurrentKeyChar(0, 't'));
    // The event has no modifiers, yet its upper case letter matches too, although keyEventChars
    // gives no second character in that state.
    EXPECT_TRUE(isCurrentKeyChar(0, 'T'));
    EXPECT_FALSE(isCurrentKeyChar(0, 'o'));
    current.what = 4;  // key up
    EXPECT_FALSE(isCurrentKeyChar(0, 't'));
    applicationEvents() = saved;
    EXPECT_FALSE(isCurrentKeyChar(0, 't')) << "no event";
    // The letters' pairs: lower case then upper case ('STR#' 210 does not exist: the defaults stay).
    EXPECT_STREQ(outlineViewKeyLetters(), "oOtTgGhHbB");
}

// The samples mark the borders of the ranges. Control codes show "C-" and the character 64 places
// higher, so 1 gives 'A' (65), but 13 gives a small 'm'. Codes 32 to 126 stand for themselves, 127
// is empty, 128 is the bare byte, and from 129 the samples have four digits with a leading zero.
TEST(Keyboard, CodeLabels) {
    const struct {
        int32_t code;
        const char* label;
    } cases[] = {{0, "C-@"},    {1, "C-A"},    {13, "C-m"},   {26, "C-Z"},   {31, "C-_"},
                 {32, " "},     {65, "A"},     {126, "~"},    {127, ""},     {128, "\x80"},
                 {129, "0129"}, {160, "0160"}, {200, "0200"}, {255, "0255"}, {-1, "**"}};
    for (const auto& c : cases) {
        // The old text shows that the empty label of 127 really writes a terminator. The longest
        // label here takes five bytes with it.
        char text[8] = "junk";
        formatCodeLabel(c.code, text);
        EXPECT_STREQ(text, c.label) << c.code;
    }
    // The labels the font model asks for are these.
    char text[8];
    modelServices().formatCodeLabel(160, text);
    EXPECT_STREQ(text, "0160");
}

struct BalloonLog {
    bool showing = false;
    int shown = 0;
    // What the replaced show function returns: 0 means the balloon went up, and the test uses -1
    // for a failure.
    int16_t answer = 0;
    HelpMessage last{};
    TbxPoint16 tip{};
};
BalloonLog gBalloons;

TEST(HelpBalloons, TheSameBalloonIsNotShownTwiceAndAFailureTriesAgain) {
    const HelpBalloonService saved = helpBalloonService();
    gBalloons = BalloonLog{};
    helpBalloonService().showing = [] { return gBalloons.showing; };
    helpBalloonService().show = [](const HelpMessage& m, TbxPoint16 tip) {
        ++gBalloons.shown;
        gBalloons.last = m;
        gBalloons.tip = tip;
        if (gBalloons.answer == 0) gBalloons.showing = true;
        return gBalloons.answer;
    };
    const FixedPoint at{fixedFromInt(20), fixedFromInt(30)};
    showHelpBalloon(&at, 1200, 3);
    EXPECT_EQ(gBalloons.shown, 1);
    EXPECT_EQ(gBalloons.last.kind, 3);
    EXPECT_EQ(gBalloons.last.listId, 1200);
    EXPECT_EQ(gBalloons.last.index, 3);
    // The last balloon is remembered as one number, list id in the upper half and index in the
    // lower: 1200 and 3 give 78643203.
    EXPECT_EQ(lastHelpBalloon(), (1200 << 16) | 3);
    showHelpBalloon(&at, 1200, 3);
    EXPECT_EQ(gBalloons.shown, 1) << "showing already";
    // Another index counts as another balloon, so it is shown although one is still up.
    showHelpBalloon(&at, 1200, 4);
    EXPECT_EQ(gBalloons.shown, 2);
    // Not showing any more: the same one again is shown.
    gBalloons.showing = false;
    gBalloons.answer = -1;
    showHelpBalloon(&at, 1200, 4);
    EXPECT_EQ(gBalloons.shown, 3);
    // A balloon that could not be shown leaves the last one: the next try shows it.
    showHelpBalloon(&at, 1300, 1);
    // The failed 1300 balloon must not be remembered, or a later request for it could be taken for
    // a repeat.
    EXPECT_EQ(lastHelpBalloon(), (1200 << 16) | 4);
    helpBalloonService() = saved;
    // No balloons on this platform: nothing to remove.
    EXPECT_FALSE(removeHelpBalloon());
}

}  // namespace
