// Golden images: a port's pixels compared exactly with a committed PNG under
// tests/<subsystem>/golden/. On a difference the actual image and a diff image (differing pixels
// red, the rest faded) are written to golden-out/ in the test's working folder, for a person to
// look at. With FONTDESK_UPDATE_GOLDEN=1 a missing or different golden image is written instead.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/base/tbxtypes.h"

::testing::AssertionResult matchesGolden(TbxPort port, const std::string& subsystem, const std::string& name);
