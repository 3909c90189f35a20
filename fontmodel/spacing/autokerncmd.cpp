// The automatic kerning command: dialog 150 over the saved settings, then the engine under a
// progress window.
#include <algorithm>
#include <cstring>

#include "fontmodel/model/docservices.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "fontmodel/values/units.h"
#include "runtime/containers/names.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"

namespace {

// Dialog 150's items.
namespace item {
// A radio group's value is the item number of its chosen button, and the record stores that number
// as it is: mode 5 or 6, limit 8 or 9, source 21 or 22, sets as 25 or 31 plus the kind.
// Renumbering these items would change the meaning of saved records.
constexpr int32_t Ok = 1, Cancel = 2, DefaultMode = 5, OwnMode = 6, Page = 7, NoLimit = 8, Limit = 9, MaximumPairs = 10,
                  Percent0 = 14, Percent100 = 15, Percent200 = 16, Slider = 17, Percent = 18, FromFile = 21,
                  FromSets = 22, ChooseFile = 23, LeftFirst = 25, LeftLast = 28, LeftText = 29, RightFirst = 31,
                  RightLast = 34, RightText = 35, Signs = 42, LimitedRun = 43, ZoneCache = 44, GapMeasure = 45,
                  CustomGap = 47, Recompute = 49, SkipDigits = 50, SkipLowerUpper = 51, Threshold = 53,
                  RecomputeDefault = 54;
}
constexpr int32_t kPageMenu = 90, kLimitedRunMenu = 165, kZoneCacheMenu = 166, kGapMeasureMenu = 167, kSignsMenu = 168;
constexpr int32_t kAutoKernMessage = 19;

// Process-wide, as an interactive setting: the kerning file chosen last, offered until another is
// chosen or a spacing run ends.
Retained& kerningFile() {
    // Held through a pointer that is not deleted, so no static destructor releases the file while
    // the process ends.
    static Retained* file = new Retained;
    return *file;
}


ObjRef chooseKerningFile() {
    return sendClass(sel::MFile::ChooseForOpenWithTypes, cls::MFile, nullptr, int32_t{0}, nullptr, nullptr, int32_t{0},
                     nullptr);
}

// Pages: 1 the pairs, 2 the target, 3 the gap, 4 the limits.
constexpr DialogItemRange kAutoKernPageItems[] = {{21, 40}, {8, 20}, {42, 45}, {49, 53}};
// The paged range starts at 7, so OK, Cancel and the two mode buttons stay on show in both modes.
// Items 46 to 48 lie outside page 3's own range (42 to 45), which leaves them hidden until the gap
// measure is custom.
constexpr SettingsPages kAutoKernPages{{7, 54}, {8, 20}, kAutoKernPageItems, 4, item::Page, 3, item::GapMeasure, {46, 48}};

// Brings the whole dialog in line with its current values. showSettingsPage comes first because it
// hides items 7 to 54 before showing a page; anything shown before it would disappear again. A
// change of 0 stands for no item and only lays out.
void updateLayout(int32_t changed) {
    const bool own = readDialogItemValue(item::DefaultMode) == item::OwnMode;
    const int32_t page = readDialogItemValue(item::Page);
    showSettingsPage(kAutoKernPages, own, page);
    // Item 54 lies in the hidden range and in no page's range, so default mode has to show it
    // separately; own mode has item 49 on page 4 for the same setting.
    if (!own) showDialogItem(item::RecomputeDefault, true);
    showDialogItem(41, false);
    // Off the pairs page its controls are disabled as well as hidden. On it, the file button works
    // only with the file as source, and the set items from 24 up to the right text only with the
    // two sets.
    const bool pairsPage = own && page == 1;
    const bool fromFile = readDialogItemValue(item::FromFile) == item::FromFile;
    enableDialogItems(pairsPage, item::FromFile, item::FromSets);
    enableDialogItem(item::ChooseFile, pairsPage && fromFile);
    enableDialogItems(pairsPage && !fromFile, 24, item::RightText);
    // The two recompute boxes are one setting: the one on show was the one changed.
    if (changed == item::Recompute) setDialogItemValue(item::RecomputeDefault, readDialogItemValue(item::Recompute));
    else if (changed == item::RecomputeDefault)
        setDialogItemValue(item::Recompute, readDialogItemValue(item::RecomputeDefault));
    // Last, since it may move the focus into an item that the layout above has just put on show.
    followEditFocus(changed, item::GapMeasure, item::CustomGap, settingsDialogRun().lastEditItem);
}

}  // namespace

// The count stays with the process-wide holder: the reference is good until releaseKerningFile or
// the next choice in the dialog, and a caller that keeps it longer needs a count of its own.
ObjRef chosenKerningFile() { return kerningFile().get(); }

// Works by hiding the whole paged range and then showing what applies, so the page shown before
// need not be known. An item that belongs to a page but lies outside the paged range would stay
// visible on every page.
void showSettingsPage(const SettingsPages& layout, bool own, int32_t page) {
    for (int32_t i = layout.paged.first; i <= layout.paged.last; ++i) showDialogItem(i, false);
    // Default mode returns before the page menu is shown, so there the menu stays hidden along
    // with the pages.
    if (!own) {
        showDialogItems(true, layout.defaults.first, layout.defaults.last);
        return;
    }
    showDialogItem(layout.pageItem, true);
    // Keeps the index into the page table in range: for a page below 1 or above the count, only
    // the page menu is on show.
    if (page < 1 || page > layout.pageCount) return;
    const DialogItemRange& shown = layout.pages[page - 1];
    showDialogItems(true, shown.first, shown.last);
    if (page == layout.gapPage && readDialogItemValue(layout.gapMeasureItem) == 3)
        showDialogItems(true, layout.customGap.first, layout.customGap.last);
}

void followEditFocus(int32_t changed, int32_t gapMeasureItem, int32_t customGapItem, int32_t& lastEditItem) {
    if (changed == gapMeasureItem && readDialogItemValue(gapMeasureItem) == 3) {
        selectDialogItemText(customGapItem);
    } else if (currentDialogEditItem() != lastEditItem) {
        selectDialogEditText();
    }
    // Read again after the selection, which may itself have moved the focus. With the old value,
    // the next change would take the field for newly focused and select text the user is in the
    // middle of typing.
    lastEditItem = currentDialogEditItem();
}

// Writes the fields that kerning and spacing records have in common, at the same offsets for both.
// The set fields receive item numbers, so their base depends on the dialog: kind 2 on the left is
// stored as 27 by kerning and as 11 by spacing, and has to be read with the matching base.
void readBackSharedSettings(uint8_t* s, const SharedSettingItems& items) {
    setSettingsLong(s, akset::CustomGap, fixedRaw(getDialogItemFixed(items.customGap)));
    setSettingsLong(s, akset::Threshold, fixedRaw(getDialogItemFixed(items.threshold)));
    setSettingsShort(s, akset::Mode, static_cast<int16_t>(getDialogItemValue(items.mode)));
    setSettingsShort(s, akset::Page, static_cast<int16_t>(getDialogItemValue(items.page)));
    setSettingsShort(s, akset::LeftSet, static_cast<int16_t>(getDialogItemValue(items.leftFirst)));
    setSettingsShort(s, akset::RightSet, static_cast<int16_t>(getDialogItemValue(items.rightFirst)));
    setSettingsShort(s, akset::GapMeasure, static_cast<int16_t>(getDialogItemValue(items.gapMeasure)));
    setSettingsShort(s, akset::Signs, static_cast<int16_t>(getDialogItemValue(items.signs)));
    setSettingsShort(s, akset::TargetPercent, static_cast<int16_t>(getDialogItemValue(items.percent)));
    s[akset::SkipDigits] = getDialogItemValue(items.skipDigits) != 0;
    // One buffer serves both texts; the left one must be in the record before the right one is
    // fetched.
    char text[kSetTextSize];
    getDialogItemText(items.leftText, text, kSetTextSize);
    setSettingsText(s, akset::LeftText, text);
    getDialogItemText(items.rightText, text, kSetTextSize);
    setSettingsText(s, akset::RightText, text);
}

// Valid only while runSettingsDialog has a dialog running: the hook data points at a local of that
// call, and it is dereferenced without a test.
SettingsDialogRun& settingsDialogRun() { return *static_cast<SettingsDialogRun*>(dialogHookData()); }

// Describes, runs, reads back and disposes inside one failure frame, so a failure at any step
// comes back as false with its details in failure. The record is read back only when OK ended the
// dialog; after any other item the values entered are dropped.
bool runSettingsDialog(int32_t dialogId, DescribeSettingsFn describe, void (*readBack)(uint8_t*), uint8_t* settings,
                       bool keep, const AutoKernState& state, int32_t& ended, Failure& failure) {
    // True from the end of the description until just before the disposal, the span in which a
    // failure leaves a dialog for abortDialog to end. It is cleared before disposeDialog so that a
    // failure there does not dispose of the dialog a second time.
    bool described = false;
    SettingsDialogRun run;
    const bool ok = tryWithFailureFrame(
        [&] {
            describe(settings, keep, state);
            described = true;
            // Has to precede runDialog, whose callbacks reach the run through settingsDialogRun.
            setDialogHookData(&run);
            ended = runDialog(dialogId);
            if (ended == 1) readBack(settings);
            described = false;
            disposeDialog();
        },
        &failure);
    if (!ok && described) abortDialog();
    return ok;
}

// The value of ended means something only when the answer is true. The record may already hold new
// values by then, since OK writes them before this returns.
bool startSettingsCommand(ObjRef font, uint8_t* settings, bool keep, int32_t dialogId, DescribeSettingsFn describe,
                          void (*readBack)(uint8_t*), AutoKernState& state, int32_t& ended, void (*onFailure)()) {
    if (font == kNullObject || settings == nullptr) {
        systemBeep();
        return false;
    }
    // The state is set up before the dialog because the description takes the upper bound of the
    // threshold from its em.
    initAutoKernState(state, font);
    Failure failure{};
    // The failure is caught first and raised again here, which gives onFailure its turn to let go
    // of what the command holds before control leaves.
    if (!runSettingsDialog(dialogId, describe, readBack, settings, keep, state, ended, failure)) {
        if (onFailure != nullptr) onFailure();
        raiseError(failure.code, failure.value);
        return false;
    }
    return true;
}
void releaseKerningFile() { kerningFile() = Retained(); }

// Keeps slider and percent field equal whichever of them, or of the three buttons, was changed.
// True means that the change is dealt with, and both dialogs then leave their layout as it is.
bool percentItemChanged(const PercentItems& items, int32_t changed) {
    auto setPercent = [&](int32_t value) {
        setDialogItemValue(items.slider, value);
        setDialogItemValue(items.percent, value);
        selectDialogItemText(items.percent);
    };
    if (changed == items.percent0) {
        setPercent(0);
    } else if (changed == items.percent100) {
        setPercent(100);
    } else if (changed == items.percent200) {
        setPercent(200);
    } else if (changed == items.slider) {
        setDialogItemValue(items.percent, readDialogItemValue(items.slider));
    } else if (changed == items.percent) {
        int32_t value = 0;
        // A field that gives no number leaves both items alone, though the change still counts as
        // handled. A number is limited and written back to both: 250 becomes 200 in the field and
        // on the slider.
        if (fetchDialogItemValue(items.percent, &value)) {
            value = std::clamp(value, 0, 200);
            setDialogItemValue(items.percent, value);
            setDialogItemValue(items.slider, value);
        }
    } else {
        return false;
    }
    return true;
}

// In the set-up phase only the mode item leads to a layout, so it is done once and not for each
// item. Later changes go to the percent items first, then to the file button, and all others lay
// the dialog out again.
void autoKernDialogChanged(int32_t phase, int32_t changed) {
    if (phase == kDialogSetUp) {
        if (changed == item::DefaultMode) {
            // Noting the field that has the focus already keeps the first layout from treating it
            // as newly focused and selecting its text.
            settingsDialogRun().lastEditItem = currentDialogEditItem();
            updateLayout(0);
        }
        return;
    }
    if (percentItemChanged({item::Percent0, item::Percent100, item::Percent200, item::Slider, item::Percent}, changed))
        return;
    switch (changed) {
    case item::ChooseFile: {
        // The former file is let go before the chooser opens, so if choosing fails no file is
        // left.
        releaseKerningFile();
        Retained file(chooseKerningFile());
        kerningFile() = std::move(file);
        return;
    }
    default:
        updateLayout(changed);
        return;
    }
}

void describeAutoKernDialog(uint8_t* s, bool keep, const AutoKernState& state) {
    // The defaults go into the caller's record itself, before the dialog runs, and therefore
    // remain there even when the dialog is cancelled.
    if (!keep) setDefaultAutoKernSettings(s);
    // The stored value less its base is the kind: 27 - 25 = 2, the set text. A value outside the
    // four buttons gives kind 1, so the radio group below gets one of its own items.
    const int32_t leftKind = settingsSetKind(s, akset::LeftSet, 25, 1);
    const int32_t rightKind = settingsSetKind(s, akset::RightSet, 31, 1);
    char leftText[kSetTextSize], rightText[kSetTextSize];
    settingsText(s, akset::LeftText, leftText);
    settingsText(s, akset::RightText, rightText);
    const int16_t percent = static_cast<int16_t>(std::clamp<int16_t>(settingsShort(s, akset::TargetPercent), 0, 200));
    // Source and limit are reduced to one of their two values before they reach a radio group: 21
    // stays the file and anything else becomes 22; 8 stays no limit and anything else becomes 9.
    const int16_t source =
        settingsShort(s, akset::PairSource) == akset::SourceFile ? akset::SourceFile : akset::SourceSets;
    const int16_t limit = settingsShort(s, akset::PairLimit) == akset::LimitOff ? akset::LimitOff : akset::LimitOn;
    const Fixed em = toUserUnits(state.em);
    beginDialog(item::Ok, item::Cancel);
    addButtonItem(item::Ok);
    addButtonItem(item::Cancel);
    // Items 14 and 16 are described as static text and 15 as an item without a value, yet all
    // three act as percent buttons, because the callback list below names them.
    for (int32_t i : {11, 13, 14, 16, 20, 24, 30, 46, 48, 52}) addStaticTextItem(i);
    for (int32_t i : {12, 15, 19, 36, 37, 38, 39, 40, 41}) addNoValueItem(i);
    addRadioGroupItem(item::DefaultMode, item::OwnMode, settingsMode(s));
    addPopupItem(item::Page, kPageMenu, std::clamp<int16_t>(settingsShort(s, akset::Page), 1, 4));
    addRadioGroupItem(item::NoLimit, item::Limit, limit);
    addIntegerItem(item::MaximumPairs, settingsLong(s, akset::MaximumPairs), 0, 100000);
    addSliderItem(item::Slider, percent, 0, 200, 10);
    addIntegerItem(item::Percent, percent, 0, 200);
    addRadioGroupItem(item::FromFile, item::FromSets, source);
    addButtonItem(item::ChooseFile);
    addRadioGroupItem(item::LeftFirst, item::LeftLast, item::LeftFirst + leftKind);
    addTextItem(item::LeftText, leftText);
    addRadioGroupItem(item::RightFirst, item::RightLast, item::RightFirst + rightKind);
    addTextItem(item::RightText, rightText);
    addPopupItem(item::Signs, kSignsMenu, settingsShort(s, akset::Signs));
    addPopupItem(item::LimitedRun, kLimitedRunMenu, settingsShort(s, akset::LimitedRun));
    addPopupItem(item::ZoneCache, kZoneCacheMenu, settingsShort(s, akset::ZoneCache));
    addPopupItem(item::GapMeasure, kGapMeasureMenu, settingsShort(s, akset::GapMeasure));
    addFixedItem(item::CustomGap, fixedFromRaw(settingsLong(s, akset::CustomGap)), 0, fixedFromInt(100));
    // The box says recompute while the record says keep, so the value is turned round here and
    // again when it is read back. Item 54 below starts with the same value, and updateLayout keeps
    // the two equal.
    addCheckBoxItem(item::Recompute, s[akset::KeepExisting] == 0);
    addCheckBoxItem(item::SkipDigits, s[akset::SkipDigits] != 0);
    addCheckBoxItem(item::SkipLowerUpper, s[akset::SkipLowerUpper] != 0);
    // The threshold may reach one em in user units; a font whose em is not positive gets the
    // widest whole number a Fixed holds instead.
    addFixedItem(item::Threshold, fixedFromRaw(settingsLong(s, akset::Threshold)), 0, em > 0 ? em : fixedFromInt(32767));
    addCheckBoxItem(item::RecomputeDefault, s[akset::KeepExisting] == 0);
    linkDialogItems(item::LeftText, {27});
    linkDialogItems(item::RightText, {33});
    // One entry for each button of the group, -1 where a button has no partner. The third button
    // is kind 2, the set text, so it is the one tied to the text field.
    linkDialogItems(item::LeftFirst, {-1, -1, item::LeftText, -1});
    linkDialogItems(item::RightFirst, {-1, -1, item::RightText, -1});
    linkDialogItems(item::NoLimit, {-1, item::MaximumPairs});
    linkDialogItems(11, {item::MaximumPairs});
    linkDialogItems(46, {item::CustomGap});
    linkDialogItems(48, {item::CustomGap});
    linkDialogItems(52, {item::Threshold});
    linkDialogItems(item::MaximumPairs, {item::Limit});
    // Lists the items whose change affects others: layout, enabling, the percent items, the
    // recompute pair. The texts, the threshold, the maximum and the two skip boxes are absent, as
    // their values matter only at OK.
    setDialogItemCallback(&autoKernDialogChanged, {item::DefaultMode,
                                                   item::OwnMode,
                                                   item::Page,
                                                   item::NoLimit,
                                                   item::Limit,
                                                   item::Percent0,
                                                   item::Percent100,
                                                   item::Percent200,
                                                   item::Slider,
                                                   item::Percent,
                                                   item::FromFile,
                                                   item::FromSets,
                                                   item::ChooseFile,
                                                   25,
                                                   26,
                                                   27,
                                                   28,
                                                   31,
                                                   32,
                                                   33,
                                                   34,
                                                   item::Signs,
                                                   item::LimitedRun,
                                                   item::ZoneCache,
                                                   item::GapMeasure,
                                                   item::Recompute,
                                                   item::RecomputeDefault});
}

namespace {

void readBackAutoKernDialog(uint8_t* s) {
    readBackSharedSettings(s, {item::CustomGap, item::Threshold, item::DefaultMode, item::Page, item::LeftFirst,
                               item::RightFirst, item::GapMeasure, item::Signs, item::Percent, item::SkipDigits,
                               item::LeftText, item::RightText});
    setSettingsLong(s, akset::MaximumPairs, getDialogItemValue(item::MaximumPairs));
    // Either button answers for its group, so the limit is read through its first item and the
    // source through its second; the value is the chosen item's number in both cases.
    setSettingsShort(s, akset::PairLimit, static_cast<int16_t>(getDialogItemValue(item::NoLimit)));
    setSettingsShort(s, akset::PairSource, static_cast<int16_t>(getDialogItemValue(item::FromSets)));
    setSettingsShort(s, akset::LimitedRun, static_cast<int16_t>(getDialogItemValue(item::LimitedRun)));
    setSettingsShort(s, akset::ZoneCache, static_cast<int16_t>(getDialogItemValue(item::ZoneCache)));
    s[akset::KeepExisting] = getDialogItemValue(item::Recompute) == 0;
    s[akset::SkipLowerUpper] = getDialogItemValue(item::SkipLowerUpper) != 0;
}

ObjRef charSelectionKey() {
    // Process-wide, with the interned names: interned once, never changed.
    static ObjRef key = retain(internName("CharSelection", cls::MName));
    return key;
}

// Holds the current character selection, the progress window and the busy cursor for a run,
// and ends them on every exit.
struct RunScope {
    Retained selection;
    bool progress = false;
    RunScope() : selection(lookupContextValue(charSelectionKey())) {}
    void beginProgressWindow(int32_t message) {
        beginProgress(kAutoKernProgressWindow, 2, 0, 2, 0, 0, 0);
        setProgressMessageId(message);
        setBusyCursor(true);
        progress = true;
    }
    // A cancel from the progress window closed the window already.
    void failed(const Failure& f) {
        // A cancel arrives as a failure with code 0 and the cancel value. Clearing progress keeps
        // the destructor from ending the window a second time; for any other failure the window is
        // still open and the destructor ends it.
        if (f.code == 0 && f.value == kCancelValue) progress = false;
    }
    ~RunScope() {
        if (progress) endProgress();
        setBusyCursor(false);
    }
};

}  // namespace

// The working copy of mode 5: the defaults with the target, the maximum, the limit and the
// keep-existing choice of the settings.
void autoKernWorkingCopy(const uint8_t* s, uint8_t* copy) {
    // Own mode takes the record byte for byte. In mode 5 only four fields survive, so a threshold
    // of 50 set on the own pages has no effect until the mode is 6 again. The fields are copied
    // unchecked, which leaves limiting them to the readers.
    if (settingsMode(s) == akset::OwnMode) {
        std::memcpy(copy, s, kAutoKernSettingsSize);
        return;
    }
    setDefaultAutoKernSettings(copy);
    std::memcpy(copy + akset::TargetPercent, s + akset::TargetPercent, 2);
    std::memcpy(copy + akset::MaximumPairs, s + akset::MaximumPairs, 4);
    std::memcpy(copy + akset::PairLimit, s + akset::PairLimit, 2);
    copy[akset::KeepExisting] = s[akset::KeepExisting];
}

// Dialog, working copy, limit check and run, in that order. The run works on the copy, so the
// caller's record keeps the user's own settings even when default mode replaces most of them.
void autoKern(ObjRef font, uint8_t* settings, bool keep) {
    AutoKernRun run;
    AutoKernState& state = run.state;
    int32_t ended = 0;
    if (!startSettingsCommand(font, settings, keep, kAutoKernDialog, &describeAutoKernDialog, &readBackAutoKernDialog,
                              state, ended))
        return;
    if (ended != item::Ok) return;
    // Declared after the run, so it is destroyed first: the progress window closes before the
    // state's objects are released.
    RunScope scope;
    uint8_t copy[kAutoKernSettingsSize];
    autoKernWorkingCopy(settings, copy);
    applyAutoKernSettings(copy, state);
    const int32_t leftKind = settingsSetKind(copy, akset::LeftSet, 25, 1);
    const int32_t rightKind = settingsSetKind(copy, akset::RightSet, 31, 1);
    const bool fileMode = settingsShort(copy, akset::PairSource) == akset::SourceFile;
    // Compares the pairs the font already has with the maximum and ends without a message or a
    // progress window. With a maximum of 500, 500 pairs still run and 501 do not.
    if (state.limitPairs && send(sel::Dict::EntryCount, state.kerning) > state.maximumPairs) return;
    scope.beginProgressWindow(kAutoKernMessage);
    Failure runFailure{};
    const bool ran = tryWithFailureFrame(
        [&] {
            // Loaded inside the failure frame because a file without usable pairs raises an error,
            // and by now the progress window has to be closed again.
            if (fileMode) loadKernPairsFromFile(state, chosenKerningFile());
            runAutoKern(copy, state, leftKind, rightKind);
        },
        &runFailure);
    if (!ran) {
        scope.failed(runFailure);
        // Released before the error is raised. The run's destructor does the same once more, which
        // is harmless because each disposal clears its field.
        releaseAutoKernObjects(state, true);
        raiseError(runFailure.code, runFailure.value);
        return;
    }
    if (state.document != kNullObject) send(sel::ZibDoc::CountChange, state.document, true);
}
