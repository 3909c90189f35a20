// The TrueType class's file output: the font is built whole before the output file is touched,
// so a font that cannot be written leaves the file of the same name as it was.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fontmodel/document/docservices.h"
#include "fontmodel/output/fontoutput.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "tests/fontfiles/truetypetesting.h"

using namespace truetypetesting;

namespace {

class TrueTypeFile : public TrueTypeFont {
protected:
    void SetUp() override {
        TrueTypeFont::SetUp();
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

    std::string folder;
    uint8_t* record = nullptr;
    std::vector<uint8_t> saved;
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

}  // namespace
