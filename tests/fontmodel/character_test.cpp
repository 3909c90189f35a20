/*
 * Checks character objects and the fonts that hold them: default widths, cached bounds,
 * transforms, references, repeated initialising and purging, and after those styles and layers on
 * their own. Objects are driven through send with a selector and read back through their tags. A
 * character's width starts from its font's em and its bounds are kept until a Changed notice, so
 * the order of steps inside a test matters. Where two ways of making an object must agree, the two
 * dictionaries are compared entry by entry.
 */
#include "tests/fontmodel/fonttesting.h"

#include "fontmodel/model/services.h"
#include "fontmodel/model/tagnames.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "fontmodel/selectors.h"

using namespace fonttesting;

namespace {

// GoogleTest builds a new fixture for each test, so changes to the font do not carry over. Posted
// values live outside the fixture and have to be cleared by hand.
class Characters : public ::testing::Test {
protected:
    Retained font{newOutlineFont()};
    // A plain reference for use in calls; the count that keeps the font alive is held by the
    // member above, which must therefore be declared first.
    ObjRef f = font.get();
    void TearDown() override { clearPostedValues(); }
};

TEST_F(Characters, UsedWhenTheyHaveAnOutlineOrTheirOwnWidth) {
    // The em is set before the character is made, so that 'a' starts with a width of 1000, the
    // value that does not count as its own.
    send(sel::Object::SetLong, f, tag::UnitsPerEm, 0, 1000);
    ObjRef ch = characterOf(f, 'a');
    EXPECT_EQ(send(sel::Object::GetFixed, ch, tag::Width), U(1000));
    EXPECT_FALSE(isCharacterUsed(ch, kNullObject));
    // A null character is unused even when a font is given.
    EXPECT_FALSE(isCharacterUsed(kNullObject, f));
    send(sel::Object::SetFixed, ch, tag::Width, 0, U(999));
    EXPECT_TRUE(isCharacterUsed(ch, kNullObject));
    // Putting the width back to the em leaves the outline as the one reason why the character can
    // count as used.
    send(sel::Object::SetFixed, ch, tag::Width, 0, U(1000));
    editingtesting::addMember(outlineOf(ch), editingtesting::polygonContour({{0, 0}, {1, 1}, {2, 0}}));
    EXPECT_TRUE(isCharacterUsed(ch, kNullObject));
    Retained loose(sendClass(sel::Object::New, cls::OutlineCharacter));  // no font: width 125
    EXPECT_EQ(send(sel::Object::GetFixed, loose.get(), tag::Width), U(125));
    EXPECT_EQ(send(sel::Object::GetLong, loose.get(), tag::Code), 32);
}

TEST_F(Characters, BoundsAreCachedUntilTheOutlineChanges) {
    ObjRef ch = characterOf(f, 'a');
    FixedRect box;
    // This first call computes the bounds and sets bit 0 of the cache flags, which marks the
    // stored rectangle as valid even though it is empty.
    characterBounds(ch, &box);  // an empty outline
    EXPECT_TRUE(rectsEqual(box, emptyFixedRect));
    EXPECT_EQ(send(sel::Object::GetLong, ch, tag::CacheFlags) & 1, 1);
    // Adding a member to the outline sends the character no notice, so the next call still answers
    // the old rectangle. Code that edits an outline directly has to send Changed with the
    // outline's name afterwards.
    editingtesting::addMember(outlineOf(ch), editingtesting::polygonContour({{0, 0}, {0, 10}, {20, 10}}));
    characterBounds(ch, &box);
    EXPECT_TRUE(rectsEqual(box, emptyFixedRect));  // still the cached value
    send(sel::Object::Changed, ch, getTagName(tag::Hints));
    characterBounds(ch, &box);
    EXPECT_TRUE(rectsEqual(box, emptyFixedRect));  // another aspect keeps it
    send(sel::Object::Changed, ch, getTagName(tag::Outline));
    characterBounds(ch, &box);
    EXPECT_TRUE(rectsEqual(box, FixedRect{0, 0, U(20), U(10)}));

    // The square covers 100 to 105 on both axes. United with the 20 by 10 triangle of 'a' it gives
    // 0, 0, 105, 105.
    squareCharacter(f, 'b', 100, 100, 5);
    characterOf(f, 'c');  // unused
    FixedRect all;
    // A range with equal ends gives 0 and an empty rectangle, although 'a' has an outline. From
    // 'a' to 'c' the count is 2, for 'a' and 'b'.
    EXPECT_EQ(unionCharacterBounds(f, &all, 'a', 'a'), 0);
    EXPECT_TRUE(rectsEqual(all, emptyFixedRect));
    EXPECT_EQ(unionCharacterBounds(f, &all, 'a', 'c'), 2);
    EXPECT_TRUE(rectsEqual(all, FixedRect{0, 0, U(105), U(105)}));
    int32_t count = 0;
    // The answer is a character code, here that of the highest used character, while the count
    // comes back through the pointer. With no used character both are 0.
    EXPECT_EQ(fontBounds(f, &all, &count), 'b');
    EXPECT_EQ(count, 2);
    Retained empty(newOutlineFont());
    characterOf(empty.get(), 'z');
    EXPECT_EQ(fontBounds(empty.get(), &all, &count), 0);
    EXPECT_EQ(count, 0);
    // The font's own bounds entry must also be empty after the call, not just the rectangle handed
    // back.
    FixedRect stored;
    getTaggedRect(empty.get(), tag::Bounds, &stored);
    EXPECT_TRUE(rectsEqual(stored, emptyFixedRect));
}

// Transforming a font moves its metrics and every character, and never makes a width negative.
TEST_F(Characters, TransformsKeepWidthsPositive) {
    ObjRef ch = squareCharacter(f, 'a', 10, 0, 20);
    send(sel::Object::SetFixed, ch, tag::Width, 0, U(40));
    send(sel::Object::SetFixed, ch, tag::HorizontalOffset, 0, U(3));
    FixedRect box;
    // Fills the cache before the transform; otherwise the later check that bit 0 is clear would
    // prove nothing.
    characterBounds(ch, &box);
    TransformRecord mirror;
    makeScaleMatrix(mirror, U(-1), U(1));
    send(sel::Atom::Transform, f, &mirror);
    // Mirroring turns the width of 40 into -40, which is stored as 0. The offset has no such limit
    // and goes from 3 to -3.
    EXPECT_EQ(send(sel::Object::GetFixed, ch, tag::Width), Fixed{});
    EXPECT_EQ(send(sel::Object::GetFixed, ch, tag::HorizontalOffset), U(-3));
    EXPECT_EQ(send(sel::Object::GetLong, ch, tag::CacheFlags) & 1, 0);
    characterBounds(ch, &box);
    // The square ran from 10 to 30 on x, so the mirror puts it at -30 to -10, with y unchanged.
    EXPECT_TRUE(rectsEqual(box, FixedRect{U(-30), 0, U(-10), U(20)}));
    TransformRecord twice;
    makeScaleMatrix(twice, U(2), U(2));
    // The two scalings together multiply x values by -2: the offset goes 3, -3, -6, and an ascent
    // of -200 means it began at 100.
    send(sel::Atom::Transform, f, &twice);
    // Font-wide values are mapped as x values: the mirror turned them too.
    EXPECT_EQ(send(sel::Object::GetFixed, f, tag::Ascent), U(-200));
    EXPECT_EQ(send(sel::Object::GetFixed, f, tag::UnderlineThickness), U(-5));
    EXPECT_EQ(send(sel::Object::GetFixed, ch, tag::HorizontalOffset), U(-6));
}

// Callback for the walks below; data must point to a vector of ObjRef. Returning 0 lets the walk
// go on to the next part.
int32_t collect(ObjRef part, void* data, ObjRef) {
    static_cast<std::vector<ObjRef>*>(data)->push_back(part);
    return 0;
}

TEST_F(Characters, ReferencesAreWalkedAndCyclesStop) {
    ObjRef a = squareCharacter(f, 'A', 0, 0, 10);
    ObjRef b = characterOf(f, 'B');
    // A reference names its target by font and code, not by object, which is why the next line can
    // refer to 'Z' although the font has no such character.
    editingtesting::addMember(outlineOf(b), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, f, nullptr, 'A'));
    editingtesting::addMember(outlineOf(b), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, f, nullptr, 'Z'));
    EXPECT_TRUE(send(sel::Object::HasReferences, b));
    EXPECT_FALSE(send(sel::Object::HasReferences, a));
    std::vector<ObjRef> seen;
    send(sel::Object::ForEachReference, b, &collect, static_cast<void*>(&seen));
    EXPECT_EQ(seen, std::vector<ObjRef>{a});  // the reference to a missing character is not reported
    seen.clear();
    // The walk over parts reports 2 for the same outline where the walk over references reported
    // 1, so callers cannot swap one for the other.
    send(sel::Object::ForEachOutlinePart, b, &collect, static_cast<void*>(&seen));
    EXPECT_EQ(seen.size(), 2u);

    // A cycle read from a file: A refers to B, B to A.
    editingtesting::addMember(outlineOf(a), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, f, nullptr, 'B'));
    // The walk has to end with the error instead of recursing without end. What was collected
    // before the error is not checked.
    EXPECT_TRUE(editingtesting::failsWith(kErrReferenceLoop, [&] {
        send(sel::Object::ForEachReference, b, &collect, static_cast<void*>(&seen));
    }));
}

// Initialising a character again keeps the low three bytes of its state word, and a new
// character's word is 0.
TEST_F(Characters, InitialisingKeepsTheLowThreeBytesOfTheStateWord) {
    ObjRef ch = characterOf(f, 'a');
    EXPECT_EQ(send(sel::Object::GetLong, ch, tag::StateFlags), 0);
    // The words cover an empty and a full top byte: 0xAB000005 must come back as 5, 0xFF000000 as
    // 0 and 0x80FFFFFF as 0x00FFFFFF. The entry is a signed long, hence the casts in both
    // directions.
    for (const uint32_t word : {0u, 5u, 0xAB000005u, 0xFF000000u, 0x80FFFFFFu}) {
        send(sel::Object::SetLong, ch, tag::StateFlags, 0, static_cast<int32_t>(word));
        send(sel::Object::Initialize, ch);
        EXPECT_EQ(static_cast<uint32_t>(send(sel::Object::GetLong, ch, tag::StateFlags)), word & 0x00FFFFFFu) << std::hex << word;
    }
}

// A new outline character holds what Initialize gives one that holds only its font and code:
// the same entries with the same flags, the same numbers, and objects of the same classes (the
// origin and bounds with the same values), with a font of its own em, one without, and no font.
TEST_F(Characters, ANewOutlineCharacterHoldsWhatInitialiseGivesIt) {
    Retained plain(newOutlineFont());
    // The em is set on one of the two fonts, so the other falls back to the width of 125 that a
    // character without a font gets.
    send(sel::Object::SetLong, f, tag::UnitsPerEm, 0, 2048);
    for (ObjRef owner : {f, plain.get(), kNullObject}) {
        Retained made(newCharacter(cls::OutlineCharacter, 65, owner));
        Retained initialised(dictNewWithRoom(cls::OutlineCharacter, 16));
        // The font goes in before Initialize because the starting width depends on its em. It is
        // stored with kTagUncounted because the entry flags are compared below.
        send(sel::Object::SetObject, initialised.get(), tag::OwnerFont, kTagUncounted, owner);
        send(sel::Object::SetLong, initialised.get(), tag::Code, 0, 65);
        send(sel::Object::Initialize, initialised.get());
        // Both dictionaries are read with the same index below, so a difference in length must
        // stop the test here.
        ASSERT_EQ(arrayCount(made.get()), arrayCount(initialised.get()));
        for (int32_t i = 0; i < arrayCount(made.get()); ++i) {
            TaggedValue a{}, b{};
            getArrayElement(made.get(), i, &a);
            getArrayElement(initialised.get(), i, &b);
            ASSERT_EQ(a.tag, b.tag) << i;
            EXPECT_EQ(a.flags, b.flags) << a.tag;
            // Numbers are compared by value, and so is the owner font, which is the same object in
            // both. Other objects were made separately for each character, so just their classes
            // can match.
            if ((a.flags & kTagKindMask) != kTagKindObject || a.tag == tag::OwnerFont) {
                EXPECT_EQ(a.value, b.value) << a.tag;
                continue;
            }
            ASSERT_NE(a.object(), kNullObject) << a.tag;
            EXPECT_EQ(classOf(a.object()), classOf(b.object())) << a.tag;
        }
        // Starts away from 0, 0 so that a getter that writes nothing fails the check.
        FixedPoint origin{U(1), U(1)};
        getTaggedPoint(made.get(), tag::Origin, &origin);
        EXPECT_EQ(origin, (FixedPoint{0, 0}));
        FixedRect bounds{}, expected{};
        getTaggedRect(made.get(), tag::Bounds, &bounds);
        getTaggedRect(initialised.get(), tag::Bounds, &expected);
        EXPECT_TRUE(bounds.xmin == expected.xmin && bounds.ymin == expected.ymin && bounds.xmax == expected.xmax &&
                    bounds.ymax == expected.ymax);
        EXPECT_EQ(send(sel::Object::GetFixed, made.get(), tag::Width), owner == f ? U(2048) : U(125));
        // Made with its parts, it is the same, and the parts are the ones it holds.
        OutlineCharacterParts parts;
        Retained withParts(newOutlineCharacter(65, owner, parts));
        ASSERT_EQ(arrayCount(withParts.get()), arrayCount(made.get()));
        for (int32_t i = 0; i < arrayCount(made.get()); ++i) {
            TaggedValue a{}, b{};
            getArrayElement(withParts.get(), i, &a);
            getArrayElement(made.get(), i, &b);
            EXPECT_TRUE(a.tag == b.tag && a.flags == b.flags) << i;
        }
        EXPECT_EQ(parts.outline, characterOutline(withParts.get()));
        EXPECT_EQ(parts.style, taggedObjectOf(withParts.get(), tag::Style, cls::ZibStyle));
        EXPECT_EQ(parts.hints, taggedObjectOf(withParts.get(), tag::Hints, cls::CharHint));
        // Without this the comparison above would also hold for two nulls.
        EXPECT_NE(parts.hints, kNullObject);
    }
}

TEST_F(Characters, BitmapCharactersLeaveWhenTheOutlineFontLacksTheirCode) {
    Retained strike(sendClass(sel::Object::New, cls::BitmapFont));
    // The strike is a bitmap font, so the same helper makes a BitmapCharacter here, with a bitmap
    // of its own and 8 as its starting state word instead of 0.
    ObjRef kept = characterOf(strike.get(), 'a');
    characterOf(strike.get(), 'b');
    EXPECT_TRUE(isMemberOf(kept, cls::BitmapCharacter));
    EXPECT_NE(taggedObjectOf(kept, tag::Pixels, cls::WqBitmap), kNullObject);
    EXPECT_EQ(send(sel::Object::GetLong, kept, tag::StateFlags), 8);
    characterOf(f, 'a');
    EXPECT_FALSE(send(sel::Dict::PurgeEmpty, strike.get(), nullptr));  // no outline font given
    // The purge takes its outline font as the first element of an array passed through a void
    // pointer, not as the font itself.
    ObjRef data[1] = {f};
    EXPECT_TRUE(send(sel::Dict::PurgeEmpty, strike.get(), static_cast<void*>(data)));
    // With false as the last argument the helper looks a character up without making it, so 'b'
    // can be seen to be gone.
    EXPECT_NE(characterOf(strike.get(), 'a', false), kNullObject);
    EXPECT_EQ(characterOf(strike.get(), 'b', false), kNullObject);
}

TEST_F(Characters, CompareByCodeWithinAClass) {
    ObjRef a = characterOf(f, 'a');
    ObjRef b = characterOf(f, 'b');
    EXPECT_EQ(compareObjects(a, b), -1);
    EXPECT_EQ(compareObjects(b, a), 1);
    EXPECT_EQ(compareObjects(a, a), 0);
    // Preparing for a write sets bit 0 of the state word and a Changed notice clears it, here one
    // about the hints.
    send(sel::Atom::PrepareForWrite, a);
    EXPECT_EQ(send(sel::Object::GetLong, a, tag::StateFlags) & 1, 1);
    send(sel::Object::Changed, a, getTagName(tag::Hints));
    EXPECT_EQ(send(sel::Object::GetLong, a, tag::StateFlags) & 1, 0);
}

TEST(StyleFlags, NewStyleFlags) {
    Retained plain(sendClass(sel::Object::New, cls::ZibStyle));
    EXPECT_EQ(send(sel::Object::GetLong, plain.get(), tag::StateFlags), 0);
    EXPECT_TRUE(send(sel::Object::HasValue, plain.get(), tag::StrokeWidth));
    Retained stroked(sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, 5, U(0.5), true, U(0.25), 2, 3, U(-1)));
    // The arguments 2 and 3 land at bits 4 and 2, so the word is 0x40 + 0x20 + 0xC + 1 = 0x6D.
    EXPECT_EQ(send(sel::Object::GetLong, stroked.get(), tag::StateFlags), 1 | 0x40 | 2 << 4 | 3 << 2);
    EXPECT_EQ(send(sel::Object::GetFixed, stroked.get(), tag::StrokeWidth), U(-1));
    EXPECT_EQ(send(sel::Object::GetFixed, stroked.get(), tag::FillGray), U(0.5));
    EXPECT_EQ(send(sel::Object::GetFixed, stroked.get(), tag::StrokeGray), U(0.25));
    // Entry by entry (tag, flags with the kind, value) what Initialize and the values stored over
    // it leave, for the defaults and for a style that differs in every value.
    for (ObjRef made : {plain.get(), stroked.get()}) {
        Retained initialised(dictNewWithRoom(cls::ZibStyle, 4));
        send(sel::Object::Initialize, initialised.get());
        // Initialize comes first and the values are stored over its defaults, so the order and
        // flags of the entries are those that Initialize sets up.
        send(sel::Object::SetLong, initialised.get(), tag::StateFlags, 0, send(sel::Object::GetLong, made, tag::StateFlags));
        for (const int32_t t : {tag::FillGray, tag::StrokeGray, tag::StrokeWidth})
            send(sel::Object::SetFixed, initialised.get(), t, 0, send(sel::Object::GetFixed, made, t));
        ASSERT_EQ(arrayCount(made), arrayCount(initialised.get()));
        for (int32_t i = 0; i < arrayCount(made); ++i) {
            TaggedValue a{}, b{};
            getArrayElement(made, i, &a);
            getArrayElement(initialised.get(), i, &b);
            EXPECT_TRUE(a.tag == b.tag && a.flags == b.flags && a.value == b.value) << i << ": tag " << a.tag;
        }
    }
}

TEST(Layers, FlagsAndParts) {
    Retained first(sendClass(sel::Object::New, cls::TagDict));
    Retained second(sendClass(sel::Object::New, cls::TagDict));
    Retained layer(sendClass(sel::Layer::NewLayer, cls::Layer, first.get(), second.get(), 0xF));
    // Applied in turn with 0x5 to flags starting at 0xF: 3 toggles to 0xA, 1 sets to 0xF, 2 clears
    // to 0xA and 0 replaces with 0x5. After 7 the flags are still 0x5.
    const std::pair<int32_t, int32_t> operations[] = {{3, 0xA}, {1, 0xF}, {2, 0xA}, {0, 0x5}, {7, 0x5}};
    for (auto [operation, expected] : operations) {
        send(sel::Layer::ChangeFlags, layer.get(), 0x5, operation);
        int32_t flags = 0;
        // The last argument is true to read and false to store, and a null pointer leaves that
        // part out.
        send(sel::Layer::AccessParts, layer.get(), nullptr, nullptr, &flags, true);
        EXPECT_EQ(flags, expected) << operation;
    }
    // Setting the object a field already holds keeps it alive.
    ObjRef only = first.get();
    // Drops the test's own count, so the layer is now the one holder. Releasing the old object
    // before retaining the new one would then destroy it.
    first = Retained();
    send(sel::Layer::AccessParts, layer.get(), &only, nullptr, nullptr, false);
    ObjRef back = kNullObject;
    send(sel::Layer::AccessParts, layer.get(), &back, nullptr, nullptr, true);
    EXPECT_EQ(back, only);
    EXPECT_EQ(getReferenceCount(only), 1);
    // One count is the test's and one the layer's; freeing the layer below has to give its count
    // back.
    EXPECT_EQ(getReferenceCount(second.get()), 2);
    layer = Retained();
    EXPECT_EQ(getReferenceCount(second.get()), 1);
}

}  // namespace
