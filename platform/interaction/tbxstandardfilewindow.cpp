#include "platform/interaction/tbxstandardfilewindow.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/interaction/tbxdialogmanager.h"
#include "platform/interaction/tbxevents.h"
#include "platform/drawing/tbxlook.h"
#include "platform/base/tbxmemory.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/base/tbxresources.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/drawing/tbxtext.h"

namespace {

// The dialog's own items, in item order.
enum StandardItem : int16_t {
    kConfirmItem = 1,  // Open or Save, the default
    kCancelItem = 2,
    kPromptItem = 3,
    kFolderItem = 4,   // pop-up of the folder shown and the folders holding it
    kListItem = 5,
    kNameItem = 6,     // save dialogs: the typed name
    kTypeItem = 7,     // pop-up of the file types, when the hook gave any
    kMessageItem = 8,
    kFirstExtraItem = 9,
};

constexpr int16_t kWidth = 360;
constexpr int16_t kStandardHeight = 300;
constexpr int16_t kRowHeight = 16;
constexpr int16_t kRows = 10;
constexpr int16_t kScrollWidth = 16;
constexpr TbxRect16 kListBox{50, 12, 50 + kRows * kRowHeight, 212};
// The menu id of the pop-up while it is tracked.
constexpr int16_t kPopupMenuId = 32100;

std::string fromPStr(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

void drawText(const std::string& text, const TbxRect16& box) {
    TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()), box, 0);
}

// A pop-up's face: a box with a shadow, the chosen entry and a small triangle at its right end.
void drawPopup(const TbxRect16& box, const std::string& text) {
    TbxRectErase(TbxRect16{box.top, box.left, static_cast<int16_t>(box.bottom + 1), static_cast<int16_t>(box.right + 1)});
    const TbxRect16 face{box.top, box.left, static_cast<int16_t>(box.bottom - 1), static_cast<int16_t>(box.right - 1)};
    TbxRectFrame(face);
    TbxPenMoveTo(static_cast<int16_t>(box.left + 1), static_cast<int16_t>(box.bottom - 1));
    TbxPenLineTo(static_cast<int16_t>(box.right - 1), static_cast<int16_t>(box.bottom - 1));
    TbxPenLineTo(static_cast<int16_t>(box.right - 1), static_cast<int16_t>(box.top + 1));
    drawText(text, TbxRect16{static_cast<int16_t>(face.top + 1), static_cast<int16_t>(face.left + 6),
                             static_cast<int16_t>(face.bottom - 1), static_cast<int16_t>(face.right - 18)});
    const int16_t middle = static_cast<int16_t>((face.top + face.bottom) / 2 - 2);
    for (int16_t k = 0; k < 4; ++k) {
        const int16_t v = static_cast<int16_t>(middle + k), right = static_cast<int16_t>(face.right - 7);
        TbxPenMoveTo(static_cast<int16_t>(right - 6 + k), v);
        TbxPenLineTo(static_cast<int16_t>(right - k), v);
    }
}

// A folder's mark in the list: a tabbed box.
void drawFolderMark(int16_t top, int16_t left) {
    TbxRectFrame(TbxRect16{static_cast<int16_t>(top + 4), left, static_cast<int16_t>(top + 13), static_cast<int16_t>(left + 13)});
    TbxPenMoveTo(static_cast<int16_t>(left + 1), static_cast<int16_t>(top + 3));
    TbxPenLineTo(static_cast<int16_t>(left + 5), static_cast<int16_t>(top + 3));
}

// A pop-up menu of the texts (taken literally) shown with `current` over the box; the entry
// chosen (from 0), or -1.
int32_t trackPopup(TbxDialog dialog, const TbxRect16& box, const std::vector<std::string>& texts, int32_t current) {
    if (texts.empty()) return -1;
    static const uint8_t kNoTitle[1] = {0};
    const TbxMenu menu = TbxMenuNew(kPopupMenuId, kNoTitle);
    if (menu == 0) return -1;
    static const uint8_t kPlaceholder[2] = {1, 'x'};
    for (size_t k = 0; k < texts.size() && k < 255; ++k) {
        TbxMenuItemAppend(kPopupMenuId, kPlaceholder);
        TbxMenuSetItemText(kPopupMenuId, static_cast<int16_t>(k + 1), tbxPStrOf(texts[k]).data());
    }
    const int16_t item = static_cast<int16_t>(std::clamp<int32_t>(current, 0, static_cast<int32_t>(texts.size()) - 1) + 1);
    TbxMenuItemCheck(kPopupMenuId, item, true);
    TbxMenuInsert(menu, -1);
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(dialog);
    TbxPoint16 corner{box.top, box.left};
    TbxPointPortToScreen(&corner);
    TbxPortSetCurrent(saved);
    const int32_t chosen = TbxPopupMenuTrack(menu, corner.v, corner.h, item);
    TbxMenuDispose(kPopupMenuId);
    TbxPortSetCurrent(saved);
    return (chosen >> 16) == kPopupMenuId && (chosen & 0xFFFF) != 0 ? (chosen & 0xFFFF) - 1 : -1;
}

// One run of a standard file dialog on the screen.
class FileDialogWindow {
public:
    explicit FileDialogWindow(TbxFileDialog& model) : model_(model) {}
    ~FileDialogWindow() {
        if (dialog_ != 0) TbxDialogDispose(dialog_);
        tbxWindowsPutBackActivates(heldActivates_);
        TbxPortSetCurrent(savedPort_);
    }
    FileDialogWindow(const FileDialogWindow&) = delete;
    FileDialogWindow& operator=(const FileDialogWindow&) = delete;

    bool open();
    bool run(TbxFileReply& reply);

private:
    struct Extra {
        int16_t number;  // the dialog's item
        int16_t id;      // the hook's name for it
        uint8_t kind;
    };

    void addExtras(std::vector<TbxDialogTemplateItem>& items, int16_t& height);
    const Extra* extraOf(int16_t number) const;
    bool isPopup(int16_t number) const;
    TbxRect16 boxOf(int16_t number) const;

    // The model's items into the dialog, and what the person typed back into the model.
    void show();
    void takeTyped();
    void listChanged();
    void drawList();
    void drawPopups();
    void redrawPopup(int16_t number);
    void showMessage();

    // What the person did.
    bool click(const TbxEvent& event, TbxFileReply& reply, bool& done);
    void clickList(TbxPoint16 local, uint32_t when, TbxFileReply& reply, bool& done);
    void choosePopup(int16_t number);
    void moveSelection(int32_t by);
    void selectRow(int32_t row);
    bool confirm(TbxFileReply& reply);
    void hitExtra(int16_t number);

    int32_t rowCount() const { return static_cast<int32_t>(model_.entries().size()); }

    TbxFileDialog& model_;
    TbxPort savedPort_ = TbxPortGetCurrent();
    std::vector<TbxEvent> heldActivates_;  // other windows' activate events met while open
    TbxDialog dialog_ = 0;
    TbxControl scroll_ = 0;
    std::vector<Extra> extras_;
    int32_t top_ = 0;        // the first row shown
    int32_t selected_ = -1;  // the row chosen
    int32_t lastRow_ = -1;
    uint32_t lastWhen_ = 0;
    size_t messagesShown_ = 0;
};

bool FileDialogWindow::open() {
    std::vector<TbxDialogTemplateItem> items;
    const bool save = model_.isSave();
    items.push_back(tbxDialogItemOf(kTbxButtonItem, TbxRect16{150, 240, 170, 340}, save ? "Save" : "Open"));
    items.push_back(tbxDialogItemOf(kTbxButtonItem, TbxRect16{182, 240, 202, 340}, "Cancel"));
    items.push_back(tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{8, 12, 26, 348}, model_.prompt(), true));
    items.push_back(tbxDialogItemOf(kTbxUserItem, TbxRect16{28, 12, 46, 212}));
    items.push_back(tbxDialogItemOf(kTbxUserItem, kListBox));
    items.push_back(tbxDialogItemOf(kTbxEditTextItem, TbxRect16{222, 15, 238, 209}));
    items.push_back(tbxDialogItemOf(kTbxUserItem, TbxRect16{246, 12, 264, 212}));
    items.push_back(tbxDialogItemOf(kTbxStaticTextItem, TbxRect16{268, 12, 296, 348}, std::string(), true));
    int16_t height = kStandardHeight;
    addExtras(items, height);

    const TbxRect16 screen = TbxScreenBounds();
    const int16_t left = static_cast<int16_t>(std::max(4, (screen.right - screen.left - kWidth) / 2));
    int16_t top = static_cast<int16_t>(TbxMenuBarHeight() + 40);
    if (top + height > screen.bottom - 4)
        top = static_cast<int16_t>(std::max(TbxMenuBarHeight() + 4, screen.bottom - height - 4));
    static const uint8_t kNoTitle[1] = {0};
    dialog_ = tbxDialogNewFromItems(TbxRect16{top, left, static_cast<int16_t>(top + height), static_cast<int16_t>(left + kWidth)},
                                    kNoTitle, 1, items);
    if (dialog_ == 0) return false;
    TbxDialogSetDefaultItem(dialog_, kConfirmItem);
    if (!save) TbxDialogItemHide(dialog_, kNameItem);
    TbxPortSetCurrent(dialog_);
    scroll_ = TbxControlNew(dialog_,
                            TbxRect16{kListBox.top, static_cast<int16_t>(kListBox.right - kScrollWidth), kListBox.bottom, kListBox.right},
                            kNoTitle, true, 0, 0, 0, kTbxScrollBarProc, 0);
    show();
    listChanged();
    if (save) TbxDialogSelectItemText(dialog_, kNameItem, 0, kTbxTextEditMaxLength);
    TbxWindowShow(dialog_);
    TbxWindowSelect(dialog_);
    return true;
}

// A template's items join the dialog under its own items, moved down to the end of them: item k
// of the template is the one the hook names 4095 + k. Items with an empty box only keep numbers.
void FileDialogWindow::addExtras(std::vector<TbxDialogTemplateItem>& items, int16_t& height) {
    const int16_t templateId = model_.templateId();
    if (templateId == 0) return;
    const TbxHandle list = TbxResourceByTypeAndId(tbxFourCC("DITL"), templateId);
    std::vector<TbxDialogTemplateItem> extra;
    if (list == 0 || !tbxReadItemListTemplate(TbxBlockPointer(list), TbxBlockGetSize(list), extra, templateId)) return;
    int16_t bottom = 0;
    for (size_t k = 0; k < extra.size(); ++k) {
        TbxDialogTemplateItem item = extra[k];
        if (TbxRectIsEmpty(item.bounds)) continue;
        const uint8_t kind = item.kind;
        if (kind != kTbxUserItem && kind != kTbxCheckBoxItem && kind != kTbxButtonItem && kind != kTbxStaticTextItem &&
            kind != kTbxEditTextItem)
            continue;
        TbxRectMoveBy(item.bounds, 0, kStandardHeight);
        bottom = std::max(bottom, item.bounds.bottom);
        items.push_back(item);
        extras_.push_back(Extra{static_cast<int16_t>(items.size()), static_cast<int16_t>(4096 + k), kind});
    }
    if (bottom > 0) height = static_cast<int16_t>(bottom + 12);
}

const FileDialogWindow::Extra* FileDialogWindow::extraOf(int16_t number) const {
    for (const Extra& e : extras_)
        if (e.number == number) return &e;
    return nullptr;
}

bool FileDialogWindow::isPopup(int16_t number) const {
    if (number == kFolderItem || number == kTypeItem) return true;
    const Extra* e = extraOf(number);
    return e != nullptr && e->kind == kTbxUserItem;
}

TbxRect16 FileDialogWindow::boxOf(int16_t number) const {
    TbxRect16 box{0, 0, 0, 0};
    TbxDialogItemGet(dialog_, number, nullptr, nullptr, &box);
    return box;
}

void FileDialogWindow::show() {
    if (model_.isSave()) {
        uint8_t now[256];
        TbxDialogItemReadText(dialog_, kNameItem, now);
        const std::string name = model_.textOf(kTbxFileNameItem);
        if (fromPStr(now) != name) TbxDialogItemSetText(dialog_, kNameItem, tbxPStrOf(name).data());
    }
    const bool types = !model_.item(kTbxFileTypeItem).entries.empty() && model_.item(kTbxFileTypeItem).shown;
    if (types != TbxDialogItemIsShown(dialog_, kTypeItem)) {
        if (types) TbxDialogItemShow(dialog_, kTypeItem);
        else TbxDialogItemHide(dialog_, kTypeItem);
    }
    for (const Extra& e : extras_) {
        const TbxFileDialog::Item& item = model_.item(e.id);
        if (e.kind == kTbxEditTextItem || (e.kind == kTbxStaticTextItem && !item.text.empty())) {
            uint8_t now[256];
            TbxDialogItemReadText(dialog_, e.number, now);
            if (fromPStr(now) != item.text) TbxDialogItemSetText(dialog_, e.number, tbxPStrOf(item.text).data());
        } else if (e.kind == kTbxCheckBoxItem) {
            TbxControl control = 0;
            TbxDialogItemGet(dialog_, e.number, nullptr, &control, nullptr);
            TbxControlSetValue(control, item.selection != 0 ? 1 : 0);
        }
        if (item.shown != TbxDialogItemIsShown(dialog_, e.number)) {
            if (item.shown) TbxDialogItemShow(dialog_, e.number);
            else TbxDialogItemHide(dialog_, e.number);
        }
    }
    drawPopups();
    showMessage();
}

void FileDialogWindow::takeTyped() {
    uint8_t now[256];
    if (model_.isSave()) {
        TbxDialogItemReadText(dialog_, kNameItem, now);
        model_.setText(kTbxFileNameItem, fromPStr(now));
    }
    for (const Extra& e : extras_) {
        if (e.kind != kTbxEditTextItem) continue;
        TbxDialogItemReadText(dialog_, e.number, now);
        model_.setText(e.id, fromPStr(now));
    }
}

void FileDialogWindow::listChanged() {
    top_ = 0;
    selected_ = -1;
    lastRow_ = -1;
    const int32_t hidden = std::max(0, rowCount() - kRows);
    TbxControlSetMaximum(scroll_, static_cast<int16_t>(std::min(hidden, 32767)));
    TbxControlSetValue(scroll_, 0);
    TbxControlHilite(scroll_, hidden > 0 ? 0 : 255);
    drawList();
    redrawPopup(kFolderItem);
}

void FileDialogWindow::drawList() {
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(dialog_);
    const TbxRect16 rows{kListBox.top, kListBox.left, kListBox.bottom, static_cast<int16_t>(kListBox.right - kScrollWidth)};
    TbxRect16 frame = kListBox;
    TbxRectInset(frame, -1, -1);
    TbxRectFrame(frame);
    const auto& entries = model_.entries();
    for (int32_t k = 0; k < kRows; ++k) {
        const int32_t row = top_ + k;
        const TbxRect16 box{static_cast<int16_t>(rows.top + k * kRowHeight), rows.left,
                            static_cast<int16_t>(rows.top + (k + 1) * kRowHeight), rows.right};
        TbxRectErase(box);
        if (row >= rowCount()) continue;
        const TbxFileDialog::Entry& e = entries[static_cast<size_t>(row)];
        if (e.isFolder) drawFolderMark(box.top, static_cast<int16_t>(box.left + 4));
        drawText(e.name, TbxRect16{static_cast<int16_t>(box.top + 1), static_cast<int16_t>(box.left + 22), box.bottom,
                                   static_cast<int16_t>(box.right - 2)});
        if (row == selected_) TbxRectInvert(box);
    }
    TbxControlDraw(scroll_);
    TbxPortSetCurrent(saved);
}

// The names of the folder shown and of every folder holding it, the shown one first.
std::vector<std::string> folderChain(int32_t folder) {
    std::vector<std::string> names;
    for (int depth = 0; depth < 256; ++depth) {
        TbxPStr name[256] = {0};
        TbxParamBlock block{};
        block.name = name;
        block.volume = kTbxVolume;
        block.directoryId = folder;
        block.index = -1;
        if (TbxGetCatalogInfo(&block) != kTbxNoError) break;
        names.push_back(name[0] != 0 ? fromPStr(name) : std::string("/"));
        if (folder == kTbxRootDirectory || block.parentId < kTbxRootDirectory) break;
        folder = block.parentId;
    }
    return names;
}

void FileDialogWindow::redrawPopup(int16_t number) {
    if (!TbxDialogItemIsShown(dialog_, number)) return;
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(dialog_);
    std::string text;
    if (number == kFolderItem) {
        const std::vector<std::string> chain = folderChain(model_.folder());
        text = chain.empty() ? std::string() : chain.front();
    } else if (number == kTypeItem) {
        text = model_.textOf(kTbxFileTypeItem);
    } else if (const Extra* e = extraOf(number)) {
        text = model_.textOf(e->id);
    }
    drawPopup(boxOf(number), text);
    TbxPortSetCurrent(saved);
}

void FileDialogWindow::drawPopups() {
    redrawPopup(kFolderItem);
    redrawPopup(kTypeItem);
    for (const Extra& e : extras_)
        if (e.kind == kTbxUserItem) redrawPopup(e.number);
}

void FileDialogWindow::showMessage() {
    const auto& messages = model_.messages();
    if (messages.size() == messagesShown_) return;
    messagesShown_ = messages.size();
    TbxDialogItemSetText(dialog_, kMessageItem, tbxPStrOf(messages.empty() ? std::string() : messages.back()).data());
    TbxSoundBeep(3);
}

void FileDialogWindow::selectRow(int32_t row) {
    if (row < 0 || row >= rowCount()) return;
    selected_ = row;
    if (row < top_) top_ = row;
    if (row >= top_ + kRows) top_ = row - kRows + 1;
    TbxControlSetValue(scroll_, static_cast<int16_t>(top_));
    const TbxFileDialog::Entry& e = model_.entries()[static_cast<size_t>(row)];
    if (!e.isFolder) {
        if (model_.isSave()) {
            model_.setText(kTbxFileNameItem, e.name);
            show();
            TbxDialogSelectItemText(dialog_, kNameItem, 0, kTbxTextEditMaxLength);
        } else {
            model_.selectFile(e.name);
        }
    }
    drawList();
}

void FileDialogWindow::moveSelection(int32_t by) {
    if (rowCount() == 0) return;
    selectRow(std::clamp(selected_ < 0 ? (by > 0 ? 0 : rowCount() - 1) : selected_ + by, 0, rowCount() - 1));
}

bool FileDialogWindow::confirm(TbxFileReply& reply) {
    takeTyped();
    // A folder chosen in the list of an open dialog is opened rather than answered.
    if (!model_.isSave() && selected_ >= 0 && selected_ < rowCount()) {
        const TbxFileDialog::Entry& e = model_.entries()[static_cast<size_t>(selected_)];
        if (e.isFolder) {
            if (model_.openFolder(e.name)) listChanged();
            return false;
        }
    }
    const bool confirmed = model_.confirm(reply);
    show();
    return confirmed;
}

void FileDialogWindow::clickList(TbxPoint16 local, uint32_t when, TbxFileReply& reply, bool& done) {
    if (local.h >= kListBox.right - kScrollWidth) {
        TbxControl control = 0;
        const int16_t part = TbxControlFind(local, dialog_, &control);
        if (control != scroll_ || part == kTbxNoPart) return;
        const int16_t tracked = TbxControlTrack(scroll_, local, nullptr);
        int32_t value = TbxControlGetValue(scroll_);
        if (tracked == kTbxInUpButton) value -= 1;
        else if (tracked == kTbxInDownButton) value += 1;
        else if (tracked == kTbxInPageUp) value -= kRows - 1;
        else if (tracked == kTbxInPageDown) value += kRows - 1;
        TbxControlSetValue(scroll_, static_cast<int16_t>(std::clamp<int32_t>(value, 0, TbxControlGetMaximum(scroll_))));
        top_ = TbxControlGetValue(scroll_);
        drawList();
        return;
    }
    const int32_t row = top_ + (local.v - kListBox.top) / kRowHeight;
    if (row >= rowCount()) return;
    const bool twice = row == lastRow_ && when - lastWhen_ <= TbxDoubleClickTime();
    lastRow_ = row;
    lastWhen_ = when;
    selectRow(row);
    if (!twice) return;
    lastRow_ = -1;
    const TbxFileDialog::Entry& e = model_.entries()[static_cast<size_t>(row)];
    if (e.isFolder) {
        const std::string name = e.name;
        if (model_.openFolder(name)) listChanged();
    } else if (!model_.isSave()) {
        done = confirm(reply);
    }
}

void FileDialogWindow::choosePopup(int16_t number) {
    takeTyped();
    if (number == kFolderItem) {
        const std::vector<std::string> chain = folderChain(model_.folder());
        const int32_t chosen = trackPopup(dialog_, boxOf(number), chain, 0);
        bool moved = false;
        for (int32_t k = 0; k < chosen; ++k) moved = model_.openParent() || moved;
        if (moved) listChanged();
        return;
    }
    const int16_t id = number == kTypeItem ? kTbxFileTypeItem : extraOf(number)->id;
    const TbxFileDialog::Item& item = model_.item(id);
    const int32_t chosen = trackPopup(dialog_, boxOf(number), item.entries, item.selection);
    if (chosen < 0 || chosen == item.selection) return;
    if (number == kTypeItem) {
        model_.chooseType(chosen);
    } else {
        model_.select(id, chosen);
        model_.hit(id);
    }
    show();
}

void FileDialogWindow::hitExtra(int16_t number) {
    const Extra* e = extraOf(number);
    if (e == nullptr) return;
    takeTyped();
    if (e->kind == kTbxCheckBoxItem) model_.select(e->id, model_.item(e->id).selection != 0 ? 0 : 1);
    if (e->kind == kTbxCheckBoxItem || e->kind == kTbxButtonItem) {
        model_.hit(e->id);
        show();
    }
}

bool FileDialogWindow::click(const TbxEvent& event, TbxFileReply& reply, bool& done) {
    TbxWindow window = 0;
    if (TbxWindowFindAtPoint(event.where, &window) != kTbxInContent || window != dialog_) {
        TbxSoundBeep(5);
        return true;
    }
    TbxPortSetCurrent(dialog_);
    TbxPoint16 local = event.where;
    TbxPointScreenToPort(&local);
    const int16_t number = TbxDialogFindItem(dialog_, local);
    if (number == kListItem) {
        clickList(local, event.when, reply, done);
        return true;
    }
    if (isPopup(number)) {
        choosePopup(number);
        return true;
    }
    return false;
}

bool FileDialogWindow::run(TbxFileReply& reply) {
    for (;;) {
        TbxEvent event{};
        TbxNextEventWithSleep(kTbxModalEvents, &event, 30, 0);
        if (TbxHostHasQuit()) return false;
        bool done = false;
        if (event.what == kTbxMouseDown && click(event, reply, done)) {
            if (done) return true;
            continue;
        }
        if (event.what == kTbxKeyDown || event.what == kTbxAutoKey) {
            const uint8_t c = static_cast<uint8_t>(event.message & 0xFF);
            if (c == kTbxEscapeChar || ((event.modifiers & kTbxCommandKey) != 0 && c == '.')) return false;
            if (c == kTbxUpArrowChar || c == kTbxDownArrowChar) {
                moveSelection(c == kTbxUpArrowChar ? -1 : 1);
                continue;
            }
        }
        if (event.what == kTbxUpdateEvent && static_cast<TbxWindow>(event.message) == dialog_) {
            TbxWindowUpdateBegin(dialog_);
            TbxDialogDrawItems(dialog_);
            drawPopups();
            drawList();
            TbxWindowUpdateEnd(dialog_);
            continue;
        }
        if (TbxDialogIsEvent(event)) {
            TbxDialog in = 0;
            int16_t item = 0;
            if (!TbxDialogHandleEvent(event, &in, &item) || in != dialog_) continue;
            if (item == kCancelItem) return false;
            if (item == kConfirmItem && confirm(reply)) return true;
            if (item >= kFirstExtraItem) hitExtra(item);
            continue;
        }
        if (event.what == kTbxUpdateEvent) {
            // Other windows are the program's to draw; here they are only acknowledged.
            TbxWindowUpdateBegin(static_cast<TbxWindow>(event.message));
            TbxWindowUpdateEnd(static_cast<TbxWindow>(event.message));
        } else if (event.what == kTbxActivateEvent) {
            heldActivates_.push_back(event);  // the program's, given back when the dialog closes
        }
    }
}

}  // namespace

bool tbxFileDialogShow(TbxFileDialog& dialog, TbxFileReply& reply, void*) {
    FileDialogWindow window(dialog);
    if (!window.open()) return false;
    return window.run(reply);
}
