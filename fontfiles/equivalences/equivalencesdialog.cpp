/*
 * Runs the table dialog in which equivalence lists are edited, for kerning with two columns and
 * for metrics with one. A run copies the document's lists, describes the dialog and then works
 * through a callback: each hit becomes a commit of a row, a scroll, an inserted or deleted row, an
 * import or an export. Edits go into the copies at once, and rows are redrawn from them. OK prunes
 * the copies, applies them to the font and stores them in the document; any other ending drops
 * them. Rows and columns are computed from item numbers, so the layout tables and the described
 * items must agree.
 */
#include "fontfiles/equivalences/equivalencesdialog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "fontfiles/selectors.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/paths/deepcopy.h"
#include "postscript/type1read/fontxecutive.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"

namespace {

// ---- Layout ----

constexpr int32_t kRows = 10;
constexpr int32_t kFirstRowItem = 6;
constexpr int32_t kImportItem = 4;
constexpr int32_t kExportItem = 5;

constexpr int32_t kKerningCreatePairsItem = 46;

// Flags of an item (their effect lies in the equivalence walks).
constexpr int32_t kRuleByValue = 1;     // the value is in font units, shown in the user's
constexpr int32_t kRuleAsTyped = 2;
constexpr int32_t kOwnCodeCounts = 0x100;
constexpr int32_t kMembersCount = 0x200;
// In the order of a metrics row's three linked check boxes: box i of the row stands for entry i,
// in showRow as in commitRow.
constexpr int32_t kTieFlags[3] = {0x400, 0x800, 0x1000};

constexpr int16_t kDialogFontList = 104;
constexpr int16_t kDialogFontIndex = 3;
constexpr int16_t kDialogTexts = 3060;
// Indexed by variantIndex, so the metrics entry has to come first.
constexpr int16_t kSavePrompt[2] = {14, 15};  // metrics, kerning
constexpr int32_t kUnitMenu = 116;
constexpr int32_t kMessageAlert = 210;

// What differs between the two variants.
struct TableLayout {
    int32_t dialogId;
    int32_t columns;
    int32_t firstItem[2];  // of each column's first row
    int32_t stride;        // items per row
    int32_t lastItem;      // of the last column's last row
    int32_t slider;
    int32_t noValueItem;
    int32_t deleteItem;
    int32_t insertItem;
};

// In row r the text cell of column k is firstItem[k] + 4r, with its check box one further. The
// last row of the right column is 8 + 36 = 44 with box 45, which is lastItem.
constexpr TableLayout kKerningTable{182, 2, {6, 8}, 4, 45, 47, 48, 49, 50};
// A row takes nine items from 6 + 9r on: key, three tie boxes, characters, value, unit, and two
// more boxes. Row 9 starts at 87 and ends at 95, which is lastItem.
constexpr TableLayout kMetricsTable{184, 1, {6, 0}, 9, 95, 96, 98, 99, 100};

int32_t variantIndex(EquivalenceVariant variant) { return variant == EquivalenceVariant::Kerning ? 1 : 0; }

std::string itemText(int32_t item) {
    // A characters text is kept whole: the lexer's token limit bounds what a file brings in.
    std::string buffer(8200, '\0');
    readDialogItemText(item, buffer.data(), static_cast<int32_t>(buffer.size()));
    // Cuts the buffer back to the text before its terminating zero; otherwise the string would
    // keep its full 8200 bytes and never test as empty.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

int32_t listCount(ObjRef list) { return send(sel::MList::ObjectCount, list); }
// An index outside the list gives null rather than a failure. Table rows below the last item
// depend on this to show as blank.
ObjRef listItem(ObjRef list, int32_t index) {
    return index >= 0 && index < listCount(list) ? ObjRef{send(sel::Array::ElementAt, list, index)} : kNullObject;
}

// Makes an item from a row's cells, adding the characters code by code as they are read over the
// font's encoding. The caller receives the reference and has to hold it. Merging the codes into
// ranges is left to showRow and closeWithOK.
ObjRef newEquivalenceItem(ObjRef font, int32_t key, Fixed value, int32_t flags, const std::string& text) {
    Retained item(sendClass(sel::MEItem::NewItem, cls::MEItem, key, value, flags));
    if (!text.empty()) {
        CharSetIterator it;
        it.kind = 2;
        it.font = font;
        initCharSetIterator(it, text.c_str(), false);
        while (it.next()) send(sel::MEItem::AddCode, item.get(), it.code);
        finishCharSetIterator(it);
    }
    return item.leak();
}

void showFailure(const Failure& failure) {
    // A cancelled operation is no error to the user, so it ends without a message.
    if (failure.code == 0 && failure.value == kCancelValue) return;
    char text[256];
    const char* known = failureText(failure.code);
    if (known != nullptr) std::snprintf(text, sizeof text, "%s (%d)", known, failure.code);
    else std::snprintf(text, sizeof text, "Error %d", failure.code);
    // The failure is shown and not raised again, which is what lets the dialog continue after a
    // failed import or export.
    showAlertWithTexts(kMessageAlert, text);
}

// One run of the dialog: the copies it edits and where the table stands. The description carries
// the run as its hook data, so the callback reaches its own run (a dialog opened from a callback
// has its own).
class EquivalencesRun {
public:
    EquivalencesRun(ObjRef font, EquivalenceVariant variant)
        : fFont(font), fVariant(variant),
          fLayout(variant == EquivalenceVariant::Kerning ? kKerningTable : kMetricsTable) {}

    void run(uint8_t* settings, bool keepSetting);

    static void onItem(int32_t phase, int32_t item) {
        if (auto* run = static_cast<EquivalencesRun*>(dialogHookData())) run->itemHit(phase, item);
    }

private:
    bool kerning() const { return fVariant == EquivalenceVariant::Kerning; }
    ObjRef column(int32_t k) const { return fColumns[k].get(); }
    // Presents the working copies in the form the file functions take. An import therefore appends
    // straight to the edited columns, and an export writes what is being edited rather than what
    // the document holds.
    EquivalenceLists lists() const {
        return kerning() ? EquivalenceLists{column(0), column(1), kNullObject}
                         : EquivalenceLists{kNullObject, kNullObject, column(0)};
    }
    int32_t sliderValue() const { return readDialogControlValue(fLayout.slider); }

    void describe(uint8_t* settings);
    void itemHit(int32_t phase, int32_t item);
    void closeWithOK(uint8_t* settings);

    void setSliderMaximum();
    void redrawColumn(int32_t k);
    void redrawAll() {
        for (int32_t k = 0; k < fLayout.columns; ++k) redrawColumn(k);
    }
    void showRow(int32_t row, int32_t k, int32_t index);
    // Kerning rows run left text, left box, right text, right box, so a remainder of 2 or 3 means
    // the right column. Item 17 gives 11 % 4 = 3, hence column 1.
    int32_t columnOfItem(int32_t item) const { return kerning() && (item - kFirstRowItem) % 4 >= 2 ? 1 : 0; }
    // Counts from 0 and holds only for items inside the table. Item 17 of the kerning table is row
    // (17 - 8) / 4 = 2; item 30 of the metrics table is row (30 - 6) / 9 = 2.
    int32_t rowOfItem(int32_t item) const { return (item - fLayout.firstItem[columnOfItem(item)]) / fLayout.stride; }
    void commitRow(int32_t item);
    void moveFocus(int32_t key, int32_t modifiers);
    void insertOrDeleteRow(int32_t index, bool insert);
    void limitTieChecks(int32_t item);
    void importFile();
    void exportFile();

    ObjRef fFont;
    EquivalenceVariant fVariant;
    TableLayout fLayout;
    Retained fColumns[2];
    int32_t fSeen[2] = {0, 0};  // the scroll position each column was drawn at
};

// ---- Drawing ----

// The maximum lets every item of the longer column be reached.
void EquivalencesRun::setSliderMaximum() {
    int32_t count = listCount(column(0));
    if (kerning()) count = std::max(count, listCount(column(1)));
    // Subtracts one less than the rows shown, so a blank row for a new item can be reached too.
    // Twelve items give a maximum of 3: the rows then show indexes 3 to 12, and 12 is the blank
    // one. Up to nine items need no scrolling.
    setControlMaximum(fLayout.slider, std::max(count - (kRows - 1), 0));
}

void EquivalencesRun::redrawColumn(int32_t k) {
    const int32_t first = sliderValue();
    for (int32_t row = 0; row < kRows; ++row) showRow(row, k, row + first);
}

void EquivalencesRun::showRow(int32_t row, int32_t k, int32_t index) {
    const ObjRef item = listItem(column(k), index);
    int32_t code = 0, flags = 0;
    Fixed value = 0;
    std::string text;
    if (item != kNullObject) {
        // Merged before the text is asked for, so the cell shows the tidied ranges. Drawing a row
        // thus changes the item's stored form.
        send(sel::MEItem::MergeRanges, item);
        send(sel::MEItem::AccessFields, item, &code, &value, &flags, true);
        text = meItemRangeText(item);
    } else {
        // The boxes a blank row starts with. commitRow reads them back from the dialog, so they
        // become the flags of an item typed into that row.
        flags = kerning() ? kMembersCount : kOwnCodeCounts;
    }
    if (kerning()) {
        const int32_t cell = fLayout.firstItem[k] + 4 * row;
        setDialogItemTextIfChanged(cell, text.c_str());
        setDialogItemValue(cell + 1, (flags & kMembersCount) != 0);
        return;
    }
    const int32_t b = kFirstRowItem + fLayout.stride * row;
    const int32_t key = code & 0xFFFF;
    const char keyText[2] = {static_cast<char>(key > 0 && key < 256 ? key : 0), '\0'};
    setDialogItemTextIfChanged(b, keyText);
    for (int32_t i = 0; i < 3; ++i) setDialogItemValue(b + 1 + i, (flags & kTieFlags[i]) != 0);
    setDialogItemTextIfChanged(b + 4, text.c_str());
    // The low byte holds the rule and the higher bits the check boxes, so the boxes are masked off
    // before comparing.
    const bool byValue = (flags & 0xFF) == kRuleByValue;
    // A value in font units is converted for display; commitRow makes the opposite conversion
    // under the same condition, and the two have to stay paired.
    setDialogItemTextIfChanged(b + 5, formatEquivalenceValue(byValue ? toUserUnits(value) : value).c_str());
    const int32_t entry = byValue ? 2 : 1;
    if (readDialogItemValue(b + 6) != entry) setDialogPopupValue(b + 6, entry);
    setDialogItemValue(b + 7, (flags & kOwnCodeCounts) != 0);
    setDialogItemValue(b + 8, (flags & kMembersCount) != 0);
}

// ---- Editing ----

// Rebuilds the item of the row that holds the dialog item from the row's cells.
void EquivalencesRun::commitRow(int32_t item) {
    // Hits on buttons and other items outside the table arrive here too and must not be taken for
    // a row.
    if (item < kFirstRowItem || item > fLayout.lastItem) return;
    const int32_t k = columnOfItem(item);
    const int32_t row = rowOfItem(item);
    // The slider gives the list index of the top row: row 2 with the slider at 5 edits index 7.
    const int32_t index = row + sliderValue();
    int32_t key = 0, flags = 0;
    Fixed value = 0;
    int32_t textItem = 0;
    if (kerning()) {
        textItem = fLayout.firstItem[k] + 4 * row;
        flags = readDialogItemValue(textItem + 1) != 0 ? kMembersCount : 0;
    } else {
        const int32_t b = kFirstRowItem + fLayout.stride * row;
        textItem = b + 4;
        for (int32_t i = 0; i < 3; ++i)
            if (readDialogItemValue(b + 1 + i) != 0) flags |= kTieFlags[i];
        if (readDialogItemValue(b + 7) != 0) flags |= kOwnCodeCounts;
        if (readDialogItemValue(b + 8) != 0) flags |= kMembersCount;
        const bool byValue = readDialogItemValue(b + 6) == 2;
        flags |= byValue ? kRuleByValue : kRuleAsTyped;
        // The key field holds one character: a second one typed replaces it, a Return empties it.
        std::string keyText = itemText(b);
        // Typing B behind A leaves "B", and a Return behind A leaves the field empty.
        if (keyText.size() >= 2) keyText = keyText[1] == '\r' ? std::string() : keyText.substr(1, 1);
        if (keyText == "\r") keyText.clear();
        setDialogItemTextIfChanged(b, keyText.c_str());
        key = keyText.empty() ? 0 : static_cast<uint8_t>(keyText[0]);
        // Read exactly: the shown text gives back every 16.16 value.
        const std::string valueText = itemText(b + 5);
        // Text that does not start with a number is read as 0.
        value = doubleToFixed(std::strtod(valueText.c_str(), nullptr));
        if (byValue) value = fromUserUnits(value);
    }
    std::string text = itemText(textItem);
    std::string cleaned;
    // Returns typed into the characters cell are dropped, and the cell is rewritten only if there
    // were some.
    for (char c : text)
        if (c != '\r') cleaned += c;
    if (cleaned.size() != text.size()) setDialogItemText(textItem, cleaned.c_str());
    // A kerning row lives by its characters, a metrics row by its key. This decides only whether a
    // blank row becomes an item.
    const bool empty = kerning() ? cleaned.empty() : key == 0;

    const ObjRef list = column(k);
    // An existing item is replaced even when its row was emptied, so the rows below do not jump
    // while the user types. Emptied items are taken out by closeWithOK.
    if (index < listCount(list)) {
        Retained fresh(newEquivalenceItem(fFont, key, value, flags, cleaned));
        send(sel::MList::ReplaceAt, list, index, fresh.get());
    } else if (!empty) {
        Retained fresh(newEquivalenceItem(fFont, key, value, flags, cleaned));
        // The item goes to the end of the list whichever blank row was used. The redraw then shows
        // it directly below the last item.
        send(sel::Atom::Append, list, fresh.get());
        setSliderMaximum();
        redrawColumn(k);
    }
}

// Tab and Shift-Tab step between the text cells of a row (kerning), the arrows between rows; at
// the table's edges the focus stays in place and the table scrolls by one row.
void EquivalencesRun::moveFocus(int32_t key, int32_t modifiers) {
    int32_t step = 0;
    // Two items are the distance from one text cell to the next: 6, 8, then 10 in the following
    // row. Shift reverses the direction.
    if (key == kDialogKeyTab && kerning()) step = (modifiers & kDialogModifierShift) ? -2 : 2;
    else if (key == kDialogKeyUp) step = -fLayout.stride;
    else if (key == kDialogKeyDown) step = fLayout.stride;
    if (step == 0) return;
    const int32_t item = currentDialogEditItem();
    if (!kerning()) limitTieChecks(item);
    // The row is stored before the focus leaves it or the table scrolls; after scrolling, the same
    // cells would belong to another index.
    commitRow(item);
    const int32_t slider = sliderValue();
    // The very first cell of an unscrolled table has nothing before it.
    if (step < 0 && slider == 0 && item == kFirstRowItem) return;
    int32_t target = item + step;
    if (target > fLayout.lastItem || target < kFirstRowItem) {
        // Corrects the target for the coming scroll. An arrow returns to the same cell. Tab from
        // 44 aims at 46, past the end, and comes back to 42, the left cell of the last row, which
        // after scrolling shows the next row. Shift-Tab from 6 lands on 8 in the same way.
        target -= key == kDialogKeyTab ? 2 * step : step;
        const int32_t scrolled = slider + (step < 0 ? -1 : 1);
        if (scrolled >= 0 && scrolled <= getItemControlMaximum(fLayout.slider)) {
            setDialogItemValue(fLayout.slider, scrolled);
            setSliderMaximum();
            // Recorded here so that a later slider hit at this position does not draw the columns
            // again.
            for (int32_t k = 0; k < fLayout.columns; ++k) fSeen[k] = sliderValue();
            redrawAll();
        }
    }
    selectDialogItemText(target);
}

void EquivalencesRun::insertOrDeleteRow(int32_t index, bool insert) {
    if (insert) {
        bool any = false;
        // Nothing is inserted on a row that is blank in all columns.
        for (int32_t k = 0; k < fLayout.columns; ++k) any = any || listItem(column(k), index) != kNullObject;
        if (!any) return;
        for (int32_t k = 0; k < fLayout.columns; ++k) {
            const ObjRef here = listItem(column(k), index);
            // The new row starts as a copy of the item at the index and goes in before it. A
            // column with no item there gets a new one with key 'A', value 0 and the members box
            // on.
            Retained fresh(here != kNullObject ? ObjRef{send(sel::Object::Copy, here)}
                                               : sendClass(sel::MEItem::NewItem, cls::MEItem, int32_t{'A'}, Fixed{0},
                                                           kMembersCount));
            // A shorter column gets its new item at its end: the lists stay dense.
            send(sel::Array::InsertAt, column(k), std::min(index, listCount(column(k))), fresh.get().id());
            setSliderMaximum();
            redrawColumn(k);
        }
        return;
    }
    for (int32_t k = 0; k < fLayout.columns; ++k) {
        // The columns are paired by position alone, so deleting a row takes the item at that index
        // from each column that has one.
        if (listItem(column(k), index) == kNullObject) continue;
        send(sel::MList::RemoveObjectAt, column(k), index);
        setSliderMaximum();
        redrawColumn(k);
    }
}

// At most two of a row's three linked check boxes are on.
void EquivalencesRun::limitTieChecks(int32_t item) {
    if (item < kFirstRowItem + 1 || item > kRows * fLayout.stride + 9) return;
    const int32_t which = (item - kFirstRowItem) % fLayout.stride;
    // Leaves out the other cells of the row, whose offsets are 0 and 4 to 8.
    if (which < 1 || which > 3) return;
    const int32_t b = item - which;
    // With one of the three boxes off there is nothing to limit.
    for (int32_t i = 1; i <= 3; ++i)
        if (readDialogItemValue(b + i) == 0) return;
    // The box just hit stays on and another gives way: the first switches off the second, the
    // second the third, and the third the second.
    setDialogItemValue(which == 1 ? b + 2 : which == 2 ? b + 3 : b + 2, 0);
}

// A file that fails to read or write leaves the table as it was; the message is shown and the
// dialog goes on.
void EquivalencesRun::importFile() {
    Retained file(chooseEquivalenceFileToOpen(fVariant));
    if (!file) return;
    const ObjRef contextFont = lookupContextValue(commandAtom(CommandAtom::Font));
    // The replacement stays for the rest of the run, so closeWithOK also works on this font.
    if (contextFont != kNullObject) fFont = contextFont;
    withFailureFrame([&] { readEquivalenceFile(file.get(), fFont, fVariant, lists()); }, &showFailure);
    // Done after a failed import as well, since showFailure returns normally.
    setSliderMaximum();
    redrawAll();
}

void EquivalencesRun::exportFile() {
    const ObjRef contextFont = lookupContextValue(commandAtom(CommandAtom::Font));
    if (contextFont != kNullObject) fFont = contextFont;
    Retained file(chooseEquivalenceFileToSave(fFont, fVariant));
    if (!file) return;
    withFailureFrame([&] { writeEquivalenceFile(file.get(), fVariant, lists()); }, &showFailure);
}

void EquivalencesRun::itemHit(int32_t phase, int32_t item) {
    setDialogLinePen();
    // Filling the table waits for the slider's set-up, because redrawing reads the slider's
    // position.
    if (phase == kDialogSetUp) {
        if (item == fLayout.slider) {
            setSliderMaximum();
            redrawAll();
        }
        return;
    }
    int32_t key = 0, modifiers = 0;
    // A focus change is handled before the hit itself, so the row being left is committed first.
    if (getFocusChange(&key, &modifiers)) moveFocus(key, modifiers);
    if (item == kImportItem) {
        importFile();
    } else if (item == kExportItem) {
        exportFile();
    } else if (item == fLayout.slider) {
        const int32_t value = sliderValue();
        for (int32_t k = 0; k < fLayout.columns; ++k) {
            // The slider may report a hit without having moved; a column already drawn at this
            // position is left alone.
            if (fSeen[k] == value) continue;
            fSeen[k] = value;
            setSliderMaximum();
            redrawColumn(k);
        }
    } else if (item == fLayout.deleteItem || item == fLayout.insertItem) {
        // The buttons belong to no row, so the cell being edited tells which one is meant.
        const int32_t edit = currentDialogEditItem();
        if (edit >= kFirstRowItem && edit <= fLayout.lastItem)
            insertOrDeleteRow(rowOfItem(edit) + sliderValue(), item == fLayout.insertItem);
    } else {
        // The tie boxes are corrected before the row is read; the other way round the item would
        // keep all three flags.
        if (!kerning()) limitTieChecks(item);
        commitRow(item);
    }
    if (!kerning()) {
        // Typing in a key field replaces its one character.
        const int32_t edit = currentDialogEditItem();
        if (edit >= kFirstRowItem && edit <= fLayout.lastItem && (edit - kFirstRowItem) % fLayout.stride == 0)
            selectDialogItemText(edit);
    }
}

// ---- Opening and closing ----

void EquivalencesRun::describe(uint8_t* settings) {
    beginDialog(1, 2, 1, 1);
    // Without this pointer onItem finds no run and ignores each hit.
    setDialogHookData(this);
    if (kerning()) setDialogTabOption(true);
    addButtonItem(1);
    addButtonItem(2);
    addButtonItem(kImportItem);
    addButtonItem(kExportItem);
    if (kerning()) addCheckBoxItem(kKerningCreatePairsItem, *settings != 0);
    addSliderItem(fLayout.slider, 0, 0, 0, 10);
    addNoValueItem(fLayout.noValueItem);
    // Cells are described blank. Their contents come from redrawAll in the set-up phase, once the
    // slider exists.
    for (int32_t row = 0; row < kRows; ++row) {
        if (kerning()) {
            for (int32_t k = 0; k < 2; ++k) {
                addTextItem(fLayout.firstItem[k] + 4 * row, "");
                addCheckBoxItem(fLayout.firstItem[k] + 4 * row + 1, false);
            }
            continue;
        }
        const int32_t b = kFirstRowItem + fLayout.stride * row;
        addTextItem(b, "");
        for (int32_t i = 1; i <= 3; ++i) addCheckBoxItem(b + i, false);
        addTextItem(b + 4, "");
        addTextItem(b + 5, "");
        addPopupItem(b + 6, kUnitMenu, 2);
        addCheckBoxItem(b + 7, false);
        addCheckBoxItem(b + 8, false);
    }
    addButtonItem(fLayout.deleteItem);
    addButtonItem(fLayout.insertItem);
    std::vector<int32_t> items{kImportItem, kExportItem, fLayout.slider, fLayout.deleteItem, fLayout.insertItem};
    // Registers the whole number range of the table, so a hit on any cell reaches itemHit and is
    // committed.
    for (int32_t item = kFirstRowItem; item <= fLayout.lastItem; ++item) items.push_back(item);
    dialogServices().setDialogItemCallback(&EquivalencesRun::onItem, items.data(), static_cast<int32_t>(items.size()));
    setInitialEditItem(kFirstRowItem);
}

void EquivalencesRun::closeWithOK(uint8_t* settings) {
    setBusyCursor(true);
    // The destructor switches the busy cursor off when the function is left, after the last use of
    // the lists.
    struct BusyOff {
        ~BusyOff() { setBusyCursor(false); }
    } busyOff;
    const ObjRef document = tagObject(fFont, tag::Document);
    const ObjRef manager = tagObject(document, doctag::DocumentManager);
    // Read from the dialog, so this function has to run before run() disposes of it.
    const bool createPairs = kerning() && getDialogItemValue(kKerningCreatePairsItem) != 0;
    if (kerning()) {
        *settings = createPairs ? 1 : 0;
        const int32_t flags = tagLong(document, doctag::Flags);
        // Bit 0 of the document's flags remembers the choice; the other bits are kept.
        putLong(document, doctag::Flags, 0, (flags & ~1) | (createPairs ? 1 : 0));
        send(sel::ZibDoc::CountChange, document, true);
    }
    for (int32_t k = 0; k < fLayout.columns; ++k) {
        const ObjRef list = column(k);
        // Runs backwards, because a removal shifts the items behind it and a forward loop would
        // pass over one.
        for (int32_t i = listCount(list) - 1; i >= 0; --i) {
            const ObjRef item = listItem(list, i);
            int32_t code = 0, flags = 0;
            Fixed value = 0;
            send(sel::MEItem::AccessFields, item, &code, &value, &flags, true);
            // An item without characters goes in both variants, and in a metrics list so does one
            // without a key.
            if (meItemRangeText(item).empty() || (!kerning() && (code & 0xFFFF) == 0))
                send(sel::MList::RemoveObjectAt, list, i);
        }
        for (int32_t i = 0; i < listCount(list); ++i) send(sel::MEItem::MergeRanges, listItem(list, i));
    }
    if (kerning()) {
        // Applied before being stored: if applying fails, the document still has its former lists.
        applyKerningEquivalences(column(0), column(1), fFont, manager, createPairs);
        postValue("DictChanged", tagObject(fFont, tag::KerningTable));
        send(sel::Object::SetObject, document, doctag::LeftKernEquivalences, int32_t{0}, column(0));
        send(sel::Object::SetObject, document, doctag::RightKernEquivalences, int32_t{0}, column(1));
    } else {
        applyEquivalences(column(0), fFont, manager, -1);
        send(sel::Object::SetObject, document, doctag::MetricEquivalences, int32_t{0}, column(0));
    }
}

// A deep copy keeps edits away from the document until OK. A missing value, or one that is no
// MList, starts as an empty list. The caller owns the result.
ObjRef copyOrNewList(ObjRef document, int32_t tag) {
    const ObjRef list = tagObject(document, tag);
    return list != kNullObject && isKindOf(list, cls::MList) ? deepCopyArray(list) : newList();
}

void EquivalencesRun::run(uint8_t* settings, bool keepSetting) {
    const ObjRef document = tagObject(fFont, tag::Document);
    if (document == kNullObject) return;
    uint8_t noSettings = 1;
    if (settings == nullptr) settings = &noSettings;
    // Unless the caller asks to keep its setting, the create-pairs box starts switched on.
    if (kerning() && !keepSetting) *settings = 1;
    char fontName[256] = "";
    getIndexedString(fontName, kDialogFontList, kDialogFontIndex);

    bool described = false;
    withFailureFrame(
        [&] {
            if (kerning()) {
                fColumns[0] = Retained(copyOrNewList(document, doctag::LeftKernEquivalences));
                fColumns[1] = Retained(copyOrNewList(document, doctag::RightKernEquivalences));
            } else {
                fColumns[0] = Retained(copyOrNewList(document, doctag::MetricEquivalences));
            }
            describe(settings);
            described = true;
            const int32_t hit = runDialogWithFont(fLayout.dialogId, nullptr, fontName);
            // Any other hit falls through to the disposal, and the copies go with the run, leaving
            // the document as it was.
            if (hit == 1) closeWithOK(settings);
            disposeDialog();
        },
        [&](const Failure& failure) {
            if (described) abortDialog();
            // The working copies are released before the failure is passed on.
            fColumns[0] = Retained();
            fColumns[1] = Retained();
            raiseError(failure.code, failure.value);
        });
}

}  // namespace

void runEquivalencesDialog(ObjRef font, EquivalenceVariant variant, uint8_t* settings, bool keepSetting) {
    if (font == kNullObject) return;
    // The run lives on the stack for the whole modal dialog, as its hook data points to it.
    EquivalencesRun run(font, variant);
    run.run(settings, keepSetting);
}

ObjRef chooseEquivalenceFileToOpen(EquivalenceVariant variant) {
    const uint32_t types[1] = {tbxFourCC("TEXT")};
    return sendClass(sel::MFile::ChooseForOpenWithTypes, cls::MFile, nullptr, int32_t{1}, types, nullptr, int32_t{0},
                     nullptr);
}

ObjRef chooseEquivalenceFileToSave(ObjRef font, EquivalenceVariant variant) {
    char fontName[kTaggedStringCapacity] = "";
    // Without a font the suggested file name is built from an empty base name.
    if (font != kNullObject) getTaggedString(font, tag::FontName, fontName);
    char name[256] = "";
    // 15 and 14 are the kerning and metrics file kinds, the same numbers writeEquivalenceFile uses
    // for the type and creator.
    makeOutputFileName(fontName, kNamingModeDefault, variant == EquivalenceVariant::Kerning ? 15 : 14, name, nullptr,
                       nullptr);
    char prompt[256] = "";
    getIndexedString(prompt, kDialogTexts, kSavePrompt[variantIndex(variant)]);
    return sendClass(sel::MFile::ChooseWithFilter, cls::MFile, prompt, name, nullptr, int32_t{0}, nullptr);
}
