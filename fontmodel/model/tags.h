// The tag numbers of fonts, characters and styles are tag::NAME (runtime/tags.h, generated from
// the tag names); the numbers are data (stored in every entry, named in change notices and
// database files). Here the bits of the font model's flag words and the tags of a document's
// parts.
#pragma once
#include <cstdint>

#include "runtime/tags.h"

// Bits of the tag-4 cache word of fonts and characters.
inline constexpr int32_t kBoundsValid = 1;
// Bit of a character's tag 127 while it is being stored into its font.
inline constexpr int32_t kBeingStored = 0x20;

// The tags of a font database document's parts (ZibDoc, fontmodel/document/zibdoc.h).
namespace doctag {
inline constexpr int32_t BackgroundFont = 1;
inline constexpr int32_t BitmapFonts = 5;
inline constexpr int32_t Stamp = 6;
inline constexpr int32_t DocumentManager = 16;
inline constexpr int32_t File = 21;
inline constexpr int32_t Flags = 127;
inline constexpr int32_t Font = 128;
inline constexpr int32_t Setting129 = 129;
inline constexpr int32_t BlendGroups = 133;
inline constexpr int32_t GuidesCharacter = 136;
inline constexpr int32_t LeftKernEquivalences = 137;
inline constexpr int32_t RightKernEquivalences = 138;
inline constexpr int32_t Text = 146;
inline constexpr int32_t MetricEquivalences = 147;
inline constexpr int32_t Dictionary148 = 148;
inline constexpr int32_t MultipleMaster = 149;
inline constexpr int32_t Value157 = 157;
inline constexpr int32_t ScratchStream = 161;
inline constexpr int32_t MoreBitmapFonts = 162;
inline constexpr int32_t FileBeingWritten = 168;
inline constexpr int32_t ModelVersion = 179;
}  // namespace doctag
