// Font blending: a third font made from two open fonts. Every character of the destination gets
// the outline, width and stroke width interpolated between the two sources' characters, and every
// kerning pair its interpolated amount, by a factor p = percentage / 100 (-100 % to 200 %, so
// values outside 0 to 100 % extrapolate). Characters that cannot be blended are reported in the
// diagnostic log; the first problem is raised after the whole run.
//
// The settings (preference record 48), little-endian, 10 bytes: percentage (16.16, 0), make the
// outlines compatible (byte, 4), normalise first (byte, 5), match characters by glyph name
// (byte, 6), padding (7), which characters (i16, 8: 17 all of the first source, 18 those selected
// in the destination's font window).
//
// The font list (a FontListArray sorted by name) holds {name, open font or font file, code}: code
// 0 while no pop-up has chosen the entry, else the pop-up's item (4, 5 or 16), negated for a file.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kBlendDialog = 132;
inline constexpr int32_t kBlendSettingsSize = 10;
inline constexpr int32_t kBlendAllCharacters = 17;
inline constexpr int32_t kBlendSelectedCharacters = 18;

struct BlendSettings {
    Fixed percentage;
    bool makeCompatible;
    bool normalise;
    bool byGlyphName;
    int16_t characters;
};
BlendSettings readBlendSettings(const uint8_t* record);
void writeBlendSettings(uint8_t* record, const BlendSettings& settings);
// 50 %, the three options on, all characters.
void initBlendFontsDefaults(uint8_t* record);

// What the run keeps: the settings, the object changes are reported to, the first non-zero
// status of a character, and whether a character was reported in the log.
struct BlendContext {
    BlendSettings settings;
    ObjRef changeTarget;
    int32_t status;
    bool reported;
    ObjRef firstFont, secondFont;
    // The settings record the dialog's values go back to, and whether the run's dialog
    // description is still open.
    uint8_t* settingsRecord = nullptr;
    bool described = false;
    // The font list the dialog chooses from (the dialog's hook data is the context).
    ObjRef fontList = kNullObject;
};

// Describes and runs the blend dialog over the font list with the settings record (reset to the
// defaults unless keep is set), then blends; raises the first character status afterwards.
void runBlendFontsDialog(ObjRef fontList, uint8_t* settings, bool keep);
// The dialog and the blend (the description begun by runBlendFontsDialog).
void runFontBlend(BlendContext& context);
// Blends two fonts into a third (which exists) as the dialog's OK does; selection, when given,
// lists the destination's characters to blend (by their codes), else every character of the first
// source is blended.
void blendFonts(ObjRef first, ObjRef second, ObjRef destination, ObjRef selection, BlendContext& context);
void blendCharacter(ObjRef first, ObjRef second, ObjRef destination, BlendContext& context);
// 0, or 11509 when a reference's character has no name in the destination (the code is kept);
// 11506 when the second outline has fewer members, 11508 when a path has fewer nodes.
int32_t blendCharacterOutlines(ObjRef first, ObjRef second, ObjRef destination, BlendContext& context);
void recordBlendGroup(ObjRef first, ObjRef second, ObjRef destination);
bool isBlendGroupRecorded(ObjRef first, ObjRef second, ObjRef destination);
// a + (b - a) * p with p a 16.16 factor: 64 bits, rounded down as fixedMul rounds, saturated.
Fixed blendFixed(Fixed a, Fixed b, Fixed p);

// The fonts the last run chose (first source, second source, destination), for the next dialog.
ObjRef previousBlendChoice(int32_t which);
void forgetBlendChoices();
