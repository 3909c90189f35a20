// Menus: items from texts with metacharacters, enable bits that follow inserted and deleted
// items, the record the program walks, command keys, tracking the bar and pop-ups by scripted
// mouse input with the pixels under them put back exactly, menus left open by a click and worked
// by the next click or the keys, damaged 'MENU' templates, and a pulled down menu and one left
// open against golden screens.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/interaction/tbxmenus.h"
#include "platform/drawing/tbxtext.h"
#include "platform/drawing/tbxtemplates.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"

namespace {

std::vector<uint8_t> pstr(const std::string& s) {
    std::vector<uint8_t> out{static_cast<uint8_t>(s.size())};
    out.insert(out.end(), s.begin(), s.end());
    return out;
}

class MenusTest : public HeadlessScreen {
protected:
    void SetUp() override {
        HeadlessScreen::SetUp();
        TbxMenusInit();
    }
    void TearDown() override {
        TbxMenusInit();
        HeadlessScreen::TearDown();
    }
    TbxMenu make(int16_t id, const std::string& title, const std::string& items, int16_t before = 0) {
        const TbxMenu menu = TbxMenuNew(id, pstr(title).data());
        TbxMenuItemAppend(id, pstr(items).data());
        TbxMenuInsert(menu, before);
        return menu;
    }
    std::string text(int16_t id, int16_t item) {
        uint8_t t[256];
        TbxMenuItemGetText(id, item, t);
        return std::string(reinterpret_cast<char*>(t + 1), t[0]);
    }
    std::vector<uint32_t> screenNow() {
        std::vector<uint32_t> out;
        const TbxRect16 b = TbxScreenBounds();
        for (int16_t v = 0; v < b.bottom; ++v)
            for (int16_t h = 0; h < b.right; ++h) out.push_back(TbxScreenPixel(h, v));
        return out;
    }
};

TEST_F(MenusTest, MetacharactersMakeItemsKeysMarksStylesAndDisabledItems) {
    make(5, "File", "Open.../O;Save<B/S;(Print;-;Shown!\x12;More/\x1b!\x64");
    ASSERT_EQ(TbxMenuCountItems(5), 6);
    struct Case {
        int16_t item;
        const char* text;
        uint8_t key, mark;
        bool enabled;
    } const cases[] = {{1, "Open...", 'O', 0, true},      {2, "Save", 'S', 0, true},
                       {3, "Print", 0, 0, false},         {4, "-", 0, 0, false},
                       {5, "Shown", 0, kTbxCheckMark, true}, {6, "More", kTbxSubmenuKey, 100, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(text(5, c.item), c.text) << c.item;
        EXPECT_EQ(TbxMenuGetItemKey(5, c.item), c.key) << c.item;
        EXPECT_EQ(TbxMenuGetItemMark(5, c.item), c.mark) << c.item;
        EXPECT_EQ(TbxMenuItemIsEnabled(5, c.item), c.enabled) << c.item;
    }
    // Set literally, metacharacters stay text.
    TbxMenuSetItemText(5, 1, pstr("A/B;C").data());
    EXPECT_EQ(text(5, 1), "A/B;C");
    EXPECT_EQ(TbxMenuCountItems(5), 6);
    // The program walks the record: id first, enable word at 10, title, then items with 4 bytes.
    const uint8_t* r = TbxBlockPointer(TbxMenuGetById(5));
    EXPECT_EQ((r[0] << 8) | r[1], 5);
    const uint32_t word = (uint32_t(r[10]) << 24) | (r[11] << 16) | (r[12] << 8) | r[13];
    EXPECT_EQ(word, TbxMenuGetEnableWord(5));
    const uint8_t* p = r + 14 + 1 + r[14];
    p += 1 + p[0] + 4;  // item 1
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 1), p[0]), "Save");
    EXPECT_EQ(p[1 + p[0] + 1], 'S');
    EXPECT_EQ(p[1 + p[0] + 3], kTbxBold);
}

TEST_F(MenusTest, EnableBitsFollowInsertedAndDeletedItems) {
    make(6, "Edit", "A;B;C;D");
    TbxMenuItemDisable(6, 3);  // C
    TbxMenuItemInsert(6, pstr("(X;Y").data(), 1);  // A X Y B C D
    EXPECT_EQ(text(6, 2), "X");
    EXPECT_FALSE(TbxMenuItemIsEnabled(6, 2));
    EXPECT_TRUE(TbxMenuItemIsEnabled(6, 3));
    EXPECT_TRUE(TbxMenuItemIsEnabled(6, 4));
    EXPECT_FALSE(TbxMenuItemIsEnabled(6, 5));  // C moved with its bit
    TbxMenuItemDelete(6, 2);                   // A Y B C D
    EXPECT_EQ(text(6, 2), "Y");
    EXPECT_FALSE(TbxMenuItemIsEnabled(6, 4));
    EXPECT_TRUE(TbxMenuItemIsEnabled(6, 5));
    // Items past 31 have no bit and are always enabled.
    for (int i = 0; i < 35; ++i) TbxMenuItemAppend(6, pstr("Z").data());
    TbxMenuItemDisable(6, 36);
    EXPECT_TRUE(TbxMenuItemIsEnabled(6, 36));
    TbxMenuItemDisable(6, 0);
    EXPECT_FALSE(TbxMenuItemIsEnabled(6, 0));
}

TEST_F(MenusTest, CommandKeysFindEnabledItemsWithoutCase) {
    make(2, "File", "New/N;Open/O;(Close/W");
    make(3, "Edit", "Undo/Z;Style/\x1b!\x28");
    const TbxMenu sub = TbxMenuNew(40, pstr("Style").data());
    TbxMenuItemAppend(40, pstr("Bold/B").data());
    TbxMenuInsert(sub, -1);
    EXPECT_EQ(TbxMenuForCommandKey('o'), (2 << 16) | 2);
    EXPECT_EQ(TbxMenuHilitedTitle(), 2);
    EXPECT_EQ(TbxMenuForCommandKey('Z'), (3 << 16) | 1);
    EXPECT_EQ(TbxMenuForCommandKey('w'), 0);  // disabled item
    EXPECT_EQ(TbxMenuForCommandKey('b'), (40 << 16) | 1);
    EXPECT_EQ(TbxMenuHilitedTitle(), 3);  // the title the submenu hangs from
    TbxMenuItemDisable(2, 0);
    EXPECT_EQ(TbxMenuForCommandKey('n'), 0);  // disabled menu
}

TEST_F(MenusTest, TrackingTheBarChoosesAndPutsThePixelsBack) {
    make(2, "File", "New/N;Open/O;(Close/W;-;Quit/Q");
    make(3, "Edit", "Undo;Cut;Copy");
    TbxMenuBarDraw();
    const std::vector<uint32_t> before = screenNow();
    struct Case {
        const char* name;
        std::vector<TbxPoint16> path;
        int32_t result;
    } const cases[] = {
        {"press File, release on Open", {{10, 20}, {30, 24}, {44, 30}}, (2 << 16) | 2},
        {"slide to Edit, release on Copy", {{10, 20}, {10, 70}, {30, 70}, {60, 80}}, (3 << 16) | 3},
        {"release on a disabled item", {{10, 20}, {60, 30}}, 0},
        {"release on the separator", {{10, 20}, {76, 30}}, 0},
        {"release outside", {{10, 20}, {60, 400}}, 0},
    };
    for (const Case& c : cases) {
        host.drag(c.path);
        TbxEvent e;
        ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0)) << c.name;
        ASSERT_EQ(TbxWindowFindAtPoint(e.where, nullptr), kTbxInMenuBar) << c.name;
        EXPECT_EQ(TbxMenuBarTrack(e.where), c.result) << c.name;
        EXPECT_EQ(TbxMenuHilitedTitle(), c.result >> 16) << c.name;
        TbxMenuHiliteTitle(0);
        EXPECT_TRUE(screenNow() == before) << c.name;
        EXPECT_EQ(TbxEventQueueLength(), 0) << c.name;
    }
}

// A host that quits while a menu is held (a script ending with the button down) ends the
// tracking without a choice, though the pointer rests on an enabled item.
TEST_F(MenusTest, TrackingEndsWithoutAChoiceWhenTheHostQuits) {
    make(2, "File", "New/N;Open/O");
    TbxMenuBarDraw();
    const std::vector<uint32_t> before = screenNow();
    TbxHostInput press;
    press.kind = TbxHostInputKind::MouseDown;
    press.where = {10, 20};
    host.queue(press);
    TbxHostInput move;
    move.kind = TbxHostInputKind::MouseMoved;
    move.where = {44, 30};  // on Open
    host.queue(move, 1);
    host.quitWhenScriptEnds();
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    EXPECT_EQ(TbxMenuBarTrack(e.where), 0);
    EXPECT_TRUE(TbxHostHasQuit());
    EXPECT_FALSE(TbxMouseStillDown());
    TbxMenuHiliteTitle(0);
    EXPECT_TRUE(screenNow() == before);
}

TEST_F(MenusTest, PixelsComeBackWhileAWindowsPortIsCurrent) {
    // The program tracks menus with its front window's port current; that port draws into the
    // screen's pixels in its own coordinates and clipping, which the menus must not go through.
    make(2, "File", "New/N;Open/O;Close/W;-;Quit/Q");
    TbxMenuBarDraw();
    const uint8_t title[] = {1, 'W'};
    const TbxWindow window = TbxWindowCreate(rect16(60, 30, 200, 300), title, true, 8, -1, true, 0);
    drain();
    const std::vector<uint32_t> before = screenNow();
    TbxPortSetCurrent(window);
    host.drag({{10, 20}, {30, 24}, {70, 30}, {60, 400}});
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    EXPECT_EQ(TbxMenuBarTrack(e.where), 0);
    EXPECT_EQ(TbxPortGetCurrent(), window);
    EXPECT_TRUE(screenNow() == before);
}

TEST_F(MenusTest, PopupShowsTheCurrentItemAtItsPlace) {
    const TbxMenu menu = TbxMenuNew(50, pstr("Size").data());
    TbxMenuItemAppend(50, pstr("9;10;12;14").data());
    TbxMenuInsert(menu, -1);
    const std::vector<uint32_t> before = screenNow();
    // Item 3 lies at top 200: item 4 is one row below.
    host.drag({{205, 300}, {221, 310}});
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    EXPECT_EQ(TbxPopupMenuTrack(menu, 200, 290, 3), (50 << 16) | 4);
    EXPECT_TRUE(screenNow() == before);
}

TEST_F(MenusTest, DamagedMenuTemplatesAreRefused) {
    // id 7, width/height/procedure, enable word, title "Ab", item "X" with key 'x', end.
    const uint8_t good[] = {0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 'A', 'b', 1, 'X', 0, 'x', 0, 0, 0};
    TbxMenuTemplate t;
    ASSERT_TRUE(tbxReadMenuTemplate(good, sizeof good, t, 7));
    ASSERT_EQ(t.items.size(), 1u);
    EXPECT_EQ(t.items[0].key, 'x');
    tbxClearTemplateProblems();
    const struct {
        size_t cut;
        const char* why;
    } cuts[] = {{10, "'MENU' 7: shorter than its fixed fields (14 bytes)"},
                {16, "'MENU' 7: title runs past the end"},
                {20, "'MENU' 7: item 1 runs past the end"},
                {sizeof good - 1, "'MENU' 7: item list has no end"}};
    for (const auto& c : cuts) {
        EXPECT_FALSE(tbxReadMenuTemplate(good, static_cast<int32_t>(c.cut), t, 7)) << c.cut;
        EXPECT_EQ(tbxTemplateProblems().back(), c.why);
    }
}

TEST_F(MenusTest, PulledDownMenuLook) {
    make(2, "File", "New/N;Open.../O;(Close/W;-;Shown!\x12;Mixed!\x13;Bold<B");
    make(3, "Edit", "Undo/Z");
    TbxMenuBarDraw();
    host.drag({{10, 20}, {44, 30}, {44, 31}});
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    TbxMenuBarTrack(e.where);
    // What the person saw while the button was held.
    TbxWorld world = 0;
    const TbxRect16 part = rect16(0, 0, 160, 240);
    ASSERT_EQ(TbxOffscreenWorldCreate(world, 32, part), kTbxNoError);
    const TbxBitMap pixels = TbxOffscreenWorldPixelMap(world);
    const TbxRect16 screen = TbxScreenBounds();
    for (int v = 0; v < part.bottom; ++v)
        std::memcpy(pixels.baseAddr + v * pixels.rowBytes, host.shown().data() + v * screen.right, part.right * 4);
    EXPECT_TRUE(matchesGolden(TbxOffscreenWorldPort(world), "platform", "menu-pulled-down"));
    TbxOffscreenWorldDispose(world);
}

// A click on a title that does not move (press and release within the double-click time and 4
// pixels) leaves its menu down, following the mouse without the button; the next click chooses the
// item it lands on, or closes the menu anywhere else. A press held and moved still chooses on its
// release, and a click that moved or took too long closes the menu as before.
TEST_F(MenusTest, AClickLeavesTheMenuOpenUntilTheNextClick) {
    make(2, "File", "New/N;Open/O;(Close/W;-;Quit/Q");
    make(3, "Edit", "Undo;Cut;Copy");
    TbxMenuBarDraw();
    const std::vector<uint32_t> before = screenNow();
    TbxHostInput press, release, move;
    press.kind = TbxHostInputKind::MouseDown;
    release.kind = TbxHostInputKind::MouseUp;
    move.kind = TbxHostInputKind::MouseMoved;
    auto at = [](TbxHostInput in, int16_t h, int16_t v) {
        in.where = TbxPoint16{v, h};
        return in;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<TbxHostInput, uint32_t>> script;  // input and its delay in ticks
        int32_t result;
    } const cases[] = {
        {"click File, click Open", {{at(press, 20, 10), 0}, {at(release, 22, 12), 2}, {at(move, 40, 44), 5},
                                    {at(press, 40, 44), 5}, {at(release, 40, 44), 1}}, (2 << 16) | 2},
        {"click File, click outside", {{at(press, 20, 10), 0}, {at(release, 20, 10), 1}, {at(press, 300, 300), 5},
                                       {at(release, 300, 300), 1}}, 0},
        {"click File, click the disabled Close", {{at(press, 20, 10), 0}, {at(release, 20, 10), 1},
                                                  {at(press, 40, 62), 5}, {at(release, 40, 62), 1}}, 0},
        {"click File, then press and drag to Edit's Copy",
         {{at(press, 20, 10), 0}, {at(release, 20, 10), 1}, {at(press, 20, 10), 5}, {at(move, 70, 10), 1},
          {at(move, 80, 60), 1}, {at(release, 80, 60), 1}}, (3 << 16) | 3},
        {"click File, click Edit, click Cut", {{at(press, 20, 10), 0}, {at(release, 20, 10), 1},
                                               {at(press, 70, 10), 5}, {at(release, 70, 10), 1},
                                               {at(press, 80, 46), 5}, {at(release, 80, 46), 1}}, (3 << 16) | 2},
        {"a press that moved 5 pixels closes", {{at(press, 20, 10), 0}, {at(move, 25, 10), 1},
                                                {at(release, 25, 10), 1}}, 0},
        {"a press held longer than a click closes", {{at(press, 20, 10), 0}, {at(release, 20, 10), 40}}, 0},
    };
    for (const Case& c : cases) {
        TbxEventsReset();
        for (const auto& [input, delay] : c.script) host.queue(input, delay);
        TbxEvent e;
        ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0)) << c.name;
        EXPECT_EQ(TbxMenuBarTrack(e.where), c.result) << c.name;
        EXPECT_EQ(host.pending(), 0u) << c.name;
        TbxMenuHiliteTitle(0);
        EXPECT_TRUE(screenNow() == before) << c.name;
        EXPECT_EQ(TbxEventQueueLength(), 0) << c.name;
    }
}

// While a menu is left open, the arrows move the highlight over the enabled items (wrapping), into
// and out of a submenu and along the bar, Return chooses and Escape closes.
TEST_F(MenusTest, KeysWorkAMenuLeftOpen) {
    make(2, "File", "New/N;Open/O;(Close/W;-;More/\x1b!\x64;Quit/Q");
    make(3, "Edit", "Undo;Cut;Copy");
    const TbxMenu more = TbxMenuNew(100, pstr("More").data());
    TbxMenuItemAppend(100, pstr("One;Two").data());
    TbxMenuInsert(more, -1);
    TbxMenuBarDraw();
    const std::vector<uint32_t> before = screenNow();
    struct Case {
        const char* name;
        std::vector<uint8_t> keys;
        int32_t result;
    } const cases[] = {
        {"down twice, Return: Open", {kTbxDownArrowChar, kTbxDownArrowChar, kTbxReturnChar}, (2 << 16) | 2},
        {"down skips Close and the separator; Enter opens More, Return chooses its first item",
         {kTbxDownArrowChar, kTbxDownArrowChar, kTbxDownArrowChar, kTbxEnterChar, kTbxReturnChar}, (100 << 16) | 1},
        {"up from nothing wraps to the last item", {kTbxUpArrowChar, kTbxReturnChar}, (2 << 16) | 6},
        {"right into the submenu, down, Return", {kTbxUpArrowChar, kTbxUpArrowChar, kTbxRightArrowChar,
                                                 kTbxDownArrowChar, kTbxReturnChar}, (100 << 16) | 2},
        {"right along the bar to Edit", {kTbxRightArrowChar, kTbxDownArrowChar, kTbxDownArrowChar, kTbxReturnChar},
         (3 << 16) | 2},
        {"left from File wraps to Edit", {kTbxLeftArrowChar, kTbxUpArrowChar, kTbxReturnChar}, (3 << 16) | 3},
        {"Return on no item, then Escape", {kTbxReturnChar, kTbxEscapeChar}, 0},
    };
    for (const Case& c : cases) {
        TbxEventsReset();
        host.click(20, 10);
        for (uint8_t k : c.keys) host.key(k);
        TbxEvent e;
        ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0)) << c.name;
        EXPECT_EQ(TbxMenuBarTrack(e.where), c.result) << c.name;
        EXPECT_EQ(host.pending(), 0u) << c.name;
        TbxMenuHiliteTitle(0);
        EXPECT_TRUE(screenNow() == before) << c.name;
        EXPECT_EQ(TbxEventQueueLength(), 0) << c.name;
    }
}

// A menu left open by a click, as the person sees it while the pointer rests on an item: the same
// look as a held one.
TEST_F(MenusTest, MenuLeftOpenByAClickLook) {
    make(2, "File", "New/N;Open.../O;(Close/W;-;Shown!\x12;Mixed!\x13;Bold<B");
    make(3, "Edit", "Undo/Z");
    TbxMenuBarDraw();
    host.click(20, 10);
    host.moveTo(30, 44);  // on Open..., as the held menu of PulledDownMenuLook
    std::vector<uint32_t> seen;
    host.call([&] { seen = host.shown(); }, 2);
    host.key(kTbxEscapeChar);
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    EXPECT_EQ(TbxMenuBarTrack(e.where), 0);
    ASSERT_FALSE(seen.empty());
    TbxWorld world = 0;
    const TbxRect16 part = rect16(0, 0, 160, 240);
    ASSERT_EQ(TbxOffscreenWorldCreate(world, 32, part), kTbxNoError);
    const TbxBitMap pixels = TbxOffscreenWorldPixelMap(world);
    const TbxRect16 screen = TbxScreenBounds();
    for (int v = 0; v < part.bottom; ++v)
        std::memcpy(pixels.baseAddr + v * pixels.rowBytes, seen.data() + v * screen.right, part.right * 4);
    EXPECT_TRUE(matchesGolden(TbxOffscreenWorldPort(world), "platform", "menu-left-open"));
    TbxOffscreenWorldDispose(world);
}

TEST_F(MenusTest, PostedCommandsArePressesInTheBarAnsweredWithoutTracking) {
    TbxMenuInsert(TbxMenuNew(3, pstr("Edit").data()), 0);
    TbxMenuItemAppend(3, pstr("Undo;Cut;Copy").data());
    TbxMenuCommandPost(0x0302);
    TbxMenuCommandPost(0);
    // Each command is a press in the bar, taken in the order posted.
    for (const int32_t expected : {(3 << 16) | 2, 0}) {
        TbxEvent e;
        ASSERT_TRUE(TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0));
        ASSERT_EQ(e.what, kTbxMouseDown);
        TbxWindow window = 0;
        EXPECT_EQ(TbxWindowFindAtPoint(e.where, &window), kTbxInMenuBar);
        const int32_t presents = host.presents();
        EXPECT_EQ(TbxMenuBarTrack(e.where), expected);
        EXPECT_EQ(host.presents(), presents);  // no menu was pulled down
        EXPECT_EQ(TbxMenuHilitedTitle(), expected >> 16);
    }
}

}  // namespace
