/*
 * Keeps one process-wide list of typed entries and mirrors its text with the host's clipboard in
 * both directions. A put copies the data in, and text then goes on to the host through
 * giveHostText; TbxScrapHostChanged brings foreign text in the other way. The last text sent out
 * is remembered, so that the host reporting it back does not wipe the scrap. Whoever changes the
 * list calls refreshInfo afterwards, because TbxScrapGetInfo hands out the record as it stands and
 * computes nothing.
 */
#include "platform/interaction/tbxscrap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxhost.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxtext.h"

namespace {

struct Entry {
    TbxFourCC type;
    std::string bytes;
    std::vector<uint8_t> pixels;  // 'BITR': the copied pixels the record points at
};

// The toolbox layer's own table: the scrap and its information record.
struct Scrap {
    std::vector<Entry> entries;
    TbxScrapInfo info{0, 0, 0, 1, 0};
    int32_t accessDepth = 0;
    std::string lastHostText;  // what the layer last gave the host, to know its echo
    bool haveLastHostText = false;
    std::vector<std::string> problems;
};

Scrap& scrap() {
    static Scrap s;
    return s;
}

// Eight bytes of type and length, then the data rounded up to an even count: 5 bytes of data take
// 8 + 6 = 14, and an empty entry still takes 8.
int32_t laidOutSize(const std::string& bytes) {
    return 8 + static_cast<int32_t>((bytes.size() + 1) & ~size_t(1));
}

void refreshInfo(Scrap& s) {
    int32_t size = 0;
    for (const Entry& e : s.entries) size += laidOutSize(e.bytes);
    s.info.scrapSize = size;
    s.info.scrapHandle = s.entries.empty() ? 0 : 1;
}

// Converts in two passes: the first, without a buffer, gives the UTF-8 length, and the second
// fills a string of that size. The text is remembered before the host gets it, so that a change
// reported during the call is already known as an echo.
void giveHostText(Scrap& s, const std::string& roman) {
    const auto* text = reinterpret_cast<const uint8_t*>(roman.data());
    const auto count = static_cast<int32_t>(roman.size());
    std::string utf8(static_cast<size_t>(TbxTextToWindows(text, count, nullptr, 0)), '\0');
    TbxTextToWindows(text, count, utf8.data(), static_cast<int32_t>(utf8.size()));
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
    // The shortest row that holds the width, 1-bit pixels being rounded up to whole bytes: a width
    // of 9 needs 2 bytes at depth 1 and 36 at depth 32.
    const int64_t minRow = b.pixelSize == 1 ? (int64_t(width) + 7) / 8 : int64_t(width) * 4;
    if (b.rowBytes < minRow || b.rowBytes > (1 << 20)) return false;
    if (height > 0 && b.baseAddr == nullptr) return false;
    // Multiplied in 64 bits, since a row of up to 1 << 20 bytes times the height can pass the
    // 32-bit range before the budget is checked.
    const int64_t total = int64_t(b.rowBytes) * height;
    if (total > tbxMemoryBudget()) return false;
    bytes = static_cast<size_t>(total);
    return true;
}

}  // namespace

// The host's clipboard is left alone: clearing empties the layer's own list and nothing else.
int16_t TbxScrapClear() {
    Scrap& s = scrap();
    s.entries.clear();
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
    // An end without a begin leaves the depth at 0, so it cannot go negative and upset later
    // brackets.
    if (s.accessDepth > 0) --s.accessDepth;
    return kTbxNoError;
}

const TbxScrapInfo* TbxScrapGetInfo() { return &scrap().info; }

int16_t TbxScrapPut(int32_t length, TbxFourCC type, const void* data) {
    if (length < 0 || (length > 0 && data == nullptr)) return kTbxScrapBadData;
    Scrap& s = scrap();
    if (int64_t(length) > tbxMemoryBudget() - tbxMemoryInUse()) return kTbxOutOfMemory;
    Entry e;
    e.type = type;
    try {
        e.bytes.assign(static_cast<const char*>(data), static_cast<size_t>(length));
        if (type == kTbxScrapBitMap) {
            // The length must be exact before the record is copied out; the copy also avoids
            // reading through data as a TbxBitMap, whatever its alignment.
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
    // The older entry goes only after the new data has been copied and checked, so a refused put
    // leaves the scrap as it was. The new entry joins at the end, which shifts the offsets of
    // entries that stood behind the old one.
    auto old = std::find_if(s.entries.begin(), s.entries.end(), [&](const Entry& x) { return x.type == type; });
    if (old != s.entries.end()) s.entries.erase(old);
    s.entries.push_back(std::move(e));
    if (type == kTbxScrapBitMap) {
        // The record now points at the scrap's own copy.
        Entry& put = s.entries.back();
        TbxBitMap record;
        std::memcpy(&record, put.bytes.data(), sizeof record);
        // Set once the entry is in the list. Moving an entry later, when the list grows or one
        // before it is erased, carries the pixel buffer along, so the stored address stays good
        // until this entry itself goes.
        record.baseAddr = put.pixels.empty() ? nullptr : put.pixels.data();
        std::memcpy(put.bytes.data(), &record, sizeof record);
    }
    refreshInfo(s);
    if (type == kTbxScrapText) giveHostText(s, s.entries.back().bytes);
    return kTbxNoError;
}

// Walks the list adding up laid-out sizes until the type matches; offset then points past that
// entry's 8-byte header. With 5 bytes of text first and a picture second, the picture's offset is
// 14 + 8 = 22. When the destination cannot be resized, offset is not written.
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
            // The block's address is asked for after the resize, which may have moved the block.
            if (length > 0) std::memcpy(TbxBlockPointer(destination), e.bytes.data(), e.bytes.size());
        }
        if (offset) *offset = at + 8;
        return length;
    }
    if (offset) *offset = 0;
    return kTbxScrapNoType;
}

// The argument is not used. Without a text entry the host hears nothing.
void TbxOrdinal507ScrapPublish(int16_t) {
    Scrap& s = scrap();
    for (const Entry& e : s.entries)
        if (e.type == kTbxScrapText) giveHostText(s, e.bytes);
}

void TbxScrapHostChanged() {
    Scrap& s = scrap();
    const std::string text = tbxHost().clipboardText();
    if (s.haveLastHostText && text == s.lastHostText) return;  // the host's echo of our own text
    // From here the host holds foreign text, so the layer's old text coming back later counts as a
    // change and is taken.
    s.haveLastHostText = false;
    s.entries.clear();
    ++s.info.scrapCount;
    // A Roman character takes one byte and a UTF-8 one at least one, so the source's size is room
    // enough for the result.
    std::string roman(text.size(), '\0');
    int32_t length = 0;
    // Tested before the conversion, which keeps the casts to 32 bits below in range. Refused or
    // empty text adds no entry, yet the scrap has been emptied and the count raised all the same.
    if (text.size() > static_cast<size_t>(kTbxScrapHostTextLimit)) {
        s.problems.push_back("scrap: host text of " + std::to_string(text.size()) + " bytes is over the limit");
    } else if ((length = TbxTextFromWindows(text.data(), static_cast<int32_t>(text.size()),
                                            reinterpret_cast<uint8_t*>(roman.data()), static_cast<int32_t>(roman.size()))) < 0) {
        s.problems.push_back("scrap: host text is not well-formed UTF-8");
    } else if (length > 0) {
        roman.resize(static_cast<size_t>(length));
        s.entries.push_back(Entry{kTbxScrapText, std::move(roman), {}});
    }
    refreshInfo(s);
}

const std::vector<std::string>& tbxScrapProblems() { return scrap().problems; }
