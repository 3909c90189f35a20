// Equivalence files: the exact text the writer makes, what the reader makes of hand-made files,
// round trips, hostile files, and Ghostscript reading what we write.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fontfiles/equivalences/equivalencefiles.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/equivalences/equivalences.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/stream.h"

namespace {

namespace fs = std::filesystem;

// Shows up in the expected texts in decimal, as 512.
constexpr int32_t kMembers = 0x200;

// A list item copied out into plain values. Tests can compare these copies after the lists are
// replaced or grow, and the defaulted comparison demands exact equality in all four fields.
struct Described {
    int32_t key;
    Fixed value;
    int32_t flags;
    std::string text;
    bool operator==(const Described&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and prints mismatched items with
// it, rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const Described& d) {
    return out << "{" << d.key << ", " << d.value << ", " << d.flags << ", \"" << d.text << "\"}";
}

// Copies the items in list order. The text is the item's range form, with its apostrophe quotes
// and hyphens but without the backslash escapes that the file format adds.
std::vector<Described> describe(ObjRef list) {
    std::vector<Described> out;
    for (int32_t i = 0; i < send(sel::MList::ObjectCount, list); ++i) {
        const ObjRef item{send(sel::Array::ElementAt, list, i)};
        Described d{0, 0, 0, meItemRangeText(item)};
        // Fills the three fields through their addresses; the zeros above are only placeholders.
        send(sel::MEItem::AccessFields, item, &d.key, &d.value, &d.flags, true);
        out.push_back(d);
    }
    return out;
}

// Gives each test a new document, three empty lists and a temporary directory. The helpers work on
// whatever lists the members hold at the time of the call, so a test can swap in fresh ones
// between writing and reading.
class EquivalenceFiles : public ::testing::Test {
protected:
    EquivalenceFiles() : document(sendClass(sel::Object::New, cls::ZibDoc)), left(newList()), right(newList()),
                         metrics(newList()) {
        // mkdtemp replaces the X characters in place, so this has to be a writable array. If it
        // fails, dir stays empty, and the tests that need files assert on that first.
        char pattern[] = "/tmp/fontdesk_equivalences_XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir = fs::canonical(pattern);
    }
    ~EquivalenceFiles() override {
        if (!dir.empty()) fs::remove_all(dir);
    }

    ObjRef font() const { return documentFont(document.get()); }
    EquivalenceLists lists() const { return {left.get(), right.get(), metrics.get()}; }

    // Range ends are inclusive, so {'B', 'B'} adds one character. The item is returned so that a
    // caller can add ranges worked out at run time, which an initializer list can't hold.
    ObjRef add(ObjRef list, int32_t key, Fixed value, int32_t flags, std::initializer_list<std::pair<int, int>> ranges) {
        const ObjRef item = sendClass(sel::MEItem::NewItem, cls::MEItem, key, value, flags);
        send(sel::Atom::Append, list, item);
        for (const auto& [a, b] : ranges) send(sel::MEItem::AddRange, item, a, b);
        return item;
    }

    // Returns the writer's bytes for the current lists, without touching the disk.
    std::string written(EquivalenceVariant variant) {
        Retained stream(newHeapStream());
        writeEquivalenceStream(stream.get(), variant, lists());
        const int32_t size = streamSize(stream.get());
        std::string bytes(static_cast<size_t>(size), '\0');
        // Writing leaves the position at the end; without the rewind there would be nothing to
        // read back.
        streamSetPosition(stream.get(), 0);
        int32_t count = size;
        streamRead(stream.get(), &count, bytes.data());
        return bytes;
    }

    // Feeds the text to the reader from memory. Items are appended to the current lists, so a test
    // that wants only the new ones must replace the lists first.
    void read(const std::string& text, EquivalenceVariant variant) {
        Retained stream(newHeapStream());
        int32_t count = static_cast<int32_t>(text.size());
        streamWrite(stream.get(), &count, text.data());
        streamSetPosition(stream.get(), 0);
        readEquivalenceStream(stream.get(), font(), variant, lists());
    }

    Retained document, left, right, metrics;
    fs::path dir;
};

// The characters texts: ranges, quoted blanks, apostrophes, commas and hyphens, escaped bytes; an
// item with key 0 and no characters is left out; values with five decimals at most.
TEST_F(EquivalenceFiles, WritesTheKerningAndMetricsLayoutsExactly) {
    // A range of more than two characters takes a hyphen and a closing blank, "a-z ". Two
    // neighbours such as '(' and ')' or 'x' and 'y' are just written side by side.
    add(left.get(), 0, 0, kMembers, {{'a', 'z'}});
    add(left.get(), 0, 0, 0, {{',', ','}});                 // a lone comma
    add(left.get(), 0, 0, kMembers, {{',', '.'}});          // a range from the comma
    add(left.get(), 0, 0, 0, {});                           // nothing to write
    // Two kinds of quoting meet here: parentheses and the backslash get a backslash for the string
    // syntax, while the apostrophe and the blank get a leading apostrophe, giving '' and "' ".
    add(right.get(), 0, 0, 0, {{'(', ')'}, {'\\', '\\'}, {'\'', '\''}, {' ', ' '}});
    // Bytes outside printable ASCII become three octal digits: 0xE9 is 233, or 3*64 + 5*8 + 1,
    // hence \351.
    add(right.get(), 0, 0, 0, {{1, 1}, {0xE9, 0xE9}});
    EXPECT_EQ(written(EquivalenceVariant::Kerning),
              "KernEquData1\r\n"
              "0 0 512 (a-z ) NewEquItem\r\n"
              "0 0 0 (',) NewEquItem\r\n"
              "0 0 512 (,-. ) NewEquItem\r\n"
              "KernEquData1End\r\n\r\n"
              "KernEquData2\r\n"
              "0 0 0 (\\(\\)\\\\''' ) NewEquItem\r\n"
              "0 0 0 (\\001\\351) NewEquItem\r\n"
              "KernEquData2End\r\n\r\n");

    add(metrics.get(), 'A', fixedFromRaw(0x8000), 0x1402, {{'B', 'B'}});
    add(metrics.get(), 0xFFFF, fixedFromRaw(0xC587E), 0x1, {{'x', 'y'}});  // 12.345673: kept to the last bit
    // No characters, but the key isn't 0, so the item is still written, with an empty string.
    add(metrics.get(), 'H', fixedFromInt(-3), 0x800, {});
    EXPECT_EQ(written(EquivalenceVariant::Metrics),
              "MetricEquData\r\n"
              "65 0.5 5122 (B) NewEquItem\r\n"
              "65535 12.34567 1 (xy) NewEquItem\r\n"
              "72 -3 2048 () NewEquItem\r\n"
              "MetricEquDataEnd\r\n\r\n");
}

// Five decimals are enough because rounding to them is off by at most 0.000005, less than half a
// 16.16 step (about 0.0000076). For 0xC587E, raw 809086, the text 12.34567 times 65536 is about
// 809085.83, which rounds back to 809086.
TEST_F(EquivalenceFiles, ValuesGiveBackEvery16Point16Value) {
    for (Fixed value : {fixedFromRaw(0x8000), fixedFromRaw(0xC587E), fixedFromRaw(1), fixedFromRaw(-1), fixedFromRaw(0x7FFFFFFF), fixedFromRaw(-0x7FFFFFFF),
                        fixedFromRaw(0x12345678), fixedFromRaw(-0x00ABCDEF)}) {
        const std::string text = formatEquivalenceValue(value);
        EXPECT_EQ(doubleToFixed(std::strtod(text.c_str(), nullptr)), value) << text;
    }
    EXPECT_EQ(formatEquivalenceValue(fixedFromRaw(0x8000)), "0.5");
    EXPECT_EQ(formatEquivalenceValue(0), "0");
}

TEST_F(EquivalenceFiles, WriteReadWriteGivesTheSameBytes) {
    add(left.get(), 0, 0, kMembers, {{'A', 'D'}, {'x', 'x'}});
    add(right.get(), 0, 0, 0, {{'-', '-'}, {'a', 'c'}});
    add(metrics.get(), 'O', fixedFromRaw(0xC587E), 0x1401, {{'C', 'C'}, {'Q', 'Q'}});
    // Both texts must be taken before the lists are swapped, since written() uses the current
    // ones.
    const std::string kerning = written(EquivalenceVariant::Kerning);
    const std::string metric = written(EquivalenceVariant::Metrics);
    // leak() hands the reference over to the new holder, so the original lists outlive the
    // assignments below and can still be compared.
    Retained oldLeft(left.leak()), oldRight(right.leak()), oldMetrics(metrics.leak());
    left = Retained(newList());
    right = Retained(newList());
    metrics = Retained(newList());
    read(kerning, EquivalenceVariant::Kerning);
    read(metric, EquivalenceVariant::Metrics);
    EXPECT_EQ(describe(left.get()), describe(oldLeft.get()));
    EXPECT_EQ(describe(right.get()), describe(oldRight.get()));
    EXPECT_EQ(describe(metrics.get()), describe(oldMetrics.get()));
    EXPECT_EQ(written(EquivalenceVariant::Kerning), kerning);
    EXPECT_EQ(written(EquivalenceVariant::Metrics), metric);
}

// Hand-made files: what the reader takes from each.
TEST_F(EquivalenceFiles, ReadsHandMadeFiles) {
    // The three vectors are the full expected contents of the lists after reading; an empty one
    // means that nothing may be added. In the 16-bit case, the newest numbers are 65601, -1.5 and
    // 7, and 65601 - 65536 gives key 65.
    struct Case {
        const char* name;
        EquivalenceVariant variant;
        const char* text;
        std::vector<Described> left, right, metrics;
    } cases[] = {
        {"items after the section end still go left", EquivalenceVariant::Kerning,
         "KernEquData1 0 0 512 (AB) NewEquItem KernEquData1End 0 0 0 (C) NewEquItem "
         "KernEquData2 0 0 0 (D) NewEquItem",
         {{0, 0, 512, "AB"}, {0, 0, 0, "C"}}, {{0, 0, 0, "D"}}, {}},
        {"a kerning file read as metrics adds nothing", EquivalenceVariant::Metrics,
         "KernEquData1 0 0 512 (AB) NewEquItem KernEquData2 0 0 0 (D) NewEquItem", {}, {}, {}},
        {"a metrics file read as kerning adds nothing", EquivalenceVariant::Kerning,
         "MetricEquData 65 1 5122 (B) NewEquItem", {}, {}, {}},
        {"an item without a string takes the previous text", EquivalenceVariant::Metrics,
         "MetricEquData 65 0.5 2 (BC) NewEquItem 68 2 2 NewEquItem",
         {}, {}, {{65, fixedFromRaw(0x8000), 2, "BC"}, {68, fixedFromInt(2), 2, "BC"}}},
        {"fewer than three numbers since the keyword: skipped", EquivalenceVariant::Metrics,
         "MetricEquData 65 2 (B) NewEquItem 66 1 2 (C) NewEquItem", {}, {}, {{66, kFixedOne, 2, "C"}}},
        {"the newest three numbers count; keys keep 16 bits", EquivalenceVariant::Metrics,
         "MetricEquData 1 2 3 4 65601 -1.5 7 (B) NewEquItem", {}, {}, {{65, fixedFromRaw(-0x18000), 7, "B"}}},
        {"numbers out of range: skipped", EquivalenceVariant::Metrics,
         "MetricEquData 65 1e9 2 (B) NewEquItem 65 1 1e12 (B) NewEquItem 66 1 2 (C) NewEquItem", {}, {},
         {{66, kFixedOne, 2, "C"}}},
        {"other names and tokens pass", EquivalenceVariant::Metrics,
         "%comment\n MetricEquData [ 65 ] { 1 } 2 /lit newequitem (B) NewEquItem", {}, {}, {{65, kFixedOne, 2, "B"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading appends, so without new lists each case would also see the items of the cases
        // before it.
        left = Retained(newList());
        right = Retained(newList());
        metrics = Retained(newList());
        read(c.text, c.variant);
        EXPECT_EQ(describe(left.get()), c.left);
        EXPECT_EQ(describe(right.get()), c.right);
        EXPECT_EQ(describe(metrics.get()), c.metrics);
    }
}

TEST_F(EquivalenceFiles, ReadingAppendsAndAFailureLeavesTheListsAsTheyWere) {
    add(metrics.get(), 'Z', 0, 2, {{'Y', 'Y'}});
    read("MetricEquData 65 1 2 (B) NewEquItem", EquivalenceVariant::Metrics);
    ASSERT_EQ(describe(metrics.get()).size(), 2u);
    // A copy of the values, not of the list, so it can't change along with the list.
    const auto before = describe(metrics.get());

    // A good item, then one whose string is longer than the lexer's token buffer.
    const std::string tooLong = "MetricEquData 66 1 2 (C) NewEquItem 67 1 2 (" + std::string(9000, 'a') + ") NewEquItem";
    Failure failure{};
    // The frame catches the failure raised inside read() and returns false. The good item "C"
    // comes first in the text, so the comparison below also shows that items parsed before the
    // failure aren't left in the list.
    EXPECT_FALSE(tryWithFailureFrame([&] { read(tooLong, EquivalenceVariant::Metrics); }, &failure));
    EXPECT_NE(failure.code, 0);
    EXPECT_EQ(describe(metrics.get()), before);
}

TEST_F(EquivalenceFiles, AFileIsWrittenWholeAndReadBack) {
    ASSERT_FALSE(dir.empty());
    add(left.get(), 0, 0, kMembers, {{'A', 'C'}});
    const fs::path path = dir / "Test.keq";
    // The temporary stream closes at the end of the statement, so the old contents are on disk
    // before the writer replaces them.
    std::ofstream(path) << "old contents";
    Retained file(newFileFromHostPath(path.c_str()));
    writeEquivalenceFile(file.get(), EquivalenceVariant::Kerning, lists());
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration; the empty
    // braces stand for the end iterator.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(bytes, written(EquivalenceVariant::Kerning));
    // Exactly one directory entry: the writer leaves no helper file beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator{}), 1);

    Retained again(newList());
    // Kerning data has no use for the metrics list, so that slot can be null.
    readEquivalenceFile(file.get(), font(), EquivalenceVariant::Kerning, {again.get(), right.get(), kNullObject});
    EXPECT_EQ(describe(again.get()), describe(left.get()));
}

// Ghostscript runs the files we write with the keywords defined to print their operands: its keys,
// flags and string bytes are ours, its values the numbers we wrote within its precision.
TEST_F(EquivalenceFiles, GhostscriptReadsWhatWeWrite) {
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(std::system("command -v gs >/dev/null"), 0) << "Ghostscript (package ghostscript) is missing";
    std::vector<std::pair<int, int>> bytes;
    // Codes 1, 8, 15 up to 253: control characters, the backslash (92) and high bytes, no two of
    // them adjacent, so none join into a range.
    for (int c = 1; c < 256; c += 7) bytes.push_back({c, c});
    ObjRef hostile = add(left.get(), 0, 0, kMembers, {});
    for (auto [a, b] : bytes) send(sel::MEItem::AddRange, hostile, a, b);
    add(left.get(), 0, 0, 0, {{'(', ')'}, {'\\', '\\'}});
    add(right.get(), 0, 0, kMembers, {{'a', 'z'}, {',', ','}, {'\'', '\''}});
    const Fixed values[] = {fixedFromRaw(0x8000), fixedFromRaw(-0x7FFFFFFF), fixedFromRaw(0x7FFFFFFF), fixedFromRaw(0xC587E), fixedFromRaw(-12345), kFixedEpsilon};
    // Keys run from 65535 down to 20535; the first four exceed 32767 and would come out negative
    // if written as signed 16-bit numbers.
    for (int i = 0; i < 6; ++i) add(metrics.get(), 65535 - i * 9000, values[i], 0x1400 + i, {{'A' + i, 'A' + i}});

    const fs::path prelude = dir / "prelude.ps";
    // NewEquItem finds key, value, flags and string on the stack and rolls each up to print it,
    // then prints the string's bytes as decimal numbers. "65 0.5 5122 (B) NewEquItem" gives "65
    // 0.5 5122 66". A section keyword prints a line "S"; the end keywords do nothing.
    std::ofstream(prelude) << "/KernEquData1 { (S) = } def /KernEquData2 { (S) = } def /MetricEquData { (S) = } def\n"
                              "/KernEquData1End { } def /KernEquData2End { } def /MetricEquDataEnd { } def\n"
                              "/NewEquItem { 4 -1 roll =only ( ) print 3 -1 roll 20 string cvs print ( ) print\n"
                              "  exch =only ( ) print { 8 string cvs print ( ) print } forall () = } def\n";
    for (EquivalenceVariant variant : {EquivalenceVariant::Kerning, EquivalenceVariant::Metrics}) {
        const std::string text = written(variant);
        const fs::path file = dir / "items.eq";
        std::ofstream(file, std::ios::binary) << text;
        // The prelude goes first so that the keywords are defined when the items run. Error output
        // is merged in, so a failed assertion shows it.
        const std::string command =
            "gs -q -dNODISPLAY -dBATCH -dNOPAUSE -dNOSAFER " + prelude.string() + " " + file.string() + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[4096];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
        ASSERT_EQ(pclose(pipe), 0) << output;

        // In the order the writer emits the sections, because each "S" line moves on to the next
        // list.
        std::vector<ObjRef> sections = variant == EquivalenceVariant::Kerning
                                           ? std::vector<ObjRef>{left.get(), right.get()}
                                           : std::vector<ObjRef>{metrics.get()};
        std::istringstream lines(output);
        std::string line;
        size_t section = 0;
        int32_t index = -1;
        int32_t checked = 0;
        while (std::getline(lines, line)) {
            if (line == "S") {
                index = 0;
                ++section;
                continue;
            }
            ASSERT_GE(section, 1u) << output;
            const ObjRef list = sections[section - 1];
            // Pairs the nth line of a section with the nth item. This holds only while no test
            // item has both key 0 and no characters, as the writer would skip it and shift the
            // rest.
            const Described expected = describe(list)[static_cast<size_t>(index++)];
            std::istringstream words(line);
            int64_t key = 0, flags = 0;
            double value = 0;
            words >> key >> value >> flags;
            // The mask compares the low 16 bits, so 65535 matches whether the stored key comes
            // back as 65535 or as -1.
            EXPECT_EQ(key, expected.key & 0xFFFF) << line;
            EXPECT_EQ(flags, expected.flags) << line;
            // Its reals are single precision, printed with six digits: it read the number we wrote.
            const double ours = std::strtod(formatEquivalenceValue(expected.value).c_str(), nullptr);
            // Six printed digits can be off by 5e-6 of the value, and single precision adds a
            // little more. The small constant keeps the tolerance above zero when the value is 0.
            EXPECT_NEAR(value, ours, std::abs(ours) * 6e-6 + 1e-9) << line;
            std::string text;
            // Ghostscript has already undone the backslash escapes, so the bytes should equal the
            // range text itself, apostrophe quotes included.
            for (int byte; words >> byte;) text += static_cast<char>(byte);
            EXPECT_EQ(text, expected.text) << line;
            ++checked;
        }
        // Two left items and one right, or six metrics items. Without this count, empty output
        // would pass.
        EXPECT_EQ(checked, variant == EquivalenceVariant::Kerning ? 3 : 6);
    }
}

}  // namespace
