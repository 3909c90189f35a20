// The Windows font library reader: the library is read whole into memory and every byte of it is
// taken through a bounded cursor.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/fonlibrary.h"
#include "fontfiles/bitmap/strikerecord.h"
#include "fontfiles/bitmap/strikesizes.h"
#include "fontfiles/generate/generate.h"
#include "fontfiles/selectors.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/transform.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/stream.h"

namespace {

// Reading and importing are separate stages. importWindowsFontLibrary loads the file and hands its
// bytes to importWindowsFontLibraryBytes, which parses them into records, asks the chooser which
// to take and runs importFont on each chosen one; importFont then passes one code at a time to
// importFNTCharacter. A record holds its character table but only a pointer to the pixels, so the
// library's bytes must outlive the records, and glyphRows fetches a glyph when it is needed.
// Damage in a header or table therefore refuses the whole library before the chooser appears,
// while a glyph lying outside its resource is found during the import and skipped alone.
constexpr uint16_t kMZ = 0x5A4D;
constexpr uint16_t kNE = 0x454E;
constexpr uint16_t kFontType = 0x8008;
constexpr int32_t kChooserWindow = 10002;
constexpr int32_t kChooserTitle = 6;
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kProgressMessage = 11;
constexpr int32_t kMessageDifferentResolutions = 20;
constexpr int32_t kMessageVectorFont = 21;
constexpr int32_t kMessageKind = 16;
constexpr int32_t kFaceCapacity = 31;
constexpr uint32_t kLargestShift = 16;
constexpr int32_t kFNT2Table = 118, kFNT3Table = 148;
constexpr int64_t kWriterResolution = 96;  // the resolution of a font that gives none
constexpr uint32_t kFNT3ColourFlags = 0x20 | 0x40 | 0x80;

bool cancelChooser(const std::vector<std::string>&, int32_t, int32_t, std::vector<bool>&) { return false; }

// Process-wide seam, filled at start-up.
WindowsFontChooser gChooser{&cancelChooser};

// Reads the raster font in resource; false when its header or character table is damaged or it is
// not a one-bit raster font of version 2.0 or 3.0.
bool readFNTResource(TbxByteCursor resource, FNTFontRecord& font) {
    // Header fields are read through a copy, so the offsets given to resource.part below still
    // count from the start of the resource.
    TbxByteCursor r = resource;
    font.version = r.u16le();
    if (font.version != 0x200 && font.version != 0x300) return false;
    r.seek(66);
    font.type = r.u16le();
    // Signed 16-bit fields: 0x8000 and above turn negative, which the check below refuses for the
    // points and the pixel height, and which strikePixels treats as no resolution given.
    font.points = static_cast<int16_t>(r.u16le());
    font.verticalResolution = static_cast<int16_t>(r.u16le());
    font.horizontalResolution = static_cast<int16_t>(r.u16le());
    font.ascent = static_cast<int16_t>(r.u16le());
    font.internalLeading = static_cast<int16_t>(r.u16le());
    r.skip(10);
    font.pixelHeight = static_cast<int16_t>(r.u16le());
    r.skip(5);
    font.first = r.u8();
    font.last = r.u8();
    r.skip(2);
    const int32_t widthBytes = r.u16le();
    r.skip(4);
    const uint32_t faceOffset = r.u32le();
    // A strike's pixel size is a 16-bit value.
    if (r.failed() || font.first > font.last || font.points < 1 || font.strikePixels() > 0x7FFF || font.pixelHeight < 0)
        return false;
    // Undoes the writer's widthBytes, count * columns + 1: 224 characters of 2 byte columns store
    // 449, and 448 / 224 gives 2 again. The check above keeps the count at 1 or more.
    font.bytesPerCharacter = (widthBytes - 1) / font.count();
    if (font.version == 0x300) {
        // Version 3.0 has its flags where the 2.0 character table starts. The colour bits mark
        // glyphs with more than one bit a pixel, which glyphRows could not unpack.
        r.seek(kFNT2Table);
        if ((r.u32le() & kFNT3ColourFlags) != 0) return false;
    }
    const bool v3 = font.version == 0x300;
    const size_t entryBytes = v3 ? 6 : 4;
    // An entry is a 16-bit width followed by the glyph's offset, 16 bits in version 2.0 (4 bytes
    // an entry) and 32 bits in 3.0 (6 bytes). Taking the whole table as one part checks its extent
    // before the vector is sized.
    TbxByteCursor table = resource.part(v3 ? kFNT3Table : kFNT2Table, entryBytes * static_cast<size_t>(font.count()));
    if (table.failed() || r.failed()) return false;
    font.characters.resize(static_cast<size_t>(font.count()));
    for (FNTCharacterEntry& e : font.characters) {
        e.width = table.u16le();
        e.offset = v3 ? table.u32le() : table.u16le();
    }
    // The face is only shown in the list: a face outside the resource is an empty name.
    font.face.clear();
    // The length is cut to what the resource still holds, so a name near the end without a closing
    // zero is kept as far as it goes.
    if (faceOffset < resource.size()) {
        TbxByteCursor face = resource.part(faceOffset, std::min<size_t>(kFaceCapacity, resource.size() - faceOffset));
        while (face.remaining() > 0) {
            const uint8_t byte = face.u8();
            if (byte == 0) break;
            font.face += static_cast<char>(byte);
        }
    }
    font.resource = resource.data();
    font.resourceSize = resource.size();
    return true;
}

// The font resources of the library; false when it is not one or is damaged, the records read
// so far left in fonts.
bool readFontResources(const uint8_t* data, size_t size, std::vector<FNTFontRecord>& fonts) {
    TbxByteCursor file(data, size);
    if (file.u16le() != kMZ) return false;
    file.seek(0x3C);
    const size_t ne = file.u32le();
    file.seek(ne);
    if (file.u16le() != kNE) return false;
    file.seek(ne + 0x24);
    // The NE header gives the resource table's position relative to itself, not to the start of
    // the file.
    const size_t table = ne + file.u16le();
    file.seek(table);
    const uint32_t shift = file.u16le();
    // With a shift of at most 16, a 16-bit offset or length stays below 2^32, so the 64-bit sums
    // below cannot overflow.
    if (file.failed() || shift > kLargestShift) return false;
    int32_t n = 0;
    size_t base = 0;
    // The table is a run of type blocks, each an 8-byte head and 12 bytes per resource, ended by a
    // type of 0. Blocks of other types are stepped over; running off the end fails the cursor,
    // which also ends the loop.
    for (;;) {
        const uint16_t type = file.u16le();
        const uint16_t count = file.u16le();
        file.skip(4);
        if (file.failed() || type == 0) return false;  // no font resources
        if (type == kFontType) {
            n = count;
            base = file.position();
            break;
        }
        file.skip(12 * static_cast<size_t>(count));
    }
    fonts.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        file.seek(base + 12 * static_cast<size_t>(i));
        // Offsets and lengths are in units of 1 << shift: with a shift of 4, a stored 0x20 means
        // byte 0x200.
        const uint64_t offset = static_cast<uint64_t>(file.u16le()) << shift;
        const uint64_t length = static_cast<uint64_t>(file.u16le()) << shift;
        if (file.failed() || offset < 256 + 12 * static_cast<uint64_t>(i) || offset >= size) return false;
        // A length of 0 takes the resource to the end of the file, and a length reaching past the
        // end is cut there; a font that really needed the lost bytes then fails its own checks.
        const uint64_t end = length == 0 ? size : std::min<uint64_t>(size, offset + length);
        TbxByteCursor resource = file.part(static_cast<size_t>(offset), static_cast<size_t>(end - offset));
        // One unreadable font refuses the library, so the chooser's names and the records keep
        // matching indexes.
        if (resource.failed() || !readFNTResource(resource, fonts[static_cast<size_t>(i)])) return false;
    }
    return true;
}

// ---- Import ----

struct ImportRun {
    ObjRef document = kNullObject;
    ObjRef manager = kNullObject;
    int32_t flags = 0;
};

// A new WqBitmap of the glyph: columns 0 .. width - 1, rows ascent - height .. ascent - 1.
ObjRef newGlyphBitmap(const FNTFontRecord& font, const std::vector<uint8_t>& rows, int32_t width) {
    // rows must come from glyphRows of the same font, since its size is taken to be (width + 7) /
    // 8 * pixelHeight. The bounds name the first and last pixel, both included: width 8, height 16
    // and ascent 13 give x 0 .. 7 and y -3 .. 12.
    const int32_t h = font.pixelHeight;
    FixedRect bounds = emptyFixedRect;
    if (width > 0 && h > 0)
        bounds = FixedRect{0, (font.ascent - h) * kFixedOne, (width - 1) * kFixedOne, (font.ascent - 1) * kFixedOne};
    NewObject bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &bounds));
    if (!bitmap || width <= 0 || h <= 0) return bitmap.take();
    const int32_t bytes = (width + 7) / 8;
    // Clears the padding bits right of the glyph, which the file may have set: width 12 gives a
    // shift of 4 and mask 0xF0, width 16 a shift of 0 and 0xFF.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
    BitmapBits bits(bitmap.get(), true);
    if (bits.valid()) {
        const TbxBitMap& map = bits.map();
        for (int32_t r = 0; r < h; ++r) {
            uint8_t* row = map.baseAddr + static_cast<size_t>(r) * static_cast<size_t>(map.rowBytes);
            std::memcpy(row, &rows[static_cast<size_t>(r) * bytes], static_cast<size_t>(bytes));
            row[bytes - 1] &= lastMask;
        }
    } else {
        // Without direct access to the bits the pixels are set singly. Row 0 is the top one, hence
        // y falls from ascent - 1 as r grows.
        for (int32_t r = 0; r < h; ++r)
            for (int32_t c = 0; c < width; ++c)
                if ((rows[static_cast<size_t>(r) * bytes + c / 8] >> (7 - c % 8)) & 1)
                    setBitmapPixel(bitmap.get(), c, font.ascent - 1 - r, true);
    }
    return bitmap.take();
}

// Imports one glyph into a strike character or, with toTemplate, a background template character.
// scale, the font units per pixel, matters for templates only. An existing strike image is kept
// unless replace is set; for templates that choice is left to storeImportedImage.
void importFNTCharacter(const FNTFontRecord& font, int32_t code, ObjRef manager, ObjRef character, bool replace,
                        bool toTemplate, Fixed scale) {
    if (!toTemplate && !replace && characterHasBitmap(character)) return;
    std::vector<uint8_t> rows;
    int32_t width = 0;
    if (!font.glyphRows(code, rows, width)) return;  // a damaged glyph is left out
    // A template image is the glyph scaled to font units; one reaching beyond the coordinate range
    // (a glyph very wide for its height) is left out.
    if (toTemplate && int64_t{width} * fixedRaw(scale) > wideFromInt(0x7FFF)) return;
    // A glyph without rows or columns counts as blank too, as all_of is true for an empty range.
    const bool blank = std::all_of(rows.begin(), rows.end(), [](uint8_t b) { return b == 0; });
    // Blank glyphs are dropped, except codes 32 and 202 in a strike, where the width still matters
    // without any ink.
    if (blank && (toTemplate || (code != 32 && code != 202))) return;

    NewObject bitmap(newGlyphBitmap(font, rows, width));
    if (!bitmap) return;
    // Only templates are trimmed to their ink; a strike image keeps the full cell of the raster
    // font.
    if (toTemplate) send(sel::Bitmap::TrimToContents, bitmap.get());
    storeImportedImage(manager, character, bitmap, toTemplate, replace, scale, width * kFixedOne);
}

// Brings one font into the strike of its pixel size, the background templates, or both, as the
// flags ask. The two messages only inform: the import goes on after them.
void importFont(const ImportRun& run, const FNTFontRecord& font) {
    if (font.type & 1) showMessage(kMessageKind, kMessageVectorFont);
    if (font.horizontalResolution != font.verticalResolution) showMessage(kMessageKind, kMessageDifferentResolutions);
    const bool replace = (run.flags & kBitmapImportReplace) != 0;
    ObjRef strike = kNullObject;
    if (run.flags & kBitmapImportToStrikes) {
        strike =
            send(sel::ZibDoc::StepInList, run.document, doctag::BitmapFonts, font.strikePixels(), true, kStepExact);
        if (strike != kNullObject) {
            // The height splits at the baseline: 16 rows with an ascent of 13 leave a descent of
            // 3.
            putLong(strike, tag::Descent, 0, font.pixelHeight - font.ascent);
            putLong(strike, tag::LineGap, 0, font.internalLeading);
            putLong(strike, tag::Ascent, 0, font.ascent);
        }
    }
    Retained heldStrike(strike);
    ObjRef outline = kNullObject, templates = kNullObject;
    Fixed scale = 0;
    // A height of 0 has no scale to font units and would divide by zero below, so such a font
    // makes no templates.
    if ((run.flags & kBitmapImportToTemplate) && font.pixelHeight > 0) {
        outline = documentFont(run.document);
        templates = taggedObjectOf(run.document, doctag::BackgroundFont, cls::BackgroundFont);
        if (outline != kNullObject) scale = fixedDiv(tagFixed(outline, tag::UnitsPerEm), font.pixelHeight * kFixedOne);
    }
    const int32_t count = font.count();
    // A code missing in the strike or the templates is passed over, and progress still moves on,
    // reaching 100 at the last code.
    for (int32_t code = font.first; code <= font.last; ++code) {
        if (strike != kNullObject) {
            const ObjRef character = send(sel::GenericFont::CharacterForCode, strike, code, nullptr, true);
            if (character != kNullObject) importFNTCharacter(font, code, run.manager, character, replace, false, scale);
        }
        if (templates != kNullObject && outline != kNullObject) {
            const ObjRef character = send(sel::BackgroundFont::CharacterFor, templates, code, outline);
            if (character != kNullObject) importFNTCharacter(font, code, run.manager, character, replace, true, scale);
        }
        setProgressValue(1, (code - font.first + 1) * 100 / count);
    }
    // Comes after the loop because the extents depend on the images just stored.
    if (strike != kNullObject) recomputeStrikeExtents(strike);
    stepProgress(0, 1);
}

class ImportProgress {
public:
    // The bar's total is the number of chosen fonts, and importFont steps it once per font.
    // Copying is disabled so that the destructor ends the progress once.
    explicit ImportProgress(int32_t fonts) {
        beginProgress(kProgressWindow, 1, fonts, 0, 0, 1, 1);
        setProgressMessageId(kProgressMessage);
    }
    ~ImportProgress() {
        endProgress();
        setBusyCursor(false);
    }
    ImportProgress(const ImportProgress&) = delete;
    ImportProgress& operator=(const ImportProgress&) = delete;
};

}  // namespace

int32_t FNTFontRecord::strikePixels() const {
    // Adding 36 before dividing by 72 rounds to the nearest pixel: 10 points at 96 dpi give 996 /
    // 72 = 13. The result is at least 1, and readFNTResource refuses anything above 0x7FFF, such
    // as 24576 points at 96 dpi.
    const int64_t resolution = verticalResolution > 0 ? verticalResolution : kWriterResolution;
    return static_cast<int32_t>(std::max<int64_t>(1, (int64_t{points} * resolution + 36) / 72));
}

bool FNTFontRecord::glyphRows(int32_t code, std::vector<uint8_t>& rows, int32_t& width) const {
    // The table size is tested as well as the range, because a default record has first and last 0
    // and so claims one character.
    if (code < first || code > last || static_cast<size_t>(code - first) >= characters.size()) return false;
    const FNTCharacterEntry& e = characters[static_cast<size_t>(code - first)];
    width = e.width;
    const size_t bytes = (static_cast<size_t>(e.width) + 7) / 8;
    const size_t h = static_cast<size_t>(std::max(pixelHeight, 0));
    TbxByteCursor resourceBytes(resource, resourceSize);
    TbxByteCursor columns = resourceBytes.part(e.offset, bytes * h);
    if (columns.failed()) return false;
    rows.assign(bytes * h, 0);
    // The file stores a glyph as byte-wide columns, each from top to bottom, and this turns them
    // into rows. For a 12 by 16 glyph, bytes 0 .. 15 fill the left byte of each row and bytes 16
    // .. 31 the right one.
    for (size_t k = 0; k < bytes; ++k)
        for (size_t r = 0; r < h; ++r) rows[r * bytes + k] = columns.u8();
    return true;
}

bool readWindowsFontLibrary(const uint8_t* data, size_t size, std::vector<FNTFontRecord>& fonts) {
    fonts.clear();
    // A refusal leaves no records read before the damage was found.
    if (readFontResources(data, size, fonts)) return true;
    fonts.clear();
    return false;
}

std::string windowsFontEntryName(const FNTFontRecord& font) {
    // The face has at most 31 bytes and the points at most five digits, so the text needs 40 bytes
    // with its closing zero.
    char text[64];
    std::snprintf(text, sizeof text, "%s %7d", font.face.c_str(), font.points);
    return text;
}

WindowsFontChooser& windowsFontChooser() { return gChooser; }

void importWindowsFontLibraryBytes(const uint8_t* data, size_t size, ObjRef document, int32_t flags) {
    std::vector<FNTFontRecord> fonts;
    if (!readWindowsFontLibrary(data, size, fonts)) {
        raiseError(kErrBadFontLibrary, 0);
        return;
    }
    std::vector<std::string> names;
    names.reserve(fonts.size());
    for (const FNTFontRecord& font : fonts) names.push_back(windowsFontEntryName(font));
    std::vector<bool> selected;
    if (!gChooser.run(names, kChooserWindow, kChooserTitle, selected)) return;
    // The flags are indexed by font below, so a chooser that filled in fewer leaves the rest
    // unselected.
    selected.resize(fonts.size(), false);
    const int32_t chosen = static_cast<int32_t>(std::count(selected.begin(), selected.end(), true));
    ImportRun run;
    run.document = document;
    run.flags = flags;
    run.manager = send(sel::ZibDoc::DocumentManager, document);
    if (run.manager == kNullObject) {
        raiseError(kErrParameter, 0);
        return;
    }
    {
        ImportProgress progress(chosen);
        for (size_t i = 0; i < fonts.size(); ++i)
            if (selected[i]) importFont(run, fonts[i]);
    }
    // Sent once, after the last font and with the progress ended; a refused library or a cancelled
    // choice returns before it.
    send(sel::ZibDoc::CountChange, document, true);
}

void importWindowsFontLibrary(ObjRef file, ObjRef document, int32_t flags) {
    Retained stream(newFileStream(cls::MFileStream, file));
    if (!stream) return;
    std::vector<uint8_t> bytes;
    streamOpen(stream.get(), kStreamRead);
    Failure failure{};
    // A failure while reading is held back so that the stream is closed first, then raised again
    // below. A failure of the close itself is ignored and cannot hide the first one.
    const bool ok = tryWithFailureFrame(
        [&] {
            const int32_t size = streamSize(stream.get());
            bytes.resize(static_cast<size_t>(std::max(size, 0)));
            int32_t count = size;
            if (size > 0) streamRead(stream.get(), &count, bytes.data());
            // A short read shrinks the buffer to the bytes delivered, so the parser checks offsets
            // against real data and not the zero filling.
            bytes.resize(static_cast<size_t>(std::clamp(count, 0, size)));
        },
        &failure);
    tryWithFailureFrame([&] { streamClose(stream.get()); });
    if (!ok) {
        raiseError(failure.code, failure.value);
        return;
    }
    // The records made in this call point into bytes, which lives until the call returns.
    importWindowsFontLibraryBytes(bytes.data(), bytes.size(), document, flags);
}
