/*
 * Turns an open outline font into a complete TrueType file held in memory and, on the file-writing
 * route, commits it to an output file or a Macintosh resource file. writeTrueTypeFont drives the
 * work over one shared TrueTypeWriterState: it seeds 'head' and 'hhea', makes the names, programs
 * and control values, then lets GlyphPass hand out glyph indexes while it fills offsets, metrics,
 * glyph names and code maps. The tables built from those lists can only follow the pass, and
 * 'head', 'hhea' and 'maxp' are turned into bytes last because earlier steps still change their
 * fields. assembleFont finally lays out the directory, alignment and checksums.
 */
#include "fontfiles/truetype/ttwriter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "fontfiles/truetype/cvttrailer.h"
#include "fontfiles/truetype/glyphdata.h"
#include "fontfiles/truetype/sfntbytes.h"
#include "fontfiles/truetype/sfntimport.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/characters/duplicate.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/values/units.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/operations.h"
#include "hinting/truetype/glyphbuild.h"
#include "hinting/truetype/glyphinstructions.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/core/textutil.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"
#include "platform/base/tbxmemory.h"

namespace {

// Packs four characters into a big-endian word, so comparing tags as numbers orders them as their
// bytes do: "head" gives 0x68656164. The parameter type accepts only four characters and the
// terminator, so a short tag needs its trailing space, as in "cvt ".
constexpr uint32_t tagOf(const char (&t)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// The tables produced here. isExtraTrueTypeTable tests against this list, which keeps a table
// carried over from an import from standing in the directory beside one of the same tag made by
// the writer; a table added to the writer belongs here too.
constexpr uint32_t kOwnTags[] = {tagOf("cmap"), tagOf("glyf"), tagOf("head"), tagOf("hhea"), tagOf("hmtx"), tagOf("loca"),
                                 tagOf("maxp"), tagOf("name"), tagOf("post"), tagOf("cvt "), tagOf("fpgm"), tagOf("hdmx"),
                                 tagOf("kern"), tagOf("OS/2"), tagOf("prep"), tagOf("PCLT")};

// 66 years with 17 leap days are 24,107 days, and 24,107 * 86,400 gives this number. It moves a
// time counted from 1970 to the 1904 epoch of the 'head' dates.
constexpr int64_t kSecondsFrom1904To1970 = 2082844800;
constexpr int32_t kMacStandardSlot = 8;
constexpr int32_t kMacintoshSlot = 4;
constexpr int32_t kStandardGlyphNames = 258;
// A subtable's length is a 16-bit field: 14 bytes of header and 6 a pair. That gives 65,521 / 6 =
// 10,920 pairs, and 10,920 * 6 + 14 = 65,534 still fits.
constexpr int32_t kMaxKernPairsPerSubtable = (0xFFFF - 14) / 6;
constexpr int64_t kLastUnicode = 0x10FFFF;
// Name records hold 16-bit offsets and lengths, so no string may start or end past this point of
// the storage.
constexpr size_t kMaxNameStorage = 0xFFFF;

// A value of the font in font units, which must fit 16 bits: what names it goes with the failure.
int16_t fontUnits(Fixed value, int32_t culprit) {
    // The scaled value is tested as a double before the conversion to 16 bits, where an overflow
    // could no longer be seen. With 1000 internal and 2048 user units per em, 500 becomes 1024.
    // The comparison is written negated so that a NaN fails it as well.
    const double units = fixedToDouble(value) * fixedToDouble(userUnitsPerEm()) / fixedToDouble(internalUnitsPerEm());
    if (!(std::fabs(units) <= 32767.5)) {
        raiseError(kErrTrueTypeLimit, culprit);
        return 0;
    }
    return toUserUnitsShort(value);
}

std::string objectText(ObjRef object) {
    char buffer[256] = "";
    copyObjectText(object, buffer);
    return buffer;
}

std::string taggedText(ObjRef object, int32_t tagNumber) {
    char buffer[kTaggedStringCapacity + 1] = "";
    getTaggedString(object, tagNumber, buffer);
    return buffer;
}

std::string fontInfoText(ObjRef font, int32_t code) {
    char buffer[kFontInfoTextCapacity] = "";
    getFontInfo(font, code, buffer);
    return buffer;
}

std::string resourceText(int16_t list, int16_t item) {
    char buffer[256] = "";
    getIndexedString(buffer, list, item);
    return buffer;
}

ObjRef characterAt(ObjRef font, int32_t code) {
    return send(sel::GenericFont::CharacterForCode, font, code, nullptr, false);
}

// ---- Glyph pass ----

struct GlyphPass {
    // The pass writes straight into the writer's state. For each glyph it adds one entry to the
    // metrics, the 'post' indexes, 'loca' and info, so position i in each of these lists speaks of
    // glyph i.
    TrueTypeWriterState& s;
    ObjRef font;
    std::vector<uint8_t> glyf;
    // Composites written with character codes, resolved after 'loca'.
    std::vector<std::pair<uint16_t, CompositeGlyph>> composites;
    // What each glyph holds, for the composite totals: its contour and point counts (simple) or
    // its components (composite), and its box.
    struct GlyphInfo {
        // A fresh record describes an empty glyph, which is why emitEmpty can push a default one.
        // Empty glyphs are left out of composite boxes and add nothing to the composite totals.
        bool composite = false;
        bool empty = true;
        uint16_t points = 0, contours = 0;
        int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    };
    std::vector<GlyphInfo> info;
    // The index in composites of each glyph's entry (-1: none), made once the pass is over.
    std::vector<int32_t> compositeAt;

    // Gives null for a simple glyph, and for any glyph until resolveComposites has filled
    // compositeAt. The pointer leads into the composites vector, so nothing may be added to that
    // vector while it is held.
    CompositeGlyph* compositeOf(uint16_t glyph) {
        const int32_t at = glyph < compositeAt.size() ? compositeAt[glyph] : -1;
        return at >= 0 ? &composites[static_cast<size_t>(at)].second : nullptr;
    }

    void addMetrics(uint16_t advance, int16_t lsb) { s.metrics.push_back({advance, lsb}); }

    // The right bearing is what the advance leaves after the left bearing and the box width. An
    // advance of 600, a left bearing of 50 and a box from 50 to 550 give 600 - (50 + 500) = 50 and
    // an extent of 550. The sums are made in 32 bits because an advance may pass 32,767.
    void widenExtremes(uint16_t advance, int16_t lsb, int16_t xMin, int16_t yMin, int16_t xMax, int16_t yMax) {
        s.head.xMin = std::min(s.head.xMin, xMin);
        s.head.yMin = std::min(s.head.yMin, yMin);
        s.head.xMax = std::max(s.head.xMax, xMax);
        s.head.yMax = std::max(s.head.yMax, yMax);
        s.hhea.minLeftSideBearing = std::min<int16_t>(s.hhea.minLeftSideBearing, lsb);
        s.hhea.minRightSideBearing =
            std::min<int32_t>(s.hhea.minRightSideBearing, static_cast<int32_t>(advance) - (lsb + xMax - xMin));
        s.hhea.xMaxExtent = static_cast<int16_t>(std::max<int32_t>(s.hhea.xMaxExtent, lsb + (xMax - xMin)));
    }

    // The glyph being written has the index s.glyphCount until this call, so both emit functions
    // call it last. The count is a 16-bit value and must not wrap, since a wrapped count would
    // hand out indexes already in use.
    void countGlyph() {
        if (s.glyphCount == 0xFFFF) {
            raiseError(kErrTrueTypeLimit, s.currentCode);
            return;
        }
        ++s.glyphCount;
    }

    // Keeps each glyph's start on an even offset. It has to run before the offset is pushed to
    // 'loca', or the padding would count as the first byte of the next glyph.
    void padGlyf() {
        if (glyf.size() % 2) glyf.push_back(0);
    }

    // A glyph without outline data.
    void emitEmpty(uint16_t advance, uint16_t postIndex) {
        addMetrics(advance, 0);
        s.postIndexes.push_back(postIndex);
        s.hhea.advanceWidthMax = std::max(s.hhea.advanceWidthMax, advance);
        ++s.hhea.numberOfHMetrics;
        ++s.maxp.numGlyphs;
        padGlyf();
        // Nothing is appended to glyf after this offset, so the next entry of 'loca' repeats it;
        // two equal neighbours are how a reader sees a glyph without data.
        s.loca.push_back(static_cast<uint32_t>(glyf.size()));
        info.push_back({});
        countGlyph();
    }

    // A composite of the character when every member is a reference that only moves once the
    // tiny fractions of its matrix are cleared.
    static void clearTinyFractions(TransformRecord& m) {
        // Only the four scale coefficients are cleaned, not the translation. A fraction below
        // 0x100 raw units (1/256) is dropped: 0x00010080 becomes 0x00010000, while 0x00010200
        // stays. Without this, rounding dust left in a matrix would stop a plain move from
        // counting as one.
        for (int i = kCoefA; i <= kCoefD; ++i) {
            Fixed v = m.fixedAt(i);
            const auto bits = static_cast<uint32_t>(fixedRaw(v));
            if ((bits & 0xFFFF) < 0x100) v = fixedFromRaw(static_cast<int32_t>(bits & 0xFFFF0000u));
            m.setFixed(i, v);
        }
        updateMatrixFlags(m, true);
    }

    static bool referenceTransform(ObjRef member, TransformRecord& m) {
        // Brings a reference's matrix to the fixed form that fixedAt is read from, and gives false
        // when it cannot. isCompositeCharacter checks that answer for each member, which is why
        // buildComposite can call this again without looking at it.
        m = identityMatrix;
        send(sel::CharCompPath::GetTransforms, member, &m, static_cast<TransformRecord*>(nullptr));
        if (m.isFullForm()) return false;
        if (m.isFloatForm() && !convertMatrixToFixed(m, true)) return false;
        clearTinyFractions(m);
        return true;
    }

    bool isCompositeCharacter(ObjRef character) {
        // All members must be references to characters, and each may only move its character. One
        // drawn path, or one scaled or rotated reference, makes the answer false, and
        // emitCharacterGlyph then writes the character as a simple glyph from a split copy. A
        // character without members is no composite either.
        if (!send(sel::Object::HasReferences, character)) return false;
        ObjRef members = compositeMembers(characterOutline(character));
        if (members == kNullObject || arrayCount(members) == 0) return false;
        for (int32_t i = 0; i < arrayCount(members); ++i) {
            ObjRef member = kNullObject;
            getObjectRef(members, i, &member);
            if (member == kNullObject || !isKindOf(member, cls::CharCompPath)) return false;
            TransformRecord m;
            if (!referenceTransform(member, m) || !isTranslationOnly(m)) return false;
        }
        return true;
    }

    CompositeGlyph buildComposite(ObjRef character) {
        // To be called only for a character that isCompositeCharacter accepted: members are
        // neither tested for null nor for their class here.
        CompositeGlyph g;
        ObjRef members = compositeMembers(characterOutline(character));
        for (int32_t i = 0; i < arrayCount(members); ++i) {
            ObjRef member = kNullObject;
            getObjectRef(members, i, &member);
            TransformRecord m;
            referenceTransform(member, m);
            GlyphComponent c;
            // The referenced character may not have a glyph index yet, so the component carries
            // its character code for now and the flag marks it so. resolveComposites puts the
            // index in and takes the flag off.
            c.flags = kComponentCharacterCode;
            c.glyphIndex = static_cast<uint16_t>(send(sel::CharCompPath::CharacterCode, member));
            c.a = m.fixedAt(kCoefA);
            c.b = m.fixedAt(kCoefB);
            c.c = m.fixedAt(kCoefC);
            c.d = m.fixedAt(kCoefD);
            // The offsets are the translation in the component's own scale.
            auto mag = [](Fixed v) { const int64_t r = fixedRaw(v); return r < 0 ? -r : r; };
            // Each offset is divided by the larger coefficient of its pair, doubled when the two
            // magnitudes compared differ by less than 33 raw units. For a pure move a and d are
            // 0x10000 and b and c are 0, so both scales are 0x10000, neither is doubled, and the
            // offsets come out as the translation itself.
            int64_t sx = std::max(mag(c.a), mag(c.b));
            if (std::llabs(mag(c.a) - mag(c.c)) < 33) sx *= 2;
            int64_t sy = std::max(mag(c.c), mag(c.d));
            if (std::llabs(mag(c.b) - mag(c.d)) < 33) sy *= 2;
            // The product is formed in 64 bits: a raw value times 65,536 passes 32 bits as soon as
            // the value reaches half a unit.
            auto over = [](Fixed v, int64_t scale) { return fixedFromRaw(static_cast<int32_t>(int64_t{fixedRaw(v)} * 65536 / scale)); };
            const Fixed tx = sx > 0 ? over(m.fixedAt(kCoefTx), sx) : 0;
            const Fixed ty = sy > 0 ? over(m.fixedAt(kCoefTy), sy) : 0;
            c.argument1 = fontUnits(tx, s.currentCode);
            c.argument2 = fontUnits(ty, s.currentCode);
            g.components.push_back(c);
        }
        return g;
    }

    void emitCharacterGlyph(int32_t code, ObjRef character, ObjRef glyphName) {
        // Kept in the state so that a failure deeper down, such as an offset that does not fit in
        // buildComposite, can name the character it belongs to.
        s.currentCode = code;
        // A code that already has a glyph is left alone. This lets run offer the same character
        // twice, first in Macintosh order and then by font code, and keeps characters away from
        // the codes run has given to glyphs 1 to 3. The .notdef comes in with code -1 and passes
        // the test.
        if (code >= 0 && mapToGlyphIndex(s, code) != 0) return;
        // One step a glyph: the progress window moves, and a cancel stops the write here.
        stepProgress(0, 1);
        bool composite = false;
        TrueTypeGlyph simple;
        CompositeGlyph compound;
        if (isCompositeCharacter(character)) {
            composite = true;
            compound = buildComposite(character);
        } else {
            ObjRef source = character;
            Retained copy;
            // References that do more than move are split into plain outlines on a duplicate, so
            // the font's own character keeps its references. The duplicate is hinted here because
            // the hints of the whole font were made before it existed. It is held by copy until
            // the function returns, as source only borrows it.
            if (send(sel::Object::HasReferences, character)) {
                copy = Retained(duplicateCharacter(character));
                if (!copy) return;
                putLong(copy.get(), tag::Code, 0, -1);
                bool all = false;
                splitCharacterComposites(copy.get(), &all);
                if (s.flags & (kTrueTypeAutoHint | kTrueTypeAutoHintGlyphs)) autoHintCharacter(copy.get());
                source = copy.get();
            }
            ObjRef members = compositeMembers(characterOutline(source));
            // A character without outlines still gets an empty glyph with its own width, except
            // the space: glyph 3 stands for it already.
            if (members == kNullObject || arrayCount(members) == 0) {
                if (s.currentCode == s.spaceOutputCode && s.spaceOutputCode >= 0) return;
            } else if (!buildTrueTypeGlyph(source, s, simple)) {
                return;
            }
        }
        // The returns that quietly leave a character out all come before this point. From here on
        // the per-glyph lists grow, and they must all grow together.
        if (code >= 0) {
            s.primaryCodes[code] = s.glyphCount;
            int64_t windows = -1;
            // A symbol font puts its codes in the range from 0xF000: code 65 becomes 0xF041, and
            // codes below 32 get no Windows code. Otherwise a Unicode value stored on the
            // character goes before the one its glyph name stands for. With neither, the glyph is
            // reachable only through primaryCodes.
            if (s.flags & kTrueTypeSymbol) {
                if (code >= 32) windows = code | 0xF000;
            } else if (hasTag(character, tag::Unicode)) {
                windows = static_cast<uint32_t>(tagLong(character, tag::Unicode));
            } else if (glyphName != kNullObject) {
                const int32_t u = unicodeForGlyphName(glyphName);
                if (u >= 0) windows = u;
            }
            if (windows >= 0 && windows <= kLastUnicode) {
                const auto w = static_cast<uint32_t>(windows);
                s.windowsCodes[w] = s.glyphCount;
                s.firstWindowsCode = std::min(s.firstWindowsCode, w);
                s.lastWindowsCode = std::max(s.lastWindowsCode, w);
            }
        }
        // A name of the standard Macintosh set is stored as its index alone. Any other name is
        // appended to postNames and numbered from 258 on, so the first extra name is 258 and the
        // second 259. The order of the strings is therefore the order of their numbers.
        const int32_t standard = glyphName != kNullObject ? standardIndexOf(glyphName) : -1;
        if (code < 0) {
            s.postIndexes.push_back(0);  // .notdef
        } else if (standard >= 0) {
            s.postIndexes.push_back(static_cast<uint16_t>(standard));
        } else if (kStandardGlyphNames + s.extraNameCount > 32767) {
            // Indexes past 32,767 are reserved: the glyph goes unnamed.
            s.postIndexes.push_back(0);
        } else {
            // A character without a name object is named after its code, such as c300. The name
            // follows a length byte, hence the cut at 255.
            std::string name = glyphName != kNullObject ? objectText(glyphName) : "c" + std::to_string(code);
            if (name.size() > 255) name.resize(255);
            s.postNames.push_back(static_cast<char>(name.size()));
            s.postNames += name;
            s.postIndexes.push_back(static_cast<uint16_t>(kStandardGlyphNames + s.extraNameCount));
            ++s.extraNameCount;
        }
        const Fixed width = tagFixed(character, tag::Width);
        if (width < 0) {
            raiseError(kErrTrueTypeLimit, code);
            return;
        }
        const auto advance = static_cast<uint16_t>(fontUnits(width, code));
        GlyphInfo gi;
        if (composite) {
            gi.composite = true;
            gi.empty = compound.components.empty();
            gi.xMin = compound.xMin, gi.yMin = compound.yMin, gi.xMax = compound.xMax, gi.yMax = compound.yMax;
        } else {
            gi.empty = simple.numberOfContours <= 0;
            gi.contours = static_cast<uint16_t>(std::max<int16_t>(simple.numberOfContours, 0));
            gi.points = static_cast<uint16_t>(simple.points.size());
            gi.xMin = simple.xMin, gi.yMin = simple.yMin, gi.xMax = simple.xMax, gi.yMax = simple.yMax;
        }
        // The left side bearing is the left edge of the box, so the outline needs no shift. A
        // composite's box is not known yet; resolveComposites sets its bearing later.
        const int16_t lsb = gi.xMin;
        addMetrics(advance, lsb);
        s.hhea.advanceWidthMax = std::max(s.hhea.advanceWidthMax, advance);
        ++s.hhea.numberOfHMetrics;
        // Extremes of composites are taken once their boxes are known.
        if (!gi.empty && !composite) widenExtremes(advance, lsb, gi.xMin, gi.yMin, gi.xMax, gi.yMax);
        ++s.maxp.numGlyphs;
        padGlyf();
        s.loca.push_back(static_cast<uint32_t>(glyf.size()));
        if (composite) {
            if (!gi.empty) {
                // These bytes only hold the place: the components still carry character codes and
                // the box is unset. resolveComposites encodes the glyph again and copies it over
                // them, so both encodings must have the same length.
                composites.emplace_back(s.glyphCount, compound);
                writeCompositeGlyph(glyf, compound);
            }
        } else if (simple.numberOfContours > 0) {
            s.maxp.maxContours = std::max<uint16_t>(s.maxp.maxContours, gi.contours);
            s.maxp.maxPoints = std::max<uint16_t>(s.maxp.maxPoints, gi.points);
            writeSimpleGlyph(glyf, simple);
        }
        info.push_back(gi);
        countGlyph();
    }

    int32_t standardIndexOf(ObjRef name) {
        // Anything outside the 258 standard names gives -1, because an index of 258 or more would
        // point into the extra names of 'post'.
        const int32_t index = codeForGlyphName(name, kMacStandardSlot);
        return index >= 0 && index < kStandardGlyphNames ? index : -1;
    }

    void emitNotdef() {
        // The .notdef takes the common width in a monospaced font, so that it does not break the
        // fixed pitch, and half an em otherwise. The margin is an eighth of that: with an em of
        // 1000 the width is 500 and d is 62.5, the outer box runs from 62.5 to 437.5 and the inner
        // one from 125 to 375.
        const Fixed em = tagFixed(font, tag::UnitsPerEm);
        const Fixed w = (s.monospaced && s.commonWidth >= 0) ? s.commonWidth : fixedShiftRight(em, 1);
        const Fixed d = fixedShiftRight(w, 3);
        const Fixed asc = tagFixed(font, tag::Ascent);
        Retained ch(newCharacter(cls::OutlineCharacter, -1, font));
        if (!ch) return;
        putFixed(ch.get(), tag::Width, 0, w);
        auto rectangle = [&](std::initializer_list<std::pair<Fixed, Fixed>> points) {
            NewObject path(sendClass(sel::Object::New, cls::CubicPath));
            bool first = true;
            for (auto [x, y] : points) {
                if (first) send(sel::PointArray::AddCornerPoint, path.get(), x, y);
                else send(sel::PointArray::AddLineTo, path.get(), x, y);
                first = false;
            }
            send(sel::GenericPath::SetClosed, path.get(), true);
            send(sel::Atom::Append, compositeMembers(characterOutline(ch.get())), path.get());
            path.take();  // the outline holds it
        };
        // The outer rectangle runs clockwise and the inner one counterclockwise. The opposite
        // directions make the inner one a hole under a nonzero winding fill.
        rectangle({{d, Fixed{}}, {d, asc}, {w - d, asc}, {w - d, Fixed{}}});
        rectangle({{2 * d, d}, {w - 2 * d, d}, {w - 2 * d, asc - d}, {2 * d, asc - d}});
        if (s.flags & (kTrueTypeAutoHint | kTrueTypeAutoHintGlyphs)) autoHintCharacter(ch.get());
        emitCharacterGlyph(-1, ch.get(), kNullObject);
    }

    void run();
    void resolveComposites();
    void totals(uint16_t glyph, int32_t depth, uint32_t& points, uint32_t& contours, uint32_t& elements,
                uint32_t& depthOut, std::vector<uint8_t>& visiting);
    void compositeBox(uint16_t glyph, int32_t depth, std::vector<uint8_t>& state);
};

void GlyphPass::run() {
    s.characters = taggedObjectOf(font, tag::Characters, cls::LODict);
    const ObjRef table = s.characters;
    const int32_t entries = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    // The common width: the first character's, kept while every other has it too.
    for (int32_t i = 0; i < entries; ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject) continue;
        const Fixed width = tagFixed(character, tag::Width);
        if (s.commonWidth < 0 && s.monospaced) s.commonWidth = width;
        else if (width != s.commonWidth) s.monospaced = false;
    }
    emitNotdef();
    // Index 0 must be taken even when the .notdef could not be made. Otherwise the three glyphs
    // below would move down by one, and the numbers written into the code maps would point at the
    // wrong glyphs.
    if (s.glyphCount == 0) emitEmpty(0, 0);
    // The space's width, and glyphs 1 to 3.
    Retained spaceName(namePoolIntern(cls::MName, "space"));
    // The space is looked up by name in the font's own encoding, with 32 as a fallback. Without a
    // space character its width is half the em.
    int32_t spaceCode = codeForGlyphName(spaceName.get(), kFontEncodingSlot);
    if (spaceCode < 0) spaceCode = 32;
    const ObjRef space = characterAt(font, spaceCode);
    const uint16_t spaceWidth = space != kNullObject ? static_cast<uint16_t>(fontUnits(tagFixed(space, tag::Width), spaceCode))
                                                     : static_cast<uint16_t>(fontUnits(tagFixed(font, tag::UnitsPerEm), spaceCode) >> 1);
    const uint32_t windowsSpace =
        (space != kNullObject && hasTag(space, tag::Unicode)) ? static_cast<uint32_t>(tagLong(space, tag::Unicode)) & 0xFFFF : 32;
    // Glyphs 1 to 3 have fixed places: 1 has no width, 2 and 3 have the width of the space. Their
    // 'post' indexes equal their glyph indexes, which postTable needs for the standard order.
    emitEmpty(0, 1);
    emitEmpty(spaceWidth, 2);
    emitEmpty(spaceWidth, 3);
    const uint32_t spaceWindowsCode = (s.flags & kTrueTypeSymbol) ? 0xF020 : windowsSpace;
    s.windowsCodes[spaceWindowsCode] = 3;
    s.firstWindowsCode = s.lastWindowsCode = spaceWindowsCode;

    // The recode map, with the characters the encoding does not reach after its highest code.
    int32_t highest = 0;
    {
        Retained recode(buildRecodeMap(kFontEncodingSlot, kCurrentEncodingSlot, &highest, 0));
        if (recode) {
            for (int32_t i = 0; i < send(sel::Dict::EntryCount, recode.get()); ++i)
                s.recodeMap[dictKeyAt(recode.get(), i)] = dictValueAt(recode.get(), i);
        }
    }
    // currentCode serves as a counter here: the highest output code in use. Each character missing
    // from the recode map gets the next code above it, so with 255 as the highest, three such
    // characters become 256, 257 and 258 and none meets a code already given out.
    s.currentCode = highest;
    for (const auto& [code, output] : s.recodeMap) s.currentCode = std::max(s.currentCode, output);
    for (int32_t i = 0; i < entries; ++i) {
        if (dictObjectAt(table, i) == kNullObject) continue;
        const int32_t code = dictKeyAt(table, i);
        if (!s.recodeMap.count(code)) s.recodeMap[code] = ++s.currentCode;
    }
    // Set before any character is written, because emitCharacterGlyph skips a code that has a
    // glyph: 0, 8 and 29 share glyph 1, 13 has glyph 2, and 9 and 32 share glyph 3.
    for (auto [code, glyph] : {std::pair{0, 1}, {8, 1}, {29, 1}, {13, 2}, {9, 3}, {32, 3}})
        s.primaryCodes[code] = static_cast<uint16_t>(glyph);
    const auto spaceRecode = s.recodeMap.find(32);
    s.spaceOutputCode = spaceRecode != s.recodeMap.end() ? spaceRecode->second : -1;

    // The standard Macintosh order.
    if (!(s.flags & kTrueTypeNoMacOrder)) {
        // The font's encoding sits in the scratch slot only for this block, and the destructor
        // empties the slot however the block is left.
        struct SlotScope {
            explicit SlotScope(ObjRef encoding) { setEncodingSlot(encoding, kRecodeScratchSlot); }
            ~SlotScope() { setEncodingSlot(kNullObject, kRecodeScratchSlot); }
        } scope(s.encoding);
        // Indexes 0 to 3 are already written. Names the font lacks are passed over without leaving
        // a gap, so later glyphs move up; the glyph index equals the standard index only while no
        // name has been missed.
        for (int32_t index = 4; index < kStandardGlyphNames; ++index) {
            const ObjRef name = glyphNameForCode(kMacStandardSlot, index);
            if (name == kNullObject) continue;
            const int32_t fontCode = codeForGlyphName(name, kRecodeScratchSlot);
            if (fontCode < 0) continue;
            const ObjRef character = characterAt(font, fontCode);
            if (!isCharacterUsed(character, font)) continue;
            const int32_t output = translateCode(kRecodeScratchSlot, kCurrentEncodingSlot, fontCode);
            if (output < 0) continue;
            emitCharacterGlyph(output, character, name);
        }
    }
    // Every other encoded character, by font code.
    const bool keepCodes = (s.flags & kTrueTypePC) && (s.flags & kTrueTypeSymbol);
    // Characters written in the Macintosh pass come by again here and are stopped by the code test
    // in emitCharacterGlyph. The map is ordered by font code, which makes the glyph order
    // repeatable.
    for (const auto& [fontCode, output] : s.recodeMap) {
        const ObjRef character = characterAt(font, fontCode);
        if (character == kNullObject) continue;
        ObjRef name = s.encoding != kNullObject && fontCode < arrayCount(s.encoding) ? glyphNameAt(s.encoding, fontCode) : kNullObject;
        if (name == kNullObject) name = notdefGlyphName();
        emitCharacterGlyph(keepCodes ? fontCode : output, character, name);
    }
    padGlyf();
    // 'loca' holds one offset more than there are glyphs: a glyph ends where the next one starts,
    // and this closing entry ends the last one.
    s.loca.push_back(static_cast<uint32_t>(glyf.size()));
    resolveComposites();
    // Done after the characters, so that a character recoded to one of these places keeps it; only
    // an output code nobody took falls back to glyph 1.
    for (int32_t code : {8, 29}) {
        const auto it = s.recodeMap.find(code);
        if (it != s.recodeMap.end() && mapToGlyphIndex(s, it->second) == 0) s.primaryCodes[it->second] = 1;
    }
}

// The box of a composite: the union of its components' boxes, moved by their offsets.
void GlyphPass::compositeBox(uint16_t glyph, int32_t depth, std::vector<uint8_t>& done) {
    // The marks are 0 for untouched, 1 for being worked on and 2 for finished. Meeting a 1 again
    // means that a composite contains itself, while a 2 spares a component shared by many
    // composites from being worked out again. Simple glyphs have their box from the start and go
    // straight to 2.
    if (done[glyph] == 2) return;
    if (done[glyph] == 1 || depth > kMaxCompositeDepth) {
        raiseError(kErrTrueTypeLimit, glyph);
        return;
    }
    done[glyph] = 1;
    if (CompositeGlyph* composite = compositeOf(glyph)) {
        // Starts inside out, so the first component with an outline sets all four edges. The sums
        // of box and offset stay in 32 bits until they are checked, since 32,000 + 1,000 would
        // wrap in 16.
        int32_t box[4] = {32767, 32767, -32768, -32768};
        bool any = false;
        for (const GlyphComponent& c : composite->components) {
            if (c.glyphIndex >= info.size()) continue;
            compositeBox(c.glyphIndex, depth + 1, done);
            const GlyphInfo& part = info[c.glyphIndex];
            if (part.empty) continue;
            any = true;
            box[0] = std::min<int32_t>(box[0], part.xMin + c.argument1);
            box[1] = std::min<int32_t>(box[1], part.yMin + c.argument2);
            box[2] = std::max<int32_t>(box[2], part.xMax + c.argument1);
            box[3] = std::max<int32_t>(box[3], part.yMax + c.argument2);
        }
        GlyphInfo& gi = info[glyph];
        if (any) {
            for (int32_t v : box)
                if (v < -32768 || v > 32767) {
                    raiseError(kErrTrueTypeLimit, v);
                    return;
                }
            gi.xMin = static_cast<int16_t>(box[0]);
            gi.yMin = static_cast<int16_t>(box[1]);
            gi.xMax = static_cast<int16_t>(box[2]);
            gi.yMax = static_cast<int16_t>(box[3]);
        } else {
            gi.xMin = gi.yMin = gi.xMax = gi.yMax = 0;
        }
        // writeCompositeGlyph gets only the composite, not its info record, so the finished box is
        // stored in both.
        composite->xMin = gi.xMin, composite->yMin = gi.yMin, composite->xMax = gi.xMax, composite->yMax = gi.yMax;
    }
    done[glyph] = 2;
}

void GlyphPass::totals(uint16_t glyph, int32_t depth, uint32_t& points, uint32_t& contours, uint32_t& elements,
                       uint32_t& depthOut, std::vector<uint8_t>& visiting) {
    // Cleared first, so an empty glyph or an index outside the font adds nothing. A simple glyph
    // reports its own points and contours. A composite reports sums and a depth of one more than
    // its deepest component: a base of 40 points in 2 contours with an accent of 12 points in 1
    // gives 52 points, 3 contours, 2 elements and depth 1.
    points = contours = elements = depthOut = 0;
    if (glyph >= info.size() || info[glyph].empty) return;
    if (!info[glyph].composite) {
        points = info[glyph].points;
        contours = info[glyph].contours;
        return;
    }
    // Unlike the marks of compositeBox, this one is taken off again on the way out. It therefore
    // catches only a glyph inside itself; a glyph used by two components of one composite is
    // counted both times, as its points are drawn twice.
    if (visiting[glyph] || depth > kMaxCompositeDepth) {
        raiseError(kErrTrueTypeLimit, glyph);
        return;
    }
    visiting[glyph] = 1;
    const CompositeGlyph& composite = *compositeOf(glyph);
    elements = static_cast<uint32_t>(composite.components.size());
    for (const GlyphComponent& c : composite.components) {
        uint32_t p, k, e, d;
        totals(c.glyphIndex, depth + 1, p, k, e, d, visiting);
        points += p;
        contours += k;
        depthOut = std::max(depthOut, d + 1);
        elements = std::max(elements, e);
    }
    visiting[glyph] = 0;
}

void GlyphPass::resolveComposites() {
    if (composites.empty()) return;
    for (auto& [glyph, composite] : composites) {
        s.maxp.maxComponentElements =
            std::max<uint16_t>(s.maxp.maxComponentElements, static_cast<uint16_t>(composite.components.size()));
        for (GlyphComponent& c : composite.components) {
            if (!(c.flags & kComponentCharacterCode)) continue;
            // Two steps lead from the code to the glyph: font code to output code, then output
            // code to index. All composites go through this loop before any box is worked out,
            // because a nested composite is followed by glyph index.
            const auto it = s.recodeMap.find(c.glyphIndex);
            c.glyphIndex = it != s.recodeMap.end() ? mapToGlyphIndex(s, it->second) : 0;
            // A component of no glyph stands for a code the font does not reach.
            if (c.glyphIndex == 0) c.glyphIndex = 1;
            c.flags &= static_cast<uint16_t>(~kComponentCharacterCode);
        }
    }
    compositeAt.assign(info.size(), -1);
    for (size_t i = composites.size(); i-- > 0;) compositeAt[composites[i].first] = static_cast<int32_t>(i);
    std::vector<uint8_t> done(info.size(), 0);
    for (auto& entry : composites) compositeBox(entry.first, 0, done);
    // Every walk of totals leaves the marks as it found them (a loop fails the write).
    std::vector<uint8_t> visiting(info.size(), 0);
    for (auto& [glyph, composite] : composites) {
        const GlyphInfo& gi = info[glyph];
        std::vector<uint8_t> bytes;
        writeCompositeGlyph(bytes, composite);
        // Overwrites the placeholder in place. glyf keeps its size, so the offsets already in
        // 'loca' stay true.
        std::copy(bytes.begin(), bytes.end(), glyf.begin() + s.loca[glyph]);
        // Only now is the left edge known. The bearing put down by emitCharacterGlyph came from an
        // unset box, and the extremes of 'head' and 'hhea' were held back for the same reason.
        s.metrics[glyph].leftSideBearing = gi.xMin;
        widenExtremes(s.metrics[glyph].advanceWidth, gi.xMin, gi.xMin, gi.yMin, gi.xMax, gi.yMax);
        uint32_t points, contours, elements, depth;
        totals(glyph, 0, points, contours, elements, depth, visiting);
        if (elements > 0) {
            // The sums are made in 32 bits and capped at 65,535, because nested composites can add
            // up to more than the 16-bit fields of 'maxp' hold.
            s.maxp.maxCompositePoints = static_cast<uint16_t>(std::max<uint32_t>(s.maxp.maxCompositePoints, std::min<uint32_t>(points, 0xFFFF)));
            s.maxp.maxCompositeContours =
                static_cast<uint16_t>(std::max<uint32_t>(s.maxp.maxCompositeContours, std::min<uint32_t>(contours, 0xFFFF)));
            s.maxp.maxComponentElements = static_cast<uint16_t>(std::max<uint32_t>(s.maxp.maxComponentElements, elements));
            s.maxp.maxComponentDepth = static_cast<uint16_t>(std::max<uint32_t>(s.maxp.maxComponentDepth, depth));
        }
    }
}

// ---- Tables ----

using Table = std::vector<uint8_t>;

Table locaTable(const TrueTypeWriterState& s) {
    Table t;
    SfntBytes out(t);
    // Offsets are stored in bytes as 32-bit values, so indexToLocFormat in 'head' has to announce
    // the long form.
    for (uint32_t offset : s.loca) out.u32(offset);
    return t;
}

Table hmtxTable(const TrueTypeWriterState& s) {
    Table t;
    SfntBytes out(t);
    // Each glyph has a full pair of advance and bearing, which is why numberOfHMetrics is raised
    // once for every glyph and no list of bare bearings follows.
    for (const HorizontalMetric& m : s.metrics) {
        out.u16(m.advanceWidth);
        out.i16(m.leftSideBearing);
    }
    return t;
}

Table postTable(TrueTypeWriterState& s) {
    ObjRef font = s.font;
    TrueTypePost& p = s.post;
    // Format 1.0 stores no names, so it may be used only when the font has exactly the 258
    // standard glyphs and glyph i carries standard name i. One glyph out of place means format
    // 2.0, with an index for each glyph.
    bool standard = !(s.flags & kTrueTypeNoMacOrder) && s.glyphCount == kStandardGlyphNames;
    for (size_t i = 0; standard && i < s.postIndexes.size(); ++i) standard = s.postIndexes[i] == i;
    p.format = standard ? 0x00010000 : 0x00020000;
    getFontInfo(font, tag::PostItalicAngle, &p.italicAngle);
    p.underlinePosition = fontUnits(tagFixed(font, tag::UnderlinePosition), tag::UnderlinePosition);
    p.underlineThickness = fontUnits(tagFixed(font, tag::UnderlineThickness), tag::UnderlineThickness);
    p.isFixedPitch = checkFixedPitch(font) ? 1 : 0;
    p.minMemType42 = static_cast<uint32_t>(fontInfoLong(font, tag::MinMemType42));
    p.maxMemType42 = static_cast<uint32_t>(fontInfoLong(font, tag::MaxMemType42));
    p.minMemType1 = static_cast<uint32_t>(fontInfoLong(font, tag::MinMemType1));
    p.maxMemType1 = static_cast<uint32_t>(fontInfoLong(font, tag::MaxMemType1));
    Table t;
    SfntBytes out(t);
    out.u32(p.format);
    out.u32(static_cast<uint32_t>(p.italicAngle));
    out.i16(p.underlinePosition);
    out.i16(p.underlineThickness);
    for (uint32_t v : {p.isFixedPitch, p.minMemType42, p.maxMemType42, p.minMemType1, p.maxMemType1}) out.u32(v);
    if (p.format == 0x00020000) {
        out.u16(s.glyphCount);
        for (uint16_t index : s.postIndexes) out.u16(index);
        // The length-prefixed names go out as the pass collected them; their order gives them the
        // numbers from 258 on.
        out.append(s.postNames.data(), s.postNames.size());
    }
    return t;
}

// 'cmap': the code groups of 'STR#' 399 (codes that share a glyph), read from the raw list.
std::vector<std::vector<uint32_t>> cmapCodeGroups() {
    std::vector<std::vector<uint32_t>> groups;
    TbxHandle list = loadResource("STR#", kCmapCodeGroupList);
    if (list == 0) return groups;
    const uint8_t* data = resourceData(list);
    // A resource without data gives a cursor over nothing, so the loop below finds no codes
    // instead of reading through a null pointer.
    TbxByteCursor in(data, data != nullptr ? static_cast<size_t>(TbxBlockGetSize(list)) : 0);
    const uint16_t count = in.u16be();
    std::vector<uint32_t> group;
    for (uint16_t i = 0; i < count && !in.failed(); ++i) {
        const uint8_t length = in.u8();
        char text[256] = "";
        in.read(text, length);
        // Each string holds one hexadecimal code. A string that gives no positive code closes the
        // group, and such a string with no codes before it ends the list. A group is added only
        // when it is closed.
        const int32_t code = parseHexCode(text);
        if (code > 0) {
            group.push_back(static_cast<uint32_t>(code));
            continue;
        }
        if (group.empty()) break;
        groups.push_back(std::move(group));
        group.clear();
    }
    unlockResource(list);
    return groups;
}

// A run of consecutive codes. With useDelta the glyph is the code plus delta; otherwise it is read
// from the glyph array at glyphStart plus the distance from start.
struct Segment {
    uint32_t start, end;
    int32_t delta;
    bool useDelta;
    size_t glyphStart;  // in glyphIdArray
};

// The codes up to 0xFFFF; the closing segment of 0xFFFF alone, as readers require, however
// close the font's last code comes.
Table format4Subtable(const std::map<uint32_t, uint16_t>& map, bool deltaSegments) {
    // The map must contain 0xFFFF, which cmapTable adds, as the last segment is taken to be the
    // closing one. The result is empty when the subtable would pass its 16-bit length; the caller
    // then asks again with delta segments.
    std::vector<Segment> segments;
    std::vector<uint16_t> glyphIds;
    uint32_t previous = 0xFFFF;
    for (const auto& [code, glyph] : map) {
        if (code > 0xFFFF) break;
        const int32_t delta = static_cast<int32_t>(glyph) - static_cast<int32_t>(code);
        // A gap in the codes always opens a segment. With deltaSegments so does a change of delta:
        // 65 and 66 on glyphs 36 and 37 share delta -29 and one segment, whereas glyphs 36 and 40
        // need two. The code 0xFFFF stands alone even right after 0xFFFE.
        const bool opens = segments.empty() || code == 0xFFFF || code != previous + 1 ||
                           (deltaSegments && segments.back().delta != delta);
        if (opens) segments.push_back({code, code, delta, deltaSegments, glyphIds.size()});
        segments.back().end = code;
        if (!deltaSegments) glyphIds.push_back(glyph);
        previous = code;
    }
    const auto n = static_cast<uint32_t>(segments.size());
    // The closing segment maps 0xFFFF to glyph 0 through its delta.
    Segment& last = segments.back();
    last.useDelta = true;
    // 0xFFFF + 1 is 0x10000, which is 0 in 16-bit arithmetic.
    last.delta = 1;
    Table t;
    SfntBytes out(t);
    const BinarySearchFields search = binarySearchFields(n, 2);
    out.u16(4);
    // 16 bytes of header and padding, four 16-bit arrays with one entry a segment, and 2 bytes for
    // each glyph in the array.
    const uint32_t length = 16 + 8 * n + 2 * static_cast<uint32_t>(glyphIds.size());
    if (length > 0xFFFF) return {};
    out.u16(length);
    out.u16(0);
    out.u16(2 * n);
    out.u16(search.searchRange);
    out.u16(search.entrySelector);
    out.u16(search.rangeShift);
    for (const Segment& g : segments) out.u16(g.end);
    out.u16(0);
    for (const Segment& g : segments) out.u16(g.start);
    // Deltas are stored modulo 65,536, so -29 becomes 0xFFE3. Segments that read the glyph array
    // get 0, which leaves the glyph found there unchanged.
    for (const Segment& g : segments) out.u16(g.useDelta ? static_cast<uint32_t>(g.delta) & 0xFFFF : 0);
    for (uint32_t k = 0; k < n; ++k) {
        const Segment& g = segments[k];
        // The range offset counts from its own position in the file: over the offsets from this
        // one to the end, then into the glyph array. With 3 segments, the one at k = 1 and
        // glyphStart 5 gives 2 * 2 + 2 * 5 = 14 bytes.
        out.u16(g.useDelta ? 0 : 2 * (n - k) + 2 * static_cast<uint32_t>(g.glyphStart));
    }
    for (uint16_t glyph : glyphIds) out.u16(glyph);
    return t;
}

// Every code but the closing 0xFFFF in groups of consecutive codes on consecutive glyphs.
Table format12Subtable(const std::map<uint32_t, uint16_t>& map) {
    struct Group {
        uint32_t start, end, glyph;
    };
    std::vector<Group> groups;
    for (const auto& [code, glyph] : map) {
        if (code == 0xFFFF) continue;
        // A group goes on only while code and glyph both rise by one: 0x1F600 to 0x1F602 on glyphs
        // 10 to 12 is one group, and a jump in the glyphs opens another. The map's order gives the
        // sorted groups a reader searches.
        if (!groups.empty() && code == groups.back().end + 1 &&
            glyph == groups.back().glyph + (code - groups.back().start)) {
            groups.back().end = code;
        } else {
            groups.push_back({code, code, glyph});
        }
    }
    Table t;
    SfntBytes out(t);
    out.u16(12);
    out.u16(0);
    out.u32(16 + 12 * static_cast<uint32_t>(groups.size()));
    out.u32(0);
    out.u32(static_cast<uint32_t>(groups.size()));
    for (const Group& g : groups) out.u32(g.start), out.u32(g.end), out.u32(g.glyph);
    return t;
}

Table cmapTable(TrueTypeWriterState& s) {
    ObjRef font = s.font;
    // Starts from the font's code count and comes down to the last code that has a glyph, so that
    // the format 6 array does not end in a run of unmapped codes.
    int32_t last = tagLong(font, tag::CodeCount);
    while (last > 0 && mapToGlyphIndex(s, last) == 0) --last;
    const bool format6 = (s.flags & kTrueTypeNoMacOrder) != 0;
    // The Macintosh subtable's length must fit its 16-bit field.
    if (format6) last = std::min(last, (0xFFFF - 12) / 2);
    last = std::max(last, 0);
    // Codes that share a glyph: the first mapped code of a group gives it to the others.
    for (const auto& group : cmapCodeGroups()) {
        // Codes that have a glyph of their own keep it; the group only fills in those without one.
        const auto first = std::find_if(group.begin(), group.end(), [&](uint32_t c) { return s.windowsCodes.count(c) > 0; });
        if (first == group.end()) continue;
        const uint16_t glyph = s.windowsCodes[*first];
        for (uint32_t code : group)
            if (!s.windowsCodes.count(code)) s.windowsCodes[code] = glyph;
    }
    s.windowsCodes[0xFFFF] = 0;
    // The first form spends 2 bytes on each code but only one segment on a run. When that grows
    // past the 16-bit length, the second drops the array and pays 8 bytes for each run of equal
    // delta, which can still fit.
    Table unicode = format4Subtable(s.windowsCodes, false);
    if (unicode.empty()) unicode = format4Subtable(s.windowsCodes, true);
    if (unicode.empty()) {
        raiseError(kErrTrueTypeLimit, static_cast<int32_t>(s.windowsCodes.size()));
        return {};
    }
    // Codes past 0xFFFF go into a (3,10) subtable of format 12 beside the format 4 one.
    const Table full =
        !s.windowsCodes.empty() && s.windowsCodes.rbegin()->first > 0xFFFF ? format12Subtable(s.windowsCodes) : Table{};
    Table t;
    SfntBytes out(t);
    // The offsets are worked out before anything is written and must agree with the padding below.
    // With three records the Macintosh subtable starts at 28; its 262 bytes end at 290, and the
    // Unicode subtable starts at 292.
    const uint32_t macLength = format6 ? 2 * static_cast<uint32_t>(last) + 12 : 262;
    const uint32_t records = full.empty() ? 3 : 4;
    const uint32_t macOffset = 4 + 8 * records;
    const uint32_t unicodeOffset = (macOffset + macLength + 3) & ~3u;
    const uint32_t fullOffset = (unicodeOffset + static_cast<uint32_t>(unicode.size()) + 3) & ~3u;
    out.u16(0);
    out.u16(records);
    // The Unicode and the Windows record carry the same offset, so one subtable serves both. The
    // records stand in order of platform and encoding.
    out.u16(0), out.u16(0), out.u32(unicodeOffset);
    out.u16(1), out.u16(static_cast<uint32_t>(fontInfoLong(font, tag::MacNameEncoding))), out.u32(macOffset);
    out.u16(3), out.u16((s.flags & kTrueTypeSymbol) ? 0 : 1), out.u32(unicodeOffset);
    if (!full.empty()) out.u16(3), out.u16(10), out.u32(fullOffset);
    if (format6) {
        out.u16(6);
        out.u16(macLength);
        out.u16(0);
        out.u16(0);
        out.u16(static_cast<uint32_t>(last) + 1);
        for (int32_t code = 0; code <= last; ++code) out.u16(mapToGlyphIndex(s, code));
    } else {
        out.u16(0);
        out.u16(262);
        out.u16(0);
        for (int32_t code = 0; code < 256; ++code) {
            const uint16_t glyph = mapToGlyphIndex(s, code);
            // The byte table cannot hold an index above 255; such a code goes to glyph 0 here and
            // is still found through the other subtables.
            out.u8(glyph > 255 ? 0 : glyph);
        }
    }
    out.pad(4);
    out.append(unicode.data(), unicode.size());
    if (!full.empty()) {
        out.pad(4);
        out.append(full.data(), full.size());
    }
    return t;
}

// 'name'.
std::string stripNameCharacters(std::string text) {
    // These characters are taken out of the family and style names before the full name and the
    // compacted name are put together from them.
    std::erase_if(text, [](char c) { return c == '-' || c == '/' || c == ':' || c == '\\'; });
    return text;
}

// Keyboard bytes (encoding slot 9) as the Macintosh character set (slot 4), by glyph name.
std::string macintoshBytes(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        const ObjRef name = glyphNameForCode(kReferenceEncodingSlot, c);
        const int32_t code = name != kNullObject ? codeForGlyphName(name, kMacintoshSlot) : -1;
        // One byte goes out for each byte that comes in, with a question mark where the Macintosh
        // set lacks the glyph, so the text keeps its length.
        out.push_back(code >= 0 && code <= 255 ? static_cast<char>(code) : '?');
    }
    return out;
}

// Keyboard bytes as UTF-16 units (U+FFFD for a byte without a Unicode value).
std::vector<uint16_t> wideCodes(const std::string& text) {
    std::vector<uint16_t> out;
    for (unsigned char c : text) {
        const ObjRef name = glyphNameForCode(kReferenceEncodingSlot, c);
        const int32_t u = name != kNullObject ? unicodeForGlyphName(name) : -1;
        out.push_back(u >= 0 && u <= 0xFFFF ? static_cast<uint16_t>(u) : 0xFFFD);
    }
    return out;
}

Table nameTable(TrueTypeWriterState& s) {
    ObjRef font = s.font;
    // One row for each platform: its number, encoding and language. The rows and the ids inside
    // them rise, which gives the sorted records the table needs.
    const uint32_t platforms[3][3] = {
        {0, 0, 0},
        {1, static_cast<uint32_t>(fontInfoLong(font, tag::MacNameEncoding)), static_cast<uint32_t>(fontInfoLong(font, tag::MacNameLanguage))},
        {3, (s.flags & kTrueTypeSymbol) ? 0u : 1u, static_cast<uint32_t>(fontInfoLong(font, tag::WinNameLanguage))},
    };
    // The position in this array is the name id written to the record, so the texts cannot be
    // reordered.
    std::string texts[8];
    texts[0] = taggedText(font, tag::Notice);
    if (texts[0].empty()) texts[0] = resourceText(kFontInfoTextList, 1);
    const std::string defaultStyle = resourceText(kFontInfoTextList, 2);
    std::string family = stripNameCharacters(taggedText(font, tag::FamilyName));
    if (family.empty()) family = "GenericFont";
    std::string style = stripNameCharacters(taggedText(font, tag::StyleName));
    if (style.empty()) style = defaultStyle;
    texts[1] = family;
    texts[2] = style;
    // The default style is left out of the full name: family "Foo" with style "Bold" gives "Foo
    // Bold", with the default style just "Foo".
    texts[4] = style != defaultStyle ? family + " " + style : family;
    texts[3] = fontInfoText(font, tag::UniqueIdentifier);
    texts[5] = fontInfoText(font, tag::VersionString);
    {
        char compact[256] = "";
        std::snprintf(compact, sizeof compact, "%s", texts[4].c_str());
        compactFontName(compact);
        texts[6] = compact;
    }
    texts[7] = fontInfoText(font, tag::Trademark);

    Table t;
    SfntBytes out(t);
    out.u16(0);
    out.u16(24);
    // Where the strings begin: 6 bytes of header and 24 records (three platforms with eight names)
    // of 12 bytes, 294 in all.
    out.u16(24 * 12 + 6);
    struct Placed {
        uint16_t length = 0, offset = 0, wideLength = 0, wideOffset = 0;
    } placed[8];
    Table storage;
    SfntBytes store(storage);
    // Each text is stored twice, as Macintosh bytes and as 16-bit units. The storage order differs
    // from the id order without harm, because placed is indexed by id and the records are written
    // from it afterwards.
    for (int id : {0, 1, 2, 4, 3, 5, 6, 7}) {
        const std::string mac = macintoshBytes(texts[id]);
        std::vector<uint16_t> wide = wideCodes(texts[id]);
        // Storage past 16-bit offsets is cut at a character.
        size_t room = kMaxNameStorage > storage.size() ? kMaxNameStorage - storage.size() : 0;
        const size_t macLength = std::min(mac.size(), room);
        placed[id].length = static_cast<uint16_t>(macLength);
        placed[id].offset = static_cast<uint16_t>(std::min(storage.size(), kMaxNameStorage));
        store.append(mac.data(), macLength);
        room = kMaxNameStorage > storage.size() ? kMaxNameStorage - storage.size() : 0;
        // Half the room left, rounded down, so a unit is not cut in two.
        wide.resize(std::min(wide.size(), room / 2));
        placed[id].wideLength = static_cast<uint16_t>(2 * wide.size());
        placed[id].wideOffset = static_cast<uint16_t>(std::min(storage.size(), kMaxNameStorage));
        for (uint16_t unit : wide) store.u16(unit);
    }
    for (const auto& platform : platforms) {
        for (int id = 0; id < 8; ++id) {
            out.u16(platform[0]);
            out.u16(platform[1]);
            out.u16(platform[2]);
            out.u16(static_cast<uint32_t>(id));
            // Platforms 0 and 3 point at the same 16-bit text; only the Macintosh records use the
            // byte form.
            const bool wide = platform[0] != 1;
            out.u16(wide ? placed[id].wideLength : placed[id].length);
            out.u16(wide ? placed[id].wideOffset : placed[id].offset);
        }
    }
    out.append(storage.data(), storage.size());
    return t;
}

// 'cvt ' with its trailer.
void packText(std::vector<uint16_t>& entries, const std::string& text) {
    // Two characters a word, the first in the high byte, and a zero after an odd last one: "abc"
    // becomes 0x6162 and 0x6300.
    for (size_t i = 0; i < text.size(); i += 2) {
        const auto high = static_cast<uint8_t>(text[i]);
        const uint8_t low = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : 0;
        entries.push_back(static_cast<uint16_t>((high << 8) | low));
    }
}

Table cvtTable(TrueTypeWriterState& s) {
    // The trailer follows the control values, so the indexes that instructions use for those
    // values do not change. It holds the listed names and the notice, each closed by a zero word.
    // A notice that is also among the names is not stored again.
    std::vector<uint16_t> trailer;
    std::vector<std::string> names;
    const ObjRef list = tagObject(s.font, tag::NameList);
    if (list != kNullObject && isKindOf(list, cls::Array)) {
        for (int32_t i = 0; i < arrayCount(list); ++i) {
            ObjRef name = kNullObject;
            getObjectRef(list, i, &name);
            if (name == kNullObject) continue;
            names.push_back(objectText(name));
            packText(trailer, names.back());
            trailer.push_back(0);
        }
    }
    uint16_t strings = static_cast<uint16_t>(names.size());
    const std::string notice = taggedText(s.font, tag::Notice);
    if (!notice.empty() && std::find(names.begin(), names.end(), notice) == names.end()) {
        packText(trailer, notice);
        trailer.push_back(0);
        ++strings;
    }
    if (strings > 0) {
        // After the strings come a marker text, the number of strings and the trailer's length in
        // words, the length word itself included; that is the + 1. A reader can start from the
        // last word of the table and find the beginning.
        packText(trailer, kCvtTrailerText);
        trailer.push_back(strings);
        trailer.push_back(static_cast<uint16_t>(trailer.size() + 1));
        // The key starts from the length and the count, and each word then adds its plain value:
        // with key k and plain word p, p ^ k is stored and the next key is k + p. The last two
        // words stay plain because a reader needs them to work out the first key, after which it
        // can go forward.
        auto key = static_cast<uint16_t>(trailer.back() * strings + kCvtTrailerKey);
        for (size_t i = 0; i + 2 < trailer.size(); ++i) {
            const uint16_t plain = trailer[i];
            trailer[i] = static_cast<uint16_t>(plain ^ key);
            key = static_cast<uint16_t>(key + plain);
        }
    }
    Table t;
    SfntBytes out(t);
    for (int16_t v : s.controlValues) out.i16(v);
    for (uint16_t v : trailer) out.u16(v);
    return t;
}

Table programTable(ObjRef program) {
    Table t;
    // No program gives an empty table, and assembleFont leaves empty tables out of the font.
    if (program == kNullObject) return t;
    t = programBytes(program);
    return t;
}

// 'kern': the pairs of the font's kerning that map to two glyphs.
Table kernTable(TrueTypeWriterState& s) {
    ObjRef kerning = tagObject(s.font, tag::KerningTable);
    if (kerning == kNullObject || send(sel::Atom::ElementCount, kerning) == 0) return {};
    // Keyed by glyph pair, so the pairs come out sorted as the binary search of the subtable
    // needs. Character codes that share a glyph fall on one key, and the later amount replaces the
    // earlier.
    std::map<std::pair<uint16_t, uint16_t>, int16_t> pairs;
    struct Walk {
        TrueTypeWriterState* s;
        std::map<std::pair<uint16_t, uint16_t>, int16_t>* pairs;
    } walk{&s, &pairs};
    send(sel::Kerning::ForEachPair, kerning,
         +[](int32_t left, int32_t key, Fixed amount, void* data, ObjRef) -> int32_t {
             auto& w = *static_cast<Walk*>(data);
             auto glyph = [&](int32_t code) -> uint16_t {
                 const auto it = w.s->recodeMap.find(code);
                 return it != w.s->recodeMap.end() ? mapToGlyphIndex(*w.s, it->second) : 0;
             };
             const uint16_t l = glyph(static_cast<uint16_t>(left));
             const uint16_t r = glyph(kernKeyRight(key));
             if (l == 0 || r == 0) return 0;
             const int16_t value = fontUnits(amount, left);
             // An amount that comes to 0 in font units also removes what an earlier pair of the
             // same glyphs had put in.
             if (value == 0) w.pairs->erase({l, r});
             else (*w.pairs)[{l, r}] = value;
             return 0;
         },
         static_cast<void*>(&walk), false);
    s.kernPairCount = static_cast<uint16_t>(std::min<size_t>(pairs.size(), 0xFFFF));
    if (pairs.empty()) return {};
    // Rounded up: 25,000 pairs need three subtables, of 10,920, 10,920 and 3,160 pairs. The
    // iterator runs on across them, so the order holds over the whole table.
    const size_t tables = (pairs.size() + kMaxKernPairsPerSubtable - 1) / kMaxKernPairsPerSubtable;
    if (tables > 0xFFFF) {
        raiseError(kErrTrueTypeLimit, static_cast<int32_t>(pairs.size()));
        return {};
    }
    Table t;
    SfntBytes out(t);
    out.u16(0);
    out.u16(static_cast<uint32_t>(tables));
    auto it = pairs.begin();
    for (size_t k = 0; k < tables; ++k) {
        const auto n = static_cast<uint32_t>(std::min<size_t>(kMaxKernPairsPerSubtable, pairs.size() - k * kMaxKernPairsPerSubtable));
        const BinarySearchFields search = binarySearchFields(n, 6);
        out.u16(0);
        out.u16(n * 6 + 14);
        out.u16(1);
        out.u16(n);
        out.u16(search.searchRange);
        out.u16(search.entrySelector);
        out.u16(search.rangeShift);
        for (uint32_t i = 0; i < n; ++i, ++it) {
            out.u16(it->first.first);
            out.u16(it->first.second);
            out.i16(it->second);
        }
    }
    return t;
}

Table hdmxTable(const TrueTypeWriterState& s) {
    Table t;
    SfntBytes out(t);
    // Two bytes for the size and the widest advance, one for each glyph, rounded up to a multiple
    // of 4: 300 glyphs take 304 bytes.
    const uint32_t recordSize = (static_cast<uint32_t>(s.glyphCount) + 2 + 3) & ~3u;
    out.u16(0);
    out.u16(16);
    out.u32(recordSize);
    const uint32_t em = std::max<uint32_t>(s.head.unitsPerEm, 1);
    for (uint32_t ppem = 9; ppem <= 24; ++ppem) {
        const size_t start = out.size();
        out.u8(ppem);
        out.u8(0);
        uint32_t widest = 0;
        for (const HorizontalMetric& m : s.metrics) {
            // Linear scaling with rounding to the nearest pixel: an advance of 600 in an em of
            // 1000 at 12 pixels gives (7200 + 500) / 1000 = 7. Each width is a single byte, hence
            // the cap at 255.
            const uint32_t width = std::min<uint32_t>((m.advanceWidth * ppem + em / 2) / em, 255);
            widest = std::max(widest, width);
            out.u8(width);
        }
        // The widest advance stands in front of the widths but is known only after them, so the
        // byte written as 0 is filled in now.
        t[start + 1] = static_cast<uint8_t>(widest);
        while (out.size() - start < recordSize) out.u8(0);
    }
    return t;
}

Table os2Table(const TrueTypeWriterState& s) {
    ObjRef font = s.font;
    auto field = [&](int32_t code) { return static_cast<uint32_t>(fontInfoLong(font, code)); };
    const uint32_t version = std::min<uint32_t>(field(tag::OS2Version), 1);
    uint32_t unicode[4] = {field(29), field(30), field(31), field(32)};
    // The first and last codes of the Unicode map written (the closing 0xFFFF aside), the last at
    // most 0xFFFF.
    uint32_t first = 0xFFFF, last = 0;
    // Read from the map instead of firstWindowsCode and lastWindowsCode, because cmapTable adds
    // codes that share a glyph after those were set. That is also why 'cmap' must be built before
    // this table.
    for (const auto& [code, glyph] : s.windowsCodes) {
        if (code == 0xFFFF && glyph == 0) continue;
        first = std::min(first, code);
        last = std::max(last, std::min<uint32_t>(code, 0xFFFF));
    }
    if (first > last) first = last = 0;
    uint32_t pages[2] = {field(33), field(34)};
    if (s.flags & kTrueTypeSymbol) {
        // For a symbol font the ranges are replaced only when all four still equal the computed
        // defaults; values set on the font stand. The replacement sets bit 60, the private use
        // area, and for the code pages bit 31, the symbol set.
        bool defaults = true;
        for (int i = 0; i < 4; ++i) {
            int32_t d = 0;
            computeFontInfoDefault(font, 29 + i, &d);
            defaults = defaults && static_cast<uint32_t>(d) == unicode[i];
        }
        if (defaults) {
            unicode[0] = 0, unicode[1] = 0x10000000, unicode[2] = 0, unicode[3] = 0;
        }
        int32_t d0 = 0, d1 = 0;
        computeFontInfoDefault(font, 33, &d0);
        computeFontInfoDefault(font, 34, &d1);
        if (static_cast<uint32_t>(d0) == pages[0] && static_cast<uint32_t>(d1) == pages[1]) {
            pages[0] = 0x80000000;
            pages[1] = 0;
        }
    }
    Table t;
    SfntBytes out(t);
    out.u16(version);
    out.u16(field(tag::AverageWidth));
    out.u16(field(tag::WeightClass));
    out.u16(field(tag::WidthClass));
    out.u16(field(tag::EmbeddingType));
    // The numbers are font information codes listed in the order of the fields in the table.
    // Changing their order would put values into the wrong fields without any failure.
    for (int32_t code : {120, 122, 119, 121, 124, 126, 123, 125, 118, 117, 36}) out.u16(field(code));
    for (int32_t code : {63, 67, 69, 66, 62, 68, 61, 64, 65, 70}) out.u8(field(code));
    for (uint32_t v : unicode) out.u32(v);
    const uint32_t vendor = field(tag::VendorID);
    // The vendor's first character sits in the lowest byte: 0x44434241 is written as "ABCD".
    for (int k = 0; k < 4; ++k) out.u8(vendor >> (8 * k));
    out.u16(field(tag::SelectionFlags));
    out.u16(first);
    out.u16(last);
    for (int32_t code : {107, 108, 109, 115, 116}) out.u16(field(code));
    // The two code page words belong to the table from version 1 on, so a version 0 table ends
    // before them.
    if (version != 0) {
        out.u32(pages[0]);
        out.u32(pages[1]);
    }
    return t;
}

Table pcltTable(const TrueTypeWriterState& s) {
    ObjRef font = s.font;
    auto field = [&](int32_t code) { return static_cast<uint32_t>(fontInfoLong(font, code)); };
    Table t;
    SfntBytes out(t);
    int32_t version = 0;
    getFontInfo(font, tag::PCLTVersion, &version);
    out.u32(static_cast<uint32_t>(version));
    out.u32(field(tag::PCLTFontNumber));
    for (int32_t code : {75, 84, 78, 81, 71, 79}) out.u16(field(code));
    std::string typeface = fontInfoText(font, tag::PCLTTypeface);
    // Cut or filled with spaces to exactly 16 bytes, because the fields after it have fixed
    // places.
    typeface.resize(16, ' ');
    out.append(typeface.data(), 16);
    std::string complement = fontInfoText(font, tag::PCLTCharComplement);
    // Sixteen zeros are added so that the loop always finds 16 digits: "$FFF" gives the bytes FF,
    // F0 and six zeros. A character that is no hexadecimal digit counts as 0.
    if (!complement.empty() && complement[0] == '$') complement.erase(0, 1);
    complement += "0000000000000000";
    for (int k = 0; k < 8; ++k) {
        const int32_t high = hexDigitValue(static_cast<unsigned char>(complement[2 * k]));
        const int32_t low = hexDigitValue(static_cast<unsigned char>(complement[2 * k + 1]));
        out.u8(static_cast<uint32_t>(((high < 0 ? 0 : high) << 4) | (low < 0 ? 0 : low)));
    }
    std::string fileName = fontInfoText(font, tag::PCLTFileName);
    fileName.resize(6, ' ');
    out.append(fileName.data(), 6);
    out.u8(field(tag::PCLTStrokeWeight));
    out.u8(field(tag::PCLTWidthType));
    out.u8(field(tag::PCLTSerifStyle));
    out.u8(0);
    return t;
}

Table headTable(const TrueTypeHead& h) {
    Table t;
    SfntBytes out(t);
    out.u32(h.version);
    out.u32(h.fontRevision);
    out.u32(h.checkSumAdjustment);
    out.u32(h.magicNumber);
    out.u16(h.flags);
    out.u16(h.unitsPerEm);
    // The dates are 64-bit values written as two words, the high one first.
    for (int64_t date : {h.created, h.modified}) {
        out.u32(static_cast<uint32_t>(static_cast<uint64_t>(date) >> 32));
        out.u32(static_cast<uint32_t>(static_cast<uint64_t>(date)));
    }
    for (int16_t v : {h.xMin, h.yMin, h.xMax, h.yMax}) out.i16(v);
    out.u16(h.macStyle);
    out.u16(h.lowestRecPPEM);
    out.i16(h.fontDirectionHint);
    out.i16(h.indexToLocFormat);
    out.i16(h.glyphDataFormat);
    return t;
}

Table hheaTable(const TrueTypeHhea& h) {
    Table t;
    SfntBytes out(t);
    out.u32(h.version);
    out.i16(h.ascender);
    out.i16(h.descender);
    out.i16(h.lineGap);
    out.u16(h.advanceWidthMax);
    out.i16(h.minLeftSideBearing);
    out.i16(h.minRightSideBearing);
    out.i16(h.xMaxExtent);
    out.i16(h.caretSlopeRise);
    out.i16(h.caretSlopeRun);
    out.i16(h.caretOffset);
    for (int16_t v : h.reserved) out.i16(v);
    out.i16(h.metricDataFormat);
    out.u16(h.numberOfHMetrics);
    return t;
}

Table maxpTable(const TrueTypeMaxp& m) {
    Table t;
    SfntBytes out(t);
    out.u32(m.version);
    // The values follow the field order of the table, so a new one cannot simply be added at the
    // end of the list.
    for (uint16_t v : {m.numGlyphs, m.maxPoints, m.maxContours, m.maxCompositePoints, m.maxCompositeContours, m.maxZones,
                       m.maxTwilightPoints, m.maxStorage, m.maxFunctionDefs, m.maxInstructionDefs, m.maxStackElements,
                       m.maxSizeOfInstructions, m.maxComponentElements, m.maxComponentDepth})
        out.u16(v);
    return t;
}

void initHeadAndHhea(TrueTypeWriterState& s) {
    ObjRef font = s.font;
    TrueTypeHead& h = s.head;
    h.fontRevision = static_cast<uint32_t>(fontInfoLong(font, tag::FontRevision));
    h.flags = static_cast<uint16_t>(fontInfoLong(font, tag::HeadFlags));
    h.unitsPerEm = static_cast<uint16_t>(toUserUnitsShort(tagFixed(font, tag::UnitsPerEm)));
    // One reading of the clock serves both dates, so they are equal in a new file.
    h.created = h.modified = modelServices().currentTime() + kSecondsFrom1904To1970;
    h.macStyle = static_cast<uint16_t>(fontInfoLong(font, tag::MacStyle));
    h.lowestRecPPEM = static_cast<uint16_t>(fontInfoLong(font, tag::LowestRecPPEM));
    h.fontDirectionHint = static_cast<int16_t>(fontInfoLong(font, tag::FontDirectionHint));
    TrueTypeHhea& e = s.hhea;
    e.ascender = fontUnits(tagFixed(font, tag::Ascent), tag::Ascent);
    // The font keeps its descent as a distance below the baseline, while the table wants a
    // coordinate: 200 becomes -200.
    e.descender = static_cast<int16_t>(-fontUnits(tagFixed(font, tag::Descent), tag::Descent));
    e.lineGap = fontUnits(tagFixed(font, tag::LineGap), tag::LineGap);
    e.caretSlopeRise = static_cast<int16_t>(fontInfoLong(font, tag::CaretSlopeRise));
    e.caretSlopeRun = static_cast<int16_t>(fontInfoLong(font, tag::CaretSlopeRun));
    e.caretOffset = static_cast<int16_t>(fontInfoLong(font, tag::CaretOffset));
    const int32_t reserved[4] = {tag::HheaReserved24, tag::HheaReserved26, tag::HheaReserved28, tag::HheaReserved30};
    for (int k = 0; k < 4; ++k) e.reserved[k] = static_cast<int16_t>(fontInfoLong(font, reserved[k]));
}

struct KeptTable {
    uint32_t tag;
    Table bytes;
};

// The tables kept from an imported font (tag 170: four words a record, {tag, checkSum, offset,
// length}; tag 169: the data as 32-bit words), those the writer does not make itself. A record
// that reaches outside the data is left out.
std::vector<KeptTable> keptTables(const TrueTypeWriterState& s) {
    std::vector<KeptTable> kept;
    if (!(s.flags & kTrueTypeKeptTables)) return kept;
    const ObjRef records = tagObject(s.font, tag::PreservedTables);
    const ObjRef data = tagObject(s.font, tag::PreservedTableData);
    if (records == kNullObject || data == kNullObject || !isKindOf(records, cls::ULArray) || !isKindOf(data, cls::ULArray))
        return kept;
    const auto words = static_cast<uint64_t>(arrayCount(data));
    // Steps over whole records of four words; an incomplete one at the end is not read. The stored
    // checksum is not used, since assembleFont works out its own.
    for (int32_t r = 0; r + 3 < arrayCount(records); r += 4) {
        auto word = [&](ObjRef array, int32_t i) { return readField<uint32_t>(array, elementOffset(array, i)); };
        const uint32_t tableTag = word(records, r);
        const uint64_t offset = word(records, r + 2);
        const uint64_t length = word(records, r + 3);
        if (!isExtraTrueTypeTable(tableTag) || offset % 4 != 0) continue;
        // The length is rounded up to whole words in 64 bits, so large stored values cannot wrap
        // and slip under the limit. When a tag occurs twice, the first accepted record wins.
        if (offset / 4 + (length + 3) / 4 > words) continue;
        if (std::any_of(kept.begin(), kept.end(), [&](const KeptTable& k) { return k.tag == tableTag; })) continue;
        KeptTable k{tableTag, {}};
        SfntBytes out(k.bytes);
        // Whole words are copied and the excess is cut off: a length of 10 reads 3 words, 12
        // bytes, and keeps 10.
        for (uint64_t i = 0; i < (length + 3) / 4; ++i) out.u32(word(data, static_cast<int32_t>(offset / 4 + i)));
        k.bytes.resize(length);
        kept.push_back(std::move(k));
    }
    return kept;
}

// The font file from its tables, in physical order: the directory, then each table on 4 bytes.
void assembleFont(TrueTypeWriterState& s, std::vector<std::pair<uint32_t, Table>>& tables) {
    // Builders with nothing to write return an empty table. These go before the count is taken,
    // because the directory size and all offsets depend on it.
    std::erase_if(tables, [](const auto& t) { return t.second.empty(); });
    // The directory must be sorted by tag, while the tables stay in the order they were added.
    // Sorting indexes gives the first without disturbing the second.
    std::vector<size_t> byTag(tables.size());
    for (size_t i = 0; i < byTag.size(); ++i) byTag[i] = i;
    std::sort(byTag.begin(), byTag.end(), [&](size_t a, size_t b) { return tables[a].first < tables[b].first; });
    const auto n = static_cast<uint32_t>(tables.size());
    std::vector<uint32_t> offsets(n);
    // 12 bytes of header and 16 a record, so with 10 tables the first one starts at 172. The
    // rounding below must match the padding after each table, or the directory would point beside
    // the data.
    uint32_t at = 12 + 16 * n;
    for (uint32_t i = 0; i < n; ++i) {
        offsets[i] = at;
        at += (static_cast<uint32_t>(tables[i].second.size()) + 3) & ~3u;
    }
    std::vector<uint8_t>& file = s.output;
    file.clear();
    file.reserve(at);
    SfntBytes out(file);
    const BinarySearchFields search = binarySearchFields(n, 16);
    out.u32(0x00010000);
    out.u16(n);
    out.u16(search.searchRange);
    out.u16(search.entrySelector);
    out.u16(search.rangeShift);
    size_t headOffset = 0;
    for (size_t i : byTag) {
        const Table& t = tables[i].second;
        out.u32(tables[i].first);
        out.u32(sfntChecksum(t.data(), t.size()));
        out.u32(offsets[i]);
        out.u32(static_cast<uint32_t>(t.size()));
        if (tables[i].first == tagOf("head")) headOffset = offsets[i];
    }
    for (const auto& t : tables) {
        out.append(t.second.data(), t.second.size());
        out.pad(4);
    }
    if (headOffset != 0) {
        // The sum runs over the finished file while the adjustment field is still 0. Storing the
        // difference 8 bytes into 'head' makes the whole file add up to 0xB1B0AFBA. The directory
        // keeps the checksum of 'head' taken with the zero.
        s.head.checkSumAdjustment = 0xB1B0AFBAu - sfntChecksum(file.data(), file.size());
        out.put32(headOffset + 8, s.head.checkSumAdjustment);
    }
}

}  // namespace

BinarySearchFields binarySearchFields(uint32_t count, uint32_t recordSize) {
    // Finds the exponent of the largest power of two not above count. For 10 records of 16 bytes
    // it is 3, the range is 16 * 8 = 128 and the shift 160 - 128 = 32. A count of 0 gives three
    // zeros.
    uint32_t e = 0;
    while (count > 0 && (2u << e) <= count) ++e;
    const uint32_t range = count > 0 ? recordSize * (1u << e) : 0;
    return {static_cast<uint16_t>(range), static_cast<uint16_t>(e), static_cast<uint16_t>(recordSize * count - range)};
}

bool isExtraTrueTypeTable(uint32_t tableTag) {
    return std::find(std::begin(kOwnTags), std::end(kOwnTags), tableTag) == std::end(kOwnTags);
}

uint16_t mapToGlyphIndex(const TrueTypeWriterState& state, int32_t code) {
    const auto it = state.primaryCodes.find(code);
    // A result of 0 means an unmapped code. Callers rely on it to tell whether a code is still
    // free.
    return it != state.primaryCodes.end() ? it->second : 0;
}

void writeTrueTypeFont(ObjRef font, uint32_t flags, TrueTypeWriterState& s) {
    setProgressValue(0, 0);
    // Made before the first conversion and kept alive to the end: fontUnits and toUserUnitsShort
    // are given no scale by their callers, so it must not change halfway through the write.
    FontUnitScaling units(font);
    s.font = font;
    s.flags = flags;
    s.instructionOptions = static_cast<int32_t>(flags & 0xF);
    s.encoding = tagObject(font, tag::Encoding);
    // An encoding that is not an array is treated as none, because GlyphPass::run indexes it
    // directly.
    if (s.encoding != kNullObject && !isKindOf(s.encoding, cls::Array)) s.encoding = kNullObject;
    // Checked before any table is made. When this fails, s.output stays empty, which
    // trueTypeWriteFontFile takes as nothing to commit.
    const int16_t em = toUserUnitsShort(tagFixed(font, tag::UnitsPerEm));
    if (em < 16 || em > 16384) {
        raiseError(kErrTrueTypeLimit, em);
        return;
    }
    initHeadAndHhea(s);
    std::vector<std::pair<uint32_t, Table>> tables;
    // The order of these calls is the physical order of the tables in the file, with the kept ones
    // in front.
    for (KeptTable& k : keptTables(s)) tables.emplace_back(k.tag, std::move(k.bytes));
    tables.emplace_back(tagOf("name"), nameTable(s));
    {
        Retained program(newFontProgram(s));
        tables.emplace_back(tagOf("fpgm"), programTable(program.get()));
    }
    // cvtTable copies the control values as they stand, so they have to be built before it. The
    // glyph pass comes after both, as it builds glyphs from the same state.
    buildControlValues(s);
    tables.emplace_back(tagOf("cvt "), cvtTable(s));
    if (flags & kTrueTypeHintingMask) {
        Retained program(newControlValueProgram(s));
        tables.emplace_back(tagOf("prep"), programTable(program.get()));
    }
    GlyphPass pass{s, font, {}, {}, {}, {}};
    pass.glyf.reserve(64 * 1024);
    pass.run();
    // Glyph bounds widen 'head' only where a glyph has outline data; a font of empty glyphs keeps
    // a zero box.
    if (s.head.xMin > s.head.xMax) s.head.xMin = s.head.yMin = s.head.xMax = s.head.yMax = 0;
    // 32,767 still in place means that no outline lowered the value, so it is the starting value
    // and not a measurement.
    if (s.hhea.minLeftSideBearing == 32767) s.hhea.minLeftSideBearing = 0;
    if (s.hhea.minRightSideBearing == 32767) s.hhea.minRightSideBearing = 0;
    tables.emplace_back(tagOf("glyf"), std::move(pass.glyf));
    tables.emplace_back(tagOf("loca"), locaTable(s));
    tables.emplace_back(tagOf("hmtx"), hmtxTable(s));
    tables.emplace_back(tagOf("post"), postTable(s));
    // True when ascent and descent together make exactly one em, such as 800 - 1000 = -200. The
    // pair is then stretched to the glyphs: a highest point of 950 raises the ascender to 950. It
    // needs the final box of 'head', so it stands after the pass, and kTrueTypeKeepAscent turns it
    // off.
    if (!(flags & kTrueTypeKeepAscent) && s.hhea.ascender - static_cast<int32_t>(s.head.unitsPerEm) == s.hhea.descender) {
        s.hhea.ascender = std::max(s.hhea.ascender, s.head.yMax);
        s.hhea.descender = std::min(s.hhea.descender, s.head.yMin);
    }
    tables.emplace_back(tagOf("cmap"), cmapTable(s));
    tables.emplace_back(tagOf("kern"), kernTable(s));
    tables.emplace_back(tagOf("hdmx"), hdmxTable(s));
    tables.emplace_back(tagOf("OS/2"), os2Table(s));
    tables.emplace_back(tagOf("PCLT"), pcltTable(s));
    s.maxp.maxStackElements = std::max(s.maxp.maxStackElements, s.maxStackElements);
    s.maxp.maxSizeOfInstructions = std::max(s.maxp.maxSizeOfInstructions, s.maxSizeOfInstructions);
    // Must be 0 while the checksums are taken; assembleFont puts the real value into the finished
    // file.
    s.head.checkSumAdjustment = 0;
    tables.emplace_back(tagOf("head"), headTable(s.head));
    tables.emplace_back(tagOf("hhea"), hheaTable(s.hhea));
    tables.emplace_back(tagOf("maxp"), maxpTable(s.maxp));
    assembleFont(s, tables);
}

void commitTrueTypeFile(ObjRef font, uint32_t flags, const std::vector<uint8_t>& bytes) {
    // The bytes go to an output file that counts only once commitOutputFile has run. Any failure
    // before that discards it and is raised again with its code and value.
    Retained file(createOutputFile(font, nullptr, kTrueTypeOutputKind, 0));
    if (!file) return;
    Retained stream;
    bool opened = false;
    withFailureFrame(
        [&] {
            const bool pc = (flags & kTrueTypePC) != 0;
            stream = Retained(newFileStream(pc ? cls::MFileStream : cls::MResStrm, file.get()));
            if (!stream) return;
            streamOpen(stream.get(), pc ? kStreamWrite : kStreamReadWrite);
            // Tells the failure handler whether the stream has to be closed. It is cleared before
            // the regular close, so a close that fails is not tried again.
            opened = true;
            // streamWrite takes the count by address and leaves in it what was written, so a
            // smaller number afterwards means a short write.
            int32_t count = static_cast<int32_t>(bytes.size());
            streamWrite(stream.get(), &count, bytes.data());
            if (count != static_cast<int32_t>(bytes.size())) {
                raiseError(kErrShortWrite, 0);
                return;
            }
            char name[256];
            outputFileTargetName(file.get(), name);
            if (!pc) {
                // Dollar signs at the end of the target name do not go into the resource name:
                // "Name$$" is saved as "Name".
                for (size_t n = std::strlen(name); n > 0 && name[n - 1] == '$'; --n) name[n - 1] = '\0';
                const auto id = static_cast<int16_t>(tagLong(font, tag::FamilyNumber));
                send(sel::MResStrm::SaveAsResource, stream.get(), tbxFourCC("sfnt"), int32_t{id}, name, 0x20);
            }
            opened = false;
            streamClose(stream.get());
            if (!pc) {
                // A resource file also gets a font family record built under the same family
                // number as the 'sfnt' resource. Its name is the family and style names joined
                // without a space.
                const BitmapFontWriters& writers = bitmapFontWriters();
                Retained builder(writers.newFondBuilder(font, static_cast<int16_t>(tagLong(font, tag::FamilyNumber)), nullptr));
                if (builder) {
                    writers.addStrike(builder.get(), 0, 0, static_cast<int16_t>(tagLong(font, tag::FamilyNumber)));
                    const std::string fondName = taggedText(font, tag::FamilyName) + taggedText(font, tag::StyleName);
                    writers.writeFond(builder.get(), font, file.get(), fondName.c_str());
                }
            }
            commitOutputFile(file.get());
        },
        [&](const Failure& f) {
            // The close runs in a failure frame of its own, so a second failure there does not
            // replace the one being reported.
            if (opened) tryWithFailureFrame([&] { streamClose(stream.get()); });
            discardOutputFile(file.get());
            raiseError(f.code, f.value);
        });
}

// ---- The TrueType class ----

namespace {

// The caller's flags; without them the PC's defaults.
uint32_t flagsOf(void* flags) { return flags != nullptr ? *static_cast<uint32_t*>(flags) : kTrueTypeDefaultPCFlags; }

void trueTypeGenerate(SelectorValue, ClassId, ObjRef font, ObjRef stream, void* flags) {
    TrueTypeWriterState state;
    // The font is complete in memory before the first byte goes to the caller's stream.
    writeTrueTypeFont(font, flagsOf(flags), state);
    int32_t count = static_cast<int32_t>(state.output.size());
    streamWrite(stream, &count, state.output.data());
}

void trueTypeWriteFontFile(SelectorValue, ClassId, ObjRef font, void* flags) {
    const uint32_t f = flagsOf(flags);
    // The whole font is hinted before the write starts. Glyphs that exist only during the write,
    // the .notdef and split copies, are hinted by the glyph pass under the same two flags.
    if (f & (kTrueTypeAutoHint | kTrueTypeAutoHintGlyphs)) autoHintFont(font, 0);
    TrueTypeWriterState state;
    writeTrueTypeFont(font, f, state);
    if (state.output.empty()) return;
    commitTrueTypeFile(font, f, state.output);
}

}  // namespace

void registerClass_TrueType(ClassBuilder& b) {
    // Connects the class's selectors to their functions. Generate writes to a stream it is given,
    // whereas WriteFontFile makes and commits a file of its own.
    b.method(sel::FontRW::Generate, &trueTypeGenerate)
        .method(sel::FontRW::WriteFontFile, &trueTypeWriteFontFile)
        .method(sel::Object::ImportIntoCharacter, &trueTypeImportIntoCharacter)
        .method(sel::FontRW::ReadFont, &trueTypeReadFont)
        .method(sel::Object::ImportFromStream, &trueTypeImportFromStream);
}
