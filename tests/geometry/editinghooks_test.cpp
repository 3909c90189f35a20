// The services the editing code takes from later subsystems: pick tolerance, point marks, unit
// scaling, and the tag-name atoms that serve as hit kinds.
#include <gtest/gtest.h>

#include <vector>

#include "geometry/editing/editinghooks.h"
#include "geometry/editing/hitnames.h"
#include "geometry/editing/pointref.h"
#include "pathtesting.h"
#include "framework/preferences/preferences.h"
#include "runtime/containers/names.h"

#include <cstring>

using pathtesting::U;

namespace {

// The pick distance (preference 24, a 16-bit word of the general record) and the cap switch
// (preference 29, a byte) live in the preference block.
class PickScope : public ::testing::Test {
protected:
    // The tests write to pick settings and preferences that outlive a single test, so the settings
    // are copied here and put back in TearDown, which also resets the preference block.
    void SetUp() override { saved = pickSettings(); }
    void TearDown() override {
        pickSettings() = saved;
        resetPreferences();
    }
    // The offset counts from the start of the general record. Copying the two bytes keeps the
    // machine's own byte order and needs no alignment at that address.
    void setPixels(int16_t pixels) { std::memcpy(preferenceBlock() + kGeneralRecordOffset + 14, &pixels, 2); }
    // Unlike the pick distance, this index counts from the start of the whole block.
    void setUncapped(bool uncapped) { preferenceBlock()[4234] = uncapped ? 1 : 0; }
    PickSettings saved;
};

// With the cap asked for and not lifted, 4 pixels come down to 1.5, while 1 pixel is already below
// the cap and stays 1. Either leaving out the request or lifting the cap gives the full 4.
TEST_F(PickScope, CapAppliesOnlyWhenAskedAndNotLifted) {
    struct Case {
        double pixels;
        bool uncapped;
        bool cap;
        double expected;  // units at a scale of 1 pixel per unit
    } cases[] = {
        {4, false, true, 1.5}, {4, false, false, 4}, {4, true, true, 4}, {1, false, true, 1},
    };
    for (const Case& c : cases) {
        setPixels(static_cast<int16_t>(c.pixels));
        setUncapped(c.uncapped);
        EXPECT_EQ(pickTolerance(c.cap), U(c.expected)) << c.pixels << " " << c.uncapped << " " << c.cap;
    }
}

TEST_F(PickScope, TheViewScaleTurnsPixelsIntoUnits) {
    EXPECT_EQ(pickSettings().scaleX, kFixedOne);  // the start-up scale
    pickSettings().scaleX = U(2);
    pickSettings().scaleY = U(-0.5);
    // No distance is set here, so the preference's reset value applies. The results fit 4 pixels
    // divided by the scale: 4 / 2 = 2 across and 4 / 0.5 = 8 down, the sign of the scale being
    // dropped.
    EXPECT_EQ(pickTolerance(false), U(2));
    Fixed both[2];
    pickTolerancePoint(kNullObject, both, false);
    EXPECT_EQ(both[0], U(2));
    EXPECT_EQ(both[1], U(8));  // absolute value
}

TEST(UnitScaling, StartUpEms) {
    // All three cases share the ratio 1/8, covering a fraction and a negative value as well.
    EXPECT_EQ(fromUserUnits(U(1000)), U(125));
    EXPECT_EQ(fromUserUnits(U(1)), U(0.125));
    EXPECT_EQ(fromUserUnits(U(-8)), U(-1));
}

struct Mark {
    int32_t kind;
    Fixed x, y;
    int32_t mode;
};
// The hook takes a plain function, which cannot capture a local, so the recorded marks are kept at
// namespace scope.
std::vector<Mark> gMarks;
void recordMark(int32_t kind, Fixed x, Fixed y, int32_t mode) { gMarks.push_back({kind, x, y, mode}); }

TEST(PointMarks, GoToTheInstalledDrawing) {
    drawPointMarker(8, U(1), U(2), 0);  // nothing installed: nothing drawn, nothing fails
    const EditorViewHooks saved = editorViewHooks();
    editorViewHooks().drawPointMarker = &recordMark;
    drawPointMarker(6, U(3), U(4), 1);
    // Restored before the checks, because a failing ASSERT_EQ leaves the test at once and would
    // skip it.
    editorViewHooks() = saved;
    ASSERT_EQ(gMarks.size(), 1u);
    EXPECT_EQ(gMarks[0].kind, 6);
    EXPECT_EQ(gMarks[0].x, U(3));
    EXPECT_EQ(gMarks[0].mode, 1);
}

TEST(HitKinds, TheOutlineKindIsTheNameOfTag156) {
    loadHitKindNames();
    const ObjRef outline = wellKnownTagName(tag::Outline);
    Retained byText(internName("Outline", cls::MName));
    // Compares object identity, not spelling: interning the same text under the same class must
    // give the very same name.
    EXPECT_EQ(outline, byText.get());
    EXPECT_EQ(outlineHitKind(), outline.id());
    // Distinct from nothing, the selection and the whole character.
    for (int32_t tag : {tag::Origin, tag::Pixels, tag::Hints, tag::Guides, tag::Outline, tag::Width,
                        tag::BlueZones}) {
        const int32_t kind = hitKindOfTag(tag);
        EXPECT_NE(kind, kHitNothing) << tag;
        EXPECT_NE(kind, kHitSelection) << tag;
        EXPECT_NE(kind, kHitWholeCharacter) << tag;
    }
    EXPECT_NE(hitKindOfTag(tag::Pixels), outlineHitKind());
    Failure failure{};
    // Count lies just past the valid tags, so the lookup must fail with a range error, caught by
    // the frame and copied into failure.
    EXPECT_FALSE(tryWithFailureFrame([] { wellKnownTagName(tag::Count); }, &failure));
    EXPECT_EQ(failure.code, kErrRange);
}

TEST(HitKinds, TheSumKindIsCheckedAgainstEveryOtherKind) {
    loadHitKindNames();
    // Added as unsigned so that a large sum wraps around instead of overflowing a signed integer,
    // which would be undefined.
    const uint32_t sum = static_cast<uint32_t>(hitKindOfTag(tag::Pixels)) + static_cast<uint32_t>(outlineHitKind());
    EXPECT_EQ(templateAndOutlineHitKind(), static_cast<int32_t>(sum));
    EXPECT_TRUE(isDistinctHitKind(templateAndOutlineHitKind()));
    for (int32_t kind : {kHitNothing, kHitSelection, kHitWholeCharacter, hitKindOfTag(tag::Origin),
                         hitKindOfTag(tag::Pixels), hitKindOfTag(tag::Hints), hitKindOfTag(tag::Guides),
                         outlineHitKind(), hitKindOfTag(tag::Width), hitKindOfTag(tag::BlueZones)})
        EXPECT_FALSE(isDistinctHitKind(kind)) << kind;
}

TEST(PointReferences, WordLayout) {
    // The low half 0x8003 holds the member bit 0x8000 and index 3, the next byte is part 2, and
    // the top byte 0x08 carries the whole-contour flag.
    const PointReference r = PointReference::fromWord(0x08028003u);
    EXPECT_TRUE(r.namesMember());
    EXPECT_EQ(r.memberIndex(), 3);
    EXPECT_EQ(r.part, 2);
    EXPECT_EQ(r.flags, kReferenceWholeContour);
    EXPECT_EQ(r.toWord(), 0x08028003u);
    // Here the low half is 0x0005, with the member bit clear.
    EXPECT_FALSE(PointReference::fromWord(0x00010005u).namesMember());
}

}  // namespace
