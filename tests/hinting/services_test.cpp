// After start-up the hint services of outline editing reach the hinting library.
#include "tests/hinting/hinttesting.h"

#include "geometry/editing/hintservices.h"
#include "geometry/math/transform.h"
#include "hinting/model/operations.h"

using namespace hinttesting;

namespace {

TEST(HintingServices, TheSeamReachesTheHintingLibrary) {
    Retained font(newOutlineFont());
    ObjRef f = font.get();
    ObjRef ch = polygonCharacter(f, 'a', {{0, 0}, {0, 100}, {20, 100}, {20, 0}});
    HintServices& h = hintServices();
    h.autoHintFont(f, 0);
    ObjRef set = tagObject(ch, tag::Hints);
    EXPECT_EQ(listText(hintList(set, 0)), "0 20");
    ASSERT_EQ(arrayCount(getFontCluster(f, 0)), 1);
    h.withdrawHintStems(ch);
    EXPECT_EQ(arrayCount(getFontCluster(f, 0)), 0);
    h.registerHintStems(ch);
    EXPECT_EQ(arrayCount(getFontCluster(f, 0)), 1);
    h.setHintState(set, kOriginHandMade);
    EXPECT_EQ(hintOriginOf(set), kOriginHandMade);
    TransformRecord m{};
    makeScaleMatrix(m, U(2), U(1));
    h.transformHintLists(set, &m);
    EXPECT_EQ(listText(hintList(set, 0)), "0 40");
}

}  // namespace
