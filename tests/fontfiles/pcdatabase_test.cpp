// The older PC database reader over hand-made files: a whole file's values under their tags, the
// record walk's refusals (each leaving the document as it was), the parts a damaged character
// record loses, and opening through the reader chain.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/olddatabases/pcdatabase.h"
#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/naming/outputnames.h"
#include "fontmodel/fonts/fontinfo.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "tests/fontfiles/olddbtesting.h"

using namespace olddbtesting;

namespace {

// Multiplies by 65536 and drops what is left below one raw unit, so U(1638.4) is raw 107374182,
// from 107374182.4. The comparisons below are exact, so the reader has to truncate the same way.
// The value must stay within the signed 16-bit whole part.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

// The font is a plain reference that lives through the document, so an Opened has to stay in scope
// for as long as its font or anything reached from it is used. The failure has meaning only when
// failed is true.
struct Opened {
    Retained document;
    ObjRef font = kNullObject;  // held by the document
    Failure failure{};
    bool failed = false;
};

// Reads into a fresh document, so nothing carries over between tests. A null font alone does not
// tell a refusal from a file that holds no font; the failed flag separates the two.
Opened readPC(const std::vector<uint8_t>& bytes) {
    Opened o;
    o.document = Retained(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    ObjRef font = kNullObject;
    // The assignment inside the lambda happens only when the reader returns, so after a failure
    // font still has its null value and the attach step below is skipped.
    o.failed = !tryWithFailureFrame([&] { font = readOlderPCDatabase(o.document.get(), bytes.data(), bytes.size()); },
                                    &o.failure);
    if (font != kNullObject) {
        // The reader hands the font back without this step, and the tests use o.font after the
        // local reference is gone. Attaching it makes the document keep it.
        send(sel::ZibDoc::AttachFont, o.document.get(), font);
        o.font = font;
    }
    return o;
}

// Guides belong to a character kept by the document, not to the font, so this list can be asked
// for even when no font was read.
ObjRef guidesList(ObjRef document) {
    return tagObject(tagObject(document, doctag::GuidesCharacter), tag::Guides);
}

// An outline without a member array counts as 0, the same as an empty one, so callers need not
// tell the two apart.
int32_t memberCount(ObjRef character) {
    const ObjRef members = compositeMembers(characterOutline(character));
    return members == kNullObject ? 0 : arrayCount(members);
}

ObjRef member(ObjRef character, int32_t i) {
    ObjRef m = kNullObject;
    getObjectRef(compositeMembers(characterOutline(character)), i, &m);
    return m;
}

// The buffer starts as an empty string, so a tag for which nothing is written compares as empty
// text and not as stray bytes.
std::string text(ObjRef object, int32_t tagNumber) {
    char buffer[256] = "";
    getTaggedString(object, tagNumber, buffer);
    return buffer;
}

// Looks the code up in the font's own encoding, which is where the reader's glyph name records end
// up.
std::string glyphName(ObjRef font, int32_t code) {
    char buffer[256] = "";
    copyObjectText(glyphNameAt(tagObject(font, tag::Encoding), code), buffer);
    return buffer;
}

// A file with one of everything.
std::vector<uint8_t> wholeFile() {
    // The order of the records is part of the test: one record stands before the font record, the
    // notice stands before the names record that replaces it, and one character stands after the
    // end record.
    PCFile f;
    f.record(0x3333, 1, Bytes().s16(0x41));  // kerning before the font: skipped
    // Ascent 800 and descent 200 are only a ratio over the em of 2048: 2048 * 800 / 1000 = 1638.4
    // and 2048 * 200 / 1000 = 409.6, the values the test expects.
    f.font(800, 200, 2048);
    // A count, then four shorts per pair with the right character first: {'V', 'A', -80, 0} is
    // read back as -80 for 'A' followed by 'V'.
    f.record(0x3333, 1, Bytes().s16(2).shorts({'V', 'A', -80, 0}).shorts({'o', 'T', -40, 0}));
    f.record(0x3333, 2, Bytes().text("Copyright"));
    // Two counts, 2 and 1, come first, then 12 bytes, then the positions of both groups in one
    // run: 2 + 1 = 3 guides.
    f.record(0x3333, 5, Bytes().s16(2).s16(1).zeros(12).shorts({100, 250, 700}));
    // Four pairs of bottom and top. The third holds -32768 and so is absent, which leaves three
    // zones: -15..0, 700..715 and 500..512.
    f.record(0x3333, 12, Bytes().shorts({-15, 0, 700, 715, -32768, 0, 500, 512}));
    f.record(0x3333, 16, Bytes().shorts({4, 80, 90, 1, 2, 70, 75}));
    Bytes infoA;
    // The fields have no labels, so only their place decides which entry they fill: 0x0801, the
    // last of these shorts, comes back as entry 36, and the 250 that closes the block as entry
    // 116. Inserting or dropping a field shifts all that follow.
    infoA.shorts({2, 480, 400, 5, 0, 600, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0801}).zeros(10).s32(1).s32(0).s32(0).s32(0);
    infoA.s32(0x4E4F4E45).s16(0x40).shorts({32, 126, 800, -200, 100, 900, 250});
    f.record(0x3333, 19, infoA);
    Bytes infoB;
    infoB.shorts({1, 0, 0, 0, 0, 0, 0}).s32(0x10000).shorts({0, 2}).s32(0).s32(0).s32(0).s32(0).shorts({0, 0});
    // The 11 is read back under both entry 41 and entry 81, the 14 under entry 76 and the long 77
    // under entry 74.
    infoB.shorts({11, 12, 13, 14}).s32(0).s32(77).s16(3);
    // The first eight bytes become sixteen hex digits behind a "$" in entry 72. The ninth, 9, is a
    // field of its own, entry 83, and must not show up in that text.
    infoB.u8(0x01).u8(0x23).u8(0x45).u8(0x67).u8(0x89).u8(0xAB).u8(0xCD).u8(0xEF).u8(9);
    f.record(0x3333, 20, infoB);
    // The texts are told apart by position: font name first, family second, notice fifth, style
    // sixth. The "x" and "y" hold the two places between, so the later ones land where they
    // should.
    f.record(0x7700, 0, Bytes().text("Test-Bold").text("Test").text("x").text("y").text("(c) Someone").text("Bold"));
    f.record(0x7711, 0, Bytes().text("").text("alpha").text("beta", false));
    f.record(0x7711, 0, Bytes().text("gamma").text("delta"));
    // 'A': a closed triangle and a reference to 'B' moved by (10, 20) in file units.
    Bytes a = pcCharacterHead(2);
    // A node is six shorts: its point, then the handle before it, then the handle after it. With y
    // negated, the middle one gives the point (250, 700) and the handles (200, 650) and (300,
    // 750).
    a.append(pcContour({{0, 0, 0, 0, 0, 0}, {250, -700, 200, -650, 300, -750}, {500, 0, 500, 0, 500, 0}}, true).data());
    a.append(pcReference('B', 0, 10, 20).data());
    f.record(0x4444, 'A', a);
    f.record(0x4444, 'B', pcCharacterHead(1).append(pcContour({{0, 0, 0, 0, 0, 0}, {100, -100, 100, -100, 100, -100}}, false).data()));
    f.record(0x4444, 'C', pcCharacterHead(0));  // made although it stays empty
    // The template of 'A', a version-6 character: its 16 x 2 bitmap placed by its rectangle alone.
    Bytes t = pcCharacterHead(1, 6);
    // The rectangle is left 0, top -200, right 400, bottom 0 with y pointing down. Rows are two
    // bytes for 16 pixels, top row first, so 0x80, 0x01 sets the first and the last pixel of the
    // top row and the second row stays blank.
    t.append(pcBitmap(0, -200, 400, 0, 16, 2, {0x80, 0x01, 0x00, 0x00}).data());
    // The subtraction wraps in 16 bits: 0x41 - 0x8000 becomes 0x8041. A code moved this way marks
    // a template, which is stored under the plain code 0x41.
    f.record(0x4444, static_cast<uint16_t>('A' - 0x8000), t);
    f.end();
    f.record(0x4444, 'Z', pcCharacterHead(0));  // after the end: never read
    return f.bytes();
}

// The expected numbers mirror those written in wholeFile(), so a change there needs the matching
// change here and in the other tests that read the same file.
TEST(PCDatabase, ReadsEveryPartOfAWholeFile) {
    Opened o = readPC(wholeFile());
    ASSERT_FALSE(o.failed) << o.failure.code;
    ASSERT_NE(o.font, kNullObject);
    const ObjRef font = o.font;
    // Ascent and descent share the em in their ratio, in 16.16 through 64 bits.
    EXPECT_EQ(tagFixed(font, tag::Ascent), U(1638.4));
    EXPECT_EQ(tagFixed(font, tag::Descent), U(409.6));
    EXPECT_EQ(tagLong(font, tag::UnitsPerEm), 2048);
    // wholeFile() gives font() only the ascent, descent and em, so the values checked from here to
    // the stamp do not come from its arguments.
    EXPECT_EQ(tagLong(font, tag::UniqueID), 4001234);
    EXPECT_EQ(tagFixed(font, tag::LineGap), U(90));
    EXPECT_EQ(tagFixed(font, tag::UnderlinePosition), U(-100));
    EXPECT_EQ(tagFixed(font, tag::StrokeWidth), U(7));
    EXPECT_EQ(tagLong(o.document.get(), doctag::Stamp), 321);
    // Kerning {right, left, value}: the pair (left, right).
    const ObjRef kerning = tagObject(font, tag::KerningTable);
    ASSERT_NE(kerning, kNullObject);
    EXPECT_EQ(send(sel::Kerning::KernValue, kerning, int32_t{'A'}, int32_t{'V'}), U(-80));
    EXPECT_EQ(send(sel::Kerning::KernValue, kerning, int32_t{'T'}, int32_t{'o'}), U(-40));
    // Names: the names record comes after the notice and the name record and wins.
    EXPECT_EQ(text(font, tag::FontName), "Test-Bold");
    EXPECT_EQ(text(font, tag::FamilyName), "Test");
    EXPECT_EQ(text(font, tag::Notice), "(c) Someone");
    EXPECT_EQ(text(font, tag::StyleName), "Bold");
    // Glyph names are numbered across the records; the empty first name only takes its code.
    EXPECT_EQ(glyphName(font, 1), "alpha");
    EXPECT_EQ(glyphName(font, 2), "beta");
    EXPECT_EQ(glyphName(font, 3), "gamma");
    EXPECT_EQ(glyphName(font, 4), "delta");
    // Font information, in file order; block B's doubled codes and the "$" text.
    EXPECT_EQ(fontInfoLong(font, 60), 2);
    EXPECT_EQ(fontInfoLong(font, 36), 0x0801);
    EXPECT_EQ(fontInfoLong(font, 29), 1);
    EXPECT_EQ(fontInfoLong(font, 111), 0x4E4F4E45);
    EXPECT_EQ(fontInfoLong(font, 116), 250);
    EXPECT_EQ(fontInfoLong(font, 41), 11);
    EXPECT_EQ(fontInfoLong(font, 81), 11);
    EXPECT_EQ(fontInfoLong(font, 76), 14);
    EXPECT_EQ(fontInfoLong(font, 74), 77);
    EXPECT_EQ(fontInfoLong(font, 83), 9);
    char complement[kFontInfoTextCapacity] = "";
    getFontInfo(font, 72, complement);
    EXPECT_STREQ(complement, "$0123456789ABCDEF");
    // Stems: {a, b} horizontal, {c, d} vertical, the values between skipped.
    const ObjRef horizontal = tagObject(font, tag::HorizontalStems);
    const ObjRef vertical = tagObject(font, tag::VerticalStems);
    ASSERT_NE(horizontal, kNullObject);
    ASSERT_NE(vertical, kNullObject);
    Fixed v[2];
    for (int i = 0; i < 2; ++i) getArrayElement(horizontal, i, &v[i]);
    EXPECT_EQ(v[0], U(80));
    EXPECT_EQ(v[1], U(90));
    // The array v is used again, so the horizontal values have to be checked before this loop
    // overwrites them.
    for (int i = 0; i < 2; ++i) getArrayElement(vertical, i, &v[i]);
    EXPECT_EQ(v[0], U(70));
    EXPECT_EQ(v[1], U(75));
}

TEST(PCDatabase, ZonesLeaveOutAbsentPairsAndFourAbsentLeaveTheListAlone) {
    {
        Opened o = readPC(wholeFile());
        const ObjRef zones = fontZones(o.font);
        // Four pairs less the absent one. The zones keep the order of the file, so index 0 is the
        // pair -15..0.
        ASSERT_EQ(arrayCount(zones), 3);
        BlueZoneRecord z{};
        getBlueZone(zones, 0, z);
        EXPECT_EQ(z.zoneFlags & 3, kZoneBaseline);
        EXPECT_EQ(z.bottom, U(-15));
        EXPECT_NE(send(sel::BlueZone::GetFlags, zones) & kZonesUserDefined, 0);
    }
    PCFile f;
    // One -32768 on either side is enough to make a pair absent: these have it first, second, on
    // both sides and second again. With no pair left, the user-defined flag must stay clear as
    // well.
    f.font().record(0x3333, 12, Bytes().shorts({-32768, 0, 0, -32768, -32768, -32768, 5, -32768})).end();
    Opened o = readPC(f.bytes());
    ASSERT_NE(o.font, kNullObject);
    const ObjRef zones = fontZones(o.font);
    EXPECT_EQ(arrayCount(zones), 0);
    EXPECT_EQ(send(sel::BlueZone::GetFlags, zones) & kZonesUserDefined, 0);
}

TEST(PCDatabase, GuidesGoToTheDocumentsGuidesCharacter) {
    Opened o = readPC(wholeFile());
    const ObjRef guides = guidesList(o.document.get());
    ASSERT_NE(guides, kNullObject);
    ASSERT_EQ(arrayCount(guides), 3);
    EXPECT_EQ(tagObject(tagObject(o.document.get(), doctag::GuidesCharacter), tag::OwnerFont), o.font);
}

TEST(PCDatabase, CharactersGetTheirPaintContoursReferencesAndTemplates) {
    Opened o = readPC(wholeFile());
    const ObjRef a = characterForCode(o.font, 'A');
    ASSERT_NE(a, kNullObject);
    EXPECT_EQ(tagFixed(a, tag::Width), U(500));
    const ObjRef style = tagObject(a, tag::Style);
    EXPECT_EQ(tagLong(style, 127), 0x01);  // the stroke bit 0x40 cleared
    EXPECT_EQ(tagFixed(style, tag::StrokeWidth), Fixed{});  // -1 reads 0
    EXPECT_EQ(tagFixed(style, tag::FillGray), U(0.5));
    EXPECT_EQ(tagFixed(style, tag::StrokeGray), U(0.25));
    FixedPoint origin{};
    getTaggedPoint(a, tag::Origin, &origin);
    EXPECT_EQ(origin.x, U(10));
    EXPECT_EQ(origin.y, U(-20));
    // The contour and the reference are members of the same composite, in the order in which the
    // record lists them.
    ASSERT_EQ(memberCount(a), 2);
    const ObjRef contour = member(a, 0);
    ASSERT_TRUE(isKindOf(contour, cls::CubicPath));
    EXPECT_TRUE(isClosedPath(contour));
    ASSERT_EQ(nodeCount(contour), 3);
    NodePoints n{};
    getNodePoints(contour, 1, n);
    EXPECT_EQ(n[1].x, U(250));
    EXPECT_EQ(n[1].y, U(700));  // y negated
    EXPECT_EQ(n[0].x, U(200));
    EXPECT_EQ(n[0].y, U(650));
    EXPECT_EQ(n[2].x, U(300));
    EXPECT_EQ(n[2].y, U(750));
    const ObjRef reference = member(a, 1);
    ASSERT_TRUE(isKindOf(reference, cls::CharCompPath));
    EXPECT_EQ(send(sel::CharCompPath::CharacterCode, reference), 'B');
    EXPECT_FALSE(isClosedPath(member(characterForCode(o.font, 'B'), 0)));
    // Made for its record although it has nothing to show.
    EXPECT_NE(characterForCode(o.font, 'C'), kNullObject);
    EXPECT_EQ(characterForCode(o.font, 'Z'), kNullObject);
    // The template: 16 x 2 pixels scaled into {0, 0, 400, 200} (y up).
    const ObjRef background = tagObject(o.document.get(), doctag::BackgroundFont);
    // The key is the plain character code, without the 0x8000 offset that the record carried.
    const ObjRef templateCharacter = send(sel::LODict::ValueForKey, background, int32_t{'A'});
    ASSERT_NE(templateCharacter, kNullObject);
    const ObjRef images = tagObject(templateCharacter, tag::Pixels);
    ASSERT_EQ(send(sel::MList::ObjectCount, images), 1);
    const ObjRef bitmap = objectAt(images, 0);
    // Pixel rows are counted from the bottom here, while the file stores the top row first, so the
    // first row of the file is y = 1 in a bitmap two rows high.
    EXPECT_TRUE(bitmapPixel(bitmap, 0, 1));   // top row, first pixel
    EXPECT_TRUE(bitmapPixel(bitmap, 15, 1));  // top row, last pixel
    EXPECT_FALSE(bitmapPixel(bitmap, 0, 0));
    const TransformRecord placed = bitmapTransformOf(bitmap);
    EXPECT_EQ(placed.valueAt(0), 25.0);    // 400 units over 16 pixels
    EXPECT_EQ(placed.valueAt(3), 100.0);   // 200 units over 2 pixels
    EXPECT_EQ(placed.valueAt(4), 0.0);     // left
    EXPECT_EQ(placed.valueAt(5), 0.0);     // -bottom
}

// Every refusal is failure 5 and leaves the document as it was: no guides, no templates, the
// stamp unchanged.
TEST(PCDatabase, DamagedFilesAreRefusedWithFiveAndChangeNothing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Puts one sound guide, at 40, ahead of the damage. A reader that changed the document while
    // still walking the records would leave this guide behind, and the empty-list check in the
    // loop would catch it.
    auto withGuides = [](PCFile& f) { f.record(0x3333, 5, Bytes().s16(1).s16(0).zeros(12).s16(40)); };
    std::vector<Case> cases;
    {
        PCFile f;
        f.font().end();
        std::vector<uint8_t> b = f.bytes();
        b.resize(19);
        cases.push_back({"19 bytes", b});
    }
    {
        PCFile f;
        f.font().end();
        std::vector<uint8_t> b = f.bytes();
        b[0] = 'Y';
        cases.push_back({"no magic", b});
    }
    for (int version : {99, 102}) {
        PCFile f;
        // The version is given outright here. The other files take the default of font(), which
        // the reader accepts.
        f.font(800, 200, 1000, version).end();
        cases.push_back({"font record version", f.bytes()});
    }
    {
        PCFile f;
        // The em is divided in the ratio of ascent to ascent + descent, so a sum of 300 - 300 = 0
        // would be a division by zero.
        f.font(300, -300).end();
        cases.push_back({"ascent + descent 0", f.bytes()});
    }
    {
        // A length of -8 would name its own start again; others would walk backwards.
        PCFile f;
        f.font();
        withGuides(f);
        // Written raw because the stored length has to be wrong. The header is 2 + 2 + 4 = 8
        // bytes, so a length of -8 leads from its end back to its start, and a walk that followed
        // it would never finish.
        f.raw().s16(0x5555).s16(0).s32(-8);
        f.end();
        cases.push_back({"length -8", f.bytes()});
    }
    {
        PCFile f;
        f.font();
        withGuides(f);
        f.raw().s16(0x5555).s16(0).s32(1000);
        f.end();
        cases.push_back({"length past the file", f.bytes()});
    }
    {
        PCFile f;
        f.font();
        withGuides(f);
        // Each record in this file is whole, but running out of bytes does not count as an end:
        // the walk insists on an end record.
        cases.push_back({"no end record", f.bytes()});
    }
    {
        PCFile f;
        f.font();
        withGuides(f);
        // The count claims three pairs of four shorts, 24 bytes, while only one pair of 8 bytes
        // follows.
        f.record(0x3333, 1, Bytes().s16(3).shorts({'V', 'A', -80, 0})).end();
        cases.push_back({"kerning count past its bytes", f.bytes()});
    }
    {
        PCFile f;
        // The counts ask for 30002 positions of two bytes each, and only one position follows the
        // 12 bytes.
        f.font().record(0x3333, 5, Bytes().s16(2).s16(30000).zeros(12).s16(40)).end();
        cases.push_back({"guide count past its bytes", f.bytes()});
    }
    {
        PCFile f;
        f.font();
        // A template record stands ahead of the bad stems record, to go with the loop's check that
        // the background font has no entries. As 16 bits, -100 is 0xFF9C, in the range that marks
        // templates.
        f.record(0x4444, static_cast<uint16_t>(-100), pcCharacterHead(1).append(pcBitmap(0, -8, 16, 0, 16, 1, {0xFF, 0xFF, 0, 0}).data()));
        f.record(0x3333, 16, Bytes().shorts({5, 1, 2}));
        f.end();
        cases.push_back({"stems past their bytes", f.bytes()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // This does not go through readPC() because the stamp and the guides character have to be
        // noted before the read, to be compared with afterwards.
        Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        const int32_t stamp = tagLong(document.get(), doctag::Stamp);
        const ObjRef guidesCharacter = tagObject(document.get(), doctag::GuidesCharacter);
        Failure failure{};
        ObjRef font = kNullObject;
        EXPECT_FALSE(tryWithFailureFrame(
            [&] { font = readOlderPCDatabase(document.get(), c.bytes.data(), c.bytes.size()); }, &failure));
        EXPECT_EQ(failure.code, 5);
        EXPECT_EQ(font, kNullObject);
        // Compares the object itself and not only its contents: swapping in a new, equally empty
        // guides character would fail here.
        EXPECT_EQ(tagObject(document.get(), doctag::GuidesCharacter), guidesCharacter);
        EXPECT_EQ(arrayCount(guidesList(document.get())), 0);
        EXPECT_EQ(send(sel::Dict::EntryCount, tagObject(document.get(), doctag::BackgroundFont)), 0);
        EXPECT_EQ(tagLong(document.get(), doctag::Stamp), stamp);
    }
}

// The names record sets the font name as it stands; the output names made from it keep every
// file inside the output folder.
TEST(PCDatabase, AFontNameWithPathSignsNamesNoFileOutsideTheFolder) {
    PCFile f;
    // Only the first of the names is present, where wholeFile() writes six; a names record that
    // stops early is still read.
    f.font().record(0x7700, 0, Bytes().text("../../etc/x:y\tz")).end();
    Opened o = readPC(f.bytes());
    ASSERT_NE(o.font, kNullObject);
    EXPECT_EQ(text(o.font, tag::FontName), "../../etc/x:y\tz");
    char name[256] = "";
    // The string returned by text() lives until the end of this whole statement, so the pointer
    // from c_str() stays valid during the call.
    makeOutputFileName(text(o.font, tag::FontName).c_str(), kNamingModeDefault, kFileKindDatabase, name, nullptr, nullptr);
    EXPECT_EQ(std::string(name).find_first_of("/:\t"), std::string::npos) << name;
}

TEST(PCDatabase, AFileWithoutAFontRecordReadsNothing) {
    PCFile f;
    // Both records are sound but come without a font record to belong to, so they are passed over.
    // The result is a null font with no failure, unlike the refusals above.
    f.record(0x3333, 2, Bytes().text("notice")).record(0x4444, 'A', pcCharacterHead(0)).end();
    Opened o = readPC(f.bytes());
    EXPECT_FALSE(o.failed);
    EXPECT_EQ(o.font, kNullObject);
}

// A character record whose parts run past its bytes keeps what came before and the file reads
// on; a template bitmap whose data are not its rows is left out.
TEST(PCDatabase, DamagedCharacterPartsEndOnlyTheirRecord) {
    PCFile f;
    f.font();
    // The head announces three parts. The second claims 500 nodes and has the bytes of one, which
    // ends the record, so the sound third contour is not reached and one member remains.
    Bytes a = pcCharacterHead(3);
    a.append(pcContour({{0, 0, 0, 0, 0, 0}, {10, -10, 10, -10, 10, -10}}, true).data());
    a.append(pcContour({{0, 0, 0, 0, 0, 0}}, true, 500).data());  // 500 nodes in one node's bytes
    a.append(pcContour({{5, 5, 5, 5, 5, 5}}, true).data());
    f.record(0x4444, 'A', a);
    Bytes big = pcCharacterHead(2);
    // The damage is in the length of a part inside the record. The length of the record itself is
    // right, so the walk still finds the next one.
    big.s32(1 << 30);  // a chunk longer than its record
    f.record(0x4444, 'B', big);
    Bytes t = pcCharacterHead(2);
    // Four rows of two bytes need 8 bytes and there are 4, so this bitmap is dropped. The next one
    // needs 2 * 2 = 4 and is kept: a mismatch in the data costs only that bitmap, not the rest of
    // the record.
    t.append(pcBitmap(0, -100, 100, 0, 16, 4, {0xFF, 0xFF, 0, 0}).data());  // 4 bytes for 4 rows of 2
    t.append(pcBitmap(0, -100, 100, 0, 16, 2, {0xFF, 0xFF, 0, 0}).data());
    f.record(0x4444, static_cast<uint16_t>('A' - 0x8000), t);
    // Stands after the three damaged records to show that the walk carries on behind them.
    f.record(0x4444, 'C', pcCharacterHead(1).append(pcContour({{1, 1, 1, 1, 1, 1}}, false).data()));
    f.end();
    Opened o = readPC(f.bytes());
    ASSERT_FALSE(o.failed) << o.failure.code;
    EXPECT_EQ(memberCount(characterForCode(o.font, 'A')), 1);
    EXPECT_EQ(memberCount(characterForCode(o.font, 'B')), 0);
    EXPECT_EQ(memberCount(characterForCode(o.font, 'C')), 1);
    const ObjRef background = tagObject(o.document.get(), doctag::BackgroundFont);
    const ObjRef templateCharacter = send(sel::LODict::ValueForKey, background, int32_t{'A'});
    ASSERT_NE(templateCharacter, kNullObject);
    EXPECT_EQ(send(sel::MList::ObjectCount, tagObject(templateCharacter, tag::Pixels)), 1);
}

// Unlike readPC(), this goes through a file on disk and FontRW's OpenFile, which also rescales the
// font: the width of 500 in an em of 2048 becomes 500 * 125 / 2048, about 30.52.
TEST(PCDatabase, OpensThroughTheReaderChain) {
    // An array and not a pointer to a literal, because mkdtemp writes the name it chose over the
    // X's.
    char folder[] = "/tmp/fontdesk-pcdb-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/Old.zib";
    const std::vector<uint8_t> bytes = wholeFile();
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before it is opened for reading below.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    Retained file(newFileFromHostPath(path.c_str()));
    ObjRef font = kNullObject;
    Failure failure{};
    EXPECT_TRUE(tryWithFailureFrame([&] { font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get()); }, &failure))
        << failure.code;
    ASSERT_NE(font, kNullObject);
    release(tagObject(font, tag::Document));  // the count OpenFile hands over
    EXPECT_EQ(documentFont(given.get()), font);
    EXPECT_EQ(text(font, tag::FontName), "Test-Bold");
    // Scaled to the program's em of 125: a 500-unit width of a 2048 em.
    EXPECT_NEAR(fixedToDouble(tagFixed(characterForCode(font, 'A'), tag::Width)), 500.0 * 125 / 2048, 0.01);
    std::system((std::string("rm -rf ") + folder).c_str());
}

}  // namespace
