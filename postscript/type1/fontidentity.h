// What ties a font program to the font database it was read from: the digest of the glyphs stored
// beside a source's UniqueID, and the key of the hidden name mark the writer leaves in a program.
#pragma once
#include <cstdint>

#include "runtime/core/object.h"

// The hidden name mark's key starts at the text's length plus this.
inline constexpr int32_t kNameMarkKey = 0x5A;

// A digest of the font's glyphs (every character's width and outline, coordinates in thousandths
// of the em, so a font scaled to another em or re-encoded keeps it). The reader stores it beside a
// source's UniqueID (tag 185); the writer writes that UniqueID only while the digest still
// matches: a font whose glyphs changed must not share a UniqueID with its source.
uint32_t glyphDigest(ObjRef font);
