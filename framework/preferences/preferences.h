// The preference block: every setting that outlives a run, one fixed block of 4840 bytes in the
// machine's byte order. Numbered preferences are read from it by preferenceValue; records (the
// remembered settings of dialogs and tools) are handed out as pointers into it and changed in
// place. resetPreferences gives the defaults that are known here; the file that keeps the block
// between runs comes with the preference store.
#pragma once
#include <cstdint>

inline constexpr int32_t kPreferenceBlockSize = 4840;
// The general preference record and the clean-up options inside the block.
inline constexpr int32_t kGeneralRecordOffset = 3054;
inline constexpr int32_t kCleanupRecordOffset = 3916;

uint8_t* preferenceBlock();
// Writes the defaults into the block.
void resetPreferences();
// The value of numbered preference n (0 for a number that names a record or is unused).
int32_t preferenceValue(int32_t n);
// The record of preference n inside the block, or null for a number without a record.
uint8_t* preferenceRecordOf(int32_t n);

// The program-wide flag that a document changed since the last automatic save.
void setDocumentsChanged(bool changed);
bool documentsChanged();
