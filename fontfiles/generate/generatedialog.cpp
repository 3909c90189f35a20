// Dialog 245 (generate fonts) and dialog 140 (TrueType options), described as data and run
// through the dialog toolkit.
#include <algorithm>
#include <climits>
#include <cstring>

#include "fontfiles/generate/bitmapservices.h"
#include "fontfiles/generate/generate.h"
#include "fontfiles/selectors.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"

namespace {

namespace item {
// The numbers double as positions for showPage, which switches whole ranges: 7 to 18 belong to the
// standard page and 19 to 50 to the custom one. Renumbering or adding an item means checking those
// ranges too.
constexpr int32_t Ok = 1, Cancel = 2, StandardPage = 4, CustomPage = 5, Platform = 7, Format = 8, Sizes = 11,
                  Folder = 14, ChooseFolder = 15, Replace = 18, CustomPlatform = 19, Encoding = 20,
                  CustomFormat = 21, Unique = 23, PSOption24 = 24, PSOption25 = 25, PSOption26 = 26,
                  PSOption27 = 27, TrueTypeOptions = 28, BitmapKind = 31, FamilyId = 33, Comment = 35,
                  CustomSizes = 37, Family = 38, CustomFolder = 41, CustomChooseFolder = 42, CustomReplace = 45,
                  WriteAFM = 46, WritePFM = 47, WriteInf = 48;
// Not on the layout: the font of this run, for the callbacks (a hidden number item of this
// dialog's own description, so a dialog run inside another has its own).
constexpr int32_t RunFont = 900;
}  // namespace item

namespace ttitem {
constexpr int32_t Ok = 1, Cancel = 2, Check4 = 4, Check5 = 5, Check6 = 6, Outlines = 7, Instructions = 8, Check9 = 9,
                  Check10 = 10;
}

constexpr int32_t kPlatformMenu = 268, kFormatMenu = 264, kBitmapMenu = 65, kFamilyMenu = 84, kOutlinesMenu = 71,
                  kInstructionsMenu = 72;
// Platforms are the entry numbers of the platform popup. Entries 3 and 4 have no name here and
// appear as plain numbers in syncGenerateDialogChoices.
constexpr int32_t kPC = 1, kMacintosh = 2;
constexpr int32_t kPathCapacity = 256;
// The largest 24-bit number, 2^24 - 1; it bounds the unique number of formats 3 and 4.
constexpr int32_t kMaxUnique = 16777215;
// Used twice: as the range of the unique number of format 5, and as the range of the FamilyId item
// whatever the format is.
constexpr int32_t kMinTrueTypeUnique = 1024, kMaxTrueTypeUnique = 32767;

// Rebuilds the reference from the object id that describeGenerateDialog stored in the hidden item.
// It therefore works only while dialog 245 is the one being described or run.
ObjRef runFont() { return ObjRef{readDialogItemValue(item::RunFont)}; }

ObjRef documentOf(ObjRef font) { return taggedObjectOf(font, tag::Document, cls::ZibDoc); }

// The radio group is addressed by its first button, and its value is the item number of the button
// that is on, so the test is against 5 and not against 1.
bool customPageShown() { return readDialogItemValue(item::StandardPage) == item::CustomPage; }

// The settings record of the preference store (27 bytes used of 28); null without a store.
uint8_t* settingsRecord() { return preferenceRecord(kPrefGenerateSettings); }

// Formats 3 and 4 share one tag and format 5 has another; other formats have no number and show 0.
// runGenerateFontFilesDialog stores the edited number by the same mapping, so the two must change
// together.
int32_t uniqueValueFor(ObjRef font, int32_t format) {
    if (format == 3 || format == 4) return tagLong(font, tag::UniqueID);
    if (format == 5) return tagLong(font, tag::FamilyNumber);
    return 0;
}

// Writes the folder's path into the text item of both pages, so neither is stale after a page
// switch. With no chosen folder it shows the directory of volume reference 0, and with neither the
// path stays empty.
void showFolderPath() {
    char path[kPathCapacity] = "";
    ObjRef folder = chosenOutputFolder();
    // Declared outside the test because folder only borrows the object: the fallback has to live
    // until GetPath has been sent.
    Retained fallback;
    if (folder == kNullObject) {
        fallback = Retained(directoryFromVolumeRef(0));
        folder = fallback.get();
    }
    if (folder != kNullObject) send(sel::MDirectory::GetPath, folder, path, kPathCapacity);
    setDialogItemText(item::Folder, path);
    setDialogItemText(item::CustomFolder, path);
}

// ---- Dialog 140 ----

void runTrueTypeOptionsDialog() {
    // Runs nested inside dialog 245 and writes its result straight to the preference record, not
    // to the settings the outer dialog holds. That is why runGenerateFontFilesDialog reads these
    // fields again before it saves.
    uint8_t* record = settingsRecord();
    GenerateSettings s;
    if (record != nullptr) readGenerateSettings(record, s);
    bool described = false;
    withFailureFrame(
        [&] {
            beginDialog(ttitem::Ok, ttitem::Cancel);
            // From here a failure must abort the open description. The flag is cleared again
            // before disposeDialog, so a failure while disposing does not abort the same dialog a
            // second time.
            described = true;
            addButtonItem(ttitem::Ok);
            addButtonItem(ttitem::Cancel);
            addCheckBoxItem(ttitem::Check4, s.ttCheck4 != 0);
            addCheckBoxItem(ttitem::Check5, s.ttCheck5 != 0);
            addCheckBoxItem(ttitem::Check6, s.ttCheck6 != 0);
            addCheckBoxItem(ttitem::Check9, s.ttCheck9 != 0);
            addCheckBoxItem(ttitem::Check10, s.ttCheck10 != 0);
            addPopupItem(ttitem::Outlines, kOutlinesMenu, s.ttOption1);
            addPopupItem(ttitem::Instructions, kInstructionsMenu, s.ttOption2);
            if (runDialog(kTrueTypeOptionsDialog) == ttitem::Ok) {
                s.ttCheck4 = getDialogItemValue(ttitem::Check4) != 0;
                s.ttCheck5 = getDialogItemValue(ttitem::Check5) != 0;
                s.ttCheck6 = getDialogItemValue(ttitem::Check6) != 0;
                s.ttCheck9 = getDialogItemValue(ttitem::Check9) != 0;
                s.ttCheck10 = getDialogItemValue(ttitem::Check10) != 0;
                s.ttOption1 = static_cast<int16_t>(getDialogItemValue(ttitem::Outlines));
                s.ttOption2 = static_cast<int16_t>(getDialogItemValue(ttitem::Instructions));
                // The whole record is written, but s was read from it at the start, so the fields
                // that belong to dialog 245 go back unchanged.
                if (record != nullptr) writeGenerateSettings(s, record);
            }
            described = false;
            disposeDialog();
        },
        [&](const Failure& f) {
            if (described) abortDialog();
            // Raised again after the cleanup, so that the enclosing failure frame still learns of
            // the error.
            raiseError(f.code, f.value);
        });
}

// ---- Synchronising the choices ----

void syncGenerateDialogChoices(int32_t changed) {
    // Takes the shown page as the source, works out what the platform allows, and writes the
    // result to the items of both pages. Which items are written depends on changed: a platform
    // change touches format, number and bitmap kind, a format change only the first two.
    const bool custom = customPageShown();
    int32_t platform = readDialogItemValue(custom ? item::CustomPlatform : item::Platform);
    int32_t format = readDialogItemValue(custom ? item::CustomFormat : item::Format);
    int32_t bitmap = readDialogItemValue(item::BitmapKind);
    // Indexed directly by popup entry, hence seven places for entries up to 6. Entries 1 and 2 are
    // not switched on or off here.
    bool formats[7] = {}, bitmaps[7] = {};
    switch (platform) {
    case kPC:
        formats[3] = formats[4] = formats[5] = true;
        bitmaps[4] = bitmaps[5] = bitmaps[6] = true;
        // Moves a bitmap kind from the Macintosh entries to the PC ones: 3 becomes 5 and 4 becomes
        // 6. The result is stored only when the platform item changed, so picking entry 4 while PC
        // is already selected is kept.
        if (bitmap == 3) bitmap = 5;
        else if (bitmap == 4) bitmap = 6;
        break;
    case kMacintosh:
        formats[3] = formats[4] = formats[5] = true;
        bitmaps[3] = bitmaps[4] = true;
        if (bitmap != 1) bitmap = 3;
        break;
    case 3:
    case 4:
        formats[3] = true;
        bitmaps[4] = true;
        // These platforms allow format 3 alone, but entry 1 is left as it is. A choice of 5 is
        // turned back to 3 when the popup is written below.
        if (format != 1) format = 3;
        if (bitmap != 1) bitmap = 4;
        break;
    default:
        break;
    }
    // Only the custom page's format popup has its entries switched. On the standard page an entry
    // the platform lacks is corrected after it has been picked.
    for (int32_t entry = 3; entry <= 5; ++entry) enableDialogPopupEntry(item::CustomFormat, entry, formats[entry]);
    for (int32_t entry = 3; entry <= 6; ++entry) enableDialogPopupEntry(item::BitmapKind, entry, bitmaps[entry]);
    setDialogPopupValue(item::Platform, platform);
    setDialogPopupValue(item::CustomPlatform, platform);
    const bool platformChanged = changed == item::Platform || changed == item::CustomPlatform;
    if (platformChanged || changed == item::Format || changed == item::CustomFormat) {
        setDialogPopupValue(item::Format, format);
        setDialogPopupValue(item::CustomFormat, format);
        // The number belongs to the format, so it is filled anew from the font's tags. A number
        // typed before a change of platform or format is replaced.
        setDialogItemValue(item::Unique, uniqueValueFor(runFont(), format));
    }
    if (platformChanged) setDialogPopupValue(item::BitmapKind, bitmap);
    if (changed == item::Encoding && platform == kPC) {
        // On the PC the family follows the encoding. The font's own encoding counts as the
        // standard or small-font one when it starts like it, since the entry by itself says
        // nothing about its contents.
        int32_t slot = getEncodingForMenuItem(readDialogItemValue(item::Encoding));
        if (slot == kFontOwnEncodingItemSlot) {
            const ObjRef own = tagObject(runFont(), tag::Encoding);
            if (own != kNullObject && encodingStartsWithSlot(own, kStandardEncodingSlot)) slot = kStandardEncodingSlot;
            else if (own != kNullObject && encodingStartsWithSlot(own, kSmallFontEncodingSlot)) slot = kSmallFontEncodingSlot;
        }
        const bool text = slot == kStandardEncodingSlot || slot == kSmallFontEncodingSlot || slot == kLargeFontEncodingSlot;
        // Popup entries count from 1 and the document's value from 0, so entry 2 is stored as 1
        // and entry 6 as 5.
        setDialogPopupValue(item::Family, text ? 2 : 6);
    }
}

// ---- The callback ----

void copyTwin(int32_t from, int32_t to, bool text) {
    if (text) {
        char buffer[kSizeTextCapacity] = "";
        readDialogItemText(from, buffer, static_cast<int32_t>(sizeof buffer));
        setDialogItemText(to, buffer);
    } else {
        setDialogItemValue(to, readDialogItemValue(from));
    }
}

// Takes format and platform from the custom page's items, so it has to run after the twins are
// copied and the choices synchronised. On the custom page the calls below set each item from 19 to
// 50 explicitly, which means nothing is left over from an earlier combination.
void showPage(bool custom) {
    const int32_t format = readDialogItemValue(item::CustomFormat);
    const int32_t bitmap = readDialogItemValue(item::BitmapKind);
    const int32_t platform = readDialogItemValue(item::CustomPlatform);
    showDialogItems(!custom, 7, 18);
    if (!custom) {
        showDialogItems(false, 19, 50);
        return;
    }
    showDialogItems(true, 19, 21);
    showDialogItems(true, 29, 31);
    showDialogItems(true, 39, 46);
    showDialogItems(true, 49, 50);
    showDialogItems(format != 1, 22, 23);
    showDialogItems(format == 3, 24, 25);
    showDialogItems(format == 4, 26, 27);
    showDialogItem(item::TrueTypeOptions, format == 5);
    // The family id and comment, items 33 and 35 with their labels 32 and 34, apply only to bitmap
    // kind 3 on the Macintosh.
    showDialogItems(platform == kMacintosh && bitmap == 3, 32, 35);
    showDialogItems(bitmap != 1, 36, 37);
    showDialogItem(item::Family, platform == kPC);
    showDialogItem(item::WritePFM, platform == kPC);
    showDialogItem(item::WriteInf, platform == kPC);
    // Hidden and shown again, so that they redraw.
    for (int32_t redraw : {40, 30}) {
        showDialogItem(redraw, false);
        showDialogItem(redraw, true);
    }
}

// Choosing a folder, showing the message and opening dialog 140 happen only on a real change. In
// any other phase the same call merely brings the shown items up to date.
void generateDialogItemChanged(int32_t phase, int32_t changed) {
    const bool hit = phase == kDialogItemChanged;
    switch (changed) {
    case item::ChooseFolder:
    case item::CustomChooseFolder:
        if (hit) {
            Retained chosen(chooseOutputDirectory());
            // A null result leaves the earlier folder in place; the path is shown again either
            // way.
            if (chosen) setChosenOutputFolder(chosen.get());
        }
        showFolderPath();
        return;
    case item::PSOption25:
        if (hit && readDialogItemValue(item::PSOption25) != 0) showMessage(48, 15);
        return;
    case item::TrueTypeOptions:
        if (hit) runTrueTypeOptionsDialog();
        return;
    default:
        break;
    }
    const bool custom = customPageShown();
    // Switching the page carries the values of the page that was shown over to the new one.
    const bool pageSwitch = changed == item::StandardPage || changed == item::CustomPage;
    // By the time of the call the radio group already has its new value, so the page left behind
    // is the opposite one. Pressing the custom button makes custom true and fromCustom false, and
    // Platform is copied to CustomPlatform.
    const bool fromCustom = pageSwitch ? !custom : custom;
    // The third number is 1 where the twins hold text and have to be copied as strings.
    constexpr int32_t kTwins[][3] = {{item::Platform, item::CustomPlatform, 0},
                                     {item::Format, item::CustomFormat, 0},
                                     {item::Sizes, item::CustomSizes, 1},
                                     {item::Replace, item::CustomReplace, 0}};
    for (const auto& twin : kTwins) {
        if (fromCustom) copyTwin(twin[1], twin[0], twin[2] != 0);
        else copyTwin(twin[0], twin[1], twin[2] != 0);
    }
    // The order matters: the twins must agree before the choices are narrowed, and showPage reads
    // the narrowed values.
    syncGenerateDialogChoices(changed);
    showPage(custom);
}

// Cancel passes without a check, so bad input cannot keep the dialog from being dismissed.
bool validateGenerateDialog(int32_t ended) {
    if (ended != item::Ok) return true;
    // Both size lists are checked. Typing in one does not run the callback, so the two can differ
    // until another listed item changes.
    if (!bitmapFontServices().validateSizeListItem(item::Sizes)) return false;
    if (!bitmapFontServices().validateSizeListItem(item::CustomSizes)) return false;
    const int32_t format = readDialogItemValue(item::CustomFormat);
    const int32_t unique = readDialogItemValue(item::Unique);
    // The item itself accepts nearly any integer, so the range is enforced here: 0 and 16777215
    // pass, 16777216 does not.
    if ((format == 3 || format == 4) && (unique < 0 || unique > kMaxUnique)) {
        showMessage(48, 17);
        return false;
    }
    if (format == 5 && (unique < kMinTrueTypeUnique || unique > kMaxTrueTypeUnique)) {
        showMessage(48, 18);
        return false;
    }
    return true;
}

void describeGenerateDialog(ObjRef font, GenerateSettings& s) {
    const ObjRef document = documentOf(font);
    char sizes[kSizeTextCapacity] = "";
    bitmapFontServices().formatBitmapSizes(font, sizes, kSizeTextCapacity);
    int32_t family = document != kNullObject ? tagLong(document, doctag::Value157) : 0;
    // The popup has entries for 0 to 5 only, so any other stored value falls back to 0, the first
    // entry.
    if (family < 0 || family > 5) family = 0;
    char comment[kTaggedStringCapacity] = "";
    if (document != kNullObject) getTaggedString(document, doctag::Text, comment);
    // Brings the start value into the range the item is given: 0 or a font without a document
    // shows 1024, and 40000 shows 32767.
    const int32_t familyId = std::clamp(document != kNullObject ? tagLong(document, doctag::Stamp) : 0,
                                        kMinTrueTypeUnique, kMaxTrueTypeUnique);

    beginDialog(item::Ok, item::Cancel);
    addButtonItem(item::Ok);
    addButtonItem(item::Cancel);
    // Any stored mode other than the custom page opens the standard page.
    addRadioGroupItem(item::StandardPage, item::CustomPage, s.mode == item::CustomPage ? item::CustomPage : item::StandardPage);
    addPopupItem(item::Platform, kPlatformMenu, s.platform);
    addPopupItem(item::CustomPlatform, kPlatformMenu, s.platform);
    addPopupItem(item::Format, kFormatMenu, s.format);
    addPopupItem(item::CustomFormat, kFormatMenu, s.format);
    addTextItem(item::Sizes, sizes);
    addTextItem(item::CustomSizes, sizes);
    addStaticTextItem(item::Folder);
    addStaticTextItem(item::CustomFolder);
    addButtonItem(item::ChooseFolder);
    addButtonItem(item::CustomChooseFolder);
    addCheckBoxItem(item::Replace, s.replaceFiles != 0);
    addCheckBoxItem(item::CustomReplace, s.replaceFiles != 0);
    // Menu 67 is made here: the loaded encodings, then the font's own.
    addPopupItem(item::Encoding, kEncodingMenu, s.encodingItem);
    const int32_t loaded = loadedEncodingCount();
    for (int32_t slot = 0; slot < loaded; ++slot) {
        char name[256] = "";
        const ObjRef slotName = encodingSlotName(slot);
        // A slot without a usable name still gets an entry, with empty text. Leaving it out would
        // shift the later entries away from their slots.
        if (slotName != kNullObject && implementsSelector(slotName, cls::Atom, sel::Atom::GetCString.value))
            send(sel::Atom::GetCString, slotName, name, 256);
        insertDialogPopupEntry(item::Encoding, name, slot);
    }
    insertDialogPopupEntry(item::Encoding, "Font's own encoding", loaded);
    addIntegerItem(item::Unique, uniqueValueFor(font, s.format), INT32_MIN + 1, INT32_MAX);
    addCheckBoxItem(item::PSOption24, s.psOption24 != 0);
    addCheckBoxItem(item::PSOption25, s.psOption25 != 0);
    addCheckBoxItem(item::PSOption26, s.psOption26 != 0);
    addCheckBoxItem(item::PSOption27, s.psOption27 != 0);
    addButtonItem(item::TrueTypeOptions);
    addPopupItem(item::BitmapKind, kBitmapMenu, s.bitmapKind);
    addIntegerItem(item::FamilyId, familyId, kMinTrueTypeUnique, kMaxTrueTypeUnique);
    addTextItem(item::Comment, comment);
    addPopupItem(item::Family, kFamilyMenu, family + 1);
    addCheckBoxItem(item::WriteAFM, s.writeAFM != 0);
    addCheckBoxItem(item::WritePFM, s.writePFM != 0);
    addCheckBoxItem(item::WriteInf, s.writeInf != 0);
    // Items without a value are described as well; with them each number from 7 to 50, the ranges
    // showPage switches, has a description.
    for (int32_t i : {9, 12, 16}) addNoValueItem(i);
    for (int32_t i : {10, 13, 17, 22, 32, 34, 36}) addStaticTextItem(i);
    for (int32_t i : {29, 30, 39, 40, 43, 44, 49, 50}) addNoValueItem(i);
    // Equal lower and upper limits pin the item to the font's id.
    addIntegerItem(item::RunFont, font.id(), font.id(), font.id());
    showDialogItem(item::RunFont, false);
    linkDialogItems(22, {23});
    linkDialogItems(32, {33});
    linkDialogItems(34, {35});
    linkDialogItems(36, {37});
    // Lists the items whose change needs a reaction. The size texts are not among them, so their
    // twins are brought in line at the next listed change.
    setDialogItemCallback(&generateDialogItemChanged,
                          {item::StandardPage, item::CustomPage, item::CustomPlatform, item::Platform,
                           item::CustomFormat, item::Format, item::BitmapKind, item::TrueTypeOptions,
                           item::CustomChooseFolder, item::ChooseFolder, item::CustomReplace, item::Replace,
                           item::PSOption25, item::Encoding});
}

}  // namespace

// Returns true only once generateFontFiles has run; a null font or any ending but OK gives false.
// Errors leave through raiseError.
bool runGenerateFontFilesDialog(ObjRef font) {
    if (font == kNullObject) return false;
    uint8_t* record = settingsRecord();
    // Stands in for the preference record when there is no store, so the code below has one path
    // and the settings last for this run only.
    uint8_t fallback[kGenerateSettingsSize] = {};
    if (record == nullptr) {
        setDefaultGenerateSettings(fallback);
        record = fallback;
    }
    // The defaults go into the record itself, not just into stored, because dialog 140 reads the
    // record on its own.
    if (preference(kPrefKeepDialogSettings) == 0) setDefaultGenerateSettings(record);
    GenerateSettings stored;
    readGenerateSettings(record, stored);

    GenerateRun run;
    run.font = font;
    bool described = false;
    int32_t ended = 0;
    withFailureFrame(
        [&] {
            describeGenerateDialog(font, stored);
            described = true;
            ended = runDialog(kGenerateDialog, &validateGenerateDialog);
            if (ended != item::Ok) {
                described = false;
                disposeDialog();
                return;
            }
            // A record read back from a damaged store may hold values no page offers: they are
            // kept as they are and the driver writes nothing it does not know.
            stored.mode = static_cast<int16_t>(getDialogItemValue(item::StandardPage));
            // The callback keeps the two pages' popups and check boxes equal, so reading the
            // custom twin serves both modes.
            stored.platform = static_cast<int16_t>(getDialogItemValue(item::CustomPlatform));
            stored.encodingItem = static_cast<int16_t>(getDialogItemValue(item::Encoding));
            stored.format = static_cast<int16_t>(getDialogItemValue(item::CustomFormat));
            stored.bitmapKind = static_cast<int16_t>(getDialogItemValue(item::BitmapKind));
            // The size text is read from the page in use, since the other page may still hold an
            // older list.
            getDialogItemText(stored.mode == item::CustomPage ? item::CustomSizes : item::Sizes, run.sizes,
                              kSizeTextCapacity);
            stored.writeAFM = getDialogItemValue(item::WriteAFM) != 0;
            stored.writePFM = getDialogItemValue(item::WritePFM) != 0;
            stored.writeInf = getDialogItemValue(item::WriteInf) != 0;
            stored.psOption24 = getDialogItemValue(item::PSOption24) != 0;
            stored.psOption25 = getDialogItemValue(item::PSOption25) != 0;
            stored.psOption26 = getDialogItemValue(item::PSOption26) != 0;
            stored.psOption27 = getDialogItemValue(item::PSOption27) != 0;
            stored.replaceFiles = getDialogItemValue(item::CustomReplace) != 0;
            // Dialog 140 may have changed the TrueType fields of the record meanwhile.
            GenerateSettings current;
            readGenerateSettings(record, current);
            // The write below covers the whole record. Without these copies the values read before
            // the dialog opened would undo what dialog 140 saved.
            stored.ttOption1 = current.ttOption1;
            stored.ttOption2 = current.ttOption2;
            stored.ttCheck4 = current.ttCheck4;
            stored.ttCheck5 = current.ttCheck5;
            stored.ttCheck6 = current.ttCheck6;
            stored.ttCheck9 = current.ttCheck9;
            stored.ttCheck10 = current.ttCheck10;
            writeGenerateSettings(stored, record);
            const int32_t unique = getDialogItemValue(item::Unique);
            if (stored.format == 3 || stored.format == 4) putLong(font, tag::UniqueID, 0, unique);
            else if (stored.format == 5) putLong(font, tag::FamilyNumber, 0, unique);
            const ObjRef document = documentOf(font);
            if (document != kNullObject) {
                putLong(document, doctag::Stamp, 0, getDialogItemValue(item::FamilyId));
                // Turns popup entries 1 to 6 back into the stored 0 to 5.
                putLong(document, doctag::Value157, 0, getDialogItemValue(item::Family) - 1);
                char comment[kTaggedStringCapacity] = "";
                getDialogItemText(item::Comment, comment, kTaggedStringCapacity);
                setTaggedString(document, doctag::Text, 0, comment);
            }
            described = false;
            disposeDialog();
        },
        [&](const Failure& f) {
            if (described) abortDialog();
            raiseError(f.code, f.value);
        });
    // Generation starts after the dialog is disposed of and outside its failure frame, so an error
    // there does not reach the handler that aborts the dialog.
    if (ended != item::Ok) return false;
    run.settings = stored;
    generateFontFiles(run);
    return true;
}
