/*
 * Builds Macintosh font family resources from a font, turns them into bytes, and reads such bytes
 * back into a font's metrics. newFondFamily fills an Array object whose extra fields hold the
 * header and five byte streams, addFondAssociation adds its size and style entries, and
 * fondResourceBytes joins everything and works out the offsets for the writing functions. Import
 * runs the other way: the bytes are parsed into a MetricsReading, which is applied only when the
 * parse has succeeded. Both directions depend on the global encoding slots, so the font's encoding
 * must be in its slot before codes are translated.
 */
#include "fontfiles/macintosh/fond.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/selectors.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/editinghooks.h"
#include "platform/base/tbxresources.h"
#include "postscript/multmast/support.h"
#include "fontfiles/type1write/multmastwrite.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/textutil.h"
#include "runtime/io/stream.h"

namespace {

int32_t listLength(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }

constexpr int32_t kMacEncodingSlot = 4;
// Stands one past the last character code, so the missing glyph can be handled as one more index
// after 0 to 255.
constexpr int32_t kMissingGlyphTarget = 256;
// Two leading words, 256 codes, the missing glyph and the final 0: 2 + 256 + 1 + 1.
constexpr int32_t kWidthTableWords = 260;
// Widths are 4.12 fractions, in which 4096 is one em, so 2048 is half an em.
constexpr uint16_t kHalfEm = 2048;
// 16 MiB; importFondStream refuses longer streams before it allocates a buffer for them.
constexpr int32_t kLargestResource = 16 << 20;

// Field offsets from the end of the Array fields.
enum FondField : uint32_t {
    // The offsets are packed without gaps: eight 2-byte fields, three 4-byte offsets from 16, nine
    // words from 28, two words from 46, then version and count. A change of one moves all that
    // follow.
    kFlags = 0,
    kFamilyId = 2,
    kFirstChar = 4,
    kLastChar = 6,
    kAscent = 8,
    kDescent = 10,
    kLeading = 12,
    kWidMax = 14,
    kWidthOffset = 16,
    kKerningOffset = 20,
    kStyleOffset = 24,
    kProperty = 28,
    kInternational = 46,
    kVersion = 50,
    kCount = 52,
    // The first of five 4-byte stream references, so the last, the glyph names, lies at 54 + 4 * 4
    // = 70.
    kParts = 54,
};

// The five owned byte streams.
enum FondPart : int32_t { kBoxPart = 0, kWidthPart, kStylePart, kKerningPart, kGlyphNamePart, kPartCount };

// The family object is an Array of associations, and its own fields start where the Array's end.
uint32_t fieldAt(FondField field) { return static_cast<uint32_t>(baseSizeOf(cls::Array)) + field; }

int16_t shortField(ObjRef family, FondField field) { return readField<int16_t>(family, fieldAt(field)); }
void setShortField(ObjRef family, FondField field, int32_t value) {
    writeField<int16_t>(family, fieldAt(field), static_cast<int16_t>(value));
}
uint32_t partOffset(FondPart part) { return fieldAt(kParts) + 4 * static_cast<uint32_t>(part); }

// Copies a part out of its stream, leaving the stream's position moved. An absent or empty stream
// gives an empty vector, and a short read gives just the bytes that arrived.
std::vector<uint8_t> partBytes(ObjRef family, FondPart part) {
    std::vector<uint8_t> bytes;
    const ObjRef stream = readField<ObjRef>(family, partOffset(part));
    if (stream == kNullObject) return bytes;
    const int32_t size = streamSize(stream);
    if (size <= 0) return bytes;
    bytes.resize(static_cast<size_t>(size));
    streamSetPosition(stream, 0);
    int32_t count = size;
    streamRead(stream, &count, bytes.data());
    bytes.resize(static_cast<size_t>(std::max(count, 0)));
    return bytes;
}

// Replaces a part. The new stream is stored before the old one is released, so a failure on the
// way leaves the family with its former part. Empty bytes still store a stream, which partBytes
// returns as empty.
void setPart(ObjRef family, FondPart part, const std::vector<uint8_t>& bytes) {
    Retained stream(newHeapStream());
    if (!stream) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    int32_t count = static_cast<int32_t>(bytes.size());
    if (count > 0) streamWrite(stream.get(), &count, bytes.data());
    const ObjRef old = readField<ObjRef>(family, partOffset(part));
    // The field needs a reference of its own, because the local Retained gives its up at the end
    // of the function.
    writeField<ObjRef>(family, partOffset(part), retain(stream.get()));
    release(old);
}

// Big-endian whatever the host's order is. The shift is made on the unsigned value, so -1 gives FF
// FF.
void putWord(std::vector<uint8_t>& out, int32_t v) {
    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
void putLong(std::vector<uint8_t>& out, int32_t v) {
    putWord(out, static_cast<int32_t>(static_cast<uint32_t>(v) >> 16));
    putWord(out, v);
}
void padToEven(std::vector<uint8_t>& out) {
    if (out.size() % 2 != 0) out.push_back(0);
}

// A value in the font's units as a 4.12 fraction of the em: mulDiv(v, 2^28, em) >> 16.
int32_t emFraction(Fixed value, Fixed em) { return mulDiv(fixedRaw(value), 1 << 28, fixedRaw(em)) >> 16; }

// The encoding the width table and kerning are keyed by: the Macintosh encoding when the current
// one is it or the standard one, or starts like either; otherwise the current one.
int32_t familyCodeSlot() {
    const int32_t current = getCurrentEncoding();
    if (current == kMacEncodingSlot || current == kStandardEncodingSlot) return kMacEncodingSlot;
    const ObjRef vector = encodingBySlot(kCurrentEncodingSlot);
    if (encodingStartsWithSlot(vector, kMacEncodingSlot) || encodingStartsWithSlot(vector, kStandardEncodingSlot))
        return kMacEncodingSlot;
    return kCurrentEncodingSlot;
}

// A code without a name is treated like one named .notdef.
bool isNotdef(ObjRef name) { return name == kNullObject || name == notdefGlyphName(); }

std::string nameText(ObjRef name) {
    char text[256] = {};
    if (name != kNullObject) send(sel::Atom::GetCString, name, text, int32_t{sizeof text});
    return text;
}

// The blend of the masters' widths of code, each a 4.12 fraction of this font's em (0 where a
// master lacks the character).
int32_t blendedWidth(const MasterBlend& blend, int32_t code, Fixed em) {
    // A master without the character adds 0 instead of being skipped, because each value has to
    // stay at the index of its master's weight.
    std::vector<float> values;
    for (ObjRef master : blend.masters) {
        const ObjRef ch = master != kNullObject ? send(sel::GenericFont::CharacterForCode, master, code, nullptr, false)
                                                : kNullObject;
        values.push_back(ch != kNullObject ? static_cast<float>(emFraction(tagFixed(ch, tag::Width), em)) : 0.0f);
    }
    return blendValue(blend.weights.data(), values.data(), static_cast<int32_t>(values.size()));
}

// The blend of the masters' amounts of a pair (0 where a master lacks it).
Fixed blendedKern(const MasterBlend& blend, int32_t left, int32_t right) {
    std::vector<float> amounts;
    for (ObjRef master : blend.masters) {
        const ObjRef k = master != kNullObject ? taggedObjectOf(master, tag::KerningTable, cls::Kerning) : kNullObject;
        // The codes are those of the font, not of the family, since each master's kerning table is
        // asked with them directly.
        const bool has = k != kNullObject && send(sel::Kerning::HasPair, k, left, right);
        amounts.push_back(has ? static_cast<float>(fixedToDouble(send(sel::Kerning::KernValue, k, left, right))) : 0.0f);
    }
    return doubleToFixed(floatDotProduct(blend.weights.data(), amounts.data(), static_cast<int32_t>(amounts.size())));
}

// Width table: tables - 1, style 0, codes 0..255, the missing glyph, a final 0. Characters fill
// their codes of the family's encoding; the last strike of the document fills the codes the
// outlines left.
std::vector<uint16_t> buildWidthTable(ObjRef font, Fixed em, const MasterBlend& blend, FamilyCodes& codes,
                                      int32_t& widest) {
    // Codes that no character fills keep a width of half an em.
    std::vector<uint16_t> words(kWidthTableWords, kHalfEm);
    // The count is stored less one, so 0 announces a single table; the 0 after it is the plain
    // style.
    words[0] = 0;
    words[1] = 0;
    words[kWidthTableWords - 1] = 0;
    // Starts at half an em because codes left unfilled have that width.
    widest = kHalfEm;
    // Records what the outlines supplied, so that the strike below only fills gaps.
    bool filled[kMissingGlyphTarget + 1] = {};
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    const int32_t count = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t code = dictKeyAt(table, i);
        const ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject) continue;
        int32_t target = kMissingGlyphTarget;
        // A .notdef character goes to the missing-glyph entry without the tests for range and use.
        // If several codes have that name, the last one walked sets the width.
        if (!codes.hasNotdefName(code)) {
            target = codes.familyCode(code);
            if (target < 1 || target > 255 || !isCharacterUsed(character, font)) continue;
        }
        filled[target] = true;
        const int32_t width =
            blend.active() ? blendedWidth(blend, code, em) : emFraction(tagFixed(character, tag::Width), em);
        // The two leading words shift the index: code 65 is word 67. A width of 500 in an em of
        // 1000 is stored as 2048.
        words[static_cast<size_t>(target + 2)] = static_cast<uint16_t>(width);
        widest = std::max(widest, width);
    }
    const ObjRef document = tagObject(font, tag::Document);
    const ObjRef strikes = document != kNullObject ? taggedObjectOf(document, doctag::BitmapFonts, cls::MList) : kNullObject;
    const int32_t strikeCount = strikes != kNullObject ? listLength(strikes) : 0;
    if (strikeCount > 0) {
        const ObjRef strike = objectAt(strikes, strikeCount - 1);
        const Fixed pixels = tagFixed(strike, tag::UnitsPerEm);
        const ObjRef characters = taggedObjectOf(strike, tag::Characters, cls::LODict);
        // Without a positive size no strike character is visited, which also keeps the division
        // below from having a zero divisor.
        const int32_t n = characters != kNullObject && pixels > 0 ? send(sel::Dict::EntryCount, characters) : 0;
        for (int32_t i = 0; i < n; ++i) {
            const int32_t code = codes.currentCode(dictKeyAt(characters, i));
            const ObjRef character = dictObjectAt(characters, i);
            if (code < 1 || code > 255 || filled[code] || character == kNullObject) continue;
            // The quotient is 16.16, and dropping four bits makes it 4.12: 6 pixels of 12 give
            // 32768, then 2048.
            const int32_t width = fixedRaw(fixedDiv(tagFixed(character, tag::Width), pixels)) >> 4;
            words[static_cast<size_t>(code + 2)] = static_cast<uint16_t>(width);
            widest = std::max(widest, width);
        }
    }
    return words;
}

// The kerning table of style 0: entries - 1, style, pair count, the pairs in code order. Empty
// when no pair falls on codes 1..255 with a value that is not 0.
std::vector<uint8_t> buildKerningTable(ObjRef font, Fixed em, const MasterBlend& blend, FamilyCodes& codes) {
    // Keyed by left code times 256 plus right code. The ordered map yields the ascending code
    // order of the table, and two font pairs that land on the same codes leave one entry, the
    // later.
    std::map<uint16_t, uint16_t> pairs;
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject) {
        // A font kerns each code against many others: the table translates each code once.
        struct Walk {
            // The callback captures nothing, so the state it needs travels through the data
            // pointer.
            std::map<uint16_t, uint16_t>* pairs;
            Fixed em;
            const MasterBlend* blend;
            FamilyCodes* codes;
        } walk{&pairs, em, &blend, &codes};
        send(
            sel::Kerning::ForEachPair, kerning,
            [](int32_t, int32_t key, Fixed amount, void* data, ObjRef) -> int32_t {
                auto& w = *static_cast<Walk*>(data);
                const int32_t left = w.codes->familyCode(kernKeyLeft(key));
                const int32_t right = w.codes->familyCode(kernKeyRight(key));
                // With a blend the font's own amount is discarded and the pair is looked up in
                // each master.
                if (w.blend->active()) amount = blendedKern(*w.blend, kernKeyLeft(key), kernKeyRight(key));
                // Brings the amount to 4.12 of the em, kept as 16 bits below: -50 in an em of 1000
                // becomes -205, stored as 65331.
                int32_t value = fixedRaw(fixedDiv(amount, w.em)) >> 4;
                if (value >= 65536) value = 65535;
                value &= 0xFFFF;
                // Both codes must fit one byte of the key, and code 0 is left out. An amount too
                // small for the 4.12 form has become 0 and is dropped as well.
                if (left >= 1 && left <= 255 && right >= 1 && right <= 255 && value != 0)
                    (*w.pairs)[static_cast<uint16_t>(left << 8 | right)] = static_cast<uint16_t>(value);
                return 0;
            },
            &walk, true);
    }
    std::vector<uint8_t> out;
    // An empty result, without even a header, is what makes fondResourceBytes leave the kerning
    // offset at 0.
    if (pairs.empty()) return out;
    putWord(out, 0);
    putWord(out, 0);
    putWord(out, static_cast<int32_t>(pairs.size()));
    for (const auto& [codes, value] : pairs) {
        putWord(out, codes);
        putWord(out, value);
    }
    return out;
}

// Style names from the font: string 1 the family name; a style name is split at each "-" into
// a composition string (2) whose bytes number its pieces, the pieces following from 3 on in the
// order of their first use, every "-" sharing one number.
void fillStyleNamesFromFont(StyleTable& table, ObjRef font) {
    // For the style "Bold-Italic-Bold" the pieces are Bold 3, "-" 4, Italic 5 and the second Bold
    // 6, so string 2 holds the bytes 3, 4, 5, 4, 6. Only the dash shares its number; other
    // repeated pieces are stored again.
    char family[256] = {}, style[256] = {};
    getTaggedString(font, tag::FamilyName, family);
    getTaggedString(font, tag::StyleName, style);
    compactFontName(family);
    compactFontName(style);
    // Each byte is a string number: 0x0202 points at the composition string, 0x0101 at the family
    // name when there is no style name.
    table.setAllIndexes(style[0] != '\0' ? 0x0202 : 0x0101);
    table.addString(family);
    if (style[0] == '\0') return;
    std::vector<std::string> strings;
    std::string composition;
    int32_t dash = 0;
    for (const char* p = style; *p != '\0';) {
        if (*p == '-') {
            if (dash == 0) {
                dash = 3 + static_cast<int32_t>(strings.size());
                strings.emplace_back("-");
            }
            composition.push_back(static_cast<char>(dash));
            ++p;
            continue;
        }
        const char* end = std::strchr(p, '-');
        if (end == nullptr) end = p + std::strlen(p);
        // Numbers start at 3 because strings 1 and 2 are taken, so a piece's number is 3 plus the
        // count stored before it. It must be taken before the piece is added.
        composition.push_back(static_cast<char>(3 + strings.size()));
        strings.emplace_back(p, end);
        p = end;
    }
    // Strings are numbered by the order in which they are added, so the composition has to come
    // before its pieces.
    table.addString(composition.c_str());
    for (const std::string& s : strings) table.addString(s.c_str());
}

// Style names of a multiple-master primary: base name, then a suffix of the italic part and the
// instance's name; every style takes the instance's strings (the first instance the plain name).
void fillStyleNamesFromDescription(StyleTable& table, const MultmastRecord& d) {
    // At most 64 bytes of the family name are used.
    char base[65] = {};
    std::snprintf(base, sizeof base, "%.64s", d.familyName);
    table.addString(base);
    // At most 16 primaries are considered. With an index outside them the table gets the base name
    // alone, and all styles point at it.
    if (d.currentPrimary < 0 || d.currentPrimary >= std::min<int32_t>(d.primaryCount, 16)) {
        table.setAllIndexes(0x0101);
        return;
    }
    const MultmastPrimary& p = d.primaries[d.currentPrimary];
    auto underscored = [](const char* text) {
        std::string s = "_";
        for (const char* c = text; *c != '\0'; ++c) s.push_back(*c == ' ' ? '_' : *c);
        return s;
    };
    std::string design;
    const int32_t axes = std::clamp<int32_t>(d.axisCount, 0, 4);
    for (int32_t a = 0; a < axes; ++a) {
        char piece[64];
        const char* label = d.axes[a].label;
        std::snprintf(piece, sizeof piece, label[0] == ' ' ? "%d%s" : "_%d_%s", int32_t{p.design[a]}, label);
        design += piece;
    }
    for (int32_t i = 0; i < std::min<int32_t>(d.primaryCount, 16); ++i) {
        // The lowest-numbered primary with the same axis values gives the name.
        if (std::equal(p.design, p.design + axes, d.primaries[i].design)) {
            design = d.primaries[i].name;
            break;
        }
    }
    std::string fifth;
    for (char c : design) fifth.push_back(c == ' ' ? '_' : c);
    // Makes sure that the part starts with an underscore, without doubling one that is there.
    if (fifth.empty() || fifth[0] != '_') fifth.insert(fifth.begin(), '_');
    // Composition strings: each byte is the number of another string, so their values depend on
    // the order of the addString calls below.
    const char three[] = {3, 0}, four[] = {4, 0}, five[] = {5, 0}, threeFour[] = {3, 4, 0}, threeFive[] = {3, 5, 0};
    // With the base name as 1, the strings come out as 2 = {3}, 3 = "-Italic", 4 = the primary's
    // name, 5 = the design's name, 6 = {4}, 7 = {5}, 8 = {3, 4} and 9 = {3, 5}. Inserting a string
    // here shifts the numbers.
    table.addString(three);
    table.addString("-Italic");
    table.addString(underscored(p.name).c_str());
    table.addString(fifth.c_str());
    table.addString(four);
    table.addString(five);
    table.addString(threeFour);
    table.addString(threeFive);
    // 0x0607 names strings 6 and 7, which lead to the two instance names; primary 0 uses string 1,
    // the plain base name.
    table.setAllIndexes(d.currentPrimary == 0 ? 0x0101 : 0x0607);
}

// The glyph-name table: count, then code and name of each character below 256 whose name in the
// current encoding is not the Macintosh name of its code. Empty when there is none.
std::vector<uint8_t> buildGlyphNameTable(ObjRef font) {
    std::vector<uint8_t> out;
    // Room for the count, which is known only after the walk and is patched in at the end.
    putWord(out, 0);
    int32_t count = 0;
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    const int32_t n = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t code = dictKeyAt(table, i);
        if (code < 0 || code > 255) continue;
        const ObjRef name = glyphNameForCode(kCurrentEncodingSlot, code);
        if (name == glyphNameForCode(kMacEncodingSlot, code)) continue;
        // The length is stored in one byte, so longer names are cut to 255.
        const std::string text = nameText(name).substr(0, 255);
        out.push_back(static_cast<uint8_t>(code));
        out.push_back(static_cast<uint8_t>(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        ++count;
    }
    // Nothing is returned rather than a table with count 0, so newFondFamily adds no glyph-name
    // part.
    if (count == 0) return {};
    out[0] = static_cast<uint8_t>(count >> 8);
    out[1] = static_cast<uint8_t>(count);
    return out;
}

// Clears each field before its stream is released, so the object does not hold a reference it has
// given up. The base class's free comes last because the fields lie in the object itself.
void fondFree(SelectorValue selector, ObjRef self) {
    for (int32_t p = 0; p < kPartCount; ++p) {
        const uint32_t at = partOffset(static_cast<FondPart>(p));
        const ObjRef part = readField<ObjRef>(self, at);
        writeField<ObjRef>(self, at, kNullObject);
        release(part);
    }
    objectFree(selector, self);
}

void fondWriteToStream(SelectorValue, ObjRef self, ObjRef stream) {
    const std::vector<uint8_t> bytes = fondResourceBytes(self);
    int32_t count = static_cast<int32_t>(bytes.size());
    streamWrite(stream, &count, bytes.data());
    // streamWrite reports through count how much it wrote, and less than the whole resource is an
    // error.
    if (count != static_cast<int32_t>(bytes.size())) raiseError(kErrShortWrite, 0);
}

bool fondImportFromStream(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t flags) {
    // Problems travel through raiseError; the return value is false in either case.
    importFondStream(font, stream, flags);
    return false;
}

// The whole value of v (4.12 of the em) in the font's units, rounded to whole user units.
Fixed unitsOfFraction(int32_t v, int32_t em) {
    // A 4.12 value times the em is 16 times short of 16.16, hence the factor: 2048 with an em of
    // 1000 gives 32768000, which is 500.0. The product is formed in 64 bits and clamped, as it can
    // exceed 32.
    const int64_t raw = std::clamp<int64_t>(int64_t{v} * em * 16, INT32_MIN, INT32_MAX);
    return fromUserUnits(fixedRoundWhole(toUserUnits(fixedFromRaw(static_cast<int32_t>(raw)))));
}

// Slot 100 emptied and the standard encoding current when the import ends, however it ends.
struct ImportEncodingScope {
    // Makes the Macintosh encoding current for the import; the destructor undoes it on every way
    // out of the scope.
    ImportEncodingScope() { setCurrentEncodingSlot(kMacEncodingSlot); }
    ~ImportEncodingScope() {
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setCurrentEncodingSlot(kStandardEncodingSlot);
    }
};

}  // namespace

// Gives an empty blend when there is no description, its current primary is out of range, or the
// document has no masters. Otherwise masters and weights have equal length and share their order,
// which the blending functions rely on.
MasterBlend masterBlendOf(ObjRef font, const MultmastRecord* d) {
    MasterBlend blend;
    if (d == nullptr || d->currentPrimary < 0 || d->currentPrimary >= std::min<int32_t>(d->primaryCount, 16)) return blend;
    const ObjRef document = tagObject(font, tag::Document);
    const ObjRef multmast = document != kNullObject ? tagObject(document, kMultmastDocumentTag) : kNullObject;
    const int32_t count = getMultmastMasterCount(multmast);
    if (count < 1) return blend;
    const ObjRef list = getMultmastList(multmast);
    for (int32_t m = 0; m < count; ++m) blend.masters.push_back(objectAt(list, m));
    blend.weights.assign(static_cast<size_t>(count), 0.0f);
    multmastWeights(*d, count, d->primaries[d->currentPrimary].normalised, blend.weights.data());
    return blend;
}

// ---- Building ----

void FamilyCodes::start() {
    // Runs at the first lookup, not at construction. The encoding slots must be set by then and
    // must not change while the object is in use, because what is found is kept.
    fStarted = true;
    fFamilySlot = familyCodeSlot();
    // When both slots hold the same encoding object, currentCode can answer with the family code
    // and needs no second name table.
    fCurrentIsFamily = encodingBySlot(fFamilySlot) == encodingBySlot(kCurrentEncodingSlot);
    fFamilyNames.emplace(fFamilySlot);
    const ObjRef encoding = encodingBySlot(kFontEncodingSlot);
    fEncodingLength = encoding != kNullObject ? send(sel::Object::Length, encoding) : 0;
    // Only a limited number of codes is kept; entry works out the others on each request.
    fEntries.assign(static_cast<size_t>(std::clamp(fEncodingLength, 0, kKeptCodes)), Entry{});
}

// Codes within the kept range have an entry each, codes outside the encoding share one, and the
// rest use a scratch entry. The scratch entry is reset for each such code, so its reference is
// good only until the next call.
FamilyCodes::Entry& FamilyCodes::entry(int32_t code) {
    if (!fStarted) start();
    Entry* e = &fScratch;
    if (code >= 0 && code < static_cast<int32_t>(fEntries.size())) {
        e = &fEntries[static_cast<size_t>(code)];
    } else if (code < 0 || code >= fEncodingLength) {
        e = &fOutside;
    } else {
        fScratch = Entry{};
    }
    // A known family code marks an entry as already filled in.
    if (e->family != kUnknown) return *e;
    e->name = glyphNameForCode(kFontEncodingSlot, code);
    e->notdef = isNotdef(e->name);
    e->family = fFamilyNames->codeFor(e->name);
    return *e;
}

int32_t FamilyCodes::lookUpStrikeCode(int32_t code) {
    const int32_t c = familyCode(code);
    // Codes outside 0 to 255 become -1. That result is remembered too, for codes within the kept
    // range.
    const int32_t strike = c >= 0 && c <= 255 ? c : -1;
    if (code >= 0 && code < static_cast<int32_t>(fEntries.size())) {
        // The list is made on first use, at the size of the kept entries.
        if (fStrikeCodes.size() != fEntries.size()) fStrikeCodes.assign(fEntries.size(), kUnknownStrikeCode);
        fStrikeCodes[static_cast<size_t>(code)] = static_cast<int16_t>(strike);
    }
    return strike;
}

int32_t FamilyCodes::currentCode(int32_t code) {
    Entry& e = entry(code);
    if (fCurrentIsFamily) return e.family;
    if (e.current == kUnknown) {
        if (!fCurrentNames) fCurrentNames.emplace(kCurrentEncodingSlot);
        // Looked up only when asked for, since many entries need just the family code.
        e.current = fCurrentNames->codeFor(e.name);
    }
    return e.current;
}

// Returns a new family that the caller owns, or null after an error. It has no associations yet;
// addFondAssociation supplies them.
ObjRef newFondFamily(ObjRef font, int16_t familyId, const MultmastRecord* description, FamilyCodes* sharedCodes) {
    // Has to come before any lookup through codes, which reads this slot when it starts.
    setEncodingSlot(tagObject(font, tag::Encoding), kFontEncodingSlot);
    FamilyCodes ownCodes;
    FamilyCodes& codes = sharedCodes != nullptr ? *sharedCodes : ownCodes;
    const Fixed em = tagFixed(font, tag::UnitsPerEm);
    // The em divides each metric below, so zero or less is refused.
    if (em <= 0) {
        raiseError(kErrParameter, 0);
        return kNullObject;
    }
    NewObject family(newObject(cls::FondRW, 0));
    if (!family) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    const ObjRef f = family.get();
    setShortField(f, kFlags, kFondFamilyFlags);
    // An id of 0 asks for an unused one of this resource type.
    setShortField(f, kFamilyId, familyId != 0 ? familyId : TbxResourceUniqueId(kFondType));
    setShortField(f, kAscent, emFraction(tagFixed(font, tag::Ascent), em));
    // The resource measures descent downwards as a negative number while the font's tag has the
    // opposite sign; the import negates it back.
    setShortField(f, kDescent, -emFraction(tagFixed(font, tag::Descent), em));
    setShortField(f, kLeading, emFraction(tagFixed(font, tag::LineGap), em));
    setShortField(f, kVersion, 2);
    // The count is stored less one, so -1 stands for an empty list.
    setShortField(f, kCount, -1);

    FixedRect box{};
    fontBounds(font, &box, nullptr);
    std::vector<uint8_t> boxWords;
    // An offset table followed by the start of the box table: the word 0 for one offset, the long
    // offset 6, which skips these first six bytes, then 0 for one box and 0 for the plain style.
    for (int32_t w : {0, 0, 6, 0, 0}) putWord(boxWords, w);
    // A font without outlines has inverted bounds and gets a box of four zeros.
    if (box.xmax >= box.xmin) {
        for (Fixed v : {box.xmin, box.ymin, box.xmax, box.ymax}) putWord(boxWords, emFraction(v, em));
    } else {
        for (int32_t i = 0; i < 4; ++i) putWord(boxWords, 0);
    }
    setPart(f, kBoxPart, boxWords);

    const MasterBlend blend = masterBlendOf(font, description);
    int32_t widest = 0;
    const std::vector<uint16_t> widths = buildWidthTable(font, em, blend, codes, widest);
    std::vector<uint8_t> widthBytes;
    for (uint16_t w : widths) putWord(widthBytes, w);
    setPart(f, kWidthPart, widthBytes);
    setShortField(f, kWidMax, widest);
    // The width table covers codes up to 255 whatever the font contains.
    setShortField(f, kLastChar, 255);

    StyleTable styles;
    styles.fontClass = 13;
    const ObjRef current = encodingBySlot(kCurrentEncodingSlot);
    bool glyphNames = false;
    if (encodingStartsWithSlot(current, kStandardEncodingSlot)) {
        styles.fontClass |= 0x0002;
    } else if (!encodingStartsWithSlot(current, kMacEncodingSlot)) {
        styles.fontClass |= 0x0200;
        // Only an encoding that starts like neither the standard nor the Macintosh one needs the
        // names of its glyphs spelled out.
        glyphNames = true;
    }
    if (description != nullptr) fillStyleNamesFromDescription(styles, *description);
    else fillStyleNamesFromFont(styles, font);
    if (glyphNames) {
        const std::vector<uint8_t> names = buildGlyphNameTable(font);
        if (!names.empty()) {
            // storedSize depends on the strings, so this follows the filling of the names. The
            // value is provisional: fondResourceBytes overwrites it once it knows where both
            // tables lie.
            styles.glyphNameOffset = styles.storedSize();
            setPart(f, kGlyphNamePart, names);
        }
    }
    std::vector<uint8_t> styleBytes;
    styles.write(styleBytes);
    setPart(f, kStylePart, styleBytes);

    setPart(f, kKerningPart, buildKerningTable(font, em, blend, codes));
    return family.take();
}

// A binary search keeps the entries sorted by size, then by style. An entry with the same size and
// style is left alone, so the first id given stays.
void addFondAssociation(ObjRef family, int32_t size, int32_t style, int16_t id) {
    const int32_t count = arrayCount(family);
    int32_t low = 0, high = count;
    while (low < high) {
        const int32_t middle = (low + high) / 2;
        int16_t entry[3];
        getArrayElement(family, middle, entry);
        const int32_t order = entry[0] != size ? entry[0] - size : entry[1] - style;
        if (order == 0) return;
        if (order < 0) low = middle + 1;
        else high = middle;
    }
    const int16_t entry[3] = {static_cast<int16_t>(size), static_cast<int16_t>(style), id};
    insertArrayElement(family, low, entry);
    // Stored less one again: the first entry makes it 0.
    setShortField(family, kCount, arrayCount(family) - 1);
}

// The three offsets are copied as they stand in the object; fondResourceBytes works out those that
// are written.
FondHeader fondHeaderOf(ObjRef family) {
    FondHeader h;
    h.flags = shortField(family, kFlags);
    h.familyId = shortField(family, kFamilyId);
    h.firstChar = shortField(family, kFirstChar);
    h.lastChar = shortField(family, kLastChar);
    h.ascent = shortField(family, kAscent);
    h.descent = shortField(family, kDescent);
    h.leading = shortField(family, kLeading);
    h.widMax = shortField(family, kWidMax);
    h.widthOffset = readField<int32_t>(family, fieldAt(kWidthOffset));
    h.kerningOffset = readField<int32_t>(family, fieldAt(kKerningOffset));
    h.styleOffset = readField<int32_t>(family, fieldAt(kStyleOffset));
    for (int32_t i = 0; i < 9; ++i) h.property[i] = readField<int16_t>(family, fieldAt(kProperty) + 2 * i);
    for (int32_t i = 0; i < 2; ++i) h.international[i] = readField<int16_t>(family, fieldAt(kInternational) + 2 * i);
    h.version = shortField(family, kVersion);
    h.associationCount = shortField(family, kCount);
    return h;
}

std::vector<FondAssociation> fondAssociationsOf(ObjRef family) {
    std::vector<FondAssociation> out(static_cast<size_t>(arrayCount(family)));
    for (size_t i = 0; i < out.size(); ++i) {
        int16_t entry[3];
        getArrayElement(family, static_cast<int32_t>(i), entry);
        out[i] = {entry[0], entry[1], entry[2]};
    }
    return out;
}

// Lays out header, associations, boxes, widths, kerning, glyph names and style table, in that
// order. The offsets go into a copy of the header, so the family itself is not changed.
std::vector<uint8_t> fondResourceBytes(ObjRef family) {
    FondHeader h = fondHeaderOf(family);
    const std::vector<FondAssociation> entries = fondAssociationsOf(family);
    // Room for the header, which can be written only when the offsets are known.
    std::vector<uint8_t> out(kFondHeaderSize, 0);
    for (const FondAssociation& e : entries) {
        putWord(out, e.size);
        putWord(out, e.style);
        putWord(out, e.id);
    }
    const std::vector<uint8_t> box = partBytes(family, kBoxPart);
    out.insert(out.end(), box.begin(), box.end());
    h.widthOffset = static_cast<int32_t>(out.size());
    h.styleOffset = 0;
    h.kerningOffset = 0;
    const std::vector<uint8_t> widths = partBytes(family, kWidthPart);
    out.insert(out.end(), widths.begin(), widths.end());
    const std::vector<uint8_t> kerning = partBytes(family, kKerningPart);
    // Without kerning the offset stays 0, which the import reads as no table.
    if (!kerning.empty()) {
        h.kerningOffset = static_cast<int32_t>(out.size());
        out.insert(out.end(), kerning.begin(), kerning.end());
    }
    // Padded before the position is noted. With no glyph names the style table then starts at the
    // same place, and the offset between them is 0, meaning no names.
    padToEven(out);
    const auto glyphNamesAt = static_cast<int32_t>(out.size());
    const std::vector<uint8_t> names = partBytes(family, kGlyphNamePart);
    out.insert(out.end(), names.begin(), names.end());
    std::vector<uint8_t> styles = partBytes(family, kStylePart);
    // A shorter table has no offset field to patch and is left out, with a style offset of 0.
    if (styles.size() >= 6) {
        padToEven(out);
        const auto styleAt = static_cast<int32_t>(out.size());
        // Counted from the style table and negative when names exist, since they lie before it:
        // names at 1000 and styles at 1020 give -20, stored as FF FF FF EC. It fills bytes 2 to 5,
        // after the class word.
        const auto offset = static_cast<uint32_t>(glyphNamesAt - styleAt);
        for (int32_t i = 0; i < 4; ++i) styles[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(offset >> (24 - 8 * i));
        h.styleOffset = styleAt;
        out.insert(out.end(), styles.begin(), styles.end());
    }
    std::vector<uint8_t> head;
    for (int32_t v : {h.flags, h.familyId, h.firstChar, h.lastChar, h.ascent, h.descent, h.leading, h.widMax})
        putWord(head, v);
    putLong(head, h.widthOffset);
    putLong(head, h.kerningOffset);
    putLong(head, h.styleOffset);
    for (int16_t v : h.property) putWord(head, v);
    for (int16_t v : h.international) putWord(head, v);
    putWord(head, h.version);
    putWord(head, h.associationCount);
    // The words above make 54 bytes, which replace the start of out; kFondHeaderSize has to
    // reserve at least that much, or the associations would be overwritten.
    std::copy(head.begin(), head.end(), out.begin());
    return out;
}

// Picks the resource name in steps: the document's text unless it has a multiple-master object,
// then the given name, then the font's own name.
void writeFondResource(ObjRef family, ObjRef font, ObjRef stream, const char* name) {
    const std::vector<uint8_t> bytes = fondResourceBytes(family);
    char resourceName[256] = {};
    const ObjRef document = tagObject(font, tag::Document);
    const bool designCurrent = document != kNullObject && tagObject(document, doctag::MultipleMaster) != kNullObject;
    if (!designCurrent && document != kNullObject) getTaggedString(document, doctag::Text, resourceName);
    if (resourceName[0] == '\0' && name != nullptr) std::snprintf(resourceName, sizeof resourceName, "%s", name);
    if (resourceName[0] == '\0') getTaggedString(font, tag::FontName, resourceName);
    int32_t count = static_cast<int32_t>(bytes.size());
    streamWrite(stream, &count, bytes.data());
    send(sel::MResStrm::SaveAsResource, stream, kFondType, int32_t{shortField(family, kFamilyId)}, resourceName,
         int32_t{-1});
}

void writeFondFamily(ObjRef family, ObjRef font, ObjRef file, const char* name) {
    Retained stream(newFileStream(cls::MResStrm, file));
    if (!stream) {
        raiseError(kErrParameter, 0);
        return;
    }
    bool open = false;
    withFailureFrame(
        [&] {
            streamOpen(stream.get(), kStreamWrite);
            open = true;
            writeFondResource(family, font, stream.get(), name);
            // Cleared before the close, so that a failing close is not tried again by the handler.
            open = false;
            streamClose(stream.get());
        },
        [&](const Failure& f) {
            // The close gets a frame of its own, so a second failure does not replace the one
            // being reported.
            if (open) tryWithFailureFrame([&] { streamClose(stream.get()); });
            raiseError(f.code, f.value);
        });
}

// ---- Reading ----

bool readFondHeader(TbxByteCursor& c, FondHeader& h, std::vector<FondAssociation>* associations) {
    // Reads the fields in the order fondResourceBytes writes them. The cursor's failure is tested
    // after the run of reads, so on false the header's contents must not be used.
    c.seek(0);
    int16_t* shorts[] = {&h.flags, &h.familyId, &h.firstChar, &h.lastChar, &h.ascent, &h.descent, &h.leading, &h.widMax};
    for (int16_t* s : shorts) *s = static_cast<int16_t>(c.u16be());
    h.widthOffset = static_cast<int32_t>(c.u32be());
    h.kerningOffset = static_cast<int32_t>(c.u32be());
    h.styleOffset = static_cast<int32_t>(c.u32be());
    for (int16_t& v : h.property) v = static_cast<int16_t>(c.u16be());
    for (int16_t& v : h.international) v = static_cast<int16_t>(c.u16be());
    h.version = static_cast<int16_t>(c.u16be());
    h.associationCount = static_cast<int16_t>(c.u16be());
    if (associations != nullptr && !c.failed()) {
        associations->clear();
        // The count is stored less one, hence the <=; -1 reads nothing. The loop stops when the
        // data ends, and an entry cut short is not added.
        for (int32_t i = 0; i <= h.associationCount && !c.failed(); ++i) {
            FondAssociation a{};
            a.size = static_cast<int16_t>(c.u16be());
            a.style = static_cast<int16_t>(c.u16be());
            a.id = static_cast<int16_t>(c.u16be());
            if (!c.failed()) associations->push_back(a);
        }
    }
    return !c.failed();
}

// Parses everything before applying anything, so damaged data raises an error with the font's
// metrics untouched. Codes are translated through the font's encoding slot, which must be filled
// beforehand.
void importFondResource(ObjRef font, const uint8_t* data, size_t size, int32_t flags) {
    ImportEncodingScope scope;
    TbxByteCursor file(data, size);
    FondHeader h;
    auto damaged = [] { raiseError(kErrShortRead, 0); };
    if (!readFondHeader(file, h, nullptr)) return damaged();
    // Guarantees that n lies between 1 and 256 for the table sizes below.
    if (h.firstChar < 0 || h.firstChar > h.lastChar || h.lastChar > 255) return damaged();
    const int32_t n = h.lastChar - h.firstChar + 1;
    // An offset of 0 means that the resource has no such table.
    const bool widths = (flags & kMetricsWidths) != 0 && h.widthOffset != 0;
    const bool kerning = (flags & kMetricsKerning) != 0 && h.kerningOffset != 0;
    const int32_t em = tagLong(font, tag::UnitsPerEm);
    MetricsReading reading;
    reading.flags = flags;
    if (flags & kMetricsAscentDescent) {
        reading.ascent = unitsOfFraction(h.ascent, em);
        reading.descent = unitsOfFraction(-int32_t{h.descent}, em);
    }

    // The glyph-name table, wherever the style-mapping table's offset puts it in the resource.
    std::map<int32_t, ObjRef> names;
    bool haveNames = false;
    if ((widths || kerning) && h.styleOffset != 0) {
        // Negative offsets are turned down before the cast to an unsigned size.
        if (h.styleOffset < 0) return damaged();
        TbxByteCursor style = file.part(static_cast<size_t>(h.styleOffset), 6);
        style.u16be();
        const auto offset = static_cast<int32_t>(style.u32be());
        if (style.failed()) return damaged();
        if (offset != 0) {
            // The offset is relative to the style table and may be negative, so the sum is made in
            // 64 bits and checked against the resource.
            const int64_t at = int64_t{h.styleOffset} + offset;
            if (at < 0 || at > static_cast<int64_t>(size)) return damaged();
            TbxByteCursor table = file.part(static_cast<size_t>(at), size - static_cast<size_t>(at));
            const uint16_t count = table.u16be();
            for (uint16_t i = 0; i < count && !table.failed(); ++i) {
                const uint8_t code = table.u8();
                const uint8_t length = table.u8();
                // A length is at most 255, which leaves room for the closing zero.
                char text[256];
                table.read(text, length);
                text[length] = '\0';
                if (!table.failed()) names[code] = namePoolIntern(cls::MName, std::string_view(text, length));
            }
            if (table.failed()) return damaged();
            haveNames = true;
        }
    }
    auto fontCode = [&](int32_t code) {
        ObjRef name = kNullObject;
        if (haveNames) {
            auto it = names.find(code);
            if (it != names.end()) name = it->second;
        }
        // Codes the resource does not name itself have their Macintosh names. The name is then
        // sought in the font's encoding, and -1 means that the font has no code for it.
        if (name == kNullObject) name = glyphNameForCode(kMacEncodingSlot, code);
        return name != kNullObject ? codeForGlyphName(name, kFontEncodingSlot) : -1;
    };

    if (widths) {
        if (h.widthOffset < 0) return damaged();
        // The min keeps the length from wrapping below zero when the offset lies past the end, a
        // case the next line rejects.
        TbxByteCursor table = file.part(static_cast<size_t>(h.widthOffset), size - std::min<size_t>(size, static_cast<size_t>(h.widthOffset)));
        if (static_cast<size_t>(h.widthOffset) > size) return damaged();
        const int32_t tables = int32_t{table.u16be()} + 1;
        for (int32_t t = 0; t < tables && !table.failed(); ++t) {
            const uint16_t style = table.u16be();
            if (style != 0) {
                // Steps over a styled table: n widths plus the missing glyph and the final word,
                // 516 bytes when n is 256.
                table.skip(static_cast<size_t>(n) * 2 + 4);
                continue;
            }
            for (int32_t i = 0; i < n && !table.failed(); ++i) {
                const auto w = static_cast<int16_t>(table.u16be());
                if (table.failed()) break;
                const int32_t code = fontCode(h.firstChar + i);
                if (code >= 0) reading.widths[code] = unitsOfFraction(w, em);
            }
            break;  // only the plain table is used
        }
        if (table.failed()) return damaged();
    }
    if (kerning) {
        if (h.kerningOffset < 0 || static_cast<size_t>(h.kerningOffset) > size) return damaged();
        TbxByteCursor table = file.part(static_cast<size_t>(h.kerningOffset), size - static_cast<size_t>(h.kerningOffset));
        const int32_t entries = int32_t{table.u16be()} + 1;
        for (int32_t e = 0; e < entries && !table.failed(); ++e) {
            const uint16_t style = table.u16be();
            const uint16_t count = table.u16be();
            // Cuts out this style's pairs and moves the table cursor past them, so a style that is
            // not wanted needs no skipping of its own.
            TbxByteCursor pairs = table.next(size_t{count} * 4);
            if (table.failed()) break;
            if (style != 0) continue;
            for (uint16_t i = 0; i < count; ++i) {
                const uint8_t first = pairs.u8();
                const uint8_t second = pairs.u8();
                const auto amount = static_cast<int16_t>(pairs.u16be());
                const int32_t left = fontCode(first), right = fontCode(second);
                // Both glyphs must have a code above 0 in the font. An amount of -205 in an em of
                // 1000 is about -50.05 and is rounded to whole user units.
                if (left > 0 && right > 0) reading.pairs[kernPairKey(left, right)] = unitsOfFraction(amount, em);
            }
        }
        if (table.failed()) return damaged();
    }
    applyMetricsReading(font, reading);
}

void importFondStream(ObjRef font, ObjRef stream, int32_t flags) {
    const int32_t size = streamSize(stream);
    if (size < 0 || size > kLargestResource) {
        // Created for its destructor: the encoding slots end up as after a full import, although
        // nothing was read.
        ImportEncodingScope scope;
        raiseError(kErrShortRead, 0);
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    streamSetPosition(stream, 0);
    // streamRead puts the number of bytes it delivered here, and anything but the full size counts
    // as damage.
    int32_t count = size;
    if (size > 0) streamRead(stream, &count, bytes.data());
    if (count != size) {
        ImportEncodingScope scope;
        raiseError(kErrShortRead, 0);
        return;
    }
    importFondResource(font, bytes.data(), bytes.size(), flags);
}

void registerClass_FondRW(ClassBuilder& b) {
    b.method(sel::Object::Free, &fondFree)
        .method(sel::Atom::WriteToStream, &fondWriteToStream)
        .method(sel::Object::ImportFromStream, &fondImportFromStream);
}
