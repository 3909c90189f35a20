// The font model's answers to the path code's character look-up: characters by code through the
// font's table, and bounds under the characters' cache rule. Objects that are not the font
// model's own (plain tagged dictionaries) are read by their tags. And the stand-ins of the font
// windows until the editor windows fill that table.
#include "fontmodel/services.h"

#include <vector>

#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/fontwindows.h"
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

FontWindowServices& fontWindowServices() {
    // Process-wide seam, filled at start-up.
    static FontWindowServices services{
        [](ObjRef) { return kNullObject; },
        [](ObjRef font) {
            const ObjRef document = tagObject(font, tag::Document);
            return document == kNullObject ? kNullObject : tagObject(document, doctag::DocumentManager);
        },
        [](ObjRef) {},
        [](ObjRef file) {
            // Kept open like a window would keep it.
            static std::vector<Retained>* opened = new std::vector<Retained>;
            Retained given(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
            const ObjRef font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given.get(), file);
            if (font == kNullObject) return kNullObject;
            const ObjRef document = tagObject(font, tag::Document);
            opened->push_back(Retained(document));
            release(document);  // the count OpenFile handed over
            return font;
        },
        []() {
            // Kept like a window would keep it.
            static std::vector<Retained>* made = new std::vector<Retained>;
            Retained document(sendClass(sel::Object::New, cls::ZibDoc));
            if (!document) return kNullObject;
            const ObjRef font = tagObject(document.get(), doctag::Font);
            made->push_back(std::move(document));
            return font;
        }};
    return services;
}

void installFontModelServices() {
    characterLookup() =
        CharacterLookup{&lookupCharacter, &lookupOutline, &lookupFont, &lookupBounds, &correctCharacterDirections,
                        &reportCharacterChanged};
    installUnitScaling();
}
