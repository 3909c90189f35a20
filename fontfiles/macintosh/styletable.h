// The style-mapping table of a Macintosh font family resource: for each of 48 text style
// combinations the number of the string that names the font of that style. String 1 is the
// family's base name; every other string is a suffix in which a byte below 32 stands for the
// whole of that string number, so suffixes are composed of other strings.
//
// Stored form, big-endian: font class (2 bytes), glyph-name offset (4, from the table's start to
// the family's glyph-name table, 0 for none), reserved (4), the 48 index bytes, string count (2),
// then the strings as length-prefixed texts, unpadded. The family places what follows the table
// at its stored size: 60 + the bytes of string data, rounded up to even.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/base/tbxbytecursor.h"

inline constexpr int32_t kStyleCount = 48;
inline constexpr int32_t kStyleTableHeaderSize = 60;

class StyleTable {
public:
    // Appends a string (cut to 255 characters): two bytes an element, counted as the stored
    // layout counts them.
    void addString(const char* text);
    // Every even style gets the word's high byte, every odd style its low byte.
    void setAllIndexes(uint16_t word);
    int32_t storedSize() const { return kStyleTableHeaderSize + ((byteLength() + 1) & ~1); }

    // The full name of a style (0..47) into buffer (capacity bytes, zero-terminated): the base
    // name followed by the expansion of the style's string, each string expanded at most once so
    // that references in a cycle end. Answers the length; a style outside 0..47 leaves the buffer
    // alone and answers -1. An index of 0 or past the last string gives the base name alone.
    int32_t styleName(int32_t style, char* buffer, int32_t capacity) const;

    void write(std::vector<uint8_t>& out) const;
    // Reads a stored table at the cursor's position; false (the cursor failed) when it is cut
    // short. The strings are appended one by one, so the counts are rebuilt.
    static bool read(TbxByteCursor& cursor, StyleTable& out);

    int32_t byteLength() const { return static_cast<int32_t>(fStrings.size()); }
    int32_t stringCount() const { return fStringCount; }
    int32_t elementCount() const { return fElementCount; }
    const std::vector<uint8_t>& stringBytes() const { return fStrings; }

    uint16_t fontClass = 0;
    int32_t glyphNameOffset = 0;
    int32_t reserved = 0;
    uint8_t indexes[kStyleCount] = {};

private:
    int32_t expand(int32_t string, int32_t position, char* buffer, int32_t capacity, bool* expanded) const;

    std::vector<uint8_t> fStrings;
    int32_t fStringCount = 0;
    int32_t fElementCount = 0;
};
