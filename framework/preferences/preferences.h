// The preference block: every setting that outlives a run, one fixed block of 4840 bytes in the
// machine's byte order. Numbered preferences are read from it by preferenceValue; records (the
// remembered settings of dialogs and tools) are handed out as pointers into it and changed in
// place. resetPreferences writes the tag and runs the records' default initialisers in a fixed
// order (framework/preferences/preferencefile.h keeps the block in a file between runs).
//
// The block is kept in little-endian byte order, as the file holds it, whatever the machine's:
// multi-byte values are read and written through the accessors below.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr int32_t kPreferenceBlockSize = 4840;
// The general preference record and the clean-up options inside the block.
inline constexpr int32_t kGeneralRecordOffset = 3054;
inline constexpr int32_t kCleanupRecordOffset = 3916;

uint8_t* preferenceBlock();

// Little-endian values inside the block (or any byte buffer).
uint16_t readLE16(const uint8_t* at);
uint32_t readLE32(const uint8_t* at);
void writeLE16(uint8_t* at, uint16_t value);
void writeLE32(uint8_t* at, uint32_t value);

// The default of one record of the block: where it lies, how to write its defaults (null: the
// record has no initialiser yet and keeps its bytes), and how to check a loaded record (null: any
// bytes will do; false: the record takes its defaults). The table lists the records in the order
// the reset initialises them.
struct PreferenceDefault {
    int32_t offset;
    int32_t size;
    void (*initialise)(uint8_t* record);
    bool (*loadCheck)(const uint8_t* record);
};
const PreferenceDefault* preferenceDefaults(size_t* count);
// The tag text at the block's start: item 1 of 'STR#' 5010 followed by item 2, at most 255
// characters, zero-terminated (256 bytes).
void makePreferenceTag(char tag[256]);
inline constexpr int32_t kPreferenceTagSize = 256;
// The seven check states of the view menu commands and where they lie.
inline constexpr int32_t kViewMenuStatesOffset = 4232;
inline constexpr int32_t kViewMenuStateCount = 7;
// Preference 56's record: the 32-bit 0 it holds by default.
uint8_t* clearLong(uint8_t* record);
// Writes the defaults into the block.
void resetPreferences();
// The value of numbered preference n (0 for a number that names a record or is unused).
int32_t preferenceValue(int32_t n);
// The record of preference n inside the block, or null for a number without a record.
uint8_t* preferenceRecordOf(int32_t n);

// The program-wide flag that a document changed since the last automatic save.
void setDocumentsChanged(bool changed);
bool documentsChanged();
