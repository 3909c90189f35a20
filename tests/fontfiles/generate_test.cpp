// Font generation: the writer flags and standard-page settings, dialog 245 run by script (its
// synchronised choices, its validator, what OK stores), and the driver's files per platform.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "fontfiles/generate/bitmapservices.h"
#include "fontfiles/generate/generate.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/document/zibdoc.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "runtime/core/dialogs.h"
#include "tests/fontfiles/metricstesting.h"

using namespace metricstesting;

namespace {

// Each row compares the whole flag word, so a stray bit fails as surely as a missing one. A
// platform and format that do not go together give 0: format 99 names no outline, platform 99 no
// platform, and platforms 3 with format 4 and 4 with format 5 are pairs without flags.
TEST(GenerateSettingsFlags, OutlineWriterFlagsByPlatformAndFormat) {
    GenerateSettings d;  // the defaults
    // Starting from a copy of the defaults means a differing flag comes from the fields set below.
    // On platform 1, format 3 gains 0x40000000, format 4 gains 0x6000, and format 5 goes from 0xC7
    // to 0x7CB, which adds 0x708 and drops 0x4.
    GenerateSettings allOn = d;
    allOn.psOption24 = allOn.psOption25 = allOn.psOption26 = 1;
    allOn.psOption27 = 0;
    allOn.ttOption2 = 3;
    allOn.ttCheck9 = allOn.ttCheck10 = allOn.ttCheck6 = 1;
    // The opposite direction: on platform 1, format 3 falls from 0x80000082 to 0x82 and format 5
    // from 0xC7 to 0x40. The bits that remain do not depend on the options cleared here.
    GenerateSettings allOff = d;
    allOff.psOption24 = allOff.psOption27 = 0;
    allOff.ttOption1 = allOff.ttOption2 = 1;
    allOff.ttCheck4 = allOff.ttCheck5 = 0;
    const struct {
        const GenerateSettings* s;
        int32_t platform, format;
        uint32_t flags;
    } cases[] = {
        {&d, 1, 3, 0x80000082u}, {&d, 2, 3, 0x80000080u}, {&d, 3, 3, 0x80000083u}, {&d, 4, 3, 0x80000083u},
        {&d, 1, 4, 0x8100}, {&d, 2, 4, 0x8000}, {&d, 3, 4, 0}, {&d, 1, 5, 0xC7}, {&d, 2, 5, 0xA7}, {&d, 4, 5, 0},
        {&d, 1, 99, 0}, {&d, 99, 3, 0},
        {&allOn, 1, 3, 0xC0000082u}, {&allOn, 1, 4, 0xE100}, {&allOn, 2, 4, 0xE000}, {&allOn, 1, 5, 0x7CB},
        {&allOff, 1, 3, 0x82}, {&allOff, 1, 5, 0x40},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outlineWriterFlags(*c.s, c.platform, c.format), c.flags) << c.platform << "/" << c.format;
}

// The record is filled with custom-page choices first, so the test shows which of them the
// standard page overrides and which it keeps: the AFM, INF and psOption26 choices are replaced,
// while replaceFiles passes through.
TEST(GenerateSettingsFlags, StandardPageSettingsByPlatform) {
    GenerateSettings stored;
    stored.mode = 4;
    stored.writeAFM = stored.writeInf = 1;
    stored.replaceFiles = 1;
    stored.psOption26 = 1;
    const struct {
        int32_t platform, format;
        int32_t bitmapKind, afm, pfm, encodingSlot;
    } cases[] = {
        {1, 3, 4, 0, 1, 0}, {1, 5, 4, 0, 0, 0}, {2, 3, 3, 0, 0, 4}, {3, 3, 4, 1, 0, 0}, {4, 3, 4, 1, 0, 3},
    };
    // A pass changes just the platform and format of the stored record and checks the returned
    // settings, so the result of one row does not feed the next.
    for (const auto& c : cases) {
        stored.platform = static_cast<int16_t>(c.platform);
        stored.format = static_cast<int16_t>(c.format);
        const GenerateSettings s = standardModeSettings(stored);
        EXPECT_EQ(s.bitmapKind, c.bitmapKind) << c.platform;
        EXPECT_EQ(s.writeAFM, c.afm) << c.platform;
        EXPECT_EQ(s.writePFM, c.pfm) << c.platform;
        EXPECT_EQ(s.writeInf, 0) << c.platform;
        // The encoding is compared by slot because the settings hold a menu item, which counts
        // from 1: slot 0 is item 1. On platform 2 the item must lead back to slot 4.
        EXPECT_EQ(getEncodingForMenuItem(s.encodingItem), c.encodingSlot) << c.platform;
        EXPECT_EQ(s.replaceFiles, 1);
        EXPECT_EQ(s.psOption26, 0);  // the custom page's options are not the standard page's
    }
    // Pairs of platform and file kind. Platforms 0 and 9 do not exist and fall back to kind 6.
    const int32_t kinds[][2] = {{1, 2}, {2, 0}, {3, 1}, {4, 3}, {0, 6}, {9, 6}};
    for (const auto& k : kinds) EXPECT_EQ(fileKindForPlatform(k[0]), k[1]);
}

// The menu lists the loaded encodings first, slot n at item n + 1, and then slot 100 as one more
// item. With 7 loaded, slots 0 to 6 are items 1 to 7 and slot 100 is item 8. Both directions
// answer -1 for a number that has no counterpart, such as item 0, item 500 or slot 99.
TEST(GenerateSettingsFlags, EncodingMenuItems) {
    const int32_t loaded = loadedEncodingCount();
    ASSERT_GT(loaded, 6);
    EXPECT_EQ(getEncodingMenuItem(0), 1);
    EXPECT_EQ(getEncodingForMenuItem(1), 0);
    EXPECT_EQ(getEncodingForMenuItem(loaded), loaded - 1);
    EXPECT_EQ(getEncodingMenuItem(100), loaded + 1);
    EXPECT_EQ(getEncodingForMenuItem(loaded + 1), 100);
    EXPECT_EQ(getEncodingForMenuItem(0), -1);
    EXPECT_EQ(getEncodingForMenuItem(500), -1);
    EXPECT_EQ(getEncodingMenuItem(99), -1);
}

// A document's font, the stored settings record, an output folder and the dialog scripts.
class Generation : public ::testing::Test {
protected:
    Generation()
        : document(sendClass(sel::Object::New, cls::ZibDoc)),
          f(256, taggedObjectOf(document.get(), doctag::Font, cls::OutlineFont)),
          folder("generate"),
          savedServices(documentServices()) {
        f.width('A', 600, "A");
        f.width('V', 640, "V");
        f.width(' ', 250, "space");
        fonttesting::squareCharacter(f.font.get(), 'A', 0, 0, 50);
        f.kern('A', 'V', -80);
        // The output folder is set as a folder object, which is had here by asking a file object
        // inside the temporary directory for its folder. The name "probe" serves just for that,
        // and written() leaves it out.
        Retained probe(newFileFromHostPath(folder.file("probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        record = preferenceRecord(kPrefGenerateSettings);
        // The record belongs to the program's preferences and outlives the fixture, so it is put
        // back to its defaults here and again in the destructor; otherwise one test's settings
        // would reach the next.
        setDefaultGenerateSettings(record);
        // Answers 1 for keeping dialog settings and 0 for other preferences, so the tests can look
        // in the record for what a dialog stored.
        documentServices().preference = [](int32_t n) { return n == kPrefKeepDialogSettings ? 1 : 0; };
        clearDialogScripts();
    }
    // Services, output folder, dialog scripts and the settings record are shared by the whole
    // process, so each is put back even when a test ends early on a failed assertion.
    ~Generation() override {
        documentServices() = savedServices;
        setChosenOutputFolder(kNullObject);
        clearDialogScripts();
        setDefaultGenerateSettings(record);
    }
    // Decodes the record afresh on each call, so a test sees what the dialog really wrote and not
    // the settings it passed in.
    GenerateSettings stored() const {
        GenerateSettings s;
        readGenerateSettings(record, s);
        return s;
    }
    void store(const GenerateSettings& s) { writeGenerateSettings(s, record); }
    // The extensions of the files written, sorted.
    std::vector<std::string> written() const {
        // One entry per file, duplicates included, so the size of the list is the number of files.
        // The text after the last dot counts, and a name without a dot is listed whole.
        std::vector<std::string> out;
        for (const std::string& name : folder.names()) {
            if (name == "probe") continue;
            const auto dot = name.rfind('.');
            out.push_back(dot == std::string::npos ? name : name.substr(dot + 1));
        }
        // Directory order is not fixed, so sorting lets the tests compare against a literal list.
        // Capitals sort before small letters.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs the driver directly, without the dialog. The settings go both into the stored record
    // and into the run, and the two must agree.
    void generate(const GenerateSettings& s, const char* sizes = "") {
        store(s);  // the writers name their files by the stored platform
        GenerateRun run;
        run.font = f.font.get();
        run.settings = s;
        // The size list is copied into a fixed array; a longer list would be cut to fit and still
        // be terminated.
        std::snprintf(run.sizes, sizeof run.sizes, "%s", sizes);
        generateFontFiles(run);
    }

    // Members are built in this order: the document must exist before f takes its font from it,
    // and savedServices is copied before the constructor's body replaces the preference service.
    // Destruction runs the other way, so f goes before the document.
    OutputModes modes;
    Retained document;
    MetricsFont f;
    TemporaryFolder folder;
    DocumentServices savedServices;
    uint8_t* record = nullptr;
};

// In mode 4 the AFM request is overridden, and Type 1 for platform 1 brings its PFM along unasked:
// exactly these two files are expected.
TEST_F(Generation, StandardPageOnThePC) {
    GenerateSettings s;
    s.mode = 4;
    s.platform = 1;
    s.format = 3;
    s.writeAFM = 1;  // not on the standard page
    generate(s);
    EXPECT_EQ(written(), (std::vector<std::string>{"PFB", "PFM"}));
    // The PFM's extents are at Windows codes: the standard page makes slot 0 current.
    const std::string pfm = folder.read(folder.names()[0].find(".PFM") != std::string::npos ? folder.names()[0]
                                                                                                   : folder.names()[1]);
    // Byte 85 of a PFM header is its character set, where 0 means ANSI. The cast keeps a byte
    // above 127 from reading as negative.
    EXPECT_EQ(static_cast<uint8_t>(pfm[85]), 0);
}

TEST_F(Generation, StandardPageWithTrueTypeWritesNoPFM) {
    GenerateSettings s;
    s.mode = 4;
    s.platform = 1;
    s.format = 5;
    generate(s);
    // The TrueType writer is not there yet (the log says so); no PFM either way.
    for (const std::string& ext : written()) EXPECT_NE(ext, "PFM");
}

// Out-of-range values must select nothing or a default, not stop the run. Format 99 and bitmap
// kind 99 write no font, so the sizes yield no file, and item 500, which maps to -1, ends as slot
// 0. The two metrics files still come out.
TEST_F(Generation, CustomPageMetricsOnlyAndDamagedRecords) {
    GenerateSettings s;
    s.mode = 5;
    s.platform = 1;
    s.format = 99;  // no outline font
    s.encodingItem = 500;  // names no slot: slot 0
    s.bitmapKind = 99;
    s.writeAFM = 1;
    s.writePFM = 1;
    generate(s, "12,24");
    EXPECT_EQ(written(), (std::vector<std::string>{"AFM", "PFM"}));
    EXPECT_EQ(getCurrentEncoding(), 0);
}

// On platform 3 the standard page adds an AFM to the Type 1 font, with its extension in small
// letters, unlike the capitals on platform 1. Sorting puts it first.
TEST_F(Generation, OtherPlatformsWriteType1AndAFM) {
    GenerateSettings s;
    s.mode = 4;
    s.platform = 3;
    s.format = 3;
    generate(s);
    const auto files = written();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], "afm");
}

// The dialog: choices synchronised between the pages and by platform, the validator's messages,
// and what OK stores in the settings, the font and its document.
TEST_F(Generation, DialogSynchronisesChoices) {
    GenerateSettings s;
    s.mode = 5;
    s.platform = 2;
    s.bitmapKind = 3;
    store(s);
    // The steps run in order inside the dialog, each look seeing the effect of the changes before
    // it. The bitmap kind goes 3, 4, 6 as the platform changes from 2 to 3 to 1, and the later
    // attempt to choose 3 leaves it at 6.
    scriptDialog(kGenerateDialog,
                 {DialogStep::lookAt([] {
                      EXPECT_TRUE(dialogItemShown(19));
                      EXPECT_FALSE(dialogItemShown(7));
                      EXPECT_FALSE(dialogItemShown(47));  // PFM only on the PC
                      EXPECT_TRUE(dialogItemShown(33));  // family id: Macintosh bitmap fonts
                  }),
                  DialogStep::change(19, 3),  // platform 3: bitmap kind 3 becomes 4
                  DialogStep::lookAt([] {
                      EXPECT_EQ(readDialogItemValue(31), 4);
                      EXPECT_EQ(readDialogItemValue(7), 3);  // the standard page's twin follows
                      EXPECT_FALSE(dialogPopupEntryEnabled(21, 4));
                      EXPECT_FALSE(dialogPopupEntryEnabled(31, 3));
                  }),
                  DialogStep::change(19, 1),  // the PC: kind 4 becomes 6
                  DialogStep::lookAt([] {
                      EXPECT_EQ(readDialogItemValue(31), 6);
                      EXPECT_TRUE(dialogItemShown(47));
                      EXPECT_TRUE(dialogPopupEntryEnabled(21, 5));
                  }),
                  DialogStep::change(31, 3),  // not offered on the PC
                  DialogStep::lookAt([] { EXPECT_EQ(readDialogItemValue(31), 6); }),
                  DialogStep::change(20, getEncodingMenuItem(3)),  // not a text encoding: family entry 6
                  DialogStep::lookAt([] { EXPECT_EQ(readDialogItemValue(38), 6); }),
                  DialogStep::change(20, getEncodingMenuItem(5)),
                  DialogStep::lookAt([] { EXPECT_EQ(readDialogItemValue(38), 2); }),
                  DialogStep::press(2)});
    // Item 2 cancels, so the dialog answers false and the driver writes nothing. The count of open
    // descriptions must return to 0, or a dialog was left allocated.
    EXPECT_FALSE(runGenerateFontFilesDialog(f.font.get()));
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(openDialogDescriptions(), 0);
}

TEST_F(Generation, DialogValidatorKeepsItOpenOnBadUniqueNumbers) {
    GenerateSettings s;
    s.mode = 5;
    s.platform = 1;
    s.format = 3;
    s.writePFM = 0;
    store(s);
    // Four presses of OK, of which the last succeeds. 16777216 is 2 to the 24th, one more than 24
    // bits hold; 1023 is refused once the format is 5, though 2000 passes; then the size list
    // "12,x" stops the third press until it is emptied.
    scriptDialog(kGenerateDialog, {DialogStep::change(23, 16777216), DialogStep::press(1),  // refused: 48/17
                                   DialogStep::change(21, 5), DialogStep::change(23, 1023), DialogStep::press(1),  // 48/18
                                   DialogStep::changeText(37, "12,x"), DialogStep::change(23, 2000), DialogStep::press(1),
                                   DialogStep::changeText(37, ""), DialogStep::change(38, 3), DialogStep::press(1)});
    EXPECT_TRUE(runGenerateFontFilesDialog(f.font.get()));
    const auto& runs = dialogRuns();
    // One run of the main dialog and three messages: it stays open through the refusals and is not
    // started again. The assertion also guards the indexing below.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[0], kGenerateDialog);
    EXPECT_EQ(runs[1], 210);  // message 48/17
    EXPECT_EQ(runs[2], 210);  // message 48/18
    EXPECT_EQ(runs[3], 210);  // the size list
    EXPECT_EQ(tagLong(f.font.get(), tag::FamilyNumber), 2000);
    const ObjRef doc = document.get();
    // Item 38 was set to entry 3 and the document holds 2: popup entries count from 1, the stored
    // value from 0.
    EXPECT_EQ(tagLong(doc, doctag::Value157), 2);
    const GenerateSettings after = stored();
    EXPECT_EQ(after.format, 5);
    EXPECT_EQ(after.mode, 5);
    EXPECT_EQ(openDialogDescriptions(), 0);
}

TEST_F(Generation, TrueTypeOptionsDialogStoresItsFields) {
    GenerateSettings s;
    s.mode = 5;
    s.format = 5;
    store(s);
    // Scripts are kept per dialog, so the second can be given before item 28 of the first opens
    // it.
    scriptDialog(kGenerateDialog, {DialogStep::press(28), DialogStep::press(2)});
    scriptDialog(kTrueTypeOptionsDialog, {DialogStep::change(4, 0), DialogStep::change(9, 1),
                                          DialogStep::change(8, 3), DialogStep::press(1)});
    // The main dialog is cancelled, yet the fields accepted by OK in the options dialog are in the
    // record: the inner OK stores them by itself.
    EXPECT_FALSE(runGenerateFontFilesDialog(f.font.get()));
    const GenerateSettings after = stored();
    EXPECT_EQ(after.ttCheck4, 0);
    EXPECT_EQ(after.ttCheck9, 1);
    EXPECT_EQ(after.ttOption2, 3);
}

// Every writer of every platform into files the system lets grow to 64 bytes only (a real write
// failure, as a full disk gives): the generation fails with the disk-full code and leaves no file.
TEST_F(Generation, AWriteTheFileSystemRefusesFailsEveryWriterAndLeavesNoFile) {
    // A row turns on one writer, so a failure names its culprit. Format 99 keeps the outline
    // writers out of the metrics and bitmap rows, and the three bitmap rows need a size to have
    // something to write.
    struct Case {
        const char* what;
        int16_t mode, platform, format, bitmapKind;
        uint8_t writeAFM, writePFM, writeInf;
        const char* sizes;
    } const cases[] = {
        {"PC Type 1", 5, 1, 3, 1, 0, 0, 0, ""},
        {"PFM", 5, 1, 99, 1, 0, 1, 0, ""},
        {"AFM", 5, 1, 99, 1, 1, 0, 0, ""},
        {"INF", 5, 1, 99, 1, 0, 0, 1, ""},
        {"PC TrueType", 5, 1, 5, 1, 0, 0, 0, ""},
        {"Type 3", 5, 1, 4, 1, 0, 0, 0, ""},
        {"Macintosh Type 1", 5, 2, 3, 1, 0, 0, 0, ""},
        {"Macintosh TrueType", 5, 2, 5, 1, 0, 0, 0, ""},
        {"third platform's Type 1", 5, 3, 3, 1, 0, 0, 0, ""},
        {"BDF", 5, 1, 99, 4, 0, 0, 0, "12"},
        {"Windows font library", 5, 1, 99, 5, 0, 0, 0, "12"},
        {"NFNT", 5, 2, 99, 3, 0, 0, 0, "12"},
    };
    // The default action of this signal ends the process, which would take the whole test program
    // with it.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);  // the refused write answers EFBIG instead
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    for (const Case& c : cases) {
        GenerateSettings s;
        s.mode = c.mode;
        s.platform = c.platform;
        s.format = c.format;
        s.bitmapKind = c.bitmapKind;
        s.writeAFM = c.writeAFM;
        s.writePFM = c.writePFM;
        s.writeInf = c.writeInf;
        store(s);
        // The driver is called here and not through generate(), because the limit and the failure
        // frame must surround that call alone.
        GenerateRun run;
        run.font = f.font.get();
        run.settings = s;
        std::snprintf(run.sizes, sizeof run.sizes, "%s", c.sizes);
        rlimit small = saved;
        // The soft limit alone is lowered. With the hard limit untouched, an ordinary process may
        // raise it again afterwards.
        small.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &small);
        Failure failure{};
        const bool ok = tryWithFailureFrame([&] { generateFontFiles(run); }, &failure);
        // The limit holds for every file the process writes, so it is lifted before the
        // expectations, whose messages may go to a file.
        setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_FALSE(ok) << c.what;
        EXPECT_EQ(failure.code, kErrDiskFull) << c.what;
        EXPECT_TRUE(written().empty()) << c.what;
        // Clears whatever a failed case left behind, so the next case starts with an empty folder
        // and is not blamed for it.
        for (const std::string& name : folder.names())
            if (name != "probe") std::remove(folder.file(name).c_str());
    }
    std::signal(SIGXFSZ, oldSignal);
}

TEST_F(Generation, UnparsableSizesAreNotPassedOverSilently) {
    GenerateSettings s;
    s.mode = 5;
    s.platform = 1;
    s.format = 99;
    s.bitmapKind = 4;  // BDF
    s.writePFM = 0;
    int32_t strikes = 0;
    const BitmapFontServices saved = bitmapFontServices();
    // A lambda without captures cannot reach the local count, so it goes through a static pointer,
    // set anew on each run of the test.
    static int32_t* counter;
    counter = &strikes;
    // Stands in for the service that adds missing strikes: it adds up how many sizes it is asked
    // for and draws nothing.
    bitmapFontServices().addMissingBitmapStrikes = [](ObjRef, const int16_t*, int32_t count, bool) { *counter += count; };
    generate(s, "");
    EXPECT_EQ(strikes, 0);  // an empty list checks no strikes
    // One bad entry rejects the whole list: the count stays 0 and does not become 2 for the good
    // sizes before it.
    generate(s, "12,24,x");
    EXPECT_EQ(strikes, 0);
    generate(s, "12,24");
    EXPECT_EQ(strikes, 2);
    bitmapFontServices() = saved;
    EXPECT_TRUE(written().empty());
}

}  // namespace
