/*
 * Runs the offset-path and expand-stroke commands from settings record to changed outline. A
 * command reads its preference record, shows a dialog, writes the record back and hands a step,
 * with a pointer to its data, to the applyToSelection hook. The step runs once per selected
 * character and receives the edit command in the character's place. It chooses contours, feeds
 * them to a path set, offsets or strokes and simplifies that set, and only then swaps the old
 * members for the result. The order matters: sizes, counts and style flags are read before the
 * members or the style change, and the outline is stored back last.
 */
#include "outlineops/operations/strokecommands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/characters/style.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/edits/parts.h"
#include "fontmodel/model/tagged.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/editing/selection.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "outlineops/engine/loading.h"
#include "outlineops/engine/nesting.h"
#include "outlineops/engine/offset.h"
#include "outlineops/engine/overlap.h"
#include "outlineops/engine/refitsets.h"
#include "outlineops/operations/outlinetaking.h"
#include "outlineops/operations/penexpand.h"
#include "runtime/containers/array.h"
#include "runtime/containers/names.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "runtime/core/services.h"

namespace {

// Dialog 136.
constexpr int32_t kItemOk = 1, kItemCancel = 2;
constexpr int32_t kItemAmount = 5, kItemCorrect = 7, kItemKeepHeight = 8, kItemKeepWidth = 9;
// Dialog 143.
constexpr int32_t kItemPen = 4, kItemCalligraphic = 5;
constexpr int32_t kItemWidth = 7, kItemPenWidth = 9, kItemAngle = 11, kItemCap = 15, kItemJoin = 16;
// These equal the item numbers of the two radio buttons, so the radio group's value is stored as
// the kind without any mapping.
constexpr int32_t kKindPen = 4, kKindCalligraphic = 5;

// Ends a dialog description on every path: disposed after a run, aborted by a raise.
struct DialogScope {
    bool open = true;
    // The flag falls only after disposeDialog returns, so leaving early from that call would still
    // end in abortDialog.
    void dispose() {
        disposeDialog();
        open = false;
    }
    ~DialogScope() {
        if (open) abortDialog();
    }
};

// Ties the busy cursor to a scope, so an early exit from a step also restores it. A copy would
// switch it off a second time, hence no copying.
struct BusyCursor {
    BusyCursor() { setBusyCursor(true); }
    ~BusyCursor() { setBusyCursor(false); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// Takes the zero-based code, not the pop-up entry: the default entry 2 arrives as code 1 and gives
// kCapRound. Code 0 and whatever else is not 1 or 2 give a butt cap.
int32_t capKindOf(int32_t code) { return code == 1 ? kCapRound : (code == 2 ? kCapSquare : kCapButt); }
// Same scheme as the caps, with the miter join as the fallback.
int32_t joinKindOf(int32_t code) { return code == 1 ? kJoinRound : (code == 2 ? kJoinBevel : kJoinMiter); }

void unionRect(FixedRect& into, const FixedRect& r) {
    into.xmin = std::min(into.xmin, r.xmin);
    into.ymin = std::min(into.ymin, r.ymin);
    into.xmax = std::max(into.xmax, r.xmax);
    into.ymax = std::max(into.ymax, r.ymax);
}

// The box of the contours taken: the character's style reports it when every contour is taken.
FixedRect sourceBox(ObjRef character, const std::vector<ObjRef>& taken, bool all) {
    // Starts inside out, with the minima at the top of the range and the maxima at the bottom, so
    // the first union simply takes over the first contour's bounds.
    FixedRect box{fixedFromInt(32767), fixedFromInt(32767), fixedFromInt(-32767), fixedFromInt(-32767)};
    const ObjRef style = characterStyle(character);
    // The flag is the caller's request for all contours. A selection that happens to cover each
    // contour still goes through the loop below.
    if (all && style != kNullObject) {
        send(sel::ZibStyle::CharacterBounds, style, character, &box);
        return box;
    }
    for (ObjRef c : taken) {
        FixedRect r;
        pathBounds(c, r);
        unionRect(box, r);
    }
    return box;
}

// Maps the grown box onto the target box; the identity unless both have an extent on each axis.
TransformRecord boxMatrix(const FixedRect& source, Fixed e, int32_t options) {
    // With a source of 0..100 and e = 10, grown is -10..110. Keeping the width gives target
    // 0..100, so sx = 100/120 = 0.8333 and tx = 0 + 10 * 0.8333 = 8.333, which takes -10 to 0 and
    // 110 to 100.
    const FixedRect grown{source.xmin - e, source.ymin - e, source.xmax + e, source.ymax + e};
    FixedRect target = grown;
    if (options & kOffsetKeepWidth) {
        target.xmin = source.xmin;
        target.xmax = source.xmax;
    }
    if (options & kOffsetKeepHeight) {
        target.ymin = source.ymin;
        target.ymax = source.ymax;
    }
    TransformRecord m = identityMatrix;
    // The extents are taken in 64 bits, because the difference of two 16.16 values can exceed 32
    // bits.
    const int64_t gw = int64_t{fixedRaw(grown.xmax)} - fixedRaw(grown.xmin), gh = int64_t{fixedRaw(grown.ymax)} - fixedRaw(grown.ymin);
    const int64_t tw = int64_t{fixedRaw(target.xmax)} - fixedRaw(target.xmin), th = int64_t{fixedRaw(target.ymax)} - fixedRaw(target.ymin);
    // A negative e can use up the whole box: a width of 100 with e = -50 leaves gw = 0. The
    // identity is returned before that zero could become a divisor.
    if (gw <= 0 || gh <= 0 || tw <= 0 || th <= 0) return m;
    const double sx = double(tw) / double(gw), sy = double(th) / double(gh);
    const Fixed a = doubleToFixed(sx), d = doubleToFixed(sy);
    // The raw values are 65536 times the real ones, so the translation is divided back before
    // doubleToFixed, which the scales above enter as plain numbers.
    const Fixed tx = doubleToFixed((fixedRaw(target.xmin) - fixedRaw(grown.xmin) * sx) / 65536.0),
                ty = doubleToFixed((fixedRaw(target.ymin) - fixedRaw(grown.ymin) * sy) / 65536.0);
    // The flags and kind copied from the identity do not describe the new coefficients. They are
    // zeroed here and updateMatrixFlags runs once all six are set.
    m.flags = 0;
    m.kind = 0;
    // The two middle zeros mean that the matrix scales and moves but does not turn or slant.
    const Fixed coefficients[kCoefficientCount] = {a, 0, 0, d, tx, ty};
    for (int i = 0; i < kCoefficientCount; ++i) m.setFixed(i, coefficients[i]);
    updateMatrixFlags(m, true);
    return m;
}

// Called last by both steps, after the outline has been edited in place. A character without an
// outline is left alone.
void storeOutline(ObjRef character) {
    const ObjRef outline = characterOutline(character);
    if (outline != kNullObject) edits::storePartBack(character, tag::Outline, outline);
}

ObjRef charSelectionKey() {
    // Process-wide, with the interned names: interned once, never changed.
    static ObjRef key = retain(internName("CharSelection", cls::MName));
    return key;
}

// The least form of running a step on the selected characters: an edit command per character,
// the step run on it and committed (one undo step each), inside a progress window. Until the
// editor's views exist the view is the document manager they show.
void applyStepToSelection(ObjRef view, CharacterStep step, void* data, int32_t nameIndex) {
    const ObjRef found = lookupContextValue(charSelectionKey());
    if (found == kNullObject || step == nullptr) return;
    // Holds the selection list for the whole loop, because the steps and commits below run while
    // it is still being indexed.
    Retained selection(found);
    const int32_t n = send(sel::MList::ObjectCount, selection.get());
    struct ProgressScope {
        ~ProgressScope() { endProgress(); }
    };
    beginProgress(146, n == 1 ? 3 : 1, n, 0, 0, 0, 1);
    // Created after beginProgress, so endProgress runs only for a window that was begun, on an
    // early return as well.
    ProgressScope progress;
    for (int32_t i = 0; i < n; ++i) {
        setProgressValue(0, i);
        const ObjRef character = objectAt(selection.get(), i);
        if (character == kNullObject) continue;
        Retained command(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, character, view, nameIndex));
        // Without a command the run ends here. Characters already committed keep their change and
        // the remaining ones are not visited.
        if (!command) return;
        // The step is given the command and works on it. Commit is reached only when the step
        // returns, so each character is committed after its own step is complete.
        step(command.get(), data, i);
        send(sel::EDictCommand::Commit, command.get());
    }
}

}  // namespace

OffsetPathSettings defaultOffsetPathSettings() { return OffsetPathSettings{fixedFromInt(20), 1, 0, 0}; }

// In order: pen width 20, calligraphic width 100, angle 45 degrees, the plain pen, then entry 2
// for both cap and join, which ends as round in both menus.
ExpandStrokeSettings defaultExpandStrokeSettings() {
    return ExpandStrokeSettings{fixedFromInt(20), fixedFromInt(100), fixedFromInt(45), kKindPen, 2, 2};
}

// The amount takes bytes 0 to 3 and the flags bytes 4, 5 and 6. Fields are read one by one because
// the struct may be padded beyond the record's 7 bytes.
OffsetPathSettings readOffsetPathSettings(const uint8_t* r) {
    return OffsetPathSettings{readAt<Fixed>(r), r[4], r[5], r[6]};
}

// Must keep the same offsets as readOffsetPathSettings. Copying the struct whole could write past
// the seventh byte.
void writeOffsetPathSettings(uint8_t* r, const OffsetPathSettings& s) {
    writeAt<Fixed>(r, s.amount);
    r[4] = s.correctDirections;
    r[5] = s.keepHeight;
    r[6] = s.keepWidth;
}

ExpandStrokeSettings readExpandStrokeSettings(const uint8_t* r) {
    ExpandStrokeSettings s{readAt<Fixed>(r),     readAt<Fixed>(r + 4),     readAt<Fixed>(r + 8),
                           readAt<uint16_t>(r + 12), readAt<uint16_t>(r + 14), readAt<uint16_t>(r + 16)};
    // Only the kind and the two menu entries are repaired. The widths and the angle pass on
    // exactly as stored.
    if (s.kind != kKindPen && s.kind != kKindCalligraphic) s.kind = kKindPen;
    if (s.capItem < 1 || s.capItem > 3) s.capItem = 2;
    if (s.joinItem < 1 || s.joinItem > 3) s.joinItem = 2;
    return s;
}

// Mirrors the offsets of the reader: three 4-byte values at 0, 4 and 8, then three 2-byte values
// at 12, 14 and 16, for 18 bytes.
void writeExpandStrokeSettings(uint8_t* r, const ExpandStrokeSettings& s) {
    writeAt<Fixed>(r, s.width);
    writeAt<Fixed>(r + 4, s.calligraphicWidth);
    writeAt<Fixed>(r + 8, s.angle);
    writeAt<uint16_t>(r + 12, s.kind);
    writeAt<uint16_t>(r + 14, s.capItem);
    writeAt<uint16_t>(r + 16, s.joinItem);
}

// Entries 1, 2 and 3 become codes 0, 1 and 2. Other values pass through unchanged: entry 4 stays
// 4, which capKindOf turns into a butt cap.
int32_t popupItemToStyleCode(int32_t item) { return item >= 1 && item <= 3 ? item - 1 : item; }
int32_t popupItemToJoinCode(int32_t item) { return item >= 1 && item <= 3 ? item - 1 : item; }

bool runOffsetPathDialog(ObjRef, OffsetPathSettings& settings, bool remember) {
    // The caller's settings are overwritten even if the user then cancels. commandOffsetPath
    // relies on this to put the defaults into the record.
    if (!remember) settings = defaultOffsetPathSettings();
    DialogScope scope;
    beginDialog(kItemOk, kItemCancel);
    addButtonItem(kItemOk);
    addButtonItem(kItemCancel);
    addFixedItem(kItemAmount, settings.amount, fixedFromInt(-1000), fixedFromInt(1000));
    addCheckBoxItem(kItemCorrect, settings.correctDirections != 0);
    addCheckBoxItem(kItemKeepHeight, settings.keepHeight != 0);
    addCheckBoxItem(kItemKeepWidth, settings.keepWidth != 0);
    const bool confirmed = runDialog(kOffsetPathDialog) == kItemOk;
    // The items are read while the dialog still exists, before dispose. A cancel skips this block,
    // so the settings keep what the dialog was opened with.
    if (confirmed) {
        settings.amount = getDialogItemFixed(kItemAmount);
        settings.correctDirections = getDialogItemValue(kItemCorrect) != 0;
        settings.keepHeight = getDialogItemValue(kItemKeepHeight) != 0;
        settings.keepWidth = getDialogItemValue(kItemKeepWidth) != 0;
    }
    scope.dispose();
    return confirmed;
}

bool runExpandStrokeDialog(ObjRef, bool, ExpandStrokeSettings& settings, bool remember) {
    if (!remember) settings = defaultExpandStrokeSettings();
    DialogScope scope;
    beginDialog(kItemOk, kItemCancel);
    addButtonItem(kItemOk);
    addButtonItem(kItemCancel);
    // The group spans items 4 to 5, and the stored kind is the number of the button to select.
    addRadioGroupItem(kItemPen, kItemCalligraphic, settings.kind);
    for (int32_t item : {6, 8, 10, 12, 13, 14}) addStaticTextItem(item);
    addFixedItem(kItemWidth, settings.width, 0, fixedFromInt(1000));
    addFixedItem(kItemPenWidth, settings.calligraphicWidth, 0, fixedFromInt(1000));
    addFixedItem(kItemAngle, settings.angle, fixedFromInt(-360), fixedFromInt(360));
    addPopupItem(kItemCap, kCapMenu, settings.capItem);
    addPopupItem(kItemJoin, kJoinMenu, settings.joinItem);
    // Each link up to item 16 ends with the radio button its item belongs to: 4 for the plain
    // pen's width, cap and join, 5 for the calligraphic width and angle. The last call goes the
    // other way, from button 4 to the two width fields.
    linkDialogItems(6, {7, 4});
    linkDialogItems(12, {7, 4});
    linkDialogItems(8, {9, 5});
    linkDialogItems(13, {9, 5});
    linkDialogItems(10, {11, 5});
    linkDialogItems(14, {11, 5});
    linkDialogItems(7, {4});
    linkDialogItems(9, {5});
    linkDialogItems(11, {5});
    linkDialogItems(15, {7, 4});
    linkDialogItems(16, {7, 4});
    linkDialogItems(4, {7, 9});
    // Editing starts in the width field of the kind that is selected when the dialog opens.
    setInitialEditItem(settings.kind == kKindCalligraphic ? kItemPenWidth : kItemWidth);
    const bool confirmed = runDialog(kExpandStrokeDialog) == kItemOk;
    if (confirmed) {
        settings.kind = static_cast<uint16_t>(getDialogItemValue(kItemPen));
        settings.width = getDialogItemFixed(kItemWidth);
        settings.calligraphicWidth = getDialogItemFixed(kItemPenWidth);
        settings.angle = getDialogItemFixed(kItemAngle);
        settings.capItem = static_cast<uint16_t>(getDialogItemValue(kItemCap));
        settings.joinItem = static_cast<uint16_t>(getDialogItemValue(kItemJoin));
    }
    scope.dispose();
    return confirmed;
}

void commandOffsetPath(ObjRef view) {
    uint8_t* record = applicationServices().preferenceRecord(kPrefOffsetPath);
    OffsetPathSettings settings = record ? readOffsetPathSettings(record) : defaultOffsetPathSettings();
    const bool remember = applicationServices().preference(kPrefKeepDialogSettings) != 0;
    const bool confirmed = runOffsetPathDialog(view, settings, remember);
    // On confirm the new values are written. On cancel the record gets the defaults when settings
    // are not remembered, and otherwise its own contents again.
    if (record) writeOffsetPathSettings(record, confirmed || !remember ? settings : readOffsetPathSettings(record));
    // A zero amount ends the command only after the record was written, so the check boxes chosen
    // with it are still kept.
    if (!confirmed || settings.amount == 0) return;
    BusyCursor busy;
    // The step lives on this stack frame and is passed by address, so applyToSelection has to
    // finish with it before returning. The lambdas capture nothing, which lets them convert to a
    // plain function pointer.
    OffsetPathStep step{settings, (editorViewHooks().getEditMode(view) & 1) != 0};
    editorViewHooks().applyToSelection(
        view, [](ObjRef character, void* data, int32_t) { applyOffsetPathToCharacter(character, *static_cast<OffsetPathStep*>(data)); },
        &step, kNameOffsetPath);
}

void commandExpandStroke(ObjRef view) {
    bool allPoints = (editorViewHooks().getEditMode(view) & 1) != 0;
    if (!allPoints) {
        const ObjRef selection = lookupContextValue(charSelectionKey());
        // With exactly one character selected and nothing selected inside it, the command takes
        // all of its contours. With several characters the edit mode alone decides.
        if (selection != kNullObject && send(sel::MList::ObjectCount, selection) == 1) {
            SelectionInfo info{};
            allPoints = countSelection(objectAt(selection, 0), &info, kCountEverything) == 0;
        }
    }
    uint8_t* record = applicationServices().preferenceRecord(kPrefExpandStroke);
    ExpandStrokeSettings settings = record ? readExpandStrokeSettings(record) : defaultExpandStrokeSettings();
    const bool remember = applicationServices().preference(kPrefKeepDialogSettings) != 0;
    const bool confirmed = runExpandStrokeDialog(view, allPoints, settings, remember);
    // A cancel with remembered settings leaves the record untouched. A cancel without them stores
    // the defaults that the dialog put into settings.
    if (record && (confirmed || !remember)) writeExpandStrokeSettings(record, settings);
    if (!confirmed) return;
    BusyCursor busy;
    ExpandStrokeStep step{settings, allPoints};
    editorViewHooks().applyToSelection(
        view,
        [](ObjRef character, void* data, int32_t) {
            applyExpandStrokeToCharacter(character, *static_cast<ExpandStrokeStep*>(data));
        },
        &step, kNameExpandStroke);
}

void applyOffsetPathToCharacter(ObjRef character, const OffsetPathStep& step) {
    const OffsetPathSettings& s = step.settings;
    // Directions are corrected before offsetting, since the engine must be fed the contours as
    // they will stay.
    if (s.correctDirections) correctCharacterDirections(character, false);
    int32_t options = 0;
    if (s.keepHeight) options |= kOffsetKeepHeight;
    if (s.keepWidth) options |= kOffsetKeepWidth;
    SelectionInfo info{};
    // A character without selected points is offset whole. The test is made for each character, so
    // one run can mix whole and partial offsets.
    if (step.allPoints || countSelection(character, &info, kCountPoints) == 0) options |= kOffsetAllContours;
    // Half the amount, negated, by an arithmetic shift.
    const Fixed halved = fixedFromRaw(static_cast<int32_t>((-int64_t{fixedRaw(s.amount)}) >> 1));
    // An amount of 20 gives -10 here, and offsetSelectedContours negates it again into an offset
    // of +10. The shift rounds downwards, so a raw amount of 3 becomes -2, while a raw -3 becomes
    // 1.
    const Fixed distance = fromUserUnits(halved);
    if (offsetSelectedContours(character, distance, options, 0)) storeOutline(character);
}

void applyExpandStrokeToCharacter(ObjRef character, const ExpandStrokeStep& step) {
    const ExpandStrokeSettings& s = step.settings;
    const ObjRef style = characterStyle(character);
    // Taken before the contours are stroked, because strokeSelectedContours clears bits in these
    // same flags. Compared with a later reading, the difference would go unnoticed and the style
    // would not be set on the character.
    const int32_t before = style != kNullObject ? tagLong(style, tag::StateFlags) : 0;
    bool changed = false;
    if (s.kind == kKindCalligraphic) {
        if (s.calligraphicWidth != 0)
            changed = calligraphicExpandCharacter(character, s.angle, fromUserUnits(s.calligraphicWidth), step.allPoints);
    } else if (s.width != 0) {
        changed = strokeSelectedContours(character, fromUserUnits(s.width), popupItemToStyleCode(s.capItem),
                                         popupItemToJoinCode(s.joinItem), step.allPoints);
    }
    // A zero width or no contour to take ends here, before the style or the outline is stored.
    if (!changed) return;
    const ObjRef outline = characterOutline(character);
    if (outline != kNullObject) enforcePointConstraints(outline, characterFont(character));
    if (style != kNullObject) {
        int32_t flags = tagLong(style, tag::StateFlags);
        // An unfilled style would hide the new outline, so the no-fill mode is cleared while other
        // fill modes stay. The stroke bit goes as well, or the expanded outline would be stroked
        // once more.
        if ((flags & kStyleFillModeMask) == kStyleNoFill) flags &= ~kStyleFillModeMask;
        flags &= ~kStyleStroke;
        if (flags != before) {
            putLong(style, tag::StateFlags, 0, flags);
            send(sel::Object::SetObject, character, tag::Style, 0, style);
        }
    }
    storeOutline(character);
}

bool offsetSelectedContours(ObjRef character, Fixed distance, int32_t options, int32_t joinChoice) {
    const ObjRef outline = characterOutline(character);
    if (outline == kNullObject) return false;
    const ObjRef members = compositeMembers(outline);
    const bool all = (options & kOffsetAllContours) != 0;
    const bool boxMode = (options & (kOffsetKeepWidth | kOffsetKeepHeight)) != 0;
    const int32_t joinKind = joinChoice == 0 ? kJoinMiter : (joinChoice == 1 ? kJoinRound : kJoinBevel);
    const std::vector<ObjRef> taken = takeableContours(members, all, 1);
    if (taken.empty()) return false;
    // Compares counts rather than trusting the flag, so a selection that touches each takeable
    // contour also counts as every contour.
    const bool everyContour = taken.size() == takeableContours(members, true, 1).size();
    // Measured now, because the contours taken are removed from the outline further down.
    const FixedRect source = boxMode ? sourceBox(character, taken, all) : FixedRect{};
    Fixed e = fixedFromRaw(static_cast<int32_t>(-int64_t{fixedRaw(distance)}));
    EngineRun run;
    PathSet* set = newPathSet();
    for (ObjRef c : taken) {
        // At zero distance only the points are fed. The test has to come before e is replaced by
        // one unit below.
        if (e != 0) feedPathToPathSet(set, c);
        else feedPointsToPathSet(set, c);
    }
    subdividePathSetCurves(set);
    if (e == 0) e = kFixedOne;
    PathSet* result = offsetPathSet(set, e, joinKind, fixedFromInt(10), false);
    freePathSet(set);
    // The simplification value follows the offset: an e of 10 passes 0.5.
    simplifyPathSet(result, e / 20, true);
    TransformRecord m = identityMatrix;
    if (boxMode) {
        // The engine has already run, so this changes only the box computation: e takes the
        // opposite sign when the result's common direction is 0.
        if (commonContourDirection(result) == 0) e = -e;
        m = boxMatrix(source, e, options);
    }
    // The engine succeeded: only now does the outline change.
    removeMembers(members, taken);
    // The matrix is later sent to the whole outline, including contours that were not taken.
    // Applying the inverse to those first cancels it: a scale of 0.8 is preceded by 1.25, and only
    // the new contours end up changed.
    if (boxMode && !all) {
        TransformRecord inverse = identityMatrix;
        if (invertMatrix(m, inverse)) send(sel::GenericCompPath::TransformMembers, outline, &inverse);
    }
    pathSetToPath(result, members, !everyContour);
    if (boxMode) send(sel::GenericCompPath::TransformMembers, outline, &m);
    enforcePointConstraints(outline, characterFont(character));
    return true;
}

bool strokeSelectedContours(ObjRef character, Fixed width, int32_t capCode, int32_t joinCode, bool allContours) {
    const ObjRef outline = characterOutline(character);
    if (outline == kNullObject) return false;
    const ObjRef members = compositeMembers(outline);
    const std::vector<ObjRef> taken = takeableContours(members, allContours, 1);
    if (taken.empty()) return false;
    // Counted while the old members are still in place. After removeMembers the second list would
    // no longer contain the contours taken.
    const bool everyContour = taken.size() == takeableContours(members, true, 1).size();
    EngineRun run;
    PathSet* set = newPathSet();
    for (ObjRef c : taken) {
        if (width != 0) feedPathToPathSet(set, c);
        else feedPointsToPathSet(set, c);
    }
    subdividePathSetCurves(set);
    // A zero width strokes bare points with a pen of one unit, and the same w sets the
    // simplification value, so that never becomes zero through a zero width.
    const Fixed w = width != 0 ? width : kFixedOne;
    PathSet* result = strokePathSet(set, w, joinKindOf(joinCode), fixedFromInt(10), capKindOf(capCode));
    freePathSet(set);
    simplifyPathSet(result, w / 20, true);
    // The engine succeeded: the stroke becomes a filled outline in the stroke's gray.
    const ObjRef style = characterStyle(character);
    if (style != kNullObject) {
        clearTagBits(style, tag::StateFlags, kStyleFillModeMask | kStyleStroke);
        // The expanded shape is filled from now on, so it takes over the gray the stroke was drawn
        // with. This waits for the engine, so a failure there leaves the style as it was.
        putFixed(style, tag::FillGray, 0, tagFixed(style, tag::StrokeGray));
    }
    removeMembers(members, taken);
    pathSetToPath(result, members, !everyContour);
    enforcePointConstraints(outline, characterFont(character));
    return true;
}

// Both commands reach their characters through this hook, so it has to be set before either of
// them runs.
void installSelectionSteps() {
    EditorViewHooks& hooks = editorViewHooks();
    hooks.applyToSelection = &applyStepToSelection;
}
