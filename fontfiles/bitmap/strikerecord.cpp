#include "fontfiles/bitmap/strikerecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"

namespace {

constexpr int32_t kKernLimit = 99;

uint16_t wordAt(const uint8_t* b, size_t index) {
    return static_cast<uint16_t>(b[2 * index] << 8 | b[2 * index + 1]);
}
void putWord(uint8_t* b, size_t index, int32_t value) {
    b[2 * index] = static_cast<uint8_t>(value >> 8);
    b[2 * index + 1] = static_cast<uint8_t>(value);
}

// The record's words where they lie in its block: valid until the block moves or changes size.
// The size is the block's, which may run past the record's last table.
struct Record {
    uint8_t* bytes = nullptr;
    size_t size = 0;

    int16_t field(StrikeField f) const { return static_cast<int16_t>(wordAt(bytes, f)); }
    void set(StrikeField f, int32_t v) { putWord(bytes, f, v); }
    int32_t first() const { return field(kStrikeFirstChar); }
    int32_t last() const { return field(kStrikeLastChar); }
    int32_t slots() const { return last() - first() + 3; }  // codes, the missing character, the end
    size_t imageWords() const { return size_t(uint16_t(field(kStrikeRowWords))) * size_t(uint16_t(field(kStrikeFRectHeight))); }
    size_t locationAt() const { return kStrikeHeaderWords + imageWords(); }
    size_t widthAt() const { return locationAt() + size_t(slots()); }
    size_t wordCount() const { return widthAt() + size_t(slots()); }
    bool whole() const { return last() - first() >= -1 && size >= 2 * wordCount(); }
    uint16_t location(int32_t slot) const { return wordAt(bytes, locationAt() + size_t(slot)); }
    int16_t entry(int32_t slot) const { return static_cast<int16_t>(wordAt(bytes, widthAt() + size_t(slot))); }
    void setEntry(int32_t slot, int32_t v) { putWord(bytes, widthAt() + size_t(slot), v); }
};

bool load(TbxHandle block, Record& r) {
    const int32_t size = block != 0 ? TbxBlockGetSize(block) : 0;
    if (size < 2 * kStrikeHeaderWords) return false;
    r.bytes = TbxBlockPointer(block);
    r.size = static_cast<size_t>(size);
    return r.whole();
}

// The block made size bytes long (its bytes up to the shorter length kept); false with the
// memory manager's failure raised when it cannot be.
bool resizeBlock(TbxHandle block, size_t size) {
    if (TbxBlockGetSize(block) == static_cast<int32_t>(size)) return true;
    TbxBlockResize(block, static_cast<int32_t>(size));
    if (TbxMemoryResult() != 0 || TbxBlockGetSize(block) != static_cast<int32_t>(size)) {
        raiseError(TbxMemoryResult() != 0 ? TbxMemoryResult() : static_cast<int16_t>(kErrOutOfMemory), 0);
        return false;
    }
    return true;
}

// The block cut to the record's exact length.
void trimBlock(TbxHandle block, const Record& r) {
    if (r.size > 2 * r.wordCount()) resizeBlock(block, 2 * r.wordCount());
}

// The slot of a code: its index from firstChar, the missing character at lastChar + 1.
int32_t slotOf(const Record& r, int32_t code) {
    return code == kMissingCharacterCode ? r.last() + 1 - r.first() : code - r.first();
}

}  // namespace

namespace {

// An empty record at the start of a block of room bytes (at least the record's own).
TbxHandle newRecordBlock(int16_t firstChar, int16_t fRectHeight, size_t room) {
    // The missing character's and the final entry: no image, no width.
    uint8_t bytes[2 * (kStrikeHeaderWords + 4)] = {};
    Record r{bytes, sizeof bytes};
    r.set(kStrikeFirstChar, firstChar);
    r.set(kStrikeLastChar, firstChar - 1);
    r.set(kStrikeFRectHeight, fRectHeight);
    room = std::max(room, sizeof bytes);
    if (room > 0x7FFFFFFF) return 0;
    TbxHandle block = TbxBlockNew(static_cast<int32_t>(room));
    if (block == 0) return 0;
    std::memcpy(TbxBlockPointer(block), bytes, sizeof bytes);
    return block;
}

}  // namespace

TbxHandle newStrikeRecord(int16_t firstChar, int16_t fRectHeight) { return newRecordBlock(firstChar, fRectHeight, 0); }

TbxHandle newStrikeRecordFor(int16_t firstChar, int16_t fRectHeight, const StrikeCharacterSpec* specs, size_t count) {
    // The length addStrikeCharacters lays the record out at: rows as wide as the images before
    // the first whose columns the record cannot hold, a slot for each code up to the highest
    // before the first character it cannot take.
    int64_t end = 0;
    int32_t last = firstChar - 1;
    bool taken = true;
    for (size_t i = 0; i < count && specs[i].imageWidth >= 0 && end + specs[i].imageWidth <= 0xFFFF; ++i) {
        const int32_t code = specs[i].code;
        end += specs[i].imageWidth;
        taken = taken && (code == kMissingCharacterCode || (code >= firstChar && code <= 0x7FFF));
        if (taken && code != kMissingCharacterCode) last = std::max(last, code);
    }
    const size_t rowBytes = 2 * static_cast<size_t>((end + 15) / 16);
    const size_t slots = static_cast<size_t>(last - firstChar + 3);
    return newRecordBlock(firstChar, fRectHeight,
                          2 * kStrikeHeaderWords + rowBytes * uint16_t(fRectHeight) + 4 * slots);
}

int16_t strikeField(TbxHandle record, StrikeField field) {
    if (record == 0 || TbxBlockGetSize(record) < 2 * kStrikeHeaderWords) return 0;
    TbxByteCursor in(TbxBlockPointer(record), static_cast<size_t>(TbxBlockGetSize(record)));
    in.seek(2 * static_cast<size_t>(field));
    return static_cast<int16_t>(in.u16be());
}

void setStrikeField(TbxHandle record, StrikeField field, int16_t value) {
    if (record == 0 || TbxBlockGetSize(record) < 2 * kStrikeHeaderWords) return;
    uint8_t* p = TbxBlockPointer(record);
    p[2 * field] = static_cast<uint8_t>(uint16_t(value) >> 8);
    p[2 * field + 1] = static_cast<uint8_t>(value);
}

namespace {

// The location and offset/width tables of a record, held apart while characters are added, so
// that each addition changes only the slots it touches; the record's own tables are stale until
// they are put back.
struct Tables {
    std::vector<int32_t> locations;
    std::vector<int16_t> entries;

    int32_t slots() const { return static_cast<int32_t>(locations.size()); }
    void setEntry(int32_t slot, int32_t v) { entries[size_t(slot)] = static_cast<int16_t>(static_cast<uint16_t>(v)); }
};

Tables tablesOf(const Record& r) {
    Tables t;
    t.locations.reserve(size_t(r.slots()) + 256);
    t.entries.reserve(size_t(r.slots()) + 256);
    for (int32_t s = 0; s < r.slots(); ++s) {
        t.locations.push_back(r.location(s));
        t.entries.push_back(r.entry(s));
    }
    return t;
}

void moveKernMax(Record& header, Tables& t, int32_t kern) {
    const int32_t k = std::clamp(kern, -kKernLimit, 0);
    const int32_t delta = header.field(kStrikeKernMax) - k;
    // Missing codes keep their -1.
    for (int32_t s = 0; s < t.slots() - 1; ++s)
        if (t.entries[size_t(s)] != kMissingWidthEntry) t.setEntry(s, t.entries[size_t(s)] + delta * 256);
    header.set(kStrikeKernMax, k);
}

// kernMax becomes kern (limited to -99..0) and every present entry's offset moves with it, in
// the record's own table.
void moveKernMax(Record& r, int32_t kern) {
    const int32_t k = std::clamp(kern, -kKernLimit, 0);
    const int32_t delta = r.field(kStrikeKernMax) - k;
    // Missing codes keep their -1.
    for (int32_t s = 0; s < r.slots() - 1; ++s)
        if (r.entry(s) != kMissingWidthEntry) r.setEntry(s, r.entry(s) + delta * 256);
    r.set(kStrikeKernMax, k);
}

// One character added to the tables (addStrikeCharacter); header holds the record's header
// words, whose rows are already as wide as the character needs. False for a code or a width the
// record cannot take, nothing changed.
bool addCharacter(Record& header, Tables& t, int32_t code, int32_t imageWidth, int32_t advance, int32_t kern) {
    if ((code != kMissingCharacterCode && (code < header.first() || code > 0x7FFF)) || imageWidth < 0) return false;
    const int32_t oldSlots = t.slots(), oldLast = header.first() + oldSlots - 3;
    const int32_t end = t.locations[size_t(oldSlots - 1)];
    const int32_t addedCodes = code != kMissingCharacterCode && code > oldLast ? code - oldLast : 0;
    if (int64_t{end} + imageWidth > 0xFFFF) return false;
    // The codes skipped and the new one go before the missing character's slot and the end.
    t.locations.insert(t.locations.end() - 2, size_t(addedCodes), end);
    t.entries.insert(t.entries.end() - 2, size_t(addedCodes), kMissingWidthEntry);
    // The slots after the code shift by the image's width; its own columns follow its location.
    const int32_t slot = code == kMissingCharacterCode ? t.slots() - 2 : code - header.first();
    for (int32_t s = slot + 1; s < t.slots(); ++s) t.locations[size_t(s)] += imageWidth;
    int32_t offset = std::clamp(kern - header.field(kStrikeKernMax), -kKernLimit, kKernLimit);
    if (offset < 0) {
        moveKernMax(header, t, kern);
        offset = std::max(0, kern - header.field(kStrikeKernMax));
    }
    t.setEntry(slot, offset * 256 + (advance & 0xFF));
    return true;
}

// The record laid out again in its block with the header words given, rows of rowWords words
// (at least their present width: each row moves to its new start, the columns past its old end
// clear) and the tables behind the image; lastChar follows the tables. The block takes the exact
// size; when it cannot, it is left as it was and the memory failure is raised.
void layOut(TbxHandle block, const Record& old, const uint8_t* header, int32_t rowWords, const Tables& t) {
    const size_t oldRowBytes = 2 * size_t(uint16_t(old.field(kStrikeRowWords)));
    const size_t rowBytes = 2 * size_t(rowWords);
    const size_t rows = size_t(uint16_t(old.field(kStrikeFRectHeight)));
    const size_t imageAt = 2 * kStrikeHeaderWords;
    const size_t size = imageAt + rowBytes * rows + 4 * size_t(t.slots());
    if (size > old.size && !resizeBlock(block, size)) return;
    uint8_t* p = TbxBlockPointer(block);
    // Rows only widen, so each moves back to front without overwriting one not yet moved.
    if (rowBytes != oldRowBytes) {
        for (size_t row = rows; row-- > 0;) {
            std::memmove(p + imageAt + row * rowBytes, p + imageAt + row * oldRowBytes, oldRowBytes);
            std::memset(p + imageAt + row * rowBytes + oldRowBytes, 0, rowBytes - oldRowBytes);
        }
    }
    std::memcpy(p, header, imageAt);
    Record r{p, size};
    r.set(kStrikeRowWords, rowWords);
    r.set(kStrikeLastChar, r.first() + t.slots() - 3);
    for (int32_t s = 0; s < t.slots(); ++s) {
        putWord(p, r.locationAt() + size_t(s), t.locations[size_t(s)]);
        putWord(p, r.widthAt() + size_t(s), t.entries[size_t(s)]);
    }
    if (size < old.size) resizeBlock(block, size);
}

}  // namespace

void addStrikeCharacter(TbxHandle record, int32_t code, int32_t imageWidth, int32_t advance, int32_t kern) {
    const StrikeCharacterSpec spec{code, imageWidth, advance, kern};
    addStrikeCharacters(record, &spec, 1);
}

void addStrikeCharacters(TbxHandle record, const StrikeCharacterSpec* specs, size_t count) {
    Record r;
    if (!load(record, r)) {
        raiseError(kErrParameter, count > 0 ? specs[0].code : 0);
        return;
    }
    // The rows take the width the images will need at once (the image only ever widens), so the
    // additions change the tables and the header only, and the record is laid out once.
    int64_t end = r.location(r.slots() - 1);
    const int32_t oldRowWords = uint16_t(r.field(kStrikeRowWords));
    int32_t rowWords = oldRowWords;
    for (size_t i = 0; i < count && specs[i].imageWidth >= 0 && end + specs[i].imageWidth <= 0xFFFF; ++i) {
        end += specs[i].imageWidth;
        rowWords = std::max(rowWords, static_cast<int32_t>((end + 15) / 16));
    }
    uint8_t headerBytes[2 * kStrikeHeaderWords];
    std::memcpy(headerBytes, r.bytes, sizeof headerBytes);
    Record header{headerBytes, sizeof headerBytes};
    Tables t = tablesOf(r);
    size_t added = 0;
    while (added < count) {
        const StrikeCharacterSpec& c = specs[added];
        if (!addCharacter(header, t, c.code, c.imageWidth, c.advance, c.kern)) break;
        ++added;
    }
    if (added > 0 || rowWords != oldRowWords) layOut(record, r, headerBytes, rowWords, t);
    if (added < count) raiseError(kErrParameter, specs[added].code);
}

void setStrikeKernMax(TbxHandle record, int32_t kern) {
    Record r;
    if (!load(record, r)) return;
    moveKernMax(r, kern);
    trimBlock(record, r);
}

void finishStrikeRecord(TbxHandle record) {
    Record r;
    if (!load(record, r)) return;
    const int32_t present = r.last() + 2 - r.first();  // codes and the missing character
    const int32_t kernMax = r.field(kStrikeKernMax);
    if (kernMax < 0) {
        int32_t smallest = 256;
        for (int32_t s = 0; s < present; ++s)
            if (r.entry(s) != kMissingWidthEntry) smallest = std::min(smallest, (uint16_t(r.entry(s)) >> 8) & 0xFF);
        if (smallest > 0 && smallest < 256) moveKernMax(r, std::min(kernMax + smallest, 0));
    }
    int32_t widMax = 0, offsetMax = 0, imageMax = 0;
    for (int32_t s = 0; s < present; ++s) {
        imageMax = std::max(imageMax, int32_t(r.location(s + 1)) - int32_t(r.location(s)));
        if (r.entry(s) == kMissingWidthEntry) continue;
        widMax = std::max(widMax, uint16_t(r.entry(s)) & 0xFF);
        offsetMax = std::max(offsetMax, (uint16_t(r.entry(s)) >> 8) & 0xFF);
    }
    r.set(kStrikeWidMax, widMax);
    r.set(kStrikeFRectWidth, offsetMax - r.field(kStrikeKernMax) + imageMax);
    // owTLoc counts the words from its own field to the offset/width table, which moves with the
    // image and the location table; a distance past 0xFFFF keeps its high word in nDescent.
    const int64_t owTLoc = int64_t{kStrikeHeaderWords} - kStrikeOWTLoc + int64_t(r.imageWords()) + r.slots();
    r.set(kStrikeOWTLoc, static_cast<int32_t>(owTLoc & 0xFFFF));
    if (owTLoc > 0xFFFF) r.set(kStrikeNDescent, static_cast<int32_t>(owTLoc >> 16));
    trimBlock(record, r);
}

void strikeCharacterRect(TbxHandle record, int32_t code, TbxRect16& out) {
    out = {0, 0, 0, 0};
    Record r;
    if (!load(record, r)) return;
    const int32_t slot = slotOf(r, code);
    if (slot < 0 || slot + 1 >= r.slots()) return;
    out = {0, static_cast<int16_t>(r.location(slot)), r.field(kStrikeFRectHeight), static_cast<int16_t>(r.location(slot + 1))};
}

int16_t strikeWidthEntry(TbxHandle record, int32_t code) {
    Record r;
    if (!load(record, r)) return kMissingWidthEntry;
    const int32_t slot = slotOf(r, code);
    if (slot < 0 || slot + 1 >= r.slots()) return kMissingWidthEntry;
    return r.entry(slot);
}

TbxBitMap strikeBitMap(TbxHandle record) {
    TbxBitMap map;
    if (record == 0 || TbxBlockGetSize(record) < 2 * kStrikeHeaderWords) return map;
    const int32_t rowWords = uint16_t(strikeField(record, kStrikeRowWords));
    map.baseAddr = TbxBlockPointer(record) + 2 * kStrikeHeaderWords;
    map.rowBytes = rowWords * 2;
    map.bounds = {0, 0, strikeField(record, kStrikeFRectHeight), static_cast<int16_t>(std::min(rowWords * 16, 32767))};
    return map;
}
