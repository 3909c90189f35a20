// After start-up the hint services of outline editing reach the hinting library.
#include "tests/hinting/hinttesting.h"

#include "geometry/editing/hintservices.h"
#include "geometry/math/transform.h"
#include "fontmodel/document/fontrw.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "runtime/containers/mstring.h"

using namespace hinttesting;

namespace {

// Every call goes through the HintServices table and the result is read back with the hinting
// library's own functions, so an entry bound to the wrong function shows. The steps build on one
// another: the hint set made by the first call is the one later marked and scaled.
TEST(HintingServices, TheSeamReachesTheHintingLibrary) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef ch = polygonCharacter(f, 'a', {{0, 0}, {0, 100}, {20, 100}, {20, 0}});
    HintServices& h = hintServices();
    h.autoHintFont(f, 0);
    ObjRef set = tagObject(ch, tag::Hints);
    // The rectangle runs from x 0 to 20, which gives list 0 its single x stem.
    EXPECT_EQ(listText(hintList(set, 0)), "0 20");
    ASSERT_EQ(arrayCount(getFontCluster(f, 0)), 1);
    h.withdrawHintStems(ch);
    // The font's statistics held only this one stem width, so withdrawing it empties the cluster,
    // and registering it again brings the count back to 1.
    EXPECT_EQ(arrayCount(getFontCluster(f, 0)), 0);
    h.registerHintStems(ch);
    EXPECT_EQ(arrayCount(getFontCluster(f, 0)), 1);
    h.setHintState(set, kOriginHandMade);
    EXPECT_EQ(hintOriginOf(set), kOriginHandMade);
    TransformRecord m{};
    // Only x is doubled, so the stem's 20 becomes 40 while its 0 stays.
    makeScaleMatrix(m, U(2), U(1));
    h.transformHintLists(set, &m);
    EXPECT_EQ(listText(hintList(set, 0)), "0 40");
}

// A font read from a file is opened only when its hint data is of the kinds the hint code reads
// records from: one damage at a time on a sound hinted font.
TEST(HintingServices, ReadHintDataOfTheWrongKindsIsRefused) {
    struct Case {
        const char* what;
        void (*damage)(ObjRef font, ObjRef set);
    };
    // The undamaged case has to stay first, because the check in the loop below takes entry 0 as
    // the one that must pass.
    const Case cases[] = {
        {"sound", [](ObjRef, ObjRef) {}},
        {"diagonal list at the x-stem kind",
         [](ObjRef, ObjRef set) { putObjectRef(set, 0, newObject(cls::DiagonalHint, 0)); }},
        {"a list past the five kinds",
         [](ObjRef, ObjRef set) {
             // The kinds occupy indexes 0 to 4, so the array is first grown to hold index 5.
             ensureArrayIndex(set, 5);
             putObjectRef(set, 5, newObject(cls::StemHint, 0));
         }},
        {"a hint set as the width statistics",
         [](ObjRef font, ObjRef) { putNewObject(font, tag::Clusters, kTagHold, newObject(cls::CharHint, 0)); }},
        {"a hint set as a width cluster",
         [](ObjRef font, ObjRef) { putObjectRef(tagObject(font, tag::Clusters), 1, newObject(cls::CharHint, 0)); }},
        {"a text as a cluster's widths",
         [](ObjRef font, ObjRef) {
             // The old record is read before the field is overwritten, since its widths object
             // must still be released afterwards. The field is written in place, so the test
             // balances the reference counts itself.
             ClusterRecord r;
             ObjRef cluster = getFontCluster(font, 0);
             ASSERT_TRUE(getClusterMember(cluster, 0, r));
             NewObject text(newObject(cls::MString, 0));
             writeField<ObjRef>(cluster, elementOffset(cluster, 0) + 16, text.get());  // the members field
             retain(text.take());
             release(r.members);
         }},
        {"statistics as the zones",
         [](ObjRef font, ObjRef) { putNewObject(font, tag::BlueZones, kTagHold, newObject(cls::Clusters, 0)); }},
        {"a zone upside down",
         [](ObjRef font, ObjRef) {
             // The zone goes in well formed, 90 to 100, and only then is its bottom overwritten
             // with 110.
             ObjRef zones = fontZones(font);
             BlueZoneRecord z{kZoneTop, U(90), U(100)};
             ASSERT_TRUE(insertBlueZone(zones, &z));
             writeField<Fixed>(zones, elementOffset(zones, 0) + 4, U(110));  // bottom above top
         }},
    };
    // A new font for each case keeps one damage from hiding another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Retained font(newOutlineFont());
        ObjRef ch = polygonCharacter(font.get(), 'a', {{0, 0}, {0, 100}, {20, 100}, {20, 0}});
        autoHintFont(font.get(), 0);
        ObjRef set = tagObject(ch, tag::Hints);
        ASSERT_NE(set, kNullObject);
        c.damage(font.get(), set);
        // This compares pointers, not texts: it is true for the first case alone.
        EXPECT_EQ(isSoundDatabase(font.get()), c.what == cases[0].what);
    }
}

}  // namespace
