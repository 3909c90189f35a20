// Output file names: every file the program writes gets its name, extension and file type and
// creator codes from one table indexed by naming mode and file kind. Mode 6 is the platform's
// default mode, 0; mode 2 is the PC's 8.3 rule, modes 1 and 3 the two other platforms'.
//
// A name made here is always a plain file name: '/', ':' and control characters of the base name
// become '_', and the result keeps at most 31 characters with its extension.
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

inline constexpr int32_t kNamingModeDefault = 6;
inline constexpr int32_t kFileKindDatabase = 8;
inline constexpr int32_t kFileKindBDF = 25;
inline constexpr int32_t kFileKindMultmastSuitcase = 21;
inline constexpr int32_t kOutputNameLimit = 31;

// name receives at most 31 characters and a zero (a buffer of 256 bytes); type and creator the
// kind's codes, 0 for a kind without an entry. Any of the outputs may be null.
void makeOutputFileName(const char* base, int32_t mode, int32_t kind, char* name, uint32_t* type,
                        uint32_t* creator);
// The PC rule (mode 2): blanks and controls removed; a name longer than 8 characters becomes its
// first four (a leading "NEW" as "N" and the three after it) and, while shorter than 8, the
// abbreviation or the first letter of each word (capitals from position 4 on start words); then
// padded with "_" to 8, cut there, the kind's extension added, all upper-cased.
void makePCFileName(const char* base, int32_t kind, char* name, uint32_t* type, uint32_t* creator);
// The 5:3:3 rule: a leading "ITC-" skipped, the first character kept, then up to "." or the end
// blanks and hyphens dropped, each capital A-Z starting a part of three characters, the first
// part allowed four after its first character. name holds at least as many bytes as the font name.
void makeShortFontFileName(const char* fontName, char* name);
// out (256 bytes) := name, changed until no file of that name is in folder (null: the default
// folder): a name shorter than 31 characters gets "$" appended, one of 31 becomes "$" and its
// first 30. When that comes back to a name already tried, -48 is raised (out then holds name).
void makeUniqueFileName(const char* name, ObjRef folder, char* out);
// Makes the font's name (tag 150) agree with its family (tag 20) and style (tag 166) names.
void reconcileFontNameParts(ObjRef font);
