// Printing to a file: the record's defaults and validation, the driver's resolutions, the
// dialogs answered by a script, a PostScript document rendered by Ghostscript against the pixels
// of its page (with the passed-through PostScript where it drew), spooling, and PNG pages.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/interaction/tbxprint.h"

namespace {

namespace fs = std::filesystem;

// Returns a copy, so a test can compare it with the block after later calls have changed the
// block. It copies sizeof r bytes without looking at the block's size, so the block must already
// be full length.
TbxPrintRecord recordOf(TbxHandle block) {
    TbxPrintRecord r{};
    std::memcpy(&r, TbxBlockPointer(block), sizeof r);
    return r;
}

// A change made to a copy from recordOf reaches the block only through this. The block is not
// resized.
void put(TbxHandle block, const TbxPrintRecord& r) { std::memcpy(TbxBlockPointer(block), &r, sizeof r); }

// A file that cannot be opened gives an empty string, so a search in the result fails rather than
// the read.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The job dialog's script: the output path, the device kind and spooling.
struct JobScript {
    std::string path;
    uint8_t deviceKind = kTbxPrintPostScript;
    uint8_t spooled = 0;
    bool confirm = true;
};

// The record and path are filled in even when confirm is false. Only the return value tells the
// caller that the dialog was cancelled.
bool answerJob(TbxPrintRecord& record, std::string& path, void* context) {
    const JobScript& s = *static_cast<JobScript*>(context);
    path = s.path;
    record.deviceKind = s.deviceKind;
    record.bJDocLoop = s.spooled;
    return s.confirm;
}

// Sets the flag alone. The swapped paper and page rectangles that the tests expect must come from
// the dialog call around it.
bool turnPaper(TbxPrintRecord& record, void*) {
    record.landscape = 1;
    return true;
}

class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder = fs::temp_directory_path() / ("fontdesk_print_" + std::to_string(getpid()));
        fs::create_directories(folder);
        saved = tbxPrintPresenter();
        script.path = (folder / "out.ps").string();
        // The presenter is shared by the whole process and now points into this fixture, so a test
        // can change script between dialogs, and TearDown must put the old presenter back.
        tbxPrintPresenter() = {&turnPaper, &answerJob, &script};
        // The block starts with no bytes. Setting the defaults is what grows it to a full record.
        record = TbxBlockNew(0);
        TbxPrintOpen();
        TbxPrintRecordSetDefaults(record);
    }
    void TearDown() override {
        TbxPrintClose();
        TbxBlockDispose(record);
        tbxPrintPresenter() = saved;
        fs::remove_all(folder);
    }
    fs::path folder;
    TbxPrintPresenter saved{};
    JobScript script;
    TbxHandle record = 0;
};

// A P4 bitmap from Ghostscript: its width, height and rows of bits.
struct Pbm {
    int width = 0, height = 0;
    std::vector<uint8_t> bits;
    // Rows are padded to whole bytes and the leftmost pixel is the high bit. At width 612 a row
    // takes 77 bytes, and h = 10 is bit 5 of the row's byte 1. There is no bounds check.
    bool at(int h, int v) const { return (bits[static_cast<size_t>(v) * ((width + 7) / 8) + h / 8] >> (7 - h % 8)) & 1; }
};

void renderPages(const fs::path& ps, const fs::path& pattern) {
    // At 72 dots an inch one pixel is one PostScript point, so the bitmap can be compared with the
    // port's pixels without scaling. Ghostscript replaces %d in the pattern with the page number,
    // from 1.
    const std::string command = "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pbmraw -r72 -sOutputFile=" + pattern.string() +
                                " " + ps.string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

Pbm loadPbm(const fs::path& path) {
    Pbm out;
    std::ifstream in(path, std::ios::binary);
    // The header's three words, with comment lines skipped.
    std::string words[3];
    for (std::string& w : words) {
        in >> std::ws;
        while (in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
            in >> std::ws;
        }
        in >> w;
    }
    // Exactly one whitespace byte ends the header. Skipping more would swallow bitmap bytes that
    // happen to look like spaces or line ends.
    in.get();
    EXPECT_EQ(words[0], "P4") << path;
    out.width = std::atoi(words[1].c_str());
    out.height = std::atoi(words[2].c_str());
    // A missing file leaves the words empty, so both sizes become 0 and the caller's check of the
    // width stops the test before any pixel is read.
    out.bits.resize(static_cast<size_t>((out.width + 7) / 8) * static_cast<size_t>(out.height));
    in.read(reinterpret_cast<char*>(out.bits.data()), static_cast<std::streamsize>(out.bits.size()));
    return out;
}

}  // namespace

TEST_F(Printing, RecordDefaultsAndValidation) {
    ASSERT_EQ(TbxBlockGetSize(record), 120);
    TbxPrintRecord r = recordOf(record);
    EXPECT_EQ(r.iHRes, 72);
    EXPECT_EQ(r.deviceKind, kTbxPrintPostScript);
    EXPECT_EQ(r.rPage.right, 576);
    // Validation returns true when it had to repair something, so false means the record was left
    // as sound.
    EXPECT_FALSE(TbxPrintRecordValidate(record)) << "the defaults are sound";
    // Each case pairs one kind of damage with a check of its repair. The last also sets copies to
    // 5 and expects 1, so a foreign version brings back defaults and not just the version number.
    const struct {
        const char* what;
        void (*spoil)(TbxPrintRecord&);
        bool (*repaired)(const TbxPrintRecord&);
    } cases[] = {
        {"a resolution the printer lacks", [](TbxPrintRecord& x) { x.iHRes = 96; },
         [](const TbxPrintRecord& x) { return x.iHRes == 72 && x.iVRes == 72; }},
        {"a page outside its paper", [](TbxPrintRecord& x) { x.rPage.right = 700; },
         [](const TbxPrintRecord& x) { return x.rPage.right == 576; }},
        {"an unknown device", [](TbxPrintRecord& x) { x.deviceKind = 9; },
         [](const TbxPrintRecord& x) { return x.deviceKind == kTbxPrintPostScript; }},
        {"pages out of order", [](TbxPrintRecord& x) { x.iFstPage = 5, x.iLstPage = 2; },
         [](const TbxPrintRecord& x) { return x.iFstPage == 1 && x.iLstPage == 9999; }},
        {"copies", [](TbxPrintRecord& x) { x.iCopies = 0; }, [](const TbxPrintRecord& x) { return x.iCopies == 1; }},
        {"another version", [](TbxPrintRecord& x) { x.iPrVersion = 7, x.iCopies = 5; },
         [](const TbxPrintRecord& x) { return x.iPrVersion == kTbxPrintVersion && x.iCopies == 1; }},
    };
    for (const auto& c : cases) {
        // Fresh defaults for each case keep one case's damage from reaching the next.
        TbxPrintRecordSetDefaults(record);
        TbxPrintRecord spoiled = recordOf(record);
        c.spoil(spoiled);
        put(record, spoiled);
        EXPECT_TRUE(TbxPrintRecordValidate(record)) << c.what;
        EXPECT_TRUE(c.repaired(recordOf(record))) << c.what;
    }
    TbxBlockResize(record, 60);  // a short record from a damaged document
    // The full length has to be back before recordOf reads the block, since it copies a whole
    // struct.
    EXPECT_TRUE(TbxPrintRecordValidate(record));
    EXPECT_EQ(TbxBlockGetSize(record), 120);
    EXPECT_EQ(recordOf(record).iCopies, 1);
}

TEST_F(Printing, DriverResolutionsAndRotation) {
    TbxPrintResolutionData data{};
    data.operation = 4;
    ASSERT_EQ(TbxPrintDriverRequest(&data), 0);
    ASSERT_EQ(data.count, 4);
    EXPECT_EQ(data.resolutions[3].x, 600);
    EXPECT_EQ(data.resolutions[3].y, 600);

    TbxPrintSetResolution set{};
    set.operation = 5;
    set.record = record;
    set.x = set.y = 300;
    // At 72 dots the page is 576 wide, which is 8 inches, so at 300 dots it must be 8 x 300 =
    // 2400.
    ASSERT_EQ(TbxPrintDriverRequest(&set), 0);
    EXPECT_EQ(TbxPrintError(), 0);
    TbxPrintRecord r = recordOf(record);
    EXPECT_EQ(r.iHRes, 300);
    EXPECT_EQ(r.rPage.right, 2400) << "the page follows the resolution";
    set.x = 0, set.y = 0;
    TbxPrintDriverRequest(&set);
    EXPECT_NE(TbxPrintError(), 0) << "no such resolution";
    EXPECT_EQ(recordOf(record).iHRes, 300) << "the record keeps the last one";
    // Clears the error left by the refused request.
    TbxPrintSetError(0);

    const TbxPrintRecord portrait = recordOf(record);
    EXPECT_TRUE(TbxPrintStyleDialog(record));
    const TbxPrintRecord turned = recordOf(record);
    // The sides swap: the new width is the old height. Differences are compared, so the paper's
    // origin need not be at zero.
    EXPECT_EQ(turned.rPaper.right - turned.rPaper.left, portrait.rPaper.bottom - portrait.rPaper.top);
    EXPECT_EQ(turned.rPage.bottom, portrait.rPage.right) << "the page turns with the paper";
    EXPECT_FALSE(TbxPrintRecordValidate(record)) << "a turned record is sound";
    TbxPrintRotation rotation{};
    rotation.operation = 8;
    rotation.record = record;
    ASSERT_EQ(TbxPrintDriverRequest(&rotation), 0);
    EXPECT_EQ(rotation.landscape, 1);
    // The first word is the operation number and the rest are zero. An unknown operation is
    // answered with status 2.
    int16_t unknown[8] = {77};
    EXPECT_EQ(TbxPrintDriverRequest(unknown), 2);
}

TEST_F(Printing, PostScriptPagesRenderAsTheyWereDrawn) {
    ASSERT_TRUE(TbxPrintJobDialog(record));
    // Opening a document makes its port current, so the earlier port is kept here and set again
    // after closing.
    const TbxPort saved = TbxPortGetCurrent();
    const TbxPort port = TbxPrintOpenDocument(record, nullptr);
    ASSERT_NE(port, 0);
    EXPECT_EQ(TbxPortGetCurrent(), port);
    std::vector<std::vector<uint8_t>> drawn;
    for (int page = 0; page < 2; ++page) {
        TbxPrintOpenPage(port, nullptr);
        // The left edge is 50 on the first page and 90 on the second, so pages that are swapped or
        // repeated show up as differing pixels.
        TbxRectPaint(TbxRect16{100, int16_t(50 + 40 * page), 180, 300});
        // The line runs from the page's first pixel to its last, (575, 755), so a small shift or a
        // wrong scale would show.
        TbxPenMoveTo(0, 0);
        TbxPenLineTo(575, 755);
        // A square of PostScript 10 points in from the page's top-left corner.
        const char* text = "newpath 10 10 moveto 30 0 rlineto 0 30 rlineto -30 0 rlineto closepath fill";
        // The block holds the text without its terminating zero; the length is passed separately.
        const TbxHandle comment = TbxBlockNew(static_cast<int32_t>(std::strlen(text)));
        std::memcpy(TbxBlockPointer(comment), text, std::strlen(text));
        TbxPictureComment(192, static_cast<int16_t>(std::strlen(text)), comment);
        TbxPictureComment(100, 0, 0);  // another kind: not passed through
        TbxBlockDispose(comment);
        // The pixels are copied while the page is open, because the next page is drawn in the same
        // port.
        const TbxBitMap b = TbxPortRecordOf(port)->bits;
        drawn.emplace_back(b.baseAddr, b.baseAddr + static_cast<size_t>(b.rowBytes) * 756);
        TbxPrintClosePage(port);
    }
    // Read before the document is closed, while the port can still be asked for its record.
    const int32_t rowBytes = TbxPortRecordOf(port)->bits.rowBytes;
    TbxPrintCloseDocument(port);
    TbxPortSetCurrent(saved);
    EXPECT_EQ(TbxPrintError(), 0);

    const std::string ps = readFile(script.path);
    EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos);
    renderPages(script.path, folder / "page%d.pbm");
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const Pbm p = loadPbm(folder / ("page" + std::to_string(n) + ".pbm"));
        ASSERT_EQ(p.width, 612);
        ASSERT_EQ(p.height, 792);
        int32_t differing = 0, squareInk = 0;
        for (int v = 0; v < 756; ++v)
            for (int h = 0; h < 576; ++h) {
                const bool set = (drawn[static_cast<size_t>(n - 1)][static_cast<size_t>(v * rowBytes + h / 8)] >> (7 - h % 8)) & 1;
                // The square is counted apart because the port's bitmap does not hold it: the
                // PostScript goes to the output only, and comparing there would report false
                // differences.
                const bool inSquare = h >= 10 && h < 40 && v >= 10 && v < 40;
                // The paper is 612 x 792 and the page 576 x 756, which leaves 36 pixels each way,
                // or 18 on each side.
                const bool ink = p.at(h + 18, v + 18);  // the page lies a quarter inch into the paper
                if (inSquare) squareInk += ink ? 1 : 0;
                else differing += ink != set ? 1 : 0;
            }
        EXPECT_EQ(differing, 0) << "the drawn pixels, exactly";
        EXPECT_EQ(squareInk, 30 * 30) << "the passed-through PostScript drew its square";
        EXPECT_FALSE(p.at(5, 5)) << "nothing in the margin";
    }
}

TEST_F(Printing, SpooledJobsAndPngPages) {
    script.spooled = 1;
    ASSERT_TRUE(TbxPrintJobDialog(record));
    const TbxPort saved = TbxPortGetCurrent();
    TbxPort port = TbxPrintOpenDocument(record, nullptr);
    ASSERT_NE(port, 0);
    TbxPrintOpenPage(port, nullptr);
    TbxRectPaint(TbxRect16{0, 0, 10, 10});
    TbxPrintCloseDocument(port);
    EXPECT_FALSE(fs::exists(script.path)) << "nothing printed before the spool file";
    // Spooling turns the spool file into the real output and removes it afterwards.
    TbxPrintSpool(record, nullptr);
    EXPECT_TRUE(fs::exists(script.path));
    EXPECT_FALSE(fs::exists(script.path + ".spool"));

    script.spooled = 0;
    script.deviceKind = kTbxPrintRaster;
    script.path = (folder / "sheet.png").string();
    ASSERT_TRUE(TbxPrintJobDialog(record));
    port = TbxPrintOpenDocument(record, nullptr);
    ASSERT_NE(port, 0);
    // No page is closed explicitly, yet three files are expected, so opening the next page or
    // closing the document has to finish the open one.
    for (int page = 0; page < 3; ++page) {
        TbxPrintOpenPage(port, nullptr);
        TbxRectPaint(TbxRect16{0, 0, 10, 10});
    }
    TbxPrintCloseDocument(port);
    TbxPortSetCurrent(saved);
    // Raster output writes one file a page, with the number put before the extension: sheet.png
    // becomes sheet-1.png.
    for (int page = 1; page <= 3; ++page) EXPECT_TRUE(fs::exists(folder / ("sheet-" + std::to_string(page) + ".png"))) << page;
    EXPECT_FALSE(fs::exists(folder / "sheet-4.png"));

    script.confirm = false;
    EXPECT_FALSE(TbxPrintJobDialog(record)) << "cancelled";
    script.confirm = true;
    // The dialog accepts an empty path. The failure comes only when the document is opened, as a
    // null port and an error.
    script.path.clear();
    ASSERT_TRUE(TbxPrintJobDialog(record));
    EXPECT_EQ(TbxPrintOpenDocument(record, nullptr), 0) << "no output path";
    EXPECT_NE(TbxPrintError(), 0);
}
