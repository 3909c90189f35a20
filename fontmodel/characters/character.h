// Characters: tagged dictionaries of one glyph's values (code, advance width, outline or bitmap,
// paint style, hints, cached bounds), kept in a font's character table and referring back to
// their font. GenericCharacter is the base; OutlineCharacter holds an outline (a CompPath whose
// members are contours and references to other characters); GuidesCharacter adds guide lines,
// BackgroundCharacter a list of template bitmaps, BitmapCharacter holds pixels.
//
// Cached bounds. A character's tag 3 holds its outline's bounds while bit 0 of its tag 4 is set:
// characterBounds computes and caches them; every change of the outline (announced with the
// outline tag's name) and every transform clears the bit.
#pragma once
#include "runtime/core/object.h"
#include "fontmodel/selectors.h"

// A new character of the class (GenericCharacter or a subclass) for code in font.
inline ObjRef newCharacter(ClassId id, int32_t code, ObjRef font) {
    return sendClass(sel::GenericCharacter::NewCharacter, id, code, font);
}

// The outline (tag 156), style (tag 165) and hint set (tag 131) of an outline character.
struct OutlineCharacterParts {
    ObjRef outline{};
    ObjRef style{};
    ObjRef hints{};
};
// newCharacter of an OutlineCharacter, with the parts it holds as it was made (held by the
// character, not retained; null where the character has none of the part's kind).
ObjRef newOutlineCharacter(int32_t code, ObjRef font, OutlineCharacterParts& parts);

// False for null; true when the outline has a member, or when the width differs from the em of
// font (the character's own font when font is null).
bool isCharacterUsed(ObjRef character, ObjRef font);
// The character's bounds under the cache rule; rectOut may be null.
void characterBounds(ObjRef character, FixedRect* rectOut);
// Unites the bounds of the characters with first <= code < last; answers how many there were.
int32_t unionCharacterBounds(ObjRef font, FixedRect* rectOut, int32_t first, int32_t last);
// Unites the bounds of every used character, stores them under the font's tag 3 and answers the
// highest used code (0 when none); countOut (may be null) gets the number of used characters.
int32_t fontBounds(ObjRef font, FixedRect* rectOut, int32_t* countOut);
// The bounding-box service of the interpreter: the path's bounds as drawn.
void epsPathBounds(ObjRef ignored, ObjRef path, FixedRect* rectOut);

// The outline (tag 156) when it is a composite path, else null.
ObjRef characterOutline(ObjRef character);
// The font of the character (tag 128), or null.
ObjRef characterFont(ObjRef character);
