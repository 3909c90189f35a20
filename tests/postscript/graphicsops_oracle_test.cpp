// The graphics operators checked against Ghostscript: each program of the table runs in an
// MGXecutive on a fresh device state and in Ghostscript after "[1 0 0 1 0 0] setmatrix"; the
// stacks must hold the same numbers (arrays element by element) within 1e-4. The values are exact
// in 16.16 and the results stay below 1000, as Ghostscript's reals are single precision. Without
// Ghostscript the test skips, except under CI, where it fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interpretertesting.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/graphicsops.h"

namespace {

constexpr const char* kGhostscript = "/usr/bin/gs";

const char* const kPrograms[] = {
    "3 4 transform 3 4 dtransform 3 4 itransform 3 4 idtransform",
    "2 4 scale 5 7 transform 5 7 dtransform 10 28 itransform 10 28 idtransform",
    "10 20 translate 5 7 transform 5 7 dtransform 15 27 itransform 5 7 idtransform",
    "2 0.5 scale 10 -4 translate 3 4 transform 3 4 dtransform 3 4 idtransform 3 4 itransform",
    "3 4 [2 0 0 2 5 5] transform 3 4 [0.5 0 0 4 1 2] itransform 3 4 [0 1 -1 0 7 9] dtransform",
    "3 4 [0.25 0 0 8 0 0] idtransform 3 4 [2 1 1 2 0 0] transform 3 4 [2 1 1 2 0 0] itransform",
    "2 3 matrix scale 10 20 matrix translate -1.5 0.25 matrix scale",
    "2 3 scale matrix currentmatrix 5 -6 translate matrix currentmatrix",
    "[1 0 0 1 3 4] concat [2 0 0 0.5 0 0] concat matrix currentmatrix",
    "[0 1 -1 0 0 0] concat 3 4 transform matrix currentmatrix",
    "[1 2 3 4 5 6] concat 1 1 transform 1 1 dtransform matrix currentmatrix",
    "4 4 scale gsave 0.5 0.5 scale 3 3 transform grestore 3 3 transform",
};

std::string runGhostscript(const std::string& program) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("gsops_" + std::to_string(::getpid()) + ".ps");
    {
        std::ofstream out(file);
        out << "[1 0 0 1 0 0] setmatrix " << program << " count 1 sub -1 0 { index == } for\n";
    }
    const std::string command =
        std::string(kGhostscript) + " -q -dNODISPLAY -dSAFER -dBATCH -dNOPAUSE " + file.string() + " 2>&1";
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
        pclose(pipe);
    }
    std::filesystem::remove(file);
    return text;
}

// The numbers of a stack description, arrays flattened.
std::vector<double> numbers(const std::string& text) {
    std::vector<double> out;
    std::string token;
    auto flush = [&] {
        if (!token.empty()) out.push_back(std::strtod(token.c_str(), nullptr));
        token.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '[' || c == ']') flush();
        else token += c;
    }
    flush();
    return out;
}

TEST(GraphicsOperatorsOracle, MatchGhostscript) {
    if (access(kGhostscript, X_OK) != 0) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << "Ghostscript (" << kGhostscript << ") is missing under CI";
        GTEST_SKIP() << "Ghostscript is missing";
    }
    for (const char* program : kPrograms) {
        gsInitStack(32);
        resetGraphicsSaveDepth();
        pstest::Interpreter in(cls::MGXecutive);
        ASSERT_EQ(in.run(program), 0) << program;
        EXPECT_EQ(pstest::Interpreter::firstError(), 0) << program;
        const std::vector<double> ours = numbers(in.stack());
        const std::vector<double> theirs = numbers(runGhostscript(program));
        ASSERT_EQ(ours.size(), theirs.size()) << program << "\nours: " << in.stack();
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_NEAR(ours[i], theirs[i], 1e-4) << program << ", value " << i;
    }
    gsInitStack(32);
}

}  // namespace
