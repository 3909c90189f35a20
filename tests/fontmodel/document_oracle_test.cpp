#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fontmodel/document/docreport.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/guides/guidelines.h"
#include "fontmodel/model/tagged.h"
#include "runtime/io/file.h"
#include "tests/fontmodel/documentfont.h"

namespace {

std::string runProgram(const std::string& arguments) {
    std::string output;
    FILE* pipe = popen((std::string(FONTDESK_PROGRAM) + " " + arguments).c_str(), "r");
    if (pipe == nullptr) return output;
    std::array<char, 4096> buffer;
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

size_t countLines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find("\n" + prefix, at)) != std::string::npos; ++at) ++n;
    return n + (text.rfind(prefix, 0) == 0 ? 1 : 0);
}

// Nimbus Roman's outlines and the kerning pairs of its AFM file, read by fontTools, with a few
// guides: saved, then opened by the program in a second process, every character, width,
// outline point, pair and guide comes back.
TEST(DocumentOracle, NimbusRomanRoundTripsThroughASecondProcess) {
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    const ObjRef font = documentFont(document.get());
    documentfont::Loaded loaded;
    std::string reason;
    if (!documentfont::load("nimbus", font, loaded, reason)) GTEST_SKIP() << reason;
    ASSERT_GT(loaded.glyphs, 100);
    ASSERT_GT(loaded.pairs, 1000);
    setTaggedString(font, tag::FontName, 0, "NimbusRoman-Regular");
    const ObjRef guides = tagObject(tagObject(document.get(), doctag::GuidesCharacter), tag::Guides);
    send(sel::Guidelines::AddGuide, guides, fixedFromInt(90), true);
    send(sel::Guidelines::AddGuide, guides, fixedFromInt(-28), true);
    send(sel::Guidelines::AddGuide, guides, fixedFromInt(12) + kFixedHalf, false);

    char folder[] = "/tmp/fontdesk-nimbus-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/NimbusRoman.zib";
    Retained file(newFileFromHostPath(path.c_str()));
    send(sel::Object::SetObject, document.get(), doctag::File, kTagHold, file.get());
    sendClass(sel::FontRW::SaveAs, cls::FontRW, font, false);

    const std::string expected = describeDocument(document.get(), true);
    const std::string reported = runProgram("--full '" + path + "'");
    std::system((std::string("rm -rf ") + folder).c_str());
    EXPECT_EQ(countLines(reported, "character "), static_cast<size_t>(loaded.glyphs));
    EXPECT_EQ(countLines(reported, "kern "), static_cast<size_t>(loaded.pairs));
    EXPECT_NE(reported.find("guides 3 horizontal 2 vertical 1"), std::string::npos);
    EXPECT_TRUE(reported == "file " + path + "\n" + expected) << "the second process reported something else";
}

// A report of a file that is not there says so under the file's name and ends with status 1,
// also when its folder is not there either (the file's name failed outside the open's frame: an
// abort).
TEST(DocumentOracle, AReportOfAMissingFileSaysSo) {
    for (const char* path : {"/tmp/fontdesk-no-such-file.pfb", "/tmp/fontdesk-no-such-folder/font.ttf"}) {
        FILE* pipe = popen((std::string(FONTDESK_PROGRAM) + " --report '" + path + "' 2>&1").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        std::array<char, 4096> buffer;
        for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), n);
        const int status = pclose(pipe);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << path << ": status " << status << "\n" << output;
        EXPECT_EQ(output, std::string("fontdesk: ") + path + ": The file was not found. (-43)\n");
    }
}

}  // namespace
