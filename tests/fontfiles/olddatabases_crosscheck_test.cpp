// The two older database readers check each other: one content written as an older PC database
// and as a version-3 database (in both byte orders) opens to the same font, except where the two
// formats differ on purpose:
//   - the stem widths: the version-3 'FINF' 16 puts {a, b} under the vertical stems (178) and the
//     PC record under the horizontal ones (177), {c, d} the other way;
//   - the font-wide stroke width: version 3 reads a negative default as 0, the PC record's is
//     unsigned;
//   - a character with nothing to show: version 3 removes it, the PC reader keeps every record's;
//   - the ascent, descent and em records of the two font records are laid out differently but
//     hold the same values here.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "fontfiles/olddatabases/pcdatabase.h"
#include "fontfiles/olddatabases/v3database.h"
#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "tests/fontfiles/olddbtesting.h"

using namespace olddbtesting;

namespace {

struct Glyph {
    int32_t code;
    std::vector<std::vector<Node>> contours;  // closed
    std::vector<std::array<int32_t, 3>> references;  // code, dx, dy (file units)
};

const std::vector<Glyph>& glyphs() {
    static const std::vector<Glyph> g = {
        {'H', {{{0, 0, 0, 0, 0, 0}, {0, -700, 0, -700, 0, -700}, {80, -700, 80, -700, 80, -700}, {80, 0, 80, 0, 80, 0}},
               {{300, 0, 300, 0, 300, 0}, {300, -700, 300, -700, 300, -700}, {380, -700, 380, -700, 380, -700}}},
         {}},
        {'O', {{{250, 0, 120, 0, 380, 0}, {500, -350, 500, -150, 500, -550}, {250, -700, 380, -700, 120, -700}, {0, -350, 0, -550, 0, -150}}}, {}},
        {'Q', {{{200, 50, 200, 50, 200, 50}, {300, 120, 260, 90, 340, 150}}}, {{'O', 0, 0}, {'H', 30, -40}}},
        {'E', {}, {}},  // nothing to show
    };
    return g;
}

std::vector<uint8_t> pcVersion() {
    PCFile f;
    f.font(800, 200, 1000);
    f.record(0x3333, 1, Bytes().s16(2).shorts({'V', 'A', -80, 0}).shorts({'O', 'Q', 15, 0}));
    f.record(0x3333, 5, Bytes().s16(1).s16(2).zeros(12).shorts({120, 300, -500}));
    f.record(0x3333, 12, Bytes().shorts({-15, 0, 700, 712, 500, 510, -210, -200}));
    f.record(0x3333, 16, Bytes().shorts({2, 80, 90, 70, 75}));
    for (const Glyph& g : glyphs()) {
        Bytes record = pcCharacterHead(static_cast<int32_t>(g.contours.size() + g.references.size()), 7, 500, 1);
        for (const auto& c : g.contours) record.append(pcContour(c, true).data());
        for (const auto& r : g.references) record.append(pcReference(r[0], 0, r[1], r[2]).data());
        f.record(0x4444, static_cast<uint16_t>(g.code), record);
    }
    f.end();
    return f.bytes();
}

std::vector<Resource> v3Version(bool big) {
    std::vector<Resource> r;
    r.push_back({"FINF", 0, v3FontRecord(big, 800, 200, 1000).data()});
    r.push_back({"FINF", 1, Bytes(big).s16(2).shorts({'A', 'V', -80, 0}).shorts({'Q', 'O', 15, 0}).data()});
    r.push_back({"FINF", 5, Bytes(big).s16(1).s16(2).zeros(12).shorts({120, 300, -500}).data()});
    r.push_back({"FINF", 12, Bytes(big).shorts({-15, 0, 700, 712, 500, 510, -210, -200}).data()});
    r.push_back({"FINF", 16, Bytes(big).shorts({2, 80, 90, 70, 75}).data()});
    for (const Glyph& g : glyphs()) {
        Bytes record = v3CharacterHead(big, static_cast<int32_t>(g.contours.size() + g.references.size()), 7, 1);
        for (const auto& c : g.contours) record.append(v3Contour(big, c, true).data());
        for (const auto& ref : g.references) record.append(v3Reference(big, ref[0], -1, ref[1], ref[2]).data());
        r.push_back({"LCHR", g.code, record.data()});
    }
    return r;
}

// The font's values that both formats give, as text: one line each, so a difference shows where.
std::vector<std::string> describe(ObjRef document, ObjRef font) {
    std::vector<std::string> out;
    auto line = [&](std::string s) { out.push_back(std::move(s)); };
    for (const int32_t t : {tag::Ascent, tag::Descent, tag::UnitsPerEm, tag::LineGap, tag::UnderlinePosition,
                            tag::UnderlineThickness, tag::UniqueID})
        line("tag " + std::to_string(t) + " " + std::to_string(fixedRaw(tagFixed(font, t))));
    const ObjRef kerning = tagObject(font, tag::KerningTable);
    for (const auto& [l, r] : {std::pair{'A', 'V'}, std::pair{'Q', 'O'}})
        line("kern " + std::to_string(fixedRaw(send(sel::Kerning::KernValue, kerning, int32_t(l), int32_t(r)))));
    const ObjRef zones = fontZones(font);
    for (int32_t i = 0; i < arrayCount(zones); ++i) {
        BlueZoneRecord z{};
        getBlueZone(zones, i, z);
        line("zone " + std::to_string(z.zoneFlags) + " " + std::to_string(fixedRaw(z.bottom)) + " " + std::to_string(fixedRaw(z.top)));
    }
    line("guides " + std::to_string(arrayCount(tagObject(tagObject(document, doctag::GuidesCharacter), tag::Guides))));
    const ObjRef table = fontCharacterTable(font);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        const int32_t code = dictKeyAt(table, i);
        if (code == 'E') continue;  // kept by one format only
        line("char " + std::to_string(code) + " width " + std::to_string(fixedRaw(tagFixed(character, tag::Width))) + " paint " +
             std::to_string(tagLong(tagObject(character, tag::Style), 127)));
        const ObjRef members = compositeMembers(characterOutline(character));
        for (int32_t m = 0; m < arrayCount(members); ++m) {
            ObjRef member = kNullObject;
            getObjectRef(members, m, &member);
            if (isKindOf(member, cls::CharCompPath)) {
                line(" ref " + std::to_string(send(sel::CharCompPath::CharacterCode, member)));
                continue;
            }
            for (int32_t k = 0; k < nodeCount(member); ++k) {
                NodePoints n{};
                getNodePoints(member, k, n);
                std::string s = " node";
                for (const PointRecord& p : n) s += " " + std::to_string(fixedRaw(p.x)) + "," + std::to_string(fixedRaw(p.y));
                line(s);
            }
        }
    }
    return out;
}

TEST(OlderDatabases, BothFormatsOpenToTheSameFont) {
    char folder[] = "/tmp/fontdesk-olddb-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::vector<uint8_t> pc = pcVersion();
    Retained pcDocument(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    const ObjRef pcFont = readOlderPCDatabase(pcDocument.get(), pc.data(), pc.size());
    ASSERT_NE(pcFont, kNullObject);
    send(sel::ZibDoc::AttachFont, pcDocument.get(), pcFont);
    const std::vector<std::string> expected = describe(pcDocument.get(), pcFont);
    EXPECT_GT(expected.size(), 30u);
    EXPECT_NE(characterForCode(pcFont, 'E'), kNullObject);
    Fixed pcStems[2][2];
    for (int i = 0; i < 2; ++i) {
        getArrayElement(tagObject(pcFont, tag::HorizontalStems), i, &pcStems[0][i]);
        getArrayElement(tagObject(pcFont, tag::VerticalStems), i, &pcStems[1][i]);
    }
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Retained file(writeResourceFile(std::string(folder) + (big ? "/Big.fnt" : "/Little.fnt"), v3Version(big)));
        Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        const ObjRef font = readVersion3Database(document.get(), file.get());
        ASSERT_NE(font, kNullObject);
        send(sel::ZibDoc::AttachFont, document.get(), font);
        EXPECT_EQ(describe(document.get(), font), expected);
        EXPECT_EQ(characterForCode(font, 'E'), kNullObject);
        // The stem pairs under the other tags.
        for (int i = 0; i < 2; ++i) {
            Fixed v = 0;
            getArrayElement(tagObject(font, tag::VerticalStems), i, &v);
            EXPECT_EQ(v, pcStems[0][i]);
            getArrayElement(tagObject(font, tag::HorizontalStems), i, &v);
            EXPECT_EQ(v, pcStems[1][i]);
        }
        EXPECT_EQ(tagFixed(font, tag::StrokeWidth), Fixed{0});
        EXPECT_EQ(tagFixed(pcFont, tag::StrokeWidth), fixedFromInt(7));
    }
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
