// Windows font libraries (.FON): a 16-bit Windows executable in the NE format whose resources are
// a font directory and one raster font (FNT) per size.
//
// The writer makes one library of a document's strikes, one raster font of FNT version 2.0 per
// point size, laid out as below: the MZ header and stub, the NE header at 0x80, the resource
// table at 0xC0, the resident and nonresident names, then the font directory, the fonts and a
// small fixed resource, each starting on a 16-byte boundary. Every number is little-endian.
//
// The reader follows the MZ header to the NE header and that to its resource table, takes the
// offsets and lengths of the font resources in units of the table's alignment shift, and reads
// raster fonts of version 2.0 and 3.0 (one bit a pixel); every byte it reads is checked against
// the font resource it belongs to, so a damaged library is refused (15000) or a damaged glyph
// left out, never read outside the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fontfiles/bitmap/bitmapimport.h"
#include "runtime/core/object.h"

// Writes the strikes of the point sizes (each at (points x 96 + 36) / 72 pixels) as one library
// named after the document's font (output kind 24). The file is written through a temporary and
// put in place at the end; any failure leaves no file and is raised again.
void writeWindowsFontLibrary(ObjRef document, const int16_t* sizes, int32_t count);

// The chooser of the fonts to import: a multiple-selection list (window template 10002, title
// index 6) of the names ("%s %7d", the face and its point size). It belongs to the application
// framework; until that exists the default cancels. selected receives one flag per name; false
// when the user cancelled.
struct WindowsFontChooser {
    bool (*run)(const std::vector<std::string>& names, int32_t windowTemplate, int32_t titleIndex,
                std::vector<bool>& selected);
};
WindowsFontChooser& windowsFontChooser();

// Imports the fonts the user picks from the library in file into the document (flags: the
// BitmapImportFlags), one undoable command per character. A file that is not a font library or
// is damaged raises 15000; fonts imported before a failure stay imported.
void importWindowsFontLibrary(ObjRef file, ObjRef document, int32_t flags);
// The same over the library's bytes.
void importWindowsFontLibraryBytes(const uint8_t* data, size_t size, ObjRef document, int32_t flags);

// ---- The raster fonts of a library, as read ----

struct FNTCharacterEntry {
    int32_t width = 0;   // pixels
    uint32_t offset = 0;  // of its columns, from the start of the resource
};

struct FNTFontRecord {
    int32_t version = 0;  // 0x200 or 0x300
    int32_t type = 0;
    int32_t points = 0;
    int32_t verticalResolution = 0;
    int32_t horizontalResolution = 0;
    int32_t ascent = 0;
    int32_t internalLeading = 0;
    int32_t pixelHeight = 0;
    int32_t first = 0, last = 0;
    int32_t bytesPerCharacter = 0;  // (width bytes - 1) / count
    std::string face;               // at most 31 bytes
    std::vector<FNTCharacterEntry> characters;  // first .. last
    const uint8_t* resource = nullptr;  // the resource's bytes (within the library's)
    size_t resourceSize = 0;

    int32_t count() const { return last - first + 1; }
    // The pixel size of the strike the font goes into: its points at its own vertical resolution
    // (96 dpi when it gives none).
    int32_t strikePixels() const;
    // The glyph of code as rows top first, (width + 7) / 8 bytes each, bit 7 leftmost; false for a
    // code outside first .. last or the character table (a record never read has none) or a glyph
    // whose columns lie outside the resource.
    bool glyphRows(int32_t code, std::vector<uint8_t>& rows, int32_t& width) const;
};

// The font resources of a library in table order (pointing into data); false, with fonts left
// empty, for a file that is not a font library or whose tables are damaged.
bool readWindowsFontLibrary(const uint8_t* data, size_t size, std::vector<FNTFontRecord>& fonts);
// The chooser's name of a font: the face and the point size in seven places.
std::string windowsFontEntryName(const FNTFontRecord& font);
