#include "tests/hinting/hinttesting.h"

#include <cmath>
#include <map>

#include "hinting/model/zones.h"
#include "hinting/truetype/glyphinstructions.h"

using namespace hinttesting;

namespace {

// Runs a program's stack effects: each instruction with the operands it popped, top first.
// Fails the test on an unknown opcode or a stack underflow; records the deepest stack.
struct Step {
    uint8_t op;
    std::vector<int32_t> args;
};
struct Trace {
    std::vector<Step> steps;
    size_t deepest = 0;
    size_t left = 0;
};

Trace simulate(const std::vector<uint8_t>& code) {
    Trace run;
    std::vector<int32_t> stack;
    int32_t loop = 1;
    auto pop = [&](Step& s, int n) {
        for (int k = 0; k < n; ++k) {
            if (stack.empty()) {
                ADD_FAILURE() << "stack underflow at opcode " << int(s.op);
                return;
            }
            s.args.push_back(stack.back());
            stack.pop_back();
        }
    };
    const std::map<uint8_t, std::pair<int, int>> effects = {
        {0x00, {0, 0}}, {0x01, {0, 0}}, {0x08, {2, 0}}, {0x0A, {2, 0}}, {0x0B, {2, 0}}, {0x0E, {0, 0}}, {0x10, {1, 0}}, {0x11, {1, 0}},
        {0x18, {0, 0}}, {0x2B, {1, 0}}, {0x2E, {1, 0}}, {0x2F, {1, 0}}, {0x30, {0, 0}}, {0x31, {0, 0}},
        {0x37, {1, 0}}, {0x3F, {2, 0}}, {0x44, {2, 0}}, {0x45, {1, 1}}, {0x49, {2, 1}}, {0x52, {2, 1}},
        {0x58, {1, 0}}, {0x59, {0, 0}}, {0x61, {2, 1}}, {0x68, {1, 1}}, {0x76, {1, 0}}, {0x85, {1, 0}},
        {0x87, {2, 0}}, {0x8D, {1, 0}}, {0xC4, {1, 0}}, {0xDD, {1, 0}}, {0xFC, {2, 0}}, {0xFD, {2, 0}},
    };
    for (size_t pc = 0; pc < code.size();) {
        const uint8_t op = code[pc++];
        Step s{op, {}};
        if (op == 0x40 || (op >= 0xB0 && op <= 0xB7)) {
            const int n = op == 0x40 ? code[pc++] : op - 0xAF;
            for (int k = 0; k < n; ++k) stack.push_back(code[pc++]);
        } else if (op >= 0xB8 && op <= 0xBF) {
            for (int k = 0; k < op - 0xB7; ++k, pc += 2) stack.push_back(int16_t(code[pc] << 8 | code[pc + 1]));
        } else if (op == 0x17) {
            pop(s, 1);
            loop = s.args.empty() ? 1 : s.args[0];
        } else if (op == 0x3C) {
            pop(s, loop);
            loop = 1;
        } else if (op == 0x38) {
            pop(s, 1 + loop);
            loop = 1;
        } else if (op == 0x58) {
            pop(s, 1);
            if (!s.args.empty() && s.args[0] == 0) {  // skip to EIF
                while (pc < code.size() && code[pc] != 0x59) ++pc;
            }
        } else {
            auto it = effects.find(op);
            if (it == effects.end()) {
                ADD_FAILURE() << "unexpected opcode " << int(op);
                return run;
            }
            pop(s, it->second.first);
            for (int k = 0; k < it->second.second; ++k) stack.push_back(1);
        }
        run.deepest = std::max(run.deepest, stack.size());
        if (!(op == 0x40 || (op >= 0xB0 && op <= 0xBF))) run.steps.push_back(s);
    }
    run.left = stack.size();
    return run;
}

std::vector<Step> stepsOf(const Trace& run, uint8_t op) {
    std::vector<Step> out;
    for (const Step& s : run.steps)
        if (s.op == op) out.push_back(s);
    return out;
}

TEST(TrueTypePrograms, FontProgramIsTheRoundingFunction) {
    TrueTypeWriterState state;
    Retained fpgm(newFontProgram(state));
    const std::vector<uint8_t> expected = {0x40, 0x01, 0x00, 0x2C, 0x76, 0x45, 0x20, 0xB0, 0x03, 0x25,
                                           0x45, 0x23, 0x61, 0x68, 0x18, 0x23, 0x68, 0x60, 0x44, 0x2D};
    EXPECT_EQ(programBytes(fpgm.get()), expected);
    EXPECT_EQ(state.maxSizeOfInstructions, 20);
}

TEST(TrueTypePrograms, ControlValueProgramScanTypeAndRounding) {
    struct Case {
        int32_t options;
        int32_t scanType;  // -1: no program
    };
    for (const Case& c : {Case{0x4, -1}, Case{0x5, 1}, Case{0x8, 0}, Case{0x2, 2}}) {
        TrueTypeWriterState state;
        state.instructionOptions = c.options;
        Retained prep(newControlValueProgram(state));
        if (c.scanType < 0) {
            EXPECT_EQ(prep.get(), kNullObject);
            continue;
        }
        const Trace run = simulate(programBytes(prep.get()));
        ASSERT_GE(run.steps.size(), 2u);
        EXPECT_EQ(run.steps[0].op, 0x8D);
        EXPECT_EQ(run.steps[0].args, std::vector<int32_t>{c.scanType});
        EXPECT_EQ(run.steps[1].op, 0x85);
        EXPECT_EQ(run.steps[1].args, std::vector<int32_t>{511});
    }
    // Zones 0..2 rounded in place; x stems 3..5 keep their distance from stem 3, y stem 6 alone.
    TrueTypeWriterState state;
    state.instructionOptions = 0x1;
    const uint16_t starts[8] = {0, 2, 3, 6, 7, 7, 7, 7};
    std::copy(starts, starts + 8, state.cvtKindStart);
    state.controlValues = {-10, 0, 700, 80, 84, 90, 70};
    Retained prep(newControlValueProgram(state));
    const Trace run = simulate(programBytes(prep.get()));
    std::vector<int32_t> written, calls;
    for (const Step& s : stepsOf(run, 0x44)) written.push_back(s.args[1]);
    for (const Step& s : run.steps)
        if (s.op == 0x2B) calls.push_back(s.args[0]);
    EXPECT_EQ(written, (std::vector<int32_t>{0, 1, 2, 3, 6}));
    EXPECT_EQ(calls, (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(run.left, 3u * 2);  // what each CALL hands the function (not run here)
    EXPECT_LE(run.deepest, state.maxStackElements + 8u);
}

// A collected list of 255 bytes is one NPUSHB block; 257 take two, the full one first.
TEST(TrueTypePrograms, OperandBlocksHoldAtMost255Bytes) {
    for (int32_t zones : {127, 128}) {
        TrueTypeWriterState state;
        state.instructionOptions = 0x2;
        for (int32_t k = 2; k < 8; ++k) state.cvtKindStart[k] = static_cast<uint16_t>(zones);
        state.controlValues.assign(static_cast<size_t>(zones), 0);
        Retained prep(newControlValueProgram(state));
        const std::vector<uint8_t> bytes = programBytes(prep.get());
        const int32_t collected = 1 + 2 * zones;  // the scan type, each zone's index twice
        const int32_t instructions = 1 + 4 + 3 * zones;
        ASSERT_EQ(bytes[0], 0x40);
        EXPECT_EQ(bytes[1], 255);
        if (zones == 127) {
            EXPECT_EQ(int32_t(bytes.size()), instructions + 257);
        } else {
            EXPECT_EQ(int32_t(bytes.size()), instructions + 2 * 2 + collected);
            EXPECT_EQ(bytes[2 + 255], 0x40);
            EXPECT_EQ(bytes[2 + 256], collected - 255);
        }
        EXPECT_EQ(bytes[bytes.size() - 5 * 0 - 1], 0x44);
        const Trace run = simulate(bytes);
        EXPECT_EQ(run.left, 0u);
        EXPECT_EQ(state.maxStackElements, collected + 2);  // 511 is a word
    }
}

// The glyph of a vertical bar in user units (em 1000, internal em 125): x 100..180, y 0..700,
// drawn clockwise, with an x stem and the zones at its bottom and top.
struct BarGlyph {
    Retained font{newOutlineFont()};
    ObjRef character = polygonCharacter(font.get(), 'I', {{12.5, 0}, {12.5, 87.5}, {22.5, 87.5}, {22.5, 0}});
    TrueTypeGlyph glyph;
    TrueTypeWriterState state;
    BarGlyph() {
        glyph.contourEnds = {3};
        for (auto [x, y] : {std::pair{100, 0}, {100, 700}, {180, 700}, {180, 0}})
            glyph.points.push_back({kPointOnCurve, int16_t(x), int16_t(y)});
        markGlyphPointFeatures(glyph);
        ObjRef zones = fontZones(font.get());
        BlueZoneRecord base{kZoneBaseline, U(-1.5), 0}, top{kZoneTop, U(87.5), U(89)};
        insertBlueZone(zones, &base);
        insertBlueZone(zones, &top);
        ObjRef set = tagObject(character, tag::Hints);
        addHintOrdered(hintList(set, 0), kNullObject, 0, stem(12.5, 22.5, kHintEdgesX));
        state.font = font.get();
        state.instructionOptions = 0x3;
        state.controlValues = {-6, 706, 80};
        const uint16_t starts[8] = {0, 1, 2, 3, 3, 3, 3, 3};
        std::copy(starts, starts + 8, state.cvtKindStart);
    }
};

TEST(TrueTypeGlyphs, PointFeaturesMarkTopsAndBottomsOfClockwiseContours) {
    BarGlyph bar;
    std::vector<uint16_t> yExtremes;
    for (const GlyphPoint& p : bar.glyph.points) yExtremes.push_back(p.flags & 0x0600);
    EXPECT_EQ(yExtremes, (std::vector<uint16_t>{0x400, 0x200, 0x200, 0x400}));
    EXPECT_TRUE(bar.glyph.points[0].flags & 0x4000);  // ends a vertical side
    EXPECT_TRUE(bar.glyph.points[0].flags & 0x2000);  // and a horizontal one
}

TEST(TrueTypeGlyphs, ZonesStemsAndTheSideBearingStep) {
    BarGlyph bar;
    Retained program(newGlyphProgram(bar.glyph, bar.character, bar.state));
    ASSERT_NE(program.get(), kNullObject);
    const Trace run = simulate(programBytes(program.get()));
    const auto miap = stepsOf(run, 0x3F);
    ASSERT_EQ(miap.size(), 2u);
    EXPECT_EQ(miap[0].args, (std::vector<int32_t>{0, 0}));  // cvt 0, point 0 (bottom)
    EXPECT_EQ(miap[1].args, (std::vector<int32_t>{1, 1}));  // cvt 1, point 1 (top)
    const auto mirp = stepsOf(run, 0xFD);
    ASSERT_EQ(mirp.size(), 1u);
    EXPECT_EQ(mirp[0].args[0], 2);  // the x stem's control value
    EXPECT_EQ(stepsOf(run, 0x58).size(), 1u);  // the side-bearing IF is there
    EXPECT_EQ(run.steps.back().op, 0x59);
    EXPECT_LE(run.deepest, bar.state.maxStackElements);
    for (const GlyphPoint& p : bar.glyph.points) EXPECT_EQ(p.flags & 0x1800, 0x1800);
}

// Without a control value of the kind a stem needs, the edge keeps its drawn distance.
TEST(TrueTypeGlyphs, AnEmptyKindGivesADistanceInsteadOfAControlValue) {
    BarGlyph bar;
    bar.state.controlValues = {-6, 706};
    std::fill(bar.state.cvtKindStart + 2, bar.state.cvtKindStart + 8, uint16_t(2));
    Retained program(newGlyphProgram(bar.glyph, bar.character, bar.state));
    const Trace run = simulate(programBytes(program.get()));
    EXPECT_TRUE(stepsOf(run, 0xFD).empty());
    for (const Step& s : run.steps)
        for (int32_t v : s.args) EXPECT_NE(v, -1);
    EXPECT_EQ(stepsOf(run, 0xDD).size(), 1u);
}

TEST(TrueTypeGlyphs, WhichGlyphsGetNoProgram) {
    BarGlyph bar;
    bar.state.instructionOptions = 0x4;
    EXPECT_EQ(newGlyphProgram(bar.glyph, bar.character, bar.state), kNullObject);
    // Nine contours with automatic hints: none; with hand-made hints: a program.
    BarGlyph many;
    TrueTypeGlyph nine;
    for (int c = 0; c < 9; ++c) {
        for (auto [x, y] : {std::pair{0, 0}, {0, 10}, {10, 10}, {10, 0}})
            nine.points.push_back({kPointOnCurve, int16_t(x + 20 * c), int16_t(y)});
        nine.contourEnds.push_back(uint16_t(nine.points.size() - 1));
    }
    send(sel::CharHint::SetOrigin, tagObject(many.character, tag::Hints), kOriginAutomatic);
    EXPECT_EQ(newGlyphProgram(nine, many.character, many.state), kNullObject);
    send(sel::CharHint::SetOrigin, tagObject(many.character, tag::Hints), kOriginHandMade);
    Retained hand(newGlyphProgram(nine, many.character, many.state));
    EXPECT_NE(hand.get(), kNullObject);
    // One point, or the same point leftmost and rightmost: no side-bearing step.
    TrueTypeGlyph one;
    one.contourEnds = {0};
    one.points = {{kPointOnCurve, 5, 5}};
    EXPECT_EQ(newGlyphProgram(one, many.character, many.state), kNullObject);
    TrueTypeGlyph spike;
    spike.contourEnds = {1};
    spike.points = {{kPointOnCurve, 5, 0}, {kPointOnCurve, 5, 100}};
    Retained p(newGlyphProgram(spike, kNullObject, many.state));
    EXPECT_TRUE(stepsOf(simulate(programBytes(p.get())), 0x58).empty());
}

// Three vertical stems with equal outer widths and a centred middle go as one group.
TEST(TrueTypeGlyphs, ThreeStemsAreInstructedAsAGroup) {
    struct Case {
        double middle, rightWidth;
        bool grouped;
    };
    for (const Case& c : {Case{310, 80, true}, Case{310, 82, false}, Case{300, 80, false}}) {
        Retained font(newOutlineFont());
        ObjRef ch = characterOf(font.get(), 'm');
        ObjRef list = hintList(tagObject(ch, tag::Hints), 0);
        TrueTypeGlyph glyph;
        for (auto [pos, width] : {std::pair{100.0, 80.0}, {c.middle, 60.0}, {500.0, c.rightWidth}}) {
            addHintOrdered(list, kNullObject, 0, stem(pos / 8, (pos + width) / 8, kHintEdgesX));
            for (auto [x, y] : {std::pair{pos, 0.0}, {pos, 500.0}, {pos + width, 500.0}, {pos + width, 0.0}})
                glyph.points.push_back({kPointOnCurve, int16_t(x), int16_t(y)});
            glyph.contourEnds.push_back(uint16_t(glyph.points.size() - 1));
        }
        markGlyphPointFeatures(glyph);
        TrueTypeWriterState state;
        state.font = font.get();
        state.instructionOptions = 0x1;
        state.controlValues = {60, 80};
        const uint16_t starts[8] = {0, 0, 0, 2, 2, 2, 2, 2};
        std::copy(starts, starts + 8, state.cvtKindStart);
        Retained program(newGlyphProgram(glyph, ch, state));
        const Trace run = simulate(programBytes(program.get()));
        EXPECT_EQ(stepsOf(run, 0xDD).size() == 2, c.grouped) << c.middle << " " << c.rightWidth;
    }
}

// A diagonal's vectors come from the outline as drawn, pushed as 2.14 components, so the moves
// of the zone and stem passes cannot turn them; and no freedom vector runs within 10 degrees of
// the diagonal edge, counting across the wrap: an outline leaving at 2 degrees is 4 degrees off
// an edge at 178 and would move its point without bound across the edge.
TEST(TrueTypeGlyphs, DiagonalVectorsComeFromTheOutline) {
    Retained font(newOutlineFont());
    ObjRef ch = characterOf(font.get(), 'z');
    TrueTypeGlyph glyph;
    for (auto [x, y] : {std::pair{1000, 0}, {0, 35}, {400, 49}, {1000, 20}})
        glyph.points.push_back({kPointOnCurve, int16_t(x), int16_t(y)});
    glyph.contourEnds = {3};
    markGlyphPointFeatures(glyph);
    addHintOrdered(hintList(tagObject(ch, tag::Hints), 4), kNullObject, 0,
                   diagonal({1000 / 8.0, 0, 0, 35 / 8.0, 400 / 8.0, 49 / 8.0, 1000 / 8.0, 20 / 8.0}));
    TrueTypeWriterState state;
    state.font = font.get();
    state.instructionOptions = 0x1;
    state.controlValues = {20};
    const uint16_t starts[8] = {0, 0, 0, 0, 0, 1, 1, 1};
    std::copy(starts, starts + 8, state.cvtKindStart);
    Retained program(newGlyphProgram(glyph, ch, state));
    const Trace run = simulate(programBytes(program.get()));
    EXPECT_TRUE(stepsOf(run, 0x87).empty());  // no projection from the points' current positions
    EXPECT_TRUE(stepsOf(run, 0x08).empty());  // nor freedom
    const std::vector<Step> projections = stepsOf(run, 0x0A);
    ASSERT_EQ(projections.size(), 1u);
    // At right angles to (-1000, 35), popped y first.
    EXPECT_EQ(projections[0].args, (std::vector<int32_t>{-16374, -573}));
    const double px = projections[0].args[1] / 16384.0, py = projections[0].args[0] / 16384.0;
    const std::vector<Step> freedoms = stepsOf(run, 0x0B);
    EXPECT_EQ(freedoms.size() + stepsOf(run, 0x0E).size(), 3u);  // for p2, p4 and p3
    for (const Step& f : freedoms)
        EXPECT_GE(std::fabs(f.args[1] / 16384.0 * px + f.args[0] / 16384.0 * py), std::sin(10 * M_PI / 180))
            << f.args[1] << "," << f.args[0];
}

}  // namespace
