/*
 * Writes equivalence lists as text sections and reads them back. Writing goes from file to section
 * to item line, with the line ends fixed for the whole stream. Reading first copies the file into
 * memory, then lets the lexer call back for each token: numbers collect in a ring, a string is
 * remembered, and names either choose the list or complete an item. Finished items wait in scratch
 * lists until the lexer is through and are then appended to the caller's lists.
 */
#include "fontfiles/equivalences/equivalencefiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fontfiles/selectors.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/spacing/autokern.h"
#include "fontmodel/naming/outputnames.h"
#include "fontfiles/output/fontoutput.h"
#include "postscript/interpreter/lexer.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

namespace {

constexpr int32_t kEquivalenceFileKind = 6;  // the line ends of the file
constexpr int32_t kMetricFileKind = 14;       // .meq
constexpr int32_t kKerningFileKind = 15;      // .keq

void writeList(ObjRef stream, ObjRef list) {
    if (list == kNullObject) return;
    const int32_t n = send(sel::MList::ObjectCount, list);
    for (int32_t i = 0; i < n; ++i) writeEquivalenceItem(ObjRef{send(sel::Array::ElementAt, list, i)}, stream);
}

// The two marker lines are written even when the list is null or empty, so a file has the same
// sections whatever it holds.
void writeSection(ObjRef stream, const char* name, ObjRef list) {
    streamPrintf(stream, "%s\r", name);
    writeList(stream, list);
    streamPrintf(stream, "%sEnd\r\r", name);
}

// ---- Reading ----

constexpr int32_t kRingSize = 16;

enum class Keyword { None, MetricData, KernData1, KernData2, NewItem };

// Names must match exactly. A closing name such as KernEquData1End therefore yields None and is
// ignored: a section ends in effect when the next section name arrives.
Keyword keywordOf(const char* text) {
    if (std::strcmp(text, "NewEquItem") == 0) return Keyword::NewItem;
    if (std::strcmp(text, "MetricEquData") == 0) return Keyword::MetricData;
    if (std::strcmp(text, "KernEquData1") == 0) return Keyword::KernData1;
    if (std::strcmp(text, "KernEquData2") == 0) return Keyword::KernData2;
    return Keyword::None;
}

// One read of a file: the lexer's tokens drive it. Items are made into scratch lists, one per list
// of the variant, and handed to the caller's lists when the whole text was read.
class EquivalenceReader {
public:
    // A metrics reader leaves the second scratch list unset, and handOver tests for that.
    EquivalenceReader(ObjRef font, EquivalenceVariant variant, const EquivalenceLists& lists)
        : fFont(font), fVariant(variant), fLists(lists) {
        fScratch[0] = Retained(newList());
        if (variant == EquivalenceVariant::Kerning) fScratch[1] = Retained(newList());
    }

    void read(ObjRef stream) {
        Retained lexer(newPSLex());
        psLexReset(lexer.get(), &EquivalenceReader::onToken, this);
        psLexLex(lexer.get(), stream);
        // A token the end of the file left open (a last name without a line end) ends here.
        psLexWrite(lexer.get(), "\n", 1);
        // The callback is detached only after the newline has flushed the last token, and before
        // the items are handed over. A failure during lexing leaves this function earlier, so
        // handOver is not reached.
        psLexReset(lexer.get(), nullptr, nullptr);
        handOver();
    }

private:
    static int32_t onToken(PSLexToken* token, void* data) {
        static_cast<EquivalenceReader*>(data)->take(*token);
        return 0;
    }

    void take(const PSLexToken& token) {
        switch (token.kind) {
        case kTokenInteger:
        case kTokenReal:
            fRing[fCounter] = std::strtod(token.text, nullptr);
            fCounter = (fCounter + 1) % kRingSize;
            ++fNumbers;
            break;
        case kTokenString:
            // A negative length counts as zero; converted to size_t directly it would become a
            // huge one.
            fPending.assign(token.text, static_cast<size_t>(std::max<int16_t>(token.length, 0)));
            break;
        case kTokenName:
            takeKeyword(keywordOf(token.text));
            break;
        default:
            break;
        }
    }

    void takeKeyword(Keyword keyword) {
        const bool kerning = fVariant == EquivalenceVariant::Kerning;
        switch (keyword) {
        // Unknown names return before the reset below, so they do not disturb the numbers
        // collected so far.
        case Keyword::None:
            return;
        case Keyword::MetricData:
            // A section belonging to the other variant sets -1, and its items are then passed over
            // by the test under NewItem.
            fCurrent = kerning ? -1 : 0;
            break;
        case Keyword::KernData1:
            fCurrent = kerning ? 0 : -1;
            break;
        case Keyword::KernData2:
            fCurrent = kerning ? 1 : -1;
            break;
        case Keyword::NewItem:
            if (fCurrent >= 0) makeItem();
            break;
        }
        // Each recognised keyword starts the count anew, so numbers left from one item cannot
        // complete the next.
        fCounter = 0;
        fNumbers = 0;
    }

    // Steps back from the slot to be written next; the added 32 keeps the dividend positive. With
    // the counter at 1, three back is (1 - 3 + 32) % 16 = slot 14.
    double ringBack(int32_t back) const { return fRing[(fCounter - back + 2 * kRingSize) % kRingSize]; }

    // The last three numbers, newest first: flags, value, key. An item short of numbers, or whose
    // numbers do not fit their fields, is skipped.
    void makeItem() {
        if (fNumbers < 3) return;
        const double flags = ringBack(1), value = ringBack(2), key = ringBack(3);
        // The upper bound is exclusive and NaN and infinities are refused, which keeps the
        // conversions to integer and 16.16 below within range.
        auto fits = [](double x, double low, double high) { return std::isfinite(x) && x >= low && x < high; };
        if (!fits(flags, -2147483648.0, 2147483648.0) || !fits(key, -2147483648.0, 2147483648.0) ||
            !fits(value, -32768.0, 32768.0))
            return;
        // Keeps the low 16 bits: 65601 becomes 65, and -1 becomes 65535.
        const int32_t code = static_cast<int32_t>(key) & 0xFFFF;
        const ObjRef item = sendClass(sel::MEItem::NewItem, cls::MEItem, code, doubleToFixed(value),
                                      static_cast<int32_t>(flags));
        send(sel::Atom::Append, fScratch[fCurrent].get(), item);
        // The codes the text names, as the fewest ranges without the item's own code (as
        // MEItem::MergeRanges leaves them), so that the item writes back as it was read.
        fCodes.clear();
        CharSetIterator it;
        it.kind = 2;
        it.font = fFont;
        it.state = &fCodeMaps;
        initCharSetIterator(it, fPending.c_str(), false);
        while (it.next())
            if (it.code != code) fCodes.push_back(static_cast<uint16_t>(it.code));
        finishCharSetIterator(it);
        // The range search below compares neighbours only, so the codes must be in order.
        std::sort(fCodes.begin(), fCodes.end());
        // Extends each range over adjacent and repeated codes: 65, 66, 66, 68 gives the ranges
        // 65-66 and 68-68. The sum is made in int, so code 65535 does not wrap to 0.
        for (size_t i = 0; i < fCodes.size();) {
            size_t j = i;
            while (j + 1 < fCodes.size() && fCodes[j + 1] <= fCodes[j] + 1) ++j;
            addMEItemRange(item, fCodes[i], fCodes[j]);
            i = j + 1;
        }
    }

    // Items are added behind those a list already has, in file order; nothing is replaced. Items
    // for a null target are dropped.
    void handOver() {
        ObjRef targets[2] = {fVariant == EquivalenceVariant::Kerning ? fLists.left : fLists.metrics,
                             fVariant == EquivalenceVariant::Kerning ? fLists.right : kNullObject};
        for (int32_t k = 0; k < 2; ++k) {
            if (!fScratch[k] || targets[k] == kNullObject) continue;
            const ObjRef scratch = fScratch[k].get();
            const int32_t n = send(sel::MList::ObjectCount, scratch);
            for (int32_t i = 0; i < n; ++i)
                send(sel::Atom::Append, targets[k], ObjRef{send(sel::Array::ElementAt, scratch, i)});
        }
    }

    ObjRef fFont;
    EquivalenceVariant fVariant;
    EquivalenceLists fLists;
    Retained fScratch[2];
    int32_t fCurrent = -1;  // the scratch list items go to; -1: none
    double fRing[kRingSize] = {};
    // The ring slot the next number goes into, so the newest number lies one before it.
    int32_t fCounter = 0;
    int32_t fNumbers = 0;  // numbers since the last keyword
    std::string fPending;
    AutoKernState fCodeMaps;  // the code mappings the character-set walks remember over the read
    std::vector<uint16_t> fCodes;
};

// The file's bytes in memory: the lexer reads ahead in small blocks, which from a file stream
// would each be a call into the system.
ObjRef fileContents(ObjRef file) {
    Retained stream(newFileStream(cls::MFileStream, file));
    if (!stream) return kNullObject;
    streamOpen(stream.get(), kStreamRead);
    Retained contents(newHeapStream());
    bool copied = false;
    withFailureFrame(
        [&] {
            std::vector<char> buffer(65536);
            for (;;) {
                // Set again each round because streamRead overwrites it with the number of bytes
                // read.
                int32_t count = static_cast<int32_t>(buffer.size());
                const bool end = streamRead(stream.get(), &count, buffer.data());
                if (count > 0) streamWrite(contents.get(), &count, buffer.data());
                // The end may be reported together with the last bytes, so they are written before
                // this test. The zero count also stops the loop if a stream delivers nothing
                // without reporting its end.
                if (end || count == 0) break;
            }
            copied = true;
        },
        [&](const Failure& failure) {
            streamClose(stream.get());
            raiseError(failure.code, failure.value);
        });
    if (!copied) return kNullObject;
    streamClose(stream.get());
    // Writing left the position at the end; the lexer has to start at the first byte.
    streamSetPosition(contents.get(), 0);
    // Ownership passes to the caller, which puts the stream into a Retained.
    return contents.leak();
}

}  // namespace

std::string formatEquivalenceValue(Fixed value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", fixedToDouble(value));
    // Stripping stops at the decimal point, which protects the zeros of the whole part: "10.00000"
    // becomes "10." and then "10", and "0.50000" becomes "0.5".
    std::string out(text);
    while (!out.empty() && out.back() == '0') out.pop_back();
    if (!out.empty() && out.back() == '.') out.pop_back();
    if (out == "-0") out = "0";
    return out;
}

void writeEquivalenceItem(ObjRef item, ObjRef stream) {
    int32_t code = 0, flags = 0;
    Fixed value = 0;
    send(sel::MEItem::AccessFields, item, &code, &value, &flags, true);
    const std::string text = meItemRangeText(item);
    if ((code & 0xFFFF) == 0 && text.empty()) return;
    // The order key, value, flags is what makeItem relies on when it counts back from NewEquItem.
    // Key 65, value one half and flags 0x200 start the line with "65 0.5 512".
    streamPrintf(stream, "%d %s %d ", code & 0xFFFF, formatEquivalenceValue(value).c_str(), flags);
    writePSString(stream, text.c_str(), true);
    streamPrintf(stream, " NewEquItem\r");
}

void writeEquivalenceStream(ObjRef stream, EquivalenceVariant variant, const EquivalenceLists& lists) {
    // Must outlive both section writes, since the sections themselves put out a plain return at
    // each line end.
    const LineEndScope lineEnds(lineEndModeForFileKind(kEquivalenceFileKind));
    if (variant == EquivalenceVariant::Kerning) {
        writeSection(stream, "KernEquData1", lists.left);
        writeSection(stream, "KernEquData2", lists.right);
    } else {
        writeSection(stream, "MetricEquData", lists.metrics);
    }
}

void writeEquivalenceFile(ObjRef target, EquivalenceVariant variant, const EquivalenceLists& lists) {
    uint32_t type = 0, creator = 0;
    // Called for the type and creator alone: the base name is empty and no name buffer is passed,
    // as the target is already chosen.
    makeOutputFileName("", kNamingModeDefault,
                       variant == EquivalenceVariant::Kerning ? kKerningFileKind : kMetricFileKind, nullptr, &type,
                       &creator);
    Retained file(createOutputFileReplacing(target, type, creator));
    // Without an output file the function returns quietly, having written nothing.
    if (!file) return;
    writeOutputFileStream(file.get(), [&](ObjRef stream) { writeEquivalenceStream(stream, variant, lists); });
}

void readEquivalenceStream(ObjRef stream, ObjRef font, EquivalenceVariant variant, const EquivalenceLists& lists) {
    EquivalenceReader reader(font, variant, lists);
    reader.read(stream);
}

void readEquivalenceFile(ObjRef file, ObjRef font, EquivalenceVariant variant, const EquivalenceLists& lists) {
    Retained contents(fileContents(file));
    // When no stream could be made for the file, the lists stay untouched.
    if (contents) readEquivalenceStream(contents.get(), font, variant, lists);
}
