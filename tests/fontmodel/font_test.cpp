/*
 * Exercises fonts through the message interface: what a fresh font holds, how characters are made,
 * stored and purged, how a font comes back after being written and read, and how it is scaled to
 * another em. Each test builds its own font, sends selectors to it and reads the tagged values
 * back. Fixed values are 16.16 numbers, compared raw where the kind of a value matters too.
 * Postings are gathered in one shared list that holds counts on the posted objects, so tests that
 * look at it clear it first and again when they end.
 */
#include "tests/fontmodel/fonttesting.h"

#include "fontmodel/model/services.h"
#include "fontmodel/model/tagnames.h"
#include "geometry/math/transform.h"
#include "runtime/io/database.h"
#include "runtime/io/stream.h"
#include "tests/support/runtimetesting.h"
#include "fontmodel/selectors.h"

using namespace fonttesting;

namespace {

// The font read back from what writing it gave, with one count for the caller.
ObjRef roundTrip(ObjRef root) {
    Retained filter(newObjectFilter("Zib4"));
    Retained heap(newHeapStream());
    writeDatabaseRoot(filter.get(), root, heap.get());
    // Writing leaves the stream at its end, so it is rewound; otherwise the reader would start
    // past the data.
    streamSetPosition(heap.get(), 0);
    return readDatabaseRoot(filter.get(), heap.get());
}

TEST(Font, CreationValues) {
    // The seed makes the random UniqueID repeatable, which the second font further down relies on.
    seedFontRandom(7);
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    struct Expected {
        int32_t tag;
        int32_t kind;
        int32_t value;
    };
    // Lengths are in internal units, 125 to the em against 1000 user units, so one internal unit
    // is 8 user units: the underline thickness of 2.5 is 20 for the user. The underline position
    // 0xFFEF5556 is the raw 16.16 form of about -16.667.
    const Expected expected[] = {
        {tag::Ascent, kTagKindInteger, 100},
        {tag::Descent, kTagKindInteger, 25},
        {tag::TemplateScale, kTagKindFixed, fixedRaw(U(2.75))},
        {tag::UnitsPerEm, kTagKindInteger, 125},
        {tag::CharacterClass, kTagKindClass, cls::OutlineCharacter.value()},
        {tag::StateFlags, kTagKindInteger, 0},
        {tag::CacheFlags, kTagKindInteger, 0},
        {tag::HintSettings, kTagKindInteger, 0x2210F},
        {tag::ItalicAngle, kTagKindFixed, 0},
        {tag::LineGap, kTagKindFixed, 0},
        {tag::CodeCount, kTagKindInteger, 256},
        {tag::StrokeWidth, kTagKindFixed, 0},
        {tag::UnderlinePosition, kTagKindFixed, static_cast<int32_t>(0xFFEF5556)},
        {tag::UnderlineThickness, kTagKindFixed, fixedRaw(U(2.5))},
        {tag::UserUnitsPerEm, kTagKindFixed, fixedRaw(U(1000))},
        {tag::ModelVersion, kTagKindInteger, 1},
        {tag::Weight, kTagKindInteger, 400},
    };
    // GetValueAndType gives the raw 32 bits and the kind separately. Checking both catches a right
    // number stored under the wrong kind.
    for (const Expected& e : expected) {
        int32_t kind = 0;
        EXPECT_EQ(send(sel::Object::GetValueAndType, f, e.tag, &kind), e.value) << "tag " << e.tag;
        EXPECT_EQ(kind, e.kind) << "tag " << e.tag;
    }
    // Both numbers are drawn at random, so only their ranges are checked: 4000000 to 4999990 and
    // 1024 to 3070, ends included.
    const int32_t uniqueId = send(sel::Object::GetLong, f, tag::UniqueID);
    const int32_t family = send(sel::Object::GetLong, f, tag::FamilyNumber);
    EXPECT_GE(uniqueId, 4000000);
    EXPECT_LT(uniqueId, 4000000 + 999991);
    EXPECT_GE(family, 1024);
    EXPECT_LT(family, 1024 + 2047);
    seedFontRandom(7);
    Retained again(newOutlineFont());
    EXPECT_EQ(send(sel::Object::GetLong, again.get(), tag::UniqueID), uniqueId);  // seeded

    // A new font is named by item 1 of 'STR#' 103; a font without a family name takes its
    // name's own object.
    EXPECT_EQ(text(ObjRef{send(sel::Object::GetValue, f, tag::FamilyName)}), "Untitled");
    // Initialize fills in the removed family name. The raw values compared are object references,
    // so an equal copy of the text would fail here.
    send(sel::Object::RemoveValue, f, tag::FamilyName);
    send(sel::Object::Initialize, f);
    EXPECT_EQ(send(sel::Object::GetValue, f, tag::FamilyName), send(sel::Object::GetValue, f, tag::FontName));
    for (auto [tag, id] : {std::pair{tag::FontInfo, cls::TagDict}, {tag::KerningTable, cls::Kerning},
                           {tag::BlueZones, cls::BlueZone}, {tag::Characters, cls::LODict},
                           {tag::Bounds, cls::TrellRect}})
        EXPECT_NE(taggedObjectOf(f, tag, id), kNullObject) << "tag " << tag;
    // The document reference is an owner's, not counted.
    int32_t kind = 0;
    send(sel::Object::GetValueAndType, f, tag::Document, &kind);
    EXPECT_TRUE(send(sel::Object::HasValue, f, tag::Document));

    // A bitmap font names another character class and keeps its code count under a tag of its own;
    // the starting count is 256 here as well.
    Retained bitmapFont(sendClass(sel::Object::New, cls::BitmapFont));
    EXPECT_EQ(send(sel::Object::GetShort, bitmapFont.get(), tag::CharacterClass), cls::BitmapCharacter.value());
    EXPECT_EQ(send(sel::Object::GetLong, bitmapFont.get(), tag::BitmapCodeCount), 256);
}

// Initialize runs over a font that already holds values: a usable em of 2048 stays, the model
// version is forced to 1, and a class that is no character class is replaced.
TEST(Font, InitializeKeepsWhatIsThere) {
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    send(sel::Object::SetLong, font.get(), tag::UnitsPerEm, 0, 2048);
    send(sel::Object::SetLong, font.get(), tag::ModelVersion, 0, 9);
    send(sel::Object::SetShort, font.get(), tag::CharacterClass, 0, cls::Xform.value());  // not a character class
    send(sel::Object::Initialize, font.get());
    EXPECT_EQ(send(sel::Object::GetLong, font.get(), tag::UnitsPerEm), 2048);
    EXPECT_EQ(send(sel::Object::GetLong, font.get(), tag::ModelVersion), 1);
    EXPECT_EQ(send(sel::Object::GetShort, font.get(), tag::CharacterClass), cls::OutlineCharacter.value());
    // The bad class is put back after Initialize has run, so this time the code that makes a
    // character has to turn it down itself.
    send(sel::Object::SetShort, font.get(), tag::CharacterClass, 0, cls::Xform.value());
    Retained ch(characterOf(font.get(), 'q'));  // a file's bad class is not used
    EXPECT_TRUE(isMemberOf(ch.get(), cls::OutlineCharacter));
}

TEST(Font, CharacterForCodeAndStoreCharacter) {
    PostingRecorder recorder;
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    // The flag starts as true so that the false seen after the lookup proves the call wrote it.
    // The last argument of CharacterForCode says whether a character that is not there may be
    // made.
    bool created = true;
    EXPECT_EQ(send(sel::GenericFont::CharacterForCode, f, 'a', &created, false), kNullObject);
    EXPECT_FALSE(created);
    // Earlier postings are dropped, so the empty list checked below speaks only for the making of
    // 'a'.
    clearPostedValues();
    ObjRef a = send(sel::GenericFont::CharacterForCode, f, 'a', &created, true);
    EXPECT_TRUE(created);
    EXPECT_TRUE(isMemberOf(a, cls::OutlineCharacter));
    // A second request finds the same object and reports it as not created, although making one is
    // allowed.
    EXPECT_EQ(send(sel::GenericFont::CharacterForCode, f, 'a', &created, true), a);
    EXPECT_FALSE(created);
    EXPECT_TRUE(postedValues().empty());  // made on demand without a posting
    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, a, tag::OwnerFont)}, f);
    EXPECT_EQ(send(sel::Object::GetFixed, a, tag::Width), U(125));

    // Observers of the posting see bit 0x20 set while a character is being added.
    static int32_t seenState = -1;
    // The services are copied, one entry is replaced for a single call, and the copy is put back.
    // The replacement captures nothing, so it reports through the static seenState. It also puts a
    // count on the posted object, which the checks after the removal need alive.
    ModelServices saved = modelServices();
    modelServices().postValue = [](const char* key, ObjRef value) {
        seenState = send(sel::Object::GetLong, value, tag::StateFlags);
        postedValues().push_back(PostedValue{key, Retained(value)});
    };
    NewObject high(newCharacter(cls::OutlineCharacter, 300, f));
    send(sel::GenericFont::StoreCharacter, f, high.take(), true);
    modelServices() = saved;
    EXPECT_EQ(seenState & 0x20, 0x20);
    ObjRef stored = characterOf(f, 300, false);
    ASSERT_NE(stored, kNullObject);
    EXPECT_EQ(send(sel::Object::GetLong, stored, tag::StateFlags) & 0x20, 0);
    // The count is one past the highest code: storing 300 raises it from 256 to 301.
    EXPECT_EQ(send(sel::Object::GetLong, f, tag::CodeCount), 301);
    ASSERT_EQ(postedValues().size(), 1u);
    EXPECT_EQ(postedValues()[0].key, "DictChanged");

    // Removing leaves the count; the posting still holds the removed character.
    send(sel::GenericFont::StoreCharacter, f, stored, false);
    EXPECT_EQ(characterOf(f, 300, false), kNullObject);
    EXPECT_EQ(send(sel::Object::GetLong, f, tag::CodeCount), 301);
    EXPECT_EQ(send(sel::Object::GetLong, postedValues().back().value.get(), tag::Code), 300);
    clearPostedValues();
}

// To be purged, a character must have no outline, have the default width and be held by nobody but
// the font. 'b', 'c' and 'd' each give one reason to stay.
TEST(Font, PurgeEmptyRemovesOnlyUnusedCharacters) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    characterOf(f, 'a');                       // empty, default width: goes
    squareCharacter(f, 'b', 0, 0, 10);         // has an outline
    ObjRef c = characterOf(f, 'c');
    send(sel::Object::SetFixed, c, tag::Width, 0, U(60));  // its own width
    Retained held(characterOf(f, 'd'));        // held elsewhere
    EXPECT_TRUE(send(sel::Dict::PurgeEmpty, f, nullptr));
    EXPECT_EQ(characterOf(f, 'a', false), kNullObject);
    EXPECT_NE(characterOf(f, 'b', false), kNullObject);
    EXPECT_NE(characterOf(f, 'c', false), kNullObject);
    EXPECT_NE(characterOf(f, 'd', false), kNullObject);
    // PurgeEmpty answers whether it removed anything, so a second pass over the same font answers
    // false.
    EXPECT_FALSE(send(sel::Dict::PurgeEmpty, f, nullptr));
    clearPostedValues();
}

TEST(Font, BackgroundFontMakesAndPurgesItsCharacters) {
    Retained outlineFont(newOutlineFont());
    squareCharacter(outlineFont.get(), 'k', 0, 0, 5);
    Retained background(sendClass(sel::Object::New, cls::BackgroundFont));
    // CharacterFor makes a background character whether or not the outline font has the code: it
    // has 'k' but not 'z'.
    ObjRef k = send(sel::BackgroundFont::CharacterFor, background.get(), 'k', outlineFont.get());
    ObjRef z = send(sel::BackgroundFont::CharacterFor, background.get(), 'z', outlineFont.get());
    EXPECT_TRUE(isMemberOf(z, cls::BackgroundCharacter));
    EXPECT_EQ(send(sel::BackgroundFont::CharacterFor, background.get(), 'z', outlineFont.get()), z);
    EXPECT_NE(taggedObjectOf(z, tag::Pixels, cls::MListExt), kNullObject);
    (void)k;
    // The purge takes its argument as an untyped pointer, here to an array whose first element is
    // the outline font to compare with. Of the two background characters only 'z' has no
    // counterpart there.
    ObjRef data[1] = {outlineFont.get()};
    EXPECT_TRUE(send(sel::Dict::PurgeEmpty, background.get(), static_cast<void*>(data)));
    EXPECT_EQ(send(sel::Dict::EntryCount, background.get()), 1);  // 'k' stays: the outline font has it
    EXPECT_EQ(dictKeyAt(background.get(), 0), 'k');
}

// Every value that is not transient comes back from the database file, with the owner
// references pointing at the objects read.
TEST(Font, RoundTripsThroughTheDatabaseFile) {
    seedFontRandom(11);
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    setTaggedString(f, tag::StyleName, 0, "Bold");
    send(sel::Object::SetFixed, f, tag::ItalicAngle, 0, U(-12.5));
    ObjRef a = squareCharacter(f, 'A', 10, 0, 50);
    send(sel::Object::SetLong, a, tag::Unicode, 0, 0x41);
    ObjRef b = characterOf(f, 'B');
    // B gets a reference to A as its first member, ahead of a contour of its own. The check at the
    // end takes member 0 and so depends on this order.
    editingtesting::addMember(outlineOf(b), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, f, nullptr, 'A'));
    editingtesting::addMember(outlineOf(b), editingtesting::polygonContour({{0, 0}, {0, 5}, {5, 0}}));
    send(sel::Object::SetFixed, characterOf(f, 300), tag::Width, 0, U(80));
    send(sel::Object::SetLong, a, 167, kTagTransient, 5);  // a transient value is not written
    FixedRect box;
    characterBounds(a, &box);
    mergeNames(f, kNullObject, "Regular");
    ObjRef info = taggedObjectOf(f, tag::FontInfo, cls::TagDict);
    send(sel::Object::SetLong, info, 55, 0, 1034);
    ObjRef kerning = taggedObjectOf(f, tag::KerningTable, cls::Kerning);
    // -7.5 is -491520 as a raw 16.16 number (-7.5 x 65536), which is how the pair 65,66 appears in
    // the description searched below.
    send(sel::Kerning::SetKernValue, kerning, 'A', 'B', U(-7.5));
    send(sel::Kerning::SetKernValue, kerning, 300, 'A', U(2));
    // The guides character has code -1, outside the ordinary codes, and gets one guide for each
    // value of the flag that AddGuide takes.
    NewObject guidesCharacter(newCharacter(cls::GuidesCharacter, -1, f));
    ObjRef guides = taggedObjectOf(guidesCharacter.get(), tag::Guides, cls::Guidelines);
    send(sel::Guidelines::AddGuide, guides, U(40), true);
    send(sel::Guidelines::AddGuide, guides, U(-12.25), false);
    send(sel::GenericFont::StoreCharacter, f, guidesCharacter.take(), true);

    Retained reread;
    Failure failure{};
    // The frame turns a failure raised while writing or reading into a false result, so its code
    // and value can be printed.
    ASSERT_TRUE(tryWithFailureFrame([&] { reread = Retained(roundTrip(f)); }, &failure)) << failure.code << " " << failure.value;
    release(reread.get());  // roundTrip gave a count of its own
    ASSERT_TRUE(isMemberOf(reread.get(), cls::OutlineFont));
    const std::string written = describe(f);
    EXPECT_EQ(describe(reread.get()), written);
    // Two descriptions that both left something out would still be equal, so the text is also
    // searched for the kerning pair, the guides and the guides character.
    for (const char* part : {"65,66=-491520", "(1,1: 40 -12.25)", "GuidesCharacter"})
        EXPECT_NE(written.find(part), std::string::npos) << part;
    // Passing false keeps the lookup from making an 'A' that the file did not bring back.
    ObjRef a2 = characterOf(reread.get(), 'A', false);
    ASSERT_NE(a2, kNullObject);
    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, a2, tag::OwnerFont)}, reread.get());
    EXPECT_FALSE(send(sel::Object::HasValue, a2, 167));
    // The reference draws the character read back.
    ObjRef ref = editingtesting::memberOf(outlineOf(characterOf(reread.get(), 'B', false)), 0);
    EXPECT_EQ(send(sel::CharCompPath::ReferencedCharacter, ref), a2);
    clearPostedValues();
}

TEST(Font, ScalingToAnotherEm) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    // The em is 16384, so scaling to 125 multiplies lengths by 125 / 16384: the width 8192 becomes
    // 62.5, the ascent 12800 becomes 97.65625 and the kerning value -160 becomes about -1.22.
    send(sel::Object::SetLong, f, tag::UnitsPerEm, 0, 2048 * 8);
    send(sel::Object::SetLong, f, tag::Ascent, 0, 1600 * 8);
    ObjRef ch = characterOf(f, 'a');
    send(sel::Object::SetFixed, ch, tag::Width, 0, U(1024 * 8));
    ObjRef kerning = taggedObjectOf(f, tag::KerningTable, cls::Kerning);
    send(sel::Kerning::SetKernValue, kerning, 'a', 'v', U(-160));
    send(sel::Kerning::SetKernValue, kerning, 'a', 'w', kFixedEpsilon);  // scales to 0: removed
    send(sel::GenericFont::ScaleToUnitsPerEm, f, U(125));
    EXPECT_EQ(send(sel::Object::GetFixed, ch, tag::Width), U(62.5));
    EXPECT_EQ(send(sel::Kerning::KernValue, kerning, 'a', 'v'), U(-160 * 125 / 16384.0));
    EXPECT_FALSE(send(sel::Kerning::HasPair, kerning, 'a', 'w'));
    // The ascent was set as an integer but is read as fixed, because the scaled value has a
    // fraction.
    EXPECT_EQ(send(sel::Object::GetFixed, f, tag::Ascent), U(97.65625));
    // The user em follows the old em of 16384; one halving brings it to 8192, which is no longer
    // above the limit.
    EXPECT_EQ(send(sel::Object::GetLong, f, tag::UserUnitsPerEm), 8192);  // halved while above 8192

    // An em of 0 (or one out of range) from a file cannot be scaled from.
    for (int32_t em : {0, -5, 40000}) {
        // The em is written as an integer, so 40000 can be stored although a 16.16 value ends just
        // below 32768. The scaling has to refuse it like zero and the negative one.
        send(sel::Object::SetLong, f, tag::UnitsPerEm, 0, em);
        EXPECT_TRUE(editingtesting::failsWith(kErrNotADatabase, [&] { send(sel::GenericFont::ScaleToUnitsPerEm, f, U(125)); }))
            << em;
    }
}

}  // namespace
