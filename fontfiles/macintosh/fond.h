// Font family resources ('FOND'): building one for a font being written, collecting its
// association entries, writing it into a resource file, and reading one back into a font.
//
// A family record (FondRW) holds the 54-byte family header and association count as its fields,
// the associations {size (0 for an outline resource), style, resource id} as its elements, kept
// sorted by (size, style) with the first of a pair kept, and five owned byte streams: the offset
// and bounding-box words, the width table, the style-mapping table's stored form, the kerning
// table and the glyph-name table.
//
// Every number in the resource is big-endian; sizes and widths are 4.12 fractions of the em.
// Resource layout: header and associations, offset table (one entry: the bounding-box table 6
// bytes after its start), bounding-box table, width table (style 0: codes 0..255, the missing
// glyph, a final 0), kerning table when there are pairs, a pad to even, the glyph-name table when
// the encoding's names are not the Macintosh ones, a pad to even, the style-mapping table, whose
// glyph-name offset is then negative.
#pragma once
#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

#include "fontfiles/macintosh/styletable.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/multmast/multmast.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kFondType = 0x464F4E44;  // 'FOND'
inline constexpr int32_t kFondHeaderSize = 54;  // the family header and the association count
inline constexpr int32_t kFondFamilyFlags = 4096;

struct FondAssociation {
    int16_t size;
    int16_t style;
    int16_t id;
};

// The header of a family resource as stored.
struct FondHeader {
    int16_t flags = 0, familyId = 0, firstChar = 0, lastChar = 0, ascent = 0, descent = 0, leading = 0, widMax = 0;
    int32_t widthOffset = 0, kerningOffset = 0, styleOffset = 0;
    int16_t property[9] = {}, international[2] = {};
    int16_t version = 0, associationCount = -1;
};

// The codes of a font's characters (codes of its encoding, slot 100) in the family's encoding,
// the Macintosh one when the current encoding is it or the standard one, or starts like either,
// otherwise the current one; and in the current encoding. Each code is looked up once: a
// suitcase's family and strikes share one table while the file is written, the encodings staying
// as they are meanwhile.
class FamilyCodes {
public:
    // The code of the glyph name of code in the family's encoding; -1 when it has none.
    int32_t familyCode(int32_t code) { return entry(code).family; }
    // The same in the current encoding.
    int32_t currentCode(int32_t code);
    // True when code has no glyph name but .notdef in the font's encoding.
    bool hasNotdefName(int32_t code) { return entry(code).notdef; }
    // The code a character takes in a strike: its family code when that is 0 to 255, else -1.
    // Every strike asks it for each of its characters, most of which have none: a kept code's
    // answer is read from a table of its own.
    int32_t strikeCode(int32_t code) {
        if (code >= 0 && code < static_cast<int32_t>(fStrikeCodes.size())) {
            const int16_t c = fStrikeCodes[static_cast<size_t>(code)];
            if (c != kUnknownStrikeCode) return c;
        }
        return lookUpStrikeCode(code);
    }

private:
    struct Entry {
        int32_t family = kUnknown;
        int32_t current = kUnknown;
        ObjRef name = kNullObject;  // in the font's encoding, which holds it
        bool notdef = false;
    };
    static constexpr int32_t kUnknown = INT32_MIN;
    static constexpr int32_t kKeptCodes = 0x10000;  // codes above are looked up every time
    static constexpr int16_t kUnknownStrikeCode = -2;
    void start();
    Entry& entry(int32_t code);
    int32_t lookUpStrikeCode(int32_t code);

    bool fStarted = false;
    int32_t fFamilySlot = kUnknown;
    bool fCurrentIsFamily = false;  // both slots hold the same vector
    int32_t fEncodingLength = 0;    // every code outside the font's encoding is named .notdef
    std::optional<GlyphNameCodes> fFamilyNames, fCurrentNames;
    std::vector<Entry> fEntries;  // codes of the encoding, up to kKeptCodes
    std::vector<int16_t> fStrikeCodes;  // their strike codes once a strike asks, kUnknownStrikeCode before
    Entry fOutside;               // the codes outside it
    Entry fScratch;
};

// A new family record for the font (count 0 for the caller to hold): header metrics, bounding
// box, width table, style-mapping table, glyph-name table and kerning. familyId 0 draws a fresh
// 'FOND' id. With a multiple-master description whose current primary is not negative the style
// names are the primary's. Installs the font's encoding in slot 100. codes, when not null, is the
// table the file's strikes share.
ObjRef newFondFamily(ObjRef font, int16_t familyId, const MultmastRecord* description, FamilyCodes* codes = nullptr);
// An association entry; a second of the same (size, style) is not added.
void addFondAssociation(ObjRef family, int32_t size, int32_t style, int16_t id);
// The whole resource.
std::vector<uint8_t> fondResourceBytes(ObjRef family);
// Writes the family as a 'FOND' resource into the file's resource part under the document's
// comment (value 146), else name, else the font's name.
void writeFondFamily(ObjRef family, ObjRef font, ObjRef file, const char* name);
// The same through a resource stream open for writing (the file is written when it closes).
void writeFondResource(ObjRef family, ObjRef font, ObjRef stream, const char* name);
FondHeader fondHeaderOf(ObjRef family);
std::vector<FondAssociation> fondAssociationsOf(ObjRef family);

// The masters of a multiple-master font and their weights at its current primary; empty (not
// active) when the font has no current primary or no masters.
struct MasterBlend {
    std::vector<ObjRef> masters;
    std::vector<float> weights;
    bool active() const { return !masters.empty(); }
};
MasterBlend masterBlendOf(ObjRef font, const MultmastRecord* d);

// ---- Reading ----

// Reads the header and association table of a family resource; false when it is cut short.
bool readFondHeader(TbxByteCursor& cursor, FondHeader& header, std::vector<FondAssociation>* associations);

// Imports widths (flags 1), kerning (2) and ascent and descent (16) of the style-0 tables of a
// family resource into the font. The codes are the resource's Macintosh codes (or its glyph-name
// table's names), taken to the font through the encoding in slot 100. A damaged resource raises
// -201 (a table or count beyond its end, codes out of order) and changes nothing. The current
// encoding slot is 0 afterwards and slot 100 is empty, on every path.
void importFondResource(ObjRef font, const uint8_t* data, size_t size, int32_t flags);
// The same from the start of a stream (the whole stream, at most 16 MB).
void importFondStream(ObjRef font, ObjRef stream, int32_t flags);
