// Design-point weights against mmpfb (lcdf-typetools): the weights of a design point applied to the
// master values of a hand-written fixture give mmpfb's instance within one unit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "postscript/multmast/instance.h"
#include "runtime/core/failure.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/interpretertesting.h"

namespace {

// One font of the script's output with the results expected for it. The entries and info are
// PostScript text that the test runs to build the dictionary; the two value lists hold one number
// per master, in the order of the weights. A point pairs design coordinates, one per axis, with
// the two blended values mmpfb gives.
struct Fixture {
    std::string name, entries, info;
    std::vector<double> values[2];
    struct Point {
        std::vector<int32_t> design;
        double expected[2];
    };
    std::vector<Point> points;
};

// Reads lines that start with a keyword. A "fixture" line opens a new record and later lines fill
// the latest one; lines before the first fixture and unknown keywords are passed over.
std::vector<Fixture> parse(const std::vector<std::string>& lines) {
    std::vector<Fixture> fixtures;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        // The size check keeps substr from throwing when a keyword stands alone on its line; the
        // rest is then empty.
        const std::string rest = line.size() > word.size() + 1 ? line.substr(word.size() + 1) : "";
        if (word == "fixture") {
            fixtures.push_back(Fixture{rest, "", "", {}, {}});
        } else if (fixtures.empty()) {
            continue;
        } else if (word == "entries") {
            fixtures.back().entries = rest;
        } else if (word == "info") {
            fixtures.back().info = rest;
        } else if (word == "masters") {
            int which = 0;
            // "masters 10 50 | 3 7" gives {10, 50} and {3, 7}. There are two lists, so a line may
            // hold one bar.
            for (std::string v; in >> v;) {
                if (v == "|") ++which;
                else fixtures.back().values[which].push_back(std::stod(v));
            }
        } else if (word == "point") {
            Fixture::Point p{};
            // In "point 300 125 = 20 4" the loop takes 300 and 125 and consumes the "=", which
            // leaves the two expected values for the next read.
            for (std::string v; in >> v && v != "=";) p.design.push_back(std::stoi(v));
            in >> p.expected[0] >> p.expected[1];
            fixtures.back().points.push_back(p);
        }
    }
    return fixtures;
}

TEST(MultmastOracle, DesignPointWeightsGiveMmpfbInstances) {
    std::vector<std::string> lines;
    std::string reason;
    // A missing tool skips the test on a developer's machine but fails it under CI, where a skip
    // could go unnoticed.
    if (!oracletesting::runOracleScript("multmast_oracle.py", "", lines, reason, "postscript")) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    const std::vector<Fixture> fixtures = parse(lines);
    // Fixed counts here and for the points below, so that cut-off output cannot pass by running
    // the loops too few times.
    ASSERT_EQ(fixtures.size(), 2u);
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        pstest::Interpreter interpreter;
        const std::string text =
            "20 dict begin " + f.entries + " /FontInfo 10 dict begin " + f.info + " currentdict end def currentdict end";
        ASSERT_EQ(interpreter.run(text), 0) << text;
        InstanceDesign design;
        ASSERT_TRUE(tryWithFailureFrame([&] { readInstanceDesign(operandAt(interpreter.get(), 0), design); }));
        ASSERT_TRUE(design.hasDesignSpace);
        ASSERT_GE(f.points.size(), 5u);
        for (const Fixture::Point& p : f.points) {
            // designPointWeights gets a bare pointer, so the number of coordinates must be checked
            // before the call.
            ASSERT_EQ(static_cast<int32_t>(p.design.size()), design.axisCount);
            Fixed weights[16] = {};
            designPointWeights(design, p.design.data(), weights);
            for (int k = 0; k < 2; ++k) {
                ASSERT_EQ(static_cast<int32_t>(f.values[k].size()), design.masterCount);
                double instance = 0;
                // With weights 0.75 and 0.25 and master values 10 and 50 the instance is 7.5 +
                // 12.5 = 20.
                for (int32_t j = 0; j < design.masterCount; ++j) instance += fixedToDouble(weights[j]) * f.values[k][j];
                EXPECT_NEAR(instance, p.expected[k], 1.0) << "point " << p.design[0] << " value " << k;
            }
        }
    }
}

}  // namespace
