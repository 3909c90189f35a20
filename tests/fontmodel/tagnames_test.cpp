/*
 * Checks that tag numbers and interned name atoms map to each other both ways, directly and
 * through the runtime's forward calls, and what a failed look-up returns.
 */
#include <gtest/gtest.h>

#include "fontmodel/model/tagnames.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/forward.h"

namespace {

TEST(TagNames, TableComesFromTheResourceFile) {
    ObjRef notdef = getTagName(151);
    ASSERT_NE(notdef, kNullObject);
    char text[256];
    copyObjectText(notdef, text);
    EXPECT_STREQ(text, ".notdef");
    EXPECT_EQ(internName(".notdef", cls::MName), notdef);  // the interned atom
    EXPECT_EQ(forwardCalls().getTagName(151), notdef);    // installed for the runtime
    for (int32_t tag : {0, 93, 151, 186}) EXPECT_EQ(getTagForName(getTagName(tag)), tag);
    EXPECT_EQ(forwardCalls().getTagForName(getTagName(17)), 17);
    // tag::Count is one past the last valid tag, so it serves as the answer for an unknown or null
    // name.
    EXPECT_EQ(getTagForName(internName("no such tag", cls::MName)), tag::Count);
    EXPECT_EQ(getTagForName(kNullObject), tag::Count);
    EXPECT_EQ(getTagName(-1), kNullObject);
    EXPECT_EQ(getTagName(tag::Count), kNullObject);
}

}  // namespace
