/*
 * Builds, reads, writes and expands a family's style-name table. The strings stay in their stored
 * form, one byte vector of length-prefixed texts, so writing copies them out unchanged and finding
 * a string means walking the prefixes from the first. Both addString and read append to that
 * vector and keep the string and element counts in step with it, while styleName composes a name
 * through the recursive expand.
 */
#include "fontfiles/macintosh/styletable.h"

#include <algorithm>
#include <cstring>

void StyleTable::addString(const char* text) {
    const int32_t length = static_cast<int32_t>(std::min<size_t>(std::strlen(text), 255));
    // Computed before the bytes are appended, as byteLength() must still be the old length. A
    // first string of 4 characters takes 5 bytes, and (4 + 0 + 2) / 2 = 3 elements.
    fElementCount = (length + byteLength() + 2) / 2;
    fStrings.push_back(static_cast<uint8_t>(length));
    fStrings.insert(fStrings.end(), text, text + length);
    ++fStringCount;
}

void StyleTable::setAllIndexes(uint16_t word) {
    // The word 0x0102 gives even styles string 1 and odd styles string 2.
    for (int32_t s = 0; s < kStyleCount; ++s) indexes[s] = static_cast<uint8_t>(s % 2 == 0 ? word >> 8 : word);
}

// Appends string number `string` at position. Every string number 0..255 has its flag; a string
// is marked before its bytes are expanded, so a string that refers to itself, directly or
// through others, adds nothing the second time.
int32_t StyleTable::expand(int32_t string, int32_t position, char* buffer, int32_t capacity, bool* expanded) const {
    // While nothing has been written, the base name goes in first; when string 1 is itself asked
    // for, this step is skipped.
    if (position == 0 && string != 1) position = expand(1, 0, buffer, capacity, expanded);
    if (expanded[string]) return position;
    expanded[string] = true;
    size_t at = 0;
    // Strings count from 1, so string 3 is reached by stepping over two prefixes and their texts.
    // A number past the last string ends at the vector's end and adds nothing.
    for (int32_t n = 1; n < string && at < fStrings.size(); ++n) at += size_t{fStrings[at]} + 1;
    if (string >= 1 && at < fStrings.size()) {
        const size_t end = std::min(fStrings.size(), at + 1 + fStrings[at]);
        for (size_t i = at + 1; i < end; ++i) {
            const uint8_t byte = fStrings[i];
            if (byte < 32) {
                position = expand(byte, position, buffer, capacity, expanded);
            } else if (position < capacity - 1) {
                // One byte stays reserved for the terminator, so a long name is cut at capacity -
                // 1 characters.
                buffer[position++] = static_cast<char>(byte);
            }
        }
    }
    buffer[position] = '\0';
    return position;
}

int32_t StyleTable::styleName(int32_t style, char* buffer, int32_t capacity) const {
    if (style < 0 || style >= kStyleCount || capacity < 1) return -1;
    // An index byte can be 0 to 255, so each possible string number has a flag.
    bool expanded[256] = {};
    buffer[0] = '\0';
    return expand(indexes[style], 0, buffer, capacity, expanded);
}

void StyleTable::write(std::vector<uint8_t>& out) const {
    auto word = [&](uint32_t v) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    };
    word(fontClass);
    // Long values go out as two words, high half first, which keeps them big-endian.
    word(static_cast<uint32_t>(glyphNameOffset) >> 16);
    word(static_cast<uint32_t>(glyphNameOffset));
    word(static_cast<uint32_t>(reserved) >> 16);
    word(static_cast<uint32_t>(reserved));
    out.insert(out.end(), indexes, indexes + kStyleCount);
    word(static_cast<uint32_t>(fStringCount));
    out.insert(out.end(), fStrings.begin(), fStrings.end());
}

bool StyleTable::read(TbxByteCursor& cursor, StyleTable& out) {
    // Filled locally and moved to out at the end, so a table cut short leaves out unchanged.
    StyleTable table;
    table.fontClass = cursor.u16be();
    table.glyphNameOffset = static_cast<int32_t>(cursor.u32be());
    table.reserved = static_cast<int32_t>(cursor.u32be());
    cursor.read(table.indexes, kStyleCount);
    const uint16_t count = cursor.u16be();
    for (uint16_t i = 0; i < count && !cursor.failed(); ++i) {
        // Holds the longest string a length byte allows, 255, and its terminator.
        char text[256];
        const uint8_t length = cursor.u8();
        cursor.read(text, length);
        text[length] = '\0';
        // A string holding a zero byte is stored whole: the stored bytes are what names use.
        if (std::memchr(text, 0, length) != nullptr) {
            table.fElementCount = (length + table.byteLength() + 2) / 2;
            table.fStrings.push_back(length);
            table.fStrings.insert(table.fStrings.end(), text, text + length);
            ++table.fStringCount;
        } else {
            table.addString(text);
        }
    }
    if (cursor.failed()) return false;
    out = std::move(table);
    return true;
}
