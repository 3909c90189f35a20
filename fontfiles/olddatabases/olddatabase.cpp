/*
 * Builds a font from the values of an old database and hands it over only when it is complete.
 * makeFont has to come first, since the other building methods work on the font, template table
 * and guides character it creates. Outlines, references, images, kerning and zones are then added,
 * and commit moves templates and guides into the document and returns the font. A build destroyed
 * before commit disposes of its font. The free functions convert stored numbers and matrices and
 * derive a font's names from a file name.
 */
#include "fontfiles/olddatabases/olddatabase.h"
#include "fontfiles/selectors.h"

#include <cstring>
#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/pointconstraints.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "hinting/model/zones.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"
#include "runtime/io/file.h"

namespace olddb {

namespace {

// Character ids fall into three ranges: 0x7FFF is the guides character, negative ids are templates
// and the rest are font codes. Adding 0x8000 turns template ids -32768 to -1 into keys 0 to 32767.
constexpr int32_t kGuidesId = 0x7FFF;
constexpr int32_t kTemplateOffset = 0x8000;
constexpr int32_t kPaintFlagsTag = 127;

}  // namespace

// Scales a part so that ascent and descent together fill the em: 1500 and 500 in an em of 1000
// give 750.0 and 250.0. Results outside 16.16 are held at its limits. The sum must not be 0, which
// makeFont checks beforehand.
Fixed emShare(int32_t part, int32_t unitsPerEm, int32_t sum) {
    const int64_t value = (static_cast<int64_t>(part) * unitsPerEm * 65536) / sum;
    if (value > INT32_MAX) return fixedFromRaw(INT32_MAX);
    if (value < INT32_MIN) return fixedFromRaw(INT32_MIN);
    return fixedFromRaw(static_cast<int32_t>(value));
}

TransformRecord storedMatrix(const uint32_t (&words)[6], bool floats) {
    TransformRecord m{};
    m.flags = floats ? kTransformFloat : 0;
    for (int i = 0; i < 6; ++i) m.coefficients[i] = words[i];
    if (floats) {
        // A float that is no number maps nothing sensibly: it reads as 0.
        for (int i = 0; i < 6; ++i) {
            // Only a NaN differs from itself, and the two limits also catch the infinities.
            const float f = m.floatAt(i);
            if (!(f == f) || f > 3.0e38f || f < -3.0e38f) m.setFloat(i, 0.0f);
        }
    }
    return m;
}

// Gives the matrix that acts as a vertical flip, then m, then another flip. Only the mixed terms
// and the vertical offset change sign: 1, 0.2, 0, 1, 30, 40 becomes 1, -0.2, 0, 1, 30, -40. The
// smallest fixed value has no positive counterpart and becomes the largest.
TransformRecord betweenVerticalFlips(const TransformRecord& m) {
    TransformRecord r = m;
    for (const int i : {1, 2, 5}) {
        if (r.isFloatForm()) r.setFloat(i, -r.floatAt(i));
        else r.setFixed(i, r.fixedAt(i) == fixedFromRaw(INT32_MIN) ? fixedFromRaw(INT32_MAX) : -r.fixedAt(i));
    }
    return r;
}

// ---- DatabaseBuild ----

DatabaseBuild::DatabaseBuild(ObjRef document) : fDocument(document) {}

// After commit fFont is null and nothing is disposed of here. Otherwise the character table comes
// off the font before the font goes; fTemplates and fGuides are destroyed after this body, so they
// still exist meanwhile.
DatabaseBuild::~DatabaseBuild() {
    if (fFont == kNullObject) return;
    send(sel::Object::RemoveValue, fFont, tag::Characters);
    dispose(fFont);
}

void DatabaseBuild::makeFont(int32_t ascent, int32_t descent, int32_t unitsPerEm, int32_t codeCount,
                             int32_t encodingSlot) {
    const int32_t sum = ascent + descent;
    if (sum == 0) {
        raiseError(kErrUnreadable, 0);
        return;
    }
    fFont = sendClass(sel::GenericFont::NewNamed, cls::OutlineFont, "", ascent, descent, unitsPerEm, codeCount);
    if (fFont == kNullObject) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    putFixed(fFont, tag::Ascent, 0, emShare(ascent, unitsPerEm, sum));
    putFixed(fFont, tag::Descent, 0, emShare(descent, unitsPerEm, sum));
    putNewObject(fFont, tag::Encoding, 0, copyEncodingVector(encodingSlot));
    fTemplates = Retained(sendClass(sel::Object::New, cls::BackgroundFont));
    fGuides = Retained(newCharacter(cls::GuidesCharacter, -1, fFont));
    if (!fTemplates || !fGuides) raiseError(kErrOutOfMemory, 0);
}

ObjRef DatabaseBuild::characterFor(int32_t id) {
    // This test must come first, because 0x7FFF would otherwise pass as an ordinary font code.
    if (id == kGuidesId) return fGuides.get();
    if (id < 0) return send(sel::BackgroundFont::CharacterFor, fTemplates.get(), id + kTemplateOffset, fFont);
    return send(sel::GenericFont::CharacterForCode, fFont, id, nullptr, true);
}

void DatabaseBuild::removeCharacter(int32_t id) {
    if (id == kGuidesId) return;
    if (id < 0) {
        send(sel::LODict::RemoveKey, fTemplates.get(), id + kTemplateOffset);
        return;
    }
    const ObjRef character = characterForCode(fFont, id);
    if (character != kNullObject) send(sel::GenericFont::StoreCharacter, fFont, character, false);
}

// Tells whether the character has an image list at all; the list may be empty.
bool DatabaseBuild::keepsImages(ObjRef character) {
    return taggedObjectOf(character, tag::Pixels, cls::MList) != kNullObject;
}

bool DatabaseBuild::isEmptyCharacter(ObjRef character) {
    const ObjRef members = compositeMembers(characterOutline(character));
    if (members != kNullObject && arrayCount(members) > 0) return false;
    const ObjRef images = taggedObjectOf(character, tag::Pixels, cls::MList);
    return images == kNullObject || send(sel::MList::ObjectCount, images) == 0;
}

void DatabaseBuild::setKernValue(int32_t left, int32_t right, Fixed value) {
    ObjRef kerning = taggedObjectOf(fFont, tag::KerningTable, cls::Kerning);
    if (kerning == kNullObject) {
        putNewObject(fFont, tag::KerningTable, 0, sendClass(sel::Object::New, cls::Kerning));
        // Read back after storing, so that a table that could not be made ends the call here
        // instead of being used.
        kerning = taggedObjectOf(fFont, tag::KerningTable, cls::Kerning);
        if (kerning == kNullObject) return;
    }
    send(sel::Kerning::SetKernValue, kerning, left, right, value);
}

// Replaces the font's zones instead of adding to them. An empty list without always clears them
// but leaves the user-defined flag as it was.
void DatabaseBuild::setZones(const std::vector<BlueZoneRecord>& zones, bool always) {
    const ObjRef list = fontZones(fFont);
    if (list == kNullObject) return;
    if (arrayCount(list) > 0) send(sel::Array::RemoveElements, list, 0, arrayCount(list));
    // z is a copy, so the caller's records stay unchanged whatever insertBlueZone does through the
    // pointer.
    for (BlueZoneRecord z : zones) insertBlueZone(list, &z);
    if (always || !zones.empty())
        send(sel::BlueZone::SetFlags, list, send(sel::BlueZone::GetFlags, list) | kZonesUserDefined);
}

void DatabaseBuild::setStemPair(int32_t tagNumber, Fixed first, Fixed second) {
    NewObject array(newObject(cls::MRealArray, 0));
    if (!array) return;
    appendArrayElement(array.get(), &first);
    appendArrayElement(array.get(), &second);
    putNewObject(fFont, tagNumber, 0, array.take());
}

void DatabaseBuild::appendContour(ObjRef character, const std::vector<StoredNode>& nodes, bool closed) {
    const ObjRef members = compositeMembers(characterOutline(character));
    if (members == kNullObject) return;
    NewObject path(sendClass(sel::Object::New, cls::CubicPath));
    if (!path) return;
    for (const StoredNode& n : nodes) {
        NodePoints points{};
        for (int k = 0; k < 3; ++k) {
            // Stored nodes run on-curve, in, out, while NodePoints runs in, on-curve, out. A
            // handle that coincides with the on-curve point is marked straight below, so both must
            // be in place before the kinds are set.
            const int from = k == 0 ? 1 : (k == 1 ? 0 : 2);  // stored on-curve, in, out
            points[k] = makePoint(n.x[from], n.y[from], kPointNode);
        }
        points[0].kind = samePosition(points[0], points[1]) ? kPointStraight : kPointCubic;
        points[2].kind = samePosition(points[2], points[1]) ? kPointStraight : kPointCubic;
        insertNodeAt(path.get(), nodeCount(path.get()), false, points);
    }
    send(sel::GenericPath::SetClosed, path.get(), closed);
    send(sel::Atom::Append, members, path.get());
    // The holder gives up the path only after Append has received it; the early returns leave it
    // with the holder.
    path.take();
}

void DatabaseBuild::appendReference(ObjRef character, const TransformRecord& matrix, int32_t code) {
    const ObjRef members = compositeMembers(characterOutline(character));
    if (members == kNullObject) return;
    NewObject reference(sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, fFont, &matrix, code));
    if (!reference) return;
    send(sel::Atom::Append, members, reference.get());
    reference.take();
}

void DatabaseBuild::appendImage(ObjRef character, ObjRef bitmap) {
    // The bitmap is taken over on entry, even when the character has no image list, so the caller
    // must not dispose of it again.
    NewObject held(bitmap);
    const ObjRef images = taggedObjectOf(character, tag::Pixels, cls::MList);
    if (images == kNullObject) return;
    send(sel::Atom::Append, images, held.get());
    held.take();
}

void DatabaseBuild::setPaint(ObjRef character, int32_t flags, Fixed strokeWidth, Fixed fillGrey, Fixed strokeGrey) {
    const ObjRef style = tagObject(character, tag::Style);
    if (style == kNullObject) return;
    // Only the low seven bits are kept: 0x81 is stored as 0x01.
    putLong(style, kPaintFlagsTag, 0, flags & 0x7F);
    putFixed(style, tag::StrokeWidth, 0, strokeWidth);
    putFixed(style, tag::FillGray, 0, fillGrey);
    putFixed(style, tag::StrokeGray, 0, strokeGrey);
}

void DatabaseBuild::refreshCharacters() {
    // Covers font characters and staged templates, but not the guides character. Templates are
    // refreshed while still staged, so this belongs before commit.
    for (const ObjRef table : {fontCharacterTable(fFont), fTemplates.get()}) {
        if (table == kNullObject) continue;
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
            stepProgress(0, 1);
            refreshCharacterPoints(dictObjectAt(table, i));
        }
    }
}

// Templates go into the document's background font under their staged keys; without a background
// font they are not transferred. The guide lines are added before the document receives the guides
// character.
ObjRef DatabaseBuild::commit() {
    const ObjRef background = taggedObjectOf(fDocument, doctag::BackgroundFont, cls::BackgroundFont);
    if (background != kNullObject) {
        const ObjRef staged = fTemplates.get();
        for (int32_t i = 0; i < send(sel::Dict::EntryCount, staged); ++i)
            storeInDictionary(background, dictKeyAt(staged, i), dictObjectAt(staged, i));
    }
    const ObjRef guides = tagObject(fGuides.get(), tag::Guides);
    if (guides != kNullObject)
        for (const auto& [position, vertical] : fGuideLines) send(sel::Guidelines::AddGuide, guides, position, vertical);
    send(sel::Object::SetObject, fGuides.get(), tag::OwnerFont, kTagUncounted, fFont);
    send(sel::Object::SetObject, fDocument, doctag::GuidesCharacter, kTagHold, fGuides.get());
    if (fHasFamilyId) putLong(fDocument, doctag::Stamp, 0, fFamilyId);
    const ObjRef font = fFont;
    // Clearing the member keeps the destructor from disposing of the font, which now belongs to
    // the caller. Methods that use fFont must not be called after this.
    fFont = kNullObject;
    return font;
}

// The name ends at the first character outside the accepted set, so Foo-Bold.dat gives Foo-Bold. A
// family name the font already has is kept, but it too is split at its first dash.
void nameFontFromFile(ObjRef font, ObjRef file) {
    char fileName[kFileNameCapacity] = "";
    send(sel::MFile::GetName, file, fileName);
    std::string name;
    for (const char* p = fileName; *p != 0; ++p) {
        const char c = *p;
        if (!((c >= '0' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-')) break;
        name.push_back(c);
    }
    setTaggedString(font, tag::FontName, 0, name.c_str());
    char family[kTaggedStringCapacity] = "";
    getTaggedString(font, tag::FamilyName, family);
    if (family[0] == 0) {
        setTaggedString(font, tag::FamilyName, 0, name.c_str());
        getTaggedString(font, tag::FamilyName, family);
    }
    if (char* dash = std::strchr(family, '-')) {
        // The style keeps its dash: Foo-Bold becomes family Foo and style -Bold. It must be stored
        // before the dash is overwritten, as both share one buffer.
        setTaggedString(font, tag::StyleName, 0, dash);
        *dash = 0;
        setTaggedString(font, tag::FamilyName, 0, family);
    }
}

}  // namespace olddb
