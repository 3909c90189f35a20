// The blackboard: named values shared by windows, views, palettes and commands.
//
// A BlackBoard is a value context: a dictionary from name atoms to values (both retained) with a
// registry of observers (a RecPool of key, observer, operation). Storing a value under a key tells
// every observer registered for that key, which receives its operation with (key, value) as
// 32-bit words. The application keeps a stack of contexts whose outermost one is the
// application-wide dictionary (the globals); views push and pop their own contexts, look-ups
// search from the innermost context outwards, and a set goes to the innermost context that
// observes the key (the globals when none does).
//
// The fact atoms are interned once by initWqFactsClass and kept for the run. Postings can be held
// during batch work: flushBlackboards(false) collects them (a later posting to the same key
// replaces an earlier one) and flushBlackboards(true) delivers them, local ones first.
#pragma once
#include "framework/selectors.h"
#include "runtime/core/object.h"

// The fact atoms, in the order they are interned.
enum class Fact : int32_t {
    BMCharSelection,
    BrowserFact,
    BrowserVisible,
    CharSelection,
    CmdMDictPut,
    CmdMDictPut2,  // interned from the same text: the same atom
    CmdStack,
    DictChanged,
    EmChanged,
    Font,
    KeyViewType,
    KernChars,
    KernSelection,
    KernSelectedXPos,
    LayerInfoChanged,
    LayerList,
    LayerWin,
    LayerWinVisible,
    MainWindow,
    PointSize,
    RefsChanged,
    SelectedLayer,
    ToolWinVisible,
    ToolWin,
    UpdateInterpLink,
    UpdateMenus,
    UseKerning,
    WindowList,
    KeyNotPresent,
    Yes,
    No,
    FontView,
    OutlineView,
    MetricView,
    BitmapView,
    NoView,
};
inline constexpr int32_t kFactCount = 36;

// The atom of a fact (null before initWqFactsClass ran).
ObjRef factAtom(Fact fact);

// Interns the fact atoms, makes the two holding dictionaries and makes posting live.
void initWqFactsClass(SelectorValue, ClassId);

// ---- The application's value contexts ----
// Until the application object exists these live here: the globals (made on first use) and the
// context stack, innermost last.

ObjRef applicationGlobals();
void pushContext(ObjRef context);
// Drops the innermost context; the globals are never popped.
void popContext();
// The number of contexts on the stack, the globals included.
int32_t contextDepth();
// The value of the innermost context that has the key, not retained; null when none has it.
ObjRef lookupValue(ObjRef key);
// Stores into the innermost context that observes the key, the globals when none does.
void setValue(ObjRef key, ObjRef value);
// Stores into the innermost context.
void setLocalValue(ObjRef key, ObjRef value);

// ---- Posting and look-up ----

void postValue(ObjRef key, ObjRef value);
void postLocalValue(ObjRef key, ObjRef value);
// Posts a new XInteger of the number.
void postInteger(ObjRef key, int32_t value);
// Posts a new TrellReal of the 16.16 value.
void postReal(ObjRef key, Fixed value);
// Posts the character selection under "CharSelection": a list (MList) as it is, else a new list
// holding the character (an empty list for null).
void postCharSelection(ObjRef characterOrList);
// The 16.16 value of the number under the key (XNumber::FixedValue), 0 for anything else.
Fixed postedFixed(ObjRef key);
// The posted value of the key, innermost context first, not retained.
ObjRef lookupPostedValue(ObjRef key);
// The integer of the value under the key when it is a number, else 0.
int32_t lookupContextInteger(ObjRef key);
// The integer of a number object (Atom::IntegerValue of an XNumber that implements it), else 0.
int32_t numberObjectInt(ObjRef object);
// Sets the posting-live flag; with live set, delivers what was held, local values first.
void flushBlackboards(bool live);
bool postingIsLive();

// ---- Entries of the undoable dictionary commands ----
// Keys and values packed from two 16-bit halves, each taken unsigned: (high << 16) | low.
int32_t packHalves(int32_t high, int32_t low);
// Records the key (high, low) as a new entry of target in an MDictCmd.
void addPackedKeyEntry(ObjRef command, ObjRef target, int32_t high, int32_t low);
// Records the key (a, b) with the value (c, d) for target in an MDictCmd.
void addPackedKeyValueEntry(ObjRef command, ObjRef target, int32_t a, int32_t b, int32_t c, int32_t d);
// Records a point or a rectangle under the tag of target in a TDictCmd (as an owned value).
void recordPointValue(ObjRef command, ObjRef target, int32_t tag, const FixedPoint& point);
void recordTaggedRect(ObjRef command, ObjRef target, int32_t tag, const FixedRect& rect);

// The program's clipboard entries (an MListExt kept for the run; null before initClipBoardClass).
ObjRef clipboardContents();
void initClipBoardClass(SelectorValue, ClassId);

// Observers of the globals.
void addBlackboardObserver(ObjRef key, ObjRef observer, SelectorValue operation);
void removeBlackboardObserver(ObjRef key, ObjRef observer);
