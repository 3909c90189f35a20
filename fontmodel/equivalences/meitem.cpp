#include "fontmodel/equivalences/equivalences.h"

#include "runtime/containers/array.h"
#include "runtime/core/failure.h"

#include <algorithm>

namespace {

void noEquivalences(ObjRef, ObjRef, ObjRef, int32_t) {}
void noKernPair(ObjRef, ObjRef, ObjRef, ObjRef, int32_t, int32_t, Fixed, bool) {}

int32_t entryCount(ObjRef item) { return arrayCount(item); }
int32_t entryAt(ObjRef item, int32_t i) { return readField<int32_t>(item, elementOffset(item, i)); }

void appendEntry(ObjRef item, int32_t entry) {
    const int32_t n = arrayCount(item);
    send(sel::Atom::SetElementCount, item, n + 1);
    if (arrayCount(item) != n + 1) return;
    writeField<int32_t>(item, elementOffset(item, n), entry);
}

bool checkLimit(ObjRef item) {
    if (entryCount(item) <= kItemEntryLimit) return true;
    raiseError(11504, 0x00C80008);
    return false;
}

using RangeFn = void (*)(int32_t, int32_t, void*, ObjRef);

void forEachRange(SelectorValue, ObjRef self, RangeFn fn, void* data) {
    for (int32_t i = 0; i < entryCount(self); ++i) {
        const int32_t entry = entryAt(self, i);
        const int32_t first = entry & 0xFFFF;
        if ((entry & kItemRangeStart) && i + 1 < entryCount(self)) {
            fn(first, entryAt(self, ++i) & 0xFFFF, data, self);
        } else {
            fn(first, first, data, self);
        }
    }
}

bool rangesHold(ObjRef item, int32_t code) {
    for (int32_t i = 0; i < entryCount(item); ++i) {
        const int32_t entry = entryAt(item, i);
        int32_t first = entry & 0xFFFF;
        int32_t last = first;
        if ((entry & kItemRangeStart) && i + 1 < entryCount(item)) last = entryAt(item, ++i) & 0xFFFF;
        if (first > last) std::swap(first, last);
        if (code >= first && code <= last) return true;
    }
    return false;
}

int32_t itemCode(ObjRef item) { return readField<int32_t>(item, kItemCodeOffset); }
int32_t itemFlags(ObjRef item) { return readField<int32_t>(item, kItemFlagsOffset); }

void addCode(SelectorValue, ObjRef self, int32_t code) {
    if (!checkLimit(self)) return;
    appendEntry(self, code & 0xFFFF);
}

void addRange(SelectorValue, ObjRef self, int32_t first, int32_t last) { addMEItemRange(self, first, last); }

void accessFields(SelectorValue, ObjRef self, int32_t* code, Fixed* value, int32_t* flags, bool get) {
    if (get) {
        if (code) *code = itemCode(self) & 0xFFFF;
        if (value) *value = readField<Fixed>(self, kItemValueOffset);
        if (flags) *flags = itemFlags(self);
        return;
    }
    if (code) writeField<int32_t>(self, kItemCodeOffset, *code & 0xFFFF);
    if (value) writeField<Fixed>(self, kItemValueOffset, *value);
    if (flags) writeField<int32_t>(self, kItemFlagsOffset, *flags);
}

bool covers(SelectorValue, ObjRef self, int32_t code) {
    const int32_t flags = itemFlags(self);
    if ((flags & 0x300) && code == itemCode(self)) return true;
    return (flags & 0x200) && rangesHold(self, code);
}

ObjRef newItem(SelectorValue, ClassId id, int32_t code, Fixed value, int32_t flags) {
    ObjRef item = sendClass(sel::Object::New, id);
    if (item == kNullObject) return kNullObject;
    writeField<int32_t>(item, kItemCodeOffset, code & 0xFFFF);
    writeField<Fixed>(item, kItemValueOffset, value);
    writeField<int32_t>(item, kItemFlagsOffset, flags);
    return item;
}

int32_t compareItems(SelectorValue selector, ObjRef self, ObjRef other) {
    if (other == kNullObject || !isKindOf(other, cls::MEItem))
        return sendInherited(cls::MEItem, sel::Object::Compare, self, other);
    const int32_t d = itemCode(self) - itemCode(other);
    return d < 0 ? -1 : d > 0 ? 1 : 0;
}

}  // namespace

EquivalenceHooks& equivalenceHooks() {
    static EquivalenceHooks hooks{&noEquivalences, &noKernPair};
    return hooks;
}

void addMEItemRange(ObjRef item, int32_t a, int32_t b) {
    const int32_t first = std::min(a, b) & 0xFFFF;
    const int32_t last = std::max(a, b) & 0xFFFF;
    if (!checkLimit(item)) return;
    appendEntry(item, last > first + 1 ? first | kItemRangeStart : first);
    if (last > first) appendEntry(item, last);
}

bool itemCoversCode(ObjRef item, int32_t code) { return code == itemCode(item) || rangesHold(item, code); }

void registerClass_MEItem(ClassBuilder& b) {
    b.method(sel::Object::Compare, &compareItems)
        .method(sel::MEItem::AddCode, &addCode)
        .method(sel::MEItem::AddRange, &addRange)
        .method(sel::MEItem::ForEachRange, &forEachRange)
        .method(sel::MEItem::AccessFields, &accessFields)
        .method(sel::MEItem::Covers, &covers)
        .method(sel::MEItem::NewItem, &newItem);
}
