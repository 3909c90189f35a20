// Paint styles drawing characters on the recording canvas: the order of fill, hooks and stroke,
// the stroke settings, references in their own style and placement, the state kept on failure
// and through reference loops; the painted bounds and the cache-device test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fontmodel/characters/style.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "runtime/core/failure.h"
#include "fontmodel/model/tagged.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/devicetesting.h"

namespace {

using namespace fonttesting;

// Builds a 16.16 value from a double, truncating toward zero: U(0.5) is raw 0x8000.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

// Each op number indexes the string, so 0 is Z, 1 is M, 2 is L and 3 is C; a closed triangle reads
// MLLZ.
std::string opsText(const std::vector<PathEntry>& path) {
    std::string s;
    for (const PathEntry& e : path) s += "ZMLC"[e.op];
    return s;
}

ObjRef styleOf(ObjRef character) { return characterStyle(character); }

// Gives the character a new style under its Style tag. The fixed 1 and 2 are the line join and
// line cap, which the first drawing test reads back from the graphics state. A negative width
// leaves the width already in force.
void setStyle(ObjRef character, int32_t fillMode, double fillGray, bool stroke, double strokeGray, double width) {
    ObjRef style =
        sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, fillMode, U(fillGray), stroke, U(strokeGray), 1, 2, U(width));
    putNewObject(character, tag::Style, 0, style);
}

// Makes a member that stands for another character of the font by its code. The code need not
// exist, which the cache test uses, and a null matrix means no placement of its own.
ObjRef referenceTo(ObjRef font, int32_t code, const TransformRecord* matrix = nullptr) {
    return sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font, matrix, code);
}

TransformRecord translation(double tx, double ty) {
    TransformRecord m = identityMatrix;
    m.setFixed(kCoefTx, U(tx));
    // The flags are recomputed after both coefficients are written, so that they describe the
    // finished matrix.
    m.setFixed(kCoefTy, U(ty));
    updateMatrixFlags(m, true);
    return m;
}

// The drawing hooks of the program's table, logged. The table is filled afresh before paths are
// appended, so the hooks go in where it is filled.
std::vector<std::string>* gHookLog = nullptr;
// Held in a global because the replacement below must convert to a plain function pointer, so its
// lambda can't capture anything.
void (*gFillTable)(DrawOps&) = nullptr;
// Swaps the device's table filler for one that runs the saved filler and then overrides the two
// item hooks. It works through two globals, so one instance at a time may be alive.
class HookLog {
public:
    HookLog() : fSaved(graphicsDevice()) {
        gHookLog = &log;
        gFillTable = fSaved.initDrawOps;
        graphicsDevice().initDrawOps = [](DrawOps& table) {
            gFillTable(table);
            table.beginItem = [](ObjRef, int32_t) { gHookLog->push_back("begin"); };
            table.endItem = [](ObjRef, int32_t) { gHookLog->push_back("end"); };
        };
        // Fills the current table at once, so the hooks are in place even before the next refill.
        graphicsDevice().initDrawOps(*graphicsDevice().drawOps);
    }
    // The saved seam goes back first and its own filler then rewrites the table, which takes the
    // logging hooks out. The log pointer is cleared last, when the table no longer holds a hook
    // that would write through it.
    ~HookLog() {
        graphicsDevice() = fSaved;
        fSaved.initDrawOps(*fSaved.drawOps);
        gHookLog = nullptr;
    }
    std::vector<std::string> log;

private:
    GraphicsDeviceSeam fSaved;
};

// Gives each test a fresh outline font on top of the recording device, so styles and characters
// put in by one test don't reach the next.
class Styles : public DeviceFixture {
protected:
    void SetUp() override {
        DeviceFixture::SetUp();
        font = Retained(newOutlineFont());
    }
    Retained font;
};

// ---- Drawing ----

TEST_F(Styles, DrawCharacterFillsThenStrokesAfterTheLastContour) {
    ObjRef a = squareCharacter(font.get(), 'A', 10, 10, 50);
    // The triangle reaches x 150 while the square ends at 60, so the painted box below shows that
    // both contours were counted.
    editingtesting::addMember(outlineOf(a), editingtesting::polygonContour({{100, 10}, {100, 60}, {150, 10}}));
    setStyle(a, 1, 0.5, true, 0.25, 3);
    HookLog hooks;
    FixedRect box;
    send(sel::ZibStyle::DrawCharacter, styleOf(a), a, &box, false);

    ASSERT_EQ(recordsOf(CanvasOp::Fill).size(), 1u);
    const CanvasRecord fill = recordsOf(CanvasOp::Fill)[0];
    EXPECT_EQ(fill.rule, 1);  // even-odd
    EXPECT_EQ(opsText(fill.path), "MLLLLZMLLLZ");  // each contour closed by repeating its first point
    EXPECT_EQ(fill.colour[0], 0x8080);              // level 128 of 255
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    const CanvasRecord stroke = recordsOf(CanvasOp::Stroke)[0];
    // The stroke path closes with Z alone and does not repeat the first point, unlike the fill
    // path: four points for the square and three for the triangle.
    EXPECT_EQ(opsText(stroke.path), "MLLLZMLLZ");
    EXPECT_EQ(stroke.lineWidth, U(3));
    EXPECT_EQ(gsCurrentLineCap(), 2);
    EXPECT_EQ(gsCurrentLineJoin(), 1);
    // The hooks bracket the character once, not once for each of its two contours.
    EXPECT_EQ(hooks.log, (std::vector<std::string>{"begin", "end"}));
    // The stroke's pen is the stroke gray.
    const std::vector<CanvasRecord> pens = recordsOf(CanvasOp::ApplyPen);
    ASSERT_GE(pens.size(), 1u);
    // The stroke gray reaches the pen without the rounding to 255 levels seen in the fill: 0.25 of
    // 65536 is 0x4000, where a repeated byte would give 0x4040.
    EXPECT_EQ(pens.back().colour[0], 0x4000);
    EXPECT_EQ(box.xmin, U(10));
    EXPECT_EQ(box.xmax, U(150));
    // Whatever saves the drawing made have been undone by matching restores.
    EXPECT_EQ(gsSaveDepth(), 0);
}

TEST_F(Styles, FillModesAndTheKeptLineWidth) {
    struct Case {
        int32_t fillMode;
        bool stroke;
        double width;
        size_t fills;
        int32_t rule;
        Fixed strokeWidth;  // 0: no stroke
    } cases[] = {
        {0, false, 0, 1, 0, 0},  // non-zero winding
        {1, false, 0, 1, 1, 0},  // even-odd
        {3, false, 0, 1, 1, 0},  // mode 3 fills by the even-odd rule too
        {2, true, 2, 0, 0, U(2)},  // stroked only
        {2, true, -1, 0, 0, U(7)},  // -1.0 keeps the device's width
    };
    for (const Case& c : cases) {
        recording.clear();
        // Sets a width no case asks for, so the last case can tell a kept width of 7 from one set
        // by the style.
        gsSetLineWidth(U(7));
        putFixed(font.get(), tag::StrokeWidth, 0, U(-1));  // the font sets no width either
        // Each case gets its own code and so a new character: A, B, D and C for the first four,
        // and M for the last, since 'A' + 2 + 10 is 'M'.
        ObjRef a = squareCharacter(font.get(), 'A' + c.fillMode + (c.width < 0 ? 10 : 0), 10, 10, 50);
        setStyle(a, c.fillMode, 0, c.stroke, 0, c.width);
        send(sel::ZibStyle::DrawCharacter, styleOf(a), a, nullptr, false);
        ASSERT_EQ(recordsOf(CanvasOp::Fill).size(), c.fills) << c.fillMode;
        // Fill mode 2 records no fill, so there is no first record to look at.
        if (c.fills) {
            EXPECT_EQ(recordsOf(CanvasOp::Fill)[0].rule, c.rule) << c.fillMode;
        }
        ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), c.strokeWidth != 0 ? 1u : 0u) << c.fillMode;
        if (c.strokeWidth != 0) {
            EXPECT_EQ(recordsOf(CanvasOp::Stroke)[0].lineWidth, c.strokeWidth) << c.width;
        }
    }
}

TEST_F(Styles, TheFontsStrokeWidthIsSetBeforeTheOutline) {
    putFixed(font.get(), tag::StrokeWidth, 0, U(4));
    ObjRef a = squareCharacter(font.get(), 'A', 10, 10, 50);
    // With -1 the style sets no width, so the 4 put on the font is what the stroke uses.
    setStyle(a, 2, 0, true, 0, -1);
    send(sel::ZibStyle::DrawCharacter, styleOf(a), a, nullptr, false);
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    EXPECT_EQ(recordsOf(CanvasOp::Stroke)[0].lineWidth, U(4));
}

TEST_F(Styles, ReferencesDrawInTheirOwnStyleAndPlacement) {
    ObjRef b = squareCharacter(font.get(), 'B', 0, 0, 10);
    setStyle(b, 2, 0, true, 0, 1);  // stroked, not filled
    ObjRef a = characterOf(font.get(), 'A');
    // With neither fill nor stroke in A's style, anything recorded must come from the style of B.
    setStyle(a, 2, 0, false, 0, 0);  // draws nothing itself
    const TransformRecord shift = translation(100, 50);
    editingtesting::addMember(outlineOf(a), referenceTo(font.get(), 'B', &shift));
    TransformRecord before;
    gsCurrentMatrix(before);

    send(sel::ZibStyle::DrawCharacter, styleOf(a), a, nullptr, false);
    EXPECT_TRUE(recordsOf(CanvasOp::Fill).empty());
    ASSERT_EQ(recordsOf(CanvasOp::Stroke).size(), 1u);
    const CanvasRecord stroke = recordsOf(CanvasOp::Stroke)[0];
    ASSERT_EQ(opsText(stroke.path), "MLLLZ");
    EXPECT_EQ(stroke.path[0].p[0].x, U(100));
    // Canvas y runs downward from 400, so the reference's shift of 50 up puts B's origin at 350.
    EXPECT_EQ(stroke.path[0].p[0].y, U(400 - 50));
    TransformRecord after;
    gsCurrentMatrix(after);
    // The reference's placement is in force just while B is drawn; the matrix afterwards equals
    // the one before.
    EXPECT_TRUE(equalMatrix(before, after));
    EXPECT_EQ(gsSaveDepth(), 0);
}

TEST_F(Styles, TheStateComesBackWhenAReferencedCharacterFails) {
    ObjRef b = squareCharacter(font.get(), 'B', 0, 0, 10);
    ObjRef a = characterOf(font.get(), 'A');
    setStyle(a, 2, 0, false, 0, 0);
    const TransformRecord shift = translation(100, 50);
    editingtesting::addMember(outlineOf(a), referenceTo(font.get(), 'B', &shift));
    CanvasFillServices saved = canvasFillServices();
    // B keeps the style it was made with, so its fill raises while A is being drawn and the
    // reference's shift is applied. That is the point where the state has most to undo.
    canvasFillServices().fillOutlineWithGDI = [](ObjRef, Fixed, bool) { raiseError(kErrOutOfMemory, 0); };
    TransformRecord before;
    gsCurrentMatrix(before);
    Failure failure{};
    EXPECT_FALSE(
        tryWithFailureFrame([&] { send(sel::ZibStyle::DrawCharacter, styleOf(a), a, nullptr, false); }, &failure));
    // The failure frame catches the error, so control gets here and the services are put back
    // before the results are checked.
    canvasFillServices() = saved;
    EXPECT_EQ(failure.code, kErrOutOfMemory);
    EXPECT_EQ(gsSaveDepth(), 0);
    TransformRecord after;
    gsCurrentMatrix(after);
    EXPECT_TRUE(equalMatrix(before, after));
    (void)b;
}

TEST_F(Styles, ReferenceLoopsDrawAndTestWithoutRaising) {
    // A refers to B, B to A; C is a composite holding itself.
    ObjRef a = squareCharacter(font.get(), 'A', 0, 0, 10);
    ObjRef b = squareCharacter(font.get(), 'B', 20, 0, 10);
    editingtesting::addMember(outlineOf(a), referenceTo(font.get(), 'B'));
    editingtesting::addMember(outlineOf(b), referenceTo(font.get(), 'A'));
    ObjRef c = squareCharacter(font.get(), 'C', 0, 0, 10);
    editingtesting::addMember(outlineOf(c), outlineOf(c));
    // A covers a loop through two references, C one through direct membership. Both must end by
    // themselves, still draw something, and leave the save depth at 0.
    for (ObjRef ch : {a, c}) {
        recording.clear();
        EXPECT_TRUE(tryWithFailureFrame([&] {
            send(sel::ZibStyle::DrawCharacter, styleOf(ch), ch, nullptr, false);
            EXPECT_TRUE(fitsCacheDevice(ch));
        }));
        EXPECT_FALSE(recordsOf(CanvasOp::Fill).empty());
        EXPECT_EQ(gsSaveDepth(), 0);
    }
    send(sel::MList::RemoveAllObjects, compositeMembers(outlineOf(c)));  // break the self-hold
}

TEST_F(Styles, FrameCharacterStrokesTheWholeOutlineInTheColourWithGuides) {
    ObjRef a = squareCharacter(font.get(), 'A', 10, 10, 50);
    Retained guides(sendClass(sel::Object::New, cls::Guidelines));
    send(sel::Guidelines::AddGuide, guides.get(), U(30), true);
    send(sel::Object::SetObject, a, tag::Guides, 0, guides.get());
    const RgbColor16 red{0xFFFF, 0, 0};
    FixedRect box;
    // The caller's colour is used in place of the style's grays, and the outline is stroked
    // without being filled.
    send(sel::ZibStyle::FrameCharacter, styleOf(a), a, &red, &box);
    EXPECT_TRUE(recordsOf(CanvasOp::Fill).empty());
    const std::vector<CanvasRecord> strokes = recordsOf(CanvasOp::Stroke);
    ASSERT_EQ(strokes.size(), 2u);  // the outline, then the guide
    EXPECT_EQ(opsText(strokes[0].path), "MLLLZ");
    const std::vector<CanvasRecord> pens = recordsOf(CanvasOp::ApplyPen);
    ASSERT_FALSE(pens.empty());
    EXPECT_EQ(pens.front().colour[0], 0xFFFF);
    EXPECT_EQ(pens.front().colour[1], 0);
    // The guide runs from -1000 to 1000 along its length.
    EXPECT_EQ(box.xmin, U(-1000));
    EXPECT_EQ(box.xmax, U(1000));
    // The guide at height 30 lies between the square's 10 and 60, so it widens the box in x and
    // leaves y alone.
    EXPECT_EQ(box.ymin, U(10));
    EXPECT_EQ(box.ymax, U(60));
}

// ---- Bounds and the cache test ----

TEST_F(Styles, PaintedBoundsGrowByAPositiveStrokeWidth) {
    // The box grows by the whole width on each side, not by half of it: width 2 turns 10 to 60
    // into 8 to 62. Zero, negative or unstroked widths add nothing.
    struct Case {
        bool stroke;
        double width;
        double grow;
    } cases[] = {{true, 2, 2}, {true, 0, 0}, {true, -1, 0}, {false, 2, 0}};
    ObjRef a = squareCharacter(font.get(), 'A', 10, 20, 50);
    for (const Case& c : cases) {
        setStyle(a, 0, 0, c.stroke, 0, c.width);
        FixedRect box;
        // A null style means the character's own style is used.
        styledCharacterBounds(kNullObject, a, &box);
        EXPECT_EQ(box.xmin, U(10 - c.grow)) << c.width;
        EXPECT_EQ(box.ymin, U(20 - c.grow)) << c.width;
        EXPECT_EQ(box.xmax, U(60 + c.grow)) << c.width;
        EXPECT_EQ(box.ymax, U(70 + c.grow)) << c.width;
    }
    // A style given in place of the character's own.
    Retained wide(sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, 0, 0, true, 0, 0, 0, U(5)));
    FixedRect box;
    styledCharacterBounds(wide.get(), a, &box);
    EXPECT_EQ(box.xmin, U(5));
}

TEST_F(Styles, CacheDeviceTest) {
    // Gray counts against the cache device when that paint is actually used: a gray fill in mode
    // 2, or a stroke gray with the stroke off, still fits.
    struct Case {
        const char* what;
        int32_t fillMode;
        double fillGray;
        bool stroke;
        double strokeGray;
        bool fits;
    } cases[] = {
        {"black fill", 0, 0, false, 0, true},
        {"gray fill", 0, 0.5, false, 0, false},
        {"gray fill, not filled", 2, 0.5, false, 0, true},
        {"gray stroke", 2, 0, true, 0.5, false},
        {"gray stroke, not stroked", 0, 0, false, 0.5, true},
    };
    ObjRef b = squareCharacter(font.get(), 'B', 0, 0, 10);
    ObjRef a = characterOf(font.get(), 'A');
    editingtesting::addMember(outlineOf(a), referenceTo(font.get(), 'B'));
    editingtesting::addMember(outlineOf(a), referenceTo(font.get(), 'Z'));  // missing: passes
    for (const Case& c : cases) {
        setStyle(b, c.fillMode, c.fillGray, c.stroke, c.strokeGray, 1);
        EXPECT_EQ(fitsCacheDevice(b), c.fits) << c.what;
        // A's own style does not change between cases, so its answer follows B's and shows that
        // the test looks through references.
        EXPECT_EQ(fitsCacheDevice(a), c.fits) << c.what << " (through a reference)";
    }
    EXPECT_TRUE(fitsCacheDevice(kNullObject));
}

}  // namespace
