// Until the hinting library fills the table, hints do not exist: nothing is counted, copied or hit.
#include <gtest/gtest.h>

#include "geometry/editing/hintservices.h"

namespace {

TEST(HintServices, DefaultsAnswerNoHints) {
    const HintServices& h = hintServiceStandIns();
    FixedRect bounds{fixedFromRaw(1), fixedFromRaw(2), fixedFromRaw(3), fixedFromRaw(4)};
    EXPECT_EQ(h.countSelectedHints(ObjRef{7}, &bounds, 0x1F0), 0);
    EXPECT_EQ(h.countSelectedZones(ObjRef{7}, &bounds, 0x1F0), 0);
    EXPECT_EQ(bounds.xmin, fixedFromRaw(1));  // untouched

    EXPECT_EQ(h.copyWithoutSelectedHints(kNullObject), kNullObject);
    EXPECT_EQ(h.getHintsIfSelected(ObjRef{7}), kNullObject);
    EXPECT_FALSE(h.hitTestHints(ObjRef{7}, &bounds, 0, nullptr));
    EXPECT_FALSE(h.hitTestZoneEdges(ObjRef{7}, &bounds, 0, 0, nullptr));
}

}  // namespace
