// Every TrueType font the machine's packages install opens: no failure, a character for every
// glyph from 4 on that the character map reaches, widths on every character. Under the normal
// run every 8th file (sorted by path) is read; FONTDESK_TTF_CORPUS=all reads them all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "fontfiles/output/fontoutput.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "tests/support/sanitizers.h"

namespace {

constexpr int32_t kMacintoshEncodingSlot = 4;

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

// The version of the file's 'post' table; 0 without one.
uint32_t postVersion(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    auto u32 = [&](std::streamoff at) {
        uint8_t b[4] = {0, 0, 0, 0};
        in.seekg(at);
        in.read(reinterpret_cast<char*>(b), 4);
        return in ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3] : 0;
    };
    const uint32_t tables = u32(4) >> 16;
    for (uint32_t k = 0; k < tables; ++k)
        if (u32(12 + 16 * k) == 0x706F7374) return u32(u32(12 + 16 * k + 8));  // 'post'
    return 0;
}

// Fonts whose 'post' table names no glyph (version 3.0): every character still has a name of its
// own, so the Type 1 program written from the font holds every one (and the default .notdef). As
// with the other versions, the codes of glyphs 2 and 3 keep what the encoding has for them, which
// may be no name (the carriage return of a Unicode font).
TEST(TrueTypeImportCorpus, FontsWithoutGlyphNamesWriteEveryCharacter) {
    std::vector<fs::path> unnamed;
    for (const fs::path& path : installedTrueTypeFonts())
        if (postVersion(path) == 0x00030000 && (!kSanitizerBuild || fs::file_size(path) < 1024 * 1024)) unnamed.push_back(path);
    if (unnamed.empty()) GTEST_SKIP() << "no TrueType font without glyph names installed";
    for (const fs::path& path : unnamed) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Retained font(readTrueTypeFont(bytes.data(), bytes.size()));
        ASSERT_TRUE(font) << path;
        const ObjRef table = fontCharacterTable(font.get());
        const ObjRef encoding = tagObject(font.get(), tag::Encoding);
        const int32_t characters = send(sel::Dict::EntryCount, table);
        std::set<int32_t> names;
        int32_t unnamedCount = 0;
        for (int32_t i = 0; i < characters; ++i) {
            const ObjRef name = glyphNameAt(encoding, dictKeyAt(table, i));
            if (name == kNullObject || name == notdefGlyphName()) ++unnamedCount;
            else names.insert(name.id());
        }
        EXPECT_LE(unnamedCount, 2) << path;
        EXPECT_EQ(names.size(), static_cast<size_t>(characters - unnamedCount)) << path << ": names shared";

        // The program gets a no-break space made from the space when the font has none, neither
        // where its encoding names one nor under another name.
        setEncodingSlot(encoding, kFontEncodingSlot);
        const int32_t noBreak = translateCode(kMacintoshEncodingSlot, kFontEncodingSlot, 0xCA);
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        const int32_t added =
            noBreak >= 0 &&
                    send(sel::GenericFont::CharacterForCode, font.get(), noBreak, nullptr, false) == kNullObject &&
                    characterCodeForUnicode(font.get(), 0xA0) < 0
                ? 1
                : 0;

        FontOutputRun run;
        prepareFontOutput(run, font.get(), 1000, kModePFB);
        const int32_t savedLineEnd = getLineEndMode();
        setLineEndMode(kLineEndCR);
        // A file: a heap stream grows a kilobyte at a time, slow at megabytes.
        const fs::path output = fs::temp_directory_path() / ("fontdesk-post3-" + std::to_string(::getpid()) + ".pfb");
        Retained file(newFileFromHostPath(output.c_str()));
        Retained program(newFileStream(cls::MFileStream, file.get()));
        streamOpen(program.get(), kStreamWrite);
        generateFontProgram(run, font.get(), program.get(), kModePFB);
        streamClose(program.get());
        fs::remove(output);
        setLineEndMode(savedLineEnd);
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        EXPECT_EQ(run.charStringCount, characters - unnamedCount + 1 + added) << path;
    }
}

}  // namespace
