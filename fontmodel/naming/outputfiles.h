// Output files: the generate settings that choose their names and line ends, the names generated
// fonts give their glyphs in PostScript programs, and the temporaries every writer fills and then
// puts in place of its target in one step, so that a failed write never leaves a partial file.
#pragma once
#include <cstdint>
#include <type_traits>

#include "runtime/core/object.h"
#include "runtime/core/preferencenumbers.h"

// ---- Names in PostScript programs ----

inline constexpr int32_t kPSNameCapacity = 128;

// Writes into out (kPSNameCapacity bytes) the name as it may stand after "/" in a PostScript
// program: the name itself when it has 1 to 127 characters, all in 33..126 and none of the
// delimiters ( ) < > [ ] { } / %; else "c<outputCode>". Answers whether the name was kept.
bool psSafeName(const char* name, int32_t outputCode, char* out);

// ---- Output files ----

// The generate settings, stored as preference 45: 27 bytes, multi-byte fields little-endian.
struct GenerateSettings {
    int16_t mode = 4;  // 4 standard page, 5 custom page
    int16_t platform = 1;  // 1 PC, 2 Macintosh, 3 and 4 the two other platforms
    int16_t encodingItem = 1;
    int16_t format = 3;  // 3 Type 1, 4 Type 3, 5 TrueType
    int16_t bitmapKind = 5;
    int16_t ttOption1 = 2, ttOption2 = 2;
    uint8_t writeAFM = 0, writePFM = 1, writeInf = 0;
    uint8_t ttCheck4 = 1, ttCheck9 = 0, ttCheck10 = 0, ttCheck5 = 1, ttCheck6 = 0;
    uint8_t psOption24 = 1, psOption25 = 0, psOption26 = 0, psOption27 = 1;
    uint8_t replaceFiles = 0;
};
inline constexpr int32_t kGenerateSettingsSize = 27;

// Writes the defaults into a stored record (27 bytes).
void setDefaultGenerateSettings(uint8_t* record);
// The stored settings (preference 45) read from their bytes.
GenerateSettings generateSettings();
void readGenerateSettings(const uint8_t* record, GenerateSettings& out);
void writeGenerateSettings(const GenerateSettings& settings, uint8_t* record);
// The naming mode of a platform of the settings: 1 -> 2, 2 -> 0, 3 -> 1, 4 -> 3, else 6.
int32_t namingModeForPlatform(int32_t platform);

// The folder generated files go to in place of the document's (null: the document's).
// Counted; tests set it, the generate settings will.
void setChosenOutputFolder(ObjRef folder);
ObjRef chosenOutputFolder();

// A new file object (count 0) for a generated file of kind: named from base (or, null or empty,
// the font's name, tag 150) by the naming mode of the generate settings' platform (which also sets
// the line ends of text), kind 1 as 23 when their psOption26 is set, kind 25 with the number in
// its name; in the chosen folder or else the folder of the document's file (document tag 21),
// made unique there unless the settings replace files (the program's default folder when there
// is neither). The object answered is a temporary file beside that target, created on disk with the
// kind's type and creator: the writer writes it and then commits it (commitOutputFile), which puts
// it in place of the target in one atomic step, resources included, or discards it
// (discardOutputFile) on a failure, so a failed write never leaves a partial file. File-system
// failures are raised once the file object is gone.
ObjRef createOutputFile(ObjRef font, const char* base, int32_t kind, int32_t number);
// The same for a target file chosen elsewhere (a save dialog): a new temporary (count 0) beside
// target, created with the type and creator, that commitOutputFile puts in place of target.
ObjRef createOutputFileReplacing(ObjRef target, uint32_t type, uint32_t creator);
// Puts the temporary in place of its target (the temporary's name is gone afterwards).
void commitOutputFile(ObjRef temporary);
// Deletes the temporary (nothing when it was committed or is not one).
void discardOutputFile(ObjRef temporary);
// Writes a file of createOutputFile through a file stream: write(stream, data) fills it, then the
// stream is closed and the file committed; on a failure the stream is closed, the temporary
// discarded (a file of the target's name stays as it was) and the failure raised again.
void writeOutputFileStream(ObjRef file, void (*write)(ObjRef stream, void* data), void* data);
template <typename Write>
void writeOutputFileStream(ObjRef file, Write&& write) {
    writeOutputFileStream(
        file, [](ObjRef stream, void* data) { (*static_cast<std::remove_reference_t<Write>*>(data))(stream); },
        &write);
}
// The name the committed file will have (256 bytes).
void outputFileTargetName(ObjRef temporary, char* name);
