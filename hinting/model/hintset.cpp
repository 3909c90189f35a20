/*
 * Gives one character's hint set its behaviour: an array object whose slots refer to the lists by
 * kind and whose own fields keep the settings word and the origin. Lists are looked up, checked
 * and made on demand in charHintGetList. Applying settings works from a deep copy: the set's own
 * lists are emptied and refilled in the order the new word asks for, then stem conflicts are
 * marked afresh. The free functions decode the edge bits of the word and name the class of a kind.
 */
#include "hinting/model/hintset.h"

#include <algorithm>

#include "fontmodel/characters/character.h"
#include "hinting/model/hintlists.h"
#include "runtime/containers/array.h"

namespace {

// The copy holds copies of the lists, not the lists themselves.
ObjRef charHintCopy(SelectorValue, ObjRef self) {
    // The array copy at first refers to the source's lists, and the loop swaps each for a copy of
    // its own. Without that, emptying the lists in charHintApplySettings would empty the copy it
    // reads from.
    Retained copy(oidArrayCopy(0, self));
    if (!copy) return kNullObject;
    const int32_t n = arrayCount(copy.get());
    for (int32_t i = 0; i < n; ++i) {
        ObjRef list = kNullObject;
        getObjectRef(copy.get(), i, &list);
        if (list == kNullObject) continue;
        Retained own(send(sel::Object::Copy, list));
        if (!own) return kNullObject;
        putObjectRef(copy.get(), i, own.get());
    }
    return copy.leak();
}

int32_t charHintGetSettings(SelectorValue, ObjRef self) { return readField<int32_t>(self, kCharHintSettingsOffset); }
void charHintSetSettings(SelectorValue, ObjRef self, int32_t settings) {
    writeField<int32_t>(self, kCharHintSettingsOffset, settings);
}
uint16_t charHintGetOrigin(SelectorValue, ObjRef self) { return readField<uint16_t>(self, kCharHintOriginOffset); }
void charHintSetOrigin(SelectorValue, ObjRef self, uint16_t origin) {
    writeField<uint16_t>(self, kCharHintOriginOffset, origin);
}

ObjRef charHintGetList(SelectorValue, ObjRef self, int32_t kind, int32_t flags) {
    if (self == kNullObject || kind < 0 || kind >= kHintListKinds) return kNullObject;
    if (kind >= arrayCount(self)) ensureArrayIndex(self, kind);
    ObjRef list = kNullObject;
    getObjectRef(self, kind, &list);
    // A list of another class (a damaged file) is not this kind's list.
    if (list != kNullObject && classOf(list) != hintListClass(kind)) {
        // Emptying the slot makes the kind count as missing: the code below makes a fresh list, or
        // gives null to a caller that only looks.
        putObjectRef(self, kind, kNullObject);
        list = kNullObject;
    }
    if (list != kNullObject || (flags & 1)) return list;
    NewObject fresh(newObject(hintListClass(kind), 0));
    putObjectRef(self, kind, fresh.get());
    return fresh.take();
}

// Adds every record of source to target in order, edges ordered by the reference when given.
void reorderAndAddHints(ObjRef source, ObjRef target, ObjRef character, int32_t settings, const Fixed* reference,
                        bool farFirst) {
    if (source == kNullObject) return;
    const int32_t n = arrayCount(source);
    HintRecord record;
    for (int32_t i = 0; i < n; ++i) {
        getHint(source, i, record);
        // Only e[0] and e[1] can change places, which fits stems; the serif and diagonal calls
        // pass no reference and keep their edges as they are.
        if (reference) orderEdgesByReference(&record.e[0], &record.e[1], *reference, farFirst);
        addHintOrdered(target, character, settings, record);
    }
}

// Kinds whose bit is clear in settings end up empty, as their old records are not added back: with
// 0x1, lists 0 and 1 are refilled and lists 2 to 4 stay at zero records.
void charHintApplySettings(SelectorValue, ObjRef self, ObjRef character, int32_t settings) {
    writeField<int32_t>(self, kCharHintSettingsOffset, settings);
    FixedRect bounds{};
    if (character != kNullObject) characterBounds(character, &bounds);
    Retained copy(send(sel::Object::Copy, self));
    if (!copy) return;
    for (int32_t kind = 0; kind < kHintListKinds; ++kind) setArrayCount(hintList(self, kind), 0);
    auto old = [&](int32_t kind) { return hintList(copy.get(), kind, false); };
    if (settings & 0x1) {
        const Fixed xRef = xEdgeReference(bounds, settings);
        const Fixed yRef = yEdgeReference(bounds, settings);
        reorderAndAddHints(old(0), hintList(self, 0), character, settings, &xRef, xEdgeFarFirst(settings));
        reorderAndAddHints(old(1), hintList(self, 1), character, settings, &yRef, yEdgeFarFirst(settings));
    }
    if (settings & 0x2) {
        reorderAndAddHints(old(2), hintList(self, 2), character, settings, nullptr, false);
        reorderAndAddHints(old(3), hintList(self, 3), character, settings, nullptr, false);
    }
    if (settings & 0x4) reorderAndAddHints(old(4), hintList(self, 4), character, settings, nullptr, false);
    // Conflict marks depend on which record comes first, so marks from the old order are cleared
    // and worked out again.
    for (int32_t kind = 0; kind < 2; ++kind) {
        ObjRef list = hintList(self, kind, false);
        if (list == kNullObject) continue;
        clearHintConflicts(list);
        markHintConflicts(list);
    }
}

void transformLists(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const int32_t n = arrayCount(self);
    for (int32_t i = 0; i < n; ++i) {
        ObjRef list = kNullObject;
        getObjectRef(self, i, &list);
        if (list != kNullObject) send(sel::Atom::Transform, list, matrix);
    }
}

}  // namespace

ObjRef hintListWithRoom(ObjRef hintSet, int32_t kind, int32_t records) {
    // This look-up also grows the set up to the kind, so the slot exists when the new list is put
    // in below. A list already there is returned without added room.
    const ObjRef list = hintList(hintSet, kind, false);
    if (list != kNullObject || hintSet == kNullObject || kind < 0 || kind >= kHintListKinds) return list;
    const ClassId id = hintListClass(kind);
    NewObject fresh(newObjectWithRoom(id, 0, std::clamp(records, 0, 4096) * elementSizeOf(id)));
    putObjectRef(hintSet, kind, fresh.get());
    return fresh.take();
}

// An out-of-range kind falls to DiagonalHint, so charHintGetList and hintListWithRoom check the
// range first.
ClassId hintListClass(int32_t kind) {
    switch (kind) {
        case 0:
        case 1: return cls::StemHint;
        case 2:
        case 3: return cls::SerifHint;
        default: return cls::DiagonalHint;
    }
}

Fixed xEdgeReference(const FixedRect& bounds, int32_t settings) {
    // Summed in 64 bits, as two 16.16 values can pass the 32-bit range: 20000.0 twice is
    // 2621440000 raw, above 2147483647, yet half of it fits again.
    if (settings & 0x60000) return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(bounds.xmin)} + fixedRaw(bounds.xmax)) / 2));
    return bounds.xmin;
}
// Read together with xEdgeReference: 0x20000 means centre and farther edge first, 0x40000 centre
// and nearer first, 0x80000 left side and nearer first, 0x100000 left side and farther first.
bool xEdgeFarFirst(int32_t settings) { return (settings & 0xC0000) == 0; }
// The y-edge bits work alike, four bits lower. The default word has 0x2000: with bounds from 0 to
// 700 the reference is 350, so of the edges 80 and 0 (distances 270 and 350) 0 comes first.
Fixed yEdgeReference(const FixedRect& bounds, int32_t settings) {
    if (settings & 0x6000) return fixedFromRaw(static_cast<int32_t>((int64_t{fixedRaw(bounds.ymin)} + fixedRaw(bounds.ymax)) / 2));
    return bounds.ymin;
}
bool yEdgeFarFirst(int32_t settings) { return (settings & 0xC000) == 0; }

void registerCharHintSet(ClassBuilder& b) {
    b.method(sel::Object::Copy, &charHintCopy)
        .method(sel::Atom::Transform, &transformLists)
        .method(sel::CharHint::ApplySettings, &charHintApplySettings)
        .method(sel::CharHint::GetSettings, &charHintGetSettings)
        .method(sel::CharHint::SetSettings, &charHintSetSettings)
        .method(sel::CharHint::GetOrigin, &charHintGetOrigin)
        .method(sel::CharHint::SetOrigin, &charHintSetOrigin)
        .method(sel::CharHint::GetList, &charHintGetList);
}
