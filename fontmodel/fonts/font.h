// Fonts: tagged dictionaries of font-wide values plus a character table (font tag 12, an LODict
// from code to character). GenericFont is the base of OutlineFont and BitmapFont;
// BackgroundFont is a plain LODict of background characters keyed by code.
//
// Object::Initialize fills only absent values (tags 179 and 13 excepted), so it completes fonts
// read from files as well as new ones. The random parts of the creation values (the unique id
// and the family number) come from a generator that tests can seed.
#pragma once
#include "runtime/core/object.h"

inline constexpr int32_t kDefaultFontNameList = 103;

// Seeds the generator of UniqueId and FamilyNumber.
void seedFontRandom(uint32_t seed);

// The character table of a font, or null.
ObjRef fontCharacterTable(ObjRef font);
// The character under code, never creating one.
ObjRef characterForCode(ObjRef font, int32_t code);

// Recomputes the metrics of the bitmap fonts in the document's list under listTag from the
// document's outline font (document tag 128): ascent and descent scaled to each size, line gap,
// bounds and largest ascent and descent of the bitmaps.
void recomputeBitmapFontMetrics(ObjRef document, int32_t listTag);

// GenericFont::Reencode.
void fontReencode(SelectorValue, ObjRef self, ObjRef recodeMap, int32_t encodingSlot);

// Name lists (font tag 153, an OidArray of strings).
void mergeNames(ObjRef target, ObjRef list, const char* text);
bool listContainsName(ObjRef list, ObjRef name);
