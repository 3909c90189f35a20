/*
 * Measures and draws text from bitmap strikes, and converts it to and from UTF-8. A port's family,
 * size and style are resolved through the family record to one strike, with the scale and the
 * styles that still have to be made; the records are parsed when first asked for and kept in
 * layer-wide tables by id. Layout adds up 16.16 advances, stamps the glyphs on a byte canvas,
 * applies the missing styles and hands back the ink as spans. The toolbox calls work on the
 * current port, so one must be set, and they send measuring and drawing through the port's own
 * procedures when it has them. Strike and family pointers lead into the tables and last only until
 * their entry is read again or the tables are reset.
 */
#include "platform/drawing/tbxtext.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/base/tbxbytecursor.h"
#include "platform/drawing/tbxglyphs.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"

namespace {

// Families lead to strikes by id, and strikes supply the pixels; an outline resource is only
// tested for existence here.
constexpr TbxFourCC kFamilyType = tbxFourCC("FOND");
constexpr TbxFourCC kStrikeType = tbxFourCC("NFNT");
constexpr TbxFourCC kOutlineType = tbxFourCC("sfnt");

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 2 gives -1 here.
// Positions left of or above the origin thus round the same way as those on the other side. b must
// not be 0.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// ---- Strikes ----

// An 'NFNT' strike record, read and checked.
struct Strike {
    // The defaults describe a strike without codes: last is one below first.
    int32_t first = 0, last = -1, widMax = 0, kernMax = 0, height = 0, ascent = 0, descent = 0, leading = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> image;
    std::vector<int32_t> location;  // last - first + 3 entries
    std::vector<int32_t> entry;     // offset/width words, -1 for a missing code

    // Codes take slots 0 to last - first, and the missing character takes the one after. With
    // codes 32 to 126 it is slot 95, and location has 97 entries because the final one only closes
    // slot 95's columns.
    int32_t missingSlot() const { return last - first + 1; }
    // The slot that draws a code: its own, or the missing character's.
    int32_t slotOf(int32_t code) const {
        if (code >= first && code <= last && entry[static_cast<size_t>(code - first)] != -1) return code - first;
        return missingSlot();
    }
    bool present(int32_t slot) const { return entry[static_cast<size_t>(slot)] != -1; }
    // The low byte of an entry is the advance and the high byte the ink's offset from kernMax:
    // 0x0106 with a kernMax of -1 means advance 6 and ink starting at 0.
    int32_t advance(int32_t slot) const { return present(slot) ? entry[static_cast<size_t>(slot)] & 0xFF : 0; }
    // Only meaningful for a present slot, since -1 would read as an offset of 255; stampGlyph
    // leaves on a zero ink width before asking.
    int32_t inkLeft(int32_t slot) const { return kernMax + ((entry[static_cast<size_t>(slot)] >> 8) & 0xFF); }
    int32_t column(int32_t slot) const { return location[static_cast<size_t>(slot)]; }
    int32_t inkWidth(int32_t slot) const {
        return present(slot) ? location[static_cast<size_t>(slot) + 1] - location[static_cast<size_t>(slot)] : 0;
    }
    // One bit a pixel, the leftmost in the high bit: x = 10 is byte 1, mask 0x20. Nothing is
    // range-checked here; readStrike has already held the columns of present slots within the row.
    bool pixel(int32_t x, int32_t y) const {
        return (image[static_cast<size_t>(y) * static_cast<size_t>(rowBytes) + static_cast<size_t>(x >> 3)] &
                (0x80u >> (x & 7))) != 0;
    }
};

// Copies what it needs out of the bytes, so the strike does not depend on the resource block
// staying in place. On failure s may be partly filled and why holds the reason.
bool readStrike(const uint8_t* bytes, int32_t size, Strike& s, std::string& why) {
    TbxByteCursor in(bytes, size < 0 ? 0 : static_cast<size_t>(size));
    in.u16be();  // font type
    s.first = static_cast<int16_t>(in.u16be());
    s.last = static_cast<int16_t>(in.u16be());
    s.widMax = static_cast<int16_t>(in.u16be());
    s.kernMax = static_cast<int16_t>(in.u16be());
    const int32_t nDescent = static_cast<int16_t>(in.u16be());
    in.u16be();  // fRectWidth
    s.height = static_cast<int16_t>(in.u16be());
    const uint32_t owTLocLow = in.u16be();
    s.ascent = static_cast<int16_t>(in.u16be());
    s.descent = static_cast<int16_t>(in.u16be());
    s.leading = static_cast<int16_t>(in.u16be());
    const int32_t rowWords = static_cast<int16_t>(in.u16be());
    // The comma operator sets the reason and then gives false as the result; the other refusals
    // are written the same way.
    if (in.failed()) return why = "the strike record is shorter than its header", false;
    // last may be first - 1: such a strike has no codes of its own, only the missing character.
    if (s.first < 0 || s.last > 255 || s.last < s.first - 1)
        return why = "its codes run from " + std::to_string(s.first) + " to " + std::to_string(s.last), false;
    // These limits let the sizes below be computed without a sign or overflow problem, and keep
    // inkLeft between -255 and 255.
    if (s.height < 0 || rowWords < 0 || s.kernMax > 0 || s.kernMax < -255 || s.ascent < 0 || s.descent < 0)
        return why = "a negative height, row length, ascent or descent, or a kern out of range", false;
    s.rowBytes = rowWords * 2;
    // At most 65534 x 32767 bytes, which still fits 32 unsigned bits.
    const size_t imageBytes = static_cast<size_t>(s.rowBytes) * static_cast<size_t>(s.height);
    const size_t slots = static_cast<size_t>(s.last - s.first) + 3;
    TbxByteCursor image = in.next(imageBytes);
    s.image.assign(image.data() == nullptr ? nullptr : image.data(),
                   image.data() == nullptr ? nullptr : image.data() + image.size());
    s.location.resize(slots);
    for (size_t i = 0; i < slots; ++i) s.location[i] = in.u16be();
    // The offset/width table lies owTLoc words after the owTLoc field (byte 16); the high word
    // sits in nDescent when that is positive.
    const uint64_t owTLoc = (nDescent > 0 ? uint64_t(uint32_t(nDescent)) << 16 : 0) | owTLocLow;
    // With nDescent 0 and a low word of 256 the table starts at byte 16 + 512 = 528. The sum is
    // made in 64 bits, so a large high word cannot wrap it.
    TbxByteCursor table = in.part(16 + 2 * owTLoc, 2 * slots);
    s.entry.resize(slots);
    // Sign extension turns the stored 0xFFFF into the -1 that marks a missing code.
    for (size_t i = 0; i < slots; ++i) s.entry[i] = static_cast<int16_t>(table.u16be());
    if (in.failed()) return why = "its image or tables lie past the end of the record", false;
    const int32_t columns = s.rowBytes * 8;
    // Stops one short, because a slot's ink runs up to the next slot's column. Missing codes are
    // passed over: their columns are not used for drawing.
    for (size_t i = 0; i + 1 < slots; ++i) {
        if (s.entry[i] == -1) continue;
        if (s.location[i] > s.location[i + 1] || s.location[i + 1] > columns)
            return why = "the image columns of slot " + std::to_string(i) + " are out of order or past the image",
                   false;
    }
    return true;
}

// ---- Families ----

struct Member {
    int16_t size, style, id;
};

struct Family {
    std::string name;
    std::vector<Member> members;
};

// Keeps only the association entries. The other tables are walked just to refuse a record in which
// they run past the end.
bool readFamily(const uint8_t* bytes, int32_t size, Family& f, std::string& why) {
    TbxByteCursor in(bytes, size < 0 ? 0 : static_cast<size_t>(size));
    in.seek(16);
    // Braced initialisers are evaluated left to right, so the three reads take the offsets in
    // their stored order.
    const uint32_t offsets[3] = {in.u32be(), in.u32be(), in.u32be()};  // widths, kerning, style mapping
    in.seek(52);
    // Stored less one: -1 is a family without entries, and anything lower is refused below.
    const int32_t count = static_cast<int16_t>(in.u16be()) + 1;
    if (in.failed()) return why = "the family record is shorter than its header", false;
    if (count < 0) return why = "a negative number of association entries", false;
    TbxByteCursor entries = in.next(static_cast<size_t>(count) * 6);
    if (entries.failed())
        return why = "its association table of " + std::to_string(count) + " entries passes the end", false;
    for (int32_t i = 0; i < count; ++i) {
        const auto sz = static_cast<int16_t>(entries.u16be());
        const auto style = static_cast<int16_t>(entries.u16be());
        const auto id = static_cast<int16_t>(entries.u16be());
        f.members.push_back({sz, style, id});
    }
    // An offset of 0 means the table is absent. Others must lie past byte 54, where the entry
    // count ends, or on it.
    for (uint32_t offset : offsets)
        if (offset != 0 && (offset < 54 || offset >= static_cast<uint32_t>(size)))
            return why = "a table offset (" + std::to_string(offset) + ") lies outside the record", false;
    if (offsets[2] != 0) {
        // The style-mapping table and the glyph-name table it points to.
        TbxByteCursor style = in.part(offsets[2], static_cast<size_t>(size) - offsets[2]);
        style.u16be();
        // Signed and counted from the start of the style-mapping table: with that table at 200, a
        // value of 80 puts the glyph names at byte 280.
        const int32_t glyphNames = static_cast<int32_t>(style.u32be());
        style.skip(4 + 48);
        const int32_t strings = style.u16be();
        for (int32_t k = 0; k < strings; ++k) style.skip(style.u8());
        if (style.failed()) return why = "its style-mapping table passes the end", false;
        if (glyphNames != 0) {
            // Added in 64 bits, so that a wild offset ends up outside the range test instead of
            // wrapping into it.
            const int64_t at = int64_t{offsets[2]} + glyphNames;
            if (at < 0 || at >= size) return why = "its glyph-name table lies outside the record", false;
            TbxByteCursor names = in.part(static_cast<size_t>(at), static_cast<size_t>(size - at));
            const int32_t n = names.u16be();
            for (int32_t k = 0; k < n; ++k) {
                // A name entry is one byte, then a length byte and that many characters.
                names.u8();
                names.skip(names.u8());
            }
            if (names.failed()) return why = "its glyph-name table passes the end", false;
        }
    }
    return true;
}

// ---- The layer's font tables ----

// What was read from a resource, known by its block, size and first bytes (a block of a closed
// file may be reused for another resource).
template <typename T>
struct Cached {
    // A fresh entry matches nothing: lookUp leaves on handle 0 before it compares.
    TbxHandle handle = 0;
    int32_t size = -1;
    uint8_t head[64] = {};
    // Stays false for a refused record, which is remembered too, so that it is reported once and
    // not at each lookup.
    bool usable = false;
    T value;

    bool same(TbxHandle h, int32_t sz, const uint8_t* bytes) const {
        return handle == h && size == sz &&
               (bytes == nullptr || std::memcmp(head, bytes, static_cast<size_t>(std::min(sz, 64))) == 0);
    }
};

// A map leaves its nodes in place, so a pointer to one strike survives the loading of others.
struct FontTables {
    std::map<int16_t, Cached<Family>> families;
    std::map<int16_t, Cached<Strike>> strikes;
    std::vector<std::string> problems;
};

FontTables& fonts() {
    // Layer-wide: the font manager's cache of families and strikes.
    static FontTables t;
    return t;
}

// The resource's bytes, reloaded when purged; null when there are none.
const uint8_t* resourceBytes(TbxHandle h, int32_t& size) {
    // A purged block has to be loaded again before its size and pointer are asked for.
    if (TbxBlockIsPurged(h)) TbxResourceReload(h);
    size = TbxBlockGetSize(h);
    return size > 0 ? TbxBlockPointer(h) : nullptr;
}

// Finds the resource, compares it with what the cache holds for the id and parses it again only
// when they differ. Null means no such resource or one that was refused.
template <typename T, typename Read>
const T* lookUp(std::map<int16_t, Cached<T>>& cache, TbxFourCC type, int16_t id, const char* typeText, Read read) {
    const TbxHandle h = TbxResourceByTypeAndId(type, id);
    if (h == 0) return nullptr;
    Cached<T>& c = cache[id];
    int32_t size = 0;
    const uint8_t* bytes = resourceBytes(h, size);
    if (!c.same(h, size, bytes)) {
        // The entry is emptied before reading because readFamily appends to its list; old members
        // would otherwise stay. This also ends the use of pointers given out for the former value.
        c = Cached<T>{};
        c.handle = h;
        c.size = size;
        if (bytes != nullptr) std::memcpy(c.head, bytes, static_cast<size_t>(std::min(size, 64)));
        std::string why;
        // An empty resource arrives here as null bytes and is refused by the reader as shorter
        // than its header.
        c.usable = read(bytes, size, c.value, why);
        if (!c.usable) {
            fonts().problems.push_back(std::string("'") + typeText + "' " + std::to_string(id) + ": " + why);
            tbxFontReports().refused(fonts().problems.back().c_str());
        }
    }
    return c.usable ? &c.value : nullptr;
}

const Family* familyOf(int16_t number) {
    const Family* f = lookUp(fonts().families, kFamilyType, number, "FOND",
                             [](const uint8_t* bytes, int32_t size, Family& out, std::string& why) {
                                 return readFamily(bytes, size, out, why);
                             });
    return f;
}

const Strike* strikeOf(int16_t id) {
    return lookUp(fonts().strikes, kStrikeType, id, "NFNT",
                  [](const uint8_t* bytes, int32_t size, Strike& out, std::string& why) {
                      return readStrike(bytes, size, out, why);
                  });
}

// ---- Fonts ----

int32_t popCount(int32_t v) { return __builtin_popcount(static_cast<uint32_t>(v)); }

// A strike chosen for a port's font, and how it is drawn: scaled by xNum / xDen across and
// yNum / yDen down, with the style bits it lacks made from it.
struct Font {
    // Borrowed from the cache, not owned.
    const Strike* strike = nullptr;
    int64_t xNum = 1, xDen = 1, yNum = 1, yDen = 1;
    uint8_t style = 0;   // the style asked for
    uint8_t synth = 0;   // the bits the strike lacks
    int32_t extra = 0;   // pixels added to every advance

    // Rounds to the nearest pixel, halves upwards, by flooring (2vn + d) / 2d. A 10-point strike
    // drawn at 12 takes 4 to 106 / 20 = 5, for an exact 4.8.
    int64_t scaleX(int64_t v) const { return floorDiv(2 * v * xNum + xDen, 2 * xDen); }
    int64_t scaleY(int64_t v) const { return floorDiv(2 * v * yNum + yDen, 2 * yDen); }
    // The advance of a code in 16.16.
    int64_t advance(int32_t code) const {
        const int64_t width = strike->advance(strike->slotOf(code));
        // The style's extra pixels are added after scaling, so they stay whole pixels at any size.
        // A width of 7 from a 9-point strike at 12 gives 611669, about 9.33 pixels.
        return floorDiv((width << 16) * xNum, xDen) + (int64_t{extra} << 16);
    }
};

// Shadow already includes the outline's pixel, so both together add 2 and not 3. resolve passes
// only the styles that have to be made, since a strike drawn bold has the wider advances in its
// own table.
int32_t styleExtra(uint8_t style) {
    int32_t extra = 0;
    if (style & kTbxBold) ++extra;
    if (style & kTbxShadow) extra += 2;
    else if (style & kTbxOutline) ++extra;
    if (style & kTbxExtend) ++extra;
    if (style & kTbxCondense) --extra;
    return extra;
}

// Falls back to the system font when the family cannot be had, ranks the family's usable entries
// and takes the first whose strike can be read. False when none is left, and then font is
// unchanged.
bool resolve(int16_t familyNumber, int16_t requestedSize, uint8_t style, Font& font) {
    const Family* family = familyOf(familyNumber);
    if (family == nullptr && familyNumber != kTbxSystemFont) family = familyOf(kTbxSystemFont);
    if (family == nullptr) return false;
    const int32_t size = requestedSize <= 0 ? kTbxDefaultTextSize : requestedSize;
    std::vector<const Member*> order;
    for (const Member& m : family->members)
        if (m.size > 0 && (m.style & ~style & 0x7F) == 0) order.push_back(&m);
    // Exact size first, then the most of the wanted styles, the nearest size and at last the
    // smaller one. For bold 12, a plain 12 beats a bold 10; for 12 with only plain 10 and 14, the
    // 10 wins. Full ties keep the record's order.
    std::stable_sort(order.begin(), order.end(), [&](const Member* a, const Member* b) {
        const bool ea = a->size == size, eb = b->size == size;
        if (ea != eb) return ea;
        const int32_t ba = popCount(a->style & style), bb = popCount(b->style & style);
        if (ba != bb) return ba > bb;
        const int32_t da = std::abs(a->size - size), db = std::abs(b->size - size);
        if (da != db) return da < db;
        return a->size < b->size;
    });
    for (const Member* m : order) {
        const Strike* s = strikeOf(m->id);
        // A missing or refused strike only moves the choice on to the next best entry.
        if (s == nullptr) continue;
        font.strike = s;
        font.xNum = font.yNum = size;
        font.xDen = font.yDen = m->size;
        font.style = style;
        // What the chosen strike does not already show has to be made by applyStyle and the slant.
        font.synth = static_cast<uint8_t>(style & ~m->style);
        font.extra = styleExtra(font.synth);
        return true;
    }
    return false;
}

// Multiplies the caller's ratio into the scale. A ratio with a part of 0 or less is ignored on its
// axis, which keeps numerators and denominators positive; stampGlyph divides by both.
bool portFont(const TbxPortRecord& r, TbxPoint16 numer, TbxPoint16 denom, Font& font) {
    if (!resolve(r.textFont, r.textSize, r.textFace, font)) return false;
    if (numer.h > 0 && denom.h > 0) font.xNum *= numer.h, font.xDen *= denom.h;
    if (numer.v > 0 && denom.v > 0) font.yNum *= numer.v, font.yDen *= denom.v;
    return true;
}

const TbxPortRecord& currentRecord() { return *TbxPortRecordOf(TbxPortGetCurrent()); }

// Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The clamp keeps the result within 16 bits.
int16_t roundedPixels(int64_t fixed) {
    return static_cast<int16_t>(std::clamp<int64_t>(floorDiv(fixed + 0x8000, 0x10000), -32767, 32767));
}

int64_t textAdvance(const Font& font, const uint8_t* text, int32_t count) {
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) sum += font.advance(text[i]);
    return sum;
}

// ---- Ink ----

// A one-byte-a-pixel canvas of the text's ink. It holds only the part of the text's extent that
// can reach the port's pixels: a text drawn at a huge size costs what the port can show of it.
// An italic slant is applied as the glyphs are stamped, each row moved by its own shift; bold,
// which widens every row in place, gives the same pixels before or after it.
struct Canvas {
    int32_t left = 0, top = 0, width = 0, height = 0;
    // The columns of the text's whole extent: pixels stamped outside them are lost, as they are on
    // a canvas of the whole extent.
    int64_t extentLeft = 0, extentRight = 0;
    int32_t baseline = 0;
    bool slanted = false;
    std::vector<uint8_t> px;
    // Does no range check; callers test or loop within the canvas first.
    uint8_t& at(int32_t x, int32_t y) {
        return px[static_cast<size_t>(y - top) * static_cast<size_t>(width) + static_cast<size_t>(x - left)];
    }
    bool inside(int32_t x, int32_t y) const { return x >= left && x < left + width && y >= top && y < top + height; }
    // How far the slant moves row y: half a pixel a row, rows above the baseline to the right.
    int32_t shift(int32_t y) const { return slanted ? static_cast<int32_t>(floorDiv(int64_t{baseline} - 1 - y, 2)) : 0; }
    // Sets the pixel where the glyph pixel (x, y) lands.
    void stamp(int64_t x, int32_t y) {
        if (x < extentLeft || x >= extentRight || y < top || y >= top + height) return;
        // With the baseline at 20, row 13 moves (20 - 1 - 13) / 2 = 3 pixels to the right and row
        // 20 moves one to the left. The extent was tested on the column before this shift.
        const int64_t to = x + shift(y);
        if (to >= left && to < left + width) at(static_cast<int32_t>(to), y) = 1;
    }
};

// Copies the strike's pixels when no scaling is needed; otherwise walks the destination pixels and
// looks up the strike pixel under each centre, so enlarging repeats pixels and shrinking drops
// some.
void stampGlyph(Canvas& c, const Font& font, int32_t code, int32_t originH, int32_t baseline) {
    const Strike& s = *font.strike;
    const int32_t slot = s.slotOf(code);
    const int32_t w = s.inkWidth(slot);
    // A space or an absent glyph has no ink; the caller moves the pen on all the same.
    if (w <= 0 || s.height <= 0) return;
    const int32_t k0 = s.inkLeft(slot);
    if (font.xNum == font.xDen && font.yNum == font.yDen) {
        // At the strike's own size: its pixels as they are.
        for (int32_t sy = 0; sy < s.height; ++sy) {
            // Strike row ascent - 1 lands just above the baseline row, and row ascent on it.
            const int32_t y = baseline - s.ascent + sy;
            for (int32_t j = 0; j < w; ++j)
                if (s.pixel(s.column(slot) + j, sy)) c.stamp(int64_t{originH} + k0 + j, y);
        }
        return;
    }
    // Only the rows and columns that land on the canvas are visited.
    const int64_t dy0 = std::max<int64_t>(font.scaleY(-s.ascent) - 1, int64_t{c.top} - baseline);
    const int64_t dy1 = std::min<int64_t>(font.scaleY(s.height - s.ascent) + 1, int64_t{c.top} + c.height - 1 - baseline);
    for (int64_t dy = dy0; dy <= dy1; ++dy) {
        // The strike row whose span holds this row's centre.
        const int64_t sy = floorDiv((2 * dy + 1) * font.yDen, 2 * font.yNum) + s.ascent;
        if (sy < 0 || sy >= s.height) continue;
        const int32_t y = baseline + static_cast<int32_t>(dy);
        // The dx that lands on the canvas's left column once this row's slant is added, so the
        // visited range differs from row to row.
        const int64_t from = int64_t{c.left} - c.shift(y) - originH;
        const int64_t dx0 = std::max(font.scaleX(k0) - 1, from);
        const int64_t dx1 = std::min(font.scaleX(k0 + w) + 1, from + c.width - 1);
        for (int64_t dx = dx0; dx <= dx1; ++dx) {
            // The same centre lookup across; subtracting k0 turns it into a column of the glyph's
            // ink. The range is a pixel generous on both sides, so columns outside the ink are
            // skipped here.
            const int64_t j = floorDiv((2 * dx + 1) * font.xDen, 2 * font.xNum) - k0;
            if (j < 0 || j >= w) continue;
            if (!s.pixel(s.column(slot) + static_cast<int32_t>(j), static_cast<int32_t>(sy))) continue;
            c.stamp(originH + dx, y);
        }
    }
}

// The styles made from the strike after the glyphs are stamped (the slant is stamped with them).
void applyStyle(Canvas& c, uint8_t synth, int32_t baseline, int32_t underlineFrom, int32_t underlineTo) {
    // Bold comes first so that the outline follows the thickened shapes, and the underline last so
    // that it is not hollowed out. The row is walked from right to left: each pixel must take its
    // left neighbour's old value, or one pixel would smear across the rest of the row.
    if (synth & kTbxBold)
        for (int32_t y = c.top; y < c.top + c.height; ++y)
            for (int32_t x = c.left + c.width - 1; x > c.left; --x) c.at(x, y) |= c.at(x - 1, y);
    if (synth & (kTbxOutline | kTbxShadow)) {
        // A copy is needed because the canvas is overwritten while neighbouring pixels are still
        // being read.
        const Canvas glyphs = c;
        auto was = [&](int32_t x, int32_t y) { return glyphs.inside(x, y) && glyphs.px[static_cast<size_t>(y - c.top) * static_cast<size_t>(c.width) + static_cast<size_t>(x - c.left)] != 0; };
        const int32_t reach = (synth & kTbxShadow) ? 2 : 1;
        for (int32_t y = c.top; y < c.top + c.height; ++y)
            for (int32_t x = c.left; x < c.left + c.width; ++x) {
                bool near = false;
                // A positive dx looks at the glyph pixel to the left, so ink spreads right and
                // down. A lone pixel at (5, 5) gets its 8 neighbours as outline; shadow adds 5
                // more, in column 7 and row 7.
                for (int32_t dy = -1; dy <= reach && !near; ++dy)
                    for (int32_t dx = -1; dx <= reach && !near; ++dx) {
                        // The shadow's extra reach is the outline moved one pixel right and down.
                        if ((dx == 2 || dy == 2) && (dx < 0 || dy < 0)) continue;
                        near = was(x - dx, y - dy);
                    }
                // The glyph's own pixels are cleared, which leaves the letters hollow.
                c.at(x, y) = near && !was(x, y) ? 1 : 0;
            }
    }
    // Runs from the pen's start over the whole advance, spaces included, one row below the
    // baseline row. A negative advance makes the range empty.
    if (synth & kTbxUnderline)
        for (int32_t x = underlineFrom; x < underlineTo; ++x)
            if (c.inside(x, baseline + 1)) c.at(x, baseline + 1) = 1;
}

// Turns runs of set pixels into half-open intervals: 0 1 1 0 1 from column 10 gives [11, 13) and
// [14, 15). Rows without ink are closed too, so that row numbers keep matching the canvas.
tbxscan::Spans spansOf(Canvas& c) {
    tbxscan::Spans s;
    s.reset(c.top);
    for (int32_t y = c.top; y < c.top + c.height; ++y) {
        int32_t x = c.left;
        while (x < c.left + c.width) {
            if (c.at(x, y) == 0) {
                ++x;
                continue;
            }
            const int32_t start = x;
            while (x < c.left + c.width && c.at(x, y) != 0) ++x;
            s.add(start, x);
        }
        s.endRow();
    }
    return s;
}

// ---- Text at the host's boundary ----

// Code points of the Macintosh Roman characters 0x80 to 0xFF.
constexpr uint16_t kRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1,  // 0x80
    0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5, 0x00E7, 0x00E9, 0x00E8,
    0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,  // 0x90
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC,
    0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6, 0x00DF,  // 0xA0
    0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211,  // 0xB0
    0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8,
    0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,  // 0xC0
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA,  // 0xD0
    0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,  // 0xE0
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4,
    0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,  // 0xF0
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// The table index plus 0x80 is the character: 0x20AC stands at index 0x5B and gives 0xDB. What the
// table lacks becomes a question mark.
uint8_t romanFor(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
    for (int i = 0; i < 128; ++i)
        if (kRomanHigh[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    return '?';
}

}  // namespace

// ---- Layout for the drawing procedures ----

tbxglyphs::Layout tbxglyphs::layout(const TbxPortRecord& port, const uint8_t* text, int32_t count, TbxPoint16 numer,
                                    TbxPoint16 denom, bool wantInk) {
    // Every early return below hands back what is known so far: nothing without text or a font,
    // only advance and box when no ink is wanted or none can show.
    Layout out;
    out.ink.reset(0);
    Font font;
    if (count <= 0 || !portFont(port, numer, denom, font)) return out;
    const int32_t originH = port.pen.location.h, baseline = port.pen.location.v;
    // Held to 32767 pixels either way, so that the 16.16 value fits 32 bits.
    out.advance = static_cast<int32_t>(std::clamp<int64_t>(textAdvance(font, text, count), -0x7FFF0000, 0x7FFF0000));
    const int32_t width = roundedPixels(out.advance);
    const int32_t ascent = static_cast<int32_t>(font.scaleY(font.strike->ascent));
    // Taken from the strike's height and not its descent field, so the box covers all the rows the
    // strike can draw.
    const int32_t descent = static_cast<int32_t>(font.scaleY(font.strike->height - font.strike->ascent));
    out.box = tbxscan::Box{baseline - ascent, originH, baseline + descent, originH + width};
    if (!wantInk || port.bits.baseAddr == nullptr) return out;
    // Room for the ink: kerns, the widest glyph, the slant and the outline around the advance.
    const int64_t margin = font.scaleX(std::max(font.strike->widMax, -font.strike->kernMax) +
                                       (font.strike->rowBytes > 0 ? 8 : 0)) +
                           (int64_t{ascent} + descent) / 2 + 4;
    // Three spare rows above and below leave room for the outline, the shadow and the underline.
    const int64_t extentTop = int64_t{baseline} - ascent - 3, extentBottom = int64_t{baseline} + descent + 3;
    // A text whose advance is negative runs left from the pen, so its extent starts at the far
    // end. With the pen at 100, a width of -50 and a margin of 20, it reaches from 30 to 120.
    const int64_t extentLeft = int64_t{originH} + std::min(0, width) - margin;
    const int64_t extentRight = extentLeft + std::abs(width) + 2 * margin;
    // Of that, what lies within three pixels of the port's pixels: enough for the outline and
    // shadow of the pixels inside to come out as on the whole extent.
    const TbxRect16& bounds = port.bits.bounds;
    const TbxRect16& rect = port.portRect;
    const int64_t top = std::max<int64_t>(extentTop, std::max(bounds.top, rect.top) - 3);
    const int64_t bottom = std::min<int64_t>(extentBottom, std::min(bounds.bottom, rect.bottom) + 3);
    const int64_t left = std::max<int64_t>(extentLeft, std::max(bounds.left, rect.left) - 3);
    const int64_t right = std::min<int64_t>(extentRight, std::min(bounds.right, rect.right) + 3);
    // Must come before the canvas is sized: a negative width or height would become a huge count
    // in the unsigned product.
    if (bottom <= top || right <= left) return out;
    Canvas c;
    c.left = static_cast<int32_t>(left);
    c.width = static_cast<int32_t>(right - left);
    c.top = static_cast<int32_t>(top);
    c.height = static_cast<int32_t>(bottom - top);
    c.extentLeft = extentLeft;
    c.extentRight = extentRight;
    c.baseline = baseline;
    c.slanted = (font.synth & kTbxItalic) != 0;
    c.px.assign(static_cast<size_t>(c.width) * static_cast<size_t>(c.height), 0);
    // The pen keeps its fraction from glyph to glyph and is rounded only for stamping. Three
    // advances of 9.33 start at 0, 9 and 19 and end at 28; rounding each one would end at 27.
    int64_t pen = int64_t{originH} << 16;
    for (int32_t i = 0; i < count; ++i) {
        stampGlyph(c, font, text[i], roundedPixels(pen), baseline);
        pen += font.advance(text[i]);
    }
    applyStyle(c, font.synth, baseline, originH, originH + width);
    out.ink = spansOf(c);
    return out;
}

// ---- The toolbox calls ----

void TbxFontsInit() { fonts() = FontTables{}; }

// These setters only store the value; the strike is chosen when text is next measured or drawn.
void TbxSetTextFont(int16_t family) { TbxPortRecordOf(TbxPortGetCurrent())->textFont = family; }
void TbxSetTextStyle(uint8_t style) { TbxPortRecordOf(TbxPortGetCurrent())->textFace = style; }
void TbxSetTextSize(int16_t size) { TbxPortRecordOf(TbxPortGetCurrent())->textSize = size; }
void TbxSetTextMode(int16_t mode) { TbxPortRecordOf(TbxPortGetCurrent())->textMode = mode; }

void TbxFontNumberByName(const TbxPStr* name, int16_t* number) {
    *number = 0;
    const TbxHandle h = TbxResourceByName(kFamilyType, name);
    if (h != 0) TbxResourceGetInfo(h, number, nullptr, nullptr);
}

void TbxFontNameByNumber(int16_t number, TbxPStr* name) {
    // An unknown number leaves an empty Pascal string.
    name[0] = 0;
    const TbxHandle h = TbxResourceByTypeAndId(kFamilyType, number);
    if (h != 0) TbxResourceGetInfo(h, nullptr, nullptr, name);
}

bool TbxFontSizeExists(int16_t family, int16_t size) {
    const Family* f = familyOf(family);
    if (f == nullptr) return false;
    // Looks at the family's own entries in any style, without the fallback to the system font that
    // drawing makes.
    return std::any_of(f->members.begin(), f->members.end(), [&](const Member& m) { return m.size == size; });
}

void TbxFontMeasuresFixedGet(TbxFontMeasuresFixed& m) {
    // Cleared first, so that without a usable font all measures but the size are 0.
    m = TbxFontMeasuresFixed{};
    const TbxPortRecord& r = currentRecord();
    m.size = r.textSize <= 0 ? kTbxDefaultTextSize : r.textSize;
    Font font;
    if (!portFont(r, {1, 1}, {1, 1}, font)) return;
    const Strike& s = *font.strike;
    // Scales in 16.16 and does not round to pixels; TbxFontMeasuresGet does that afterwards.
    auto fixedY = [&](int64_t v) { return static_cast<int32_t>(floorDiv((v << 16) * font.yNum, font.yDen)); };
    m.ascent = fixedY(s.ascent);
    m.descent = fixedY(s.height - s.ascent);
    m.leading = fixedY(s.leading);
    m.widMax = static_cast<int32_t>(floorDiv((int64_t{s.widMax} << 16) * font.xNum, font.xDen) +
                                    (int64_t{font.extra} << 16));
    // A code the strike lacks gets the missing character's width, as it does when drawn.
    for (int32_t c = 0; c < 256; ++c) m.widths[c] = static_cast<int32_t>(font.advance(c));
}

void TbxFontMeasuresGet(TbxFontMeasures& m) {
    TbxFontMeasuresFixed f;
    TbxFontMeasuresFixedGet(f);
    m.ascent = roundedPixels(f.ascent);
    m.descent = roundedPixels(f.descent);
    m.widMax = roundedPixels(f.widMax);
    m.leading = roundedPixels(f.leading);
}

int16_t TbxTextWidthScaled(int16_t count, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom) {
    const TbxPortRecord& r = currentRecord();
    TbxDrawingProcs standard;
    TbxGetStandardDrawingProcs(standard);
    // A port with its own procedures measures through them, so that widths agree with what its
    // text procedure draws.
    const auto measure = r.procs != nullptr ? r.procs->textMeasure : standard.textMeasure;
    return measure(count, text, numer, denom);
}

int16_t TbxTextWidth(const uint8_t* text, int16_t first, int16_t count) {
    if (count <= 0) return 0;
    return TbxTextWidthScaled(count, text + first, {1, 1}, {1, 1});
}

int16_t TbxCharWidth(uint8_t character) { return TbxTextWidth(&character, 0, 1); }
int16_t TbxPStrWidth(const TbxPStr* text) { return TbxTextWidth(text + 1, 0, text[0]); }

void TbxDrawTextScaled(int16_t count, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom) {
    if (count <= 0) return;
    const TbxPortRecord& r = currentRecord();
    TbxDrawingProcs standard;
    TbxGetStandardDrawingProcs(standard);
    (r.procs != nullptr ? r.procs->text : standard.text)(count, text, numer, denom);
}

void TbxDrawText(const uint8_t* text, int16_t first, int16_t count) {
    TbxDrawTextScaled(count, text + first, {1, 1}, {1, 1});
}
void TbxDrawChar(uint8_t character) { TbxDrawTextScaled(1, &character, {1, 1}, {1, 1}); }
void TbxDrawPStr(const TbxPStr* text) { TbxDrawTextScaled(text[0], text + 1, {1, 1}, {1, 1}); }

void TbxDrawTextInBox(const uint8_t* text, int32_t length, const TbxRect16& box, int16_t alignment) {
    // The box is erased even when there is no text to put in it.
    TbxRectErase(box);
    if (length <= 0 || TbxRectIsEmpty(box)) return;
    TbxPortRecord& r = *TbxPortRecordOf(TbxPortGetCurrent());
    // Moving and drawing change the pen, so the caller's position is kept here and put back at the
    // end. Any new way out between here and there must also restore the clip and dispose of both
    // regions.
    const TbxPoint16 pen = r.pen.location;
    const TbxRegion savedClip = TbxRegionNew(), boxRegion = TbxRegionNew();
    TbxGetClipRegion(savedClip);
    TbxRegionSetToRect(boxRegion, box);
    // Intersecting with the former clip keeps the text inside both the box and what the caller
    // allowed.
    TbxRegionIntersect(boxRegion, savedClip, boxRegion);
    TbxSetClipRegion(boxRegion);
    TbxFontMeasures m;
    TbxFontMeasuresGet(m);
    // At least 1, so the baseline moves down even when no font gives measures.
    const int32_t lineHeight = std::max(1, m.ascent + m.descent + m.leading);
    const int32_t boxWidth = box.right - box.left;
    auto width = [&](int32_t from, int32_t to) {
        // The count parameter has 16 bits, so a longer stretch is measured by its first 32767
        // characters.
        return to <= from ? 0 : TbxTextWidthScaled(static_cast<int16_t>(std::min(to - from, 32767)), text + from, {1, 1}, {1, 1});
    };
    int32_t at = 0;
    int32_t baseline = box.top + m.ascent;
    // A line is started while its top is above the box's bottom; one that only partly fits is cut
    // by the clip.
    while (at < length && baseline - m.ascent < box.bottom) {
        // Whole words while the line up to the end of the last one fits.
        int32_t lineEnd = at, pos = at;
        bool wordTooWide = false;
        while (pos < length && text[pos] != 13) {
            // pos stands at the end of the last word taken, so the spaces between words are
            // measured as part of the line.
            int32_t wordStart = pos;
            while (wordStart < length && text[wordStart] == ' ') ++wordStart;
            int32_t wordEnd = wordStart;
            while (wordEnd < length && text[wordEnd] != ' ' && text[wordEnd] != 13) ++wordEnd;
            // Only spaces are left before the line's end; the step after drawing passes over them.
            if (wordEnd == wordStart) break;
            if (width(at, wordEnd) > boxWidth) {
                // Only the first word of a line is broken up; a later one that does not fit goes
                // whole to the next line.
                wordTooWide = lineEnd == at;
                break;
            }
            lineEnd = pos = wordEnd;
        }
        if (wordTooWide) {
            // Not even the first word fits: as many of its characters as do, at least one.
            int32_t k = 1;
            while (at + k < length && text[at + k] != ' ' && text[at + k] != 13 && width(at, at + k + 1) <= boxWidth) ++k;
            // k is at least 1, so the text moves on even in a box narrower than one character.
            lineEnd = at + k;
        }
        const int32_t w = width(at, lineEnd);
        int32_t h = box.left;
        if (alignment == kTbxAlignCenter) h = box.left + (boxWidth - w) / 2;
        else if (alignment == kTbxAlignRight) h = box.right - w;
        TbxPenMoveTo(static_cast<int16_t>(h), static_cast<int16_t>(baseline));
        if (lineEnd > at) TbxDrawText(text + at, 0, static_cast<int16_t>(std::min(lineEnd - at, 32767)));
        // The spaces at the line's end are not drawn; a carriage return there ends it.
        at = lineEnd;
        // One carriage return at most is taken for each line, so two in a row leave a blank line.
        // After a broken word nothing is skipped, since the next line carries on with its
        // remaining characters.
        if (!wordTooWide) {
            while (at < length && text[at] == ' ') ++at;
            if (at < length && text[at] == 13) ++at;
        }
        baseline += lineHeight;
    }
    // The port gets its clip back before the saved copy is disposed of.
    TbxSetClipRegion(savedClip);
    TbxRegionDispose(savedClip);
    TbxRegionDispose(boxRegion);
    r.pen.location = pen;
}

bool TbxFontIsOutline(TbxPoint16, TbxPoint16) {
    const TbxPortRecord& r = currentRecord();
    const Family* family = familyOf(r.textFont);
    if (family == nullptr && r.textFont != kTbxSystemFont) family = familyOf(kTbxSystemFont);
    if (family == nullptr) return false;
    // The outline of the port's style, else the family's only outline.
    const Member* outline = nullptr;
    int32_t outlines = 0;
    for (const Member& m : family->members) {
        // Entries with a size are strikes and do not count as outlines.
        if (m.size != 0) continue;
        ++outlines;
        if (m.style == r.textFace && outline == nullptr) outline = &m;
    }
    // A lone outline serves any style; with several, only an exact match of the port's style will
    // do.
    if (outline == nullptr && outlines == 1)
        for (const Member& m : family->members)
            if (m.size == 0) outline = &m;
    // Tells that the outline resource exists, not that drawing uses it: resolve draws from strikes
    // alone.
    return outline != nullptr && tbxResourceExists(kOutlineType, outline->id);
}
int16_t TbxCharByteKind(const uint8_t*, int16_t) { return 0; }

const std::vector<std::string>& tbxFontProblems() { return fonts().problems; }

// The default report does nothing, so lookUp can call it without first testing for null.
TbxFontReports& tbxFontReports() {
    // Layer-wide seam, filled at start-up.
    static TbxFontReports reports{[](const char*) {}};
    return reports;
}

// Runs the reader the cache uses, but stores and reports nothing; an empty text means the record
// was accepted.
std::string tbxCheckFamilyRecord(const uint8_t* bytes, int32_t size) {
    Family family;
    std::string why;
    return readFamily(bytes, size, family, why) ? std::string() : why;
}

std::string tbxCheckStrikeRecord(const uint8_t* bytes, int32_t size) {
    Strike strike;
    std::string why;
    return readStrike(bytes, size, strike, why) ? std::string() : why;
}

// Writes UTF-8 without a terminator. A null out only counts the bytes needed; with a buffer, a
// character that does not fit whole ends the work with -1.
int32_t TbxTextToWindows(const uint8_t* text, int32_t count, char* out, int32_t capacity) {
    int32_t written = 0;
    bool fits = true;
    auto put = [&](uint32_t c) {
        // Three bytes are enough, as the highest code point in the table is 0xFB02.
        const int32_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
        if (out != nullptr && written + n > capacity) fits = false;
        if (out != nullptr && fits) {
            char* p = out + written;
            if (n == 1) {
                p[0] = static_cast<char>(c);
            } else if (n == 2) {
                // 0xE9 becomes C3 A9: the top bits go into the lead byte and the low six into the
                // next.
                p[0] = static_cast<char>(0xC0 | (c >> 6));
                p[1] = static_cast<char>(0x80 | (c & 0x3F));
            } else {
                p[0] = static_cast<char>(0xE0 | (c >> 12));
                p[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                p[2] = static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        written += n;
    };
    for (int32_t i = 0; i < count && fits; ++i) {
        const uint8_t c = text[i];
        // A carriage return, the line end on this side, becomes a newline.
        put(c == 13 ? uint32_t{'\n'} : c < 0x80 ? uint32_t{c} : kRomanHigh[c - 0x80]);
    }
    return fits ? written : -1;
}

int32_t TbxTextFromWindows(const char* text, int32_t count, uint8_t* out, int32_t capacity) {
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    int32_t written = 0;
    for (size_t i = 0; i < n;) {
        const uint8_t lead = p[i];
        uint32_t c;
        size_t extra;
        // Lead bytes 0x80 to 0xC1 and those from 0xF5 up reach the refusal: they are continuation
        // bytes, starts of overlong pairs or values past the last plane.
        if (lead < 0x80) {
            c = lead;
            extra = 0;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            c = lead & 0x1F;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            c = lead & 0x0F;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            c = lead & 0x07;
            extra = 3;
        } else {
            return -1;
        }
        // i is below n here, so the subtraction cannot wrap; a sequence cut off by the end is
        // refused before its bytes are read.
        if (n - i - 1 < extra) return -1;
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return -1;
            // Each continuation byte adds six bits: E2 82 AC grows from 0x2 through 0x82 to
            // 0x20AC.
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past the last plane are not UTF-8.
        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return -1;
        i += 1 + extra;
        if (c == '\r' && i < n && p[i] == '\n') ++i;  // CR LF: one line end
        // Every character read is one byte or more: written never passes i, so the text may be
        // converted in place.
        if (out != nullptr) {
            if (written >= capacity) return -1;
            // A newline and a lone carriage return both end up as 13; characters outside Macintosh
            // Roman become question marks and do not fail the call.
            out[written] = c == '\n' ? 13 : romanFor(c);
        }
        ++written;
    }
    return written;
}
