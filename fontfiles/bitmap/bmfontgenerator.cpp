/*
 * Draws bitmap characters from a font's outlines at the requested point sizes and keeps them in
 * the strikes of the font's document. The dialog turns its choices into a GenerationRequest and
 * sends it as WriteFontFile, which leads to generateStrikes; that walks the selection or the whole
 * character table and passes the characters to generateCharacterBitmaps. ensureNoBreakSpace has to
 * run before the walk, because it fills in the request's space codes, which the later tests rely
 * on. Extents only grow while characters are drawn, and the strikes' metrics are recomputed once
 * afterwards.
 */
#include "fontfiles/bitmap/bmfontgenerator.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/selectors.h"
#include "fontfiles/bitmap/rasterize.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/bitmap/strikesizes.h"
#include "fontfiles/generate/generate.h"
#include "fontfiles/selectors.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/values/units.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/numbertext.h"
#include "runtime/core/services.h"
#include "runtime/tags.h"

namespace {

constexpr int32_t kProgressWindow = 146;
constexpr int32_t kMakingBitmapsMessage = 5;
constexpr int32_t kSourceEncodingSlot = 4;
constexpr int32_t kSpaceSourceCode = 32, kNoBreakSourceCode = 202;
constexpr int32_t kNoBreakSpaceUnicode = 0xA0;
constexpr Fixed kNoSpaceWidth = 125 * kFixedOne;
constexpr int32_t kMarkedForRasterising = 8;
constexpr int32_t kRequestSizesCapacity = kMaxRequestSizes + 1;  // parseNumberList keeps its last slot free

namespace item {
constexpr int32_t Ok = 1, Cancel = 2, Label = 4, Sizes = 5, Characters = 6, Fitting = 7;
}

// The record is raw bytes holding 16-bit values, and copying them out works at any alignment;
// index 1 is bytes 2 and 3.
int16_t settingAt(const uint8_t* record, int32_t index) {
    int16_t value;
    std::memcpy(&value, record + 2 * index, sizeof value);
    return value;
}
void setSettingAt(uint8_t* record, int32_t index, int16_t value) { std::memcpy(record + 2 * index, &value, sizeof value); }

ObjRef charSelectionKey() {
    // Process-wide, with the interned names: interned once, never changed.
    static ObjRef key = retain(internName("CharSelection", cls::MName));
    return key;
}

bool isSpaceCode(const GenerationRequest& request, int32_t code) {
    return code == request.spaceCode || code == request.noBreakCode;
}

// The strike's values 143 and 145 take in the image.
void raiseStrikeExtents(ObjRef strike, ObjRef bitmapCharacter) {
    const ObjRef image = taggedObjectOf(bitmapCharacter, tag::Pixels, cls::Bitmap);
    if (image == kNullObject) return;
    // Pixel edges: the top row y reaches y + 1.
    FixedRect r;
    send(sel::Bitmap::GetBounds, image, &r, false, false);
    // An image without ink has no edges to offer and leaves the extents alone.
    if (r.xmax <= r.xmin || r.ymax <= r.ymin) return;
    // The descent is kept as a positive distance below the origin: a bottom edge of -3 raises it
    // to 3 if it was less.
    const int32_t top = fixedFloorToInt(r.ymax), bottom = fixedFloorToInt(r.ymin);
    if (top > tagLong(strike, tag::MaxAscent)) putLong(strike, tag::MaxAscent, 0, top);
    if (-bottom > tagLong(strike, tag::MaxDescent)) putLong(strike, tag::MaxDescent, 0, -bottom);
}

// The generation of one request: the characters in turn under a progress window, then the
// document's strikes recomputed and the change counted.
void generateStrikes(ObjRef font, GenerationRequest& request) {
    if (request.count <= 0 || request.sizes == nullptr) return;
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document == kNullObject) return;
    // Not named again: it is here for its lifetime, which spans the whole generation.
    FontUnitScaling units(font);
    // Comes before the table is fetched and counted, since it may add a character to the font.
    ensureNoBreakSpace(font, request.spaceCode, request.noBreakCode);
    const ObjRef table = fontCharacterTable(font);
    const int32_t entries = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    // Inside a progress window already open this restarts it for the generation, and ending it
    // puts the outer one back.
    beginProgress(kProgressWindow, 1, entries, 0, 0, 0, 0);
    setProgressMessageId(kMakingBitmapsMessage);
    bool progress = true;
    withFailureFrame(
        [&] {
            if (request.flags & kGenerateSelected) {
                const ObjRef found = lookupContextValue(charSelectionKey());
                // Leaves only the lambda: the recomputing, the change count and endProgress below
                // still run.
                if (found == kNullObject) return;
                Retained selection(found);
                const int32_t n = send(sel::MList::ObjectCount, selection.get());
                for (int32_t i = 0; i < n; ++i) {
                    const ObjRef character = objectAt(selection.get(), i);
                    if (character != kNullObject && character != kListHole) generateSelectedCharacter(character, request);
                }
            } else if (table != kNullObject) {
                Retained held(table);
                // The count is asked for again on each pass, so the loop stays within the table
                // should its size change while characters are drawn.
                for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i)
                    generateCharacterBitmaps(dictKeyAt(table, i), dictObjectAt(table, i), request);
            }
        },
        [&](const Failure& f) {
            // A cancel from the progress window closed it already.
            if (f.code == 0 && f.value == kCancelValue) progress = false;
            // raiseError leaves the function, so the endProgress at its end is not reached a
            // second time.
            if (progress) endProgress();
            raiseError(f.code, f.value);
        });
    recomputeBitmapFontMetrics(document, doctag::BitmapFonts);
    send(sel::ZibDoc::CountChange, document, true);
    endProgress();
}

// The argument must be a GenerationRequest that may be written to, as the space codes are stored
// in it.
void bmFontGeneratorWriteFontFile(SelectorValue, ClassId, ObjRef font, void* argument) {
    if (font == kNullObject || argument == nullptr) return;
    generateStrikes(font, *static_cast<GenerationRequest*>(argument));
}

// The generator writes no font program.
void bmFontGeneratorGenerate(SelectorValue, ClassId, ObjRef, ObjRef, void*) {}

// The size list is checked only when OK ended the dialog, so a bad list does not hold up Cancel.
bool checkGenerateBitmapSizes(int32_t ended) { return ended != item::Ok || validateSizeListItem(item::Sizes); }

// The two popups are independent: characters 3 with fitting 2 gives kGenerateSelected and
// kGenerateFitTall together. Value 1 in both gives no flags, which means the whole table.
uint32_t requestFlags(int32_t characters, int32_t fitting) {
    uint32_t flags = 0;
    switch (characters) {
    case 2: flags = kGenerateMarked; break;
    case 3: flags = kGenerateSelected; break;
    case 4: flags = kGenerateNewOnly; break;
    default: break;
    }
    if (fitting == 2) flags |= kGenerateFitTall;
    return flags;
}

}  // namespace

void setDefaultBitmapFontSettings(uint8_t* record) {
    if (record == nullptr) return;
    setSettingAt(record, 0, 1);
    setSettingAt(record, 1, 1);
}

// Both codes are set for the caller even when no character is added, and either may be negative
// when the font's encoding lacks it. The encoding slot is set first because the translations go
// into it.
void ensureNoBreakSpace(ObjRef font, int32_t& space, int32_t& noBreak) {
    setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
    space = translateCode(kSourceEncodingSlot, kFontEncodingSlot, kSpaceSourceCode);
    noBreak = translateCode(kSourceEncodingSlot, kFontEncodingSlot, kNoBreakSourceCode);
    if (noBreak >= 0 && characterForCode(font, noBreak) != kNullObject) return;
    // A no-break space under another name (uni00A0) is one too.
    if (characterCodeForUnicode(font, kNoBreakSpaceUnicode) >= 0) return;
    // A new no-break space takes the width of the space; this default stands when there is no
    // space to take it from.
    Fixed width = kNoSpaceWidth;
    if (space >= 0) {
        const ObjRef spaceCharacter = send(sel::GenericFont::CharacterForCode, font, space, nullptr, true);
        if (spaceCharacter != kNullObject) width = tagFixed(spaceCharacter, tag::Width);
    }
    if (noBreak < 0) return;
    bool created = false;
    const ObjRef character = send(sel::GenericFont::CharacterForCode, font, noBreak, &created, true);
    // Only a character made by this call gets the width; one that was there keeps its own.
    if (character != kNullObject && created) putFixed(character, tag::Width, 0, width);
}

void generateCharacterBitmaps(int32_t code, ObjRef outlineCharacter, GenerationRequest& request) {
    // Stepped before any test, so that a skipped character moves the progress bar too.
    stepProgress(0, 1);
    const bool spaceCode = isSpaceCode(request, code);
    // The two space codes go on even when their character counts as unused; any other unused
    // character stops here.
    if (!spaceCode && !isCharacterUsed(outlineCharacter, kNullObject)) return;
    const ObjRef font = characterFont(outlineCharacter);
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document == kNullObject) return;
    for (int32_t i = 0; i < request.count; ++i) {
        const int32_t points = request.sizes[i];
        // A size no strike can have (a list from outside the dialogs) is passed over.
        if (points < 1 || points > kSizesListMaximum) continue;
        const ObjRef strike =
            send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, pixelsFromPoints(points), true, kStepExact);
        if (strike == kNullObject) continue;
        bool created = false;
        const ObjRef bitmapCharacter = send(sel::GenericFont::CharacterForCode, strike, code, &created, true);
        if (bitmapCharacter == kNullObject) continue;
        // With new-only, a character the strike already had is left as it is, except for the space
        // codes, which are drawn again.
        if ((request.flags & kGenerateNewOnly) && !created && !spaceCode) continue;
        // The mark is read from the strike's character and not from the outline, so one glyph may
        // be redrawn at one size and left at another. The space codes have no exemption here.
        if ((request.flags & kGenerateMarked) && (tagLong(bitmapCharacter, tag::StateFlags) & kMarkedForRasterising) == 0)
            continue;
        // The request's flags and the raster option share one word, so their bits must not
        // overlap.
        rasterizeCharacter(bitmapCharacter, outlineCharacter, static_cast<int32_t>(request.flags) | kRasterAutoHint);
        // Follows the drawing because the extents are read from the new image.
        raiseStrikeExtents(strike, bitmapCharacter);
        postValue("DictChanged", strike);
    }
}

// A selection has no table keys, so the code comes from the character itself.
void generateSelectedCharacter(ObjRef character, GenerationRequest& request) {
    generateCharacterBitmaps(tagLong(character, tag::Code), character, request);
}

// Without a settings record a local one is used and the choices are forgotten on return. With keep
// false the caller's record goes back to the defaults before the dialog opens, but still receives
// what the user chooses.
void runGenerateBitmapFontDialog(ObjRef document, uint8_t* settings, bool keep) {
    const ObjRef font = documentFont(document);
    if (font == kNullObject) return;
    uint8_t fallback[kBitmapFontSettingsSize];
    if (settings == nullptr) {
        setDefaultBitmapFontSettings(fallback);
        settings = fallback;
    }
    if (!keep) setDefaultBitmapFontSettings(settings);
    char sizes[kSizeTextCapacity] = "";
    formatBitmapSizes(document, sizes, kSizeTextCapacity);
    // Tells the failure handler whether there is a dialog to abort. It is set once beginDialog has
    // succeeded and cleared before disposeDialog, so a failure during disposal does not abort the
    // same dialog again.
    bool described = false;
    bool ok = false;
    withFailureFrame(
        [&] {
            beginDialog(item::Ok, item::Cancel);
            described = true;
            addButtonItem(item::Ok);
            addButtonItem(item::Cancel);
            addStaticTextItem(item::Label);
            addTextItem(item::Sizes, sizes);
            addPopupItem(item::Characters, kBitmapCharactersMenu, settingAt(settings, 0));
            addPopupItem(item::Fitting, kBitmapFittingMenu, settingAt(settings, 1));
            linkDialogItems(item::Label, {item::Sizes});
            ok = runDialog(kGenerateBitmapFontDialog, &checkGenerateBitmapSizes) == item::Ok;
            if (ok) {
                // Items are read while the dialog still exists; after a cancel neither the sizes
                // nor the settings are touched.
                getDialogItemText(item::Sizes, sizes, kSizeTextCapacity);
                setSettingAt(settings, 0, static_cast<int16_t>(getDialogItemValue(item::Characters)));
                setSettingAt(settings, 1, static_cast<int16_t>(getDialogItemValue(item::Fitting)));
            }
            described = false;
            disposeDialog();
        },
        [&](const Failure& f) {
            if (described) abortDialog();
            raiseError(f.code, f.value);
        });
    if (!ok) return;
    int16_t values[kRequestSizesCapacity];
    size_t count = 0;
    // A list that does not parse ends the command before anything is drawn.
    if (parseNumberList(sizes, values, kRequestSizesCapacity, count, false) != 0) return;
    GenerationRequest request;
    // Points into this function's own array, which is enough because the message below returns
    // before the array goes away.
    request.sizes = values;
    request.count = static_cast<int16_t>(count);
    request.flags = requestFlags(settingAt(settings, 0), settingAt(settings, 1));
    // Switched off on both ways out, and on failure before the error is passed on, so the busy
    // cursor does not outlast the work.
    setBusyCursor(true);
    withFailureFrame([&] { sendClass(sel::FontRW::WriteFontFile, cls::BMFontGenerator, font, static_cast<void*>(&request)); },
                     [&](const Failure& f) {
                         setBusyCursor(false);
                         raiseError(f.code, f.value);
                     });
    setBusyCursor(false);
}

void registerClass_BMFontGenerator(ClassBuilder& b) {
    b.method(sel::FontRW::WriteFontFile, &bmFontGeneratorWriteFontFile).method(sel::FontRW::Generate, &bmFontGeneratorGenerate);
}
