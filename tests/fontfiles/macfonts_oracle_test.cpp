// Macintosh font files against independent readers: our suitcase of three strikes read by fondu
// (one BDF a strike: glyphs, offsets, advances), showfond (the family's header, widths, kerning and
// style strings) and fontTools' resource reader; and a suitcase made by ufond of the 9x15 BDF of
// xfonts-base, whose strikes we import and compare with fondu's BDF of the same file; and the same
// two ways with Liberation Sans rasterised by the program. Without the tools the tests skip, except
// under CI, where they fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/generationrequest.h"
#include "fontfiles/macintosh/fond.h"
#include "fontfiles/macintosh/nfnt.h"
#include "fontfiles/macintosh/strikeimport.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontfiles/output/fontoutput.h"
#include "platform/base/tbxresources.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"
#include "tests/fontfiles/metricstesting.h"
#include "tests/support/resourcetesting.h"

namespace {

namespace fs = std::filesystem;
using namespace metricstesting;

// True when every program and the source font of the ufond test are installed; one missing piece
// is enough to answer false.
bool toolsPresent() {
    for (const char* tool : {"/usr/bin/fondu", "/usr/bin/ufond", "/usr/bin/showfond", "/usr/bin/pcf2bdf"})
        if (!fs::exists(tool)) return false;
    return fs::exists("/usr/share/fonts/X11/misc/9x15-ISO8859-1.pcf.gz");
}

// To be used directly in a test's body: FAIL and GTEST_SKIP return from the function they stand
// in, so from a helper they would not stop the test. CI counts as set whatever its value, even an
// empty one.
#define REQUIRE_TOOLS()                                                                      \
    do {                                                                                     \
        if (!toolsPresent()) {                                                               \
            if (std::getenv("CI") != nullptr) FAIL() << "fondu, ufond, showfond, pcf2bdf or xfonts-base missing"; \
            GTEST_SKIP() << "fondu, ufond, showfond, pcf2bdf or xfonts-base missing";        \
        }                                                                                    \
    } while (0)

// Runs the oracle script; its output lines, or a failure with its first line of errors.
std::vector<std::string> runOracle(const std::string& mode, const std::string& arguments, const std::string& output) {
    const fs::path script = fs::path(FONTDESK_SOURCE_DIR) / "tests/fontfiles/macfonts_oracle.py";
    const std::string errors = output + ".err";
    // Script, output and error paths are quoted here, but the arguments go in as they are, so
    // callers put their own quotes around paths.
    const std::string command = "/usr/bin/python3 '" + script.string() + "' " + mode + " " + arguments + " '" +
                                output + "' 2>'" + errors + "'";
    std::vector<std::string> lines;
    if (std::system(command.c_str()) != 0) {
        // The last line of the errors says what went wrong (a traceback ends with it).
        std::ifstream err(errors);
        std::string reason;
        for (std::string line; std::getline(err, line);)
            if (!line.empty()) reason = line;
        // A non-fatal failure, since the fatal form cannot be used in a function that returns a
        // value. The caller gets an empty list and must check for it before reading lines.
        ADD_FAILURE() << "the oracle failed: " << reason;
        return lines;
    }
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One glyph as a BDF describes it: its advance, the width and height of its box, and the offset of
// the box's lower left corner from the origin. The rows run from top to bottom, a '1' for each set
// pixel, and stay empty for a glyph without any.
struct Glyph {
    int dwidth = 0, w = 0, h = 0, x = 0, y = 0;
    std::vector<std::string> rows;
};
// Strike pixel size -> code -> glyph, from the oracle's lines.
std::map<int, std::map<int, Glyph>> glyphsOf(const std::vector<std::string>& lines) {
    std::map<int, std::map<int, Glyph>> out;
    // A "bdf" line sets the size for the glyph lines after it, so the order of the lines matters.
    // Lines of other kinds, such as "resource" or "showfond", are passed over.
    int size = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "bdf") {
            in >> size;
        } else if (kind == "glyph") {
            int code = 0;
            Glyph g;
            std::string rows;
            in >> code >> g.dwidth >> g.w >> g.h >> g.x >> g.y >> rows;
            // The rows come as one word, separated by dots, with "-" for none. "glyph 65 6 3 2 0
            // -1 101.111" gives code 65, advance 6, a box 3 wide and 2 high at 0, -1, and the rows
            // "101" and "111".
            std::istringstream split(rows);
            for (std::string row; std::getline(split, row, '.');)
                if (row != "-") g.rows.push_back(row);
            out[size][code] = g;
        }
    }
    return out;
}

// The picture of a bitmap as the BDF's rows: columns x .. x + w - 1, rows y + h - 1 down to y.
std::vector<std::string> rowsOf(ObjRef bitmap, const Glyph& g) {
    std::vector<std::string> rows;
    for (int r = 0; r < g.h; ++r) {
        std::string row;
        // Bitmap rows count upwards and BDF rows downwards: with h 3 and y -1, row 0 reads y = 1
        // and row 2 reads y = -1. Without a bitmap each pixel is '0', so a blank glyph with a box
        // still compares equal.
        for (int c = 0; c < g.w; ++c) row += bitmap != kNullObject && bitmapPixel(bitmap, g.x + c, g.y + g.h - 1 - r) ? '1' : '0';
        rows.push_back(row);
    }
    return rows;
}

// Imports the one strike of the suitcase and compares every glyph with pixels to fondu's BDF of
// it (glyphs, one strike); answers the number compared.
int importedAsFonduReadsThem(const std::string& suitcase, const std::map<int, std::map<int, Glyph>>& glyphs) {
    // The map must hold a strike, which the callers assert first; on an empty map this would read
    // past its end.
    const int pixels = glyphs.begin()->first;
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    Retained file(newFileFromHostPath(suitcase.c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    streamOpen(stream.get(), kStreamRead);
    const std::vector<int32_t> ids = resourceIdsOf(stream.get(), kNfntType);
    EXPECT_EQ(ids.size(), 1u);
    // Giving up with 0 is enough to fail the test, as the callers demand more than 180 compared
    // glyphs.
    if (ids.size() != 1) return 0;
    EXPECT_TRUE(send(sel::MResStrm::LoadById, stream.get(), kNfntType, ids[0]));
    std::vector<uint8_t> bytes(static_cast<size_t>(streamSize(stream.get())));
    // The count goes in as the bytes wanted and is passed by address, so the stream can change it.
    int32_t count = static_cast<int32_t>(bytes.size());
    streamRead(stream.get(), &count, bytes.data());
    streamClose(stream.get());
    importStrikeData(bytes.data(), bytes.size(), document.get(), pixels, kBitmapImportReplace | kBitmapImportToStrikes);
    // The false asks for no new strike, and the exact step accepts no neighbouring size, so an
    // import filed under another size is caught here.
    ObjRef strike = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, false, kStepExact);
    EXPECT_NE(strike, kNullObject);
    if (strike == kNullObject) return 0;
    int compared = 0;
    for (const auto& [code, g] : glyphs.begin()->second) {
        ObjRef ch = send(sel::GenericFont::CharacterForCode, strike, code, nullptr, false);
        // A glyph with no set pixel may be absent after the import. If it is there, its advance
        // must still agree, but it is not counted, so the callers' minimum speaks of glyphs with
        // real pixels.
        if (g.rows.empty() || std::all_of(g.rows.begin(), g.rows.end(), [](const std::string& r) {
                return r.find('1') == std::string::npos;
            })) {
            if (ch != kNullObject) {
                EXPECT_EQ(fixedFloorToInt(tagFixed(ch, tag::Width)), g.dwidth) << code;
            }
            continue;
        }
        EXPECT_NE(ch, kNullObject) << code;
        if (ch == kNullObject) continue;
        EXPECT_EQ(fixedFloorToInt(tagFixed(ch, tag::Width)), g.dwidth) << code;
        EXPECT_EQ(rowsOf(tagObject(ch, tag::Pixels), g), g.rows) << code;
        ++compared;
    }
    return compared;
}

class MacFontsOracle : public ::testing::Test {
protected:
    MacFontsOracle() : folder("macoracle") {}
    TemporaryFolder folder;
};

TEST_F(MacFontsOracle, OurSuitcaseAsTheToolsReadIt) {
    REQUIRE_TOOLS();
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    MetricsFont metrics(256, documentFont(document.get()));
    const ObjRef font = documentFont(document.get());
    // The codes 65 to 67 given below are read through the current encoding, so it is chosen before
    // any character is added.
    setCurrentEncodingSlot(kStandardEncodingSlot);
    metrics.width(65, 600, "A");
    metrics.width(66, 500, "B");
    metrics.width(67, 450, "C");
    metrics.kern(65, 66, -50);
    metrics.kern(67, 65, 75);
    // The family and style names come back joined as the resource's name, "SansBold-Italic", and
    // the style again in parts: string 2 lists the indices 3, 4 and 5, where 3 is "Bold" and 5 is
    // "Italic".
    setTaggedString(font, tag::FamilyName, 0, "Sans");
    setTaggedString(font, tag::StyleName, 0, "Bold-Italic");
    // The stamp becomes the family's resource id, which fontTools and showfond must both report as
    // 4321.
    putLong(document.get(), doctag::Stamp, 0, 4321);
    TbxResourceSeedUniqueIds(11);
    // Three strikes; 'C' reaches two pixels left of its origin (a negative kern).
    std::map<int, std::map<int, std::vector<std::pair<int, int>>>> drawn;
    for (int pixels : {12, 16, 24}) {
        ObjRef s = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, true, kStepExact);
        // Three quarters above the baseline and one quarter below add up to the pixel size: 9 and
        // 3 at 12 pixels, 12 and 4 at 16, 18 and 6 at 24.
        putFixed(s, tag::MaxAscent, 0, fixedFromInt(pixels * 3 / 4));
        putFixed(s, tag::MaxDescent, 0, fixedFromInt(pixels / 4));
        struct Shape {
            int code, x0, y0, x1, y1, advance;
        } shapes[] = {{65, 1, -1, 3 + pixels / 8, pixels / 2, 6}, {66, 0, 0, -1, -1, 5}, {67, -2, 0, 2, 3, 4}};
        for (const Shape& sh : shapes) {
            ObjRef ch = send(sel::GenericFont::CharacterForCode, s, sh.code, nullptr, true);
            putFixed(ch, tag::Width, 0, fixedFromInt(sh.advance));
            if (sh.x1 < sh.x0) continue;
            const FixedRect box{fixedFromInt(sh.x0), fixedFromInt(sh.y0), fixedFromInt(sh.x1), fixedFromInt(sh.y1)};
            Retained bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &box));
            // The formula leaves holes, so a shifted or mirrored picture is noticed. The left
            // column and top row are drawn in full: between them they touch all four edges of the
            // box, so trimming cannot shrink it and the offsets -1 and -2 checked below hold.
            for (int y = sh.y0; y <= sh.y1; ++y)
                for (int x = sh.x0; x <= sh.x1; ++x)
                    if ((x * 7 + y * 3) % 5 != 0 || y == sh.y1 || x == sh.x0) setBitmapPixel(bitmap.get(), x, y, true);
            send(sel::Object::SetObject, ch, tag::Pixels, 0, bitmap.get());
        }
    }
    Retained probe(newFileFromHostPath((folder.path / "probe").c_str()));
    setChosenOutputFolder(fileFolder(probe.get()));
    // The request speaks of 9, 12 and 18 where the strikes are 12, 16 and 24 pixels: each is four
    // thirds of the size asked for, as points are at 96 dots to the inch.
    int16_t sizes[] = {9, 12, 18};
    GenerationRequest request;
    // The request holds a pointer to the local array and not a copy, so the array must live until
    // the writer returns.
    request.sizes = sizes;
    request.count = 3;
    sendClass(sel::FontRW::WriteFontFile, cls::NFNT, font, &request);
    setChosenOutputFolder(kNullObject);
    // The three strikes and their family share one suitcase, so exactly one file is expected.
    ASSERT_EQ(folder.names().size(), 1u);
    const std::string path = folder.file(folder.names()[0]);
    const std::vector<std::string> lines = runOracle("suitcase", "'" + path + "'", folder.file("out.txt"));
    ASSERT_FALSE(lines.empty());

    // fontTools: one family and three strikes.
    std::multiset<std::string> kinds;
    for (const std::string& line : lines)
        if (line.rfind("resource ", 0) == 0) kinds.insert(line.substr(9, 4));
    EXPECT_EQ(kinds.count("FOND"), 1u);
    EXPECT_EQ(kinds.count("NFNT"), 3u);
    std::set<std::string> all(lines.begin(), lines.end());
    EXPECT_TRUE(all.count("resource FOND 4321 SansBold-Italic")) << "the family's id and name";

    // fondu: every strike's glyphs as drawn, with their advances.
    const auto glyphs = glyphsOf(lines);
    ASSERT_EQ(glyphs.size(), 3u);
    for (int pixels : {12, 16, 24}) {
        ASSERT_TRUE(glyphs.count(pixels)) << pixels;
        const auto& strike = glyphs.at(pixels);
        ObjRef s = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, false, kStepExact);
        for (int code : {65, 66, 67}) {
            ASSERT_TRUE(strike.count(code)) << pixels << " " << code;
            const Glyph& g = strike.at(code);
            ObjRef ch = send(sel::GenericFont::CharacterForCode, s, code, nullptr, false);
            EXPECT_EQ(g.dwidth, fixedFloorToInt(tagFixed(ch, tag::Width))) << pixels << " " << code;
            // Our bitmap is read over the box fondu reports, so a wrong offset shows up as wrong
            // rows. 'B' has no bitmap and reads as blank.
            EXPECT_EQ(g.rows, rowsOf(tagObject(ch, tag::Pixels), g)) << pixels << " " << code;
        }
        EXPECT_EQ(strike.at(67).x, -2) << pixels;
        EXPECT_EQ(strike.at(65).y, -1) << pixels;
    }

    // showfond: the family's header, entries, widths, kerning and style strings.
    for (const char* expected :
         {"showfond famid = 4321", "showfond first=0, last=255", "showfond ascent = 0.799805",
          "showfond descent = -0.199951", "showfond version=2", "showfond Association cnt=3",
          "showfond size=12 style=0 id=", "showfond size=16 style=0 id=", "showfond size=24 style=0 id=",
          "showfond Width 65 (A): 0.599854", "showfond Width 66 (B): 0.5", "showfond Width 67 (C): 0.449951",
          "showfond Width 68 (D): 0.5", "showfond Plain index is: 2", "showfond Bold index is: 2",
          "showfond String count: 5", "showfond String 2, length=3: 3,4,5,", "showfond String 3, length=4: Bold",
          "showfond String 5, length=6: Italic", "showfond Style=0 kernpairs=2", "showfond PS Font Class Flags: f"}) {
        bool found = false;
        // Matches the start of a line, so the strike ids, which the expected texts stop short of,
        // may take any value.
        for (const std::string& line : lines) found = found || line.rfind(expected, 0) == 0;
        EXPECT_TRUE(found) << expected;
    }
}

// ufond's suitcase of the 9x15 strike: what we import equals fondu's BDF of the same file.
TEST_F(MacFontsOracle, UfondStrikesImportAsFonduReadsThem) {
    REQUIRE_TOOLS();
    const std::string bdf = folder.file("9x15.bdf");
    // The packaged font is a compressed PCF, while ufond is given a BDF, so it is unpacked and
    // converted in the temporary folder first.
    ASSERT_EQ(std::system(("zcat /usr/share/fonts/X11/misc/9x15-ISO8859-1.pcf.gz > '" + folder.file("9x15.pcf") +
                           "' && pcf2bdf -o '" + bdf + "' '" + folder.file("9x15.pcf") + "'")
                              .c_str()),
              0);
    const std::vector<std::string> lines = runOracle("ufond", "'" + bdf + "'", folder.file("out.txt"));
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("file ", 0), 0u);
    // The script's first line is "file " and the path of the suitcase it made; the prefix is five
    // characters long.
    const std::string suitcase = lines[0].substr(5);
    const auto glyphs = glyphsOf(lines);
    ASSERT_EQ(glyphs.size(), 1u);
    // The minimum keeps the comparison from passing on an import that brought in few glyphs or
    // none.
    EXPECT_GT(importedAsFonduReadsThem(suitcase, glyphs), 180);
}

}  // namespace

namespace {

// Liberation Sans rasterised at 12, 16 and 24 pixels (its 'j' and others reach left of their
// origin): fondu reads every glyph of our suitcase with its pixels, offsets and advance as ours;
// and ufond's suitcase of the 16-pixel strike written as BDF imports to what fondu reads from it.
TEST_F(MacFontsOracle, LiberationSansStrikes) {
    REQUIRE_TOOLS();
    const char* source = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
    if (!fs::exists(source)) {
        if (std::getenv("CI") != nullptr) FAIL() << source << " missing (fonts-liberation)";
        GTEST_SKIP() << source << " missing (fonts-liberation)";
    }
    std::ifstream in(source, std::ios::binary);
    // The extra parentheses around the first iterator make this a variable; without them it would
    // declare a function.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Retained font(readTrueTypeFont(bytes.data(), bytes.size()));
    ASSERT_TRUE(font);
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    send(sel::ZibDoc::AttachFont, document.get(), font.get());
    // Encoding slots are shared by the process, so the current one is remembered, and the font's
    // own encoding is put in the font slot to give the writers the codes of this font.
    const int32_t savedSlot = getCurrentEncoding();
    setEncodingSlot(tagObject(font.get(), tag::Encoding), kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    int16_t sizes[] = {9, 12, 18};
    GenerationRequest request;
    request.sizes = sizes;
    request.count = 3;
    // This draws the strikes into the document at the three sizes. It must run before the suitcase
    // and BDF writers, which put those strikes into files.
    sendClass(sel::FontRW::WriteFontFile, cls::BMFontGenerator, font.get(), &request);
    // Each writer gets a folder of its own, so the single file found in it needs no guess at its
    // name.
    const fs::path suitcaseFolder = folder.path / "nfnt", bdfFolder = folder.path / "bdf";
    fs::create_directories(suitcaseFolder);
    fs::create_directories(bdfFolder);
    auto outputTo = [](const fs::path& where) {
        Retained probe(newFileFromHostPath((where / "probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
    };
    outputTo(suitcaseFolder);
    sendClass(sel::FontRW::WriteFontFile, cls::NFNT, font.get(), &request);
    // Size 12 is the strike of 16 pixels, by the same four thirds as above.
    int16_t sixteen[] = {12};
    GenerationRequest one;
    one.sizes = sixteen;
    one.count = 1;
    outputTo(bdfFolder);
    sendClass(sel::FontRW::WriteFontFile, cls::BDFGenerator, font.get(), &one);
    setChosenOutputFolder(kNullObject);
    // Emptying the slot and restoring the saved one keeps this font's encoding from reaching later
    // tests in the process.
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setCurrentEncodingSlot(savedSlot);
    std::vector<fs::path> suitcases(fs::directory_iterator(suitcaseFolder), fs::directory_iterator{});
    std::vector<fs::path> bdfs(fs::directory_iterator(bdfFolder), fs::directory_iterator{});
    ASSERT_EQ(suitcases.size(), 1u);
    ASSERT_EQ(bdfs.size(), 1u);

    const auto glyphs = glyphsOf(runOracle("suitcase", "'" + suitcases[0].string() + "'", folder.file("out.txt")));
    ASSERT_EQ(glyphs.size(), 3u);
    int compared = 0, leftOfOrigin = 0;
    for (const auto& [pixels, strikeGlyphs] : glyphs) {
        ObjRef strike = send(sel::ZibDoc::StepInList, document.get(), doctag::BitmapFonts, pixels, false, kStepExact);
        ASSERT_NE(strike, kNullObject) << pixels;
        for (const auto& [code, g] : strikeGlyphs) {
            // Glyphs without a set pixel, such as the space, are left out, so they neither need a
            // character on our side nor add to the count.
            if (std::none_of(g.rows.begin(), g.rows.end(), [](const std::string& r) { return r.find('1') != std::string::npos; }))
                continue;
            ObjRef ch = send(sel::GenericFont::CharacterForCode, strike, code, nullptr, false);
            ASSERT_NE(ch, kNullObject) << pixels << " " << code;
            // Rounded here, where the drawn strikes above use the floor: widths scaled from an
            // outline can have a fraction, and 6.67 pixels must count as 7, not 6.
            EXPECT_EQ(g.dwidth, fixedRound(tagFixed(ch, tag::Width))) << pixels << " " << code;
            EXPECT_EQ(g.rows, rowsOf(tagObject(ch, tag::Pixels), g)) << pixels << " " << code;
            ++compared;
            if (g.x < 0) ++leftOfOrigin;
        }
    }
    // More than 540 glyphs over the three strikes.
    EXPECT_GT(compared, 3 * 180);
    // Makes sure the run really covered glyphs with a negative offset, which would otherwise go
    // untested without notice.
    EXPECT_GT(leftOfOrigin, 0);

    // The other direction: ufond builds a suitcase from our BDF, and importing it must give what
    // fondu reads from that same suitcase.
    const std::vector<std::string> lines = runOracle("ufond", "'" + bdfs[0].string() + "'", folder.file("ufond.txt"));
    ASSERT_FALSE(lines.empty());
    ASSERT_EQ(lines[0].rfind("file ", 0), 0u);
    const auto ufondGlyphs = glyphsOf(lines);
    ASSERT_EQ(ufondGlyphs.size(), 1u);
    EXPECT_GT(importedAsFonduReadsThem(lines[0].substr(5), ufondGlyphs), 180);
}

}  // namespace
