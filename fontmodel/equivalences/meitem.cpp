/*
 * Carries metric and kerning changes from one character to the characters tied to it, and builds,
 * merges and prints the code ranges of the items that tie them. A metric change enters walkItems,
 * which runs applyItemEquivalence on the list's items; that applies the rule through applyMetric,
 * then calls walkItems again for members that changed. Nested walks share one Walk record, and the
 * return of its depth to 0 clears the temporary marks. Kerning goes pair by pair from
 * applyKerningEquivalences to carryKernPair and leaves that record alone. mergeRanges does nothing
 * until initMEItemClass has made its bit set.
 */
#include "fontmodel/equivalences/equivalences.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/array.h"
#include "runtime/containers/bitarray.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/layout.h"
#include "runtime/core/memory.h"
#include "runtime/core/services.h"

namespace {

// ---- Entries ----

int32_t entryCount(ObjRef item) { return arrayCount(item); }
int32_t entryAt(ObjRef item, int32_t i) { return readField<int32_t>(item, elementOffset(item, i)); }

// The entry is written only if the count really grew; without that test a failed resize would put
// it past the end of the array.
void appendEntry(ObjRef item, int32_t entry) {
    const int32_t n = arrayCount(item);
    send(sel::Atom::SetElementCount, item, n + 1);
    if (arrayCount(item) != n + 1) return;
    writeField<int32_t>(item, elementOffset(item, n), entry);
}

// Runs before an append and still passes at exactly 65000 entries, so a range added at that point
// leaves 65002. Callers must append nothing when the answer is false.
bool checkLimit(ObjRef item) {
    if (entryCount(item) <= kItemEntryLimit) return true;
    raiseError(11504, 0x00C80008);
    return false;
}

struct Range {
    int32_t first, last;
};

// The item's ranges in entry order, each low to high (a single code is first = last).
std::vector<Range> rangesOf(ObjRef item) {
    // Entries 0x10041, 0x45, 0x50 give the ranges 65..69 and 80..80: the first entry has the start
    // bit, so the second is used up as its end and the third stands alone.
    std::vector<Range> out;
    const int32_t n = entryCount(item);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t entry = entryAt(item, i);
        const int32_t first = entry & 0xFFFF;
        if ((entry & kItemRangeStart) && i + 1 < n) {
            const int32_t last = entryAt(item, ++i) & 0xFFFF;
            // The two ends may be stored in either order. Loops over a range count upward from
            // first, so reversed ends would make them skip the whole range.
            out.push_back({std::min(first, last), std::max(first, last)});
        } else {
            out.push_back({first, first});
        }
    }
    return out;
}

bool rangesHold(ObjRef item, int32_t code) {
    for (const Range& r : rangesOf(item))
        if (code >= r.first && code <= r.last) return true;
    return false;
}

int32_t itemCode(ObjRef item) { return readField<int32_t>(item, kItemCodeOffset) & 0xFFFF; }
int32_t itemFlags(ObjRef item) { return readField<int32_t>(item, kItemFlagsOffset); }

// ---- Slots ----

void addCode(SelectorValue, ObjRef self, int32_t code) {
    if (!checkLimit(self)) return;
    // The mask also removes bit 16, which would make the entry a range start and swallow the entry
    // after it.
    appendEntry(self, code & 0xFFFF);
}

void addRange(SelectorValue, ObjRef self, int32_t first, int32_t last) { addMEItemRange(self, first, last); }

using RangeFn = void (*)(int32_t, int32_t, void*, ObjRef);

// The callback (which may raise) gets each range of the entries as they are at the start.
void forEachRange(SelectorValue, ObjRef self, RangeFn fn, void* data) {
    for (const Range& r : rangesOf(self)) fn(r.first, r.last, data, self);
}

// Single codes that would read back as something else get a quote; ranges are "a-b ".
void appendRangeText(int32_t first, int32_t last, std::string& text) {
    if (first == last) {
        if (first == ' ' || first == '\'' || first == ',' || first == '-') text += '\'';
        text += static_cast<char>(first);
        return;
    }
    // A range is set off by a space on each side: after the single code A, the range C to E turns
    // "A" into "A C-E ". The space it leaves behind is not doubled when another range follows.
    if (!text.empty() && text.back() != ' ') text += ' ';
    text += static_cast<char>(first);
    text += '-';
    text += static_cast<char>(last);
    text += ' ';
}

void getRangeText(SelectorValue, ObjRef self, ObjRef buffer) {
    std::string text;
    for (const Range& r : rangesOf(self)) appendRangeText(r.first, r.last, text);
    setMStringText(buffer, text.data(), static_cast<int32_t>(text.size()));
}

// A null pointer leaves its field out, so a caller can read or set one field alone. The own code
// is cut to 16 bits both ways, to match the codes in the entries.
void accessFields(SelectorValue, ObjRef self, int32_t* code, Fixed* value, int32_t* flags, bool get) {
    if (get) {
        if (code) *code = itemCode(self);
        if (value) *value = readField<Fixed>(self, kItemValueOffset);
        if (flags) *flags = itemFlags(self);
        return;
    }
    if (code) writeField<int32_t>(self, kItemCodeOffset, *code & 0xFFFF);
    if (value) writeField<Fixed>(self, kItemValueOffset, *value);
    if (flags) writeField<int32_t>(self, kItemFlagsOffset, *flags);
}

// With 0x100 alone only the own code counts; 0x200 adds the ranges. With neither bit the answer is
// false, even for the own code.
bool covers(SelectorValue, ObjRef self, int32_t code) {
    const int32_t flags = itemFlags(self);
    if ((flags & 0x300) && code == itemCode(self)) return true;
    return (flags & 0x200) && rangesHold(self, code);
}

// The holder is made on first use and never deleted, so no destructor runs for it at program exit.
// It stays empty until initMEItemClass fills it.
Retained& sharedBits() {
    static Retained* bits = new Retained;
    return *bits;
}

// Rewrites the entries as each member once, ascending, in the fewest ranges, without the own
// code. The shared bit set is clear between uses: every bit set here is cleared on every exit.
void mergeRanges(SelectorValue, ObjRef self) {
    const ObjRef bits = sharedBits().get();
    if (bits == kNullObject) return;
    const std::vector<Range> ranges = rangesOf(self);
    if (ranges.empty()) return;
    const int32_t own = itemCode(self);
    // low and high enclose all members, so only that part of the 65536 bits has to be searched and
    // cleared again.
    int32_t low = 0xFFFF, high = 0;
    for (const Range& r : ranges) {
        low = std::min(low, r.first);
        high = std::max(high, r.last);
    }
    // The lock must outlast the last use of set, which is in the destructor of clearOnExit. That
    // object is declared later and is therefore destroyed first.
    ObjectLock lock(bits);
    uint8_t* set = lock.data() + kBitArrayBitsOffset;
    struct Clear {
        uint8_t* set;
        int32_t low, high;
        ~Clear() { clearBitRange(set, low, high); }
    } clearOnExit{set, low, high};
    for (const Range& r : ranges) {
        setBitRange(set, r.first, r.last);
        // Done after each range, not once before the loop, because a later range may hold the own
        // code too and would set its bit again.
        if (own >= r.first && own <= r.last) clearBit(set, own);
    }
    if (entryCount(self) < 2) return;
    send(sel::Atom::SetElementCount, self, 0);
    int32_t runStart = low;
    // A clear bit or the own code ends the run before it. For members 65..67 and 70 with own code
    // 66: c = 66 adds 65, c = 68 adds 67, c = 69 finds an empty run, and the lines after the loop
    // add 70.
    for (int32_t c = low; c < high; ++c) {
        if (testBit(set, c) && c != own) continue;
        if (c > runStart) addMEItemRange(self, runStart, c - 1);
        runStart = c + 1;
    }
    // The bit of high is set unless high is the own code, so the last run ends at high or one
    // below it. If the own code was the only member, runEnd lies below runStart and nothing is
    // added.
    const int32_t runEnd = high == own ? high - 1 : high;
    if (runEnd >= runStart) addMEItemRange(self, runStart, runEnd);
}

ObjRef newItem(SelectorValue, ClassId id, int32_t code, Fixed value, int32_t flags) {
    ObjRef item = sendClass(sel::Object::New, id);
    if (item == kNullObject) return kNullObject;
    writeField<int32_t>(item, kItemCodeOffset, code & 0xFFFF);
    writeField<Fixed>(item, kItemValueOffset, value);
    writeField<int32_t>(item, kItemFlagsOffset, flags);
    return item;
}

// Items are ordered by own code alone, so two items with the same code compare equal whatever
// their rules and ranges. Null or an object of another kind has no item code to read and goes to
// the inherited compare.
int32_t compareItems(SelectorValue selector, ObjRef self, ObjRef other) {
    if (other == kNullObject || !isKindOf(other, cls::MEItem))
        return sendInherited(cls::MEItem, sel::Object::Compare, self, other);
    const int32_t d = itemCode(self) - itemCode(other);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// ---- The metric walk ----

struct Walk {
    // The number of walkItems calls now running. A nested call sees a value above 0 on its way out
    // and leaves the clearing to the outermost one.
    int32_t depth = 0;
    // What the outermost walk clears when it ends: items it marked visited, characters it marked
    // changed (only those not marked before).
    std::vector<Retained> visited;
    std::vector<Retained> marked;
};

Walk& theWalk() {
    static Walk* walk = new Walk;
    return *walk;
}

struct EquivalenceContext {
    // The context travels as the void pointer of the list and range callbacks. changed and source
    // are font codes. applyItemEquivalence copies the context for each direction, so the walk's
    // own context keeps its source and reverse.
    int32_t changed;
    ObjRef font;
    ObjRef manager;
    ObjRef items;
    bool install;
    // The rule's source character and direction, for applyMetricToRange.
    int32_t source = -1;
    bool reverse = false;
};

ObjRef fontEncoding(ObjRef font) { return tagObject(font, tag::Encoding); }

// Characters are found by font code, so item codes pass through here first. Callers skip a member
// when the answer is negative.
int32_t toFontCode(const EquivalenceContext& c, int32_t code) {
    return mapCodeToSlot(code & 0xFFFF, kFontEncodingSlot, fontEncoding(c.font), c.install);
}

ObjRef characterFor(ObjRef font, int32_t code, bool create, bool* created = nullptr) {
    bool made = false;
    const ObjRef ch = send(sel::GenericFont::CharacterForCode, font, code, &made, create);
    // Counts only a character that was both made and returned. applyMetric treats such a target as
    // changed even when none of its metrics differ.
    if (created) *created = made && ch != kNullObject;
    return ch;
}

// The box of a character; an empty one is the empty rectangle ending at the width.
FixedRect boxOf(ObjRef character, Fixed width) {
    FixedRect box{};
    characterBounds(character, &box);
    // With this box both side bearings of an empty character come out as 0: xmin is 0, and width
    // minus xmax is 0.
    if (box.xmax < box.xmin || box.ymax < box.ymin) box = FixedRect{0, 0, width, 0};
    return box;
}

// Sums and differences of 16.16 values are taken in 64 bits and limited to 32.
int64_t wide(Fixed v) { return fixedRaw(v); }
Fixed limited(int64_t v) { return fixedFromRaw(saturate32(v)); }

// By value 10, a bearing of 50 becomes 60, and in reverse 60 becomes 50. By percentage, p is the
// value divided by 100: at 10 percent 500 becomes about 550, and in reverse 550 / 1.1 gives about
// 500. Any other rule number leaves s as it is.
Fixed applyRule(Fixed s, Fixed value, Fixed p, int32_t mode, bool reverse) {
    switch (mode) {
    case 1: return limited(reverse ? wide(s) - wide(value) : wide(s) + wide(value));
    case 2:
        if (!reverse) return limited(wide(s) + wide(fixedMul(s, p)));
        // At -100 percent the divisor 1 + p would be 0. The forward rule turns every source into
        // 0, so the old value cannot be worked back.
        if (p == -kFixedOne) return 0;
        return fixedDiv(s, limited(wide(kFixedOne) + wide(p)));
    default: return s;
    }
}

// Marks the character changed (bit 31 of tag 127) and reports it to the document manager.
void markChanged(ObjRef target, ObjRef manager) {
    // This test has to come before the bit is set. A character that already has the mark is not
    // listed again.
    if (!(tagLong(target, tag::StateFlags) & kCharacterChangedMark)) theWalk().marked.emplace_back(target);
    setTagBits(target, tag::StateFlags, kCharacterChangedMark);
    if (manager != kNullObject)
        send(sel::ZibDocMan::ApplyChange, manager, target, getTagName(tag::Outline), int32_t{2});
}

// Moves the outline; the character's cached bounds no longer hold.
void moveOutline(ObjRef character, Fixed dx) {
    const ObjRef outline = tagObject(character, tag::Outline);
    if (outline == kNullObject) return;
    send(sel::GenericPath::Translate, outline, dx, 0);
    clearTagBits(character, tag::CacheFlags, kBoundsValid);
}

// Applies the item's rule from the source character to the codes first..last (codes of the
// standard encoding, or with fontCodes set codes of the font itself).
void applyMetric(int32_t first, int32_t last, const EquivalenceContext& c, ObjRef item, bool fontCodes) {
    const ObjRef source = characterFor(c.font, c.source, true);
    if (source == kNullObject) return;
    // The source is measured once, before the loop. A range may hold the source's own code, and
    // measuring again after that character changed would apply the rule twice to the members after
    // it.
    const Fixed width = tagFixed(source, tag::Width);
    const FixedRect box = boxOf(source, width);
    const Fixed value = readField<Fixed>(item, kItemValueOffset);
    const Fixed p = value / 100;
    const int32_t flags = itemFlags(item);
    const int32_t mode = flags & 0xFF;
    for (int32_t code = first; code <= last; ++code) {
        const int32_t fontCode = fontCodes ? code : toFontCode(c, code);
        // The character whose change started this walk keeps what it was given; the rule must not
        // write over it. With changed at -1 the second test never excludes a code.
        if (fontCode < 0 || fontCode == c.changed) continue;
        bool created = false;
        const ObjRef target = characterFor(c.font, fontCode, true, &created);
        if (target == kNullObject) continue;
        bool changed = created;
        Fixed targetWidth = tagFixed(target, tag::Width);
        FixedRect targetBox = boxOf(target, targetWidth);
        if (flags & 0x400) {
            const Fixed xmin = applyRule(box.xmin, value, p, mode, c.reverse);
            if (xmin != targetBox.xmin) {
                const Fixed dx = limited(wide(xmin) - wide(targetBox.xmin));
                moveOutline(target, dx);
                // The box is moved along with the outline, because the right bearing below is
                // worked out from targetBox.xmax.
                targetBox.xmin = xmin;
                targetBox.xmax = limited(wide(targetBox.xmax) + wide(dx));
                changed = true;
            }
        }
        // The width is settled before the right bearing, which is measured back from targetWidth.
        if (flags & 0x1000) {
            const Fixed newWidth = applyRule(width, value, p, mode, c.reverse);
            if (newWidth != targetWidth) {
                putFixed(target, tag::Width, 0, newWidth);
                targetWidth = newWidth;
                changed = true;
            }
        }
        if (flags & 0x800) {
            const Fixed bearing = applyRule(limited(wide(width) - wide(box.xmax)), value, p, mode, c.reverse);
            // A source of width 600 and xmax 550 has a right bearing of 50, which a rule of +10
            // makes 60. If the rule also set the width, to 610, a target with xmax 500 is moved by
            // 610 - 500 - 60 = 50. If the width is not under the rule, the outline stays and the
            // width becomes 500 + 60 = 560.
            if (flags & 0x1000) {
                const Fixed dx = limited(wide(targetWidth) - wide(targetBox.xmax) - wide(bearing));
                if (dx != 0) {
                    moveOutline(target, dx);
                    changed = true;
                }
            } else {
                const Fixed newWidth = limited(wide(targetBox.xmax) + wide(bearing));
                if (newWidth != targetWidth) {
                    putFixed(target, tag::Width, 0, newWidth);
                    changed = true;
                }
            }
        }
        // Only a real change sets the mark, so the cascade ends at characters that already agree
        // with the rule.
        if (changed) markChanged(target, c.manager);
    }
}

void applyMetricToRange(int32_t first, int32_t last, void* data, ObjRef item) {
    applyMetric(first, last, *static_cast<const EquivalenceContext*>(data), item, false);
}

// Declared ahead because the cascade calls walkItems, which leads back to the cascade through
// applyItemEquivalence.
void walkItems(ObjRef items, ObjRef font, ObjRef manager, int32_t changed);

void cascadeChangedRange(int32_t first, int32_t last, void* data, ObjRef) {
    const EquivalenceContext& c = *static_cast<const EquivalenceContext*>(data);
    for (int32_t code = first; code <= last; ++code) {
        const int32_t fontCode = toFontCode(c, code);
        if (fontCode < 0) continue;
        // Nothing is created here: a character that does not exist cannot carry the mark.
        const ObjRef ch = characterFor(c.font, fontCode, false);
        if (ch == kNullObject || !(tagLong(ch, tag::StateFlags) & kCharacterChangedMark)) continue;
        // The mark goes before the nested walk starts, so a character met again through another
        // item is carried on again only if it has changed once more.
        putLong(ch, tag::StateFlags, 0, tagLong(ch, tag::StateFlags) & ~kCharacterChangedMark);
        if (c.items != kNullObject) walkItems(c.items, c.font, c.manager, fontCode);
    }
}

int32_t applyItemEquivalence(ObjRef item, void* data, ObjRef, int32_t) {
    EquivalenceContext& c = *static_cast<EquivalenceContext*>(data);
    if (item == kNullObject || !isKindOf(item, cls::MEItem)) return 0;
    if (c.changed != -1 && !send(sel::MEItem::Covers, item, c.changed)) return 0;
    const int32_t own = toFontCode(c, itemCode(item));
    const int32_t flags = itemFlags(item);
    if (flags & kItemVisited) return 0;
    // The bit is set before any metric is touched. Two items that hold each other's characters
    // would otherwise call each other through the cascade until the depth limit; now the second
    // visit returns at once.
    writeField<int32_t>(item, kItemFlagsOffset, flags | kItemVisited);
    theWalk().visited.emplace_back(item);
    if (c.changed != -1 && c.changed != own) {
        // The key character's own code is already the font's: it is mapped once.
        EquivalenceContext back = c;
        // With key A, member B and a rule of +10, setting B's bearing to 60 gives A 50 here, and
        // the forward pass then gives the other members 60. B is left out of that pass because
        // changed still holds its code.
        back.source = c.changed;
        back.reverse = true;
        applyMetric(own, own, back, item, true);
    }
    EquivalenceContext forward = c;
    forward.source = own;
    forward.reverse = false;
    // Every range gets its new metrics before the first member is carried on, so a nested walk
    // starts from members that are all up to date for this item.
    send(sel::MEItem::ForEachRange, item, &applyMetricToRange, static_cast<void*>(&forward));
    send(sel::MEItem::ForEachRange, item, &cascadeChangedRange, static_cast<void*>(&c));
    return 0;
}

// Clears what the outermost walk left: visited bits and the marks it set.
void endWalk() {
    Walk& walk = theWalk();
    for (const Retained& item : walk.visited)
        writeField<int32_t>(item.get(), kItemFlagsOffset, itemFlags(item.get()) & ~kItemVisited);
    walk.visited.clear();
    // The list is moved out of the shared record first, so the record is already empty while the
    // tags are written.
    std::vector<Retained> marked = std::move(walk.marked);
    walk.marked.clear();
    for (const Retained& ch : marked) {
        const int32_t state = tagLong(ch.get(), tag::StateFlags);
        // The cascade may have removed the mark already, and a character marked again after that
        // is listed twice, so the tag is written only while the bit is still there.
        if (state & kCharacterChangedMark) putLong(ch.get(), tag::StateFlags, 0, state & ~kCharacterChangedMark);
    }
}

void walkItems(ObjRef items, ObjRef font, ObjRef manager, int32_t changed) {
    Walk& walk = theWalk();
    // Tested before depth is raised, so this exit has nothing to undo. The error lands in the
    // failure frame of the walk one level up.
    if (walk.depth >= kMaxEquivalenceDepth) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    EquivalenceContext c{changed, font, manager, items, preference(kPrefInstallCodeMappings) != 0};
    ++walk.depth;
    Failure failure{};
    // An error raised by a callback is caught here so that each level lowers depth again and the
    // outermost one still clears its marks. Without this, depth would stay above 0 and later walks
    // would never clean up. The error is then raised again for the caller.
    const bool ok = tryWithFailureFrame(
        [&] { send(sel::MList::ForEachObject, items, &applyItemEquivalence, static_cast<void*>(&c)); }, &failure);
    if (--walk.depth == 0) endWalk();
    if (!ok) raiseError(failure.code, failure.value);
}

// ---- The kerning walk ----

struct KernCarry {
    ObjRef kerning;
    int32_t right;  // or the left code, for kernLeftRange
    bool create;
    const EquivalenceContext* c;
    int32_t givenLeft;
};

void storePair(ObjRef kerning, int32_t left, int32_t right, Fixed amount, bool create) {
    if (create || send(sel::Kerning::HasPair, kerning, left, right))
        send(sel::Kerning::SetKernValue, kerning, left, right, amount);
}

ObjRef memberAt(ObjRef list, int32_t i) { return ObjRef{send(sel::Array::ElementAt, list, i)}; }

struct KernWalk {
    ObjRef leftItems, rightItems, font, manager;
    bool create;
    int32_t lastLeft = -1;
};

int32_t carryEachPair(int32_t left, int32_t key, Fixed amount, void* data, ObjRef) {
    KernWalk& w = *static_cast<KernWalk*>(data);
    // Progress advances when the left code differs from that of the pair before, not for each
    // pair.
    if (left != w.lastLeft) {
        stepProgress(0, 1);
        w.lastLeft = left;
    }
    carryKernPair(w.leftItems, w.rightItems, w.font, w.manager, left, key & 0xFFFF, amount, w.create);
    return 0;
}

}  // namespace

void applyEquivalences(ObjRef items, ObjRef font, ObjRef manager, int32_t changedCode) {
    if (items == kNullObject || font == kNullObject) return;
    walkItems(items, font, manager, changedCode);
}

void applyKerningEquivalences(ObjRef leftItems, ObjRef rightItems, ObjRef font, ObjRef manager, bool create) {
    if (leftItems == kNullObject || rightItems == kNullObject) return;
    if (listMemberCount(leftItems) < 1 || listMemberCount(rightItems) < 1) return;
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning == kNullObject) return;
    KernWalk walk{leftItems, rightItems, font, manager, create};
    send(sel::Kerning::ForEachPair, kerning, &carryEachPair, static_cast<void*>(&walk), true);
}

void carryKernPair(ObjRef leftItems, ObjRef rightItems, ObjRef font, ObjRef manager, int32_t left, int32_t right,
                   Fixed amount, bool create) {
    if (leftItems == kNullObject || rightItems == kNullObject || font == kNullObject) return;
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning == kNullObject) return;
    // Classes are matched by position, left item i with right item i. Items of the longer list
    // past the end of the shorter have no partner and are not looked at.
    const int32_t n = std::min(listMemberCount(leftItems), listMemberCount(rightItems));
    const bool install = preference(kPrefInstallCodeMappings) != 0;
    const ObjRef encoding = fontEncoding(font);
    // The pair arrives in font codes while the items hold reference codes, so both are translated
    // once, ahead of the loop. A pair with a code that has no counterpart there is not carried.
    const int32_t standardLeft = translateCodeToSlot9(left & 0xFFFF, kFontEncodingSlot, encoding, install);
    const int32_t standardRight = translateCodeToSlot9(right & 0xFFFF, kFontEncodingSlot, encoding, install);
    if (standardLeft < 0 || standardRight < 0) return;
    // Used only by toFontCode here, so no changed character and no item list are needed.
    const EquivalenceContext c{-1, font, manager, kNullObject, install};
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef l = memberAt(leftItems, i), r = memberAt(rightItems, i);
        if (l == kNullObject || r == kNullObject || !isKindOf(l, cls::MEItem) || !isKindOf(r, cls::MEItem)) continue;
        // Both codes must belong to the class pair, whatever the flags say. The two Covers calls
        // after this do heed the flags and decide which side may vary.
        if (!itemCoversCode(l, standardLeft) || !itemCoversCode(r, standardRight)) continue;
        const bool a = send(sel::MEItem::Covers, l, standardLeft);
        const bool b = send(sel::MEItem::Covers, r, standardRight);
        // If both sides vary, every left member is combined with every right one: A, B on the left
        // and V, W on the right give four pairs. If only one side varies, the other keeps the font
        // code it was given; if neither does, nothing is stored.
        if (b) {
            for (const Range& rr : rangesOf(r)) {
                for (int32_t rc = rr.first; rc <= rr.last; ++rc) {
                    const int32_t fr = toFontCode(c, rc);
                    if (fr < 0) continue;
                    if (!a) {
                        storePair(kerning, left, fr, amount, create);
                        continue;
                    }
                    for (const Range& lr : rangesOf(l))
                        for (int32_t lc = lr.first; lc <= lr.last; ++lc) {
                            const int32_t fl = toFontCode(c, lc);
                            if (fl >= 0) storePair(kerning, fl, fr, amount, create);
                        }
                }
            }
        } else if (a) {
            for (const Range& lr : rangesOf(l))
                for (int32_t lc = lr.first; lc <= lr.last; ++lc) {
                    const int32_t fl = toFontCode(c, lc);
                    if (fl >= 0) storePair(kerning, fl, right, amount, create);
                }
        }
    }
}

void addMEItemRange(ObjRef item, int32_t a, int32_t b) {
    a &= 0xFFFF;
    b &= 0xFFFF;
    const int32_t first = std::min(a, b);
    const int32_t last = std::max(a, b);
    if (!checkLimit(item)) return;
    // 65 to 65 gives one entry; 65 to 66 gives two plain entries, which read back as two single
    // codes; 69 to 65 gives 0x10041 and 0x45, read back as 65..69.
    appendEntry(item, last > first + 1 ? first | kItemRangeStart : first);
    if (last > first) appendEntry(item, last);
}

std::string meItemRangeText(ObjRef item) {
    Retained buffer(newMStringWithText(cls::MString, "", 0));
    send(sel::MEItem::GetRangeText, item, buffer.get());
    // The length comes from the string object, so a code 0 in the text does not cut it short. The
    // bytes are copied out before buffer is released.
    return std::string(reinterpret_cast<const char*>(derefObject(buffer.get()) + kMStringTextOffset),
                       static_cast<size_t>(mstringLength(buffer.get())));
}

bool itemCoversCode(ObjRef item, int32_t code) { return code == itemCode(item) || rangesHold(item, code); }

void initMEItemClass(SelectorValue, ClassId) {
    // A second call keeps the set that is already there.
    if (sharedBits()) return;
    // One bit for each 16-bit code. rangesOf and itemCode mask their codes to 16 bits, which keeps
    // mergeRanges inside the set.
    sharedBits() = Retained(sendClass(sel::BitArray::NewWithBits, cls::BitArray, 65536));
}

void registerClass_MEItem(ClassBuilder& b) {
    // The walks reach covers and forEachRange by sending these selectors, so a changed parameter
    // list has to be changed at the senders too.
    b.method(sel::Object::Compare, &compareItems)
        .method(sel::MEItem::AddCode, &addCode)
        .method(sel::MEItem::AddRange, &addRange)
        .method(sel::MEItem::ForEachRange, &forEachRange)
        .method(sel::MEItem::GetRangeText, &getRangeText)
        .method(sel::MEItem::AccessFields, &accessFields)
        .method(sel::MEItem::Covers, &covers)
        .method(sel::MEItem::MergeRanges, &mergeRanges)
        .method(sel::MEItem::NewItem, &newItem);
}
