// The toolbox services: numbers in dialog items, screen geometry, resource copies, the clip
// region and pen kept across drawing, and the fatal message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/dialogs/dialogtoolkit.h"
#include "framework/services/itemnumbers.h"
#include "framework/services/toolboxservices.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxregion.h"
#include "platform/hosts/headless.h"
#include "platform/interaction/tbxscreen.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"

namespace {

// ---- Numbers as text ----

struct IntegerCase {
    const char* text;
    bool ok;
    int32_t value;  // when ok
};

TEST(ItemNumbers, HexadecimalTexts) {
    // Empty text and a lone $ count as 0, and the $ is taken only as the first character. Eight
    // significant digits fill the 32 bits and are read as a bit pattern, so FFFFFFFF gives -1
    // while 7fffffff gives INT_MAX.
    const IntegerCase cases[] = {
        {"$1f", true, 31},          {"1F", true, 31},         {"", true, 0},
        {"$", true, 0},             {"FFFFFFFF", true, -1},   {"$7fffffff", true, INT_MAX},
        {"0000000001", true, 1},    // leading zeros do not count towards the 32 bits
        {"1G", false, 0},           {"$-1", false, 0},        {"1$", false, 0},
        {" 1", false, 0},           {"100000000", false, 0},  // 33 bits: not wrapped to 0
        {"$123456789", false, 0},
    };
    for (const IntegerCase& c : cases) {
        // The odd starting value shows whether a refused text leaves out alone: after "1G" it must
        // still be 12345, not 0.
        int32_t out = 12345;
        EXPECT_EQ(readHexText(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(ItemNumbers, DecimalTexts) {
    // The minus sign is taken only in first place, and empty text or a lone minus counts as 0.
    // Both ends of the 32-bit range are accepted, and the numbers one past them, 2147483648 and
    // -2147483649, are refused instead of wrapping.
    const IntegerCase cases[] = {
        {"-12", true, -12},          {"", true, 0},            {"-", true, 0},
        {"0042", true, 42},          {"2147483647", true, INT_MAX}, {"-2147483648", true, INT_MIN},
        {"1-2", false, 0},           {"+5", false, 0},         {" 5", false, 0},
        {"2147483648", false, 0},    {"-2147483649", false, 0}, {"99999999999", false, 0},
        {"--1", false, 0},
    };
    for (const IntegerCase& c : cases) {
        int32_t out = 12345;
        EXPECT_EQ(readIntegerText(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : 12345) << c.text;
    }
}

TEST(ItemNumbers, FixedTextsTakeTheSeparatorGiven) {
    struct Case {
        const char* text;
        char separator;
        bool ok;
        // The value in 1/65536 units, used when ok: 1.5 * 65536 = 98304 = 0x18000, and -2.25 *
        // 65536 = -0x24000. Saturation is symmetric, so -40000 stops at 0x80000001, which is
        // -0x7FFFFFFF, and not at the lowest 32-bit value.
        int32_t raw;
    };
    const Case cases[] = {
        {"", ',', true, 0},
        {"-", '.', true, 0},
        {"1,5", ',', true, 0x18000},
        {"-2,25", ',', true, -0x24000},
        {"1.5", '.', true, 0x18000},
        {"40000", '.', true, 0x7FFFFFFF},       // saturated: still a number
        {"-40000", '.', true, int32_t(0x80000001)},
        {"abc", '.', false, 0},
        {"1.5.5", '.', false, 0},
    };
    for (const Case& c : cases) {
        // 777 plays the part of 12345 in the integer tests: a refused text must leave it in place.
        Fixed out = fixedFromRaw(777);
        EXPECT_EQ(readFixedText(c.text, c.separator, out), c.ok) << c.text;
        EXPECT_EQ(fixedRaw(out), c.ok ? c.raw : 777) << c.text;
    }
}

TEST(ItemNumbers, WrittenTexts) {
    char text[kItemNumberCapacity];
    formatFixedText(fixedFromRaw(0x18000), ',', text, sizeof text);
    EXPECT_STREQ(text, "1,5");
    // A whole number is written with neither separator nor zeros after it.
    formatFixedText(fixedFromInt(-3), ',', text, sizeof text);
    EXPECT_STREQ(text, "-3");
    // The limit chooses the width and the value only fills it: 255 gives two digits, 65535 four
    // and 65536 eight. Higher bits are dropped, so 0x12345 under 0xFFFF becomes $2345. A negative
    // limit of small size counts by its size here: -2 under -5 gives $FE.
    const struct {
        int32_t value, limit;
        const char* text;
    } hex[] = {
        {171, 255, "$AB"},          {171, 65535, "$00AB"},  {171, 65536, "$000000AB"},
        {-1, 255, "$FF"},           {0x12345, 0xFFFF, "$2345"}, {-2, -5, "$FE"},
    };
    for (const auto& h : hex) {
        formatHexText(h.value, h.limit, text, sizeof text);
        EXPECT_STREQ(text, h.text) << h.value << " " << h.limit;
    }
}

// Every 16.16 value written with three decimals reads back within half a thousandth, and the
// 1/65536 the reading rounds to.
TEST(ItemNumbers, FixedTextsReadBack) {
    // The stride takes 335 samples across the range, and its uneven low half varies the fraction
    // from one to the next. The counter is 64 bits wide because the addition after the last sample
    // gives 2147952223, which is past INT_MAX.
    for (int64_t step = -0x7FFF0000LL; step < 0x7FFF0000LL; step += 0x00C3A5F1) {
        const int32_t raw = static_cast<int32_t>(step);
        char text[kItemNumberCapacity];
        formatFixedText(fixedFromRaw(raw), ',', text, sizeof text);
        Fixed back = 0;
        ASSERT_TRUE(readFixedText(text, ',', back)) << text;
        EXPECT_NEAR(fixedToDouble(back), fixedToDouble(fixedFromRaw(raw)), 0.0005 + 1.0 / 65536) << text;
    }
}

// The item forms read and write the running dialog's items with the user's separator.
TEST(ItemNumbers, DialogItems) {
    // Scripts are kept outside the test, so they are cleared before and after it; a leftover
    // script could otherwise answer this dialog.
    clearDialogScripts();
    beginDialog(1, 2);
    addButtonItem(1);
    addButtonItem(2);
    addTextItem(3, "");
    // The expected text is built from the user's own separator, so the test passes with a comma as
    // well as with a point.
    const std::string separator(1, userDecimalSeparator());
    // The script is only stored here; its steps run inside runDialog, which is given the same
    // number 9002. The checks come first, while the items exist, and the press on item 1 then ends
    // the dialog and becomes its result.
    scriptDialog(9002, {DialogStep::lookAt([separator] {
                            char text[64];
                            setItemFixed(3, fixedFromRaw(0x18000));
                            readDialogItemText(3, text, sizeof text);
                            EXPECT_EQ(std::string(text), "1" + separator + "5");
                            Fixed fixed = 0;
                            EXPECT_TRUE(readItemFixed(3, fixed));
                            EXPECT_EQ(fixedRaw(fixed), 0x18000);
                            // 171 is 0xAB and the limit 255 asks for two digits.
                            setItemHex(3, 171, 255);
                            readDialogItemText(3, text, sizeof text);
                            EXPECT_STREQ(text, "$AB");
                            int32_t value = 0;
                            EXPECT_TRUE(readItemHex(3, value));
                            EXPECT_EQ(value, 171);
                            setDialogItemNumber(3, -12);
                            EXPECT_TRUE(readItemInteger(3, value));
                            EXPECT_EQ(value, -12);
                            // The refused text must leave value at the -12 read just before.
                            setDialogItemText(3, "1-2");
                            EXPECT_FALSE(readItemInteger(3, value));
                            EXPECT_EQ(value, -12);
                        }),
                        DialogStep::press(1)});
    EXPECT_EQ(runDialog(9002), 1);
    disposeDialog();
    clearDialogScripts();
}

// ---- Screens ----

class Screens : public ::testing::Test {
protected:
    // Added devices are global to the process. Removing them here also covers a test that an
    // ASSERT ends early, so the next one starts with the main screen alone.
    void TearDown() override { tbxClearTestDevices(); }
};

TEST_F(Screens, TheMainScreenLosesItsMenuBar) {
    const TbxRect16 screen = TbxScreenBounds();
    // The height is the full one, with the menu bar; only getBestScreenRect takes the bar off, and
    // only from the top edge.
    EXPECT_EQ(getMainScreenHeight(), screen.bottom - screen.top);
    TbxRect16 out{};
    EXPECT_TRUE(getBestScreenRect(TbxRect16{100, 100, 200, 200}, out));
    EXPECT_EQ(out.top, screen.top + TbxMenuBarHeight());
    EXPECT_EQ(out.left, screen.left);
    EXPECT_EQ(out.bottom, screen.bottom);
    EXPECT_EQ(out.right, screen.right);
}

TEST_F(Screens, TheLargestSharedAreaWinsAndATieKeepsTheFirst) {
    const TbxRect16 screen = TbxScreenBounds();
    // The fields run top, left, bottom, right. This screen starts exactly where the main one ends,
    // and so does the one below, so no point belongs to two screens.
    const TbxRect16 right{screen.top, screen.right, screen.bottom, static_cast<int16_t>(screen.right + 1000)};
    const TbxRect16 below{screen.bottom, screen.left, static_cast<int16_t>(screen.bottom + 500), screen.right};
    tbxAddTestDevice(right);
    tbxAddTestDevice(below);
    TbxRect16 out{};
    // Mostly on the right-hand screen: no menu bar is taken off there.
    ASSERT_TRUE(getBestScreenRect(TbxRect16{100, int16_t(screen.right - 10), 200, int16_t(screen.right + 90)}, out));
    // The rectangle had 10 of its 100 columns on the main screen and 90 on this one, so this
    // screen's bounds come back whole.
    EXPECT_EQ(out.top, right.top);
    EXPECT_EQ(out.left, right.left);
    // Half on the main screen and half on the one below: the main one came first.
    ASSERT_TRUE(getBestScreenRect(TbxRect16{int16_t(screen.bottom - 50), 10, int16_t(screen.bottom + 50), 110}, out));
    // The rectangle had 50 rows of 100 columns on each screen, 5000 pixels against 5000. The top
    // edge below the menu bar shows that the main screen was chosen.
    EXPECT_EQ(out.top, screen.top + TbxMenuBarHeight());
    // On no screen: false, out untouched.
    out = TbxRect16{1, 2, 3, 4};
    EXPECT_FALSE(getBestScreenRect(TbxRect16{-300, -300, -200, -200}, out));
    EXPECT_EQ(out.top, 1);
    EXPECT_EQ(out.right, 4);
    // An empty rectangle shares no area with any screen.
    EXPECT_FALSE(getBestScreenRect(TbxRect16{100, 100, 100, 200}, out));
}

// ---- Resources ----

// A resource file in a fresh folder, open read-write; its reference.
int16_t newResourceFile(const char* name) {
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/servicesXXXXXX";
    // EXPECT and not ASSERT: a fatal assertion needs a function returning void. The caller
    // therefore checks that the reference is above 0.
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/" + name;
    TbxFileSpec spec{};
    EXPECT_EQ(tbxFileSpecFromHostPath(path.c_str(), &spec), 0);
    // The resource fork has to exist before it can be opened.
    TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
    return TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, 3);
}

// Looks in the given file alone and returns the bytes as text, or "(none)" when the resource is
// absent. The current file is put back before either return, so that this helper cannot disturb
// the checks on the current file around it.
std::string resourceText(int16_t file, TbxFourCC type, int16_t id) {
    const int16_t saved = TbxResourceCurrentFile();
    TbxResourceFileSelect(file);
    const TbxHandle r = TbxResourceByIdInCurrentFile(type, id);
    TbxResourceFileSelect(saved);
    if (r == 0) return "(none)";
    return std::string(reinterpret_cast<const char*>(TbxBlockPointer(r)), static_cast<size_t>(TbxBlockGetSize(r)));
}

TEST(CopyResource, CopiesUnderTheNewTypeAndIdAndKeepsTheCurrentFile) {
    const int16_t source = newResourceFile("Source");
    const int16_t destination = newResourceFile("Destination");
    ASSERT_GT(source, 0);
    ASSERT_GT(destination, 0);
    TbxResourceFileSelect(source);
    // Five bytes with no closing zero: resourceText takes the length from the block's size.
    const TbxHandle data = TbxBlockNew(5);
    std::memcpy(TbxBlockPointer(data), "hello", 5);
    const uint8_t noName[1] = {0};
    TbxResourceAdd(data, tbxFourCC("TEST"), 5, noName);
    ASSERT_EQ(TbxResourceResult(), 0);
    // Makes a third file current, neither source nor destination, so that a copy which forgot to
    // put the current file back would be noticed.
    TbxResourceFileSelect(TbxProgramResourceFile());
    const int16_t current = TbxResourceCurrentFile();

    copyResource(source, tbxFourCC("TEST"), 5, destination, tbxFourCC("COPY"), 9);
    EXPECT_EQ(TbxResourceCurrentFile(), current);
    EXPECT_EQ(resourceText(destination, tbxFourCC("COPY"), 9), "hello");
    EXPECT_EQ(resourceText(source, tbxFourCC("TEST"), 5), "hello");  // the source keeps it

    // Id 6 was never added to the source. The failure raised inside copyResource makes
    // tryWithFailureFrame return false and fill in the record, and the current file must be
    // restored on this way out too.
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { copyResource(source, tbxFourCC("TEST"), 6, destination, tbxFourCC("COPY"), 10); }, &failure));
    EXPECT_EQ(failure.code, kErrResourceNotFound);
    EXPECT_EQ(TbxResourceCurrentFile(), current);
    // A file that is not open: the layer's refusal, the current file kept.
    EXPECT_FALSE(tryWithFailureFrame(
        [&] { copyResource(9999, tbxFourCC("TEST"), 5, destination, tbxFourCC("COPY"), 11); }, &failure));
    EXPECT_EQ(failure.code, kTbxNoResourcePart);
    EXPECT_EQ(TbxResourceCurrentFile(), current);
    TbxResourceFileClose(source);
    TbxResourceFileClose(destination);
}

TEST(ProgramFolder, IsTheFolderOfTheResourceFile) {
    Retained folder(programFolder());
    ASSERT_TRUE(folder);
    EXPECT_TRUE(isKindOf(folder.get(), cls::MDirectory));
}

// ---- The port's state ----

TEST(PortState, ClipRegionAndPenComeBack) {
    // The current port is shared by the whole process, so it is kept here and set again at the
    // end.
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxScreenPort());
    TbxSetClipRect(TbxRect16{10, 20, 30, 40});
    TbxRegion kept = saveClipRegion();
    ASSERT_NE(kept, 0);
    // A clip that differs from the first in every edge, so the bounds read below can only come
    // from the restored region.
    TbxSetClipRect(TbxRect16{0, 0, 5, 5});
    // Takes the address because it also sets the variable to 0, which turns a second call into a
    // no-op.
    restoreClipAndDispose(&kept);
    EXPECT_EQ(kept, 0);
    const TbxRect16 clip = TbxRegionBounds(TbxPortRecordOf(TbxScreenPort())->clipRegion);
    EXPECT_EQ(clip.top, 10);
    EXPECT_EQ(clip.right, 40);
    restoreClipAndDispose(&kept);  // nothing left to restore
    restoreClipAndDispose(nullptr);

    // Width and height differ, as do the three colour components, so that values restored in the
    // wrong place would show.
    TbxSetPenSize(3, 4);
    TbxSetForeColorRGB(TbxRGBColor{0x1000, 0x2000, 0x3000});
    PenAndColors record;
    savePenAndColors(record);
    TbxPenReset();
    TbxSetForeColorRGB(TbxRGBColor{0, 0, 0});
    restorePenAndColors(record);
    TbxPenState pen;
    TbxPenStateGet(pen);
    EXPECT_EQ(pen.size.h, 3);
    EXPECT_EQ(pen.size.v, 4);
    EXPECT_EQ(TbxPortRecordOf(TbxScreenPort())->rgbFore.green, 0x2000);
    // Leaves the screen port with a plain pen and a full clip for the tests that follow.
    TbxPenReset();
    TbxSetClipRect(TbxScreenBounds());
    TbxPortSetCurrent(saved);
}

// ---- The fatal message ----

// The message shows until a click and the process then ends with status 70; a host that has quit
// ends the wait as a click does. The message reaches the standard output too, cut to 255
// characters. (The tests' main keeps the runtime's raising form as the fatal-message service.)
TEST(FatalMessageDeathTest, ShowsTheMessageAndEndsTheProcess) {
    // In this style the child runs the test program anew instead of continuing from a fork, so
    // threads already started in the parent do not matter.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The click is queued before the call because showFatalWindow does not return. The empty
    // pattern accepts any error output, so the exit status decides.
    EXPECT_EXIT(
        {
            TbxHeadlessHost host(TbxHeadlessClock::Stepped);
            TbxHostInstall(&host);
            host.click(150, 100);
            showFatalWindow("Invalid class 1000");
        },
        testing::ExitedWithCode(kFatalExitStatus), "");
    // No click is queued here, so the wait can end only through the host quitting. The 400
    // characters exceed the 255 that are kept.
    EXPECT_EXIT(
        {
            TbxHeadlessHost host(TbxHeadlessClock::Stepped);
            host.quitWhenScriptEnds();
            TbxHostInstall(&host);
            showFatalWindow(std::string(400, 'x').c_str());
        },
        testing::ExitedWithCode(kFatalExitStatus), "");
}

}  // namespace

namespace {

// The readers against Python's int(text, 16) and int(text) on 100,000 random texts of the
// characters that matter, with the false cases the readers must refuse, and the 16.16 reader
// against fontTools' strToFixed on decimals of up to four places.
TEST(ItemNumberOracle, ReadersAgreeWithPython) {
    // The process id keeps test runs going on side by side from sharing a file.
    const std::string path = ::testing::TempDir() + "item_numbers_" + std::to_string(getpid()) + ".txt";
    {
        // The stream lives in its own block, so it is flushed and closed before Python opens the
        // file.
        std::ofstream out(path, std::ios::binary);
        // A fixed seed gives the same texts on each run. It must not be 0, since the shifts and
        // exclusive ors below would then yield 0 for ever.
        uint64_t seed = 0x9E3779B97F4A7C15ull;
        const auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        // Besides the digits, both alphabets hold characters the readers must refuse, or accept
        // only in first place. Neither has a tab, which separates the fields of a line.
        const std::string hexAlphabet = "$0123456789abcdefABCDEFgG-x ";
        const std::string intAlphabet = "-0123456789+ a";
        for (int32_t i = 0; i < 100000; ++i) {
            const bool hex = (i & 1) == 0;
            const std::string& alphabet = hex ? hexAlphabet : intAlphabet;
            std::string text;
            // Mostly well-formed texts of up to 12 characters, so that long numbers are tried often.
            const size_t length = next() % 13;
            // Three texts in four are well formed; the rest keep whatever characters were drawn.
            const bool wellFormed = next() % 4 != 0;
            for (size_t k = 0; k < length; ++k) {
                char c = alphabet[next() % alphabet.size()];
                if (wellFormed && !std::isxdigit(static_cast<unsigned char>(c))) c = "0123456789"[next() % 10];
                // The letter a of the integer alphabet passes the hexadecimal test above, so
                // decimal texts need this second one.
                if (!hex && wellFormed && !std::isdigit(static_cast<unsigned char>(c))) c = "0123456789"[next() % 10];
                text += c;
            }
            if (wellFormed && hex && next() % 3 == 0) text.insert(0, "$");
            if (wellFormed && !hex && next() % 3 == 0) text.insert(0, "-");
            // Starts at 0 so that a refused text is written with a defined value.
            int32_t value = 0;
            const bool ok = hex ? readHexText(text.c_str(), value) : readIntegerText(text.c_str(), value);
            out << (hex ? "hex" : "int") << '\t' << text << '\t' << ok << '\t' << value << '\n';
        }
        for (int32_t i = 0; i < 20000; ++i) {
            // Gives -32767 to 32767, and even 32767.9999 stays below the 16.16 maximum, so
            // saturation does not enter the comparison.
            const int32_t whole = static_cast<int32_t>(next() % 65535) - 32767;
            const int32_t places = static_cast<int32_t>(next() % 5);
            std::string text = std::to_string(whole);
            if (places > 0) {
                text += '.';
                for (int32_t k = 0; k < places; ++k) text += static_cast<char>('0' + next() % 10);
            }
            Fixed fixed = 0;
            const bool ok = readFixedText(text.c_str(), '.', fixed);
            out << "fixed" << '\t' << text << '\t' << ok << '\t' << fixedRaw(fixed) << '\n';
        }
        // Edge cases the random texts might miss.
        for (const char* text : {"$1G", "1-2", "100000000", "2147483648", "-2147483649", "$", "-"}) {
            int32_t value = 0;
            // 100000000 has no $ to mark it, yet it matters as hexadecimal, where it needs 33
            // bits; as a decimal it is an ordinary number.
            const bool isHex = text[0] == '$' || std::strcmp(text, "100000000") == 0;
            const bool ok = isHex ? readHexText(text, value) : readIntegerText(text, value);
            out << (isHex ? "hex" : "int") << '\t' << text << '\t' << ok << '\t' << value << '\n';
        }
    }
    const std::string script = std::string(FONTDESK_SOURCE_DIR) + "/tests/framework/number_oracle.py";
    // The quotes keep paths with spaces whole, and both output streams go to the report that the
    // checks below print.
    const std::string command = "/usr/bin/python3 '" + script + "' '" + path + "' > '" + path + ".out' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream report(path + ".out");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    // Both files go before the outcome is examined, so a skip or a failure leaves nothing behind.
    std::remove(path.c_str());
    std::remove((path + ".out").c_str());
    // Exit code 3 is the script's way to ask for a skip, with its output as the reason; another
    // nonzero status fails the test.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << text;
    EXPECT_EQ(status, 0) << text;
}

}  // namespace
