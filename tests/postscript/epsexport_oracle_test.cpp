// The EPS writer against independent oracles over Nimbus Sans (fonts-urw-base35) with the pairs of
// its AFM: the list A-Z a-z 0-9 &@% and the text "AVATAR Wave", return, "Typography" at 96 points
// and the text at 800. epsexport_oracle.py lays the characters out again, renders each file and a
// program of fontTools' outlines in the same layout with Ghostscript, compares Ghostscript's box
// with ours and runs ps2epsi; here the EPS import reads each file back to the contours written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/fonts/font.h"
#include "postscript/export/epswriter.h"
#include "tests/geometry/oracletesting.h"
#include "tests/postscript/epsimporttesting.h"
#include "tests/postscript/type1writefonts.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

constexpr double kNodeTolerance = 0.05;  // of the artwork's height as 1000 units

// A contour as its segments: 'M', 'L' or 'C' and their points; a contour is closed.
struct Segment {
    char op;
    // Flat x, y pairs in drawing order, so even positions are x and odd ones y, which normalise
    // relies on.
    std::vector<double> v;
};
using Contour = std::vector<Segment>;

// Closed contours drawn in the EPS text (lone moves ended by "S" are the marks).
std::vector<Contour> writtenContours(const std::string& eps) {
    std::vector<Contour> out;
    Contour current;
    std::vector<double> numbers;
    // Only the artwork between the two DSC comments is scanned, since std::stod below would throw
    // on the PostScript procedures outside it. The slice starts at %%EndSetup itself, which the
    // '%' test skips, and an EPS without that comment makes substr throw.
    const size_t from = eps.find("%%EndSetup");
    std::istringstream in(eps.substr(from, eps.find("%%Trailer") - from));
    for (std::string line; std::getline(in, line, '\r');) {
        if (line.empty() || line[0] == '%') continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            if (w == "m") {
                // A move overwrites whatever is in current. That is how the marks vanish: "S"
                // clears only the numbers, and a path not ended by "s" is never added to the
                // result.
                current = {{'M', numbers}};
            } else if (w == "l") {
                current.push_back({'L', numbers});
            } else if (w == "c") {
                current.push_back({'C', numbers});
            } else if (w == "s") {
                // A last line back to the start is dropped here and in walkedContours, so an
                // explicit and an implied closing edge compare equal. The points 0 0, 10 0, 10 10,
                // 0 0 become one move and two lines.
                if (current.size() > 1 && current.back().op == 'L' && current.back().v == current.front().v)
                    current.pop_back();
                out.push_back(current);
                current.clear();
            } else if (w != "S" && w != "u" && w != "U") {
                // Operands gather until their operator arrives, and the continue keeps them from
                // being cleared. An operator this parser does not know throws here instead of
                // being passed over.
                numbers.push_back(std::stod(w));
                continue;
            }
            numbers.clear();
        }
    }
    return out;
}

// The imported path's walk ("M x y | L x y | C ... | Z") as contours.
std::vector<Contour> walkedContours(const std::string& walk) {
    std::vector<Contour> out;
    Contour current;
    std::istringstream in(walk);
    for (std::string item; std::getline(in, item, '|');) {
        std::istringstream words(item);
        std::string op;
        words >> op;
        if (op == "Z") {
            if (current.size() > 1 && current.back().op == 'L' && current.back().v == current.front().v)
                current.pop_back();
            // A contour is added only at its Z. Text without any Z, such as the "code ..." failure
            // of importedWalk, therefore gives no contours, and the comparison reports 0 read.
            out.push_back(current);
            current.clear();
            continue;
        }
        Segment s{op[0], {}};
        for (double v; words >> v;) s.v.push_back(v);
        current.push_back(s);
    }
    return out;
}

// Every point moved to the contours' lower-left corner and scaled to a height of 1000.
void normalise(std::vector<Contour>& contours) {
    double x0 = 1e300, y0 = 1e300, y1 = -1e300;
    for (const Contour& c : contours)
        for (const Segment& s : c)
            for (size_t i = 0; i + 1 < s.v.size(); i += 2) {
                x0 = std::min(x0, s.v[i]);
                y0 = std::min(y0, s.v[i + 1]);
                y1 = std::max(y1, s.v[i + 1]);
            }
    // One factor, taken from the height alone, serves both axes, so a wrong width still shows as a
    // difference. With y from 20 to 90, k is 1000/70, and a point 7 right of the left edge lands
    // at 100. Curve control points count towards the box too. Empty or flat artwork keeps its
    // scale.
    const double k = y1 > y0 ? 1000.0 / (y1 - y0) : 1.0;
    for (Contour& c : contours)
        for (Segment& s : c)
            for (size_t i = 0; i + 1 < s.v.size(); i += 2) {
                s.v[i] = (s.v[i] - x0) * k;
                s.v[i + 1] = (s.v[i + 1] - y0) * k;
            }
}

// The largest distance between corresponding points, or a fault.
std::string compareContours(std::vector<Contour> written, std::vector<Contour> imported, double& largest) {
    // Contours and segments are paired by index, so a changed contour order or starting point
    // counts as a fault even where the shape is the same.
    if (written.size() != imported.size())
        return std::to_string(written.size()) + " contours written, " + std::to_string(imported.size()) + " read";
    normalise(written);
    normalise(imported);
    largest = 0;
    for (size_t c = 0; c < written.size(); ++c) {
        if (written[c].size() != imported[c].size()) return "contour " + std::to_string(c) + " differs in length";
        for (size_t s = 0; s < written[c].size(); ++s) {
            const Segment &a = written[c][s], &b = imported[c][s];
            if (a.op != b.op || a.v.size() != b.v.size())
                return "contour " + std::to_string(c) + " segment " + std::to_string(s) + " differs";
            // Each coordinate is measured by itself: a point off by 0.03 in x and 0.04 in y counts
            // as 0.04.
            for (size_t i = 0; i < a.v.size(); ++i) largest = std::max(largest, std::fabs(a.v[i] - b.v[i]));
        }
    }
    return "";
}

std::string importedWalk(const std::string& eps) {
    // The target box need not match the written size, because normalise takes position and uniform
    // scale out of both sides.
    epstest::Imported result = epstest::importBytes(eps, {0, 0, fixedFromInt(1000), fixedFromInt(1000)});
    if (result.code != 0) return "code " + std::to_string(result.code);
    ObjRef members = send(sel::GenericCompPath::Members, result.path.get());
    // The lambda captures nothing so that it can become a plain function pointer; the list reaches
    // it as the address of the local members, through the void* argument. This has to run before
    // the path is walked.
    send(sel::MList::DetectReverse, members,
         +[](ObjRef member, void* list, ObjRef, int32_t) {
             dropDegenerateContour(member, *static_cast<ObjRef*>(list));
             return int32_t{0};
         },
         static_cast<void*>(&members));
    return epstest::walk(result.path.get());
}

struct Job {
    // Also the stem of the job's .eps and .job files, so it must be unique among the jobs.
    const char* name;
    double points;
    bool text;  // the sample text, else the list
    bool sample;  // checked under the sanitizers too
};

constexpr const char* kList = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789&@%";
constexpr const char* kText = "AVATAR Wave\rTypography";

TEST(EPSExportOracle, NimbusSansAgainstGhostscriptFontToolsAndTheImport) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("epsexport_oracle.py", "font", lines, reason, "postscript")) {
        // A machine without the oracle's tools may skip the test, but where CI is set the same
        // lack is a failure, so the check cannot silently drop out there.
        if (std::getenv("CI")) FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    std::vector<std::string> fontLines;
    std::vector<std::array<double, 3>> pairs;
    for (const std::string& line : lines) {
        // rfind with position 0 tests for a prefix. "kern 1 2 -70" gives the pair {1, 2, -70};
        // other lines describe the font and go to the builder in their order.
        if (line.rfind("kern ", 0) == 0) {
            std::istringstream words(line.substr(5));
            std::array<double, 3> p{};
            words >> p[0] >> p[1] >> p[2];
            pairs.push_back(p);
        } else {
            fontLines.push_back(line);
        }
    }
    type1writefonts::FontBuilder builder(false);
    for (const std::string& line : fontLines) builder.line(line);
    type1writefonts::Built built = builder.finish();
    const ObjRef font = built.font.get();
    putNewObject(font, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    for (const auto& p : pairs)
        send(sel::Kerning::SetKernValue, kerning, static_cast<int32_t>(p[0]), static_cast<int32_t>(p[1]),
             type1writefonts::internal(p[2]));
    // Without pairs the text jobs would run with an empty kerning table and prove nothing about
    // kerning.
    ASSERT_FALSE(pairs.empty());

    // The process id keeps concurrent runs apart, and remove_all clears what an earlier process
    // with the same id left behind.
    const fs::path work = fs::temp_directory_path() / ("epsexport-oracle-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    const Job jobs[] = {{"list96", 96, false, false}, {"text96", 96, true, true}, {"text800", 800, true, false}};
    int written = 0;
    for (const Job& job : jobs) {
        if (kSanitizerBuild && !job.sample) continue;
        SCOPED_TRACE(job.name);
        Retained list(sendClass(sel::Object::New, cls::MList));
        std::string codes;
        for (const char* p = job.text ? kText : kList; *p; ++p) {
            // The cast keeps codes above 127 from turning negative. Each code brings its own
            // leading space, so the job file's second line reads "text 65 86 65 ..." with the
            // return as 13.
            codes += " " + std::to_string(static_cast<uint8_t>(*p));
            if (!job.text) send(sel::Atom::Append, list.get(), characterForCode(font, static_cast<uint8_t>(*p)));
        }
        ExportRequest request;
        request.pointSize = doubleToFixed(job.points);
        if (job.text) {
            request.text = reinterpret_cast<const uint8_t*>(kText);
            // The return counts as a character: 11 before it and 10 after make 22.
            request.textLength = static_cast<int16_t>(std::strlen(kText));
        } else {
            request.characters = list.get();
        }
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        generateEPS(font, stream.get(), &request);
        const std::string eps = type1writefonts::streamBytes(stream.get());
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the script starts. Binary mode keeps the carriage returns as written.
        std::ofstream(work / (std::string(job.name) + ".eps"), std::ios::binary) << eps;
        std::ofstream(work / (std::string(job.name) + ".job"))
            << "size " << job.points << "\n" << (job.text ? "text" : "list") << codes << "\n";
        ++written;

        double largest = 0;
        // When the contour counts differ, largest stays 0, so only the fault is reported.
        const std::string fault = compareContours(writtenContours(eps), walkedContours(importedWalk(eps)), largest);
        EXPECT_EQ(fault, "");
        EXPECT_LE(largest, kNodeTolerance);
        std::printf("%s: import read back within %.4f of 1000\n", job.name, largest);
    }

    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests/postscript/epsexport_oracle.py";
    const fs::path out = work / "report.txt";
    const std::string command =
        "/usr/bin/python3 '" + script.string() + "' check '" + work.string() + "' '" + out.string() + "'";
    // A failed assertion leaves the test here, before the final remove_all, so the work directory
    // stays on disk.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> report;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) report.push_back(line);
    int checked = 0;
    for (const std::string& line : report) {
        if (line.rfind("fail ", 0) == 0) ADD_FAILURE() << line;
        if (line.rfind("checked ", 0) == 0) {
            ++checked;
            std::printf("%s\n", line.c_str());
        }
    }
    // Compared with the jobs really written, which is one in a sanitizer build and three
    // otherwise; a job the script passed over without a "fail" line shows up here.
    EXPECT_EQ(checked, written);
    fs::remove_all(work);
}

}  // namespace
