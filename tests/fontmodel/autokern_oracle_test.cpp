// Automatic kerning of real letters: the 52 letters of Nimbus Sans through outlines_oracle.py
// (python3-fonttools, python3-numpy, fonts-urw-base35). The kerning zones' minimum gap of every
// pair must agree with the script's band-by-band measure of the same outlines within 2 user units
// (the two flattenings of the curves differ by less than one), and a run with the default target
// kerns the classic pairs negatively; the share of the font's own strong negative pairs (AFM, below
// -40 user units) that the run kerns negatively is reported. Under the sanitizers a few letters
// stand for the 52.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "fontmodel/fonts/font.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/kerning/kernzone.h"
#include "fontmodel/model/tagged.h"
#include "runtime/core/fixed.h"
#include "tests/fontmodel/autokernoracle.h"
#include "tests/support/sanitizers.h"

#if defined(FONTDESK_SANITIZER_BUILD)
#define AUTOKERN_SAMPLE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AUTOKERN_SAMPLE 1
#endif
#endif

namespace {

#ifdef AUTOKERN_SAMPLE
constexpr const char* kLetters = "AVTYaoe";
#else
constexpr const char* kLetters = "A-Za-z";
#endif

bool inLetters(int32_t code) {
#ifdef AUTOKERN_SAMPLE
    for (const char* p = kLetters; *p; ++p)
        if (*p == code) return true;
    return false;
#else
    return true;
#endif
}

TEST(AutoKernOracle, GapsAndSignsOfNimbusSans) {
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    autokernoracle::KernOracle oracle;
    std::string reason;
    if (!autokernoracle::loadKernOracle(font.get(), oracle, reason)) GTEST_SKIP() << reason;
    ASSERT_EQ(oracle.codes.size(), 52u);
    ASSERT_EQ(oracle.gaps.size(), 2704u);

    // The zones' minimum gaps against the script's.
    std::map<int32_t, Retained> zones;
    for (int32_t code : oracle.codes)
        if (inLetters(code)) zones[code] = Retained(kernZoneFromCharacter(characterForCode(font.get(), code)));
    int32_t failures = 0;
    double worst = 0;
    for (const auto& [pair, expected] : oracle.gaps) {
        if (!inLetters(pair.first) || !inLetters(pair.second)) continue;
        KernGapResult result{};
        const double gap =
            fixedToDouble(send(sel::KernZone::DistanceTo, zones[pair.first].get(), zones[pair.second].get(), &result));
        const double userUnits = std::fabs(gap - expected) * 8;
        worst = std::max(worst, userUnits);
        if (userUnits > 2 && ++failures <= 10)
            ADD_FAILURE() << char(pair.first) << char(pair.second) << ": " << gap << " against " << expected;
    }
    EXPECT_EQ(failures, 0);
    std::printf("largest difference of the minimum gaps: %.3f user units\n", worst);
    zones.clear();

    // The run: own settings, both sets the letters, no limit, lowercase-uppercase pairs too.
    uint8_t settings[kAutoKernSettingsSize];
    setDefaultAutoKernSettings(settings);
    setSettingsShort(settings, akset::Mode, akset::OwnMode);
    setSettingsShort(settings, akset::LeftSet, 25 + 2);
    setSettingsShort(settings, akset::RightSet, 31 + 2);
    setSettingsText(settings, akset::LeftText, kLetters);
    setSettingsText(settings, akset::RightText, kLetters);
    setSettingsShort(settings, akset::PairLimit, akset::LimitOff);
    settings[akset::SkipLowerUpper] = 0;
    AutoKernRun kern;
    AutoKernState& state = kern.state;
    initAutoKernState(state, font.get());
    applyAutoKernSettings(settings, state);
    runAutoKern(settings, state, 2, 2);
    const ObjRef kerning = state.kerning;
    auto amount = [&](int32_t l, int32_t r) { return fixedToDouble(send(sel::Kerning::KernValue, kerning, l, r)); };
    const std::pair<int32_t, int32_t> classic[] = {{'A', 'V'}, {'T', 'o'}, {'Y', 'a'}, {'V', 'A'}};
    for (const auto& [l, r] : classic) EXPECT_LT(amount(l, r), 0) << char(l) << char(r);
    int32_t strong = 0, agreed = 0;
    for (const auto& [pair, afm] : oracle.afmKerns) {
        if (!inLetters(pair.first) || !inLetters(pair.second) || afm * 8 >= -40) continue;
        ++strong;
        if (amount(pair.first, pair.second) < 0) ++agreed;
    }
    ASSERT_GT(strong, 0);
    std::printf("AFM pairs below -40 user units kerned negatively: %d of %d (%.0f %%), %d pairs kerned\n", agreed,
                strong, 100.0 * agreed / strong, send(sel::Dict::EntryCount, kerning));
}

}  // namespace
