/*
 * Keeps the program's scrap as a table of typed byte entries and exchanges its text with the
 * host's clipboard. Text put here is stored in Roman and handed to the host as UTF-8; text changed
 * on the host is converted back and replaces the whole scrap. The copy of the last text given to
 * the host ties the two directions together, so the host's report of our own text is not taken for
 * a new one. All calls share one static Scrap, and each change to its entries must be followed by
 * refreshInfo.
 */
#include "platform/tbxscrap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/tbxdraw.h"
#include "platform/tbxhost.h"
#include "platform/tbxmemory.h"

namespace {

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

// Searches the table backwards from code point to byte; a character that Roman lacks becomes a
// question mark.
uint8_t romanFor(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
    for (int i = 0; i < 128; ++i)
        if (kRomanHigh[i] == codePoint) return static_cast<uint8_t>(0x80 + i);
    return '?';
}

// Three bytes are the most needed, since the table's values have 16 bits. 0x00E9 becomes C3 A9,
// and 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

struct Entry {
    TbxFourCC type;
    std::string bytes;
    std::vector<uint8_t> pixels;  // 'BITR': the copied pixels the record points at
};

// The toolbox layer's own table: the scrap and its information record.
struct Scrap {
    // At most one entry of each type, in the order they were put; offsets are counted in this
    // order.
    std::vector<Entry> entries;
    TbxScrapInfo info{0, 0, 0, 1, 0};
    int32_t accessDepth = 0;
    std::string lastHostText;  // what the layer last gave the host, to know its echo
    // Tells an empty text given to the host from none given at all.
    bool haveLastHostText = false;
    std::vector<std::string> problems;
};

Scrap& scrap() {
    static Scrap s;
    return s;
}

// An entry counts 8 bytes ahead of its data, and the data is rounded up to an even length: 5 bytes
// take 8 + 6 = 14.
int32_t laidOutSize(const std::string& bytes) {
    return 8 + static_cast<int32_t>((bytes.size() + 1) & ~size_t(1));
}

void refreshInfo(Scrap& s) {
    int32_t size = 0;
    for (const Entry& e : s.entries) size += laidOutSize(e.bytes);
    s.info.scrapSize = size;
    // Only shows whether the scrap holds anything.
    s.info.scrapHandle = s.entries.empty() ? 0 : 1;
}

void giveHostText(Scrap& s, const std::string& roman) {
    std::string utf8 = tbxRomanToUtf8(reinterpret_cast<const uint8_t*>(roman.data()), roman.size());
    // Recorded before the host is told, so a change reported during that call would already match.
    s.lastHostText = utf8;
    s.haveLastHostText = true;
    tbxHost().setClipboardText(utf8);
}

// A 'BITR' record whose pixels can be copied: a depth of 1 or 32, a row long enough for the
// bounds' width, and a size that stays within the host's memory budget.
bool bitMapPixels(const TbxBitMap& b, size_t& bytes) {
    if (b.pixelSize != 1 && b.pixelSize != 32) return false;
    const int32_t width = int32_t(b.bounds.right) - b.bounds.left;
    const int32_t height = int32_t(b.bounds.bottom) - b.bounds.top;
    if (width < 0 || height < 0) return false;
    // One-bit rows are rounded up to whole bytes, so a width of 9 needs 2; at 32 bits it needs 36.
    // As this is never negative, the next test also refuses a negative rowBytes.
    const int64_t minRow = b.pixelSize == 1 ? (int64_t(width) + 7) / 8 : int64_t(width) * 4;
    if (b.rowBytes < minRow || b.rowBytes > (1 << 20)) return false;
    if (height > 0 && b.baseAddr == nullptr) return false;
    // Multiplied in 64 bits, since the product of two accepted values can exceed 32.
    const int64_t total = int64_t(b.rowBytes) * height;
    if (total > tbxMemoryBudget()) return false;
    bytes = static_cast<size_t>(total);
    return true;
}

}  // namespace

std::string tbxRomanToUtf8(const uint8_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = text[i];
        // Carriage returns become line feeds here, and tbxUtf8ToRoman turns them back.
        if (c == 13) out += '\n';
        else if (c < 0x80) out += static_cast<char>(c);
        else appendUtf8(out, kRomanHigh[c - 0x80]);
    }
    return out;
}

// Decodes strictly: one malformed sequence refuses the whole text and leaves out empty. A valid
// character without a Roman form is not a failure and becomes a question mark. out must not be the
// same string as utf8, because it is cleared first.
bool tbxUtf8ToRoman(const std::string& utf8, std::string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        const uint8_t lead = p[i];
        uint32_t c;
        size_t extra;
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
            out.clear();
            return false;
        }
        // Checks that the sequence's remaining bytes exist before the loop reads them; i < n keeps
        // the subtraction from wrapping.
        if (n - i - 1 < extra) {
            out.clear();
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                out.clear();
                return false;
            }
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past the last plane are not UTF-8.
        const bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            out.clear();
            return false;
        }
        i += 1 + extra;
        // i is already past the carriage return, so p[i] is the byte after it. CR LF, CR and LF
        // each end up as a single 13.
        if (c == '\r' && i < n && p[i] == '\n') ++i;  // CR LF: one line end
        out += static_cast<char>(c == '\n' ? 13 : romanFor(c));
    }
    return true;
}

int16_t TbxScrapClear() {
    Scrap& s = scrap();
    s.entries.clear();
    // The count marks each emptying of the scrap; TbxScrapPut leaves it alone.
    ++s.info.scrapCount;
    refreshInfo(s);
    return kTbxNoError;
}

int16_t TbxScrapBeginAccess() {
    ++scrap().accessDepth;
    return kTbxNoError;
}

int16_t TbxScrapEndAccess() {
    Scrap& s = scrap();
    // An end without a matching begin is ignored, so the depth never goes below zero.
    if (s.accessDepth > 0) --s.accessDepth;
    return kTbxNoError;
}

// Points at the live record, so what the caller sees changes with later scrap calls.
const TbxScrapInfo* TbxScrapGetInfo() { return &scrap().info; }

// Builds and checks the new entry completely before touching the table, so refused data leaves an
// earlier entry of the same type in place.
int16_t TbxScrapPut(int32_t length, TbxFourCC type, const void* data) {
    if (length < 0 || (length > 0 && data == nullptr)) return kTbxScrapBadData;
    Scrap& s = scrap();
    if (int64_t(length) > tbxMemoryBudget() - tbxMemoryInUse()) return kTbxOutOfMemory;
    Entry e;
    e.type = type;
    try {
        e.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        if (type == kTbxScrapBitMap) {
            // The size must match exactly, because the bytes are copied into a TbxBitMap next.
            if (length != static_cast<int32_t>(sizeof(TbxBitMap))) return kTbxScrapBadData;
            TbxBitMap record;
            std::memcpy(&record, data, sizeof record);
            size_t bytes = 0;
            if (!bitMapPixels(record, bytes)) return kTbxScrapBadData;
            e.pixels.assign(record.baseAddr, record.baseAddr + bytes);
        }
    } catch (const std::bad_alloc&) {
        return kTbxOutOfMemory;
    }
    auto old = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& x) { return x.type == type; });
    // The replacement goes to the end, so the offsets of entries that followed the old one change.
    if (old != s.entries.end()) s.entries.erase(old);
    s.entries.push_back(std::move(e));
    if (type == kTbxScrapBitMap) {
        // The record now points at the scrap's own copy.
        Entry& put = s.entries.back();
        TbxBitMap record;
        std::memcpy(&record, put.bytes.data(), sizeof record);
        // Set once the entry is in the table. Moving an Entry hands over the vector's buffer, so
        // the address stays right when the table grows or shifts.
        record.baseAddr = put.pixels.empty() ? nullptr : put.pixels.data();
        std::memcpy(put.bytes.data(), &record, sizeof record);
    }
    refreshInfo(s);
    if (type == kTbxScrapText) giveHostText(s, s.entries.back().bytes);
    return kTbxNoError;
}

// Returns the length of the entry's data. A destination of 0 asks for length and offset only,
// without a copy.
int32_t TbxScrapGetData(TbxHandle destination, TbxFourCC type, int32_t* offset) {
    Scrap& s = scrap();
    int32_t at = 0;
    for (const Entry& e : s.entries) {
        if (e.type != type) {
            at += laidOutSize(e.bytes);
            continue;
        }
        const auto length = static_cast<int32_t>(e.bytes.size());
        if (destination != 0) {
            TbxBlockResize(destination, length);
            if (TbxMemoryResult() != kTbxNoError) return kTbxOutOfMemory;
            if (length > 0) std::memcpy(TbxBlockPointer(destination), e.bytes.data(), e.bytes.size());
        }
        // The offset is that of the data, past the 8 bytes ahead of it: after a first entry of 5
        // bytes, the second one's data is at 14 + 8 = 22.
        if (offset) *offset = at + 8;
        return length;
    }
    if (offset) *offset = 0;
    return kTbxScrapNoType;
}

// Hands the current text to the host again; the argument is ignored.
void TbxOrdinal507ScrapPublish(int16_t) {
    Scrap& s = scrap();
    for (const Entry& e : s.entries)
        if (e.type == kTbxScrapText) giveHostText(s, e.bytes);
}

void TbxScrapHostChanged() {
    Scrap& s = scrap();
    const std::string text = tbxHost().clipboardText();
    if (s.haveLastHostText && text == s.lastHostText) return;  // the host's echo of our own text
    // Forgets our text once the host has held another, so if the same text returns later it counts
    // as a change.
    s.haveLastHostText = false;
    // Entries of every type go, not only text. If the host's text is then refused or empty, the
    // scrap stays empty.
    s.entries.clear();
    ++s.info.scrapCount;
    std::string roman;
    // The limit applies to the UTF-8 bytes, before any conversion work.
    if (text.size() > static_cast<size_t>(kTbxScrapHostTextLimit)) {
        s.problems.push_back("scrap: host text of " + std::to_string(text.size()) + " bytes is over the limit");
    } else if (!tbxUtf8ToRoman(text, roman)) {
        s.problems.push_back("scrap: host text is not well-formed UTF-8");
    } else if (!roman.empty()) {
        s.entries.push_back(Entry{kTbxScrapText, std::move(roman), {}});
    }
    refreshInfo(s);
}

const std::vector<std::string>& tbxScrapProblems() { return scrap().problems; }
