/*
 * Lets the user pick open fonts as masters, or a description file, and passes the choice to the
 * builder or the reader. A run keeps its state in a local object that the item callback reaches
 * through the dialog's hook data. Which font belongs to which master pop-up is recorded in the
 * codes of the font list's entries, so the pop-ups are refilled from that list after a choice.
 * Values are collected while the dialog is still open, and the reading or building starts only
 * after it is disposed. A second, smaller dialog edits the texts of a custom axis and is opened
 * from inside the first one's callback.
 */
#include "postscript/multmast/dialog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/resources.h"
#include "fontmodel/selectors.h"

namespace {

// The axis pop-ups (11, 12), range fields (13 to 16) and master pop-ups (17 to 20) must stay
// consecutive, because the code reaches them as first item plus index.
constexpr int32_t kItemOk = 1, kItemCancel = 2, kItemDescribe = 5, kItemFromFile = 6, kItemAxisCount = 7,
                  kItemFileName = 9, kItemChooseFile = 10, kItemKind1 = 11, kItemKind2 = 12, kItemRange = 13,
                  kItemMaster1 = 17, kItemMaster4 = 20, kItemFlag1 = 21, kItemFlag2 = 22, kItemNoValue = 23,
                  kItemPairs12 = 28, kItemPairs34 = 30;
constexpr int32_t kModeDescribe = 5, kModeFromFile = 6;
// Pop-up entries: the master pop-ups' "None" and a separator, the axis pop-ups' custom entry, a
// separator, the four standard kinds (entry = kind) and the custom axis's own name.
constexpr int32_t kEntryNone = 1, kMasterFixedEntries = 2, kEntryCustom = 1, kEntryCustomName = 7;
// Kinds 3 to 6 are also their own pop-up entry numbers, so a kind can be used as an entry without
// a table.
constexpr int32_t kFirstStandardKind = 3, kLastStandardKind = 6, kCustomKind = 7;
constexpr int16_t kAxisMenus[2] = {135, 136};
constexpr int16_t kMasterPairWordList = 3050;

// A run's own state, the hook data of its description: its item callback finds it there.
struct DialogState {
    ObjRef list = kNullObject;
    // Empty when a run starts, so the file mode keeps OK disabled until a file is chosen in this
    // run.
    Retained descriptionFile;
    int32_t kindEntries[2] = {kFirstStandardKind, kFirstStandardKind};  // the entry to go back to
};

DialogState* runState() { return static_cast<DialogState*>(dialogHookData()); }

// The masters of the last run (held so they can be recognised while they stay open). Process-wide
// because the next run, whoever starts it, offers them again.
std::array<Retained, 4>& previousMasters() {
    // Slot k belongs to master pop-up 17 + k; an empty slot means that pop-up had no font.
    static std::array<Retained, 4> previous;
    return previous;
}

// ---- The open-font list ----

int32_t listCount(ObjRef list) { return list == kNullObject ? 0 : arrayCount(list); }

struct Entry {
    ObjRef name = kNullObject, font = kNullObject;
    int32_t code = 0;
};
Entry entryAt(ObjRef list, int32_t index) {
    Entry e;
    getFontListEntry(list, index, &e.name, &e.font, &e.code);
    return e;
}
// The list's setter takes a whole entry, so the name and font are read back first and only the
// code changes.
void setEntryCode(ObjRef list, int32_t index, int32_t code) {
    const Entry e = entryAt(list, index);
    setFontListEntry(list, index, e.name, e.font, code);
}

bool isMasterItem(int32_t item) { return item >= kItemMaster1 && item <= kItemMaster4; }

// The entry the pop-up chose, or -1.
int32_t entryChosenBy(ObjRef list, int32_t item) {
    for (int32_t i = 0; i < listCount(list); ++i)
        if (entryAt(list, i).code == item) return i;
    return -1;
}

// Gives null both when the pop-up claimed nothing and when the claimed entry's object is not a
// font, so callers need a single test.
ObjRef fontChosenBy(ObjRef list, int32_t item) {
    const int32_t index = entryChosenBy(list, item);
    if (index < 0) return kNullObject;
    const ObjRef font = entryAt(list, index).font;
    return font != kNullObject && isKindOf(font, cls::GenericFont) ? font : kNullObject;
}

std::string entryName(ObjRef list, int32_t index) {
    // Zero-filled, so an entry without a name gives an empty string.
    char text[256] = {};
    const ObjRef name = entryAt(list, index).name;
    if (name != kNullObject) send(sel::Atom::GetCString, name, text, static_cast<int32_t>(sizeof text));
    return text;
}

// The pop-up without the entries after its fixed ones.
void clearPopupEntries(int32_t item, int32_t fixed) {
    while (countPopupMenuItems(item) > fixed) deleteDialogPopupEntry(item, fixed + 1);
}

// The master pop-up lists the fonts no other master pop-up chose, its own choice shown.
void fillMasterFontPopup(ObjRef list, int32_t item) {
    clearPopupEntries(item, kMasterFixedEntries);
    // Counts the entries now in the pop-up, which is both the position to insert after and, once
    // incremented, the number of the new entry.
    int32_t shown = kMasterFixedEntries;
    bool chosen = false;
    for (int32_t i = 0; i < listCount(list); ++i) {
        const int32_t code = entryAt(list, i).code;
        // Entries claimed by another pop-up are skipped. With codes 0, 18, 17 and item 17, the
        // first font becomes entry 3, the second is left out, and the third becomes entry 4 and is
        // shown as the choice.
        if (code != 0 && code != item) continue;
        insertDialogPopupEntry(item, entryName(list, i).c_str(), shown);
        ++shown;
        if (code == item) {
            setDialogPopupValue(item, shown);
            chosen = true;
        }
    }
    if (!chosen) setDialogPopupValue(item, kEntryNone);
}

// All four are refilled together, because a font claimed or freed in one changes what the others
// may offer.
void fillAllMasterPopups(ObjRef list) {
    for (int32_t item = kItemMaster1; item <= kItemMaster4; ++item) fillMasterFontPopup(list, item);
}

// The pop-up's choice (an entry past the fixed ones) claims the font; its earlier one is free.
void chooseMaster(ObjRef list, int32_t item, int32_t value) {
    // The old claim must be released before counting: the pop-up listed its own font among the
    // free ones, so only then do the free entries match the order the user saw.
    for (int32_t i = 0; i < listCount(list); ++i)
        if (entryAt(list, i).code == item) setEntryCode(list, i, 0);
    // With codes 0, 18, 17 and item 17, choosing entry 4 gives 2; after the release the second
    // free entry is the third font, which is claimed again. "None" and the separator give 0 or
    // less, so nothing is claimed.
    int32_t nth = value - kMasterFixedEntries;
    for (int32_t i = 0; i < listCount(list) && nth > 0; ++i)
        if (entryAt(list, i).code == 0 && --nth == 0) setEntryCode(list, i, item);
    fillAllMasterPopups(list);
}

// "first to second" under each pair of master pop-ups.
void showMasterPairs(ObjRef list) {
    char word[256] = {};
    getIndexedString(word, kMasterPairWordList, 1);
    for (const int32_t item : {kItemPairs12, kItemPairs34}) {
        // The first pair is pop-ups 17 and 18, the second 19 and 20; a pop-up without a font
        // contributes an empty name.
        const int32_t first = item == kItemPairs12 ? kItemMaster1 : kItemMaster1 + 2;
        const int32_t a = entryChosenBy(list, first), b = entryChosenBy(list, first + 1);
        const std::string text = (a >= 0 ? entryName(list, a) : "") + " " + word + " " + (b >= 0 ? entryName(list, b) : "");
        setDialogItemText(item, text.c_str());
    }
}

void updateMultmastDialogItems(const DialogState& state) {
    // The radio group is read through its first button, and its value is the item number of the
    // button that is on.
    const bool describeMode = readDialogItemValue(kItemDescribe) == kItemDescribe;
    const int32_t axes = readDialogItemValue(kItemAxisCount);
    const bool describing = describeMode && axes <= 2;
    showDialogItem(kItemAxisCount, describeMode);
    // Shows or hides the whole run of items 11 to 30, so the items of the second axis have to be
    // hidden again afterwards.
    showDialogItems(describing, kItemKind1, kItemPairs34);
    for (const int32_t item : {4, 8, kItemFileName, kItemChooseFile}) showDialogItem(item, !describing);
    if (describing && axes < 2)
        for (const int32_t item : {12, 15, 16, 19, 20, 26, 29, 30}) showDialogItem(item, false);
    bool ok = false;
    if (describing) {
        // One axis needs two masters and two axes need four. A pop-up value above 2 lies past
        // "None" and the separator, so it stands for a font.
        const int32_t needed = axes == 2 ? 4 : 2;
        ok = true;
        for (int32_t k = 0; k < needed; ++k) ok = ok && readDialogItemValue(kItemMaster1 + k) > kMasterFixedEntries;
    } else {
        ok = static_cast<bool>(state.descriptionFile);
    }
    enableDialogItem(kItemOk, ok);
}

// The axis pop-up's custom entry (7) names the custom axis once one is given.
void showCustomAxisEntry(int32_t item, int32_t axisPosition) {
    // Trimming back to the six fixed entries first keeps a renamed axis from appearing twice, and
    // makes the inserted name entry 7.
    const CustomAxisEntry& custom = customAxisEntries()[axisPosition];
    clearPopupEntries(item, kLastStandardKind);
    if (custom.name[0] != '\0') insertDialogPopupEntry(item, custom.name, kLastStandardKind);
}

void chooseAxisKind(DialogState& state, int32_t item) {
    const int32_t axisPosition = item - kItemKind1;
    const int32_t value = readDialogItemValue(item);
    // A reference into the run's state, so the assignments below change the entry that a later
    // cancelled choice goes back to.
    int32_t& previous = state.kindEntries[axisPosition];
    if (value == kEntryCustom) {
        if (runCustomAxisDialog(axisPosition)) {
            showCustomAxisEntry(item, axisPosition);
            previous = kEntryCustomName;
        }
        // Runs after cancel too: the pop-up then leaves the "custom" command entry and shows the
        // earlier kind again.
        setDialogPopupValue(item, previous);
    } else if (value >= kFirstStandardKind) {
        previous = value;
    } else {
        // Reached by the separator, which is not a kind.
        setDialogPopupValue(item, previous);
    }
}

void chooseDescriptionFile(DialogState& state) {
    Retained file(sendClass(sel::MFile::ChooseForOpen, cls::MFile));
    // When no file comes back, the one chosen earlier and its displayed name stay.
    if (!file) return;
    state.descriptionFile = std::move(file);
    char name[kFileNameCapacity] = {};
    send(sel::MFile::GetName, state.descriptionFile.get(), name);
    setDialogItemText(kItemFileName, name);
}

void multmastDialogItemCallback(int32_t phase, int32_t item) {
    DialogState* state = runState();
    if (state == nullptr) return;
    const ObjRef list = state->list;
    if (phase == kDialogSetUp) {
        // Set-up is done once, on the call for item 5, because it covers the whole dialog. The
        // order matters: claims are restored before the pop-ups are filled, and the item states
        // come last because they read the pop-up values.
        if (item != kItemDescribe) return;
        // The masters of the last run, when they are still open and free.
        for (int32_t k = 0; k < 4; ++k) {
            // Matched by object identity, so a font that is no longer in the list is passed over
            // and its pop-up stays at "None".
            const ObjRef wanted = previousMasters()[k].get();
            for (int32_t i = 0; i < listCount(list) && wanted != kNullObject; ++i)
                if (entryAt(list, i).code == 0 && entryAt(list, i).font == wanted) {
                    setEntryCode(list, i, kItemMaster1 + k);
                    break;
                }
        }
        fillAllMasterPopups(list);
        for (int32_t a = 0; a < 2; ++a) {
            showCustomAxisEntry(kItemKind1 + a, a);
            setDialogPopupValue(kItemKind1 + a, state->kindEntries[a]);
        }
        showMasterPairs(list);
        updateMultmastDialogItems(*state);
        return;
    }
    if (isMasterItem(item)) {
        chooseMaster(list, item, readDialogItemValue(item));
        showMasterPairs(list);
    } else if (item == kItemKind1 || item == kItemKind2) {
        chooseAxisKind(*state, item);
    } else if (item == kItemChooseFile) {
        chooseDescriptionFile(*state);
    }
    // Runs after any item change, since the mode, axis count, masters and file all decide what is
    // visible and whether OK is enabled.
    updateMultmastDialogItems(*state);
}

// A kind of 7 or more becomes entry 7 only while this axis position has a custom name, because the
// pop-up lacks that entry otherwise; other values outside 3 to 6 fall back to 3.
int32_t entryOfKind(int32_t kind, int32_t axisPosition) {
    if (kind >= kFirstStandardKind && kind <= kLastStandardKind) return kind;
    if (kind > kLastStandardKind && customAxisEntries()[axisPosition].name[0] != '\0') return kEntryCustomName;
    return kFirstStandardKind;
}

// ---- Dialog 169 ----

constexpr int32_t kCustomTextItems[6] = {5, 7, 9, 11, 13, 15};

void customAxisTextCallback(int32_t phase, int32_t item) {
    if (phase != kDialogItemChanged) return;
    const size_t limit = item == 5 || item == 7 ? 16 : item == 9 ? 2 : 0;
    if (limit == 0) return;
    char text[256] = {};
    readDialogItemText(item, text, sizeof text);
    // The item is rewritten only when its text is too long, so ordinary typing is left
    // undisturbed.
    if (std::strlen(text) <= limit) return;
    text[limit] = '\0';
    setDialogItemText(item, text);
}

}  // namespace

bool runCustomAxisDialog(int32_t axisPosition) {
    // Positions outside 0 and 1 are clamped, so the reference stays within the two entries.
    CustomAxisEntry& entry = customAxisEntries()[std::clamp(axisPosition, 0, 1)];
    char* fields[6] = {entry.name, entry.type, entry.label, entry.low, entry.middle, entry.high};
    const size_t sizes[6] = {sizeof entry.name, sizeof entry.type, sizeof entry.label,
                             sizeof entry.low,  sizeof entry.middle, sizeof entry.high};
    // Ends the dialog description if a failure leaves this function early; the normal path clears
    // the flag just before disposing.
    struct Description {
        bool open = true;
        ~Description() {
            if (open) abortDialog();
        }
    } description;
    beginDialog(kItemOk, kItemCancel);
    addButtonItem(kItemOk);
    for (int32_t k = 0; k < 6; ++k) addTextItem(kCustomTextItems[k], fields[k]);
    setDialogItemCallback(&customAxisTextCallback, {5, 7, 9});
    const bool ok = runDialog(kCustomAxisDialog) == kItemOk;
    if (ok)
        for (int32_t k = 0; k < 6; ++k) {
            char text[256] = {};
            getDialogItemText(kCustomTextItems[k], text, sizeof text);
            // Cuts each text to its field's size, terminator included, whatever length the dialog
            // item holds.
            std::snprintf(fields[k], sizes[k], "%s", text);
        }
    description.open = false;
    disposeDialog();
    return ok;
}

void forgetMultmastDialogChoices() {
    for (Retained& r : previousMasters()) r = Retained();
}

void runMultmastDialog(ObjRef fontList, MultmastSettings& settings, bool keep) {
    if (!keep) initMultmastDefaults(settings);
    DialogState state;
    state.list = fontList;
    // Done before the dialog is described, because both the pop-ups' starting values and the
    // set-up callback use these entries.
    for (int32_t a = 0; a < 2; ++a) state.kindEntries[a] = entryOfKind(settings.axisKinds[a], a);
    // Declared after the state, so on a failure it is destroyed first and the dialog is ended
    // while its hook data still exists.
    struct Run {
        bool described = true;
        ~Run() {
            if (described) abortDialog();
        }
    } run;
    // Clears master codes left in the list by an earlier run. Entries with other nonzero codes
    // keep them and are not offered as masters.
    for (int32_t i = 0; i < listCount(fontList); ++i) {
        const int32_t code = entryAt(fontList, i).code;
        if (isMasterItem(code)) setEntryCode(fontList, i, 0);
    }

    beginDialog(kItemOk, kItemCancel);
    setDialogHookData(&state);
    addButtonItem(kItemOk);
    addRadioGroupItem(kItemDescribe, kItemFromFile, settings.mode == kModeFromFile ? kItemFromFile : kItemDescribe);
    addPopupItem(kItemAxisCount, 137, std::clamp<int32_t>(settings.axisCount, 1, 2));
    addStaticTextItem(kItemFileName);
    addButtonItem(kItemChooseFile);
    for (int32_t a = 0; a < 2; ++a) addPopupItem(kItemKind1 + a, kAxisMenus[a], state.kindEntries[a]);
    for (int32_t k = 0; k < 4; ++k) addIntegerItem(kItemRange + k, settings.ranges[k], 0, 30000);
    // The pop-ups start at "None"; the set-up callback fills in the fonts and restores the earlier
    // choices.
    for (int32_t k = 0; k < 4; ++k) addPopupItem(kItemMaster1 + k, 143 + k, kEntryNone);
    addCheckBoxItem(kItemFlag1, settings.flags[0] != 0);
    addCheckBoxItem(kItemFlag2, settings.flags[1] != 0);
    addNoValueItem(kItemNoValue);
    for (const int32_t item : {4, 8, 24, 25, 26, 27, kItemPairs12, 29, kItemPairs34}) addStaticTextItem(item);
    setDialogItemCallback(&multmastDialogItemCallback,
                          {kItemDescribe, kItemAxisCount, kItemChooseFile, kItemKind1, kItemKind2, 13, 14, 15, 16,
                           kItemMaster1, 18, 19, kItemMaster4});
    const int32_t ended = runDialog(kMultmastDialog);
    // The dialog's values are gathered in a copy, so a failure while reading them leaves the
    // settings without half of the new values.
    MultmastSettings chosen = settings;
    ObjRef masters[4] = {};
    if (ended == kItemOk) {
        chosen.mode = static_cast<int16_t>(getDialogItemValue(kItemDescribe) == kItemFromFile ? kModeFromFile : kModeDescribe);
        chosen.axisCount = static_cast<int16_t>(std::clamp(getDialogItemValue(kItemAxisCount), 1, 2));
        for (int32_t a = 0; a < 2; ++a) {
            const int32_t entry = getDialogItemValue(kItemKind1 + a);
            // Entry 7 is stored as kind 7, even if the kind was a higher number before; the
            // command entry or separator would be clamped to 3.
            chosen.axisKinds[a] = static_cast<int16_t>(entry == kEntryCustomName ? kCustomKind
                                                       : std::clamp(entry, kFirstStandardKind, kLastStandardKind));
        }
        for (int32_t k = 0; k < 4; ++k)
            chosen.ranges[k] = static_cast<int16_t>(std::clamp(getDialogItemValue(kItemRange + k), 0, 30000));
        chosen.flags[0] = getDialogItemValue(kItemFlag1) != 0;
        chosen.flags[1] = getDialogItemValue(kItemFlag2) != 0;
        // Resolved while the list still carries this run's codes; pop-ups without a font give
        // null.
        for (int32_t k = 0; k < 4; ++k) masters[k] = fontChosenBy(fontList, kItemMaster1 + k);
    }
    run.described = false;
    disposeDialog();
    if (ended != kItemOk) return;

    settings = chosen;
    // Replaces all four slots, empty ones included, and does so before the reading or building, so
    // the choice is remembered even if that fails.
    for (int32_t k = 0; k < 4; ++k) previousMasters()[k] = Retained(masters[k]);
    MultmastRecord description{};
    if (settings.mode == kModeFromFile) {
        if (state.descriptionFile) readMultmastDescriptionFile(state.descriptionFile.get(), settings, description);
        return;
    }
    // Equals two to the power of the axis count for one and two axes. Pop-ups 19 and 20 may still
    // hold fonts while hidden, and this bound ignores them for one axis.
    const int32_t needed = 2 * settings.axisCount;
    Retained list(newList());
    for (int32_t k = 0; k < needed; ++k) {
        if (masters[k] == kNullObject) return;
        // The order of the pop-ups becomes the order of the masters passed to the builder.
        send(sel::Atom::Append, list.get(), masters[k]);
    }
    buildMultmastDescription(settings, list.get(), description);
}
