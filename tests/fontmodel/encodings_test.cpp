#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/geometry/oracletesting.h"
#include "tests/support/runtimetesting.h"

#include "fontmodel/encodings/encodings.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"

namespace {

std::string text(ObjRef object) {
    char buffer[256];
    copyObjectText(unwrapLiteralName(object), buffer);
    return buffer;
}

ObjRef name(const char* glyph) { return namePoolIntern(cls::MName, glyph); }

// A dense vector of the names ("" leaves the entry empty).
ObjRef vectorOf(const std::vector<std::string>& names) {
    ObjRef v = sendClass(sel::Atom::NewArray, cls::PSArray, static_cast<int32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i)
        if (!names[i].empty()) send(sel::Atom::PutAt, v, static_cast<int32_t>(i), name(names[i].c_str()).id());
    return v;
}

// Unicode value -> glyph name of slot 10.
std::map<int32_t, std::string> unicodeTable() {
    std::map<int32_t, std::string> out;
    send(sel::LODict::ForEach, encodingBySlot(kUnicodeEncodingSlot),
         [](int32_t code, int32_t glyph, void* data, ObjRef) -> int32_t {
             (*static_cast<std::map<int32_t, std::string>*>(data))[code] = text(ObjRef{glyph});
             return 0;
         },
         &out, false);
    return out;
}

TEST(EncodingTable, StartUpLoadsTheResourceListsAndTheDataFile) {
    for (int32_t slot : {kStandardEncodingSlot, kSmallFontEncodingSlot, kLargeFontEncodingSlot, kReferenceEncodingSlot}) {
        ObjRef v = encodingBySlot(slot);
        ASSERT_TRUE(isKindOf(v, cls::PSArray)) << slot;
        EXPECT_EQ(send(sel::Object::Length, v), 256) << slot;
        EXPECT_EQ(text(glyphNameForCode(slot, 'A')), "A") << slot;
    }
    EXPECT_EQ(text(glyphNameForCode(kSmallFontEncodingSlot, 0x80)), "Euro");
    EXPECT_EQ(text(glyphNameForCode(kStandardEncodingSlot, 0xA4)), "fraction");
    EXPECT_TRUE(isKindOf(encodingBySlot(kUnicodeEncodingSlot), cls::SparseDict));
    EXPECT_EQ(unicodeForGlyphName(name("Euro")), 0x20AC);
    EXPECT_EQ(unicodeForGlyphName(name("no-such-glyph")), -1);

    // The shipped encodings file comes after the resource lists.
    ASSERT_GE(loadedEncodingCount(), 12);
    EXPECT_EQ(text(encodingSlotName(11)), "ISO Latin 9");
    EXPECT_EQ(encodingSlotFlag(11), 1);
    EXPECT_EQ(text(glyphNameForCode(11, 0xA4)), "Euro");
    EXPECT_EQ(text(glyphNameForCode(11, 0x41)), "A");
    EXPECT_EQ(text(glyphNameForCode(11, 0x10)), ".notdef");
    EXPECT_EQ(translateCode(11, kSmallFontEncodingSlot, 0xA4), 0x80);
}

TEST(EncodingTable, StandardEncodingEqualsFontTools) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("encodings_oracle.py", "standard", lines, reason, "fontmodel"))
        GTEST_SKIP() << reason;
    ASSERT_EQ(lines.size(), 256u);
    for (int32_t code = 0; code < 256; ++code)
        EXPECT_EQ(text(glyphNameForCode(kStandardEncodingSlot, code)), lines[code]) << code;

    ObjRef view = newStandardEncodingView();
    Retained held(view);
    ASSERT_TRUE(isKindOf(view, cls::SharedArray));
    EXPECT_EQ(send(sel::Object::Length, view), 256);
    ObjRef literal{send(sel::Atom::GetAt, view, 'A')};
    EXPECT_TRUE(isKindOf(literal, cls::XLiteral));
    EXPECT_EQ(text(literal), "A");
}

TEST(EncodingTable, UnicodeTableAgreesWithTheGlyphList) {
    std::vector<std::string> lines;
    std::string reason;
    if (!oracletesting::runOracleScript("encodings_oracle.py", "agl", lines, reason, "fontmodel"))
        GTEST_SKIP() << reason;
    std::set<std::pair<std::string, int32_t>> agl;
    for (const std::string& line : lines) {
        const size_t blank = line.find(' ');
        agl.emplace(line.substr(0, blank), static_cast<int32_t>(std::stol(line.substr(blank + 1), nullptr, 16)));
    }
    const auto table = unicodeTable();
    EXPECT_GT(table.size(), 300u);
    for (const auto& [unicode, glyph] : table) {
        char uniName[16];
        std::snprintf(uniName, sizeof uniName, "uni%04X", unicode);
        EXPECT_TRUE(agl.count({glyph, unicode}) || glyph == uniName) << glyph << " " << unicode;
    }
}

// Every name of the glyph list reads as its value (the Hebrew and Arabic names too), a name the
// list gave two values as its primary one, and the spelled forms uniXXXX and uXXXX..uXXXXXX as
// what they spell; a sequence (uniXXXXYYYY), lower-case digits or a surrogate are no value. The
// codes of the 8-bit encodings take the list's names by value, and a second value finds its name.
TEST(EncodingTable, GlyphListNamesAndSpelledValues) {
    const std::pair<const char*, int32_t> cases[] = {
        {"alef", 0x5D0},     {"afii57664", 0x5D0}, {"hamzaarabic", 0x621}, {"Lslash", 0x141},   {"twosuperior", 0xB2},
        {"Omega", 0x3A9},    {"Delta", 0x394},     {"hyphen", 0x2D},       {"mu", 0xB5},        {"Ohm", 0x2126},
        {"sfthyphen", 0xAD}, {"uni05D0", 0x5D0},   {"uniFB01", 0xFB01},    {"u1D400", 0x1D400}, {"u10FFFF", 0x10FFFF},
        {"u05D0", 0x5D0},    {"uni05d0", -1},      {"uniD800", -1},        {"uni05D005D1", -1}, {"u110000", -1},
        {"uni05D", -1},      {"notaname", -1},
    };
    for (auto [glyph, value] : cases) EXPECT_EQ(unicodeForGlyphName(name(glyph)), value) << glyph;
    EXPECT_EQ(text(glyphNameForCode(kUnicodeEncodingSlot, 0x3A9)), "Omegagreek");
    EXPECT_EQ(text(glyphNameForCode(kUnicodeEncodingSlot, 0x2126)), "Ohm");
    EXPECT_EQ(text(glyphNameForCode(kUnicodeEncodingSlot, 0x141)), "Lslash");
    EXPECT_EQ(secondUnicodeForGlyphName(name("hyphen")), 0xAD);
    EXPECT_EQ(secondUnicodeForGlyphName(name("A")), -1);

    // A font's names against its encoding: the soft hyphen (0xAD) finds "hyphen" by its second
    // value, µ spelled uni00B5 finds "mu" by its value; a name the font has keeps its own code.
    Retained v(vectorOf({"A", "hyphen", "uni00B5", "twosuperior"}));
    setEncodingSlot(v.get(), kRecodeScratchSlot);
    const UnicodeCodes codes(kRecodeScratchSlot);
    EXPECT_EQ(codes.codeFor(name("A")), 0);
    EXPECT_EQ(codes.codeFor(name("sfthyphen")), 1);
    EXPECT_EQ(codes.codeFor(name("hyphen")), 1);
    EXPECT_EQ(codes.codeFor(name("mu")), 2);
    EXPECT_EQ(codes.codeFor(name("uni00B2")), 3);
    EXPECT_EQ(codes.codeFor(name("B")), -1);
    EXPECT_EQ(codes.codeFor(notdefGlyphName()), -1);
    setEncodingSlot(kNullObject, kRecodeScratchSlot);
}

TEST(EncodingLookups, EmptyEntriesAndNameMaps) {
    Retained v(vectorOf({"A", "", "B", "A", "C"}));
    setEncodingSlot(v.get(), kRecodeScratchSlot);
    setCurrentEncodingSlot(kRecodeScratchSlot);

    // Past the end: ".notdef", nothing stored. An empty entry: ".notdef", stored there.
    EXPECT_EQ(glyphNameForCode(kCurrentEncodingSlot, 300), notdefGlyphName());
    EXPECT_EQ(send(sel::Object::Length, v.get()), 5);
    EXPECT_EQ(send(sel::Atom::GetAt, v.get(), 1), 0);
    EXPECT_EQ(glyphNameForCode(kRecodeScratchSlot, 1), notdefGlyphName());
    EXPECT_EQ(send(sel::Atom::GetAt, v.get(), 1), notdefGlyphName().id());

    EXPECT_EQ(codeForGlyphName(name("A"), kCurrentEncodingSlot), 3);  // the higher of two codes
    EXPECT_EQ(codeForGlyphName(name("Z"), kRecodeScratchSlot), -1);
    ObjRef literal = sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name("C"));
    Retained heldLiteral(literal);
    EXPECT_EQ(codeForGlyphName(literal, kRecodeScratchSlot), 4);

    // A new vector drops the old name map; a vector of another kind empties the slot.
    Retained w(vectorOf({"C"}));
    setEncodingSlot(w.get(), kRecodeScratchSlot);
    EXPECT_EQ(codeForGlyphName(name("C"), kRecodeScratchSlot), 0);
    Retained plain(sendClass(sel::Object::New, cls::LLDict));
    setEncodingSlot(plain.get(), kRecodeScratchSlot);
    EXPECT_EQ(encodingBySlot(kRecodeScratchSlot), encodingBySlot(kStandardEncodingSlot));
    setCurrentEncodingSlot(0);
}

// A run's table of one slot answers as codeForGlyphName for every kind of name: pooled names in
// and out of the encoding, a name read from the slot as a literal, a name of the same text outside
// the pool (which compares by handle and so is not found), a literal, none; in a dense slot with
// a name at two codes and an empty entry, the sparse Unicode table, the standard and Macintosh
// encodings, and a slot left empty (it looks up in slot 0).
TEST(EncodingLookups, RunTablesAnswerAsTheNameMaps) {
    Retained own(vectorOf({"A", "", "B", "A", "Euro", "c9"}));
    send(sel::Atom::PutAt, own.get(), 5, sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name("C")).id());
    setEncodingSlot(own.get(), kRecodeScratchSlot);
    setEncodingSlot(kNullObject, 98);
    Retained outside(newMStringWithText(cls::MName, "A", 1));
    Retained literal(sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name("B")));
    std::vector<ObjRef> probes = {name("A"), name("B"), name("C"), name("Euro"), name("no-such-glyph"), notdefGlyphName(),
                                  outside.get(), literal.get(), kNullObject};
    for (int32_t code = 0; code < 256; ++code) {
        probes.push_back(glyphNameForCode(kStandardEncodingSlot, code));
        probes.push_back(glyphNameForCode(4, code));
    }
    for (const int32_t slot : {kRecodeScratchSlot, kUnicodeEncodingSlot, kStandardEncodingSlot, 4, 98}) {
        const GlyphNameCodes table(slot);
        for (ObjRef probe : probes)
            EXPECT_EQ(table.codeFor(probe), codeForGlyphName(probe, slot)) << "slot " << slot << ", " << text(probe);
    }
    EXPECT_EQ(GlyphNameCodes(kRecodeScratchSlot).codeFor(name("A")), 3);
    EXPECT_EQ(GlyphNameCodes(kRecodeScratchSlot).codeFor(name("C")), 5);
    EXPECT_EQ(GlyphNameCodes(kRecodeScratchSlot).codeFor(outside.get()), -1);
    setEncodingSlot(kNullObject, kRecodeScratchSlot);
}

TEST(EncodingLookups, RecodeMapsAndComparisons) {
    Retained from(vectorOf({"A", "", "B", "C", ".notdef"}));
    Retained to(vectorOf({"C", "B", "X"}));
    setEncodingSlot(from.get(), 98);
    setEncodingSlot(to.get(), kRecodeScratchSlot);
    int32_t highest = -1;
    Retained map(buildRecodeMap(98, kRecodeScratchSlot, &highest, 0));
    EXPECT_EQ(send(sel::Dict::EntryCount, map.get()), 2);  // "A" has no target, empty and ".notdef" skipped
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 2), 1);
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 3), 0);
    EXPECT_EQ(highest, 1);

    Retained characters(sendClass(sel::Object::New, cls::LODict));
    for (int32_t code : {3, 7, 0}) send(sel::LODict::SetValueForKey, characters.get(), code, name("A"));
    int32_t count = 1;
    addUnmappedCodes(map.get(), characters.get(), &count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 0), 2);  // table order: 0 before 7
    EXPECT_EQ(send(sel::Dict::ValueForKey, map.get(), 7), 3);

    // 256 entries whose first 128 equal a 128-entry slot encoding.
    std::vector<std::string> names(256, "x");
    for (int i = 0; i < 128; ++i) names[i] = "g" + std::to_string(i);
    Retained full(vectorOf(names));
    names.resize(128);
    Retained half(vectorOf(names));
    setEncodingSlot(half.get(), 98);
    EXPECT_TRUE(encodingStartsWithSlot(full.get(), 98));
    EXPECT_FALSE(encodingMatchesSlot(full.get(), 98));
    EXPECT_TRUE(encodingMatchesSlot(half.get(), 98));
    EXPECT_FALSE(encodingStartsWithSlot(half.get(), 11));  // shorter than the slot's

    // Translating through the reference encoding: slot 9 holds the Windows names.
    EXPECT_EQ(translateCodeToSlot9(1, 98, from.get(), false), 1);  // slot 5's code 1 has no name
    EXPECT_EQ(translateCodeToSlot9(3, kRecodeScratchSlot, to.get(), true), 3);  // "X" is not in slot 9
    Retained latin(vectorOf({"Euro"}));
    EXPECT_EQ(translateCodeToSlot9(0, 98, latin.get(), true), 0x80);
    EXPECT_EQ(mapCodeToSlot(0x80, 98, latin.get(), true), 0);
    EXPECT_EQ(mapCodeToSlot(0x41, 98, latin.get(), true), 0x41);
}

TEST(EncodingLookups, GlyphNamesOfAFont) {
    Retained font(sendClass(sel::Object::New, cls::TagDict));
    char buffer[256] = "?";
    struct Case {
        int32_t code;
        bool makeDefault;
        const char* expected;
    };
    // Without an encoding (tag 19) there is no name, and no code is refused with a failure.
    for (const Case& c : {Case{65, true, "c65"}, Case{-1, false, ""}, Case{-5, true, "c-5"}}) {
        EXPECT_EQ(glyphNameInFont(font.get(), c.code), kNullObject);
        glyphNameTextInFont(font.get(), c.code, c.makeDefault, buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
    Retained encoding(vectorOf({"zero", "", "two"}));
    send(sel::Object::SetObject, font.get(), 19, 0, encoding.get());
    for (const Case& c : {Case{0, true, "zero"}, Case{2, false, "two"}, Case{1, true, "c1"}, Case{3, true, "c3"},
                          Case{3, false, ""}, Case{-1, true, "c-1"}}) {
        glyphNameTextInFont(font.get(), c.code, c.makeDefault, buffer);
        EXPECT_STREQ(buffer, c.expected) << c.code;
    }
    EXPECT_EQ(encodingBySlot(kFontEncodingSlot), encoding.get());
    setEncodingSlot(kNullObject, kFontEncodingSlot);
}

// The entries of a vector as text, "-" for an empty one.
std::string entriesOf(ObjRef vector) {
    std::string out;
    const int32_t n = send(sel::Object::Length, vector);
    for (int32_t i = 0; i < n; ++i) {
        const ObjRef entry{send(sel::Atom::GetAt, vector, i)};
        out += (i ? " " : "") + (entry == kNullObject ? std::string("-") : text(entry));
    }
    return out;
}

TEST(EncodingLookups, ResizingAFontsEncoding) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int32_t sourceLength;  // tag 154, -1 for none
        int32_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"grows with .notdef", {"A", "B"}, -1, 4, "A B .notdef .notdef"},
        {"shrinks while the last is .notdef", {"A", "B", ".notdef", ".notdef"}, -1, 1, "A B"},
        {"shrinks to the count", {"A", ".notdef", ".notdef", ".notdef"}, -1, 2, "A .notdef"},
        {"not below the source encoding", {"A", ".notdef", ".notdef"}, 3, 1, "A .notdef .notdef"},
        {"to the source encoding's length", {"A", ".notdef", ".notdef"}, 2, 2, "A .notdef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Retained font(sendClass(sel::Object::New, cls::TagDict));
        Retained encoding(vectorOf(c.names));
        send(sel::Object::SetObject, font.get(), 19, 0, encoding.get());
        if (c.sourceLength >= 0) {
            Retained source(vectorOf(std::vector<std::string>(c.sourceLength, "A")));
            send(sel::Object::SetObject, font.get(), 154, 0, source.get());
        }
        resizeEncodingVector(font.get(), c.count);
        EXPECT_EQ(entriesOf(encoding.get()), c.expected);
    }

    // A shared view: the view takes the count; the array behind it follows when the view shrinks
    // or outgrows it, and the view's names are the font's.
    Retained font(sendClass(sel::Object::New, cls::TagDict));
    Retained shared(vectorOf({"X", "A", ".notdef", ".notdef"}));
    Retained view(sendClass(sel::Shared::NewShared, cls::SharedArray, shared.get(), 1, 3));
    send(sel::Object::SetObject, font.get(), 19, 0, view.get());
    resizeEncodingVector(font.get(), 1);
    EXPECT_EQ(entriesOf(view.get()), "A");
    EXPECT_EQ(entriesOf(shared.get()), "X A");
    resizeEncodingVector(font.get(), 3);
    EXPECT_EQ(entriesOf(view.get()), "A .notdef .notdef");
    EXPECT_EQ(entriesOf(shared.get()), "X A .notdef .notdef");
    EXPECT_EQ(text(glyphNameInFont(font.get(), 0)), "A");
    setEncodingSlot(kNullObject, kFontEncodingSlot);

    // Another kind of value under tag 19 is no encoding: nothing changes, no name.
    Retained other(sendClass(sel::Object::New, cls::TagDict));
    send(sel::Object::SetObject, font.get(), 19, 0, other.get());
    resizeEncodingVector(font.get(), 5);
    EXPECT_EQ(glyphNameInFont(font.get(), 0), kNullObject);
}

// ---- The encodings text file ----

int32_t readText(const std::string& content) {
    Retained stream(streamWith(content));
    return readEncodingStream(stream.get());
}

TEST(EncodingFile, NamesAreMadeUnique) {
    const int32_t first = loadedEncodingCount();
    const std::string one = "Encoding: Test Twin\r\nSize: 4\r\n    1 0041 A\r\n   -1\r\n";
    EXPECT_EQ(readText(one + one + one), 3);
    EXPECT_EQ(text(encodingSlotName(first)), "Test Twin");
    EXPECT_EQ(text(encodingSlotName(first + 1)), "Test Twin$");
    EXPECT_EQ(text(encodingSlotName(first + 2)), "Test Twin$$");
    // A line longer than 255 characters is read in parts: the first part has no line break, so
    // the name keeps its last character; the rest is a code line without a vector.
    const std::string longName(290, 'N');
    EXPECT_EQ(readText("Encoding: " + longName + "\nSize: 1\n   -1\n"), 1);
    EXPECT_EQ(text(encodingSlotName(first + 3)), std::string(245, 'N'));
    // The end line without its line break is too short to count.
    EXPECT_EQ(readText("Encoding: Unended\nSize: 1\n   -1"), 0);
}

TEST(EncodingFile, CodeLinesAreReadInsideTheLineAndTheVector) {
    const int32_t slot = loadedEncodingCount();
    const std::string file =
        "    5 0041 early\n"  // before any vector: skipped
        "/ a comment\n"
        "abc\n"  // too short
        "Encoding: Test Lines\n"
        "Size: 8\n"
        "    0 0041 Alphax extra\n"  // the name ends at the first blank
        "    1      \n"  // no name: nothing
        "    2 zzzz beta\n"  // no Unicode value
        "    3 E000 privateone\n"  // a Unicode value slot 10 lacks
        "    4 E000 privatetwo\n"  // taken already
        "    9 0042 outside\n"  // past the vector
        "   -3 0043 negative\n"
        "    7\n"  // the line ends before the name
        "   -1\n";
    EXPECT_EQ(readText(file), 1);
    ASSERT_EQ(loadedEncodingCount(), slot + 1);
    const char* expected[8] = {"Alphax",     ".notdef", "beta",    "privateone",
                               "privatetwo", ".notdef", ".notdef", ".notdef"};
    for (int32_t code = 0; code < 8; ++code) EXPECT_EQ(text(glyphNameForCode(slot, code)), expected[code]) << code;
    EXPECT_EQ(send(sel::Object::Length, encodingBySlot(slot)), 8);
    EXPECT_EQ(unicodeForGlyphName(name("privateone")), 0xE000);
    EXPECT_EQ(unicodeForGlyphName(name("privatetwo")), -1);
    EXPECT_EQ(unicodeForGlyphName(name("Alphax")), -1);  // 0041 is "A" already
    EXPECT_EQ(unicodeForGlyphName(name("A")), 0x41);
    // Unloading the encoding takes its Unicode value out of the shared table again.
    unloadEncodingsFrom(slot);
    EXPECT_EQ(loadedEncodingCount(), slot);
    EXPECT_EQ(unicodeForGlyphName(name("privateone")), -1);
    EXPECT_EQ(unicodeForGlyphName(name("A")), 0x41);
}

TEST(EncodingFile, AFaultEndsReadingAndKeepsWhatWasComplete) {
    struct Case {
        const char* fault;
    } cases[] = {
        {"Size: 0\n"},
        {"Size: 65537\n"},
        {"Size: -4\n"},
        {"Encoding: Again\n"},  // inside the open encoding
    };
    for (const Case& c : cases) {
        const int32_t before = loadedEncodingCount();
        const std::string file = std::string("Encoding: Test Kept\nSize: 2\n    0      kept\n   -1\n") +
                                 "Encoding: Test Broken\nSize: 2\n" + c.fault + "    1      lost\n   -1\n" +
                                 "Encoding: Test Never\nSize: 2\n   -1\n";
        EXPECT_EQ(readText(file), 1) << c.fault;
        EXPECT_EQ(loadedEncodingCount(), before + 1) << c.fault;
    }
    // A "Size:" without its "Encoding:" line.
    const int32_t before = loadedEncodingCount();
    EXPECT_EQ(readText("Size: 3\n    0      a\n   -1\n"), 0);
    EXPECT_EQ(loadedEncodingCount(), before);
}

}  // namespace
