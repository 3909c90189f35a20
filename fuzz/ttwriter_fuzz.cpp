// Fuzz entry point over the TrueType writer: the bytes make a small font of the database
// (characters of contours on a 16 by 16 grid, references between characters, widths, kerning,
// the em) that is written into memory under flags the bytes choose. Any input ends with a font
// or a clean failure, never a crash or a hang, and every font made has a sound directory: its
// records sorted and inside the file, its tables on 4 bytes, its sum 0xB1B0AFBA.
//
// Bytes: the first chooses the flags (bits 0-3 the hinting bits, bit 4 the symbol font, bit 5
// the Macintosh order left out, bit 6 the ascent kept, bit 7 the Macintosh packaging instead of
// the PC's); the second the user em (times 50: 0 keeps 1000, 1 is below the format's range).
// Then 0xFD CODE WIDTH starts a character, 0xFC CODE XY S refers to a character (offset nibbles
// times 40 units, S odd: scaled by a half), 0xFB LEFT RIGHT AMOUNT adds a kerning pair, 0xFF
// closes the contour, 0xFE makes the next three points one cubic segment, and any other byte is
// a point (high nibble x, low nibble y, 64 units a step).
#include "app/startup.h"
#include "fontfiles/truetype/sfntbytes.h"
#include "fontfiles/truetype/ttwriter.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "platform/base/tbxbytecursor.h"
#include "fontmodel/selectors.h"

#include <cstdlib>
#include <vector>

namespace {

// Font units (1000 to the em) to the internal em of 125.
Fixed units(int32_t v) { return fixedFromInt(v) / 8; }

void checkFont(const std::vector<uint8_t>& file) {
    TbxByteCursor in(file.data(), file.size());
    in.u32be();
    const uint16_t tables = in.u16be();
    in.skip(6);
    uint32_t previous = 0;
    for (uint16_t i = 0; i < tables; ++i) {
        const uint32_t tag = in.u32be();
        in.u32be();
        const uint32_t offset = in.u32be(), length = in.u32be();
        if (in.failed() || (i > 0 && tag <= previous) || offset % 4 != 0 || length == 0 ||
            offset > file.size() || length > file.size() - offset)
            std::abort();
        previous = tag;
    }
    if (sfntChecksum(file.data(), file.size()) != 0xB1B0AFBAu) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    startRuntime();
    const uint8_t mode = data[0];
    uint32_t flags = 0x40 | (mode & 0xF);
    if (mode & 0x10) flags |= 0x400;
    if (mode & 0x20) flags |= 0x80;
    if (mode & 0x40) flags |= 0x100;
    if (mode & 0x80) flags &= ~0x40u;
    const int32_t savedCurrent = getCurrentEncoding();
    tryWithFailureFrame([&] {
        Retained font(sendClass(sel::Object::New, cls::OutlineFont));
        putFixed(font.get(), tag::UnitsPerEm, 0, fixedFromInt(125));
        send(sel::Object::SetLong, font.get(), tag::UserUnitsPerEm, 0, data[1] == 0 ? 1000 : 50 * data[1]);
        putFixed(font.get(), tag::Ascent, 0, units(800));
        putFixed(font.get(), tag::Descent, 0, units(200));
        Retained encoding(copyEncodingVector(kStandardEncodingSlot));
        send(sel::Object::SetObject, font.get(), tag::Encoding, 0, encoding.get());
        setEncodingSlot(encoding.get(), kFontEncodingSlot);
        setCurrentEncodingSlot(kFontEncodingSlot);
        ObjRef character = kNullObject;
        ObjRef contour = kNullObject;
        auto point = [&](uint8_t b) { return std::pair{units(64 * (b >> 4)), units(64 * (b & 0xF))}; };
        for (size_t i = 2; i < size; ++i) {
            const uint8_t b = data[i];
            if (b == 0xFD && i + 2 < size) {
                character = send(sel::GenericFont::CharacterForCode, font.get(), int32_t{data[i + 1]}, nullptr, true);
                putFixed(character, tag::Width, 0, units(8 * data[i + 2]));
                contour = kNullObject;
                i += 2;
            } else if (b == 0xFC && i + 3 < size && character != kNullObject) {
                TransformRecord m = identityMatrix;
                if (data[i + 3] & 1) {
                    m.setFixed(kCoefA, kFixedOne / 2);
                    m.setFixed(kCoefD, kFixedOne / 2);
                }
                m.setFixed(kCoefTx, units(40 * (data[i + 2] >> 4)));
                m.setFixed(kCoefTy, units(40 * (data[i + 2] & 0xF) - 300));
                updateMatrixFlags(m, true);
                NewObject ref(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &m, int32_t{data[i + 1]}));
                send(sel::Atom::Append, compositeMembers(characterOutline(character)), ref.get());
                ref.take();
                i += 3;
            } else if (b == 0xFB && i + 3 < size) {
                ObjRef kerning = taggedObjectOf(font.get(), tag::KerningTable, cls::Kerning);
                send(sel::Kerning::SetKernValue, kerning, int32_t{data[i + 1]}, int32_t{data[i + 2]},
                     units(static_cast<int8_t>(data[i + 3])));
                i += 3;
            } else if (b == 0xFF) {
                if (contour != kNullObject) send(sel::GenericPath::SetClosed, contour, true);
                contour = kNullObject;
            } else if (character != kNullObject) {
                const bool cubic = b == 0xFE && i + 3 < size;
                if (contour == kNullObject) {
                    NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
                    const auto [x, y] = point(cubic ? data[i + 1] : b);
                    send(sel::PointArray::AddCornerPoint, fresh.get(), x, y);
                    send(sel::Atom::Append, compositeMembers(characterOutline(character)), fresh.get());
                    contour = fresh.take();
                    if (!cubic) continue;
                }
                if (cubic) {
                    const auto [x1, y1] = point(data[i + 1]);
                    const auto [x2, y2] = point(data[i + 2]);
                    const auto [x3, y3] = point(data[i + 3]);
                    send(sel::CubicPath::AddCurveTo, contour, x1, y1, x2, y2, x3, y3);
                    i += 3;
                } else {
                    const auto [x, y] = point(b);
                    send(sel::PointArray::AddLineTo, contour, x, y);
                }
            }
        }
        TrueTypeWriterState state;
        writeTrueTypeFont(font.get(), flags, state);
        checkFont(state.output);
    });
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setCurrentEncodingSlot(savedCurrent);
    return 0;
}
