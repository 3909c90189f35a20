// Characters written as PostScript procedures: the compact number and coefficient bytes, the
// output units, both procedure forms of plain, styled, placed and looping outlines, names and
// their aliases, and the auxiliary font file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/style.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/encodings/encodings.h"
#include "fontfiles/output/charprocs.h"
#include "fontfiles/output/fontoutput.h"
#include "geometry/math/transform.h"
#include "runtime/containers/names.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"
#include "fontmodel/model/tagged.h"
#include "tests/fontmodel/fonttesting.h"
#include "tests/support/runtimetesting.h"

namespace {

using namespace fonttesting;

// The cast drops what lies beyond 16 fraction bits, toward zero: U(0.5) is exactly 32768 raw,
// U(-0.70710678) is -46340 raw. The value must fit 16.16, from -32768 to just under 32768.
constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

// Value is deduced from the encoder's own type, so one helper serves whole numbers and Fixed
// coefficients. The encoder fills the buffer and returns its byte count, which must not exceed the
// eight bytes there.
template <typename Value>
std::vector<int> bytesOf(int32_t (*encode)(Value, uint8_t*), Value v) {
    uint8_t out[8];
    const int32_t n = encode(v, out);
    return std::vector<int>(out, out + n);
}

// The value of compact coefficient bytes: (q x 100 + r) x 2^count.
double coefficientValue(const std::vector<int>& b) {
    // A single byte is a whole number from -99 to 99, kept as 1 to 199.
    if (b.size() == 1) return b[0] - 100;
    // The third byte is signed with a bias of 40: 215 reads as -41, so count is -1, and 101, 100,
    // 215 gives (0 * 100 + 1) / 2 = 0.5.
    const int r = b[0] - 100, q = b[1] - 100, count = static_cast<int8_t>(b[2]) + 40;
    return std::ldexp(q * 100.0 + r, count);
}

// A number is split as q * 100 + r, with r taking the number's sign. Up to 99 in size it is the
// one byte r + 100; up to 1599, a second byte q + 216 follows; beyond that q is written as a
// number itself, then 249. So 32767 has r = 67 (167) and q = 327, which is again 27 (127) and 3
// (219). The limits are symmetric: -40000 is written as -32767, not -32768.
TEST(CompactNumbers, Bytes) {
    struct Case {
        int32_t value;
        std::vector<int> bytes;
    } cases[] = {
        {5, {105}},
        {-250, {50, 214}},  // r = -50, q = -2 -> -42
        {2000, {100, 120, 249}},  // q = 20 by the same rule, then "100 mul add"
        {0, {100}},
        {99, {199}},
        {-99, {1}},
        {100, {100, 217}},  // q = 1 -> -39
        {1599, {199, 231}},
        {-1599, {1, 201}},
        {1600, {100, 116, 249}},
        {32767, {167, 127, 219, 249}},
        {40000, {167, 127, 219, 249}},  // saturates, never wraps
        {-40000, {33, 73, 213, 249}},
    };
    for (const Case& c : cases) EXPECT_EQ(bytesOf(&compactNumberBytes, c.value), c.bytes) << c.value;
}

// Whole numbers from -99 to 99 take one byte, everything else three, even the whole number 100.
// The cases include both ends of the 16.16 range and its smallest step, where the power of two is
// at its extremes.
TEST(CompactNumbers, Coefficients) {
    const auto coefficient = [](Fixed v, uint8_t* out) { return compactCoefficientBytes(v, out); };
    struct Case {
        Fixed value;
        size_t length;
    } cases[] = {
        {U(1), 1},       {U(-99), 1},
        {U(0), 1},       {U(100), 3},
        {U(0.5), 3},     {U(-0.70710678), 3},
        {U(1.25), 3},    {fixedFromRaw(INT32_MIN), 3},  // -32768.0
        {fixedFromRaw(0x7FFFFFFF), 3}, {kFixedEpsilon, 3},
    };
    for (const Case& c : cases) {
        // The unary plus turns the lambda into a plain function pointer; bytesOf cannot deduce
        // Value from a closure.
        const std::vector<int> b = bytesOf(+coefficient, c.value);
        ASSERT_EQ(b.size(), c.length) << c.value;
        const double want = fixedRaw(c.value) / 65536.0;
        // The error allowed is one part in 4000 of the value, but at least one raw 16.16 unit,
        // which is what counts near zero.
        EXPECT_NEAR(coefficientValue(b), want, std::max(std::fabs(want) / 4000.0, 1.0 / 65536.0)) << c.value;
    }
    // Exact binary fractions come back exactly, in their shortest form.
    EXPECT_EQ(bytesOf(+coefficient, U(0.5)), (std::vector<int>{101, 100, 215}));  // 1 x 2^-1
    EXPECT_EQ(bytesOf(+coefficient, fixedFromRaw(INT32_MIN)), (std::vector<int>{99, 100, 231}));  // -1 x 2^15
}

// Gives each test a fresh outline font, an empty table of glyph names that name() fills by code,
// and CR line ends, which the expected strings contain. A test names its glyphs, builds
// characters, calls prepare() for one form and then write(); calling prepare() again switches the
// form.
class Output : public ::testing::Test {
protected:
    void SetUp() override {
        font = Retained(newOutlineFont());
        // With 1000 units here and 1000 in prepare(), the scale is 1, so outline numbers and
        // written numbers can be compared directly.
        putFixed(font.get(), tag::UnitsPerEm, 0, U(1000));
        names = Retained(sendClass(sel::Atom::NewArray, cls::PSArray, 400));
        send(sel::Object::SetObject, font.get(), tag::Encoding, 0, names.get());  // output preparation installs it
        setEncodingSlot(names.get(), kFontEncodingSlot);
        savedLineEnd = getLineEndMode();
        setLineEndMode(kLineEndCR);
    }
    void TearDown() override {
        // Emptied here because the fixture's own hold on the array ends only when its members are
        // destroyed, after TearDown.
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setLineEndMode(savedLineEnd);
    }

    void name(int32_t code, const char* glyph) {
        send(sel::Atom::PutAt, names.get(), code, namePoolIntern(cls::MName, glyph).id());
    }
    // Prepares the run (1000 output units to the em: the font's own) and the form.
    void prepare(uint32_t flags) {
        prepareFontOutput(run, font.get(), 1000, flags);
        // Comes after the preparation, whose flags name the form.
        selectPathOperatorSet(run);
    }
    // Returns the bytes exactly as written, line ends included, or an empty string for a character
    // the writer leaves out.
    std::string write(int32_t code, ObjRef character) {
        Retained stream(newHeapStream());
        streamOpen(stream.get(), kStreamReadWrite);
        writeCharProcedure(run, code, character, stream.get());
        const int32_t n = streamSize(stream.get());
        std::string text(static_cast<size_t>(n), '\0');
        streamSetPosition(stream.get(), 0);
        int32_t count = n;
        streamRead(stream.get(), &count, text.data());
        return text;
    }
    // Without a matrix the reference is written as the code and ShowInt; with one, togNS_ and the
    // six coefficients come between them.
    ObjRef reference(int32_t code, const TransformRecord* matrix = nullptr) {
        return sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), matrix, code);
    }
    // Every call uses the same tag and index, so a table of cases can restyle one character again
    // and again.
    void style(ObjRef character, int32_t fillMode, double fillGray, bool stroke, double strokeGray, double width) {
        putNewObject(character, tag::Style, 0,
                     sendClass(sel::ZibStyle::NewStyle, cls::ZibStyle, fillMode, U(fillGray), stroke, U(strokeGray), 0,
                               0, U(width)));
    }

    Retained font;
    Retained names;
    int32_t savedLineEnd = 0;
    FontOutputRun run;
};

// Rounding takes halves to the even neighbour: 0.5 gives 0 but 1.5 gives 2, and one raw unit past
// a half tips 0.5 to 1. The rounded result stays within -32767..32767, so -32767.5 ends at -32767
// although -32768 is its even neighbour.
TEST_F(Output, OutputUnits) {
    prepareFontOutput(run, font.get(), 1000, 0);  // scale 1
    const struct {
        Fixed value;
        int16_t rounded;
    } cases[] = {
        {U(0.5), 0},   {U(-0.5), 0}, {U(0.5) + kFixedEpsilon, 1},   {U(-0.5) - kFixedEpsilon, -1},     {U(1.5), 2},
        {U(-1.5), -2}, {U(2.4), 2},  {U(32767), 32767}, {U(-32767.5), -32767}, {0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(run.toOutputUnitsRounded(c.value), c.rounded) << c.value;
    prepareFontOutput(run, font.get(), 8000, 0);  // scale 8: the 16.16 product saturates
    EXPECT_EQ(run.toOutputUnitsFixed(U(3)), U(24));
    EXPECT_EQ(run.toOutputUnitsFixed(U(30000)), fixedFromRaw(0x7FFFFFFF));
    EXPECT_EQ(run.toOutputUnitsFixed(U(-30000)), fixedFromRaw(-0x7FFFFFFF));
    // At scale 8, 30000 becomes 240000, which does not fit 16.16; the double form alone keeps it.
    EXPECT_DOUBLE_EQ(run.toOutputUnitsDouble(U(30000)), 240000.0);
    EXPECT_EQ(run.toOutputUnitsRounded(U(30000)), 32767);  // saturates, never wraps
    EXPECT_EQ(run.toOutputUnitsRounded(U(-30000)), -32767);
}

// A name is kept if it is not empty, has at most 127 characters and holds none of the blanks,
// delimiters or control characters tried here; otherwise "c" and the code take its place. In the
// table, a null out means that the name must come back unchanged.
TEST(PSNames, SafeNamesStayOthersBecomeCodes) {
    const std::string longest(127, 'n'), tooLong(128, 'n');
    const struct {
        const char* name;
        const char* out;
    } cases[] = {
        {"Aacute", "Aacute"},
        {"a.sc", "a.sc"},
        {"", "c300"},
        {"two words", "c300"},
        {"a/b", "c300"},
        {"x(", "c300"},
        {"%p", "c300"},
        {"\x7f", "c300"},
        {"{}", "c300"},
        {longest.c_str(), nullptr},
        {tooLong.c_str(), "c300"},
    };
    for (const auto& c : cases) {
        char out[kPSNameCapacity];
        const bool kept = psSafeName(c.name, 300, out);
        EXPECT_EQ(out, std::string(c.out ? c.out : c.name)) << c.name;
        // The return value must tell whether the name itself was used, so it is true just where
        // output and input agree.
        EXPECT_EQ(kept, c.out == nullptr || std::string(c.out) == c.name) << c.name;
    }
}

// The box is the outline's, widened by dx and dy. The square spans 10..60 by 20..70, so with dx =
// 8.142857 it runs from about 1.857 to 68.1429 across, and with dy = 3.5 from 16.5 to 73.5 upward.
// The numbers before Cache are width, 0, left, bottom, right, top.
TEST_F(Output, TextProcedureOfASquare) {
    name('A', "A");
    ObjRef a = squareCharacter(font.get(), 'A', 10, 20, 50);
    putFixed(a, tag::Width, 0, U(600));
    prepare(kOutputProcedureText);
    // Box: dx = 50/7 + 1, dy = 50/20 + 1 = 3.5; the outline moves absolutely, then steps.
    EXPECT_EQ(write('A', a),
              "/A{600 0 1.85715 16.5 68.1429 73.5 Cache\r"
              "10 20 moveto\r0 50 rlineto\r50 0 rlineto\r0 -50 rlineto\rclosepath\r0 FillStroke\r}def\r");
    // The absolute flag turns steps into positions: from (10, 20), "0 50 rlineto" becomes "10 70
    // lineto".
    prepare(kOutputProcedureText | kOutputAbsolute);
    const std::string absolute = write('A', a);
    EXPECT_NE(absolute.find("10 70 lineto\r60 70 lineto\r"), std::string::npos) << absolute;
}

// A procedure that sets a gray must start with SetWid, because PostScript ignores or refuses
// colour operators once a glyph is being cached; black ones start with the width, a 0 and the box
// for Cache. The tail shows the rest: no paint operator without fill and stroke, the line width
// written tenfold (2.5 becomes 25), and no setlinewidth at all for the width -1.
TEST_F(Output, StylesChooseCacheOrSetWidAndThePaintOperators) {
    name('A', "A");
    ObjRef a = squareCharacter(font.get(), 'A', 0, 0, 10);
    putFixed(a, tag::Width, 0, U(500));
    struct Case {
        const char* what;
        int32_t fillMode;
        double fillGray;
        bool stroke;
        double strokeGray;
        double width;
        const char* head;
        const char* tail;
    } cases[] = {
        {"gray fill", 0, 0.5, false, 0, 0, "500 SetWid\r", "0 -99 SG\r0 FillStroke\r}def\r"},
        {"gray, unfilled", 2, 0.5, false, 0, 0, "500 0 ", "closepath\r}def\r"},
        {"black stroke", 2, 0, true, 0, 2.5, "500 0 ", "25 setlinewidth\r66 FillStroke\r}def\r"},
        {"kept width", 1, 0, true, 0, -1, "500 0 ", "closepath\r65 FillStroke\r}def\r"},
        {"gray stroke", 2, 0, true, 1, 1, "500 SetWid\r", "10 setlinewidth\r-99 99 SG\r66 FillStroke\r}def\r"},
    };
    for (const Case& c : cases) {
        style(a, c.fillMode, c.fillGray, c.stroke, c.strokeGray, c.width);
        prepare(kOutputProcedureText);
        const std::string text = write('A', a);
        // rfind with position 0 can match only at the start, so this is a prefix test; the next
        // line tests the suffix.
        EXPECT_EQ(text.rfind(std::string("/A{") + c.head, 0), 0u) << c.what << ": " << text;
        EXPECT_EQ(text.substr(text.size() - std::string(c.tail).size()), c.tail) << c.what << ": " << text;
    }
}

TEST_F(Output, ReferencesAreCallsWithTheirPlacement) {
    name('A', "A");
    name('B', "B");
    squareCharacter(font.get(), 'B', 0, 0, 10);
    ObjRef a = characterOf(font.get(), 'A');
    TransformRecord placed = identityMatrix;
    placed.setFixed(kCoefA, U(0.5));
    placed.setFixed(kCoefD, U(-1));
    placed.setFixed(kCoefTx, U(10));
    placed.setFixed(kCoefTy, U(20.5));
    // The coefficients were set by hand on a copy of the identity, so the flags have to be brought
    // up to date before the record is used.
    updateMatrixFlags(placed, true);
    editingtesting::addMember(outlineOf(a), reference('B'));
    editingtesting::addMember(outlineOf(a), reference('B', &placed));
    prepare(kOutputProcedureText);
    const std::string text = write('A', a);
    EXPECT_NE(text.find("Cache\r66 ShowInt\r66 togNS_\r0.5 0 0 -1 10 20.5 ShowInt\r}def\r"), std::string::npos) << text;
    // A character made of references alone paints nothing itself; the procedures it calls do the
    // painting.
    EXPECT_EQ(text.find("FillStroke"), std::string::npos) << text;  // no contour of its own

    // The same placement in the compact form, with the float form of the matrix.
    TransformRecord floating = identityMatrixFloat;
    floating.setFloat(kCoefA, 0.5f);
    floating.setFloat(kCoefD, -1.0f);
    floating.setFloat(kCoefTx, 10.0f);
    floating.setFloat(kCoefTy, 20.5f);
    // The copied flags still say identity, which no longer holds for the coefficients just set.
    floating.flags &= static_cast<uint16_t>(~kTransformIdentity);
    ObjRef c = characterOf(font.get(), 'C');
    name('C', "C");
    editingtesting::addMember(outlineOf(c), reference('B', &floating));
    prepare(0);
    const std::string compact = write('C', c);
    // 66 = 166, 9 (togNS_ 250), 0.5, 0, 0, -1, 10, 20.5 (41 x 2^-1), ShowInt (240).
    EXPECT_NE(compact.find("A6FA6564D76464636E8D64D7F0"), std::string::npos) << compact;
}

// Forty bytes make 80 hex digits, and a line may end in the middle of a number or operator
// sequence, since only the byte count decides.
TEST_F(Output, CompactProcedureIsHexInLinesOfForty) {
    name('A', "A");
    ObjRef a = squareCharacter(font.get(), 'A', 0, 0, 2000);
    // Ten more contours with large steps, each needing several bytes, make the string long enough
    // for more than two lines.
    for (int i = 0; i < 10; ++i)
        editingtesting::addMember(outlineOf(a), editingtesting::polygonContour({{0, 0}, {0, -2000.0 + i}, {-250, 5}}));
    putFixed(a, tag::Width, 0, U(5));
    prepare(0);
    const std::string text = write('A', a);
    ASSERT_EQ(text.rfind("/A<", 0), 0u) << text;
    ASSERT_EQ(text.substr(text.size() - 5), ">def\r");
    // Cuts off "/A<" in front and ">def" with its CR at the end, 3 + 5 = 8 characters.
    const std::string hex = text.substr(3, text.size() - 8);
    std::vector<std::string> lines;
    std::stringstream in(hex);
    for (std::string line; std::getline(in, line, '\r');) lines.push_back(line);
    ASSERT_GT(lines.size(), 2u);
    // Full length is required of all lines but the last, which holds whatever remains.
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 80u) << i;
    EXPECT_LE(lines.back().size(), 80u);
    EXPECT_EQ(hex.substr(0, 4), "6964");  // width 5, then the box's 0
}

// Codes above 255 are defined as "c" and the code, with the glyph name as an alias if it is a
// usable name. The run remembers that ".notdef" was written, so the order of the calls for 302 and
// 303 matters: the second one gives nothing.
TEST_F(Output, NamesCodesAndAliases) {
    name('A', "A");
    name(300, "Aogonek");
    name(301, "bad name");
    name(302, ".notdef");
    name(303, ".notdef");
    ObjRef a = squareCharacter(font.get(), 'A', 0, 0, 10);
    prepare(kOutputProcedureText);
    std::string text = write(300, a);
    EXPECT_EQ(text.rfind("/c300{", 0), 0u) << text;
    EXPECT_NE(text.find("}def\r/Aogonek /c300 load def\r"), std::string::npos) << text;
    EXPECT_EQ(write(301, a).find("bad"), std::string::npos);  // named c301, no alias
    EXPECT_EQ(write(301, a).rfind("/c301{", 0), 0u);
    EXPECT_FALSE(write(302, a).empty());
    EXPECT_TRUE(write(303, a).empty());  // ".notdef" once per run

    prepare(0);
    // The map replaces the code that is written, so 'A' comes out under 400 and gets an alias like
    // any code above 255.
    Retained map(sendClass(sel::Object::New, cls::LLDict));
    send(sel::Dict::SetValueForKey, map.get(), 'A', 400);
    run.codeMap = map.get();
    text = write('A', a);
    EXPECT_EQ(text.rfind("/c400<", 0), 0u) << text;
    // The compact form is a string, which executing c400 simply pushes, so the alias needs no
    // "load"; in the text form, executing the name would run the procedure instead of fetching it.
    EXPECT_NE(text.find(">def\r/A c400 def\r"), std::string::npos) << text;
    // The run belongs to the fixture and outlives the local dictionary, so it must not keep
    // pointing to it.
    run.codeMap = kNullObject;

    // An unused character writes nothing.
    ObjRef empty = characterOf(font.get(), 'E');
    name('E', "E");
    // A width alone does not make a character used; there is no outline to write.
    putFixed(empty, tag::Width, 0, U(1000));
    EXPECT_TRUE(write('E', empty).empty());
}

// The outline becomes its own member, so the writer would descend for ever if it did not raise.
TEST_F(Output, ACompositeHoldingItselfRaises) {
    name('A', "A");
    ObjRef a = squareCharacter(font.get(), 'A', 0, 0, 10);
    prepare(kOutputProcedureText);
    editingtesting::addMember(outlineOf(a), outlineOf(a));
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { write('A', a); }, &failure));
    EXPECT_EQ(failure.code, kErrReferenceLoop);
    // The depth must be back at 0 after the error as well, or the next character written with this
    // run would start too deep.
    EXPECT_EQ(run.depth, 0);
    // Breaks the cycle again, so that nothing which later walks or frees the members comes back to
    // the same outline.
    send(sel::MList::RemoveAllObjects, compositeMembers(outlineOf(a)));
}

// ---- The auxiliary font file ----

class AuxiliaryFile : public Output {
protected:
    // Adds to the Output fixture a temporary folder chosen for output, a font name from which file
    // names are made, and generate settings of known content. The base comes first, because the
    // font must exist before it can be named.
    void SetUp() override {
        Output::SetUp();
        // An array and not a pointer to a literal, since mkdtemp writes the final name over the
        // X's.
        char pattern[] = "/tmp/fontdesk-aux-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // Serves only to obtain the folder object; no file called "probe" shows up in the listings
        // the tests check.
        Retained probe(newFileFromHostPath((folder + "/probe").c_str()));
        setChosenOutputFolder(fileFolder(probe.get()));
        setTaggedString(font.get(), tag::FontName, 0, "Garamond-BoldItalic");
        // Macintosh names, unless a test chooses otherwise.
        record = preferenceRecord(kPrefGenerateSettings);
        // The record is the live preference itself, changed in place below, so its bytes are
        // copied for TearDown to put back.
        saved.assign(record, record + kGenerateSettingsSize);
        GenerateSettings macintosh;
        macintosh.platform = 2;
        writeGenerateSettings(macintosh, record);
        savedLineEnd = getLineEndMode();
    }
    // Undoes SetUp in reverse, the base last. The CR mode saved here is restored first, then the
    // base restores the mode from before the test.
    void TearDown() override {
        std::copy(saved.begin(), saved.end(), record);
        setLineEndMode(savedLineEnd);
        setChosenOutputFolder(kNullObject);
        std::filesystem::remove_all(folder);
        Output::TearDown();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename().string());
        // Directory order is unspecified; sorting lets the tests compare whole lists.
        std::sort(out.begin(), out.end());
        return out;
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string folder;
    uint8_t* record = nullptr;
    std::vector<uint8_t> saved;
    // Hides the base's member of the same name on purpose of scope: this one holds the mode after
    // the base's SetUp, that one the mode before it, and both are restored in turn.
    int32_t savedLineEnd = 0;
};

// A global, because a lambda that is cast to a plain method pointer cannot capture anything.
uint32_t gSeenFlags = 0;

// "Garamond-BoldItalic" becomes Garam + Bol + Ita and a "$". That file exists already and
// replacing is not asked for, so another "$" is added and the old content stays.
TEST_F(AuxiliaryFile, WriterClassWritesANewUniqueFile) {
    std::ofstream(folder + "/GaramBolIta$") << "kept";
    // Puts the lambda in place of the class's Generate method, so the test sees what the caller
    // passes and decides what is written. The stream it gets is the new file's.
    SlotPatch writer(cls::FontRW, sel::FontRW::Generate.value,
                     reinterpret_cast<Method>(+[](SelectorValue, ClassId, ObjRef, ObjRef stream, void* flags) {
                         gSeenFlags = *static_cast<uint32_t*>(flags);
                         writeCString(stream, "abs");
                     }));
    prepareFontOutput(run, font.get(), 1000, 0x8123);
    writeAuxiliaryFontFile(run, cls::FontRW, font.get());
    EXPECT_EQ(files(), (std::vector<std::string>{"GaramBolIta$", "GaramBolIta$$"}));
    EXPECT_EQ(contents("GaramBolIta$"), "kept");
    EXPECT_EQ(contents("GaramBolIta$$"), "abs");
    // The flags given to prepareFontOutput arrive unchanged, by pointer.
    EXPECT_EQ(gSeenFlags, 0x8123u);
}

// The writer fails after four bytes. The error must reach the caller with its code, the
// half-written file must be gone, and the older file under the plain name must be untouched.
TEST_F(AuxiliaryFile, AFailingWriterLeavesNoFile) {
    std::ofstream(folder + "/GaramBolIta$") << "kept";
    SlotPatch writer(cls::FontRW, sel::FontRW::Generate.value,
                     reinterpret_cast<Method>(+[](SelectorValue, ClassId, ObjRef, ObjRef stream, void*) {
                         writeCString(stream, "half");
                         raiseError(kErrDiskFull, 0);
                     }));
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { writeAuxiliaryFontFile(run, cls::FontRW, font.get()); }, &failure));
    EXPECT_EQ(failure.code, kErrDiskFull);
    EXPECT_EQ(files(), std::vector<std::string>{"GaramBolIta$"});
    EXPECT_EQ(contents("GaramBolIta$"), "kept");
}

// The generate settings choose the naming: the PC's names, the Type 3 alternative's extension
// (psOption26), an existing file replaced (replaceFiles), and the PC's line ends.
TEST_F(AuxiliaryFile, GenerateSettingsNameAndReplace) {
    // Starts from the defaults, whose platform is 1, in place of the 2 that SetUp stored.
    GenerateSettings settings;
    settings.psOption26 = 1;
    settings.replaceFiles = 1;
    writeGenerateSettings(settings, record);
    std::ofstream(folder + "/GARABI__.ABS") << "old";
    SlotPatch writer(cls::FontRW, sel::FontRW::Generate.value,
                     reinterpret_cast<Method>(+[](SelectorValue, ClassId, ObjRef, ObjRef stream, void*) {
                         writeCString(stream, "new");
                     }));
    writeAuxiliaryFontFile(run, cls::FontRW, font.get());
    EXPECT_EQ(files(), std::vector<std::string>{"GARABI__.ABS"});
    EXPECT_EQ(contents("GARABI__.ABS"), "new");
    // The call leaves the line end mode changed, which is why the fixture saves it.
    EXPECT_EQ(getLineEndMode(), kLineEndCRLF);
    GenerateSettings back;
    // Fields this test did not set must survive the trip through the record's bytes with their
    // defaults.
    readGenerateSettings(record, back);
    EXPECT_EQ(back.platform, 1);
    EXPECT_EQ(back.psOption27, 1);
}

}  // namespace
