#include "fontfiles/bitmap/strikerecord.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/tbxbytecursor.h"
#include "platform/tbxmemory.h"
#include "runtime/core/failure.h"

namespace {

constexpr int32_t kKernLimit = 99;

uint16_t wordAt(const std::vector<uint8_t>& b, size_t index) {
    TbxByteCursor in(b.data(), b.size());
    in.seek(2 * index);
    return in.u16be();
}
void putWord(std::vector<uint8_t>& b, size_t index, int32_t value) {
    b[2 * index] = static_cast<uint8_t>(value >> 8);
    b[2 * index + 1] = static_cast<uint8_t>(value);
}

// The record as bytes, read and written whole: every change goes through this copy.
struct Record {
    std::vector<uint8_t> bytes;

    int16_t field(StrikeField f) const { return static_cast<int16_t>(wordAt(bytes, f)); }
    void set(StrikeField f, int32_t v) { putWord(bytes, f, v); }
    int32_t first() const { return field(kStrikeFirstChar); }
    int32_t last() const { return field(kStrikeLastChar); }
    int32_t slots() const { return last() - first() + 3; }  // codes, the missing character, the end
    size_t imageWords() const { return size_t(uint16_t(field(kStrikeRowWords))) * size_t(uint16_t(field(kStrikeFRectHeight))); }
    size_t locationAt() const { return kStrikeHeaderWords + imageWords(); }
    size_t widthAt() const { return locationAt() + size_t(slots()); }
    size_t wordCount() const { return widthAt() + size_t(slots()); }
    bool whole() const { return last() - first() >= -1 && bytes.size() >= 2 * wordCount(); }
    uint16_t location(int32_t slot) const { return wordAt(bytes, locationAt() + size_t(slot)); }
    int16_t entry(int32_t slot) const { return static_cast<int16_t>(wordAt(bytes, widthAt() + size_t(slot))); }
    void setEntry(int32_t slot, int32_t v) { putWord(bytes, widthAt() + size_t(slot), v); }
};

bool load(TbxHandle block, Record& r) {
    const int32_t size = block != 0 ? TbxBlockGetSize(block) : 0;
    if (size < 2 * kStrikeHeaderWords) return false;
    r.bytes.assign(TbxBlockPointer(block), TbxBlockPointer(block) + size);
    return r.whole();
}

void store(TbxHandle block, const Record& r) {
    if (TbxBlockGetSize(block) != static_cast<int32_t>(r.bytes.size())) {
        TbxBlockResize(block, static_cast<int32_t>(r.bytes.size()));
        if (TbxMemoryResult() != 0 || TbxBlockGetSize(block) != static_cast<int32_t>(r.bytes.size())) {
            raiseError(TbxMemoryResult() != 0 ? TbxMemoryResult() : static_cast<int16_t>(kErrOutOfMemory), 0);
            return;
        }
    }
    std::memcpy(TbxBlockPointer(block), r.bytes.data(), r.bytes.size());
}

// The slot of a code: its index from firstChar, the missing character at lastChar + 1.
int32_t slotOf(const Record& r, int32_t code) {
    return code == kMissingCharacterCode ? r.last() + 1 - r.first() : code - r.first();
}

}  // namespace

TbxHandle newStrikeRecord(int16_t firstChar, int16_t fRectHeight) {
    Record r;
    r.bytes.assign(2 * (kStrikeHeaderWords + 4), 0);
    r.set(kStrikeFirstChar, firstChar);
    r.set(kStrikeLastChar, firstChar - 1);
    r.set(kStrikeFRectHeight, fRectHeight);
    // The missing character's and the final entry: no image, no width.
    TbxHandle block = TbxBlockNew(static_cast<int32_t>(r.bytes.size()));
    if (block == 0) return 0;
    std::memcpy(TbxBlockPointer(block), r.bytes.data(), r.bytes.size());
    return block;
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

// Gives the image rows rowWords words each (at least their present width), the tables moved
// behind the wider image.
void widenRows(Record& r, int32_t rowWords) {
    const int32_t oldRowWords = uint16_t(r.field(kStrikeRowWords));
    if (rowWords <= oldRowWords) return;
    const size_t rows = size_t(uint16_t(r.field(kStrikeFRectHeight)));
    const size_t tableWords = 2 * size_t(r.slots());
    Record grown;
    grown.bytes.assign(2 * (kStrikeHeaderWords + size_t(rowWords) * rows + tableWords), 0);
    std::memcpy(grown.bytes.data(), r.bytes.data(), 2 * kStrikeHeaderWords);
    grown.set(kStrikeRowWords, rowWords);
    for (size_t row = 0; row < rows; ++row)
        std::memcpy(grown.bytes.data() + 2 * (kStrikeHeaderWords + row * size_t(rowWords)),
                    r.bytes.data() + 2 * (kStrikeHeaderWords + row * size_t(oldRowWords)), 2 * size_t(oldRowWords));
    std::memcpy(grown.bytes.data() + 2 * grown.locationAt(), r.bytes.data() + 2 * r.locationAt(), 2 * tableWords);
    r.bytes = std::move(grown.bytes);
}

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

// lastChar follows the tables, and the tables go behind the image.
void putTables(Record& r, const Tables& t) {
    r.set(kStrikeLastChar, r.first() + t.slots() - 3);
    r.bytes.resize(2 * r.wordCount());
    for (int32_t s = 0; s < t.slots(); ++s) {
        putWord(r.bytes, r.locationAt() + size_t(s), t.locations[size_t(s)]);
        putWord(r.bytes, r.widthAt() + size_t(s), t.entries[size_t(s)]);
    }
}

void moveKernMax(Record& r, Tables& t, int32_t kern) {
    const int32_t k = std::clamp(kern, -kKernLimit, 0);
    const int32_t delta = r.field(kStrikeKernMax) - k;
    // Missing codes keep their -1.
    for (int32_t s = 0; s < t.slots() - 1; ++s)
        if (t.entries[size_t(s)] != kMissingWidthEntry) t.setEntry(s, t.entries[size_t(s)] + delta * 256);
    r.set(kStrikeKernMax, k);
}

// kernMax becomes kern (limited to -99..0) and every present entry's offset moves with it.
void moveKernMax(Record& r, int32_t kern) {
    Tables t = tablesOf(r);
    moveKernMax(r, t, kern);
    putTables(r, t);
}

// One character added to the tables (addStrikeCharacter), the image rows widened in the record;
// false for a code or a width the record cannot take, nothing changed.
bool addCharacter(Record& r, Tables& t, int32_t code, int32_t imageWidth, int32_t advance, int32_t kern) {
    if ((code != kMissingCharacterCode && (code < r.first() || code > 0x7FFF)) || imageWidth < 0) return false;
    const int32_t oldSlots = t.slots(), oldLast = r.first() + oldSlots - 3;
    const int32_t oldRowWords = uint16_t(r.field(kStrikeRowWords));
    const int32_t end = t.locations[size_t(oldSlots - 1)];
    const int32_t rowWords = std::max(oldRowWords, (end + imageWidth + 15) / 16);
    const int32_t addedCodes = code != kMissingCharacterCode && code > oldLast ? code - oldLast : 0;
    if (rowWords > 0xFFFF || int64_t{end} + imageWidth > 0xFFFF) return false;
    // The wider image, its rows moved to their new starts; the codes skipped and the new one go
    // before the missing character's slot and the end.
    widenRows(r, rowWords);
    t.locations.insert(t.locations.end() - 2, size_t(addedCodes), end);
    t.entries.insert(t.entries.end() - 2, size_t(addedCodes), kMissingWidthEntry);
    // The slots after the code shift by the image's width; its own columns follow its location.
    const int32_t slot = code == kMissingCharacterCode ? t.slots() - 2 : code - r.first();
    for (int32_t s = slot + 1; s < t.slots(); ++s) t.locations[size_t(s)] += imageWidth;
    int32_t offset = std::clamp(kern - r.field(kStrikeKernMax), -kKernLimit, kKernLimit);
    if (offset < 0) {
        moveKernMax(r, t, kern);
        offset = std::max(0, kern - r.field(kStrikeKernMax));
    }
    t.setEntry(slot, offset * 256 + (advance & 0xFF));
    return true;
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
    // additions change the tables only.
    int64_t end = r.location(r.slots() - 1);
    int32_t rowWords = uint16_t(r.field(kStrikeRowWords));
    for (size_t i = 0; i < count && specs[i].imageWidth >= 0 && end + specs[i].imageWidth <= 0xFFFF; ++i) {
        end += specs[i].imageWidth;
        rowWords = std::max(rowWords, static_cast<int32_t>((end + 15) / 16));
    }
    widenRows(r, rowWords);
    Tables t = tablesOf(r);
    for (size_t i = 0; i < count; ++i) {
        const StrikeCharacterSpec& c = specs[i];
        if (!addCharacter(r, t, c.code, c.imageWidth, c.advance, c.kern)) {
            if (i > 0) putTables(r, t);
            store(record, r);
            raiseError(kErrParameter, c.code);
            return;
        }
    }
    if (count > 0) putTables(r, t);
    store(record, r);
}

void setStrikeKernMax(TbxHandle record, int32_t kern) {
    Record r;
    if (!load(record, r)) return;
    moveKernMax(r, kern);
    store(record, r);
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
    r.bytes.resize(2 * r.wordCount());
    store(record, r);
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
