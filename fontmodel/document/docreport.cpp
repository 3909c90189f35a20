#include "fontmodel/document/docreport.h"
#include "fontmodel/selectors.h"

#include <cstdio>

#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/guides/guidelines.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/layout.h"

namespace {

void appendf(std::string& out, const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    out += line;
}

void describePath(std::string& out, ObjRef path, int32_t depth) {
    if (depth > 32 || path == kNullObject) return;
    if (isKindOf(path, cls::GenericCompPath)) {
        const ObjRef members = send(sel::GenericCompPath::Members, path);
        const int32_t n = members == kNullObject ? 0 : arrayCount(members);
        for (int32_t i = 0; i < n; ++i) describePath(out, ObjRef{send(sel::Array::ElementAt, members, i)}, depth + 1);
        return;
    }
    if (!isKindOf(path, cls::PointArray)) return;
    const int32_t n = send(sel::PointArray::StoredPointCount, path);
    appendf(out, "  path %d closed %d\n", n, send(sel::GenericPath::IsClosed, path) ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) {
        PointRecord p{};
        send(sel::PointArray::GetPointAt, path, i, &p);
        appendf(out, "   %d %d %d\n", p.x, p.y, p.kind);
    }
}

}  // namespace

std::string describeDocument(ObjRef document, bool full) {
    std::string out;
    const ObjRef font = documentFont(document);
    int32_t bitmapFonts = 0;
    for (int32_t tag : {doctag::BitmapFonts, doctag::MoreBitmapFonts}) {
        const ObjRef list = taggedObjectOf(document, tag, cls::MList);
        if (list != kNullObject) bitmapFonts += send(sel::MList::ObjectCount, list);
    }
    char name[kTaggedStringCapacity] = "";
    if (font != kNullObject) getTaggedString(font, tag::FontName, name);
    const ObjRef table = font == kNullObject ? kNullObject : fontCharacterTable(font);
    const int32_t characters = table == kNullObject ? 0 : send(sel::Dict::EntryCount, table);
    appendf(out, "fonts %d\n", (font != kNullObject ? 1 : 0) + bitmapFonts);
    appendf(out, "font \"%s\" characters %d bitmap fonts %d\n", name, characters, bitmapFonts);
    if (!full || font == kNullObject) return out;
    for (int32_t i = 0; i < characters; ++i) {
        const ObjRef character = dictObjectAt(table, i);
        appendf(out, "character %d width %d\n", dictKeyAt(table, i), tagFixed(character, tag::Width));
        describePath(out, characterOutline(character), 0);
    }
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject) {
        uint16_t left = 0, right = 0;
        for (bool more = send(sel::Kerning::FirstPair, kerning, &left, &right); more;
             more = send(sel::Kerning::NextPair, kerning, &left, &right))
            appendf(out, "kern %d %d %d\n", left, right,
                    send(sel::Kerning::KernValue, kerning, int32_t{left}, int32_t{right}));
    }
    const ObjRef guidesCharacter = tagObject(document, doctag::GuidesCharacter);
    const ObjRef guides = guidesCharacter == kNullObject ? kNullObject
                                                         : taggedObjectOf(guidesCharacter, tag::Guides, cls::Guidelines);
    if (guides != kNullObject) {
        const int32_t n = arrayCount(guides);
        appendf(out, "guides %d horizontal %d vertical %d\n", n, horizontalGuideCount(guides), verticalGuideCount(guides));
        for (int32_t i = 0; i < n; ++i) appendf(out, " guide %d\n", readField<Fixed>(guides, elementOffset(guides, i)));
    }
    return out;
}
