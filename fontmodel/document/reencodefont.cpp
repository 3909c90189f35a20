// Renumbering a font with everything that depends on its codes: the bitmap fonts of its document,
// the references between its characters and its kerning pairs.
//
// Every character's references are checked before anything moves: a reference loop fails the
// whole renumbering with the font untouched, and a reference to a missing character is dropped
// while its code still means that character, before a renumbered character can take the code.
// The kerning pairs are read, not removed, and the new table replaces the old one whole, so a
// failure on the way leaves the old pairs as they were.
#include "fontmodel/document/reencodefont.h"
#include "fontmodel/selectors.h"

#include "fontmodel/document/docmanager.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/dict.h"

namespace {

void forEachCharacter(ObjRef font, auto&& visit) {
    const ObjRef table = fontCharacterTable(font);
    if (table == kNullObject) return;
    Retained held(table);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) visit(dictObjectAt(table, i));
}

int32_t mapped(ObjRef recodeMap, int32_t code) {
    return send(sel::Dict::HasKey, recodeMap, code) ? send(sel::Dict::ValueForKey, recodeMap, code) : code;
}

// Renumbers the character references of a composite and of the composites inside it.
void renumberReferences(ObjRef path, ObjRef recodeMap, int32_t depth) {
    if (depth > 64 || !isKindOf(path, cls::CompPath)) return;
    const ObjRef members = readField<ObjRef>(path, kCompMembersOffset);
    if (members == kNullObject) return;
    Retained held(members);
    const int32_t n = arrayCount(members);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef member{send(sel::Array::ElementAt, members, i)};
        if (member == kNullObject) continue;
        if (isKindOf(member, cls::CharCompPath)) {
            const int32_t code = send(sel::CharCompPath::CharacterCode, member);
            if (send(sel::Dict::HasKey, recodeMap, code))
                renumberReference(member, send(sel::Dict::ValueForKey, recodeMap, code));
        } else {
            renumberReferences(member, recodeMap, depth + 1);
        }
    }
}

}  // namespace

void reencodeFont(ObjRef font, int32_t encodingSlot) {
    if (encodingStartsWithSlot(tagObject(font, tag::Encoding), encodingSlot)) return;
    forEachCharacter(font, [](ObjRef character) { checkCharacterCompositeRefs(character); });
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    Retained oldKerning(taggedObjectOf(font, tag::KerningTable, cls::Kerning));
    Retained newKerning(sendClass(sel::Object::New, cls::Kerning));
    if (!newKerning) return;
    if (document != kNullObject) releaseDocumentCaches(document);
    Retained recodeMap(send(sel::OutlineFont::BuildRecodeMap, font, encodingSlot));
    if (!recodeMap) return;
    send(sel::GenericFont::Reencode, font, recodeMap.get(), encodingSlot);
    if (document != kNullObject) {
        send(sel::ZibDoc::ForEachMember, document, doctag::BitmapFonts, recodeMap.get(), encodingSlot);
        send(sel::ZibDoc::ForEachMember, document, doctag::MoreBitmapFonts, recodeMap.get(), encodingSlot);
    }
    // Every reference gets its new code before any is checked: the check follows references into
    // other characters, and one still holding its old code would name another character, or none,
    // in the new table (a false loop, or a reference dropped as missing).
    forEachCharacter(font, [&](ObjRef character) {
        renumberReferences(taggedObjectOf(character, tag::Outline, cls::GenericCompPath), recodeMap.get(), 0);
    });
    forEachCharacter(font, [](ObjRef character) { checkCharacterCompositeRefs(character); });
    if (oldKerning) {
        uint16_t left = 0, right = 0;
        for (bool more = send(sel::Kerning::FirstPair, oldKerning.get(), &left, &right); more;
             more = send(sel::Kerning::NextPair, oldKerning.get(), &left, &right)) {
            const Fixed amount = send(sel::Kerning::KernValue, oldKerning.get(), int32_t{left}, int32_t{right});
            send(sel::Kerning::SetKernValue, newKerning.get(), mapped(recodeMap.get(), left) & 0xFFFF,
                 mapped(recodeMap.get(), right) & 0xFFFF, amount);
        }
    }
    send(sel::Object::SetObject, font, tag::KerningTable, 0, newKerning.get());
    if (document != kNullObject) send(sel::Dict::PurgeEmpty, document, nullptr);
}
