// Paint styles. NonStyle is the base and draws nothing; ZibStyle is the style of every outline
// character: fill mode, line cap and join and the stroke bit in tag 127, the gray levels in tags
// 22 and 142, the stroke width in tag 164 (-1.0 leaves the device's width alone). The drawing
// slots are filled by the drawing code.
#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/dict.h"
#include "fontmodel/selectors.h"

namespace {

void styleInitialize(SelectorValue, ObjRef self) {
    putLong(self, tag::StateFlags, kTagKeep, 0);
    putFixed(self, tag::FillGray, kTagKeep, 0);
    putFixed(self, tag::StrokeGray, kTagKeep, 0);
    putFixed(self, tag::StrokeWidth, kTagKeep, 0);
}

ObjRef styleNewStyle(SelectorValue, ClassId id, int32_t fillMode, Fixed fillGray, bool stroke, Fixed strokeGray,
                     int32_t lineJoin, int32_t lineCap, Fixed strokeWidth) {
    NewObject style(dictNew(sel::Object::New.value, id));
    if (!style) return kNullObject;
    send(sel::Object::Initialize, style.get());
    const int32_t flags = (fillMode & 3) | (stroke ? 0x40 : 0) | ((lineJoin & 3) << 4) | ((lineCap & 3) << 2);
    putLong(style.get(), tag::StateFlags, 0, flags);
    putFixed(style.get(), tag::StrokeWidth, 0, strokeWidth);
    putFixed(style.get(), tag::FillGray, 0, fillGray);
    putFixed(style.get(), tag::StrokeGray, 0, strokeGray);
    return style.take();
}

ObjRef styleNew(SelectorValue, ClassId id) {
    return sendClass(sel::ZibStyle::NewStyle, id, 0, 0, false, 0, 0, 0, 0);
}

void styleCharacterBounds(SelectorValue, ObjRef, ObjRef character, FixedRect* rectOut) {
    characterBounds(character, rectOut);
}

}  // namespace

void registerClass_NonStyle(ClassBuilder& b) {
    b.returnsZero(sel::NonStyle::DrawPath).returnsZero(sel::NonStyle::DrawOutline);
}

void registerClass_ZibStyle(ClassBuilder& b) {
    b.method(sel::Object::Initialize, &styleInitialize)
        .method(sel::Object::New, &styleNew)
        .method(sel::ZibStyle::NewStyle, &styleNewStyle)
        .method(sel::ZibStyle::CharacterBounds, &styleCharacterBounds)
        .returnsZero(sel::ZibStyle::FrameCharacter)
        .returnsZero(sel::ZibStyle::DrawCharacter);
}
