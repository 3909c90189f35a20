// The Export EPS/PICT command: its stored settings, its dialog hook over scripted controls, and
// whole runs through a chooser that plays the dialog.
#include "postscript/export/exportcommand.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "platform/interaction/tbxdialogs.h"
#include "postscript/export/pictwriter.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/scriptedchooser.h"

namespace {

namespace fs = std::filesystem;

// The dialog's controls as plain values.
struct Controls {
    // The maps are keyed by dialog item number and read through operator[], so a control that
    // nothing has set reads as selection 0, empty text or not shown.
    std::map<int16_t, std::vector<std::string>> entries;
    std::map<int16_t, int32_t> selections;
    std::map<int16_t, std::string> texts;
    std::map<int16_t, bool> shown;
    std::vector<std::string> messages;

    // Hands out plain function pointers: the lambdas capture nothing and find their Controls
    // through the context pointer. The Controls object must therefore stay where it is for as long
    // as the table is used.
    ExportDialogControls table() {
        ExportDialogControls c{};
        c.context = this;
        c.appendEntry = [](void* x, int16_t item, const char* text) { self(x).entries[item].push_back(text); };
        c.selection = [](void* x, int16_t item) { return self(x).selections[item]; };
        c.select = [](void* x, int16_t item, int32_t index) { self(x).selections[item] = index; };
        c.getText = [](void* x, int16_t item, char* text, int32_t capacity) {
            // Cuts the text to the caller's capacity and ends it with a zero, so a long entry such
            // as the 400 letters below cannot overrun the buffer.
            std::snprintf(text, static_cast<size_t>(capacity), "%s", self(x).texts[item].c_str());
        };
        c.setText = [](void* x, int16_t item, const char* text) { self(x).texts[item] = text; };
        c.show = [](void* x, int16_t item, bool on) { self(x).shown[item] = on; };
        c.message = [](void* x, const char* text) { self(x).messages.push_back(text); };
        return c;
    }
    static Controls& self(void* x) { return *static_cast<Controls*>(x); }
};

// The case table below holds the addresses of these two strings, with null standing for no
// message.
const std::string kTooLow = "The value you entered was too low and has been reset to the lowest permissible value.";
const std::string kTooHigh = "The value you entered was too high and has been reset to the highest permissible value.";

// Builds the stored form by hand, so the tests check the layout and not only a round trip: text
// from byte 0, format at 256, output at 258 and the 16.16 size at 260, each low byte first. A size
// of 96 is 0x00600000 and gives the bytes 00 00 60 00. A text shorter than 256 bytes is followed
// by zeros; a longer one fills the field and has no ending zero.
std::vector<uint8_t> record(const char* text, int16_t format, int16_t output, Fixed size) {
    std::vector<uint8_t> r(kExportSettingsSize, 0);
    std::memcpy(r.data(), text, std::min<size_t>(std::strlen(text), 256));
    r[256] = uint8_t(format), r[257] = uint8_t(format >> 8);
    r[258] = uint8_t(output), r[259] = uint8_t(output >> 8);
    for (int i = 0; i < 4; ++i) r[260 + i] = uint8_t(uint32_t(fixedRaw(size)) >> (8 * i));
    return r;
}

TEST(ExportSettings, DefaultsAndStoredValuesOutOfRange) {
    // Filling the record with 0xEE first makes the comparison fail if the defaults leave a byte
    // unwritten, including those behind the short text.
    std::vector<uint8_t> r(kExportSettingsSize, 0xEE);
    initExportEPSDefaults(r.data());
    EXPECT_EQ(r, record("Hamburgefontsiv", 1, 2, 96 * kFixedOne));

    // Sizes of exactly 1 and 800 are kept, while one 16.16 step outside gives the default 96 and
    // not the nearer limit. The dialog differs: it moves a size out of range to the limit. Format
    // accepts 1 and 2, output 1 to 3.
    struct Case {
        int16_t format, output;
        Fixed size;
        int16_t wantFormat, wantOutput;
        Fixed wantSize;
    } cases[] = {
        {2, 3, 800 * kFixedOne, 2, 3, 800 * kFixedOne},
        {0, 0, kFixedOne - kFixedEpsilon, 1, 2, 96 * kFixedOne},
        {3, 4, 800 * kFixedOne + kFixedEpsilon, 1, 2, 96 * kFixedOne},
        {-1, -1, -kFixedOne, 1, 2, 96 * kFixedOne},
        {1, 1, kFixedOne, 1, 1, kFixedOne},
    };
    for (const Case& c : cases) {
        ExportSettings s;
        readExportSettings(record("x", c.format, c.output, c.size).data(), s);
        EXPECT_EQ(s.format, c.wantFormat) << c.format;
        EXPECT_EQ(s.output, c.wantOutput) << c.output;
        EXPECT_EQ(s.pointSize, c.wantSize) << c.size;
    }
    // A text without its zero is cut at 255 bytes.
    std::vector<uint8_t> full(kExportSettingsSize, 'a');
    ExportSettings s;
    readExportSettings(full.data(), s);
    EXPECT_EQ(std::strlen(s.sampleText), 255u);
}

// Calls the hook directly, without a chooser. The session points at settings and the table at
// controls, so whatever the hook changes can be read from these members. Controls is declared
// before table because the table is built from it.
class ExportHook : public ::testing::Test {
protected:
    int16_t run(int16_t item) { return exportDialogHook(item, &table, &session); }
    ExportSettings settings;
    ExportDialogSession session{"", &settings, 0};
    Controls controls;
    ExportDialogControls table = controls.table();
};

TEST_F(ExportHook, FillsTheControlsAndShowsTheSampleTextOnlyForItsOutput) {
    std::snprintf(settings.sampleText, sizeof settings.sampleText, "Sample");
    settings.format = 2;
    // A half point is there to show the rounding: 96.5 appears in the size field as 97.
    settings.pointSize = 96 * kFixedOne + kFixedOne / 2;
    EXPECT_EQ(run(kExportHookInitialise), kExportHookInitialise);
    EXPECT_EQ(controls.entries[kExportItemOutput],
              (std::vector<std::string>{"All Characters", "Selected Characters", "Sample Text"}));
    // List positions count from 0 and the stored settings from 1, so format 2 is selection 1.
    EXPECT_EQ(controls.selections[kExportItemFileType], 1);
    EXPECT_EQ(controls.selections[kExportItemOutput], 1);
    EXPECT_EQ(controls.texts[kExportItemPointSize], "97");
    EXPECT_EQ(controls.texts[kExportItemSampleText], "Sample");
    EXPECT_FALSE(controls.shown[kExportItemSampleText]);
    EXPECT_FALSE(controls.shown[kExportItemSampleLabel]);
    // Goes to the sample text, away and back, so both showing and hiding are exercised. Position 2
    // must store output 3, position 0 output 1.
    for (int32_t selection : {2, 0, 2}) {
        controls.selections[kExportItemOutput] = selection;
        run(kExportItemOutput);
        EXPECT_EQ(settings.output, selection + 1);
        EXPECT_EQ(controls.shown[kExportItemSampleText], selection == 2);
        EXPECT_EQ(controls.shown[kExportItemSampleLabel], selection == 2);
    }
}

// Only the part after the last dot is exchanged, so My.Font.pict becomes My.Font.eps. The name
// stays as it is when it has no dot, when the pattern is *.* or when the type's text has no
// pattern in parentheses.
TEST_F(ExportHook, AFileTypeLendsItsExtensionToTheName) {
    struct Case {
        const char* type;
        const char* name;
        const char* after;
    } cases[] = {
        {"Picture Files (*.pict)", "Font.eps", "Font.pict"},
        {"EPS Files (*.eps)", "My.Font.pict", "My.Font.eps"},
        {"All Files (*.*)", "Font.eps", "Font.eps"},
        {"Picture Files (*.pict)", "Font", "Font"},
        {"Picture Files", "Font.eps", "Font.eps"},
    };
    for (const Case& c : cases) {
        controls.texts[kExportItemFileType] = c.type;
        controls.texts[kExportItemFileName] = c.name;
        run(kExportItemFileType);
        EXPECT_EQ(controls.texts[kExportItemFileName], c.after) << c.type << " " << c.name;
    }
}

// The size field read as an unsigned whole number and held within 1 .. 800, with a message for
// each correction; a large entry is not wrapped through 16.16 (65537 stays too high).
TEST_F(ExportHook, OKReadsTheSizeWithinItsRange) {
    // Reading skips leading spaces and stops at the first character that is no digit, so " 7pt" is
    // 7, and text without digits counts as too low. The limit has to be applied before the
    // conversion: 65537 * 65536 cut to 32 bits is 65536, which would pass as a size of 1.
    struct Case {
        const char* text;
        int size;
        const std::string* message;
    } cases[] = {
        {"12", 12, nullptr},      {"800", 800, nullptr},       {" 7pt", 7, nullptr},
        {"0", 1, &kTooLow},       {"-5", 1, &kTooLow},         {"abc", 1, &kTooLow},
        {"", 1, &kTooLow},        {"801", 800, &kTooHigh},     {"900", 800, &kTooHigh},
        {"65537", 800, &kTooHigh}, {"99999999999999999999", 800, &kTooHigh},
    };
    for (const Case& c : cases) {
        // The controls live through the whole loop, so messages of the case before must go first.
        controls.messages.clear();
        controls.texts[kExportItemPointSize] = c.text;
        controls.selections[kExportItemOutput] = 2;
        controls.selections[kExportItemFileType] = 1;
        run(kExportHookOK);
        EXPECT_EQ(settings.pointSize, c.size * kFixedOne) << c.text;
        EXPECT_EQ(controls.messages, c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{})
            << c.text;
        EXPECT_EQ(settings.output, 3);
        EXPECT_EQ(session.chosenType, 2);
    }
    // 255 characters and the ending zero remain of the 400.
    controls.texts[kExportItemSampleText] = std::string(400, 'z');
    run(kExportHookOK);
    EXPECT_EQ(std::strlen(settings.sampleText), 255u);
}

// ---- Whole runs ----

// What the scripted dialog does before it answers: the file type and output chosen, the size
// and text typed.
struct DialogScript {
    // Type and output are list positions from 0, so the defaults mean EPS files and Selected
    // Characters. An empty text leaves the sample text the hook filled in. The last two fields go
    // the other way: playDialog records there what the dialog was opened with.
    int32_t type = 0;
    int32_t output = 1;
    std::string size = "96";
    std::string text;
    TbxChooserRequest seen{};
    std::string filter;
};
// The chooser entry is a plain function with no context argument, so the script and the replaced
// chooser reach playDialog through these globals.
DialogScript* gScript = nullptr;
void (*gAnswer)(const TbxChooserRequest&, TbxFileReply*) = nullptr;

// Stands in for the user: it sends the hook its items in the order of a real session, then lets
// the earlier chooser give the scripted answer. OK is sent whatever that answer is, even a cancel.
void playDialog(const TbxChooserRequest& request, TbxFileReply* reply) {
    if (gScript != nullptr && request.hook != nullptr) {
        gScript->seen = request;
        gScript->filter = static_cast<ExportDialogSession*>(request.hookData)->filter;
        Controls controls;
        ExportDialogControls table = controls.table();
        // Initialising comes first because it fills the controls; done later, it would overwrite
        // the scripted choices.
        request.hook(kExportHookInitialise, &table, request.hookData);
        controls.selections[kExportItemFileType] = gScript->type;
        request.hook(kExportItemFileType, &table, request.hookData);
        controls.selections[kExportItemOutput] = gScript->output;
        request.hook(kExportItemOutput, &table, request.hookData);
        controls.texts[kExportItemPointSize] = gScript->size;
        if (!gScript->text.empty()) controls.texts[kExportItemSampleText] = gScript->text;
        request.hook(kExportHookOK, &table, request.hookData);
    }
    gAnswer(request, reply);
}

// Runs the whole command on a one-letter font in a folder of its own, with playDialog put in front
// of the installed chooser.
class ExportRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's folder.
        folder = fs::temp_directory_path() / ("fontdesk_export_" + std::to_string(getpid()));
        fs::create_directories(folder);
        // The old chooser must be saved before it is replaced, or playDialog would end up calling
        // itself.
        gAnswer = tbxChooser().choose;
        tbxChooser().choose = &playDialog;
        gScript = &script;
        font = Retained(fonttesting::newOutlineFont());
        putLong(font.get(), tag::UnitsPerEm, 0, 1000);
        putLong(font.get(), tag::Ascent, 0, 800);
        setTaggedString(font.get(), tag::FontName, 0, "Test Sans");
        ObjRef a = fonttesting::squareCharacter(font.get(), 'A', 0, 0, 500);
        // 600 of 1000 units make the letter 60 points wide at 100 points, the figure behind the
        // picture's right edge below.
        putFixed(a, tag::Width, 0, fixedFromInt(600));
        initExportEPSDefaults(settings.data());
    }
    void TearDown() override {
        tbxChooser().choose = gAnswer;
        // The script is a member of this fixture and dies with it, so the global must not keep
        // pointing at it.
        gScript = nullptr;
        tbxClearChooserScript();
        fs::remove_all(folder);
    }
    // A file that cannot be opened reads as an empty string.
    std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path folder;
    DialogScript script;
    Retained font;
    std::vector<uint8_t> settings = std::vector<uint8_t>(kExportSettingsSize);
};

TEST_F(ExportRun, WritesThePictureOfTheSampleTextOverTheOldFile) {
    const fs::path path = folder / "Test Sans.pict";
    // The unnamed stream closes at the end of the statement, so the old content is on disk before
    // the export runs.
    std::ofstream(path) << "an older file, longer than nothing";
    script.type = 1;    // the picture type
    script.output = 2;  // the sample text
    script.size = "100";
    script.text = "AA";
    tbxScriptChooserAnswer(path.c_str());
    runExportEPSDialog(settings.data(), false, font.get());
    EXPECT_EQ(script.seen.templateId, kExportDialogTemplate);
    EXPECT_STREQ(script.seen.prompt, "Export the characters as:");
    EXPECT_STREQ(script.seen.defaultName, "Test Sans.eps");
    // Pairs of label and pattern, then the number of the preselected type counted from 1.
    EXPECT_EQ(script.filter, "EPS Files (*.eps)|*.eps|Picture Files (*.pict)|*.pict|All Files (*.*)|*.*|1");
    const std::string bytes = slurp(path);
    // Guards the fixed offsets read below. It must stop the test, since indexing a shorter string
    // would go past its end.
    ASSERT_GT(bytes.size(), 512u + 42u);
    EXPECT_EQ(bytes.substr(0, 4), "GWRD");
    EXPECT_EQ(uint8_t(bytes[138]), 72);
    EXPECT_EQ(uint8_t(bytes[142]), 72);
    EXPECT_EQ(bytes.substr(4, 134), std::string(134, '\0'));
    // The picture starts at byte 512 with its own length, high byte first; the 512 bytes before it
    // are not counted.
    const size_t picSize = uint8_t(bytes[512]) << 8 | uint8_t(bytes[513]);
    EXPECT_EQ(picSize, bytes.size() - 512);
    // The length 2 is given because the string starts with a zero byte and would otherwise be
    // taken as empty.
    EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string("\0\xFF", 2));
    // The right edge: two A's of 60 points after 20.
    EXPECT_EQ(uint8_t(bytes[512 + 8]) << 8 | uint8_t(bytes[512 + 9]), 140);
    // The run writes the choices back into the caller's record: positions 1 and 2 of the script
    // come back as format 2 and output 3.
    ExportSettings kept;
    readExportSettings(settings.data(), kept);
    EXPECT_EQ(kept.format, 2);
    EXPECT_EQ(kept.output, 3);
    EXPECT_EQ(kept.pointSize, 100 * kFixedOne);
    EXPECT_STREQ(kept.sampleText, "AA");
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_EQ(entry.path(), path);  // no temporary left

    // Kept settings open the dialog as they were left: the picture's name and type.
    tbxScriptChooserAnswer(nullptr);
    runExportEPSDialog(settings.data(), true, font.get());
    EXPECT_STREQ(script.seen.defaultName, "Test Sans.pict");
    EXPECT_EQ(script.filter.back(), '2');
}

TEST_F(ExportRun, ACancelledDialogOrAFailedWriteLeavesTheFileAlone) {
    const fs::path path = folder / "Test Sans.pict";
    std::ofstream(path) << "old";
    tbxScriptChooserAnswer(nullptr);
    runExportEPSDialog(settings.data(), false, font.get());
    EXPECT_EQ(slurp(path), "old");

    // A sample text of many returns at 800 points runs past 32,767 points down the page.
    script.type = 1;
    script.output = 2;
    script.size = "800";
    // Sixty returns pass 32,767 as soon as a line takes about 547 points, so 800 leaves ample
    // room.
    script.text = std::string(60, '\r') + "A";
    tbxScriptChooserAnswer(path.c_str());
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { runExportEPSDialog(settings.data(), false, font.get()); }, &failure));
    EXPECT_EQ(failure.code, kErrPictureTooLarge);
    EXPECT_EQ(slurp(path), "old");
    size_t files = 0;
    // Adds one for each regular file; a total of 1 means that the failed write left no temporary
    // beside the old file.
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u);
}

}  // namespace
