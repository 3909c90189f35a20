// Tag numbers of the font model's tagged dictionaries: fonts, characters and styles. The numbers
// are data (stored in every entry, named in change notices and database files); the names here
// only serve the code.
#pragma once
#include <cstdint>

namespace fonttag {
inline constexpr int32_t Ascent = 0;
inline constexpr int32_t Bounds = 3;
inline constexpr int32_t CacheFlags = 4;
inline constexpr int32_t TemplateScale = 8;
inline constexpr int32_t Characters = 12;
inline constexpr int32_t CharacterClass = 13;
inline constexpr int32_t HintValues = 14;
inline constexpr int32_t Descent = 15;
inline constexpr int32_t Document = 17;
inline constexpr int32_t UnitsPerEm = 18;
inline constexpr int32_t Encoding = 19;
inline constexpr int32_t FamilyName = 20;
inline constexpr int32_t FontInfo = 23;
inline constexpr int32_t StateFlags = 127;
inline constexpr int32_t HintSettings = 130;
inline constexpr int32_t BitmapCodeCount = 132;
inline constexpr int32_t ItalicAngle = 134;
inline constexpr int32_t KerningTable = 139;
inline constexpr int32_t LineGap = 140;
inline constexpr int32_t MaxAscent = 143;
inline constexpr int32_t CodeCount = 144;
inline constexpr int32_t MaxDescent = 145;
inline constexpr int32_t FontName = 150;
inline constexpr int32_t NotDefName = 151;
inline constexpr int32_t Copyright = 152;
inline constexpr int32_t NameList = 153;
inline constexpr int32_t SourceEncoding = 154;
inline constexpr int32_t StrokeWidth = 164;
inline constexpr int32_t StyleName = 166;
inline constexpr int32_t UnderlinePosition = 171;
inline constexpr int32_t UnderlineThickness = 172;
inline constexpr int32_t UniqueId = 174;
inline constexpr int32_t FamilyNumber = 175;
inline constexpr int32_t UserUnitsPerEm = 176;
inline constexpr int32_t HorizontalStems = 177;
inline constexpr int32_t VerticalStems = 178;
inline constexpr int32_t ModelVersion = 179;
inline constexpr int32_t Weight = 182;
inline constexpr int32_t BlueZones = 186;
}  // namespace fonttag

namespace chartag {
inline constexpr int32_t Origin = 2;
inline constexpr int32_t Bounds = 3;
inline constexpr int32_t CacheFlags = 4;
inline constexpr int32_t Pixels = 7;  // a bitmap; a background character's list of bitmaps
inline constexpr int32_t Code = 10;
inline constexpr int32_t StateFlags = 127;
inline constexpr int32_t OwnerFont = 128;
inline constexpr int32_t Hints = 131;
inline constexpr int32_t Guides = 135;
inline constexpr int32_t Outline = 156;
inline constexpr int32_t Style = 165;
inline constexpr int32_t Unicode = 173;
inline constexpr int32_t ModelVersion = 179;
inline constexpr int32_t HorizontalOffset = 181;
inline constexpr int32_t Width = 184;
}  // namespace chartag

namespace styletag {
inline constexpr int32_t StyleFlags = 127;
inline constexpr int32_t FillGray = 22;
inline constexpr int32_t StrokeGray = 142;
inline constexpr int32_t StrokeWidth = 164;
}  // namespace styletag

// Bits of the tag-4 cache word of fonts and characters.
inline constexpr int32_t kBoundsValid = 1;
// Bit of a character's tag 127 while it is being stored into its font.
inline constexpr int32_t kBeingStored = 0x20;
