// The menu object over the toolbox layer's menus: layouts read from 'MML3' and 'MENU' resources the
// tests write, entries enabled, checked and renamed, updates written in one pass, dynamic items and
// choices sent to the application.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/menus/mmenu.h"
#include "framework/services/appentries.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/interaction/tbxmenus.h"
#include "runtime/core/failure.h"
#include "tests/platform/screentesting.h"
#include "tests/support/golden.h"

namespace {

// One record of an 'MML3' layout, four 16-bit words. The meaning of word3 depends on kind: for
// kind 5, a menu, it is the resource id of its 'MENU'; for the other kinds it is the number of
// items covered. So {1, 5, 0, 140} is a menu of the bar read from 'MENU' 140, and {10, 3, 140, 2}
// is a choice list over two items of menu 140.
struct Record {
    uint16_t command, kind, menu, word3;
};

// The arguments of one doCommand call, kept in the order the menu object passed them.
struct Sent {
    int32_t command;
    ObjRef menus;
    int32_t commandNumber;
};
// At file scope because the code that fills them, a lambda without captures and a plain function,
// has no fixture to write to. SetUp empties both, so a test sees just its own calls.
std::vector<Sent> gSent;
std::vector<std::pair<int32_t, int32_t>> gCallbacks;

// High byte first, whatever the host's byte order: 140 becomes 0x00, 0x8C.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A length byte, then the characters, without a terminator. The length is cut to eight bits, so a
// text must not pass 255 characters.
void putText(std::vector<uint8_t>& out, const std::string& text) {
    out.push_back(static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// A 'MENU' record: id, width, height, procedure, enable word (all enabled), title, items.
std::vector<uint8_t> menuRecord(int16_t id, const std::string& title, std::initializer_list<const char*> items) {
    std::vector<uint8_t> out;
    put16(out, static_cast<uint16_t>(id));
    put16(out, 0);
    put16(out, 0);
    // Four zero bytes for the procedure, then the enable word with all 32 bits set.
    out.insert(out.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    putText(out, title);
    for (const char* item : items) {
        putText(out, item);
        out.insert(out.end(), {0, 0, 0, 0});  // icon, key, mark, style
    }
    // A zero where the next item's length byte would stand ends the list, so an item with an empty
    // text would end it early.
    out.push_back(0);
    return out;
}

// Each record takes eight bytes and no count is written: the number of records shows only in the
// size of the resource.
std::vector<uint8_t> layout(std::initializer_list<Record> records) {
    std::vector<uint8_t> out;
    for (const Record& r : records) {
        put16(out, r.command);
        put16(out, r.kind);
        put16(out, r.menu);
        put16(out, r.word3);
    }
    return out;
}

// Each test writes its 'MENU' and 'MML3' resources into a resource file of its own and builds a
// menu object from them. The commands the object sends are caught by a replaced application entry
// and recorded.
class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        // The layer's menus are shared by the whole process, so menus left by an earlier test
        // would otherwise hold ids and items this one relies on.
        TbxMenuClearAll();
        // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
        // characters.
        char folder[] = "/tmp/menusXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/Menus";
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath(path.c_str(), &spec), 0);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        file_ = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
        ASSERT_GT(file_, 0);
        // Saved before the entry is replaced, so that TearDown puts back the program's own entries
        // and later tests do not record into gSent.
        saved_ = applicationEntries();
        applicationEntries().doCommand = [](int32_t command, ObjRef menus, int32_t number) {
            gSent.push_back({command, menus, number});
        };
        gSent.clear();
        gCallbacks.clear();
    }
    void TearDown() override {
        applicationEntries() = saved_;
        TbxResourceFileClose(file_);
        TbxMenuClearAll();
    }
    // Adds a resource to the test's own file. The file is selected on each call because a new
    // resource goes into the current file, and another may have become current since. A failed
    // assertion here leaves add alone; the test itself runs on.
    void add(TbxFourCC type, int16_t id, const std::vector<uint8_t>& bytes) {
        TbxResourceFileSelect(file_);
        const TbxHandle data = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) std::memcpy(TbxBlockPointer(data), bytes.data(), bytes.size());
        // A name of length zero: the single byte is the whole length-prefixed string.
        const uint8_t noName[1] = {0};
        TbxResourceAdd(data, type, id, noName);
        ASSERT_EQ(TbxResourceResult(), 0);
    }
    // The caller owns the new object: the tests put it in a Retained, and failureOf disposes of
    // it.
    ObjRef create(int16_t layoutId) { return sendClass(sel::MMenu::Create, cls::MMenu, layoutId); }
    // The code of the failure that creating the menu raises, or 0 when it succeeds. The attempt
    // runs in a failure frame, so a refused layout comes back as a number to compare and does not
    // end the test.
    int32_t failureOf(int16_t layoutId) {
        Failure failure{};
        ObjRef made = kNullObject;
        if (tryWithFailureFrame([&] { made = create(layoutId); }, &failure)) {
            dispose(made);
            return 0;
        }
        return failure.code;
    }
    // The entry of a command number.
    MenuEntry entry(ObjRef menus, int32_t number) {
        // The first match wins. Two entries can bear one number after an insertion, and a test
        // that needs both must walk the entries itself.
        for (int32_t i = 0; i < menuEntryCount(menus); ++i)
            if (menuEntryAt(menus, i).commandNumber == number) return menuEntryAt(menus, i);
        // Recorded as a failure without stopping the test; the default entry returned lets the
        // caller's remaining checks run.
        ADD_FAILURE() << "no entry " << number;
        return MenuEntry{};
    }
    // Reads the text from the layer and not from the menu object, so it shows what was really
    // written to the menu. The first byte of the buffer is the length.
    std::string itemText(int16_t menu, int16_t item) {
        uint8_t text[256] = {};
        TbxMenuItemGetText(menu, item, text);
        return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
    }
    // Menu ids the program's resource file does not use, whose 'MENU' would be found first.
    // The Style menu (140: Plain, Bold, a separator, Outline; 10 a choice of Plain and Bold, 20 a
    // check item, 30 three-state) and the Font menu (141: 40 a choice list of three fonts, then
    // 50 a command), both in the bar.
    ObjRef styleAndFont() {
        add(tbxFourCC("MENU"), 140, menuRecord(140, "Style", {"Plain", "Bold", "-", "Outline", "Shadow"}));
        add(tbxFourCC("MENU"), 141, menuRecord(141, "Font", {"Courier", "Helvetica", "Times", "Other..."}));
        // Items are numbered by adding up word3 within a menu. In 140, command 10 takes items 1
        // and 2, the placeholder takes the separator at 3, 20 is item 4 and 30 is item 5. In 141,
        // 40 takes items 1 to 3 and 50 is item 4. The tests below depend on these positions.
        add(tbxFourCC("MML3"), 300,
            layout({{1, 5, 0, 140}, {10, 3, 140, 2}, {0, 0, 140, 1}, {20, 2, 140, 1}, {30, 4, 140, 1},
                    {2, 5, 0, 141}, {40, 3, 141, 3}, {50, 1, 141, 1}}));
        return create(300);
    }

    int16_t file_ = 0;

private:
    ApplicationEntries saved_{};
};

// A record of kind 0 makes no entry but uses up its items. Here 10 covers items 1 and 2, the
// placeholder covers 3, and 20 lands on 4.
TEST_F(Menus, PlaceholdersAdvanceTheItemNumber) {
    add(tbxFourCC("MENU"), 140, menuRecord(140, "File", {"A", "B", "-", "C"}));
    add(tbxFourCC("MML3"), 300, layout({{0, 5, 0, 140}, {10, 1, 140, 2}, {0, 0, 140, 1}, {20, 2, 140, 1}}));
    Retained menus(create(300));
    ASSERT_TRUE(menus);
    ASSERT_EQ(menuEntryCount(menus.get()), 3);  // the menu, 10 and 20
    EXPECT_EQ(entry(menus.get(), 10).firstItem, 1);
    EXPECT_EQ(entry(menus.get(), 10).itemCount, 2);
    EXPECT_EQ(entry(menus.get(), 20).firstItem, 4);
    // A fresh entry starts out marked as changed, so the first update writes it even if nothing
    // was set on it.
    EXPECT_EQ(entry(menus.get(), 20).state, kMenuEntryChanged | kMenuEntryEnabled);
    EXPECT_NE(menuState(menus.get()) & kMenuItemsChanged, 0u);
    // A menu result holds the menu id in its high 16 bits and the item in the low 16. Item 2 lies
    // in the range 1 to 2 of entry 10, so the answer is 10 although the entry starts at item 1.
    EXPECT_EQ(send(sel::MMenu::ItemForMenuResult, menus.get(), (140 << 16) | 2), 10);
    EXPECT_EQ(send(sel::MMenu::ItemForMenuResult, menus.get(), (140 << 16) | 3), 0);  // the separator
    // The high half is 0, so no menu was chosen, whatever the item says.
    EXPECT_EQ(send(sel::MMenu::ItemForMenuResult, menus.get(), 3), 0);
}

// Only a non-zero menu id other than the current one starts the numbering over.
TEST_F(Menus, OnlyANewMenuIdRestartsTheNumbering) {
    add(tbxFourCC("MENU"), 140, menuRecord(140, "A", {"1", "2", "3", "4"}));
    add(tbxFourCC("MENU"), 141, menuRecord(141, "B", {"1", "2"}));
    // Traced: 10 is item 1 of 140. The record for menu 141 has menu word 0, so it counts on as
    // item 2, and 20 becomes item 3. Then 30 names 141, which differs from 140, and starts at 1;
    // 40 has menu word 0 and goes on to 2.
    add(tbxFourCC("MML3"), 300,
        layout({{0, 5, 0, 140}, {10, 1, 140, 1}, {0, 5, 0, 141}, {20, 1, 140, 1}, {30, 1, 141, 1}, {40, 1, 0, 1}}));
    Retained menus(create(300));
    EXPECT_EQ(entry(menus.get(), 10).firstItem, 1);
    EXPECT_EQ(entry(menus.get(), 20).firstItem, 3);  // still 140: the menu record between took item 2
    EXPECT_EQ(entry(menus.get(), 30).firstItem, 1);  // 141: a new current menu
    EXPECT_EQ(entry(menus.get(), 40).firstItem, 2);  // menu id 0 keeps counting
}

// Menu ids and item numbers are both held to 255, and the id is tested in the record as well as in
// the layout.
TEST_F(Menus, LayoutsPast255AndMissingResourcesAreRefused) {
    add(tbxFourCC("MENU"), 140, menuRecord(140, "A", {"1"}));
    // The resource id is 131 but the id inside the record is 300. The layout's own word is in
    // range, so the refusal must come from reading the 'MENU'.
    add(tbxFourCC("MENU"), 131, menuRecord(300, "Big", {"1"}));
    add(tbxFourCC("MML3"), 301, layout({{0, 5, 0, 140}, {10, 1, 300, 1}}));
    // The placeholder takes items 1 to 255, which leaves 256 for command 10. Layout 305 takes one
    // item fewer and puts it at 255.
    add(tbxFourCC("MML3"), 302, layout({{0, 5, 0, 140}, {0, 0, 140, 255}, {10, 1, 140, 1}}));
    add(tbxFourCC("MML3"), 303, layout({{0, 5, 0, 131}}));
    add(tbxFourCC("MML3"), 304, layout({{0, 5, 0, 132}}));
    add(tbxFourCC("MML3"), 305, layout({{0, 5, 0, 140}, {0, 0, 140, 254}, {10, 1, 140, 1}}));
    EXPECT_EQ(failureOf(301), kErrMenuLayoutRange);  // menu id 300
    EXPECT_EQ(failureOf(302), kErrMenuLayoutRange);  // item 256
    EXPECT_EQ(failureOf(303), kErrMenuLayoutRange);  // a 'MENU' whose id is 300
    EXPECT_EQ(failureOf(304), kErrResourceNotFound);
    EXPECT_EQ(failureOf(399), kErrResourceNotFound);
    EXPECT_EQ(failureOf(305), 0);  // item 255 is the last one that fits
}

// Each kind corrects a value in its own way: a choice list stops at its last index, a check item
// at 1, and a three-state item falls back to 0.
TEST_F(Menus, ValuesAreMadeValidForTheirKind) {
    Retained menus(styleAndFont());
    ObjRef m = menus.get();
    // The list of 40 has three choices, so its largest index is 2 and 7 becomes 2. For -2 the
    // unsigned comparison sees a huge number, which also becomes 2.
    const struct {
        int32_t number, value, stored;
    } cases[] = {
        {40, 7, 2},    {40, -1, -1},  {40, 0xFFFF, -1},  // -1 as a 16-bit value stays "no choice"
        {40, -2, 2},   {40, 1, 1},    {20, 5, 1},         // compared unsigned: -2 is too large
        {20, 0, 0},    {30, 2, 2},    {30, 3, 0},
        {50, 9, 0},    // a plain command keeps its value
    };
    for (const auto& c : cases) {
        send(sel::MMenu::SetItemValue, m, c.number, c.value);
        EXPECT_EQ(send(sel::MMenu::GetItemValue, m, c.number), c.stored) << c.number << " " << c.value;
    }
    // A number without an entry reads as 0 and raises no failure.
    EXPECT_EQ(send(sel::MMenu::GetItemValue, m, 999), 0);
}

// Setting values and enabling only changes the entries; UpdateItems carries the changes to the
// layer and redraws the bar only when a title turns grey or black again.
TEST_F(Menus, UpdatesWriteMarksEnablingAndTitlesInOnePass) {
    Retained menus(styleAndFont());
    ObjRef m = menus.get();
    send(sel::MMenu::Install, m);
    // Uses up the changed marks that every entry has from its creation, so what follows measures
    // just the changes made here.
    send(sel::MMenu::UpdateItems, m);
    send(sel::MMenu::SetItemValue, m, 10, 1);
    send(sel::MMenu::SetItemValue, m, 20, 1);
    send(sel::MMenu::SetItemValue, m, 30, 2);
    send(sel::MMenu::EnableItem, m, 50, false);
    const int32_t draws = TbxMenuBarDrawCount();
    // Nothing reaches the layer before the update.
    EXPECT_EQ(TbxMenuGetItemMark(140, 2), 0);
    send(sel::MMenu::UpdateItems, m);
    // Value 1 of the list at items 1 and 2 marks item 1 + 1 = 2 and leaves item 1 bare.
    EXPECT_EQ(TbxMenuGetItemMark(140, 1), 0);
    EXPECT_EQ(TbxMenuGetItemMark(140, 2), kTbxCheckMark);
    EXPECT_EQ(TbxMenuGetItemMark(140, 4), kTbxCheckMark);
    EXPECT_EQ(TbxMenuGetItemMark(140, 5), kMenuMixedMark);
    EXPECT_FALSE(TbxMenuItemIsEnabled(141, 4));
    // Item 0 stands for the menu's title. It stays enabled because the font list, 40, still is.
    EXPECT_TRUE(TbxMenuItemIsEnabled(141, 0));
    EXPECT_EQ(TbxMenuBarDrawCount(), draws);  // no title changed
    EXPECT_EQ(menuState(m) & kMenuItemsChanged, 0u);
    EXPECT_EQ(entry(m, 20).state & kMenuEntryChanged, 0);
    // Every item of the Font menu disabled: its title goes grey and the bar is redrawn.
    send(sel::MMenu::EnableItem, m, 40, false);
    send(sel::MMenu::UpdateItems, m);
    EXPECT_FALSE(TbxMenuItemIsEnabled(141, 0));
    EXPECT_EQ(TbxMenuBarDrawCount(), draws + 1);
    send(sel::MMenu::EnableItem, m, 40, true);
    send(sel::MMenu::UpdateItems, m);
    EXPECT_TRUE(TbxMenuItemIsEnabled(141, 0));
    // Nothing changed: nothing written.
    const int32_t before = TbxMenuBarDrawCount();
    send(sel::MMenu::UpdateItems, m);
    EXPECT_EQ(TbxMenuBarDrawCount(), before);
}

// The modal state counts its depth. The menus are disabled in the layer at once, without a call to
// UpdateItems, while the entries keep their own enabling to restore from.
TEST_F(Menus, AModalStateDisablesEverythingAndLeavingRestoresIt) {
    Retained menus(styleAndFont());
    ObjRef m = menus.get();
    send(sel::MMenu::Install, m);
    send(sel::MMenu::EnableItem, m, 50, false);
    send(sel::MMenu::UpdateItems, m);
    // A title is lit beforehand so that the check after SetModalState shows it being put out.
    TbxMenuHiliteTitle(140);
    send(sel::MMenu::SetModalState, m, true);
    EXPECT_EQ(TbxMenuHilitedTitle(), 0);
    for (int16_t id : {140, 141}) {
        EXPECT_FALSE(TbxMenuItemIsEnabled(id, 0)) << id;
        for (int16_t item = 1; item <= 4; ++item) {
            if (id == 140 && item == 3) continue;  // the separator has no entry
            EXPECT_FALSE(TbxMenuItemIsEnabled(id, item)) << id << " " << item;
        }
    }
    // The depth goes 1, 2, 1, 0 over these calls, and the menus come back only at 0.
    send(sel::MMenu::SetModalState, m, true);  // nested
    send(sel::MMenu::SetModalState, m, false);
    EXPECT_FALSE(TbxMenuItemIsEnabled(141, 0));
    send(sel::MMenu::SetModalState, m, false);
    EXPECT_EQ(menuModalDepth(m), 0);
    EXPECT_TRUE(TbxMenuItemIsEnabled(140, 0));
    EXPECT_TRUE(TbxMenuItemIsEnabled(141, 1));
    EXPECT_FALSE(TbxMenuItemIsEnabled(141, 4));  // kept disabled by its entry
    EXPECT_EQ(menuState(m) & kMenuRefreshAll, 0u);
}

void recordCallback(int32_t number, int32_t data) { gCallbacks.emplace_back(number, data); }

// A choice sends the entry's command, calls its callback if one is set, and then a check, choice
// or three-state item has a new value.
TEST_F(Menus, ChoicesSendCommandsAndChangeValues) {
    Retained menus(styleAndFont());
    ObjRef m = menus.get();
    // A command packs the class into the high 16 bits and the selector into the low 16: class 7,
    // selector 12.
    send(sel::MMenu::SetItemCommand, m, 50, (7 << 16) | 12);
    send(sel::MMenu::SetItemData, m, 50, &recordCallback, 99);
    send(sel::MMenu::HandleMenuChoice, m, (141 << 16) | 4);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].command, (7 << 16) | 12);
    EXPECT_EQ(gSent[0].menus, m);
    EXPECT_EQ(gSent[0].commandNumber, 50);
    EXPECT_EQ(gCallbacks, (std::vector<std::pair<int32_t, int32_t>>{{50, 99}}));
    // A command of 0 given is a command: class 0, selector 0.
    send(sel::MMenu::SetItemCommand, m, 20, 0);
    send(sel::MMenu::HandleMenuChoice, m, (140 << 16) | 4);
    EXPECT_EQ(gSent.back().command, 0);
    EXPECT_EQ(send(sel::MMenu::GetItemValue, m, 20), 1);  // toggled
    // Unbound: class 0 with the enabling query, which no responder acts on.
    send(sel::MMenu::HandleMenuChoice, m, (141 << 16) | 2);
    EXPECT_EQ(gSent.back().command, static_cast<int32_t>(sel::MRespond::IsCommandEnabled.value));
    EXPECT_EQ(gSent.back().commandNumber, 40);
    // The value is the chosen item less the list's first item: 2 - 1 = 1.
    EXPECT_EQ(send(sel::MMenu::GetItemValue, m, 40), 1);
    // An item without an entry: command number 0.
    send(sel::MMenu::HandleMenuChoice, m, (140 << 16) | 3);
    EXPECT_EQ(gSent.back().commandNumber, 0);
    // Three-state from 2: 1, then 0.
    send(sel::MMenu::SetItemValue, m, 30, 2);
    send(sel::MMenu::HandleMenuChoice, m, (140 << 16) | 5);
    EXPECT_EQ(send(sel::MMenu::GetItemValue, m, 30), 1);
    send(sel::MMenu::HandleMenuChoice, m, (140 << 16) | 5);
    EXPECT_EQ(send(sel::MMenu::GetItemValue, m, 30), 0);
    // Menu id 0: nothing chosen, nothing sent.
    const size_t sent = gSent.size();
    send(sel::MMenu::HandleMenuChoice, m, 5);
    EXPECT_EQ(gSent.size(), sent);
}

// A choice list counts its choices from 0, while the menu counts items from 1. Each insertion or
// removal must change the list's item count and shift the entries behind it, here 50, by one.
TEST_F(Menus, ChoiceListsGrowAndShrinkWithoutMovingTheirOwnEntry) {
    Retained menus(styleAndFont());
    ObjRef m = menus.get();
    // Appending at the end moves the command that follows directly.
    EXPECT_EQ(send(sel::MMenu::AppendChoice, m, 40, 99, "Zapf", false), 3);
    EXPECT_EQ(entry(m, 40).itemCount, 4);
    EXPECT_EQ(entry(m, 50).firstItem, 5);
    EXPECT_EQ(itemText(141, 4), "Zapf");
    EXPECT_EQ(itemText(141, 5), "Other...");
    // At index 0 the list's own entry stays at its first item.
    EXPECT_EQ(send(sel::MMenu::AppendChoice, m, 40, -3, "-Avant/Garde!", false), 0);
    EXPECT_EQ(entry(m, 40).firstItem, 1);
    EXPECT_EQ(itemText(141, 1), std::string(1, char(kMenuDashStandIn)) + "Avant/Garde!");
    EXPECT_EQ(entry(m, 50).firstItem, 6);
    char text[256];
    send(sel::MMenu::GetItemText, m, 40, 0, text);
    EXPECT_EQ(std::string(text), std::string(1, char(kMenuDashStandIn)) + "Avant/Garde!");
    // The list holds five choices, 0 to 4, so 5 is the first index past its end and gives an empty
    // text.
    send(sel::MMenu::GetItemText, m, 40, 5, text);
    EXPECT_STREQ(text, "");
    send(sel::MMenu::GetItemText, m, 2, 0, text);  // a menu of the bar has no parent menu
    EXPECT_STREQ(text, "");
    send(sel::MMenu::SetChoiceText, m, 40, 1, "Courier New");
    EXPECT_EQ(itemText(141, 2), "Courier New");
    send(sel::MMenu::RemoveChoice, m, 40, 0);
    EXPECT_EQ(entry(m, 50).firstItem, 5);
    EXPECT_EQ(itemText(141, 1), "Courier New");
    // The entry survives with no items, so choices can be added to it again, and 50 moves up to
    // item 1.
    send(sel::MMenu::ClearChoices, m, 40);
    EXPECT_EQ(entry(m, 40).itemCount, 0);
    EXPECT_EQ(entry(m, 50).firstItem, 1);
    EXPECT_EQ(itemText(141, 1), "Other...");
    EXPECT_EQ(send(sel::MMenu::AppendChoice, m, 50, 0, "x", false), -1);  // not a choice list
    // The menu is named by its command number, 2, and not by its menu id, 141.
    EXPECT_EQ(send(sel::MMenu::FindItemInMenu, m, 2, "Other..."), 50);
    EXPECT_EQ(send(sel::MMenu::FindItemInMenu, m, 2, "other..."), 0);  // exact
}

TEST_F(Menus, InsertedItemsSortAndRenumber) {
    add(tbxFourCC("MENU"), 140, menuRecord(140, "Style", {"Bold", "Plain"}));
    add(tbxFourCC("MML3"), 300, layout({{1, 5, 0, 140}, {10, 1, 140, 1}, {20, 1, 140, 1}}));
    Retained menus(create(300));
    ObjRef m = menus.get();
    // Position -1 places the item by its text: Italic goes between Bold and Plain, and Plain's
    // entry moves from item 2 to 3.
    send(sel::MMenu::InsertItem, m, 1, -1, "Italic", 30, 1);
    EXPECT_EQ(itemText(140, 2), "Italic");
    EXPECT_EQ(entry(m, 30).firstItem, 2);
    EXPECT_EQ(entry(m, 10).firstItem, 1);
    EXPECT_EQ(entry(m, 20).firstItem, 3);
    send(sel::MMenu::InsertItem, m, 1, 99, "-Foo", 40, 1);  // after the last
    EXPECT_EQ(itemText(140, 4), std::string(1, char(kMenuDashStandIn)) + "Foo");
    // A lone dash stays a separator, while "-Foo" above had its dash replaced. Position 0 puts it
    // first and moves all the others down by one.
    send(sel::MMenu::InsertItem, m, 1, 0, "-", 50, 1);
    EXPECT_EQ(entry(m, 50).firstItem, 1);
    EXPECT_EQ(entry(m, 50).state & kMenuEntryEnabled, 0);  // a separator
    EXPECT_EQ(entry(m, 10).firstItem, 2);
    // Another entry bearing the new command number keeps its place.
    send(sel::MMenu::InsertItem, m, 1, 0, "Again", 20, 1);
    EXPECT_EQ(entry(m, 10).firstItem, 3);
    // Collected by hand because entry() would stop at the first of the two entries numbered 20.
    // The older one still reads 4 and the new one 1.
    std::vector<int32_t> firsts;
    for (int32_t i = 0; i < menuEntryCount(m); ++i)
        if (menuEntryAt(m, i).commandNumber == 20) firsts.push_back(menuEntryAt(m, i).firstItem);
    EXPECT_EQ(firsts, (std::vector<int32_t>{4, 1}));
    send(sel::MMenu::InsertItem, m, 77, 0, "Nowhere", 60, 1);  // no such menu: nothing
    EXPECT_EQ(send(sel::MMenu::GetItemCount, m, 60), 0);
    send(sel::MMenu::RemoveItem, m, 30);  // Italic, item 4
    EXPECT_EQ(itemText(140, 4), "Plain");
    // The insertion of "Again" had moved it from 5 to 6; removing Italic above it brings it back
    // to 5.
    EXPECT_EQ(entry(m, 40).firstItem, 5);
}

// A submenu needs a menu id that is neither in use in the layer nor claimed by a 'MENU' resource,
// because a resource may be loaded under that id later.
TEST_F(Menus, NewSubmenusTakeFreeIdsThatNoMenuResourceHas) {
    add(tbxFourCC("MENU"), 240, menuRecord(240, "Style", {"Bold"}));
    add(tbxFourCC("MENU"), 100, menuRecord(100, "Pop-up", {"A"}));
    add(tbxFourCC("MML3"), 300, layout({{1, 5, 0, 240}, {10, 1, 240, 1}}));
    Retained menus(create(300));
    ObjRef m = menus.get();
    send(sel::MMenu::Install, m);
    // The title is a length byte and one character. The character must not be a hexadecimal digit,
    // or the compiler would take it as part of the escape.
    TbxMenuNew(101, reinterpret_cast<const uint8_t*>("\x01x"));
    TbxMenuInsert(TbxMenuGetById(101), -1);
    send(sel::MMenu::InsertItem, m, 1, 1, "Sizes", 70, 5);
    const MenuEntry sizes = entry(m, 70);
    EXPECT_EQ(menuIdOf(sizes.data), 102);  // 100 has a 'MENU', 101 is in use
    EXPECT_EQ(installedMenuBar(), m);       // installed again
    EXPECT_EQ(TbxMenuFindInList(102), sizes.data);
    // An item opens a submenu through two of its fields: the key holds a fixed code and the mark
    // holds the submenu's id, 102. Such an item therefore has no room for a check mark.
    EXPECT_EQ(TbxMenuGetItemKey(240, 2), kTbxSubmenuKey);
    EXPECT_EQ(TbxMenuGetItemMark(240, 2), 102);
    // With every id taken the insertion is refused.
    for (int16_t id = 103; id <= 234; ++id) TbxMenuNew(id, reinterpret_cast<const uint8_t*>("\x01x"));
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { send(sel::MMenu::InsertItem, m, 1, 1, "More", 71, 5); }, &failure));
    EXPECT_EQ(failure.code, kErrNoFreeMenuId);
    EXPECT_EQ(installedMenuBar(), m);
    // Removing the submenu removes its item and its own entries.
    EXPECT_EQ(TbxMenuCountItems(240), 2);
    EXPECT_EQ(entry(m, 70).firstItem, 2);
    send(sel::MMenu::RemoveItem, m, 70);
    EXPECT_EQ(TbxMenuCountItems(240), 1);
    EXPECT_EQ(send(sel::MMenu::GetItemCount, m, 70), 0);
}

// An item of kind 255 answers with one fixed command number in place of its own 11, and choosing
// it reaches no doCommand.
TEST_F(Menus, ADriverListItemSendsNoCommand) {
    add(tbxFourCC("MENU"), 140, menuRecord(140, "Apple", {"About", "Clock"}));
    add(tbxFourCC("MML3"), 300, layout({{1, 5, 0, 140}, {10, 1, 140, 1}, {11, 255, 140, 1}}));
    Retained menus(create(300));
    EXPECT_EQ(send(sel::MMenu::ItemForMenuResult, menus.get(), (140 << 16) | 2), kDriverListCommandNumber);
    send(sel::MMenu::HandleMenuChoice, menus.get(), (140 << 16) | 2);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(Menus, FreeingTheInstalledBarForgetsIt) {
    Retained menus(styleAndFont());
    send(sel::MMenu::Install, menus.get());
    EXPECT_EQ(installedMenuBar(), menus.get());
    send(sel::MMenu::Uninstall, menus.get());
    EXPECT_EQ(installedMenuBar(), kNullObject);
    send(sel::MMenu::Install, menus.get());
    // Dropping the reference frees the object while it is still installed. The record of the
    // installed bar must be cleared along with it, or it would name a freed object.
    menus = Retained();
    EXPECT_EQ(installedMenuBar(), kNullObject);
}

}  // namespace

namespace {

// A bar from a layout, updated and pulled down on the headless screen: a check mark on Bold, the
// mixed mark (19) on Shadow, an inserted "-Foo" shown with character 208, a disabled command and
// a separator.
class MenuLook : public HeadlessScreen {
protected:
    void SetUp() override {
        // The screen is set up first and taken down last, so the menus are cleared while it still
        // exists.
        HeadlessScreen::SetUp();
        TbxMenuClearAll();
        char folder[] = "/tmp/menulookXXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string path = std::string(folder) + "/Menus";
        TbxFileSpec spec{};
        ASSERT_EQ(tbxFileSpecFromHostPath(path.c_str(), &spec), 0);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        file_ = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
        ASSERT_GT(file_, 0);
    }
    void TearDown() override {
        TbxResourceFileClose(file_);
        TbxMenuClearAll();
        HeadlessScreen::TearDown();
    }
    void add(TbxFourCC type, int16_t id, const std::vector<uint8_t>& bytes) {
        TbxResourceFileSelect(file_);
        const TbxHandle data = TbxBlockNew(static_cast<int32_t>(bytes.size()));
        std::memcpy(TbxBlockPointer(data), bytes.data(), bytes.size());
        const uint8_t noName[1] = {0};
        TbxResourceAdd(data, type, id, noName);
    }
    int16_t file_ = 0;
};

TEST_F(MenuLook, MarksAndDisabledItemsInAPulledDownMenu) {
    add(tbxFourCC("MENU"), 140, menuRecord(140, "Style", {"Plain", "Bold", "-", "Outline", "Shadow", "Save"}));
    add(tbxFourCC("MENU"), 141, menuRecord(141, "Font", {"Courier"}));
    // Item positions in the Style menu: Plain 1, Bold 2, the separator 3, Outline 4, Shadow 5,
    // Save 6. The inserted "-Foo" follows as 7.
    add(tbxFourCC("MML3"), 300,
        layout({{1, 5, 0, 140}, {10, 1, 140, 1}, {20, 2, 140, 1}, {0, 0, 140, 1}, {30, 1, 140, 1}, {40, 4, 140, 1},
                {50, 1, 140, 1}, {2, 5, 0, 141}, {60, 1, 141, 1}}));
    Retained menus(sendClass(sel::MMenu::Create, cls::MMenu, 300));
    ObjRef m = menus.get();
    send(sel::MMenu::Install, m);
    send(sel::MMenu::SetItemValue, m, 20, 1);
    send(sel::MMenu::SetItemValue, m, 40, 2);
    send(sel::MMenu::EnableItem, m, 50, false);
    send(sel::MMenu::EnableItem, m, 30, false);
    send(sel::MMenu::InsertItem, m, 1, 99, "-Foo", 70, 1);
    send(sel::MMenu::UpdateItems, m);
    TbxMenuBarDraw();
    // The whole drag is handed over before the press is read, because the test gets no turn
    // between its points once TbxMenuBarTrack is running.
    host.drag({{10, 20}, {44, 30}, {44, 31}});
    // The mask lets through only mouse-down events, so the event's position is where the drag
    // began.
    TbxEvent e;
    ASSERT_TRUE(TbxNextEventWithSleep(1 << kTbxMouseDown, &e, 0, 0));
    TbxMenuBarTrack(e.where);
    TbxWorld world = 0;
    const TbxRect16 part = rect16(0, 0, 180, 200);
    ASSERT_EQ(TbxOffscreenWorldCreate(world, 32, part), kTbxNoError);
    const TbxBitMap pixels = TbxOffscreenWorldPixelMap(world);
    const TbxRect16 screen = TbxScreenBounds();
    // Copied row by row because the two images have different strides: the screen's rows are its
    // full width apart, the offscreen ones rowBytes apart. Each pixel takes four bytes, which fits
    // the depth of 32 the world was made with.
    for (int v = 0; v < part.bottom; ++v)
        std::memcpy(pixels.baseAddr + v * pixels.rowBytes, host.shown().data() + v * screen.right, part.right * 4);
    EXPECT_TRUE(matchesGolden(TbxOffscreenWorldPort(world), "framework", "menu-marks-disabled"));
    TbxOffscreenWorldDispose(world);
}

}  // namespace
