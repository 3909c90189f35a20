// Runs the EPS import's fuzz entry point over the checked-in corpus, and the import over the EPS
// artwork the machine has.
#include <gtest/gtest.h>

// Each subsystem's tests link into one program: the entry point gets a name of its own.
#define LLVMFuzzerTestOneInput epsImportFuzzEntry
#include "fuzz/epsimport_fuzz.cpp"
#include "tests/support/fuzzcorpus.h"
#include "tests/postscript/epsimporttesting.h"
#include "tests/support/sanitizers.h"
#include "runtime/core/memory.h"
#include "postscript/interpreter/operators.h"
#include "runtime/io/stream.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(EPSImportFuzzCorpus, EveryFileEndsCleanly) {
    fuzzcorpus::replay("epsimport", 7, [](const std::string&, const std::vector<uint8_t>&) {
        EXPECT_EQ(stepBudget(), kDefaultStepBudget);
    });
}

// Every piece of EPS artwork the machine's packages install (cdlabelgen's, Tk's logos, the TeX
// Live documentation's, compressed or not) is imported as the menu import takes it: it ends with
// contours or with one of the import's own failures, within a second or two, and a second import
// of the same file leaves the object memory as it found it. FONTDESK_EPS_CORPUS=all takes every
// PostScript file under /usr/share too (Ghostscript's programs, manuals). The sanitizer build,
// many times slower, takes the files under 256 KB.
namespace realfiles {

namespace fs = std::filesystem;

bool hasSuffix(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<fs::path> installedArtwork(bool everyProgram) {
    std::vector<std::string> suffixes = {".eps", ".eps.gz", ".epsf", ".epsi", ".ai"};
    if (everyProgram) suffixes.insert(suffixes.end(), {".ps", ".ps.gz"});
    std::vector<fs::path> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator("/usr/share", fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        for (const std::string& suffix : suffixes) {
            if (hasSuffix(name, suffix) && it->is_regular_file(ec) && !it->is_symlink(ec)) {
                paths.push_back(it->path());
                break;
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The file's bytes, unpacked when it is gzip-compressed; empty when it cannot be read.
std::string readMaybeCompressed(const fs::path& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) return {};
    std::string bytes;
    char buffer[65536];
    for (int n; (n = gzread(file, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    gzclose(file);
    return bytes;
}

TEST(EPSImportCorpus, InstalledArtworkImports) {
    const char* mode = std::getenv("FONTDESK_EPS_CORPUS");
    const std::vector<fs::path> files = installedArtwork(mode != nullptr && std::string(mode) == "all");
    if (files.empty()) GTEST_SKIP() << "no EPS artwork installed";
    const double limit = kSanitizerBuild ? 60.0 : 2.0;
    // What the files print (music1's "needs PostScript Level 2") goes to a stream of its own.
    Retained console(newHeapStream());
    setConsoleStreams(kNullObject, console.get());
    size_t imported = 0;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.string());
        const std::string bytes = readMaybeCompressed(path);
        if (kSanitizerBuild && bytes.size() > 256 * 1024) continue;
        const FixedRect target{0, 0, fixedFromInt(1000), fixedFromInt(1000)};
        const auto start = std::chrono::steady_clock::now();
        const int16_t code = epstest::importBytes(bytes, target, kEPSNodeLimit).code;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), limit);
        EXPECT_TRUE(code == 0 || code == kErrNothingImported || code == kErrNoCurrentContour ||
                    code == kErrTokenTooLong || code == kErrPathTooLarge)
            << code;
        const int32_t blocks = liveBlockCount();
        epstest::importBytes(bytes, target, kEPSNodeLimit);
        EXPECT_EQ(liveBlockCount(), blocks);
        ++imported;
    }
    setConsoleStreams(kNullObject, kNullObject);
    std::printf("%zu of %zu EPS files imported\n", imported, files.size());
}

}  // namespace realfiles

}  // namespace
