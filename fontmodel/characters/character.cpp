/*
 * Creates, initialises, transforms, measures and purges the characters of a font, each a
 * dictionary of tagged values. Every kind ends its Initialize and Transform in the generic
 * versions, after dealing with its own parts, and they pass control on by calling the functions
 * directly. The bounding box is cached in the character: a valid bit in the cache flags says
 * whether it may be used, changes and transforms clear the bit, and characterBounds fills the box
 * again when asked. The font and code have to be stored before Initialize runs. The functions at
 * the end register the methods by class, which also decides whether the quick way of making an
 * outline character may be taken.
 */
#include "fontmodel/characters/character.h"

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "geometry/editing/selection.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/comppath.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/sorting.h"
#include "fontmodel/selectors.h"

#include <cstring>

namespace {

constexpr Fixed kDefaultWidth = 125 * kFixedOne;
// Lies in the low three bytes of the state word, so the mask in genericCharacterInitialize leaves
// it standing.
constexpr int32_t kBitmapCharacterState = 8;

// An outline that has no member list counts as empty, the same as one whose list has no entries.
int32_t memberCount(ObjRef outline) {
    const ObjRef list = compositeMembers(outline);
    return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list);
}

// The em of the character's font as 16.16, or 125.0 without a font or an em.
Fixed fontEm(ObjRef font) {
    if (font == kNullObject || !hasTag(font, tag::UnitsPerEm)) return kDefaultWidth;
    return tagFixed(font, tag::UnitsPerEm);
}

// A character gets its tagged values one at a time as it is made and read (a read outline
// character ends with about a dozen): room for them saves moving it as they come.
constexpr int32_t kCharacterTagRoom = 16;

ObjRef newInstance(ClassId id) { return dictNewWithRoom(id, kCharacterTagRoom); }

void outlineCharacterInitialize(SelectorValue, ObjRef self);
void initializeNewOutlineCharacter(ObjRef self, int32_t code, ObjRef font, OutlineCharacterParts* parts);

// Asks which function the class answers Initialize with, not which class it is. A class that
// registers its own, as the guides and background characters do, gets false and is built by the
// general path, so its extra parts are not missed.
bool initializesAsOutlineCharacter(ClassId id) {
    return methodFor(id, sel::Object::Initialize.value) == reinterpret_cast<Method>(&outlineCharacterInitialize);
}

// ---- GenericCharacter ----

ObjRef characterNewCharacter(SelectorValue, ClassId id, int32_t code, ObjRef font) {
    NewObject character(newInstance(id));
    if (!character) return kNullObject;
    // The quick path stores font, code and default values together; sending Initialize as well
    // would only repeat the work.
    if (initializesAsOutlineCharacter(id)) {
        initializeNewOutlineCharacter(character.get(), code, font, nullptr);
        return character.take();
    }
    // Font and code go in ahead of Initialize: it takes the default width from the font's em, and
    // it stores its own null font and code 0 only with kTagKeep, which leaves values already
    // there.
    send(sel::Object::SetObject, character.get(), tag::OwnerFont, kTagUncounted, font);
    putLong(character.get(), tag::Code, 0, code);
    send(sel::Object::Initialize, character.get());
    return character.take();
}

// With neither code nor font given, the character gets code 32, the space, and the default width
// of 125.0 that fontEm answers for a null font.
ObjRef characterNew(SelectorValue, ClassId id) {
    return sendClass(sel::GenericCharacter::NewCharacter, id, 32, kNullObject);
}

void characterSetCode(SelectorValue, ObjRef self, int32_t code) { putLong(self, tag::Code, 0, code); }

void genericCharacterInitialize(SelectorValue, ObjRef self) {
    send(sel::Object::SetObject, self, tag::OwnerFont, kTagUncounted | kTagKeep, kNullObject);
    // The default width is one full em: in a font of 1000 units to the em a new character is
    // 1000.0 wide. Testing first spares the font lookup when a width is already there.
    if (!hasTag(self, tag::Width))
        putFixed(self, tag::Width, kTagKeep, fontEm(characterFont(self)));
    putFixed(self, tag::HorizontalOffset, kTagKeep, 0);
    if (!hasTag(self, tag::Bounds)) setTaggedRect(self, tag::Bounds, kTagKeep, emptyFixedRect);
    // No cache bit is set in a new character, so the empty box stored above is not taken for its
    // real bounds; the first characterBounds call works them out.
    putLong(self, tag::CacheFlags, kTagKeep, 0);
    // The state word keeps its low three bytes: a word with nothing in its top byte (as every new
    // character's) is left as it is, without a store.
    TaggedValue state{};
    // For example, 0x41000008 becomes 0x00000008, while 0x00000008 is not stored again.
    if (findTaggedEntry(self, tag::StateFlags, &state) && (state.value & ~0x00FFFFFF) != 0)
        putLong(self, tag::StateFlags, kTagOperationAnd, 0x00FFFFFF);
    putLong(self, tag::Code, kTagKeep, 0);
    // Stored without kTagKeep, unlike the values above, so a version already in the character is
    // replaced by 1.
    putLong(self, tag::ModelVersion, 0, 1);
}

// Characters of one class order by code. The reads search the dictionaries with the sorting
// engine, which may be in the middle of the sort that asked.
int32_t characterCompare(SelectorValue, ObjRef self, ObjRef other) {
    // A null or a character of another class has no order by code here and is left to the
    // inherited comparison.
    if (other == kNullObject || !sameClass(self, other))
        return callInherited(cls::Object, sel::Object::Compare, self, other);
    int32_t a = 0;
    int32_t b = 0;
    {
        ScopedSortState saved;
        a = tagLong(self, tag::Code);
        b = tagLong(other, tag::Code);
    }
    // Compared rather than subtracted, since the difference of two codes far apart could overflow
    // and turn the order round.
    return a < b ? -1 : a > b ? 1 : 0;
}

// State bit 1 is set by characterPrepareForWrite and cleared here, so it stands only while no
// change has been reported since the character was last prepared for writing.
void genericCharacterChanged(SelectorValue, ObjRef self, ObjRef) {
    clearTagBits(self, tag::StateFlags, 1);
}

void characterPrepareForWrite(SelectorValue, ObjRef self) { setTagBits(self, tag::StateFlags, 1); }

void genericCharacterTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    transformTaggedValue(self, tag::Width, matrix, true);
    transformTaggedValue(self, tag::HorizontalOffset, matrix, false);
    // The stored box is not transformed, only marked out of date; the next characterBounds call
    // measures the outline afresh.
    clearTagBits(self, tag::CacheFlags, kBoundsValid);
}

// ---- OutlineCharacter ----

void outlineCharacterInitialize(SelectorValue, ObjRef self) {
    // The parts that need an object made are tested for first, so a character that already has
    // them, such as one being read, does not cause objects to be created and dropped again.
    if (!hasTag(self, tag::Origin)) setTaggedPoint(self, tag::Origin, kTagKeep, FixedPoint{0, 0});
    if (!hasTag(self, tag::Outline))
        putNewObject(self, tag::Outline, kTagKeep, sendClass(sel::Object::New, cls::CompPath));
    if (!hasTag(self, tag::Style))
        putNewObject(self, tag::Style, kTagKeep, sendClass(sel::Object::New, cls::ZibStyle));
    if (!hasTag(self, tag::Hints))
        putNewObject(self, tag::Hints, kTagKeep, sendClass(sel::Object::New, cls::CharHint));
    // Has to come before the generic initialiser, which masks the state word only if it finds one
    // and does not create it.
    putLong(self, tag::StateFlags, kTagKeep, 0);
    genericCharacterInitialize(sel::Object::Initialize.value, self);
}

// A new character's font and code and what outlineCharacterInitialize then stores, without
// asking for the values the character cannot have yet: the same entries with the same values and
// flags (the state word it masks is 0 already). They go in in the order of their tags, each one
// after those already there.
//
// The objects are made first, in the same order, each held until its store takes it; then the
// stores go in together (one growth of the body, in place, when it has the room it is made with).
void initializeNewOutlineCharacter(ObjRef self, int32_t code, ObjRef font, OutlineCharacterParts* parts) {
    const FixedPoint origin{0, 0};
    NewObject originPoint(sendClass(sel::TrellPoint::NewWithPoint, cls::TrellPoint, &origin));
    NewObject bounds(sendClass(sel::TrellRect::NewWithRect, cls::TrellRect, &emptyFixedRect));
    // Room for the set's two stem lists, which a read gives nearly every character.
    NewObject hints(newObjectWithRoom(cls::CharHint, 0, 2 * elementSizeOf(cls::CharHint)));
    NewObject outline(sendClass(sel::Object::New, cls::CompPath));
    NewObject style(sendClass(sel::Object::New, cls::ZibStyle));
    // The caller is only lent these objects: ownership passes to the character through the stores
    // below.
    if (parts != nullptr) *parts = OutlineCharacterParts{outline.get(), style.get(), hints.get()};
    // Twelve is exactly what follows: five fresh objects and seven plain values. One more store
    // needs both arrays enlarged.
    TaggedStore stores[12];
    // Runs parallel to the stores: entry i is the holder of the object in store i, or null where
    // the store carries a plain value or the uncounted font.
    NewObject* owners[12] = {};
    int32_t n = 0;
    // A fresh object goes in as putNewObject stores it; one not made is left out.
    const auto fresh = [&](int32_t tag, NewObject& object) {
        // Returns before n moves on, so an object that could not be made leaves no gap in the two
        // arrays.
        if (!object) return;
        owners[n] = &object;
        stores[n++] = {TaggedStore::Object, tag, kTagKeep | kTagHold, object.get().id()};
    };
    fresh(tag::Origin, originPoint);
    fresh(tag::Bounds, bounds);
    stores[n++] = {TaggedStore::Long, tag::CacheFlags, kTagKeep, 0};
    stores[n++] = {TaggedStore::Long, tag::Code, 0, code};
    stores[n++] = {TaggedStore::Long, tag::StateFlags, kTagKeep, 0};
    stores[n++] = {TaggedStore::Object, tag::OwnerFont, kTagUncounted, font.id()};
    fresh(tag::Hints, hints);
    fresh(tag::Outline, outline);
    fresh(tag::Style, style);
    stores[n++] = {TaggedStore::Long, tag::ModelVersion, 0, 1};
    stores[n++] = {TaggedStore::Fixed, tag::HorizontalOffset, kTagKeep, 0};
    stores[n++] = {TaggedStore::Fixed, tag::Width, kTagKeep, fixedRaw(fontEm(font))};
    // On success the dictionary has the objects, so every holder must let go of its own; otherwise
    // its destructor would free an object the character still uses.
    if (storeIntoEmptyTagDict(self, stores, n)) {
        for (NewObject* owner : owners)
            if (owner != nullptr) owner->take();
        return;
    }
    // Else one store at a time, each fresh object handed to its store (which frees it when it
    // does not keep it).
    for (int32_t i = 0; i < n; ++i) {
        // Let go before the store is sent, because from then on the store is responsible for the
        // object, whether it keeps or frees it.
        if (owners[i] != nullptr) owners[i]->take();
        sendTaggedStore(self, stores[i]);
    }
    // Checks at compile time that the tags rise in the order the stores are listed above. A new
    // entry belongs at its sorted place in the list and in this chain.
    static_assert(tag::Origin < tag::Bounds && tag::Bounds < tag::CacheFlags && tag::CacheFlags < tag::Code &&
                  tag::Code < tag::StateFlags && tag::StateFlags < tag::OwnerFont && tag::OwnerFont < tag::Hints &&
                  tag::Hints < tag::Outline && tag::Outline < tag::Style && tag::Style < tag::ModelVersion &&
                  tag::ModelVersion < tag::HorizontalOffset && tag::HorizontalOffset < tag::Width);
}

// Passes a change on to the font and drops what it made out of date. An outline change invalidates
// the bounds; an outline or hint change also clears state bit 2; and every change, whatever its
// aspect, clears state bit 1 through the generic method. Aspects are compared as tag name objects,
// by identity and not by text.
void outlineCharacterChanged(SelectorValue, ObjRef self, ObjRef aspect) {
    const ObjRef outlineName = getTagName(tag::Outline);
    if (aspect == outlineName) clearTagBits(self, tag::CacheFlags, kBoundsValid);
    if (aspect == outlineName || aspect == getTagName(tag::Hints)) clearTagBits(self, tag::StateFlags, 2);
    const ObjRef font = characterFont(self);
    if (font != kNullObject) send(sel::Object::Changed, font, aspect);
    genericCharacterChanged(sel::Object::Changed.value, self, aspect);
}

// The state of one walk, handed through the list iteration as its untyped data pointer, so it has
// to outlive the walk; both callers keep it on the stack.
struct PartWalk {
    OutlinePartFn callback;
    void* data;
    // Stays the character the walk began with, even for parts found deep inside a reference.
    ObjRef character;
    bool references;  // report referenced characters and descend into references
    // Set by a callback that answers non-zero or by the depth limit, and never cleared during a
    // walk, so it ends all levels at once.
    bool stopped;
};

bool walkParts(ObjRef path, PartWalk& walk);

// Answers 1 once the walk has stopped. A sibling visited after that does no harm, as walkParts
// returns at once when the stop is set.
int32_t walkMember(ObjRef member, void* data, ObjRef, int32_t) {
    return walkParts(member, *static_cast<PartWalk*>(data)) ? 1 : 0;
}

// Descends into every composite; a reference chain from a file may lead back to itself, so
// each level counts against the composite depth limit (11202).
bool walkParts(ObjRef path, PartWalk& walk) {
    // A null or a path that is not a composite answers false, so the walk goes on with its
    // siblings. Such plain paths are reported to no callback.
    if (walk.stopped || path == kNullObject || !isKindOf(path, cls::GenericCompPath)) return walk.stopped;
    CompositeDescent descent;
    // Reaching the depth limit ends the whole walk, not just this branch.
    if (!descent.ok()) return walk.stopped = true;
    if (isKindOf(path, cls::CharCompPath)) {
        if (walk.references) {
            // A reference whose character is not found is not reported, but its members are still
            // walked below.
            const ObjRef referenced = send(sel::CharCompPath::ReferencedCharacter, path);
            if (referenced != kNullObject && walk.callback(referenced, walk.data, walk.character))
                return walk.stopped = true;
        } else {
            // Without the references option the reference itself is the part reported, and it is
            // not entered. So for an outline holding one reference, ForEachOutlinePart passes on
            // the reference path, and ForEachReference the character it refers to.
            if (walk.callback(path, walk.data, walk.character)) return walk.stopped = true;
            return false;
        }
    }
    const ObjRef list = compositeMembers(path);
    if (list != kNullObject && isKindOf(list, cls::MList))
        send(sel::MList::ForEachObject, list, &walkMember, static_cast<void*>(&walk));
    return walk.stopped;
}

void outlineCharacterForEachOutlinePart(SelectorValue, ObjRef self, OutlinePartFn callback, void* data) {
    PartWalk walk{callback, data, self, false, false};
    walkParts(characterOutline(self), walk);
}

void outlineCharacterForEachReference(SelectorValue, ObjRef self, ReferenceFn callback, void* data) {
    PartWalk walk{callback, data, self, true, false};
    walkParts(characterOutline(self), walk);
}

int32_t noteReference(ObjRef, void* data, ObjRef) {
    *static_cast<bool*>(data) = true;
    // Non-zero ends the walk at the first reference, as one is enough for the answer.
    return 1;
}

bool outlineCharacterHasReferences(SelectorValue, ObjRef self) {
    bool found = false;
    // Sent as a message rather than called, so a class with its own ForEachReference is asked
    // through that.
    send(sel::Object::ForEachReference, self, &noteReference, static_cast<void*>(&found));
    return found;
}

// Moves the origin, outline, stroke width and hints by the same matrix, skipping parts the
// character lacks. The generic part comes last: it transforms the width and offset and then marks
// the bounds out of date, when the outline already has its new shape.
void outlineCharacterTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    transformTaggedValue(self, tag::Origin, matrix, false);
    const ObjRef outline = characterOutline(self);
    if (outline != kNullObject) send(sel::GenericCompPath::TransformMembers, outline, matrix);
    const ObjRef style = taggedObjectOf(self, tag::Style, cls::NonStyle);
    if (style != kNullObject) transformTaggedValue(style, tag::StrokeWidth, matrix, false);
    const ObjRef hints = taggedObjectOf(self, tag::Hints, cls::Atom);
    if (hints != kNullObject) send(sel::Atom::Transform, hints, matrix);
    genericCharacterTransform(sel::Atom::Transform.value, self, matrix);
}

// Nothing else holds the character and its outline is empty.
bool isUnheldAndEmpty(ObjRef self) {
    return getReferenceCount(self) <= 1 && memberCount(characterOutline(self)) == 0;
}

// Removes the character from its font if it is empty, unheld and still has the default width of
// one em. An empty character with a width of its own, such as a space, carries information and
// stays.
bool outlineCharacterPurgeEmpty(SelectorValue, ObjRef self, void*) {
    const ObjRef font = taggedObjectOf(self, tag::OwnerFont, cls::GenericFont);
    if (font == kNullObject || !isUnheldAndEmpty(self)) return false;
    if (tagFixed(self, tag::Width) != tagFixed(font, tag::UnitsPerEm)) return false;
    // The font's reference may be the last one, so self must not be used after this call.
    send(sel::GenericFont::StoreCharacter, font, self, false);
    return true;
}

// ---- GuidesCharacter ----

void guidesCharacterInitialize(SelectorValue, ObjRef self) {
    if (!hasTag(self, tag::Guides))
        putNewObject(self, tag::Guides, kTagKeep, sendClass(sel::Object::New, cls::Guidelines));
    // Called directly for the outline parts, which in turn runs the generic initialiser.
    outlineCharacterInitialize(sel::Object::Initialize.value, self);
}

void guidesCharacterTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const ObjRef guides = taggedObjectOf(self, tag::Guides, cls::Guidelines);
    if (guides != kNullObject) send(sel::Atom::Transform, guides, matrix);
    outlineCharacterTransform(sel::Atom::Transform.value, self, matrix);
}

// ---- BackgroundCharacter ----

void backgroundCharacterInitialize(SelectorValue, ObjRef self) {
    if (!hasTag(self, tag::Pixels))
        putNewObject(self, tag::Pixels, kTagKeep, newList(cls::MListExt));
    outlineCharacterInitialize(sel::Object::Initialize.value, self);
}

// Skips members that are not bitmaps and answers 0 each time, so that the iteration reaches the
// whole list.
int32_t transformBitmap(ObjRef member, void* data, ObjRef, int32_t) {
    if (isKindOf(member, cls::Bitmap))
        send(sel::Atom::Transform, member, static_cast<const TransformRecord*>(data));
    return 0;
}

void backgroundCharacterTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const ObjRef list = taggedObjectOf(self, tag::Pixels, cls::MList);
    // The cast only fits the matrix to the untyped data pointer; transformBitmap turns it back to
    // const and does not write to it.
    if (list != kNullObject)
        send(sel::MList::ForEachObject, list, &transformBitmap, const_cast<void*>(static_cast<const void*>(matrix)));
    outlineCharacterTransform(sel::Atom::Transform.value, self, matrix);
}

// The background font removes the character; it only answers whether it may.
bool backgroundCharacterPurgeEmpty(SelectorValue, ObjRef self, void*) {
    // Empty here means neither pixels nor outline members. Unlike the outline character's version,
    // the width is not looked at, and a character without a pixel list is kept.
    const ObjRef list = taggedObjectOf(self, tag::Pixels, cls::MList);
    return list != kNullObject && send(sel::MList::ObjectCount, list) == 0 && isUnheldAndEmpty(self);
}

// ---- BitmapCharacter ----

void bitmapCharacterInitialize(SelectorValue, ObjRef self) {
    // The pixels are a single bitmap here, not a list of them as in a background character.
    if (!hasTag(self, tag::Pixels))
        putNewObject(self, tag::Pixels, kTagKeep, sendClass(sel::Bitmap::NewWithBounds, cls::WqBitmap, &emptyFixedRect));
    // Put in before the generic initialiser runs. With kTagKeep, a state word that is already
    // present is left alone, so the bit is given only to a character without one.
    putLong(self, tag::StateFlags, kTagKeep, kBitmapCharacterState);
    genericCharacterInitialize(sel::Object::Initialize.value, self);
}

void bitmapCharacterTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    const ObjRef bitmap = taggedObjectOf(self, tag::Pixels, cls::Bitmap);
    if (bitmap != kNullObject) send(sel::Atom::Transform, bitmap, matrix);
    genericCharacterTransform(sel::Atom::Transform.value, self, matrix);
}

// data's first word is the outline font: a bitmap character whose code the outline font lacks
// leaves its bitmap font when nothing else holds it.
bool bitmapCharacterPurgeEmpty(SelectorValue, ObjRef self, void* data) {
    if (data == nullptr || getReferenceCount(self) > 1) return false;
    ObjRef outlineFont = kNullObject;
    // Copied out because the data pointer is untyped; only its first bytes, the font's reference,
    // are read.
    std::memcpy(&outlineFont, data, sizeof outlineFont);
    const int32_t code = tagLong(self, tag::Code);
    // A null or a reference that is not a font counts as lacking the code, so the bitmap character
    // is then removed as well.
    if (outlineFont != kNullObject && isKindOf(outlineFont, cls::GenericFont) &&
        send(sel::GenericFont::CharacterForCode, outlineFont, code, nullptr, false) != kNullObject)
        return false;
    const ObjRef font = taggedObjectOf(self, tag::OwnerFont, cls::GenericFont);
    if (font == kNullObject) return false;
    send(sel::GenericFont::StoreCharacter, font, self, false);
    return true;
}

}  // namespace

ObjRef characterOutline(ObjRef character) { return taggedObjectOf(character, tag::Outline, cls::GenericCompPath); }

ObjRef newOutlineCharacter(int32_t code, ObjRef font, OutlineCharacterParts& parts) {
    // Cleared first, so the caller finds empty parts if no character can be made.
    parts = OutlineCharacterParts{};
    // Both methods must still be the ones in this source for the quick path, which hands out the
    // parts as it makes them. If either has been replaced, the character is made by the ordinary
    // call and its parts are looked up afterwards.
    if (methodFor(cls::OutlineCharacter, sel::GenericCharacter::NewCharacter.value) ==
            reinterpret_cast<Method>(&characterNewCharacter) &&
        initializesAsOutlineCharacter(cls::OutlineCharacter)) {
        NewObject character(newInstance(cls::OutlineCharacter));
        if (!character) return kNullObject;
        initializeNewOutlineCharacter(character.get(), code, font, &parts);
        return character.take();
    }
    const ObjRef character = newCharacter(cls::OutlineCharacter, code, font);
    if (character == kNullObject) return kNullObject;
    parts = OutlineCharacterParts{characterOutline(character), taggedObjectOf(character, tag::Style, cls::Object),
                                  taggedObjectOf(character, tag::Hints, cls::Object)};
    return character;
}

ObjRef characterFont(ObjRef character) { return tagObject(character, tag::OwnerFont); }

// A character is used if it has outline members or a width other than the em. With an em of 1000,
// an empty character 1000.0 wide is unused, and one 250.0 wide is used. A null font means the
// character's own; if it has none either, the em counts as 0 and any width but 0 makes it used.
bool isCharacterUsed(ObjRef character, ObjRef font) {
    if (character == kNullObject) return false;
    if (memberCount(characterOutline(character)) > 0) return true;
    if (font == kNullObject) font = characterFont(character);
    const Fixed em = font == kNullObject ? 0 : tagFixed(font, tag::UnitsPerEm);
    return tagFixed(character, tag::Width) != em;
}

// Asking for the bounds may write to the character: when the valid bit is clear, the outline is
// measured and the box stored for the next call. Code that alters an outline must see that the bit
// is cleared, by reporting the change or by a transform, or the old box is returned. A null
// rectOut just brings the cache up to date.
void characterBounds(ObjRef character, FixedRect* rectOut) {
    FixedRect box = emptyFixedRect;
    if (tagLong(character, tag::CacheFlags) & kBoundsValid) {
        getTaggedRect(character, tag::Bounds, &box);
    } else {
        const ObjRef outline = characterOutline(character);
        if (outline != kNullObject) pathBounds(outline, box);
        // The box is stored before the bit is set, so the bit does not vouch for an older box. A
        // character without an outline caches the empty rectangle.
        setTaggedRect(character, tag::Bounds, 0, box);
        setTagBits(character, tag::CacheFlags, kBoundsValid);
    }
    if (rectOut != nullptr) *rectOut = box;
}

namespace {

ObjRef characterTable(ObjRef font) { return taggedObjectOf(font, tag::Characters, cls::LODict); }

}  // namespace

// Takes codes from first up to but not including last: 65 and 91 cover codes 65 to 90. The count
// includes characters that isCharacterUsed would call unused. A font without a character table
// gives an empty box and 0.
int32_t unionCharacterBounds(ObjRef font, FixedRect* rectOut, int32_t first, int32_t last) {
    FixedRect total = emptyFixedRect;
    int32_t count = 0;
    const ObjRef table = characterTable(font);
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const int32_t code = dictKeyAt(table, i);
        if (code < first) continue;
        // Stopping here relies on the table being in ascending order of code.
        if (code >= last) break;
        FixedRect box;
        characterBounds(dictObjectAt(table, i), &box);
        unionRects(total, box, total);
        ++count;
    }
    if (rectOut != nullptr) *rectOut = total;
    return count;
}

// Measures the used characters only, stores the box in the font and answers the highest used code.
// The answer is 0 both when nothing is used and when code 0 is the only one used; countOut tells
// the two apart.
int32_t fontBounds(ObjRef font, FixedRect* rectOut, int32_t* countOut) {
    FixedRect total = emptyFixedRect;
    int32_t count = 0;
    int32_t highest = 0;
    const ObjRef table = characterTable(font);
    for (int32_t i = 0; table != kNullObject && i < send(sel::Dict::EntryCount, table); ++i) {
        const ObjRef character = dictObjectAt(table, i);
        // The owner font is looked up only for a character without an outline.
        if (!isCharacterUsed(character, kNullObject)) continue;
        FixedRect box;
        characterBounds(character, &box);
        unionRects(total, box, total);
        ++count;
        // The table runs in ascending order of code, so the last used character seen has the
        // highest.
        highest = dictKeyAt(table, i);
    }
    setTaggedRect(font, tag::Bounds, 0, total);
    if (rectOut != nullptr) *rectOut = total;
    if (countOut != nullptr) *countOut = count;
    return highest;
}

// Measures through the drawing operations and caches nothing. Unlike characterBounds, it needs a
// rectOut that is not null.
void epsPathBounds(ObjRef, ObjRef path, FixedRect* rectOut) {
    FixedRect box = emptyFixedRect;
    pathBoundsThroughDrawOps(path, box);
    *rectOut = box;
}

void registerClass_GenericCharacter(ClassBuilder& b) {
    b.method(sel::GenericCharacter::NewCharacter, &characterNewCharacter)
        .method(sel::GenericCharacter::SetCode, &characterSetCode)
        .method(sel::Object::New, &characterNew)
        .method(sel::Object::Initialize, &genericCharacterInitialize)
        .method(sel::Object::Compare, &characterCompare)
        .method(sel::Object::Changed, &genericCharacterChanged)
        .method(sel::Atom::PrepareForWrite, &characterPrepareForWrite)
        .method(sel::Atom::Transform, &genericCharacterTransform);
}

void registerClass_OutlineCharacter(ClassBuilder& b) {
    // initializesAsOutlineCharacter compares against this registration: putting another function
    // here turns the quick path off, but the guides and background initialisers would still call
    // outlineCharacterInitialize directly.
    b.method(sel::Object::Initialize, &outlineCharacterInitialize)
        .method(sel::Object::Changed, &outlineCharacterChanged)
        .method(sel::Object::HasReferences, &outlineCharacterHasReferences)
        .method(sel::Object::ForEachOutlinePart, &outlineCharacterForEachOutlinePart)
        .method(sel::Object::ForEachReference, &outlineCharacterForEachReference)
        .method(sel::Atom::Transform, &outlineCharacterTransform)
        .method(sel::Dict::PurgeEmpty, &outlineCharacterPurgeEmpty);
}

void registerClass_GuidesCharacter(ClassBuilder& b) {
    b.method(sel::Object::Initialize, &guidesCharacterInitialize)
        .method(sel::Atom::Transform, &guidesCharacterTransform);
}

// Registers its own PurgeEmpty because the outline version would take the character out of the
// font itself, where this one only answers.
void registerClass_BackgroundCharacter(ClassBuilder& b) {
    b.method(sel::Object::Initialize, &backgroundCharacterInitialize)
        .method(sel::Atom::Transform, &backgroundCharacterTransform)
        .method(sel::Dict::PurgeEmpty, &backgroundCharacterPurgeEmpty);
}

// Both Initialize and Transform go straight on to the generic versions, so a bitmap character gets
// no outline, style or hints from them.
void registerClass_BitmapCharacter(ClassBuilder& b) {
    b.method(sel::Object::Initialize, &bitmapCharacterInitialize)
        .method(sel::Atom::Transform, &bitmapCharacterTransform)
        .method(sel::Dict::PurgeEmpty, &bitmapCharacterPurgeEmpty);
}
