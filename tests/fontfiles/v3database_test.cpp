// The version-3 database reader over resource files made here, in both byte orders: the values of
// a whole file under their tags, the name taken from the file name, the files it reads as nothing
// (each leaving the document as it was), the parts a damaged character loses, and opening through
// the reader chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/olddatabases/v3database.h"
#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/hintlists.h"
#include "hinting/model/hintset.h"
#include "hinting/model/zones.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/olddbtesting.h"

using namespace olddbtesting;

namespace {

// Writes small resource files in either byte order, reads them with readVersion3Database into a
// new document and checks what the font and the document then hold. The Version3Files fixture
// gives a test its folder and byte order; write makes the file, and open reads it inside a failure
// frame, then attaches the font. wholeDatabase is the sound file that the reading tests and the
// chain test share, while the Version3Refusals tests put together their own damaged ones. Expected
// values go through U, which cuts a number to 16.16: U(1638.4) is raw 107374182.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

// A folder of its own per test.
class Version3Files : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/fontdesk-v3db-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        fFolder = pattern;
    }
    void TearDown() override { std::system(("rm -rf " + fFolder).c_str()); }
    bool big() const { return GetParam(); }

    // The default name matters: the whole database leaves the font's own name empty, and the
    // reader then takes FontName, FamilyName and StyleName from the file name.
    Retained write(const std::vector<Resource>& resources, const char* name = "Alpha-Bold.fnt") {
        return writeResourceFile(fFolder + "/" + name, resources);
    }

    // Only document is held by a Retained; font is a plain reference, so a test keeps the Opened
    // alive as long as it uses the font.
    struct Opened {
        Retained document;
        ObjRef font = kNullObject;
        bool failed = false;
        Failure failure{};
    };
    Opened open(ObjRef file) {
        Opened o;
        o.document = Retained(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        ObjRef font = kNullObject;
        // tryWithFailureFrame is true when the block ran to its end. After a failure font is still
        // null, as the assignment was not reached, so a null font with failed false means the
        // reader refused the file quietly.
        o.failed = !tryWithFailureFrame([&] { font = readVersion3Database(o.document.get(), file); }, &o.failure);
        if (font != kNullObject) {
            send(sel::ZibDoc::AttachFont, o.document.get(), font);
            o.font = font;
        }
        return o;
    }

    std::string fFolder;
};

std::vector<uint8_t> bytesOf(const Bytes& b) { return b.data(); }

std::string text(ObjRef object, int32_t tagNumber) {
    char buffer[256] = "";
    getTaggedString(object, tagNumber, buffer);
    return buffer;
}

int32_t memberCount(ObjRef character) {
    const ObjRef members = compositeMembers(characterOutline(character));
    return members == kNullObject ? 0 : arrayCount(members);
}

ObjRef member(ObjRef character, int32_t i) {
    ObjRef m = kNullObject;
    getObjectRef(compositeMembers(characterOutline(character)), i, &m);
    return m;
}

// A picture of the frame's size that paints its left half.
std::vector<uint8_t> halfPaintedPicture(int16_t height, int16_t width) {
    const TbxPicture picture = TbxPictureBeginRecording(TbxRect16{0, 0, height, width});
    TbxRectPaint(TbxRect16{0, 0, height, static_cast<int16_t>(width / 2)});
    TbxPictureEndRecording();
    const uint8_t* p = TbxBlockPointer(picture);
    std::vector<uint8_t> bytes(p, p + TbxBlockGetSize(picture));
    // The bytes are copied out first: p points into the picture's own block, which this call gives
    // up.
    TbxPictureDispose(picture);
    return bytes;
}

// The parts of a whole database.
std::vector<Resource> wholeDatabase(bool big) {
    // The ids say what a part is: 'FINF' numbers the tables of the font, and 'LCHR' carries a
    // character under its code, a template under the code minus 0x8000 and the guides character
    // under 0x7FFF.
    std::vector<Resource> r;
    r.push_back({"FINF", 0, bytesOf(v3FontRecord(big))});
    r.push_back({"FINF", 1, bytesOf(Bytes(big).s16(2).shorts({'A', 'V', -80, 0}).shorts({'T', 'o', -40, 0}))});
    r.push_back({"FINF", 2, bytesOf(Bytes(big).text("Copyright"))});
    r.push_back({"FINF", 5, bytesOf(Bytes(big).s16(2).s16(1).zeros(12).shorts({100, 250, 700}))});
    r.push_back({"FINF", 12, bytesOf(Bytes(big).shorts({-15, 0, 700, 715, 500, 512, -250, -240}))});
    // 80 and 90 come back as the vertical stems, 70 and 75 as the horizontal ones; 1 and 2 in
    // between would show up in the checks if the second pair were read from the wrong place.
    r.push_back({"FINF", 16, bytesOf(Bytes(big).shorts({4, 80, 90, 1, 2, 70, 75}))});
    // Hints, format 1, for 'A' only: one horizontal stem (flags 0), one vertical (flags 6) and a
    // flat one that is dropped.
    Bytes hints(big);
    hints.s16('A' + 1).s16(1);
    // The head takes 4 bytes and the table 4 per code up to 'A': 4 + 4 * 66 = 268, where the hints
    // of 'A' start. The 65 zeros written next are the codes before it, which have no hints.
    const int32_t at = 4 + 4 * ('A' + 1);
    for (int i = 0; i < 'A'; ++i) hints.s32(0);
    hints.s32(at);
    // 1 and 2 are the lengths of the two lists that follow, in records of four shorts: flags, two
    // edges and a 0. The record from 300 to 300 is the flat one.
    hints.s16(0).s16(1).s16(2).s16(0);
    hints.s16(0).s16(100).s16(180).s16(0);
    hints.s16(6).s16(0).s16(700).s16(0).s16(6).s16(300).s16(300).s16(0);
    r.push_back({"FINF", 10, bytesOf(hints)});
    Bytes a = v3CharacterHead(big, 2);
    // Six numbers make a node: the point, then the control before it and the one after it, with y
    // stored downwards. The middle node {250, -700, 200, -650, 300, -750} is read as the point
    // (250, 700) with controls (200, 650) and (300, 750).
    a.append(v3Contour(big, {{0, 0, 0, 0, 0, 0}, {250, -700, 200, -650, 300, -750}, {500, 0, 500, 0, 500, 0}}, true).data());
    a.append(v3Reference(big, 'B', -1, 10, 20).data());
    r.push_back({"LCHR", 'A', a.data()});
    r.push_back({"LCHR", 'B', bytesOf(v3CharacterHead(big, 1, 6).append(v3Contour(big, {{0, 0, 0, 0, 0, 0}, {9, -9, 9, -9, 9, -9}}, false).data()))});
    r.push_back({"LCHR", 'C', bytesOf(v3CharacterHead(big, 1, 5).append(v3Contour(big, {{1, 1, 1, 1, 1, 1}}, true).data()))});
    r.push_back({"LCHR", 'D', bytesOf(v3CharacterHead(big, 0))});  // nothing to show: removed
    // 'A' - 0x8000 is -32703, a negative resource id. The frame -200, 0, 0, 40 is top, left,
    // bottom, right: 200 high and 40 wide, the size of the picture inside.
    r.push_back({"LCHR", 'A' - 0x8000, bytesOf(v3CharacterHead(big, 1).append(v3Image(big, -200, 0, 0, 40, halfPaintedPicture(200, 40)).data()))});
    r.push_back({"LCHR", 0x7FFF, bytesOf(v3CharacterHead(big, 1).append(v3Contour(big, {{0, 0, 0, 0, 0, 0}}, false).data()))});
    return r;
}

TEST_P(Version3Files, ReadsEveryPartOfAWholeDatabase) {
    Retained file(write(wholeDatabase(big())));
    Opened o = open(file.get());
    ASSERT_FALSE(o.failed) << o.failure.code;
    ASSERT_NE(o.font, kNullObject);
    const ObjRef font = o.font;
    // Ascent and descent are scaled to fill the em: 1638.4 and 409.6 are 0.8 and 0.2 of 2048 and
    // add up to it.
    EXPECT_EQ(tagFixed(font, tag::Ascent), U(1638.4));
    EXPECT_EQ(tagFixed(font, tag::Descent), U(409.6));
    EXPECT_EQ(tagLong(font, tag::UnitsPerEm), 2048);
    EXPECT_EQ(tagFixed(font, tag::StrokeWidth), Fixed{});  // a negative default reads 0
    EXPECT_EQ(tagLong(font, tag::UniqueID), 4001234);
    EXPECT_EQ(tagLong(o.document.get(), doctag::Stamp), -7);
    EXPECT_EQ(text(font, tag::Notice), "Copyright");
    // The name from the file name: value 20 was empty, so it takes the name split at its '-'.
    EXPECT_EQ(text(font, tag::FontName), "Alpha-Bold");
    EXPECT_EQ(text(font, tag::FamilyName), "Alpha");
    EXPECT_EQ(text(font, tag::StyleName), "-Bold");
    const ObjRef kerning = tagObject(font, tag::KerningTable);
    ASSERT_NE(kerning, kNullObject);
    EXPECT_EQ(send(sel::Kerning::KernValue, kerning, int32_t{'A'}, int32_t{'V'}), U(-80));
    // Zones not negated, the first the baseline zone, the list user-defined.
    const ObjRef zones = fontZones(font);
    ASSERT_EQ(arrayCount(zones), 4);
    EXPECT_NE(send(sel::BlueZone::GetFlags, zones) & kZonesUserDefined, 0);
    BlueZoneRecord z{};
    // The pair stored first, -15 to 0, is found at index 1: the pair stored last, -250 to -240,
    // lies below it. Masking with 3 leaves out the other flags the zone may carry.
    getBlueZone(zones, 1, z);
    EXPECT_EQ(z.zoneFlags & 3, kZoneBaseline);
    EXPECT_EQ(z.bottom, U(-15));
    // Stems: {a, b} vertical, {c, d} horizontal.
    Fixed v[2];
    for (int i = 0; i < 2; ++i) getArrayElement(tagObject(font, tag::VerticalStems), i, &v[i]);
    EXPECT_EQ(v[0], U(80));
    EXPECT_EQ(v[1], U(90));
    for (int i = 0; i < 2; ++i) getArrayElement(tagObject(font, tag::HorizontalStems), i, &v[i]);
    EXPECT_EQ(v[0], U(70));
    EXPECT_EQ(v[1], U(75));
    // Guides: counts 2 and 1, two as stored and one negated.
    const ObjRef guidesCharacter = tagObject(o.document.get(), doctag::GuidesCharacter);
    const ObjRef guides = tagObject(guidesCharacter, tag::Guides);
    ASSERT_EQ(arrayCount(guides), 3);
    EXPECT_EQ(memberCount(guidesCharacter), 1);  // its own 'LCHR' 0x7FFF
}

TEST_P(Version3Files, CharactersGetTheirPaintContoursReferencesHintsAndTemplates) {
    Retained file(write(wholeDatabase(big())));
    Opened o = open(file.get());
    ASSERT_NE(o.font, kNullObject);
    const ObjRef a = characterForCode(o.font, 'A');
    ASSERT_NE(a, kNullObject);
    const ObjRef style = tagObject(a, tag::Style);
    EXPECT_EQ(tagLong(style, 127), 2);  // version 7 keeps fill kind 2 as it is
    EXPECT_EQ(tagLong(tagObject(characterForCode(o.font, 'B'), tag::Style), 127), 0x42);  // version 6 is stroked
    EXPECT_EQ(tagFixed(style, tag::FillGray), U(0.5));
    EXPECT_EQ(tagFixed(style, tag::StrokeGray), U(0.25));
    FixedPoint origin{};
    getTaggedPoint(a, tag::Origin, &origin);
    EXPECT_EQ(origin.x, U(10));
    EXPECT_EQ(origin.y, U(-20));
    ASSERT_EQ(memberCount(a), 2);
    const ObjRef contour = member(a, 0);
    EXPECT_TRUE(isClosedPath(contour));
    ASSERT_EQ(nodeCount(contour), 3);
    NodePoints n{};
    getNodePoints(contour, 1, n);
    EXPECT_EQ(n[1].x, U(250));
    EXPECT_EQ(n[1].y, U(700));
    EXPECT_EQ(n[0].y, U(650));
    EXPECT_EQ(n[2].x, U(300));
    const ObjRef reference = member(a, 1);
    ASSERT_TRUE(isKindOf(reference, cls::CharCompPath));
    EXPECT_EQ(send(sel::CharCompPath::CharacterCode, reference), 'B');
    EXPECT_EQ(characterForCode(o.font, 'C'), kNullObject);  // version 5: skipped
    EXPECT_EQ(characterForCode(o.font, 'D'), kNullObject);  // nothing to show: removed
    // Hints: x-edge list {100, 180} marked as not conflict-tested; y-edge {0, 700} selected.
    const ObjRef hints = tagObject(a, tag::Hints);
    const ObjRef xEdges = storedHintList(hints, 0);
    const ObjRef yEdges = storedHintList(hints, 1);
    ASSERT_NE(xEdges, kNullObject);
    ASSERT_NE(yEdges, kNullObject);
    // Two records carried flags 6; the one with both edges at 300 is gone.
    ASSERT_EQ(arrayCount(yEdges), 1);
    HintRecord h{};
    ASSERT_TRUE(getHint(xEdges, 0, h));
    EXPECT_EQ(h.e[0], U(100));
    EXPECT_EQ(h.e[1], U(180));
    EXPECT_NE(h.flags & kHintNoConflictTest, 0);
    ASSERT_TRUE(getHint(yEdges, 0, h));
    EXPECT_NE(h.flags & kHintSelected, 0);
    EXPECT_EQ(h.flags & kHintNoConflictTest, 0);
    // The template picture drawn into a bitmap of its frame: the left half painted.
    const ObjRef background = tagObject(o.document.get(), doctag::BackgroundFont);
    const ObjRef templateCharacter = send(sel::LODict::ValueForKey, background, int32_t{'A'});
    ASSERT_NE(templateCharacter, kNullObject);
    const ObjRef images = tagObject(templateCharacter, tag::Pixels);
    ASSERT_EQ(send(sel::MList::ObjectCount, images), 1);
    // The bounds run from the first painted pixel to the last, so the left 20 of 40 columns
    // measure 19 and the 200 rows 199. The unpainted right half does not count.
    const FixedRect pixels = bitmapBounds(objectAt(images, 0));
    EXPECT_EQ(pixels.xmax - pixels.xmin, U(19));
    EXPECT_EQ(pixels.ymax - pixels.ymin, U(199));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Version3Files, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

// A suite of its own over the same fixture, so its tests share write and open without running the
// tests above again; it needs its own instantiation below.
class Version3Refusals : public Version3Files {};

// Files this reader reads as nothing: null without a failure, the document as it was.
TEST_P(Version3Refusals, AnswerNullAndChangeNothing) {
    const bool b = big();
    struct Case {
        const char* what;
        std::vector<Resource> resources;
    };
    const std::vector<uint8_t> font = bytesOf(v3FontRecord(b));
    // Guides and a template that are sound by themselves. Several cases put them beside the
    // damaged part, to show that even parts that can be read leave no trace in the document once
    // the file is refused.
    const Resource guides{"FINF", 5, bytesOf(Bytes(b).s16(1).s16(0).zeros(12).s16(40))};
    const Resource templ{"LCHR", -100, bytesOf(v3CharacterHead(b, 1).append(v3Contour(b, {{1, 1, 1, 1, 1, 1}}, true).data()))};
    std::vector<uint8_t> shortRecord = font;
    shortRecord.resize(27);
    // The counts go far past the data: 9 + 9 guides with one position, 500 kerning pairs with one,
    // 9000 hint offsets with one.
    std::vector<Case> cases = {
        {"no font record", {{"FINF", 1, bytesOf(Bytes(b).s16(0))}}},
        {"version 5", {{"FINF", 0, bytesOf(v3FontRecord(b, 800, 200, 2048, 5))}}},
        {"ascent + descent 0", {{"FINF", 0, bytesOf(v3FontRecord(b, 100, -100))}, guides}},
        {"font record of 27 bytes", {{"FINF", 0, shortRecord}}},
        {"guide counts past their bytes", {{"FINF", 0, font}, {"FINF", 5, bytesOf(Bytes(b).s16(9).s16(9).zeros(12).s16(40))}}},
        {"kerning count past its bytes", {{"FINF", 0, font}, guides, templ, {"FINF", 1, bytesOf(Bytes(b).s16(500).shorts({1, 2, 3, 0}))}}},
        {"hint offsets past their bytes", {{"FINF", 0, font}, guides, templ, {"FINF", 10, bytesOf(Bytes(b).s16(9000).s16(0).s32(0))}}},
        {"character head cut short", {{"FINF", 0, font}, guides, {"LCHR", 65, bytesOf(Bytes(b).s16(7).s16(0))}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Retained file(write(c.resources, ("case" + std::to_string(index++)).c_str()));
        Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        const int32_t stamp = tagLong(document.get(), doctag::Stamp);
        const ObjRef guidesCharacter = tagObject(document.get(), doctag::GuidesCharacter);
        // read is null both when the reader answers null and when it fails, so the result of the
        // frame is what tells a quiet refusal from a failure.
        ObjRef read = kNullObject;
        Failure failure{};
        EXPECT_TRUE(tryWithFailureFrame([&] { read = readVersion3Database(document.get(), file.get()); }, &failure))
            << failure.code;
        EXPECT_EQ(read, kNullObject);
        // Compares the object itself, so a reader that swapped in a new guides character and left
        // the old one empty would be caught.
        EXPECT_EQ(tagObject(document.get(), doctag::GuidesCharacter), guidesCharacter);
        EXPECT_EQ(arrayCount(tagObject(guidesCharacter, tag::Guides)), 0);
        EXPECT_EQ(send(sel::Dict::EntryCount, tagObject(document.get(), doctag::BackgroundFont)), 0);
        EXPECT_EQ(tagLong(document.get(), doctag::Stamp), stamp);
    }
    // A file with no resource part at all.
    Retained plain(newFileFromHostPath((fFolder + "/plain.zib").c_str()));
    Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    EXPECT_EQ(readVersion3Database(document.get(), plain.get()), kNullObject);
}

// A character whose parts run past their bytes keeps what came before; the next is read.
TEST_P(Version3Refusals, DamagedCharacterPartsEndOnlyTheirCharacter) {
    const bool b = big();
    std::vector<Resource> r = {{"FINF", 0, bytesOf(v3FontRecord(b))}};
    Bytes a = v3CharacterHead(b, 3);
    a.append(v3Contour(b, {{0, 0, 0, 0, 0, 0}, {10, -10, 10, -10, 10, -10}}, true).data());
    // The 400 makes this contour claim more than its bytes hold. The reader stops with 'A' here,
    // so the third contour is not reached though it is whole, and one member is expected below.
    a.append(v3Contour(b, {{0, 0, 0, 0, 0, 0}}, true, 400).data());
    a.append(v3Contour(b, {{5, 5, 5, 5, 5, 5}}, true).data());
    r.push_back({"LCHR", 'A', a.data()});
    Bytes c = v3CharacterHead(b, 3);
    // The length leaves out the padding: stepping on by 6 rather than 8 would start the next chunk
    // 2 bytes early, and the contour after it would be lost.
    c.s32(6).u8(99).u8(0).zeros(8);  // another kind: 6 bytes after its kind and flag, padded to 8
    c.append(v3Contour(b, {{1, 1, 1, 1, 1, 1}}, false).data());
    c.s32(1 << 30);  // a chunk longer than its resource
    r.push_back({"LCHR", 'C', c.data()});
    // A picture whose size word claims more than its bytes is not drawn; the chunks after it read.
    std::vector<uint8_t> picture = halfPaintedPicture(20, 20);
    // The damage sits inside the picture and not in the chunk around it, so the reader can still
    // step to the contour that follows.
    picture[1] ^= 0x40;
    Bytes t = v3CharacterHead(b, 2);
    t.append(v3Image(b, -20, 0, 0, 20, picture).data());
    t.append(v3Contour(b, {{1, 1, 1, 1, 1, 1}}, false).data());
    r.push_back({"LCHR", 'A' - 0x8000, t.data()});
    Retained file(write(r));
    Opened o = open(file.get());
    ASSERT_NE(o.font, kNullObject) << o.failure.code;
    EXPECT_EQ(memberCount(characterForCode(o.font, 'A')), 1);
    EXPECT_EQ(memberCount(characterForCode(o.font, 'C')), 1);
    const ObjRef templateCharacter = send(sel::LODict::ValueForKey, tagObject(o.document.get(), doctag::BackgroundFont), int32_t{'A'});
    ASSERT_NE(templateCharacter, kNullObject);
    EXPECT_EQ(send(sel::MList::ObjectCount, tagObject(templateCharacter, tag::Pixels)), 0);
    EXPECT_EQ(memberCount(templateCharacter), 1);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Version3Refusals, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

TEST(Version3Database, OpensThroughTheReaderChain) {
    char folder[] = "/tmp/fontdesk-v3chain-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Alpha-Bold.fnt";
    writeResourceFile(path, wholeDatabase(false));
    Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    Retained file(newFileFromHostPath(path.c_str()));
    ObjRef font = kNullObject;
    Failure failure{};
    EXPECT_TRUE(tryWithFailureFrame([&] { font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get()); }, &failure))
        << failure.code;
    ASSERT_NE(font, kNullObject);
    release(tagObject(font, tag::Document));  // the count OpenFile hands over
    EXPECT_EQ(text(font, tag::FontName), "Alpha-Bold");
    // Opening through FontRW also rescales: the em of 2048 becomes 125 units, so the width of 500
    // is expected as about 30.52, where the reader alone leaves coordinates in the stored units.
    EXPECT_NEAR(fixedToDouble(tagFixed(characterForCode(font, 'A'), tag::Width)), 500.0 * 125 / 2048, 0.01);
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
