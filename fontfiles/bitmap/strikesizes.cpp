/*
 * Converts between a document's bitmap strikes and a text of point sizes. The dialog fills its
 * field from the existing strikes, has the text checked when OK is hit, and hands it on after
 * closing. The text is parsed, reduced to distinct sizes and compared with the strikes present;
 * then unlisted strikes may be removed and the generator runs twice. The code that formats,
 * compares and removes takes its strikes from one filtered walk of the document's list. Strikes
 * carry pixel sizes while requests are in points, so sizes are converted before they are compared.
 */
#include "fontfiles/bitmap/strikesizes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/generationrequest.h"
#include "bitmapfonts/selectors.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/generate/generate.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/numbertext.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"
#include "runtime/tags.h"

namespace {

constexpr int32_t kSizesTextItem = 5, kSizesLabelItem = 4;
constexpr int32_t kRemoveItem = 1, kKeepItem = 2;
constexpr uint32_t kMissingOrMarked = 0x24;
constexpr int32_t kListCapacity = kSizesListMaximum + 1;  // parseNumberList keeps its last slot free

// Process-wide seam, filled at start-up.
BitmapWindowServices gWindowServices{[](ObjRef, int32_t) {}};

ObjRef strikeList(ObjRef document) { return taggedObjectOf(document, doctag::BitmapFonts, cls::MList); }

// The strikes of the document in list order.
std::vector<ObjRef> strikesOf(ObjRef document) {
    // The result is a snapshot of plain references, which lets removeUnrequestedStrikes take
    // strikes out of the list while it loops without shifting the walk.
    std::vector<ObjRef> strikes;
    const ObjRef list = strikeList(document);
    if (list == kNullObject) return strikes;
    const int32_t n = send(sel::MList::ObjectCount, list);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef strike = objectAt(list, i);
        // Holes and objects of another class are passed over, so a position in the result need not
        // be the index in the list.
        if (strike != kNullObject && strike != kListHole && isKindOf(strike, cls::BitmapFont)) strikes.push_back(strike);
    }
    return strikes;
}

bool isStrikeSize(int32_t points) { return points >= 1 && points <= kSizesListMaximum; }

// Sizes of a list text that name strikes; false for a non-empty text that is not a list.
bool parseStrikeSizes(const char* text, std::vector<int16_t>& sizes) {
    // Cleared first, so a refused text leaves no sizes behind. An empty text succeeds with no
    // sizes, which together with removal asks for every strike to go.
    sizes.clear();
    if (text == nullptr || text[0] == '\0') return true;
    int16_t values[kListCapacity];
    size_t count = 0;
    if (parseNumberList(text, values, kListCapacity, count, false) != 0) return false;
    // Values without a strike are dropped rather than refused: of 12 and 300, 12 remains.
    for (size_t i = 0; i < count; ++i)
        if (isStrikeSize(values[i])) sizes.push_back(values[i]);
    return true;
}

// The request borrows the vector's buffer, so both must stay alive during the send. The 16-bit
// count is enough because callers pass distinct sizes of 1..255, at most 255 of them. An empty
// vector is still sent, with count 0.
void runGenerator(ObjRef font, std::vector<int16_t>& sizes, uint32_t flags) {
    GenerationRequest request;
    request.sizes = sizes.data();
    request.count = static_cast<int16_t>(sizes.size());
    request.flags = flags;
    sendClass(sel::FontRW::WriteFontFile, cls::BMFontGenerator, font, static_cast<void*>(&request));
}

// The caution before the first strike goes: item 1 removes. The default item and the cancel key
// both keep the strikes.
bool confirmRemoval() {
    systemBeep();
    int32_t answer = 0;
    // Tells the failure handler whether a dialog is open that it has to abort.
    bool described = false;
    withFailureFrame(
        [&] {
            beginDialog(kKeepItem, kKeepItem);
            described = true;
            addButtonItem(kRemoveItem);
            addButtonItem(kKeepItem);
            answer = runDialog(kRemoveStrikesCaution);
            // Cleared before disposal, so that a failure inside disposeDialog does not abort the
            // same dialog a second time.
            described = false;
            disposeDialog();
        },
        [&](const Failure& f) {
            if (described) abortDialog();
            raiseError(f.code, f.value);
        });
    return answer == kRemoveItem;
}

// Removes the strikes whose point sizes are not requested; nothing when the user keeps them.
void removeUnrequestedStrikes(ObjRef font, ObjRef document, const std::vector<int16_t>& requested) {
    bool asked = false;
    for (const ObjRef strike : strikesOf(document)) {
        const int32_t pixels = tagLong(strike, tag::UnitsPerEm);
        // The comparison is in points: a strike of 16 pixels is 16 * 72 / 96 = 12 points and stays
        // when 12 is requested.
        if (std::find(requested.begin(), requested.end(), pointsFromPixels(pixels)) != requested.end()) continue;
        if (!asked) {
            asked = true;
            // The question comes before the first removal and only when there is something to
            // remove. Declining ends just this step; addMissingBitmapStrikes goes on to generate
            // the requested sizes.
            if (!confirmRemoval()) return;
        }
        // The strike is looked up afresh by its exact pixel size, and one that is no longer found
        // is skipped.
        const ObjRef found = send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, pixels, false, kStepExact);
        if (found == kNullObject) continue;
        // Windows close while the strike is still in the list, so none is left showing a removed
        // one.
        bitmapWindowServices().closeBitmapWindowOfSize(document, pixels);
        send(sel::MList::RemoveObject, strikeList(document), found);
        postValue("DictChanged", font);
    }
}

}  // namespace

BitmapWindowServices& bitmapWindowServices() { return gWindowServices; }

void formatBitmapSizes(ObjRef document, char* text, int32_t capacity) {
    // Without room for the terminating zero nothing is written at all.
    if (capacity <= 0) return;
    text[0] = '\0';
    std::vector<int16_t> points;
    for (const ObjRef strike : strikesOf(document))
        points.push_back(static_cast<int16_t>(pointsFromPixels(tagLong(strike, tag::UnitsPerEm))));
    formatNumberList(text, static_cast<size_t>(capacity), points.data(), points.size());
}

bool hasBitmapStrikes(ObjRef document) { return !strikesOf(document).empty(); }

bool validateSizeListItem(int32_t item) {
    char text[kSizeTextCapacity] = "";
    readDialogItemText(item, text, static_cast<int32_t>(sizeof text));
    if (text[0] == '\0') return true;
    int16_t values[kListCapacity];
    size_t count = 0;
    // The last argument is true here and false in parseStrikeSizes: the dialog refuses what the
    // later conversion would silently pass over.
    if (parseNumberList(text, values, kListCapacity, count, true) == 0) return true;
    showMessage(48, 10);
    return false;
}

// Items other than OK pass unchecked, so Cancel works even when the field holds a text that is no
// list.
bool checkBitmapSizesField(int32_t item) { return item != 1 || validateSizeListItem(kSizesTextItem); }

void runBitmapSizesDialog(ObjRef document) {
    const ObjRef font = documentFont(document);
    if (font == kNullObject) return;
    char sizes[kSizeTextCapacity] = "";
    if (hasBitmapStrikes(document)) formatBitmapSizes(document, sizes, kSizeTextCapacity);
    else getIndexedString(sizes, kDefaultSizesList, 1);
    bool described = false;
    bool ok = false;
    withFailureFrame(
        [&] {
            beginDialog(1, 2);
            described = true;
            addButtonItem(1);
            addButtonItem(2);
            addStaticTextItem(kSizesLabelItem);
            addTextItem(kSizesTextItem, sizes);
            linkDialogItems(kSizesLabelItem, {kSizesTextItem});
            ok = runDialog(kBitmapSizesDialog, &checkBitmapSizesField) == 1;
            // The text has to be fetched before the dialog is disposed of; the strikes are made
            // from this copy afterwards.
            if (ok) getDialogItemText(kSizesTextItem, sizes, kSizeTextCapacity);
            described = false;
            disposeDialog();
        },
        [&](const Failure& f) {
            if (described) abortDialog();
            raiseError(f.code, f.value);
        });
    if (!ok) return;
    setBusyCursor(true);
    // The busy cursor is switched off on both ways out: in the handler before the failure is
    // passed on, and after the frame on success.
    withFailureFrame([&] { addMissingBitmapStrikesFromText(sizes, font, true); },
                     [&](const Failure& f) {
                         setBusyCursor(false);
                         raiseError(f.code, f.value);
                     });
    setBusyCursor(false);
}

void addMissingBitmapStrikes(ObjRef font, const int16_t* sizes, int32_t count, bool remove) {
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    if (document == kNullObject) return;
    std::vector<int16_t> requested;
    // Keeps the first occurrence of each usable size in the order given: 12, 12, 300, 10 becomes
    // 12, 10. A null array counts as empty.
    for (int32_t i = 0; i < count && sizes != nullptr; ++i)
        if (isStrikeSize(sizes[i]) && std::find(requested.begin(), requested.end(), sizes[i]) == requested.end())
            requested.push_back(sizes[i]);
    std::vector<int32_t> existing;
    // Taken before the removal, yet still right after it, since removal spares the requested
    // sizes. With strikes 10 and 12 and a request for 12 and 14, fresh is 14 and 10 is the
    // candidate for removal.
    for (const ObjRef strike : strikesOf(document)) existing.push_back(pointsFromPixels(tagLong(strike, tag::UnitsPerEm)));
    std::vector<int16_t> fresh;
    for (const int16_t points : requested)
        if (std::find(existing.begin(), existing.end(), points) == existing.end()) fresh.push_back(points);
    if (remove) removeUnrequestedStrikes(font, document, requested);
    runGenerator(font, fresh, 0);
    // Runs second so that it also covers the strikes the first run has just made; in the example
    // above it gets 12 and 14.
    runGenerator(font, requested, kMissingOrMarked);
}

void addMissingBitmapStrikesFromText(const char* text, ObjRef font, bool remove) {
    std::vector<int16_t> sizes;
    if (!parseStrikeSizes(text, sizes)) return;
    addMissingBitmapStrikes(font, sizes.data(), static_cast<int32_t>(sizes.size()), remove);
}

void recomputeStrikeExtents(ObjRef strike) {
    const int32_t ascent = tagLong(strike, tag::Ascent);
    const int32_t descent = tagLong(strike, tag::Descent);
    // Heights are measured upwards from the baseline, so the positive descent is negated here and
    // the result negated back when stored. Ascent 10, descent 3 and an image from -4 to 12 give 12
    // and 4.
    int32_t top = ascent, bottom = -descent;
    const ObjRef table = fontCharacterTable(strike);
    // Without a character table the loop does not run and the extents equal the ascent and
    // descent.
    const int32_t n = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef image = taggedObjectOf(dictObjectAt(table, i), tag::Pixels, cls::Bitmap);
        if (image == kNullObject) continue;
        // Pixel edges: the top row y reaches y + 1.
        FixedRect r;
        send(sel::Bitmap::GetBounds, image, &r, false, false);
        // An image without area has no edges to count.
        if (r.xmax <= r.xmin || r.ymax <= r.ymin) continue;
        top = std::max(top, fixedFloorToInt(r.ymax));
        bottom = std::min(bottom, fixedFloorToInt(r.ymin));
    }
    putLong(strike, tag::MaxAscent, 0, top);
    putLong(strike, tag::MaxDescent, 0, -bottom);
    if (top != ascent || -bottom != descent) postValue("DictChanged", strike);
}
