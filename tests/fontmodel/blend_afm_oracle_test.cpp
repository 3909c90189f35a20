// Font blending against fontTools' afmLib over Nimbus Sans Regular and Bold (fonts-urw-base35's
// AFM files), through tests/fontmodel/afmblend_oracle.py: two fonts of characters with empty
// outlines, the AFM widths and KPX pairs, matched by glyph name. The bold font's characters are
// numbered in the reverse order, so that blending by code would fail. At 50, -100 and 200 %
// every width and pair equals the script's (1 - p) a + p b within 2 raw units; pairs only in the
// bold font, and pairs that blend to 0, are absent. Skipped without python3-fonttools or the AFMs.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "fontmodel/blending/blending.h"
#include "fontmodel/model/tagged.h"
#include "runtime/containers/array.h"
#include "runtime/containers/names.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/geometry/oracletesting.h"

namespace {

using namespace fonttesting;

struct Source {
    std::vector<std::string> names;
    std::map<std::string, int32_t> widths;
    std::vector<std::tuple<std::string, std::string, int32_t>> pairs;
};

// A font of the names (code i for name i, reversed when asked), with widths and pairs.
ObjRef makeFont(const Source& source, bool reversed, std::map<std::string, int32_t>& codes) {
    ObjRef font = sendClass(sel::Object::New, cls::OutlineFont);
    const int32_t n = static_cast<int32_t>(source.names.size());
    ObjRef encoding = sendClass(sel::Object::NewWithCount, cls::PSArray, n);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t code = reversed ? n - 1 - i : i;
        codes[source.names[i]] = code;
        putObjectRef(encoding, code, internName(source.names[i].c_str(), cls::MName));
        putFixed(characterOf(font, code), tag::Width, 0, fixedFromRaw(source.widths.at(source.names[i])));
    }
    putNewObject(font, tag::Encoding, 0, encoding);
    putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    for (const auto& [left, right, amount] : source.pairs)
        send(sel::Kerning::SetKernValue, kerning, codes.at(left), codes.at(right), fixedFromRaw(amount));
    return font;
}

TEST(BlendAfmOracle, NimbusSansRegularAndBold) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("afmblend_oracle.py", "", lines, reason, "fontmodel")) GTEST_SKIP() << reason;
    Source regular, bold;
    struct Expected {
        std::map<std::string, int32_t> widths;
        std::map<std::pair<std::string, std::string>, int32_t> pairs;
    };
    std::map<int32_t, Expected> expected;
    int32_t percent = 0;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "glyph" || op == "pair") {
            std::string which;
            words >> which;
            Source& s = which == "regular" ? regular : bold;
            if (op == "glyph") {
                std::string name;
                int32_t width = 0;
                words >> name >> width;
                s.names.push_back(name);
                s.widths[name] = width;
            } else {
                std::string left, right;
                int32_t amount = 0;
                words >> left >> right >> amount;
                s.pairs.emplace_back(left, right, amount);
            }
        } else if (op == "blend") {
            words >> percent;
        } else if (op == "width") {
            std::string name;
            int32_t value = 0;
            words >> name >> value;
            expected[percent].widths[name] = value;
        } else if (op == "kern") {
            std::string left, right;
            int32_t value = 0;
            words >> left >> right >> value;
            expected[percent].pairs[{left, right}] = value;
        }
    }
    ASSERT_EQ(expected.size(), 3u);
    std::map<std::string, int32_t> regularCodes, boldCodes, destinationCodes;
    Retained first(makeFont(regular, false, regularCodes));
    Retained second(makeFont(bold, true, boldCodes));
    std::map<int32_t, std::string> namesByCode;
    for (const auto& [name, code] : regularCodes) namesByCode[code] = name;
    for (const auto& [p, want] : expected) {
        // The destination names its characters as the regular font does, without its pairs.
        Source empty{regular.names, regular.widths, {}};
        Retained destination(makeFont(empty, false, destinationCodes));
        BlendContext context{};
        context.settings = BlendSettings{fixedFromInt(p), false, false, true, kBlendAllCharacters};
        blendFonts(first.get(), second.get(), destination.get(), kNullObject, context);
        int32_t checked = 0;
        for (const auto& [name, value] : want.widths) {
            const ObjRef ch = characterOf(destination.get(), destinationCodes.at(name), false);
            ASSERT_NE(ch, kNullObject) << name;
            EXPECT_NEAR(fixedRaw(tagFixed(ch, tag::Width)), value, 2) << name << " at " << p << " %";
            ++checked;
        }
        EXPECT_GT(checked, 800);
        const ObjRef kerning = taggedObjectOf(destination.get(), tag::KerningTable, cls::Kerning);
        std::map<std::pair<std::string, std::string>, int32_t> got;
        uint16_t l = 0, r = 0;
        for (bool more = send(sel::Kerning::FirstPair, kerning, &l, &r); more;
             more = send(sel::Kerning::NextPair, kerning, &l, &r))
            got[{namesByCode.at(l), namesByCode.at(r)}] = fixedRaw(send(sel::Kerning::KernValue, kerning, l, r));
        int32_t mismatches = 0;
        for (const auto& [pair, value] : want.pairs) {
            auto found = got.find(pair);
            if (found == got.end() || std::abs(found->second - value) > 2) {
                if (++mismatches <= 10)
                    ADD_FAILURE() << pair.first << " " << pair.second << " at " << p << " %: "
                                  << (found == got.end() ? std::string("absent") : std::to_string(found->second))
                                  << ", expected " << value;
            }
        }
        // Nothing else: no pair only the bold font has, no pair that blends to 0.
        for (const auto& [pair, value] : got)
            if (!want.pairs.count(pair) && ++mismatches <= 10)
                ADD_FAILURE() << pair.first << " " << pair.second << " at " << p << " %: unexpected " << value;
        EXPECT_EQ(mismatches, 0) << p << " %";
    }
}

}  // namespace
