/*
 * Keeps a stack of value dictionaries, tells observers when a value is stored, and can hold
 * postings back for later delivery. A posting enters through postValue or postLocalValue and goes
 * either into a pending dictionary or, through setValue or setLocalValue, into one context, whose
 * SetValueForKey then notifies that context's own registry. The state is process-wide:
 * initWqFactsClass must run before atoms from factAtom serve as keys, and pushes and pops of
 * contexts must balance. The remaining functions pack numbers, points and rectangles into entries
 * for undoable commands and keep the clipboard list.
 */
#include "framework/blackboard/blackboard.h"

#include "runtime/containers/dict.h"
#include "runtime/containers/list.h"
#include "runtime/containers/names.h"
#include "runtime/containers/recpool.h"
#include "runtime/core/failure.h"
#include "postscript/interpreter/numbers.h"
#include "postscript/values.h"
#include "fontmodel/selectors.h"

namespace {

constexpr uint32_t kRegistryOffset = kDictBaseSize;  // the RecPool, counted

// The order must match the Fact enumeration, because factAtom uses the enum value as an index:
// Fact::Font is 9, and so is "Font" here. A list shorter than kFactCount would still compile and
// leave null name pointers at its end.
constexpr const char* kFactNames[kFactCount] = {
    "BMCharSelection", "BrowserFact",   "BrowserVisible", "CharSelection",    "CmdMDictPut",    "CmdMDictPut",
    "CmdStack",        "DictChanged",   "EmChanged",      "Font",             "KeyViewType",    "KernChars",
    "KernSelection",   "KernSelectedXPos", "LayerInfoChanged", "LayerList",   "LayerWin",       "LayerWinVisible",
    "MainWindow",      "PointSize",     "RefsChanged",    "SelectedLayer",    "ToolWinVisible", "ToolWin",
    "UpdateInterpLink", "UpdateMenus",  "UseKerning",     "WindowList",       "KeyNotPresent",  "Yes",
    "No",              "FontView",      "OutlineView",    "MetricView",       "BitmapView",     "NoView",
};

// Process-wide: the fact names, interned once.
ObjRef gFacts[kFactCount] = {};

// Process-wide: the application's postings.
// Deferral state: postings are live unless a flush with 0 held them.
bool gPostingLive = false;
ObjRef gPendingLocalValues = kNullObject;  // OODict, counted
ObjRef gPendingValues = kNullObject;       // OODict, counted

// Process-wide: the application's contexts until the application object holds them.
ObjRef gGlobals = kNullObject;       // BlackBoard, counted
// Entry 0 is the same object as gGlobals; setValue and popContext both depend on that.
ObjRef gContextStack = kNullObject;  // MList of BlackBoard, innermost last

// Process-wide: the program's clipboard entries, kept for the run.
ObjRef gClipboardContents = kNullObject;  // MListExt, counted

ObjRef registryOf(ObjRef board) { return readField<ObjRef>(board, kRegistryOffset); }

// The result already carries a count for the caller, who stores it in a global and gives it up
// through releaseHeld.
ObjRef newHoldingDictionary() {
    NewObject dict(sendClass(sel::Object::New, cls::OODict));
    if (!dict) return kNullObject;
    return retain(dict.take());
}

// Both objects are built before either global is set, so a non-null gGlobals implies a non-null
// gContextStack. If the stack cannot be made, both stay null and the next call tries again.
void makeContexts() {
    if (gGlobals != kNullObject) return;
    NewObject globals(sendClass(sel::Object::New, cls::BlackBoard));
    if (!globals) return;
    NewObject stack(newList());
    if (!stack) return;
    send(sel::Atom::Append, stack.get(), globals.get());
    gGlobals = retain(globals.take());
    gContextStack = retain(stack.take());
}

// Needs an existing stack and an index from 0 to the count less 1; the callers check the stack
// first.
ObjRef contextAt(int32_t index) {
    return ObjRef{send(sel::Array::ElementAt, gContextStack, index)};
}

// ---- BlackBoard ----

ObjRef blackBoardNew(SelectorValue, ClassId id) {
    NewObject board(newObject(id, 0));
    if (!board) return kNullObject;
    // The board comes straight from newObject and not from an inherited New, so the dictionary
    // fields have to be set up here.
    setDictPosition(board.get(), -1);
    setDictGranularity(board.get(), kDictGranularity);
    ObjRef pool = sendClass(sel::Object::New, cls::RecPool);
    if (pool == kNullObject) return kNullObject;
    writeField<ObjRef>(board.get(), kRegistryOffset, retain(pool));
    return board.take();
}

void blackBoardFree(SelectorValue selector, ObjRef self) {
    ObjRef registry = registryOf(self);
    // The field is cleared before the release, so code reached while the registry goes away finds
    // null, which the other methods test for, and not a dying object.
    writeField<ObjRef>(self, kRegistryOffset, kNullObject);
    release(registry);
    sendInherited(cls::BlackBoard, sel::Object::Free, self);
}

void blackBoardSetValueForKey(SelectorValue, ObjRef self, ObjRef key, ObjRef value) {
    // The value is stored before the observers are told, so one that looks the key up in this
    // context during its notice finds the new value. The old value is not compared, so storing an
    // equal one notifies again.
    sendInherited(cls::BlackBoard, sel::OODict::SetValueForKey, self, key, value);
    ObjRef registry = registryOf(self);
    if (registry != kNullObject) send(sel::RecPool::NotifyKey, registry, key.id(), value.id());
}

// The answer steers setValue: a pushed context that observes a key captures later sets of that
// key.
bool blackBoardHasObservers(SelectorValue, ObjRef self, ObjRef key) {
    ObjRef registry = registryOf(self);
    return registry != kNullObject && send(sel::RecPool::HasKey, registry, key.id());
}

void blackBoardAddObserver(SelectorValue, ObjRef self, ObjRef key, ObjRef observer, SelectorValue operation) {
    ObjRef registry = registryOf(self);
    if (registry != kNullObject) send(sel::RecPool::Store, registry, key.id(), observer, operation);
}

void blackBoardRemoveObserver(SelectorValue, ObjRef self, ObjRef key, ObjRef observer) {
    ObjRef registry = registryOf(self);
    if (registry != kNullObject) send(sel::RecPool::RemoveRegistrations, registry, key.id(), observer);
}

// Key and value arrive as plain 32-bit words and are turned back into references. This must run
// with posting live; otherwise postLocalValue would write into the very dictionary being walked.
int32_t replayLocal(int32_t key, int32_t value, void*, ObjRef) {
    postLocalValue(ObjRef{key}, ObjRef{value});
    return 0;
}

int32_t replayValue(int32_t key, int32_t value, void*, ObjRef) {
    postValue(ObjRef{key}, ObjRef{value});
    return 0;
}

void releaseHeld() {
    releaseAndClear(&gPendingLocalValues);
    releaseAndClear(&gPendingValues);
}

}  // namespace

ObjRef factAtom(Fact fact) { return gFacts[static_cast<int32_t>(fact)]; }

void initWqFactsClass(SelectorValue, ClassId) {
    for (int32_t i = 0; i < kFactCount; ++i)
        if (gFacts[i] == kNullObject) gFacts[i] = internName(kFactNames[i], cls::MName);
    // The null tests let the initialiser run again without losing atoms or held postings, though
    // posting becomes live in either case.
    if (gPendingLocalValues == kNullObject) gPendingLocalValues = newHoldingDictionary();
    if (gPendingValues == kNullObject) gPendingValues = newHoldingDictionary();
    gPostingLive = true;
}

ObjRef applicationGlobals() {
    makeContexts();
    return gGlobals;
}

// A null context is ignored and leaves the depth as it was, so a caller must not match such a push
// with popContext, which would drop some other context.
void pushContext(ObjRef context) {
    makeContexts();
    if (gContextStack != kNullObject && context != kNullObject) send(sel::Atom::Append, gContextStack, context);
}

void popContext() {
    if (gContextStack == kNullObject) return;
    const int32_t n = send(sel::MList::ObjectCount, gContextStack);
    if (n > 1) send(sel::MList::RemoveObjectAt, gContextStack, n - 1);
}

int32_t contextDepth() { return gContextStack == kNullObject ? 0 : send(sel::MList::ObjectCount, gContextStack); }

ObjRef lookupValue(ObjRef key) {
    if (gContextStack == kNullObject) return kNullObject;
    // HasKey decides, not a null test on the value, so an inner context that has the key hides the
    // outer ones whatever it holds. For the stack globals, A, B the order is B, A, globals.
    for (int32_t i = send(sel::MList::ObjectCount, gContextStack) - 1; i >= 0; --i) {
        ObjRef context = contextAt(i);
        if (context != kNullObject && send(sel::OODict::HasKey, context, key))
            return send(sel::OODict::ValueForKey, context, key);
    }
    return kNullObject;
}

void setValue(ObjRef key, ObjRef value) {
    makeContexts();
    if (gContextStack == kNullObject) return;
    // The walk stops above index 0 because the globals take the value whether or not they observe
    // the key. With globals, A, B and only A observing, B is passed over at 2 and A takes the
    // value at 1; the globals keep their old value.
    for (int32_t i = send(sel::MList::ObjectCount, gContextStack) - 1; i > 0; --i) {
        ObjRef context = contextAt(i);
        if (context != kNullObject && send(sel::BlackBoard::HasObservers, context, key)) {
            send(sel::OODict::SetValueForKey, context, key, value);
            return;
        }
    }
    send(sel::OODict::SetValueForKey, gGlobals, key, value);
}

void setLocalValue(ObjRef key, ObjRef value) {
    makeContexts();
    if (gContextStack == kNullObject) return;
    // With no pushed context this is entry 0, so the value lands in the globals.
    ObjRef innermost = contextAt(send(sel::MList::ObjectCount, gContextStack) - 1);
    send(sel::OODict::SetValueForKey, innermost, key, value);
}

// A missing holding dictionary means the value is stored at once, so a posting is not lost when
// the dictionary could not be made or has not been made yet.
void postValue(ObjRef key, ObjRef value) {
    if (gPostingLive || gPendingValues == kNullObject) setValue(key, value);
    else send(sel::OODict::SetValueForKey, gPendingValues, key, value);
}

void postLocalValue(ObjRef key, ObjRef value) {
    if (gPostingLive || gPendingLocalValues == kNullObject) setLocalValue(key, value);
    else send(sel::OODict::SetValueForKey, gPendingLocalValues, key, value);
}

void postInteger(ObjRef key, int32_t value) {
    Retained number(newXInteger(value));
    postValue(key, number.get());
}

void postReal(ObjRef key, Fixed value) {
    Retained number(newTrellReal(value));
    if (number) postValue(key, number.get());
}

void postCharSelection(ObjRef characterOrList) {
    // What is posted under this key is thus a list in each case, and its observers need no
    // separate path for a single character or for null.
    if (characterOrList != kNullObject && isKindOf(characterOrList, cls::MList)) {
        postValue(factAtom(Fact::CharSelection), characterOrList);
        return;
    }
    Retained list(newList());
    if (!list) return;
    if (characterOrList != kNullObject) send(sel::Atom::Append, list.get(), characterOrList);
    postValue(factAtom(Fact::CharSelection), list.get());
}

Fixed postedFixed(ObjRef key) {
    const ObjRef object = lookupPostedValue(key);
    if (object == kNullObject || !isKindOf(object, cls::XNumber)) return 0;
    // Being an XNumber is not taken as proof that the object answers FixedValue, so that is asked
    // before the send. A result of 0 can therefore mean a real zero, a missing key or an
    // unsuitable object.
    if (!implementsSelector(object, cls::Object, sel::XNumber::FixedValue.value)) return 0;
    return send(sel::XNumber::FixedValue, object);
}

int32_t packHalves(int32_t high, int32_t low) {
    // Masking the low half keeps the sign bits of a negative number out of the high half:
    // packHalves(1, -1) gives 0x0001FFFF, and packHalves(-1, 5) gives 0xFFFF0005. The shift is
    // done unsigned because the high half may reach the sign bit.
    return static_cast<int32_t>((static_cast<uint32_t>(high & 0xFFFF) << 16) | static_cast<uint32_t>(low & 0xFFFF));
}

void addPackedKeyEntry(ObjRef command, ObjRef target, int32_t high, int32_t low) {
    Retained key(newXInteger(packHalves(high, low)));
    if (key) send(sel::MDictCmd::RecordChangeNotice, command, target, key.get());
}

void addPackedKeyValueEntry(ObjRef command, ObjRef target, int32_t a, int32_t b, int32_t c, int32_t d) {
    Retained key(newXInteger(packHalves(a, b)));
    Retained value(newXInteger(packHalves(c, d)));
    // The entry is recorded only when both objects could be made, so the command never receives
    // half a pair.
    if (key && value) send(sel::MDictCmd::RecordValue, command, target, key.get(), value.get());
}

void recordPointValue(ObjRef command, ObjRef target, int32_t tag, const FixedPoint& point) {
    Retained object(newTrellPoint(point));
    if (object) send(sel::TDictCmd::RecordObject, command, target, tag, 0x2000, object.get());
}

void recordTaggedRect(ObjRef command, ObjRef target, int32_t tag, const FixedRect& rect) {
    Retained object(newTrellRect(rect));
    if (object) send(sel::TDictCmd::RecordObject, command, target, tag, 0x2000, object.get());
}

ObjRef clipboardContents() { return gClipboardContents; }

void initClipBoardClass(SelectorValue, ClassId) {
    if (gClipboardContents != kNullObject) return;
    NewObject list(sendClass(sel::Object::New, cls::MListExt));
    if (list) gClipboardContents = retain(list.take());
}

ObjRef lookupPostedValue(ObjRef key) { return lookupValue(key); }

int32_t lookupContextInteger(ObjRef key) { return numberObjectInt(lookupPostedValue(key)); }

int32_t numberObjectInt(ObjRef object) {
    if (object == kNullObject || !isKindOf(object, cls::XNumber)) return 0;
    if (!implementsSelector(object, cls::Object, sel::Atom::IntegerValue.value)) return 0;
    return send(sel::Atom::IntegerValue, object);
}

void flushBlackboards(bool live) {
    // The flag is set before the replay, so that replayed postings, and those observers make in
    // answer, go to the contexts and not back into the dictionaries being walked.
    gPostingLive = live;
    if (live) {
        withFailureFrame(
            [] {
                if (gPendingLocalValues != kNullObject)
                    send(sel::OODict::ForEach, gPendingLocalValues, &replayLocal, nullptr, false);
                if (gPendingValues != kNullObject)
                    send(sel::OODict::ForEach, gPendingValues, &replayValue, nullptr, false);
                // Released only after both walks have ended, since each walk reads its dictionary
                // to the end.
                releaseHeld();
            },
            [](const Failure& failure) {
                // When a delivery fails, the postings not yet delivered are dropped with the rest.
                // Fresh dictionaries are made here because raiseError leaves the function before
                // the lines at its end can do so.
                releaseHeld();
                gPendingLocalValues = newHoldingDictionary();
                gPendingValues = newHoldingDictionary();
                raiseError(failure.code, failure.value);
            });
    }
    // Reached after a successful delivery, which left both null, and also when holding begins;
    // dictionaries that still exist are kept with their contents, so a repeated flush with false
    // loses nothing.
    if (gPendingLocalValues == kNullObject) gPendingLocalValues = newHoldingDictionary();
    if (gPendingValues == kNullObject) gPendingValues = newHoldingDictionary();
}

bool postingIsLive() { return gPostingLive; }

// Observers registered here belong to the globals alone: a setValue that a pushed context captures
// does not reach them.
void addBlackboardObserver(ObjRef key, ObjRef observer, SelectorValue operation) {
    send(sel::BlackBoard::AddObserver, applicationGlobals(), key, observer, operation);
}

void removeBlackboardObserver(ObjRef key, ObjRef observer) {
    send(sel::BlackBoard::RemoveObserver, applicationGlobals(), key, observer);
}

void registerClass_BlackBoard(ClassBuilder& b) {
    // Replacing the dictionary's own SetValueForKey is what makes each store through that selector
    // notify, so callers need no special call for a BlackBoard.
    b.method(sel::Object::New, &blackBoardNew)
        .method(sel::Object::Free, &blackBoardFree)
        .method(sel::OODict::SetValueForKey, &blackBoardSetValueForKey)
        .method(sel::BlackBoard::HasObservers, &blackBoardHasObservers)
        .method(sel::BlackBoard::AddObserver, &blackBoardAddObserver)
        .method(sel::BlackBoard::RemoveObserver, &blackBoardRemoveObserver);
}
