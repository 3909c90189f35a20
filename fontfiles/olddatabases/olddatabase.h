// What the readers of the two older database formats share: numbers in either byte order through
// one cursor, and the font being built with the document parts it fills.
//
// A read builds its font, template characters and guides character on its own and hands them to
// the document only when it has ended well: a read that fails leaves the document as it was.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/transformrecord.h"
#include "hinting/model/zones.h"
#include "platform/base/tbxbytecursor.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

namespace olddb {

// The failure that means "not a file this reader can read"; a character's own parts that run
// past their bytes end the character with kErrBeyondResource.
inline constexpr int16_t kErrUnreadable = 5;

// Numbers of one byte order, all read through the bounded cursor.
class Numbers {
public:
    Numbers(TbxByteCursor cursor, bool bigEndian) : fCursor(cursor), fBig(bigEndian) {}
    uint8_t u8() { return fCursor.u8(); }
    uint16_t u16() { return fBig ? fCursor.u16be() : fCursor.u16le(); }
    int16_t s16() { return static_cast<int16_t>(u16()); }
    uint32_t u32() { return fBig ? fCursor.u32be() : fCursor.u32le(); }
    int32_t s32() { return static_cast<int32_t>(u32()); }
    void skip(size_t count) { fCursor.skip(count); }
    void seek(size_t offset) { fCursor.seek(offset); }
    // The next count bytes as numbers of their own, in the same order; their failures are ours.
    Numbers next(size_t count) & { return Numbers(fCursor.next(count), fBig); }
    Numbers part(size_t offset, size_t count) & { return Numbers(fCursor.part(offset, count), fBig); }
    Numbers next(size_t) && = delete;
    Numbers part(size_t, size_t) && = delete;
    size_t position() const { return fCursor.position(); }
    size_t remaining() const { return fCursor.remaining(); }
    size_t size() const { return fCursor.size(); }
    bool failed() const { return fCursor.failed(); }
    bool bigEndian() const { return fBig; }
    const uint8_t* here() const { return fCursor.data() + fCursor.position(); }

private:
    TbxByteCursor fCursor;
    bool fBig;
};

inline size_t paddedTo4(size_t n) { return (n + 3) & ~size_t{3}; }
// 16.16 of a whole number.
inline Fixed wholeFixed(int32_t v) { return fixedFromInt(v); }
// part x unitsPerEm / (ascent + descent) in 16.16, through 64 bits; the sum must not be 0.
Fixed emShare(int32_t part, int32_t unitsPerEm, int32_t sum);

// One node of a stored contour: on-curve point, incoming and outgoing control, y already negated.
struct StoredNode {
    Fixed x[3];
    Fixed y[3];
};

// The six stored coefficients as a transform record: Fixed, or floats with kTransformFloat.
TransformRecord storedMatrix(const uint32_t (&words)[6], bool floats);
// The matrix seen with y pointing the other way: F x m x F, F the vertical flip.
TransformRecord betweenVerticalFlips(const TransformRecord& m);

// The font being built and the document parts a read fills.
class DatabaseBuild {
public:
    explicit DatabaseBuild(ObjRef document);
    ~DatabaseBuild();
    DatabaseBuild(const DatabaseBuild&) = delete;
    DatabaseBuild& operator=(const DatabaseBuild&) = delete;

    // Makes the outline font; raises 5 when ascent + descent is 0.
    void makeFont(int32_t ascent, int32_t descent, int32_t unitsPerEm, int32_t codeCount, int32_t encodingSlot);
    ObjRef font() const { return fFont; }
    ObjRef document() const { return fDocument; }
    ObjRef guidesCharacter() const { return fGuides.get(); }
    ObjRef templateFont() const { return fTemplates.get(); }

    // The character a stored id names: 0x7FFF the guides character, a negative id the template
    // character of id + 0x8000, others the font's character of the code, made when missing.
    ObjRef characterFor(int32_t id);
    // Removes the character of the id again (the guides character stays).
    void removeCharacter(int32_t id);
    // True when the character's outline has no members and it keeps no images.
    static bool isEmptyCharacter(ObjRef character);

    void setFamilyId(int32_t id) {
        fFamilyId = id;
        fHasFamilyId = true;
    }
    void addGuide(Fixed position, bool vertical) { fGuideLines.push_back({position, vertical}); }
    void setKernValue(int32_t left, int32_t right, Fixed value);
    // Empties the zone list, inserts the zones and, when any was given or always is set, sets
    // bit 0 of the list's flags.
    void setZones(const std::vector<BlueZoneRecord>& zones, bool always);
    void setStemPair(int32_t tag, Fixed first, Fixed second);

    // A new closed or open cubic contour appended to the character's outline.
    static void appendContour(ObjRef character, const std::vector<StoredNode>& nodes, bool closed);
    // A reference to code through the matrix, appended to the character's outline.
    void appendReference(ObjRef character, const TransformRecord& matrix, int32_t code);
    // Appends the bitmap to the character's image list (it takes the one count).
    static void appendImage(ObjRef character, ObjRef bitmap);
    static bool keepsImages(ObjRef character);
    // Paint values of the character's paint record.
    static void setPaint(ObjRef character, int32_t flags, Fixed strokeWidth, Fixed fillGrey, Fixed strokeGrey);

    // Brings every character's points into line, one progress step each.
    void refreshCharacters();
    // Hands the parts to the document; answers the font, which the caller now holds.
    ObjRef commit();

private:
    ObjRef fDocument;
    ObjRef fFont = kNullObject;  // owned until commit
    Retained fTemplates;
    Retained fGuides;
    std::vector<std::pair<Fixed, bool>> fGuideLines;
    int32_t fFamilyId = 0;
    bool fHasFamilyId = false;
};

// The font name parts from a file name: the name runs up to the first character that is neither
// '0'..'Z', 'a'..'z' nor '-'. The family name becomes it when empty; a family name holding '-'
// keeps what comes before it, and the style name gets the rest from the '-' on.
void nameFontFromFile(ObjRef font, ObjRef file);

}  // namespace olddb
