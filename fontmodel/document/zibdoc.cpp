/*
 * Implements the document object: creation, initialisation, change counting, stepping through its
 * bitmap fonts by size, and passing work on to its parts. The functions are reached through the
 * selectors bound to them at the end. New makes an outline font and hands it to NewWithFont, which
 * attaches it and then sends Initialize to fill in what is still absent. The bitmap font lists are
 * expected in ascending units per em; StepInList searches and inserts on that basis. Two
 * process-wide variables are shared by all documents: the last position found in a list, and the
 * version notes of the innermost living StoredVersionNotes.
 */
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/selectors.h"

#include <chrono>
#include <unordered_map>

#include "fontmodel/characters/character.h"
#include "fontmodel/document/docmanager.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/core/fixed.h"

namespace {

constexpr int32_t kTransientHoldKeep = kTagTransient | kTagHold | kTagKeep;  // 0xB000
constexpr int32_t kHoldKeep = kTagHold | kTagKeep;                           // 0x3000

// Process-wide: the position of the last font StepInList found, one for the whole program.
int32_t gRememberedIndex = -1;

// Process-wide, scoped: set by StoredVersionNotes, which puts back the outer one.
// While a database is read: the model version each document held before its first
// initialisation (0 when it had none).
std::unordered_map<int32_t, int32_t>* gVersionNotes = nullptr;

// The offsets are worked out at run time because the two fields sit directly behind whatever
// TagDict occupies. documentChangeCount in the header repeats this calculation, so both must
// change together.
uint32_t counterOffset() { return static_cast<uint32_t>(baseSizeOf(cls::TagDict)); }
uint32_t fileStateOffset() { return counterOffset() + 4; }

// Counts from the first call, not from program start, because the static is set then. The result
// wraps at 15 seconds and stays within 0 to 14999: after 31250 ms it is 1250. It cannot order two
// distant moments.
int32_t millisecondsSinceStart() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<int32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() %
        15000);
}

int32_t listCount(ObjRef list) { return send(sel::MList::ObjectCount, list); }

// A new part under the tag when the document has none there.
void makePart(ObjRef self, int32_t tag, int32_t flags, ClassId id) {
    // Presence of the tag decides, whatever kind of object is under it, so a stored part of an
    // unexpected kind is not replaced here.
    if (hasTag(self, tag)) return;
    putNewObject(self, tag, flags, sendClass(sel::Object::New, id));
}

void makeListPart(ObjRef self, int32_t tag) {
    if (hasTag(self, tag)) return;
    putNewObject(self, tag, kHoldKeep, newList(cls::MListExt));
}

void storeNull(ObjRef self, int32_t tag) { send(sel::Object::SetObject, self, tag, kTransientHoldKeep, kNullObject); }

// ---- Operations ----

bool docIsModified(SelectorValue, ObjRef self) { return readField<int32_t>(self, counterOffset()) != 0; }
bool docHasDatabaseFile(SelectorValue, ObjRef self) { return readField<int32_t>(self, fileStateOffset()) == 1; }

// True adds one change, false sets the count back to zero; IsModified only asks whether it differs
// from zero.
void docCountChange(SelectorValue, ObjRef self, bool counted) {
    writeField<int32_t>(self, counterOffset(), counted ? readField<int32_t>(self, counterOffset()) + 1 : 0);
}

void docSetHasDatabaseFile(SelectorValue, ObjRef self) { writeField<int32_t>(self, fileStateOffset(), 1); }

void docSetDocumentManager(SelectorValue, ObjRef self, ObjRef manager) {
    send(sel::Object::SetObject, self, doctag::DocumentManager, kTagTransient, manager);
}

ObjRef docDocumentManager(SelectorValue, ObjRef self) { return tagObject(self, doctag::DocumentManager); }

// The font's link back is uncounted, since a counted one would form a cycle that keeps both
// objects alive. A guides character already present is moved to the new font as well. With a null
// font, both the font entry and the guides character's owner become null.
void docAttachFont(SelectorValue, ObjRef self, ObjRef font) {
    if (font != kNullObject) send(sel::Object::SetObject, font, tag::Document, kTagUncounted, self);
    send(sel::Object::SetObject, self, doctag::Font, 0, font);
    const ObjRef guides = tagObject(self, doctag::GuidesCharacter);
    if (guides != kNullObject) send(sel::Object::SetObject, guides, tag::OwnerFont, kTagUncounted, font);
}

// Sends GenericFont::Reencode to every bitmap font of the list, or to the value itself.
void docForEachMember(SelectorValue, ObjRef self, int32_t listTag, ObjRef recodeMap, int32_t encodingSlot) {
    const ObjRef value = tagObject(self, listTag);
    if (value == kNullObject) return;
    // Held so that the list survives whatever the Reencode calls do to the document; the loop
    // below also asks for the count again on each pass.
    Retained held(value);
    if (!isKindOf(value, cls::MList)) {
        if (isKindOf(value, cls::GenericFont)) send(sel::GenericFont::Reencode, value, recodeMap, encodingSlot);
        return;
    }
    for (int32_t i = 0; i < listCount(value); ++i) {
        const ObjRef font = objectAt(value, i);
        if (isKindOf(font, cls::GenericFont)) send(sel::GenericFont::Reencode, font, recodeMap, encodingSlot);
    }
}

// Finds a font by size, or a neighbour of it, and can create a missing one. With sizes 10, 12 and
// 18, asking for 12 gives 10 with kStepBefore, 12 with kStepExact and 18 with kStepAfter.
// kStepFirst ignores the size and never creates.
ObjRef docStepInList(SelectorValue, ObjRef self, int32_t listTag, int32_t size, bool create, int32_t mode) {
    const ObjRef list = taggedObjectOf(self, listTag, cls::MList);
    if (list == kNullObject) return kNullObject;
    const int32_t count = listCount(list);
    ObjRef answer = kNullObject;
    int32_t index = -1;
    if (mode == kStepFirst) {
        if (count > 0) {
            answer = objectAt(list, 0);
            index = 0;
        }
    } else {
        ObjRef found = kNullObject;
        // The remembered index may come from another list or document, so it counts only if it is
        // in range and its font has the asked size. It matters when sizes repeat: with 12, 12, 18,
        // stepping after 12 from index 0 gives index 1, and the next step gives 18. A fresh search
        // would return to index 0 each time and never get past the second 12.
        if (gRememberedIndex >= 0 && gRememberedIndex < count &&
            tagLong(objectAt(list, gRememberedIndex), tag::UnitsPerEm) == size) {
            index = gRememberedIndex;
            found = objectAt(list, index);
        } else {
            // Without a font of at least this size the index stays at count, so a new font is
            // appended. Otherwise it is the first font not smaller: for 14 among 10, 12, 18 it is
            // 2, and inserting there keeps the order.
            index = count;
            for (int32_t i = 0; i < count; ++i) {
                if (tagLong(objectAt(list, i), tag::UnitsPerEm) >= size) {
                    index = i;
                    found = objectAt(list, i);
                    break;
                }
            }
        }
        // Once a font is found, a step past either end answers null, even when create is set.
        if (found != kNullObject && mode != kStepExact) {
            if (mode == kStepBefore && index > 0) answer = objectAt(list, --index);
            else if (mode == kStepAfter && index < count - 1) answer = objectAt(list, ++index);
        } else if (found != kNullObject && tagLong(found, tag::UnitsPerEm) == size) {
            answer = found;
        } else if (create) {
            const ObjRef font = documentFont(self);
            if (font == kNullObject) return kNullObject;
            const int32_t em = tagLong(font, tag::UnitsPerEm);
            // Metrics are scaled from the outline font by size over em. Only the ascent is rounded
            // and the rest of the size is passed beside it, so the two add up exactly: ascent 800
            // of em 1000 at size 12 is 9.6, rounded to 10, leaving 2.
            const int16_t ascent = mulDivShortRounded(static_cast<int16_t>(tagLong(font, tag::Ascent)),
                                                      static_cast<int16_t>(size), static_cast<int16_t>(em));
            const int16_t gap = mulDivShortRounded(static_cast<int16_t>(tagLong(font, tag::LineGap)),
                                                   static_cast<int16_t>(size), static_cast<int16_t>(em));
            NewObject made(sendClass(sel::GenericFont::NewNamed, cls::BitmapFont, "", ascent, size - ascent, size,
                                     tagLong(font, tag::CodeCount)));
            // Nothing has been inserted yet, so a failed creation leaves the list as it was.
            if (!made) return kNullObject;
            send(sel::Array::InsertAt, list, index, made.get().id());
            const ObjRef bitmapFont = made.take();
            send(sel::Object::SetObject, bitmapFont, tag::Document, 0, self);
            putLong(bitmapFont, tag::LineGap, 0, gap);
            answer = bitmapFont;
        }
    }
    // A step without an answer keeps the earlier position, so a caller at the end of the list can
    // still step back from there.
    if (answer != kNullObject) gRememberedIndex = index;
    return answer;
}

ObjRef docNewWithFont(SelectorValue, ClassId id, ObjRef font) {
    // Calls dictNew directly, because New sent to this class leads to docNew, which comes back
    // here.
    NewObject document(dictNew(sel::Object::New.value, id));
    if (!document) return kNullObject;
    // Attaching comes before Initialize, which would otherwise find no font and make its own. A
    // null font relies on exactly that and ends up with a fresh OutlineFont.
    if (font != kNullObject) send(sel::ZibDoc::AttachFont, document.get(), font);
    send(sel::Object::Initialize, document.get());
    return document.take();
}

ObjRef docNew(SelectorValue, ClassId id) {
    NewObject font(sendClass(sel::Object::New, cls::OutlineFont));
    if (!font) return kNullObject;
    Retained kept(font.take());
    return sendClass(sel::ZibDoc::NewWithFont, id, kept.get());
}

void docChanged(SelectorValue, ObjRef self, ObjRef) { send(sel::ZibDoc::CountChange, self, true); }

void docInitialize(SelectorValue, ObjRef self) {
    // Must run before the last line of this method writes the model version. try_emplace keeps the
    // first note, so initialising the same document again does not replace the stored version with
    // 1.
    if (gVersionNotes != nullptr)
        gVersionNotes->try_emplace(self.id(), hasTag(self, doctag::ModelVersion) ? tagLong(self, doctag::ModelVersion) : 0);
    // Both fields restart at zero on each initialisation, so SetHasDatabaseFile has to be sent
    // afterwards or its effect is lost.
    writeField<int32_t>(self, counterOffset(), 0);
    writeField<int32_t>(self, fileStateOffset(), 0);
    // Unlike the parts below, these entries are reset without looking at what they hold.
    for (int32_t tag : {doctag::File, doctag::FileBeingWritten, doctag::MultipleMaster, doctag::BlendGroups})
        storeNull(self, tag);
    if (!hasTag(self, doctag::DocumentManager))
        putNewObject(self, doctag::DocumentManager, kTransientHoldKeep, newDocumentManagerFor(self));
    makePart(self, doctag::ScratchStream, kTransientHoldKeep, cls::HeapStream);
    makePart(self, doctag::BackgroundFont, kHoldKeep, cls::BackgroundFont);
    makeListPart(self, doctag::BitmapFonts);
    makeListPart(self, doctag::MoreBitmapFonts);
    // The stamp lies between 1024 and 16023.
    putLong(self, doctag::Stamp, kHoldKeep, millisecondsSinceStart() + 1024);
    putLong(self, doctag::Value157, kHoldKeep, 0);
    // Only parts of the expected kinds are linked: a damaged file's parts are left for the checks
    // of the reader to refuse. The links back are uncounted (the document holds its parts).
    if (tagObject(self, doctag::Font) == kNullObject)
        putNewObject(self, doctag::Font, kTagHold, sendClass(sel::Object::New, cls::OutlineFont));
    const ObjRef font = documentFont(self);
    if (font != kNullObject) send(sel::Object::SetObject, font, tag::Document, kTagUncounted, self);
    // The character is created with the font as its owner, so this step has to follow the one that
    // supplies the font.
    if (!hasTag(self, doctag::GuidesCharacter) && font != kNullObject)
        putNewObject(self, doctag::GuidesCharacter, kHoldKeep, newCharacter(cls::GuidesCharacter, -1, font));
    const ObjRef guides = taggedObjectOf(self, doctag::GuidesCharacter, cls::GuidesCharacter);
    if (guides != kNullObject) send(sel::Object::SetObject, guides, tag::OwnerFont, kTagUncounted, font);
    makeListPart(self, doctag::MetricEquivalences);
    makePart(self, doctag::Dictionary148, kHoldKeep, cls::LODict);
    makeListPart(self, doctag::LeftKernEquivalences);
    makeListPart(self, doctag::RightKernEquivalences);
    putLong(self, doctag::Flags, kHoldKeep, 0);
    putLong(self, doctag::Setting129, kHoldKeep, 1);
    if (!hasTag(self, doctag::Text)) setTaggedString(self, doctag::Text, kHoldKeep, "");
    putLong(self, doctag::ModelVersion, 0, 1);
}

// Only the outline, background and guides parts are transformed; the bitmap font lists are not
// touched.
void docTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    for (int32_t tag : {doctag::BackgroundFont, doctag::Font, doctag::GuidesCharacter})
        transformTaggedValue(self, tag, matrix, false);
}

// data is ignored: the parts are asked with the outline font as their data word, which bitmap
// characters compare their codes against.
bool docPurgeEmpty(SelectorValue, ObjRef self, void*) {
    // The parts receive the address of this local variable, valid only during the call, so a
    // receiver must not keep it. It points to a null object when the document has no outline font.
    // The outline font is purged first, so the bitmap fonts are checked against what remains in
    // it.
    ObjRef font = documentFont(self);
    bool any = false;
    if (font != kNullObject && send(sel::Dict::PurgeEmpty, font, static_cast<void*>(&font))) any = true;
    for (int32_t tag : {doctag::MoreBitmapFonts, doctag::BitmapFonts}) {
        const ObjRef list = taggedObjectOf(self, tag, cls::MList);
        if (list == kNullObject) continue;
        Retained held(list);
        for (int32_t i = 0; i < listCount(list); ++i) {
            const ObjRef member = objectAt(list, i);
            // The answer is dropped: purging a bitmap font does not make this method report true,
            // while the outline and background fonts do.
            if (isKindOf(member, cls::Dict)) send(sel::Dict::PurgeEmpty, member, static_cast<void*>(&font));
        }
    }
    const ObjRef background = taggedObjectOf(self, doctag::BackgroundFont, cls::Dict);
    if (background != kNullObject && send(sel::Dict::PurgeEmpty, background, static_cast<void*>(&font))) any = true;
    return any;
}

// The manager does not hold the document: one that outlives it (held by a view) forgets it.
void docFree(SelectorValue, ObjRef self) {
    // Detaching comes first, while the document still has its entries; the inherited Free ends the
    // object.
    detachDocumentManager(self);
    callInherited(cls::TagDict, sel::Object::Free, self);
}

}  // namespace

void resetStepInListIndex() { gRememberedIndex = -1; }

// Instances nest: each remembers the outer map and restores it, so they must end in the reverse
// order of their making. Documents initialised meanwhile are noted only in the innermost one.
StoredVersionNotes::StoredVersionNotes() : fOuter(gVersionNotes) { gVersionNotes = &fNotes; }
StoredVersionNotes::~StoredVersionNotes() { gVersionNotes = fOuter; }

// For a document that was not noted here, the answer is its present tag, or 0 if it is null or has
// none.
int32_t StoredVersionNotes::versionOf(ObjRef document) const {
    auto it = fNotes.find(document.id());
    if (it != fNotes.end()) return it->second;
    return document != kNullObject && hasTag(document, doctag::ModelVersion) ? tagLong(document, doctag::ModelVersion) : 0;
}

// Binding New, Initialize, Free, Changed, Transform and PurgeEmpty makes general messages to a
// document arrive at the functions above. A new operation needs its line here, with a function
// whose parameters match what senders of the selector pass.
void registerClass_ZibDoc(ClassBuilder& b) {
    b.method(sel::ZibDoc::IsModified, &docIsModified)
        .method(sel::ZibDoc::HasDatabaseFile, &docHasDatabaseFile)
        .method(sel::ZibDoc::CountChange, &docCountChange)
        .method(sel::ZibDoc::SetHasDatabaseFile, &docSetHasDatabaseFile)
        .method(sel::ZibDoc::SetDocumentManager, &docSetDocumentManager)
        .method(sel::ZibDoc::DocumentManager, &docDocumentManager)
        .method(sel::ZibDoc::StepInList, &docStepInList)
        .method(sel::ZibDoc::ForEachMember, &docForEachMember)
        .method(sel::ZibDoc::AttachFont, &docAttachFont)
        .method(sel::ZibDoc::NewWithFont, &docNewWithFont)
        .method(sel::Object::New, &docNew)
        .method(sel::Object::Changed, &docChanged)
        .method(sel::Object::Initialize, &docInitialize)
        .method(sel::Object::Free, &docFree)
        .method(sel::Atom::Transform, &docTransform)
        .method(sel::Dict::PurgeEmpty, &docPurgeEmpty);
}
