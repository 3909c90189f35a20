/*
 * Keeps dialogs as descriptions in memory and answers the dialog services from them. The services'
 * callers begin a description, add items and callbacks, run it, read the values back and then
 * dispose of it; descriptions stack, and the functions work on the top one. A run is either
 * scripted, where queued steps stand in for the person, or modal, where a live dialog and the
 * description are copied into each other around every hit. Both kinds of run first call the set-up
 * callbacks and then share the same item lookup, number checks and callback delivery. The stack,
 * the scripts, the tallies and the key being delivered live in one process-wide record.
 */
#include "framework/dialogs/dialogtoolkit.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/base/tbxbytecursor.h"
#include "platform/interaction/tbxdialogmanager.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/numbertext.h"
#include "runtime/io/resources.h"

namespace {

enum class ItemKind { Button, CheckBox, Fixed, Integer, NoValue, Popup, Radio, Slider, Text, StaticText };

// One record serves all kinds of item, so which fields count depends on the kind: the bounds
// matter for number items, the entries for pop-ups, and the group fields for radio buttons.
struct Item {
    ItemKind kind = ItemKind::NoValue;
    // A check box holds 0 or 1, a pop-up its entry number counted from 1, a fixed number its raw
    // bits. For radio buttons only the group's first record counts, and it holds the item number
    // of the chosen button.
    int32_t value = 0;
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t extra = 0;
    // A number item whose text the user typed is not a number.
    bool unreadable = false;
    bool enabled = true;
    bool shown = true;
    // Radio groups: every item of the group shares the group's first and last item.
    int32_t groupFirst = 0;
    int32_t groupLast = 0;
    // For a number item an empty text means that the text is derived from the value; a text that
    // is not empty is what was typed or set, and it wins over the value when the text is read.
    std::string text;
    std::vector<std::string> entries;
    // Parallel to entries: whether the user may choose the entry.
    std::vector<bool> entryEnabled;
    // Item numbers that are shown, hidden, enabled and disabled along with this item.
    std::vector<int32_t> dependents;
};

struct Description {
    int32_t okItem = 1;
    int32_t cancelItem = 2;
    std::map<int32_t, Item> items;
    // Each item's callback, in the order the items were first given one.
    std::vector<std::pair<int32_t, DialogCallback>> callbacks;
    // The item that has the keyboard focus; 0 when there is none.
    int32_t editItem = 0;
    int32_t initialEditItem = 0;
    // When set, Tab goes to the edit item's callback instead of moving to the next edit item.
    bool tabOption = false;
    // The caller's, for its callbacks and validator (setDialogHookData).
    void* hookData = nullptr;
};

// The key being delivered to a callback (getFocusChange).
struct KeyPress {
    bool active = false;
    int32_t key = 0;
    int32_t modifiers = 0;
};

struct Toolkit {
    std::vector<Description> stack;
    // For each dialog id a queue of scripts, oldest first. One run uses up one script.
    std::map<int32_t, std::vector<std::vector<DialogStep>>> scripts;
    std::vector<int32_t> runs;
    int32_t beeps = 0;
    KeyPress key;
};

Toolkit& toolkit() {
    // Process-wide, like the one screen: the stack of descriptions, the scripts and the tallies.
    static Toolkit t;
    return t;
}

// The pointer is good only until the stack changes: beginning a description may move the others in
// memory, and disposing removes the top one. Since a callback or validator may do either, callers
// fetch it again afterwards.
Description* current() {
    auto& stack = toolkit().stack;
    return stack.empty() ? nullptr : &stack.back();
}

// The item itself, or for an item inside a radio group the group's record (kept under its first
// item).
Item* findItem(int32_t number) {
    Description* d = current();
    if (d == nullptr) return nullptr;
    auto it = d->items.find(number);
    if (it == d->items.end()) return nullptr;
    Item& item = it->second;
    // Questions about the value go to the group's record, but the enabled and shown flags stay
    // with each button. Code that needs those flags must look the number up in the items directly.
    if (item.kind == ItemKind::Radio && item.groupFirst != number) {
        auto group = d->items.find(item.groupFirst);
        return group == d->items.end() ? nullptr : &group->second;
    }
    return &item;
}

// Describing a number a second time starts it afresh with default fields. Callbacks are kept apart
// from the items, so one already set for that number stays.
Item& addItem(int32_t number, ItemKind kind) {
    Description* d = current();
    // Process-wide scratch, cleared for each item described outside a description.
    static Item scratch;
    if (d == nullptr) {
        scratch = Item{};
        return scratch;
    }
    Item& item = d->items[number];
    item = Item{};
    item.kind = kind;
    return item;
}

// A slider counts as a number here, for its range, although no text can be typed into it;
// isEditable leaves it out.
bool isNumber(const Item& item) {
    return item.kind == ItemKind::Fixed || item.kind == ItemKind::Integer || item.kind == ItemKind::Slider;
}

// Reads a two-byte big-endian count followed by that many texts, each after its length byte. A
// missing resource gives no entries, and a list that ends too early gives those that were read
// completely.
std::vector<std::string> menuEntries(int32_t menuId) {
    std::vector<std::string> entries;
    const TbxHandle list = loadResource("PopM", static_cast<int16_t>(menuId));
    if (list == 0) return entries;
    TbxByteCursor cursor(resourceData(list), TbxBlockGetSize(list));
    const uint16_t count = cursor.u16be();
    for (uint16_t i = 0; i < count && !cursor.failed(); ++i) {
        const uint8_t length = cursor.u8();
        TbxByteCursor text = cursor.next(length);
        if (cursor.failed()) break;
        entries.emplace_back(reinterpret_cast<const char*>(text.data()), text.size());
    }
    return entries;
}

// ---- Describing ----

void beginDescription(int32_t okItem, int32_t cancelItem, int32_t, int32_t) {
    Description d;
    d.okItem = okItem;
    d.cancelItem = cancelItem;
    toolkit().stack.push_back(std::move(d));
}

void addButton(int32_t item) { addItem(item, ItemKind::Button); }
void addCheckBox(int32_t item, bool checked) { addItem(item, ItemKind::CheckBox).value = checked ? 1 : 0; }

// Bounds given in the wrong order are sorted, so 10 and 1 become 1 to 10. The value is not forced
// into the range here; numbersInRange tests it when the dialog is accepted.
void addNumber(int32_t number, ItemKind kind, int32_t value, int32_t minimum, int32_t maximum) {
    Item& item = addItem(number, kind);
    item.value = value;
    item.minimum = std::min(minimum, maximum);
    item.maximum = std::max(minimum, maximum);
}
void addFixed(int32_t item, int32_t value, int32_t minimum, int32_t maximum) {
    addNumber(item, ItemKind::Fixed, value, minimum, maximum);
}
void addInteger(int32_t item, int32_t value, int32_t minimum, int32_t maximum) {
    addNumber(item, ItemKind::Integer, value, minimum, maximum);
}
void addSlider(int32_t item, int32_t value, int32_t minimum, int32_t maximum, int32_t extra) {
    addNumber(item, ItemKind::Slider, value, minimum, maximum);
    // Looked up again because addNumber returns nothing; without a description the lookup is null
    // and the extra value is dropped.
    if (Item* added = findItem(item)) added->extra = extra;
}
void addNoValue(int32_t item) { addItem(item, ItemKind::NoValue); }
void addStaticText(int32_t item) { addItem(item, ItemKind::StaticText); }
void addText(int32_t item, const char* text) { addItem(item, ItemKind::Text).text = text ? text : ""; }

void addPopup(int32_t number, int32_t menuId, int32_t selected) {
    Item& item = addItem(number, ItemKind::Popup);
    item.entries = menuEntries(menuId);
    item.entryEnabled.assign(item.entries.size(), true);
    item.value = selected;
}

// With first 4, last 6 and selected 5, the records 4, 5 and 6 all get groupFirst 4, and the 5 is
// stored in record 4. Asking for the value of any of the three then answers 5.
void addRadioGroup(int32_t first, int32_t last, int32_t selected) {
    if (first > last) std::swap(first, last);
    for (int32_t number = first; number <= last; ++number) {
        Item& item = addItem(number, ItemKind::Radio);
        item.groupFirst = first;
        item.groupLast = last;
    }
    if (Item* group = findItem(first)) group->value = selected;
}

// Replaces any earlier list. The items named need not be described yet, as showItem and enableItem
// skip numbers they do not find.
void linkItems(int32_t number, const int32_t* dependents, int32_t count) {
    Description* d = current();
    if (d == nullptr) return;
    auto it = d->items.find(number);
    if (it == d->items.end()) return;
    it->second.dependents.assign(dependents, dependents + count);
}

// Giving an item a new callback keeps its old place in the list, and so its turn during set-up. A
// null callback keeps the place too, but hasCallback then treats the item as having none.
void setCallback(DialogCallback callback, const int32_t* items, int32_t count) {
    Description* d = current();
    if (d == nullptr) return;
    for (int32_t i = 0; i < count; ++i) {
        auto found = std::find_if(d->callbacks.begin(), d->callbacks.end(),
                                  [&](const auto& entry) { return entry.first == items[i]; });
        if (found != d->callbacks.end()) found->second = callback;
        else d->callbacks.emplace_back(items[i], callback);
    }
}

// ---- Values ----

int32_t itemValue(int32_t number) {
    const Item* item = findItem(number);
    return item ? item->value : 0;
}

// A number without a text of its own is formatted from its value. The result is cut to size - 1
// bytes and always ended with a zero byte; an item that is not described gives an empty text.
void itemText(int32_t number, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return;
    buffer[0] = '\0';
    const Item* item = findItem(number);
    if (item == nullptr) return;
    std::string text = item->text;
    if (isNumber(*item) && text.empty()) {
        char formatted[kFixedTextCapacity];
        if (item->kind == ItemKind::Fixed) formatFixed(fixedFromRaw(item->value), formatted, sizeof formatted);
        else std::snprintf(formatted, sizeof formatted, "%d", item->value);
        text = formatted;
    }
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// A number item takes a typed text as its value when the text reads as a number; otherwise the
// item becomes unreadable and keeps its last value.
void takeText(Item& item, const std::string& text) {
    item.text = text;
    if (item.kind == ItemKind::Fixed) {
        Fixed parsed = 0;
        item.unreadable = parseFixed(text.c_str(), parsed) != kParseFixedOk;
        if (!item.unreadable) item.value = fixedRaw(parsed);
    } else if (isNumber(item)) {
        char* end = nullptr;
        const long parsed = std::strtol(text.c_str(), &end, 10);
        // The whole text must be used up: "12" is a number, while "12a" and an empty text are
        // unreadable.
        item.unreadable = end == text.c_str() || *end != '\0';
        // Numbers too large for 32 bits stop at the limit, so "99999999999" becomes 2147483647 and
        // is then judged by the item's own range.
        if (!item.unreadable) item.value = static_cast<int32_t>(std::clamp<long>(parsed, INT32_MIN, INT32_MAX));
    }
}

void setText(int32_t number, const char* text) {
    Item* item = findItem(number);
    if (item != nullptr) takeText(*item, text ? text : "");
}

// False leaves the output untouched. That is the answer for unknown items, for buttons and items
// without a value, and for a number whose typed text cannot be read, where itemValue would give
// the last good value.
bool fetchValue(int32_t number, int32_t* value) {
    const Item* item = findItem(number);
    if (item == nullptr || item->unreadable || item->kind == ItemKind::NoValue || item->kind == ItemKind::Button)
        return false;
    if (value) *value = item->value;
    return true;
}

void setValue(int32_t number, int32_t value) {
    Item* item = findItem(number);
    if (item == nullptr) return;
    if (item->kind == ItemKind::CheckBox) value = value != 0;
    item->value = value;
    item->unreadable = false;
    // Dropping the typed text makes the new value show; otherwise the old text would go on hiding
    // it in itemText and writeLive.
    if (isNumber(*item)) item->text.clear();
}

void setPopupValue(int32_t number, int32_t entry) {
    Item* item = findItem(number);
    if (item != nullptr && item->kind == ItemKind::Popup) item->value = entry;
}

// Any button of the group may name it. A new choice outside first to last is ignored, so the group
// keeps its selection.
void setRadioValue(int32_t inGroup, int32_t newItem) {
    Item* group = findItem(inGroup);
    if (group == nullptr || group->kind != ItemKind::Radio) return;
    if (newItem >= group->groupFirst && newItem <= group->groupLast) group->value = newItem;
}

// Showing and enabling reach the item's linked dependents too.
void showItem(int32_t number, bool show) {
    Description* d = current();
    if (d == nullptr) return;
    auto it = d->items.find(number);
    if (it == d->items.end()) return;
    it->second.shown = show;
    // Only direct dependents are reached, not the dependents of those, so items linked to each
    // other cannot cause an endless walk.
    for (int32_t dependent : it->second.dependents) {
        auto other = d->items.find(dependent);
        if (other != d->items.end()) other->second.shown = show;
    }
}

void enableItem(int32_t number, bool enable) {
    Description* d = current();
    if (d == nullptr) return;
    auto it = d->items.find(number);
    if (it == d->items.end()) return;
    it->second.enabled = enable;
    for (int32_t dependent : it->second.dependents) {
        auto other = d->items.find(dependent);
        if (other != d->items.end()) other->second.enabled = enable;
    }
}

// A number that is not described leaves the focus where it was.
void selectText(int32_t number) {
    Description* d = current();
    if (d != nullptr && d->items.count(number)) d->editItem = number;
}

// Only noted here; the run applies it after the set-up callbacks, so those may still change it.
void setInitialEdit(int32_t number) {
    if (Description* d = current()) d->initialEditItem = number;
}

int32_t editItem() {
    const Description* d = current();
    return d ? d->editItem : 0;
}

int32_t popupCount(int32_t number) {
    const Item* item = findItem(number);
    return item && item->kind == ItemKind::Popup ? static_cast<int32_t>(item->entries.size()) : 0;
}

void insertPopupEntry(int32_t number, const char* text, int32_t after) {
    Item* item = findItem(number);
    if (item == nullptr || item->kind != ItemKind::Popup) return;
    // The new entry goes behind entry number after: 0 puts it first, and a number beyond the list,
    // such as 9 with three entries, puts it last. Both lists are changed at the same place because
    // they must stay parallel.
    const size_t at = static_cast<size_t>(std::clamp<int32_t>(after, 0, static_cast<int32_t>(item->entries.size())));
    item->entries.insert(item->entries.begin() + static_cast<std::ptrdiff_t>(at), text ? text : "");
    item->entryEnabled.insert(item->entryEnabled.begin() + static_cast<std::ptrdiff_t>(at), true);
}

void deletePopupEntry(int32_t number, int32_t entry) {
    Item* item = findItem(number);
    if (item == nullptr || item->kind != ItemKind::Popup) return;
    if (entry < 1 || entry > static_cast<int32_t>(item->entries.size())) return;
    item->entries.erase(item->entries.begin() + (entry - 1));
    item->entryEnabled.erase(item->entryEnabled.begin() + (entry - 1));
    // The selection is changed only when its number lies beyond the shortened list: with three
    // entries and the third selected, a deletion leaves 2, and deleting the only entry leaves 0.
    if (item->value > static_cast<int32_t>(item->entries.size())) item->value = static_cast<int32_t>(item->entries.size());
}

void enablePopupEntry(int32_t number, int32_t entry, bool enable) {
    Item* item = findItem(number);
    if (item == nullptr || item->kind != ItemKind::Popup) return;
    if (entry >= 1 && entry <= static_cast<int32_t>(item->entryEnabled.size())) item->entryEnabled[entry - 1] = enable;
}

// Entries count from 1. The buffer is emptied first, so a wrong item or entry number gives an
// empty text instead of leaving old contents.
void popupEntryText(int32_t number, int32_t entry, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return;
    buffer[0] = '\0';
    const Item* item = findItem(number);
    if (item == nullptr || item->kind != ItemKind::Popup) return;
    if (entry < 1 || entry > static_cast<int32_t>(item->entries.size())) return;
    const std::string& text = item->entries[entry - 1];
    const size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

bool described(int32_t number) {
    const Description* d = current();
    return d != nullptr && d->items.count(number) != 0;
}

// A description has nothing to draw by itself; live items get their contents from writeLive.
void redrawItem(int32_t, int32_t) {}

void setTabOption(bool on) {
    if (Description* d = current()) d->tabOption = on;
}

// True only while pressKey is delivering a key, which lets a callback tell a key press from an
// ordinary change, as both arrive in the kDialogItemChanged phase.
bool focusChange(int32_t* key, int32_t* modifiers) {
    const KeyPress& press = toolkit().key;
    if (!press.active) return false;
    if (key) *key = press.key;
    if (modifiers) *modifiers = press.modifiers;
    return true;
}

void setMaximum(int32_t number, int32_t maximum) {
    Item* item = findItem(number);
    if (item == nullptr || !isNumber(*item)) return;
    // The maximum cannot fall below the minimum: with a minimum of 5, asking for 2 gives 5, and
    // the value is then forced to 5 as well.
    item->maximum = std::max(maximum, item->minimum);
    item->value = std::clamp(item->value, item->minimum, item->maximum);
}

int32_t controlMaximum(int32_t number) {
    const Item* item = findItem(number);
    return item ? item->maximum : 0;
}

void noLinePen() {}

// For a number item the comparison is with its stored text, not with the number it shows. An item
// without a text therefore ignores an empty one, where setText would take it and make the item
// unreadable.
void setTextIfChanged(int32_t number, const char* text) {
    Item* item = findItem(number);
    if (item != nullptr && item->text != (text ? text : "")) takeText(*item, text ? text : "");
}

// Serves both disposing and aborting. The description below, if there is one, becomes current
// again with its values, callbacks and hook data as they were.
void disposeDescription() {
    auto& stack = toolkit().stack;
    if (!stack.empty()) stack.pop_back();
}

// Makes no sound, only counts, so that beepCount can report it.
void beep() { ++toolkit().beeps; }

void setHookData(void* data) {
    if (Description* d = current()) d->hookData = data;
}
void* hookData() {
    const Description* d = current();
    return d != nullptr ? d->hookData : nullptr;
}

// ---- Running ----

bool numbersInRange(const Description& d) {
    for (const auto& [number, item] : d.items) {
        if (!isNumber(item)) continue;
        if (item.unreadable || item.value < item.minimum || item.value > item.maximum) return false;
    }
    return true;
}

bool hasCallback(const Description& d, int32_t item) {
    return std::any_of(d.callbacks.begin(), d.callbacks.end(),
                       [&](const auto& entry) { return entry.first == item && entry.second != nullptr; });
}

// Returns right after the call without touching the list again, because the callback may have
// changed it or disposed of the description.
void callBack(int32_t phase, int32_t item) {
    Description* d = current();
    if (d == nullptr) return;
    for (const auto& [number, callback] : d->callbacks) {
        if (number != item) continue;
        if (callback != nullptr) callback(phase, item);
        return;
    }
}

void changeByUser(const DialogStep& step) {
    Item* item = findItem(step.item);
    Description* d = current();
    if (item == nullptr || d == nullptr) return;
    // For a radio button the item found above is the group's record, so the button's own record is
    // needed for its flags: button 6 may be disabled while button 4, which holds the group, is
    // not. The lookup above has shown that the number exists, so nothing is inserted here.
    const Item& own = d->items[step.item];
    if (!own.enabled || !own.shown) return;
    if (step.kind == DialogStep::ChangeText) {
        takeText(*item, step.text);
    } else if (item->kind == ItemKind::Popup) {
        // The user cannot choose a disabled entry.
        if (step.value >= 1 && step.value <= static_cast<int32_t>(item->entryEnabled.size()) &&
            !item->entryEnabled[static_cast<size_t>(step.value - 1)])
            return;
        item->value = step.value;
    } else if (item->kind == ItemKind::Radio) {
        setRadioValue(step.item, step.value);
    } else {
        setValue(step.item, step.value);
    }
    callBack(kDialogItemChanged, step.item);
}

bool isEditable(const Item& item) {
    return item.kind == ItemKind::Text || item.kind == ItemKind::Fixed || item.kind == ItemKind::Integer;
}

// Tab as the toolkit handles it: the next shown and enabled edit item, after the last the first.
void tabToNextEditItem(Description& d) {
    auto next = d.items.upper_bound(d.editItem);
    for (size_t n = 0; n < d.items.size(); ++n, ++next) {
        if (next == d.items.end()) next = d.items.begin();
        if (isEditable(next->second) && next->second.shown && next->second.enabled) {
            d.editItem = next->first;
            return;
        }
    }
}

// Tab moves the focus unless the tab option is on; any other key, or Tab with the option, is
// handed to the edit item's callback if it has one. In a key step the value is the key and the
// item field carries the modifiers.
void pressKey(const DialogStep& step) {
    Description* d = current();
    if (d == nullptr) return;
    const int32_t code = step.value;
    if (code == kDialogKeyTab && !d->tabOption) {
        tabToNextEditItem(*d);
        return;
    }
    if (d->editItem == 0 || !hasCallback(*d, d->editItem)) return;
    KeyPress& press = toolkit().key;
    // The former key is kept and put back by the destructor however the callback ends. A key
    // delivered during another key's callback thus does not wipe out the outer one, and after the
    // outermost call focusChange answers false again.
    const KeyPress saved = press;
    press = KeyPress{true, code, step.item};
    struct Restore {
        KeyPress& press;
        KeyPress saved;
        ~Restore() { press = saved; }
    } restore{press, saved};
    callBack(kDialogItemChanged, d->editItem);
}

// Answers the item that ended the dialog, the cancel item when the steps run out or no script was
// queued, or 0 without a description. The description stays on the stack so the caller can read
// the values.
int32_t runScripted(int32_t dialogId, DialogValidator validator) {
    Toolkit& t = toolkit();
    Description* d = current();
    if (d == nullptr) return 0;
    t.runs.push_back(dialogId);
    const int32_t cancelItem = d->cancelItem;
    const int32_t okItem = d->okItem;
    // A copy, because a set-up callback may itself set callbacks and so move the list. callBack
    // looks each item up again, so a callback replaced meanwhile is called in its new form, while
    // items added meanwhile are not set up.
    const auto setUp = d->callbacks;
    for (const auto& [item, callback] : setUp) callBack(kDialogSetUp, item);
    d = current();
    if (d != nullptr && d->initialEditItem != 0) selectText(d->initialEditItem);

    std::vector<DialogStep> steps;
    auto found = t.scripts.find(dialogId);
    if (found != t.scripts.end() && !found->second.empty()) {
        // The script leaves the queue before its steps are played, so a run of the same dialog
        // started by one of the steps takes the next script rather than this one again.
        steps = std::move(found->second.front());
        found->second.erase(found->second.begin());
    }
    for (const DialogStep& step : steps) {
        d = current();
        switch (step.kind) {
        case DialogStep::Look:
            if (step.look) step.look();
            break;
        case DialogStep::Key:
            pressKey(step);
            break;
        case DialogStep::Change:
        case DialogStep::ChangeText:
            changeByUser(step);
            break;
        case DialogStep::Press: {
            auto it = d->items.find(step.item);
            // The person could not press a disabled or hidden button either, so the step has no
            // effect.
            if (it == d->items.end() || !it->second.enabled || !it->second.shown) break;
            // A button with a callback does its work and the dialog stays.
            if (step.item != okItem && step.item != cancelItem && hasCallback(*d, step.item)) {
                callBack(kDialogItemChanged, step.item);
                break;
            }
            // Only the OK item demands valid numbers. The validator is asked for every ending item
            // except cancel, and a refusal lets the script go on with its next step.
            if (step.item == okItem && !numbersInRange(*d)) break;
            if (step.item != cancelItem && validator != nullptr && !validator(step.item)) break;
            return step.item;
        }
        }
    }
    return cancelItem;
}

int32_t runScriptedWithFont(int32_t dialogId, DialogValidator validator, const char*) {
    return runScripted(dialogId, validator);
}


// ---- The modal run ----
// The same contract as the scripted run, driven by the person's input: the dialog is made from
// its templates, the description's values are written into its items, and every hit is read back
// into the description before the callbacks see it.

std::vector<uint8_t> toPString(const std::string& text) {
    const size_t n = std::min<size_t>(text.size(), 255);
    std::vector<uint8_t> p(n + 1);
    p[0] = static_cast<uint8_t>(n);
    std::memcpy(p.data() + 1, text.data(), n);
    return p;
}

TbxControl liveControl(TbxDialog dialog, int32_t number) {
    TbxControl control = 0;
    TbxDialogItemGet(dialog, static_cast<int16_t>(number), nullptr, &control, nullptr);
    return control;
}

bool isEditText(TbxDialog dialog, int32_t number) {
    int16_t kind = 0;
    TbxDialogItemGet(dialog, static_cast<int16_t>(number), &kind, nullptr, nullptr);
    // The disabled bit is masked off first; otherwise a disabled edit text would not be
    // recognised.
    return (kind & ~kTbxItemDisabled) == kTbxEditTextItem;
}

// writeLive and readLive both use this text, and must: if they formatted a number differently, an
// untouched item would look as if the person had typed into it.
std::string numberText(const Item& item) {
    char formatted[kFixedTextCapacity];
    if (item.kind == ItemKind::Fixed) formatFixed(fixedFromRaw(item.value), formatted, sizeof formatted);
    else std::snprintf(formatted, sizeof formatted, "%d", item.value);
    return formatted;
}

// The description's values, states and texts into the live items.
void writeLive(TbxDialog dialog, const Description& d) {
    for (const auto& [number, item] : d.items) {
        const int16_t n = static_cast<int16_t>(number);
        const TbxControl control = liveControl(dialog, number);
        switch (item.kind) {
        case ItemKind::CheckBox:
            TbxControlSetValue(control, static_cast<int16_t>(item.value));
            break;
        case ItemKind::Radio: {
            const Item* group = findItem(number);
            // Every button is compared with the group's one value, so setting the chosen button
            // also clears the others.
            TbxControlSetValue(control, group != nullptr && group->value == number ? 1 : 0);
            break;
        }
        case ItemKind::Popup:
            TbxControlSetValue(control, static_cast<int16_t>(item.value));
            break;
        case ItemKind::Slider:
            // The range goes in before the value, so that the value is not judged against the
            // control's former range.
            TbxControlSetMinimum(control, static_cast<int16_t>(item.minimum));
            TbxControlSetMaximum(control, static_cast<int16_t>(item.maximum));
            TbxControlSetValue(control, static_cast<int16_t>(item.value));
            break;
        case ItemKind::Fixed:
        case ItemKind::Integer:
        case ItemKind::Text: {
            const std::string shown = isNumber(item) && item.text.empty() ? numberText(item) : item.text;
            uint8_t now[256];
            TbxDialogItemReadText(dialog, n, now);
            // Written only when it differs, so a text the person is editing is not set anew at
            // every hit.
            if (std::string(reinterpret_cast<const char*>(now + 1), now[0]) != shown)
                TbxDialogItemSetText(dialog, n, toPString(shown).data());
            break;
        }
        default:
            break;
        }
        // Disabled items: edit texts are hidden, controls dimmed.
        const bool visible = item.shown && (item.enabled || !isEditText(dialog, number));
        if (visible != TbxDialogItemIsShown(dialog, n)) {
            if (visible) TbxDialogItemShow(dialog, n);
            else TbxDialogItemHide(dialog, n);
        }
        if (control != 0) TbxControlHilite(control, item.enabled ? 0 : 255);
    }
}

// What the person typed into the number and text items, back into the description.
void readLive(TbxDialog dialog, Description& d) {
    for (auto& [number, item] : d.items) {
        if (!isEditable(item)) continue;
        uint8_t now[256];
        TbxDialogItemReadText(dialog, static_cast<int16_t>(number), now);
        const std::string typed(reinterpret_cast<const char*>(now + 1), now[0]);
        const std::string shown = isNumber(item) && item.text.empty() ? numberText(item) : item.text;
        if (typed != shown) takeText(item, typed);
    }
}

// A hit as the toolkit takes it: boxes toggle, radio buttons switch, pop-ups and sliders take the
// control's value, then the item's callback. The item that ends the dialog, or 0.
int32_t takeHit(TbxDialog dialog, int32_t number, DialogValidator validator) {
    Description* d = current();
    if (d == nullptr) return 0;
    // Typed texts come in first; the writeLive below would otherwise overwrite them with the old
    // ones, and callbacks would see old values.
    readLive(dialog, *d);
    Item* item = findItem(number);
    const TbxControl control = liveControl(dialog, number);
    if (item != nullptr) {
        switch (item->kind) {
        // The new state is worked out from the description, and writeLive then puts it into the
        // control.
        case ItemKind::CheckBox: item->value = item->value != 0 ? 0 : 1; break;
        case ItemKind::Radio: setRadioValue(number, number); break;
        case ItemKind::Popup:
        case ItemKind::Slider: item->value = TbxControlGetValue(control); break;
        default: break;
        }
        writeLive(dialog, *d);
    }
    // Copied now because the validator may change the stack, after which the description can no
    // longer be relied on.
    const int32_t okItem = d->okItem, cancelItem = d->cancelItem;
    if (number != okItem && number != cancelItem && hasCallback(*d, number)) {
        callBack(kDialogItemChanged, number);
        // The callback may have changed values, flags or texts, so they are shown at once,
        // provided a description is still there.
        if ((d = current()) != nullptr) writeLive(dialog, *d);
        return 0;
    }
    // Cancelling comes before any check, so an unreadable number cannot keep the person in the
    // dialog.
    if (number == cancelItem) return cancelItem;
    if (number != okItem) return 0;
    // The numbers are tested first, so the validator is asked only when all of them are readable
    // and in range.
    if (!numbersInRange(*d) || (validator != nullptr && !validator(number))) {
        TbxSoundBeep(5);
        return 0;
    }
    return okItem;
}

// Answers the OK or cancel item, or 0 when there is no description or the last one was disposed of
// during the run. The description remains for the caller to read and dispose of.
int32_t runModal(int32_t dialogId, DialogValidator validator) {
    Toolkit& t = toolkit();
    Description* d = current();
    if (d == nullptr) return 0;
    // A script for the dialog still answers it (tests).
    if (auto found = t.scripts.find(dialogId); found != t.scripts.end() && !found->second.empty())
        return runScripted(dialogId, validator);
    // Comes after the scripted branch, since runScripted records its own run and the dialog would
    // otherwise be listed twice.
    t.runs.push_back(dialogId);
    const TbxPort savedPort = TbxPortGetCurrent();
    const TbxDialog dialog = TbxDialogNewFromResource(static_cast<int16_t>(dialogId), nullptr, -1);
    // No live dialog could be made, so the run counts as cancelled, before any set-up callback is
    // called.
    if (dialog == 0) return d->cancelItem;
    TbxDialogSetDefaultItem(dialog, static_cast<int16_t>(d->okItem));
    const auto setUp = d->callbacks;
    for (const auto& [item, callback] : setUp) callBack(kDialogSetUp, item);
    if ((d = current()) != nullptr) {
        // The window is shown further down, after the callbacks have prepared the values, so the
        // person does not see the unfinished state.
        writeLive(dialog, *d);
        if (d->initialEditItem != 0) {
            // The range from 0 to 32767 covers the whole text, so the first key typed replaces it.
            TbxDialogSelectItemText(dialog, static_cast<int16_t>(d->initialEditItem), 0, 32767);
            d->editItem = d->initialEditItem;
        }
    }
    TbxWindowShow(dialog);
    TbxWindowSelect(dialog);
    int32_t ended = 0;
    while (ended == 0 && (d = current()) != nullptr) {
        TbxEvent event;
        TbxNextEventWithSleep(kTbxModalEvents, &event, 30, 0);
        if (TbxHostHasQuit()) {
            // Quitting the program counts as cancelling, so the caller gets an ordinary answer and
            // can finish its work.
            ended = d->cancelItem;
            break;
        }
        if (event.what == kTbxKeyDown || event.what == kTbxAutoKey) {
            const uint8_t c = static_cast<uint8_t>(event.message & 0xFF);
            const bool command = (event.modifiers & kTbxCommandKey) != 0;
            // Escape and Command-period cancel at once, without the validator or the item's
            // callback.
            if (c == kTbxEscapeChar || (command && c == '.')) {
                ended = d->cancelItem;
                continue;
            }
            // Taken from the dialog manager only when the description asks for Tab itself;
            // otherwise the event goes on below as an ordinary dialog event.
            if (c == kTbxTabChar && d->tabOption && d->editItem != 0) {
                pressKey(DialogStep::key(kDialogKeyTab, (event.modifiers & kTbxShiftKey) != 0 ? kDialogModifierShift : 0));
                continue;
            }
        }
        if (TbxDialogIsEvent(event)) {
            TbxDialog in = 0;
            int16_t hit = 0;
            if (TbxDialogHandleEvent(event, &in, &hit) && in == dialog) {
                // Set before the hit is handled, so that a callback asking for the current edit
                // item gets the one just hit.
                if (isEditText(dialog, hit)) d->editItem = hit;
                ended = takeHit(dialog, hit, validator);
            }
            d = current();
            // The dialog manager may have moved the focus itself, for instance on Tab. A 0 means
            // no edit item and leaves the noted one alone.
            if (d != nullptr && TbxDialogEditItem(dialog) != 0) d->editItem = TbxDialogEditItem(dialog);
            continue;
        }
        if (event.what == kTbxUpdateEvent) {
            // Other windows are the program's to draw; here they are only acknowledged.
            TbxWindowUpdateBegin(static_cast<TbxWindow>(event.message));
            TbxWindowUpdateEnd(static_cast<TbxWindow>(event.message));
        } else if (event.what == kTbxMouseDown) {
            // A click that is not the dialog's own is refused with a beep, as the dialog is modal.
            TbxSoundBeep(5);
        }
    }
    // Must come before the dialog is disposed of. Texts typed since the last hit reach the
    // description this way, also after Escape or quitting.
    if ((d = current()) != nullptr) readLive(dialog, *d);
    TbxDialogDispose(dialog);
    TbxPortSetCurrent(savedPort);
    return ended;
}

int32_t runModalWithFont(int32_t dialogId, DialogValidator validator, const char*) {
    return runModal(dialogId, validator);
}

}  // namespace

// Scripts for the same dialog queue up and answer its runs in the order they were added.
void scriptDialog(int32_t dialogId, std::vector<DialogStep> steps) {
    toolkit().scripts[dialogId].push_back(std::move(steps));
}

// Forgets the scripts and the list of runs, but neither open descriptions nor the beep count.
void clearDialogScripts() {
    toolkit().scripts.clear();
    toolkit().runs.clear();
}

const std::vector<int32_t>& dialogRuns() { return toolkit().runs; }
int32_t beepCount() { return toolkit().beeps; }

// Looks at the item's own record and not, as findItem would, at its radio group's, since each
// button has its own flags.
bool dialogItemEnabled(int32_t item) {
    const Description* d = current();
    if (d == nullptr) return false;
    auto it = d->items.find(item);
    return it != d->items.end() && it->second.enabled;
}

bool dialogItemShown(int32_t item) {
    const Description* d = current();
    if (d == nullptr) return false;
    auto it = d->items.find(item);
    return it != d->items.end() && it->second.shown;
}

std::vector<std::string> dialogPopupEntries(int32_t item) {
    const Item* found = findItem(item);
    return found ? found->entries : std::vector<std::string>{};
}

// Entries count from 1. An item that is not a pop-up has no entries and so answers false for every
// number.
bool dialogPopupEntryEnabled(int32_t item, int32_t entry) {
    const Item* found = findItem(item);
    return found != nullptr && entry >= 1 && entry <= static_cast<int32_t>(found->entryEnabled.size()) &&
           found->entryEnabled[static_cast<size_t>(entry - 1)];
}

// Back at 0 once every description begun has been disposed of, which lets a caller notice one left
// open.
int32_t openDialogDescriptions() { return static_cast<int32_t>(toolkit().stack.size()); }

// The order matters: installDialogToolkit puts in the scripted runs, and the two modal ones then
// replace them. All other services are the same for both.
void installModalDialogToolkit() {
    installDialogToolkit();
    DialogServices& s = dialogServices();
    s.runDialog = &runModal;
    s.runDialogWithFont = &runModalWithFont;
}

// Several services share one function: the value readers all answer from the description, which
// the modal run keeps up to date, so there is no separate reading of a live control.
void installDialogToolkit() {
    DialogServices& s = dialogServices();
    s.beginDialog = &beginDescription;
    s.addButtonItem = &addButton;
    s.addCheckBoxItem = &addCheckBox;
    s.addFixedItem = &addFixed;
    s.addIntegerItem = &addInteger;
    s.addNoValueItem = &addNoValue;
    s.addPopupItem = &addPopup;
    s.addRadioGroupItem = &addRadioGroup;
    s.addSliderItem = &addSlider;
    s.addTextItem = &addText;
    s.addStaticTextItem = &addStaticText;
    s.linkDialogItems = &linkItems;
    s.setDialogItemCallback = &setCallback;
    s.setInitialEditItem = &setInitialEdit;
    s.runDialog = &runScripted;
    s.getDialogItemValue = &itemValue;
    s.getDialogItemText = &itemText;
    s.disposeDialog = &disposeDescription;
    s.abortDialog = &disposeDescription;
    s.readDialogItemValue = &itemValue;
    s.readDialogControlValue = &itemValue;
    s.fetchDialogItemValue = &fetchValue;
    s.setDialogItemValue = &setValue;
    s.setDialogPopupValue = &setPopupValue;
    s.setRadioGroupValue = &setRadioValue;
    s.showDialogItem = &showItem;
    s.enableDialogItem = &enableItem;
    s.selectDialogItemText = &selectText;
    s.currentDialogEditItem = &editItem;
    s.countPopupMenuItems = &popupCount;
    s.insertDialogPopupEntry = &insertPopupEntry;
    s.deleteDialogPopupEntry = &deletePopupEntry;
    s.redrawDialogItem = &redrawItem;
    s.systemBeep = &beep;
    s.readDialogItemText = &itemText;
    s.setDialogItemText = &setText;
    s.enableDialogPopupEntry = &enablePopupEntry;
    s.getPopupItemText = &popupEntryText;
    s.isDialogItemDescribed = &described;
    s.setDialogTabOption = &setTabOption;
    s.runDialogWithFont = &runScriptedWithFont;
    s.getFocusChange = &focusChange;
    s.setControlMaximum = &setMaximum;
    s.getItemControlMaximum = &controlMaximum;
    s.setDialogLinePen = &noLinePen;
    s.setDialogItemTextIfChanged = &setTextIfChanged;
    s.setDialogHookData = &setHookData;
    s.dialogHookData = &hookData;
}
