/*
 * Builds, scales and maintains font objects, which keep their data under tags and their characters
 * in a dictionary keyed by character code. The generic handlers create fonts, make the character
 * table on demand, and transform or purge the characters in it. The outline and bitmap handlers
 * deal with their own tags and then call the generic functions directly, while a background font
 * is itself the code-keyed dictionary. The registerClass functions bind the handlers to selectors.
 * Further functions look up characters, refit bitmap metrics to an outline font and merge name
 * lists.
 */
#include "fontmodel/fonts/font.h"

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/kerning/kerning.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "geometry/math/fixedrect.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/io/resources.h"
#include "fontmodel/selectors.h"

#include <cstring>

namespace {

constexpr int32_t kStartCodeCount = 256;
// The outline ascent and descent together fill the internal em: 100 + 25 = 125.
constexpr int32_t kOutlineAscent = 100;
constexpr int32_t kOutlineDescent = 25;
constexpr int32_t kBitmapAscent = 19;
constexpr int32_t kBitmapDescent = 5;
constexpr int32_t kInternalEm = 125;
constexpr Fixed kUserEm = 1000 * kFixedOne;
constexpr int32_t kHintSettings = 0x2210F;
constexpr Fixed kUnderlinePosition = fixedFromRaw(static_cast<int32_t>(0xFFEF5556));  // -16.6667
constexpr Fixed kUnderlineThickness = fixedFromRaw(0x28000);                        // 2.5
constexpr int32_t kWeight = 400;
// The largest whole number a 16.16 Fixed can hold, so kMaxEm * kFixedOne still fits in 32 bits;
// 32768 would overflow.
constexpr int32_t kMaxEm = 32767;

// Process-wide: one random sequence for the whole program.
uint32_t gRandomState = 0x2545F491;

// A 32-bit xorshift: any source will do, only the ranges of the values drawn are fixed.
uint32_t nextRandom() {
    // Xorshift maps zero to zero, so the state must never become zero or every later draw would be
    // zero as well. The start value is nonzero and seedFontRandom replaces a zero seed.
    uint32_t x = gRandomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return gRandomState = x;
}

const char* defaultFontName() {
    // Process-wide: read once from the program's resource file, which does not change.
    static char name[256];
    static bool loaded = false;
    if (!loaded) {
        // Set before the read, so the resource is asked for only once. If nothing is read, the
        // zero-initialised buffer stays an empty string. Callers share this buffer and get no
        // copy.
        loaded = true;
        getIndexedString(name, kDefaultFontNameList, 1);
    }
    return name;
}

// Calls dictNew directly instead of sending New. For a font class New is fontNew, which sends
// NewNamed, whose handler comes back here, so sending New would recurse without end.
ObjRef newInstance(ClassId id) { return dictNew(sel::Object::New.value, id); }

// The class of the characters a font of this class makes.
ClassId defaultCharacterClass(ClassId fontClass) {
    // Tests with isSubclassOf, so a class derived from OutlineFont or BitmapFont gets the same
    // character class as its base.
    if (isSubclassOf(fontClass, cls::OutlineFont)) return cls::OutlineCharacter;
    if (isSubclassOf(fontClass, cls::BitmapFont)) return cls::BitmapCharacter;
    return cls::GenericCharacter;
}

// The class in tag 13 when it names a character class, else the font class's own. A file may
// hold any number there.
ClassId characterClassOf(ObjRef font) {
    // Only the low 16 bits of the stored number are kept. The value is not used until the tag is
    // known to exist and the number to name a declared class, so the subclass test is never asked
    // about an undeclared id.
    const ClassId stored{static_cast<uint16_t>(tagLong(font, tag::CharacterClass))};
    if (hasTag(font, tag::CharacterClass) && isDeclaredClass(stored) && isSubclassOf(stored, cls::GenericCharacter))
        return stored;
    return defaultCharacterClass(classOf(font));
}

// ---- GenericFont ----

void fontNewCharacterTable(SelectorValue, ObjRef self, ClassId characterClass) {
    // Replaces the Characters entry with an empty dictionary and records the character class
    // beside it. Callers therefore send this only after finding that the font has no table.
    putNewObject(self, tag::Characters, 0, sendClass(sel::Object::New, cls::LODict));
    send(sel::Object::SetShort, self, tag::CharacterClass, 0, characterClass.value());
}

// Adds a character to the font's table, or removes it when add is false, under the code held in
// the character's own Code tag. An add makes the table if needed. A removal from a font without a
// table changes no table, and CodeCount is not lowered after a removal.
void fontStoreCharacter(SelectorValue, ObjRef self, ObjRef character, bool add) {
    // The flag is up only while DictChanged is posted, so receivers can tell a character being
    // stored from one being removed. The notice goes out before the table changes, so a receiver
    // that looks in the table still sees the old state.
    if (add) putLong(character, tag::StateFlags, kTagOperationOr, kBeingStored);
    postValue("DictChanged", character);
    if (add) putLong(character, tag::StateFlags, kTagOperationAnd, ~kBeingStored);
    const int32_t code = tagLong(character, tag::Code);
    ObjRef table = fontCharacterTable(self);
    if (add) {
        if (table == kNullObject) {
            send(sel::GenericFont::NewCharacterTable, self, characterClassOf(self));
            table = fontCharacterTable(self);
            // The table is fetched again after the send because the handler puts it under the tag
            // and returns nothing. If it is still absent, the add stops here, after the notice has
            // already been posted.
            if (table == kNullObject) return;
        }
        send(sel::LODict::SetValueForKey, table, code, character);
        // CodeCount is one more than the highest code, so it has to grow past a new one: with a
        // count of 256, storing code 300 makes it 301, while storing code 65 leaves it alone.
        if (tagLong(self, tag::CodeCount) <= code) putLong(self, tag::CodeCount, 0, code + 1);
    } else if (table != kNullObject) {
        send(sel::LODict::RemoveKey, table, code);
    }
}

// Returns the character for a code and, when create is true, makes one on a miss. createdOut may
// be null; otherwise it is cleared first and becomes true only after a new character has been
// stored, so every early return leaves it false. Unlike fontStoreCharacter, this does not itself
// post DictChanged or raise CodeCount.
ObjRef fontCharacterForCode(SelectorValue, ObjRef self, int32_t code, bool* createdOut, bool create) {
    if (createdOut) *createdOut = false;
    ObjRef table = fontCharacterTable(self);
    if (table != kNullObject) {
        const ObjRef found = send(sel::LODict::ValueForKey, table, code);
        if (found != kNullObject || !create) return found;
    }
    if (!create) return kNullObject;
    if (table == kNullObject) {
        send(sel::GenericFont::NewCharacterTable, self, characterClassOf(self));
        table = fontCharacterTable(self);
        if (table == kNullObject) return kNullObject;
    }
    // Uses the font's stored character class when that is valid, so new characters match the class
    // recorded for the table.
    const ObjRef character = newCharacter(characterClassOf(self), code, self);
    if (character == kNullObject) return kNullObject;
    storeInDictionary(table, code, character);
    if (createdOut) *createdOut = true;
    return character;
}

// Creates a font of the given class and returns it, or null when no instance could be made. The
// same name serves as both font name and family name until a caller changes one.
ObjRef fontNewNamed(SelectorValue, ClassId id, const char* name, int32_t ascent, int32_t descent, int32_t unitsPerEm,
                    int32_t codeCount) {
    NewObject font(newInstance(id));
    if (!font) return kNullObject;
    // Initialize must run before the writes below. It fills in the class defaults, and the em,
    // names, ascent and descent given by the caller then replace them.
    send(sel::Object::Initialize, font.get());
    putLong(font.get(), tag::UnitsPerEm, 0, unitsPerEm);
    setTaggedString(font.get(), tag::FontName, 0, name);
    setTaggedString(font.get(), tag::FamilyName, 0, name);
    putLong(font.get(), tag::Ascent, 0, ascent);
    putLong(font.get(), tag::Descent, 0, descent);
    putLong(font.get(), tag::CodeCount, kTagKeep, codeCount);
    // Gives the finished font up to the caller; until this point the local holder owns it.
    return font.take();
}

ObjRef fontNew(SelectorValue, ClassId id) {
    // Sends NewNamed to the class instead of calling fontNewNamed, so a class with its own
    // NewNamed handler has that one used.
    return sendClass(sel::GenericFont::NewNamed, id, defaultFontName(), kOutlineAscent, kOutlineDescent, kInternalEm,
                     kStartCodeCount);
}

// The em must be a usable divisor: a file may hold 0 or anything else there.
void fontScaleToUnitsPerEm(SelectorValue, ObjRef self, Fixed newEm) {
    // Both ems are checked before anything is changed, so a bad value raises an error and leaves
    // the font as it was. The accepted range is 1 to 32767, which also keeps the division below
    // away from zero.
    Fixed old = tagFixed(self, tag::UnitsPerEm);
    if (old < kFixedOne || old > kMaxEm * kFixedOne) {
        raiseError(kErrNotADatabase, fixedRaw(old));
        return;
    }
    if (newEm < kFixedOne || newEm > kMaxEm * kFixedOne) {
        raiseError(kErrNotADatabase, fixedRaw(newEm));
        return;
    }
    // The scale is new em over old em, the same on both axes: going from 1000 to 2048 gives 2.048.
    const double factor = fixedToDouble(newEm) / fixedToDouble(old);
    TransformRecord matrix;
    makeScaleMatrix(matrix, doubleToFixed(factor), doubleToFixed(factor));
    const ObjRef document = tagObject(self, tag::Document);
    // When the font has a document that handles Transform, the message goes to the document in
    // place of the font. Sending it to both from here could scale the font twice.
    if (document != kNullObject && implementsSelector(document, cls::Atom, sel::Atom::Transform.value))
        send(sel::Atom::Transform, document, &matrix);
    else
        send(sel::Atom::Transform, self, &matrix);
    while (old > 8192 * kFixedOne) old = fixedShiftRight(old, 1);
    // Records the old em, halved until it is at most 8192, with any fraction dropped: 20000
    // becomes 10000, then 5000, and 5000 is stored.
    putLong(self, tag::UserUnitsPerEm, 0, fixedFloorToInt(old));
}

// Fills in what each font needs, whether newly made or already carrying tags. The outline and
// bitmap initializers call it after setting their own defaults, so Ascent, Descent and Encoding
// may already be present. The hasTag tests avoid building a default where a value exists.
void genericFontInitialize(SelectorValue, ObjRef self) {
    send(sel::Object::SetObject, self, tag::Document, kTagUncounted | kTagKeep, kNullObject);
    if (!hasTag(self, tag::FontName)) setTaggedString(self, tag::FontName, kTagKeep, "");
    // Depends on the FontName default just above: without a family name of its own, the font uses
    // its font name object for that tag too.
    if (!hasTag(self, tag::FamilyName))
        send(sel::Object::SetObject, self, tag::FamilyName, kTagKeep, tagObject(self, tag::FontName));
    if (!hasTag(self, tag::StyleName)) setTaggedString(self, tag::StyleName, kTagKeep, "");
    putLong(self, tag::StateFlags, kTagKeep, 0);
    putLong(self, tag::UnitsPerEm, kTagKeep, kInternalEm);
    if (!hasTag(self, tag::CodeCount)) {
        const ObjRef encoding = taggedObjectOf(self, tag::Encoding, cls::Atom);
        // With an encoding the count is its last index plus one, so a last index of 255 gives 256.
        // Without one it falls back to the starting count. An outline font must therefore have its
        // Encoding set before this runs.
        const int32_t count = encoding != kNullObject ? send(sel::Atom::LastIndex, encoding) + 1 : kStartCodeCount;
        putLong(self, tag::CodeCount, kTagKeep, count);
    }
    putLong(self, tag::CacheFlags, kTagKeep, 0);
    // Written even when the tag exists: a valid stored class is written back unchanged, and a
    // number naming no character class is replaced by the font class's default.
    send(sel::Object::SetShort, self, tag::CharacterClass, 0, characterClassOf(self).value());
    if (fontCharacterTable(self) == kNullObject)
        putNewObject(self, tag::Characters, 0, sendClass(sel::Object::New, cls::LODict));
    putFixed(self, tag::LineGap, kTagKeep, 0);
    putFixed(self, tag::UserUnitsPerEm, kTagKeep, kUserEm);
    if (!hasTag(self, tag::Bounds)) setTaggedRect(self, tag::Bounds, kTagKeep, FixedRect{0, 0, 0, 0});
    putLong(self, tag::ModelVersion, 0, 1);
}

void genericFontTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    transformTaggedValue(self, tag::Ascent, matrix, false);
    transformTaggedValue(self, tag::Descent, matrix, false);
    transformTaggedValue(self, tag::LineGap, matrix, false);
    // The cached bounds describe the untransformed characters, so they are marked stale even when
    // there is no table to walk.
    clearTagBits(self, tag::CacheFlags, kBoundsValid);
    const ObjRef table = fontCharacterTable(self);
    if (table == kNullObject) return;
    // Keeps the table alive through the loop, since a character's Transform handler could change
    // the font. The entry count is read again on each pass for the same reason.
    Retained held(table);
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        if (implementsSelector(character, cls::Atom, sel::Atom::Transform.value))
            send(sel::Atom::Transform, character, matrix);
    }
}

// Asks each character to purge itself and reports whether any of them said yes. The entries are
// not removed from the table here.
bool genericFontPurgeEmpty(SelectorValue, ObjRef self, void* data) {
    const ObjRef table = fontCharacterTable(self);
    if (table == kNullObject) return false;
    Retained held(table);
    bool any = false;
    for (int32_t i = send(sel::Dict::EntryCount, table) - 1; i >= 0; --i) {
        const int32_t count = send(sel::Dict::EntryCount, table);
        // A purge may shrink the table, so the index is pulled back to the last entry: at index 9
        // with only 5 entries left, the walk goes on from 4. An empty table gives -1 and ends the
        // loop.
        if (i >= count) i = count - 1;
        if (i < 0) break;
        const ObjRef character = dictObjectAt(table, i);
        if (isKindOf(character, cls::Dict) && send(sel::Dict::PurgeEmpty, character, data)) any = true;
    }
    return any;
}

// ---- OutlineFont ----

void outlineFontInitialize(SelectorValue, ObjRef self) {
    putLong(self, tag::Ascent, kTagKeep, kOutlineAscent);
    putLong(self, tag::Descent, kTagKeep, kOutlineDescent);
    // Scales 22 units per thousand to the internal em; an em of 125 gives 22 * 125 / 1000 = 2.75.
    putFixed(self, tag::TemplateScale, kTagKeep, fixedMulDiv(22 * kFixedOne, internalUnitsPerEm(), 1000 * kFixedOne));
    if (!hasTag(self, tag::Encoding))
        putNewObject(self, tag::Encoding, kTagKeep, copyEncodingVector(kLargeFontEncodingSlot));
    if (!hasTag(self, tag::FontInfo))
        putNewObject(self, tag::FontInfo, kTagKeep, sendClass(sel::Object::New, cls::TagDict));
    putLong(self, tag::HintSettings, kTagKeep, kHintSettings);
    putFixed(self, tag::ItalicAngle, kTagKeep, 0);
    if (!hasTag(self, tag::KerningTable))
        putNewObject(self, tag::KerningTable, kTagKeep, sendClass(sel::Object::New, cls::Kerning));
    if (!hasTag(self, tag::Notice)) setTaggedString(self, tag::Notice, kTagKeep, "");
    if (!hasTag(self, tag::SourceEncoding)) {
        const ObjRef encoding = taggedObjectOf(self, tag::Encoding, cls::Atom);
        // The source encoding is a copy, so it is a separate object from Encoding, which must
        // already have been set above.
        if (encoding != kNullObject)
            putNewObject(self, tag::SourceEncoding, kTagKeep, send(sel::Object::Copy, encoding));
    }
    putFixed(self, tag::UnderlinePosition, kTagKeep, kUnderlinePosition);
    putFixed(self, tag::UnderlineThickness, kTagKeep, kUnderlineThickness);
    // Draws a number from 4000000 to 4999990. The hasTag test keeps an existing id and also avoids
    // using up a random number for it.
    if (!hasTag(self, tag::UniqueID)) putLong(self, tag::UniqueID, kTagKeep, 4000000 + nextRandom() % 999991);
    // Draws a number from 1024 to 3070.
    if (!hasTag(self, tag::FamilyNumber)) putLong(self, tag::FamilyNumber, kTagKeep, 1024 + nextRandom() % 2047);
    putLong(self, tag::Weight, kTagKeep, kWeight);
    if (!hasTag(self, tag::BlueZones))
        putNewObject(self, tag::BlueZones, kTagKeep, sendClass(sel::Object::New, cls::BlueZone));
    genericFontInitialize(sel::Object::Initialize.value, self);
    // Must follow genericFontInitialize, which supplies the LineGap default that StrokeWidth
    // starts from.
    putFixed(self, tag::StrokeWidth, kTagKeep, tagFixed(self, tag::LineGap));
}

// Reacts to a changed tag, named by aspect, and then passes the same aspect on to the document if
// there is one. Aspects are matched by comparing tag name objects for identity.
void outlineFontChanged(SelectorValue, ObjRef self, ObjRef aspect) {
    if (aspect == getTagName(tag::Encoding)) {
        // The slot's name map is rebuilt from the changed vector.
        const ObjRef encoding = tagObject(self, tag::Encoding);
        if (encoding != kNullObject && encodingBySlot(kFontEncodingSlot) == encoding) {
            // Emptying the slot could drop a reference to the encoding, so it is held here until
            // it has been put back.
            Retained held(encoding);
            setEncodingSlot(kNullObject, kFontEncodingSlot);
            setEncodingSlot(encoding, kFontEncodingSlot);
        }
    }
    // New outlines can change the font's extent, so the cached bounds no longer count as valid.
    if (aspect == getTagName(tag::Outline)) clearTagBits(self, tag::CacheFlags, kBoundsValid);
    const ObjRef document = tagObject(self, tag::Document);
    if (document != kNullObject) send(sel::Object::Changed, document, aspect);
}

void outlineFontTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const ObjRef kerning = taggedObjectOf(self, tag::KerningTable, cls::Kerning);
    // Kerning has its own transform function, so it is handled apart from the tags in the loop.
    // The metrics shared by all fonts and the characters themselves follow in
    // genericFontTransform.
    if (kerning != kNullObject) transformKerning(kerning, matrix);
    for (int32_t tag : {tag::StrokeWidth, tag::UnderlinePosition, tag::UnderlineThickness, tag::TemplateScale,
                        tag::Clusters, tag::BlueZones, tag::HorizontalStems, tag::VerticalStems})
        transformTaggedValue(self, tag, matrix, false);
    genericFontTransform(sel::Atom::Transform.value, self, matrix);
}

// The scratch slot holds the font's encoding only while the map is built.
ObjRef outlineFontBuildRecodeMap(SelectorValue, ObjRef self, int32_t encodingSlot) {
    // The destructor empties the slot on every way out, including an exception. It runs after
    // buildRecodeMap has produced its result, so the encoding stays in place for the whole build.
    struct ScratchSlot {
        ~ScratchSlot() { setEncodingSlot(kNullObject, kRecodeScratchSlot); }
    } scratch;
    setEncodingSlot(tagObject(self, tag::Encoding), kRecodeScratchSlot);
    return buildRecodeMap(kRecodeScratchSlot, encodingSlot, nullptr, 0);
}

// ---- BitmapFont ----

void bitmapFontInitialize(SelectorValue, ObjRef self) {
    putLong(self, tag::Ascent, kTagKeep, kBitmapAscent);
    putLong(self, tag::Descent, kTagKeep, kBitmapDescent);
    // The maxima start from the font's own ascent and descent, so those must be set first. With
    // the defaults this gives 19 and 5.
    putLong(self, tag::MaxAscent, kTagKeep, tagLong(self, tag::Ascent));
    putLong(self, tag::MaxDescent, kTagKeep, tagLong(self, tag::Descent));
    putLong(self, tag::BitmapCodeCount, kTagKeep, kStartCodeCount);
    genericFontInitialize(sel::Object::Initialize.value, self);
}

void bitmapFontTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    transformTaggedValue(self, tag::MaxAscent, matrix, false);
    transformTaggedValue(self, tag::MaxDescent, matrix, false);
    genericFontTransform(sel::Atom::Transform.value, self, matrix);
}

// ---- BackgroundFont ----

ObjRef backgroundFontCharacterFor(SelectorValue, ObjRef self, int32_t code, ObjRef font) {
    // The background font is itself the dictionary, so the lookup goes to self. On a miss a
    // character is made, stored under its code and returned, so a later call finds the same one;
    // null means that none could be made.
    const ObjRef found = send(sel::LODict::ValueForKey, self, code);
    if (found != kNullObject) return found;
    const ObjRef character = newCharacter(cls::BackgroundCharacter, code, font);
    if (character == kNullObject) return kNullObject;
    storeInDictionary(self, code, character);
    return character;
}

void backgroundFontTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, self); ++i) {
        const ObjRef value = dictObjectAt(self, i);
        if (implementsSelector(value, cls::Atom, sel::Atom::Transform.value)) send(sel::Atom::Transform, value, matrix);
    }
}

// data's first word is the outline font: a background character of a code the outline font
// lacks goes when it has nothing to show.
bool backgroundFontPurgeEmpty(SelectorValue, ObjRef self, void* data) {
    ObjRef outlineFont = kNullObject;
    // The handle is copied out of the untyped data with memcpy, which puts no alignment demand on
    // the pointer. With null data the outline font stays null.
    if (data != nullptr) std::memcpy(&outlineFont, data, sizeof outlineFont);
    bool removed = false;
    for (int32_t i = send(sel::Dict::EntryCount, self) - 1; i >= 0; --i) {
        const int32_t count = send(sel::Dict::EntryCount, self);
        if (i >= count) i = count - 1;
        if (i < 0) break;
        const int32_t code = dictKeyAt(self, i);
        // A code the outline font also has is passed over before any purge, so its background
        // character stays even when empty.
        if (characterForCode(outlineFont, code) != kNullObject) continue;
        const ObjRef character = dictObjectAt(self, i);
        if (!isKindOf(character, cls::Dict) || !send(sel::Dict::PurgeEmpty, character, data)) continue;
        // Removal is by key during a downward walk, so the entries that move were already visited
        // and none is skipped.
        send(sel::LODict::RemoveKey, self, code);
        removed = true;
    }
    return removed;
}

}  // namespace

// A zero seed would lock the xorshift at zero, so the built-in start value takes its place.
void seedFontRandom(uint32_t seed) { gRandomState = seed == 0 ? 0x2545F491 : seed; }

ObjRef fontCharacterTable(ObjRef font) { return taggedObjectOf(font, tag::Characters, cls::LODict); }

ObjRef characterForCode(ObjRef font, int32_t code) {
    const ObjRef table = fontCharacterTable(font);
    return table == kNullObject ? kNullObject : send(sel::LODict::ValueForKey, table, code);
}

// Refits each bitmap font in the document's list to the outline font: ascent, descent and line gap
// are scaled to the bitmap size, and bounds and maxima are taken from the actual bitmaps. Nothing
// changes when the outline font or the list is absent.
void recomputeBitmapFontMetrics(ObjRef document, int32_t listTag) {
    const ObjRef outlineFont = taggedObjectOf(document, 128, cls::GenericFont);
    const ObjRef list = taggedObjectOf(document, listTag, cls::MList);
    if (outlineFont == kNullObject || list == kNullObject) return;
    const int16_t ascent = static_cast<int16_t>(tagLong(outlineFont, tag::Ascent));
    const int16_t em = static_cast<int16_t>(tagLong(outlineFont, tag::UnitsPerEm));
    const Fixed lineGap = tagFixed(outlineFont, tag::LineGap);
    Retained heldList(list);
    for (int32_t n = 0; n < send(sel::MList::ObjectCount, list); ++n) {
        const ObjRef font{send(sel::Array::ElementAt, list, n)};
        // The list may contain holes, nulls or objects that are not fonts; all of these are passed
        // over.
        if (font == kListHole || font == kNullObject || !isKindOf(font, cls::GenericFont)) continue;
        Retained held(font);
        const int16_t size = static_cast<int16_t>(tagLong(font, tag::UnitsPerEm));
        // Only the ascent is scaled and rounded; the descent takes the rest, so the two always add
        // up to the size. With ascent 100, em 125 and size 12, the ascent is 9.6, rounded to 10,
        // and the descent is 2.
        const int16_t scaledAscent = mulDivShortRounded(ascent, size, em);
        putLong(font, tag::Ascent, 0, scaledAscent);
        putLong(font, tag::Descent, 0, size - scaledAscent);
        FixedRect total = emptyFixedRect;
        const ObjRef table = fontCharacterTable(font);
        for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
            const ObjRef bitmap = taggedObjectOf(dictObjectAt(table, i), tag::Pixels, cls::Bitmap);
            if (bitmap == kNullObject) continue;
            // Trimming comes before the bounds are read, so that blank margins do not widen the
            // font's box.
            if (implementsSelector(bitmap, cls::Bitmap, sel::Bitmap::TrimToContents.value))
                send(sel::Bitmap::TrimToContents, bitmap);
            FixedRect box;
            send(sel::Bitmap::GetBounds, bitmap, &box, false, false);
            unionRects(total, box, total);
        }
        const Fixed scaledGap = em == 0 ? 0 : fixedScale(lineGap, size, em);
        putLong(font, tag::LineGap, 0, fixedRound(scaledGap));
        setTaggedRect(font, tag::Bounds, 0, total);
        const int32_t top = fixedRound(total.ymax);
        // Depth below the baseline is negative in the box but stored as a positive descent, hence
        // the sign change: a ymin of -3 gives 3.
        const int32_t bottom = -fixedRound(total.ymin);
        // The maximum is never less than the nominal value. With a scaled descent of 2, a bitmap
        // reaching 3 below the baseline gives a MaxDescent of 3, while one reaching only 1 leaves
        // it at 2.
        putLong(font, tag::MaxAscent, 0, top > scaledAscent ? top : scaledAscent);
        const int32_t descent = size - scaledAscent;
        putLong(font, tag::MaxDescent, 0, bottom > descent ? bottom : descent);
    }
}

// Adds to the target's name list the names from list and then text, leaving out those already
// there. The name list is made if absent, and either source may be null.
void mergeNames(ObjRef target, ObjRef list, const char* text) {
    ObjRef names = taggedObjectOf(target, tag::NameList, cls::OidArray);
    if (names == kNullObject) {
        putNewObject(target, tag::NameList, 0, sendClass(sel::Object::New, cls::OidArray));
        names = taggedObjectOf(target, tag::NameList, cls::OidArray);
        if (names == kNullObject) return;
    }
    const int32_t n = list == kNullObject ? 0 : arrayCount(list);
    for (int32_t i = 0; i < n; ++i) {
        ObjRef name = kNullObject;
        getObjectRef(list, i, &name);
        // The test is against the growing target list, so a name that occurs twice in the source
        // is added only once.
        if (name == kNullObject || listContainsName(names, name)) continue;
        // A copy is appended, so the target's list does not take the source's own name object.
        Retained copy(send(sel::Object::Copy, name));
        if (copy) appendObjectRef(names, copy.get());
    }
    if (text == nullptr) return;
    Retained fresh(newMStringWithText(cls::MString, text, static_cast<int32_t>(std::strlen(text))));
    if (fresh && !listContainsName(names, fresh.get())) appendObjectRef(names, fresh.get());
}

// Linear search that counts two names as the same when compareObjects returns 0. A null list
// contains nothing, and null elements are passed over.
bool listContainsName(ObjRef list, ObjRef name) {
    if (list == kNullObject) return false;
    const int32_t n = arrayCount(list);
    for (int32_t i = 0; i < n; ++i) {
        ObjRef element = kNullObject;
        getObjectRef(list, i, &element);
        if (element != kNullObject && compareObjects(element, name) == 0) return true;
    }
    return false;
}

void registerClass_GenericFont(ClassBuilder& b) {
    b.method(sel::GenericFont::NewCharacterTable, &fontNewCharacterTable)
        .method(sel::GenericFont::StoreCharacter, &fontStoreCharacter)
        .method(sel::GenericFont::CharacterForCode, &fontCharacterForCode)
        .method(sel::GenericFont::NewNamed, &fontNewNamed)
        .method(sel::GenericFont::ScaleToUnitsPerEm, &fontScaleToUnitsPerEm)
        .method(sel::GenericFont::Reencode, &fontReencode)
        .method(sel::Object::New, &fontNew)
        .method(sel::Object::Initialize, &genericFontInitialize)
        .method(sel::Atom::Transform, &genericFontTransform)
        .method(sel::Dict::PurgeEmpty, &genericFontPurgeEmpty);
}

void registerClass_OutlineFont(ClassBuilder& b) {
    // Initialize and Transform are bound to the outline versions, which call the generic functions
    // themselves. A change to the generic ones therefore affects outline fonts too, and the same
    // holds for bitmap fonts below.
    b.method(sel::Object::Initialize, &outlineFontInitialize)
        .method(sel::Object::Changed, &outlineFontChanged)
        .method(sel::OutlineFont::BuildRecodeMap, &outlineFontBuildRecodeMap)
        .method(sel::Atom::Transform, &outlineFontTransform);
}

void registerClass_BitmapFont(ClassBuilder& b) {
    b.method(sel::Object::Initialize, &bitmapFontInitialize).method(sel::Atom::Transform, &bitmapFontTransform);
}

void registerClass_BackgroundFont(ClassBuilder& b) {
    // Transform and PurgeEmpty get their own handlers because a background font's entries lie in
    // the object itself, not in a table under the Characters tag.
    b.method(sel::BackgroundFont::CharacterFor, &backgroundFontCharacterFor)
        .method(sel::Atom::Transform, &backgroundFontTransform)
        .method(sel::Dict::PurgeEmpty, &backgroundFontPurgeEmpty);
}
