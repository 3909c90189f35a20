/*
 * Builds dialogs and alerts from templates or item lists and handles their events. A dialog is a
 * window with a DialogRecord under the same number: items count from 1, those of the control kinds
 * hold a control, and the edit texts share one editor that setEditItem moves between them. Events
 * go through TbxDialogHandleEvent to handleClick or handleKey, where true means that an enabled
 * item was hit. TbxModalDialog repeats this for the front dialog until a hit, and runAlert makes
 * an alert, runs it that way and disposes of it. Parameter texts, the font for new dialogs and the
 * alert stage are shared by all dialogs.
 */
#include "platform/interaction/tbxdialogmanager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/interaction/tbxevents.h"
#include "platform/drawing/tbxlook.h"
#include "platform/base/tbxmemory.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxregion.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtext.h"

namespace {

// An item's number is its index plus one, so items must keep their places in the vector. The
// control is 0 for the other kinds and also when making it failed.
struct DialogItem {
    TbxDialogTemplateItem t;  // box, kind, disabled, text (static and edit texts), resource id
    TbxControl control = 0;
    bool shown = true;
    TbxUserItemProc proc = nullptr;
};

// The one editor holds the live text of the current edit item; that item's stored text is out of
// date until saveEditText runs. The other edit items have their text in the template copy alone.
struct DialogRecord {
    TbxDialog window = 0;
    std::vector<DialogItem> items;
    int16_t editItem = 0;  // the current edit text
    TbxTextEdit te = nullptr;
    int16_t defaultItem = 1;
    bool hasIcon = false;  // an alert variant's icon
    TbxAlertIcon icon = TbxAlertIcon::Stop;
};

struct DialogTables {
    std::map<TbxDialog, std::unique_ptr<DialogRecord>> dialogs;
    uint8_t params[4][256] = {};
    int16_t font = kTbxSystemFont;
    // The alert shown last and the stage it reached (0 to 3).
    int16_t lastAlert = 0;
    // Counts only while anyAlert is set, as does the number of the last alert.
    int16_t alertStage = 0;
    bool anyAlert = false;
};

// Layer-wide: the dialogs, the parameter texts and the dialog font.
DialogTables& tables() {
    static DialogTables t;
    return t;
}

// Gives null for a window that is not a dialog, which is also how the rest of the code tells the
// two apart.
DialogRecord* recordOf(TbxDialog dialog) {
    auto it = tables().dialogs.find(dialog);
    return it == tables().dialogs.end() ? nullptr : it->second.get();
}

// Accepts a null dialog, so callers can pass the result of recordOf straight in. Item 0, used for
// no item, gives null as well.
DialogItem* itemOf(DialogRecord* d, int16_t item) {
    if (d == nullptr || item < 1 || item > static_cast<int16_t>(d->items.size())) return nullptr;
    return &d->items[static_cast<size_t>(item - 1)];
}

bool isControlKind(uint8_t kind) {
    return kind == kTbxButtonItem || kind == kTbxCheckBoxItem || kind == kTbxRadioButtonItem ||
           kind == kTbxControlItem;
}

bool windowShown(TbxDialog dialog) {
    const TbxWindowRecord* w = TbxWindowRecordOf(dialog);
    return w != nullptr && w->visible;
}

// The dialog's port current for the scope, the previous one put back afterwards.
class InDialog {
public:
    explicit InDialog(TbxDialog dialog) : saved_(TbxPortGetCurrent()) { TbxPortSetCurrent(dialog); }
    ~InDialog() { TbxPortSetCurrent(saved_); }
    InDialog(const InDialog&) = delete;
    InDialog& operator=(const InDialog&) = delete;

private:
    TbxPort saved_;
};

// Makes room for what is drawn around an item's box, such as the frame of an edit text or the ring
// of the default button.
TbxRect16 grown(const TbxRect16& r, int16_t by) {
    TbxRect16 g = r;
    TbxRectInset(g, static_cast<int16_t>(-by), static_cast<int16_t>(-by));
    return g;
}

// A static text with ^0 to ^3 replaced by the parameter texts.
std::string expandParams(const uint8_t* text) {
    std::string out;
    for (int k = 1; k <= text[0]; ++k) {
        const uint8_t c = text[k];
        // With the first parameter text "Notes", "Save ^0?" becomes "Save Notes?". A caret as the
        // last character, or before anything but 0 to 3, is copied as it is. Inserted text is not
        // searched again, so a ^1 inside a parameter stays literal.
        if (c == '^' && k < text[0] && text[k + 1] >= '0' && text[k + 1] <= '3') {
            const uint8_t* p = tables().params[text[k + 1] - '0'];
            out.append(reinterpret_cast<const char*>(p + 1), p[0]);
            ++k;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The editor's text back into the current edit item (the first 255 characters).
void saveEditText(DialogRecord& d) {
    DialogItem* item = itemOf(&d, d.editItem);
    if (item == nullptr || d.te == nullptr) return;
    const int32_t length = std::min<int32_t>(d.te->teLength, 255);
    item->t.text[0] = static_cast<uint8_t>(length);
    if (length > 0) std::memcpy(item->t.text + 1, TbxBlockPointer(d.te->hText), static_cast<size_t>(length));
}

void drawIcon(int16_t id, const TbxRect16& box) {
    const TbxHandle icon = TbxResourceByTypeAndId(tbxFourCC("ICON"), id);
    // An 'ICON' is 32 by 32 pixels of one bit, 128 bytes; a shorter resource counts as missing.
    // Numbers 0 to 2 then fall back to the built-in alert icons, and other numbers draw nothing.
    if (icon != 0 && TbxBlockGetSize(icon) >= 128) {
        uint8_t bits[128];
        std::memcpy(bits, TbxBlockPointer(icon), sizeof bits);
        tbxLookDrawIconBits(bits, box);
    } else if (id >= 0 && id <= 2) {
        tbxLookDrawAlertIcon(static_cast<TbxAlertIcon>(id), box);
    }
}

// Draws one shown item (the dialog's port is current).
void drawItem(DialogRecord& d, int16_t number) {
    DialogItem* item = itemOf(&d, number);
    if (item == nullptr || !item->shown) return;
    const TbxRect16& box = item->t.bounds;
    switch (item->t.kind) {
    case kTbxButtonItem: case kTbxCheckBoxItem: case kTbxRadioButtonItem: case kTbxControlItem:
        TbxControlDraw(item->control);
        if (number == d.defaultItem && item->t.kind == kTbxButtonItem) tbxLookDrawDefaultRing(box);
        break;
    case kTbxStaticTextItem: {
        // Expanded at each drawing while the stored text keeps its carets, so new parameter texts
        // appear the next time the item is drawn.
        const std::string text = expandParams(item->t.text);
        TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), box, 0);
        break;
    }
    case kTbxEditTextItem:
        tbxLookDrawEditFrame(box);
        // The current item is drawn by the editor, which has the newest text and the selection;
        // the others are drawn from their stored text.
        if (number == d.editItem && d.te != nullptr) TbxTextEditUpdate(box, d.te);
        else TbxDrawTextInBox(item->t.text + 1, item->t.text[0], box, 0);
        break;
    case kTbxIconItem:
        drawIcon(item->t.resourceId, box);
        break;
    case kTbxPictureItem:
        if (const TbxHandle picture = TbxResourceByTypeAndId(tbxFourCC("PICT"), item->t.resourceId))
            TbxPictureDraw(picture, box);
        break;
    default:
        // User items are drawn by the program's procedure; without one they stay blank.
        if (item->proc != nullptr) item->proc(d.window, number);
        break;
    }
}

// Erases an item's place and draws it again, when the dialog shows.
void redrawItem(DialogRecord& d, int16_t number) {
    DialogItem* item = itemOf(&d, number);
    // Controls are left out because they redraw themselves whenever they change.
    if (item == nullptr || !windowShown(d.window) || isControlKind(item->t.kind)) return;
    InDialog in(d.window);
    // Three pixels more than the box, the same margin in which TbxDialogFindItem accepts clicks on
    // an edit text. A hidden item is only erased, as drawItem skips it.
    TbxRectErase(grown(item->t.bounds, 3));
    drawItem(d, number);
}

bool isEditable(const DialogItem& item) { return item.t.kind == kTbxEditTextItem && item.shown; }

// Makes item (an edit text, or 0) the current edit text with all of its text selected.
void setEditItem(DialogRecord& d, int16_t number) {
    if (number == d.editItem) return;
    InDialog in(d.window);
    const int16_t old = d.editItem;
    // Read before the editor is deactivated below, so that an active editor is active again on its
    // new item.
    const bool active = d.te != nullptr && d.te->active != 0;
    if (old != 0) {
        // The old text must be saved while editItem still names the old item and before the editor
        // is loaded with the new text.
        saveEditText(d);
        if (d.te != nullptr) TbxTextEditDeactivate(d.te);
    }
    // Changed before the old item is redrawn, so that drawItem takes that item's saved text
    // instead of the editor, which has yet to move.
    d.editItem = number;
    if (old != 0) redrawItem(d, old);
    DialogItem* item = itemOf(&d, number);
    // Comes here for 0 and for numbers out of range. The editor is kept, inactive, for the next
    // edit text.
    if (item == nullptr) {
        d.editItem = 0;
        return;
    }
    // Made for the first edit text and moved to the box of each later one.
    if (d.te == nullptr) d.te = TbxTextEditCreate(item->t.bounds, item->t.bounds);
    if (d.te == nullptr) return;
    d.te->destRect = item->t.bounds;
    d.te->viewRect = item->t.bounds;
    TbxTextEditSetText(item->t.text + 1, item->t.text[0], d.te);
    TbxTextEditSetSelection(0, kTbxTextEditMaxLength, d.te);
    // With no edit text before, there is no earlier state to carry over, so the editor becomes
    // active only if the dialog is in front.
    if (active || (old == 0 && TbxWindowFront() == d.window)) TbxTextEditActivate(d.te);
    redrawItem(d, number);
}

// The next (or, backwards, the previous) shown edit text after from, round the end; 0 for none.
int16_t nextEditItem(const DialogRecord& d, int16_t from, bool backwards) {
    const int16_t count = static_cast<int16_t>(d.items.size());
    // The last step comes back to the starting item, so a lone edit text is its own successor. A
    // dialog without items never enters the loop, which keeps the remainder below from dividing by
    // zero.
    for (int16_t step = 1; step <= count; ++step) {
        int16_t k = backwards ? static_cast<int16_t>(from - step) : static_cast<int16_t>(from + step);
        // Wraps to 1 to count; adding count corrects the negative remainder of C++. With 5 items,
        // 6 gives 5 % 5 + 1 = 1, and 0 gives (-1 + 5) % 5 + 1 = 5.
        k = static_cast<int16_t>(((k - 1) % count + count) % count + 1);
        if (isEditable(d.items[static_cast<size_t>(k - 1)])) return k;
    }
    return 0;
}

// Makes the dialog's items: controls for the control kinds, the editor on the first edit text.
void makeItems(DialogRecord& d, const std::vector<TbxDialogTemplateItem>& items) {
    InDialog in(d.window);
    for (const TbxDialogTemplateItem& t : items) {
        DialogItem item;
        item.t = t;
        switch (t.kind) {
        case kTbxButtonItem: case kTbxCheckBoxItem: case kTbxRadioButtonItem: {
            const int16_t proc = t.kind == kTbxButtonItem     ? kTbxPushButtonProc
                                 : t.kind == kTbxCheckBoxItem ? kTbxCheckBoxProc
                                                              : kTbxRadioButtonProc;
            // Made visible, but nothing is drawn yet because makeDialog keeps the window hidden.
            // The range of 0 to 1 lets a box or radio button be only off or on.
            item.control = TbxControlNew(d.window, t.bounds, t.text, true, 0, 0, 1, proc, 0);
            break;
        }
        case kTbxControlItem:
            item.control = TbxControlFromTemplate(t.resourceId, d.window);
            break;
        default:
            break;
        }
        // Added even when its control could not be made, so the numbers of the items after it
        // still match the template.
        d.items.push_back(item);
    }
    // Runs after all items are in place, because setEditItem works through the vector, which moves
    // its items as it grows.
    for (int16_t k = 1; k <= static_cast<int16_t>(d.items.size()); ++k) {
        if (d.items[static_cast<size_t>(k - 1)].t.kind != kTbxEditTextItem) continue;
        setEditItem(d, k);
        break;
    }
}

TbxDialog makeDialog(const TbxRect16& bounds, const TbxPStr* title, bool visible, int16_t procId, TbxWindow behind,
                     bool goAway, int32_t refCon, const std::vector<TbxDialogTemplateItem>& items) {
    // Created hidden whatever the caller asked for, and shown once its items exist, so the dialog
    // does not appear half built.
    const TbxDialog window = TbxWindowCreate(bounds, title, false, procId, behind, goAway, refCon);
    if (window == 0) return 0;
    TbxWindowRecordOf(window)->windowKind = kTbxDialogKind;
    {
        // The font belongs to the window's port. Later calls of TbxDialogFontSet therefore leave
        // this dialog alone.
        InDialog in(window);
        TbxSetTextFont(tables().font);
    }
    auto made = std::make_unique<DialogRecord>();
    made->window = window;
    DialogRecord& d = *made;
    tables().dialogs[window] = std::move(made);
    makeItems(d, items);
    if (visible) TbxWindowShow(window);
    return window;
}

// False for a missing or unreadable list; the callers then make no dialog at all.
bool readItems(int16_t itemsId, std::vector<TbxDialogTemplateItem>& items) {
    const TbxHandle list = TbxResourceByTypeAndId(tbxFourCC("DITL"), itemsId);
    if (list == 0) return false;
    return tbxReadItemListTemplate(TbxBlockPointer(list), TbxBlockGetSize(list), items, itemsId);
}

TbxPoint16 toLocal(TbxDialog dialog, TbxPoint16 global) {
    InDialog in(dialog);
    const TbxPortRecord* r = TbxPortRecordOf(dialog);
    if (r == nullptr) return global;
    // The port's bounds carry the offset between the two systems. With bounds starting at v -100
    // and h -50, the global point v 120, h 60 becomes v 20, h 10.
    return TbxPoint16{static_cast<int16_t>(global.v + r->bits.bounds.top),
                      static_cast<int16_t>(global.h + r->bits.bounds.left)};
}

// Shows a button held for a moment, as a key pressing it does.
void flash(TbxControl control) {
    TbxControlHilite(control, kTbxInButton);
    TbxWaitTicks(8, nullptr);
    TbxControlHilite(control, 0);
}

// A disabled item still works, so its box can be clicked or its text typed into, but it is not
// reported and the outputs stay as they are. The number must be that of an existing item.
bool hit(const DialogRecord& d, int16_t number, TbxDialog* dialog, int16_t* item) {
    const DialogItem& it = d.items[static_cast<size_t>(number - 1)];
    if (it.t.disabled) return false;
    if (dialog != nullptr) *dialog = d.window;
    if (item != nullptr) *item = number;
    return true;
}

bool handleClick(DialogRecord& d, const TbxEvent& event, TbxDialog* dialog, int16_t* item) {
    const TbxPoint16 local = toLocal(d.window, event.where);
    const int16_t number = TbxDialogFindItem(d.window, local);
    DialogItem* it = itemOf(&d, number);
    if (it == nullptr) return false;
    InDialog in(d.window);
    if (isControlKind(it->t.kind)) {
        // A release outside the part, or a press on a dimmed control, is no hit. The program
        // itself changes the value of a check box or radio button, as tracking leaves it alone.
        if (TbxControlTrack(it->control, local, nullptr) == kTbxNoPart) return false;
    } else if (it->t.kind == kTbxEditTextItem) {
        // Switching items selects the whole text, so the click is passed on afterwards to set the
        // selection where the mouse is.
        setEditItem(d, number);
        if (d.te != nullptr) TbxTextEditClick(local, (event.modifiers & kTbxShiftKey) != 0, d.te);
    }
    return hit(d, number, dialog, item);
}

bool handleKey(DialogRecord& d, const TbxEvent& event, TbxDialog* dialog, int16_t* item) {
    // Command keys are neither typed nor matched to an item here; a program that wants them has to
    // look at the event itself.
    if ((event.modifiers & kTbxCommandKey) != 0) return false;
    const uint8_t c = static_cast<uint8_t>(event.message & 0xFF);
    if (c == kTbxReturnChar || c == kTbxEnterChar) {
        DialogItem* def = itemOf(&d, d.defaultItem);
        // A default item that is hidden, missing or without a control gives null here, and Return
        // or Enter then goes to the edit text like any other key.
        const TbxControlRecord* control = def != nullptr && def->shown ? TbxControlRecordOf(def->control) : nullptr;
        // A dimmed default button lets the key through to the edit text.
        if (control != nullptr && control->hilite < 254) {
            flash(def->control);
            return hit(d, d.defaultItem, dialog, item);
        }
    }
    if (c == kTbxTabChar) {
        const int16_t next = nextEditItem(d, d.editItem, (event.modifiers & kTbxShiftKey) != 0);
        if (next != 0 && next != d.editItem) setEditItem(d, next);
        else if (next != 0 && d.te != nullptr) TbxDialogSelectItemText(d.window, next, 0, kTbxTextEditMaxLength);
        return false;
    }
    if (d.editItem == 0 || d.te == nullptr) return false;
    {
        InDialog in(d.window);
        TbxTextEditKey(c, d.te);
    }
    // Each key typed counts as a hit on an enabled edit text, which ends TbxModalDialog; a
    // disabled one lets the typing go on inside the run.
    return hit(d, d.editItem, dialog, item);
}

DialogRecord* frontDialog() {
    const TbxWindow front = TbxWindowFront();
    return recordOf(front);
}

}  // namespace

void TbxDialogsInit(void*) {
    // Only the shared settings are reset; dialogs that are open stay as they are.
    for (auto& p : tables().params) p[0] = 0;
    tables().font = kTbxSystemFont;
    tables().anyAlert = false;
    tables().alertStage = 0;
}

void TbxDialogFontSet(int16_t font) { tables().font = font; }

void TbxSetAlertTextParams(const TbxPStr* p0, const TbxPStr* p1, const TbxPStr* p2, const TbxPStr* p3) {
    // A null argument keeps the earlier text of that parameter, so clearing one takes an empty
    // string.
    const TbxPStr* given[4] = {p0, p1, p2, p3};
    for (int k = 0; k < 4; ++k)
        if (given[k] != nullptr) std::memcpy(tables().params[k], given[k], static_cast<size_t>(given[k][0]) + 1);
}

TbxDialog TbxDialogNewFromResource(int16_t dialogId, void*, TbxWindow behind) {
    const TbxHandle data = TbxResourceByTypeAndId(tbxFourCC("DLOG"), dialogId);
    if (data == 0) return 0;
    TbxDialogTemplate t;
    if (!tbxReadDialogTemplate(TbxBlockPointer(data), TbxBlockGetSize(data), t, dialogId)) return 0;
    std::vector<TbxDialogTemplateItem> items;
    // The items are read before any window is made, so a damaged list leaves nothing to take down.
    if (!readItems(t.itemsId, items)) return 0;
    return makeDialog(t.bounds, t.title, t.visible, t.procId, behind, t.goAwayFlag, t.refCon, items);
}

std::vector<uint8_t> tbxPStrOf(const std::string& text) {
    // Longer text is cut, as the length byte can count no further than 255.
    const size_t n = std::min<size_t>(text.size(), 255);
    std::vector<uint8_t> p(n + 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p.data() + 1, text.data(), n);
    return p;
}

TbxDialogTemplateItem tbxDialogItemOf(uint8_t kind, TbxRect16 box, const std::string& text, bool disabled) {
    TbxDialogTemplateItem item;
    item.kind = kind;
    item.bounds = box;
    item.disabled = disabled;
    const std::vector<uint8_t> p = tbxPStrOf(text);
    std::memcpy(item.text, p.data(), p.size());
    return item;
}

TbxDialog tbxDialogNewFromItems(const TbxRect16& bounds, const TbxPStr* title, int16_t procId,
                                const std::vector<TbxDialogTemplateItem>& items) {
    // Made hidden, so the caller can still change items before it shows the window.
    return makeDialog(bounds, title, false, procId, -1, false, 0, items);
}

void TbxDialogDispose(TbxDialog dialog) {
    DialogRecord* d = recordOf(dialog);
    if (d == nullptr) return;
    // The editor goes first, while the window it was made for still exists. The record goes last;
    // it owns neither the window nor the controls, only their numbers.
    if (d->te != nullptr) TbxTextEditDispose(d->te);
    TbxWindowDispose(dialog);
    tables().dialogs.erase(dialog);
}

bool TbxIsDialog(TbxWindow window) { return recordOf(window) != nullptr; }

int16_t TbxDialogCountItems(TbxDialog dialog) {
    DialogRecord* d = recordOf(dialog);
    return d != nullptr ? static_cast<int16_t>(d->items.size()) : 0;
}

void TbxDialogItemGet(TbxDialog dialog, int16_t item, int16_t* kind, TbxControl* control, TbxRect16* box) {
    const DialogItem* it = itemOf(recordOf(dialog), item);
    // The disabled flag is added to the kind, so a caller comparing kinds has to mask it out. An
    // unknown item gives zeros, and outputs passed as null are skipped.
    if (kind != nullptr) *kind = it != nullptr ? static_cast<int16_t>(it->t.kind | (it->t.disabled ? kTbxItemDisabled : 0)) : 0;
    if (control != nullptr) *control = it != nullptr ? it->control : 0;
    if (box != nullptr) *box = it != nullptr ? it->t.bounds : TbxRect16{0, 0, 0, 0};
}

void TbxDialogItemSetBox(TbxDialog dialog, int16_t item, const TbxRect16& box) {
    DialogRecord* d = recordOf(dialog);
    DialogItem* it = itemOf(d, item);
    if (it == nullptr) return;
    // Nothing is redrawn here, and the control of a control item keeps its own rectangle, the one
    // that TbxDialogFindItem tests.
    it->t.bounds = box;
    if (item == d->editItem && d->te != nullptr) {
        // The editor has its own copies of the box and must break its lines anew for the new
        // width.
        d->te->destRect = box;
        d->te->viewRect = box;
        TbxTextEditRecalcLines(d->te);
    }
}

void TbxDialogSetUserItem(TbxDialog dialog, int16_t item, TbxUserItemProc proc) {
    if (DialogItem* it = itemOf(recordOf(dialog), item)) it->proc = proc;
}

void TbxDialogItemSetText(TbxDialog dialog, int16_t item, const TbxPStr* text) {
    DialogRecord* d = recordOf(dialog);
    DialogItem* it = itemOf(d, item);
    if (it == nullptr) return;
    static const uint8_t kEmpty[1] = {0};
    if (text == nullptr) text = kEmpty;
    // The text of a control item lives in the control as its title; the template copy is not kept
    // up to date.
    if (isControlKind(it->t.kind)) {
        TbxControlSetTitle(it->control, text);
        return;
    }
    std::memcpy(it->t.text, text, static_cast<size_t>(text[0]) + 1);
    // The editor has to take the new text too, or the next saveEditText would put the old one
    // back.
    if (item == d->editItem && d->te != nullptr) {
        InDialog in(dialog);
        TbxTextEditSetText(text + 1, text[0], d->te);
    }
    redrawItem(*d, item);
}

void TbxDialogItemReadText(TbxDialog dialog, int16_t item, TbxPStr* text) {
    if (text == nullptr) return;
    text[0] = 0;
    DialogRecord* d = recordOf(dialog);
    const DialogItem* it = itemOf(d, item);
    if (it == nullptr) return;
    if (isControlKind(it->t.kind)) {
        TbxControlGetTitle(it->control, text);
        return;
    }
    // Brings in what was typed since the last save. A static text is returned with its carets, not
    // expanded.
    if (item == d->editItem) saveEditText(*d);
    std::memcpy(text, it->t.text, static_cast<size_t>(it->t.text[0]) + 1);
}

void TbxDialogItemGetText(TbxDialog dialog, int16_t item, TbxPStr* text) { TbxDialogItemReadText(dialog, item, text); }

void TbxDialogItemHide(TbxDialog dialog, int16_t item) {
    DialogRecord* d = recordOf(dialog);
    DialogItem* it = itemOf(d, item);
    if (it == nullptr || !it->shown) return;
    if (isControlKind(it->t.kind)) {
        TbxControlHide(it->control);
    } else if (windowShown(dialog)) {
        InDialog in(dialog);
        TbxRectErase(grown(it->t.bounds, 4));
    }
    // Set before the search below, so that nextEditItem cannot choose the item being hidden. If no
    // other edit text is shown it gives 0, and editing stops.
    it->shown = false;
    if (item == d->editItem) setEditItem(*d, nextEditItem(*d, item, false));
}

void TbxDialogItemShow(TbxDialog dialog, int16_t item) {
    DialogRecord* d = recordOf(dialog);
    DialogItem* it = itemOf(d, item);
    if (it == nullptr || it->shown) return;
    // Set before drawing, since drawItem passes over hidden items.
    it->shown = true;
    if (isControlKind(it->t.kind)) TbxControlShow(it->control);
    else redrawItem(*d, item);
    // Takes up editing again when hiding items had left the dialog without a current edit text.
    if (d->editItem == 0 && it->t.kind == kTbxEditTextItem) setEditItem(*d, item);
}

bool TbxDialogItemIsShown(TbxDialog dialog, int16_t item) {
    const DialogItem* it = itemOf(recordOf(dialog), item);
    return it != nullptr && it->shown;
}

void TbxDialogSelectItemText(TbxDialog dialog, int16_t item, int16_t start, int16_t end) {
    DialogRecord* d = recordOf(dialog);
    const DialogItem* it = itemOf(d, item);
    if (it == nullptr || !isEditable(*it)) return;
    // Switching selects the whole text, so the requested range has to be set after it.
    setEditItem(*d, item);
    if (d->te == nullptr) return;
    InDialog in(dialog);
    TbxTextEditSetSelection(start, end, d->te);
    if (windowShown(dialog)) TbxTextEditUpdate(it->t.bounds, d->te);
}

int16_t TbxDialogEditItem(TbxDialog dialog) {
    const DialogRecord* d = recordOf(dialog);
    return d != nullptr ? d->editItem : 0;
}

TbxTextEdit TbxDialogTextEdit(TbxDialog dialog) {
    const DialogRecord* d = recordOf(dialog);
    // The editor outlives the last shown edit text, so it is handed out only while an item is
    // being edited.
    return d != nullptr && d->editItem != 0 ? d->te : nullptr;
}

void TbxDialogSetDefaultItem(TbxDialog dialog, int16_t item) {
    // The number is stored unchecked and the ring is not redrawn. An item that is no button, or 0,
    // simply leaves Return without a button to press.
    if (DialogRecord* d = recordOf(dialog)) d->defaultItem = item;
}

int16_t TbxDialogDefaultItem(TbxDialog dialog) {
    const DialogRecord* d = recordOf(dialog);
    return d != nullptr ? d->defaultItem : 0;
}

int16_t TbxDialogFindItem(TbxDialog dialog, TbxPoint16 point) {
    DialogRecord* d = recordOf(dialog);
    if (d == nullptr) return 0;
    // The lowest number wins where items overlap, the reverse of TbxControlFind, so a large item
    // behind others needs a higher number than they have. Disabled items are found too.
    for (int16_t k = 1; k <= static_cast<int16_t>(d->items.size()); ++k) {
        const DialogItem& it = d->items[static_cast<size_t>(k - 1)];
        if (!it.shown) continue;
        // Controls answer for their own place (a 'CNTL' keeps the template's).
        if (isControlKind(it.t.kind)) {
            const TbxControlRecord* c = TbxControlRecordOf(it.control);
            if (c != nullptr && TbxPointInRect(point, c->rect)) return k;
            continue;
        }
        if (TbxPointInRect(point, it.t.kind == kTbxEditTextItem ? grown(it.t.bounds, 3) : it.t.bounds)) return k;
    }
    return 0;
}

void TbxDialogDrawItems(TbxDialog dialog) {
    DialogRecord* d = recordOf(dialog);
    if (d == nullptr || !windowShown(dialog)) return;
    InDialog in(dialog);
    if (d->hasIcon) tbxLookDrawAlertIcon(d->icon, TbxRect16{10, 20, 42, 52});
    for (int16_t k = 1; k <= static_cast<int16_t>(d->items.size()); ++k) drawItem(*d, k);
}

void TbxDialogUpdate(TbxDialog dialog, TbxRegion region) {
    DialogRecord* d = recordOf(dialog);
    if (d == nullptr || !windowShown(dialog)) return;
    InDialog in(dialog);
    if (d->hasIcon && TbxRectIntersectsRegion(TbxRect16{10, 20, 42, 52}, region))
        tbxLookDrawAlertIcon(d->icon, TbxRect16{10, 20, 42, 52});
    for (int16_t k = 1; k <= static_cast<int16_t>(d->items.size()); ++k)
        if (TbxRectIntersectsRegion(grown(d->items[static_cast<size_t>(k - 1)].t.bounds, 4), region)) drawItem(*d, k);
}

bool TbxDialogIsEvent(const TbxEvent& event) {
    switch (event.what) {
    case kTbxMouseDown: {
        TbxWindow window = 0;
        return TbxWindowFindAtPoint(event.where, &window) == kTbxInContent && TbxIsDialog(window);
    }
    case kTbxUpdateEvent:
    case kTbxActivateEvent:
        // The message of these two events is the window's number.
        return TbxIsDialog(static_cast<TbxWindow>(event.message));
    case kTbxNullEvent:
    case kTbxKeyDown:
    case kTbxAutoKey:
        // Null and key events belong to no window, so they go to the dialog in front, if the front
        // window is one.
        return frontDialog() != nullptr;
    default:
        return false;
    }
}

bool TbxDialogHandleEvent(const TbxEvent& event, TbxDialog* dialog, int16_t* item) {
    // Cleared first, so a false answer leaves no dialog or item from an earlier event.
    if (dialog != nullptr) *dialog = 0;
    if (item != nullptr) *item = 0;
    switch (event.what) {
    case kTbxMouseDown: {
        TbxWindow window = 0;
        if (TbxWindowFindAtPoint(event.where, &window) != kTbxInContent) return false;
        DialogRecord* d = recordOf(window);
        return d != nullptr && handleClick(*d, event, dialog, item);
    }
    case kTbxKeyDown:
    case kTbxAutoKey: {
        DialogRecord* d = frontDialog();
        return d != nullptr && handleKey(*d, event, dialog, item);
    }
    case kTbxUpdateEvent: {
        const TbxDialog window = static_cast<TbxDialog>(event.message);
        if (recordOf(window) == nullptr) return false;
        // Drawing takes place between begin and end, and an update is never reported as a hit.
        TbxWindowUpdateBegin(window);
        TbxDialogDrawItems(window);
        TbxWindowUpdateEnd(window);
        return false;
    }
    case kTbxActivateEvent: {
        DialogRecord* d = recordOf(static_cast<TbxDialog>(event.message));
        if (d == nullptr || d->te == nullptr || d->editItem == 0) return false;
        InDialog in(d->window);
        if ((event.modifiers & kTbxActiveFlag) != 0) TbxTextEditActivate(d->te);
        else TbxTextEditDeactivate(d->te);
        return false;
    }
    case kTbxNullEvent: {
        DialogRecord* d = frontDialog();
        if (d != nullptr && d->te != nullptr && d->editItem != 0) {
            InDialog in(d->window);
            // Null events keep the editor going while nothing else happens, so the program has to
            // pass them on here too.
            TbxTextEditIdle(d->te);
        }
        return false;
    }
    default:
        return false;
    }
}

void TbxModalDialog(TbxModalFilterProc filter, int16_t* item) {
    int16_t hitItem = 0;
    // Without a filter nothing here can act on another window's activate event: it is kept for
    // the program, which gets it when the run ends.
    std::vector<TbxEvent> heldActivates;
    for (;;) {
        // Looked up anew on each pass, since a filter may have closed the dialog or put another in
        // front. With no dialog in front the run ends with item 0.
        DialogRecord* d = frontDialog();
        if (d == nullptr) break;
        TbxEvent event;
        TbxNextEventWithSleep(kTbxModalEvents, &event, 30, 0);
        if (TbxHostHasQuit()) {
            hitItem = 0;
            break;
        }
        // The filter sees each event first. When it answers true the run ends with whatever item
        // it has stored.
        if (filter != nullptr && filter(d->window, &event, &hitItem)) break;
        if (TbxDialogIsEvent(event)) {
            TbxDialog in = 0;
            // A click can also hit an item of another dialog behind this one; that does not end
            // the run, and the item is cleared below.
            if (TbxDialogHandleEvent(event, &in, &hitItem) && in == d->window) break;
            hitItem = 0;
            continue;
        }
        if (event.what == kTbxUpdateEvent) {
            const TbxWindow other = static_cast<TbxWindow>(event.message);
            // An empty begin and end pair answers an update of another window; its content is not
            // drawn here.
            TbxWindowUpdateBegin(other);
            TbxWindowUpdateEnd(other);
        } else if (event.what == kTbxActivateEvent && filter == nullptr) {
            heldActivates.push_back(event);
        } else if (event.what == kTbxMouseDown) {
            // A press outside the content of any dialog has no effect but the beep.
            TbxSoundBeep(5);
        }
    }
    // Reached on every way out of the loop, also on quitting, so held events are not lost.
    tbxWindowsPutBackActivates(heldActivates);
    if (item != nullptr) *item = hitItem;
}

namespace {

// Gives -1 when the alert is missing, unreadable, cannot be made or is not shown at its stage, and
// otherwise the item that ended it. All resources are read before the stage moves, so a broken
// alert does not count as a showing.
int16_t runAlert(int16_t alertId, TbxModalFilterProc filter, const TbxAlertIcon* icon) {
    const TbxHandle data = TbxResourceByTypeAndId(tbxFourCC("ALRT"), alertId);
    if (data == 0) return -1;
    TbxAlertTemplate t;
    if (!tbxReadAlertTemplate(TbxBlockPointer(data), TbxBlockGetSize(data), t, alertId)) return -1;
    std::vector<TbxDialogTemplateItem> items;
    if (!readItems(t.itemsId, items)) return -1;
    // The same alert again moves on a stage (the fourth stays); another starts at the first.
    DialogTables& tabs = tables();
    // One alert run five times in a row passes through the stages 0, 1, 2, 3 and 3.
    tabs.alertStage = tabs.anyAlert && tabs.lastAlert == alertId ? static_cast<int16_t>(std::min(tabs.alertStage + 1, 3)) : 0;
    tabs.lastAlert = alertId;
    tabs.anyAlert = true;
    // The stage's four bits: bit 3 makes item 2 the default, bit 2 shows the alert, bits 0-1 beep.
    const uint16_t stage = (t.stages >> (4 * tabs.alertStage)) & 0xF;
    for (int k = 0; k < (stage & 3); ++k) TbxSoundBeep(3);
    // The beeps and the step to the next stage have already happened when an alert is not to be
    // shown.
    if ((stage & 4) == 0) return -1;
    const TbxPort saved = TbxPortGetCurrent();
    static const uint8_t kNoTitle[1] = {0};
    // Made hidden, so that the default item and the icon are in the record before the first
    // drawing.
    const TbxDialog alert = makeDialog(t.bounds, kNoTitle, false, 1, -1, false, 0, items);
    if (alert == 0) return -1;
    DialogRecord* d = recordOf(alert);
    d->defaultItem = (stage & 8) != 0 ? 2 : 1;
    if (icon != nullptr) {
        d->hasIcon = true;
        d->icon = *icon;
    }
    TbxWindowShow(alert);
    // TbxModalDialog runs whichever dialog is in front, so the alert has to be brought there
    // first.
    TbxWindowSelect(alert);
    int16_t item = 0;
    TbxModalDialog(filter, &item);
    TbxDialogDispose(alert);
    TbxPortSetCurrent(saved);
    return item;
}

}  // namespace

// Without an icon of its own; the template's items can still include one.
int16_t TbxAlertRun(int16_t alertId, TbxModalFilterProc filter) { return runAlert(alertId, filter, nullptr); }

int16_t TbxAlertVariant1(int16_t alertId, TbxModalFilterProc filter) {
    const TbxAlertIcon icon = TbxAlertIcon::Stop;
    return runAlert(alertId, filter, &icon);
}

int16_t TbxAlertVariant2(int16_t alertId, TbxModalFilterProc filter) {
    const TbxAlertIcon icon = TbxAlertIcon::Note;
    return runAlert(alertId, filter, &icon);
}

int16_t TbxAlertVariant3(int16_t alertId, TbxModalFilterProc filter) {
    const TbxAlertIcon icon = TbxAlertIcon::Caution;
    return runAlert(alertId, filter, &icon);
}
