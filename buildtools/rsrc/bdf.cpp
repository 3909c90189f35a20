/*
 * Turns the text of a bitmap font into a checked glyph list, and such lists into the binary strike
 * and family records. read() takes the text line by line, sorts the glyphs by code and stops at
 * the first error. strikeRecord() relies on that sorting to lay the ink of all glyphs side by side
 * in one wide bit image, with tables that find each code's columns. familyRecord() takes the
 * metrics of one strike, scales them to fractions of the em and lists the members by size and
 * style. Both writers store their numbers big-endian through the put and push helpers.
 */
#include "buildtools/rsrc/bdf.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

namespace bdf {

namespace {

// Limits a glyph to 512 * 512 = 262144 pixels, which keeps the int products r * g.width + x far
// from overflow.
constexpr int kMaxGlyphSide = 512;
constexpr size_t kMaxGlyphs = 65536;

// The text as lines of words; nothing is read past size.
class Lines {
public:
    // Keeps only the pointer, so the text must outlive this object.
    Lines(const char* text, size_t size) : fText(text), fSize(size) {}

    // The next line's words; false at the end.
    bool next(std::vector<std::string>& words) {
        words.clear();
        if (fAt >= fSize) return false;
        // Counted before the line is read, so line() names the line just returned. Blank lines
        // count too and give true with no words.
        ++fLine;
        std::string word;
        while (fAt < fSize && fText[fAt] != '\n') {
            const char c = fText[fAt++];
            if (c == ' ' || c == '\t' || c == '\r') {
                if (!word.empty()) words.push_back(std::move(word));
                // A moved-from string has an unspecified value; clearing it makes it usable for
                // the next word.
                word.clear();
            } else {
                word += c;
            }
        }
        // The last word of a line has no separator after it, so it is added here.
        if (!word.empty()) words.push_back(std::move(word));
        if (fAt < fSize) ++fAt;
        return true;
    }
    int line() const { return fLine; }

private:
    const char* fText;
    size_t fSize;
    size_t fAt = 0;
    int fLine = 0;
};

// A decimal number within [low, high].
bool number(const std::string& word, long low, long high, int& out) {
    if (word.empty() || word.size() > 12) return false;
    char* end = nullptr;
    const long v = std::strtol(word.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so 12x leaves end at the x and is
    // refused. out keeps its old value on failure.
    if (end == nullptr || *end != 0 || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A bitmap row drawn as text: '#' black, '.' white (neither is a hexadecimal digit).
bool isArtRow(const std::string& row) {
    for (char c : row)
        if (c != '#' && c != '.') return false;
    return !row.empty();
}

// Overwrites two bytes that must already exist, while push16 appends. The unsigned cast keeps the
// two's complement of negative values: -3 is stored as FF FD.
void put16(std::vector<uint8_t>& out, size_t at, int value) {
    out[at] = static_cast<uint8_t>((static_cast<uint32_t>(value) >> 8) & 0xFF);
    out[at + 1] = static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF);
}
void push16(std::vector<uint8_t>& out, int value) {
    out.push_back(static_cast<uint8_t>((static_cast<uint32_t>(value) >> 8) & 0xFF));
    out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) & 0xFF));
}
void push32(std::vector<uint8_t>& out, int32_t value) {
    push16(out, static_cast<int>((static_cast<uint32_t>(value) >> 16) & 0xFFFF));
    push16(out, static_cast<int>(static_cast<uint32_t>(value) & 0xFFFF));
}

}  // namespace

// The outer loop takes the font-wide fields; at STARTCHAR the inner loop takes over up to ENDCHAR.
// Keywords that neither loop knows are skipped. Success comes only at ENDFONT, and text after it
// is not read. After a failure out may hold some font-wide fields but no glyphs.
bool read(const char* text, size_t size, Strike& out, std::string& error) {
    out = Strike{};
    Lines lines(text, size);
    std::vector<std::string> w;
    auto failAt = [&](const std::string& why) {
        error = "line " + std::to_string(lines.line()) + ": " + why;
        return false;
    };
    bool started = false, haveAscent = false, haveDescent = false;
    // The map sorts by code whatever order the file uses, which gives strikeRecord() the ascending
    // codes it depends on.
    std::map<int, Glyph> glyphs;
    size_t charCount = 0;
    while (lines.next(w)) {
        if (w.empty()) continue;
        // Refers into w, which the glyph loop refills, so key must not be used once that loop has
        // read a line.
        const std::string& key = w[0];
        if (!started) {
            if (key != "STARTFONT") return failAt("a BDF file begins with STARTFONT");
            started = true;
            continue;
        }
        if (key == "ENDFONT") {
            if (!haveAscent || !haveDescent) return failAt("FONT_ASCENT and FONT_DESCENT are missing");
            // Zero means that neither keyword was seen, since both accept only 1 to 255. When both
            // occur, the later one counts.
            if (out.pixelSize <= 0) return failAt("the pixel size (SIZE or PIXEL_SIZE) is missing");
            for (auto& [code, g] : glyphs) out.glyphs.push_back(std::move(g));
            return true;
        }
        if (key == "SIZE") {
            if (w.size() < 2 || !number(w[1], 1, 255, out.pixelSize)) return failAt("SIZE needs a size of 1 to 255");
        } else if (key == "PIXEL_SIZE") {
            if (w.size() < 2 || !number(w[1], 1, 255, out.pixelSize)) return failAt("PIXEL_SIZE lies in 1 to 255");
        } else if (key == "FONT_ASCENT") {
            if (w.size() < 2 || !number(w[1], 0, 1000, out.ascent)) return failAt("FONT_ASCENT lies in 0 to 1000");
            haveAscent = true;
        } else if (key == "FONT_DESCENT") {
            if (w.size() < 2 || !number(w[1], 0, 1000, out.descent)) return failAt("FONT_DESCENT lies in 0 to 1000");
            haveDescent = true;
        } else if (key == "STARTCHAR") {
            if (++charCount > kMaxGlyphs) return failAt("more than 65536 glyphs");
            Glyph g;
            int code = -1;
            bool haveCode = false, haveBox = false, haveWidth = false;
            for (;;) {
                if (!lines.next(w)) return failAt("the file ends inside a glyph");
                if (w.empty()) continue;
                if (w[0] == "ENCODING") {
                    if (w.size() < 2 || !number(w[1], -1, 0x7FFFFFFF, code)) return failAt("ENCODING needs a code");
                    haveCode = true;
                } else if (w[0] == "DWIDTH") {
                    if (w.size() < 2 || !number(w[1], -1000, 1000, g.advance)) return failAt("DWIDTH lies in -1000 to 1000");
                    haveWidth = true;
                } else if (w[0] == "BBX") {
                    if (w.size() < 5 || !number(w[1], 0, kMaxGlyphSide, g.width) ||
                        !number(w[2], 0, kMaxGlyphSide, g.height) || !number(w[3], -1000, 1000, g.left) ||
                        !number(w[4], -1000, 1000, g.bottom))
                        return failAt("BBX needs a width and height of 0 to 512 and an offset");
                    haveBox = true;
                } else if (w[0] == "BITMAP") {
                    // The box sets the size of the pixel buffer and the number of rows to read, so
                    // it must be known by now.
                    if (!haveCode || !haveBox || !haveWidth) return failAt("ENCODING, DWIDTH and BBX come before BITMAP");
                    g.pixels.assign(static_cast<size_t>(g.width) * static_cast<size_t>(g.height), 0);
                    // Rows are padded to whole bytes of two digits: a width of 9 gives (9 + 7) / 8
                    // = 2 bytes, so 4 digits.
                    const size_t hexLength = static_cast<size_t>((g.width + 7) / 8) * 2;
                    for (int r = 0; r < g.height; ++r) {
                        if (!lines.next(w) || w.size() != 1) return failAt("a bitmap row is missing");
                        if (isArtRow(w[0])) {
                            if (w[0].size() != static_cast<size_t>(g.width))
                                return failAt("a drawn bitmap row is not as wide as the glyph");
                            for (int x = 0; x < g.width; ++x)
                                g.pixels[static_cast<size_t>(r * g.width + x)] = w[0][static_cast<size_t>(x)] == '#' ? 1 : 0;
                            continue;
                        }
                        if (w[0].size() < hexLength) return failAt("a bitmap row is shorter than the glyph");
                        for (int x = 0; x < g.width; ++x) {
                            // Four pixels share a digit, the leftmost in its high bit. x = 5 takes
                            // digit 1 and shifts it by 3 - 1 = 2, so a digit C (1100) makes that
                            // pixel black.
                            const int d = hexDigit(w[0][static_cast<size_t>(x / 4)]);
                            if (d < 0) return failAt("a bitmap row holds a character that is no hexadecimal digit");
                            g.pixels[static_cast<size_t>(r * g.width + x)] = static_cast<uint8_t>((d >> (3 - x % 4)) & 1);
                        }
                        // Covers the digits the pixel loop does not reach as well: at width 9 it
                        // reads 3 of the 4.
                        for (char c : w[0])
                            if (hexDigit(c) < 0) return failAt("a bitmap row holds a character that is no hexadecimal digit");
                    }
                    if (!lines.next(w) || w.empty() || w[0] != "ENDCHAR") return failAt("ENDCHAR is missing after the bitmap");
                    break;
                } else if (w[0] == "ENDCHAR" || w[0] == "STARTCHAR" || w[0] == "ENDFONT") {
                    return failAt("a glyph has no BITMAP");
                }
            }
            // Decided only after ENDCHAR, so a glyph that is left out has still been checked and
            // the outer loop goes on behind it.
            if (code < 0 || code > 255) continue;
            g.code = code;
            if (glyphs.count(code) != 0) return failAt("code " + std::to_string(code) + " is given twice");
            glyphs[code] = std::move(g);
        }
    }
    if (!started) return failAt("a BDF file begins with STARTFONT");
    return failAt("ENDFONT is missing");
}

// Measures, lays out and then writes. The first pass finds the common height and kern, the second
// gives each code its columns and table entry, and the record is allocated only after the size
// checks, so out stays empty on failure. The glyphs must have ascending codes without repeats.
bool strikeRecord(const Strike& strike, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    // The rows: from the highest ink (or the ascent) down to the lowest (or the descent).
    int ascent = strike.ascent, descent = strike.descent, kernMax = 0, widMax = 0;
    for (const Glyph& g : strike.glyphs) {
        if (g.advance < 0 || g.advance > 255) {
            error = "code " + std::to_string(g.code) + ": an advance above 255 or below 0";
            return false;
        }
        widMax = std::max(widMax, g.advance);
        // A glyph without ink, such as a space, counts for the widest advance but must not stretch
        // the rows or the kern.
        if (g.width == 0 || g.height == 0) continue;
        // bottom is the lowest ink row relative to the baseline: bottom -3 with height 12 reaches
        // 9 rows above it and 3 below.
        ascent = std::max(ascent, g.bottom + g.height);
        descent = std::max(descent, -g.bottom);
        kernMax = std::min(kernMax, g.left);
    }
    if (kernMax < -99) {
        error = "a glyph's ink lies more than 99 pixels left of its origin";
        return false;
    }
    const int height = ascent + descent;
    // At a pixel size of 12 the missing character advances 6 and its box is 5 wide, which leaves a
    // blank column.
    const int missingAdvance = (strike.pixelSize + 1) / 2;
    const int missingWidth = std::max(1, missingAdvance - 1);
    widMax = std::max(widMax, missingAdvance);
    const int first = strike.glyphs.empty() ? 0 : strike.glyphs.front().code;
    const int last = strike.glyphs.empty() ? 0 : strike.glyphs.back().code;
    const int codes = last - first + 1;
    // Columns: each code's ink in code order, then the missing character's.
    std::vector<int> location(static_cast<size_t>(codes) + 2, 0);
    // One slot for each code, one for the missing character and a closing one. -1 marks a code
    // without a glyph and also stays in the closing slot.
    std::vector<int> entry(static_cast<size_t>(codes) + 2, -1);
    int column = 0;
    size_t at = 0;
    for (int c = first; c <= last; ++c) {
        // Set for absent codes too, so that their width, the next location minus this one, comes
        // out as 0.
        location[static_cast<size_t>(c - first)] = column;
        if (at < strike.glyphs.size() && strike.glyphs[at].code == c) {
            const Glyph& g = strike.glyphs[at++];
            const bool ink = g.width > 0 && g.height > 0;
            // Stored relative to the kern so that no offset is negative: with kernMax -3, ink at
            // left -1 has offset 2, and an advance of 8 makes the entry 2 * 256 + 8 = 520.
            const int offset = ink ? g.left - kernMax : -kernMax;
            if (offset > 255) {
                error = "code " + std::to_string(c) + ": the ink lies too far right of its origin";
                return false;
            }
            entry[static_cast<size_t>(c - first)] = offset * 256 + g.advance;
            if (ink) column += g.width;
        }
    }
    location[static_cast<size_t>(codes)] = column;
    entry[static_cast<size_t>(codes)] = (0 - kernMax) * 256 + missingAdvance;
    column += missingWidth;
    location[static_cast<size_t>(codes) + 1] = column;
    // Rows fill whole 16-bit words: 35 columns take (35 + 15) / 16 = 3.
    const int rowWords = (column + 15) / 16;
    // The distance in words from the header field that holds it, at byte 16, to the table of
    // entries: 5 words to the header's end, then the image, then codes + 2 locations.
    const int64_t owTLoc = 5 + int64_t{rowWords} * height + codes + 2;
    if (owTLoc > 0x7FFFFFFF / 2 || rowWords > 0x7FFF || height > 0x7FFF || column > 0x7FFF) {
        error = "the strike is too large for a strike record";
        return false;
    }
    const size_t imageBytes = static_cast<size_t>(rowWords) * 2 * static_cast<size_t>(height);
    // 13 header words, the image and two tables of codes + 2 words. The zeros matter because
    // setPixel only turns bits on.
    out.assign(26 + imageBytes + 4 * (static_cast<size_t>(codes) + 2), 0);
    // The widest reach from the kern to a right edge: the offset in the entry's high byte plus the
    // ink width, the missing character included.
    const int fRectWidth = [&] {
        int widest = 0;
        for (int i = 0; i <= codes; ++i) {
            const int e = entry[static_cast<size_t>(i)];
            if (e == -1) continue;
            widest = std::max(widest, (e >> 8) + location[static_cast<size_t>(i) + 1] - location[static_cast<size_t>(i)]);
        }
        return widest;
    }();
    // When the distance to the entries needs more than 16 bits, its high half takes the place of
    // the negative descent.
    const int fields[13] = {0x9000,
                            first,
                            last,
                            widMax,
                            kernMax,
                            owTLoc > 0xFFFF ? static_cast<int>(owTLoc >> 16) : -descent,
                            fRectWidth,
                            height,
                            static_cast<int>(owTLoc & 0xFFFF),
                            ascent,
                            descent,
                            0,
                            rowWords};
    for (int i = 0; i < 13; ++i) put16(out, static_cast<size_t>(2 * i), fields[i]);
    uint8_t* image = out.data() + 26;
    const size_t rowBytes = static_cast<size_t>(rowWords) * 2;
    // The leftmost pixel is the high bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
    auto setPixel = [&](int x, int y) {
        image[static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
    };
    at = 0;
    for (const Glyph& g : strike.glyphs) {
        const int x0 = location[static_cast<size_t>(g.code - first)];
        // The baseline lies ascent rows below the top: with ascent 10, a glyph of bottom -2 and
        // height 9 starts at row 10 - 7 = 3.
        const int top = ascent - (g.bottom + g.height);
        for (int r = 0; r < g.height; ++r)
            for (int x = 0; x < g.width; ++x)
                if (g.pixels[static_cast<size_t>(r * g.width + x)] != 0) setPixel(x0 + x, top + r);
    }
    // The missing character: a box from the baseline up to seven tenths of the size.
    const int x0 = location[static_cast<size_t>(codes)];
    // At size 12 the box is (84 + 5) / 10 = 8 rows high, so with ascent 10 it fills rows 2 to 9.
    // The max keeps it inside the image when the ascent is smaller.
    const int boxTop = std::max(0, ascent - (strike.pixelSize * 7 + 5) / 10);
    for (int y = boxTop; y < ascent; ++y)
        for (int x = 0; x < missingWidth; ++x)
            if (y == boxTop || y == ascent - 1 || x == 0 || x == missingWidth - 1) setPixel(x0 + x, y);
    size_t p = 26 + imageBytes;
    for (int v : location) put16(out, p, v), p += 2;
    for (int v : entry) put16(out, p, v), p += 2;
    return true;
}

// Takes the members by value because it sorts them. The header gets zeros for the offsets of the
// width and style tables, which are filled in once those tables have their places. The strikes are
// read through pointers and must stay alive during the call.
std::vector<uint8_t> familyRecord(int familyId, const std::string& name, std::vector<Member> members) {
    std::sort(members.begin(), members.end(),
              [](const Member& a, const Member& b) { return a.size != b.size ? a.size < b.size : a.style < b.style; });
    // The metrics come from the largest plain member (the largest of any style when none is plain).
    const Member* model = nullptr;
    // The sizes ascend, and a plain strike gives way only to another plain one: of 12 plain, 12
    // bold and 14 bold, the 12 plain stays. Members without a strike are passed over.
    for (const Member& m : members)
        if (m.strike != nullptr && (model == nullptr || m.style == 0 || model->style != 0)) model = &m;
    int ascent = 0, descent = 0, widest = 2048;
    std::vector<int> widths(258, 2048);
    int left = 0, bottom = 0, right = 0, top = 0;
    if (model != nullptr) {
        const Strike& s = *model->strike;
        const int em = s.pixelSize;
        // Rounds to the nearest 1/4096 em, halves away from zero: 9 pixels of 12 give (36864 + 6)
        // / 12 = 3072, or 0.75. The pixel size must not be 0; read() accepts none below 1.
        auto fraction = [em](int pixels) { return (pixels * 4096 + (pixels >= 0 ? em / 2 : -em / 2)) / em; };
        ascent = fraction(s.ascent);
        descent = -fraction(s.descent);
        // Codes without a glyph and entry 256, the missing character, get the same half-size
        // advance that strikeRecord() gives its box.
        widths.assign(258, fraction((em + 1) / 2));
        for (const Glyph& g : s.glyphs) {
            widths[static_cast<size_t>(g.code)] = fraction(g.advance);
            if (g.width == 0 || g.height == 0) continue;
            left = std::min(left, fraction(g.left));
            right = std::max(right, fraction(g.left + g.width));
            bottom = std::min(bottom, fraction(g.bottom));
            top = std::max(top, fraction(g.bottom + g.height));
        }
        widths[257] = 0;
        widest = *std::max_element(widths.begin(), widths.end());
    }
    std::vector<uint8_t> out;
    push16(out, 0x1000);  // family flags: fixed-width table
    push16(out, familyId);
    push16(out, 0);    // first character
    push16(out, 255);  // last character
    push16(out, ascent);
    push16(out, descent);
    push16(out, 0);  // leading
    push16(out, widest);
    const size_t widthOffsetAt = out.size();
    push32(out, 0);  // width table offset
    push32(out, 0);  // kerning table offset
    const size_t styleOffsetAt = out.size();
    push32(out, 0);                                    // style-mapping table offset
    for (int i = 0; i < 9 + 2; ++i) push16(out, 0);    // property and international words
    push16(out, 2);                                    // version
    // An empty member list is written as FFFF.
    push16(out, static_cast<int>(members.size()) - 1);  // association entries - 1
    for (const Member& m : members) {
        push16(out, m.size);
        push16(out, m.style);
        push16(out, m.id);
    }
    // Offset table with one entry: the bounding-box table 6 bytes after its start.
    push16(out, 0);
    // Counted from the offset table's own start: 2 bytes of count and 4 of offset.
    push32(out, 6);
    push16(out, 0);
    push16(out, 0);
    push16(out, left);
    push16(out, bottom);
    push16(out, right);
    push16(out, top);
    const size_t widthTable = out.size();
    push16(out, 0);
    push16(out, 0);
    for (int v : widths) push16(out, v);
    // The style-mapping table: every style named by the family name alone.
    const size_t styleTable = out.size();
    push16(out, 0x000D);
    push32(out, 0);
    push32(out, 0);
    // Each of these bytes selects string 1, the family name, the only string that follows.
    for (int i = 0; i < 48; ++i) out.push_back(1);
    push16(out, 1);
    out.push_back(static_cast<uint8_t>(std::min<size_t>(name.size(), 255)));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<ptrdiff_t>(std::min<size_t>(name.size(), 255)));
    if (out.size() % 2 != 0) out.push_back(0);
    // Offsets count from the record's first byte.
    put16(out, widthOffsetAt, static_cast<int>(widthTable >> 16));
    put16(out, widthOffsetAt + 2, static_cast<int>(widthTable & 0xFFFF));
    put16(out, styleOffsetAt, static_cast<int>(styleTable >> 16));
    put16(out, styleOffsetAt + 2, static_cast<int>(styleTable & 0xFFFF));
    return out;
}

}  // namespace bdf
