/*
 * Builds a text report by walking from the document to its font, then through the character table,
 * outlines, kerning pairs and guides, appending lines to one string. The short form ends after two
 * lines of counts. In the full form one FontUnits, made from the font's two em values, turns the
 * stored Fixed measures into the font's own units.
 */
#include "fontmodel/document/docreport.h"
#include "fontmodel/selectors.h"

#include <cmath>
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

// One call appends at most 255 bytes; snprintf cuts the rest, newline included.
void appendf(std::string& out, const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    out += line;
}

// Values in the font's own units: the outlines are held at the font's UnitsPerEm (the reading em)
// and shown at its UserUnitsPerEm, the em of the font it came from.
struct FontUnits {
    // Stays 1 without a font or when either em is not positive, which also keeps the division from
    // a zero. With 125 held and 1000 own the scale is 8, so a stored 62.5 prints as 500.
    double scale = 1.0;
    explicit FontUnits(ObjRef font) {
        const int32_t held = font == kNullObject ? 0 : tagLong(font, tag::UnitsPerEm);
        const int32_t own = font == kNullObject ? 0 : tagLong(font, tag::UserUnitsPerEm);
        if (held > 0 && own > 0) scale = static_cast<double>(own) / held;
    }
    // Whole numbers as they are, others with two decimals.
    std::string operator()(Fixed value) const {
        const double v = fixedToDouble(value) * scale;
        char text[32];
        // Rounding to hundredths comes before the whole-number test, so 499.999 prints as "500",
        // not "500.00". A tiny negative such as -0.001 rounds to minus zero, which is replaced by
        // 0.0 to avoid printing "-0".
        const double rounded = std::round(v * 100.0) / 100.0;
        if (rounded == std::floor(rounded)) std::snprintf(text, sizeof text, "%.0f", rounded == 0 ? 0.0 : rounded);
        else std::snprintf(text, sizeof text, "%.2f", rounded);
        return text;
    }
};

// A point record's kind as a word: a node by its kind of join, the rest by what they control.
const char* pointKindWord(const PointRecord& p) {
    switch (p.kind) {
    case kPointNode:
        // Tangent is tested first, so a node with both flags reads "tangent".
        if ((p.flags & kPointTangent) != 0) return "tangent";
        if ((p.flags & kPointSmooth) != 0) return "curve";
        return "corner";
    case kPointCubic: return "off-curve";
    case kPointQuadratic: return "off-curve-quadratic";
    case kPointStraight: return "straight-control";
    case kPointJump: return "jump-control";
    default: return "unknown";
    }
}

void describePath(std::string& out, ObjRef path, int32_t depth, const FontUnits& units) {
    // The outline starts at depth 0 and each nested composite adds one; paths below level 32 are
    // left out, which ends the recursion even if a composite contains itself.
    if (depth > 32 || path == kNullObject) return;
    if (isKindOf(path, cls::GenericCompPath)) {
        const ObjRef members = send(sel::GenericCompPath::Members, path);
        const int32_t n = members == kNullObject ? 0 : arrayCount(members);
        for (int32_t i = 0; i < n; ++i)
            describePath(out, ObjRef{send(sel::Array::ElementAt, members, i)}, depth + 1, units);
        return;
    }
    if (!isKindOf(path, cls::PointArray)) return;
    // Control points are counted too, so the number equals the point lines that follow.
    const int32_t n = send(sel::PointArray::StoredPointCount, path);
    appendf(out, "  path %d closed %d\n", n, send(sel::GenericPath::IsClosed, path) ? 1 : 0);
    for (int32_t i = 0; i < n; ++i) {
        PointRecord p{};
        send(sel::PointArray::GetPointAt, path, i, &p);
        // The temporary strings live until the end of the full statement, so the pointers stay
        // valid while appendf copies them.
        appendf(out, "   %s %s %s\n", units(p.x).c_str(), units(p.y).c_str(), pointKindWord(p));
    }
}

}  // namespace

std::string describeDocument(ObjRef document, bool full) {
    std::string out;
    const ObjRef font = documentFont(document);
    int32_t bitmapFonts = 0;
    // Bitmap fonts are spread over two lists; an absent one adds nothing.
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
    // Without a font even the full report stops here, guides included, as there are no units to
    // express them in.
    if (!full || font == kNullObject) return out;
    const FontUnits units(font);
    appendf(out, "units per em %d\n", tagLong(font, tag::UserUnitsPerEm));
    for (int32_t i = 0; i < characters; ++i) {
        const ObjRef character = dictObjectAt(table, i);
        appendf(out, "character %d width %s\n", dictKeyAt(table, i), units(tagFixed(character, tag::Width)).c_str());
        describePath(out, characterOutline(character), 0, units);
    }
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject) {
        uint16_t left = 0, right = 0;
        // FirstPair and NextPair fill left and right and return false when no pair is left, so an
        // empty table prints nothing.
        for (bool more = send(sel::Kerning::FirstPair, kerning, &left, &right); more;
             more = send(sel::Kerning::NextPair, kerning, &left, &right))
            appendf(out, "kern %d %d %s\n", left, right,
                    units(send(sel::Kerning::KernValue, kerning, int32_t{left}, int32_t{right})).c_str());
    }
    // These guides belong to the document's guides character; guides held by ordinary characters
    // are not reported.
    const ObjRef guidesCharacter = tagObject(document, doctag::GuidesCharacter);
    const ObjRef guides = guidesCharacter == kNullObject ? kNullObject
                                                         : taggedObjectOf(guidesCharacter, tag::Guides, cls::Guidelines);
    if (guides != kNullObject) {
        const int32_t n = arrayCount(guides);
        appendf(out, "guides %d horizontal %d vertical %d\n", n, horizontalGuideCount(guides), verticalGuideCount(guides));
        for (int32_t i = 0; i < n; ++i) appendf(out, " guide %s\n", units(readField<Fixed>(guides, elementOffset(guides, i))).c_str());
    }
    return out;
}
