// Bitmap strikes out of Macintosh font files: the strikes ('NFNT', or 'FONT' of the same id when
// there is no 'NFNT') that the file's 'FOND' resources name are listed for the user, and each
// chosen strike becomes the bitmap font of its size in the document, or images on the template
// layer, one undoable command a character.
//
// A strike record is checked against its resource before anything is read from it: the header's
// 26 bytes, first <= last, a height and row width that are not negative, the whole record (image,
// location table and offset/width table, found by the layout) inside the resource, and the
// locations non-decreasing inside the image. A strike that fails raises -201 and imports nothing;
// the strikes before it stay.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fontfiles/bitmap/bitmapimport.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/core/object.h"

inline constexpr int32_t kStrikeHeaderSize = 26;

// A strike record, checked.
struct StrikeRecordView {
    int16_t fontType, firstChar, lastChar, widMax, kernMax, nDescent, fRectWidth, fRectHeight, owTLoc, ascent,
        descent, leading, rowWords;
    TbxByteCursor image;      // rowWords * 2 * fRectHeight bytes
    TbxByteCursor locations;  // lastChar - firstChar + 3 words
    TbxByteCursor widths;     // as many words
    int32_t location(int32_t index) { return locations.part(size_t(index) * 2, 2).u16be(); }
    int16_t widthEntry(int32_t index) { return static_cast<int16_t>(widths.part(size_t(index) * 2, 2).u16be()); }
    bool pixel(int32_t column, int32_t row) {
        const size_t rowBytes = size_t(rowWords) * 2;
        const uint8_t byte = image.part(size_t(row) * rowBytes + size_t(column) / 8, 1).u8();
        return (byte & (0x80 >> (column % 8))) != 0;
    }
};
// False for a record that is cut short or inconsistent.
bool readStrikeRecord(const uint8_t* data, size_t size, StrikeRecordView& out);

// A strike listed for the user.
struct StrikeChoice {
    uint32_t type;
    int16_t id;
    int16_t size;
    std::string name;
};
// The strikes the 'FOND' resource names, added to the list: size 0 and entries without an 'NFNT'
// or 'FONT' of their id (hasResource) skipped, a strike already listed skipped. The name comes
// from the family's style table ("%s %3d") or else "%s %s #%d %3d" with the family name.
void nameStrikesOfFamily(const uint8_t* data, size_t size, const char* familyName,
                         bool (*hasResource)(uint32_t type, int16_t id, void* context), void* context,
                         std::vector<StrikeChoice>& list);

// Imports the strike record into the document (BitmapImportFlags): into its bitmap font of
// pointSize, and onto the template layer scaled by the outline font's em over the strike's ascent
// plus descent. Raises -201 for a damaged record, and for a template import of a strike whose
// ascent plus descent is not positive.
void importStrikeData(const uint8_t* data, size_t size, ObjRef document, int32_t pointSize, int32_t flags);

// Lists the strikes of the Macintosh font file (a host path) for the user and imports those
// chosen into the font's document (every selected entry of the list, in list order, or the one
// chosen) into its strikes, replacing what they hold; false when nothing was chosen. 12030 when
// the file names no strike; a strike that cannot be loaded is skipped and -108 raised after the
// others.
bool importBitmapStrikesFromResources(ObjRef font, const char* path);
