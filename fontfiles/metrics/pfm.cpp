/*
 * Writes a font's metrics as a PFM image and reads such a file back into a font. When writing,
 * gatherPFM reduces the font to names, extents and pairs in the file's codes, and writePFM lays
 * them out in an LEBuffer that goes to the stream in one write. When reading, readPFMStream loads
 * the whole stream and readPFMBytes collects values that reach the font only in its last step.
 * Both directions match glyphs between encodings by name, so the encoding slots must be right
 * before a code is translated.
 */
#include "fontfiles/metrics/pfm.h"

#include <algorithm>
#include <cmath>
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
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/fonts/fontinfo.h"
#include "fontmodel/values/units.h"
#include "geometry/math/fixedrect.h"
#include "platform/base/tbxbytecursor.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/textutil.h"
#include "runtime/io/filter.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"

namespace {

constexpr char kDeviceName[] = "PostScript";
constexpr int32_t kWindowsEncodingSlot = kSmallFontEncodingSlot;
constexpr int32_t kMacintoshEncodingSlot = 4;
constexpr int32_t kBulletMacCode = 165;

// The little-endian image of the file, built whole and written with one checked write.
class LEBuffer {
public:
    void u8(int32_t v) { fBytes.push_back(static_cast<uint8_t>(v & 0xFF)); }
    // Each byte keeps the low eight bits, so negative values go out in two's complement: u16(-80)
    // appends B0 FF, which the reader's int16_t cast turns back into -80.
    void u16(int32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(int64_t v) {
        u16(static_cast<int32_t>(v & 0xFFFF));
        u16(static_cast<int32_t>((v >> 16) & 0xFFFF));
    }
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        fBytes.insert(fBytes.end(), p, p + n);
    }
    size_t size() const { return fBytes.size(); }
    const std::vector<uint8_t>& data() const { return fBytes; }

private:
    std::vector<uint8_t> fBytes;
};

// The code of a glyph of one slot in another, by its name; -1 for a glyph without a name
// (".notdef"), which has no place in another encoding.
int32_t translateNamed(int32_t fromSlot, int32_t toSlot, int32_t code) {
    const ObjRef name = unwrapLiteralName(glyphNameForCode(fromSlot, code));
    if (name == kNullObject || name == notdefGlyphName()) return -1;
    return codeForGlyphName(name, toSlot);
}

// A 16-bit field of output units, truncated toward zero and kept within the field.
int32_t truncatedShort(const FontOutputRun& output, Fixed internalValue) {
    const double v = std::trunc(output.toOutputUnitsDouble(internalValue));
    // The clamp works on the double, before the cast, because converting an out-of-range double to
    // an integer is undefined. 612.9 becomes 612, -80.7 becomes -80 and 40000 becomes 32767.
    return static_cast<int32_t>(std::clamp(v, -32768.0, 32767.0));
}

// The zero-terminated compacted name of a tag.
std::string compactedTag(ObjRef font, int32_t tagNumber) {
    char text[kTaggedStringCapacity] = "";
    getTaggedString(font, tagNumber, text);
    compactFontName(text);
    return text;
}

// One PFM file's state, made by the writer for its run.
struct PFMWriteRun {
    std::string family, fontName;
    bool textFont = false;
    // The first code the file carries, 32 or 0; extents[i] belongs to code first + i.
    int32_t first = 0;
    int32_t targetSlot = kCurrentEncodingSlot;  // the codes the file carries
    int32_t pitchAndFamily = 0;
    std::vector<Fixed> extents;  // from first to 255, internal units
    Fixed defaultWidth = 0, maximumWidth = 0, averageWidth = 0;
    // The second code is the high byte, so iteration runs by second code, then by first, and
    // writePFM emits the pairs in that order.
    std::map<int32_t, Fixed> pairs;  // (second << 8) | first -> amount
};

// Reads the current encoding as well as the font. The choice of textFont fixes first and
// targetSlot, and the extents and pairs are built on both, so it has to come first.
PFMWriteRun gatherPFM(ObjRef font) {
    PFMWriteRun run;
    run.family = compactedTag(font, tag::FamilyName);
    run.fontName = compactedTag(font, tag::FontName);
    const int32_t current = getCurrentEncoding();
    const ObjRef currentVector = encodingBySlot(current);
    run.textFont = encodingStartsWithSlot(currentVector, kStandardEncodingSlot) ||
                   encodingStartsWithSlot(currentVector, kWindowsEncodingSlot);
    run.first = run.textFont ? 32 : 0;
    // A text font declares Windows codes; a symbol font's codes are those of the current slot.
    run.targetSlot = run.textFont ? kWindowsEncodingSlot : current;
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    const int32_t family = document != kNullObject ? tagLong(document, doctag::Value157) : 0;
    // The family goes above the low four bits and bit 0 marks a font without fixed pitch: family
    // 1, proportional, gives 16 + 1 = 0x11. The mask keeps the result to the one byte it is
    // written in.
    run.pitchAndFamily = ((family << 4) + (checkFixedPitch(font) ? 0 : 1)) & 0xFF;

    Fixed em = tagFixed(font, tag::UnitsPerEm);
    if (em <= 0) em = 125 * kFixedOne;
    // One em (1000 output units) where the font has no width to give.
    run.defaultWidth = em;
    // The bullet gives the width for codes the font does not fill. Its Macintosh code is
    // translated into the font's encoding; without such a code or character the default of one em
    // stays.
    const int32_t bulletCode = translateCode(kMacintoshEncodingSlot, kFontEncodingSlot, kBulletMacCode);
    if (bulletCode >= 0) {
        const ObjRef bullet = send(sel::GenericFont::CharacterForCode, font, bulletCode, nullptr, false);
        if (bullet != kNullObject) run.defaultWidth = tagFixed(bullet, tag::Width);
    }
    run.extents.assign(static_cast<size_t>(256 - run.first), run.defaultWidth);
    // Starting from the em means the maximum is never below one em, even when each glyph is
    // narrower.
    run.maximumWidth = em;
    double sum = 0;
    int32_t count = 0;
    // The average and maximum are those of the font's codes 0..255.
    const ObjRef table = taggedObjectOf(font, tag::Characters, cls::LODict);
    const int32_t characters = table != kNullObject ? send(sel::Dict::EntryCount, table) : 0;
    for (int32_t i = 0; i < characters; ++i) {
        const int32_t code = dictKeyAt(table, i);
        const ObjRef character = dictObjectAt(table, i);
        if (character == kNullObject || !isCharacterUsed(character, font) || code < 0 || code > 255) continue;
        const Fixed width = tagFixed(character, tag::Width);
        sum += fixedToDouble(width);
        ++count;
        run.maximumWidth = std::max(run.maximumWidth, width);
    }
    // The sum runs in double because 16.16 ends just below 32768, which 200 widths of 200 units
    // (40000) would already pass. With no character counted the average is 0, not a division by
    // zero.
    run.averageWidth = count > 0 ? doubleToFixed(sum / count) : 0;

    // Each code of the file takes the font's character of its glyph name, or else of a name of
    // the same Unicode value (a glyph the font keeps above 255 may be one of them, and one
    // character may stand at two codes: the hyphen at 45 and, as the soft hyphen, at 173).
    const UnicodeCodes fontCodes(kFontEncodingSlot);
    std::map<int32_t, std::vector<int32_t>> targetsOf;  // font code -> the file's codes
    for (int32_t target = run.first; target <= 255; ++target) {
        const ObjRef name = unwrapLiteralName(glyphNameForCode(run.targetSlot, target));
        if (name == kNullObject || name == notdefGlyphName()) continue;
        const int32_t own = fontCodes.codeFor(name);
        if (own < 0) continue;
        const ObjRef character = send(sel::GenericFont::CharacterForCode, font, own, nullptr, false);
        // An unused character counts as absent: its code keeps the default width and gets no entry
        // in targetsOf, so pairs that name it are dropped too.
        if (character == kNullObject || !isCharacterUsed(character, font)) continue;
        run.extents[static_cast<size_t>(target - run.first)] = tagFixed(character, tag::Width);
        targetsOf[own].push_back(target);
    }

    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    if (kerning != kNullObject) {
        // The callback captures nothing and gets its state through the data argument. Walk points
        // at locals of this function, so it is good only while ForEachPair runs.
        struct Walk {
            PFMWriteRun* run;
            const std::map<int32_t, std::vector<int32_t>>* targetsOf;
        } walk{&run, &targetsOf};
        send(
            sel::Kerning::ForEachPair, kerning,
            [](int32_t left, int32_t key, Fixed amount, void* data, ObjRef) -> int32_t {
                const Walk& w = *static_cast<Walk*>(data);
                const auto firsts = w.targetsOf->find(left);
                const auto seconds = w.targetsOf->find(kernKeyRight(key));
                if (firsts == w.targetsOf->end() || seconds == w.targetsOf->end()) return 0;
                // A pair is repeated for each code its glyphs occupy. With the hyphen at 45 and
                // 173 before A at 65, one font pair gives the keys 16640 + 45 = 16685 and 16640 +
                // 173 = 16813, both with the same amount.
                for (const int32_t first : firsts->second)
                    for (const int32_t second : seconds->second) w.run->pairs[(second << 8) | first] = amount;
                return 0;
            },
            static_cast<void*>(&walk), false);
    }
    return run;
}

// Fills the fixed 60-byte field. A notice of 10 characters copies 11 bytes with its zero and
// leaves 49 blanks; one of 60 characters or more fills the field and has no zero.
void writeNotice(LEBuffer& out, ObjRef font) {
    char notice[kTaggedStringCapacity] = "";
    getTaggedString(font, tag::Notice, notice);
    if (notice[0] == '\0') getIndexedString(notice, kPFMNoticeList, 1);
    char field[kPFMNoticeSize];
    std::memset(field, ' ', sizeof field);
    const size_t n = std::min(std::strlen(notice) + 1, sizeof field);  // the zero when it fits
    std::memcpy(field, notice, n);
    out.bytes(field, sizeof field);
}

}  // namespace

// All offsets are computed from the block lengths before the first byte is written, so the sums
// here and the order of the blocks below must agree. Changing the length or place of one block
// moves the offsets of those after it.
void writePFM(const FontOutputRun& s, ObjRef font, ObjRef stream) {
    const PFMWriteRun run = gatherPFM(font);
    // The lengths include the terminating zeros. For family Foo, font name Foo-Bold, a text font
    // and two pairs, D is 11, F 4, N 9, E 448 and K 10: the driver information lies at 214, the
    // extents at 223, the pairs at 671, and the file has 681 bytes.
    const int64_t D = sizeof kDeviceName;
    const auto F = static_cast<int64_t>(run.family.size() + 1);
    const auto N = static_cast<int64_t>(run.fontName.size() + 1);
    const int64_t E = 2 * (256 - run.first);
    // The count field has 16 bits. One-byte codes allow 65536 different pairs, one more than it
    // can hold, so the limit costs at most the last pair in map order.
    const auto pairCount = static_cast<int32_t>(std::min<size_t>(run.pairs.size(), 0xFFFF));
    const int64_t K = pairCount > 0 ? 2 + 4 * int64_t{pairCount} : 0;

    FixedRect box{0, 0, 0, 0};
    getTaggedRect(font, tag::Bounds, &box);
    if (isRectEmpty(box)) box = FixedRect{0, 0, 0, 0};
    const Fixed height = box.ymax - box.ymin;
    const int32_t u = s.toOutputUnitsRounded(tagFixed(font, tag::UnderlinePosition));
    const int32_t w = s.toOutputUnitsRounded(tagFixed(font, tag::UnderlineThickness));

    LEBuffer out;
    out.u16(0x0100);  // version
    out.u32(kPFMNamesOffset + E + F + D + K + N);  // file size
    writeNotice(out, font);
    out.u16(fontInfoLong(font, 100));  // type
    out.u16(fontInfoLong(font, 98));  // points
    out.u16(fontInfoLong(font, 102));  // vertical resolution
    out.u16(fontInfoLong(font, 96));  // horizontal resolution
    out.u16(s.toOutputUnitsRounded(box.ymax));  // ascent
    // Negative when the glyph box is lower than the em: a height of 900 in a 1000-unit em gives
    // -100.
    out.u16(s.toOutputUnitsRounded(height - internalUnitsPerEm()));  // internal leading
    out.u16(s.toOutputUnitsRounded(tagFixed(font, tag::LineGap)));  // external leading
    out.u8(tagFixed(font, tag::ItalicAngle) != 0 ? 1 : 0);  // italic
    out.u8(fontInfoLong(font, 101));  // underline
    out.u8(fontInfoLong(font, 99));  // strike-out
    out.u16(tagLong(font, tag::Weight));  // weight
    // readPFMBytes tests this byte: on 0 it translates from Windows codes, on any other value it
    // takes the codes as they are.
    out.u8(run.textFont ? 0 : 2);  // character set
    out.u16(fontInfoLong(font, 97));  // pixel width
    out.u16(s.toOutputUnitsRounded(height));  // pixel height
    out.u8(run.pitchAndFamily);
    out.u16(truncatedShort(s, run.averageWidth));  // average width
    out.u16(truncatedShort(s, run.maximumWidth));  // maximum width
    out.u8(run.first);  // first character
    out.u8(255);  // last character
    // Default and break character are stored relative to the first one: a text font gets 149 - 32
    // = 117 and 32 - 32 = 0, a symbol font 149 and 32.
    out.u8(149 - run.first);  // default character
    out.u8(32 - run.first);  // break character
    out.u16(0);  // width bytes
    out.u32(kPFMNamesOffset);  // device name
    out.u32(kPFMNamesOffset + D);  // face name
    out.u32(0);  // bits pointer
    out.u32(0);  // bits offset
    // The extension fields.
    out.u16(kPFMExtensionSize);
    out.u32(kPFMExtTextMetricsOffset);
    out.u32(kPFMNamesOffset + F + D + N);  // extent table
    out.u32(0);  // origin table
    // Zero means there is no table, and the reader skips kerning on it.
    out.u32(pairCount > 0 ? kPFMNamesOffset + E + F + D + N : 0);  // pair kerning table
    out.u32(0);  // track kerning table
    out.u32(kPFMNamesOffset + F + D);  // driver information
    out.u32(0);  // reserved
    // The extended text metrics.
    out.u16(kPFMExtTextMetricsSize);
    for (int32_t code : {90, 89, 85, 88, 87, 86}) out.u16(fontInfoLong(font, code));
    out.u16(s.capHeight);
    out.u16(s.xHeight);
    out.u16(s.ascender);
    out.u16(std::abs(int32_t{s.descender}));
    out.u16(multiplyFixedByShort(tagFixed(font, tag::ItalicAngle), 10));  // slant
    for (int32_t code : {94, 92, 95, 93}) out.u16(fontInfoLong(font, code));
    // The sign is turned: an underline position of -100 is written as 100, and the upper line of a
    // double underline as -(-100 / 2) = 50.
    out.u16(-u);  // underline offset
    out.u16(w);  // underline width
    out.u16(-(u / 2));  // double upper underline offset
    out.u16(-u);  // double lower underline offset
    out.u16(w / 2);  // double upper underline width
    out.u16(w / 2);  // double lower underline width
    out.u16(fontInfoLong(font, 91));  // strike-out offset
    out.u16(w);  // strike-out width
    out.u16(pairCount);
    out.u16(0);  // kerning tracks
    // The names.
    out.bytes(kDeviceName, sizeof kDeviceName);
    out.bytes(run.family.c_str(), run.family.size() + 1);
    out.bytes(run.fontName.c_str(), run.fontName.size() + 1);
    for (Fixed width : run.extents) out.u16(truncatedShort(s, width));
    if (pairCount > 0) {
        out.u16(pairCount);
        int32_t written = 0;
        for (const auto& [key, amount] : run.pairs) {
            // Stops after pairCount entries, so that the data agrees with the count and the file
            // size already written.
            if (written++ == pairCount) break;
            out.u8(key & 0xFF);
            out.u8(key >> 8);
            out.u16(truncatedShort(s, amount));
        }
    }
    // The count goes in by pointer and is compared with the size afterwards, so a partial write
    // raises an error.
    auto count = static_cast<int32_t>(out.size());
    streamWrite(stream, &count, out.data().data());
    if (count != static_cast<int32_t>(out.size())) raiseError(kErrShortWrite, 0);
}

// Damage in the header, the extents or the pairs leaves before applyMetricsReading, so widths that
// were read before a bad kerning table are not applied either.
void readPFMBytes(ObjRef font, const uint8_t* data, size_t size, int32_t flags) {
    MetricsReading reading = startMetricsReading(font, flags & (kMetricsWidths | kMetricsKerning));
    // codeOf translates into kFontEncodingSlot, so the slot has to hold this font's own encoding
    // before the first code is read.
    const ObjRef encoding = tagObject(font, tag::Encoding);
    if (encoding != kNullObject) setEncodingSlot(encoding, kFontEncodingSlot);
    setCurrentEncodingSlot(kFontEncodingSlot);
    TbxByteCursor file(data, size);
    auto damaged = [] { raiseError(kErrDamagedPFM, 0); };
    TbxByteCursor header = file.part(0, kPFMHeaderSize + kPFMExtensionSize);
    // The positions follow from the field order in writePFM: 85 is the character set, 95 and 96
    // the first and last codes, 123 the extent table offset and 131 the pair table offset.
    header.seek(85);
    const bool windowsCodes = header.u8() == 0;
    header.seek(95);
    const int32_t firstCharacter = header.u8();
    const int32_t lastCharacter = header.u8();
    header.seek(123);
    const uint32_t extentOffset = header.u32le();
    header.seek(131);
    const uint32_t pairOffset = header.u32le();
    if (header.failed()) return damaged();
    auto codeOf = [&](int32_t code) {
        return windowsCodes ? translateNamed(kWindowsEncodingSlot, kFontEncodingSlot, code) : code;
    };
    if ((flags & kMetricsWidths) && lastCharacter >= firstCharacter) {
        // Both ends count: codes 32 to 255 are 224 entries, so 448 bytes must be there.
        const auto count = static_cast<size_t>(lastCharacter - firstCharacter + 1);
        TbxByteCursor extents = file.part(extentOffset, 2 * count);
        if (extents.failed()) return damaged();
        for (int32_t code = firstCharacter; code <= lastCharacter; ++code) {
            const auto width = static_cast<int16_t>(extents.u16le());
            const int32_t target = codeOf(code);
            // Two file codes may lead to one font code; the higher is read later, so its width
            // stays.
            if (target >= 0) reading.widths[target] = scaleMetricsValue(width, reading.scale);
        }
    }
    if ((flags & kMetricsKerning) && pairOffset != 0) {
        TbxByteCursor counted = file.part(pairOffset, 2);
        const uint16_t count = counted.u16le();
        // Widening before the sum keeps an offset near the 32-bit limit from wrapping to a small
        // one where size_t has 64 bits.
        TbxByteCursor pairs = file.part(size_t{pairOffset} + 2, 4 * size_t{count});
        if (file.failed()) return damaged();
        for (uint16_t i = 0; i < count; ++i) {
            const uint16_t codes = pairs.u16le();
            const auto amount = static_cast<int16_t>(pairs.u16le());
            const int32_t left = codeOf(codes & 0xFF), right = codeOf(codes >> 8);
            if (left < 0 || right < 0) continue;
            reading.pairs[kernPairKey(left, right)] = scaleMetricsValue(amount, reading.scale);
        }
    }
    applyMetricsReading(font, reading);
}

void readPFMStream(ObjRef font, ObjRef stream, int32_t flags) {
    const int32_t size = streamSize(stream);
    if (size < 0 || size > kMetricsMaximumSize) {
        raiseError(kErrDamagedPFM, 0);
        return;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    streamSetPosition(stream, 0);
    int32_t count = size;
    // An empty stream skips the read and passes the count check; readPFMBytes then reports the
    // missing header as damage.
    if (size > 0) streamRead(stream, &count, bytes.data());
    if (count != size) {
        raiseError(kErrShortRead, 0);
        return;
    }
    readPFMBytes(font, bytes.data(), bytes.size(), flags);
}

namespace {

void pfmWriteExport(SelectorValue, ClassId self, ObjRef font, ObjRef file, int32_t flags) {
    exportMetricsFile(self, font, file, flags, kPFMFileKind);
}

// The content flags are not consulted: widths and kerning are written together. The output run
// must be prepared before writePFM, which takes its unit conversion and heights from it.
void pfmWriteMetrics(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t) {
    Retained filter(newFilterOnStream(cls::PCFilter, stream));
    if (!filter) return;
    FontOutputRun run;
    prepareFontOutput(run, font, 1000, 0);
    writePFM(run, font, filter.get());
}

// The result only says that this reader took the file; damage is reported through raiseError.
bool pfmReadImport(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t flags) {
    readPFMStream(font, stream, flags);
    return true;
}

}  // namespace

void registerClass_PFMWrite(ClassBuilder& b) {
    b.method(sel::FMRW::ExportMetrics, &pfmWriteExport).method(sel::FMRW::WriteMetrics, &pfmWriteMetrics);
}

void registerClass_PFMRead(ClassBuilder& b) { b.method(sel::Object::ImportFromStream, &pfmReadImport); }
