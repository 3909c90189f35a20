// The dialog toolkit, as the commands of every library call it; the application framework serves
// it (framework/dialogs/) and fills this table at start-up.
//
// A dialog is described before it runs: beginDialog starts a description on a stack (a callback
// may describe and run another dialog while one runs), the add...Item calls give each item of
// the dialog's layout its kind and value, runDialog shows it until an item ends it, the values
// are read back with getDialogItemValue and getDialogItemText, and disposeDialog ends the
// description (abortDialog on a failure path). While a dialog runs, its callback and validator
// read and change items through the calls under "While a dialog runs"; those act on the
// innermost description.
//
// Values: check boxes 0 or 1; number items their number (16.16 for fixed items); a radio
// group's value is the selected item, asked through any item of the group; pop-ups the entry
// shown, from 1. Item numbers are those of the dialog's layout resource.
//
// The stand-ins describe nothing and every dialog is cancelled: runDialog answers 0, which is
// no item, and every value reads 0.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "runtime/core/types.h"

// Runs at set-up with phase 0 for each item it was given, and with phase 1 when the user
// changed one of them.
using DialogCallback = void (*)(int32_t phase, int32_t item);
// Asked before the dialog ends with the item: false keeps the dialog open.
using DialogValidator = bool (*)(int32_t item);

inline constexpr int32_t kDialogSetUp = 0;
inline constexpr int32_t kDialogItemChanged = 1;

struct DialogServices {
    // ---- Describing ----
    void (*beginDialog)(int32_t okItem, int32_t cancelItem, int32_t option1, int32_t option2);
    void (*addButtonItem)(int32_t item);
    void (*addCheckBoxItem)(int32_t item, bool checked);
    void (*addFixedItem)(int32_t item, int32_t value, int32_t minimum, int32_t maximum);
    void (*addIntegerItem)(int32_t item, int32_t value, int32_t minimum, int32_t maximum);
    void (*addNoValueItem)(int32_t item);
    void (*addPopupItem)(int32_t item, int32_t menuId, int32_t selected);
    void (*addRadioGroupItem)(int32_t firstItem, int32_t lastItem, int32_t selected);
    void (*addSliderItem)(int32_t item, int32_t value, int32_t minimum, int32_t maximum, int32_t extra);
    void (*addTextItem)(int32_t item, const char* text);
    void (*addStaticTextItem)(int32_t item);
    void (*linkDialogItems)(int32_t item, const int32_t* dependents, int32_t count);
    void (*setDialogItemCallback)(DialogCallback callback, const int32_t* items, int32_t count);
    void (*setInitialEditItem)(int32_t item);
    // ---- Running and reading back ----
    int32_t (*runDialog)(int32_t dialogId, DialogValidator validator);
    int32_t (*getDialogItemValue)(int32_t item);
    void (*getDialogItemText)(int32_t item, char* buffer, int32_t size);
    void (*disposeDialog)();
    void (*abortDialog)();
    // ---- While a dialog runs ----
    int32_t (*readDialogItemValue)(int32_t item);
    int32_t (*readDialogControlValue)(int32_t item);
    bool (*fetchDialogItemValue)(int32_t item, int32_t* value);
    void (*setDialogItemValue)(int32_t item, int32_t value);
    void (*setDialogPopupValue)(int32_t item, int32_t entry);
    void (*setRadioGroupValue)(int32_t itemInGroup, int32_t newItem);
    void (*showDialogItem)(int32_t item, bool show);
    void (*enableDialogItem)(int32_t item, bool enable);
    void (*selectDialogItemText)(int32_t item);
    int32_t (*currentDialogEditItem)();
    int32_t (*countPopupMenuItems)(int32_t item);
    void (*insertDialogPopupEntry)(int32_t item, const char* text, int32_t afterEntry);
    void (*deleteDialogPopupEntry)(int32_t item, int32_t entry);
    void (*redrawDialogItem)(int32_t item, int32_t inset);
    // The system's alert sound.
    void (*systemBeep)();
    // ---- While a dialog runs: texts, pop-up entries, descriptions ----
    void (*readDialogItemText)(int32_t item, char* buffer, int32_t size);
    void (*setDialogItemText)(int32_t item, const char* text);
    void (*enableDialogPopupEntry)(int32_t item, int32_t entry, bool enable);
    void (*getPopupItemText)(int32_t item, int32_t entry, char* buffer, int32_t size);
    bool (*isDialogItemDescribed)(int32_t item);
    // ---- Keys, sliders and table dialogs ----
    void (*setDialogTabOption)(bool on);
    int32_t (*runDialogWithFont)(int32_t dialogId, DialogValidator validator, const char* fontName);
    bool (*getFocusChange)(int32_t* key, int32_t* modifiers);
    void (*setControlMaximum)(int32_t item, int32_t maximum);
    int32_t (*getItemControlMaximum)(int32_t item);
    void (*setDialogLinePen)();
    void (*setDialogItemTextIfChanged)(int32_t item, const char* text);
    // ---- Hook data ----
    void (*setDialogHookData)(void* data);
    void* (*dialogHookData)();
};

// Key codes getFocusChange answers, and its modifier flag.
inline constexpr int32_t kDialogKeyTab = 9;
inline constexpr int32_t kDialogKeyUp = 30;
inline constexpr int32_t kDialogKeyDown = 31;
inline constexpr int32_t kDialogModifierShift = 1;

DialogServices& dialogServices();

inline void beginDialog(int32_t okItem, int32_t cancelItem, int32_t option1 = 0, int32_t option2 = 0) {
    dialogServices().beginDialog(okItem, cancelItem, option1, option2);
}
inline void addButtonItem(int32_t item) { dialogServices().addButtonItem(item); }
inline void addCheckBoxItem(int32_t item, bool checked) { dialogServices().addCheckBoxItem(item, checked); }
// The toolkit keeps every number item's value as a word: a fixed item's is its 16.16 bits.
inline void addFixedItem(int32_t item, Fixed value, Fixed minimum, Fixed maximum) {
    dialogServices().addFixedItem(item, fixedRaw(value), fixedRaw(minimum), fixedRaw(maximum));
}
inline void addIntegerItem(int32_t item, int32_t value, int32_t minimum, int32_t maximum) {
    dialogServices().addIntegerItem(item, value, minimum, maximum);
}
inline void addNoValueItem(int32_t item) { dialogServices().addNoValueItem(item); }
inline void addPopupItem(int32_t item, int32_t menuId, int32_t selected) {
    dialogServices().addPopupItem(item, menuId, selected);
}
inline void addRadioGroupItem(int32_t firstItem, int32_t lastItem, int32_t selected) {
    dialogServices().addRadioGroupItem(firstItem, lastItem, selected);
}
inline void addSliderItem(int32_t item, int32_t value, int32_t minimum, int32_t maximum, int32_t extra) {
    dialogServices().addSliderItem(item, value, minimum, maximum, extra);
}
inline void addTextItem(int32_t item, const char* text) { dialogServices().addTextItem(item, text); }
inline void addStaticTextItem(int32_t item) { dialogServices().addStaticTextItem(item); }
// The dependents follow the item: shown, hidden, enabled and disabled with it.
inline void linkDialogItems(int32_t item, std::initializer_list<int32_t> dependents) {
    dialogServices().linkDialogItems(item, dependents.begin(), static_cast<int32_t>(dependents.size()));
}
// Each item keeps the callback given last for it; set-up runs them in the order the items were
// given.
inline void setDialogItemCallback(DialogCallback callback, std::initializer_list<int32_t> items) {
    dialogServices().setDialogItemCallback(callback, items.begin(), static_cast<int32_t>(items.size()));
}
// The edit item whose whole text is selected when the dialog opens (after the set-up callbacks);
// without one, the dialog's own first edit item.
inline void setInitialEditItem(int32_t item) { dialogServices().setInitialEditItem(item); }
// The item that ended the dialog: the OK item only when every number item lies within its range
// and the validator (when given) agrees.
inline int32_t runDialog(int32_t dialogId, DialogValidator validator = nullptr) {
    return dialogServices().runDialog(dialogId, validator);
}
inline int32_t getDialogItemValue(int32_t item) { return dialogServices().getDialogItemValue(item); }
// The value of a fixed item (addFixedItem).
inline Fixed getDialogItemFixed(int32_t item) { return fixedFromRaw(dialogServices().getDialogItemValue(item)); }
inline void getDialogItemText(int32_t item, char* buffer, int32_t size) {
    dialogServices().getDialogItemText(item, buffer, size);
}
inline void disposeDialog() { dialogServices().disposeDialog(); }
inline void abortDialog() { dialogServices().abortDialog(); }
inline int32_t readDialogItemValue(int32_t item) { return dialogServices().readDialogItemValue(item); }
inline int32_t readDialogControlValue(int32_t item) { return dialogServices().readDialogControlValue(item); }
// False (value untouched) when the item holds no value it can give, such as a number item whose
// text is not a number.
inline bool fetchDialogItemValue(int32_t item, int32_t* value) {
    return dialogServices().fetchDialogItemValue(item, value);
}
inline void setDialogItemValue(int32_t item, int32_t value) { dialogServices().setDialogItemValue(item, value); }
inline void setDialogPopupValue(int32_t item, int32_t entry) { dialogServices().setDialogPopupValue(item, entry); }
inline void setRadioGroupValue(int32_t itemInGroup, int32_t newItem) {
    dialogServices().setRadioGroupValue(itemInGroup, newItem);
}
inline void showDialogItem(int32_t item, bool show) { dialogServices().showDialogItem(item, show); }
inline void showDialogItems(bool show, int32_t first, int32_t last) {
    for (int32_t item = first; item <= last; ++item) showDialogItem(item, show);
}
inline void enableDialogItem(int32_t item, bool enable) { dialogServices().enableDialogItem(item, enable); }
inline void enableDialogItems(bool enable, int32_t first, int32_t last) {
    for (int32_t item = first; item <= last; ++item) enableDialogItem(item, enable);
}
inline void selectDialogItemText(int32_t item) { dialogServices().selectDialogItemText(item); }
inline int32_t currentDialogEditItem() { return dialogServices().currentDialogEditItem(); }
inline void selectDialogEditText() { selectDialogItemText(currentDialogEditItem()); }
inline int32_t countPopupMenuItems(int32_t item) { return dialogServices().countPopupMenuItems(item); }
inline void insertDialogPopupEntry(int32_t item, const char* text, int32_t afterEntry) {
    dialogServices().insertDialogPopupEntry(item, text, afterEntry);
}
inline void deleteDialogPopupEntry(int32_t item, int32_t entry) { dialogServices().deleteDialogPopupEntry(item, entry); }
inline void redrawDialogItem(int32_t item, int32_t inset) { dialogServices().redrawDialogItem(item, inset); }
inline void systemBeep() { dialogServices().systemBeep(); }
// The text an item shows now: a number item's typed text, or its value formatted.
inline void readDialogItemText(int32_t item, char* buffer, int32_t size) {
    dialogServices().readDialogItemText(item, buffer, size);
}
// A number item takes the text as typed: its value when it reads as a number, else it becomes
// unreadable (and keeps OK from ending the dialog).
inline void setDialogItemText(int32_t item, const char* text) { dialogServices().setDialogItemText(item, text); }
// Pop-up entries count from 1.
inline void enableDialogPopupEntry(int32_t item, int32_t entry, bool enable) {
    dialogServices().enableDialogPopupEntry(item, entry, enable);
}
inline void getPopupItemText(int32_t item, int32_t entry, char* buffer, int32_t size) {
    dialogServices().getPopupItemText(item, entry, buffer, size);
}
inline bool isDialogItemDescribed(int32_t item) { return dialogServices().isDialogItemDescribed(item); }
// With the option on, the Tab key reaches the callback of the current edit item (see
// getFocusChange) instead of moving to the next edit item. Given while describing.
inline void setDialogTabOption(bool on) { dialogServices().setDialogTabOption(on); }
// runDialog with the items drawn in the named font.
inline int32_t runDialogWithFont(int32_t dialogId, DialogValidator validator, const char* fontName) {
    return dialogServices().runDialogWithFont(dialogId, validator, fontName);
}
// True while the callback runs for a key press: key receives its character code (kDialogKeyTab,
// kDialogKeyUp, kDialogKeyDown) and modifiers the modifier flags (kDialogModifierShift).
inline bool getFocusChange(int32_t* key, int32_t* modifiers) { return dialogServices().getFocusChange(key, modifiers); }
// A slider's range end; its value is kept within the new range.
inline void setControlMaximum(int32_t item, int32_t maximum) { dialogServices().setControlMaximum(item, maximum); }
inline int32_t getItemControlMaximum(int32_t item) { return dialogServices().getItemControlMaximum(item); }
// The pen for the lines a callback draws between the items.
inline void setDialogLinePen() { dialogServices().setDialogLinePen(); }
// setDialogItemText, but only when the item shows another text (so an unchanged item is not
// redrawn and keeps its selection).
inline void setDialogItemTextIfChanged(int32_t item, const char* text) {
    dialogServices().setDialogItemTextIfChanged(item, text);
}
// The caller's data for the description being made (given while describing; null until given).
// The description's callbacks and validator read it back with dialogHookData, which answers the
// innermost description's: a dialog run from another's callback has its own, and the outer one
// finds its own again once the inner one is disposed.
inline void setDialogHookData(void* data) { dialogServices().setDialogHookData(data); }
inline void* dialogHookData() { return dialogServices().dialogHookData(); }
