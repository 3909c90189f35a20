// Font information figures of DejaVu Sans against fontTools (BoundsPen, hmtx) over the same
// glyphs, read through outlines_oracle.py; skipped without python3-fonttools or the font.
#include <gtest/gtest.h>

#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/values/units.h"
#include "tests/fontmodel/oraclefont.h"

namespace {

TEST(FontInfoOracle, DejaVuSansFiguresAgreeWithFontTools) {
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    oraclefont::OracleFont oracle;
    std::string reason;
    if (!oraclefont::loadOracleFont(font.get(), oracle, reason)) GTEST_SKIP() << reason;
    ASSERT_EQ(oracle.glyphs, 3000);
    // As a font window showing the font sets them.
    const Fixed savedUser = userUnitsPerEm();
    const Fixed savedInternal = internalUnitsPerEm();
    setUserUnitsPerEm(send(sel::Object::GetFixed, font.get(), tag::UserUnitsPerEm));
    setInternalUnitsPerEm(send(sel::Object::GetFixed, font.get(), tag::UnitsPerEm));
    const std::pair<int32_t, double> expected[] = {
        {71, oracle.figures["captop"]}, {75, oracle.figures["space"]}, {84, oracle.figures["xtop"]},
        {107, oracle.figures["top"]},   {108, oracle.figures["bottom"]}, {115, oracle.figures["top"]},
        {116, -oracle.figures["bottom"]},
    };
    for (auto [code, value] : expected) {
        ASSERT_FALSE(std::isnan(value)) << code;
        EXPECT_NEAR(fontInfoLong(font.get(), code), value, 1.0) << "code " << code;
    }
    EXPECT_EQ(fontInfoLong(font.get(), 117), 530);  // the source em is 2048
    setUserUnitsPerEm(savedUser);
    setInternalUnitsPerEm(savedInternal);
}

}  // namespace
