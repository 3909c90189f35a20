// Renumbering a font: its characters move to the codes a recode map gives, and the names copy
// of the target encoding follows them.
//
// A character whose target is taken, or is -1, or that the map lacks, goes to the first code
// above both the last name of the copy and the highest code placed so far, so it never lands on
// a character placed before it; the code it gets is written back into the map, so that
// references, bitmap fonts and kerning follow it. A character that lands past the end of the
// names copy extends the copy with the name it had (or "eec" and its new code), also when its
// code does not change. Without an encoding the same rule runs on the highest code placed.
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "fontmodel/selectors.h"

#include <algorithm>
#include <cstdio>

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

void place(Renumbering& r, int32_t code, ObjRef character, int32_t newCode) {
    if (newCode == -1 || send(sel::LODict::HasKey, r.table, newCode)) {
        newCode = std::max(r.namesLast, r.highest) + 1;
        send(sel::Dict::SetValueForKey, r.recodeMap, code, newCode);
    }
    if (r.names != kNullObject && isKindOf(r.names, cls::OidArray) && newCode > r.namesLast) {
        Retained name(carriedName(r, code, newCode));
        send(sel::Atom::SetElementCount, r.names, newCode + 1);
        putObjectRef(r.names, newCode, name.get());
        r.namesLast = send(sel::Atom::LastIndex, r.names);
    }
    if (newCode != code) send(sel::GenericCharacter::SetCode, character, newCode);
    send(sel::LODict::SetValueForKey, r.table, newCode, character);
    r.highest = std::max(r.highest, newCode);
}

}  // namespace

void fontReencode(SelectorValue, ObjRef self, ObjRef recodeMap, int32_t encodingSlot) {
    const ObjRef oldTable = fontCharacterTable(self);
    Retained table(sendClass(sel::Object::New, cls::LODict));
    if (!table) return;
    Renumbering r{recodeMap, taggedObjectOf(self, tag::Encoding, cls::Atom), kNullObject, -1, 255, table.get()};
    Retained names;
    if (r.oldEncoding != kNullObject) {
        names = Retained(copyEncodingVector(encodingSlot));
        r.names = names.get();
        r.namesLast = r.names == kNullObject ? -1 : send(sel::Atom::LastIndex, r.names);
    }
    Retained heldOld(oldTable);
    const int32_t n = oldTable == kNullObject ? 0 : send(sel::Dict::EntryCount, oldTable);
    bool unmapped = false;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t code = dictKeyAt(oldTable, i);
        if (!send(sel::Dict::HasKey, recodeMap, code)) {
            unmapped = true;
            continue;
        }
        place(r, code, dictObjectAt(oldTable, i), send(sel::Dict::ValueForKey, recodeMap, code));
    }
    for (int32_t i = 0; unmapped && i < n; ++i) {
        const int32_t code = dictKeyAt(oldTable, i);
        if (send(sel::Dict::HasKey, recodeMap, code)) continue;
        place(r, code, dictObjectAt(oldTable, i), -1);
    }
    send(sel::Object::SetObject, self, tag::Characters, 0, table.get());
    if (r.oldEncoding != kNullObject && r.names != kNullObject) send(sel::Object::SetObject, self, tag::Encoding, 0, r.names);
    putLong(self, tag::CodeCount, 0, r.highest + 1);
}
