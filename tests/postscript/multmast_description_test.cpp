// The multiple-master description: its text, the reader's checks of outside input, and the design
// map.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "framework/log/logfile.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/description.h"
#include "postscript/multmast/support.h"
#include "runtime/core/failure.h"
#include "runtime/io/stream.h"
#include "tests/postscript/multmasttesting.h"
#include "tests/support/runtimetesting.h"

using multmasttesting::describeRecord;

namespace {

// Checks the description text in both directions and the arithmetic of the design map. A record
// filled in by hand is turned into text, and text goes through read(), which fills the fixture's
// record and settings or answers a failure code, with the reason left in the log stream. The
// faulty files are good ones with a part changed, so the logged words show which check refused
// them. The DesignMap tests call the mapping and pair-parsing functions directly on plain arrays
// and need no log. setText leaves the last byte of a field alone, so the field must be zeroed
// beforehand.
void setText(char* field, size_t capacity, const char* text) { std::strncpy(field, text, capacity - 1); }

// One axis (Weight 200 to 900), two masters, one style, three primaries: the record a dialog
// builds.
MultmastRecord oneAxisRecord() {
    // Zeroing matters: it ends the texts copied by setText and puts master 0 at position 0 without
    // a further line.
    MultmastRecord d{};
    d.format = 2;
    d.axisCount = 1;
    d.masterCount = 2;
    setText(d.familyName, sizeof d.familyName, "SerifMM");
    setText(d.fileName, sizeof d.fileName, "SerifM_");
    MultmastAxis& a = d.axes[0];
    a.minimum = 200;
    a.maximum = 900;
    setText(a.name, sizeof a.name, "Weight");
    setText(a.type, sizeof a.type, "Weight");
    setText(a.label, sizeof a.label, " wt");
    a.pointCount = 2;
    // The map runs from the minimum at 0 to the maximum at 1, as the reader will rebuild it: it
    // takes both limits from the first and last pair.
    a.points[0] = {200, 0.0f};
    a.points[1] = {900, 1.0f};
    setText(d.masters[0].name, 64, "Serif-Light");
    setText(d.masters[0].fondText, 64, "%MSerifM_200");
    setText(d.masters[1].name, 64, "Serif-Black");
    setText(d.masters[1].fondText, 64, "%MSerifM_900");
    d.masters[1].position[0] = 1.0f;
    d.styleCount = 1;
    // Written as "1 0 1 [[200 140]]". The value is a fifth of the range: (900 - 200) / 5 = 140.
    d.styles[0] = {{1, 0}, 1, 1, {{200, 140.0f}}};
    d.primaryCount = 3;
    // The text carries no normalised values; the reader works them out from the axis map. Those
    // given here are what the map yields: (550 - 200) / (900 - 200) = 0.5.
    d.primaries[0] = {{550}, {0.5f}, 0, 1200, 1201, "550 RG", {}, {}};
    d.primaries[1] = {{200}, {0.0f}, 0, 1202, 1203, "200 LT", {}, {}};
    d.primaries[2] = {{900}, {1.0f}, 0, 1204, 1205, "900 BL", {}, {}};
    return d;
}

class Description : public ::testing::Test {
protected:
    // The log must be set before a test reads, since the reasons for a refusal are looked up
    // there.
    Description() : log(newHeapStream()) {
        setLogStream(log.get());
        initMultmastDefaults(settings);
    }
    ~Description() override { setLogStream(kNullObject); }

    // Reads the text; answers the failure code (0 when it read).
    int32_t read(const std::string& text) {
        // Neither the record nor the settings are cleared here, so after a refusal the record
        // should not be relied on.
        Failure failure{};
        if (tryWithFailureFrame([&] { parseMultmastDescription(text, settings, record); }, &failure)) return 0;
        return failure.code;
    }

    Retained log;
    MultmastSettings settings{};
    MultmastRecord record{};
};

TEST_F(Description, TextIsWrittenInTheReadersFormAndReadsBack) {
    const MultmastRecord d = oneAxisRecord();
    const std::string text = multmastDescriptionText(d);
    // Each banner is three strings without a line break between them, so it forms one line
    // starting with "%", which the reader passes over as a comment. Whole values are written
    // without decimals: 140.0 becomes 140.
    EXPECT_EQ(text,
              "\n\n"
              "% ------------------------------------------------------------"
              "% Multiple master font description"
              "% ------------------------------------------------------------\n"
              "\"SerifMM\"\n"
              "\"SerifM_\"\n"
              "1 axes\n"
              "\"Weight\" \"Weight\" \" wt\" [[200 0][900 1]]\n"
              "2 masters\n"
              "\"Serif-Light\" \"%MSerifM_200\" [0]\n"
              "\"Serif-Black\" \"%MSerifM_900\" [1]\n"
              "1 styles\n"
              "1 0 1 [[200 140]]\n"
              "3 primaries\n"
              "\"550 RG\" [550] [1200 1201]\n"
              "\"200 LT\" [200] [1202 1203]\n"
              "\"900 BL\" [900] [1204 1205]\n"
              "\n\n"
              "% ------------------------------------------------------------"
              "% End of multiple master font description"
              "% ------------------------------------------------------------\n");
    // An assertion, because comparing the record means nothing if the text was refused.
    ASSERT_EQ(read(text), 0);
    EXPECT_EQ(describeRecord(record), describeRecord(d));
    // No FLAGS line: the option flags are cleared.
    EXPECT_EQ(settings.flags[0] + settings.flags[1], 0);
}

// A two-axis file with comments and empty lines between the lines, a three-point map, a second
// family text, a bitmap text, and a lower-case flags line.
const char* kHandWritten =
    "% hand written\r\n"
    "\"SansMM\" \"Sans Second\"\n"
    "\n"
    "\"SansMM_\"\n"
    "2 axes\n"
    "\"Weight\" \"Weight\" \"wt\" [[100 0][400 0.25][900 1]]\n"
    "%\n"
    "\"Width\" \"Width\" \"wd\" [[50 0][150 1]]\n"
    "4 masters\n"
    "\"A\" \"%MA\" [0 0]\n\"B\" \"%MB\" [1 0]\n\"C\" \"%MC\" [0 1]\n\"D\" \"%MD\" [1 1]\n"
    "0 styles\n"
    "1 primaries\n"
    "\"650 NR\" [650 100] [0 0] \"bitmaps\"\n"
    "set the flags\n";

// Reads the text above, whose first line also ends in a carriage return, and checks what the
// reader derives: limits, normalised places, ids and flags.
TEST_F(Description, HandWrittenFileWithMapsFreshIdsAndFlags) {
    // The ids in the text are 0 0, which asks for fresh ones, so the draw is seeded to be
    // repeatable.
    TbxResourceSeedUniqueIds(7);
    ASSERT_EQ(read(kHandWritten), 0);
    EXPECT_STREQ(record.secondFamilyText, "Sans Second");
    // The axis with three points is marked with 1; the second axis, a plain line between two
    // points, gets 0.
    EXPECT_EQ(record.axes[0].flags, 1);
    EXPECT_EQ(record.axes[0].pointCount, 3);
    EXPECT_EQ(record.axes[0].minimum, 100);
    EXPECT_EQ(record.axes[0].maximum, 900);
    EXPECT_EQ(record.axes[1].flags, 0);
    // 650 falls in the second segment, from 400 at 0.25 to 900 at 1: 0.25 + 0.75 * 250 / 500 =
    // 0.625. A straight line from 100 to 900 would give 0.6875.
    EXPECT_FLOAT_EQ(record.primaries[0].normalised[0], 0.25f + 0.75f * 250.0f / 500.0f);
    // 100 is halfway between 50 and 150.
    EXPECT_FLOAT_EQ(record.primaries[0].normalised[1], 0.5f);
    EXPECT_NE(record.primaries[0].fondId, 0);
    EXPECT_NE(record.primaries[0].nfntId, 0);
    EXPECT_STREQ(record.primaries[0].bitmapText, "bitmaps");
    // The word "flags" in lower case inside a longer line is enough to turn both options on.
    EXPECT_EQ(settings.flags[0], 1);
    EXPECT_EQ(settings.flags[1], 1);
    const std::string logged = contents(log.get());
    // The ids in the log must be the ones stored in the record, not a second draw.
    EXPECT_NE(logged.find(">>>> Primary[0]: FOND=" + std::to_string(record.primaries[0].fondId)), std::string::npos);
    EXPECT_NE(logged.find(">>>> Primary[0]: NFNT=" + std::to_string(record.primaries[0].nfntId)), std::string::npos);
}

TEST_F(Description, FreshIdsDifferFromThoseOfEarlierPrimaries) {
    // Three primaries with ids 0: each draw is checked against the ids drawn before it.
    std::string text = "\"F\"\n\"F_\"\n1 axes\n\"W\" \"W\" \"w\" [[0 0][10 1]]\n2 masters\n\"a\" \"x\" [0]\n"
                       "\"b\" \"y\" [1]\n0 styles\n3 primaries\n";
    for (int i = 0; i < 3; ++i) text += "\"p\" [5] [0 0]\n";
    TbxResourceSeedUniqueIds(3);
    ASSERT_EQ(read(text), 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j) {
            // FOND ids are compared with FOND ids and NFNT ids with NFNT ids; nothing is asked of
            // the two kinds against each other.
            EXPECT_NE(record.primaries[i].fondId, record.primaries[j].fondId);
            EXPECT_NE(record.primaries[i].nfntId, record.primaries[j].nfntId);
        }
}

TEST_F(Description, FaultyFilesAreLoggedAndRefused) {
    // The four pieces make a good file when joined. The cases below replace or leave out pieces,
    // so that a refusal points to the change.
    const std::string head = "\"F\"\n\"F_\"\n";
    const std::string axis = "1 axes\n\"W\" \"W\" \"w\" [[0 0][10 1]]\n";
    const std::string masters = "2 masters\n\"a\" \"x\" [0]\n\"b\" \"y\" [1]\n";
    const std::string tail = "0 styles\n1 primaries\n\"p\" [5] [1 2]\n";
    // One axis means two masters, at [0] and then [1]: a third master, the reverse order or a
    // place such as 0.5 is refused. In the long-line case 700 spaces push "0]" past the cut at 687
    // characters, so the closing bracket is lost and the position cannot be read.
    struct Case {
        const char* name;
        std::string text;
        const char* logged;  // part of the log text, "" when it reads
    } cases[] = {
        {"reads", head + axis + masters + tail, ""},
        {"file name without underscore", "\"F\"\n\"F\"\n" + axis + masters + tail, "must end with"},
        {"no axes", head + "0 axes\n" + masters + tail, "axes"},
        {"five axes", head + "5 axes\n" + masters + tail, "axes"},
        {"axis without pairs", head + "1 axes\n\"W\" \"W\" \"w\" [ ]\n" + masters + tail, "no design pairs"},
        {"three masters on one axis", head + axis + "3 masters\n\"a\" \"x\" [0]\n\"b\" \"y\" [1]\n\"c\" \"z\" [1]\n" + tail,
         "masters"},
        {"seventeen masters", head + axis + "17 masters\n" + tail, "masters"},
        {"masters in the wrong order", head + axis + "2 masters\n\"a\" \"x\" [1]\n\"b\" \"y\" [0]\n" + tail, "corner"},
        {"master between corners", head + axis + "2 masters\n\"a\" \"x\" [0]\n\"b\" \"y\" [0.5]\n" + tail, "corner"},
        {"master position without a number", head + axis + "2 masters\n\"a\" \"x\" [ ]\n\"b\" \"y\" [1]\n" + tail,
         "position"},
        {"master position not a finite number", head + axis + "2 masters\n\"a\" \"x\" [nan]\n\"b\" \"y\" [1]\n" + tail,
         "position"},
        {"master bracket unclosed", head + axis + "2 masters\n\"a\" \"x\" [0\n\"b\" \"y\" [1]\n" + tail, "position"},
        {"negative styles", head + axis + masters + "-1 styles\n1 primaries\n\"p\" [5] [1 2]\n", "styles"},
        {"style of three points", head + axis + masters + "1 styles\n1 0 1 [[0 0][1 1][2 2]]\n1 primaries\n\"p\" [5] [1 2]\n",
         "more than 2 points"},
        {"style line without integers", head + axis + masters + "1 styles\n[[0 0]]\n1 primaries\n\"p\" [5] [1 2]\n",
         "three numbers"},
        {"style of an axis that is not there", head + axis + masters + "1 styles\n1 0 2 [[0 0]]\n1 primaries\n\"p\" [5] [1 2]\n",
         "three numbers"},
        {"no primaries", head + axis + masters + "0 styles\n0 primaries\n", "primaries"},
        {"seventeen primaries", head + axis + masters + "0 styles\n17 primaries\n", "primaries"},
        {"primary without design", head + axis + masters + "0 styles\n1 primaries\n\"p\" [] [1 2]\n", "design coordinates"},
        {"primary without ids", head + axis + masters + "0 styles\n1 primaries\n\"p\" [5] [1]\n", "FOND and NFNT"},
        {"primary ids out of range", head + axis + masters + "0 styles\n1 primaries\n\"p\" [5] [40000 2]\n", "FOND and NFNT"},
        {"a line cut at 687 characters loses its bracket",
         head + axis + "2 masters\n\"a\" \"x\" [" + std::string(700, ' ') + "0]\n\"b\" \"y\" [1]\n" + tail, "position"},
        {"end of the text", head + axis, "masters"},
    };
    for (const Case& c : cases) {
        Retained fresh(newHeapStream());
        setLogStream(fresh.get());
        // The first case must read; it shows that the pieces are good in themselves, so the
        // refusals after it come from the changes.
        const bool reads = c.logged[0] == '\0';
        EXPECT_EQ(read(c.text), reads ? 0 : kErrMultmastDescription) << c.name;
        if (!reads) {
            EXPECT_NE(contents(fresh.get()).find(c.logged), std::string::npos) << c.name << ": " << contents(fresh.get());
        }
    }
}

TEST_F(Description, AxisPairsBeyondEightAndAMapNotEndingAtOneWarn) {
    std::string pairs;
    // Nine pairs from [0 0] to [80 0.8], one more than an axis holds.
    for (int i = 0; i < 9; ++i) pairs += "[" + std::to_string(i * 10) + " " + std::to_string(i / 10.0) + "]";
    const std::string text = "\"F\"\n\"F_\"\n1 axes\n\"W\" \"W\" \"w\" [" + pairs + "]\n2 masters\n\"a\" \"x\" [0]\n"
                             "\"b\" \"y\" [1]\n0 styles\n1 primaries\n\"p\" [5] [1 2]\n";
    ASSERT_EQ(read(text), 0);
    // The ninth pair is dropped without a refusal. The last one kept is [70 0.7], so the maximum
    // is 70 and the map stops short of 1, which is logged as a warning.
    EXPECT_EQ(record.axes[0].pointCount, 8);
    EXPECT_EQ(record.axes[0].maximum, 70);
    EXPECT_NE(contents(log.get()).find("does not end at the normalised value 1.0"), std::string::npos);
}

TEST(DesignMap, SegmentsEndsAndDegenerateMaps) {
    // The slopes differ: 0.25 over 300 units, then 0.75 over 500. Designs outside the map continue
    // the nearest segment: 0 gives -100 * 0.25 / 300 = -1/12, and 1100 gives 1 + 200 * 0.75 / 500
    // = 1.3.
    const MultmastDesignPoint map[] = {{100, 0.0f}, {400, 0.25f}, {900, 1.0f}};
    // The first two points share a design, so the first segment has no width. Designs at or below
    // it must give the first value, 0, and not a division by zero.
    const MultmastDesignPoint flat[] = {{100, 0.0f}, {100, 0.5f}, {900, 1.0f}};
    // A map of one point answers its value for any design, and a map of no points answers 0. With
    // two points, 1000 extends the first segment: 0.25 * 900 / 300 = 0.75.
    struct Case {
        const MultmastDesignPoint* points;
        int32_t count;
        double design;
        float expected;
    } cases[] = {
        {map, 3, 100, 0.0f},   {map, 3, 400, 0.25f}, {map, 3, 900, 1.0f},  {map, 3, 250, 0.125f},
        {map, 3, 650, 0.625f}, {map, 3, 0, -1.0f / 12}, {map, 3, 1100, 1.3f},
        {flat, 3, 100, 0.0f},  {flat, 3, 50, 0.0f},  {map, 1, 555, 0.0f},  {map + 1, 1, 0, 0.25f},
        {map, 0, 300, 0.0f},   {map, 2, 1000, 0.25f * 900 / 300},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(mapDesignToNormalized(c.points, c.design, c.count), c.expected, 1e-6)
            << c.count << " points at " << c.design;
}

TEST(DesignMap, PairsNeedTheirBrackets) {
    int16_t designs[8];
    float values[8];
    // Both pairs are whole, but the outer bracket is not closed, so nothing is counted.
    EXPECT_EQ(parseDesignPairs("[[0 0][10 1]", 1, designs, values), 0);
    EXPECT_EQ(parseDesignPairs("no brackets", 1, designs, values), 0);
    EXPECT_EQ(parseDesignPairs("[[0 0][10 1] [20 2]]", 1, designs, values), 3);
    // A pair with one number ends the reading; the pairs before it are kept.
    EXPECT_EQ(parseDesignPairs("[[0 0][10]]", 1, designs, values), 1);
    // A design too large for 16 bits is held at 32767 and the pair still counts.
    EXPECT_EQ(parseDesignPairs("[[1e9 0.5]]", 1, designs, values), 1);
    EXPECT_EQ(designs[0], 32767);
}

}  // namespace
