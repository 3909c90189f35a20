// The graphics operators of MGXecutive on the device's current state: transformations with and
// without matrix operands, line attributes and their aliases, gsave and grestore within a run,
// the run scope, and the operators' errors.
#include <gtest/gtest.h>

#include "geometry/math/transform.h"
#include "interpretertesting.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/graphicsops.h"

using pstest::Interpreter;

namespace {

class GraphicsOperators : public ::testing::Test {
protected:
    void SetUp() override {
        gsInitStack(32);
        gsClearLastError();
        resetGraphicsSaveDepth();
        setDefaultMatrix(identityMatrix, false);
    }
    void TearDown() override { gsInitStack(32); }

    // Runs the program in a fresh MGXecutive; answers the stack, the first swallowed error after a
    // slash when there was one.
    static std::string run(const std::string& program, int16_t* ended = nullptr) {
        Interpreter in(cls::MGXecutive);
        const int16_t code = in.run(program);
        if (ended) *ended = code;
        std::string text = in.stack();
        if (Interpreter::firstError()) text += " / " + std::to_string(Interpreter::firstError());
        return text;
    }
};

const char* const kIdentity = "[1.0 0.0 0.0 1.0 0.0 0.0]";

TEST_F(GraphicsOperators, Programs) {
    struct Case {
        const char* program;
        std::string stack;
    };
    const Case cases[] = {
        {"2 3 scale matrix currentmatrix", "[2.0 0.0 0.0 3.0 0.0 0.0]"},
        {"2 3 matrix scale matrix currentmatrix", "[2.0 0.0 0.0 3.0 0.0 0.0] " + std::string(kIdentity)},
        {"10 20 matrix translate", "[1.0 0.0 0.0 1.0 10.0 20.0]"},
        {"10 20 translate 0 0 transform", "10.0 20.0"},
        {"10 20 translate 2 2 scale 1 1 dtransform 1 1 idtransform 12 22 itransform", "2.0 2.0 0.5 0.5 1.0 1.0"},
        {"1 0 [2 0 0 2 5 5] transform matrix currentmatrix", "7.0 5.0 " + std::string(kIdentity)},
        {"[1 0 0 1 3 4] concat [2 0 0 2 0 0] concat matrix currentmatrix", "[2.0 0.0 0.0 2.0 3.0 4.0]"},
        // A matrix operand whose point is missing still leaves the CTM as it was.
        {"[2 0 0 2 0 0] transform", " / 1002"},
        {"[2 0 0 2 0 0] transform matrix currentmatrix", std::string(kIdentity) + " / 1002"},
        {"1 [2 0 0 2 0 0] itransform matrix currentmatrix", std::string(kIdentity) + " / 1002"},
        // The long names and their aliases.
        {"3 setlinewidth currentlinewidth 4 w currentlinewidth", "3.0 4.0"},
        {"2 setlinejoin currentlinejoin 1 j currentlinejoin 2 setlinecap currentlinecap 1 J currentlinecap",
         "2 1 2 1"},
        {"7 setmiterlimit currentmiterlimit 5 M currentmiterlimit", "7.0 5.0"},
        {"0.5 setflat currentflat 2 i currentflat 3 sf cf", "0.5 2.0 3.0"},
        {"gsave 5 w q 6 w Q currentlinewidth grestore currentlinewidth", "5.0 1.0"},
        // Refusals: the device's own rules for attributes raise nothing here.
        {"7 setlinecap currentlinecap", "0"},
        {"grestore", " / 1010"},
        {"gsave grestore grestore", " / 1010"},
        {"[1 0 0 1 0] concat", " / 1003"},
        {"[1 0 0 1 0 (x)] concat", " / 1003"},
        {"matrix pop 5 currentmatrix", " / 1003"},
        {"1 1 [1 0 0 1 0 (x)] transform", " / 1003"},
        {"30 rotate", " / 1005"},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(run(c.program), c.stack) << c.program;
    }
}

TEST_F(GraphicsOperators, RefusalsLeaveTheOperands) {
    Interpreter in(cls::MGXecutive);
    const ObjRef ex = in.get();
    Failure failure{};
    in.run("");
    executivePushInteger(ex, 30);
    EXPECT_FALSE(tryWithFailureFrame([&] { doGraphicsOperator(ex, 14); }, &failure));  // rotate
    EXPECT_EQ(failure.code, kErrOperatorNumber);
    EXPECT_EQ(in.stack(), "30");
    // A five-element array for concat: 1003, and it stays.
    in.run("");
    executivePush(ex, sharedMark());
    for (int i = 0; i < 5; ++i) executivePushInteger(ex, i);
    collectToMark(ex, cls::SharedArray);
    EXPECT_FALSE(tryWithFailureFrame([&] { doGraphicsOperator(ex, 0); }, &failure));
    EXPECT_EQ(failure.code, kErrTypeCheck);
    EXPECT_EQ(in.stack(), "[0 1 2 3 4]");
    EXPECT_FALSE(tryWithFailureFrame([&] { doGraphicsOperator(ex, 24); }, &failure));
    EXPECT_EQ(failure.code, kErrOperatorNumber);
}

TEST_F(GraphicsOperators, MatrixElementsFollowTheRecordsForm) {
    Interpreter in(cls::MGXecutive);
    ASSERT_EQ(in.run("matrix currentmatrix"), 0);
    EXPECT_TRUE(isMemberOf(ObjRef{send(sel::Atom::GetAt, operandAt(in.get(), 0), 0)}, cls::TrellReal));

    TransformRecord tenth = identityMatrixFloat;
    tenth.setFloat(kCoefA, 0.1f);
    updateMatrixFlags(tenth, false);
    gsSetMatrix(tenth);
    ASSERT_EQ(in.run("matrix currentmatrix"), 0);
    const ObjRef a{send(sel::Atom::GetAt, operandAt(in.get(), 0), 0)};
    ASSERT_TRUE(isMemberOf(a, cls::XReal));
    EXPECT_EQ(numberDouble(a), double(0.1f));
}

TEST_F(GraphicsOperators, PlainExecutiveSkipsThemAndMetricsFileEndsTheRun) {
    Interpreter plain;
    EXPECT_EQ(plain.run("2 3 scale 4 w"), 0);
    EXPECT_EQ(plain.stack(), "2 3 4");

    int16_t ended = 0;
    run("1 (x) add ZibMetricsFile 5", &ended);
    EXPECT_EQ(ended, kErrMetricsFile);

    gsMoveTo(fixedFromInt(3), fixedFromInt(4));
    EXPECT_EQ(run("currentpoint"), "3.0 4.0");
}

TEST_F(GraphicsOperators, GsaveRefusesBeforeTheDeviceRunsOut) {
    EXPECT_EQ(run("1 1 40 { pop gsave } for"), " / -1203");
    EXPECT_EQ(graphicsSaveDepth(), 31);
    EXPECT_EQ(gsSaveDepth(), 31);
    EXPECT_EQ(gsLastError(), 0);
    restoreGraphicsSaves();
    EXPECT_EQ(gsSaveDepth(), 0);
}

TEST_F(GraphicsOperators, RunScopePairsSavesAndPutsTheStateBack) {
    TransformRecord scale;
    makeScaleMatrix(scale, fixedFromInt(2), fixedFromInt(2));
    gsSetLineWidth(fixedFromInt(9));
    const std::string deviceDefault = run("matrix defaultmatrix");
    gsSave();  // a state of the caller's drawing code: grestore may not reach it
    {
        GraphicsRunScope scope(scale);
        EXPECT_EQ(run("matrix defaultmatrix 1 1 transform"), "[2.0 0.0 0.0 2.0 0.0 0.0] 2.0 2.0");
        EXPECT_EQ(run("7 w gsave gsave grestore grestore grestore"), " / 1010");
        EXPECT_EQ(run("3 w gsave 4 w gsave"), "");
        EXPECT_EQ(gsSaveDepth(), 4);
    }
    EXPECT_EQ(gsSaveDepth(), 1);
    EXPECT_EQ(gsLineWidth(), fixedFromInt(9));
    TransformRecord ctm;
    gsCurrentMatrix(ctm);
    EXPECT_TRUE(isIdentityTransform(ctm));
    EXPECT_EQ(run("matrix defaultmatrix"), deviceDefault);

    // A device with no room for the scope's own save: nothing of the caller's is restored, and
    // the caller's matrix comes back.
    while (gsCanSave()) gsSave();
    const int32_t full = gsSaveDepth();
    {
        GraphicsRunScope scope(scale);
        EXPECT_EQ(run("gsave 1 1 transform"), "2.0 2.0 / -1203");
    }
    EXPECT_EQ(gsSaveDepth(), full);
    gsCurrentMatrix(ctm);
    EXPECT_TRUE(isIdentityTransform(ctm));
}

}  // namespace
