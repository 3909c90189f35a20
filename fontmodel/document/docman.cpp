/*
 * Runs a document's commands, keeps their undo history and spreads each change to what depends on
 * the changed object. A command is done first and then pushed on the stack of the innermost
 * context that has one, or else on the manager's own. Change notices arrive in zibApplyChange,
 * which can tell the target, carry metrics and kerning to equivalents, and post the target and its
 * direct and indirect referrers in the font context. Two maps, object to referrers and character
 * to references, are built at the first change and then kept up to date. The property functions
 * give several dictionary classes one interface.
 */
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"

#include <unordered_set>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/equivalences/equivalences.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/model/tags.h"
#include "geometry/math/transform.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagdict.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/services.h"

namespace {

ObjRef atom(CommandAtom a) { return commandAtom(a); }

// The new value is retained before the old one is released, so storing the object already there
// cannot free it. Storing null clears the field, which is how the free methods let go of their
// parts.
void storeField(ObjRef self, uint32_t offset, ObjRef value) {
    const ObjRef old = readField<ObjRef>(self, offset);
    writeField<ObjRef>(self, offset, retain(value));
    release(old);
}

// The object under a tag, or null when the tag holds none (or the holder is null).
ObjRef objectUnder(ObjRef holder, int32_t tag) {
    // HasValue is asked first, and an entry of another kind gives null, so a number is never taken
    // for an object handle.
    if (holder == kNullObject || !send(sel::Object::HasValue, holder, tag)) return kNullObject;
    int32_t kind = 0;
    const int32_t value = send(sel::Object::GetValueAndType, holder, tag, &kind);
    return (kind & kTagKindMask) == kTagKindObject ? ObjRef{value} : kNullObject;
}

// The depth preference is read at each creation, so a stack gets the depth in force at that
// moment.
ObjRef newUndoStack() { return newCommandStack(applicationServices().preference(kPrefUndoDepth)); }

// ---- DocMan ----

void noHook(SelectorValue, ObjRef) {}

// The stack is asked for by selector and not read from the field, so a subclass decides which
// history is used. The stack is stepped before the command runs.
void docManRedo(SelectorValue, ObjRef self) {
    const ObjRef stack = send(sel::DocMan::GetCommandStack, self);
    if (stack == kNullObject) return;
    const ObjRef command = send(sel::CommandStack::StepRedo, stack);
    if (command != kNullObject) send(sel::Command::RedoIt, command);
}

void docManUndo(SelectorValue, ObjRef self) {
    const ObjRef stack = send(sel::DocMan::GetCommandStack, self);
    if (stack == kNullObject) return;
    const ObjRef command = send(sel::CommandStack::StepUndo, stack);
    if (command != kNullObject) send(sel::Command::UndoIt, command);
}

// The view list and the view's subject are set together here and cleared together in
// docManRemoveView; changing one alone would leave a view that is listed but has no subject, or
// the reverse.
void docManAddView(SelectorValue, ObjRef self, ObjRef view) {
    send(sel::Atom::Append, docManViews(self), view);
    applicationServices().setViewSubject(view, self);
}

void docManRemoveView(SelectorValue, ObjRef self, ObjRef view) {
    send(sel::MList::RemoveObject, docManViews(self), view);
    applicationServices().setViewSubject(view, kNullObject);
}

ObjRef docManGetCommandStack(SelectorValue, ObjRef self) { return docManOwnStack(self); }

// A new command comes with a count of 0 and belongs to the caller until it is pushed: it is held
// while it is done (its own passes hold and let go of it), the stack holds it from the push on,
// and on a failure, or with no stack to push it on, the caller has it back as it gave it.
void docManPerformCommand(SelectorValue, ObjRef self, ObjRef command) {
    if (command == kNullObject) return;
    // With a count of 0, the hold taken inside a TDictCmd replay would go to 1 and back to 0 and
    // free the command in the middle of its work. This outer hold keeps it at 1 or above. The
    // destructor uses leak, not a plain release, because the command still belongs to the caller
    // when nothing pushed it.
    struct CallersCount {
        Retained held;
        ~CallersCount() { held.leak(); }
    } hold{Retained(command)};
    send(sel::Command::DoIt, command);
    const ObjRef stack = send(sel::DocMan::GetCommandStack, self);
    // The push comes after DoIt, so a command that fails never enters the history.
    if (stack != kNullObject) send(sel::CommandStack::PushCommand, stack, command);
}

ObjRef docManCreate(SelectorValue, ClassId id, ObjRef document) {
    // The manager and both parts are made before any field is written, and each guard covers its
    // object until then, so an early return leaves no half-filled manager.
    NewObject manager(sendClass(sel::Object::New, id));
    if (!manager) return kNullObject;
    NewObject views(newList());
    if (!views) return kNullObject;
    NewObject stack(newUndoStack());
    if (!stack) return kNullObject;
    // Uncounted: the document holds its manager, and a counted link back would keep both alive.
    writeField<ObjRef>(manager.get(), kDocManDocumentOffset, document);
    // take ends the guard's claim and retain gives the field its own count, which docManFree later
    // releases through storeField.
    writeField<ObjRef>(manager.get(), kDocManViewsOffset, retain(views.take()));
    writeField<ObjRef>(manager.get(), kDocManStackOffset, retain(stack.take()));
    return manager.take();
}

void docManFree(SelectorValue selector, ObjRef self) {
    storeField(self, kDocManStackOffset, kNullObject);
    storeField(self, kDocManViewsOffset, kNullObject);
    // The document link carries no count, so it is cleared without a release.
    writeField<ObjRef>(self, kDocManDocumentOffset, kNullObject);
    objectFree(selector, self);
}

// ---- ZibDocMan: contexts ----

// Gives a context its own undo stack under "CmdStack" when it has none.
void ensureUndoStack(ObjRef context) {
    if (context == kNullObject || send(sel::OODict::HasKey, context, atom(CommandAtom::CmdStack))) return;
    NewObject stack(newUndoStack());
    if (!stack) return;
    // The guard gives up the stack only after the context has stored it, so a failure in the store
    // does not lose it.
    send(sel::OODict::SetValueForKey, context, atom(CommandAtom::CmdStack), stack.get());
    stack.take();
}

// The context is acquired, and zibReleaseDocumentContext is the counterpart for the same key. The
// undo stack is added at the first request and found again at later ones.
ObjRef zibGetDocumentContext(SelectorValue, ObjRef self, ObjRef key) {
    const ObjRef context = applicationServices().acquireContext(zibWindowContexts(self), key.id());
    ensureUndoStack(context);
    return context;
}

// The font context is made with the manager, but its undo stack only when the context is first
// asked for here.
ObjRef zibGetFontContext(SelectorValue, ObjRef self) {
    const ObjRef context = zibFontContext(self);
    ensureUndoStack(context);
    return context;
}

void zibPopDocumentContext(SelectorValue, ObjRef) { applicationServices().popContext(); }

// An unknown key pushes nothing. zibPopDocumentContext takes no key and pops without a check, so a
// pop belongs only to a push that found its context.
void zibPushDocumentContext(SelectorValue, ObjRef self, ObjRef key) {
    const ObjRef context = applicationServices().peekContext(zibWindowContexts(self), key.id());
    if (context != kNullObject) applicationServices().pushContext(context);
}

// Unlike zibGetDocumentContext, this gives the context no undo stack.
void zibAddObserver(SelectorValue, ObjRef self, ObjRef key, ObjRef name, ObjRef observer, SelectorValue operation) {
    const ObjRef context = applicationServices().peekContext(zibWindowContexts(self), key.id());
    applicationServices().addContextObserver(context, name, observer, operation);
}

void zibRemoveObserver(SelectorValue, ObjRef self, ObjRef key, ObjRef name, ObjRef observer) {
    const ObjRef context = applicationServices().peekContext(zibWindowContexts(self), key.id());
    applicationServices().removeContextObserver(context, name, observer);
}

// Answers the object PeekRedo gives, not a flag; null also covers the case of no stack. zibCanUndo
// works the same way.
ObjRef zibCanRedo(SelectorValue, ObjRef self) {
    const ObjRef stack = send(sel::DocMan::GetCommandStack, self);
    return stack == kNullObject ? kNullObject : send(sel::CommandStack::PeekRedo, stack);
}

ObjRef zibCanUndo(SelectorValue, ObjRef self) {
    const ObjRef stack = send(sel::DocMan::GetCommandStack, self);
    return stack == kNullObject ? kNullObject : send(sel::CommandStack::PeekUndo, stack);
}

// A context is given back only when its stack can neither undo nor redo: while it can, the
// context stays so that its history stays.
void zibReleaseDocumentContext(SelectorValue, ObjRef self, ObjRef key) {
    const ObjRef library = zibWindowContexts(self);
    const ObjRef context = applicationServices().peekContext(library, key.id());
    if (context == kNullObject) return;
    // Both flags start false, so a context that was never given a stack, or holds a null one, is
    // released.
    bool canRedo = false;
    bool canUndo = false;
    if (send(sel::OODict::HasKey, context, atom(CommandAtom::CmdStack))) {
        const ObjRef stack = send(sel::OODict::ValueForKey, context, atom(CommandAtom::CmdStack));
        if (stack != kNullObject) send(sel::CommandStack::UndoRedoState, stack, &canRedo, &canUndo);
    }
    if (!canRedo && !canUndo) applicationServices().releaseContext(library, key.id());
}

// The stack of the innermost context that has one; the manager's own without any.
ObjRef zibGetCommandStack(SelectorValue, ObjRef self) {
    // The base methods ask for the stack by selector, so performing, undoing and redoing all
    // arrive here. Undoing an edit therefore needs the same context in force as when it was
    // performed; with another one, a different history is stepped.
    const ObjRef stack = applicationServices().lookupContextValue(atom(CommandAtom::CmdStack));
    return stack != kNullObject ? stack : docManOwnStack(self);
}

void zibPerformCommand(SelectorValue, ObjRef self, ObjRef command) {
    docManPerformCommand(sel::DocMan::PerformCommand.value, self, command);
    if (command == kNullObject) return;
    const ObjRef document = docManDocument(self);
    // The document may be null after forgetManagedDocument, or of a class without CountChange.
    // This point is reached only when the command did not fail, so a failed edit does not mark the
    // documents changed.
    if (document != kNullObject && implementsSelector(document, cls::ZibDoc, sel::ZibDoc::CountChange.value))
        send(sel::ZibDoc::CountChange, document, true);
    markDocumentsChanged(true);
}

ObjRef zibCreate(SelectorValue, ClassId id, ObjRef document) {
    // The parts come first and the manager last, so a failure to make a part needs no manager to
    // be taken down. The two reference maps are not made here; zibApplyChange builds them when it
    // first needs them.
    NewObject contexts(applicationServices().newContextLibrary(cls::BlackBoard));
    if (!contexts) return kNullObject;
    NewObject fontContext(sendClass(sel::Object::New, cls::BlackBoard));
    if (!fontContext) return kNullObject;
    TransformRecord scale{};
    // The default display scale is 5 with the vertical axis turned over: the point (100, 200) goes
    // to (500, -1000).
    makeScaleMatrix(scale, fixedFromInt(5), fixedFromInt(-5));
    NewObject transform(sendClass(sel::Xform::NewWithMatrix, cls::Xform, &scale));
    if (!transform) return kNullObject;
    ObjRef made = docManCreate(sel::DocMan::Create.value, id, document);
    if (made == kNullObject) return kNullObject;
    writeField<ObjRef>(made, kZibWindowContextsOffset, retain(contexts.take()));
    writeField<ObjRef>(made, kZibFontContextOffset, retain(fontContext.take()));
    writeField<ObjRef>(made, kZibDisplayTransformOffset, retain(transform.take()));
    if (document != kNullObject && send(sel::Object::HasValue, document, doctag::Font))
        writeField<int32_t>(made, kZibDocumentValueOffset, send(sel::Object::GetValue, document, doctag::Font));
    return made;
}

// The fields added by this class go first, then docManFree clears the base fields and frees the
// object.
void zibFree(SelectorValue, ObjRef self) {
    storeField(self, kZibFontContextOffset, kNullObject);
    storeField(self, kZibWindowContextsOffset, kNullObject);
    storeField(self, kZibReferrersOffset, kNullObject);
    storeField(self, kZibReferencesOffset, kNullObject);
    storeField(self, kZibDisplayTransformOffset, kNullObject);
    docManFree(sel::Object::Free.value, self);
}

void zibHook56(SelectorValue, ObjRef) {}
int32_t zibHook62(SelectorValue, ObjRef) { return 0; }

// Both maps go together, because the keys of one are kept alive by the lists of the other. The
// next zibApplyChange finds them null and builds them again from the font.
void zibReleaseCaches(SelectorValue, ObjRef self) {
    storeField(self, kZibReferrersOffset, kNullObject);
    storeField(self, kZibReferencesOffset, kNullObject);
}

// Either pointer may be null. Reading hands out the transform without adding a count. Writing with
// no transform installs the default 5 by -5 scale, and with no flag stores 0; if the default
// cannot be made, the old transform and flag both stay.
void zibAccessDisplayTransform(SelectorValue, ObjRef self, ObjRef* transform, uint8_t* flag, bool get) {
    if (get) {
        if (transform) *transform = readField<ObjRef>(self, kZibDisplayTransformOffset);
        if (flag) *flag = readField<uint8_t>(self, kZibDisplayFlagOffset);
        return;
    }
    ObjRef given = transform ? *transform : kNullObject;
    if (given == kNullObject) {
        TransformRecord scale{};
        makeScaleMatrix(scale, fixedFromInt(5), fixedFromInt(-5));
        given = sendClass(sel::Xform::NewWithMatrix, cls::Xform, &scale);
        if (given == kNullObject) return;
    }
    storeField(self, kZibDisplayTransformOffset, given);
    writeField<uint8_t>(self, kZibDisplayFlagOffset, flag ? *flag : 0);
}

// ---- ZibDocMan: dictionary access ----

int32_t integerOf(ObjRef object) {
    // Null and objects that have no integer value count as 0, so such a key addresses entry 0 in
    // the dictionaries with integer keys.
    if (object == kNullObject || !implementsSelector(object, cls::Atom, sel::Atom::IntegerValue.value)) return 0;
    return send(sel::Atom::IntegerValue, object);
}

ObjRef integerObject(int32_t value) { return applicationServices().integerObject(value); }

// The first word of a name is the key's form and the second the value's: ObjectLong has object
// keys and integer values.
enum class DictKind { None, Tagged, ObjectObject, LongLong, ObjectLong, LongObject };

// The first kind in this order whose typed operation the object answers.
DictKind dictKindOf(ObjRef object) {
    if (object == kNullObject) return DictKind::None;
    if (implementsSelector(object, cls::TagDict, sel::Object::HasValue.value)) return DictKind::Tagged;
    if (implementsSelector(object, cls::OODict, sel::OODict::HasKey.value)) return DictKind::ObjectObject;
    if ((isKindOf(object, cls::LLDict) || isKindOf(object, cls::HashLLDict)) &&
        implementsSelector(object, cls::Dict, sel::Dict::HasKey.value))
        return DictKind::LongLong;
    if (implementsSelector(object, cls::OLDict, sel::OLDict::HasKey.value)) return DictKind::ObjectLong;
    if (implementsSelector(object, cls::LODict, sel::LODict::HasKey.value)) return DictKind::LongObject;
    return DictKind::None;
}

bool zibGetProperty(SelectorValue, ObjRef, ObjRef object, ObjRef key, ObjRef* value) {
    ObjRef found = kNullObject;
    bool has = false;
    switch (dictKindOf(object)) {
    case DictKind::Tagged: {
        const int32_t tag = integerOf(key);
        has = send(sel::Object::HasValue, object, tag);
        if (has) {
            int32_t kind = 0;
            const int32_t word = send(sel::Object::GetValueAndType, object, tag, &kind);
            // Values that are not objects are wrapped in an integer object, so a Fixed comes out
            // as its raw word.
            found = (kind & kTagKindMask) == kTagKindObject ? ObjRef{word} : integerObject(word);
        }
        break;
    }
    case DictKind::ObjectObject:
        has = send(sel::OODict::HasKey, object, key);
        if (has) found = send(sel::OODict::ValueForKey, object, key);
        break;
    case DictKind::LongLong:
        has = send(sel::Dict::HasKey, object, integerOf(key));
        if (has) found = integerObject(send(sel::Dict::ValueForKey, object, integerOf(key)));
        break;
    case DictKind::ObjectLong:
        has = send(sel::OLDict::HasKey, object, key);
        if (has) found = integerObject(send(sel::OLDict::ValueForKey, object, key));
        break;
    case DictKind::LongObject:
        has = send(sel::LODict::HasKey, object, integerOf(key));
        if (has) found = send(sel::LODict::ValueForKey, object, integerOf(key));
        break;
    case DictKind::None:
        break;
    }
    // The result tells a missing key from a key that holds null, as both give null here. The
    // caller's variable is written in either case.
    if (value) *value = has ? found : kNullObject;
    return has;
}

// Keys and values are converted to the form the dictionary stores, so a value without an integer
// goes into an integer dictionary as 0. Objects of no known kind are passed over silently.
void zibSetProperty(SelectorValue, ObjRef, ObjRef object, ObjRef key, ObjRef value) {
    switch (dictKindOf(object)) {
    case DictKind::ObjectObject: send(sel::OODict::SetValueForKey, object, key, value); break;
    case DictKind::LongLong: send(sel::Dict::SetValueForKey, object, integerOf(key), integerOf(value)); break;
    case DictKind::ObjectLong: send(sel::OLDict::SetValueForKey, object, key, integerOf(value)); break;
    case DictKind::LongObject: send(sel::LODict::SetValueForKey, object, integerOf(key), value); break;
    case DictKind::Tagged:  // tagged values change through the tagged-dictionary commands
    case DictKind::None: break;
    }
}

// True means that the key was there and its removal was sent; a missing key, a tagged dictionary
// or an unknown object gives false.
bool zibRemoveProperty(SelectorValue, ObjRef, ObjRef object, ObjRef key) {
    switch (dictKindOf(object)) {
    case DictKind::ObjectObject:
        if (!send(sel::OODict::HasKey, object, key)) return false;
        send(sel::OODict::RemoveKey, object, key);
        return true;
    case DictKind::LongLong:
        if (!send(sel::Dict::HasKey, object, integerOf(key))) return false;
        send(sel::Dict::RemoveKey, object, integerOf(key));
        return true;
    case DictKind::ObjectLong:
        if (!send(sel::OLDict::HasKey, object, key)) return false;
        send(sel::OLDict::RemoveKey, object, key);
        return true;
    case DictKind::LongObject:
        if (!send(sel::LODict::HasKey, object, integerOf(key))) return false;
        send(sel::LODict::RemoveKey, object, integerOf(key));
        return true;
    case DictKind::Tagged:
    case DictKind::None: return false;
    }
    return false;
}

// ---- ZibDocMan: change propagation ----

// The maps are keyed by handle: every key is also a member of a list of the other map, which
// holds it. The list of the map under the key; made (empty) when make is set and there is none.
ObjRef mapList(ObjRef map, ObjRef key, bool make) {
    const ObjRef list = send(sel::LODict::ValueForKey, map, key.id());
    if (list != kNullObject || !make) return list;
    NewObject made(newList());
    if (!made) return kNullObject;
    send(sel::LODict::SetValueForKey, map, key.id(), made.get());
    // The map holds the list by now, so the caller gets it without a count of its own and must
    // retain it if the map may drop it.
    return made.take();
}

// A character that uses the same object twice is still listed once, so each map has one entry for
// each pair.
void addUnique(ObjRef map, ObjRef key, ObjRef member) {
    const ObjRef list = mapList(map, key, true);
    if (list != kNullObject && send(sel::MList::IndexOfObject, list, member) < 0) send(sel::Atom::Append, list, member);
}

void removeFromMap(ObjRef map, ObjRef key, ObjRef member) {
    const ObjRef list = mapList(map, key, false);
    if (list == kNullObject) return;
    send(sel::MList::RemoveObject, list, member);
    // An empty list may not stay: the key is a bare handle, and once the matching entry leaves the
    // other map nothing here keeps the object behind it alive.
    if (listMemberCount(list) == 0) send(sel::LODict::RemoveKey, map, key.id());
}

// The two directions of one relation. When A uses B, referrers has A in the list under B, and
// references has B in the list under A. Both are changed in pairs.
struct MapPair {
    ObjRef referrers;
    ObjRef references;
};

int32_t registerReference(ObjRef referenced, void* data, ObjRef character) {
    const MapPair* maps = static_cast<const MapPair*>(data);
    addUnique(maps->referrers, referenced, character);
    addUnique(maps->references, character, referenced);
    return 0;
}

// The cast only fits the untyped callback argument; registerReference turns it back to const and
// changes the maps, not the pair.
void registerReferences(const MapPair& maps, ObjRef character) {
    send(sel::Object::ForEachReference, character, &registerReference, const_cast<MapPair*>(&maps));
}

int32_t registerCharacter(int32_t, int32_t value, void* data, ObjRef) {
    // The words of the character table are object handles, and null entries are skipped.
    const ObjRef character{value};
    if (character != kNullObject) registerReferences(*static_cast<const MapPair*>(data), character);
    return 0;
}

// Without a font or a usable character table the maps are stored empty, and they then count as
// built until zibReleaseCaches drops them. If either map cannot be made, neither is stored and the
// next change tries again.
void buildMaps(ObjRef self) {
    const ObjRef font = objectUnder(docManDocument(self), doctag::Font);
    const ObjRef table = objectUnder(font, tag::Characters);
    NewObject referrers(sendClass(sel::Object::New, cls::LODict));
    if (!referrers) return;
    NewObject references(sendClass(sel::Object::New, cls::LODict));
    if (!references) return;
    const MapPair maps{referrers.get(), references.get()};
    if (table != kNullObject && isKindOf(table, cls::LODict))
        send(sel::LODict::ForEach, table, &registerCharacter, const_cast<MapPair*>(&maps), false);
    storeField(self, kZibReferrersOffset, referrers.take());
    storeField(self, kZibReferencesOffset, references.take());
}

void relink(ObjRef self, ObjRef target) {
    const MapPair maps{zibReferrerMap(self), zibReferenceMap(self)};
    // The list is held because removing its last member also removes it from the map.
    Retained old(mapList(maps.references, target, false));
    if (old) {
        // The members are copied first, since the loop below shortens the list it would otherwise
        // be walking.
        std::vector<ObjRef> members;
        for (int32_t i = 0; i < listMemberCount(old.get()); ++i) members.push_back(objectAt(old.get(), i));
        for (ObjRef member : members) {
            // The list may have the last count on the member, whose handle is still needed as a
            // key. The target must be held by the caller, as zibApplyChange does, because its own
            // list entries go too.
            Retained held(member);
            removeFromMap(maps.referrers, member, target);
            removeFromMap(maps.references, target, member);
        }
    }
    // The links are made afresh from what the target refers to now. If A used B and C and now uses
    // C and D, both old pairs are removed and then C and D are entered, so B no longer leads to A.
    registerReferences(maps, target);
}

bool rectContains(const FixedRect& outer, const FixedRect& inner) {
    return outer.xmin <= inner.xmin && outer.ymin <= inner.ymin && outer.xmax >= inner.xmax && outer.ymax >= inner.ymax;
}

// A change of the width counts, and one of the outline when the bounds changed (they count as
// equal only when each rectangle contains the other).
bool metricChangeCounts(ObjRef character, ObjRef key) {
    // Keys are compared by identity, so the caller must pass the very object getTagName answers,
    // as the notices of TDictCmd do.
    if (key == getTagName(tag::Width)) return true;
    if (key != getTagName(tag::Outline)) return false;
    FixedRect stored = kEmptyTaggedRect;
    getTaggedRect(character, tag::Bounds, &stored);
    FixedRect fresh = kEmptyTaggedRect;
    characterBounds(character, &fresh);
    // With stored bounds 0, 0, 500, 700 and fresh bounds 0, 0, 500, 710, the fresh rectangle
    // contains the stored one but not the reverse, so the change counts. An outline edit that
    // leaves the bounds equal does not.
    return !(rectContains(stored, fresh) && rectContains(fresh, stored));
}

void carryEquivalences(ObjRef self, ObjRef target, ObjRef key) {
    // Only an outline character's metrics and a kerning pair are carried.
    if (!isKindOf(target, cls::OutlineCharacter) && !isKindOf(target, cls::Kerning)) return;
    const bool isCharacter = isKindOf(target, cls::OutlineCharacter) || isKindOf(target, cls::BitmapCharacter);
    // A character names its font itself; for a kerning table the font is taken from the current
    // context, so that context must be the right one when a pair changes.
    const ObjRef font =
        isCharacter ? objectUnder(target, tag::OwnerFont) : lookupContextValue(atom(CommandAtom::Font));
    const ObjRef document = objectUnder(font, tag::Document);
    if (font == kNullObject || document == kNullObject) return;
    const ObjRef metrics = objectUnder(document, doctag::MetricEquivalences);
    if (metrics != kNullObject && isKindOf(metrics, cls::MList) && listMemberCount(metrics) > 0 &&
        isKindOf(target, cls::OutlineCharacter) && metricChangeCounts(target, key))
        applyEquivalences(metrics, font, self, send(sel::Object::GetLong, target, tag::Code));
    if (isKindOf(target, cls::Kerning)) {
        // The key packs both codes in one number, left in the high 16 bits: 0x00410056 gives left
        // 65 and right 86.
        const int32_t pair = numberObjectInt(key);
        const int32_t left = (pair >> 16) & 0xFFFF;
        const int32_t right = pair & 0xFFFF;
        // A pair that is no longer there is carried as 0, so removing a pair also reaches its
        // equivalents.
        const Fixed amount = send(sel::Kerning::HasPair, target, left, right)
                                 ? send(sel::Kerning::KernValue, target, left, right)
                                 : 0;
        // Bit 0 of the document's flags is handed to carryKernPair as its create argument.
        const bool create = (send(sel::Object::GetLong, document, doctag::Flags) & 1) != 0;
        carryKernPair(objectUnder(document, doctag::LeftKernEquivalences), objectUnder(document, doctag::RightKernEquivalences),
                      font, self, left, right, amount, create);
    }
}

// Stores the target under "DictChanged" in the font context, then every object that refers to it,
// directly or through others, depth first; each is told once, so a loop of references ends.
void postChange(ObjRef self, ObjRef target) {
    const ObjRef context = zibFontContext(self);
    const ObjRef key = atom(CommandAtom::DictChanged);
    if (context == kNullObject) return;
    // One key serves for every object told, so each store replaces the last, and the final
    // referrer told is what remains there.
    send(sel::OODict::SetValueForKey, context, key, target);
    const ObjRef referrers = zibReferrerMap(self);
    if (referrers == kNullObject) return;
    // Most targets have no referrers: nothing more to tell, and nothing to set up for the walk.
    const ObjRef direct = mapList(referrers, target, false);
    if (direct == kNullObject || listMemberCount(direct) == 0) return;
    // The target counts as told from the start, so a loop that leads back to it does not post it
    // again.
    std::unordered_set<int32_t> told{target.id()};
    struct Level {
        Retained list;
        int32_t next;
    };
    // An explicit stack takes the place of recursion. If B uses A and C uses B, a change of A
    // posts A, B and C; if A also uses C, the walk meets A again under C and skips it.
    std::vector<Level> stack;
    stack.push_back({Retained(direct), 0});
    while (!stack.empty()) {
        Level& level = stack.back();
        // The length is read again at each step and the list is held by its level, since observers
        // told along the way may change the maps. A referrer that nothing uses has a null list and
        // its level is dropped at once.
        if (!level.list || level.next >= listMemberCount(level.list.get())) {
            stack.pop_back();
            continue;
        }
        // The position is advanced before the push below, which may move the levels in memory and
        // leave this reference invalid.
        const ObjRef referrer = objectAt(level.list.get(), level.next++);
        if (!told.insert(referrer.id()).second) continue;
        send(sel::OODict::SetValueForKey, context, key, referrer);
        stack.push_back({Retained(mapList(referrers, referrer, false)), 0});
    }
}

// Bit 1 of flags sends Changed to the target and bit 0 carries equivalences; with 0 the change is
// only posted. Relinking comes before the posting, so the walk follows the new references.
void zibApplyChange(SelectorValue, ObjRef self, ObjRef target, ObjRef key, int32_t flags) {
    if (target == kNullObject) return;
    Retained held(target);
    if (flags & 2) send(sel::Object::Changed, target, key);
    if (zibReferrerMap(self) == kNullObject || zibReferenceMap(self) == kNullObject) buildMaps(self);
    if (key == atom(CommandAtom::RefsChanged)) relink(self, target);
    if (flags & 1) carryEquivalences(self, target, key);
    postChange(self, target);
}

}  // namespace

// The atoms are interned at class setup because the methods here use them as keys and compare
// against them.
void initDocManClass(SelectorValue, ClassId) { internCommandAtoms(); }

// The manager's link to its document is uncounted and would dangle once the document is gone, so
// it is cleared here. A manager that names another document is left alone. Afterwards the code
// here that asks for the document gets null and copes with it.
void forgetManagedDocument(ObjRef manager, ObjRef document) {
    if (manager != kNullObject && isKindOf(manager, cls::DocMan) && docManDocument(manager) == document)
        writeField<ObjRef>(manager, kDocManDocumentOffset, kNullObject);
}

// The three document events are bound to an empty hook, so sending them to a plain DocMan is valid
// and does nothing.
void registerClass_DocMan(ClassBuilder& b) {
    b.method(sel::DocMan::DocumentOpened, &noHook)
        .method(sel::DocMan::Redo, &docManRedo)
        .method(sel::DocMan::DocumentClosed, &noHook)
        .method(sel::DocMan::Undo, &docManUndo)
        .method(sel::DocMan::DocumentChanged, &noHook)
        .method(sel::DocMan::AddView, &docManAddView)
        .method(sel::DocMan::RemoveView, &docManRemoveView)
        .method(sel::DocMan::GetCommandStack, &docManGetCommandStack)
        .method(sel::DocMan::PerformCommand, &docManPerformCommand)
        .method(sel::DocMan::Create, &docManCreate)
        .method(sel::Object::Free, &docManFree);
}

// GetCommandStack, PerformCommand, Create and Free are bound again here, while Undo, Redo and the
// view methods are not. Undo and Redo still use the context's history, because they send
// GetCommandStack.
void registerClass_ZibDocMan(ClassBuilder& b) {
    b.method(sel::ZibDocMan::GetDocumentContext, &zibGetDocumentContext)
        .method(sel::ZibDocMan::GetFontContext, &zibGetFontContext)
        .method(sel::ZibDocMan::PopDocumentContext, &zibPopDocumentContext)
        .method(sel::ZibDocMan::PushDocumentContext, &zibPushDocumentContext)
        .method(sel::ZibDocMan::AddObserver, &zibAddObserver)
        .method(sel::ZibDocMan::RemoveObserver, &zibRemoveObserver)
        .method(sel::ZibDocMan::CanRedo, &zibCanRedo)
        .method(sel::ZibDocMan::CanUndo, &zibCanUndo)
        .method(sel::ZibDocMan::ReleaseDocumentContext, &zibReleaseDocumentContext)
        .method(sel::ZibDocMan::DocManHook56, &zibHook56)
        .method(sel::ZibDocMan::ApplyChange, &zibApplyChange)
        .method(sel::ZibDocMan::GetProperty, &zibGetProperty)
        .method(sel::ZibDocMan::SetProperty, &zibSetProperty)
        .method(sel::ZibDocMan::RemoveProperty, &zibRemoveProperty)
        .method(sel::ZibDocMan::AccessDisplayTransform, &zibAccessDisplayTransform)
        .method(sel::ZibDocMan::DocManHook62, &zibHook62)
        .method(sel::ZibDocMan::ReleaseCaches, &zibReleaseCaches)
        .method(sel::DocMan::GetCommandStack, &zibGetCommandStack)
        .method(sel::DocMan::PerformCommand, &zibPerformCommand)
        .method(sel::DocMan::Create, &zibCreate)
        .method(sel::Object::Free, &zibFree);
}
