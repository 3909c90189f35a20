// The tag numbers of fonts, characters and styles are tag::NAME (runtime/tags.h, generated from
// the tag names); the numbers are data (stored in every entry, named in change notices and
// database files). Here the bits of the font model's flag words.
#pragma once
#include <cstdint>

#include "runtime/tags.h"

// Bits of the tag-4 cache word of fonts and characters.
inline constexpr int32_t kBoundsValid = 1;
// Bit of a character's tag 127 while it is being stored into its font.
inline constexpr int32_t kBeingStored = 0x20;
