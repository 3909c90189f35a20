/*
 * Runs two modal dialogs on a hint set: one for the settings word and the font's stem snaps, one
 * for viewing and editing single hint records. Each keeps its state in a local struct that the
 * item callback reaches through the dialog hook data, so the struct has to outlive the dialog. The
 * order is fixed: begin the description, set the hook data, add the items and the callback, run,
 * read the items, dispose. The settings dialog previews on the set it is given and writes the word
 * and snaps on acceptance; the information dialog edits the character's stored set as the user
 * works.
 */
#include "hinting/editing/hintdialogs.h"

#include <algorithm>
#include <cstdlib>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "hinting/editing/markplacement.h"
#include "hinting/editing/viewhooks.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/services.h"

namespace {

// Describes a dialog for a scope: disposed on leaving, or aborted on a failure.
struct DialogDescription {
    DialogDescription(int32_t ok, int32_t cancel) { beginDialog(ok, cancel); }
    ~DialogDescription() {
        if (open) abortDialog();
    }
    void dispose() {
        // Cleared first, so that a failure inside disposeDialog does not make the destructor abort
        // the same dialog as well.
        open = false;
        disposeDialog();
    }
    bool open = true;
};

// ---- Settings ----

constexpr int32_t kItemStems = 4, kItemSerifs = 5, kItemDiagonals = 6;
constexpr int32_t kItemOrderY = 9, kItemOrderX = 10, kItemEdgesY = 13, kItemEdgesX = 14;
// Items 17 and 18 show the two values kept under HorizontalStems, 19 and 20 the two under
// VerticalStems. Item 21 brings the computed values back.
constexpr int32_t kItemFirstSnap = 17, kItemLastSnap = 20, kItemComputedSnaps = 21;

// One popup and the settings bits it stands for: bits[k] belongs to entry k + 1, and only the
// first count bits are used.
struct Group {
    int32_t item;
    int32_t menu;
    int32_t bits[5];
    int32_t count;
};
// The position in this table is the group number taken by settingsPopupEntry and
// settingsPopupBits. No bit occurs in two groups, nor in the three check box bits 0x1, 0x2 and
// 0x4.
constexpr Group kGroups[4] = {
    {kItemOrderY, 125, {0x8, 0x10, 0x20, 0x40, 0x80}, 5},
    {kItemOrderX, 129, {0x100, 0x200, 0x400, 0x800, 0x1000}, 5},
    {kItemEdgesY, 130, {0x2000, 0x4000, 0x8000, 0x10000}, 4},
    {kItemEdgesX, 131, {0x20000, 0x40000, 0x80000, 0x100000}, 4},
};

// For the first group 0x8 to 0x80 combine to 0xF8.
int32_t groupMask(const Group& g) {
    int32_t mask = 0;
    for (int32_t k = 0; k < g.count; ++k) mask |= g.bits[k];
    return mask;
}

struct SettingsDialog {
    ObjRef view = kNullObject;
    ObjRef set = kNullObject;
    ObjRef character = kNullObject;
    ObjRef font = kNullObject;
    ObjRef copy = kNullObject;  // the set as it was, for refilling
    int32_t computed[4] = {};   // items 17 to 20, user units
    // True while the snap fields differ from the computed values. On acceptance it decides whether
    // the font gets its own snaps or loses them.
    bool overridden = false;
};

// A width of -1 or less is shown as 0, which the caller counts as no computed width.
int32_t roundedUserUnits(Fixed v) { return v <= -kFixedOne ? 0 : toUserUnitsShort(v); }

// A value of the font's own stem snaps (0 when missing or of another class).
Fixed storedSnap(ObjRef font, int32_t tag, int32_t index) {
    const ObjRef values = tagObject(font, tag);
    Fixed v = 0;
    if (values == kNullObject || !isKindOf(values, cls::MRealArray) || !getArrayElement(values, index, &v)) return 0;
    return v;
}

// Empties the list and, when the kind is on, fills it again from the copy taken when the dialog
// opened. Switching a check box off and on therefore brings the same records back.
void refillList(const SettingsDialog& d, int32_t kind, bool on) {
    const ObjRef list = hintList(d.set, kind);
    setArrayCount(list, 0);
    if (!on) return;
    const ObjRef from = hintList(d.copy, kind, false);
    HintRecord r;
    // The loop ends when getHint fails past the last record.
    for (int32_t i = 0; from != kNullObject && getHint(from, i, r); ++i)
        send(sel::GenericHint::AddHint, list, static_cast<const void*>(&r));
}

// Applies the dialog's present state to the set itself, so the view shows it at once.
// runSettingsOnCopy passes a working copy, which is why cancelling there leaves the stored set
// unchanged.
void previewSettings(SettingsDialog& d, int32_t item) {
    if (d.set == kNullObject) return;
    const int32_t word = readHintSettingsFromDialog();
    // Hand-made hints must survive a change of settings, so just the lists governed by the changed
    // item are refilled, sorted again or given another edge order. Any other set is generated
    // afresh from the whole word.
    if (hintOriginOf(d.set) & kOriginHandMade) {
        FixedRect bounds{};
        characterBounds(d.character, &bounds);
        switch (item) {
        case kItemStems:
            refillList(d, 0, word & 0x1);
            refillList(d, 1, word & 0x1);
            break;
        case kItemSerifs:
            refillList(d, 2, word & 0x2);
            refillList(d, 3, word & 0x2);
            break;
        case kItemDiagonals: refillList(d, 4, word & 0x4); break;
        case kItemOrderY:
            resortHintList(hintList(d.set, 1, false), d.character, word);
            resortHintList(hintList(d.set, 3, false), d.character, word);
            break;
        case kItemOrderX:
            resortHintList(hintList(d.set, 0, false), d.character, word);
            resortHintList(hintList(d.set, 2, false), d.character, word);
            break;
        case kItemEdgesY:
            // The edge popups touch the stem lists alone, unlike the order popups, which sort the
            // serif list of the axis as well.
            if (ObjRef list = hintList(d.set, 1, false))
                reorderHintEdges(list, yEdgeReference(bounds, word), yEdgeFarFirst(word));
            break;
        case kItemEdgesX:
            if (ObjRef list = hintList(d.set, 0, false))
                reorderHintEdges(list, xEdgeReference(bounds, word), xEdgeFarFirst(word));
            break;
        default: break;
        }
    } else {
        NewObject fresh(sendClass(sel::CharHint::NewForCharacter, cls::CharHint, d.character, word));
        // The lists are emptied and refilled in place because the caller holds this very set
        // object and goes on using it after the dialog.
        for (int32_t kind = 0; kind < kHintListKinds; ++kind)
            if (ObjRef list = hintList(d.set, kind, false)) setArrayCount(list, 0);
        copyHintLists(fresh.get(), d.set);
    }
    refreshHintView(d.view);
}

// Sorts the items into three groups: the button for the computed snaps, the snap fields, and the
// settings items, which lead to a preview. Snap changes do not touch the hints shown.
void settingsItemChanged(int32_t phase, int32_t item) {
    auto* run = static_cast<SettingsDialog*>(dialogHookData());
    if (phase != kDialogItemChanged || run == nullptr) return;
    SettingsDialog& d = *run;
    if (item == kItemComputedSnaps) {
        for (int32_t i = 0; i < 4; ++i) setDialogItemValue(kItemFirstSnap + i, d.computed[i]);
        d.overridden = false;
        enableDialogItem(kItemComputedSnaps, false);
        return;
    }
    if (item >= kItemFirstSnap && item <= kItemLastSnap) {
        // Worked out again from all four fields at each change, so typing a computed value back
        // clears it. With 80 computed, 85 sets it and 80 clears it again. A field that yields no
        // number counts as different.
        d.overridden = false;
        for (int32_t i = 0; i < 4; ++i) {
            int32_t v = 0;
            if (!fetchDialogItemValue(kItemFirstSnap + i, &v) || v != d.computed[i]) d.overridden = true;
        }
        enableDialogItem(kItemComputedSnaps, d.overridden);
        return;
    }
    previewSettings(d, item);
}

// The two values are stored at index 0 and 1 of a new array, the order storedSnap reads them in,
// after conversion from user to internal units. The font takes over the array and is then told
// that the tag changed.
void storeSnaps(ObjRef font, int32_t tag, int32_t first, int32_t second) {
    NewObject values(newObject(cls::MRealArray, 0));
    if (!values) return;
    for (int32_t v : {first, second}) {
        const Fixed internal = fromUserUnits(fixedFromInt(v));
        appendArrayElement(values.get(), &internal);
    }
    putNewObject(font, tag, 0, values.take());
    send(sel::Object::TagChanged, font, tag);
}

// ---- Information ----

constexpr int32_t kItemPrevious = 3, kItemNext = 4, kItemKind = 5, kItemFirstField = 6, kItemLastField = 13;
constexpr int32_t kItemNoConflictTest = 14, kItemMarkA = 15, kItemMarkB = 16;
constexpr int32_t kItemExchange = 17, kItemAdd = 18, kItemDelete = 19, kItemEarlier = 20, kItemLater = 21;
constexpr int32_t kItemAutomatic = 22;

// The callback's state. index is a position in the list of kind, and both are changed together
// when another kind is chosen, since an index means nothing in another list.
struct InfoDialog {
    ObjRef view = kNullObject;
    ObjRef character = kNullObject;
    ObjRef set = kNullObject;
    int32_t kind = 0;
    int32_t index = -1;  // -1: the list is empty and no record is shown
    int32_t count = 0;
    // Set by the first edit that reaches the set, and the dialog's answer whichever button ends
    // it.
    bool changed = false;
};

// The fields a kind uses, in record order.
int32_t fieldsOf(int32_t kind, int32_t* items) {
    // The same item can stand for different values: item 8 is e[1] of a stem or serif but e[2] of
    // a diagonal, whose eight values fill items 6 to 13 without gaps.
    if (kind < 2) {
        items[0] = 6;
        items[1] = 8;
        return 2;
    }
    if (kind < 4) {
        items[0] = 6;
        items[1] = 8;
        items[2] = 10;
        items[3] = 12;
        return 4;
    }
    for (int32_t k = 0; k < 8; ++k) items[k] = 6 + k;
    return 8;
}

// Stems use all three boxes, serifs the two marks, diagonals mark A alone. Hidden boxes must not
// be read back, so storeFields asks here too.
bool boxTakesPart(int32_t kind, int32_t item) {
    if (kind < 2) return true;
    if (kind < 4) return item != kItemNoConflictTest;
    return item == kItemMarkA;
}

ObjRef currentList(const InfoDialog& d) { return hintList(d.set, d.kind); }

// Brings every item into line with d. The count is taken afresh, and an index past the end moves
// to the last record, or to -1 when the list is empty.
void showHintInfoFields(InfoDialog& d) {
    const ObjRef list = currentList(d);
    d.count = arrayCount(list);
    if (d.index >= d.count) d.index = d.count - 1;
    HintRecord r;
    const bool shown = d.index >= 0 && getHint(list, d.index, r);
    int32_t items[8];
    const int32_t n = fieldsOf(d.kind, items);
    // All eight fields are hidden first, as the kind shown before may have used more of them than
    // this one.
    showDialogItems(false, kItemFirstField, kItemLastField);
    for (int32_t k = 0; k < n; ++k) {
        showDialogItem(items[k], shown);
        if (shown) setDialogItemValue(items[k], toUserUnitsShort(r.e[k]));
    }
    for (int32_t item : {kItemNoConflictTest, kItemMarkA, kItemMarkB}) showDialogItem(item, shown && boxTakesPart(d.kind, item));
    if (shown) {
        // The boxes show the opposite of the flags: a checked box means the flag is clear.
        // storeFields turns them back the same way.
        setDialogItemValue(kItemNoConflictTest, !(r.flags & kHintNoConflictTest));
        setDialogItemValue(kItemMarkA, !(r.flags & kHintMarkA));
        setDialogItemValue(kItemMarkB, !(r.flags & kHintMarkB));
    }
    setDialogPopupValue(kItemKind, d.kind + 1);
    enableDialogItem(kItemPrevious, shown && d.index > 0);
    enableDialogItem(kItemNext, shown && d.index + 1 < d.count);
    for (int32_t item : {kItemExchange, kItemDelete}) enableDialogItem(item, shown);
    enableDialogItem(kItemEarlier, shown && d.index > 0);
    enableDialogItem(kItemLater, shown && d.index + 1 < d.count);
    // Offered only for a hand-made set; once the automatic hints are in place the button goes off
    // until the next edit.
    enableDialogItem(kItemAutomatic, (hintOriginOf(d.set) & kOriginHandMade) != 0);
    refreshHintView(d.view);
}

// An edit by hand makes the whole set hand-made, which also turns the button for automatic hints
// on at the next update.
void noteChange(InfoDialog& d) {
    send(sel::CharHint::SetOrigin, d.set, kOriginHandMade);
    d.changed = true;
}

// Reads the fields and check boxes into the current record; stores it when it differs.
void storeFields(InfoDialog& d) {
    const ObjRef list = currentList(d);
    HintRecord r;
    if (d.index < 0 || !getHint(list, d.index, r)) return;
    HintRecord updated = r;
    int32_t items[8];
    const int32_t n = fieldsOf(d.kind, items);
    for (int32_t k = 0; k < n; ++k) {
        int32_t v = 0;
        // Compares with the number as shown, not with the stored value. A coordinate with a
        // fraction that is displayed as 80 keeps its fraction as long as the field still says 80.
        if (fetchDialogItemValue(items[k], &v) && v != toUserUnitsShort(r.e[k]))
            updated.e[k] = fromUserUnits(fixedFromInt(v));
    }
    // A box is passed over when the kind does not use it, or when the record carries the flag in
    // leftWith: the conflict test box leaves a record in conflict alone, and the mark A box a
    // ghost.
    auto box = [&](int32_t item, uint16_t flag, uint16_t leftWith) {
        if (!boxTakesPart(d.kind, item) || (r.flags & leftWith)) return;
        if (readDialogItemValue(item)) updated.flags &= ~flag;
        else updated.flags |= flag;
    };
    box(kItemNoConflictTest, kHintNoConflictTest, kHintConflict);
    box(kItemMarkA, kHintMarkA, kHintGhost);
    box(kItemMarkB, kHintMarkB, 0);
    // Leaving here when nothing differs keeps the origin as it is, so merely stepping through
    // automatic hints does not make them hand-made.
    if (std::equal(std::begin(r.e), std::end(r.e), std::begin(updated.e)) && r.flags == updated.flags) return;
    setHint(list, d.index, updated);
    noteChange(d);
}

// The index follows the moved record, so the dialog goes on showing the same hint in its new
// place. The caller has checked that other lies in the list.
void exchangeRecords(InfoDialog& d, int32_t other) {
    const ObjRef list = currentList(d);
    HintRecord a, b;
    if (!getHint(list, d.index, a) || !getHint(list, other, b)) return;
    setHint(list, d.index, b);
    setHint(list, other, a);
    d.index = other;
    noteChange(d);
}

// Fields are stored before the current record changes, because what was typed belongs to the
// record still shown. Deleting and generating anew skip that step, as the record goes away. Every
// case that does not return early ends with a full update of the items.
void infoItemChanged(int32_t phase, int32_t item) {
    auto* run = static_cast<InfoDialog*>(dialogHookData());
    if (phase != kDialogItemChanged || run == nullptr) return;
    InfoDialog& d = *run;
    // This is the list of the kind shown before the event; after the popup changes d.kind it no
    // longer fits, so that case asks by kind instead.
    const ObjRef list = currentList(d);
    switch (item) {
    case kItemKind:
        storeFields(d);
        // The popup counts from 1 and the kinds from 0; anything outside is brought to the nearest
        // kind.
        d.kind = std::clamp(readDialogItemValue(kItemKind) - 1, 0, kHintListKinds - 1);
        d.index = hintListCount(d.set, d.kind) > 0 ? 0 : -1;
        break;
    case kItemPrevious:
    case kItemNext:
        if (d.index < 0) return;
        storeFields(d);
        d.index = std::clamp(d.index + (item == kItemNext ? 1 : -1), 0, std::max(0, d.count - 1));
        break;
    case kItemExchange: {
        if (d.index < 0) return;
        storeFields(d);
        HintRecord r;
        // Read only after storeFields, so that freshly typed values are exchanged too.
        getHint(list, d.index, r);
        // Half the values change places with the other half: e[0] and e[1] of a stem, or with four
        // values e[0], e[1] with e[2], e[3].
        const int32_t half = hintEdgeCount(list) / 2;
        for (int32_t k = 0; k < half; ++k) std::swap(r.e[k], r.e[k + half]);
        setHint(list, d.index, r);
        noteChange(d);
        break;
    }
    case kItemAdd: {
        storeFields(d);
        HintRecord r;
        // Even kinds below 4 hold x edges and odd ones y edges; diagonals carry neither flag.
        r.flags = d.kind == 4 ? 0 : (d.kind % 2 == 0 ? kHintEdgesX : kHintEdgesY);
        // Writing at the index just past the end appends the record, and the next line makes it
        // the current one.
        setHint(list, arrayCount(list), r);
        d.index = arrayCount(list) - 1;
        noteChange(d);
        refreshHintConflicts(d.set, 8);
        break;
    }
    case kItemDelete:
        if (d.index < 0) return;
        deleteArrayElements(list, d.index, 1);
        // After the last of three records is deleted, index 2 becomes 1; after the only record it
        // becomes -1, the mark of an empty list.
        if (d.index >= arrayCount(list)) d.index = arrayCount(list) - 1;
        noteChange(d);
        refreshHintConflicts(d.set, 8);
        break;
    case kItemEarlier:
    case kItemLater: {
        if (d.index < 0) return;
        storeFields(d);
        const int32_t other = d.index + (item == kItemLater ? 1 : -1);
        // At either end of the list there is no neighbour to change places with.
        if (other < 0 || other >= arrayCount(list)) return;
        exchangeRecords(d, other);
        refreshHintConflicts(d.set, 8);
        break;
    }
    case kItemAutomatic: {
        NewObject fresh(sendClass(sel::CharHint::NewForCharacter, cls::CharHint, d.character, getHintSettings(d.character)));
        // The generated records go into the existing set object, which the character and d.set
        // both keep referring to.
        for (int32_t kind = 0; kind < kHintListKinds; ++kind)
            if (ObjRef l = hintList(d.set, kind, false)) setArrayCount(l, 0);
        copyHintLists(fresh.get(), d.set);
        // Set directly, with changed on the next line, because noteChange would mark the set as
        // hand-made.
        send(sel::CharHint::SetOrigin, d.set, kOriginAutomatic);
        d.changed = true;
        d.index = hintListCount(d.set, d.kind) > 0 ? 0 : -1;
        break;
    }
    default:
        // A field or a check box.
        storeFields(d);
        break;
    }
    showHintInfoFields(d);
}

}  // namespace

// The entry whose bit is the only one set in the group: 0x20 in group 0 gives 3. With no bit or
// several bits of the group set, the last entry is answered, 5 for that group.
int32_t settingsPopupEntry(int32_t group, int32_t settings) {
    const Group& g = kGroups[group];
    const int32_t chosen = settings & groupMask(g);
    for (int32_t k = 0; k < g.count; ++k)
        if (chosen == g.bits[k]) return k + 1;
    return g.count;
}

// The reverse of settingsPopupEntry: entry 3 of group 0 gives 0x20. An entry below 1 counts as the
// first and one above count as the last, so the table is not read outside its used part.
int32_t settingsPopupBits(int32_t group, int32_t entry) {
    const Group& g = kGroups[group];
    return g.bits[std::clamp(entry, 1, g.count) - 1];
}

// Builds the whole word from the items, one bit from each popup, so it can be called only while
// the dialog's items exist.
int32_t readHintSettingsFromDialog() {
    setBusyCursor(true);
    int32_t word = 0;
    if (readDialogItemValue(kItemStems)) word |= 0x1;
    if (readDialogItemValue(kItemSerifs)) word |= 0x2;
    if (readDialogItemValue(kItemDiagonals)) word |= 0x4;
    for (int32_t g = 0; g < 4; ++g) word |= settingsPopupBits(g, readDialogItemValue(kGroups[g].item));
    setBusyCursor(false);
    return word;
}

bool runHintSettingsDialog(ObjRef view, ObjRef hintSet, ObjRef character, ObjRef font, int32_t* settings) {
    SettingsDialog d;
    d.view = view;
    d.set = hintSet;
    d.character = character;
    d.font = font;
    // The word shown is the first that is not zero of the caller's own, the set's, and the
    // default.
    int32_t word = settings && *settings ? *settings : 0;
    if (word == 0 && hintSet != kNullObject) word = hintSettingsOf(hintSet);
    if (word == 0) word = kDefaultHintSettings;
    Retained copy;
    if (hintSet != kNullObject) {
        // Has to be taken before the dialog runs, since previews empty the lists of the set
        // itself.
        copy = Retained(send(sel::Object::Copy, hintSet));
        d.copy = copy.get();
    }
    // The arguments for items 17 to 20 in that order, so computed[i], shown[i] and item 17 + i
    // always mean the same snap.
    const int32_t kinds[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    bool anyComputed = false;
    for (int32_t i = 0; i < 4; ++i) {
        d.computed[i] = font != kNullObject ? roundedUserUnits(standardStemWidth(font, kinds[i][0], kinds[i][1])) : 0;
        anyComputed = anyComputed || d.computed[i] != 0;
    }
    int32_t shown[4];
    // The HorizontalStems tag alone decides whether the font counts as having its own snaps. If
    // VerticalStems is then missing, its two fields show 0.
    d.overridden = font != kNullObject && hasTag(font, tag::HorizontalStems);
    for (int32_t i = 0; i < 4; ++i)
        shown[i] = d.overridden ? toUserUnitsShort(storedSnap(font, i < 2 ? tag::HorizontalStems : tag::VerticalStems, i % 2))
                                : d.computed[i];
    DialogDescription description(1, 2);
    setDialogHookData(&d);
    addButtonItem(1);
    addButtonItem(2);
    addCheckBoxItem(kItemStems, word & 0x1);
    addCheckBoxItem(kItemSerifs, word & 0x2);
    addCheckBoxItem(kItemDiagonals, word & 0x4);
    for (int32_t g = 0; g < 4; ++g) addPopupItem(kGroups[g].item, kGroups[g].menu, settingsPopupEntry(g, word));
    for (int32_t i = 0; i < 4; ++i) addIntegerItem(kItemFirstSnap + i, shown[i], -32767, 32767);
    addButtonItem(kItemComputedSnaps);
    setDialogItemCallback(&settingsItemChanged, {kItemStems, kItemSerifs, kItemDiagonals, kItemOrderY, kItemOrderX,
                                                 kItemEdgesY, kItemEdgesX, 17, 18, 19, 20, kItemComputedSnaps});
    // The button makes sense only when the fields differ from the computed snaps and at least one
    // of those is not zero.
    enableDialogItem(kItemComputedSnaps, d.overridden && anyComputed);
    const bool accepted = runDialog(kHintSettingsDialog) == 1;
    if (accepted) {
        // The items are read before the description is disposed, as the values live in the dialog.
        const int32_t chosen = readHintSettingsFromDialog();
        // A settings pointer takes precedence; the set receives the word only when there is none.
        if (settings) *settings = chosen;
        else if (hintSet != kNullObject) send(sel::CharHint::SetSettings, hintSet, chosen);
        if (font != kNullObject) {
            int32_t v[4];
            for (int32_t i = 0; i < 4; ++i) v[i] = getDialogItemValue(kItemFirstSnap + i);
            if (d.overridden) {
                storeSnaps(font, tag::HorizontalStems, v[0], v[1]);
                storeSnaps(font, tag::VerticalStems, v[2], v[3]);
            } else {
                // Snaps equal to the computed ones are not stored. Removing both tags lets the
                // next run show the computed values again.
                for (int32_t tag : {tag::HorizontalStems, tag::VerticalStems})
                    if (hasTag(font, tag)) send(sel::Object::RemoveValue, font, tag);
            }
        }
    }
    description.dispose();
    return accepted;
}

// Edits the stored set in place and answers whether any record was changed, so the caller cannot
// take a false answer for a cancelled dialog alone.
bool runHintInfoDialog(ObjRef character, ObjRef view) {
    if (character == kNullObject) return false;
    InfoDialog d;
    d.view = view;
    d.character = character;
    d.set = characterHintSetOf(character);
    if (d.set == kNullObject) {
        // Hint sets are made on demand.
        NewObject fresh(newObject(cls::CharHint, 0));
        if (!fresh) return false;
        send(sel::CharHint::SetSettings, fresh.get(), getHintSettings(character));
        putNewObject(character, tag::Hints, 0, fresh.take());
        d.set = characterHintSetOf(character);
    }
    // Holds the set for the length of the dialog, whatever happens to the character's own
    // reference.
    Retained held(d.set);
    // Starts at the hint firstFlaggedHint finds, otherwise at the first record of list 0, or with
    // no record when that list is empty.
    if (!firstFlaggedHint(d.set, &d.kind, &d.index)) {
        d.kind = 0;
        d.index = hintListCount(d.set, 0) > 0 ? 0 : -1;
    }
    // The widths of the set leave the statistics while it is edited and come back with its
    // final records.
    removeCharacterHintWidths(character);
    // The destructor adds the widths back on every way out, a failure included, so the removal
    // above always has its counterpart.
    struct Widths {
        ObjRef character;
        ~Widths() { addCharacterHintWidths(character); }
    } widths{character};
    const ObjRef font = characterFont(character);
    const int32_t em = font != kNullObject ? toUserUnitsShort(fontEm(font)) : 1000;
    DialogDescription description(1, 2);
    setDialogHookData(&d);
    addButtonItem(1);
    addButtonItem(2);
    for (int32_t item : {kItemPrevious, kItemNext, kItemExchange, kItemAdd, kItemDelete, kItemEarlier, kItemLater,
                         kItemAutomatic})
        addButtonItem(item);
    addPopupItem(kItemKind, 120, d.kind + 1);
    // Coordinates may run from one em below zero to two above: -1000 to 2000 for an em of 1000.
    for (int32_t item = kItemFirstField; item <= kItemLastField; ++item) addIntegerItem(item, 0, -em, 2 * em);
    for (int32_t item : {kItemNoConflictTest, kItemMarkA, kItemMarkB}) addCheckBoxItem(item, false);
    setDialogItemCallback(&infoItemChanged, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
    showHintInfoFields(d);
    const bool accepted = runDialog(kHintInfoDialog) == 1;
    if (accepted) {
        // Takes over what was typed last, which may not have reached the set through the callback
        // yet. Earlier edits are already in it.
        storeFields(d);
        refreshHintConflicts(d.set, 8);
    }
    description.dispose();
    return d.changed;
}
