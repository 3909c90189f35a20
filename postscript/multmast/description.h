// The multiple-master font description: its settings (preference 50), its text (the one form the
// program writes to the log and reads from a description file) and its reader.
//
// The description is the font model's MultmastRecord. Its text, line by line (reals written with
// "%d", truncated):
//   "FAMILY" ["SECOND FAMILY TEXT"]
//   "FILE_"                              the base of the output file names, ending with "_"
//   A axes                               then A lines: "NAME" "TYPE" "LABEL" [[design value] ...]
//   M masters                            then M lines: "NAME" "FOND TEXT" [position on each axis]
//   S styles                             then S lines: byte byte axis [[design value] ...]
//   P primaries                          then P lines: "NAME" [design coordinates] [FOND NFNT] ["BITMAP"]
//   a last line holding FLAGS sets both option flags
// Empty lines, lines beginning with "%" and the log's id notes (">>>>") may stand between them.
//
// The reader trusts nothing: a line holds at most 687 characters (the rest is dropped), every
// count is checked against its table (1 to 4 axes, 1 to 16 masters, 0 to 16 styles, 1 to 16
// primaries), an axis needs one design pair at least, a style at most 2 and three leading
// integers naming an axis, and master m must sit at the corner of the design space whose axis j
// coordinate is bit j of m (2^A masters), since the blend weighs masters by that position. A
// fault is logged and raises 12010. Numbers are read in the C locale.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "fontmodel/multmast/multmast.h"
#include "runtime/core/failure.h"

// Preference 50: the dialog's settings, 274 bytes little-endian.
struct MultmastSettings {
    int16_t mode;       // 5 describe in the dialog, 6 read a description file
    int16_t axisCount;  // 1 or 2
    char text[256];
    int16_t axisKinds[2];  // 3..6 the standard kinds (Weight, Width, OpticalSize, Style), above 6 custom
    int16_t ranges[4];     // axis 1 minimum, maximum, axis 2 minimum, maximum
    uint8_t flags[2];      // option flags: compatibility bits 0 and 1
};
static_assert(sizeof(MultmastSettings) == 274);

inline constexpr int32_t kMultmastSettingsPreference = 50;
inline constexpr int32_t kMultmastLineLimit = 687;

void initMultmastDefaults(MultmastSettings& settings);

// The description's text from the blank lines on (the ">>>> Primary" lines are written while the
// ids are drawn): two empty lines, the opening banner, the description, two empty lines and the
// closing banner.
std::string multmastDescriptionText(const MultmastRecord& description);

// Reads a description text into the record (zero-filled first) and the settings' option flags.
// Fresh ids are drawn for primaries whose FOND or NFNT id is 0. Faults: the log text, then 12010.
void parseMultmastDescription(std::string_view text, MultmastSettings& settings, MultmastRecord& description);

// The design pairs of the first bracketed group of the text: [[design value] ...], at most 8.
// Answers their number; design values are truncated to integers.
int32_t parseDesignPairs(std::string_view text, int32_t depth, int16_t designs[8], float values[8]);
