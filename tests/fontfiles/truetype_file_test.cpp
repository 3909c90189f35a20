// The TrueType class's file output: the font is built whole before the output file is touched,
// so a font that cannot be written leaves the file of the same name as it was.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fontmodel/model/docservices.h"
#include "fontmodel/model/services.h"
#include "fontmodel/multmast/bitmapwriters.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/fonts/font.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/truetypetesting.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/scriptedprogress.h"

using namespace truetypetesting;

namespace {

class TrueTypeFile : public TrueTypeFont {
protected:
    void SetUp() override {
        TrueTypeFont::SetUp();
        // The file's dates and the font built in memory to compare with it are of one second.
        savedServices = modelServices();
        modelServices().currentTime = [] { return int64_t{1700000000}; };
        char pattern[] = "/tmp/fontdesk-ttf-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        Retained probe(newFileFromHostPath((folder + "/probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        record = preferenceRecord(kPrefGenerateSettings);
        saved.assign(record, record + kGenerateSettingsSize);
        GenerateSettings pc;
        pc.platform = 1;
        pc.replaceFiles = 1;
        writeGenerateSettings(pc, record);
    }
    void TearDown() override {
        std::copy(saved.begin(), saved.end(), record);
        setChosenOutputFolder(kNullObject);
        std::filesystem::remove_all(folder);
        modelServices() = savedServices;
        TrueTypeFont::TearDown();
    }
    // The one file of the folder and its bytes.
    std::pair<std::string, std::string> onlyFile() const {
        std::vector<std::filesystem::path> found;
        for (const auto& e : std::filesystem::directory_iterator(folder)) found.push_back(e.path());
        if (found.size() != 1) return {"files: " + std::to_string(found.size()), ""};
        std::ifstream in(found[0], std::ios::binary);
        return {found[0].filename().string(), std::string(std::istreambuf_iterator<char>(in), {})};
    }

    void usePlatform(int16_t platform, bool replace) {
        GenerateSettings settings;
        settings.platform = platform;
        settings.replaceFiles = replace ? 1 : 0;
        writeGenerateSettings(settings, record);
    }

    ModelServices savedServices{};
    std::string folder;
    uint8_t* record = nullptr;
    std::vector<uint8_t> saved;
};

// The family-resource writers, recording their calls and leaving a small 'FOND' in the file; the
// writing of the family resource fails when asked to.
struct FondCalls {
    std::vector<std::string> calls;
    bool fail = false;
};
FondCalls* gFondCalls = nullptr;

BitmapFontWriters recordingFondWriters() {
    BitmapFontWriters w = bitmapFontWriters();
    w.newFondBuilder = [](ObjRef, int16_t id, const MultmastRecord*) {
        gFondCalls->calls.push_back("builder " + std::to_string(id));
        return newList();
    };
    w.addStrike = [](ObjRef, int32_t size, int32_t style, int16_t id) {
        gFondCalls->calls.push_back("entry " + std::to_string(size) + " " + std::to_string(style) + " " + std::to_string(id));
    };
    w.writeFond = [](ObjRef, ObjRef, ObjRef file, const char* name) {
        gFondCalls->calls.push_back(std::string("fond '") + name + "'");
        if (gFondCalls->fail) {
            raiseError(kErrParameter, 0);
            return;
        }
        Retained stream(newFileStream(cls::MResStrm, file));
        streamOpen(stream.get(), kStreamReadWrite);
        int32_t count = 4;
        streamWrite(stream.get(), &count, "FOND");
        send(sel::MResStrm::SaveAsResource, stream.get(), tbxFourCC("FOND"), int32_t{1234}, name, 0);
        streamClose(stream.get());
    };
    return w;
}

class TrueTypeMacintoshFile : public TrueTypeFile {
protected:
    void SetUp() override {
        TrueTypeFile::SetUp();
        kept = bitmapFontWriters();
        bitmapFontWriters() = recordingFondWriters();
        gFondCalls = &fond;
    }
    void TearDown() override {
        bitmapFontWriters() = kept;
        gFondCalls = nullptr;
        TrueTypeFile::TearDown();
    }
    BitmapFontWriters kept{};
    FondCalls fond;
};

TEST_F(TrueTypeFile, FailedFontKeepsThePreviousFile) {
    addLatinCharacters();
    uint32_t flags = 0x40;
    sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags));
    const auto [name, bytes] = onlyFile();
    ASSERT_EQ(bytes.substr(0, 4), std::string("\0\1\0\0", 4)) << name;
    const std::vector<uint8_t> expected = write(flags);
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));

    // A coordinate past 16 bits: the write fails and the file stays the font written before.
    ObjRef far = character('F', "F", 600);
    polygon(far, {{0, 0}, {0, 40000}, {100, 0}});
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags)); }, &failure));
    EXPECT_EQ(failure.code, kErrTrueTypeLimit);
    const auto [after, kept] = onlyFile();
    EXPECT_EQ(after, name);
    EXPECT_EQ(kept, bytes);
}

// The writer steps the progress window once a glyph, so a long write can be cancelled: a cancel
// at any of its polls ends the write with the cancel failure before any file is made, and the
// next write gives the same bytes.
TEST_F(TrueTypeFile, EveryGlyphPollsAndACancelAnywhereMakesNoFile) {
    addLatinCharacters();
    char name[8];
    for (int32_t code = 'a'; code <= 'z'; ++code) {
        std::snprintf(name, sizeof name, "%c", static_cast<char>(code));
        polygon(character(code, name, 500), {{50, 0}, {50, 400 + code}, {450, 0}});
    }
    const int32_t characters = send(sel::Dict::EntryCount, fontCharacterTable(font.get()));
    uint32_t flags = 0x40;
    auto writeFile = [&](int32_t cancelAt, int32_t* polls) {
        ScriptedProgress progress;
        progress.cancelAtPoll(cancelAt);
        beginProgress(146, 3, 0, 0, 0, 0, 0);
        Failure failure{};
        const bool ok = tryWithFailureFrame(
            [&] { sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags)); }, &failure);
        if (ok) endProgress();
        *polls = progress.polls();
        EXPECT_EQ(progress.depth(), 0);
        return ok ? 1 : failure.value == kCancelValue && failure.code == 0 ? 0 : -1;
    };
    int32_t total = 0;
    ASSERT_EQ(writeFile(0, &total), 1);
    const auto [fileName, bytes] = onlyFile();
    ASSERT_EQ(bytes.substr(0, 4), std::string("\0\1\0\0", 4)) << fileName;
    // .notdef and every character but the space, which the fixed glyph 3 stands for.
    EXPECT_GE(total, characters);
    std::filesystem::remove(std::filesystem::path(folder) / fileName);
    for (int32_t n = 1; n <= total; ++n) {
        int32_t polls = 0;
        EXPECT_EQ(writeFile(n, &polls), 0) << "cancel at poll " << n;
        EXPECT_EQ(polls, n);
        EXPECT_EQ(onlyFile().first, "files: 0") << "cancel at poll " << n;
    }
    ASSERT_EQ(writeFile(0, &total), 1);
    EXPECT_EQ(onlyFile(), std::make_pair(fileName, bytes));
}

// The Macintosh packaging: the font as an 'sfnt' resource (id the family number, named after the
// file without its trailing dollar signs, purgeable) and the family resource of the same id in
// one resource file, read back by fontTools and fondu; a failure of the family resource keeps the
// file written before.
TEST_F(TrueTypeMacintoshFile, FontAndFamilyResources) {
    addLatinCharacters();
    setTaggedString(font.get(), tag::StyleName, 0, "Regular");
    putLong(font.get(), tag::FamilyNumber, 0, 1234);
    usePlatform(2, false);
    uint32_t flags = 0x87;
    sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags));
    const auto [first, firstBytes] = onlyFile();
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(first.back(), '$') << first;
    const std::string base = first.substr(0, first.find('$'));
    // The name is taken: the new file's has two dollar signs, the resource's none.
    fond.calls.clear();
    sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags));
    std::filesystem::remove(folder + "/" + first);
    const auto [name, bytes] = onlyFile();
    EXPECT_EQ(name, first + "$");
    EXPECT_EQ(fond.calls, (std::vector<std::string>{"builder 1234", "entry 0 0 1234", "fond 'SansRegular'"}));

    // What fontTools and fondu find in the file; the font is then checked as the PC's are.
    std::string reason;
    std::vector<std::string> lines;
    setenv("TRUETYPE_ORACLE_RESOURCES", (folder + "/" + name).c_str(), 1);
    const std::string extractedFolder = folder + "/extracted";
    std::filesystem::create_directories(extractedFolder);
    setenv("TRUETYPE_ORACLE_DIR", extractedFolder.c_str(), 1);
    if (!oracletesting::runOracleScript("truetype_oracle.py", "resources", lines, reason, "fontfiles")) {
        if (std::getenv("CI")) FAIL() << reason;
        GTEST_SKIP() << reason;
    }
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("fail ", 0), std::string::npos) << line;
        if (line.rfind("checked ", 0) != 0) found.push_back(line);
    }
    EXPECT_EQ(found, (std::vector<std::string>{"type FOND 1", "type sfnt 1", "FOND 1234 0 SansRegular",
                                               "sfnt 1234 32 " + base, "fondu 1 same"}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("checked 1 ", 0), 0u) << lines.back();
    // The resource holds the font as built in memory.
    std::ifstream in(extractedFolder + "/sfnt1234.ttf", std::ios::binary);
    const std::string extracted((std::istreambuf_iterator<char>(in)), {});
    const std::vector<uint8_t> expected = write(flags);
    EXPECT_TRUE(extracted == std::string(expected.begin(), expected.end()));
    std::filesystem::remove_all(extractedFolder);

    // The family resource fails: the file of the name stays as it was.
    fond.fail = true;
    usePlatform(2, true);
    std::filesystem::rename(folder + "/" + name, folder + "/" + first);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags)); }, &failure));
    EXPECT_EQ(failure.code, kErrParameter);
    const auto [after, kept] = onlyFile();
    EXPECT_EQ(after, first);
    EXPECT_EQ(kept, bytes);
}

}  // namespace

// With the family writer itself: the Macintosh file's 'FOND' names the 'sfnt' as its outline
// member (size 0) under the family number, after the font's family and style names.
TEST_F(TrueTypeFile, MacintoshFileHoldsItsFamilyResource) {
    addLatinCharacters();
    setTaggedString(font.get(), tag::StyleName, 0, "Regular");
    putLong(font.get(), tag::FamilyNumber, 0, 1234);
    usePlatform(2, true);
    uint32_t flags = 0x87;
    sendClass(sel::FontRW::WriteFontFile, cls::TrueType, font.get(), static_cast<void*>(&flags));
    const auto [name, bytes] = onlyFile();
    Retained file(newFileFromHostPath((folder + "/" + name).c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    streamOpen(stream.get(), kStreamRead);
    ASSERT_TRUE(send(sel::MResStrm::LoadById, stream.get(), tbxFourCC("FOND"), int32_t{1234}));
    std::vector<uint8_t> fond(static_cast<size_t>(streamSize(stream.get())));
    int32_t count = static_cast<int32_t>(fond.size());
    streamRead(stream.get(), &count, fond.data());
    streamClose(stream.get());
    ASSERT_GE(fond.size(), 60u);
    auto word = [&](size_t at) { return fond[at] << 8 | fond[at + 1]; };
    EXPECT_EQ(word(0), 4096);
    EXPECT_EQ(word(2), 1234);
    EXPECT_EQ(word(52), 0);  // one entry
    EXPECT_EQ(word(54), 0);
    EXPECT_EQ(word(56), 0);
    EXPECT_EQ(word(58), 1234);
}
