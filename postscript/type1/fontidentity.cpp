/*
 * Reduces a font's glyphs to one 32-bit number by hashing each character on its own and adding up
 * the results. Every length is first brought to thousandths of the em and rounded, then fed word
 * by word into a running hash. A character that places another one hashes that glyph in turn, with
 * the same em. Values already stored match only while the words fed in and their order stay as
 * they are.
 */
#include "postscript/type1/fontidentity.h"

#include <cmath>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transformrecord.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/core/fixed.h"
#include "postscript/selectors.h"

namespace {

// FNV-1a over the bytes of 64-bit words.
struct Digest {
    uint32_t value = 2166136261u;
    void add(int64_t word) {
        for (int i = 0; i < 8; ++i) {
            // Low byte first by shifting, so the result does not depend on the machine's byte
            // order.
            value ^= static_cast<uint8_t>(word >> (8 * i));
            value *= 16777619u;
        }
    }
};

}  // namespace

namespace {

// One character's width and outline, coordinates in thousandths of the em; a reference counts
// by its placement and the glyph it places (one level deep), not by its code, which re-encoding
// changes.
uint32_t characterDigest(ObjRef font, ObjRef character, double em, int depth) {
    Digest d;
    // With an em of 2048, a width of 1024 becomes 500.
    const auto units = [&](Fixed v) { return static_cast<int64_t>(std::llround(fixedToDouble(v) * 1000.0 / em)); };
    d.add(units(tagFixed(character, tag::Width)));
    const ObjRef members = compositeMembers(characterOutline(character));
    for (int32_t k = 0; members != kNullObject && k < arrayCount(members); ++k) {
        ObjRef member = kNullObject;
        getObjectRef(members, k, &member);
        if (member == kNullObject) continue;
        if (isKindOf(member, cls::CharCompPath)) {
            TransformRecord m[2];
            send(sel::CharCompPath::GetTransforms, member, &m[0], &m[1]);
            for (int32_t c = 0; c < kCoefficientCount; ++c)
                d.add(std::llround(m[0].valueAt(c) * (c >= kCoefTx ? 1000.0 / em : 1000.0)));
            // At depth 1 nothing further is looked up, so characters that place each other cannot
            // recurse forever.
            const ObjRef placed = depth > 0 ? kNullObject : characterForCode(font, send(sel::CharCompPath::CharacterCode, member));
            d.add(placed == kNullObject ? 0 : characterDigest(font, placed, em, depth + 1));
        } else if (isKindOf(member, cls::PointArray)) {
            const int32_t n = storedPointCount(member);
            // The count goes in first, so the same points split differently between paths hash
            // differently.
            d.add(n);
            for (int32_t j = 0; j < n; ++j) {
                const PointRecord p = readPointRecord(member, j);
                d.add(units(p.x));
                d.add(units(p.y));
                d.add(p.kind == kPointNode);
            }
        }
    }
    return d.value;
}

}  // namespace

uint32_t glyphDigest(ObjRef font) {
    const Fixed emFixed = tagFixed(font, tag::UnitsPerEm);
    // A missing or non-positive em counts as 1000, which keeps the divisions valid.
    const double em = emFixed > 0 ? fixedToDouble(emFixed) : 1000.0;
    // A sum, so that the characters' codes and order do not count.
    uint32_t sum = 0;
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    const int32_t count = table == kNullObject ? 0 : send(sel::Dict::EntryCount, table);
    for (int32_t i = 0; i < count; ++i) {
        const ObjRef character = dictObjectAt(table, i);
        // Unsigned addition wraps modulo 2^32; a font without characters gives 0.
        if (character != kNullObject) sum += characterDigest(font, character, em, 0);
    }
    return sum;
}
