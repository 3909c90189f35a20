// Every Type 1 and TrueType font the machine's packages install opens through the program's Open
// (FontRW::OpenFile: the reader, the em of 125, the reference check, re-encoding, automatic
// hinting) and keeps every component reference its reader made: re-encoding once refused 19
// installed fonts as reference loops and dropped references of others. Under the normal run every
// 8th file (sorted by path) is read; FONTDESK_OPEN_CORPUS=all reads them all; the sanitizer build
// reads every 64th file of under 100 KB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "geometry/paths/comppath.h"
#include "postscript/selectors.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

bool isFontFile(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".ttf" || ext == ".pfb" || ext == ".pfa" || ext == ".t1";
}

std::vector<fs::path> installedFonts() {
    std::vector<fs::path> paths;
    for (const char* root : {"/usr/share/fonts", "/usr/share/wine/fonts", "/usr/share/texmf/fonts/type1",
                             "/usr/share/texlive/texmf-dist/fonts/type1"}) {
        std::error_code ec;
        if (!fs::is_directory(root, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (isFontFile(it->path()) && it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The component references of a font's characters (those of their own outlines).
int64_t referenceCount(ObjRef font) {
    const ObjRef table = fontCharacterTable(font);
    int64_t count = 0;
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef outline = characterOutline(dictObjectAt(table, i));
        if (!isKindOf(outline, cls::CompPath)) continue;
        const ObjRef members = compositeMembers(outline);
        for (int32_t k = 0; members != kNullObject && k < send(sel::MList::ObjectCount, members); ++k)
            if (isKindOf(ObjRef{send(sel::Array::ElementAt, members, k)}, cls::CharCompPath)) ++count;
    }
    return count;
}

// The font as its reader alone makes it.
Retained readAlone(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".ttf") {
        std::ifstream in(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return Retained(readTrueTypeFont(bytes.data(), bytes.size()));
    }
    Retained file(newFileFromHostPath(path.c_str()));
    Retained stream(newFileStream(cls::MFileStream, file.get()));
    streamOpen(stream.get(), kStreamRead);
    Retained font(sendClass(sel::FontRW::ReadFont, cls::PSFontRead, stream.get()));
    streamClose(stream.get());
    return font;
}

TEST(OpenCorpus, InstalledFontsOpenWithTheirReferences) {
    std::vector<fs::path> all = installedFonts();
    if (all.empty()) GTEST_SKIP() << "no Type 1 or TrueType fonts installed";
    const char* mode = std::getenv("FONTDESK_OPEN_CORPUS");
    if (kSanitizerBuild) {
        std::erase_if(all, [](const fs::path& p) { return fs::file_size(p) >= 100 * 1024; });
        all = everyNth(all, 64);
    } else if (mode == nullptr || std::string(mode) != "all") {
        all = everyNth(all, 8);
    }
    for (const fs::path& path : all) {
        int64_t expected = 0;
        Failure readFailure{};
        ASSERT_TRUE(tryWithFailureFrame([&] { expected = referenceCount(readAlone(path).get()); }, &readFailure))
            << path << ": the reader fails with " << readFailure.code;
        Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
        ObjRef font = kNullObject;
        Failure failure{};
        const bool ok = tryWithFailureFrame(
            [&] {
                Retained file(newFileFromHostPath(path.c_str()));
                font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file.get());
            },
            &failure);
        EXPECT_TRUE(ok && font != kNullObject) << path << ": Open fails with " << failure.code;
        if (!ok || font == kNullObject) continue;
        release(tagObject(font, tag::Document));  // the count OpenFile hands over
        EXPECT_EQ(referenceCount(font), expected) << path;
    }
}

}  // namespace
