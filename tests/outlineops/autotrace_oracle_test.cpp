// Automatic tracing against potrace: the letters and digits of three URW fonts rendered by
// FreeType at 200 pixels per em, traced by us and by potrace, both rasterised back by FreeType
// and compared pixel by pixel with the bitmap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "outlineops/operations/autotrace.h"
#include "runtime/containers/array.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/sanitizers.h"

namespace {

#if defined(FONTDESK_SANITIZER_BUILD)
// Sanitizer builds ask the script for its sample and never run the extra settings.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The names and path come from a line of the render script; readPbm fills in the rest. Pixels take
// one byte each, 1 for black, row after row from the top.
struct Pbm {
    std::string font, ch, path;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Reads a binary PBM and returns false for another format or a size that is not positive.
bool readPbm(Pbm& p) {
    std::ifstream in(p.path, std::ios::binary);
    std::string magic;
    in >> magic >> p.width >> p.height;
    // Exactly one whitespace byte separates the height from the pixel data. The extraction above
    // leaves it unread, and keeping it would shift every row by a byte.
    in.get();
    if (magic != "P4" || p.width <= 0 || p.height <= 0) return false;
    // Rows are padded to whole bytes: 13 pixels take (13 + 7) / 8 = 2 bytes.
    const int32_t stride = (p.width + 7) / 8;
    std::vector<uint8_t> rows(static_cast<size_t>(stride) * p.height);
    in.read(reinterpret_cast<char*>(rows.data()), static_cast<std::streamsize>(rows.size()));
    p.pixels.resize(static_cast<size_t>(p.width) * p.height);
    // The leftmost pixel is the highest bit of its byte, so x 10 is found in byte 1 at shift 7 - 2
    // = 5.
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            p.pixels[static_cast<size_t>(y) * p.width + x] = (rows[static_cast<size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1;
    return true;
}

// Each contour as "C x0 y0 c1x c1y c2x c2y x1 y1 ...", closing back to its start.
void writeContours(std::ostream& out, ObjRef composite) {
    const ObjRef members = compositeMembers(composite);
    for (int32_t m = 0; m < send(sel::MList::ObjectCount, members); ++m) {
        const ObjRef path = objectAt(members, m);
        const int32_t n = send(sel::GenericPath::NodeCount, path);
        // Each node fills three records: the incoming handle at 3i, the node itself at 3i + 1 and
        // the outgoing handle at 3i + 2.
        std::vector<PointRecord> nodes(static_cast<size_t>(3 * n));
        for (int32_t i = 0; i < n; ++i) send(sel::GenericPath::GetNodePoints, path, i, &nodes[static_cast<size_t>(3 * i)]);
        out << "C";
        const auto put = [&](const PointRecord& p) { out << " " << fixedRaw(p.x) / 65536.0 << " " << fixedRaw(p.y) / 65536.0; };
        put(nodes[1]);
        // One curve per node: the outgoing handle of i, the incoming handle of j, then node j. The
        // modulo makes the last curve end on node 0, so a contour of 4 nodes writes 2 + 4 * 6 = 26
        // numbers.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t j = (i + 1) % n;
            put(nodes[static_cast<size_t>(3 * i + 2)]);
            put(nodes[static_cast<size_t>(3 * j)]);
            put(nodes[static_cast<size_t>(3 * j + 1)]);
        }
        out << "\n";
    }
}

// Sums over the glyphs of one font. The pixel counts stay whole numbers here, and the test divides
// them by the boundary total, so large glyphs weigh more than small ones.
struct FontFigures {
    long boundary = 0, ours = 0, potrace = 0, ourSegments = 0, potraceSegments = 0, contourMismatches = 0, evenOdd = 0;
    std::vector<std::string> worst;  // glyphs above 0.4
};

// Traces every bitmap at the overall setting and has the oracle compare; figures per font.
std::map<std::string, FontFigures> traceAndCompare(const std::vector<Pbm>& pbms, int overall) {
    namespace fs = std::filesystem;
    std::map<std::string, FontFigures> figures;
    // The base parameters are loaded once and shared by all bitmaps; only the overall setting
    // differs from the defaults.
    FitParameters base{};
    EXPECT_TRUE(loadTraceFitParameters(base));
    AutoTraceSettings settings = defaultAutoTraceSettings();
    settings.overall = static_cast<uint16_t>(overall);
    const FitParameters parameters = traceFitParameters(base, settings);
    // The process id keeps test programs running at the same time from overwriting each other's
    // files.
    const fs::path traces = fs::temp_directory_path() / ("autotrace_traces_" + std::to_string(getpid()) + ".txt");
    const fs::path compared = fs::temp_directory_path() / ("autotrace_compared_" + std::to_string(getpid()) + ".txt");
    {
        // The stream lives in a block of its own so that it is flushed and closed before the
        // script opens the file.
        std::ofstream out(traces);
        for (const Pbm& p : pbms) {
            Retained composite(sendClass(sel::Object::New, cls::CompPath));
            // The image only points at the pixels held by p, which outlives the call. With the
            // identity matrix the contours stay in pixel coordinates, so they can be laid over the
            // bitmap.
            const PixelImage image{p.width, p.height, p.pixels.data()};
            traceImage(image, parameters, identityMatrix, composite.get());
            out << "glyph " << p.font << " " << p.ch << " " << p.path << "\n";
            writeContours(out, composite.get());
        }
    }
    const std::string script = std::string(FONTDESK_SOURCE_DIR) + "/tests/outlineops/autotrace_oracle.py";
    const int status = std::system(
        ("/usr/bin/python3 '" + script + "' compare '" + traces.string() + "' '" + compared.string() + "'").c_str());
    fs::remove(traces);
    // A failed script does not end the function, which has a value to return and a second file to
    // remove. This check has then already failed the test, even if no figures come back.
    EXPECT_EQ(status, 0);
    std::ifstream in(compared);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string kind, font, ch;
        fields >> kind;
        if (kind != "glyph") continue;
        long boundary, ours, theirs, ourSegments, theirSegments, ourContours, theirContours, evenOdd;
        fields >> font >> ch >> boundary >> ours >> theirs >> ourSegments >> theirSegments >> ourContours >> theirContours >>
            evenOdd;
        FontFigures& f = figures[font];
        f.boundary += boundary;
        f.ours += ours;
        f.potrace += theirs;
        f.ourSegments += ourSegments;
        f.potraceSegments += theirSegments;
        // Adds 1 for a glyph whose contour count differs, however large the difference.
        f.contourMismatches += ourContours != theirContours;
        f.evenOdd += evenOdd;
        // A glyph with 90 differing pixels on a boundary of 200 has 0.45 and is listed. The first
        // test avoids dividing by an empty boundary.
        if (boundary > 0 && double(ours) / boundary > 0.4) f.worst.push_back(font + ":" + ch);
    }
    fs::remove(compared);
    return figures;
}

TEST(AutoTraceOracle, GlyphBitmapsTraceAsCloselyAsPotrace) {
    namespace fs = std::filesystem;
    // The environment is set before the script starts, because the child process inherits it at
    // that moment.
    if (kSanitized) setenv("FONTDESK_ORACLE_SAMPLE", "1", 1);
    const fs::path folder = fs::temp_directory_path() / ("autotrace_pbm_" + std::to_string(getpid()));
    fs::create_directories(folder);
    setenv("FONTDESK_TRACE_DIR", folder.c_str(), 1);
    std::vector<std::string> lines;
    std::string reason;
    // Without the oracle's tools the test is skipped on a developer's machine but fails where CI
    // is "true", so the comparison cannot silently drop out there. Both ways out return, hence the
    // folder is removed first.
    if (!oracletesting::runOracleScript("autotrace_oracle.py", "render", lines, reason, "outlineops")) {
        fs::remove_all(folder);
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true") FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    std::vector<Pbm> pbms;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string tag;
        Pbm p;
        in >> tag >> p.font >> p.ch >> p.path;
        ASSERT_TRUE(readPbm(p)) << p.path;
        pbms.push_back(std::move(p));
    }
    // With no bitmaps the loops below would check nothing and pass.
    ASSERT_FALSE(pbms.empty());
    // Settings 5 and 1 are only reported, when FONTDESK_TRACE_ALL_SETTINGS is set.
    const bool all = std::getenv("FONTDESK_TRACE_ALL_SETTINGS") != nullptr && !kSanitized;
    for (int overall : all ? std::vector<int>{10, 5, 1} : std::vector<int>{10}) {
        for (const auto& [font, f] : traceAndCompare(pbms, overall)) {
            // Both rates share the same denominator: 300 differing pixels on a boundary of 2000
            // give 0.15.
            const double ours = double(f.ours) / double(f.boundary), theirs = double(f.potrace) / double(f.boundary);
            std::string worst;
            for (const std::string& w : f.worst) worst += " " + w;
            std::printf("setting %d %s: %.3f per boundary pixel (potrace %.3f), %ld segments (potrace %ld), %ld contour "
                        "counts differ, %ld even-odd pixels;%s\n",
                        overall, font.c_str(), ours, theirs, f.ourSegments, f.potraceSegments, f.contourMismatches,
                        f.evenOdd, worst.empty() ? " none above 0.4" : (" above 0.4:" + worst).c_str());
            // The looser settings have been printed by now and are held to no limit.
            if (overall != 10) continue;
            // Two limits hold at once, a fixed one and one relative to potrace: if potrace reaches
            // 0.10, ours may be at most 0.20 although 0.25 would satisfy the first.
            EXPECT_LE(ours, 0.25) << font;
            EXPECT_LE(ours, 2 * theirs) << font;
            EXPECT_LE(f.ourSegments, 2 * f.potraceSegments) << font;
            EXPECT_EQ(f.contourMismatches, 0) << font;
            EXPECT_EQ(f.evenOdd, 0) << font;
        }
    }
    fs::remove_all(folder);
}

}  // namespace
