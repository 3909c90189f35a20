// The dialog toolkit behind runtime/core/dialogs.h: descriptions of dialogs as data (items, their
// kinds, values, ranges, pop-up entries, links, callbacks) on a stack, and the run of a dialog.
//
// A scripted run answers a dialog from the script given for its dialog id, a
// list of the user's steps (change an item, press an item, look at the dialog). Steps act as the
// user would: a change reaches only an enabled, shown item and then runs the callback; a press of
// an item with a callback other than OK and cancel runs the callback and the dialog goes on; a
// press of the OK item is refused while a number item lies outside its range or the validator says no, and
// the script goes on. A dialog without a script, or whose script ends before an item ended it, is
// cancelled (its cancel item). Pop-up entries come from the menu's entry list, a string list of
// type 'PopM' with the menu's id.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct DialogStep {
    enum Kind { Change, ChangeText, Press, Look, Key };
    Kind kind = Press;
    int32_t item = 0;
    int32_t value = 0;
    std::string text;
    std::function<void()> look;

    static DialogStep change(int32_t item, int32_t value) { return {Change, item, value, {}, {}}; }
    static DialogStep changeText(int32_t item, std::string text) { return {ChangeText, item, 0, std::move(text), {}}; }
    static DialogStep press(int32_t item) { return {Press, item, 0, {}, {}}; }
    static DialogStep lookAt(std::function<void()> look) { return {Look, 0, 0, {}, std::move(look)}; }
    // A key pressed in the current edit item (the character code in value, the modifier flags in
    // item): with the dialog's Tab option, or for any key but Tab, a hit of that item whose
    // callback reads the key through getFocusChange; Tab without the option moves to the next
    // edit item.
    static DialogStep key(int32_t code, int32_t modifiers = 0) { return {Key, modifiers, code, {}, {}}; }
};

// The next run of the dialog takes these steps (each script is used once, in the order given).
void scriptDialog(int32_t dialogId, std::vector<DialogStep> steps);
void clearDialogScripts();
// What the runs did: the dialog ids in run order.
const std::vector<int32_t>& dialogRuns();
// How often the system beeped.
int32_t beepCount();

// While a dialog runs (scripts look with these): an item's state and a pop-up's entry texts.
bool dialogItemEnabled(int32_t item);
bool dialogItemShown(int32_t item);
std::vector<std::string> dialogPopupEntries(int32_t item);
bool dialogPopupEntryEnabled(int32_t item, int32_t entry);
// Descriptions open on the stack (begun and not yet disposed).
int32_t openDialogDescriptions();

// Fills the dialog table (runtime/core/dialogs.h) with the scripted runs.
void installDialogToolkit();
// The same with the modal run: a dialog without a script is made from its 'DLOG' and 'DITL'
// templates and runs on the layer's events until its OK item (accepted as the scripted run
// accepts it) or its cancel item ends it; Return and Enter press the OK item, Escape and
// command-period the cancel item. Described values are written into the items when it opens and
// after every callback; what the person typed is read back before a callback or the check on OK
// sees it. A dialog whose templates are missing is cancelled.
void installModalDialogToolkit();
