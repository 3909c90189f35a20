// Automatic tracing: region edges of images, the fit settings, the per-character step with its
// failure rule, and the dialog's presets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "framework/preferences/preferences.h"
#include "geometry/editing/editinghooks.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "outlineops/operations/autotrace.h"
#include "outlineops/operations/elementops.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "tests/fontmodel/editstesting.h"
#include "tests/geometry/editingtesting.h"
#include "tests/support/scriptedprogress.h"

using namespace chareditstesting;

namespace {

// An image from rows of text, top row first: '#' black.
struct TextImage {
    // One byte for each pixel, row after row, which is the layout PixelImage is given here.
    std::vector<uint8_t> pixels;
    PixelImage image;
    explicit TextImage(const std::vector<std::string>& rows) {
        // There must be at least one row, and all rows must be as long as the first, since the
        // width is taken from that one alone.
        image.height = static_cast<int32_t>(rows.size());
        image.width = static_cast<int32_t>(rows.front().size());
        for (const std::string& row : rows)
            for (char c : row) pixels.push_back(c == '#');
        // Set only after the last push_back, because a growing vector moves its buffer and would
        // leave an earlier pointer dangling.
        image.pixels = pixels.data();
    }
};

// The fit used by the image tests: the loaded base with the default settings applied, so a change
// to either can move their results.
FitParameters normalParameters() {
    FitParameters base{};
    EXPECT_TRUE(loadTraceFitParameters(base));
    return traceFitParameters(base, defaultAutoTraceSettings());
}

// The outcome of one trace: the composite that received the contours, which this struct keeps
// alive, and what traceImage returned.
struct Traced {
    Retained composite;
    bool added = false;
    int32_t contours() const { return send(sel::MList::ObjectCount, compositeMembers(composite.get())); }
    ObjRef contour(int32_t i) const { return objectAt(compositeMembers(composite.get()), i); }
};

// Traces into a new, empty composite with the identity matrix, so contour counts start at zero and
// coordinates are pixel edges.
Traced trace(const TextImage& t) {
    Traced out{Retained(sendClass(sel::Object::New, cls::CompPath))};
    out.added = traceImage(t.image, normalParameters(), identityMatrix, out.composite.get());
    return out;
}

// Specks of one or two pixels yield no contour at all, while a ring yields two, its outer edge and
// its hole. The return value has to agree with the count: true exactly when something was added.
TEST(AutoTraceImage, RegionsAndHolesBecomeContours) {
    struct Case {
        const char* name;
        std::vector<std::string> rows;
        int contours;
    } cases[] = {
        {"single pixel", {"....", ".#..", "...."}, 0},
        {"two pixels", {"....", ".##.", "...."}, 0},
        {"square", {"..........", ".########.", ".########.", ".########.", ".########.", ".########.", ".########.", ".########.", ".........."}, 1},
        {"ring", {"############", "############", "##........##", "##........##", "##........##", "##........##", "##........##", "############", "############"}, 2},
        {"two blocks", {"#####...#####", "#####...#####", "#####...#####", "#####...#####", "#####...#####"}, 2},
    };
    for (const Case& c : cases) {
        const Traced t = trace(TextImage(c.rows));
        EXPECT_EQ(t.contours(), c.contours) << c.name;
        EXPECT_EQ(t.added, c.contours > 0) << c.name;
    }
}

TEST(AutoTraceImage, ASquareLiesOnItsPixelEdgesAndARingsHoleRunsTheOtherWay) {
    std::vector<std::string> rows(20, std::string(30, '#'));
    // Replacing 14 characters from column 8 clears columns 8 to 21, whose outer edges are x 8 and
    // 22; rows 5 to 14 likewise give y 5 and 15. The hole is centred, so its bounds are the same
    // whether y counts from the top or the bottom.
    for (int y = 5; y < 15; ++y) rows[y].replace(8, 14, std::string(14, '.'));
    const Traced t = trace(TextImage(rows));
    ASSERT_EQ(t.contours(), 2);
    // Directions are set before they are compared below. The checks also rely on contour 0 being
    // the outer edge and contour 1 the hole.
    applyCorrectDirections(t.composite.get(), false);
    FixedRect outer, inner;
    pathBounds(t.contour(0), outer);
    pathBounds(t.contour(1), inner);
    // Pixel edges: the image is 30 by 20 with the hole from x 8 to 22 and y 5 to 15.
    const auto near = [](Fixed v, double want) { return std::fabs(fixedRaw(v) / 65536.0 - want) <= 0.25; };
    EXPECT_TRUE(near(outer.xmin, 0) && near(outer.xmax, 30) && near(outer.ymin, 0) && near(outer.ymax, 20))
        << fixedRaw(outer.xmin) / 65536.0 << " " << fixedRaw(outer.xmax) / 65536.0;
    EXPECT_TRUE(near(inner.xmin, 8) && near(inner.xmax, 22) && near(inner.ymin, 5) && near(inner.ymax, 15))
        << fixedRaw(inner.xmin) / 65536.0 << " " << fixedRaw(inner.xmax) / 65536.0 << " " << fixedRaw(inner.ymin) / 65536.0
        << " " << fixedRaw(inner.ymax) / 65536.0;
    EXPECT_NE(send(sel::GenericPath::Direction, t.contour(0)), send(sel::GenericPath::Direction, t.contour(1)));
}

TEST(AutoTraceImage, OversizedImagesAndEdgesAreRefused) {
    // One buffer serves both images; the second uses just its first 3000 bytes.
    std::vector<uint8_t> pixels(4001, 1);
    const PixelImage wide{4001, 1, pixels.data()};
    Retained composite(sendClass(sel::Object::New, cls::CompPath));
    // Stays 0 if no failure is raised, which the check below then reports.
    int32_t code = 0;
    withFailureFrame([&] { traceImage(wide, normalParameters(), identityMatrix, composite.get()); },
                     [&](const Failure& f) { code = f.code; });
    EXPECT_EQ(code, 11500);
    // A one-pixel line 3000 long is fine; its edge has about 6000 points.
    const PixelImage line{3000, 1, pixels.data()};
    // The same composite is used again, so this also shows that tracing works after a refused
    // image.
    EXPECT_TRUE(traceImage(line, normalParameters(), identityMatrix, composite.get()));
}

// The settings in s carry over from one step to the next, while each call starts from the same
// unchanged base. The order of the assignments therefore matters: the overall value is still 10
// when the preset takes over.
TEST(AutoTraceSettings, SlidersAndPresetsSetTheFit) {
    FitParameters base{};
    ASSERT_TRUE(loadTraceFitParameters(base));
    AutoTraceSettings s = defaultAutoTraceSettings();
    // A low overall setting gives a loose fit: the tolerance is 36 at 1 and 9 at 10, and extremes
    // are looked for at 10 but not at 1.
    s.overall = 1;
    FitParameters p = traceFitParameters(base, s);
    EXPECT_EQ(p.fitTolerance, 36);
    EXPECT_EQ(p.mergeDistance, 36);
    EXPECT_EQ(p.cornerAngle, 67);
    EXPECT_EQ(p.findExtremes, 0);
    EXPECT_EQ(p.strokeMode, 0);
    s.overall = 10;
    p = traceFitParameters(base, s);
    EXPECT_EQ(p.fitTolerance, 9);
    EXPECT_EQ(p.extraEffort, 1);
    EXPECT_EQ(p.findExtremes, 1);
    // Separate settings through preset 1: 10, 1, 6, 3, 3 with flags 1, 0.
    s.mode = 5;
    s.preset = 1;
    p = traceFitParameters(base, s);
    // The overall value of 10 gave 9 above, so 36 shows that it no longer counts in this mode.
    EXPECT_EQ(p.fitTolerance, 36);
    EXPECT_EQ(p.penAngle, 0);
    EXPECT_EQ(p.mergeDistance, 34);
    EXPECT_EQ(p.smoothness, 2);
    EXPECT_EQ(p.cornerAngle, 67);
    EXPECT_EQ(p.findExtremes, 0);
    EXPECT_EQ(p.simpleLineTest, 1);
    // Preset 4 keeps the stored values.
    s.preset = 4;
    // Slot 3 drives the smoothness and slot 4 the corner angle. A smaller value in slot 4 means a
    // larger angle: the preset's 3 gave 67, and 1 gives 75.
    s.values[3] = 10;
    s.values[4] = 1;
    p = traceFitParameters(base, s);
    EXPECT_EQ(p.smoothness, 11);
    EXPECT_EQ(p.cornerAngle, 75);
    // The scaled base: set A's distances.
    EXPECT_EQ(p.straightPairLength, 16);
    EXPECT_EQ(p.minAxisLength, 80);
    EXPECT_EQ(p.penAngle, 20);
    // Writing and reading back must keep both a slider value and the preset. The buffer has to be
    // the full record size.
    uint8_t record[kAutoTraceSettingsSize];
    writeAutoTraceSettings(record, s);
    const AutoTraceSettings back = readAutoTraceSettings(record);
    EXPECT_EQ(back.values[3], 10);
    EXPECT_EQ(back.preset, 4);
    // The reset makes the stored record hold its defaults, whatever earlier tests left in the
    // preferences.
    resetPreferences();
    const AutoTraceSettings stored = readAutoTraceSettings(preferenceRecordOf(kPrefAutoTrace));
    EXPECT_EQ(stored.mode, 4);
    EXPECT_EQ(stored.overall, 5);
    EXPECT_EQ(stored.preset, 2);
    EXPECT_EQ(stored.flag2, 1);
}

TEST(AutoTraceImage, SmoothHandlesLineUpAlongInMinusOut) {
    using editingtesting::NodeDesc;
    // Node 1 is smooth with handles (-30, 0) and (0, 40); node 2 is smooth but also selected.
    Retained outline(sendClass(sel::Object::New, cls::CompPath));
    // A node lists its position, its incoming handle, its outgoing handle and its flags, with the
    // handles relative to the node.
    editingtesting::addMember(outline.get(), editingtesting::contour({{0, 0}, {100, 0, -30, 0, 0, 40, kPointSmooth},
                                                                      {100, 100, 0, -10, -20, 0, kPointSmooth | kPointSelected}},
                                                                     true));
    // Alignment keeps the handles' lengths and changes only their directions. Here in minus out
    // has length 50 and unit vector (-0.6, -0.8), so the incoming handle of 30 becomes (-18, -24)
    // and the outgoing one of 40, turned round, becomes (24, 32).
    autotrace::alignSmoothHandles(outline.get());
    const ObjRef path = objectAt(compositeMembers(outline.get()), 0);
    PointRecord n[3];
    send(sel::GenericPath::GetNodePoints, path, 1, n);
    // in - out = (-30, -40): the incoming handle 30 along it, the outgoing 40 against it.
    EXPECT_NEAR(fixedRaw(n[0].x - n[1].x) / 65536.0, -18, 0.01);
    EXPECT_NEAR(fixedRaw(n[0].y - n[1].y) / 65536.0, -24, 0.01);
    EXPECT_NEAR(fixedRaw(n[2].x - n[1].x) / 65536.0, 24, 0.01);
    EXPECT_NEAR(fixedRaw(n[2].y - n[1].y) / 65536.0, 32, 0.01);
    send(sel::GenericPath::GetNodePoints, path, 2, n);
    // The selected node must be left alone. Aligned, its incoming handle of length 10 would follow
    // (20, -10) and its y would be about -4.5 instead of -10.
    EXPECT_EQ(n[0].y - n[1].y, fixedFromInt(-10));
}

class AutoTraceCommand : public EditsFixture {
protected:
    void SetUp() override {
        EditsFixture::SetUp();
        // Saved before any hook is replaced, so that TearDown can put all of them back.
        saved = editorViewHooks();
        current() = this;
        editorViewHooks().applyToSelection = [](ObjRef, CharacterStep step, void* data, int32_t nameIndex) {
            current()->steps.push_back(nameIndex);
            current()->events.push_back("trace");
            // The step works on an edit command made for the character, just as the name index
            // passed in describes it.
            Retained command(sendClass(sel::EDictCommand::NewForCharacter, cls::EDictCommand, current()->ch,
                                       current()->m(), nameIndex));
            // The progress is open while the step runs, which gives the cancelling test something
            // to poll. The destructor closes it when the block is left.
            struct Window {
                Window() { beginProgress(146, 3, 1, 0, 0, 0, 1); }
                ~Window() { endProgress(); }
            } window;
            step(command.get(), data, 0);
            // Reached only when the step returns; a failure inside it skips the commit.
            send(sel::EDictCommand::Commit, command.get());
        };
        editorViewHooks().getEditMode = [](ObjRef) { return current()->editMode; };
        editorViewHooks().focusView = [](ObjRef) { current()->events.push_back("focus"); };
        editorViewHooks().unfocusView = [](ObjRef) { current()->events.push_back("unfocus"); };
    }
    void TearDown() override {
        editorViewHooks() = saved;
        clearDialogScripts();
        resetPreferences();
        current() = nullptr;
    }
    // The hooks are lambdas without captures, so they find the running test through this pointer.
    // It is set in SetUp and cleared once the hooks are restored.
    static AutoTraceCommand*& current() {
        static AutoTraceCommand* c = nullptr;
        return c;
    }
    int32_t members() { return send(sel::MList::ObjectCount, compositeMembers(outline())); }
    // Inks a 6 by 6 block in the first template image (bounds 0..9 by 200..209).
    void inkFirstTemplate() {
        // Columns 2 to 7 and rows 202 to 207 are inked, so the traced edges should lie at x 2 and
        // 8 and y 202 and 208.
        const ObjRef image = objectAt(taggedObjectOf(ch, tag::Pixels, cls::MList), 0);
        for (int y = 202; y < 208; ++y)
            for (int x = 2; x < 8; ++x) setBitmapPixel(image, x, y, true);
    }

    EditorViewHooks saved{};
    // The name index of each step requested; empty means that the command never reached the
    // character.
    std::vector<int32_t> steps;
    std::vector<std::string> events;  // the view's focus and the traces, in order
    // What the getEditMode hook answers: with 0 the traced contours join the outline, with 1 they
    // replace it.
    int32_t editMode = 0;
};

TEST_F(AutoTraceCommand, BlankTemplatesLeaveEvenAReplacedOutlineAsItWas) {
    // Replacing is the harder case: the old outline may go only if the trace has found something
    // to put in its place.
    editMode = 1;
    const int32_t before = members();
    // The script is queued before the command, which shows the dialog and takes its answers from
    // it. Item 1 accepts the dialog.
    scriptDialog(kAutoTraceDialog, {DialogStep::press(1)});
    commandAutoTrace(m());
    EXPECT_EQ(steps, std::vector<int32_t>{kNameAutoTrace});
    EXPECT_EQ(members(), before);
    EXPECT_EQ(events, (std::vector<std::string>{"focus", "trace", "unfocus"}));
}

TEST_F(AutoTraceCommand, TracedContoursReplaceOrJoinTheOutline) {
    inkFirstTemplate();
    const int32_t before = members();
    // Joining comes first and is undone, so the replacing round starts from the same outline. The
    // dialog is scripted anew in each round.
    for (int32_t mode : {0, 1}) {
        editMode = mode;
        scriptDialog(kAutoTraceDialog, {DialogStep::press(1)});
        commandAutoTrace(m());
        if (mode == 0) {
            EXPECT_EQ(members(), before + 1);
            // The traced square is the member not there before.
            bool found = false;
            // All members are searched, so the test does not depend on where the new contour is
            // placed.
            for (int32_t i = 0; i < members(); ++i) {
                FixedRect r;
                pathBounds(objectAt(compositeMembers(outline()), i), r);
                found |= std::fabs(fixedRaw(r.xmin) / 65536.0 - 2) <= 0.25 && std::fabs(fixedRaw(r.ymax) / 65536.0 - 208) <= 0.25 &&
                         std::fabs(fixedRaw(r.xmax) / 65536.0 - 8) <= 0.25 && std::fabs(fixedRaw(r.ymin) / 65536.0 - 202) <= 0.25;
            }
            EXPECT_TRUE(found);
            undo(true);
            EXPECT_EQ(members(), before);
        } else {
            // Whatever the outline held before, only the traced square is left.
            EXPECT_EQ(members(), 1);
        }
    }
}

TEST_F(AutoTraceCommand, ACancelledTraceLeavesTheCharacter) {
    inkFirstTemplate();
    // In replacing mode a trace broken off halfway could cost the old outline, so this is the mode
    // worth cancelling.
    editMode = 1;
    const int32_t before = members();
    ScriptedProgress progress;
    // The third poll cancels, after the command has begun its work, and the cancellation arrives
    // as a failure that the frame below catches.
    progress.cancelAtPoll(3);
    scriptDialog(kAutoTraceDialog, {DialogStep::press(1)});
    bool cancelled = false;
    withFailureFrame([&] { commandAutoTrace(m()); }, [&](const Failure&) { cancelled = true; });
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(members(), before);
    // The view loses its focus on the way out of the failure too.
    EXPECT_EQ(events, (std::vector<std::string>{"focus", "trace", "unfocus"}));
}

TEST_F(AutoTraceCommand, APresetRefillsTheSlidersAndASliderPicksCustom) {
    // Both start at 0, a value neither check accepts, so a look that never ran would be noticed.
    int32_t tolerance = 0, preset = 0;
    // The steps run in order inside the command. Setting item 12 to 3 must make item 16 read 1;
    // changing item 19 by hand afterwards must move item 12 on to 5. The last step leaves through
    // item 2.
    scriptDialog(kAutoTraceDialog, {DialogStep::change(4, 5), DialogStep::change(12, 3),
                                    DialogStep::lookAt([&] { tolerance = readDialogItemValue(16); }),
                                    DialogStep::change(19, 7),
                                    DialogStep::lookAt([&] { preset = readDialogItemValue(12); }), DialogStep::press(2)});
    commandAutoTrace(m());
    EXPECT_EQ(tolerance, 1);
    EXPECT_EQ(preset, 5);
    // Leaving this way requests no trace and does not even focus the view.
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(events.empty());
}

}  // namespace
