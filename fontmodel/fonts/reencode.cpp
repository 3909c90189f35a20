// Renumbering a font: its characters move to the codes a recode map gives, and the names copy
// of the target encoding follows them.
//
// A character whose target is taken, or is -1, or that the map lacks, goes to one past the last
// name of the copy (which it then extends, so the next one goes past it), or past everything
// placed when that code is taken; the code it gets is written back into the map, so that
// references, bitmap fonts and kerning follow it. A character that lands past the end of the
// names copy extends the copy with the name it had (or "eec" and its new code), also when its
// code does not change. Without an encoding it goes past the highest code placed (255 at least).
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sorting.h"
#include "fontmodel/selectors.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Renumbering {
    ObjRef recodeMap;
    ObjRef oldEncoding;  // the font's encoding, or null
    ObjRef names;        // the copy of the target encoding, or null
    int32_t namesLast;
    int32_t highest;
    ObjRef table;        // the new character table
};

// The name a character takes along: its name in the old encoding, else "eec" and its new code.
ObjRef carriedName(const Renumbering& r, int32_t code, int32_t newCode) {
    if (r.oldEncoding != kNullObject && code >= 0 && code <= send(sel::Atom::LastIndex, r.oldEncoding))
        return glyphNameAt(r.oldEncoding, code);
    char text[32];
    std::snprintf(text, sizeof text, "eec%ld", static_cast<long>(newCode));
    return internName(text, cls::MName);
}

// Makes index the last entry of the names copy. A plain array keeps spare storage meanwhile, so
// a run of characters past its end does not copy it once per character; trimNames gives the
// spare back.
void extendNames(ObjRef names, int32_t index) {
    if (!isMemberOf(names, cls::OidArray)) {
        send(sel::Atom::SetElementCount, names, index + 1);
        return;
    }
    const int32_t capacity = arrayCapacity(names);
    if (capacity < index + 1) {
        const int64_t grown = std::max<int64_t>(int64_t{index} + 1, capacity + capacity / 2 + 16);
        setArrayStorage(names, static_cast<int32_t>(std::min<int64_t>(grown, int64_t{index} + 65536)));
        if (arrayCapacity(names) < index + 1) return;  // failed without a frame
    }
    setArrayCount(names, index + 1);
}

void trimNames(ObjRef names) {
    if (isMemberOf(names, cls::OidArray) && arrayCapacity(names) != arrayCount(names))
        send(sel::Atom::SetElementCount, names, arrayCount(names));
}

void place(Renumbering& r, int32_t code, ObjRef character, int32_t newCode) {
    if (newCode == -1 || send(sel::LODict::HasKey, r.table, newCode)) {
        // One past the names; past everything placed when that code is taken too (a names copy
        // that cannot grow) or there are no names.
        newCode = r.names != kNullObject ? r.namesLast + 1 : r.highest + 1;
        if (send(sel::LODict::HasKey, r.table, newCode)) newCode = std::max(r.namesLast, r.highest) + 1;
        send(sel::Dict::SetValueForKey, r.recodeMap, code, newCode);
    }
    if (r.names != kNullObject && isKindOf(r.names, cls::OidArray) && newCode > r.namesLast) {
        Retained name(carriedName(r, code, newCode));
        extendNames(r.names, newCode);
        putObjectRef(r.names, newCode, name.get());
        r.namesLast = send(sel::Atom::LastIndex, r.names);
    }
    if (newCode != code) send(sel::GenericCharacter::SetCode, character, newCode);
    send(sel::LODict::SetValueForKey, r.table, newCode, character);
    r.highest = std::max(r.highest, newCode);
}

// The recode map's target for each code of the old table. Both are normally kept by ascending
// key, so one cursor walks the map beside the table; a code not at the cursor is looked up.
class MapCursor {
public:
    MapCursor(ObjRef map, ObjRef table)
        : map_(map),
          walk_(table != kNullObject && sortableOrder(map) == kOrderKeyAscending &&
                sortableOrder(table) == kOrderKeyAscending),
          count_(walk_ ? send(sel::Dict::EntryCount, map) : 0) {}

    bool find(int32_t code, int32_t& target) {
        while (next_ < count_ && wrappedDifferenceSign(dictKeyAt(map_, next_), code) < 0) ++next_;
        if (next_ < count_ && dictKeyAt(map_, next_) == code) {
            target = dictValueAt(map_, next_);
            return true;
        }
        if (!send(sel::Dict::HasKey, map_, code)) return false;
        target = send(sel::Dict::ValueForKey, map_, code);
        return true;
    }

private:
    ObjRef map_;
    bool walk_;
    int32_t count_;
    int32_t next_ = 0;
};

}  // namespace

void fontReencode(SelectorValue, ObjRef self, ObjRef recodeMap, int32_t encodingSlot) {
    const ObjRef oldTable = fontCharacterTable(self);
    const int32_t n = oldTable == kNullObject ? 0 : send(sel::Dict::EntryCount, oldTable);
    // The new table holds as many characters as the old one: it grows once, not every 16.
    int32_t mask = kDictGranularity;
    while (mask < n && mask < (1 << 20)) mask = mask * 2 + 1;
    Retained table(sendClass(sel::Dict::NewWithGranularity, cls::LODict, mask));
    if (!table) return;
    Renumbering r{recodeMap, taggedObjectOf(self, tag::Encoding, cls::Atom), kNullObject, -1, 255, table.get()};
    Retained names;
    if (r.oldEncoding != kNullObject) {
        names = Retained(copyEncodingVector(encodingSlot));
        r.names = names.get();
        r.namesLast = r.names == kNullObject ? -1 : send(sel::Atom::LastIndex, r.names);
    }
    Retained heldOld(oldTable);
    MapCursor mapped(recodeMap, oldTable);
    std::vector<int32_t> unmapped;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t code = dictKeyAt(oldTable, i);
        int32_t target = 0;
        if (mapped.find(code, target))
            place(r, code, dictObjectAt(oldTable, i), target);
        else
            unmapped.push_back(i);
    }
    for (int32_t i : unmapped) place(r, dictKeyAt(oldTable, i), dictObjectAt(oldTable, i), -1);
    setDictGranularity(table.get(), kDictGranularity);
    if (r.names != kNullObject) trimNames(r.names);
    send(sel::Object::SetObject, self, tag::Characters, 0, table.get());
    if (r.oldEncoding != kNullObject && r.names != kNullObject) send(sel::Object::SetObject, self, tag::Encoding, 0, r.names);
    putLong(self, tag::CodeCount, 0, r.highest + 1);
}
