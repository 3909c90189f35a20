// How the path code finds the characters that character references draw.
//
// A reference names a character of a font by code. The font model fills this table at start-up;
// until then the defaults read the tagged values directly: the font's character table (font tag
// 12, an LODict from code to character), the character's outline (character tag 156, a composite
// path) and its font (character tag 128). A character without an outline counts as missing.
#pragma once
#include "runtime/core/object.h"
#include "runtime/tags.h"


struct CharacterLookup {
    // The character of the font with exactly this code, or null.
    ObjRef (*characterForCode)(ObjRef font, int32_t code);
    // The character's outline (a composite path), or null.
    ObjRef (*outlineOf)(ObjRef character);
    // The font that holds the character, or null.
    ObjRef (*fontOf)(ObjRef character);
    // The character's bounds (its cached bounds once the font model keeps them).
    void (*characterBounds)(ObjRef character, FixedRect& out);
    // Makes the directions and start points of the character's outline canonical (reverse: then
    // reverses them all), storing a changed outline back. The default leaves the character as it is.
    void (*correctCharacterDirections)(ObjRef character, bool reverse);
    // Tells the character's document that its outline changed in place (the master repair). The
    // default tells nobody.
    void (*reportCharacterChanged)(ObjRef character);
};

CharacterLookup& characterLookup();

// The outline a reference to code in font draws: null when the font has no such character or the
// character has no outline.
ObjRef referencedOutline(ObjRef font, int32_t code);
