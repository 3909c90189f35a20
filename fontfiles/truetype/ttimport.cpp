/*
 * Reads a TrueType file from memory, either into a new outline font or as metrics, kerning and
 * font information for an existing one. Both drivers read the directory, 'head' and the character
 * map first, because table bounds, scaling and glyph codes depend on them; the other table readers
 * follow and share one context. Font-wide values are queued in that context and written to the
 * font near the end, so a failure while reading leaves them unapplied. Reading a font also makes a
 * character per mapped glyph, while the metrics import translates the file's codes into the target
 * font's encoding by way of two borrowed encoding slots.
 */
#include "fontfiles/truetype/ttimport.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "fontfiles/metrics/metricsfile.h"
#include "fontfiles/truetype/cvttrailer.h"
#include "fontfiles/truetype/glyphdata.h"
#include "fontfiles/truetype/glyphimport.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "fontmodel/fonts/fontinfo.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/paths/comppath.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/layout.h"
#include "runtime/core/services.h"
#include "runtime/core/textutil.h"
#include "runtime/io/log.h"
#include "runtime/io/resources.h"
#include "runtime/io/stream.h"

namespace {

// Packs four characters with the first in the top byte, the order in which a big-endian read of
// the file delivers a tag: "glyf" becomes 0x676C7966. The array reference of five characters
// admits only literals of exactly four letters, so the blank in "cvt " must be written out.
constexpr uint32_t tagOf(const char (&t)[5]) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(t[0])) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(t[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(t[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(t[3]));
}

// The tables this program reads or writes itself, each followed by one blank.
constexpr char kKnownTables[] = "cmap glyf head hhea hmtx loca maxp name post cvt  fpgm hdmx kern OS/2 prep PCLT ";
// Caps the directory before its records are read, so a nonsense count in the header fails at once.
constexpr uint16_t kMaxTables = 256;
constexpr uint32_t kHeadMagic = 0x5F0F3CF5;
constexpr int32_t kRenumberAbove = 8000;
// The standard Macintosh glyph order has the indexes 0 to 257; an index from 258 on in 'post'
// points into the names stored in the file.
constexpr int32_t kStandardGlyphNames = 258;
// A longer string of the 'name' table is cut to this many stored bytes, zero bytes included.
constexpr size_t kNameStringLimit = 511;
constexpr size_t kTrailerBuffer = 256;
// Negative, so that it cannot be mistaken for a character code; mapped codes start at 0.
constexpr int32_t kNoCode = -1;
constexpr int32_t kMacintoshEncodingSlot = 4;
// Version 3.0 of 'post', as the 16.16 number that opens the table.
constexpr uint32_t kPostWithoutNames = 0x00030000;

// Control codes given to the extra glyphs of a font with a byte table, in this order.
constexpr int32_t kControlCodes[] = {3, 4, 5, 6, 14, 15, 27, 1, 2, 7, 8, 11, 12, 28, 29, 23, 26, 25, 21, 22, 24};

// Looks for the tag together with a following blank. "cvt " therefore needs the two blanks it has
// in the list, its own and the separator, and a new entry must be followed by a blank too. A tag
// found here is left out of the tables that keepForeignTables stores with the font.
bool isKnownTable(uint32_t t) {
    const char text[6] = {char(t >> 24), char(t >> 16), char(t >> 8), char(t), ' ', 0};
    return std::strstr(kKnownTables, text) != nullptr;
}

// Fails the import: the log says what was wrong.
void damaged(const std::string& what, int16_t code = kErrDamagedFont) {
    // The log entry comes first, since raising the error leaves the reader.
    logPrintf("TrueType font: %s\r", what.c_str());
    raiseError(code, 0);
}

// Scales from the file's units to the target em. The multiplication comes before the division so
// that the fraction survives: 1024 of 2048 units at an em of 1000 gives 500. The work is done in
// 64 bits and clamped to the 32-bit raw range. unitsPerEm must not be 0, which readHead and the
// drivers see to.
Fixed scaledFixed(int32_t value, int32_t em, int32_t unitsPerEm) {
    const int64_t v = wideFromInt(value) * em / unitsPerEm;
    return fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)));
}

// The same number without scaling, for files whose units are taken over unchanged; clamped as in
// scaledFixed.
Fixed plainFixed(int32_t value) {
    return fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(wideFromInt(value), INT32_MIN, INT32_MAX)));
}

// One directory entry, as stored in the file. The offset counts from the start of the file, and
// neither it nor the length is checked here; a bad pair shows when a cursor is made from it.
struct TableRecord {
    uint32_t tag = 0, checkSum = 0, offset = 0, length = 0;
};

// What the readers find for the font, applied to it only once the whole file was read.
struct FontWrites {
    // A queued write. The kind decides which of the members counts and which setter apply uses:
    // the text kinds leave value at 0, the numeric kinds leave text empty.
    struct Value {
        enum Kind { Long, Fixed, Info, InfoText, Text } kind;
        int32_t key;
        int32_t value;  // a Fixed value's raw word
        std::string text;
    };
    // Replayed from first to last, so where a key is queued twice the later value is written last.
    // The Windows name language relies on this.
    std::vector<Value> values;

    void putLong(int32_t t, int32_t v) { values.push_back({Value::Long, t, v, {}}); }
    void putFixed(int32_t t, Fixed v) { values.push_back({Value::Fixed, t, fixedRaw(v), {}}); }
    void info(int32_t code, int32_t v) { values.push_back({Value::Info, code, v, {}}); }
    void infoText(int32_t code, std::string text) { values.push_back({Value::InfoText, code, 0, std::move(text)}); }
    void text(int32_t t, std::string text) { values.push_back({Value::Text, t, 0, std::move(text)}); }

    // The characters stay as they are meanwhile: the defaults that follow them are worked out once.
    void apply(ObjRef font) const {
        // A single writer serves the whole replay, so it has to be made before the loop and the
        // characters must not change while it runs.
        FontInfoWriter info(font);
        for (const Value& v : values) {
            switch (v.kind) {
            // The leading "::" reaches the free functions; without it the member functions of the
            // same name, which only queue, would be found.
            case Value::Long: ::putLong(font, v.key, 0, v.value); break;
            case Value::Fixed: ::putFixed(font, v.key, 0, fixedFromRaw(v.value)); break;
            case Value::Info: info.setValue(v.key, v.value); break;
            case Value::InfoText: info.set(v.key, v.text.c_str()); break;
            case Value::Text: setTaggedString(font, v.key, 0, v.text.c_str()); break;
            }
        }
    }
};

// A pair by character codes, not glyph indexes, with its value already in the target font's units.
// After a metrics import's translation the codes are those of the target font's encoding.
struct KernPair {
    int32_t left, right;
    Fixed value;
};

// One import: shared by every table reader.
struct TrueTypeImportContext {
    // The whole file. Readers take copies or parts of this cursor, so that one table's reading
    // position does not disturb another's.
    TbxByteCursor file;
    std::vector<TableRecord> directory;
    uint32_t glyfOffset = 0;
    uint16_t numGlyphs = 0;
    uint16_t firstCode = 0;
    // numGlyphs elements, kNoCode for none. Codes pass 65535 when many glyphs lie outside the
    // character map and take the codes after it.
    std::vector<int32_t> glyphToCode;
    // Ordered by code, which renumberCodes and importTrueTypeGlyphs depend on. Several codes may
    // name one glyph, and a code may be mapped to glyph 0.
    std::map<int32_t, uint16_t> codeToGlyph;
    // The Unicode value behind each code that a Unicode character map gave (codes past 8000 are
    // renumbered, a symbol font's codes shifted).
    std::map<int32_t, int32_t> codeUnicode;
    // Where the glyph names come from when 'post' gives none (version 3.0): the Unicode values of
    // the codes, or, for the codes of a Macintosh byte table, the Macintosh encoding's names.
    bool namesFromUnicode = false;
    bool macintoshCodes = false;
    std::vector<uint32_t> loca;            // numGlyphs + 1 byte offsets into 'glyf'
    std::vector<HorizontalMetric> metrics;
    // Filled by readHead. When the file has no 'head' the drivers put the target font's em into
    // unitsPerEm, so that later divisions have a usable divisor.
    TrueTypeHead head{};
    TrueTypeHhea hhea{};
    bool hasHead = false;
    int32_t em = 0;                        // the target font's units per em
    // The encoding being named: one name per code (not counted; the originals are kept alive by
    // the source vector, new ones by fresh).
    std::vector<ObjRef> encoding;
    // Owns the names made during the import; encoding and the local lists of names hold bare
    // references to them.
    std::vector<Retained> fresh;
    Retained sourceEncoding;
    FontWrites writes;
    // Collected by readTrueTypeKerning and handed to the font by the drivers later.
    std::vector<KernPair> pairs;
    std::vector<std::string> trailerNames;
    bool trailerMismatch = false;
    int32_t unicodeMode = 0;

    // These values stand when 'head' or 'hhea' is absent. An indexToLocFormat of 0 means that
    // 'loca' is then read as two-byte entries, and unitsPerEm of 0 marks that no value has been
    // read yet.
    TrueTypeImportContext() {
        head.indexToLocFormat = 0;
        head.unitsPerEm = 0;
        hhea.minLeftSideBearing = 0;
        hhea.minRightSideBearing = 0;
    }

    // The first record of the tag, or null.
    const TableRecord* find(uint32_t t) const {
        // The result points into the directory vector, so it stays good only while no record is
        // added; readDirectory therefore looks for 'glyf' after its loop.
        for (const TableRecord& r : directory)
            if (r.tag == t) return &r;
        return nullptr;
    }
    // A cursor over the table's record (a failed cursor when the record leaves the file).
    TbxByteCursor table(const TableRecord& r) { return file.part(r.offset, r.length); }
    // False means that the directory has no such tag. A record that leaves the file still answers
    // true with a failed cursor, so callers must test failed() after reading.
    bool table(uint32_t t, TbxByteCursor& out) {
        const TableRecord* r = find(t);
        if (r == nullptr) return false;
        out = table(*r);
        return true;
    }
    // Widened to a signed 32-bit number, so that comparisons and products with the signed em and
    // with negative coordinates stay signed.
    int32_t unitsPerEm() const { return head.unitsPerEm; }

    // Stores code <-> glyph; a glyph past the font's glyphs fails.
    void map(int32_t code, uint32_t glyph) {
        // Tested before either store, because the glyph index is used directly as an index into
        // glyphToCode.
        if (glyph >= numGlyphs) damaged("the character map names glyph " + std::to_string(glyph) + " of " + std::to_string(numGlyphs));
        codeToGlyph[code] = static_cast<uint16_t>(glyph);
        // A glyph with several codes keeps the one mapped last: with glyph 3 at 0x20 and then at
        // 0xA0, codeOf(3) answers 0xA0 although both codes lead to the glyph.
        glyphToCode[glyph] = code;
    }
    // Answers 0 both for a code that is not mapped and for one mapped to .notdef. The search for
    // free codes uses this: either kind of code may be taken.
    uint16_t glyphFor(int32_t code) const {
        const auto it = codeToGlyph.find(code);
        return it == codeToGlyph.end() ? 0 : it->second;
    }
    // Accepts glyph indexes from the file as they come; one past the font's glyphs gives kNoCode,
    // as a glyph without a code does.
    int32_t codeOf(uint32_t glyph) const { return glyph < glyphToCode.size() ? glyphToCode[glyph] : kNoCode; }
};

// ---- Directory ----

void readDirectory(TrueTypeImportContext& c) {
    TbxByteCursor in = c.file;
    // The sfnt version is stepped over and not judged.
    in.u32be();
    const uint16_t numTables = in.u16be();
    // Steps over the three search helper words that follow the table count; the records begin
    // right after them.
    in.skip(6);
    if (numTables > kMaxTables) damaged(std::to_string(numTables) + " tables");
    for (uint16_t i = 0; i < numTables; ++i) {
        TableRecord r;
        r.tag = in.u32be();
        r.checkSum = in.u32be();
        r.offset = in.u32be();
        r.length = in.u32be();
        c.directory.push_back(r);
    }
    // One test after the loop covers the reads before it, which relies on a cursor staying failed
    // once it has run out.
    if (in.failed()) damaged("the table directory is cut short");
    const TableRecord* glyf = c.find(tagOf("glyf"));
    // An offset of 0 would be the file header itself, so it counts as a missing table.
    c.glyfOffset = glyf != nullptr ? glyf->offset : 0;
    if (c.glyfOffset == 0) damaged("no 'glyf' table");
}

// The table is optional: without it hasHead stays false and the drivers choose the units per em.
// It must be read before the character map, since glyphHasOutline needs indexToLocFormat to find
// its way in 'loca'.
void readHead(TrueTypeImportContext& c) {
    TbxByteCursor in;
    if (!c.table(tagOf("head"), in)) return;
    TrueTypeHead& h = c.head;
    h.version = in.u32be();
    h.fontRevision = in.u32be();
    h.checkSumAdjustment = in.u32be();
    h.magicNumber = in.u32be();
    h.flags = in.u16be();
    h.unitsPerEm = in.u16be();
    h.created = (static_cast<int64_t>(in.u32be()) << 32) | in.u32be();
    h.modified = (static_cast<int64_t>(in.u32be()) << 32) | in.u32be();
    h.xMin = static_cast<int16_t>(in.u16be());
    h.yMin = static_cast<int16_t>(in.u16be());
    h.xMax = static_cast<int16_t>(in.u16be());
    h.yMax = static_cast<int16_t>(in.u16be());
    h.macStyle = in.u16be();
    h.lowestRecPPEM = in.u16be();
    h.fontDirectionHint = static_cast<int16_t>(in.u16be());
    h.indexToLocFormat = static_cast<int16_t>(in.u16be());
    h.glyphDataFormat = static_cast<int16_t>(in.u16be());
    if (in.failed()) damaged("the 'head' table is cut short");
    if (h.magicNumber != kHeadMagic) damaged("the 'head' table's magic number is wrong");
    // The value becomes the divisor of scaledFixed.
    if (h.unitsPerEm == 0) damaged("the units per em are 0");
    // Set last, so that it stands only for a table that was complete and passed the tests above.
    c.hasHead = true;
}

// The head fields kept as font information.
void storeHead(TrueTypeImportContext& c) {
    // Queued in the context, not written to the font; the revision goes over as its raw 32-bit
    // word.
    c.writes.info(tag::FontRevision, static_cast<int32_t>(c.head.fontRevision));
    c.writes.info(tag::HeadFlags, c.head.flags);
    c.writes.info(tag::MacStyle, c.head.macStyle);
    c.writes.info(tag::LowestRecPPEM, c.head.lowestRecPPEM);
    c.writes.info(tag::FontDirectionHint, c.head.fontDirectionHint);
}

// ---- Character map ----

void readNumGlyphs(TrueTypeImportContext& c) {
    // Must run before any call of map, which needs numGlyphs and a glyphToCode of that length.
    TbxByteCursor in;
    if (!c.table(tagOf("maxp"), in)) damaged("no 'maxp' table");
    in.skip(4);
    c.numGlyphs = in.u16be();
    if (in.failed()) damaged("the 'maxp' table is cut short");
    // 'loca' holds an entry for every glyph and one more: what is made per glyph stays within the
    // file's size.
    const TableRecord* loca = c.find(tagOf("loca"));
    if (loca == nullptr) damaged("no 'loca' table");
    // Uses the smallest possible entry of two bytes, whichever format the font has: 100 glyphs
    // need 101 entries and so at least 202 bytes. Four-byte entries that do not fit are found
    // later, when readTrueTypeLocaAndMetrics reads them.
    if (loca->length / 2 < uint32_t{c.numGlyphs} + 1) damaged("'loca' is too short for " + std::to_string(c.numGlyphs) + " glyphs");
    c.glyphToCode.assign(c.numGlyphs, kNoCode);
}

// Whether the glyph has contours or components: an empty glyph has no data in 'glyf' (its two
// 'loca' entries are equal) or a header of no contours.
bool glyphHasOutline(TrueTypeImportContext& c, uint32_t g) {
    // Reads 'loca' straight from the file, because this is needed while codes are given out,
    // before readTrueTypeLocaAndMetrics has filled the context's loca. A missing or short table
    // answers false and is not a failure here.
    TbxByteCursor loca, glyf;
    if (g >= c.numGlyphs || !c.table(tagOf("loca"), loca) || !c.table(tagOf("glyf"), glyf)) return false;
    const bool shortOffsets = c.head.indexToLocFormat == 0;
    // Goes to the glyph's own entry; the next one, read right after it, is where its data ends.
    loca.seek(shortOffsets ? 2 * size_t{g} : 4 * size_t{g});
    // Two-byte entries hold half the byte offset: a stored 50 means byte 100.
    const uint32_t start = shortOffsets ? 2u * loca.u16be() : loca.u32be();
    const uint32_t end = shortOffsets ? 2u * loca.u16be() : loca.u32be();
    if (loca.failed() || end <= start) return false;
    glyf.seek(start);
    // Read unsigned on purpose: the negative contour count of a composite becomes a large number
    // and so counts as an outline.
    const uint16_t contours = glyf.u16be();
    return !glyf.failed() && contours != 0;
}

// Glyph 0 is the .notdef and never a character, nor is an empty glyph 1 (the .null). Every other
// glyph becomes a character, glyph 1 too when it has an outline: some fonts keep a letter there.
bool becomesCharacter(TrueTypeImportContext& c, uint32_t g) { return g > 1 || (g == 1 && glyphHasOutline(c, g)); }

// The glyphs that take a free code when the character map leaves them out, and that 'post' names:
// those from 4 on, and those of 1 to 3 that have an outline (the usual .null, carriage return and
// space are empty).
bool takesFreeCode(TrueTypeImportContext& c, uint32_t g) { return g >= 4 || (g >= 1 && glyphHasOutline(c, g)); }

// The version of 'post', 0 without one.
uint32_t postVersion(TrueTypeImportContext& c) {
    // Used to decide where names come from before the names are read. A table too short to hold
    // its version counts as having none.
    TbxByteCursor post;
    if (!c.table(tagOf("post"), post)) return 0;
    const uint32_t version = post.u32be();
    return post.failed() ? 0 : version;
}

// An entry of the 'cmap' index; the offset counts from the start of 'cmap', so a reader seeks in a
// cursor over that table.
struct CmapRecord {
    uint16_t platform, encoding;
    uint32_t offset;
};

// When the index is cut short the complete records before the cut are still returned, and no
// failure is raised.
std::vector<CmapRecord> cmapRecords(TbxByteCursor cmap) {
    std::vector<CmapRecord> records;
    cmap.u16be();
    const uint16_t count = cmap.u16be();
    for (uint16_t i = 0; i < count && !cmap.failed(); ++i) {
        CmapRecord r;
        r.platform = cmap.u16be();
        r.encoding = cmap.u16be();
        r.offset = cmap.u32be();
        if (!cmap.failed()) records.push_back(r);
    }
    return records;
}

// The segments of a format 4 subtable.
struct Format4 {
    // The segment arrays run in parallel, one element per segment, except endCount, which carries
    // one word more: the padding word that follows it in the file.
    uint16_t segCount = 0;
    std::vector<uint16_t> endCount, startCount, idDelta, idRangeOffset, glyphIdArray;
    bool symbol = false;  // the (3,0) subtable

    // The glyph of a code that lies in the given segment; the caller must keep code at or above
    // the segment's startCount and not past its endCount.
    uint16_t glyph(size_t segment, uint32_t code) const {
        // The sum wraps at 65536, which is how a delta expresses a subtraction: code 65 with delta
        // 65507 gives 65572, that is glyph 36.
        if (idRangeOffset[segment] == 0) return static_cast<uint16_t>(code + idDelta[segment]);
        // The offset counts bytes from its own place in idRangeOffset, so the words left in that
        // array are taken off to get an index into glyphIdArray. With 3 segments, segment 1,
        // offset 8, start 100 and code 102 this is 4 + 1 - 3 + 2 = 4.
        const int64_t index = idRangeOffset[segment] / 2 + static_cast<int64_t>(segment) - segCount +
                              (static_cast<int64_t>(code) - startCount[segment]);
        // An index outside the words that were read, as in a table cut short, gives .notdef.
        if (index < 0 || index >= static_cast<int64_t>(glyphIdArray.size())) return 0;
        const uint16_t g = glyphIdArray[static_cast<size_t>(index)];
        // A stored 0 means no glyph and must stay 0; adding the delta would turn it into some
        // other glyph.
        return g == 0 ? 0 : static_cast<uint16_t>(g + idDelta[segment]);
    }
    // Every code of the segments in order up to the closing 0xFFFF segment, each code once.
    template <typename Visit>
    void forEachCode(Visit&& visit) const {
        // The highest code visited so far, kept in 64 bits like the counter below, since a 16-bit
        // counter would wrap at an end of 0xFFFF and not finish. With segments 32 to 126 and 100
        // to 200 the second starts at 127. The visitor ends the walk by answering false.
        int64_t covered = -1;
        for (size_t s = 0; s < segCount; ++s) {
            if (startCount[s] == 0xFFFF && endCount[s] == 0xFFFF) break;
            for (int64_t code = std::max<int64_t>(startCount[s], covered + 1); code <= endCount[s]; ++code)
                if (!visit(static_cast<uint32_t>(code), glyph(s, static_cast<uint32_t>(code)))) return;
            covered = std::max<int64_t>(covered, endCount[s]);
        }
    }
};

// The chosen format 4 subtable: Unicode, then Microsoft, then (when any) any platform; the first
// in table order of format 4 and language 0 whose arrays fit its length and the table.
bool chooseFormat4(TbxByteCursor cmap, bool any, Format4& out) {
    // Platform order outranks table order, which is why the records are walked once per pass. The
    // last pass, run only with any, accepts a subtable of whatever platform the first two did not
    // take.
    const std::vector<CmapRecord> records = cmapRecords(cmap);
    for (int pass = 0; pass < (any ? 3 : 2); ++pass) {
        for (const CmapRecord& r : records) {
            if ((pass == 0 && r.platform != 0) || (pass == 1 && r.platform != 3)) continue;
            // A fresh copy per record, so that a rejected subtable leaves no failed state or
            // position behind for the next one.
            TbxByteCursor in = cmap;
            in.seek(r.offset);
            const uint16_t format = in.u16be();
            const uint16_t length = in.u16be();
            const uint16_t language = in.u16be();
            const uint16_t segCountX2 = in.u16be();
            // Steps over the search helper words before endCount.
            in.skip(6);
            if (in.failed() || format != 4 || language != 0) continue;
            const uint32_t segCount = segCountX2 / 2u;
            // The fixed part is 16 bytes, padding word included, plus four arrays of segCountX2
            // bytes. For 10 segments that is 16 + 80 = 96; a length of 120 leaves 24 bytes, or 12
            // words, for glyphIdArray. Testing first keeps the unsigned subtraction below from
            // wrapping.
            if (length < 16u + 4u * segCountX2) continue;
            const uint32_t glyphWords = (length - 16u - 4u * segCountX2) / 2u;
            Format4 f;
            f.segCount = static_cast<uint16_t>(segCount);
            auto words = [&](std::vector<uint16_t>& v, uint32_t n) {
                v.resize(n);
                for (uint32_t k = 0; k < n; ++k) v[k] = in.u16be();
            };
            // The arrays must be read in file order, and the extra word taken here is what lines
            // startCount up.
            words(f.endCount, segCount + 1);
            words(f.startCount, segCount);
            words(f.idDelta, segCount);
            words(f.idRangeOffset, segCount);
            // A subtable whose segment arrays leave the table is passed over, and the search goes
            // on with the next record.
            if (in.failed()) continue;
            // The stated length may reach past the table, so no more words are taken than are
            // there; glyph() answers 0 for the lost ones.
            words(f.glyphIdArray, std::min<uint32_t>(glyphWords, static_cast<uint32_t>(in.remaining() / 2)));
            f.symbol = r.platform == 3 && r.encoding == 0;
            out = std::move(f);
            return true;
        }
    }
    return false;
}

// The shift of a symbol font whose codes stand at 0xF000 and up: found from the code of the space
// (glyph 3).
int32_t symbolShift(const Format4& f) {
    // The shift stays 0 unless the first code other than 0x20 and 0xA0 that leads to glyph 3 is
    // above 0xFF and the subtable is a symbol one. Found at 0xF020, the shift is 0xF000, and
    // 0xF041 then becomes 0x41.
    int32_t shift = 0;
    f.forEachCode([&](uint32_t code, uint16_t glyph) {
        if (code == 0x20 || code == 0xA0 || glyph != 3) return true;
        if (code > 0xFF && f.symbol) shift = static_cast<int32_t>(code) - 0x20;
        return false;
    });
    return shift;
}

// Mode 1: maps the codes; answers the highest code mapped.
int32_t readFormat4Codes(TrueTypeImportContext& c, TbxByteCursor cmap) {
    // Without a usable subtable nothing is mapped and the answer is 0, so the caller gives out
    // free codes starting at 1.
    Format4 f;
    if (!chooseFormat4(cmap, true, f)) return 0;
    const int32_t shift = symbolShift(f);
    int32_t highest = 0;
    f.forEachCode([&](uint32_t code, uint16_t glyph) {
        const int32_t shifted = static_cast<int32_t>(code) - shift;
        // Codes below the shift have no place after it, and codes leading to .notdef are left
        // unmapped.
        if (shifted < 0 || glyph == 0) return true;
        if (c.glyphFor(shifted) != 0) return true;
        c.map(shifted, glyph);
        // The value recorded is the code as the subtable has it; a symbol font's codes are private
        // ones and say nothing about the character.
        if (!f.symbol) c.codeUnicode[shifted] = static_cast<int32_t>(code);
        highest = std::max(highest, shifted);
        return true;
    });
    // Set only when 'post' brings no names; with names in 'post' the Unicode values play no part
    // in naming.
    if (!f.symbol && postVersion(c) == kPostWithoutNames) c.namesFromUnicode = true;
    return highest;
}

// The Unicode values past 0xFFFF of a format 12 subtable ((3,10), else (0,4) or (0,6)): each
// character whose glyph has one and whose name gives no value of its own takes it, as the format 4
// values are recorded.
void recordSupplementaryValues(TrueTypeImportContext& c, ObjRef font, TbxByteCursor cmap) {
    // Runs after the characters and the encoding exist, since it looks up both. A subtable without
    // format 12 is passed over, and the first one that has it is the only one read.
    const std::vector<CmapRecord> records = cmapRecords(cmap);
    for (const auto& [platform, encoding] : {std::pair{3, 10}, {0, 4}, {0, 6}}) {
        for (const CmapRecord& r : records) {
            if (r.platform != platform || r.encoding != encoding) continue;
            TbxByteCursor in = cmap;
            in.seek(r.offset);
            if (in.u16be() != 12) continue;
            // Steps over the reserved word, the length and the language, up to the group count.
            in.skip(10);
            const uint32_t groups = in.u32be();
            // The count comes from the file and is not tested by itself; the failed cursor ends
            // the loop when the table is shorter.
            for (uint32_t k = 0; k < groups && !in.failed(); ++k) {
                const uint32_t start = in.u32be(), end = in.u32be(), startGlyph = in.u32be();
                // A malformed group ends the reading of the groups, and the values already
                // recorded stay. The glyph test also keeps the subtraction below from wrapping.
                if (in.failed() || end < start || startGlyph >= c.numGlyphs) break;
                // A group reaches no further than the font's glyphs.
                const uint32_t last =
                    std::min<uint64_t>({end, 0x10FFFF, uint64_t{start} + (c.numGlyphs - 1 - startGlyph)});
                // Values below 0x10000 are left to the format 4 subtable. For a group starting at
                // 0x1F600 with glyph 90 of a 100-glyph font, the last value tried is 0x1F609,
                // glyph 99, however far the group claims to reach.
                for (uint32_t u = std::max<uint32_t>(start, 0x10000); u <= last && u >= start; ++u) {
                    const int32_t target = c.codeOf(startGlyph + (u - start));
                    if (target == kNoCode) continue;
                    const ObjRef name = static_cast<size_t>(target) < c.encoding.size()
                                            ? c.encoding[static_cast<size_t>(target)]
                                            : notdefGlyphName();
                    // A name that already yields a Unicode value makes a stored one needless.
                    if (codeForGlyphName(name, kUnicodeEncodingSlot) >= 0) continue;
                    const ObjRef character = send(sel::GenericFont::CharacterForCode, font, target, nullptr, false);
                    // The first value found for a character stays; one recorded earlier, from
                    // format 4 included, is not overwritten.
                    if (character != kNullObject && !hasTag(character, tag::Unicode))
                        putLong(character, tag::Unicode, 0, static_cast<int32_t>(u));
                }
            }
            return;
        }
    }
}

// Mode 0: the Unicode value of each character whose glyph name has none of its own.
void recordUnicodeValues(TrueTypeImportContext& c, ObjRef font) {
    // Uses the finished encoding and the characters already in the font, so it has to come after
    // importTrueTypeGlyphs has stored them.
    TbxByteCursor cmap;
    if (!c.table(tagOf("cmap"), cmap)) return;
    Format4 f;
    // Asks for Unicode and Microsoft subtables only, since another platform's codes are no Unicode
    // values. Without one, a format 12 subtable may still give some.
    if (!chooseFormat4(cmap, false, f)) return recordSupplementaryValues(c, font, cmap);
    const int32_t shift = symbolShift(f);
    const ObjRef notdef = notdefGlyphName();
    f.forEachCode([&](uint32_t code, uint16_t glyph) {
        const int32_t shifted = static_cast<int32_t>(code) - shift;
        if (shifted < 0 || glyph == 0) return true;
        int32_t target = c.codeOf(glyph);
        // In the Macintosh encoding the no-break space 0xCA often shares the space's glyph, and
        // glyphToCode keeps the later code. The space's value is therefore sent back to the
        // character at 0x20.
        if (code == 0x20 && target == 0xCA) target = 0x20;
        if (target == kNoCode) return true;
        // A code past the end of the encoding has no name and is treated like one named .notdef.
        const ObjRef name = static_cast<size_t>(target) < c.encoding.size() ? c.encoding[static_cast<size_t>(target)] : notdef;
        if (codeForGlyphName(name, kUnicodeEncodingSlot) >= 0) return true;
        const ObjRef character = send(sel::GenericFont::CharacterForCode, font, target, nullptr, false);
        if (character != kNullObject && !hasTag(character, tag::Unicode)) putLong(character, tag::Unicode, 0, shifted);
        return true;
    });
    recordSupplementaryValues(c, font, cmap);
}

// Codes past 8000 are packed: the first entry and every code below 256 keep theirs, the others
// follow one by one.
int32_t renumberCodes(TrueTypeImportContext& c) {
    // Swapping empties the context's maps, so that map() below rebuilds them from nothing;
    // glyphToCode is cleared for the same reason, or it would keep codes that no longer exist.
    std::map<int32_t, uint16_t> old;
    old.swap(c.codeToGlyph);
    std::map<int32_t, int32_t> oldUnicode;
    oldUnicode.swap(c.codeUnicode);
    c.glyphToCode.assign(c.numGlyphs, kNoCode);
    int32_t previous = -1;
    bool first = true;
    for (const auto& [code, glyph] : old) {
        // Codes 32, 65, 8226 and 9000 become 32, 65, 66 and 67. The map is in rising order, so the
        // codes below 256 have been placed before the first packed one and no two results meet. A
        // font that starts at 8200 keeps 8200 and goes on with 8201.
        const int32_t next = first || code < 256 ? code : previous + 1;
        first = false;
        c.map(next, glyph);
        // The Unicode value moves along with its glyph to the new code; naming looks it up there.
        if (const auto u = oldUnicode.find(code); u != oldUnicode.end()) c.codeUnicode[next] = u->second;
        previous = next;
    }
    // The highest code now in use, from which the caller goes on giving out free codes.
    return previous < 0 ? 0 : previous;
}

// Gives glyphs their codes and answers the highest code in use; the drivers take one more than
// that as the number of codes. Formats 0 and 6 are preferred over format 4 when the file has one.
// readHead must have run before.
int32_t readTrueTypeCodeMap(TrueTypeImportContext& c) {
    readNumGlyphs(c);
    TbxByteCursor cmap;
    const bool hasCmap = c.table(tagOf("cmap"), cmap);
    int32_t highest = 0;
    int byteFormat = -1;
    TbxByteCursor byteTable;
    bool macintoshTable = false;
    if (hasCmap) {
        // The first byte or trimmed table in index order wins, whatever its platform.
        for (const CmapRecord& r : cmapRecords(cmap)) {
            TbxByteCursor in = cmap;
            in.seek(r.offset);
            const uint16_t format = in.u16be();
            if (!in.failed() && (format == 0 || format == 6)) {
                byteFormat = format;
                // The saved cursor stands just behind the format word, which is why the branches
                // below skip four bytes, the length and the language.
                byteTable = in;
                macintoshTable = r.platform == 1 && r.encoding == 0;
                break;
            }
        }
    }
    // Without glyph names in 'post' a Macintosh byte table's codes would take the names of another
    // encoding: the Unicode map gives codes and names when there is one, else the codes are named
    // by the Macintosh encoding.
    if (macintoshTable && postVersion(c) == kPostWithoutNames) {
        Format4 unicode;
        // Clearing byteFormat sends the work to readFormat4Codes, which finds the same subtable
        // again, as its first two passes are the ones tried here. A symbol subtable gives no
        // Unicode names, so the byte table is kept then.
        if (chooseFormat4(cmap, false, unicode) && !unicode.symbol) byteFormat = -1;
        else c.macintoshCodes = true;
    }
    if (byteFormat < 0) {
        if (hasCmap) highest = readFormat4Codes(c, cmap);
        // Looks at the last key of the ordered map, the highest code. Packing keeps the number of
        // codes, and with it the size of the encoding, near the number of glyphs.
        if (!c.codeToGlyph.empty() && c.codeToGlyph.rbegin()->first > kRenumberAbove) highest = renumberCodes(c);
    } else if (byteFormat == 0) {
        byteTable.skip(4);
        for (int32_t code = 0; code < 256; ++code) {
            const uint8_t glyph = byteTable.u8();
            if (byteTable.failed()) damaged("the byte character map is cut short", kErrTableEndsEarly);
            // Codes leading to glyph 0 are stored as well, but glyphFor cannot tell them from
            // unmapped ones, so they can be given to extra glyphs below.
            c.map(code, glyph);
            // Glyphs 0 to 3, as a rule .notdef, .null, carriage return and space, do not raise the
            // highest code, so trailing fillers do not enlarge the font.
            if (glyph > 3) highest = code;
        }
        // Extra glyphs take the control codes still free.
        size_t next = 0;
        // At most as many extra glyphs are placed here as there are control codes; the rest go to
        // the loop at the end, which numbers them above the highest code.
        for (uint32_t glyph = 4; glyph < c.numGlyphs && next < std::size(kControlCodes); ++glyph) {
            if (c.glyphToCode[glyph] != kNoCode) continue;
            while (next < std::size(kControlCodes) && c.glyphFor(kControlCodes[next]) != 0) ++next;
            if (next == std::size(kControlCodes)) break;
            c.map(kControlCodes[next++], glyph);
        }
    } else {
        byteTable.skip(4);
        // The map covers a single run of codes: a first code of 32 with 95 entries reaches from 32
        // to 126.
        c.firstCode = byteTable.u16be();
        const uint16_t count = byteTable.u16be();
        for (uint32_t k = 0; k < count; ++k) {
            const uint16_t glyph = byteTable.u16be();
            if (byteTable.failed()) damaged("the trimmed character map is cut short", kErrTableEndsEarly);
            const int32_t code = c.firstCode + static_cast<int32_t>(k);
            c.map(code, glyph);
            highest = std::max(highest, code);
        }
    }
    // Every glyph still without a code takes the next free one.
    int32_t counter = highest;
    for (uint32_t glyph = 1; glyph < c.numGlyphs; ++glyph) {
        if (c.glyphToCode[glyph] != kNoCode || !takesFreeCode(c, glyph)) continue;
        // Steps past codes that have a glyph, and past tab and carriage return. With a highest
        // code of 126 the first glyph left over gets 127; with a highest code of 8 it gets 10.
        do ++counter;
        while (c.glyphFor(counter) != 0 || counter == 9 || counter == 13);
        c.map(counter, glyph);
        highest = counter;
    }
    return highest;
}

// ---- Glyph names ----

ObjRef intern(TrueTypeImportContext& c, const std::string& text) {
    // The held reference keeps the name alive as long as the context, so callers may pass the bare
    // one around. Names are later compared by their ids, which works because the pool gives equal
    // texts the same object.
    c.fresh.emplace_back(namePoolIntern(cls::MName, text));
    return c.fresh.back().get();
}

// The name, or "ch" and the code when the name is empty or taken, "#2", "#3"... added while
// that is taken too.
ObjRef unusedName(TrueTypeImportContext& c, ObjRef name, int32_t code, const std::unordered_set<int32_t>& used) {
    // The caller must add the answer to used, or the next code could get the same name. If "A" is
    // taken, code 200 gets "ch200", and should that be taken too, "ch200#2".
    char text[256] = "";
    copyObjectText(name, text);
    if (text[0] != 0 && !used.count(name.id())) return name;
    const std::string base = "ch" + std::to_string(code);
    name = intern(c, base);
    for (int n = 2; used.count(name.id()); ++n) name = intern(c, base + "#" + std::to_string(n));
    return name;
}

// The glyph name a Unicode value gives: its name in the Unicode table, else uniXXXX (uXXXXX past
// 0xFFFF), which reads back as the same value.
ObjRef unicodeGlyphName(TrueTypeImportContext& c, int32_t u) {
    // The table's answer of .notdef counts as no name. A value it does not know, say 0xE001,
    // becomes "uniE001", and 0x1F600 becomes "u1F600".
    const ObjRef name = glyphNameForCode(kUnicodeEncodingSlot, u);
    if (name != kNullObject && name != notdefGlyphName()) return name;
    char text[16];
    std::snprintf(text, sizeof text, u > 0xFFFF ? "u%05X" : "uni%04X", static_cast<unsigned>(u));
    return intern(c, text);
}

// A 'post' table without names (version 3.0). The codes of a Unicode map are named by their
// Unicode values, the codes of a Macintosh byte table by the Macintosh encoding; any other code
// keeps the name the encoding has, and a code with a glyph but no name takes "glyph" and the
// glyph's index, as the other versions name a glyph they have no name for, so that no character
// is left nameless. A name taken already becomes "ch" and the code; the encoding's names at codes
// without glyphs come back where they are not taken.
void nameUnnamedGlyphs(TrueTypeImportContext& c, int32_t size) {
    const ObjRef notdef = notdefGlyphName();
    // Keeps the names as they were, since encoding is filled again from .notdef below; the old
    // names serve first as a fallback and then for the codes without glyphs.
    std::vector<ObjRef> copy = c.encoding;
    if (c.macintoshCodes) {
        // Grows the list to 256 where it is shorter and does not cut a longer one.
        copy.resize(std::max<size_t>(copy.size(), 256), notdef);
        for (int32_t code = 0; code < 256; ++code)
            copy[static_cast<size_t>(code)] = glyphNameForCode(kMacintoshEncodingSlot, code);
    }
    // Long enough for both the old names and the new codes, so that the two loops below can index
    // it without a test.
    c.encoding.assign(std::max(copy.size(), static_cast<size_t>(std::max(size, 0))), notdef);
    auto named = [&](ObjRef name) { return name != kNullObject && name != notdef; };
    // Starting with .notdef in the set keeps unusedName from handing it to a real glyph.
    std::unordered_set<int32_t> used{notdef.id()};
    for (int32_t code = 0; code < size; ++code) {
        const uint16_t g = c.glyphFor(code);
        // Codes whose glyph takes no free code, such as an empty glyph 3, are left for the last
        // loop, which can give them their old name back.
        if (g == 0 || !takesFreeCode(c, g)) continue;
        ObjRef name = kNullObject;
        if (c.namesFromUnicode) {
            if (const auto u = c.codeUnicode.find(code); u != c.codeUnicode.end())
                name = unicodeGlyphName(c, u->second);
        }
        // The order of the sources matters: the Unicode name first, then the encoding's own name,
        // then one made from the glyph index.
        if (!named(name) && static_cast<size_t>(code) < copy.size()) name = copy[static_cast<size_t>(code)];
        if (!named(name)) name = intern(c, "glyph" + std::to_string(g));
        name = unusedName(c, name, code, used);
        c.encoding[static_cast<size_t>(code)] = name;
        used.insert(name.id());
    }
    // Comes after the naming, so that a glyph's name has precedence over an old name at a code
    // without a glyph.
    for (size_t code = 0; code < copy.size(); ++code)
        if (c.encoding[code] == notdef && named(copy[code]) && !used.count(copy[code].id()))
            c.encoding[code] = copy[code];
}

// The names of the encoding as it stands (source) for size codes, renamed from 'post'.
void readTrueTypeGlyphNames(TrueTypeImportContext& c, ObjRef source, int32_t size) {
    const int32_t sourceLength = source != kNullObject ? send(sel::Atom::LastIndex, source) + 1 : 0;
    // Holds the source for as long as the context lives, because encoding now refers to its names
    // without counting them.
    c.sourceEncoding = Retained(source);
    c.encoding.clear();
    for (int32_t k = 0; k < sourceLength; ++k) c.encoding.push_back(glyphNameAt(source, k));
    TbxByteCursor in;
    // Without 'post' the source names stand as they are.
    if (!c.table(tagOf("post"), in)) return;
    const uint32_t version = in.u32be();
    // Steps over the rest of the 32-byte header; names or indexes start right behind it.
    in.skip(28);
    if (in.failed()) damaged("the 'post' table is cut short");
    if (version == kPostWithoutNames) {
        nameUnnamedGlyphs(c, size);
        return;
    }

    // Each glyph's index into the Macintosh names (below 258) or the names read (258 on).
    std::vector<int32_t> index(c.numGlyphs, 0);
    std::vector<ObjRef> read;
    auto glyphName = [&](uint32_t g) { return intern(c, "glyph" + std::to_string(g)); };
    if (version == 0x00010000) {
        // Version 1.0 means that the glyphs follow the standard order. Glyph 300 then has no entry
        // among the 258 names and none read, so it ends as "glyph300".
        for (uint32_t k = 0; k < c.numGlyphs; ++k) index[k] = static_cast<int32_t>(k);
    } else if (version == 0x00020000) {
        const uint16_t count = in.u16be();
        int32_t largest = 0;
        for (uint32_t k = 0; k < count; ++k) {
            const uint16_t v = in.u16be();
            // Entries past the font's glyphs are read and dropped, because the names begin only
            // after the last of them.
            if (k < c.numGlyphs) {
                index[k] = v;
                largest = std::max<int32_t>(largest, v);
            }
        }
        if (in.failed()) damaged("the 'post' glyph indexes are cut short");
        // The number of names is not stored and follows from the largest index: 260 asks for three
        // names, those of 258, 259 and 260.
        for (int32_t n = 0; n < largest - (kStandardGlyphNames - 1) && in.remaining() > 0; ++n) {
            // Names are stored with a length byte in front; one that is cut short ends the
            // reading, and the names before it stay.
            const uint8_t length = in.u8();
            std::string name(length, '\0');
            if (!in.read(name.data(), length)) break;
            // An empty name is let through without a prefix, and unusedName replaces it later. A
            // name starting with neither a letter nor "-" gets a "u": "1st" becomes "u1st".
            const unsigned char first = name.empty() ? 'a' : static_cast<unsigned char>(name[0]);
            if (!std::isalpha(first) && first != '-') name.insert(name.begin(), 'u');
            read.push_back(intern(c, name));
        }
        for (uint32_t k = 0; k < c.numGlyphs; ++k) {
            if (index[k] >= kStandardGlyphNames + static_cast<int32_t>(read.size())) {
                index[k] = kStandardGlyphNames + static_cast<int32_t>(read.size());
                read.push_back(glyphName(k));
            }
        }
    } else if (version == 0x00025000) {
        const uint16_t count = in.u16be();
        for (uint32_t k = 0; k < count && k < c.numGlyphs; ++k) {
            // Version 2.5 stores a signed distance from the glyph's own index: glyph 40 with the
            // byte 0xFD, that is -3, has standard name 37. A result outside the 258 names gets a
            // name made from the glyph index.
            const int32_t v = static_cast<int32_t>(k) + static_cast<int8_t>(in.u8());
            if (v < 0 || v >= kStandardGlyphNames) {
                index[k] = kStandardGlyphNames + static_cast<int32_t>(read.size());
                read.push_back(glyphName(k));
            } else {
                index[k] = v;
            }
        }
        if (in.failed()) damaged("the 'post' offsets are cut short");
    } else {
        // An unknown version says nothing usable about names, so the glyphs are named by their
        // indexes.
        for (uint32_t k = 0; k < c.numGlyphs; ++k) {
            index[k] = kStandardGlyphNames + static_cast<int32_t>(read.size());
            read.push_back(glyphName(k));
        }
    }

    const ObjRef notdef = notdefGlyphName();
    const std::vector<ObjRef> copy = c.encoding;
    // At least as long as the source, so codes past size keep a place there, but they hold .notdef
    // from now on.
    c.encoding.assign(std::max<size_t>(c.encoding.size(), static_cast<size_t>(std::max(size, 0))), notdef);
    std::unordered_set<int32_t> used{notdef.id()};
    for (int32_t code = 0; code < size; ++code) {
        const uint16_t g = c.glyphFor(code);
        if (!takesFreeCode(c, g)) continue;
        const int32_t i = index[g];
        // Below 258 the index counts in the standard order, from there on in the names read. An
        // index with no name behind it gives null, which the next test turns into a made-up name.
        ObjRef name = i < kStandardGlyphNames ? glyphNameForCode(kMacStandardOrderSlot, i)
                      : static_cast<size_t>(i - kStandardGlyphNames) < read.size() ? read[static_cast<size_t>(i - kStandardGlyphNames)]
                                                                                   : kNullObject;
        if (name == kNullObject || name == notdef) name = glyphName(g);
        // Two codes for one glyph meet here: the lower code keeps the glyph's name and the later
        // one becomes "ch" and its code.
        name = unusedName(c, name, code, used);
        c.encoding[static_cast<size_t>(code)] = name;
        used.insert(name.id());
    }
    // Old names come back only at codes below size, and only where no glyph has claimed the code
    // or the name.
    const size_t restore = std::min(static_cast<size_t>(std::max(size, 0)), copy.size());
    for (size_t code = 0; code < restore; ++code)
        if (c.encoding[code] == notdef && !used.count(copy[code].id())) c.encoding[code] = copy[code];
}

// The encoding as a new vector of names.
ObjRef newEncodingVector(const TrueTypeImportContext& c) {
    // The vector has one element per code, in code order. The caller takes over the new object and
    // must hold it; null is the answer when it could not be made.
    NewObject vector(sendClass(sel::Object::NewWithCount, cls::PSArray, static_cast<int32_t>(c.encoding.size())));
    if (!vector) return kNullObject;
    for (size_t code = 0; code < c.encoding.size(); ++code) putObjectRef(vector.get(), static_cast<int32_t>(code), c.encoding[code]);
    return vector.take();
}

// ---- Font-wide tables ----

void readTrueTypeHhea(TrueTypeImportContext& c, bool scale, bool store) {
    // Needs em and head.unitsPerEm to be set when scaling. The table goes into the context even
    // when store is false, because readTrueTypeLocaAndMetrics takes the number of long metrics
    // from there.
    TbxByteCursor in;
    if (!c.table(tagOf("hhea"), in)) return;
    TrueTypeHhea& h = c.hhea;
    h.version = in.u32be();
    auto s16 = [&] { return static_cast<int16_t>(in.u16be()); };
    h.ascender = s16();
    h.descender = s16();
    h.lineGap = s16();
    h.advanceWidthMax = in.u16be();
    h.minLeftSideBearing = s16();
    h.minRightSideBearing = s16();
    h.xMaxExtent = s16();
    h.caretSlopeRise = s16();
    h.caretSlopeRun = s16();
    h.caretOffset = s16();
    for (int16_t& r : h.reserved) r = s16();
    h.metricDataFormat = s16();
    h.numberOfHMetrics = in.u16be();
    // Tested before the first value is queued.
    if (in.failed()) damaged("the 'hhea' table is cut short");
    if (!store) return;
    if (scale) {
        // An ascender of 1536 in a file of 2048 units gives 750 at an em of 1000.
        c.writes.putFixed(tag::Ascent, scaledFixed(h.ascender, c.em, c.unitsPerEm()));
        // The file counts the descender downwards as a negative number and the font keeps the
        // depth as a positive one: -400 becomes 400 before scaling. Both branches must turn the
        // sign.
        c.writes.putFixed(tag::Descent, scaledFixed(-h.descender, c.em, c.unitsPerEm()));
        c.writes.putFixed(tag::LineGap, scaledFixed(h.lineGap, c.em, c.unitsPerEm()));
    } else {
        // For a new font the file's units are the font's own, so the numbers go over as whole
        // numbers.
        c.writes.putLong(tag::Ascent, h.ascender);
        c.writes.putLong(tag::Descent, -h.descender);
        c.writes.putLong(tag::LineGap, h.lineGap);
    }
    c.writes.info(tag::CaretSlopeRise, h.caretSlopeRise);
    c.writes.info(tag::CaretSlopeRun, h.caretSlopeRun);
    c.writes.info(tag::CaretOffset, h.caretOffset);
    c.writes.info(tag::HheaReserved24, h.reserved[0]);
    c.writes.info(tag::HheaReserved26, h.reserved[1]);
    c.writes.info(tag::HheaReserved28, h.reserved[2]);
    // Stored unsigned, unlike the three before it: a word of -1 is kept as 65535.
    c.writes.info(tag::HheaReserved30, static_cast<uint16_t>(h.reserved[3]));
}

// Reads the header only; the glyph names behind it belong to readTrueTypeGlyphNames. A table
// without its full 32 bytes fails even when nothing is to be stored.
void readTrueTypePost(TrueTypeImportContext& c, bool scale, bool store) {
    TbxByteCursor in;
    if (!c.table(tagOf("post"), in)) return;
    TrueTypePost p;
    p.format = in.u32be();
    p.italicAngle = static_cast<int32_t>(in.u32be());
    p.underlinePosition = static_cast<int16_t>(in.u16be());
    p.underlineThickness = static_cast<int16_t>(in.u16be());
    p.isFixedPitch = in.u32be();
    p.minMemType42 = in.u32be();
    p.maxMemType42 = in.u32be();
    p.minMemType1 = in.u32be();
    p.maxMemType1 = in.u32be();
    if (in.failed()) damaged("the 'post' table is cut short");
    if (!store) return;
    if (scale) {
        c.writes.putFixed(tag::UnderlinePosition, scaledFixed(p.underlinePosition, c.em, c.unitsPerEm()));
        c.writes.putFixed(tag::UnderlineThickness, scaledFixed(p.underlineThickness, c.em, c.unitsPerEm()));
    } else {
        // Still a Fixed value, though unscaled, so the underline has the same type in the font
        // whichever driver ran.
        c.writes.putFixed(tag::UnderlinePosition, plainFixed(p.underlinePosition));
        c.writes.putFixed(tag::UnderlineThickness, plainFixed(p.underlineThickness));
    }
    // The angle is a 16.16 number and is kept as its raw word, without rounding to whole degrees.
    c.writes.info(tag::PostItalicAngle, p.italicAngle);
    c.writes.info(tag::MinMemType42, static_cast<int32_t>(p.minMemType42));
    c.writes.info(tag::MaxMemType42, static_cast<int32_t>(p.maxMemType42));
    c.writes.info(tag::MinMemType1, static_cast<int32_t>(p.minMemType1));
    c.writes.info(tag::MaxMemType1, static_cast<int32_t>(p.maxMemType1));
}

// No other reader uses these values, so nothing is read when they are not to be stored.
void readTrueTypeOs2(TrueTypeImportContext& c, bool store) {
    TbxByteCursor in;
    if (!store || !c.table(tagOf("OS/2"), in)) return;
    auto s16 = [&] { return static_cast<int32_t>(static_cast<int16_t>(in.u16be())); };
    const uint16_t version = in.u16be();
    c.writes.info(tag::OS2Version, version);
    c.writes.info(tag::AverageWidth, s16());
    c.writes.info(tag::WeightClass, in.u16be());
    c.writes.info(tag::WidthClass, in.u16be());
    // The numbers are font information codes, listed in the order in which the fields stand in the
    // table. Each step of the loop also moves the cursor, so changing the order, or dropping a
    // code, would put the later values under the wrong codes.
    for (int32_t code : {106, 120, 122, 119, 121, 124, 126, 123, 125, 118, 117, 36}) c.writes.info(code, s16());
    for (int32_t code : {63, 67, 69, 66, 62, 68, 61, 64, 65, 70}) c.writes.info(code, in.u8());
    for (int32_t code : {29, 30, 31, 32}) c.writes.info(code, static_cast<int32_t>(in.u32be()));
    // The vendor's four bytes, the first least significant (as the writer puts them back).
    uint32_t vendor = 0;
    // The vendor "ABCD" becomes 0x44434241.
    for (int k = 0; k < 4; ++k) vendor |= static_cast<uint32_t>(in.u8()) << (8 * k);
    c.writes.info(tag::VendorID, static_cast<int32_t>(vendor));
    c.writes.info(tag::SelectionFlags, in.u16be());
    c.writes.info(tag::FirstCharIndex, in.u16be());
    c.writes.info(tag::LastCharIndex, in.u16be());
    for (int32_t code : {107, 108, 109}) c.writes.info(code, s16());
    c.writes.info(tag::WinAscent, in.u16be());
    c.writes.info(tag::WinDescent, in.u16be());
    uint32_t pages[2] = {0, 0};
    // A version 0 table ends before the code page words, so zeros are stored without reading;
    // reading on would make the complete table look cut short.
    if (version != 0) {
        pages[0] = in.u32be();
        pages[1] = in.u32be();
    }
    c.writes.info(tag::CodePageRange1, static_cast<int32_t>(pages[0]));
    c.writes.info(tag::CodePageRange2, static_cast<int32_t>(pages[1]));
    // Values have been queued by now, but the failure ends the import before the queue is applied.
    if (in.failed()) damaged("the 'OS/2' table is cut short");
}

// Reads a field of fixed size and cuts it at its first zero byte; a field filled to the end has
// none and keeps its n characters. Blanks used as padding stay.
std::string fixedText(TbxByteCursor& in, size_t n) {
    std::string text(n, '\0');
    in.read(text.data(), n);
    text.resize(std::strlen(text.c_str()));
    return text;
}

void readTrueTypePclt(TrueTypeImportContext& c, bool store) {
    TbxByteCursor in;
    if (!store || !c.table(tagOf("PCLT"), in)) return;
    c.writes.info(tag::PCLTVersion, static_cast<int32_t>(in.u32be()));
    c.writes.info(tag::PCLTFontNumber, static_cast<int32_t>(in.u32be()));
    // Again the file's order of fields, with the codes they are stored under.
    for (int32_t code : {75, 84, 78, 81, 71, 79}) c.writes.info(code, in.u16be());
    c.writes.infoText(tag::PCLTTypeface, fixedText(in, 16));
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // The eight bytes become "$" and 16 hexadecimal digits, high half first: a byte 0x3F adds
    // "3F".
    std::string complement = "$";
    for (int k = 0; k < 8; ++k) {
        const uint8_t b = in.u8();
        complement.push_back(kDigits[b >> 4]);
        complement.push_back(kDigits[b & 15]);
    }
    c.writes.infoText(tag::PCLTCharComplement, complement);
    c.writes.infoText(tag::PCLTFileName, fixedText(in, 6));
    // Stroke weight and width type are signed bytes, so the cast must come before the widening:
    // 0xFD is -3, not 253.
    c.writes.info(tag::PCLTStrokeWeight, static_cast<int8_t>(in.u8()));
    c.writes.info(tag::PCLTWidthType, static_cast<int8_t>(in.u8()));
    c.writes.info(tag::PCLTSerifStyle, in.u8());
    // Reads the closing reserved byte, so that the test below covers the table to its end.
    in.u8();
    if (in.failed()) damaged("the 'PCLT' table is cut short");
}

// The full name without punctuation (but "-" and ".") and without a closing " Regular".
std::string cleanFullName(std::string text) {
    // The stripping works on the characters in place, so the string carries its own terminator
    // through it and is cut to the remaining text afterwards.
    text.push_back('\0');
    stripCharacters(text.data(), kStripPunctuation, "", "-.");
    text.resize(std::strlen(text.c_str()));
    constexpr char kRegular[] = " Regular";
    const size_t n = sizeof kRegular - 1;
    // "Sample Regular" becomes "Sample". A text that is nothing but " Regular" is kept, since the
    // comparison demands something in front of it.
    if (text.size() > n && text.compare(text.size() - n, n, kRegular) == 0) text.resize(text.size() - n);
    return text;
}

// Picks one string for each of six name ids and queues it. Text is handled as single bytes, with
// no conversion from the record's encoding.
void readTrueTypeNameTable(TrueTypeImportContext& c) {
    TbxByteCursor table;
    if (!c.table(tagOf("name"), table)) return;
    TbxByteCursor in = table;
    in.u16be();
    const uint16_t count = in.u16be();
    const uint16_t stringOffset = in.u16be();
    struct Record {
        uint16_t platform, encoding, language, nameID, length, offset;
    };
    // Compares the count with the bytes that are there before any record is collected; a record is
    // six words, 12 bytes.
    if (in.remaining() < 12 * size_t{count}) damaged("the 'name' table is cut short");
    std::vector<Record> records;
    for (uint16_t i = 0; i < count; ++i) {
        Record r{};
        r.platform = in.u16be();
        r.encoding = in.u16be();
        r.language = in.u16be();
        r.nameID = in.u16be();
        r.length = in.u16be();
        r.offset = in.u16be();
        records.push_back(r);
    }
    if (in.failed()) damaged("the 'name' table is cut short");
    // The name ids wanted. The loop over the passes stops early once each has been found, so the
    // list also decides how far the search goes.
    constexpr int kFields[] = {0, 1, 3, 4, 5, 7};
    bool set[8] = {};
    bool macintosh = false, windows = false, windowsEnglish = false;
    auto allSet = [&] { return std::all_of(std::begin(kFields), std::end(kFields), [&](int id) { return set[id]; }); };
    // Pass 0 takes records of neither Unicode nor Microsoft, in practice the Macintosh ones, pass
    // 1 adds Unicode and pass 2 Microsoft. Records seen before come round again, but set[] keeps
    // the string found first.
    for (int pass = 0; pass < 3 && !allSet(); ++pass) {
        for (const Record& r : records) {
            if (pass == 0 && (r.platform == 0 || r.platform == 3)) continue;
            if (pass == 1 && r.platform == 3) continue;
            // The first Macintosh record alone gives the encoding and language, even if its string
            // is not one of those wanted.
            if (r.platform == 1 && !macintosh) {
                macintosh = true;
                c.writes.info(tag::MacNameEncoding, r.encoding);
                c.writes.info(tag::MacNameLanguage, r.language);
            }
            // The first Microsoft record sets the language, and the first one in US English,
            // 0x409, replaces it; after that nothing changes it. This is reached in the last pass
            // only, so a file whose Macintosh names are complete queues no Windows language.
            if (r.platform == 3 && !windowsEnglish) {
                if (r.language == 0x409) windowsEnglish = true;
                if (!windows || windowsEnglish) c.writes.info(tag::WinNameLanguage, r.language);
                windows = true;
            }
            // The range test has to come first, as set has eight elements.
            if (r.nameID >= 8 || set[r.nameID] || std::find(std::begin(kFields), std::end(kFields), r.nameID) == std::end(kFields))
                continue;
            // Start and length are cut to the table, so a record pointing outside gives a shorter
            // or empty string and not a failure.
            const size_t start = std::min<size_t>(stringOffset + size_t{r.offset}, table.size());
            const size_t n = std::min<size_t>({r.length, kNameStringLimit, table.size() - start});
            TbxByteCursor storage = table.part(start, n);
            std::string text;
            for (size_t k = 0; k < n; ++k) {
                const uint8_t b = storage.u8();
                // Dropping the zero bytes turns two-byte text in the Latin range into single
                // bytes: 00 41 becomes "A".
                if (b != 0) text.push_back(static_cast<char>(b));
            }
            set[r.nameID] = true;
            switch (r.nameID) {
            case 0: c.writes.text(tag::Notice, text); break;
            case 1: c.writes.text(tag::FamilyName, text); break;
            case 3: c.writes.infoText(tag::UniqueIdentifier, text); break;
            // The font name is made from the full name, id 4, not from the PostScript name.
            case 4: c.writes.text(tag::FontName, cleanFullName(text)); break;
            case 5: c.writes.infoText(tag::VersionString, text); break;
            case 7: c.writes.infoText(tag::Trademark, text); break;
            default: break;
            }
        }
    }
}

// The names the TrueType writer hides at the end of 'cvt ', unscrambled.
void readTrailerNames(TrueTypeImportContext& c) {
    TbxByteCursor cvt;
    // A table too short for the closing two words has no trailer. The other tests below also just
    // leave the list empty, since most fonts carry ordinary data there.
    if (!c.table(tagOf("cvt "), cvt) || cvt.size() < 4) return;
    TbxByteCursor tail = cvt.part(cvt.size() - 4, 4);
    const uint16_t strings = tail.u16be();
    const uint16_t words = tail.u16be();
    if (tail.failed() || words == 0 || 2u * words > cvt.size()) return;
    const size_t start = cvt.size() - 2u * words;
    if (start + 4 > cvt.size()) return;
    TbxByteCursor in = cvt.part(start, 2u * words);
    // The start of the key depends on both counts and is cut to 16 bits at each step; the
    // arithmetic has to match the writer's exactly, or no word comes out right.
    auto key = static_cast<uint16_t>(static_cast<uint16_t>(strings * words) + kCvtTrailerKey);
    std::string buffer;
    size_t found = 0;
    // Stops as well when a string has grown to the limit without its closing zero, the usual sign
    // that the data is no trailer.
    for (uint16_t k = 0; k < words && buffer.size() < kTrailerBuffer; ++k) {
        const auto plain = static_cast<uint16_t>(in.u16be() ^ key);
        // The key moves on by the decoded word, not the stored one. With key 0x1000 the stored
        // 0x5142 decodes to 0x4142, "AB", and the next key is 0x5142. This must also happen for
        // the zero word that ends a string.
        key = static_cast<uint16_t>(key + plain);
        if (plain == 0) {
            c.trailerNames.push_back(buffer);
            ++found;
            buffer.clear();
            continue;
        }
        buffer.push_back(static_cast<char>(plain >> 8));
        buffer.push_back(static_cast<char>(plain & 0xFF));
    }
    // Two characters share a word, so a name of odd length ends in a padding zero, which is cut
    // off here.
    for (std::string& name : c.trailerNames) name.resize(std::strlen(name.c_str()));
    // readFont merges the names only when the counts agree, so chance data at the end of 'cvt '
    // brings no names into the font.
    c.trailerMismatch = found != strings;
}

// ---- Kerning ----

void readTrueTypeKerning(TrueTypeImportContext& c, bool translate) {
    // Needs the finished code map, em and unitsPerEm; with translate also the two encoding slots
    // that importMetrics fills. The pairs are collected in the context, and a damaged table ends
    // the reading quietly with those found so far.
    TbxByteCursor table;
    if (!c.table(tagOf("kern"), table) || table.size() <= 10) return;
    const bool scale = c.em != c.unitsPerEm() && c.unitsPerEm() != 0;
    auto pairsFrom = [&](TbxByteCursor in, uint16_t count) {
        // Six bytes make a pair, and the remaining bytes limit a count that claims too many.
        for (uint32_t k = 0; k < count && in.remaining() >= 6; ++k) {
            const uint16_t leftGlyph = in.u16be();
            const uint16_t rightGlyph = in.u16be();
            const auto value = static_cast<int16_t>(in.u16be());
            int32_t left = c.codeOf(leftGlyph), right = c.codeOf(rightGlyph);
            // Pairs are kept by code, so a pair with a glyph that has no code cannot be stored.
            if (left == kNoCode || right == kNoCode) continue;
            if (translate) {
                left = translateCode(kFontEncodingSlot, kRecodeScratchSlot, left);
                right = translateCode(kFontEncodingSlot, kRecodeScratchSlot, right);
                // A character that the target font's encoding does not have drops the whole pair.
                if (left < 0 || right < 0) continue;
            }
            c.pairs.push_back({left, right, scale ? scaledFixed(value, c.em, c.unitsPerEm()) : plainFixed(value)});
        }
    };
    TbxByteCursor in = table;
    const uint16_t first = in.u16be();
    const uint16_t second = in.u16be();
    // The words 1 and 0 are version 1.0 of the Apple form, with a 32-bit table count; a first word
    // of 0 is the other form, where the second word is already the count.
    if (first == 1 && second == 0) {
        const uint32_t nTables = in.u32be();
        size_t start = in.position();
        for (uint32_t t = 0; t < nTables; ++t) {
            TbxByteCursor sub = table.part(start, table.size() - std::min(start, table.size()));
            const uint32_t length = sub.u32be();
            const uint16_t coverage = sub.u16be();
            sub.u16be();  // tupleIndex
            // The length includes the subtable's header, so less than 8 is impossible. The test
            // also makes sure that start moves on, or a length of 0 would read the same subtable
            // over and over.
            if (sub.failed() || length < 8) break;
            // Subtables with another coverage are stepped over by their length.
            if (coverage == 0 || coverage == 0x8000) {
                const uint16_t nPairs = sub.u16be();
                sub.skip(6);
                if (!sub.failed()) pairsFrom(sub, nPairs);
            }
            // Comes after the pairs have been read, so a last subtable with too large a length
            // still gives its pairs.
            if (length > table.size() - start) break;
            start += length;
        }
    } else if (first == 0) {
        size_t start = in.position();
        for (uint32_t t = 0; t < second; ++t) {
            TbxByteCursor sub = table.part(start, table.size() - std::min(start, table.size()));
            const uint16_t version = sub.u16be();
            const uint16_t length = sub.u16be();
            const uint16_t coverage = sub.u16be();
            // The same guard as above for this form, whose header has six bytes.
            if (sub.failed() || length < 6) break;
            if (version == 0 && (coverage == 1 || coverage == 0x8000)) {
                const uint16_t nPairs = sub.u16be();
                sub.skip(6);
                if (!sub.failed()) pairsFrom(sub, nPairs);
            }
            if (length > table.size() - start) break;
            start += length;
        }
    }
}

// ---- loca and hmtx ----

void readTrueTypeLocaAndMetrics(TrueTypeImportContext& c) {
    // Depends on 'head' for the entry size, on 'maxp' for the number of glyphs and on 'hhea' for
    // the number of long metrics, so it runs after their readers.
    TbxByteCursor loca, hmtx, glyf;
    if (!c.table(tagOf("loca"), loca)) damaged("no 'loca' table");
    if (!c.table(tagOf("hmtx"), hmtx)) damaged("no 'hmtx' table");
    c.table(tagOf("glyf"), glyf);
    // The directory is known to have the table, but its record may still reach outside the file.
    if (glyf.failed()) damaged("the 'glyf' table leaves the file");
    const bool shortOffsets = c.head.indexToLocFormat == 0;
    // One entry more than glyphs, so that the end of the last glyph is known as well.
    c.loca.resize(size_t{c.numGlyphs} + 1);
    for (uint32_t& entry : c.loca) entry = shortOffsets ? 2u * loca.u16be() : loca.u32be();
    if (loca.failed()) damaged("the 'loca' table is cut short");
    // Equal neighbours are allowed and mean an empty glyph; a falling pair would give a negative
    // length.
    for (size_t g = 0; g < c.numGlyphs; ++g)
        if (c.loca[g] > c.loca[g + 1]) damaged("'loca' falls at glyph " + std::to_string(g));
    // Since the offsets do not fall, testing the last one covers them all.
    if (c.loca.back() > glyf.size()) damaged("'loca' reaches past 'glyf'");

    const uint16_t longMetrics = c.hhea.numberOfHMetrics;
    if (longMetrics == 0 && c.numGlyphs > 0) damaged("no horizontal metrics");
    c.metrics.clear();
    // Ends early when the table is short; the glyphs that lack an entry are then filled from what
    // follows or stay without metrics.
    for (uint32_t g = 0; g < longMetrics && hmtx.remaining() >= 4; ++g) {
        HorizontalMetric m;
        m.advanceWidth = hmtx.u16be();
        m.leftSideBearing = static_cast<int16_t>(hmtx.u16be());
        c.metrics.push_back(m);
    }
    if (c.metrics.empty() && c.numGlyphs > 0) damaged("the 'hmtx' table is cut short");
    // Glyphs past the long entries share the last advance and store only a side bearing. A
    // fixed-pitch font may have a single long entry for its whole set.
    const uint16_t lastAdvance = c.metrics.empty() ? 0 : c.metrics.back().advanceWidth;
    while (c.metrics.size() < c.numGlyphs && hmtx.remaining() >= 2)
        c.metrics.push_back({lastAdvance, static_cast<int16_t>(hmtx.u16be())});
    // More long metrics than glyphs are cut. The list may still be shorter than numGlyphs, so
    // users of metrics compare the index with its size.
    if (c.metrics.size() > c.numGlyphs) c.metrics.resize(c.numGlyphs);
}

// ---- Kept tables ----

void keepForeignTables(TrueTypeImportContext& c, ObjRef font) {
    // Stores the tables this program does not handle as two arrays of 32-bit words: four words per
    // table in one, the data of the tables one after another in the other.
    std::vector<const TableRecord*> kept;
    uint64_t words = 0;
    for (const TableRecord& r : c.directory) {
        if (isKnownTable(r.tag)) continue;
        // A record that leaves the file is left out without failing the import. Written as a
        // subtraction, the test cannot overflow as offset plus length could.
        if (r.offset > c.file.size() || r.length > c.file.size() - r.offset) continue;
        kept.push_back(&r);
        // Each table starts on a new word, so its length is rounded up: 5 bytes take 2 words.
        words += (uint64_t{r.length} + 3) / 4;
    }
    if (kept.empty()) return;
    NewObject records(sendClass(sel::Object::New, cls::ULArray));
    NewObject data(sendClass(sel::Object::New, cls::ULArray));
    if (!records || !data) return;
    send(sel::Atom::SetElementCount, records.get(), static_cast<int32_t>(4 * kept.size()));
    send(sel::Atom::SetElementCount, data.get(), static_cast<int32_t>(words));
    uint32_t at = 0;
    int32_t r = 0;
    for (const TableRecord* k : kept) {
        // The tag, a zero in place of the checksum, the table's byte offset within the data array
        // and its true length, which tells the padding from the data.
        const uint32_t values[4] = {k->tag, 0, 4 * at, k->length};
        for (uint32_t v : values) writeField<uint32_t>(records.get(), elementOffset(records.get(), r++), v);
        TbxByteCursor bytes = c.table(*k);
        const uint32_t rounded = (k->length + 3) / 4;
        for (uint32_t w = 0; w < rounded; ++w) {
            // The last word is padded with zeros.
            uint8_t padded[4] = {};
            bytes.read(padded, std::min<size_t>(4, bytes.remaining()));
            // Goes through a big-endian read, so that the word's value does not depend on the byte
            // order of the machine.
            const uint32_t word = TbxByteCursor(padded, sizeof padded).u32be();
            writeField<uint32_t>(data.get(), elementOffset(data.get(), static_cast<int32_t>(at + w)), word);
        }
        at += rounded;
    }
    putNewObject(font, tag::PreservedTables, 0, records.take());
    putNewObject(font, tag::PreservedTableData, 0, data.take());
}

// ---- Glyphs and characters ----

class ImportGlyphs final : public GlyphImportSource {
public:
    // Refers to the context without owning it, so it must not outlive it, and the context's loca
    // must be filled before the first glyphAt.
    ImportGlyphs(TrueTypeImportContext& c, ObjRef font) : fC(c), fFont(font) {
        fC.table(tagOf("glyf"), fGlyf);
    }
    ObjRef font() override { return fFont; }
    int32_t currentCode() override { return fCode; }
    bool glyphAt(uint16_t index, TrueTypeGlyph& simple, CompositeGlyph& composite, bool& isComposite) override {
        if (index >= fC.numGlyphs) return false;
        const size_t last = fC.loca.size() - 1;
        const uint32_t start = fC.loca[std::min<size_t>(index, last)];
        const uint32_t end = fC.loca[std::min<size_t>(size_t{index} + 1, last)];
        simple = TrueTypeGlyph{};
        composite = CompositeGlyph{};
        isComposite = false;
        // An empty glyph is a success with no contours; characters such as the space are made from
        // it.
        if (end <= start) return true;
        TbxByteCursor in = fGlyf.part(start, end - start);
        // The sign of the contour count decides between the two glyph readers. It is read through
        // a copy, because the reader chosen starts again at the header.
        TbxByteCursor peek = in;
        isComposite = static_cast<int16_t>(peek.u16be()) < 0;
        const bool ok = isComposite ? readCompositeGlyph(in, composite) : readSimpleGlyph(in, simple);
        if (!ok) damaged("glyph " + std::to_string(index) + " is damaged");
        return true;
    }
    int32_t codeForGlyph(uint16_t index) override { return fC.codeOf(index); }
    int16_t leftSideBearing(uint16_t index) override {
        // A glyph without metrics, as after a short 'hmtx', counts as having a side bearing of 0.
        return index < fC.metrics.size() ? fC.metrics[index].leftSideBearing : 0;
    }

    // Must be called before a glyph is converted, since currentCode answers the value set here.
    void setCode(int32_t code) { fCode = code; }

private:
    TrueTypeImportContext& fC;
    ObjRef fFont;
    TbxByteCursor fGlyf;
    int32_t fCode = 0;
};

// Drops the references whose chain leads back to their own character.
void dropReferenceLoops(ObjRef character, int32_t code) {
    const ObjRef outline = characterOutline(character);
    if (outline == kNullObject || !isKindOf(outline, cls::CompPath)) return;
    const ObjRef members = compositeMembers(outline);
    if (members == kNullObject) return;
    // Runs backwards, so that removing a member does not shift the ones still to be looked at.
    for (int32_t i = arrayCount(members) - 1; i >= 0; --i) {
        ObjRef member = kNullObject;
        getObjectRef(members, i, &member);
        if (member == kNullObject || !isKindOf(member, cls::CharCompPath) || !referenceClosesLoop(member)) continue;
        logPrintf("TrueType font: the reference of character %ld to %ld closes a loop and was dropped\r",
                  static_cast<long>(code), static_cast<long>(send(sel::CharCompPath::CharacterCode, member)));
        send(sel::MList::RemoveObject, members, member);
    }
}

// The composites nest no deeper than a character's references may: a chain of more fails as a
// damaged glyph does, with the index of the glyph at its top. A reference back into the chain
// counts no further (such loops are cut when the characters are made).
void checkCompositeDepth(TrueTypeImportContext& c, ImportGlyphs& source) {
    // Negative marks beside the real depths, which start at 0: kWalking stands for a glyph that is
    // still on the stack, and meeting it again means a loop.
    enum : int8_t { kUnknown = -1, kWalking = -2 };
    std::vector<int8_t> depth(c.numGlyphs, kUnknown);
    // A composite being walked: next is the component to look at next, deepest the greatest depth
    // found among those already done.
    struct Frame {
        uint16_t glyph;
        std::vector<uint16_t> components;
        size_t next = 0;
        int32_t deepest = 0;
    };
    for (uint32_t top = 0; top < c.numGlyphs; ++top) {
        if (depth[top] != kUnknown) continue;
        std::vector<Frame> stack;
        // Settles a simple or empty glyph at depth 0 straight away and pushes a frame for a
        // composite. The caller reads from depth[] which of the two happened.
        auto enter = [&](uint16_t g) {
            TrueTypeGlyph simple;
            CompositeGlyph composite;
            bool isComposite = false;
            if (!source.glyphAt(g, simple, composite, isComposite) || !isComposite) {
                depth[g] = 0;
                return;
            }
            Frame f{g, {}, 0, 0};
            for (const GlyphComponent& k : composite.components) f.components.push_back(k.glyphIndex);
            depth[g] = kWalking;
            stack.push_back(std::move(f));
        };
        enter(static_cast<uint16_t>(top));
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.components.size()) {
                const uint16_t k = f.components[f.next++];
                // Skips components that name no glyph of the font, and references back into the
                // chain, which would otherwise be followed without end.
                if (k >= c.numGlyphs || depth[k] == kWalking) continue;
                if (depth[k] == kUnknown) {
                    enter(k);
                    // A push may have moved the frames and left f dangling, so the loop starts
                    // over before f is used again. If nothing was pushed, f is still good and the
                    // depth is known.
                    if (depth[k] == kWalking) continue;
                }
                f.deepest = std::max<int32_t>(f.deepest, depth[k]);
                continue;
            }
            // A composite of simple glyphs has depth 1, and one that contains such a composite has
            // 2.
            const int32_t d = f.deepest + 1;
            if (d >= kCompositeDepthLimit) {
                logPrintf("TrueType font: the composites of glyph %ld nest deeper than %ld\r",
                          static_cast<long>(stack.front().glyph), static_cast<long>(kCompositeDepthLimit - 1));
                raiseError(kErrDamagedFont, stack.front().glyph);
                return;
            }
            // The depth must be noted before the pop, which ends the life of f; d is a copy and
            // can still be passed on to the frame below.
            depth[f.glyph] = static_cast<int8_t>(d);
            stack.pop_back();
            if (!stack.empty()) stack.back().deepest = std::max(stack.back().deepest, d);
        }
    }
}

void importTrueTypeGlyphs(TrueTypeImportContext& c, ObjRef font, int32_t codeCount) {
    // Fills loca and metrics, which the glyph source and the widths below read.
    readTrueTypeLocaAndMetrics(c);
    ImportGlyphs source(c, font);
    // Comes before any character is made, so that too deep a nesting fails early.
    checkCompositeDepth(c, source);
    const ObjRef table = fontCharacterTable(font);
    std::vector<std::pair<int32_t, ObjRef>> made;
    for (const auto& [code, g] : c.codeToGlyph) {
        // The map rises by code, so from the first code outside the font's count the rest is
        // outside too.
        if (code >= codeCount) break;
        if (!becomesCharacter(c, g)) continue;
        // Tells the source which character is being made, before the conversion can ask for it.
        source.setCode(code);
        TrueTypeGlyph simple;
        CompositeGlyph composite;
        bool isComposite = false;
        if (!source.glyphAt(g, simple, composite, isComposite)) continue;
        NewObject character(isComposite ? makeCharacterFromComposite(composite, g, source)
                                        : makeCharacterFromGlyph(simple, g, source));
        if (!character) continue;
        // A glyph without metrics gets a width of 0.
        const int32_t advance = g < c.metrics.size() ? c.metrics[g].advanceWidth : 0;
        putFixed(character.get(), tag::Width, 0, plainFixed(advance));
        storeInDictionary(table, code, character.get());
        made.emplace_back(code, character.take());
        // Lets progress be shown once per 64 characters made, not for each of them.
        if (made.size() % 64 == 0) pollProgress();
    }
    // Loops go first, over the finished set of characters, and only then are the points refreshed,
    // which may follow references.
    for (const auto& [code, character] : made) dropReferenceLoops(character, code);
    for (const auto& [code, character] : made) refreshCharacterPoints(character);
    // Last, because it looks up the characters by code and adds values to them.
    recordUnicodeValues(c, font);
}

// ---- Drivers ----

// The font's encoding in slot 100 and the import's in slot 99 for one import, cleared after it.
class BorrowedSlots {
public:
    BorrowedSlots() = default;
    // Empties both slots when the import's scope is left, so that no later translation finds the
    // encodings of this import.
    ~BorrowedSlots() {
        setEncodingSlot(kNullObject, kFontEncodingSlot);
        setEncodingSlot(kNullObject, kRecodeScratchSlot);
    }
    // A copy would clear the slots at its own end while the first one was still in use.
    BorrowedSlots(const BorrowedSlots&) = delete;
    BorrowedSlots& operator=(const BorrowedSlots&) = delete;
};

ObjRef readFont(const uint8_t* data, size_t size) {
    // Too little data is raised as a damaged font here, whereas importMetrics just answers false
    // for it.
    if (size < kTrueTypeSmallestInput) {
        raiseError(kErrDamagedFont, 0);
        return kNullObject;
    }
    ObjRef result = kNullObject;
    withFailureFrame(
        [&] {
            TrueTypeImportContext c;
            c.file = TbxByteCursor(data, size);
            readDirectory(c);
            readHead(c);
            const int32_t highest = readTrueTypeCodeMap(c);
            NewObject font(sendClass(sel::Object::New, cls::OutlineFont));
            if (!font) return;
            // Takes the characters out of an unfinished font when the body is left early. It is
            // declared after the NewObject and so is destroyed before it; the reference is set to
            // null at the end to keep the characters of a finished font.
            struct Emptied {
                ObjRef font;
                ~Emptied() {
                    if (font != kNullObject) send(sel::Object::RemoveValue, font, tag::Characters);
                }
            } emptied{font.get()};
            // A count, so one more than the highest code; importTrueTypeGlyphs uses the same
            // limit.
            putLong(font.get(), tag::CodeCount, 0, highest + 1);
            readTrueTypeGlyphNames(c, tagObject(font.get(), tag::Encoding), highest + 1);
            NewObject encoding(newEncodingVector(c));
            if (!encoding) return;
            // The copy is made while encoding still owns the vector; take() gives it up in the
            // next line. The font then has its encoding and the one it came with as separate
            // objects.
            Retained copy(send(sel::Object::Copy, encoding.get()));
            putNewObject(font.get(), tag::Encoding, 0, encoding.take());
            send(sel::Object::SetObject, font.get(), tag::SourceEncoding, 0, copy.get());
            if (c.hasHead) {
                putLong(font.get(), tag::UnitsPerEm, 0, c.head.unitsPerEm);
                storeHead(c);
            }
            // Read back from the font, so that a file without 'head' gets the font's own default.
            // The line below then makes the file's units equal to it.
            c.em = tagLong(font.get(), tag::UnitsPerEm);
            if (!c.hasHead) c.head.unitsPerEm = static_cast<uint16_t>(c.em);
            // From here on nothing is scaled, because the font has taken over the file's units per
            // em.
            readTrueTypeHhea(c, false, true);
            readTrueTypePost(c, false, true);
            readTrueTypeOs2(c, true);
            readTrueTypePclt(c, true);
            readTrueTypeNameTable(c);
            readTrailerNames(c);
            // No translation is needed: the codes of the file's map are the codes of the new font.
            readTrueTypeKerning(c, false);
            if (!c.trailerMismatch)
                for (const std::string& name : c.trailerNames) mergeNames(font.get(), kNullObject, name.c_str());
            const ObjRef kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
            if (kerning != kNullObject)
                for (const KernPair& p : c.pairs) send(sel::Kerning::SetKernValue, kerning, p.left, p.right, p.value);
            // Has a failure frame of its own, so failing to keep the unknown tables does not fail
            // the font.
            tryWithFailureFrame([&] { keepForeignTables(c, font.get()); });
            send(sel::GenericFont::NewCharacterTable, font.get(), cls::OutlineCharacter);
            importTrueTypeGlyphs(c, font.get(), highest + 1);
            // The font information last: a value equal to its default is not stored, and the
            // defaults follow the characters.
            c.writes.apply(font.get());
            // The font gets at least 256 codes, but only now: the import itself ran with the
            // smaller count.
            if (highest < 255) putLong(font.get(), tag::CodeCount, 0, 256);
            // Disarms the cleanup above; it must come before the font is handed out.
            emptied.font = kNullObject;
            result = font.take();
        },
        [&](const Failure& f) {
            result = kNullObject;
            // Passes the failure on to the caller's frame after the result has been cleared.
            raiseError(f.code, f.value);
        });
    return result;
}

bool importMetrics(ObjRef font, const uint8_t* data, size_t size, int32_t options) {
    if (size < kTrueTypeSmallestInput) return false;
    withFailureFrame(
        [&] {
            // Declared first, so the slots are cleared after everything else in the body has been
            // destroyed.
            BorrowedSlots slots;
            TrueTypeImportContext c;
            c.file = TbxByteCursor(data, size);
            readDirectory(c);
            readHead(c);
            const int32_t highest = readTrueTypeCodeMap(c);
            c.em = tagLong(font, tag::UnitsPerEm);
            // Without this option the tables are still read and checked, as far as widths and
            // kerning need them, but nothing is queued.
            const bool store = (options & kTrueTypeImportFontInfo) != 0;
            if (c.hasHead && store) {
                // The target font keeps its own units per em, so the file's value is stored under
                // a separate tag.
                c.writes.putLong(tag::UserUnitsPerEm, c.head.unitsPerEm);
                storeHead(c);
            }
            // Makes the scale 1 to 1 when the file does not give its units; the clamp keeps the
            // value within 16 bits and above 0.
            if (!c.hasHead) c.head.unitsPerEm = static_cast<uint16_t>(std::clamp(c.em, 1, 0xFFFF));
            // Covers a font without a usable em: the file's units then serve as the target's.
            if (c.em <= 0) c.em = c.unitsPerEm();
            readTrueTypeHhea(c, true, store);
            readTrueTypePost(c, true, store);
            readTrueTypeOs2(c, store);
            readTrueTypePclt(c, store);
            // The names start from a copy of the program's large encoding, not from the font's
            // own, because they describe the codes of the file.
            Retained start(copyEncodingVector(kLargeFontEncodingSlot));
            readTrueTypeGlyphNames(c, start.get(), highest + 1);
            Retained names(newEncodingVector(c));
            // Both slots must be filled before the kerning and the widths are read, since
            // translateCode goes through them from the file's encoding to the font's.
            setEncodingSlot(names.get(), kFontEncodingSlot);
            setEncodingSlot(tagObject(font, tag::Encoding), kRecodeScratchSlot);
            if (options & kTrueTypeImportKerning) readTrueTypeKerning(c, true);
            readTrueTypeLocaAndMetrics(c);
            MetricsReading reading;
            if (options & kTrueTypeImportWidths) {
                const int32_t codeCount = tagLong(font, tag::CodeCount);
                const bool scale = c.em != c.unitsPerEm();
                for (const auto& [code, g] : c.codeToGlyph) {
                    if (!becomesCharacter(c, g) || g >= c.metrics.size()) continue;
                    const int32_t target = translateCode(kFontEncodingSlot, kRecodeScratchSlot, code);
                    // Characters missing from the font's encoding, or beyond its number of codes,
                    // get no width.
                    if (target < 0 || target >= codeCount) continue;
                    const int32_t advance = c.metrics[g].advanceWidth;
                    // Collected here and not put into the font yet. When two codes of the file
                    // lead to one character, the higher code's width stays.
                    reading.widths[target] = scale ? scaledFixed(advance, c.em, c.unitsPerEm()) : plainFixed(advance);
                }
            }
            // For a pair that occurs more than once the last value read stays.
            for (const KernPair& p : c.pairs) reading.pairs[kernPairKey(p.left, p.right)] = p.value;
            // The first changes to the font. The tables have been read in full by now, so a
            // damaged file has failed before this point.
            c.writes.apply(font);
            applyMetricsReading(font, reading);
        },
        [&](const Failure& f) { raiseError(f.code, f.value); });
    return true;
}

// The stream's bytes from its position to its end.
bool remainingBytes(ObjRef stream, std::vector<uint8_t>& bytes) {
    // An unusable size or position answers false without raising anything; a read that stops early
    // raises an error as well.
    const int32_t size = streamSize(stream);
    const int32_t position = streamPosition(stream);
    if (size < 0 || position < 0 || position > size) return false;
    bytes.resize(static_cast<size_t>(size - position));
    // Passed by address, so that after the read it holds the number of bytes delivered, which is
    // then compared with the number wanted.
    int32_t count = size - position;
    if (count > 0) streamRead(stream, &count, bytes.data());
    if (count != size - position) {
        raiseError(kErrShortRead, 0);
        return false;
    }
    return true;
}

}  // namespace

ObjRef readTrueTypeFont(const uint8_t* data, size_t size) { return readFont(data, size); }

bool importTrueTypeMetrics(ObjRef font, const uint8_t* data, size_t size, int32_t options) {
    return importMetrics(font, data, size, options);
}

// The font is expected to start at the stream's present position, and the stream is read to its
// end.
ObjRef readTrueTypeFontFromStream(ObjRef stream) {
    std::vector<uint8_t> bytes;
    if (!remainingBytes(stream, bytes)) return kNullObject;
    return readFont(bytes.data(), bytes.size());
}

bool importTrueTypeMetricsFromStream(ObjRef font, ObjRef stream, int32_t options) {
    // The length is tested before anything is read, so a stream with too few bytes left gives
    // false with its position unchanged.
    const int32_t size = streamSize(stream);
    const int32_t position = streamPosition(stream);
    if (size - position < static_cast<int32_t>(kTrueTypeSmallestInput)) return false;
    std::vector<uint8_t> bytes;
    if (!remainingBytes(stream, bytes)) return false;
    return importMetrics(font, bytes.data(), bytes.size(), options);
}

// The entry for calls by selector; the selector and the class have no influence on the reading.
ObjRef trueTypeReadFont(SelectorValue, ClassId, ObjRef stream) { return readTrueTypeFontFromStream(stream); }

bool trueTypeImportFromStream(SelectorValue, ClassId, ObjRef font, ObjRef stream, int32_t options) {
    return importTrueTypeMetricsFromStream(font, stream, options);
}
