// Fuzz entry point over automatic hinting and the TrueType instructions made from the hints:
// the bytes are characters of contours on a 16 by 16 grid of 8-unit steps in a font of em 125
// (so edges coincide, stems pair up across contours and segments fall below the minimum
// length), hinted one by one or in a font pass, then turned into glyphs, control values and
// programs. Any input ends normally or with a clean failure, never a crash or a hang, and every
// glyph and program made is well formed.
//
// Bytes: the first holds the hint settings' kinds (bits 0-2: stems, serifs, diagonals), user
// zones instead of automatic ones (bit 3), a font pass with two sweeps instead of character by
// character (bit 4), instructions without hints (bit 5) and a second, refresh pass (bit 6).
// Then each byte is a point (high nibble x, low nibble y), except 0xFF, which closes the
// contour, 0xFE, which makes the next three points one cubic segment, and 0xFD, which starts the
// next character.
#include "app/startup.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/autohint.h"
#include "hinting/model/hintset.h"
#include "hinting/model/operations.h"
#include "hinting/model/zones.h"
#include "hinting/truetype/glyphbuild.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

#include <cstdlib>
#include <vector>

namespace {

Fixed gridValue(uint8_t nibble) { return fixedFromInt(8 * nibble); }

// Aborts unless the glyph's contour ends rise and stay within its points, and the program's
// byte count is what it holds.
void checkGlyph(const TrueTypeGlyph& glyph, ObjRef program) {
    int32_t previous = -1;
    for (uint16_t end : glyph.contourEnds) {
        if (static_cast<int32_t>(end) <= previous || end >= glyph.points.size()) std::abort();
        previous = end;
    }
    if (program != kNullObject && programBytes(program).size() != programByteCount(program)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    startRuntime();
    const uint8_t mode = data[0];
    tryWithFailureFrame([&] {
        Retained font(sendClass(sel::Object::New, cls::OutlineFont));
        putLong(font.get(), tag::HintSettings, 0, (kDefaultHintSettings & ~0x7) | (mode & 0x7));
        if (mode & 0x8) {
            ObjRef zones = fontZones(font.get());
            send(sel::BlueZone::SetFlags, zones, kZonesUserDefined);
            BlueZoneRecord base{kZoneBaseline, fixedFromInt(-2), fixedFromInt(0)};
            BlueZoneRecord top{kZoneTop, fixedFromInt(88), fixedFromInt(92)};
            insertBlueZone(zones, &base);
            insertBlueZone(zones, &top);
        }
        std::vector<ObjRef> characters;
        int32_t code = 'A';
        ObjRef character = kNullObject;
        ObjRef path = kNullObject;
        auto close = [&] {
            if (path == kNullObject) return;
            send(sel::GenericPath::SetClosed, path, true);
            send(sel::GenericPath::Normalize, path);
            path = kNullObject;
        };
        for (size_t i = 1; i < size; ++i) {
            const uint8_t b = data[i];
            if (b == 0xFD) {
                close();
                character = kNullObject;
                ++code;
                continue;
            }
            if (b == 0xFF) {
                close();
                continue;
            }
            if (character == kNullObject) {
                character = send(sel::GenericFont::CharacterForCode, font.get(), code, nullptr, true);
                characters.push_back(character);
            }
            if (b == 0xFE) {
                if (path == kNullObject || i + 3 >= size) break;
                const uint8_t c1 = data[i + 1], c2 = data[i + 2], end = data[i + 3];
                i += 3;
                send(sel::CubicPath::AddCurveTo, path, gridValue(c1 >> 4), gridValue(c1 & 15), gridValue(c2 >> 4),
                     gridValue(c2 & 15), gridValue(end >> 4), gridValue(end & 15));
                continue;
            }
            if (path == kNullObject) {
                NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
                send(sel::PointArray::AddCornerPoint, fresh.get(), gridValue(b >> 4), gridValue(b & 15));
                send(sel::Atom::Append, compositeMembers(characterOutline(character)), fresh.get());
                path = fresh.take();
            } else {
                send(sel::PointArray::AddLineTo, path, gridValue(b >> 4), gridValue(b & 15));
            }
        }
        close();
        if (mode & 0x10) {
            autoHintFont(font.get(), kAutoHintTwoSweeps);
        } else {
            for (ObjRef ch : characters) autoHintCharacter(ch);
        }
        if (mode & 0x40) autoHintFont(font.get(), kAutoHintRefresh);

        TrueTypeWriterState state;
        state.font = font.get();
        state.instructionOptions = (mode & 0x20) ? 0x2 : 0x3;
        buildControlValues(state);
        Retained fpgm(newFontProgram(state));
        Retained prep(newControlValueProgram(state));
        for (ObjRef ch : characters) {
            TrueTypeGlyph glyph;
            if (!buildTrueTypeGlyph(ch, state, glyph)) continue;
            Retained program(newGlyphProgram(glyph, ch, state));
            checkGlyph(glyph, program.get());
        }
    });
    return 0;
}
