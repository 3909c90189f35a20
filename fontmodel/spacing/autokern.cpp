/*
 * Computes kerning amounts for pairs of characters from the gap between their zones and writes
 * them to a font's kerning table. A state is first set up from the font, then filled from a
 * byte-packed settings record, and may be given a pair list read from a file before runAutoKern
 * does the work. Two iterators supply the left and right characters, and kernPair measures one
 * pair and passes the amount to the state's store function. Under a pair limit, amounts can be
 * collected apart and merged strongest first. The state also owns the temporary objects and
 * carries the flag that ends a walk.
 */
#include "fontmodel/spacing/autokern.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "fontmodel/model/fontwindows.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/kerning/metricsimport.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/fixedrect.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"

namespace {

// Process-wide: the predefined pair list, loaded once.
ObjRef gPredefinedPairs;

bool isDigit(int32_t code) { return code >= '0' && code <= '9'; }

}  // namespace

// ---- The settings record ----

int16_t settingsShort(const uint8_t* r, int32_t offset) {
    // The record is little-endian whatever the host, and reading through a byte cursor means the
    // offset needs no alignment. The cast back to int16_t restores the sign: bytes FE FF give -2.
    return static_cast<int16_t>(TbxByteCursor(r + offset, 2).u16le());
}
void setSettingsShort(uint8_t* r, int32_t offset, int16_t value) {
    // The value goes through uint16_t before the shift, so a negative number is stored as its
    // two's complement bytes: -2 becomes FE FF, which settingsShort reads back as -2.
    r[offset] = static_cast<uint8_t>(value);
    r[offset + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}
int32_t settingsLong(const uint8_t* r, int32_t offset) {
    return static_cast<int32_t>(TbxByteCursor(r + offset, 4).u32le());
}
void setSettingsLong(uint8_t* r, int32_t offset, int32_t value) {
    for (int32_t i = 0; i < 4; ++i) r[offset + i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
}
// Copies at most kSetTextSize - 1 characters, so a field without a terminating zero cannot run on
// into its neighbour. The caller's buffer must hold kSetTextSize bytes, as the terminator is added
// here.
void settingsText(const uint8_t* r, int32_t offset, char* out) {
    int32_t n = 0;
    while (n < kSetTextSize - 1 && r[offset + n] != 0) {
        out[n] = static_cast<char>(r[offset + n]);
        ++n;
    }
    out[n] = 0;
}
// Longer text is cut to leave room for the terminator. The rest of the field is zeroed, so nothing
// of a longer earlier text stays in the record.
void setSettingsText(uint8_t* r, int32_t offset, const char* text) {
    const size_t n = std::min<size_t>(std::strlen(text), kSetTextSize - 1);
    std::memcpy(r + offset, text, n);
    std::memset(r + offset + n, 0, kSetTextSize - n);
}
// Any stored value other than OwnMode counts as DefaultMode, so callers have just two cases to
// handle.
int16_t settingsMode(const uint8_t* r) {
    return settingsShort(r, akset::Mode) == akset::OwnMode ? akset::OwnMode : akset::DefaultMode;
}
// The record keeps the kind as an offset from a base the caller supplies. With base 26 a stored 28
// gives kind 2, while 25 or 30 falls outside 0 to 3 and gives the default.
int32_t settingsSetKind(const uint8_t* r, int32_t offset, int32_t base, int32_t defaultKind) {
    const int32_t kind = settingsShort(r, offset) - base;
    return kind >= 0 && kind <= 3 ? kind : defaultKind;
}
// A nonzero answer from the string look-up means failure and brings in the built-in text. The
// buffer should hold kSetTextSize bytes, because setSettingsText and the record fields work with
// that size.
void defaultSetText(char* out) {
    out[0] = 0;
    if (getIndexedString(out, kSetTextList, 1) != 0) std::strcpy(out, "A-Za-z");
}

// The record is cleared first, so fields not set below read as zero. CustomGap and Threshold are
// stored as raw 16.16 values, and CustomGap counts only when GapMeasure is 3. LimitedRun 5 has no
// case of its own in applyAutoKernSettings and so leaves both the predefined pass and the
// strongest-first collection on.
void setDefaultAutoKernSettings(uint8_t* r) {
    std::memset(r, 0, kAutoKernSettingsSize);
    setSettingsLong(r, akset::CustomGap, fixedRaw(fixedFromInt(20)));
    setSettingsLong(r, akset::Threshold, fixedRaw(fixedFromInt(20)));
    setSettingsShort(r, akset::Mode, akset::DefaultMode);
    setSettingsShort(r, akset::Page, 1);
    setSettingsShort(r, akset::LeftSet, 26);
    setSettingsShort(r, akset::RightSet, 32);
    setSettingsShort(r, akset::GapMeasure, 2);
    setSettingsShort(r, akset::Signs, 3);
    setSettingsShort(r, akset::TargetPercent, 50);
    r[akset::SkipDigits] = 1;
    char text[kSetTextSize];
    defaultSetText(text);
    setSettingsText(r, akset::LeftText, text);
    setSettingsText(r, akset::RightText, text);
    setSettingsLong(r, akset::MaximumPairs, 500);
    setSettingsShort(r, akset::PairLimit, akset::LimitOn);
    setSettingsShort(r, akset::PairSource, akset::SourceSets);
    setSettingsShort(r, akset::LimitedRun, 5);
    setSettingsShort(r, akset::ZoneCache, 1);
    r[akset::KeepExisting] = 0;
    r[akset::SkipLowerUpper] = 1;
}

// ---- Iterators ----

const CodeRange charClassRanges[13] = {{'A', 'Z'}, {'a', 'z'},   {'0', '9'}, {'"', '"'}, {'\'', '\''},
                                       {',', '.'}, {':', ';'},   {210, 213}, {'!', '!'}, {'(', ')'},
                                       {'?', '?'}, {'\\', '\\'}, {'/', '/'}};

// A copy takes its own count on the selection list, so it can be finished without touching the
// source's count. The zone is not copied: the copy starts without one. The text is shared by
// pointer and must outlive both iterators.
CharSetIterator::CharSetIterator(const CharSetIterator& o)
    : step(o.step),
      text(o.text),
      state(o.state),
      font(o.font),
      character(o.character),
      kindObject(o.kindObject),
      kindList(o.kindList.get()),
      bounds(o.bounds),
      code(o.code),
      rangeEnd(o.rangeEnd),
      slot(o.slot),
      kind(o.kind),
      position(o.position),
      rangeActive(o.rangeActive),
      restart(o.restart),
      resolve(o.resolve) {
    std::copy(std::begin(o.rangeFlags), std::end(o.rangeFlags), rangeFlags);
}

// Turns the iterator's code into a slot and, if asked, a character. Code 0 or a missing font gives
// slot -1. When resolving, a slot with no character also becomes -1, so callers can judge the
// result by the slot alone.
void resolveIteratorCharacter(CharSetIterator& it) {
    it.character = kNullObject;
    if (it.code == 0 || it.font == kNullObject) {
        it.slot = -1;
        return;
    }
    const bool install = it.state != nullptr && it.state->installFlag;
    if (it.state != nullptr && it.code > 0 && it.code <= 0xFFFF) {
        // One table for each value of the install flag, because the same code may map differently
        // under each; switching the flag during a run therefore never mixes answers.
        std::vector<int32_t>& mapped = it.state->mappedCodes[install];
        // -2 marks a code not looked up yet. It differs from -1, so a code found to have no slot
        // is remembered as well and not looked up again for each pair.
        if (mapped.empty()) mapped.assign(0x10000, -2);
        int32_t& slot = mapped[static_cast<size_t>(it.code)];
        if (slot == -2) slot = mapCodeToSlot(it.code, kFontEncodingSlot, kNullObject, install);
        it.slot = slot;
    } else {
        it.slot = mapCodeToSlot(it.code, kFontEncodingSlot, kNullObject, install);
    }
    if (it.slot >= 0 && it.resolve) {
        it.character = send(sel::GenericFont::CharacterForCode, it.font, it.slot, nullptr, false);
        if (it.character == kNullObject) it.slot = -1;
    }
}

namespace {

// Walks the font's character table by key, with the code field holding the last key given as the
// place to go on from. The key serves as both code and slot, and the character comes straight from
// the table, so no code mapping takes part.
bool nextFontCharacter(CharSetIterator& it) {
    if (it.kindObject == kNullObject) return false;
    int32_t key = it.code;
    ObjRef value = kNullObject;
    bool found;
    if (it.restart) {
        it.restart = false;
        found = send(sel::LODict::FindNeighbour, it.kindObject, &key, &value, int32_t{kNeighbourFirst});
    } else {
        found = send(sel::LODict::FindNeighbour, it.kindObject, &key, &value, int32_t{kNeighbourAfter});
    }
    if (!found) {
        it.character = kNullObject;
        it.slot = -1;
        return false;
    }
    it.code = it.slot = key;
    it.character = value;
    return true;
}

// Each entry yields exactly its codes first..last; the walk ends with the last entry.
bool nextClassTableCharacter(CharSetIterator& it) {
    // The lowest set flag marks the range being walked, and restart says that its first code is
    // still to be given. Starting with flag 0, the walk gives 'A' to 'Z', then 'a' to 'z', and so
    // on through the table.
    for (;;) {
        int32_t i = 0;
        while (i < 13 && !it.rangeFlags[i]) ++i;
        if (i == 13) return false;
        if (it.restart) {
            it.restart = false;
            it.code = charClassRanges[i].first;
            it.rangeEnd = charClassRanges[i].last;
        } else {
            ++it.code;
        }
        // The move to the next range is prepared before the last code is resolved and returned.
        // For a one-code range such as '"' to '"' this happens in the same step that starts it,
        // and the code is still given once.
        if (it.code >= it.rangeEnd) {
            it.rangeFlags[i] = false;
            if (i + 1 < 13) {
                it.rangeFlags[i + 1] = true;
                it.restart = true;
            }
        }
        resolveIteratorCharacter(it);
        // Slot 0 is passed over just like -1; the set text walk does the same.
        if (it.slot > 0) return true;
    }
}

// The next code of the set text, 0 at its end.
int32_t nextSetTextCode(CharSetIterator& it) {
    // Runs the rest of a range. For "A-C" the first call returns 'A', the second reads "-C",
    // returns 'B' and sets the range active, and this branch then returns 'C' and ends it. The
    // lower end is remembered only in the code field, so that must survive between calls.
    if (it.rangeActive) {
        ++it.code;
        if (it.code >= it.rangeEnd) it.rangeActive = false;
        return it.code;
    }
    // previous holds a pending apostrophe or hyphen and is local to the call. An apostrophe makes
    // the next character literal: "'-" gives a hyphen and "''" an apostrophe.
    const char* text = it.text != nullptr ? it.text : "";
    int32_t previous = 0;
    for (;;) {
        const int32_t c = static_cast<uint8_t>(text[it.position]);
        if (c == 0) {
            if (previous != '-') return 0;
            // A hyphen at the end of the text leaves the range open upwards: it runs through the
            // font's CodeCount, that value included. Without a font the limit is 0 and the walk
            // ends here.
            it.rangeEnd = it.font != kNullObject ? tagLong(it.font, tag::CodeCount) : 0;
            if (it.code >= it.rangeEnd) return 0;
            ++it.code;
            it.rangeActive = it.code < it.rangeEnd;
            return it.code;  // the end is read again after the range
        }
        ++it.position;
        if (c == ' ' || c == ',') {
            if (previous == '\'') return it.code = c;
            // A separator puts the lower end back to 0x20 but leaves a pending hyphen in force.
            // "A, -C" therefore gives 'A' and then codes 33 to 67, not a range starting at 'A'.
            it.code = 0x20;
            continue;
        }
        if (c == '\'' || c == '-') {
            if (previous == '\'') return it.code = c;
            previous = c;
            continue;
        }
        if (previous == '-') {
            // A descending range is not walked: "C-A" gives 'C' and then only 'A'.
            if (it.code > c) return it.code = c;
            if (it.code == c) {  // x-x: x was given already
                previous = 0;
                continue;
            }
            // The lower end was returned by an earlier call, so the range goes on one above it.
            // For "A-B" the next code is already the upper end and the range never becomes active.
            it.rangeEnd = c;
            ++it.code;
            it.rangeActive = it.code < it.rangeEnd;
            return it.code;
        }
        return it.code = c;
    }
}

// Codes without a usable slot are skipped, so a set text may name characters the font lacks. At
// the end both character and slot are cleared.
bool nextSetTextCharacter(CharSetIterator& it) {
    for (;;) {
        if (nextSetTextCode(it) == 0) {
            it.character = kNullObject;
            it.slot = -1;
            return false;
        }
        resolveIteratorCharacter(it);
        if (it.slot > 0) return true;
    }
}

// Gives the characters of the selection list in list order, passing over null entries. The code
// comes from the character's own tag and is used as the slot too, without going through the
// encoding.
bool nextSelectedCharacter(CharSetIterator& it) {
    const ObjRef list = it.kindObject;
    if (list == kNullObject) return false;
    const int32_t n = send(sel::MList::ObjectCount, list);
    while (it.position < n) {
        const ObjRef ch = objectAt(list, it.position++);
        if (ch == kNullObject) continue;
        it.character = ch;
        it.code = it.slot = tagLong(ch, tag::Code);
        return true;
    }
    it.character = kNullObject;
    return false;
}

}  // namespace

// Puts the iterator at the start of its set; kind and font must be set beforehand. It can be
// called again to restart, as runAutoKern does with the right side for each left character. Only
// the text pointer is kept, so the text must outlive the walk. A zone already held is not dropped
// here.
void initCharSetIterator(CharSetIterator& it, const char* text, bool resolve) {
    if (it.kind == 3) {
        it.kindList = Retained();
        it.kindObject = kNullObject;
    }
    it.position = 0;
    it.text = text != nullptr ? text : "";
    std::fill(std::begin(it.rangeFlags), std::end(it.rangeFlags), false);
    it.rangeActive = false;
    it.resolve = resolve;
    // This is also the lower end for a set text that opens with a hyphen: "-C" gives codes 33 to
    // 67.
    it.code = 0x20;
    it.character = kNullObject;
    it.slot = -1;
    switch (it.kind) {
    case 0:
        it.step = &nextFontCharacter;
        if (it.font != kNullObject) {
            it.restart = true;
            it.kindObject = fontCharacterTable(it.font);
        }
        break;
    case 1:
        it.rangeFlags[0] = true;
        it.restart = true;
        it.step = &nextClassTableCharacter;
        break;
    case 3: {
        it.step = &nextSelectedCharacter;
        // Without a font window showing the font the set is empty, at every restart (it stays a
        // selection walk rather than turning into a walk of the set text).
        Retained list(it.font != kNullObject ? fontWindowServices().refreshFontWindowOf(it.font) : kNullObject);
        it.kindObject = list.get();
        it.kindList = std::move(list);
        break;
    }
    default:
        it.kind = 2;
        it.step = &nextSetTextCharacter;
        break;
    }
}

// Only a selection walk holds a counted list; for the other kinds this does nothing. A second call
// is harmless, as the list is already empty.
void finishCharSetIterator(CharSetIterator& it) {
    if (it.kind == 3) {
        it.kindList = Retained();
        it.kindObject = kNullObject;
    }
}

// Must be called whenever the iterator moves to another character, because kernPair builds a zone
// only when none is held and would otherwise measure the earlier character's zone.
void releaseIteratorZone(CharSetIterator& it) { it.zone = Retained(); }

// Takes one step on copies, so the callers' iterators keep their place. Characters are resolved,
// so a set naming only codes the font lacks counts as empty.
bool eitherCharSetEmpty(const CharSetIterator& left, const CharSetIterator& right) {
    CharSetIterator l(left), r(right);
    initCharSetIterator(l, l.text, true);
    initCharSetIterator(r, r.text, true);
    const bool empty = !l.next() || !r.next();
    finishCharSetIterator(l);
    finishCharSetIterator(r);
    return empty;
}

// Both iterators must already be resolved. Each side's set is walked afresh on a copy until the
// slot turns up, so the cost grows with the size of the sets. A miss on the left skips the right.
bool pairInCharSets(const CharSetIterator& left, const CharSetIterator& right) {
    bool found = false;
    for (const CharSetIterator* it : {&left, &right}) {
        CharSetIterator copy(*it);
        initCharSetIterator(copy, copy.text, true);
        found = false;
        while (!found && copy.next()) found = copy.slot == it->slot;
        finishCharSetIterator(copy);
        if (!found) return false;
    }
    return found;
}

// ---- Pairs ----

Retained zoneForCharacter(ObjRef character, ObjRef partner, ObjRef partnerZone, bool cache) {
    // Looks for a zone under the character's tag, then at the partner's zone if both sides are the
    // same character, and only then builds one from the character. The result holds its own count.
    ObjRef cached = cache ? taggedObjectOf(character, tag::KernZone, cls::Object) : kNullObject;
    // Noted before a foreign value is set aside, so that an object of another class found under
    // the tag is left there and not replaced by the new zone.
    const bool tagged = cached != kNullObject;
    // A value under the tag read from a file may be anything: only a zone is taken.
    if (cached != kNullObject && !isKindOf(cached, cls::KernZone)) cached = kNullObject;
    Retained zone;
    if (cached != kNullObject) {
        zone = Retained(cached);
    } else if (partner == character && partnerZone != kNullObject) {
        zone = Retained(partnerZone);
    } else {
        NewObject made(kernZoneFromCharacter(character));
        zone = Retained(made.take());
    }
    if (cache && !tagged && zone) send(sel::Object::SetObject, character, tag::KernZone, int32_t{0}, zone.get());
    return zone;
}

// The count covers pairs the font already had as well as new ones: with a maximum of 500, the
// limit is reached at 500 entries. While the strongest pairs are being collected apart, a full
// table is no reason to stop; mergeCollectedPairs applies the limit later.
bool pairLimitReached(const AutoKernState& state, bool collecting) {
    if (!state.limitPairs || state.kerning == kNullObject) return false;
    if (send(sel::Dict::EntryCount, state.kerning) < state.maximumPairs) return false;
    return !(state.keepStrongest && collecting);
}

// Handles one pair from filters to storing. It returns nothing; state.running tells the calling
// loop whether going on is worthwhile. The zones it builds stay on the iterators for the next
// pair, so callers must release them when a side changes.
void kernPair(CharSetIterator& L, CharSetIterator& R, AutoKernState& state) {
    if (L.character == kNullObject || R.character == kNullObject || state.kerning == kNullObject) return;
    if (state.skipDigitPairs && isDigit(L.code) && isDigit(R.code)) return;
    if (state.skipLowerUpper && L.code >= 'a' && L.code <= 'z' && R.code >= 'A' && R.code <= 'Z') return;
    characterBounds(L.character, &L.bounds);
    characterBounds(R.character, &R.bounds);
    if (isRectEmpty(L.bounds) || isRectEmpty(R.bounds)) return;
    state.pairExisted = send(sel::Kerning::HasPair, state.kerning, L.slot, R.slot);
    const bool limitHit = pairLimitReached(state, true);
    if (state.pairExisted && state.keepExisting) {
        // The pair stays as it is. If the table is also full, no new pair can be added and none
        // may be overwritten, so the walk can end.
        state.running = !limitHit;
        return;
    }
    if (!state.pairExisted && limitHit) {
        // A new pair no longer fits, but when existing pairs may be replaced the walk goes on,
        // since a later pair may already be in the table.
        state.running = !state.keepExisting;
        return;
    }
    if (!L.zone) L.zone = zoneForCharacter(L.character, R.character, R.zone.get(), state.cacheZones);
    if (!R.zone) R.zone = zoneForCharacter(R.character, L.character, L.zone.get(), state.cacheZones);
    KernGapResult result{};
    // Gaps are taken in 64 bits and limited to 32 after each step.
    int64_t gap = fixedRaw(send(sel::KernZone::DistanceTo, L.zone.get(), R.zone.get(), &result));
    // Moves the gap part of the way towards the mean distance: a gap of 100 with a mean of 150 and
    // a fraction of 0.2 becomes 110.
    if (state.gapFraction != 0) {
        const Fixed towardMean = fixedFromRaw(saturate32(int64_t{fixedRaw(result.mean)} - gap));
        gap = saturate32(gap + fixedRaw(fixedMul(towardMean, state.gapFraction)));
    }
    // A target of 50 and a gap of 80 give -30, moving the pair closer; a gap of 20 gives +30. For
    // an open result the target is left out and the gap itself is negated.
    Fixed amount = fixedFromRaw(result.open ? saturate32(-gap) : saturate32(int64_t{fixedRaw(state.targetGap)} - gap));
    // A sign that is not allowed ends here without storing, so an existing pair keeps its old
    // value instead of being set to 0.
    if (amount > 0 && !state.allowPositive) return;
    if (amount < 0 && !state.allowNegative) return;
    const int64_t threshold = fixedRaw(state.threshold);
    // The limit is inclusive: with a threshold of 20, amounts from -20 to 20 become 0. The amount
    // is widened before negation because the lowest 32-bit value has no positive counterpart. The
    // zero still goes to the store function, which decides whether to write it.
    if (int64_t{fixedRaw(amount)} <= threshold && -int64_t{fixedRaw(amount)} <= threshold) amount = 0;
    if (state.store != nullptr) state.store(state, L, R, amount);
}

// A zero is written only in a spacing run or over a pair the kerning table already had; otherwise
// it would take up an entry without moving anything. While a collection exists amounts go there,
// though pairExisted still speaks of the kerning table.
void storeKernPair(AutoKernState& state, CharSetIterator& L, CharSetIterator& R, Fixed amount) {
    if (amount == 0 && !state.spacingRun && !state.pairExisted) return;
    const ObjRef target = state.collected != kNullObject ? state.collected : state.kerning;
    send(sel::Kerning::SetKernValue, target, L.slot, R.slot, amount);
}

namespace {

// Carries the run's state and iterators through the single data pointer of the pair callback. It
// owns nothing and is valid only during the walk.
struct ListedWalk {
    AutoKernState* state;
    CharSetIterator* left;
    CharSetIterator* right;
};

// Here the iterators are not stepped; they just hold the codes of the listed pair. A zone is
// released only when its side's code changes, so successive pairs with the same left code measure
// the left character once. Pairs with an unmapped side are skipped.
int32_t kernListedPair(int32_t left, int32_t key, Fixed, void* data, ObjRef) {
    ListedWalk& w = *static_cast<ListedWalk*>(data);
    const int32_t right = kernKeyRight(key);
    if (left != w.left->code) {
        w.left->code = left;
        releaseIteratorZone(*w.left);
    }
    if (right != w.right->code) {
        w.right->code = right;
        releaseIteratorZone(*w.right);
    }
    resolveIteratorCharacter(*w.left);
    resolveIteratorCharacter(*w.right);
    if (w.left->slot == -1 || w.right->slot == -1) return 0;
    kernPair(*w.left, *w.right, *w.state);
    return 0;
}

// Only zones are removed, matching zoneForCharacter, which leaves objects of another class under
// the tag alone.
int32_t dropCachedZone(int32_t, int32_t value, void*, ObjRef) {
    const ObjRef ch{value};
    if (ch == kNullObject) return 0;
    const ObjRef zone = taggedObjectOf(ch, tag::KernZone, cls::Object);
    if (zone != kNullObject && isKindOf(zone, cls::KernZone)) send(sel::Object::RemoveValue, ch, tag::KernZone);
    return 0;
}

// Kerns the predefined pairs that also belong to the run, meaning those in the listed pairs or,
// without a list, in both character sets. The array is flat: pair i has its left code at 2i and
// its right code at 2i + 1. Without a loaded array there are no pairs.
void predefinedPass(AutoKernState& state, CharSetIterator& L, CharSetIterator& R) {
    const ObjRef pairs = gPredefinedPairs;
    const int32_t n = pairs != kNullObject ? arrayCount(pairs) / 2 : 0;
    ObjRef previousLeft = kNullObject, previousRight = kNullObject;
    // The limit is tested as not collecting, because in a strongest-first run kernPair does not
    // report a full table and this test is what ends the pass.
    for (int32_t i = 0; i < n && !pairLimitReached(state, false); ++i) {
        stepProgress(0, 1);
        uint16_t codes[2] = {};
        getArrayElement(pairs, 2 * i, &codes[0]);
        getArrayElement(pairs, 2 * i + 1, &codes[1]);
        L.code = codes[0];
        R.code = codes[1];
        resolveIteratorCharacter(L);
        resolveIteratorCharacter(R);
        if (L.slot == -1 || R.slot == -1) continue;
        if (state.listed != kNullObject) {
            if (!send(sel::Kerning::HasPair, state.listed, L.code, R.code)) continue;
        } else if (!pairInCharSets(L, R)) {
            continue;
        }
        if (L.character != previousLeft) releaseIteratorZone(L);
        if (R.character != previousRight) releaseIteratorZone(R);
        previousLeft = L.character;
        previousRight = R.character;
        kernPair(L, R, state);
        if (!state.running) break;
    }
    // The walk that follows starts with other characters, and a leftover zone would be used for
    // them.
    releaseIteratorZone(L);
    releaseIteratorZone(R);
}

// Keeps the install flag cleared for its scope.
struct InstallFlagOff {
    AutoKernState& state;
    bool saved;
    explicit InstallFlagOff(AutoKernState& s) : state(s), saved(s.installFlag) { s.installFlag = false; }
    ~InstallFlagOff() { state.installFlag = saved; }
};

}  // namespace

// zoneForCharacter takes a cached zone without comparing it with the outline, so one left behind
// would still be used after the character had changed.
void dropCachedZones(ObjRef font) {
    const ObjRef table = font != kNullObject ? fontCharacterTable(font) : kNullObject;
    if (table != kNullObject) send(sel::LODict::ForEach, table, &dropCachedZone, nullptr, false);
}

// Moves the collected amounts into the kerning table as far as the limit allows, then gives up the
// collection. The entries are copied out first because sorting needs them outside the dictionary.
void mergeCollectedPairs(AutoKernState& state, bool sort) {
    const ObjRef collected = state.collected;
    if (collected == kNullObject || state.kerning == kNullObject) return;
    struct Entry {
        int32_t key;
        Fixed amount;
    };
    std::vector<Entry> entries;
    send(
        sel::Dict::ForEach, collected,
        [](int32_t key, int32_t value, void* data, ObjRef) {
            static_cast<std::vector<Entry>*>(data)->push_back({key, fixedFromRaw(value)});
            return 0;
        },
        static_cast<void*>(&entries), false);
    // Strongest first; equal magnitudes keep the walk's order (ascending keys).
    if (sort)
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
            // Size counts and sign does not: -80 comes before 50.
            return unsignedMagnitude(fixedRaw(a.amount)) > unsignedMagnitude(fixedRaw(b.amount));
        });
    int64_t n = static_cast<int64_t>(entries.size());
    // The room left in the table: a maximum of 500 with 498 entries present leaves 2, however many
    // were collected. A table already over the limit makes this negative, and nothing is merged.
    if (state.limitPairs)
        n = std::min<int64_t>(n, int64_t{state.maximumPairs} - send(sel::Dict::EntryCount, state.kerning));
    if (n > 0 || (n == 0 && !state.keepExisting)) {
        for (const Entry& e : entries) {
            if (!(n > 0 || !state.keepExisting)) break;
            const bool existed = send(sel::Dict::HasKey, state.kerning, e.key);
            // Once the room is used up, only pairs already in the table are written, and only if
            // existing ones may be replaced, so the table does not grow past the limit. Replacing
            // a pair also uses up room in this count.
            if (n > 0 || (existed && !state.keepExisting)) {
                send(sel::Dict::SetValueForKey, state.kerning, e.key, fixedRaw(e.amount));
                --n;
                if (n % 64 == 0) stepProgress(0, 1);
            }
        }
    }
    state.collected = kNullObject;
    release(collected);
}

// listed belongs to the scratch font's kerning table, so it is cleared and never released by
// itself. Fields are cleared before the release, so the state does not point at an object that is
// going away. Without withCollected, a collection stays in the state.
void releaseAutoKernObjects(AutoKernState& state, bool withCollected) {
    if (state.scratchFont != kNullObject) {
        const ObjRef scratch = state.scratchFont;
        state.scratchFont = kNullObject;
        state.listed = kNullObject;
        release(scratch);
    }
    state.listed = kNullObject;
    if (withCollected && state.collected != kNullObject) {
        const ObjRef collected = state.collected;
        state.collected = kNullObject;
        release(collected);
    }
}

// Expects a state from initAutoKernState with the settings applied, and listed set if pairs come
// from a file. The order is the predefined pass, the main walk, the merge, then equivalences and
// notice. A failure is caught, the temporary objects are given up, and the failure is raised
// again.
void runAutoKern(const uint8_t* settings, AutoKernState& state, int32_t leftKind, int32_t rightKind) {
    char leftText[kSetTextSize], rightText[kSetTextSize];
    settingsText(settings, akset::LeftText, leftText);
    settingsText(settings, akset::RightText, rightText);
    // Declared outside the failure frame so that the clean-up after a failure can still reach
    // their lists and zones.
    CharSetIterator L, R;
    L.kind = leftKind;
    R.kind = rightKind;
    L.font = R.font = state.font;
    L.state = R.state = &state;
    state.running = true;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            const ObjRef listed = state.listed;
            initCharSetIterator(L, leftText, true);
            initCharSetIterator(R, rightText, true);
            const bool anyPairs =
                listed != kNullObject ? send(sel::Dict::EntryCount, listed) > 1 : !eitherCharSetEmpty(L, R);
            if (state.predefinedFirst && anyPairs) predefinedPass(state, L, R);
            finishCharSetIterator(L);
            finishCharSetIterator(R);
            // Created only after the predefined pass, so predefined pairs have gone straight into
            // the kerning table and taken their room first. Amounts from the main walk go into the
            // collection and compete for what is left.
            if (state.keepStrongest && state.collected == kNullObject)
                state.collected = retain(sendClass(sel::Object::New, cls::Kerning));
            // With a full table whose pairs must stay, nothing could be written, so the main walk
            // is left out altogether.
            if (!(pairLimitReached(state, false) && state.keepExisting)) {
                if (listed != kNullObject) {
                    initCharSetIterator(L, leftText, true);
                    initCharSetIterator(R, rightText, true);
                    // Listed codes are resolved with the install flag off; the flag returns to its
                    // saved value when this block ends.
                    InstallFlagOff off(state);
                    ListedWalk walk{&state, &L, &R};
                    send(sel::Kerning::ForEachPair, listed, &kernListedPair, static_cast<void*>(&walk), false);
                } else {
                    initCharSetIterator(L, leftText, true);
                    while (L.next()) {
                        initCharSetIterator(R, rightText, true);
                        while (R.next()) {
                            stepProgress(0, 1);
                            kernPair(L, R, state);
                            // The right zone goes after each pair while the left one lasts for the
                            // whole inner walk. With caching on, a zone also stays under its
                            // character's tag, so the next left character finds it there instead
                            // of building it again.
                            releaseIteratorZone(R);
                            if (!state.running) break;
                        }
                        finishCharSetIterator(R);
                        releaseIteratorZone(L);
                    }
                }
                if (state.keepStrongest) mergeCollectedPairs(state, true);
            }
            finishCharSetIterator(L);
            finishCharSetIterator(R);
            if (state.cacheZones) dropCachedZones(state.font);
            // A spacing run skips both steps. Otherwise the change notice is posted after the
            // equivalences have been applied.
            if (!state.spacingRun) {
                if (state.document != kNullObject)
                    applyKerningEquivalences(tagObject(state.document, doctag::LeftKernEquivalences),
                                             tagObject(state.document, doctag::RightKernEquivalences), state.font,
                                             state.manager, state.equivalenceFlag);
                postValue("DictChanged", state.kerning);
            }
        },
        &failure);
    if (!ok) {
        finishCharSetIterator(L);
        finishCharSetIterator(R);
        releaseIteratorZone(L);
        releaseIteratorZone(R);
        dropCachedZones(state.font);
    }
    // A collection is released here only if this run works strongest first; otherwise one found in
    // the state is left in place. After a successful merge there is none left to release.
    releaseAutoKernObjects(state, state.keepStrongest);
    if (!ok) raiseError(failure.code, failure.value);
}

// ---- State and settings ----

void initAutoKernState(AutoKernState& state, ObjRef font) {
    // Owned objects are released before the state is overwritten, or their counts would be lost.
    // The state must therefore be a valid one already on the first call. The reset also drops the
    // code mappings remembered for the earlier font.
    releaseAutoKernObjects(state, true);
    state = AutoKernState{};
    state.font = font;
    if (font == kNullObject) return;
    // resolveIteratorCharacter maps codes through this encoding slot, so the font's encoding has
    // to be in place before any walk.
    setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
    state.installFlag = preference(kPrefInstallCodeMappings) != 0;
    state.em = tagFixed(font, tag::UnitsPerEm);
    state.kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    // A font without a kerning table gets an empty one. It is fetched again from the font, which
    // owns it; the state only borrows it.
    if (state.kerning == kNullObject) {
        putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
        state.kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    }
    state.document = tagObject(font, tag::Document);
    if (state.document != kNullObject) {
        state.manager = tagObject(state.document, doctag::DocumentManager);
        state.equivalenceFlag = (tagLong(state.document, doctag::Flags) & 1) != 0;
    }
    state.store = &storeKernPair;
}

void applyMeasureSettings(const uint8_t* s, AutoKernState& state) {
    // The percentage is taken of a fifth of the em: an em of 1000 and a setting of 50 give 1000 *
    // 50 / 500 = 100.
    state.targetGap = fixedScale(state.em, settingsShort(s, akset::TargetPercent) * 65536, 500 * 65536);
    state.threshold = fromUserUnits(fixedFromRaw(settingsLong(s, akset::Threshold)));
    state.skipDigitPairs = s[akset::SkipDigits] != 0;
    state.allowNegative = state.allowPositive = true;
    const int16_t signs = settingsShort(s, akset::Signs);
    // 1 allows only positive amounts and 2 only negative ones; any other value, such as the
    // default 3, allows both.
    if (signs == 1) state.allowNegative = false;
    if (signs == 2) state.allowPositive = false;
    // Sets how far the gap moves towards the mean: not at all for 1, a fifth for 2, and the custom
    // percentage for 3, where 35 gives 0.35. Another value leaves the fraction as it was.
    switch (settingsShort(s, akset::GapMeasure)) {
    case 1:
        state.gapFraction = 0;
        break;
    case 2:
        state.gapFraction = fixedDiv(fixedFromInt(20), fixedFromInt(100));
        break;
    case 3:
        state.gapFraction = fixedDiv(fixedFromRaw(settingsLong(s, akset::CustomGap)), fixedFromInt(100));
        break;
    default:
        break;
    }
}

void applyAutoKernSettings(const uint8_t* s, AutoKernState& state) {
    state.cacheZones = settingsShort(s, akset::ZoneCache) == 1;
    state.keepExisting = s[akset::KeepExisting] != 0;
    state.spacingRun = false;
    state.limitPairs = settingsShort(s, akset::PairLimit) == akset::LimitOn;
    state.skipLowerUpper = s[akset::SkipLowerUpper] != 0;
    state.maximumPairs = settingsLong(s, akset::MaximumPairs);
    applyMeasureSettings(s, state);
    // Both features apply only under a pair limit. LimitedRun then narrows them: 1 turns both off,
    // 3 keeps only the predefined pass, 4 keeps only the strongest-first collection, and other
    // values keep both.
    state.predefinedFirst = state.keepStrongest = state.limitPairs;
    if (state.limitPairs) {
        switch (settingsShort(s, akset::LimitedRun)) {
        case 1:
            state.predefinedFirst = state.keepStrongest = false;
            break;
        case 3:
            state.keepStrongest = false;
            break;
        case 4:
            state.predefinedFirst = false;
            break;
        default:
            break;
        }
    }
}

// Reads a kerning file into a scratch font whose table becomes the state's pair list, so
// runAutoKern walks that list instead of the character sets. Call it after initAutoKernState,
// which clears the list. A null file changes nothing.
void loadKernPairsFromFile(AutoKernState& state, ObjRef file) {
    if (file == kNullObject) return;
    Failure failure{};
    const bool ok = tryWithFailureFrame(
        [&] {
            state.scratchFont = retain(sendClass(sel::Object::New, cls::TagDict));
            putFixed(state.scratchFont, tag::UnitsPerEm, 0, state.em);
            putNewObject(state.scratchFont, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
            state.listed = taggedObjectOf(state.scratchFont, tag::KerningTable, cls::Kerning);
            const ObjRef encoding = state.font != kNullObject ? tagObject(state.font, tag::Encoding) : kNullObject;
            if (encoding != kNullObject)
                send(sel::Object::SetObject, state.scratchFont, tag::Encoding, int32_t{0}, encoding);
            const bool read = metricsImport().importFile(state.scratchFont, file, kImportKerningOnly);
            // A file that yields no pairs is treated like one that could not be read. After the
            // failure the state's temporary objects are released before the error is passed on.
            if (!read || state.listed == kNullObject || send(sel::Dict::EntryCount, state.listed) == 0)
                raiseError(kErrKerningFileUnread, 0);
        },
        &failure);
    if (ok) return;
    releaseAutoKernObjects(state, true);
    raiseError(failure.code, failure.value);
}

// ---- The predefined pairs ----

ObjRef predefinedKernPairs() { return gPredefinedPairs; }

// The data is a big-endian 16-bit pair count followed by two 16-bit codes for each pair, so 3
// pairs need 2 + 12 = 14 bytes. The length is checked before the array is made; extra bytes at the
// end are ignored. The caller receives a counted reference.
ObjRef readPredefinedKernPairs(const uint8_t* data, size_t size) {
    TbxByteCursor cursor(data, size);
    const uint32_t count = cursor.u16be();
    if (cursor.failed() || cursor.remaining() < size_t{4} * count) {
        raiseError(kErrDamagedResources, 0);
        return kNullObject;
    }
    NewObject pairs(sendClass(sel::Object::New, cls::USArray));
    if (!pairs) return kNullObject;
    send(sel::Atom::SetElementCount, pairs.get(), static_cast<int32_t>(2 * count));
    for (uint32_t i = 0; i < 2 * count; ++i) {
        const uint16_t code = cursor.u16be();
        putArrayElement(pairs.get(), static_cast<int32_t>(i), &code);
    }
    return retain(pairs.take());
}

// Loads the pair list once. If the resource is missing the list stays null, predefinedPass finds
// no pairs, and a later call tries again.
void initAutoKernDialogClass(SelectorValue, ClassId) {
    if (gPredefinedPairs != kNullObject) return;
    TbxHandle resource = loadResource("PKPr", 1000);
    if (resource == 0) return;
    const int32_t size = TbxResourceSize(resource);
    // The bytes are copied so that the resource is already released if reading them raises an
    // error. A negative size is taken as 0, as it would otherwise give a reversed range.
    std::vector<uint8_t> bytes(resourceData(resource), resourceData(resource) + std::max(size, 0));
    unlockResource(resource);
    releaseResource(resource);
    gPredefinedPairs = readPredefinedKernPairs(bytes.data(), bytes.size());
}

// The reference lets start-up code replace the entry. Until then the import answers false, and
// loadKernPairsFromFile raises kErrKerningFileUnread for any file it is given.
MetricsImport& metricsImport() {
    // Process-wide seam, filled at start-up.
    static MetricsImport table{[](ObjRef, ObjRef, int32_t) { return false; }};
    return table;
}
