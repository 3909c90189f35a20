// The font model's answers to the path code's character look-up: characters by code through the
// font's table, and bounds under the characters' cache rule. Objects that are not the font
// model's own (plain tagged dictionaries) are read by their tags.
#include "fontmodel/blending/fontwindows.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/edits/charedits.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/charlookup.h"
#include "fontmodel/selectors.h"

namespace {

ObjRef lookupCharacter(ObjRef font, int32_t code) {
    if (font == kNullObject || !isKindOf(font, cls::TagDict)) return kNullObject;
    return characterForCode(font, code);
}

ObjRef lookupOutline(ObjRef character) {
    if (character == kNullObject || !isKindOf(character, cls::TagDict)) return kNullObject;
    return characterOutline(character);
}

ObjRef lookupFont(ObjRef character) {
    if (character == kNullObject || !isKindOf(character, cls::TagDict)) return kNullObject;
    return characterFont(character);
}

void lookupBounds(ObjRef character, FixedRect& out) {
    out = emptyFixedRect;
    if (character != kNullObject && isKindOf(character, cls::GenericCharacter)) {
        characterBounds(character, &out);
        return;
    }
    const ObjRef outline = lookupOutline(character);
    if (outline != kNullObject) pathBounds(outline, out);
}

// The change goes where the font window's changes go, marking the character changed.
void reportCharacterChanged(ObjRef character) {
    const ObjRef target = fontWindowServices().changeTargetOf(lookupFont(character));
    if (target != kNullObject)
        send(sel::ZibDocMan::ApplyChange, target, character, getTagName(tag::Outline), int32_t{2});
}

}  // namespace

void installFontModelServices() {
    characterLookup() =
        CharacterLookup{&lookupCharacter, &lookupOutline, &lookupFont, &lookupBounds, &correctCharacterDirections,
                        &reportCharacterChanged};
    installUnitScaling();
}
