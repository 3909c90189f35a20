/*
 * Keeps menus as packed records in memory blocks, found by id in one shared table, and draws and
 * tracks the bar, its menus and pop-ups on the screen port. Changes to text or keys read a record
 * into MenuData, alter it and write it back measured anew; enable bits and marks are patched in
 * place. A press runs through track to trackHeld and followMouse, and after a short click on to
 * stayOpen. Open menus form a stack in which each holds the pixels it covers, so the last opened
 * is closed first.
 */
#include "platform/interaction/tbxmenus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/interaction/tbxevents.h"
#include "platform/base/tbxhost.h"
#include "platform/drawing/tbxlook.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"
#include "platform/base/tbxresources.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/drawing/tbxtemplates.h"
#include "platform/drawing/tbxtext.h"

namespace {

constexpr int32_t kHeaderSize = 14;  // id, width, height, procedure, enable word

// One item as the record stores it. When key is kTbxSubmenuKey, mark is not a mark but the id of
// the submenu, which therefore has to fit in a byte.
struct Item {
    std::string text;
    uint8_t icon = 0, key = 0, mark = 0, style = 0;
};

// A record unpacked for editing. Bit 0 of enableWord stands for the whole menu and bits 1 to 31
// for the items of those numbers; later items have no bit. A fresh one has everything enabled.
struct MenuData {
    int16_t id = 0;
    uint32_t enableWord = 0xFFFFFFFFu;
    std::string title;
    std::vector<Item> items;
};

// The map holds the blocks; the two lists hold ids alone. TbxMenuInsert keeps an id from being
// listed twice, and a menu may exist without being listed.
struct MenuTables {
    std::map<int16_t, TbxMenu> menus;   // every known menu by id
    std::vector<int16_t> bar;           // the bar's menus, left to right
    std::vector<int16_t> hierarchical;  // submenus and pop-ups
    // The id of the inverted title, 0 for none.
    int16_t hilited = 0;
    std::deque<int32_t> posted;  // menu commands waiting for their press in the bar
    int32_t draws = 0;
    int32_t beeps = 0;
};

// Layer-wide: the menus and the bar.
MenuTables& tables() {
    static MenuTables t;
    return t;
}

// 0 for an unknown id. A known id keeps its handle through edits, since write resizes the same
// block.
TbxMenu handleOf(int16_t menuId) {
    auto it = tables().menus.find(menuId);
    return it == tables().menus.end() ? 0 : it->second;
}

// The record's contents. The layer writes every record itself, so reading it needs no checks
// beyond the block's size.
bool read(TbxMenu menu, MenuData& out) {
    const uint8_t* p = TbxBlockPointer(menu);
    const int32_t size = TbxBlockGetSize(menu);
    // The smallest record is the header, an empty title's length byte and the zero that ends the
    // items.
    if (p == nullptr || size < kHeaderSize + 2) return false;
    TbxMenuTemplate t;
    if (!tbxReadMenuRecord(p, size, t)) return false;
    out.id = t.id;
    out.enableWord = t.enableWord;
    out.title.assign(reinterpret_cast<const char*>(t.title + 1), t.title[0]);
    // The list is replaced, not added to, so the same MenuData can be read into again.
    out.items.clear();
    for (const TbxMenuTemplateItem& i : t.items)
        out.items.push_back(Item{std::string(reinterpret_cast<const char*>(i.text + 1), i.text[0]), i.icon, i.key,
                                 i.mark, i.style});
    return true;
}

void put16(std::vector<uint8_t>& b, int32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Writes the record; the width and height are measured again.
void write(TbxMenu menu, const MenuData& m) {
    int16_t width = 0, height = 0;
    {
        // Text is measured with the screen port's system font at size 12, as setTextLook sets it
        // for drawing. The caller's port comes back before the record is built.
        const TbxPort saved = TbxPortGetCurrent();
        TbxPortSetCurrent(TbxScreenPort());
        TbxSetTextFont(kTbxSystemFont);
        TbxSetTextSize(12);
        TbxSetTextStyle(kTbxPlain);
        for (const Item& i : m.items) {
            int16_t w = TbxTextWidth(reinterpret_cast<const uint8_t*>(i.text.data()), 0,
                                     static_cast<int16_t>(i.text.size()));
            // Room for what drawItem places around the text. A 50-pixel text with a command key
            // gives 50 + 38 + 40 = 128: the text starts at 14 and ends at 64, and the key starts
            // at 128 - 44 = 84.
            w = static_cast<int16_t>(w + 38 + (i.key > 32 ? 40 : 0) + (i.key == kTbxSubmenuKey ? 16 : 0));
            width = std::max(width, w);
            height = static_cast<int16_t>(height + kTbxMenuItemHeight);
        }
        TbxPortSetCurrent(saved);
    }
    // Layout, high bytes first: id at 0, width at 2, height at 4, four zero bytes for the
    // procedure at 6, enable word at 10, title from 14, then the items. enableWordOf, markOf and
    // openMenu rely on these offsets.
    std::vector<uint8_t> b;
    put16(b, m.id);
    put16(b, width);
    put16(b, height);
    put16(b, 0);
    put16(b, 0);
    put16(b, static_cast<int32_t>(m.enableWord >> 16));
    put16(b, static_cast<int32_t>(m.enableWord & 0xFFFF));
    // Lengths are one byte. Titles and item texts come from Pascal strings of at most 255 bytes,
    // so they fit.
    b.push_back(static_cast<uint8_t>(m.title.size()));
    b.insert(b.end(), m.title.begin(), m.title.end());
    for (const Item& i : m.items) {
        b.push_back(static_cast<uint8_t>(i.text.size()));
        b.insert(b.end(), i.text.begin(), i.text.end());
        b.push_back(i.icon);
        b.push_back(i.key);
        b.push_back(i.mark);
        b.push_back(i.style);
    }
    // A zero where the next item's length would stand ends the list.
    b.push_back(0);
    TbxBlockResize(menu, static_cast<int32_t>(b.size()));
    // If the block could not be resized, the copy is skipped, as the new record might not fit in
    // it.
    if (TbxMemoryResult() != 0) return;
    std::memcpy(TbxBlockPointer(menu), b.data(), b.size());
}

// Unpacks the menu, lets change alter it, and writes the whole record back, with its size measured
// again even if nothing changed. An unknown id does nothing. Pointers into the record must not be
// kept across this call, since write resizes the block.
template <typename Edit>
void edit(int16_t menuId, Edit change) {
    const TbxMenu menu = handleOf(menuId);
    MenuData m;
    if (menu == 0 || !read(menu, m)) return;
    change(m);
    write(menu, m);
}

std::string textOf(const TbxPStr* text) {
    return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

uint8_t styleLetter(char c) {
    switch (c) {
    case 'B': return kTbxBold;
    case 'I': return kTbxItalic;
    case 'U': return kTbxUnderline;
    case 'O': return kTbxOutline;
    case 'S': return kTbxShadow;
    // An unknown letter adds no style, though parseItems still consumes it.
    default: return 0;
    }
}

// The items a text with metacharacters makes, and which of them are disabled.
std::vector<std::pair<Item, bool>> parseItems(const std::string& text) {
    // Items are split at semicolons and returns. "Save/S;(Print" gives Save with key S, enabled,
    // and Print, disabled.
    std::vector<std::pair<Item, bool>> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of(";\r", start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        Item item;
        bool disabled = false;
        // A leading hyphen makes the whole part a separator; whatever follows the hyphen is
        // dropped.
        if (!part.empty() && part[0] == '-') {
            item.text = "-";
            disabled = true;
        } else {
            for (size_t i = 0; i < part.size(); ++i) {
                const char c = part[i];
                // A metacharacter that needs a value but ends its part is kept as ordinary text.
                const bool hasNext = i + 1 < part.size();
                if (c == '^' && hasNext) {
                    item.icon = static_cast<uint8_t>(part[++i]);
                } else if (c == '!' && hasNext) {
                    item.mark = static_cast<uint8_t>(part[++i]);
                } else if (c == '<' && hasNext) {
                    // Styles add up, so "<B<I" gives bold and italic together.
                    item.style = static_cast<uint8_t>(item.style | styleLetter(part[++i]));
                } else if (c == '/' && hasNext) {
                    item.key = static_cast<uint8_t>(part[++i]);
                } else if (c == '(') {
                    // Takes no value and counts anywhere in the part; the parenthesis itself is
                    // not shown.
                    disabled = true;
                } else {
                    item.text += c;
                }
            }
        }
        out.emplace_back(item, disabled);
        if (end == text.size()) break;
        start = end + 1;
    }
    return out;
}

// Inserts items at index `at` (0-based), shifting the enable bits of the items after them.
void insertItems(MenuData& m, size_t at, const std::vector<std::pair<Item, bool>>& items) {
    // A position past the end appends.
    at = std::min(at, m.items.size());
    for (size_t k = 0; k < items.size(); ++k) {
        m.items.insert(m.items.begin() + static_cast<std::ptrdiff_t>(at + k), items[k].first);
        const int item = static_cast<int>(at + k) + 1;
        // Items after 31 have no bit, so the enable word stays as it is.
        if (item > 31) continue;
        // With the word 1111 in binary, a disabled item put in as item 1 keeps bit 0, moves bits 1
        // to 3 up to 2 to 4 and leaves bit 1 clear: 11101. The bit of an old item 31 is shifted
        // out.
        const uint32_t low = (1u << item) - 1;  // bits below the new item stay
        const uint32_t high = (m.enableWord & ~low) << 1;
        m.enableWord = (m.enableWord & low) | high | (items[k].second ? 0 : (1u << item));
    }
}

bool isSeparator(const Item& i) { return i.text == "-"; }

// Whether the item can be chosen: the menu's own bit must be set, the item's too when it has one,
// and a separator is refused whatever its bit says. The item must lie between 1 and the item
// count; this is not checked here.
bool itemEnabled(const MenuData& m, int item) {
    if ((m.enableWord & 1) == 0) return false;
    if (item > 31) return !isSeparator(m.items[static_cast<size_t>(item - 1)]);
    return (m.enableWord & (1u << item)) != 0 && !isSeparator(m.items[static_cast<size_t>(item - 1)]);
}

// ---- Drawing ----

constexpr TbxRGBColor kGrey{0x8000, 0x8000, 0x8000};

struct TitleSlot {
    int16_t menuId;
    TbxRect16 r;
};

// Computes where the bar's titles lie, from the current titles; drawing, highlighting and mouse
// tracking all use it, so they agree. A title takes its text width plus 16: widths 30 and 40 give
// slots from 10 to 56 and from 56 to 112. A menu whose record cannot be read takes no room.
std::vector<TitleSlot> titleSlots() {
    std::vector<TitleSlot> out;
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxScreenPort());
    TbxSetTextFont(kTbxSystemFont);
    TbxSetTextSize(12);
    TbxSetTextStyle(kTbxPlain);
    int16_t h = 10;
    for (int16_t id : tables().bar) {
        MenuData m;
        if (!read(handleOf(id), m)) continue;
        const int16_t w =
            TbxTextWidth(reinterpret_cast<const uint8_t*>(m.title.data()), 0, static_cast<int16_t>(m.title.size()));
        out.push_back({id, TbxRect16{0, h, static_cast<int16_t>(TbxMenuBarHeight() - 1), static_cast<int16_t>(h + w + 16)}});
        h = static_cast<int16_t>(h + w + 16);
    }
    TbxPortSetCurrent(saved);
    return out;
}

void drawText(const std::string& text, int16_t h, int16_t v) {
    TbxPenMoveTo(h, v);
    TbxDrawText(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int16_t>(text.size()));
}

void setTextLook() {
    TbxPenReset();
    TbxSetTextFont(kTbxSystemFont);
    TbxSetTextSize(12);
    TbxSetTextStyle(kTbxPlain);
    TbxSetTextMode(kTbxSrcOr);
    TbxSetForeColorRGB({0, 0, 0});
    TbxSetBackColorRGB({0xFFFF, 0xFFFF, 0xFFFF});
}

// The screen port current with a wide-open clip, put back afterwards.
class OnScreen {
public:
    OnScreen() : saved_(TbxPortGetCurrent()) {
        TbxPortSetCurrent(TbxScreenPort());
        TbxSetClipRect(TbxScreenBounds());
        setTextLook();
    }
    // Puts back the caller's current port; the clip and the drawing settings given to the screen
    // port stay as they are.
    ~OnScreen() { TbxPortSetCurrent(saved_); }
    OnScreen(const OnScreen&) = delete;
    OnScreen& operator=(const OnScreen&) = delete;

private:
    TbxPort saved_;
};

void drawBar() {
    OnScreen screen;
    const TbxRect16 s = TbxScreenBounds();
    tbxLookDrawMenuBarBackground(s, TbxMenuBarHeight());
    for (const TitleSlot& slot : titleSlots()) {
        MenuData m;
        read(handleOf(slot.menuId), m);
        TbxSetForeColorRGB((m.enableWord & 1) != 0 ? TbxRGBColor{0, 0, 0} : kGrey);
        // 8 pixels in from the slot's left edge, half of the 16 that titleSlots adds to the text
        // width.
        drawText(m.title, static_cast<int16_t>(slot.r.left + 8), static_cast<int16_t>(TbxMenuBarHeight() - 6));
        TbxSetForeColorRGB({0, 0, 0});
        // The background was painted afresh, so the highlight has to be inverted in again to match
        // the state in the tables.
        if (slot.menuId == tables().hilited) TbxRectInvert(slot.r);
    }
}

// An open menu: its box, the pixels it covers, the highlighted item.
struct OpenMenu {
    int16_t menuId = 0;
    TbxRect16 box{0, 0, 0, 0};  // items' area; the frame and shadow lie around it
    // The covered pixels, 0 while none are held; closeMenu tests this, so closing twice does
    // nothing.
    TbxWorld saved = 0;
    TbxRect16 savedRect{0, 0, 0, 0};
    int16_t hilited = 0;
};

// Items are numbered from 1, item 1 lying at the top of the box. followMouse does the reverse
// division, so both depend on all items having the same height.
TbxRect16 itemRect(const OpenMenu& o, int16_t item) {
    const int16_t top = static_cast<int16_t>(o.box.top + (item - 1) * kTbxMenuItemHeight);
    return TbxRect16{top, o.box.left, static_cast<int16_t>(top + kTbxMenuItemHeight), o.box.right};
}

void drawItem(const OpenMenu& o, const MenuData& m, int16_t item) {
    const Item& i = m.items[static_cast<size_t>(item - 1)];
    const TbxRect16 r = itemRect(o, item);
    TbxRectErase(r);
    if (isSeparator(i)) {
        TbxSetPenPattern(kTbxGrayPattern);
        TbxPenMoveTo(r.left, static_cast<int16_t>(r.top + 8));
        TbxPenLineTo(static_cast<int16_t>(r.right - 1), static_cast<int16_t>(r.top + 8));
        TbxPenReset();
        return;
    }
    const bool enabled = itemEnabled(m, item);
    TbxSetForeColorRGB(enabled ? TbxRGBColor{0, 0, 0} : kGrey);
    TbxSetTextStyle(i.style);
    const int16_t base = static_cast<int16_t>(r.top + 12);
    if (i.mark == kTbxCheckMark) {
        TbxPenMoveTo(static_cast<int16_t>(r.left + 3), static_cast<int16_t>(r.top + 8));
        TbxPenLineTo(static_cast<int16_t>(r.left + 5), static_cast<int16_t>(r.top + 11));
        TbxPenLineTo(static_cast<int16_t>(r.left + 10), static_cast<int16_t>(r.top + 4));
    } else if (i.mark == kTbxMixedMark) {
        TbxPenMoveTo(static_cast<int16_t>(r.left + 3), static_cast<int16_t>(r.top + 8));
        TbxPenLineTo(static_cast<int16_t>(r.left + 9), static_cast<int16_t>(r.top + 8));
    } else if (i.mark != 0 && i.key != kTbxSubmenuKey) {
        TbxPenMoveTo(static_cast<int16_t>(r.left + 2), base);
        TbxDrawChar(i.mark);
    }
    drawText(i.text, static_cast<int16_t>(r.left + 14), base);
    // Back to plain before the command key is drawn, so the item's style touches its text alone.
    TbxSetTextStyle(kTbxPlain);
    if (i.key == kTbxSubmenuKey) {
        // A small triangle pointing right.
        for (int16_t k = 0; k < 4; ++k) {
            TbxPenMoveTo(static_cast<int16_t>(r.right - 12 + k), static_cast<int16_t>(r.top + 4 + k));
            TbxPenLineTo(static_cast<int16_t>(r.right - 12 + k), static_cast<int16_t>(r.top + 11 - k));
        }
    } else if (i.key > 32) {
        const std::string key = std::string("Ctrl+") + static_cast<char>(i.key);
        drawText(key, static_cast<int16_t>(r.right - 44), base);
    }
    TbxSetForeColorRGB({0, 0, 0});
    // Inverting comes last, over the finished item; hiliteItem later undoes it by inverting the
    // same rectangle.
    if (item == o.hilited) TbxRectInvert(r);
}

// Opens a menu near the given place: measures it, moves it onto the screen, saves the pixels below
// and draws it. False for an unknown or empty menu, or when the pixels cannot be saved; nothing
// has been drawn then.
bool openMenu(OpenMenu& o, int16_t menuId, int16_t top, int16_t left) {
    MenuData m;
    if (!read(handleOf(menuId), m) || m.items.empty()) return false;
    // Brings the stored width up to date before it is read back from offset 2 of the record.
    TbxMenuRecalcSize(menuId);
    const TbxHandle record = handleOf(menuId);
    TbxByteCursor in(TbxBlockPointer(record), static_cast<size_t>(TbxBlockGetSize(record)));
    in.seek(2);
    const auto width = static_cast<int16_t>(in.u16be());
    const int16_t height = static_cast<int16_t>(m.items.size() * kTbxMenuItemHeight);
    const TbxRect16 screen = TbxScreenBounds();
    // Kept on the screen: moved left and up when it would pass the right or bottom edge.
    left = std::min<int16_t>(left, static_cast<int16_t>(screen.right - width - 3));
    top = std::min<int16_t>(top, static_cast<int16_t>(screen.bottom - height - 3));
    // The top is limited last, so a menu too tall for the screen keeps its first items visible
    // below the bar and runs off the bottom.
    top = std::max<int16_t>(top, static_cast<int16_t>(TbxMenuBarHeight()));
    // Leaves one pixel at the screen's left edge for the frame.
    left = std::max<int16_t>(left, 1);
    o.menuId = menuId;
    o.box = TbxRect16{top, left, static_cast<int16_t>(top + height), static_cast<int16_t>(left + width)};
    // One pixel more at the top and left for the frame, two at the bottom and right for frame and
    // shadow. On a screen 640 wide, a menu 100 wide asked for at 600 starts at 537, its box ends
    // at 637 and the saved area at 639.
    o.savedRect = TbxRect16{static_cast<int16_t>(top - 1), static_cast<int16_t>(left - 1),
                            static_cast<int16_t>(o.box.bottom + 2), static_cast<int16_t>(o.box.right + 2)};
    TbxRect16 clipped;
    TbxRectIntersect(o.savedRect, screen, clipped);
    o.savedRect = clipped;
    o.hilited = 0;
    if (TbxOffscreenWorldCreate(o.saved, 32, o.savedRect) != kTbxNoError) return false;
    // Must come before any drawing, or the menu itself would be saved as the background.
    TbxPixelsCopy(TbxScreenPixels(), TbxOffscreenWorldPixelMap(o.saved), o.savedRect, o.savedRect, kTbxSrcCopy, 0);
    OnScreen on;
    TbxRect16 frame{static_cast<int16_t>(top - 1), static_cast<int16_t>(left - 1), static_cast<int16_t>(o.box.bottom + 1),
                    static_cast<int16_t>(o.box.right + 1)};
    TbxRectFrame(frame);
    // The shadow: one column to the right and one row below, both starting two pixels in from the
    // frame's corner.
    TbxRectPaint(TbxRect16{static_cast<int16_t>(frame.top + 2), frame.right, static_cast<int16_t>(frame.bottom + 1),
                           static_cast<int16_t>(frame.right + 1)});
    TbxRectPaint(TbxRect16{frame.bottom, static_cast<int16_t>(frame.left + 2), static_cast<int16_t>(frame.bottom + 1),
                           static_cast<int16_t>(frame.right + 1)});
    for (int16_t item = 1; item <= static_cast<int16_t>(m.items.size()); ++item) drawItem(o, m, item);
    return true;
}

void closeMenu(OpenMenu& o) {
    if (o.saved == 0) return;
    OnScreen on;  // not through whichever window's port is current: it shares the screen's pixels
    TbxPixelsCopy(TbxOffscreenWorldPixelMap(o.saved), TbxScreenPixels(), o.savedRect, o.savedRect, kTbxSrcCopy, 0);
    TbxOffscreenWorldDispose(o.saved);
    o.saved = 0;
}

// Inverting a rectangle twice restores it, so the old item is inverted back and the new one
// inverted. o.hilited must match what is on the screen, which is why an unchanged item returns
// early.
void hiliteItem(OpenMenu& o, int16_t item) {
    if (o.hilited == item) return;
    OnScreen on;
    if (o.hilited != 0) TbxRectInvert(itemRect(o, o.hilited));
    o.hilited = item;
    if (item != 0) TbxRectInvert(itemRect(o, item));
}

// One pass of the tracking shared by the bar and pop-ups: the menus follow the mouse at p. open
// holds the open menus, the first one the bar's (or the pop-up); a menu's submenu opens beside the
// item that names it. Answers the command of the enabled item under the mouse, else 0.
int32_t followMouse(std::vector<OpenMenu>& open, bool fromBar, TbxPoint16 p) {
    if (fromBar && p.v < TbxMenuBarHeight()) {
        for (const TitleSlot& slot : titleSlots()) {
            // The title already highlighted is skipped, so resting on it does not close and reopen
            // its menu.
            if (!TbxPointInRect(p, slot.r) || slot.menuId == tables().hilited) continue;
            while (!open.empty()) {
                closeMenu(open.back());
                open.pop_back();
            }
            TbxMenuHiliteTitle(slot.menuId);
            OpenMenu o;
            MenuData m;
            // A disabled or empty menu has its title highlighted but nothing pulled down.
            if (read(handleOf(slot.menuId), m) && (m.enableWord & 1) != 0 &&
                openMenu(o, slot.menuId, TbxMenuBarHeight(), static_cast<int16_t>(slot.r.left)))
                open.push_back(o);
        }
    }
    // The deepest open menu under the mouse.
    int found = -1;
    // Searched from the deepest, because a submenu overlaps the right edge of its parent by two
    // pixels and lies on top there.
    for (int k = static_cast<int>(open.size()) - 1; k >= 0 && found < 0; --k)
        if (TbxPointInRect(p, open[static_cast<size_t>(k)].box)) found = k;
    if (found < 0) {
        // Outside every menu: the deepest open menu loses its highlight, submenus stay.
        if (!open.empty()) hiliteItem(open.back(), 0);
        return 0;
    }
    // Menus deeper than the one under the mouse are closed; the submenu of the item pointed at is
    // opened again below.
    while (static_cast<int>(open.size()) > found + 1) {
        closeMenu(open.back());
        open.pop_back();
    }
    OpenMenu& here = open[static_cast<size_t>(found)];
    MenuData m;
    read(handleOf(here.menuId), m);
    // Height within the box to item number: the first item's rows give 1, the next item's rows 2.
    const int16_t item = static_cast<int16_t>((p.v - here.box.top) / kTbxMenuItemHeight + 1);
    const bool enabled = item >= 1 && item <= static_cast<int16_t>(m.items.size()) && itemEnabled(m, item);
    hiliteItem(here, enabled ? item : 0);
    if (!enabled) return 0;
    const Item& it = m.items[static_cast<size_t>(item - 1)];
    // The command holds the menu id above and the item below: menu 129, item 3 is 0x00810003.
    if (it.key != kTbxSubmenuKey) return (int32_t{here.menuId} << 16) | item;
    OpenMenu sub;
    const TbxRect16 r = itemRect(here, item);
    // push_back may move the vector's elements, so here must not be used after this line; its
    // rectangle was taken before.
    if (openMenu(sub, it.mark, r.top, static_cast<int16_t>(r.right - 2))) open.push_back(sub);
    return 0;
}

// A click that leaves the menu open: press and release within the double-click time and this many
// pixels of each other.
constexpr int kClickSlop = 4;

// Horizontal and vertical distance are tested separately: 4 pixels is still near, 5 on either axis
// is far.
bool farFrom(TbxPoint16 a, TbxPoint16 b) { return std::abs(a.h - b.h) > kClickSlop || std::abs(a.v - b.v) > kClickSlop; }

// Follows the mouse from a press until its release; the command of the item released on, else 0.
// moved is set when the mouse went farther than a click's slop from start.
int32_t trackHeld(std::vector<OpenMenu>& open, bool fromBar, TbxPoint16 start, bool& moved) {
    int32_t chosen = 0;
    // Every pass handles where the mouse is now; the pass after the release gives the choice.
    for (bool down = true;;) {
        const TbxPoint16 p = TbxMouseGetGlobal();
        // Stays set once the mouse has strayed, so coming back to the start does not make it a
        // click again.
        if (farFrom(p, start)) moved = true;
        chosen = followMouse(open, fromBar, p);
        if (!down) break;
        down = TbxMouseStillDown();
    }
    tbxEventsEndTracking();
    return chosen;
}

// Moves the highlight of the menu by step items, over separators and disabled items, wrapping
// around; from no highlight, down starts at the first item and up at the last.
void stepHighlight(OpenMenu& o, int step) {
    MenuData m;
    if (!read(handleOf(o.menuId), m) || m.items.empty()) return;
    const int count = static_cast<int>(m.items.size());
    // Starts one place before the first item or one after the last. With three items and no
    // highlight, up goes from 4 to 3, and down from item 3 wraps to 1.
    int item = o.hilited != 0 ? o.hilited : step > 0 ? 0 : count + 1;
    // One round at most, so a menu with nothing to choose keeps its highlight as it is instead of
    // looping forever.
    for (int tries = 0; tries < count; ++tries) {
        item = ((item - 1 + step) % count + count) % count + 1;
        if (!isSeparator(m.items[static_cast<size_t>(item - 1)]) && itemEnabled(m, static_cast<int16_t>(item))) {
            hiliteItem(o, static_cast<int16_t>(item));
            return;
        }
    }
}

// The bar's title step places from the one highlighted, its menu pulled down in place of those open.
void stepTitle(std::vector<OpenMenu>& open, int step) {
    const std::vector<TitleSlot> slots = titleSlots();
    if (slots.empty()) return;
    int at = 0;
    for (size_t k = 0; k < slots.size(); ++k)
        if (slots[k].menuId == tables().hilited) at = static_cast<int>(k);
    const int count = static_cast<int>(slots.size());
    // The added count keeps the remainder from being negative: from the first of three titles,
    // step -1 gives index 2, the last.
    const TitleSlot& next = slots[static_cast<size_t>(((at + step) % count + count) % count)];
    while (!open.empty()) {
        closeMenu(open.back());
        open.pop_back();
    }
    // Done after the old menus are closed, and even when the next menu is disabled, so that the
    // arrow keys can pass over it.
    TbxMenuHiliteTitle(next.menuId);
    OpenMenu o;
    MenuData m;
    if (read(handleOf(next.menuId), m) && (m.enableWord & 1) != 0 &&
        openMenu(o, next.menuId, TbxMenuBarHeight(), static_cast<int16_t>(next.r.left)))
        open.push_back(o);
}

// The highlighted item of the deepest menu: its command, or its submenu opened with the first
// item highlighted (0 then).
int32_t takeHighlighted(std::vector<OpenMenu>& open) {
    // Needs at least one open menu, which its callers check first. No test for enabled is needed,
    // since the tracking highlights enabled items alone.
    OpenMenu& o = open.back();
    MenuData m;
    if (o.hilited == 0 || !read(handleOf(o.menuId), m) || o.hilited > static_cast<int16_t>(m.items.size())) return 0;
    const Item& it = m.items[static_cast<size_t>(o.hilited - 1)];
    if (it.key != kTbxSubmenuKey) return (int32_t{o.menuId} << 16) | o.hilited;
    OpenMenu sub;
    const TbxRect16 r = itemRect(o, o.hilited);
    if (openMenu(sub, it.mark, r.top, static_cast<int16_t>(r.right - 2))) {
        // The reference o may be invalid from here on, which is why the new menu is reached
        // through open.back().
        open.push_back(sub);
        stepHighlight(open.back(), 1);
    }
    return 0;
}

// The menus stay down after a click that did not move, following the mouse without the button,
// until the next click: released on an enabled item it chooses it; anywhere else it closes them
// (a click on another title of the bar pulls that one down and it stays). While they are down the
// arrow keys move the highlight (left and right: out of a submenu, into one, along the bar),
// Return or Enter chooses and Escape closes. A host that quits, or one whose clock stands still
// with no input to come, closes them too.
int32_t stayOpen(std::vector<OpenMenu>& open, bool fromBar) {
    // Other kinds of event stay queued for the program.
    constexpr uint16_t kMask = (1u << kTbxMouseDown) | (1u << kTbxKeyDown) | (1u << kTbxAutoKey);
    // A wait of a tick may end a little short of the next tick, so only many waits in a row that
    // neither bring input nor move the clock tell a clock that stands still.
    constexpr int kStillWaits = 60;
    int32_t chosen = 0;
    int stillWaits = 0;
    for (bool staying = true; staying && !TbxHostHasQuit();) {
        const uint32_t before = TbxTicksSinceStart();
        const TbxPoint16 was = TbxMouseGetGlobal();
        TbxEvent e{};
        if (!TbxNextEventWithSleep(kMask, &e, 1, 0)) {
            const TbxPoint16 p = TbxMouseGetGlobal();
            const bool moved = p.h != was.h || p.v != was.v;
            if (moved) followMouse(open, fromBar, p);
            // Input or a moved mouse or clock starts the count again; 60 waits in a row without
            // any of them end the loop, so a stopped clock cannot hang it.
            stillWaits = moved || TbxTicksSinceStart() != before ? 0 : stillWaits + 1;
            staying = stillWaits < kStillWaits;
            continue;
        }
        stillWaits = 0;
        if (e.what == kTbxMouseDown) {
            // Remembered before tracking changes the highlight, to tell a click on another title
            // from one on the same title, which closes the menus.
            const int16_t title = tables().hilited;
            const uint32_t pressed = TbxTicksSinceStart();
            bool moved = false;
            chosen = trackHeld(open, fromBar, e.where, moved);
            const bool click = !moved && TbxTicksSinceStart() - pressed <= TbxDoubleClickTime();
            // Stays down after a short, unmoved click in the bar that chose nothing and lit a
            // different title.
            staying = chosen == 0 && click && fromBar && e.where.v < TbxMenuBarHeight() && tables().hilited != title &&
                      tables().hilited != 0;
            continue;
        }
        switch (static_cast<uint8_t>(e.message & 0xFF)) {
        case kTbxUpArrowChar:
            if (!open.empty()) stepHighlight(open.back(), -1);
            break;
        case kTbxDownArrowChar:
            if (!open.empty()) stepHighlight(open.back(), 1);
            break;
        case kTbxLeftArrowChar:
            // A submenu closes back to its parent; with one menu or none open, left goes to the
            // neighbouring title, which a pop-up does not have.
            if (open.size() > 1) {
                closeMenu(open.back());
                open.pop_back();
            } else if (fromBar) {
                stepTitle(open, -1);
            }
            break;
        case kTbxRightArrowChar: {
            bool intoSubmenu = false;
            if (!open.empty() && open.back().hilited != 0) {
                MenuData m;
                read(handleOf(open.back().menuId), m);
                const auto index = static_cast<size_t>(open.back().hilited - 1);
                intoSubmenu = index < m.items.size() && m.items[index].key == kTbxSubmenuKey;
            }
            // The result can be dropped: the item is known to name a submenu, so this opens it and
            // answers 0.
            if (intoSubmenu) takeHighlighted(open);
            else if (fromBar) stepTitle(open, 1);
            break;
        }
        case kTbxReturnChar:
        case kTbxEnterChar:
            if (!open.empty()) chosen = takeHighlighted(open);
            // Return on a submenu item opens it and keeps the menus down; with nothing highlighted
            // it leaves them down too.
            staying = chosen == 0;
            break;
        case kTbxEscapeChar: staying = false; break;
        default: break;
        }
    }
    // The releases of the keys taken here are not the program's.
    TbxEventsFlush(1u << kTbxKeyUp, 1u << kTbxMouseDown);
    return chosen;
}

// Tracks from a press until the menus close: held and released on an item, or, after a click
// that did not move, left open until the next click or key.
int32_t track(std::vector<OpenMenu>& open, bool fromBar) {
    // The reference point for telling a click from a drag. It is the mouse's place now, not the
    // place of the press event.
    const TbxPoint16 start = TbxMouseGetGlobal();
    const uint32_t pressed = TbxTicksSinceStart();
    bool moved = false;
    int32_t chosen = trackHeld(open, fromBar, start, moved);
    const bool click = !moved && TbxTicksSinceStart() - pressed <= TbxDoubleClickTime();
    // Something must be showing for the menus to stay. For the bar a lit title is enough, as with
    // a disabled menu that pulls nothing down.
    if (chosen == 0 && click && !TbxHostHasQuit() && (!open.empty() || (fromBar && tables().hilited != 0)))
        chosen = stayOpen(open, fromBar);
    if (TbxHostHasQuit()) chosen = 0;  // nobody let go over the item
    // Last opened first: a submenu may have saved pixels of its parent, so the reverse order would
    // paint parts of a closed menu back.
    while (!open.empty()) {
        closeMenu(open.back());
        open.pop_back();
    }
    return chosen;
}

}  // namespace

// Frees the menu blocks and empties the lists, highlight and posted commands. Handles the program
// still holds are invalid afterwards. The draw and beep counts go on.
void TbxMenusInit() {
    for (auto& [id, menu] : tables().menus) TbxBlockDispose(menu);
    const int32_t draws = tables().draws, beeps = tables().beeps;
    tables() = MenuTables{};
    tables().draws = draws;
    tables().beeps = beeps;
}

void TbxMenuClearAll() { TbxMenusInit(); }

// An id already in use keeps its handle, but its record starts over: the new title, no items,
// everything enabled. 0 when no block can be had. The menu is not in the bar until TbxMenuInsert.
TbxMenu TbxMenuNew(int16_t menuId, const TbxPStr* title) {
    TbxMenu menu = handleOf(menuId);
    if (menu == 0) {
        menu = TbxBlockNew(kHeaderSize + 2);
        if (menu == 0) return 0;
        tables().menus[menuId] = menu;
    }
    MenuData m;
    m.id = menuId;
    m.title = textOf(title);
    write(menu, m);
    return menu;
}

TbxMenu TbxMenuFromResource(int16_t resourceId) {
    const TbxHandle data = TbxResourceByTypeAndId(tbxFourCC("MENU"), resourceId);
    if (data == 0) return 0;
    TbxMenuTemplate t;
    if (!tbxReadMenuTemplate(TbxBlockPointer(data), TbxBlockGetSize(data), t, resourceId)) return 0;
    // The id inside the template decides, and TbxMenuNew empties an existing menu of that id, so
    // loading twice does not double the items.
    const TbxMenu menu = TbxMenuNew(t.id, t.title);
    MenuData m;
    if (menu == 0 || !read(menu, m)) return 0;
    // Taken over whole with the items added directly; insertItems would shift its bits.
    m.enableWord = t.enableWord;
    for (const TbxMenuTemplateItem& i : t.items)
        m.items.push_back(Item{std::string(reinterpret_cast<const char*>(i.text + 1), i.text[0]), i.icon, i.key, i.mark,
                               i.style});
    write(menu, m);
    return menu;
}

void TbxMenuDispose(int16_t menuId) {
    // Off the lists and the highlight first, so that no list names a menu whose block is gone.
    TbxMenuRemove(menuId);
    auto& menus = tables().menus;
    auto it = menus.find(menuId);
    if (it == menus.end()) return;
    TbxBlockDispose(it->second);
    menus.erase(it);
}

// Finds a menu that has been inserted, in the bar or as a submenu or pop-up; TbxMenuGetById also
// finds one that exists without being inserted.
TbxMenu TbxMenuFindInList(int16_t menuId) {
    const MenuTables& t = tables();
    const bool listed = std::find(t.bar.begin(), t.bar.end(), menuId) != t.bar.end() ||
                        std::find(t.hierarchical.begin(), t.hierarchical.end(), menuId) != t.hierarchical.end();
    return listed ? handleOf(menuId) : 0;
}

TbxMenu TbxMenuGetById(int16_t menuId) { return handleOf(menuId); }

// Ignores a handle that is not the table's own for the id in its record, and a menu already
// inserted. beforeId -1 files it as a submenu or pop-up.
void TbxMenuInsert(TbxMenu menu, int16_t beforeId) {
    MenuData m;
    if (menu == 0 || !read(menu, m) || handleOf(m.id) != menu) return;
    MenuTables& t = tables();
    if (TbxMenuFindInList(m.id) != 0) return;
    if (beforeId == -1) {
        t.hierarchical.push_back(m.id);
        return;
    }
    // When no bar menu has the id beforeId, find gives the end and the menu goes last.
    auto at = std::find(t.bar.begin(), t.bar.end(), beforeId);
    t.bar.insert(at, m.id);
}

// The menu and its block live on, so it can be inserted again later. The bar is not redrawn here.
void TbxMenuRemove(int16_t menuId) {
    MenuTables& t = tables();
    std::erase(t.bar, menuId);
    std::erase(t.hierarchical, menuId);
    if (t.hilited == menuId) t.hilited = 0;
}

void TbxMenuBarClear() {
    tables().bar.clear();
    tables().hierarchical.clear();
    tables().hilited = 0;
}

void TbxMenuItemAppend(int16_t menuId, const TbxPStr* text) {
    edit(menuId, [&](MenuData& m) { insertItems(m, m.items.size(), parseItems(textOf(text))); });
}

// afterItem 0 or less puts the items first. Items count from 1 and positions from 0, so "after
// item 2" is position 2 without any conversion.
void TbxMenuItemInsert(int16_t menuId, const TbxPStr* text, int16_t afterItem) {
    edit(menuId, [&](MenuData& m) { insertItems(m, static_cast<size_t>(std::max<int16_t>(afterItem, 0)), parseItems(textOf(text))); });
}

void TbxMenuItemDelete(int16_t menuId, int16_t item) {
    edit(menuId, [&](MenuData& m) {
        if (item < 1 || item > static_cast<int16_t>(m.items.size())) return;
        m.items.erase(m.items.begin() + (item - 1));
        if (item <= 31) {
            const uint32_t low = (1u << item) - 1;
            // The bits above the deleted item move down one. Deleting item 1 from binary 11101
            // keeps bit 0 and gives 1111 below the new top bit.
            const uint32_t high = (m.enableWord >> 1) & ~low;
            m.enableWord = (m.enableWord & low) | high | 0x80000000u;  // a new item 31 is enabled
        }
    });
}

// Adds the named resources of a type as enabled items, in index order; those without a name are
// skipped.
void TbxMenuAppendResourceNames(int16_t menuId, TbxFourCC type) {
    const int16_t count = TbxCountResourcesAllFiles(type);
    for (int16_t index = 1; index <= count; ++index) {
        uint8_t name[256] = {0};
        TbxResourceNameByIndexAllFiles(type, index, name);
        if (name[0] == 0) continue;
        edit(menuId, [&](MenuData& m) {
            // Built without parseItems, so that a slash or parenthesis in a resource name stays
            // part of the name.
            Item item;
            item.text = textOf(name);
            insertItems(m, m.items.size(), {{item, false}});
        });
    }
}

int16_t TbxMenuCountItems(int16_t menuId) {
    MenuData m;
    return read(handleOf(menuId), m) ? static_cast<int16_t>(m.items.size()) : 0;
}

// The text is taken as it is, without metacharacters, and the item's key, mark and style stay.
void TbxMenuSetItemText(int16_t menuId, int16_t item, const TbxPStr* text) {
    edit(menuId, [&](MenuData& m) {
        if (item >= 1 && item <= static_cast<int16_t>(m.items.size())) m.items[static_cast<size_t>(item - 1)].text = textOf(text);
    });
}

// The buffer must have room for a length byte and up to 255 characters. It gets an empty string
// for an unknown menu or item.
void TbxMenuItemGetText(int16_t menuId, int16_t item, TbxPStr* text) {
    if (text == nullptr) return;
    text[0] = 0;
    MenuData m;
    if (!read(handleOf(menuId), m) || item < 1 || item > static_cast<int16_t>(m.items.size())) return;
    const std::string& s = m.items[static_cast<size_t>(item - 1)].text;
    text[0] = static_cast<uint8_t>(s.size());
    std::memcpy(text + 1, s.data(), s.size());
}

namespace {

// For fields that may change the menu's width: it goes through edit, so the record is measured
// again. An item out of range changes nothing.
template <typename Field>
void setItemField(int16_t menuId, int16_t item, Field field) {
    edit(menuId, [&](MenuData& m) {
        if (item >= 1 && item <= static_cast<int16_t>(m.items.size())) field(m.items[static_cast<size_t>(item - 1)]);
    });
}

// The enable word and an item's mark have fixed sizes: changing them needs no new measure, so they
// are written in place, found by a walk of the record bounded by its size (null when the menu or
// the item is not there).
uint8_t* enableWordOf(int16_t menuId) {
    // The answer points into the block at offset 10, behind id, width, height and procedure. Use
    // it at once; an edit may resize the block.
    const TbxMenu menu = handleOf(menuId);
    uint8_t* p = menu != 0 ? TbxBlockPointer(menu) : nullptr;
    if (p == nullptr || TbxBlockGetSize(menu) < kHeaderSize + 2) return nullptr;
    return p + 10;
}

uint8_t* markOf(int16_t menuId, int16_t item) {
    const TbxMenu menu = handleOf(menuId);
    uint8_t* p = menu != 0 ? TbxBlockPointer(menu) : nullptr;
    if (p == nullptr || item < 1) return nullptr;
    const size_t size = static_cast<size_t>(std::max(TbxBlockGetSize(menu), 0));
    size_t at = kHeaderSize;
    if (at >= size) return nullptr;
    // With the title "File" the first item starts at 14 + 1 + 4 = 19. If it is "Open", its mark
    // lies at 19 + 5 + 2 = 26.
    at += 1 + p[at];  // the title
    for (int16_t k = 1;; ++k) {
        // Reaching the end of the block or the closing zero means the item number is past the last
        // item.
        if (at >= size || p[at] == 0) return nullptr;
        const size_t text = 1 + size_t(p[at]);
        if (at + text + 4 > size) return nullptr;
        if (k == item) return p + at + text + 2;  // after the icon and the command key
        at += text + 4;
    }
}

uint32_t wordAt(const uint8_t* w) {
    return (uint32_t(w[0]) << 24) | (uint32_t(w[1]) << 16) | (uint32_t(w[2]) << 8) | uint32_t(w[3]);
}

void putWordAt(uint8_t* w, uint32_t v) {
    for (int i = 0; i < 4; ++i) w[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// A copy of the item, or a blank one for an unknown menu or item, so the getters answer 0 then.
Item itemOf(int16_t menuId, int16_t item) {
    MenuData m;
    if (!read(handleOf(menuId), m) || item < 1 || item > static_cast<int16_t>(m.items.size())) return Item{};
    return m.items[static_cast<size_t>(item - 1)];
}

}  // namespace

// Unchecking clears whatever mark was there. Not for submenu items, whose mark byte names the
// submenu.
void TbxMenuItemCheck(int16_t menuId, int16_t item, bool checked) {
    if (uint8_t* mark = markOf(menuId, item)) *mark = checked ? kTbxCheckMark : 0;
}
void TbxMenuSetItemMark(int16_t menuId, int16_t item, uint8_t mark) {
    if (uint8_t* at = markOf(menuId, item)) *at = mark;
}
uint8_t TbxMenuGetItemMark(int16_t menuId, int16_t item) { return itemOf(menuId, item).mark; }
// Rewrites the record, unlike the mark setters, because a command key needs extra width.
void TbxMenuSetItemKey(int16_t menuId, int16_t item, uint8_t key) {
    setItemField(menuId, item, [&](Item& i) { i.key = key; });
}
uint8_t TbxMenuGetItemKey(int16_t menuId, int16_t item) { return itemOf(menuId, item).key; }

// Item 0 enables the menu as a whole. Items past 31 have no bit and are ignored. Nothing is
// redrawn here.
void TbxMenuItemEnable(int16_t menuId, int16_t item) {
    if (item < 0 || item > 31) return;
    if (uint8_t* word = enableWordOf(menuId)) putWordAt(word, wordAt(word) | (1u << item));
}

void TbxMenuItemDisable(int16_t menuId, int16_t item) {
    if (item < 0 || item > 31) return;
    if (uint8_t* word = enableWordOf(menuId)) putWordAt(word, wordAt(word) & ~(1u << item));
}

// Tests the one bit, with item 0 for the menu itself; items past 31 count as enabled. Unlike
// itemEnabled it looks neither at the menu's bit for an item nor at separators.
bool TbxMenuItemIsEnabled(int16_t menuId, int16_t item) {
    MenuData m;
    if (!read(handleOf(menuId), m) || item < 0) return false;
    return item > 31 || (m.enableWord & (1u << item)) != 0;
}

uint32_t TbxMenuGetEnableWord(int16_t menuId) {
    const uint8_t* word = enableWordOf(menuId);
    return word != nullptr ? wordAt(word) : 0;
}

void TbxMenuSetEnableWord(int16_t menuId, uint32_t word) {
    if (uint8_t* at = enableWordOf(menuId)) putWordAt(at, word);
}

void TbxMenuRecalcSize(int16_t menuId) {
    // The empty change is enough, because write measures every time.
    edit(menuId, [](MenuData&) {});
}

int16_t TbxMenuBarHeightOf() { return TbxMenuBarHeight(); }

void TbxMenuHiliteTitle(int16_t menuId) {
    MenuTables& t = tables();
    if (t.hilited == menuId) return;
    const std::vector<TitleSlot> slots = titleSlots();
    OnScreen on;
    // Inverting turns the old title back and lights the new one. An id with no slot matches
    // nothing, so 0 just clears the highlight.
    for (const TitleSlot& slot : slots)
        if (slot.menuId == t.hilited || slot.menuId == menuId) TbxRectInvert(slot.r);
    // An id outside the bar is stored as 0, so the state matches the screen.
    t.hilited = std::find(t.bar.begin(), t.bar.end(), menuId) != t.bar.end() ? menuId : 0;
}

int16_t TbxMenuHilitedTitle() { return tables().hilited; }

void TbxMenuBarDraw() {
    ++tables().draws;
    drawBar();
}

int32_t TbxMenuBarDrawCount() { return tables().draws; }

int32_t TbxMenuForCommandKey(uint8_t character) {
    // Upper and lower case of A to Z match each other; other characters must be equal.
    auto lower = [](uint8_t c) { return static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); };
    const uint8_t wanted = lower(character);
    // The bar's menus left to right, each followed by the submenus it names.
    std::vector<int16_t> order;
    // Submenus are searched when a bar menu names them and they have been inserted; a submenu
    // named by another submenu is not reached here.
    for (int16_t id : tables().bar) {
        order.push_back(id);
        MenuData m;
        if (!read(handleOf(id), m)) continue;
        for (const Item& i : m.items)
            if (i.key == kTbxSubmenuKey && TbxMenuFindInList(i.mark) != 0) order.push_back(i.mark);
    }
    for (int16_t id : order) {
        MenuData m;
        if (!read(handleOf(id), m) || (m.enableWord & 1) == 0) continue;
        for (size_t k = 0; k < m.items.size(); ++k) {
            const Item& i = m.items[k];
            const int16_t item = static_cast<int16_t>(k + 1);
            // The first enabled match in this order wins, so of two items with the same key a
            // disabled one lets the later one be found.
            if (i.key <= 32 || lower(i.key) != wanted || !itemEnabled(m, item)) continue;
            int16_t title = id;
            if (std::find(tables().bar.begin(), tables().bar.end(), id) == tables().bar.end()) {
                // A submenu's command highlights the bar title it hangs from.
                for (int16_t barId : tables().bar) {
                    MenuData parent;
                    if (!read(handleOf(barId), parent)) continue;
                    for (const Item& pi : parent.items)
                        if (pi.key == kTbxSubmenuKey && pi.mark == id) title = barId;
                }
            }
            // The title stays lit after the return; the program turns it off with
            // TbxMenuHiliteTitle(0) when the command is done.
            TbxMenuHiliteTitle(title);
            return (int32_t{id} << 16) | item;
        }
    }
    return 0;
}

void TbxMenuCommandPost(uint16_t command) {
    // Widens the packed form to the one tracking answers: 0x8105 becomes 0x00810005, menu 129,
    // item 5. Both numbers must fit in a byte.
    tables().posted.push_back(static_cast<int32_t>(((command >> 8) << 16) | (command & 0xFF)));
    tbxEventPostAt(kTbxMouseDown, 0, kTbxPostedMenuPoint);
}

int32_t TbxMenuBarTrack(TbxPoint16 start) {
    auto& posted = tables().posted;
    // A press at the posted point takes the oldest waiting command and tracks nothing. Commands
    // and presses are both queued in order, so they pair up.
    if (start.v == kTbxPostedMenuPoint.v && start.h == kTbxPostedMenuPoint.h && !posted.empty()) {
        const int32_t chosen = posted.front();
        posted.pop_front();
        const int16_t menuId = static_cast<int16_t>(chosen >> 16);
        const bool inBar = std::find(tables().bar.begin(), tables().bar.end(), menuId) != tables().bar.end();
        TbxMenuHiliteTitle(chosen != 0 && inBar ? menuId : 0);
        return chosen;
    }
    std::vector<OpenMenu> open;
    // followMouse skips the title already highlighted, so a title left lit from before would not
    // open its menu.
    TbxMenuHiliteTitle(0);
    // start is not passed on: track reads the mouse itself.
    const int32_t chosen = track(open, true);
    if (chosen == 0) {
        TbxMenuHiliteTitle(0);
    } else {
        // The chosen item's bar title (a submenu's choice: the title it hangs from) stays lit.
    }
    return chosen;
}

int32_t TbxPopupMenuTrack(TbxMenu menu, int16_t top, int16_t left, int16_t item) {
    MenuData m;
    if (menu == 0 || !read(menu, m)) return 0;
    std::vector<OpenMenu> open(1);
    // Raises the menu so that the given item lies at top: item 3 moves it up by two item heights,
    // item 1 or less not at all. openMenu may still move it to fit the screen.
    const int16_t shift = static_cast<int16_t>(std::max<int16_t>(item - 1, 0) * kTbxMenuItemHeight);
    // openMenu looks the menu up again by its id, so it must be in the table; it need not have
    // been inserted.
    if (!openMenu(open[0], m.id, static_cast<int16_t>(top - shift), left)) return 0;
    return track(open, false);
}

void TbxSoundBeep(int16_t) {
    ++tables().beeps;
    tbxHost().beep();
}

int32_t TbxSoundBeepCount() { return tables().beeps; }
