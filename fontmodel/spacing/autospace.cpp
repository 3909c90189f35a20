/*
 * Sets the advance widths of a font's characters from the white gaps between them. The kerning
 * engine runs over the two sets with its amounts collected aside; the amounts of each left
 * character become a candidate list, from which the offset backed by the most amounts is added to
 * the width. Around this vote, optional passes first centre shapes and later even out digits and
 * set blank characters. The passes share one AutoKernState and mark each character they change,
 * and a last walk reports and clears the marks. A list must be sorted by value, counted, then
 * sorted by rank before a width is picked.
 */
#include "fontmodel/spacing/autospace.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"

// ---- The candidate list ----

namespace {

SpacingCandidate candidateAt(ObjRef list, int32_t i) {
    SpacingCandidate c{};
    getArrayElement(list, i, &c);
    return c;
}

// The elements are read and written in one go under the list's lock (nothing here allocates).
void writeCandidates(ObjRef list, const std::vector<SpacingCandidate>& all) {
    // Writes no further than the list's present count, so the count has to be set beforehand. The
    // structures are copied as raw bytes: SpacingCandidate must match the array's element layout
    // exactly.
    const int32_t n = std::min(arrayCount(list), static_cast<int32_t>(all.size()));
    if (n <= 0) return;
    const uint32_t first = elementOffset(list, 0);
    ObjectLock lock(list);
    std::memcpy(lock.data() + first, all.data(), static_cast<size_t>(n) * sizeof(SpacingCandidate));
}

// The value also fills both window ends, so until the neighbours are counted a candidate's window
// is the value alone. The answer is the index of the new element.
int32_t flAddCandidate(SelectorValue, ObjRef self, Fixed value, int32_t kind) {
    const SpacingCandidate c{value, value, value, 0, 0, kind};
    appendArrayElement(self, &c);
    return arrayCount(self) - 1;
}

// Order 1 ranks for pickSpacingWidth, best first; any other order sorts by value, as the neighbour
// count needs. Both sorts are stable, so equal candidates keep their order and a run gives the
// same widths each time.
void flSort(SelectorValue, ObjRef self, int32_t order) {
    std::vector<SpacingCandidate> all = spacingCandidates(self);
    if (order == 1) {
        std::stable_sort(all.begin(), all.end(), [](const SpacingCandidate& a, const SpacingCandidate& b) {
            if (a.neighbourCount != b.neighbourCount) return a.neighbourCount > b.neighbourCount;
            // With equal counts a real amount (kind 0) goes before one raised by the threshold
            // (1), and that before one lowered by it (2). Next comes the candidate with more
            // amounts at or below it, and finally the smaller value.
            if (a.candidateKind != b.candidateKind) return a.candidateKind < b.candidateKind;
            if (a.neighboursAtOrBelow != b.neighboursAtOrBelow) return a.neighboursAtOrBelow > b.neighboursAtOrBelow;
            return a.candidateValue < b.candidateValue;
        });
    } else {
        std::stable_sort(all.begin(), all.end(), [](const SpacingCandidate& a, const SpacingCandidate& b) {
            return a.candidateValue < b.candidateValue;
        });
    }
    writeCandidates(self, all);
}

// For each candidate p, the amounts (kind 0) within p's window: their number, how many are not
// above p, and the lowest and highest of them. The list is sorted by value.
void flCountNeighbours(SelectorValue, ObjRef self, Fixed window) {
    // Kept in the list because pickSpacingWidth needs the same window later and reads it from
    // there.
    writeField<Fixed>(self, kCandidateWindowOffset, window);
    std::vector<SpacingCandidate> all = spacingCandidates(self);
    for (SpacingCandidate& c : all) {
        // Counts start afresh, so the method can run again on the same list. A candidate with no
        // amount in reach keeps a count of 0 and its own value as both window ends.
        c.neighbourCount = c.neighboursAtOrBelow = 0;
        c.windowLow = c.windowHigh = c.candidateValue;
    }
    const size_t n = all.size();
    // Never moves back: the values rise, and so do the lower ends of their windows. On an unsorted
    // list it would skip elements that belong to later windows.
    size_t start = 0;
    for (SpacingCandidate& p : all) {
        // The window's ends in 64 bits: they may lie beyond the 32-bit range.
        const int64_t lo = int64_t{fixedRaw(p.candidateValue)} - fixedRaw(window);
        const int64_t hi = int64_t{fixedRaw(p.candidateValue)} + fixedRaw(window);
        while (start < n && fixedRaw(all[start].candidateValue) < lo) ++start;
        // Passes over the shifted candidates (kinds 1 and 2) at the start of the window, so that
        // the low end is a real amount. Only kind 0 counts as a neighbour; the shifted ones are
        // merely places to look from.
        size_t j = start;
        while (j < n && fixedRaw(all[j].candidateValue) <= hi && all[j].candidateKind != 0) ++j;
        if (j >= n || fixedRaw(all[j].candidateValue) > hi) continue;
        p.windowLow = all[j].candidateValue;
        for (; j < n && fixedRaw(all[j].candidateValue) <= hi; ++j) {
            if (all[j].candidateKind != 0) continue;
            ++p.neighbourCount;
            if (all[j].candidateValue <= p.candidateValue) ++p.neighboursAtOrBelow;
            p.windowHigh = all[j].candidateValue;
        }
    }
    writeCandidates(self, all);
}

}  // namespace

// Gives a copy, so changes reach the list only through writeCandidates. An empty list returns
// before the offset of a first element is asked for.
std::vector<SpacingCandidate> spacingCandidates(ObjRef list) {
    std::vector<SpacingCandidate> all(static_cast<size_t>(std::max(arrayCount(list), 0)));
    if (all.empty()) return all;
    const uint32_t first = elementOffset(list, 0);
    ObjectLock lock(list);
    std::memcpy(all.data(), lock.data() + first, all.size() * sizeof(SpacingCandidate));
    return all;
}

// Sort replaces the array's own method, so a list of this class sent Sort with any order but 1 is
// sorted by candidate value.
void registerClass_FLArray(ClassBuilder& b) {
    b.method(sel::Array::Sort, &flSort)
        .method(sel::FLArray::AddCandidate, &flAddCandidate)
        .method(sel::FLArray::CountNeighbours, &flCountNeighbours);
}

// Takes the first candidate in rank order that gives a usable width, trying up to three offsets
// for each. The list must have been counted and then sorted with order 1. With no usable
// candidate, or an empty list, a width that is not negative comes back unchanged and change is 0.
Fixed pickSpacingWidth(ObjRef list, Fixed w, Fixed r, Fixed* change, Fixed fraction) {
    // Widths are taken in 64 bits and limited to 32 in the answer.
    const int64_t limit = int64_t{fixedRaw(r)} - fixedRaw(fixedMul(r, fraction));
    const int64_t window = fixedRaw(readField<Fixed>(list, kCandidateWindowOffset));
    int64_t chosen = fixedRaw(w);
    bool accepted = false;
    const int32_t n = arrayCount(list);
    for (int32_t i = 0; i < n && !accepted; ++i) {
        const SpacingCandidate c = candidateAt(list, i);
        for (int32_t attempt = 0; attempt < 3 && !accepted; ++attempt) {
            int64_t offset;
            // First the middle of the window. A real amount then tries its own value and after it
            // the window's low end plus the threshold; a shifted candidate tries these two the
            // other way round. With a window of -40 to -10 and a threshold of 20, a candidate of
            // kind 1 at -20 tries about -25, then -20, then its own -20.
            if (attempt == 0) offset = (int64_t{fixedRaw(c.windowHigh)} + fixedRaw(c.windowLow) + 1) / 2;
            else if ((attempt == 1) == (c.candidateKind == 0)) offset = fixedRaw(c.candidateValue);
            else offset = fixedRaw(c.windowLow) + window;
            const int64_t candidate = fixedRaw(w) + offset;
            // An offset that leaves no positive width is skipped. The next candidate gets its turn
            // only when this happens on the third attempt, as any other third attempt is accepted.
            if (candidate <= 0) continue;
            // With a width of 500 and an offset of -25, 475 is taken if the limit is 450. If the
            // limit is 490, 475 and then 480 are too narrow, and the third attempt settles for 490
            // itself.
            if (candidate >= limit) {
                chosen = candidate;
                accepted = true;
            } else if (attempt == 2) {
                chosen = limit;
                accepted = true;
            }
        }
    }
    const Fixed result = fixedFromRaw(saturate32(std::max<int64_t>(chosen, 0)));
    if (change != nullptr) *change = fixedFromRaw(saturate32(int64_t{fixedRaw(result)} - fixedRaw(w)));
    return result;
}

// ---- The settings ----

void setDefaultAutoSpaceSettings(uint8_t* r) {
    uint8_t kern[kAutoKernSettingsSize];
    setDefaultAutoKernSettings(kern);
    // Everything before the maximum pairs at 536 has the same place in both records, the two set
    // texts included. The kerning fields from there on are not taken over.
    std::memcpy(r, kern, 536);
    // In the spacing dialog the set buttons start at 9 and 15, so 10 and 16 both mean kind 1, the
    // built-in classes. The values copied from the kerning defaults count from 25 and 31 and would
    // not fit here.
    setSettingsShort(r, akset::LeftSet, 10);
    setSettingsShort(r, akset::RightSet, 16);
    r[akset::SkipDigits] = 1;
    r[kSpaceSideBearingsOffset] = 0;
    r[kSpaceOverlapOffset] = 1;
}

void autoSpaceWorkingCopy(const uint8_t* s, uint8_t* copy) {
    if (settingsMode(s) == akset::OwnMode) {
        std::memcpy(copy, s, kAutoSpaceSettingsSize);
        return;
    }
    setDefaultAutoSpaceSettings(copy);
    // Default mode spaces every character of the font (kind 0) against the built-in classes (kind
    // 1), which is wider on the left than the defaults the dialog starts with. Of the user's
    // record only the target percentage is kept.
    setSettingsShort(copy, akset::LeftSet, 9 + 0);
    setSettingsShort(copy, akset::RightSet, 15 + 1);
    copy[kSpaceSideBearingsOffset] = 0;
    copy[kSpaceOverlapOffset] = 1;
    std::memcpy(copy + akset::TargetPercent, s + akset::TargetPercent, 2);
}

// ---- The run ----

namespace {

bool isDigitCode(int32_t code) { return code >= '0' && code <= '9'; }

// Whoever changes a width or an outline here has to set this mark: reportMarkedCharacters finds
// the changed characters by it alone.
void markChanged(ObjRef character) { setTagBits(character, tag::StateFlags, kCharacterChangedMark); }

// The shift that centres the box in the width. For a width of 600 and a box from 100 to 400 it is
// (600 - 400 - 100) / 2 = 50, which leaves 150 on either side. The sum is formed in 64 bits, as it
// may leave the 32-bit range.
Fixed shiftForWidth(Fixed width, const FixedRect& box) {
    return fixedFromRaw(saturate32((int64_t{fixedRaw(width)} - fixedRaw(box.xmax) - fixedRaw(box.xmin)) >> 1));
}

void moveOutline(ObjRef character, Fixed shift) {
    const ObjRef outline = tagObject(character, tag::Outline);
    if (outline != kNullObject) send(sel::GenericPath::Translate, outline, shift, Fixed{0});
}

// |v| in 64 bits, so that the most negative value has one too.
int64_t magnitude(Fixed v) { return v < 0 ? -int64_t{fixedRaw(v)} : fixedRaw(v); }

// Starts it over the left set of the settings; text receives the set's text, which it reads
// while it runs.
void startLeftSet(CharSetIterator& it, char (&text)[kSetTextSize], AutoKernState& state, const uint8_t* copy,
                  int32_t leftKind) {
    settingsText(copy, akset::LeftText, text);
    it.kind = leftKind;
    it.font = state.font;
    it.state = &state;
    // Resolving is switched on because the passes need the character itself and not just its code.
    initCharSetIterator(it, text, true);
}

// Gives each character a first width from its own shape and centres the outline in it, before any
// neighbour is considered. Characters with an empty box or without a zone keep what they have.
void shapePass(AutoKernState& state, const uint8_t* copy, int32_t leftKind, int32_t& digits) {
    char text[kSetTextSize];
    CharSetIterator it;
    startLeftSet(it, text, state, copy, leftKind);
    while (it.next()) {
        stepProgress(0, 1);
        const ObjRef ch = it.character;
        FixedRect box{};
        characterBounds(ch, &box);
        if (!isRectEmpty(box)) {
            NewObject made(kernZoneFromCharacter(ch));
            Retained zone(made.take());
            if (zone) {
                fillKernZoneConcavities(zone.get());
                const int64_t bw = int64_t{fixedRaw(box.xmax)} - fixedRaw(box.xmin);
                const int64_t mean = fixedRaw(meanKernZoneBandWidth(zone.get()));
                // The width is the box less a quarter of what the mean band width falls short of
                // it, plus the target gap. A box of 400, a mean of 300 and a gap of 50 give 400 -
                // 25 + 50 = 425, so shapes with much white inside their box get less room.
                int64_t wanted = bw - ((bw - mean) >> 2) + fixedRaw(state.targetGap);
                // Without overlap the width may not be smaller than the box, whatever the mean
                // says.
                if (!state.allowOverlap) wanted = std::max(wanted, bw);
                const Fixed old = tagFixed(ch, tag::Width);
                Fixed width = fixedFromRaw(saturate32(wanted));
                // A change in a direction the signs setting forbids is dropped and the old width
                // stays. The outline is still centred in that width.
                if ((width > old && !state.allowPositive) || (width < old && !state.allowNegative)) width = old;
                const Fixed shift = shiftForWidth(width, box);
                const bool moved = magnitude(shift) > fixedRaw(userPerInternal());
                if (moved) moveOutline(ch, shift);
                if (width != old) putFixed(ch, tag::Width, 0, width);
                // Characters that neither moved nor changed width send no notice and get no mark,
                // so they are not reported at the end.
                if (moved || width != old) {
                    send(sel::Object::TagChanged, ch, tag::Outline);
                    markChanged(ch);
                }
            }
        }
        if (isDigitCode(it.slot)) ++digits;
    }
    finishCharSetIterator(it);
}

// Gives the digits of the left set one common width. It takes two walks, since the widest digit is
// known only after the first: widths of 500, 520 and 480 all become 520. Taking the largest means
// that no digit becomes narrower.
void digitPass(AutoKernState& state, const uint8_t* copy, int32_t leftKind) {
    char text[kSetTextSize];
    CharSetIterator it;
    startLeftSet(it, text, state, copy, leftKind);
    Fixed widest = 0;
    bool any = false;
    while (it.next())
        if (isDigitCode(it.slot)) {
            const Fixed w = tagFixed(it.character, tag::Width);
            // The first width is taken as it stands, so the starting value of 0 does not take part
            // in the comparison.
            widest = any ? std::max(widest, w) : w;
            any = true;
        }
    // Starts the same set over for the second walk; the text buffer still holds the set's text.
    initCharSetIterator(it, text, true);
    while (it.next()) {
        if (!isDigitCode(it.slot)) continue;
        stepProgress(0, 1);
        const ObjRef ch = it.character;
        putFixed(ch, tag::Width, 0, widest);
        FixedRect box{};
        characterBounds(ch, &box);
        if (!isRectEmpty(box)) {
            const Fixed shift = shiftForWidth(widest, box);
            if (magnitude(shift) > fixedRaw(internalPerUser())) moveOutline(ch, shift);
        }
        // Sent after both the width and the position are final, and for every digit, including the
        // widest one.
        send(sel::Object::TagChanged, ch, tag::Outline);
        markChanged(ch);
    }
    finishCharSetIterator(it);
}

// Half the width of 'n', or failing that the whole width of 'i', or else a third of the em. An 'n'
// of 540 gives 270; an em of 1000 without either letter gives about 333.
Fixed spaceWidth(ObjRef font) {
    if (const ObjRef n = characterForCode(font, 0x6E); n != kNullObject) return tagFixed(n, tag::Width) / 2;
    if (const ObjRef i = characterForCode(font, 0x69); i != kNullObject) return tagFixed(i, tag::Width);
    return tagFixed(font, tag::UnitsPerEm) / 3;
}

void spacePass(AutoKernState& state, const uint8_t* copy, int32_t leftKind) {
    // Worked out once before the walk, so every blank character gets the same value. The pass runs
    // after the vote, and the width of 'n' used here is therefore the new one.
    const Fixed space = spaceWidth(state.font);
    char text[kSetTextSize];
    CharSetIterator it;
    startLeftSet(it, text, state, copy, leftKind);
    while (it.next()) {
        FixedRect box{};
        characterBounds(it.character, &box);
        // Only characters without horizontal extent go on. That covers every blank in the left set
        // and not just the space, and each loses the width it had.
        if (box.xmax > box.xmin) continue;
        putFixed(it.character, tag::Width, 0, space);
        send(sel::Object::TagChanged, it.character, tag::Width);
        markChanged(it.character);
    }
    finishCharSetIterator(it);
}

// Clears the change marks of the font's characters; each marked one is reported to the document
// manager (when report is set).
struct MarkedWalk {
    // Counted references, because the characters are used after the table walk has ended.
    // Reporting then happens outside the walk and cannot disturb it.
    std::vector<Retained> marked;
};
int32_t collectMarked(int32_t, int32_t value, void* data, ObjRef) {
    const ObjRef ch{value};
    if (ch != kNullObject && (tagLong(ch, tag::StateFlags) & kCharacterChangedMark))
        static_cast<MarkedWalk*>(data)->marked.emplace_back(ch);
    return 0;
}

void reportMarkedCharacters(AutoKernState& state) {
    const ObjRef table = state.font != kNullObject ? fontCharacterTable(state.font) : kNullObject;
    if (table == kNullObject) return;
    MarkedWalk walk;
    send(sel::LODict::ForEach, table, &collectMarked, static_cast<void*>(&walk), false);
    // All marks are cleared before the first report, so a failure while reporting leaves none
    // behind for a later run. They are cleared even when there is no manager to report to.
    for (const Retained& ch : walk.marked) clearTagBits(ch.get(), tag::StateFlags, kCharacterChangedMark);
    if (state.manager == kNullObject) return;
    for (const Retained& ch : walk.marked)
        send(sel::ZibDocMan::ApplyChange, state.manager, ch.get(), getTagName(tag::Outline), int32_t{0});
}

// Gathers all amounts by left character before any width is touched, so each character is decided
// once with all its pairs in view. A character that is the left side of no collected pair keeps
// its width.
void voteOnCollectedPairs(AutoKernState& state) {
    if (state.collected == kNullObject) return;
    // The pairs by left code, in the order of the walk.
    std::map<uint16_t, std::vector<Fixed>> byLeft;
    send(
        sel::Kerning::ForEachPair, state.collected,
        [](int32_t left, int32_t, Fixed amount, void* data, ObjRef) {
            (*static_cast<std::map<uint16_t, std::vector<Fixed>>*>(data))[static_cast<uint16_t>(left)].push_back(
                amount);
            return 0;
        },
        static_cast<void*>(&byLeft), false);
    for (const auto& [left, amounts] : byLeft) spaceFromCollectedKerns(left, amounts, state);
}

ObjRef charSelectionKey() {
    // Process-wide, with the interned names: interned once, never changed.
    static ObjRef key = retain(internName("CharSelection", cls::MName));
    return key;
}

}  // namespace

// Turns the amounts of one left character into a single change of its width. For amounts of -40,
// -35 and -10 and a threshold of 20, the candidate at -20 wins: it has all three within reach, as
// has -30, but its kind ranks higher. Its window runs from -40 to -10, so the width changes by
// about -25.
void spaceFromCollectedKerns(int32_t leftCode, const std::vector<Fixed>& amounts, AutoKernState& state) {
    stepProgress(0, 1);
    const ObjRef ch = send(sel::GenericFont::CharacterForCode, state.font, leftCode & 0xFFFF, nullptr, false);
    if (ch == kNullObject) return;
    Retained list(sendClass(sel::Object::New, cls::FLArray));
    if (!list) return;
    // The candidates go in at once, as FLArray::AddCandidate would append them one by one.
    const int64_t t = fixedRaw(state.threshold);
    std::vector<SpacingCandidate> candidates;
    candidates.reserve(3 * amounts.size());
    for (const Fixed a : amounts) {
        // Each amount also enters lowered and raised by the threshold. A window centred there has
        // the amount exactly at one end, so groups of amounts are found that no window centred on
        // an amount would cover whole.
        for (const auto& [value, kind] :
             {std::pair{fixedFromRaw(saturate32(fixedRaw(a) - t)), 2}, std::pair{a, 0}, std::pair{fixedFromRaw(saturate32(fixedRaw(a) + t)), 1}})
            candidates.push_back({value, value, value, 0, 0, kind});
    }
    // Makes room first, as writeCandidates fills only the elements the list already has.
    send(sel::Atom::SetElementCount, list.get(), static_cast<int32_t>(candidates.size()));
    writeCandidates(list.get(), candidates);
    // By value for the count, then by rank for the choice. Leaving out the first sort would spoil
    // the counts; leaving out the second would offer the lowest value first.
    send(sel::Array::Sort, list.get(), int32_t{0});
    send(sel::FLArray::CountNeighbours, list.get(), state.threshold);
    send(sel::Array::Sort, list.get(), int32_t{1});
    FixedRect box{};
    characterBounds(ch, &box);
    isRectEmpty(box);  // an empty box becomes the canonical empty rectangle
    const Fixed width = tagFixed(ch, tag::Width);
    Fixed change = 0;
    // The right edge of the box is the limit, so without overlap a width that is changed does not
    // end inside the shape. With overlap the limit is lowered by kOverlapFraction of that edge.
    const Fixed wanted =
        pickSpacingWidth(list.get(), width, box.xmax, &change, state.allowOverlap ? kOverlapFraction : 0);
    if (change == 0) return;
    putFixed(ch, tag::Width, 0, wanted);
    send(sel::Object::TagChanged, ch, tag::Width);
    markChanged(ch);
}

// One complete run on a working copy of the settings. Order matters: the shape pass comes before
// the gaps are measured, the vote before the common digit width it would otherwise undo, and the
// blank characters after the letter their width comes from. A failure is raised again once
// everything is cleaned up.
void runAutoSpace(AutoKernState& state, const uint8_t* settings) {
    uint8_t copy[kAutoSpaceSettingsSize];
    autoSpaceWorkingCopy(settings, copy);
    // Options of a kerning run that would drop or reorder pairs are switched off, so that the vote
    // sees as many amounts as possible.
    state.predefinedFirst = state.keepExisting = state.limitPairs = state.keepStrongest = false;
    state.skipLowerUpper = true;
    state.spacingRun = true;
    state.cacheZones = true;
    state.maximumPairs = 100000;
    applyMeasureSettings(copy, state);
    state.allowOverlap = copy[kSpaceOverlapOffset] != 0;
    const int32_t leftKind = settingsSetKind(copy, akset::LeftSet, 9, 1);
    const int32_t rightKind = settingsSetKind(copy, akset::RightSet, 15, 1);
    releaseAutoKernObjects(state, true);
    // The field is a plain reference, so the count taken here has to be given back by
    // releaseAutoKernObjects. Releasing first keeps an object already in the field from being
    // lost.
    state.collected = retain(sendClass(sel::Object::New, cls::Kerning));
    Retained selection(lookupContextValue(charSelectionKey()));
    bool progress = false;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            beginProgress(kAutoKernProgressWindow, 2, 0, 2, 0, 0, 0);
            progress = true;
            setProgressMessageId(20);
            setBusyCursor(true);
            // Without the shape pass no digit is counted, so no common digit width is set.
            int32_t digits = 0;
            if (copy[kSpaceSideBearingsOffset]) shapePass(state, copy, leftKind, digits);
            // The threshold has another use in spacing: it is the window of the vote. It is 0
            // while pairs are collected, so that small amounts take part too, and returns before
            // the vote. Digit pairs are let in for the same stretch.
            const Fixed savedThreshold = state.threshold;
            const bool savedSkip = state.skipDigitPairs;
            state.threshold = 0;
            state.skipDigitPairs = false;
            runAutoKern(copy, state, leftKind, rightKind);
            state.threshold = savedThreshold;
            state.skipDigitPairs = savedSkip;
            voteOnCollectedPairs(state);
            // Asks for the setting and for at least two digits counted by the shape pass; a single
            // digit has nothing to be matched with.
            if (copy[akset::SkipDigits] && digits > 1) digitPass(state, copy, leftKind);
            spacePass(state, copy, leftKind);
            reportMarkedCharacters(state);
            if (state.document != kNullObject)
                applyEquivalences(tagObject(state.document, doctag::MetricEquivalences), state.font, state.manager, -1);
        },
        &failure);
    // A failed run reports the characters it changed and clears their marks, as a finished one.
    if (!ok) {
        // Runs in a failure frame of its own with no record, so that a second failure here does
        // not take the place of the one that ended the run.
        tryWithFailureFrame([&] { reportMarkedCharacters(state); }, nullptr);
    }
    releaseAutoKernObjects(state, true);
    // A cancel from the progress window closed the window already.
    if (progress && !(!ok && failure.code == 0 && failure.value == kCancelValue)) endProgress();
    setBusyCursor(false);
    if (!ok) raiseError(failure.code, failure.value);
}

// ---- The command ----

namespace {

namespace item {
constexpr int32_t Ok = 1, Cancel = 2, DefaultMode = 5, OwnMode = 6, Page = 7, LeftFirst = 9, LeftLast = 12,
                  LeftText = 13, RightFirst = 15, RightLast = 18, RightText = 19, Percent0 = 20, Percent100 = 21,
                  Percent200 = 22, Slider = 23, Percent = 24, Digits = 27, SideBearings = 28, Overlap = 29,
                  Threshold = 31, Signs = 32, GapMeasure = 33, CustomGap = 35;
}
constexpr int32_t kSpacePageMenu = 91, kGapMeasureMenu = 167, kSignsMenu = 168;

// Pages: 1 the sides, 2 the target, 3 the gap.
constexpr DialogItemRange kAutoSpacePageItems[] = {{8, 19}, {20, 26}, {27, 33}};
// Page 2 and default mode show the same items, 20 to 26. The custom gap's items, 34 to 36, belong
// to no page and appear with the gap measure on page 3.
constexpr SettingsPages kAutoSpacePages{{7, 36}, {20, 26}, kAutoSpacePageItems, 3, item::Page, 3, item::GapMeasure, {34, 36}};

void updateSpaceLayout(int32_t changed) {
    showSettingsPage(kAutoSpacePages, readDialogItemValue(item::DefaultMode) == item::OwnMode,
                     readDialogItemValue(item::Page));
    followEditFocus(changed, item::GapMeasure, item::CustomGap, settingsDialogRun().lastEditItem);
}

void describeAutoSpaceDialog(uint8_t* s, bool keep, const AutoKernState& state) {
    beginDialog(item::Ok, item::Cancel);
    addButtonItem(item::Ok);
    addButtonItem(item::Cancel);
    // As in the kerning dialog, the defaults are written into the caller's record and remain there
    // after a cancel. They have to be in place before the first field is read below.
    if (!keep) setDefaultAutoSpaceSettings(s);
    const int32_t leftKind = settingsSetKind(s, akset::LeftSet, 9, 1);
    const int32_t rightKind = settingsSetKind(s, akset::RightSet, 15, 1);
    char leftText[kSetTextSize], rightText[kSetTextSize];
    settingsText(s, akset::LeftText, leftText);
    settingsText(s, akset::RightText, rightText);
    const int16_t percent = std::clamp<int16_t>(settingsShort(s, akset::TargetPercent), 0, 200);
    const Fixed em = toUserUnits(state.em);
    for (int32_t i : {8, 14, 20, 22, 26, 30, 34, 36}) addStaticTextItem(i);
    for (int32_t i : {21, 25}) addNoValueItem(i);
    addRadioGroupItem(item::DefaultMode, item::OwnMode, settingsMode(s));
    addPopupItem(item::Page, kSpacePageMenu, std::clamp<int16_t>(settingsShort(s, akset::Page), 1, 3));
    addRadioGroupItem(item::LeftFirst, item::LeftLast, item::LeftFirst + leftKind);
    addTextItem(item::LeftText, leftText);
    addRadioGroupItem(item::RightFirst, item::RightLast, item::RightFirst + rightKind);
    addTextItem(item::RightText, rightText);
    addSliderItem(item::Slider, percent, 0, 200, 10);
    addIntegerItem(item::Percent, percent, 0, 200);
    // In a spacing record this byte switches the common digit width on; the run itself collects
    // digit pairs in either case.
    addCheckBoxItem(item::Digits, s[akset::SkipDigits] != 0);
    addCheckBoxItem(item::SideBearings, s[kSpaceSideBearingsOffset] != 0);
    addCheckBoxItem(item::Overlap, s[kSpaceOverlapOffset] != 0);
    addFixedItem(item::Threshold, fixedFromRaw(settingsLong(s, akset::Threshold)), 0, em > 0 ? em : fixedFromInt(32767));
    addPopupItem(item::Signs, kSignsMenu, settingsShort(s, akset::Signs));
    addPopupItem(item::GapMeasure, kGapMeasureMenu, settingsShort(s, akset::GapMeasure));
    addFixedItem(item::CustomGap, fixedFromRaw(settingsLong(s, akset::CustomGap)), 0, fixedFromInt(100));
    linkDialogItems(item::LeftText, {11});
    linkDialogItems(11, {-1, -1, item::LeftText, -1});
    linkDialogItems(item::RightText, {17});
    linkDialogItems(17, {-1, -1, item::RightText, -1});
    linkDialogItems(30, {item::Threshold});
    linkDialogItems(34, {item::CustomGap});
    linkDialogItems(36, {item::CustomGap});
    // The set buttons are absent, since no part of the layout depends on them; their choice is
    // read at OK.
    setDialogItemCallback(&autoSpaceDialogChanged,
                          {item::DefaultMode, item::Page, item::GapMeasure, item::Percent200, item::Percent100,
                           item::Percent0, item::Slider, item::Percent, item::OwnMode});
}

void readBackAutoSpaceDialog(uint8_t* s) {
    readBackSharedSettings(s, {item::CustomGap, item::Threshold, item::DefaultMode, item::Page, item::LeftFirst,
                               item::RightFirst, item::GapMeasure, item::Signs, item::Percent, item::Digits,
                               item::LeftText, item::RightText});
    s[kSpaceSideBearingsOffset] = getDialogItemValue(item::SideBearings) != 0;
    s[kSpaceOverlapOffset] = getDialogItemValue(item::Overlap) != 0;
}

}  // namespace

void autoSpaceDialogChanged(int32_t phase, int32_t changed) {
    if (phase == kDialogSetUp) {
        if (changed == item::DefaultMode) {
            // Makes the field focused at the start count as seen, so the first layout does not
            // select its text.
            settingsDialogRun().lastEditItem = currentDialogEditItem();
            updateSpaceLayout(0);
        }
        return;
    }
    if (!percentItemChanged({item::Percent0, item::Percent100, item::Percent200, item::Slider, item::Percent}, changed))
        updateSpaceLayout(changed);
}

// Dialog and run share one state, released when this function ends. After the dialog, OK, cancel
// and failure alike pass through the release of the kerning file, and only then is a failure of
// the run raised.
void autoSpace(ObjRef font, uint8_t* settings, bool keep) {
    AutoKernRun run;
    AutoKernState& state = run.state;
    int32_t ended = 0;
    if (!startSettingsCommand(font, settings, keep, kAutoSpaceDialog, &describeAutoSpaceDialog, &readBackAutoSpaceDialog,
                              state, ended, &releaseKerningFile))
        return;
    Failure runFailure{};
    // A dialog ended by anything but OK counts as a run that succeeded, so nothing is raised for
    // it.
    const bool ran = ended != item::Ok || tryWithFailureFrame([&] { runAutoSpace(state, settings); }, &runFailure);
    releaseKerningFile();
    if (!ran) raiseError(runFailure.code, runFailure.value);
}
