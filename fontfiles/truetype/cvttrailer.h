// The trailer that the TrueType writer appends to 'cvt ': the font's names and notice packed two
// characters to an entry, each followed by a 0 entry, then the program's text, the number of
// strings and the trailer's length in entries. Every entry but the last two is combined by
// exclusive or with a running key that starts at entries x strings + kCvtTrailerKey and grows by
// each plain entry. Readers of TrueType fonts find the trailer from the end of the table.
#pragma once
#include <cstdint>

inline constexpr char kCvtTrailerText[] = "fontdesk font editor";
static_assert(sizeof kCvtTrailerText == 21, "the trailer's text has 20 characters");
inline constexpr uint16_t kCvtTrailerKey = 0x5A3C;
