// Choosing a multiple-master instance: the weights the font dictionary gives, its checks of the
// dictionary, the design-point weights and the dialog run by script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/dialogs/dialogtoolkit.h"
#include "postscript/multmast/instance.h"
#include "runtime/core/dialogs.h"
#include "runtime/core/failure.h"
#include "tests/postscript/interpretertesting.h"

namespace {

// A font dictionary from PostScript text: the entries of the font, then FontInfo's.
struct FontDictionary {
    // The text opens a dictionary, defines the entries in it and ends with "currentdict end",
    // which leaves the finished dictionary on top of the operand stack, where operandAt(..., 0)
    // reads it. FontInfo is nested the same way: its name is pushed before the inner dictionary
    // opens, so the def after the inner "end" stores it in the outer one. Empty info leaves
    // FontInfo out altogether.
    explicit FontDictionary(const std::string& entries, const std::string& info = "") {
        std::string text = "20 dict begin " + entries;
        if (!info.empty()) text += " /FontInfo 10 dict begin " + info + " currentdict end def";
        text += " currentdict end";
        EXPECT_EQ(interpreter.run(text), 0) << text;
        dictionary = operandAt(interpreter.get(), 0);
    }
    // Kept beside the dictionary because that is a plain reference taken from this interpreter's
    // operand stack; the tests go on reading it after the constructor is done.
    pstest::Interpreter interpreter;
    ObjRef dictionary = kNullObject;
};

// The weights add up to 0.99 on purpose: completing them to one must raise the last from 0.25 to
// 0.26, which tells a completed vector from a merely copied one.
const std::string kFourMasters = "/WeightVector [0.25 0.25 0.24 0.25] def";
// The maps run from 100 to 900 and from 50 to 150, both onto 0 to 1. The positions put the four
// masters at the corners of the square, the first axis changing fastest.
const std::string kTwoAxes =
    "/BlendAxisTypes [/Weight /Width] def /BlendDesignMap [[[100 0][900 1]] [[50 0][150 1]]] def "
    "/BlendDesignPositions [[0 0][1 0][0 1][1 1]] def";

// Turns a raised failure into a value: 0 when the read completes, otherwise the failure's code, so
// that a test can compare either outcome with EXPECT_EQ.
int32_t readCode(ObjRef dictionary, InstanceDesign& design) {
    Failure failure{};
    if (tryWithFailureFrame([&] { readInstanceDesign(dictionary, design); }, &failure)) return 0;
    return failure.code;
}

std::vector<double> asDoubles(const Fixed* weights, int32_t n) {
    std::vector<double> out;
    for (int32_t j = 0; j < n; ++j) out.push_back(fixedToDouble(weights[j]));
    return out;
}

TEST(InstanceDesign, WeightVectorIsCompletedToOneAndAxesAreRead) {
    FontDictionary font(kFourMasters, kTwoAxes);
    InstanceDesign d;
    ASSERT_EQ(readCode(font.dictionary, d), 0);
    EXPECT_EQ(d.masterCount, 4);
    EXPECT_NEAR(fixedToDouble(d.weights[3]), 0.26, 1e-4);
    // Summed in Fixed rather than in doubles, so the total must be one to the last bit, while the
    // single weight above is compared within a tolerance.
    Fixed sum = 0;
    for (int32_t j = 0; j < 4; ++j) sum += d.weights[j];
    EXPECT_EQ(sum, kFixedOne);
    EXPECT_EQ(d.axisCount, 2);
    EXPECT_STREQ(d.axisNames[1], "Width");
    EXPECT_TRUE(d.hasDesignSpace);

    FontDictionary plain(kFourMasters);
    // Read into the same design as before, so the axis count and the design-space flag left by the
    // first font must be reset when FontInfo is missing.
    ASSERT_EQ(readCode(plain.dictionary, d), 0);
    EXPECT_EQ(d.axisCount, 0);
    EXPECT_FALSE(d.hasDesignSpace);
}

TEST(InstanceDesign, UnusableEntriesAreRefusedAsNoType1Font) {
    // One weight more than the sixteen places of the weight arrays used in these tests.
    std::string seventeen = "/WeightVector [";
    for (int i = 0; i < 17; ++i) seventeen += " 0";
    seventeen += "] def";
    struct Case {
        const char* name;
        std::string entries, info;
    } cases[] = {
        {"no weight vector", "/FontName /X def", ""},
        {"empty weight vector", "/WeightVector [] def", ""},
        {"seventeen weights", seventeen, ""},
        {"a weight that is no number", "/WeightVector [0.5 /x] def", ""},
        {"five axes", kFourMasters, "/BlendAxisTypes [/a /b /c /d /e] def"},
        {"a map per axis missing", kFourMasters,
         "/BlendAxisTypes [/Weight /Width] def /BlendDesignMap [[[100 0][900 1]]] def "
         "/BlendDesignPositions [[0 0][1 0][0 1][1 1]] def"},
        {"a pair of three numbers", kFourMasters,
         "/BlendAxisTypes [/Weight /Width] def /BlendDesignMap [[[100 0 1][900 1]] [[50 0][150 1]]] def "
         "/BlendDesignPositions [[0 0][1 0][0 1][1 1]] def"},
        {"positions of three masters", kFourMasters,
         "/BlendAxisTypes [/Weight /Width] def /BlendDesignMap [[[100 0][900 1]] [[50 0][150 1]]] def "
         "/BlendDesignPositions [[0 0][1 0][0 1]] def"},
        {"a position of one axis", kFourMasters,
         "/BlendAxisTypes [/Weight /Width] def /BlendDesignMap [[[100 0][900 1]] [[50 0][150 1]]] def "
         "/BlendDesignPositions [[0 0][1][0 1][1 1]] def"},
    };
    for (const Case& c : cases) {
        FontDictionary font(c.entries, c.info);
        InstanceDesign d;
        // An accepted dictionary gives 0 here, so it fails the comparison just as a wrong error
        // code does.
        EXPECT_EQ(readCode(font.dictionary, d), kErrNotType1Font) << c.name;
    }
}

TEST(InstanceDesign, DesignPointWeights) {
    FontDictionary font(kFourMasters, kTwoAxes);
    InstanceDesign d;
    readInstanceDesign(font.dictionary, d);
    Fixed w[16];
    // The low end of both maps is 0 and 0, the first master's corner, so that master gets the
    // whole weight.
    const int32_t minima[] = {100, 50};
    designPointWeights(d, minima, w);
    EXPECT_EQ(asDoubles(w, 4), (std::vector<double>{1, 0, 0, 0}));
    const int32_t point[] = {300, 125};  // normalised 0.25 and 0.75
    designPointWeights(d, point, w);
    const std::vector<double> weights = asDoubles(w, 4);
    // A weight is the product over the axes of x where the master stands at 1 and of 1 - x where
    // it stands at 0. With x = 0.25 and y = 0.75 the master at [1 0] gets 0.25 * 0.25 = 0.0625 and
    // the one at [0 1] gets 0.75 * 0.75 = 0.5625; the four add up to 1.
    const double expected[] = {0.75 * 0.25, 0.25 * 0.25, 0.75 * 0.75, 0.25 * 0.75};
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(weights[j], expected[j], 1e-4) << j;

    // One axis with a three-point map; a value outside the map keeps the first pair's value;
    // pairs of equal designs give their start.
    FontDictionary three("/WeightVector [0.5 0.5] def",
                         "/BlendAxisTypes [/Weight] def /BlendDesignMap [[[200 0][500 0.6][500 0.7][900 1]]] def "
                         "/BlendDesignPositions [[0][1]] def");
    readInstanceDesign(three.dictionary, d);
    // 350 lies halfway from 200 to 500 and gives 0.3; 700 lies halfway from 500 to 900 and gives
    // 0.7 + 0.5 * 0.3 = 0.85. 500 itself gives 0.6, the end of the lower segment, not 0.7. 1000
    // gives 0 and not 1, since a value above the map also falls back to the first pair.
    struct Case {
        int32_t design;
        double normalised;
    } cases[] = {{200, 0}, {350, 0.3}, {500, 0.6}, {700, 0.85}, {900, 1.0}, {100, 0}, {1000, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(fixedToDouble(normalisedDesignValue(d, 0, c.design)), c.normalised, 1e-4) << c.design;
}

class InstanceDialog : public ::testing::Test {
protected:
    // Cleared on both sides of a test, so that a script one test leaves unplayed cannot drive a
    // dialog of another.
    void SetUp() override { clearDialogScripts(); }
    void TearDown() override { clearDialogScripts(); }
};

TEST_F(InstanceDialog, MasterOrDesignPointOrCancel) {
    FontDictionary font(kFourMasters, kTwoAxes);
    Fixed w[16] = {};
    // The checks in lookAt run while the dialog is open. An axis takes five items from item 10 on:
    // name, slider, value field and two more. Two axes therefore show items up to 19 and hide 20
    // to 29.
    scriptDialog(kInstanceDialog, {DialogStep::lookAt([] {
                                       EXPECT_TRUE(dialogItemShown(9));
                                       EXPECT_TRUE(dialogItemShown(19));
                                       EXPECT_FALSE(dialogItemShown(20));
                                       EXPECT_FALSE(dialogItemShown(29));
                                       char text[64];
                                       readDialogItemText(10, text, sizeof text);
                                       // The name is padded on the left to twenty characters, 14
                                       // blanks and the 6 of "Weight"; the master count below is
                                       // padded to two.
                                       EXPECT_EQ(std::string(text), std::string(14, ' ') + "Weight");
                                       readDialogItemText(5, text, sizeof text);
                                       EXPECT_EQ(std::string(text), " 4");
                                   }),
                                   DialogStep::change(3, 2), DialogStep::press(1)});
    // Item 3 holds the master's number: with 2 entered the dialog answers 2 and gives the second
    // master the whole weight.
    EXPECT_EQ(runMultmastInstanceDialog(w, font.dictionary), 2);
    EXPECT_EQ(asDoubles(w, 4), (std::vector<double>{0, 1, 0, 0}));

    // Moving a slider turns design coordinates on and copies the value into the field.
    scriptDialog(kInstanceDialog, {DialogStep::change(11, 300), DialogStep::lookAt([] {
                                       EXPECT_EQ(readDialogItemValue(9), 1);
                                       EXPECT_EQ(readDialogItemValue(12), 300);
                                   }),
                                   DialogStep::change(17, 125), DialogStep::press(1)});
    EXPECT_EQ(runMultmastInstanceDialog(w, font.dictionary), 1);
    EXPECT_NEAR(fixedToDouble(w[0]), 0.75 * 0.25, 1e-4);
    EXPECT_NEAR(fixedToDouble(w[3]), 0.25 * 0.75, 1e-4);

    // Cancelling answers 0 and leaves the dictionary's completed weights in w: the last is 0.26
    // again, not the 0.1875 of the design point chosen before. No description of the three dialogs
    // may stay open.
    scriptDialog(kInstanceDialog, {DialogStep::press(2)});
    EXPECT_EQ(runMultmastInstanceDialog(w, font.dictionary), 0);
    EXPECT_NEAR(fixedToDouble(w[3]), 0.26, 1e-4);
    EXPECT_EQ(openDialogDescriptions(), 0);
}

TEST_F(InstanceDialog, WithoutDesignArraysOnlyMastersAndLongNamesKeepTheirLength) {
    // The axis has a name but neither map nor positions, so its row is shown while item 9, the
    // switch to design coordinates, stays hidden. The name is longer than the twenty-character
    // padding and must not be cut.
    FontDictionary font("/WeightVector [0.5 0.5] def", "/BlendAxisTypes [/AVeryLongAxisNameOf25Chars] def");
    Fixed w[16] = {};
    scriptDialog(kInstanceDialog, {DialogStep::lookAt([] {
                                       EXPECT_FALSE(dialogItemShown(9));
                                       EXPECT_TRUE(dialogItemShown(14));
                                       EXPECT_FALSE(dialogItemShown(15));
                                       char text[64];
                                       readDialogItemText(10, text, sizeof text);
                                       EXPECT_EQ(std::string(text), "AVeryLongAxisNameOf25Chars");
                                   }),
                                   DialogStep::press(1)});
    // Accepting without a change takes the first master at full weight, not the 0.5 and 0.5 of the
    // dictionary.
    EXPECT_EQ(runMultmastInstanceDialog(w, font.dictionary), 1);
    EXPECT_EQ(asDoubles(w, 2), (std::vector<double>{1, 0}));
}

}  // namespace
