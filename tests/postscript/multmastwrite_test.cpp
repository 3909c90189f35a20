// Multiple-master Type 1 output: blended operand forms by master count, blended commands, the
// blend of font-wide values, the template writers' texts, traces and their merge, and whole
// programs written from two masters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "fontmodel/document/zibdoc.h"
#include "framework/log/logfile.h"
#include "postscript/multmast/building.h"
#include "postscript/multmast/description.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/list.h"
#include "tests/postscript/type1writefonts.h"
#include "fontfiles/type1write/charstrings.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "runtime/core/failure.h"
#include "runtime/core/memory.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "tests/support/runtimetesting.h"

namespace {

// A charstring run with the blend subroutines done in place: Subr 7-10 take n x k values and leave
// the n values blended with the weights. Records the commands with their operands, the blend
// subroutines called, and the deepest the operand stack went (inside a subroutine, the
// callothersubr's two arguments on top of its n x k).
struct Played {
    // Operands are kept from the bottom of the stack up, so operands[0] is the first one the
    // charstring pushed.
    struct Op {
        int32_t command;
        std::vector<double> operands;
    };
    std::vector<Op> ops;
    std::vector<int32_t> subrs;
    // A running maximum over the whole charstring; it is never lowered when a command clears the
    // stack.
    size_t deepest = 0;
    // Turns false in three cases: a Subr outside 7-10 is called, a blend finds fewer than n x k
    // values, or values are left over at the end with no command to take them.
    bool ok = true;
};

// Takes plain charstring bytes, already decrypted, and needs one weight per master, since the
// number of weights sets how many values each blend subroutine removes from the stack.
Played play(const std::vector<uint8_t>& bytes, const std::vector<double>& weights) {
    Played r;
    const auto k = static_cast<int32_t>(weights.size());
    std::vector<double> stack;
    size_t i = 0;
    while (i < bytes.size()) {
        const uint8_t b = bytes[i++];
        // Bytes from 32 up start a number. One byte covers -107 to 107, two bytes reach up to 1131
        // either way, and 255 announces four more. For example 248 followed by 0 is 256 + 0 + 108
        // = 364.
        if (b >= 32) {
            int32_t v;
            if (b <= 246) v = b - 139;
            else if (b <= 250) v = (b - 247) * 256 + bytes[i++] + 108;
            else if (b <= 254) v = -(b - 251) * 256 - bytes[i++] - 108;
            else {
                // The bytes are widened to unsigned before the shifts so that a set top bit does
                // not overflow a signed int. FF FF FF FE comes out as -2.
                v = static_cast<int32_t>((uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                                         (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3]);
                i += 4;
            }
            stack.push_back(v);
            r.deepest = std::max(r.deepest, stack.size());
            continue;
        }
        // A byte that matches no command stays -1 and is recorded like that; it shows when a test
        // compares the command, not through ok.
        int32_t command = -1;
        for (int32_t c = 0; c < kCharStringCommandCount; ++c) {
            uint8_t cb[2];
            const int32_t n = charStringCommandBytes(c, cb);
            // Two-byte commands can share their first byte, so the second must match too before
            // the command is taken, and only then is it stepped over.
            if (cb[0] == b && (n == 1 || (i < bytes.size() && cb[1] == bytes[i]))) {
                command = c;
                if (n == 2) ++i;
                break;
            }
        }
        if (command == kCsCallSubr) {
            const auto subr = static_cast<int32_t>(stack.back());
            stack.pop_back();
            if (subr < 7 || subr > 10) {
                r.ok = false;
                return r;
            }
            r.subrs.push_back(subr);
            // Subr 7 blends one value, 8 two, 9 three and 10 four.
            const int32_t n = subr - 6;
            if (stack.size() < static_cast<size_t>(n * k)) {
                r.ok = false;
                return r;
            }
            r.deepest = std::max(r.deepest, stack.size() + 2);
            // Copied before the stack shrinks, as the results are pushed into the same place.
            std::vector<double> args(stack.end() - n * k, stack.end());
            stack.resize(stack.size() - n * k);
            for (int32_t v = 0; v < n; ++v) {
                double value = args[v];
                // The first n arguments are master 0's values, then come k - 1 differences for
                // each value. With n = 2 and k = 3 the order is a, b, a1, a2, b1, b2; for v = 1
                // and m = 2 the index is 2 + 2 + 1 = 5, which is b2. weights[0] is not used
                // because the weights add up to 1, so master 0's value plus the weighted
                // differences is the full blend.
                for (int32_t m = 1; m < k; ++m) value += weights[m] * args[n + v * (k - 1) + (m - 1)];
                // Results stay on the stack beneath the arguments of the next blend, which is how
                // a command with several groups collects its operands in order.
                stack.push_back(value);
            }
            continue;
        }
        // The operands are whatever has piled up since the last command, so a missing or surplus
        // value shows up as a wrong count here.
        r.ops.push_back({command, stack});
        stack.clear();
    }
    if (!stack.empty()) r.ok = false;
    return r;
}

// Gives each master a weight of its own, so that mixing up two masters changes the result. For k =
// 2 the weights are 0.749 and 0.251; for k = 1 the single weight is 1.
std::vector<double> weightsFor(int32_t k) {
    std::vector<double> w(static_cast<size_t>(k));
    double rest = 1;
    // Assigns the weight and takes it off the remainder in one step; master 0 then gets what is
    // left, which keeps the sum at 1.
    for (int32_t m = 1; m < k; ++m) rest -= (w[m] = 1.0 / (2 * k) + m * 0.001);
    w[0] = rest;
    return w;
}

// Masters' own values: operand i of master m, different in every master unless flat.
BlendOperands table(int32_t k, bool flat = false) {
    BlendOperands t;
    // Operand 0 is -1 in master 0 (10 + 0 - 11) and 14 in master 1 (10 + 14 - 11 + 1). Flat tables
    // hold 10, 20, 30 and so on, each small enough for a one-byte number.
    for (int32_t i = 0; i < kMaxBlendOperands; ++i)
        for (int32_t m = 0; m < k; ++m)
            t.value[i][m] = flat ? 10 * (i + 1) : 10 * (i + 1) + (m * 37 + i * 11) % 23 - 11 + (m ? 1 : 0);
    return t;
}

// The expected value is worked out from every master's own value, not from differences, so it
// checks the emitted differences by an independent route.
double blended(const BlendOperands& t, int32_t i, const std::vector<double>& w) {
    double v = 0;
    for (size_t m = 0; m < w.size(); ++m) v += w[m] * t.value[i][m];
    return v;
}

// Joins the numbers without a separator: two calls of Subr 8 read "88". This stays unambiguous for
// Subrs 7-10, since "10" can only be the one call.
std::string subrText(const std::vector<int32_t>& subrs) {
    std::string s;
    for (int32_t v : subrs) s += std::to_string(v);
    return s;
}

// Every group form by the number of masters: which subroutines it calls, that the blended values
// come out in order, and that the stack never holds more than 24 entries.
TEST(MultmastBlendForms, GroupsByMasterCount) {
    struct Case {
        int32_t values;  // 1, 2, 4, 6 operands; 3: seac
        int32_t k;
        const char* subrs;
    };
    // The cases sit on both sides of each change of grouping. Six operands over 16 masters come
    // close to the stack limit: the last of six single blends finds five results, 16 values and
    // two arguments, 23 in all. Three values of seac over 7 masters need 21 + 2 = 23 as well,
    // while 8 masters would need 26 and are therefore blended one by one.
    const Case cases[] = {
        {1, 1, ""},       {1, 2, "7"},       {1, 16, "7"}, {2, 2, "8"},  {2, 8, "8"},   {2, 9, "77"},
        {2, 16, "77"},    {4, 1, "10"},      {4, 2, "10"}, {4, 4, "10"}, {4, 5, "88"},  {4, 8, "88"},
        {4, 9, "7777"},   {4, 16, "7777"},   {6, 2, "99"}, {6, 4, "99"}, {6, 5, "888"}, {6, 8, "888"},
        {6, 9, "777777"}, {6, 16, "777777"}, {3, 2, "9"},  {3, 7, "9"},  {3, 8, "777"}, {3, 16, "777"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("values " + std::to_string(c.values) + " k " + std::to_string(c.k));
        const BlendOperands t = table(c.k);
        std::vector<uint8_t> bytes;
        switch (c.values) {
        case 1:
            // The last argument, true here, says that the table holds the masters' own values
            // rather than differences from master 0.
            emitBlend1(t, bytes, 0, c.k, true);
            break;
        case 2:
            emitBlend2(t, bytes, 0, c.k, true);
            break;
        case 4:
            emitBlend4(t, bytes, 0, c.k, true);
            break;
        case 6:
            emitBlend6(t, bytes, 0, c.k, true);
            break;
        default:
            // This goes through the whole command, so the bytes already end with seac and need no
            // closing command below.
            emitBlendedCommand(kCsSeac, t, bytes, c.k);
            break;
        }
        const std::vector<double> w = weightsFor(c.k);
        std::vector<uint8_t> closed = bytes;
        // The group functions write operands only. Without a command after them play would find
        // values left over and clear ok. Which command closes the bytes does not matter, as only
        // its operands are compared.
        if (c.values != 3) closed.push_back(11);  // endchar, to collect the operands
        const Played r = play(closed, w);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(subrText(r.subrs), c.subrs);
        EXPECT_LE(r.deepest, 24u);
        ASSERT_EQ(r.ops.size(), 1u);
        // seac has five operands: three that blend and two character codes that must not, since a
        // code between two masters' codes would name another character.
        const int32_t n = c.values == 3 ? 5 : c.values;
        ASSERT_EQ(r.ops[0].operands.size(), static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            // seac's codes are master 0's.
            const double expected = c.values == 3 && i >= 3 ? t.value[i][0] : blended(t, i, w);
            EXPECT_NEAR(r.ops[0].operands[i], expected, 1e-9) << "operand " << i;
        }
    }
}

// A table of differences (masters 1 .. k-1 relative to master 0) gives the same bytes as the
// masters' own values; equal masters need no subroutine where a shortcut exists.
TEST(MultmastBlendForms, DifferencesAndEqualMasters) {
    // These counts give the three groupings of six operands: two calls of three, three of two, and
    // six of one.
    for (int32_t k : {2, 5, 9}) {
        const BlendOperands own = table(k);
        BlendOperands differences = own;
        // Master 0's column keeps its own value, because the differences are meaningless without
        // it.
        for (int32_t i = 0; i < kMaxBlendOperands; ++i)
            for (int32_t m = 1; m < k; ++m) differences.value[i][m] -= own.value[i][0];
        std::vector<uint8_t> a, b;
        emitBlend6(own, a, 0, k, true);
        emitBlend6(differences, b, 0, k, false);
        EXPECT_EQ(a, b) << k;
        // The same difference in every master (here equal to master 0's value) is still blended.
        BlendOperands same{};
        // With k = 2 the row is 3, 6, and its difference form is 3, 3. A test for equal masters
        // made on the difference form would take this for a flat row and drop the blend.
        for (int32_t m = 0; m < k; ++m) same.value[0][m] = m == 0 ? 3 : 6;
        std::vector<uint8_t> c;
        emitBlend1(same, c, 0, k, true);
        EXPECT_EQ(subrText(play(c, weightsFor(k)).subrs), "7");
    }
    // All four masters agree on 10 and 20, so each operand is a single one-byte number. A blend
    // would add at least a subroutine number and a callsubr byte.
    const BlendOperands flat = table(4, true);
    std::vector<uint8_t> one, two;
    emitBlend1(flat, one, 0, 4, true);
    emitBlend2(flat, two, 0, 4, true);
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(two.size(), 2u);
}

// Each command's short forms: lines and moves along an axis in every master, lines traced as
// curves, curves starting and ending along the axes; callsubr plain; an unknown command fails.
TEST(MultmastBlendForms, CommandsTakeTheirShortForms) {
    const int32_t k = 3;
    const std::vector<double> w = weightsFor(k);
    // zero and kept hold operand indexes, not values; kept also says which row of the table each
    // written operand must be blended from.
    struct Case {
        const char* name;
        int32_t command;
        std::vector<int32_t> zero;  // operands 0 in every master
        int32_t expected;
        std::vector<int32_t> kept;  // the operands written, in order
    };
    // A curve's six operands are three relative steps. If the first and last steps are 0, both
    // control points lie on the end points and only the middle step, operands 2 and 3, is left as
    // a line. A curve that starts horizontally has operand 1 at 0, and one that ends vertically
    // has operand 4 at 0, so hvcurveto keeps 0, 2, 3 and 5.
    const Case cases[] = {
        {"hlineto", kCsRLineTo, {1}, kCsHLineTo, {0}},
        {"vlineto", kCsRLineTo, {0}, kCsVLineTo, {1}},
        {"rlineto", kCsRLineTo, {}, kCsRLineTo, {0, 1}},
        {"hmoveto", kCsRMoveTo, {1}, kCsHMoveTo, {0}},
        {"vmoveto", kCsRMoveTo, {0}, kCsVMoveTo, {1}},
        {"line as curve", kCsRRCurveTo, {0, 1, 4, 5}, kCsRLineTo, {2, 3}},
        {"horizontal line as curve", kCsRRCurveTo, {0, 1, 3, 4, 5}, kCsHLineTo, {2}},
        {"hvcurveto", kCsRRCurveTo, {1, 4}, kCsHVCurveTo, {0, 2, 3, 5}},
        {"vhcurveto", kCsRRCurveTo, {0, 5}, kCsVHCurveTo, {1, 2, 3, 4}},
        {"rrcurveto", kCsRRCurveTo, {}, kCsRRCurveTo, {0, 1, 2, 3, 4, 5}},
        {"hsbw", kCsHsbw, {}, kCsHsbw, {0, 1}},
        {"hstem3", kCsHStem3, {}, kCsHStem3, {0, 1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlendOperands t = table(k);
        // Zeroed in every master, because a short form drops the operand for all of them at once.
        for (int32_t i : c.zero)
            for (int32_t m = 0; m < k; ++m) t.value[i][m] = 0;
        std::vector<uint8_t> bytes;
        emitBlendedCommand(c.command, t, bytes, k);
        const Played r = play(bytes, w);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.ops.size(), 1u);
        EXPECT_EQ(r.ops[0].command, c.expected);
        ASSERT_EQ(r.ops[0].operands.size(), c.kept.size());
        for (size_t j = 0; j < c.kept.size(); ++j) EXPECT_NEAR(r.ops[0].operands[j], blended(t, c.kept[j], w), 1e-9);
        EXPECT_LE(r.deepest, 24u);
    }
    // A horizontal line in one master only is a blended rlineto.
    BlendOperands t{};
    // The vertical step is 0, 0 and 5. A check of the first masters alone would choose hlineto and
    // lose the 5 of the third.
    t.value[0][0] = t.value[0][1] = t.value[0][2] = 40;
    t.value[1][2] = 5;
    std::vector<uint8_t> bytes;
    emitBlendedCommand(kCsRLineTo, t, bytes, k);
    EXPECT_EQ(play(bytes, w).ops.at(0).command, kCsRLineTo);

    t = table(k);
    bytes.clear();
    // A subroutine number is an index, so blending it could call a subroutine that no master uses.
    // Operand 0 of master 0 is -1 here, which takes one byte.
    emitBlendedCommand(kCsCallSubr, t, bytes, k);
    EXPECT_EQ(bytes.size(), 2u);  // master 0's number and the command
    Failure failure{};
    // div has no blended form in this writer; it is refused with a raised failure, not written
    // unblended.
    EXPECT_FALSE(tryWithFailureFrame([&] { emitBlendedCommand(kCsDiv, t, bytes, k); }, &failure));
    EXPECT_EQ(failure.code, 12000);
}

// ---- Weights and blended values ----

MultmastRecord record(int32_t axes, int32_t masters) {
    // Puts the masters on the corners of the design space: bit a of the master's index is its
    // place on axis a. Master 2, binary 10, is at 0 on axis 0 and at 1 on axis 1. Axis 0 runs from
    // 100 to 800 and axis 1 from 200 to 950.
    MultmastRecord r{};
    r.axisCount = static_cast<int16_t>(axes);
    r.masterCount = static_cast<int16_t>(masters);
    for (int32_t m = 0; m < masters; ++m)
        for (int32_t a = 0; a < axes; ++a) r.masters[m].position[a] = static_cast<float>((m >> a) & 1);
    for (int32_t a = 0; a < axes; ++a) {
        r.axes[a].minimum = static_cast<int16_t>(100 * (a + 1));
        r.axes[a].maximum = static_cast<int16_t>(100 * (a + 1) + 700 + 50 * a);
    }
    return r;
}

TEST(MultmastBlendValues, WeightsAndRounding) {
    MultmastRecord r = record(2, 4);
    const float x[2] = {0.25f, 0.75f};
    float w[4];
    // A weight is the product over the axes of x where the master sits at 1 and of 1 - x where it
    // sits at 0. Master 2 gets (1 - 0.25) x 0.75 = 0.5625.
    multmastWeights(r, 4, x, w);
    EXPECT_FLOAT_EQ(w[0], 0.75f * 0.25f);
    EXPECT_FLOAT_EQ(w[1], 0.25f * 0.25f);
    EXPECT_FLOAT_EQ(w[2], 0.75f * 0.75f);
    EXPECT_FLOAT_EQ(w[3], 0.25f * 0.75f);
    // A master at master 0's place on every axis takes the (1 - x) terms.
    r.masters[3].position[0] = r.masters[3].position[1] = 0;
    multmastWeights(r, 4, x, w);
    EXPECT_FLOAT_EQ(w[3], 0.75f * 0.25f);

    // With equal weights the blend is the mean of the two values. Halves round away from zero: 2.5
    // gives 3, -2.5 gives -3, and the mean of 1 and 2 gives 2.
    const float half[2] = {0.5f, 0.5f};
    for (const auto& [a, b, expected] : std::vector<std::tuple<float, float, int32_t>>{
             {2.5f, 2.5f, 3}, {-2.5f, -2.5f, -3}, {2.4f, 2.4f, 2}, {-0.4f, -0.4f, 0}, {1.0f, 2.0f, 2}})
        EXPECT_EQ(blendValue(half, std::vector<float>{a, b}.data(), 2), expected) << a << " " << b;

    // The scale is rounded to a whole number before it divides: 8 gives 1000 / 8 = 125, and 0.9
    // counts as 1 and gives 1000.
    EXPECT_DOUBLE_EQ(multmastDefaultStem(1000, 8.0), 125.0);
    EXPECT_DOUBLE_EQ(multmastDefaultStem(1000, 0.9), 1000.0);
    // An em above 2000 units: the scale rounds to 0, the stem is the em.
    EXPECT_DOUBLE_EQ(multmastDefaultStem(1000, 0.4), 2500.0);
}

TEST(MultmastBlendValues, ZonesStemsAndBoxes) {
    MultmastRecord r = record(1, 2);
    // Each primary gives one row of weights and boxes. The first, at 0.25, weighs the masters 0.75
    // and 0.25; the second, at 1, is master 1 alone. The single values such as stems and zones are
    // expected with the first row's weights.
    r.primaryCount = 2;
    r.primaries[0].normalised[0] = 0.25f;
    r.primaries[1].normalised[0] = 1.0f;
    MultmastMasterValues m[2];
    m[0].box[0] = -10, m[0].box[3] = 700;
    m[1].box[0] = -30, m[1].box[3] = 740;
    // A zone count is a number of pairs, so two zones fill four values.
    m[0].zoneCount[0] = 2;
    const float zones0[] = {-12, 0, 500, 512};
    std::copy(std::begin(zones0), std::end(zones0), m[0].zones[0]);
    m[1].zoneCount[0] = 1;  // fewer zones: its last is repeated
    m[1].zones[0][0] = -16, m[1].zones[0][1] = 0;
    // The length of a blended zone list follows master 0, whatever the other masters hold.
    m[1].zoneCount[1] = 3;  // master 0 has none: list 1 stays empty
    // A stem of 0 means none was found. The default of 125 passed in below stands in for it, so
    // the blend is 0.75 x 40 + 0.25 x 125 = 61.25 and is not pulled towards 0.
    m[0].stem[1] = 40, m[1].stem[1] = 0;  // no stem: D
    m[0].stem[0] = 50, m[1].stem[0] = 90;
    m[0].snapCount[0] = 2, m[0].snap[0][0] = 48, m[0].snap[0][1] = 60;
    // A missing snap width is filled with the default stem, unlike a missing zone, which repeats
    // the last pair. The second width becomes 0.75 x 60 + 0.25 x 125 = 76.25.
    m[1].snapCount[0] = 1, m[1].snap[0][0] = 88;
    m[0].zoneHeight = 12, m[1].zoneHeight = 16;
    MultmastBlend b;
    blendMultmastValues(r, m, 2, 125.0, b);
    EXPECT_EQ(b.rowCount, 2);
    EXPECT_FLOAT_EQ(b.weights[0][0], 0.75f);
    // 0.75 x -10 + 0.25 x -30 = -15; box is indexed by row first and then by side.
    EXPECT_FLOAT_EQ(b.box[0][0], -15.0f);
    EXPECT_FLOAT_EQ(b.box[1][3], 740.0f);
    ASSERT_EQ(b.zoneValueCount[0], 4);
    EXPECT_EQ(b.zoneValueCount[1], 0);
    // Master 1's only pair, -16 and 0, serves for both zones, so the second blended pair is 375 -
    // 4 = 371 and 384 + 0 = 384.
    const float expected[] = {-13, 0, 0.75f * 500 + 0.25f * -16, 0.75f * 512};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(b.zones[0][i], expected[i]) << i;
    // The unblended values are kept too, by list, value and master: the third value of master 1 is
    // its repeated -16.
    EXPECT_FLOAT_EQ(b.masterZones[0][2][1], -16.0f);
    EXPECT_FLOAT_EQ(b.stem[1], 0.75f * 40 + 0.25f * 125);
    EXPECT_FLOAT_EQ(b.stem[0], 60.0f);
    EXPECT_FLOAT_EQ(b.snap[0][1], 0.75f * 60 + 0.25f * 125);
    EXPECT_FLOAT_EQ(b.zoneHeight, 13.0f);
}

// ---- Template texts ----

TEST(MultmastTemplates, ProcedureTexts) {
    // The line end is a process-wide setting that the expected texts depend on. It is put back at
    // the end, and this test uses EXPECT only, so a mismatch does not skip that step.
    const int32_t savedLineEnd = getLineEndMode();
    setLineEndMode(kLineEndCR);
    Retained stream(newHeapStream());
    streamOpen(stream.get(), kStreamReadWrite);
    // The program starts with the two axis values on the stack. Each of the first three lines
    // multiplies out the weight of master 1, 2 or 3 and rolls it beneath them. After both axis
    // values are popped, the loop adds up the three weights, 1 minus the sum becomes master 0's
    // weight, and the final roll puts it first.
    writeWeightVectorProcedure(2, 4, stream.get());
    EXPECT_EQ(contents(stream.get()),
              "1 index 1 2 index sub mul 3 1 roll\r"
              "1 2 index sub 1 index mul 3 1 roll\r"
              "1 index 1 index mul 3 1 roll\r"
              "pop pop \r0 1 1 3 {index add} for 1 exch sub 4 1 roll\r");
    Retained one(newHeapStream());
    streamOpen(one.get(), kStreamReadWrite);
    // With one axis, master 1's weight is the axis value itself, and master 0 again gets the rest.
    writeWeightVectorProcedure(1, 2, one.get());
    EXPECT_EQ(contents(one.get()), "0 index exch\rpop \r0 1 1 1 {index add} for 1 exch sub 2 1 roll\r");
    Retained normalize(newHeapStream());
    streamOpen(normalize.get(), kStreamReadWrite);
    // The divisors are the axis widths, 800 - 100 and 950 - 200. The first exch brings up axis 0
    // and the second brings up axis 1, which leaves the results in axis order.
    writeNormalizeDesignProcedure(record(2, 4), normalize.get());
    EXPECT_EQ(contents(normalize.get()), "exch 100 sub 700 div\rexch 200 sub 750 div\r");

    // Axis names become PostScript names, or the write fails.
    MultmastRecord r = record(2, 4);
    // One axis is given its text through type and the other through name. The space in the second
    // would end a PostScript name early, so the write raises 12010.
    std::strcpy(r.axes[0].type, "Weight");
    std::strcpy(r.axes[1].name, "Optical Size");
    Retained names(newHeapStream());
    streamOpen(names.get(), kStreamReadWrite);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { writeBlendAxisTypes(r, names.get()); }, &failure));
    EXPECT_EQ(failure.code, 12010);
    std::strcpy(r.axes[1].name, "OpticalSize");
    // A new stream, since the refused write may already have put something into the earlier one.
    Retained good(newHeapStream());
    streamOpen(good.get(), kStreamReadWrite);
    writeBlendAxisTypes(r, good.get());
    EXPECT_EQ(contents(good.get()), "/Weight /OpticalSize ");
    setLineEndMode(savedLineEnd);
}

// ---- Traces ----

std::vector<uint8_t> trace(const std::vector<std::vector<int32_t>>& records) {
    std::vector<uint8_t> bytes;
    // Words are 16 bits with the high byte first, and negative values keep their two's complement
    // form: 500 is 01 F4 and -2 is FF FE.
    const auto word = [&](int32_t v) {
        bytes.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        bytes.push_back(static_cast<uint8_t>(v & 0xFF));
    };
    for (const auto& r : records) {
        word(r[0]);
        // The count leaves out the command itself, so {hsbw, 10, 500} is written as four words:
        // command, 2, 10, 500.
        word(static_cast<int32_t>(r.size() - 1));
        for (size_t i = 1; i < r.size(); ++i) word(r[i]);
    }
    return bytes;
}

class Traces : public ::testing::Test {
protected:
    Traces() : log(newHeapStream()) { setLogStream(log.get()); }
    // Runs before the log member is released, so the log never points to a stream that is gone.
    ~Traces() override { setLogStream(kNullObject); }
    Retained log;
};

TEST_F(Traces, MergeAndMismatches) {
    // Both traces describe a horizontal line recorded as a curve whose first and last steps are 0,
    // so the merged charstring should hold an hlineto.
    const auto a = trace(
        {{kCsHsbw, 10, 500}, {kCsRMoveTo, 20, 0}, {kCsRRCurveTo, 0, 0, 100, 0, 0, 0}, {kCsClosePath}, {kCsEndChar}});
    const auto b = trace(
        {{kCsHsbw, 12, 560}, {kCsRMoveTo, 30, 0}, {kCsRRCurveTo, 0, 0, 140, 0, 0, 0}, {kCsClosePath}, {kCsEndChar}});
    std::vector<uint8_t> merged;
    // -1 means that all traces matched; otherwise the result is the index of the first master that
    // differs from master 0.
    ASSERT_EQ(mergeMultmastTraces(65, {a, b}, merged), -1);
    const Played r = play(merged, {0.5, 0.5});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.ops.size(), 5u);
    EXPECT_EQ(r.ops[1].command, kCsHMoveTo);
    EXPECT_EQ(r.ops[2].command, kCsHLineTo);
    EXPECT_DOUBLE_EQ(r.ops[2].operands.at(0), 120.0);
    EXPECT_TRUE(contents(log.get()).empty());

    // Another command, a shorter trace, and a record cut short: each logged, nothing merged.
    const auto other = trace({{kCsHsbw, 12, 560}, {kCsRLineTo, 30, 0}, {kCsClosePath}, {kCsEndChar}});
    const auto shorter = trace({{kCsHsbw, 12, 560}, {kCsRMoveTo, 30, 0}});
    auto cut = b;
    // One byte less leaves the last record with half of its operand count.
    cut.resize(cut.size() - 1);
    // The returned index counts from 0, but the logged text counts masters from 1, so index 1 is
    // reported as master 2.
    EXPECT_EQ(mergeMultmastTraces(66, {a, other}, merged), 1);
    std::string logged = contents(log.get());
    EXPECT_NE(logged.find("Character 66 (66): the outline of master 2"), std::string::npos) << logged;
    EXPECT_NE(logged.find("rmoveto 20 0 "), std::string::npos);
    EXPECT_NE(logged.find("rlineto 30 0 "), std::string::npos);
    EXPECT_NE(logged.find("-----"), std::string::npos);
    // The second trace agrees with the first, so the result names the third.
    EXPECT_EQ(mergeMultmastTraces(67, {a, b, shorter}, merged), 2);
    EXPECT_EQ(mergeMultmastTraces(68, {a, cut}, merged), 1);
    logged = contents(log.get());
    EXPECT_NE(logged.find("Character 68"), std::string::npos);

    std::vector<TraceRecord> records;
    EXPECT_TRUE(decodeTrace(a.data(), a.size(), records));
    EXPECT_EQ(records.size(), 5u);
    EXPECT_FALSE(decodeTrace(cut.data(), cut.size(), records));
    // Seven operands are more than a record may have; it is refused even though all of its bytes
    // are present.
    const auto many = trace({{kCsRRCurveTo, 1, 2, 3, 4, 5, 6, 7}});
    EXPECT_FALSE(decodeTrace(many.data(), many.size(), records));
    // The listing of a record announcing more operands than the trace holds.
    auto announced = trace({{kCsHsbw, 1, 2}});
    // Bytes 0 and 1 are the command and 2 and 3 the count, so this raises the announced count from
    // 2 to 5. The listing must show the 5 but stop after the two operands that exist.
    announced[3] = 5;
    logBlendMismatch(69, 1, {a, announced});
    EXPECT_NE(contents(log.get()).find("fetch_cnt = 5 : hsbw 1 2 "), std::string::npos) << contents(log.get());
}

// ---- Whole programs ----

std::vector<uint8_t> decrypt(const uint8_t* bytes, size_t n, uint16_t key, size_t skip) {
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (i >= skip) plain.push_back(static_cast<uint8_t>(c ^ (key >> 8)));
        // Unsigned constants keep the product, up to about 3.5 thousand million, within 32 bits
        // without signed overflow; the cast then keeps the low 16 bits.
        key = static_cast<uint16_t>((c + key) * 52845u + 22719u);
    }
    return plain;
}

// Two masters of one axis (design 100 to 800) from text lines, the program written into memory.
class Programs : public Traces {
protected:
    // May be called again within a test: the list and the masters start afresh, but earlier
    // documents stay retained, as masters holds plain references.
    void build(const std::vector<std::vector<std::string>>& fonts) {
        list = Retained(newList());
        masters.clear();
        for (const auto& lines : fonts) {
            documents.emplace_back(sendClass(sel::Object::New, cls::ZibDoc));
            type1writefonts::FontBuilder builder(false, documentFont(documents.back().get()));
            for (const std::string& line : lines) builder.line(line);
            masters.push_back(builder.finish().font.get());
            send(sel::Atom::Append, list.get(), masters.back());
        }
        MultmastSettings settings;
        initMultmastDefaults(settings);
        settings.ranges[0] = 100;
        settings.ranges[1] = 800;
        settings.flags[0] = settings.flags[1] = 0;
        MultmastRecord description{};
        buildMultmastDescription(settings, list.get(), description);
        // With two masters at 0 and 1 this is also the weight of master 1, which the tests need to
        // work out blended values.
        primary = description.primaries[0].normalised[0];
    }

    // The program; failure gets the code raised (0 for none).
    std::string write(int16_t& failure, uint32_t options = 0) {
        const uint32_t flags = kModeMultmast | options;
        FontOutputRun run;
        prepareFontOutput(run, masters[0], 1000, flags);
        const int32_t saved = getLineEndMode();
        // privatePart searches for markers that end or begin with CR, so the program has to be
        // written with that line end.
        setLineEndMode(kLineEndCR);
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        Failure f{};
        failure =
            tryWithFailureFrame([&] { generateFontProgram(run, masters[0], stream.get(), flags); }, &f) ? 0 : f.code;
        setLineEndMode(saved);
        return type1writefonts::streamBytes(stream.get());
    }

    // The encrypted section in plain text.
    static std::string privatePart(const std::string& program) {
        const size_t start = program.find("eexec\r");
        // Encrypted bytes can have any value, so the closing zeros are looked for from the back.
        const size_t end = program.rfind("\r0000");
        if (start == std::string::npos || end == std::string::npos) return "";
        // Six is the length of "eexec" and its line end.
        const auto* bytes = reinterpret_cast<const uint8_t*>(program.data()) + start + 6;
        const std::vector<uint8_t> plain = decrypt(bytes, end - start - 6, 55665, 4);
        return std::string(plain.begin(), plain.end());
    }

    // The plain bytes of a CharStrings entry.
    static std::vector<uint8_t> charString(const std::string& text, const std::string& name) {
        const size_t at = text.find("/" + name + " ");
        if (at == std::string::npos) return {};
        // The number after the name counts the encrypted bytes, including the four lead bytes that
        // decrypt then drops.
        const size_t length = std::stoul(text.substr(at + name.size() + 2));
        const size_t data = text.find(" RD ", at) + 4;
        return decrypt(reinterpret_cast<const uint8_t*>(text.data()) + data, length, 4330, 4);
    }

    std::vector<Retained> documents;
    std::vector<ObjRef> masters;
    Retained list;
    float primary = 0;
};

std::vector<std::string> square(const char* name, int size) {
    const std::string s = std::to_string(size);
    // The advance is the size plus 100, so sizes 400 and 600 have widths 500 and 700.
    return {std::string("glyph ") + name + " " + std::to_string(size + 100),
            "M 40 0",
            "L 40 " + s,
            "L " + s + " " + s,
            "L " + s + " 0",
            "Z"};
}

// The extra contour is appended after the lines of B and so belongs to B; A keeps the same
// structure in every master.
std::vector<std::string> master(int size, bool secondContour) {
    std::vector<std::string> lines = {"font M" + std::to_string(size) + " 1000", "enc 65 A", "enc 66 B"};
    for (const auto& l : square("A", size)) lines.push_back(l);
    for (const auto& l : square("B", size)) lines.push_back(l);
    if (secondContour)
        for (const char* l : {"M 500 500", "L 500 600", "L 600 600", "L 600 500", "Z"}) lines.push_back(l);
    return lines;
}

TEST_F(Programs, BlendedProgramLeavesOutWhatDoesNotBlendAndEndsWith12000) {
    // B has one contour in the first master and two in the second, so its traces cannot be merged,
    // while A differs only in its coordinates.
    build({master(400, false), master(600, true)});
    int16_t failure = 0;
    const std::string program = write(failure);
    EXPECT_EQ(failure, 12000);
    EXPECT_NE(program.find("/BlendDesignPositions [[0.000 ][1.000 ]] def"), std::string::npos)
        << program.substr(0, 2000);
    EXPECT_NE(program.find("/BlendDesignMap [[[100 0.000][800 1.000]]] def"), std::string::npos);
    EXPECT_NE(program.find("/NormalizeDesignVector {100 sub 700 div\r} bind def"), std::string::npos);
    // The program is complete: its encrypted section and trailer are there.
    EXPECT_NE(program.find("cleartomark"), std::string::npos);
    const std::string text = privatePart(program);
    EXPECT_NE(text.find("/OtherSubrs"), std::string::npos);
    EXPECT_NE(text.find("/StdHW ["), std::string::npos);
    EXPECT_EQ(text.find("/B "), std::string::npos);
    EXPECT_NE(text.find("/.notdef "), std::string::npos);
    const std::vector<uint8_t> a = charString(text, "A");
    ASSERT_FALSE(a.empty()) << text;
    const Played r = play(a, {1.0 - primary, primary});
    ASSERT_TRUE(r.ok);
    ASSERT_GE(r.ops.size(), 3u);
    EXPECT_EQ(r.ops[0].command, kCsHsbw);
    // The widths 500 and 700 blend to 500 + 200 x primary. The tolerance allows for primary being
    // a float.
    EXPECT_NEAR(r.ops[0].operands.at(1), 500 + 200 * primary, 1e-3);
    EXPECT_NE(contents(log.get()).find("Character 66 left out"), std::string::npos) << contents(log.get());

    // The next font written without masters has ordinary charstrings.
    build({master(400, false), master(400, false)});
    const std::string again = write(failure);
    EXPECT_EQ(failure, 0);
    // The weights have no effect when no blend subroutine is called; two are passed only to match
    // the number of masters.
    const Played same = play(charString(privatePart(again), "A"), {0.5, 0.5});
    EXPECT_TRUE(same.ok);
    EXPECT_TRUE(same.subrs.empty()) << "masters that agree need no blend";
}

// Each master lists its stems in an order of its own (here by distance from the middle of its
// box: the bottom stem first in one master, the top stem in the other); the blended charstring
// pairs the bottom stems and the top stems.
TEST_F(Programs, StemsBlendFromTheLowestUp) {
    const auto withStems = [](int size, const std::vector<std::string>& stems) {
        std::vector<std::string> lines = {"font M" + std::to_string(size) + " 1000", "enc 65 A"};
        for (const auto& l : square("A", size)) lines.push_back(l);
        lines.insert(lines.end(), stems.begin(), stems.end());
        return lines;
    };
    // The middle of the first box is 200, which puts the top stem nearer (120 against 185); in the
    // second it is 300, and the bottom stem is nearer (245 against 285). Paired in listed order, a
    // bottom stem would blend with a top one.
    build({withStems(400, {"h 0 30", "h 300 340"}), withStems(600, {"h 40 70", "h 570 600"})});
    int16_t failure = 0;
    const std::string text = privatePart(write(failure, kOutputStemHints));
    EXPECT_EQ(failure, 0);
    const std::vector<uint8_t> a = charString(text, "A");
    ASSERT_FALSE(a.empty()) << text;
    struct Case {
        std::vector<double> weights;
        std::vector<double> stems;  // bottom and height of each hstem, in order
    } cases[] = {
        {{1, 0}, {0, 30, 300, 40}},
        {{0, 1}, {40, 30, 570, 30}},
    };
    // A weight of 1 on one master must give back exactly that master's stems, so whole numbers can
    // be compared without a tolerance. Master 1's stem from 40 to 70 reads as 40 and 30.
    for (const Case& c : cases) {
        const Played r = play(a, c.weights);
        ASSERT_TRUE(r.ok);
        std::vector<double> stems;
        for (const Played::Op& op : r.ops)
            if (op.command == kCsHStem) stems.insert(stems.end(), op.operands.begin(), op.operands.end());
        EXPECT_EQ(stems, c.stems) << c.weights[0];
    }
}

// A failure anywhere in a blended character (every allocation failing in turn) leaves the
// encoder as it was: trace mode off, and the next charstring a Type 1 charstring, not a trace.
TEST_F(Programs, FailuresInTheTracePassRestoreTheEncoder) {
    build({master(400, false), master(600, false)});
    FontOutputRun run;
    prepareFontOutput(run, masters[0], 1000, kModeMultmast);
    const ObjRef character = send(sel::GenericFont::CharacterForCode, masters[0], 65, nullptr, false);
    ASSERT_NE(character, kNullObject);
    int failures = 0;
    bool written = false;
    // Each pass lets one more allocation succeed. The loop ends with the first pass that gets
    // through; the upper bound stops it should that never happen.
    for (int32_t k = 1; k < 400 && !written; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        selectCharStringOutput(run);
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        // Armed after the stream exists and disarmed straight after the call, so that only
        // allocations made by the blended write can fail.
        setAllocationFailureCountdown(k);
        Failure failure{};
        written = tryWithFailureFrame([&] { writeBlendedCharString(run, 65, stream.get()); }, &failure);
        setAllocationFailureCountdown(0);
        if (!written) {
            ++failures;
            EXPECT_EQ(failure.code, -108);
        }
        EXPECT_FALSE(run.traceMode);
        Retained plain(newHeapStream());
        streamOpen(plain.get(), kStreamReadWrite);
        // Uses the same run as the failed write, so any state left over from the trace pass would
        // show in this ordinary charstring.
        writeCharString(run, 65, character, plain.get());
        EXPECT_NE(contents(plain.get()).find("/A "), std::string::npos);
        const Played r = play(currentCharStringBytes(run), {1.0});
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.ops.at(0).command, kCsHsbw);
    }
    EXPECT_TRUE(written);
    // Shows that the countdown did reach several different allocations and the loop did not simply
    // succeed at once.
    EXPECT_GT(failures, 2);
}

// The Macintosh file of a multiple-master font: the program's 'POST' resources and 'BLND' 501,
// committed in place before the failure for the characters left out is raised.
TEST_F(Programs, MacintoshFileIsCompleteBefore12000) {
    namespace fs = std::filesystem;
    build({master(400, false), master(600, true)});
    char pattern[] = "/tmp/fontdesk-mmmac-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Needed only to obtain the folder object; the count of one file below relies on nothing being
    // written under this name.
    Retained probe(newFileFromHostPath((fs::path(pattern) / "probe").c_str()));
    setChosenOutputFolder(fileFolder(probe.get()));
    uint32_t flags = kModeMultmast;
    Failure failure{};
    const bool written = tryWithFailureFrame(
        [&] { sendClass(sel::FontRW::WriteFontFile, cls::PSFontGenerator, masters[0], static_cast<void*>(&flags)); },
        &failure);
    // The output folder is shared by the whole process, so it is reset before the results are
    // checked.
    setChosenOutputFolder(kNullObject);
    EXPECT_FALSE(written);
    EXPECT_EQ(failure.code, 12000);
    std::string resources;
    int files = 0;
    // The files are counted and their bytes joined, so a temporary file left behind would raise
    // the count.
    for (const auto& entry : fs::directory_iterator(pattern)) {
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        resources.append(std::istreambuf_iterator<char>(in), {});
    }
    fs::remove_all(pattern);
    EXPECT_EQ(files, 1);  // the file (its resources in its empty data part), nothing left behind
    EXPECT_NE(resources.find("BLND"), std::string::npos);
    EXPECT_NE(resources.find("POST"), std::string::npos);
    EXPECT_NE(resources.find("cleartomark"), std::string::npos);
}

}  // namespace
