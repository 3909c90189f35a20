/*
 * Turns a character code into a proof label, and a text into 16-bit codes, by look-ups in the
 * encoding slots.
 */
#include "fontmodel/encodings/encodings.h"

#include "fontmodel/model/services.h"

int32_t formatCharacterLabel(int32_t code, char* buffer) {
    buffer[0] = '\0';
    if (modelServices().codeTranslationPreference()) code = translateCode(kFontEncodingSlot, kSmallFontEncodingSlot, code);
    if (code > 255) return code;
    modelServices().formatCodeLabel(code, buffer);
    return code;
}

void writeTextAsWideCodes(ObjRef stream, const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        // The byte is taken as unsigned, so 0xE9 looks up 233, not -23.
        const ObjRef name = glyphNameForCode(kReferenceEncodingSlot, static_cast<uint8_t>(*p));
        send(sel::Filter::WriteShort, stream, codeForGlyphName(name, kUnicodeEncodingSlot));
    }
}
