/*
 * Keeps a character's hint lists, the font's width clusters and the character's hints-valid bit in
 * step. Removing widths reads them from the lists, so an operation that changes counted lists
 * takes the widths out first, or keeps the old set until that is done, and then adds the new ones.
 * Automatic hinting works on one character or sweeps a font under a progress window, while a glyph
 * being read has its stems ordered, marked and counted in one go. The rest copies, re-sorts,
 * counts and searches lists.
 */
#include "hinting/model/operations.h"

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"

namespace {

// A tag object of another class counts as no hint set, so callers need to test for null only.
ObjRef characterHintSet(ObjRef character) {
    ObjRef set = tagObject(character, tag::Hints);
    return set != kNullObject && isKindOf(set, cls::CharHint) ? set : kNullObject;
}

int32_t characterCode(ObjRef character) { return tagLong(character, tag::Code); }

bool hintsValid(ObjRef character) { return (tagLong(character, tag::StateFlags) & kAutoHintsValid) != 0; }

void setHintsValid(ObjRef character) { setTagBits(character, tag::StateFlags, kAutoHintsValid); }
void clearHintsValid(ObjRef character) { clearTagBits(character, tag::StateFlags, kAutoHintsValid); }

// A zero word means not set, both in the font's tag and in a hint set, and falls through to the
// next source.
int32_t fontDefaultSettings(ObjRef font) {
    if (font != kNullObject && hasTag(font, tag::HintSettings)) {
        const int32_t s = tagLong(font, tag::HintSettings);
        if (s != 0) return s;
    }
    return kDefaultHintSettings;
}

// Adds or removes the width of each record in one cluster. With skipGhosts, records marked
// kHintGhostZone are passed over, and adding and removing must agree on this or widths that were
// never added would be taken out.
void changeWidths(ObjRef list, ObjRef cluster, Fixed tolerance, bool add, bool skipGhosts) {
    const int32_t n = arrayCount(list);
    // A stem's width is the distance of its two edges, read in place.
    const bool stems = classOf(list) == cls::StemHint;
    for (int32_t i = 0; i < n; ++i) {
        // A stem record has its flag word at offset 0 and its edges at 2 and 6, so edges 100 and
        // 180 give a width of 80 without a message send per record.
        const uint32_t at = elementOffset(list, i);
        if (skipGhosts && (readField<uint16_t>(list, at) & kHintGhostZone)) continue;
        const Fixed w = stems ? saturatedDistance(readField<Fixed>(list, at + 6), readField<Fixed>(list, at + 2))
                              : hintWidth(list, i);
        if (add) addClusterWidth(cluster, w, tolerance);
        else removeClusterWidth(cluster, w, tolerance);
    }
}

// The list kind also serves as the cluster kind. An empty list returns before the cluster look-up,
// so no cluster is made for nothing.
void changeListWidths(ObjRef font, ObjRef hintSet, int32_t kind, bool add, bool skipGhosts) {
    ObjRef list = storedHintList(hintSet, kind);
    if (list == kNullObject || arrayCount(list) == 0) return;
    // Widths are taken out of a cluster only where there is one; one is made to add to.
    ObjRef cluster = add ? getFontCluster(font, kind) : existingFontCluster(font, kind);
    if (cluster == kNullObject) return;
    changeWidths(list, cluster, hintTolerance(fontEm(font), kind), add, skipGhosts);
}

// The order in which a hint set's lists add their widths; the ghost hints of list 1 are left out.
constexpr int32_t kWidthListOrder[] = {0, 1, 4, 2, 3};

template <typename F>
void forEachCharacter(ObjRef font, F f) {
    ObjRef table = fontCharacterTable(font);
    if (table == kNullObject) return;
    const int32_t n = send(sel::Dict::EntryCount, table);
    // The count is read again at each step because f may shorten the table; n keeps the pass from
    // running on into entries added meanwhile.
    for (int32_t i = 0; i < n && i < send(sel::Dict::EntryCount, table); ++i) {
        ObjRef ch = dictObjectAt(table, i);
        if (ch != kNullObject) f(ch);
    }
}

constexpr int32_t kHintingProgressWindow = 146;
constexpr int32_t kHintingMessage = 4;

// Adds refresh hints beside the character's present ones: automatic hints that are not already
// there, marked so that they take no part in conflicts and are not written out as hints.
void refreshCharacter(ObjRef character) {
    ObjRef set = characterHintSet(character);
    if (set == kNullObject) return;  // nothing to refresh
    // Characters with a negative code take no part in the font's width and zone statistics.
    const bool counted = characterCode(character) >= 0;
    ObjRef font = characterFont(character);
    const int32_t settings = getHintSettings(character);
    // The widths come out while the lists still hold exactly the records that were counted. After
    // the merge the whole set is added again, old and new records together.
    if (counted) removeHintSetWidths(font, set);
    {
        Retained fresh(sendClass(sel::CharHint::NewForCharacter, cls::CharHint, character, settings));
        HintRecord r;
        for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
            ObjRef from = hintList(fresh.get(), kind, false);
            if (from == kNullObject) continue;
            ObjRef to = hintList(set, kind);
            for (int32_t i = 0; i < arrayCount(from); ++i) {
                getHint(from, i, r);
                // Ghost hints at the zones are not carried over from the fresh set.
                if (r.flags & kHintGhostZone) continue;
                r.flags |= kHintNoConflictTest;
                send(sel::GenericHint::AddHint, to, static_cast<const void*>(&r));
            }
        }
    }
    if (counted) addHintSetWidths(font, set);
    setHintsValid(character);
    if (counted) updateZoneStatistics(character);
}

}  // namespace

// Looks for a nonzero word in the character's set, then in the font, then takes the default, and
// stores nothing: a set with 0 in a font with 0x10F gives 0x10F.
int32_t hintSettingsFor(ObjRef character) {
    const ObjRef set = characterHintSet(character);
    const int32_t settings = set == kNullObject ? 0 : hintSettingsOf(set);
    return settings != 0 ? settings : fontDefaultSettings(characterFont(character));
}

// As hintSettingsFor, but also writes the word found into the set, so that a later change of the
// font's default no longer affects this character.
int32_t getHintSettings(ObjRef character) {
    ObjRef set = characterHintSet(character);
    const int32_t settings = hintSettingsFor(character);
    if (set != kNullObject) send(sel::CharHint::SetSettings, set, settings);
    return settings;
}

void addHintSetWidths(ObjRef font, ObjRef hintSet) {
    if (font == kNullObject || hintSet == kNullObject) return;
    for (const int32_t kind : kWidthListOrder) changeListWidths(font, hintSet, kind, true, kind == 1);
}

// Does the same work with the clusters and tolerances held by the caller's FontClusters, for
// callers that handle many glyphs of one font.
void addHintSetWidths(FontClusters& clusters, ObjRef hintSet) {
    if (clusters.font() == kNullObject || hintSet == kNullObject) return;
    for (const int32_t kind : kWidthListOrder) {
        const ObjRef list = storedHintList(hintSet, kind);
        if (list == kNullObject) continue;
        const ObjRef cluster = clusters.made(kind);
        if (cluster != kNullObject) changeWidths(list, cluster, clusters.tolerance(kind), true, kind == 1);
    }
}

// Call this before the lists change, since the widths to remove are read from them. Ghosts of list
// 1 are skipped just as they are when adding.
void removeHintSetWidths(ObjRef font, ObjRef hintSet) {
    if (font == kNullObject || hintSet == kNullObject) return;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) changeListWidths(font, hintSet, kind, false, kind == 1);
}

void addCharacterHintWidths(ObjRef character) {
    ObjRef set = characterHintSet(character);
    if (set != kNullObject) addHintSetWidths(characterFont(character), set);
}

void removeCharacterHintWidths(ObjRef character) {
    ObjRef set = characterHintSet(character);
    if (set != kNullObject) removeHintSetWidths(characterFont(character), set);
}

// List and cluster kind are separate here, so the widths of one list can be counted in the cluster
// of another kind.
void addListWidths(ObjRef font, ObjRef hintSet, int32_t listKind, int32_t clusterKind, bool skipGhosts) {
    if (font == kNullObject || hintSet == kNullObject) return;
    ObjRef list = storedHintList(hintSet, listKind);
    if (list == kNullObject) return;
    for (int32_t i = 0; i < arrayCount(list); ++i) {
        if (skipGhosts && (hintFlags(list, i) & kHintGhostZone)) continue;
        addFontClusterWidth(font, hintWidth(list, i), clusterKind);
    }
}

void removeListWidths(ObjRef font, ObjRef hintSet, int32_t listKind, int32_t clusterKind) {
    if (font == kNullObject || hintSet == kNullObject) return;
    ObjRef list = storedHintList(hintSet, listKind);
    if (list == kNullObject) return;
    for (int32_t i = 0; i < arrayCount(list); ++i) {
        // Ghosts of list 1 are passed over without asking, so an addListWidths call that this is
        // to undo must have been given skipGhosts for that list.
        if (listKind == 1 && (hintFlags(list, i) & kHintGhostZone)) continue;
        removeFontClusterWidth(font, hintWidth(list, i), clusterKind);
    }
}

// Replaces the character's hints by automatic ones unless they are valid already or hand-made. The
// settings come from the old set, or from the font when that word is 0.
void autoHintCharacter(ObjRef character) {
    if (hintsValid(character)) return;
    const bool counted = characterCode(character) >= 0;
    if (counted) updateZoneStatistics(character);
    // Retained because the tag is overwritten below, while the old lists are still needed to take
    // their widths out of the clusters.
    Retained old(characterHintSet(character));
    // Hand-made hints stay, and the character is left not valid, so the second sweep of
    // autoHintFont still reaches it.
    if (old && (hintOriginOf(old.get()) & kOriginHandMade)) return;
    ObjRef font = characterFont(character);
    int32_t settings = old ? hintSettingsOf(old.get()) : 0;
    if (settings == 0) settings = fontDefaultSettings(font);
    if (old) send(sel::CharHint::SetSettings, old.get(), settings);
    ObjRef fresh = sendClass(sel::CharHint::NewForCharacter, cls::CharHint, character, settings);
    putNewObject(character, tag::Hints, kTagHold, fresh);
    if (counted && font != kNullObject) {
        if (old) removeHintSetWidths(font, old.get());
        addHintSetWidths(font, characterHintSet(character));
    }
    setHintsValid(character);
}

// Hints the characters that are not valid and, with kAutoHintRefresh, also adds refresh hints to
// the valid ones. With kAutoHintTwoSweeps a second pass re-sorts the hints once the first has
// counted the widths, so that an order by width cluster sees the clusters of the whole pass.
void autoHintFont(ObjRef font, int32_t flags) {
    if (font == kNullObject) return;
    int32_t count = 0;
    forEachCharacter(font, [&](ObjRef ch) {
        if ((flags & kAutoHintRefresh) || !hintsValid(ch)) ++count;
    });
    if (count == 0) return;
    // A window of its own, nested in one already shown.
    beginProgress(kHintingProgressWindow, 1, (flags & kAutoHintTwoSweeps) ? 2 * count : count, 1, 0, 0, 1);
    setProgressMessageId(kHintingMessage);
    bool failed = false;
    withFailureFrame(
        [&] {
            forEachCharacter(font, [&](ObjRef ch) {
                stepProgress(0, 1);
                if (!hintsValid(ch)) {
                    autoHintCharacter(ch);
                    // Cleared again so that the second sweep picks this character up; those
                    // refreshed or valid from before keep the bit and are skipped there.
                    if (flags & kAutoHintTwoSweeps) clearHintsValid(ch);
                } else if (flags & kAutoHintRefresh) {
                    refreshCharacter(ch);
                }
            });
            if (!(flags & kAutoHintTwoSweeps)) return;
            forEachCharacter(font, [&](ObjRef ch) {
                stepProgress(0, 1);
                if (hintsValid(ch)) return;
                ObjRef set = characterHintSet(ch);
                // A set without its own settings word keeps its lists as they are.
                if (set != kNullObject && hintSettingsOf(set) != 0)
                    send(sel::CharHint::ApplySettings, set, ch, hintSettingsOf(set));
                // Also reached by hand-made sets and by characters without a set, so after two
                // sweeps they count as valid too.
                setHintsValid(ch);
            });
        },
        [&](const Failure& f) {
            // Keeps the normal ending below from closing the window a second time if control comes
            // back here after the failure is passed on.
            failed = true;
            // A cancel has closed the window already.
            if (!(f.code == 0 && f.value == kCancelValue)) endProgress();
            setBusyCursor(false);
            raiseError(f.code, f.value);
        });
    if (failed) return;
    endProgress();
    setBusyCursor(false);
}

// Does nothing unless bit 8 is in flags. Old marks are cleared first because a marked record no
// longer marks later ones, so a stale mark could hide a conflict.
void refreshHintConflicts(ObjRef hintSet, int32_t flags) {
    if (!(flags & 8) || hintSet == kNullObject) return;
    for (int32_t kind = 0; kind < 2; ++kind) {
        ObjRef list = storedHintList(hintSet, kind);
        if (list == kNullObject) continue;
        clearHintConflicts(list);
        markHintConflicts(list);
    }
}

// Adds a read glyph's x-edge stems (stems[0]) and y-edge stems (stems[1]) to its set, marks
// conflicts and counts the widths. A set with no slots yet takes the shorter way: records are
// ordered and marked in the caller's buffers and written once. Without a font the clusters play no
// part and no widths are counted.
void addReadGlyphStems(ObjRef hintSet, ObjRef character, int32_t settings, const std::vector<HintRecord> (&stems)[2],
                       FontClusters& clusters, std::vector<HintRecord> (&ordered)[2]) {
    if (hintSet == kNullObject) return;
    // Decides how far the set grows: with y-edge stems alone it gets two slots and slot 0 stays
    // null.
    const int32_t highest = !stems[1].empty() ? 1 : !stems[0].empty() ? 0 : -1;
    FontClusters* const byClusters = clusters.font() != kNullObject ? &clusters : nullptr;
    if (arrayCount(hintSet) != 0) {
        for (int32_t kind = 0; kind < 2; ++kind) {
            if (stems[kind].empty()) continue;
            const ObjRef list = hintListWithRoom(hintSet, kind, static_cast<int32_t>(stems[kind].size()));
            if (list != kNullObject)
                addStemsOrdered(list, character, settings, stems[kind].data(), static_cast<int32_t>(stems[kind].size()),
                                byClusters);
        }
        // This counts what the lists already held as well as the new stems, so the set's widths
        // must not be in the clusters yet.
        addHintSetWidths(clusters, hintSet);
        refreshHintConflicts(hintSet, 8);
        return;
    }
    if (highest < 0) return;
    // The set grows once to its last list, as the lists' look-ups would grow it one by one.
    ensureArrayIndex(hintSet, highest);
    ObjRef lists[2] = {};
    for (int32_t kind = 0; kind < 2; ++kind) {
        // The buffers belong to the caller and may hold the previous glyph's records.
        ordered[kind].clear();
        if (stems[kind].empty()) continue;
        lists[kind] = hintListWithRoom(hintSet, kind, static_cast<int32_t>(stems[kind].size()));
        if (lists[kind] == kNullObject) continue;
        // Both kinds are ordered before any width is added, because ordering may look into the
        // clusters and they must not change meanwhile.
        orderStemRecords(lists[kind], character, settings, stems[kind].data(), static_cast<int32_t>(stems[kind].size()),
                         byClusters, ordered[kind]);
    }
    for (int32_t kind = 0; kind < 2; ++kind) {
        if (lists[kind] == kNullObject) continue;
        markStemConflicts(ordered[kind]);
        writeStemRecords(lists[kind], ordered[kind]);
    }
    // The widths as addHintSetWidths adds them: x-edge stems, then y-edge stems but ghosts.
    if (byClusters == nullptr) return;
    for (int32_t kind = 0; kind < 2; ++kind) {
        if (lists[kind] == kNullObject) continue;
        const ObjRef cluster = clusters.made(kind);
        if (cluster == kNullObject) continue;
        const Fixed tolerance = clusters.tolerance(kind);
        // Runs over the ordered records, not the stems passed in, as duplicates have been dropped:
        // three stems of which two are equal add two widths.
        for (const HintRecord& r : ordered[kind])
            if (kind != 1 || !(r.flags & kHintGhostZone)) addClusterWidth(cluster, saturatedDistance(r.e[1], r.e[0]), tolerance);
    }
}

// Replaces the target's lists by the source's records. A kind the source lacks is skipped, so the
// target keeps its own list there, and settings and origin are not copied. The two sets must not
// share lists, since a target list is emptied before the source is read.
void copyHintLists(ObjRef source, ObjRef target) {
    if (source == kNullObject || target == kNullObject) return;
    HintRecord r;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
        ObjRef from = hintList(source, kind, false);
        if (from == kNullObject) continue;
        ObjRef to = hintList(target, kind);
        setArrayCount(to, 0);
        for (int32_t i = 0; i < arrayCount(from); ++i) {
            getHint(from, i, r);
            send(sel::GenericHint::AddHint, to, static_cast<const void*>(&r));
        }
    }
}

// Builds the new order in a scratch list and writes it back into the same list object, so
// references to the list stay good. Conflict marks are not worked out again here, though they
// depend on the order.
void resortHintList(ObjRef list, ObjRef character, int32_t settings) {
    const int32_t n = list == kNullObject ? 0 : arrayCount(list);
    if (n == 0) return;
    Retained sorted(newObject(classOf(list), 0));
    HintRecord r;
    // Going from last to first means that of two duplicates the later one in the list is kept.
    for (int32_t i = n - 1; i >= 0; --i) {
        getHint(list, i, r);
        addHintOrdered(sorted.get(), character, settings, r);
    }
    const int32_t m = arrayCount(sorted.get());
    for (int32_t i = 0; i < m; ++i) {
        getHint(sorted.get(), i, r);
        setHint(list, i, r);
    }
    // Dropped duplicates make m smaller than n: five records with one duplicate leave four, and
    // the stale fifth is cut off here.
    setArrayCount(list, m);
}

int32_t hintListCount(ObjRef hintSet, int32_t kind) {
    ObjRef list = storedHintList(hintSet, kind);
    return list == kNullObject ? 0 : arrayCount(list);
}

// Counts the records with kHintSelected over the lists present, reading through storedHintList so
// that the set does not grow.
int32_t countFlaggedHints(ObjRef hintSet) {
    int32_t n = 0;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) {
        ObjRef list = storedHintList(hintSet, kind);
        if (list == kNullObject) continue;
        for (int32_t i = 0; i < arrayCount(list); ++i)
            if (hintFlags(list, i) & kHintSelected) ++n;
    }
    return n;
}

// Searches by kind first and then by index: with selected records at list 3 index 0 and list 1
// index 3, the result is kind 1, index 3. When nothing is selected, kind and index are left
// untouched.
bool firstFlaggedHint(ObjRef hintSet, int32_t* kind, int32_t* index) {
    for (int32_t k = 0; k < kHintListKinds; ++k) {
        ObjRef list = storedHintList(hintSet, k);
        if (list == kNullObject) continue;
        for (int32_t i = 0; i < arrayCount(list); ++i) {
            if (hintFlags(list, i) & kHintSelected) {
                *kind = k;
                *index = i;
                return true;
            }
        }
    }
    return false;
}
