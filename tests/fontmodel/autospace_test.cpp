// Automatic spacing: the width vote over collected kerning amounts, the shape, digit and space
// passes, the error path and the command through dialog 151.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/spacing/autospace.h"
#include "fontmodel/model/tagged.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/fixedtesting.h"
#include "tests/support/scriptedprogress.h"

namespace {

using namespace fonttesting;

// The vote's list over the amounts with the window, sorted as spaceFromCollectedKerns sorts it.
Retained voteList(std::initializer_list<double> amounts, double window) {
    Retained list(sendClass(sel::Object::New, cls::FLArray));
    for (double a : amounts) {
        send(sel::FLArray::AddCandidate, list.get(), U(a - window), int32_t{2});
        send(sel::FLArray::AddCandidate, list.get(), U(a), int32_t{0});
        send(sel::FLArray::AddCandidate, list.get(), U(a + window), int32_t{1});
    }
    send(sel::Array::Sort, list.get(), int32_t{0});
    send(sel::FLArray::CountNeighbours, list.get(), U(window));
    send(sel::Array::Sort, list.get(), int32_t{1});
    return list;
}

TEST(SpacingVote, NeighboursAndTheWidthPicked) {
    // Three amounts agree on -2, one says 5: the first candidate is an agreed amount.
    Retained list = voteList({5, -2, -2, -2}, 0.5);
    const std::vector<SpacingCandidate> all = spacingCandidates(list.get());
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[0].candidateKind, 0);
    EXPECT_EQ(all[0].candidateValue, U(-2));
    EXPECT_EQ(all[0].neighbourCount, 3);
    EXPECT_EQ(all[0].neighboursAtOrBelow, 3);
    EXPECT_EQ(all[0].windowLow, U(-2));
    EXPECT_EQ(all[0].windowHigh, U(-2));
    const struct {
        std::initializer_list<double> amounts;
        double width, rightEdge;
        Fixed fraction;
        double expected;
    } cases[] = {
        {{5, -2, -2, -2}, 20, 10, 0, 18},  // the agreed amount moves the width
        {{-2}, 10, 9.5, 0, 9.5},  // never below the ink's right edge
        {{-2}, 10, 9.5, kOverlapFraction, 9.5 - 9.5 / 15},  // less a fifteenth with overlap
        {{-5}, 1, -1, 0, 1},  // every width would be <= 0: unchanged
        {{3, 3.25}, 10, 5, 0, 13.125},  // the middle of the window's amounts
    };
    for (const auto& c : cases) {
        Retained l = voteList(c.amounts, 0.5);
        Fixed change = 0;
        const Fixed w = pickSpacingWidth(l.get(), U(c.width), U(c.rightEdge), &change, c.fraction);
        EXPECT_NEAR(units(w), c.expected, 1e-3) << c.width << " " << c.rightEdge;
        EXPECT_EQ(change, w - U(c.width));
    }
}

// A font of squares at 125 units per em; the target at 50 % is 12.5 units.
struct Spacing : ::testing::Test {
    Retained font{newOutlineFont()};
    uint8_t settings[kAutoSpaceSettingsSize];
    Spacing() {
        putLong(font.get(), tag::CodeCount, 0, 256);
        setDefaultAutoSpaceSettings(settings);
        setSettingsShort(settings, akset::Mode, akset::OwnMode);
        setSettingsShort(settings, akset::LeftSet, 9 + 2);
        setSettingsShort(settings, akset::RightSet, 15 + 2);
    }
    ObjRef square(int32_t code, double x, double size, double width) {
        ObjRef ch = size > 0 ? squareCharacter(font.get(), code, x, 0, size) : characterOf(font.get(), code);
        putFixed(ch, tag::Width, 0, U(width));
        return ch;
    }
    double width(int32_t code) { return units(tagFixed(characterOf(font.get(), code, false), tag::Width)); }
    void sets(const char* left, const char* right) {
        setSettingsText(settings, akset::LeftText, left);
        setSettingsText(settings, akset::RightText, right);
    }
    void run() {
        AutoKernRun kern;
        initAutoKernState(kern.state, font.get());
        runAutoSpace(kern.state, settings);
    }
    bool anyMarked() {
        for (int32_t code = 0; code < 256; ++code) {
            const ObjRef ch = characterOf(font.get(), code, false);
            if (ch != kNullObject && (tagLong(ch, tag::StateFlags) & kCharacterChangedMark)) return true;
        }
        return false;
    }
};

TEST_F(Spacing, WidthsFollowTheGapToTheTarget) {
    // 'n' alone: its gap to itself is 1 unit (ink 0..10, width 11), the amount 11.5; the vote
    // widens it by that much.
    const struct {
        int16_t signs;
        bool sideBearings;
        double n;
    } cases[] = {{3, false, 22.5}, {2, false, 11}, {1, false, 22.5}, {2, true, 11}};
    for (const auto& c : cases) {
        font = Retained(newOutlineFont());
        square('n', 0, 10, 11);
        sets("n", "n");
        setSettingsShort(settings, akset::Signs, c.signs);
        settings[kSpaceSideBearingsOffset] = c.sideBearings;
        run();
        if (c.signs == 2) {
            EXPECT_LE(width('n'), 11);  // narrowing only never widens
        }
        EXPECT_NEAR(width('n'), c.n, 0.01) << c.signs << " " << c.sideBearings;
        EXPECT_FALSE(anyMarked());
    }
}

TEST_F(Spacing, BlankCharactersGetTheSpaceWidth) {
    const struct {
        bool n, i;
        double space;
    } cases[] = {{true, true, 11.0 / 2}, {false, true, 4}, {false, false, 125.0 / 3}};
    for (const auto& c : cases) {
        font = Retained(newOutlineFont());
        putLong(font.get(), tag::CodeCount, 0, 256);
        if (c.n) square('n', 0, 10, 11);
        if (c.i) square('i', 0, 2, 4);
        square(' ', 0, 0, 99);
        sets("' ", "' ");  // the quote makes the blank a character of the set
        settings[akset::Signs] = 3;
        run();
        EXPECT_NEAR(width(' '), c.space, 1e-3) << c.n << c.i;
    }
}

TEST_F(Spacing, DigitsShareOneWidthAfterTheShapePass) {
    square('1', 0, 4, 20);
    square('2', 0, 10, 6);
    sets("12", "x");
    settings[kSpaceSideBearingsOffset] = 1;
    run();
    EXPECT_EQ(width('1'), width('2'));
    // Without the shape pass no digit is counted.
    putFixed(characterOf(font.get(), '1'), tag::Width, 0, U(20));
    settings[kSpaceSideBearingsOffset] = 0;
    run();
    EXPECT_EQ(width('1'), 20);
}

TEST_F(Spacing, CancelledRunClearsItsMarks) {
    for (int32_t c = 'a'; c <= 'z'; ++c) square(c, 0, 10, 11 + (c % 3));
    sets("a-z", "a-z");
    settings[kSpaceSideBearingsOffset] = 1;
    for (int32_t at : {3, 40, 700}) {
        ScriptedProgress progress;
        progress.cancelAtPoll(at);
        AutoKernRun kern;
        initAutoKernState(kern.state, font.get());
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { runAutoSpace(kern.state, settings); }, &failure)) << at;
        EXPECT_EQ(failure.value, kCancelValue);
        EXPECT_FALSE(anyMarked()) << at;
        EXPECT_EQ(progress.depth(), 0);
        EXPECT_FALSE(progress.busyCursor());
        EXPECT_EQ(kern.state.collected, kNullObject);
    }
}

TEST_F(Spacing, CommandThroughDialog) {
    square('n', 0, 10, 11);
    // Cancelled: the widths stay, and without keep the settings are the defaults.
    clearDialogScripts();
    autoSpace(font.get(), settings, false);
    EXPECT_EQ(width('n'), 11);
    EXPECT_EQ(settingsMode(settings), akset::DefaultMode);
    // Default settings: every character against the built-in classes, side bearings off.
    scriptDialog(kAutoSpaceDialog, {DialogStep::lookAt([] {
                                        EXPECT_FALSE(dialogItemShown(7));
                                        EXPECT_TRUE(dialogItemShown(24));
                                    }),
                                    DialogStep::press(1)});
    autoSpace(font.get(), settings, true);
    EXPECT_NEAR(width('n'), 22.5, 0.01);
}

}  // namespace
