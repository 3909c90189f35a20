// What the layer answers about its system: the start-up's checks pass and lead to deep colour
// and off-screen worlds, and the colour-table calls say that there are none.
#include <gtest/gtest.h>

#include "platform/interaction/tbxsystem.h"

TEST(System, CapabilityAnswersLeadTheProgramToItsOwnPaths) {
    EXPECT_NE(TbxTrapAddress(0xA1AD, 0), TbxTrapAddress(0xA89F, 1)) << "capability queries exist";
    const struct {
        TbxFourCC selector;
        int32_t low, high;  // the answer lies in [low, high]
    } cases[] = {
        {kTbxSystemVersionSelector, 0x0700, 0xFFFF},  // not below 0x0605; 0x0700 or more reads worlds by call
        {kTbxColorDrawingSelector, 0x0200, 0xFFFF},   // deep colour
        {kTbxAliasSelector, 1, 1},
        {kTbxFileSystemSelector, 2, 2},
        {kTbxEditionSelector, 0, 0},
        {kTbxFontSelector, 0, 0},
        {kTbxHighLevelEventSelector, 0, 0},  // no document handlers to install
        {kTbxHelpSelector, 0, 0x7FFFFFFF},   // bit 31 clear: no balloons
    };
    for (const auto& c : cases) {
        int32_t answer = -1;
        EXPECT_EQ(TbxCapabilityQuery(c.selector, &answer), 0) << c.selector;
        EXPECT_GE(answer, c.low) << c.selector;
        EXPECT_LE(answer, c.high) << c.selector;
    }
    int32_t answer = -1;
    EXPECT_EQ(TbxCapabilityQuery(tbxFourCC("none"), &answer), kTbxUnknownCapability);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(TbxColorDrawingResult(), 0);
    TbxBuildInverseColorTable(0, 0, 4);
    EXPECT_EQ(TbxColorDrawingResult(), kTbxNoColorTables);
}

TEST(System, EnvironmentRecordAndDrivers) {
    TbxSystemEnvironment record{};
    ASSERT_EQ(TbxQuerySystemEnvironment(1, &record), 0);
    int32_t version = 0;
    TbxCapabilityQuery(kTbxSystemVersionSelector, &version);
    EXPECT_EQ(record.systemVersion, version) << "both ways of asking agree";
    EXPECT_GT(record.machineType, 0);
    EXPECT_TRUE(record.hasColorQD);
    EXPECT_EQ(TbxQuerySystemEnvironment(0, &record), -5500);
    const uint8_t rasteriser[] = {4, '.', 'A', 'T', 'M'};
    int16_t reference = 99;
    EXPECT_EQ(TbxDriverOpen(rasteriser, &reference), -43);
    EXPECT_EQ(reference, 0);
}
