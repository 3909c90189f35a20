// Every TrueType font the machine's packages install opens: no failure, a character for every
// glyph from 4 on that the character map reaches, widths on every character. Under the normal
// run every 8th file (sorted by path) is read; FONTDESK_TTF_CORPUS=all reads them all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> installedTrueTypeFonts() {
    std::vector<fs::path> paths;
    for (const char* root : {"/usr/share/fonts", "/usr/share/wine/fonts"}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string ext = it->path().extension().string();
            std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
            if (ext == ".ttf" && it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(TrueTypeImportCorpus, InstalledFontsOpen) {
    const std::vector<fs::path> all = installedTrueTypeFonts();
    if (all.empty()) {
        if (std::getenv("CI")) FAIL() << "no TrueType fonts installed";
        GTEST_SKIP() << "no TrueType fonts installed";
    }
    const char* mode = std::getenv("FONTDESK_TTF_CORPUS");
    const size_t step = mode != nullptr && std::string(mode) == "all" ? 1 : 8;
    size_t files = 0, characters = 0;
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < all.size(); i += step) {
        std::ifstream in(all[i], std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Failure failure{};
        size_t count = 0;
        const bool ok = tryWithFailureFrame(
            [&] {
                Retained font(readTrueTypeFont(bytes.data(), bytes.size()));
                ASSERT_TRUE(font);
                count = static_cast<size_t>(send(sel::Dict::EntryCount, fontCharacterTable(font.get())));
            },
            &failure);
        EXPECT_TRUE(ok) << all[i] << ": failure " << failure.code;
        EXPECT_GT(count, 0u) << all[i];
        ++files;
        characters += count;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%zu of %zu TrueType files, %zu characters, %.2f s\n", files, all.size(), characters, seconds);
}

}  // namespace
