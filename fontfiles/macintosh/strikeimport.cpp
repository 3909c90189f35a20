/*
 * Turns the bitmap strikes of a Macintosh font file into character images of a document. A walk
 * over the families fills one shared list, the user chooses from it, and the chosen entries are
 * loaded by type and id and passed to importStrikeData. There readStrikeRecord has to accept the
 * record first, because readNarrowColumns indexes the image with no checks of its own. Then
 * importCharacter takes the codes in turn, has strikeImage build a bitmap trimmed to its pixels,
 * and stores it in the strike of the size, on the template layer, or on both.
 */
#include "fontfiles/macintosh/strikeimport.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/bdfimage.h"
#include "fontfiles/bitmap/strikesizes.h"
#include "fontfiles/macintosh/fond.h"
#include "fontfiles/selectors.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/fonts/font.h"
#include "geometry/math/fixedrect.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/array.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"
#include "runtime/io/resourcechooser.h"
#include "runtime/io/stream.h"

namespace {

constexpr uint32_t kNfnt = 0x4E464E54;  // 'NFNT'
constexpr uint32_t kFont = 0x464F4E54;  // 'FONT'
constexpr int32_t kProgressWindow = 146;
constexpr int32_t kProgressMessage = 11;
// Limits the buffer loadedBytes allocates to 16 * 1048576 = 16777216 bytes, so an absurd stream
// size is refused before memory is asked for.
constexpr int32_t kLargestResource = 16 << 20;

// Reads the stream from position 0, wherever it stood before. A size out of range and a short read
// both raise kErrShortRead; a size of 0 gives an empty vector without a read.
std::vector<uint8_t> loadedBytes(ObjRef stream) {
    const int32_t size = streamSize(stream);
    if (size < 0 || size > kLargestResource) {
        raiseError(kErrShortRead, 0);
        return {};
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    streamSetPosition(stream, 0);
    int32_t count = size;
    if (size > 0) streamRead(stream, &count, bytes.data());
    if (count != size) {
        raiseError(kErrShortRead, 0);
        return {};
    }
    return bytes;
}

// One strike's import into a document.
struct StrikeTargets {
    ObjRef manager = kNullObject;
    ObjRef bitmapFont = kNullObject;  // the strike of the size, with the strikes flag
    ObjRef templates = kNullObject;   // the template layer and the outline font, with the template flag
    ObjRef outline = kNullObject;
    Fixed scale = 0;                  // font units a strike pixel
    // When false, a character of the strike that already has a bitmap keeps it.
    bool replace = false;
};

// The strike's pixels a character's image is made from, and the scratch rows of one strike's
// import, kept from one character to the next.
struct StrikeScratch {
    std::vector<uint64_t> columns;  // a character's columns of each strike row, leftmost in bit 63
    std::vector<uint8_t> rows;      // a wide character's rows, each starting at its first column
};

// The columns location .. location + width - 1 (width 1 to 64, location & 7 + width at most 64)
// of each of the strike's rows, leftmost in bit 63 and nothing past the width. The record's
// layout was checked when it was read: every row holds its columns.
void readNarrowColumns(const StrikeRecordView& strike, int32_t location, int32_t width, uint64_t* out) {
    const uint8_t* image = strike.image.data();
    const size_t imageBytes = strike.image.size();
    const size_t strikeRowBytes = size_t(strike.rowWords) * 2;
    const int32_t shift = location & 7;
    const size_t span = (size_t(shift) + size_t(width) + 7) / 8;
    // The width must be at least 1: a width of 0 would shift by 64, which is undefined. Width 6
    // keeps the top six bits.
    const uint64_t mask = ~uint64_t{0} << (64 - width);
    // For location 13 and width 6 the first byte is 1, the shift 5 and the span (5 + 6 + 7) / 8 =
    // 2 bytes; shifting left by 5 then brings column 13 to bit 63.
    size_t at = size_t(location) / 8;
    for (int32_t row = 0; row < strike.fRectHeight; ++row, at += strikeRowBytes) {
        uint64_t v = 0;
        // A whole word is loaded where eight bytes remain in the image, even if it reaches into
        // the next row, since the mask drops the excess. Near the image's end just the span's
        // bytes are read, so nothing past the buffer is touched.
        if (at + 8 <= imageBytes) {
            std::memcpy(&v, image + at, 8);
            // Byte 0 holds the leftmost pixels and must become the highest byte of the word.
            if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
        } else {
            for (size_t i = 0; i < span; ++i) v = v << 8 | image[at + i];
            v <<= 64 - 8 * span;
        }
        out[row] = (v << shift) & mask;
    }
}

// The image of the character at index (its strike columns location .. location + width - 1), its
// left edge at kernMax + offset from the origin and its bottom row at ascent - height, trimmed to
// its pixels: the inked box is found in the strike's rows, and the bitmap is made at the trimmed
// size and filled a row at a time.
ObjRef strikeImage(const StrikeRecordView& strike, StrikeScratch& scratch, int32_t location, int32_t width,
                   int32_t left) {
    // Box edges are inclusive pixel positions, so an empty box has its maxima one below its
    // minima.
    FixedRect bounds{0, 0, -kFixedOne, -kFixedOne};
    if (width > 0 && strike.fRectHeight > 0) {
        bounds = FixedRect{fixedFromInt(left), fixedFromInt(strike.ascent - strike.fRectHeight),
                           fixedFromInt(left + width - 1), fixedFromInt(strike.ascent - 1)};
    }
    const int32_t height = width > 0 ? std::max<int32_t>(strike.fRectHeight, 0) : 0;
    // The columns and the bits before them in the first byte must fit one word: with location & 7
    // equal to 7, width 57 still fits and width 58 takes the wide path.
    const bool narrow = width > 0 && (location & 7) + width <= 64;
    StrikeGlyphImage ink;
    int32_t inkLeft = 0, inkTop = 0;  // the box's first column and row within the character's columns
    if (narrow) {
        scratch.columns.resize(size_t(height));
        uint64_t* columns = scratch.columns.data();
        readNarrowColumns(strike, location, width, columns);
        // The OR of the rows shows which columns hold ink anywhere. If its set bits run from 61
        // down to 58, there are 2 leading and 58 trailing zeros, so the ink starts at column 2 and
        // is 64 - 58 - 2 = 4 wide.
        uint64_t any = 0;
        int32_t top = height, bottom = -1;
        for (int32_t row = 0; row < height; ++row) {
            if (columns[row] == 0) continue;
            any |= columns[row];
            top = std::min(top, row);
            bottom = row;
        }
        if (any != 0) {
            inkLeft = std::countl_zero(any);
            inkTop = top;
            ink.xmin = left + inkLeft;
            ink.width = 64 - std::countr_zero(any) - inkLeft;
            ink.height = bottom - top + 1;
            // Row 0 lies at y = ascent - 1 and y falls as rows go down: with ascent 9, a last
            // inked row of 11 gives ymin -3.
            ink.ymin = strike.ascent - 1 - bottom;
            ink.rowBytes = (ink.width + 7) / 8;
        }
    } else if (width > 0) {
        // Wider than a word: each strike row's columns of the character are first moved into a
        // row of their own starting at its first bit, where the inked box is found.
        const size_t widthBytes = (size_t(width) + 7) / 8;
        const size_t rowBytes = widthBytes + 1;  // a clear byte after each row for the shifts
        const size_t strikeRowBytes = size_t(strike.rowWords) * 2;
        const int32_t shift = location & 7;
        const size_t span = (size_t(shift) + size_t(width) + 7) / 8;
        // One buffer holds the shifted rows and, behind them, the bytes copied from one strike
        // row. The extra zero byte at the end lets source[i + 1] be read for the last output byte
        // when the character ends within the span.
        scratch.rows.assign(size_t(height) * rowBytes + span + 1, 0);
        uint8_t* source = scratch.rows.data() + size_t(height) * rowBytes;
        for (int32_t row = 0; row < height; ++row) {
            TbxByteCursor image = strike.image;
            image.part(size_t(row) * strikeRowBytes + size_t(location) / 8, span).read(source, span);
            uint8_t* out = scratch.rows.data() + size_t(row) * rowBytes;
            // With a shift of 3, an output byte is the low five bits of one source byte followed
            // by the top three of the next.
            for (size_t i = 0; i < widthBytes; ++i)
                out[i] = shift == 0 ? source[i] : static_cast<uint8_t>(source[i] << shift | source[i + 1] >> (8 - shift));
            // Clears the neighbour's pixels after the last column: width 70 leaves 6 columns in
            // the last byte, so the mask is 0xFC. The outer % 8 keeps the whole byte when the
            // width is a multiple of 8, such as 72.
            out[widthBytes - 1] &= static_cast<uint8_t>(0xFF << ((8 - width % 8) % 8));
        }
        ink = inkedImageOfRows(scratch.rows.data(), rowBytes, width, height, left, strike.ascent - 1);
    }
    // With ink, the bitmap is made at the inked box straight away; otherwise it keeps the box of
    // the full cell, or the empty box when the width is 0.
    if (!ink.empty()) {
        bounds = FixedRect{fixedFromInt(ink.xmin), fixedFromInt(ink.ymin), fixedFromInt(ink.xmax() - 1),
                           fixedFromInt(ink.ymax() - 1)};
    }
    NewObject bitmap(sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &bounds));
    if (!bitmap) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    // A width of 0 already has the empty box and needs no trimming.
    if (ink.empty()) {
        // Nothing inked: trimming empties it.
        if (width > 0) send(sel::Bitmap::TrimToContents, bitmap.get());
        return bitmap.take();
    }
    BitmapBits bits(bitmap.get(), true);
    if (!bits.valid()) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    const TbxBitMap& map = bits.map();
    // Rows are copied one by one because the bitmap's row stride is its own and need not equal
    // ink.rowBytes.
    for (int32_t row = 0; row < ink.height; ++row) {
        uint8_t* out = map.baseAddr + static_cast<size_t>(row) * static_cast<size_t>(map.rowBytes);
        if (narrow) {
            // Moves the first inked column to bit 63. No mask is needed, as the columns right of
            // the ink are zero in each row.
            const uint64_t v = scratch.columns[size_t(inkTop + row)] << inkLeft;
            // Byte 0 comes from bits 63 to 56, byte 1 from bits 55 to 48, and so on; a narrow
            // image has at most 8 bytes a row.
            for (int32_t i = 0; i < ink.rowBytes; ++i) out[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
        } else {
            std::memcpy(out, ink.rows.data() + static_cast<size_t>(row) * static_cast<size_t>(ink.rowBytes),
                        size_t(ink.rowBytes));
        }
    }
    return bitmap.take();
}

// One character of the strike into the strike and the template layer, one command each.
void importCharacter(StrikeRecordView& strike, StrikeScratch& scratch, int32_t code, const StrikeTargets& to) {
    const int32_t index = code - strike.firstChar;
    // The entry's high byte is the offset of the image from kernMax and its low byte the advance
    // width. 0x0207 with kernMax -1 puts the left edge at 1 and gives a width of 7.
    const int16_t entry = strike.widthEntry(index);
    if (entry == -1) return;  // a missing code
    const int32_t location = strike.location(index);
    // The image ends where the next one starts. The table has two more words than there are codes,
    // so index + 1 is valid for the last code too, and the checked order of locations keeps the
    // width from being negative.
    const int32_t width = strike.location(index + 1) - location;
    const int32_t left = strike.kernMax + ((entry >> 8) & 0xFF);
    // Codes 32 and 202 are stored even without pixel columns, so that their advance widths reach
    // the strike; other codes without columns are passed over.
    if (to.bitmapFont != kNullObject && (width > 0 || code == 32 || code == 202)) {
        const ObjRef character = send(sel::GenericFont::CharacterForCode, to.bitmapFont, code, nullptr, true);
        if (character != kNullObject && (to.replace || !characterHasBitmap(character))) {
            NewObject bitmap(strikeImage(strike, scratch, location, width, left));
            storeImportedImage(to.manager, character, bitmap, false, to.replace, 0, fixedFromInt(entry & 0xFF));
        }
    }
    if (to.templates != kNullObject && width > 0) {
        // The template layer gets a bitmap of its own, built anew, since the one made for the
        // strike belongs to that branch.
        NewObject bitmap(strikeImage(strike, scratch, location, width, left));
        FixedRect box = bitmapBounds(bitmap.get());
        // This test comes before the template layer is asked for the character, so a blank image
        // leads to neither the request nor a command.
        if (isRectEmpty(box)) return;  // no pixels
        const ObjRef character = send(sel::BackgroundFont::CharacterFor, to.templates, code, to.outline);
        // The template image carries the scale and an advance of 0, where the strike image carries
        // the advance and no scale.
        storeImportedImage(to.manager, character, bitmap, true, to.replace, to.scale, 0);
    }
}

// Ties the chooser record to a scope, so that each way out of the import disposes of its resource
// list. Copying is deleted because two copies would dispose of the same list.
struct ChooserScope {
    ResourceChooser record;
    explicit ChooserScope(ObjRef file) {
        initResourceChooser(record, file);
        // These classes give a list in which several rows can be selected; chosenEntries reads the
        // selection from its row flags.
        record.windowClass = cls::MultiSelWindow;
        record.listViewClass = cls::StringListView;
    }
    ~ChooserScope() { disposeResourceList(record); }
    ChooserScope(const ChooserScope&) = delete;
    ChooserScope& operator=(const ChooserScope&) = delete;
};

// What nameFamilyStrikes reaches through its untyped data pointer; one walk serves the whole file,
// so strikes of different families gather in one list.
struct FamilyWalk {
    std::vector<StrikeChoice> list;
};

// The context is not a real pointer: it carries the stream's integer id, packed by
// nameFamilyStrikes, and must never be dereferenced.
bool streamHasResource(uint32_t type, int16_t id, void* stream) {
    return send(sel::MResStrm::HasResource, ObjRef{static_cast<int32_t>(reinterpret_cast<intptr_t>(stream))}, type,
                int32_t{id});
}

// Called for one family resource at a time. A family that cannot be loaded adds no strikes and
// raises nothing here.
int32_t nameFamilyStrikes(uint32_t, int32_t id, const char* name, void* data, ObjRef stream) {
    auto& walk = *static_cast<FamilyWalk*>(data);
    if (!send(sel::MResStrm::LoadById, stream, kFondType, id)) return 0;
    const std::vector<uint8_t> bytes = loadedBytes(stream);
    nameStrikesOfFamily(bytes.data(), bytes.size(), name, &streamHasResource,
                        reinterpret_cast<void*>(static_cast<intptr_t>(stream.id())), walk.list);
    return 0;
}

// The entries to import: those the list window marks selected (bit 0 of its row flags), in list
// order, or else the one chosen.
std::vector<int32_t> chosenEntries(const ResourceChooser& record, int32_t chosen) {
    std::vector<int32_t> entries;
    // Flags are matched to entries by position, so they are trusted to mean the same rows just
    // when both counts agree.
    if (record.listView != kNullObject && arrayCount(record.listView) == record.count) {
        for (int32_t i = 0; i < record.count; ++i) {
            uint16_t flags = 0;
            if (getArrayElement(record.listView, i, &flags) && (flags & 1) != 0) entries.push_back(i);
        }
    }
    // The result therefore holds at least one index, which the caller has already checked against
    // the record count.
    if (entries.empty()) entries.push_back(chosen);
    return entries;
}

}  // namespace

// Reads the thirteen header words, then takes the image and both tables in the order they are
// stored; owTLoc is read but not used to find the widths. The fields of s may already be
// overwritten when the answer is false.
bool readStrikeRecord(const uint8_t* data, size_t size, StrikeRecordView& s) {
    TbxByteCursor c(data, size);
    int16_t* fields[] = {&s.fontType, &s.firstChar, &s.lastChar, &s.widMax, &s.kernMax, &s.nDescent, &s.fRectWidth,
                         &s.fRectHeight, &s.owTLoc, &s.ascent, &s.descent, &s.leading, &s.rowWords};
    for (int16_t* f : fields) *f = static_cast<int16_t>(c.u16be());
    if (c.failed()) return false;
    // Signs are checked before the sizes are computed, as a negative value cast to size_t would
    // become enormous.
    if (s.firstChar < 0 || s.firstChar > s.lastChar || s.fRectHeight < 0 || s.rowWords < 0) return false;
    const size_t imageBytes = size_t(s.rowWords) * 2 * size_t(s.fRectHeight);
    // Codes 32 to 126 give 94 + 3 = 97 words: 95 characters, the missing-character image and the
    // closing location.
    const size_t tableWords = size_t(s.lastChar - s.firstChar) + 3;
    // The record outlives this cursor: its three tables keep their failures to themselves.
    s.image = c.next(imageBytes).detached();
    s.locations = c.next(tableWords * 2).detached();
    s.widths = c.next(tableWords * 2).detached();
    if (c.failed()) return false;
    // A row of 10 words has 160 pixel columns, and 160 is still a valid location because it may
    // close the last image. With the order check below, this keeps each character's columns inside
    // its row.
    const int32_t imageWidth = int32_t{s.rowWords} * 16;
    int32_t previous = 0;
    for (size_t i = 0; i < tableWords; ++i) {
        const int32_t location = s.location(static_cast<int32_t>(i));
        if (location < previous || location > imageWidth) return false;
        previous = location;
    }
    return true;
}

void nameStrikesOfFamily(const uint8_t* data, size_t size, const char* familyName,
                         bool (*hasResource)(uint32_t, int16_t, void*), void* context, std::vector<StrikeChoice>& list) {
    TbxByteCursor file(data, size);
    FondHeader header;
    std::vector<FondAssociation> associations;
    // The header stores the number of associations less one, so a family with a count of 2 must
    // yield 3.
    if (!readFondHeader(file, header, &associations) || static_cast<int32_t>(associations.size()) != header.associationCount + 1) {
        raiseError(kErrShortRead, 0);
        return;
    }
    StyleTable styles;
    bool haveStyles = false;
    if (header.styleOffset != 0) {
        if (header.styleOffset < 0 || static_cast<size_t>(header.styleOffset) > size) {
            raiseError(kErrShortRead, 0);
            return;
        }
        // The style table gets a cursor limited to the bytes from its offset to the resource's
        // end.
        TbxByteCursor table = file.part(static_cast<size_t>(header.styleOffset), size - static_cast<size_t>(header.styleOffset));
        if (!StyleTable::read(table, styles)) {
            raiseError(kErrShortRead, 0);
            return;
        }
        haveStyles = true;
    }
    for (const FondAssociation& a : associations) {
        if (a.size == 0) continue;
        uint32_t type = 0;
        // The 'NFNT' is asked for first and wins when both types exist under the id.
        if (hasResource(kNfnt, a.id, context)) type = kNfnt;
        else if (hasResource(kFont, a.id, context)) type = kFont;
        else continue;
        // The list is shared between families, so this also drops a strike that a second family
        // names again; the first label stays.
        if (std::any_of(list.begin(), list.end(), [&](const StrikeChoice& c) { return c.type == type && c.id == a.id; }))
            continue;
        char styleName[256] = {};
        char label[400];
        // A style outside the table's range answers -1 and falls back to the label built from type
        // and id. A style name "Sample Bold" at size 12 gives "Sample Bold  12", the number being
        // padded to three places.
        if (haveStyles && styles.styleName(a.style, styleName, sizeof styleName) >= 0) {
            std::snprintf(label, sizeof label, "%s %3d", styleName, int32_t{a.size});
        } else {
            const char typeText[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
            std::snprintf(label, sizeof label, "%s %s #%d %3d", familyName != nullptr ? familyName : "", typeText,
                          int32_t{a.id}, int32_t{a.size});
        }
        list.push_back(StrikeChoice{type, a.id, a.size, label});
    }
}

void importStrikeData(const uint8_t* data, size_t size, ObjRef document, int32_t pointSize, int32_t flags) {
    if (size < static_cast<size_t>(kStrikeHeaderSize)) {
        raiseError(kErrShortRead, 0);
        return;
    }
    StrikeRecordView strike{};
    if (!readStrikeRecord(data, size, strike)) {
        raiseError(kErrShortRead, 0);
        return;
    }
    // The record is checked before the document, so a damaged strike raises even when there is
    // nowhere to put it.
    if (document == kNullObject) return;
    StrikeTargets to;
    to.manager = send(sel::ZibDoc::DocumentManager, document);
    to.replace = (flags & kBitmapImportReplace) != 0;
    if (flags & kBitmapImportToTemplate) {
        // One strike pixel in font units: the em over the strike's height.
        const int32_t height = int32_t{strike.ascent} + strike.descent;
        // The height divides the em below, so zero must not get through.
        if (height <= 0) {
            raiseError(kErrShortRead, 0);
            return;
        }
        to.outline = documentFont(document);
        to.templates = taggedObjectOf(document, doctag::BackgroundFont, cls::BackgroundFont);
        // Both the layer and the outline font are needed, so a missing one turns the template
        // import off. An em of 2048 with ascent 12 and descent 4 gives 2048 / 16 = 128 font units
        // a pixel.
        if (to.outline == kNullObject || to.templates == kNullObject) to.templates = kNullObject;
        else to.scale = fixedDiv(tagFixed(to.outline, tag::UnitsPerEm), fixedFromInt(height));
    }
    if (flags & kBitmapImportToStrikes) {
        to.bitmapFont = send(sel::ZibDoc::StepInList, document, doctag::BitmapFonts, pointSize, true, kStepExact);
        // The line metrics are written as soon as the strike is found, whether or not replace is
        // set.
        if (to.bitmapFont != kNullObject) {
            putFixed(to.bitmapFont, tag::LineGap, 0, fixedFromInt(strike.leading));
            putFixed(to.bitmapFont, tag::Ascent, 0, fixedFromInt(strike.ascent));
            putFixed(to.bitmapFont, tag::Descent, 0, fixedFromInt(strike.descent));
        }
    }
    if (to.bitmapFont == kNullObject && to.templates == kNullObject) return;
    // Holds a reference to the strike for as long as characters are stored into it.
    Retained heldStrike(to.bitmapFont);
    StrikeScratch scratch;
    const int32_t span = strike.lastChar - strike.firstChar;
    for (int32_t code = strike.firstChar; code <= strike.lastChar; ++code) {
        importCharacter(strike, scratch, code, to);
        // A strike of a single code has span 0 and must not divide by it. For codes 32 to 126,
        // code 79 reports 47 * 100 / 94 = 50 percent.
        if (span > 0) setProgressValue(1, (code - strike.firstChar) * 100 / span);
    }
    // Done once after the last character, since each stored image can change the extents.
    if (to.bitmapFont != kNullObject) recomputeStrikeExtents(to.bitmapFont);
}

bool importBitmapStrikesFromResources(ObjRef font, const char* path) {
    if (font == kNullObject || path == nullptr || path[0] == '\0') return false;
    const ObjRef document = tagObject(font, tag::Document);
    const int32_t flags = kBitmapImportReplace | kBitmapImportToStrikes;
    Retained file(newFileFromHostPath(path));
    if (!file) return false;
    // Declared after the file, so the chooser's list is disposed of before the file is released.
    ChooserScope chooser(file.get());
    ResourceChooser& record = chooser.record;
    FamilyWalk walk;
    {
        streamOpen(record.stream, kStreamRead);
        bool open = true;
        withFailureFrame(
            [&] {
                send(sel::MResStrm::ForEachResource, record.stream, kFondType, false, &nameFamilyStrikes,
                     static_cast<void*>(&walk));
                // Cleared before the close, so that a failure inside streamClose does not lead the
                // handler to close a second time.
                open = false;
                streamClose(record.stream);
            },
            [&](const Failure& f) {
                // The close runs in a frame of its own, so that a failure in it does not take the
                // place of the one being passed on.
                if (open) tryWithFailureFrame([&] { streamClose(record.stream); });
                raiseError(f.code, f.value);
            });
    }
    if (walk.list.empty()) {
        raiseError(kErrMissingStrike, 0);
        return false;
    }
    for (const StrikeChoice& c : walk.list) {
        // An entry is 8 bytes: the type at 0, the id at 4 and the size at 6. The import loop below
        // reads the same layout, so the two must change together.
        uint8_t element[8] = {};
        std::memcpy(element, &c.type, 4);
        writeAt<int16_t>(element + 4, c.id);
        writeAt<int16_t>(element + 6, c.size);
        appendArrayElement(record.entries, element);
        NewObject text(sendClass(sel::Atom::NewFromCString, cls::MString, c.name.c_str()));
        if (!text) return false;
        // Labels are appended in step with the entries, so one index serves both lists.
        send(sel::Atom::Append, record.labels, text.get());
        text.take();
    }
    const uint32_t types[] = {kFondType};
    const int32_t index = chooseResource(record, types, 1);
    // A negative index means nothing was chosen.
    if (index < 0 || index >= record.count) return false;
    const std::vector<int32_t> chosen = chosenEntries(record, index);

    beginProgress(kProgressWindow, 1, static_cast<int32_t>(chosen.size()), 0, 0, 0, 1);
    setProgressMessageId(kProgressMessage);
    int16_t remembered = 0;
    // Starts false because the stream is opened inside the frame; if opening fails, there is
    // nothing to close.
    bool open = false;
    withFailureFrame(
        [&] {
            streamOpen(record.stream, kStreamRead);
            open = true;
            for (const int32_t i : chosen) {
                uint8_t element[8] = {};
                getArrayElement(record.entries, i, element);
                uint32_t type = 0;
                std::memcpy(&type, element, 4);
                const int16_t id = readAt<int16_t>(element + 4);
                const int16_t size = readAt<int16_t>(element + 6);
                if (send(sel::MResStrm::LoadById, record.stream, type, int32_t{id})) {
                    const std::vector<uint8_t> bytes = loadedBytes(record.stream);
                    // The size the family gave for the strike selects the document's bitmap font;
                    // the strike record itself is not asked for it.
                    importStrikeData(bytes.data(), bytes.size(), document, size, flags);
                    if (document != kNullObject) send(sel::ZibDoc::CountChange, document, true);
                } else {
                    // Kept for later instead of raised, so the remaining strikes are still
                    // imported.
                    remembered = kErrOutOfMemory;
                }
                // Loaded and skipped strikes both count, so the progress reaches the chosen total.
                stepProgress(0, 1);
            }
            open = false;
            streamClose(record.stream);
        },
        [&](const Failure& f) {
            if (open) tryWithFailureFrame([&] { streamClose(record.stream); });
            // Progress is ended before the failure is raised again, since control does not come
            // back here afterwards.
            endProgress();
            raiseError(f.code, f.value);
        });
    endProgress();
    if (remembered != 0) raiseError(remembered, 0);
    return true;
}
