// The Windows font library writer: the file is built in memory, little-endian, and written at once
// through a temporary that is put in place when it is complete.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fontfiles/bitmap/bdfimage.h"
#include "fontfiles/bitmap/fonlibrary.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/fontoutput.h"
#include "fontmodel/selectors.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"

namespace {

constexpr int32_t kLibraryOutputKind = 24;
constexpr int32_t kDescriptionList = 4500;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kProgressMessage = 29;
constexpr int32_t kResolution = 96;
constexpr int32_t kNoticeBytes = 60;
constexpr size_t kNEHeader = 0x80;
constexpr size_t kResourceTable = 0xC0;
constexpr uint32_t kLargestOffset = 0xFFFF0;  // offsets are 16 bits of 16-byte units

// The little-endian image of the file.
class LEBytes {
public:
    void u8(int32_t v) { fBytes.push_back(static_cast<uint8_t>(v & 0xFF)); }
    void u16(int32_t v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(static_cast<int32_t>(v & 0xFFFF));
        u16(static_cast<int32_t>(v >> 16));
    }
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        fBytes.insert(fBytes.end(), p, p + n);
    }
    void text(const std::string& s) { bytes(s.data(), s.size()); }
    void zeros(size_t n) { fBytes.insert(fBytes.end(), n, 0); }
    void padTo16() { zeros((16 - fBytes.size() % 16) % 16); }
    void patch16(size_t at, int32_t v) {
        fBytes[at] = static_cast<uint8_t>(v & 0xFF);
        fBytes[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
    }
    size_t size() const { return fBytes.size(); }
    std::vector<uint8_t>& data() { return fBytes; }

private:
    std::vector<uint8_t> fBytes;
};

// One code's place in a size: its character (null for none), advance and image.
struct FONEntry {
    ObjRef character = kNullObject;
    int32_t advance = 8;
    StrikeGlyphImage image;
};

// The state of one library being written.
struct WindowsFontContext {
    ObjRef document = kNullObject;
    ObjRef font = kNullObject;
    const int16_t* points = nullptr;
    int32_t n = 0;
    int32_t pitchAndFamily = 0;
    int32_t sourceSlot = -1;
    int32_t characterSet = 2;
    std::string face;
    uint8_t notice[kNoticeBytes] = {};
    std::string module;
    std::string description;
    bool italic = false;
    int32_t weight = 0;

    // The current size.
    ObjRef strike = kNullObject;
    int32_t ascent = 0, descent = 0, leading = 0;
    int32_t first = 32;
    int32_t wb = 1;
    std::vector<FONEntry> entries;  // first .. 255, then the missing glyph

    int32_t height() const { return ascent + descent; }
    int32_t m() const { return 256 - first; }
    uint32_t bitsOffset() const { return 118 + 4 * static_cast<uint32_t>(m() + 1); }
    uint32_t widthBytes() const { return static_cast<uint32_t>(m()) * wb + 1; }
    // Every entry, the last (the missing glyph) too, has wb columns of height bytes.
    uint32_t faceOffset() const {
        return bitsOffset() + static_cast<uint32_t>(m() + 1) * wb * static_cast<uint32_t>(std::max(height(), 0));
    }
};

int32_t clampWord(int32_t v) { return std::clamp(v, 0, 0xFFFF); }

// The width an entry's table gives: its advance, but at least one pixel, since readers refuse a
// glyph of no columns (the header's widths keep the advances).
int32_t tableWidth(const FONEntry& e) { return std::max(e.advance, 1); }

// The entry's first column: the image's left edge when it lies left of the origin, else the origin.
int32_t columnStart(const FONEntry& e) { return !e.image.empty() && e.image.xmin < 0 ? e.image.xmin : 0; }

// Finds the strike of size i and measures its characters; false (after the raise) without one.
bool prepareFONStrike(int32_t i, WindowsFontContext& c) {
    const int32_t pixels = pixelsFromPoints(c.points[i]);
    c.strike = send(sel::ZibDoc::StepInList, c.document, doctag::BitmapFonts, pixels, false, kStepExact);
    if (c.strike == kNullObject) {
        raiseError(kErrMissingStrike, c.points[i]);
        return false;
    }
    c.ascent = tagLong(c.strike, tag::MaxAscent);
    c.descent = tagLong(c.strike, tag::MaxDescent);
    c.leading = tagLong(c.strike, tag::LineGap);
    c.first = -1;
    c.wb = 1;
    // The entry of a character: its advance, its image, and the columns they take.
    auto take = [&c](FONEntry& e, ObjRef character) {
        e.character = character;
        e.advance = clampWord(fixedRound(tagFixed(character, tag::Width)));
        e.image = readStrikeGlyphImage(character);
        // Columns start at the image's left edge when it lies left of the origin, else at the
        // origin; they must hold the advance (readers take that many columns) and the ink.
        const int32_t reach = std::max(tableWidth(e), e.image.empty() ? 0 : e.image.xmax() - columnStart(e));
        c.wb = std::max(c.wb, (reach + 7) / 8);
    };
    std::vector<FONEntry> byCode(256);
    // A code takes the font's character of its glyph name, or else of a name of the same Unicode
    // value (uni00B5 for mu, the hyphen for the soft hyphen).
    const UnicodeCodes fontCodes(kFontEncodingSlot);
    for (int32_t code = 32; code < 256; ++code) {
        const int32_t own = fontCodes.codeFor(glyphNameForCode(c.sourceSlot, code));
        const ObjRef character = own < 0 ? kNullObject : characterForCode(c.strike, own);
        if (character == kNullObject) continue;
        if (c.first < 0) c.first = code;
        take(byCode[static_cast<size_t>(code)], character);
    }
    if (c.first < 32) c.first = 32;
    c.entries.assign(byCode.begin() + c.first, byCode.end());
    FONEntry missing;
    const int32_t notdef = codeForGlyphName(notdefGlyphName(), kFontEncodingSlot);
    if (notdef >= 0) {
        if (ObjRef character = characterForCode(c.strike, notdef)) take(missing, character);
    }
    c.entries.push_back(std::move(missing));
    return true;
}

void writeFNTHeader(LEBytes& out, const WindowsFontContext& c, int32_t i) {
    const uint32_t faceOffset = c.faceOffset();
    out.u16(0x0200);
    out.u32(faceOffset + static_cast<uint32_t>(c.face.size()) + 1);
    out.bytes(c.notice, kNoticeBytes);
    out.u16(0);  // raster
    out.u16(c.points[i]);
    out.u16(kResolution);
    out.u16(kResolution);
    out.u16(c.ascent);
    out.u16(c.leading);
    out.u16(0);
    out.u8(c.italic ? 1 : 0);
    out.u8(0);
    out.u8(0);
    out.u16(c.weight);
    out.u8(c.characterSet);
    out.u16(0);
    out.u16(c.height());
    out.u8(c.pitchAndFamily);
    int32_t average = 0;
    if (c.first <= 0x58) average = c.entries[static_cast<size_t>(0x58 - c.first)].advance;
    out.u16(average);
    int32_t widest = 0;
    for (const FONEntry& e : c.entries) widest = std::max(widest, e.advance);
    out.u16(widest);
    out.u8(c.first);
    out.u8(255);
    // A default or break character below the first code is not in the font.
    out.u8(0x80 >= c.first ? 0x80 - c.first : 0);
    out.u8(0x20 >= c.first ? 0x20 - c.first : 0);
    out.u16(static_cast<int32_t>(c.widthBytes()));
    out.u32(0);  // device
    out.u32(faceOffset);
    out.u32(0);  // bits pointer
}

// Appends the font resource of size i; answers its length in bytes.
size_t writeFONTResource(LEBytes& out, const WindowsFontContext& c, int32_t i) {
    const size_t start = out.size();
    writeFNTHeader(out, c, i);
    out.u32(c.bitsOffset());
    out.u8(0);
    const int32_t h = std::max(c.height(), 0);
    for (size_t k = 0; k < c.entries.size(); ++k) {
        const uint32_t offset = c.bitsOffset() + static_cast<uint32_t>(k) * c.wb * h;
        out.u16(tableWidth(c.entries[k]));
        out.u16(static_cast<int32_t>(offset));
    }
    for (const FONEntry& e : c.entries) {
        const int32_t x0 = columnStart(e);
        for (int32_t col = 0; col < c.wb; ++col) {
            for (int32_t r = 0; r < h; ++r) {
                const int32_t y = c.ascent - 1 - r;
                int32_t byte = 0;
                if (!e.image.empty() && y >= e.image.ymin && y < e.image.ymax()) {
                    for (int32_t bit = 0; bit < 8; ++bit)
                        if (e.image.pixel(x0 + 8 * col + bit, y)) byte |= 0x80 >> bit;
                }
                out.u8(byte);
            }
        }
    }
    out.text(c.face);
    out.u8(0);
    return out.size() - start;
}

void writeMZStubAndNEHeader(LEBytes& out, const WindowsFontContext& c) {
    const int32_t module = static_cast<int32_t>(c.module.size());
    const int32_t entryTable = 0x7C + 12 * c.n + module + 4;
    out.text("MZ");
    out.u16(module + static_cast<int32_t>(c.description.size()) + 202);
    out.u16(1);
    out.u16(0);
    out.u16(4);
    out.u16(0);
    out.u16(0xFFFF);
    out.u16(0);
    out.u16(0xB8);
    out.u16(0);
    out.u16(0);
    out.u16(0);
    out.u16(0x40);
    out.u16(0);
    out.zeros(32);
    out.u32(kNEHeader);
    static const uint8_t kStub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
    out.bytes(kStub, sizeof kStub);
    out.text("This program cannot be run in DOS mode.\r\n$");
    out.zeros(kNEHeader - out.size());

    out.text("NE");
    out.u8(5);
    out.u8(1);
    out.u16(entryTable);
    out.u16(2);
    out.u32(0x2C17D3F9);
    out.u16(0x8300);
    out.zeros(0x20 - 0x0E);  // data segment, heap, stack, CS:IP, SS:SP, segment and module counts
    out.u16(static_cast<int32_t>(c.description.size()) + 4);
    out.u16(0x40);  // segment table
    out.u16(0x40);  // resource table
    out.u16(0x7C + 12 * c.n);  // resident names
    out.u16(entryTable);  // module references
    out.u16(entryTable);  // imported names
    out.u32(static_cast<uint32_t>(0x102 + 12 * c.n + module));  // nonresident names
    out.u16(0);  // movable entries
    out.u16(4);  // alignment shift
    out.u16(0);  // resource segments
    out.u8(2);   // Windows
    out.u8(0);
    out.zeros(6);  // thunks and swap area
    out.u16(0x030A);
}

void writeNEResourceTables(LEBytes& out, const WindowsFontContext& c) {
    const int32_t n = c.n;
    out.u16(4);
    out.u16(0x8007);
    out.u16(1);
    out.zeros(4);
    out.u16(0);  // offset, later
    out.u16(((static_cast<int32_t>(c.face.size()) + 117) * n + 17) / 16);
    out.u16(0x0C50);
    out.u16(52 + 12 * n);
    out.zeros(4);
    out.u16(0x8008);
    out.u16(n);
    out.zeros(4);
    for (int32_t i = 0; i < n; ++i) {
        out.u16(0);  // offset and length, later
        out.u16(0);
        out.u16(0x1C30);
        out.u16(0x8000 + i + 1);
        out.zeros(4);
    }
    out.u16(0x8010);
    out.u16(1);
    out.zeros(4);
    out.u16(0);  // offset, later
    out.u16(1);
    out.u16(0x0C30);
    out.u16(0x8001);
    out.zeros(4);
    out.u16(0);
    out.u8(7);
    out.text("FONTDIR");
    out.u8(static_cast<int32_t>(c.module.size()));
    out.text(c.module);
    out.u16(0);
    out.u8(0);
    out.u16(0);  // the empty entry table
    out.u8(static_cast<int32_t>(c.description.size()));
    out.text(c.description);
    out.zeros(5);
    out.padTo16();
}

// The resource offset of what starts at the end of out, in 16-byte units; false (after the
// raise) when it does not fit.
bool resourceUnits(const LEBytes& out, int32_t& units) {
    if (out.size() > kLargestOffset) {
        raiseError(kErrFontLibraryFull, 0);
        return false;
    }
    units = static_cast<int32_t>(out.size() / 16);
    return true;
}

// The whole file; false (after the raise) when it cannot be written.
bool buildWindowsFontLibrary(WindowsFontContext& c, LEBytes& out) {
    writeMZStubAndNEHeader(out, c);
    writeNEResourceTables(out, c);

    int32_t units = 0;
    if (!resourceUnits(out, units)) return false;
    out.patch16(kResourceTable + 10, units);
    out.u16(c.n);
    for (int32_t i = 0; i < c.n; ++i) {
        if (!prepareFONStrike(i, c)) return false;
        out.u16(i + 1);
        writeFNTHeader(out, c, i);
        out.u8(0);
        out.text(c.face);
        out.u8(0);
        stepProgress(0, 10);
    }
    out.padTo16();

    for (int32_t i = 0; i < c.n; ++i) {
        if (!prepareFONStrike(i, c)) return false;
        // Glyph offsets and the width-bytes field are 16 bits in this version of the format.
        const uint64_t lastOffset = c.bitsOffset() + static_cast<uint64_t>(c.m()) * c.wb * std::max(c.height(), 0);
        if (c.widthBytes() > 0xFFFF || lastOffset > 0xFFFF) {
            raiseError(kErrFontLibraryFull, c.points[i]);
            return false;
        }
        const size_t entry = kResourceTable + 30 + 12 * static_cast<size_t>(i);
        if (!resourceUnits(out, units)) return false;
        out.patch16(entry, units);
        const size_t length = writeFONTResource(out, c, i);
        out.patch16(entry + 2, static_cast<int32_t>((length + 15) / 16));
        out.padTo16();
        stepProgress(0, 266);
    }

    if (!resourceUnits(out, units)) return false;
    out.patch16(kResourceTable + 38 + 12 * static_cast<size_t>(c.n), units);
    static const uint8_t kFixed[] = {0x01, 0x00, 0x07, 0x00, 0x01, 0x80, 0x00};
    out.bytes(kFixed, sizeof kFixed);
    out.text("FONTDIR");
    out.zeros(2);
    return true;
}

std::string descriptionOf(const WindowsFontContext& c) {
    char head[256] = "";
    getIndexedString(head, kDescriptionList, 1);
    std::string text = std::string(head) + " " + c.face;
    char size[16];
    for (int32_t i = 0; i < c.n; ++i) {
        std::snprintf(size, sizeof size, "%3d,", c.points[i]);
        text += size;
    }
    text.pop_back();
    text += " (96 dpi)";
    // The name tables hold lengths in one byte.
    if (text.size() > 255) text.resize(255);
    return text;
}

class LibraryProgress {
public:
    explicit LibraryProgress(int32_t n) {
        beginProgress(kProgressWindow, 1, 276 * n + 8, 0, 0, 0, 0);
        setProgressMessageId(kProgressMessage);
    }
    ~LibraryProgress() { endProgress(); }
    LibraryProgress(const LibraryProgress&) = delete;
    LibraryProgress& operator=(const LibraryProgress&) = delete;
};

}  // namespace

void writeWindowsFontLibrary(ObjRef document, const int16_t* sizes, int32_t count) {
    if (document == kNullObject || sizes == nullptr || count <= 0) return;
    WindowsFontContext c;
    c.document = document;
    c.font = documentFont(document);
    if (c.font == kNullObject) return;
    c.points = sizes;
    c.n = count;
    c.pitchAndFamily = tagLong(document, doctag::Value157) * 16 + (checkFixedPitch(c.font) ? 0 : 1);
    const ObjRef encoding = encodingBySlot(kCurrentEncodingSlot);
    if (encodingStartsWithSlot(encoding, kStandardEncodingSlot) || encodingStartsWithSlot(encoding, kSmallFontEncodingSlot)) {
        c.sourceSlot = kSmallFontEncodingSlot;
        c.characterSet = 0;
    }
    char text[kTaggedStringCapacity] = "";
    getTaggedString(c.font, tag::FamilyName, text);
    c.face = text;
    // The face's length goes into a one-byte name table entry with the description's.
    if (c.face.size() > 200) c.face.resize(200);
    text[0] = '\0';
    getTaggedString(c.font, tag::Notice, text);
    std::memcpy(c.notice, text, std::min<size_t>(std::strlen(text), kNoticeBytes));
    c.italic = tagFixed(c.font, tag::ItalicAngle) != 0;
    c.weight = clampWord(tagLong(c.font, tag::Weight));
    c.description = descriptionOf(c);

    Retained file(createOutputFile(c.font, nullptr, kLibraryOutputKind, 0));
    if (!file) return;
    char name[256] = "";
    outputFileTargetName(file.get(), name);
    c.module = name;
    c.module = c.module.substr(0, c.module.find('.'));
    if (c.module.size() > 255) c.module.resize(255);
    LibraryProgress progress(count);
    writeOutputFileStream(file.get(), [&](ObjRef stream) {
        LEBytes out;
        if (!buildWindowsFontLibrary(c, out)) return;
        int32_t written = static_cast<int32_t>(out.size());
        streamWrite(stream, &written, out.data().data());
        if (written != static_cast<int32_t>(out.size())) raiseError(kErrShortWrite, 0);
    });
}
