// Command builders: each records the changed copies of a character's parts in a new recording
// command and leaves the character as it was. What a builder made is held by RAII holders until a
// record or the answer takes it, so a failure leaves nothing behind and goes on unchanged.
#include "bitmapfonts/templatelayer.h"
#include "fontmodel/commands/recording.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/edits/parts.h"
#include "geometry/editing/handles.h"
#include "geometry/editing/hintservices.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/editing/selection.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/engine.h"
#include "runtime/core/services.h"

using namespace edits;

namespace {

ObjRef newRecordingCommand(ObjRef docMan, int32_t nameIndex) { return newCommand(cls::TDictCmd, docMan, nameIndex); }

// One recording command that swaps in a new outline and announces it.
ObjRef outlineCommand(ObjRef character, ObjRef docMan, int32_t nameIndex, ObjRef (*make)(ObjRef outline, void*),
                      void* data) {
    NewObject command(newRecordingCommand(docMan, nameIndex));
    if (!command) return kNullObject;
    recordNewPart(command.get(), character, tag::Outline, make(outlineOf(character), data));
    recordNotice(command.get(), character, tag::Outline);
    return command.take();
}

// The recorded callbacks are fixed functions (the command keeps them as words); they reach the
// hinting library through its table when they run.
void withdrawStems(ObjRef character) { hintServices().withdrawHintStems(character); }
void registerStems(ObjRef character) { hintServices().registerHintStems(character); }

void addCallbackCommand(ObjRef multi, ObjRef character, ObjRef docMan, int32_t nameIndex, void (*fn)(ObjRef)) {
    NewObject command(newRecordingCommand(docMan, nameIndex));
    if (!command) return;
    send(sel::TDictCmd::RecordCallback, command.get(), character, fn);
    send(sel::MultiCommand::AddCommand, multi, command.get());
    command.take();
}

// The contours the clean-up takes (every one, or those with a selected node) go from the copy's
// member list into a path set; groups and references stay. Null when none was taken.
PathSet* takeContours(PathEngine& engine, ObjRef members, bool allContours) {
    PathSet* set = nullptr;
    for (int32_t i = 0; i < listMemberCount(members);) {
        const ObjRef member = objectAt(members, i);
        const bool taken = !isKindOf(member, cls::GenericCompPath) &&
                           (allContours || countSelectedPoints(member, nullptr) > 0);
        if (!taken) {
            ++i;
            continue;
        }
        if (set == nullptr) set = engine.newPathSet();
        engine.feedPathToPathSet(set, member);
        send(sel::MList::RemoveObject, members, member);
    }
    return set;
}

int32_t cleanupLevel() {
    // The preferences file may hold anything here; the settings dialog allows only 1 to 5.
    const int32_t level = applicationServices().preference(kPrefCleanupLevel);
    return level >= 1 && level <= 5 ? level : kDefaultCleanupLevel;
}

}  // namespace

ObjRef makeAlignPointsCommand(ObjRef character, ObjRef docMan, Fixed value, bool axis) {
    struct Align {
        Fixed value;
        bool axis;
    } align{value, axis};
    return outlineCommand(
        character, docMan, kNameAlignPoints,
        [](ObjRef outline, void* data) {
            const auto& a = *static_cast<Align*>(data);
            return copyWithPointsAligned(outline, a.value, a.axis);
        },
        &align);
}

ObjRef makeRetractHandlesCommand(ObjRef character, ObjRef docMan) {
    return outlineCommand(
        character, docMan, kNameRetractHandles, [](ObjRef outline, void*) { return copyWithHandlesRetracted(outline); },
        nullptr);
}

ObjRef makeRemoveOverlapCommand(ObjRef character, ObjRef docMan, bool allContours) {
    const ObjRef style = tagObject(character, tag::Style);
    const bool merge = style != kNullObject && (tagLong(style, tag::StateFlags) & 3) == 1;
    // The merged outline keeps the contours it does not merge as they are, and its consistency
    // pass then changes them: so it is made from a copy, never from the character's own contours.
    NewObject source(send(sel::Object::Copy, outlineOf(character)));
    if (!source) return kNullObject;
    NewObject merged(removePathOverlap(source.get(), merge ? FillRule::kEvenOdd : FillRule::kNonzero, allContours));
    if (!merged) return kNullObject;
    NewObject command(newRecordingCommand(docMan, kNameRemoveOverlap));
    if (!command) return kNullObject;
    recordNewPart(command.get(), character, tag::Outline, merged.take());
    recordNotice(command.get(), character, tag::Outline);
    return command.take();
}

ObjRef makeOutlineCleanupCommand(ObjRef character, ObjRef docMan, bool allContours) {
    NewObject command(newRecordingCommand(docMan, kNameCleanUp));
    if (!command) return kNullObject;
    const ObjRef font = fontOf(character);
    const bool exact = applicationServices().preference(kPrefExactCleanup) != 0;
    const bool refitAnyway = applicationServices().preference(kPrefRefitAnyway) != 0;
    const int32_t level = cleanupLevel();
    NewObject copy(send(sel::Object::Copy, outlineOf(character)));
    if (!copy) return kNullObject;
    PathEngine* engine = pathEngine();
    if (engine != nullptr) {
        PathEngineRun run(engine, 1);
        const ObjRef members = compositeMembers(copy.get());
        PathSet* set = takeContours(*engine, members, allContours);
        if (set != nullptr) {
            PathSet* result = set;
            if (exact && !refitAnyway) {
                engine->testPathSetContours(set, true, true);
            } else if (level == 5) {
                result = engine->refitPathSetInStages(set, {.keepXExtremes = exact, .keepYExtremes = exact});
                engine->freePathSet(set);
            } else {
                static constexpr int32_t kDivisors[] = {1000, 500, 300, 200};
                const Fixed em = font != kNullObject ? tagFixed(font, tag::UnitsPerEm) : 0;
                const Fixed tolerance = fixedDiv(em, fixedFromInt(kDivisors[level - 1]));
                result = engine->refitPathSet(set, tolerance, fixedFromInt(20), 16, exact, exact);
                engine->freePathSet(set);
            }
            engine->pathSetToPath(result, members, !allContours);
            engine->freePathSet(result);
            enforcePointConstraints(copy.get(), font);
        }
    }
    recordNewPart(command.get(), character, tag::Outline, copy.take());
    recordNotice(command.get(), character, tag::Outline);
    return command.take();
}

namespace {

void recordTemplatesWithoutSelected(ObjRef command, ObjRef character) {
    const ObjRef templates = templatesOf(character);
    if (templates == kNullObject) return;
    // A copy comes back only when some image was selected.
    NewObject rest(copyWithoutSelected(templates, true));
    if (!rest) return;
    recordNewPart(command, character, tag::Pixels, rest.take());
    recordNotice(command, character, tag::Pixels);
}

}  // namespace

ObjRef buildDeleteCommand(ObjRef character, bool openContours, ObjRef docMan, int32_t nameIndex) {
    NewObject command(newRecordingCommand(docMan, nameIndex));
    if (!command) return kNullObject;
    const ObjRef outline = outlineOf(character);
    if (outline != kNullObject &&
        (countSelectedPoints(outline, nullptr) > 0 || countSelectedPaths(outline, nullptr, nullptr) > 0)) {
        recordNewPart(command.get(), character, tag::Outline, copyOutlineForEdit(outline, openContours));
        recordNotice(command.get(), character, tag::Outline);
    }
    if (hintServices().countSelectedHints(character, nullptr, 0x1F0) == 0) {
        recordTemplatesWithoutSelected(command.get(), character);
        return command.take();
    }
    // Doing and undoing both run the members first to last: the stem widths of the hints in place
    // leave the font's clusters, the parts are swapped, the widths of the hints now in place come
    // in, and a general notice goes out.
    NewObject multi(newCommand(cls::MultiDoCommand, docMan, nameIndex));
    if (!multi) return kNullObject;
    addCallbackCommand(multi.get(), character, docMan, nameIndex, &withdrawStems);
    NewObject remaining(hintServices().copyWithoutSelectedHints(hintsOf(character)));
    if (remaining) {
        hintServices().setHintState(remaining.get(), 2);
        recordObject(command.get(), character, tag::Hints, remaining.get());
        remaining.take();
    }
    const ObjRef recording = command.get();
    send(sel::MultiCommand::AddCommand, multi.get(), recording);
    command.take();
    addCallbackCommand(multi.get(), character, docMan, nameIndex, &registerStems);
    NewObject notice(newRecordingCommand(docMan, nameIndex));
    if (!notice) return kNullObject;
    recordNotice(notice.get(), character, tag::Count);
    send(sel::MultiCommand::AddCommand, multi.get(), notice.get());
    notice.take();
    recordTemplatesWithoutSelected(recording, character);
    return multi.take();
}

ObjRef transformCharacterUndoably(ObjRef character, ObjRef workingCopy, int32_t kind, PointReference reference,
                                  const TransformRecord& matrix, Fixed joinDistance, ObjRef docMan, ObjRef command,
                                  int32_t nameIndex) {
    NewObject ownCommand(command != kNullObject ? kNullObject : newRecordingCommand(docMan, nameIndex));
    const ObjRef cmd = command != kNullObject ? command : ownCommand.get();
    if (cmd == kNullObject) return kNullObject;
    const Fixed oldWidth = tagFixed(character, tag::Width);
    bool changed = false;
    NewObject ownCopy(workingCopy != kNullObject ? kNullObject : duplicateCharacter(character));
    const ObjRef w = workingCopy != kNullObject ? workingCopy : ownCopy.get();
    if (w == kNullObject) return kNullObject;
    const bool hintsMoved = applyDragTransform(w, kind, reference, matrix, kNullObject);
    const bool whole = kind == kHitWholeCharacter;
    if (whole || kind == kHitSelection || isKind(kind, tag::Outline)) {
        const ObjRef outline = outlineOf(w);
        if (joinDistance >= 0 && outline != kNullObject) pathEngineTable().joinOpenPaths(outline, joinDistance, true, false);
        recordObject(cmd, character, tag::Outline, outline);
        if (hintsMoved) recordObject(cmd, character, tag::Hints, hintsOf(w));
        recordNotice(cmd, character, tag::Outline);
        changed = true;
    }
    if ((whole || isKind(kind, tag::Guides)) && guidesOf(w) != kNullObject)
        recordObject(cmd, character, tag::Guides, guidesOf(w));
    if ((whole || isKind(kind, tag::Origin)) && hasTag(w, tag::Origin))
        recordObject(cmd, character, tag::Origin, tagObject(w, tag::Origin));
    if (whole || isKind(kind, tag::Width)) {
        const Fixed width = tagFixed(w, tag::Width);
        if (width != oldWidth) {
            send(sel::TDictCmd::RecordFixed, cmd, character, tag::Width, 0, width);
            recordNotice(cmd, character, tag::Width);
            changed = true;
        }
    }
    const ObjRef templates = templatesOf(w);
    if (templates != kNullObject &&
        (whole || isKind(kind, tag::Pixels) ||
         (kind == kHitSelection && countSelectedElements(templates, nullptr, nullptr) > 0)))
        recordObject(cmd, character, tag::Pixels, templates);
    if (whole || isKind(kind, tag::Hints)) {
        recordObject(cmd, character, tag::Hints, hintsOf(w));
        recordNotice(cmd, character, tag::Hints);
        changed = true;
    }
    // The zones belong to the font and moved in place: a zone drag alone leaves nothing to undo.
    if ((whole || isKind(kind, tag::BlueZones)) && command == kNullObject && !changed) return kNullObject;
    if (!changed) recordNotice(cmd, character, tag::Count);
    ownCommand.take();
    return cmd;
}
