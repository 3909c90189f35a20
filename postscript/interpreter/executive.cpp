#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/cycles.h"

#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagnames.h"
#include "postscript/interpreter/lexer.h"
#include "postscript/interpreter/numbers.h"
#include "postscript/interpreter/operators.h"
#include "postscript/interpreter/primitives.h"
#include "postscript/interpreter/xstack.h"
#include "postscript/values.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/numbertext.h"
#include "runtime/core/services.h"
#include "runtime/io/stream.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// ---- Class-wide state ----

// What executeObject does with an object of a class. Procedures and operators whose class runs
// them as XProc and XPrim do are run here directly, without the message; an integer is pushed by
// its value.
enum class ExecutionKind : uint8_t { Data, Procedure, Primitive, Executes, Name, Integer };

// Process-wide: the class's own data, made once by its initialiser.
struct ClassState {
    ObjRef systemPrototype{};  // retained for the program's life
    ObjRef fontDirectoryName{};
    ObjRef myFontNameName{};
    ObjRef courierName{};
    ObjRef productName{};
    ObjRef statusDictName{};
    ObjRef literalFontDirectory{};
    ObjRef literalMyFontName{};
    ObjRef literalCourier{};
    ObjRef literalProduct{};
    ObjRef literalStatusDict{};
    ObjRef defaultFont{};  // retained while it is the default
    // Each class's kind of execution, worked out from the class tables (which never change once
    // registration is over) by the initialiser, and only read after it.
    std::array<ExecutionKind, kClassCount> executionKinds{};
};

ClassState& classState() {
    // Class state: made by the classes' initialisers, for every executive.
    static ClassState state;
    return state;
}

// Process-wide settings: the budgets of the runs to come.
struct RunSettings {
    int32_t errorBudget = 0;  // of the next run runInput makes
    int64_t stepBudget = kDefaultStepBudget;
    int64_t memoryBudget = kMemoryBudget;
};

RunSettings& settings() {
    static RunSettings values;
    return values;
}

// Process-wide: the counts of code that runs an executive outside every run (tests).
InterpreterRun& looseRun() {
    static InterpreterRun run;
    return run;
}

InterpreterRun* boundRun(ObjRef ex) { return readField<InterpreterRun*>(ex, kXecutiveRunOffset); }

void forgetAll(InterpreterRun& run);

// The poll may run anything, another run included: what the run remembered may no longer hold.
void pollProgress(InterpreterRun& run) {
    frameworkServices().pollProgress();
    forgetAll(run);
}

void chargeRunSteps(InterpreterRun& run, int64_t steps) {
    const int64_t before = run.steps;
    run.steps += steps;
    // Past the budget the mark stays behind the count: every step after raises again.
    if (run.steps > run.stepBudget) {
        raiseError(kErrStepLimit, 0);
        return;
    }
    run.stepMark = nextStepMark(run.steps, run.stepBudget);
    if ((before >> kStepsPerPollShift) != (run.steps >> kStepsPerPollShift)) pollProgress(run);
}

inline ExecutionKind executionKindOf(ObjRef object) {
    return classState().executionKinds[static_cast<size_t>(classOf(object).value())];
}

// ---- Remembered look-ups ----
//
// A program executes the same few names over and over (a font program runs its RD, ND and NP
// procedures once a glyph), and most of them are found only below dictionaries that do not hold
// them, a font's CharStrings with its hundreds of entries among them. While a run lasts, a look-up
// remembers the value it found for a name, in a table of the run's (InterpreterRun::lookups) keyed
// by the name's handle. What a name resolves to changes only when the dictionary stack changes or
// when a store names it, so the answer stands until one of these happens:
//   - a dictionary goes onto or off the dictionary stack (begin, end): the run forgets everything,
//     by starting a new epoch (answers of an earlier epoch are not taken). A dictionary that left
//     the stack may be freed and its handle given to another object; until then every dictionary
//     on the stack is held there, and so is every remembered value;
//   - a store into any dictionary (def, put, store, definefont): the run forgets the answer for
//     the key, or everything when the key is not a name that compares by handle (a key of another
//     kind may compare equal to a name);
//   - other code runs in the middle of the run (a progress poll, another run bound to the same
//     executive): it may change any dictionary, so the run forgets everything after each.
// Only names that match by identity are remembered, and only when every dictionary searched, down
// to the one that held the name, is a plain dictionary in key order, whose search is the plain one
// and which nothing in a run sorts. A run starts and ends with nothing remembered, as code outside
// a run may change dictionaries in any way. So an answer that stands is taken with two compares.

struct RememberedLookup {
    ObjRef name{};
    uint32_t epoch = 0;  // answers of an earlier epoch are forgotten
    // The value and what executing it does (a value's class never changes): its kind, and for a
    // standard operator its number (else -1).
    ObjRef value{};
    ExecutionKind valueKind = ExecutionKind::Data;
    int16_t standardOperator = -1;
};

// ---- Decoded procedures ----
//
// Loops run the same few procedures over and over, and each element's class says what executing
// it does. While a run reads its input, a procedure it executes keeps its elements decoded (in the
// run, found by the procedure's handle): an integer with its value, a name, an operator with its
// standard number, a literal name. A decoding holds a reference to the element it was made from, so while the
// procedure's storage still holds that handle it is that very object, whose class and value never
// change; every time the procedure runs, each element's word in the storage is compared with it.
// Any write into the storage (put, putinterval, astore, copy, bind, a write through another view
// of the same storage) shows as a changed word, and that element is decoded again. The storage is
// found through its handle each time, so it may move; storage freed and whose handle went to other
// storage is told apart word by word in the same way. Other elements (procedures, strings, arrays,
// anything else) are not held, so a decoding never keeps storage alive, and they run as before.
// The run drops its decodings, and their references, when it stops reading input.

struct DecodedElement {
    ObjRef object{};
    ExecutionKind kind = ExecutionKind::Data;
    // The object is held, and its kind relied on; otherwise it is only compared.
    bool held = false;
    int32_t value = 0;  // an integer's value; an operator's standard number, or -1
};

struct DecodedProcedure {
    ObjRef procedure{};
    ObjRef storage{};
    int32_t start = 0;
    // Changes whenever the entry is given to another procedure: a procedure that runs while one of
    // its elements ran another one that took its entry sees it and goes on without it.
    uint32_t serial = 0;
    std::vector<DecodedElement> elements;
};

constexpr size_t kDecodedProcedures = 64;

}  // namespace

struct RememberedLookups {
    int32_t inputs = 0;  // inputs of the run being read: look-ups are remembered while there is one
    uint32_t epoch = 1;
    std::array<RememberedLookup, 256> slots{};
    uint32_t decodings = 0;  // the serial of the latest decoding
    std::array<DecodedProcedure, kDecodedProcedures> procedures{};
};

void RememberedLookupsDeleter::operator()(RememberedLookups* lookups) const { delete lookups; }

namespace {

// The run's remembered look-ups while it reads input, else null.
RememberedLookups* rememberingIn(const InterpreterRun& run) {
    RememberedLookups* lookups = run.lookups.get();
    return lookups != nullptr && lookups->inputs > 0 ? lookups : nullptr;
}

RememberedLookup& rememberedSlot(RememberedLookups& lookups, ObjRef name) {
    return lookups.slots[(static_cast<uint32_t>(name.id()) * 2654435761u) >> 24];
}

void forgetAll(InterpreterRun& run) {
    RememberedLookups* lookups = run.lookups.get();
    if (lookups == nullptr || ++lookups->epoch != 0) return;
    // After a wrap of the count no slot may look current.
    for (RememberedLookup& slot : lookups->slots) slot.name = kNullObject;
    lookups->epoch = 1;
}

// The remembered look-up of the name when it still stands, else null.
inline const RememberedLookup* rememberedAnswer(RememberedLookups& lookups, ObjRef name) {
    const RememberedLookup& slot = rememberedSlot(lookups, name);
    return slot.name == name && slot.epoch == lookups.epoch ? &slot : nullptr;
}

bool rememberedValue(RememberedLookups& lookups, ObjRef name, ObjRef* value) {
    const RememberedLookup* slot = rememberedAnswer(lookups, name);
    if (slot == nullptr) return false;
    *value = slot->value;
    return true;
}

// The number of a standard operator that Xecutive performs itself, else -1.
int16_t standardOperatorOf(ObjRef primitive) {
    const uint8_t* data = derefObject(primitive);
    if (ClassId{readAt<uint16_t>(data + kXPrimClassOffset)} != cls::Xecutive ||
        static_cast<SelectorValue>(readAt<int32_t>(data + kXPrimSelectorOffset)) != sel::Xecutive::DoOperator.value)
        return -1;
    return readAt<int16_t>(data + kXPrimNumberOffset);
}

// Remembers the value a search of the dictionary stack found at depth.
void rememberLookup(RememberedLookups& lookups, ObjRef dictionaries, ObjRef name, int32_t depth, ObjRef value) {
    for (int32_t d = 0; d <= depth; ++d)
        // Remembered answers are taken only from dictionaries whose search is the plain one.
        if (!isPlainOODict(xstackPeek(dictionaries, d))) return;
    RememberedLookup lookup;
    lookup.name = name;
    lookup.value = value;
    lookup.valueKind = value == kNullObject ? ExecutionKind::Data : executionKindOf(value);
    lookup.standardOperator = lookup.valueKind == ExecutionKind::Primitive ? standardOperatorOf(value) : int16_t{-1};
    lookup.epoch = lookups.epoch;
    rememberedSlot(lookups, name) = lookup;
}

void releaseDecoded(const DecodedElement& element) {
    if (element.held) release(element.object);
}

// Gives the entry's references back and leaves it empty.
void clearDecodedProcedure(DecodedProcedure& entry) {
    for (const DecodedElement& element : entry.elements) releaseDecoded(element);
    entry.elements.clear();
    entry.procedure = kNullObject;
    entry.storage = kNullObject;
}

// Look-ups are remembered, and procedures kept decoded, while the run reads an input.
class RememberingScope {
public:
    explicit RememberingScope(InterpreterRun& run) : fRun(run) {
        if (!fRun.lookups) fRun.lookups.reset(new RememberedLookups);
        forgetAll(fRun);
        ++fRun.lookups->inputs;
    }
    ~RememberingScope() {
        RememberedLookups& lookups = *fRun.lookups;
        if (--lookups.inputs == 0)
            for (DecodedProcedure& entry : lookups.procedures) clearDecodedProcedure(entry);
        forgetAll(fRun);
    }
    RememberingScope(const RememberingScope&) = delete;
    RememberingScope& operator=(const RememberingScope&) = delete;

private:
    InterpreterRun& fRun;
};

class NestingScope {
public:
    explicit NestingScope(InterpreterRun& run) : fRun(run) {
        ++fRun.nesting;
        checkNesting(fRun.nesting);
    }
    ~NestingScope() { --fRun.nesting; }
    NestingScope(const NestingScope&) = delete;
    NestingScope& operator=(const NestingScope&) = delete;

private:
    InterpreterRun& fRun;
};


ObjRef operandStack(ObjRef ex) { return executiveOperands(ex); }

// ---- Making and freeing ----

ObjRef newDict() { return sendClass(sel::Object::New, cls::OODict); }

// A store into a dictionary that no run has seen yet (a new executive's, the system prototype).
void store(ObjRef dict, ObjRef key, ObjRef value) {
    send(sel::OODict::SetValueForKey, dict, key, value);
}

ObjRef xecutiveNew(SelectorValue, ClassId id) {
    ClassState& state = classState();
    Retained operands(newXStack(kOperandStackCapacity));
    Retained dictionaries(newXStack(kDictionaryStackCapacity));
    Retained user(newDict());
    Retained system(send(sel::Object::Copy, state.systemPrototype));
    Retained status(newDict());
    Retained font(newDict());
    Retained directory(newDict());
    {
        Retained product(sendClass(sel::Atom::NewFromCString, cls::SharedString, "LW"));
        store(status.get(), state.productName, product.get());
    }
    store(system.get(), state.statusDictName, status.get());
    {
        Retained encoding(newStandardEncodingView());
        ObjRef encodingName = getTagName(19);
        if (encodingName != kNullObject) store(font.get(), encodingName, encoding.get());
    }
    store(font.get(), state.courierName, state.literalCourier);
    store(directory.get(), state.courierName, font.get());
    store(system.get(), state.fontDirectoryName, directory.get());

    NewObject ex(newObject(id, 0));
    if (!ex) return kNullObject;
    writeField<InterpreterRun*>(ex.get(), kXecutiveRunOffset, nullptr);
    writeField<ObjRef>(ex.get(), kXecutiveOperandsOffset, retain(operands.get()));
    writeField<ObjRef>(ex.get(), kXecutiveDictionariesOffset, retain(dictionaries.get()));
    writeField<ObjRef>(ex.get(), kXecutiveSystemDictOffset, retain(system.get()));
    writeField<ObjRef>(ex.get(), kXecutiveUserDictOffset, retain(user.get()));
    xstackPush(dictionaries.get(), system.get());
    xstackPush(dictionaries.get(), user.get());
    {
        // The start-up procedure is a run of its own.
        InterpreterRun startRun;
        resetRunLimits(startRun);
        ExecutiveRun bound(ex.get(), startRun);
        Retained start(namePoolIntern(cls::MName, "start"));
        executeObject(ex.get(), start.get(), false);
    }
    ObjRef old = state.defaultFont;
    state.defaultFont = retain(font.get());
    // A program may have made the default font part of a cycle.
    releaseCollectingCycles(old);
    return ex.take();
}

// The executive's dictionaries and what its runs made may hold each other (a program that put
// currentdict into itself): once they are let go, the cycles among them are freed.
void xecutiveFree(SelectorValue, ObjRef self) {
    if (InterpreterRun* run = boundRun(self)) forgetAll(*run);
    // The containers its dictionaries and stacks reach are looked at once they are let go.
    std::vector<ObjRef> reachable;
    try {
        std::vector<ObjRef> roots;
        for (const uint32_t offset : {kXecutiveOperandsOffset, kXecutiveDictionariesOffset}) {
            const ObjRef stack = readField<ObjRef>(self, offset);
            if (stack == kNullObject) continue;
            for (int32_t depth = 0, n = xstackCount(stack); depth < n; ++depth) {
                const ObjRef object = xstackPeek(stack, depth);
                if (object.id() > 0) roots.push_back(object);
            }
        }
        for (const uint32_t offset : {kXecutiveUserDictOffset, kXecutiveSystemDictOffset})
            roots.push_back(readField<ObjRef>(self, offset));
        reachable = containersReachableFrom(roots);
    } catch (const std::bad_alloc&) {
        reachable.clear();  // the cycles stay: the collection is work the program can do without
    }
    for (uint32_t offset : {kXecutiveOperandsOffset, kXecutiveDictionariesOffset, kXecutiveInputOffset,
                            kXecutiveUserDictOffset, kXecutiveSystemDictOffset}) {
        ObjRef field = readField<ObjRef>(self, offset);
        writeField<ObjRef>(self, offset, kNullObject);
        release(field);
    }
    sendInherited(cls::Xecutive, sel::Object::Free, self);
    collectContainerCycles(reachable);
}

// ---- Tokens ----

ObjRef numberFromText(const char* text) {
    const double value = std::strtod(text, nullptr);
    if (std::isfinite(value) && value >= -2147483648.0 && value <= 2147483647.0) {
        const auto integer = static_cast<int32_t>(value);
        if (static_cast<double>(integer) == value) return newXInteger(integer);
    }
    return newXReal(value);
}

// A decimal integer that fits in 32 bits is made without going through a double; anything else
// (a sign alone, a leading '+', a number out of range) takes the general path.
ObjRef integerFromText(const char* text, int32_t length) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text, text + length, value);
    if (error == std::errc() && end == text + length) return newXInteger(value);
    return numberFromText(text);
}

ObjRef objectForToken(ObjRef ex, const PSLexToken& token) {
    switch (token.kind) {
    case kTokenNone:
    case kTokenComment:
    case kTokenResetDepth: return kNullObject;
    case kTokenInteger: return integerFromText(token.text, token.length);
    case kTokenReal: return numberFromText(token.text);
    case kTokenRadix: return newXInteger(parseRadixNumber(token.text, static_cast<size_t>(token.length)));
    case kTokenName:
    case kTokenEquals:
    case kTokenEqualsEquals: return namePoolIntern(cls::MName, std::string_view(token.text, token.length));
    case kTokenLiteral: {
        Retained name(namePoolIntern(cls::MName, std::string_view(token.text, token.length)));
        return sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name.get());
    }
    case kTokenString:
    case kTokenHexEnd:
        reserveMemory(ex, token.length);
        return sendClass(sel::Atom::NewFromText, cls::SharedString, token.text, token.length);
    case kTokenOpenBracket:
        if (runOf(ex).procedureDepth > 0) return namePoolIntern(cls::MName, "[");
        executivePush(ex, sharedMark());
        return kNullObject;
    case kTokenCloseBracket:
        if (runOf(ex).procedureDepth > 0) return namePoolIntern(cls::MName, "]");
        collectToMark(ex, cls::SharedArray);
        return kNullObject;
    case kTokenOpenBrace:
        executivePush(ex, sharedMark());
        ++runOf(ex).procedureDepth;
        return kNullObject;
    case kTokenCloseBrace:
        if (runOf(ex).procedureDepth <= 0) {
            raiseError(kErrUnmatchedMark, 0);
            return kNullObject;
        }
        --runOf(ex).procedureDepth;
        collectToMark(ex, cls::XProc);
        return kNullObject;
    default: raiseError(kErrUndefined, 0); return kNullObject;
    }
}

// The word of element index of array storage, read in place: false when the storage is not an
// array or the index lies outside it.
inline bool storageWord(ObjRef storage, int64_t index, ObjRef* word) {
    if (storage == kNullObject || index < 0) return false;
    const uint8_t* data = derefObject(storage);
    if (classOfData(data) != cls::PSArray || index >= bodyCount(data)) return false;
    *word = readAt<ObjRef>(data + baseSizeOf(cls::PSArray) +
                          static_cast<size_t>(index) * static_cast<size_t>(elementSizeOf(cls::PSArray)));
    return true;
}

// Element i of a procedure, read straight from its storage; anything out of the ordinary (an
// index past the storage, which raises) goes through the view's GetAt.
// The view's storage and start are given: they stay as they are while the view lives.
ObjRef procedureElement(ObjRef proc, ObjRef storage, int32_t start, int32_t i) {
    ObjRef word = kNullObject;
    if (storageWord(storage, int64_t{start} + i, &word)) return word;
    return ObjRef{send(sel::Atom::GetAt, proc, i)};
}

// Whether the executive performs the standard operators itself: its class is Xecutive, or one
// of its subclasses that keeps Xecutive's DoOperator (the graphics executives do).
inline bool performsStandardOperators(ObjRef ex) {
    const ClassId exClass = classOf(ex);
    const SelectorValue selector = sel::Xecutive::DoOperator.value;
    return exClass == cls::Xecutive ||
           (methodFor(exClass, selector) == methodFor(cls::Xecutive, selector) && isKindOf(ex, cls::Xecutive));
}

// An operator: one nesting level while it runs.
Execution runPrimitive(ObjRef ex, InterpreterRun& run, ObjRef object) {
    NestingScope scope(run);
    const uint8_t* primitive = derefObject(object);
    const auto selector = static_cast<SelectorValue>(readAt<int32_t>(primitive + kXPrimSelectorOffset));
    const ClassId owner{readAt<uint16_t>(primitive + kXPrimClassOffset)};
    const int16_t number = readAt<int16_t>(primitive + kXPrimNumberOffset);
    // A standard operator run by an executive whose class performs them as Xecutive does.
    if (owner == cls::Xecutive && selector == sel::Xecutive::DoOperator.value && performsStandardOperators(ex))
        return performOperator(ex, number);
    // An operator of a class of executive that the running one is not of is skipped.
    if (!implementsSelector(ex, owner, selector)) return Execution::Completed;
    if (selector == sel::Xecutive::DoOperator.value &&
        methodFor(classOf(ex), selector) == methodFor(cls::Xecutive, selector))
        return performOperator(ex, number);
    sendCommand(selector, ex, number);
    return Execution::Completed;
}

// The value of an executed name and what executing it does.
struct NameValue {
    ObjRef value;
    ExecutionKind kind;
    int16_t standardOperator;  // -1 when not known to be one that this executive performs itself
};

// The remembered answer for an executed name, when there is one that still holds. The standard
// operator's number is given only when the executive performs the standard operators itself.
inline bool rememberedNameValue(RememberedLookups& lookups, bool performsStandard, ObjRef name, NameValue* found) {
    const RememberedLookup* slot = rememberedAnswer(lookups, name);
    if (slot == nullptr) return false;
    const bool standard = slot->standardOperator >= 0 && performsStandard;
    *found = {slot->value, slot->valueKind, standard ? slot->standardOperator : int16_t{-1}};
    return true;
}

NameValue nameValue(ObjRef ex, const InterpreterRun& run, ObjRef name) {
    NameValue found{};
    RememberedLookups* lookups = rememberingIn(run);
    if (lookups != nullptr && rememberedNameValue(*lookups, performsStandardOperators(ex), name, &found)) return found;
    const ObjRef value = lookupName(ex, name);
    return {value, value == kNullObject ? ExecutionKind::Data : executionKindOf(value), -1};
}

inline void chargeStep(InterpreterRun& run);
// executeWithin in the run bound to the executive, which the caller passes down.
Execution executeIn(ObjRef ex, InterpreterRun& run, ObjRef object, bool runIt);

// Runs the value an executed name found. An operator is done with its object once it has read it;
// anything else is held while it runs, as its definition may be replaced meanwhile.
Execution runNameValue(ObjRef ex, InterpreterRun& run, const NameValue& found) {
    if (found.kind == ExecutionKind::Primitive) {
        chargeStep(run);
        // A standard operator's number is given only to an executive that performs it itself
        // (rememberedNameValue).
        if (found.standardOperator >= 0) {
            NestingScope scope(run);
            return performOperator(ex, found.standardOperator);
        }
        return runPrimitive(ex, run, found.value);
    }
    Retained held(found.value);
    return executeIn(ex, run, found.value, true);
}

// Failures that end a run instead of being swallowed at a token.
bool endsTheRun(int16_t code) {
    return isMemoryError(code) || code == kErrMetricsFile || code == kErrStepLimit || code == kErrCancelled;
}

}  // namespace

// ---- Runs ----

// The containers the run made and dropped in cycles go now; those something holds stay.
InterpreterRun::~InterpreterRun() { collectContainerCycles(containers); }

ExecutiveRun::ExecutiveRun(ObjRef ex, InterpreterRun& run) : fExecutive(ex), fOuter(boundRun(ex)) {
    writeField<InterpreterRun*>(ex, kXecutiveRunOffset, &run);
}

// The run that ends may have changed any dictionary the outer one remembered.
ExecutiveRun::~ExecutiveRun() {
    writeField<InterpreterRun*>(fExecutive, kXecutiveRunOffset, fOuter);
    if (fOuter != nullptr) forgetAll(*fOuter);
}

InterpreterRun& runOf(ObjRef ex) {
    InterpreterRun* run = boundRun(ex);
    return run != nullptr ? *run : looseRun();
}

// ---- Run-wide state and limits ----

void setErrorBudget(int32_t budget) { settings().errorBudget = budget; }
int32_t errorBudget() { return settings().errorBudget; }
void setStepBudget(int64_t steps) { settings().stepBudget = steps; }
int64_t stepBudget() { return settings().stepBudget; }
void setMemoryBudget(int64_t bytes) { settings().memoryBudget = bytes; }
int64_t memoryBudget() { return settings().memoryBudget; }
ObjRef defaultFontDictionary() { return classState().defaultFont; }
ObjRef literalFontDirectory() { return classState().literalFontDirectory; }
ObjRef literalMyFontName() { return classState().literalMyFontName; }

void resetRunLimits(InterpreterRun& run) {
    run.steps = 0;
    run.stepMark = nextStepMark(run.steps, run.stepBudget);
    run.memory = 0;
    run.storageBaseline = interpreterStorageBytes();
    run.nesting = 0;
}

void resetRunLimits() {
    InterpreterRun& run = looseRun();
    run.stepBudget = stepBudget();
    run.memoryBudget = memoryBudget();
    resetRunLimits(run);
}

void chargeSteps(ObjRef ex, int64_t steps) { chargeRunSteps(runOf(ex), steps); }

void chargeMemory(ObjRef ex, int64_t bytes) {
    runOf(ex).memory += bytes;
    reserveMemory(ex, 0);
}

namespace {

// The step just counted reached the run's mark: it went past the budget (the mark stays behind
// the count, so every step after raises again) or reached a poll (the mark moves on first).
[[gnu::noinline]] void passedStepMark(InterpreterRun& run) {
    if (run.steps > run.stepBudget) {
        raiseError(kErrStepLimit, 0);
        return;
    }
    run.stepMark = nextStepMark(run.steps, run.stepBudget);
    pollProgress(run);
}

// chargeSteps(1), for every object executed.
inline void chargeStep(InterpreterRun& run) {
    if (++run.steps >= run.stepMark) [[unlikely]] passedStepMark(run);
}

}  // namespace

void reserveMemory(ObjRef ex, int64_t bytes) {
    const InterpreterRun& run = runOf(ex);
    if (interpreterStorageBytes() - run.storageBaseline + run.memory + bytes > run.memoryBudget)
        raiseError(kErrOutOfMemory, 0);
}

void checkNesting(int32_t depth) {
    if (depth > kMaxNesting) raiseError(kErrStackOverflow, 0);
}

ObjRef newExecutive(ClassId id) { return sendClass(sel::Object::New, id); }

// ---- Running ----

void forgetLookupOf(ObjRef ex, ObjRef key) {
    InterpreterRun& run = runOf(ex);
    RememberedLookups* lookups = run.lookups.get();
    if (lookups == nullptr) return;
    // A key that is not a name comparing by handle may find a name's entry.
    if (!nameComparesByHandle(key)) {
        forgetAll(run);
        return;
    }
    RememberedLookup& slot = rememberedSlot(*lookups, key);
    if (slot.name == key) slot.name = kNullObject;
}

void forgetLookupOfName(ObjRef ex, ObjRef name) { forgetLookupOfNameIn(runOf(ex), name); }

void forgetLookupOfNameIn(InterpreterRun& run, ObjRef name) {
    RememberedLookups* lookups = run.lookups.get();
    if (lookups == nullptr) return;
    RememberedLookup& slot = rememberedSlot(*lookups, name);
    if (slot.name == name) slot.name = kNullObject;
}

void forgetRememberedLookups(ObjRef ex) { forgetAll(runOf(ex)); }

namespace {

void runBoundInput(ObjRef ex, InterpreterRun& run, ObjRef stream, int32_t (*callback)(PSLexToken*, void*)) {
    RememberingScope remembering(run);
    run.saveDepth = 0;
    run.procedureDepth = 0;
    resetRunLimits(run);
    xstackClear(operandStack(ex));
    ObjRef self = ex;
    const ObjRef outerLexer = run.lexer;
    withFailureFrame(
        [&] {
            Retained lexer(newPSLex());
            psLexReset(lexer.get(), callback != nullptr ? callback : &executeToken, &self);
            setCurrentInput(ex, stream);
            run.lexer = lexer.get();
            psLexLex(lexer.get(), stream);
            run.lexer = outerLexer;
        },
        [&](const Failure& failure) {
            run.lexer = outerLexer;
            xstackClear(operandStack(ex));
            run.errorBudget = 0;
            raiseError(failure.code, failure.value);
        });
    run.errorBudget = 0;
}

}  // namespace

void runInput(ObjRef ex, ObjRef stream, int32_t (*callback)(PSLexToken*, void*)) {
    if (InterpreterRun* bound = boundRun(ex)) {
        runBoundInput(ex, *bound, stream, callback);
        return;
    }
    InterpreterRun run;
    run.errorBudget = std::exchange(settings().errorBudget, 0);
    ExecutiveRun bound(ex, run);
    runBoundInput(ex, run, stream, callback);
}

int32_t executeToken(PSLexToken* token, void* userData) {
    const ObjRef ex = *static_cast<ObjRef*>(userData);
    const ObjRef made = objectForToken(ex, *token);
    if (made == kNullObject) return 0;
    Retained object(made);
    int32_t result = 0;
    withFailureFrame(
        [&] {
            if (runOf(ex).procedureDepth > 0) executivePush(ex, object.get());
            else executeObject(ex, object.get(), false);
        },
        [&](const Failure& failure) {
            if (endsTheRun(failure.code)) {
                raiseError(failure.code, failure.value);
                return;
            }
            xstackClear(operandStack(ex));
            result = failure.code;
            InterpreterRun& run = runOf(ex);
            if (run.errorBudget != 0 && --run.errorBudget == 0) raiseError(failure.code, failure.value);
            // Swallowed, the failure costs what a caught one does: a program of failing lines ends
            // by its step budget, as any other program, not only at the end of its input.
            chargeRunSteps(run, kCaughtFailureSteps);
        });
    return result;
}

void executeObject(ObjRef ex, ObjRef object, bool runIt) {
    if (executeWithin(ex, object, runIt) == Execution::Stopped) raiseError(kErrStop, 0);
}

Execution executeWithin(ObjRef ex, ObjRef object, bool runIt) { return executeIn(ex, runOf(ex), object, runIt); }
Execution executeInRun(ObjRef ex, InterpreterRun& run, ObjRef object, bool runIt) {
    return executeIn(ex, run, object, runIt);
}

namespace {

DecodedElement decodeElement(ObjRef element) {
    if (element == kNullObject) return {};
    const ExecutionKind kind = executionKindOf(element);
    switch (kind) {
    case ExecutionKind::Integer: return {retain(element), kind, true, xIntegerValue(element)};
    case ExecutionKind::Name: return {retain(element), kind, true, 0};
    case ExecutionKind::Primitive: return {retain(element), kind, true, standardOperatorOf(element)};
    // A literal name holds nothing but its name.
    case ExecutionKind::Data:
        if (classOf(element) == cls::XLiteral) return {retain(element), kind, true, 0};
        return {element, kind, false, 0};
    default: return {element, kind, false, 0};
    }
}

// The decoded entry of a procedure, given to it afresh when it holds another one.
DecodedProcedure& decodedEntry(RememberedLookups& lookups, ObjRef proc, ObjRef storage, int32_t start) {
    DecodedProcedure& entry =
        lookups.procedures[(static_cast<uint32_t>(proc.id()) * 2654435761u) % kDecodedProcedures];
    if (entry.procedure != proc || entry.storage != storage || entry.start != start) {
        clearDecodedProcedure(entry);
        entry.procedure = proc;
        entry.storage = storage;
        entry.start = start;
        entry.serial = ++lookups.decodings;
    }
    return entry;
}

// The operands of if (34) and ifelse (35) when the procedures are of the class XProc itself and
// the condition is a shared boolean: popped as the operator pops them, the procedures' references
// handed to procs (the first the deeper one). False, nothing popped, otherwise.
bool popConditional(ObjRef operands, int32_t number, ObjRef* procs, bool* condition) {
    const int32_t procedures = number == 35 ? 2 : 1;
    uint8_t* data = derefObject(operands);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (count <= procedures) return false;
    uint8_t* flagSlot = data + kXStackElementsOffset + static_cast<size_t>(count - 1 - procedures) * kXStackSlotSize;
    const ObjRef flag = readAt<ObjRef>(flagSlot);
    const ObjRef yes = sharedBoolean(true);
    if (flag == kNullObject || (flag != yes && flag != sharedBoolean(false))) return false;
    for (int32_t i = 0; i < procedures; ++i) {
        const ObjRef proc = readAt<ObjRef>(flagSlot + static_cast<size_t>(1 + i) * kXStackSlotSize);
        if (proc == kNullObject || proc == kCarriedInteger || classOf(proc) != cls::XProc) return false;
        procs[i] = proc;
    }
    std::memset(flagSlot, 0, static_cast<size_t>(procedures + 1) * kXStackSlotSize);
    writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count - 1 - procedures));
    *condition = flag == yes;
    return true;
}

// The operators standardOperatorIn may do in place: performInPlace's, roll (5) and def (23).
constexpr bool mayBeDoneInPlace(int32_t number) {
    constexpr uint64_t low = (1ull << 5) | (1ull << 23);
    return mayPerformInPlace(number) || (number >= 0 && number < 64 && ((low >> number) & 1) != 0);
}

[[gnu::always_inline]] inline Execution runProcedure(ObjRef ex, InterpreterRun& run, ObjRef proc);
// runProcedure out of line, for the dispatch loop's own calls.
[[gnu::noinline]] Execution callProcedure(ObjRef ex, InterpreterRun& run, ObjRef proc);

// executeIn(proc, true) for a procedure of the class XProc, for a standard operator of an executive
// that performs them itself.
inline Execution runXProc(ObjRef ex, InterpreterRun& run, ObjRef proc) {
    if (classState().executionKinds[static_cast<size_t>(cls::XProc.value())] != ExecutionKind::Procedure)
        return executeIn(ex, run, proc, true);
    chargeStep(run);
    return callProcedure(ex, run, proc);
}

// A standard operator run from a procedure, one nesting level below the caller's, as
// NestingScope and performOperator run it. The operators that run no code skip the level (they
// never read it) when it cannot pass the limit; if and ifelse of the usual operands run their
// procedure in the run given.
inline Execution standardOperatorIn(ObjRef ex, InterpreterRun& run, ObjRef operands, int32_t number) {
    if (run.nesting < kMaxNesting && mayBeDoneInPlace(number)) {
        if (number == 5) {
            // roll with two integers: popped (the top first), the group's elements charged, the
            // group rotated.
            int32_t shift = 0;
            int32_t n = 0;
            if (xstackPopRollOperands(operands, &n, &shift)) {
                const auto group = static_cast<int16_t>(n);
                chargeRunSteps(run, group > 0 ? group : 0);
                xstackRoll(operands, static_cast<int16_t>(shift), group);
                return Execution::Completed;
            }
        } else if (performInPlace(run, operands, number) ||
                   (number == 23 && storeInPlace(ex, run, operands, number))) {
            return Execution::Completed;
        }
    }
    NestingScope scope(run);
    ObjRef procs[2]{};
    bool condition = false;
    if ((number == 34 || number == 35) && popConditional(operands, number, procs, &condition)) {
        if (number == 34) {
            Popped proc(procs[0]);
            return condition ? runXProc(ex, run, proc.get()) : Execution::Completed;
        }
        Popped second(procs[1]);
        Popped first(procs[0]);
        return runXProc(ex, run, condition ? first.get() : second.get());
    }
    return performOperator(ex, number);
}

// The words of a procedure's elements in place, when the storage (given by its handle's record)
// is an array holding all of them; null otherwise. Valid until the next allocation.
inline const uint8_t* procedureWords(const HandleRecord* storage, int32_t start, int32_t length) {
    if (storage == nullptr) return nullptr;
    const uint8_t* data = zoneBase(storage->zone) + storage->dataOffset;
    if (classOfData(data) != cls::PSArray || int64_t{start} + length > bodyCount(data)) return nullptr;
    return data + baseSizeOf(cls::PSArray) + static_cast<size_t>(start) * static_cast<size_t>(elementSizeOf(cls::PSArray));
}

// Runs a procedure's elements as executeIn(element, false) would, through their decodings; an
// element of a kind not held runs through executeIn itself.
[[gnu::noinline]] Execution runDecodedProcedure(ObjRef ex, InterpreterRun& run, RememberedLookups& lookups, ObjRef proc,
                                                ObjRef storage, int32_t start, int32_t length) {
    DecodedProcedure& entry = decodedEntry(lookups, proc, storage, start);
    const uint32_t serial = entry.serial;
    // Neither changes while the executive lives.
    const ObjRef operands = operandStack(ex);
    const bool performsStandard = performsStandardOperators(ex);
    if (entry.elements.size() < static_cast<size_t>(length)) entry.elements.resize(static_cast<size_t>(length));
    // The storage's handle record (handle records never move), and the procedure's words in the
    // storage, kept from one element to the next while nothing has allocated (an element pushed
    // without running anything); null once an element may have run code, and then found again.
    const HandleRecord* storageRecord = storage != kNullObject && start >= 0 ? handleRecord(storage) : nullptr;
    const uint8_t* words = nullptr;
    for (int32_t i = 0; i < length; ++i) {
        // An entry another procedure took meanwhile, or elements past the storage: as before.
        if (words == nullptr &&
            (entry.serial != serial || (words = procedureWords(storageRecord, start, length)) == nullptr)) {
            if (executeIn(ex, run, procedureElement(proc, storage, start, i), false) == Execution::Stopped)
                return Execution::Stopped;
            continue;
        }
        const ObjRef word = readAt<ObjRef>(words + static_cast<size_t>(i) * static_cast<size_t>(elementSizeOf(cls::PSArray)));
        bool keepWords = false;
        DecodedElement& slot = entry.elements[static_cast<size_t>(i)];
        if (slot.object != word) {
            const DecodedElement decoded = decodeElement(word);
            // What the old decoding held may be freed here: the words are looked up again.
            words = nullptr;
            releaseDecoded(slot);
            slot = decoded;
        }
        const DecodedElement element = slot;
        Execution execution = Execution::Completed;
        switch (element.kind) {
        case ExecutionKind::Integer:
            chargeStep(run);
            xstackPushInteger(operands, element.value);
            keepWords = true;
            break;
        case ExecutionKind::Name: {
            chargeStep(run);
            NameValue known{};
            const bool remembered = rememberedNameValue(lookups, performsStandard, element.object, &known);
            if (remembered && known.standardOperator >= 0 && run.nesting + 2 <= kMaxNesting &&
                mayPerformInPlace(known.standardOperator)) {
                // Neither the name's level nor the operator's can pass the limit, and an operator
                // done in place never reads them.
                chargeStep(run);
                if (performInPlace(run, operands, known.standardOperator)) break;
                NestingScope scope(run);
                execution = standardOperatorIn(ex, run, operands, known.standardOperator);
                break;
            }
            NestingScope scope(run);
            if (remembered && known.standardOperator >= 0) {
                // runNameValue's way with a standard operator, without the call.
                chargeStep(run);
                execution = standardOperatorIn(ex, run, operands, known.standardOperator);
                break;
            }
            if (remembered && known.kind == ExecutionKind::Data && known.value != kNullObject) {
                // runNameValue's way with a plain value: executeIn pushes it.
                chargeStep(run);
                xstackPush(operands, known.value);
                keepWords = true;
                break;
            }
            if (remembered && known.kind == ExecutionKind::Procedure) {
                // runNameValue's way with a procedure: held while it runs, as its definition may
                // be replaced meanwhile.
                chargeStep(run);
                Retained held(known.value);
                execution = callProcedure(ex, run, known.value);
                break;
            }
            execution = runNameValue(ex, run, remembered ? known : nameValue(ex, run, element.object));
            break;
        }
        case ExecutionKind::Primitive:
            chargeStep(run);
            // A standard operator that an executive of the class itself performs, as runPrimitive finds.
            if (element.value >= 0 && performsStandard) execution = standardOperatorIn(ex, run, operands, element.value);
            else execution = runPrimitive(ex, run, element.object);
            break;
        case ExecutionKind::Data:
            if (element.held) {
                chargeStep(run);
                xstackPush(operands, element.object);
                keepWords = true;
                break;
            }
            [[fallthrough]];
        default:
            // Not held: the object's class is asked again. A procedure or a plain value is pushed
            // as executeIn would push it.
            if (word != kNullObject) {
                const ExecutionKind kind = executionKindOf(word);
                if (kind == ExecutionKind::Data) {
                    chargeStep(run);
                    xstackPush(operands, word);
                    keepWords = true;
                    break;
                }
                if (kind == ExecutionKind::Procedure) {
                    chargeStep(run);
                    // executeIn takes a level to push it: one that cannot pass the limit is not
                    // read by the push.
                    if (run.nesting < kMaxNesting) {
                        xstackPush(operands, word);
                        keepWords = true;
                        break;
                    }
                    NestingScope scope(run);
                    xstackPush(operands, word);
                    break;
                }
            }
            execution = executeIn(ex, run, word, false);
            break;
        }
        if (execution == Execution::Stopped) return Execution::Stopped;
        if (!keepWords) words = nullptr;
    }
    return Execution::Completed;
}

Execution executeIn(ObjRef ex, InterpreterRun& run, ObjRef object, bool runIt) {
    chargeStep(run);
    if (object == kNullObject) {
        executivePush(ex, object);
        return Execution::Completed;
    }
    switch (executionKindOf(object)) {
    case ExecutionKind::Procedure:
        if (!runIt) {
            NestingScope scope(run);
            executivePush(ex, object);
            return Execution::Completed;
        }
        return runProcedure(ex, run, object);
    case ExecutionKind::Primitive: return runPrimitive(ex, run, object);
    case ExecutionKind::Executes: {
        NestingScope scope(run);
        Retained held(object);
        send(sel::Object::Execute, object, ex, runIt ? 1 : 0);
        return Execution::Completed;
    }
    case ExecutionKind::Name: {
        NestingScope scope(run);
        return runNameValue(ex, run, nameValue(ex, run, object));
    }
    case ExecutionKind::Integer: executivePushInteger(ex, xIntegerValue(object)); return Execution::Completed;
    default: executivePush(ex, object); return Execution::Completed;
    }
}

// executeIn(proc, true) once its step is counted, for a procedure (an object of the kind Procedure).
[[gnu::always_inline]] inline Execution runProcedure(ObjRef ex, InterpreterRun& run, ObjRef proc) {
    NestingScope scope(run);
    RememberedLookups* lookups = rememberingIn(run);
    const uint8_t* view = derefObject(proc);
    const int32_t length = readAt<int32_t>(view + kSharedLengthOffset);
    const ObjRef storage = readAt<ObjRef>(view + kSharedObjectOffset);
    const int32_t start = readAt<int32_t>(view + kSharedStartOffset);
    if (lookups != nullptr && length > 0)
        return runDecodedProcedure(ex, run, *lookups, proc, storage, start, length);
    for (int32_t i = 0; i < length; ++i) {
        // The procedure may be changed while an element runs: each kind of element that is
        // still used once it may have run other code holds its own reference (executeIn).
        if (executeIn(ex, run, procedureElement(proc, storage, start, i), false) == Execution::Stopped)
            return Execution::Stopped;
    }
    return Execution::Completed;
}

Execution callProcedure(ObjRef ex, InterpreterRun& run, ObjRef proc) { return runProcedure(ex, run, proc); }

}  // namespace

ObjRef lookupName(ObjRef ex, ObjRef name) {
    const ObjRef dictionaries = executiveDictionaries(ex);
    ObjRef value = kNullObject;
    RememberedLookups* lookups = rememberingIn(runOf(ex));
    // Only names that match by identity are remembered (never a literal): the common case first.
    if (lookups != nullptr && rememberedValue(*lookups, name, &value)) return value;
    if (isMemberOf(name, cls::XLiteral)) name = send(sel::XLiteral::GetName, name);
    // Only a name that matches by identity alone can be remembered: under comparison by text
    // another name with the same text would find it.
    const bool rememberable = lookups != nullptr && nameComparesByHandle(name);
    if (rememberable && rememberedValue(*lookups, name, &value)) return value;
    const int32_t count = xstackCount(dictionaries);
    for (int32_t depth = 0; depth < count; ++depth) {
        if (ooDictFind(xstackPeek(dictionaries, depth), name, &value)) {
            if (rememberable) rememberLookup(*lookups, dictionaries, name, depth, value);
            return value;
        }
    }
    raiseError(kErrUndefined, 0);
    return kNullObject;
}

void defineOperator(const char* name, SelectorValue selector, ClassId executiveClass, int16_t number) {
    Retained primitive(newXPrim(selector, number, executiveClass, name));
    Retained key(namePoolIntern(cls::MName, name));
    store(classState().systemPrototype, key.get(), primitive.get());
}

// ---- Operands ----

void executivePush(ObjRef ex, ObjRef object) { xstackPush(operandStack(ex), object); }
ObjRef executivePop(ObjRef ex) { return xstackPopRetained(operandStack(ex)); }

ObjRef executivePopTyped(ObjRef ex, ClassId id) {
    const ObjRef stack = operandStack(ex);
    // An object of the very class (never a carried integer) is taken as it is.
    const ObjRef peeked = xstackPeek(stack, 0);
    if (peeked != kNullObject && peeked != kCarriedInteger && classOf(peeked) == id) return xstackPopRetained(stack);
    const ObjRef top = xstackIndex(stack, 0);
    if (!isMemberOf(top, id) && !isKindOf(top, id)) {
        raiseError(kErrTypeCheck, 0);
        return kNullObject;
    }
    return xstackPopRetained(stack);
}

// Integers are read without making their objects.
bool popIntegerOperand(ObjRef ex, int32_t* value) {
    const ObjRef stack = operandStack(ex);
    if (!xstackIntegerAt(stack, 0, value)) return false;
    xstackDrop(stack);
    return true;
}

int32_t executivePopInteger(ObjRef ex) {
    int32_t integer = 0;
    if (popIntegerOperand(ex, &integer)) return integer;
    Popped value(executivePopTyped(ex, cls::XInteger));
    return xIntegerValue(value.get());
}

Fixed executivePopFixed(ObjRef ex) {
    int32_t integer = 0;
    if (popIntegerOperand(ex, &integer)) return integerToFixed(integer);
    Popped value(executivePopTyped(ex, cls::XNumber));
    return send(sel::XNumber::FixedValue, value.get());
}

double executivePopReal(ObjRef ex) {
    int32_t integer = 0;
    if (popIntegerOperand(ex, &integer)) return integer;
    Popped value(executivePopTyped(ex, cls::XNumber));
    return numberDouble(value.get());
}

bool executivePopBoolean(ObjRef ex) {
    // The two shared booleans are told apart by handle.
    const ObjRef stack = operandStack(ex);
    const ObjRef top = xstackPeek(stack, 0);
    const ObjRef shared = sharedBoolean(true);
    if (top != kNullObject && (top == shared || top == sharedBoolean(false))) {
        xstackDropUncounted(stack);
        return top == shared;
    }
    Popped value(executivePopTyped(ex, cls::XBoolean));
    return xBooleanValue(value.get());
}

void executivePopString(ObjRef ex, char* buffer, int32_t capacity) {
    Popped value(executivePopTyped(ex, cls::SharedString));
    send(sel::Atom::GetCString, value.get(), buffer, capacity);
}

void executivePushInteger(ObjRef ex, int32_t value) { xstackPushInteger(operandStack(ex), value); }

// A new value is disposed when the push fails.
void pushNew(ObjRef ex, ObjRef value) {
    Retained held(value);
    executivePush(ex, held.get());
}

void executivePushReal(ObjRef ex, double value) { pushNew(ex, newXReal(value)); }
void executivePushFixed(ObjRef ex, Fixed value) { pushNew(ex, newTrellReal(value)); }
void executivePushBoolean(ObjRef ex, bool flag) {
    const ObjRef shared = sharedBoolean(flag);
    if (shared != kNullObject) xstackPushUncounted(operandStack(ex), shared);
    else executivePush(ex, shared);
}
void executivePushString(ObjRef ex, const char* text) {
    pushNew(ex, sendClass(sel::Atom::NewFromCString, cls::SharedString, text));
}

ObjRef operandAt(ObjRef ex, int32_t depth) { return xstackIndex(operandStack(ex), depth); }
int32_t operandCount(ObjRef ex) { return xstackCount(operandStack(ex)); }

void dropOperands(ObjRef ex, int32_t n) {
    for (int32_t i = 0; i < n; ++i) xstackDrop(operandStack(ex));
}

int32_t countToMark(ObjRef ex) {
    const ObjRef stack = operandStack(ex);
    const int32_t count = xstackCount(stack);
    const ObjRef mark = sharedMark();
    for (int32_t depth = 0; depth < count; ++depth)
        if (xstackPeek(stack, depth) == mark) return depth;
    raiseError(kErrUnmatchedMark, 0);
    return 0;
}

void collectToMark(ObjRef ex, ClassId id) {
    const int32_t n = countToMark(ex);
    chargeSteps(ex, n);
    reserveMemory(ex, int64_t{n} * 4);
    Retained array(sendClass(sel::Atom::NewArray, id, n));
    for (int32_t i = n - 1; i >= 0; --i) {
        Popped element(executivePop(ex));
        send(sel::Atom::PutAt, array.get(), i, element.get().id());
    }
    dropOperands(ex, 1);  // the mark
    executivePush(ex, array.get());
    listMadeContainer(ex, array.get());
}

void listMadeContainer(ObjRef ex, ObjRef container) {
    InterpreterRun& run = runOf(ex);
    // A cycle through an array passes through its storage, whatever views it has.
    if (isMemberOf(container, cls::SharedArray) || isMemberOf(container, cls::XProc))
        container = sharedObject(container);
    // A loop that makes and drops a container each time makes it under the handle it had last
    // time, or (an array's view and storage trading theirs) the one before.
    const size_t n = run.containers.size();
    if ((n >= 1 && run.containers[n - 1] == container) || (n >= 2 && run.containers[n - 2] == container)) return;
    run.containers.push_back(container);
    if (run.containers.size() >= 4096 && run.containers.size() >= 2 * run.containersMark) {
        pruneCollectionList(run.containers);
        run.containersMark = run.containers.size();
    }
}

void setCurrentInput(ObjRef ex, ObjRef stream) {
    ObjRef old = executiveCurrentInput(ex);
    writeField<ObjRef>(ex, kXecutiveInputOffset, retain(stream));
    release(old);
}

bool defineValueProtected(ObjRef dict, ObjRef key, ObjRef value) {
    Retained held(value);
    return tryWithFailureFrame([&] { store(dict, key, held.get()); });
}

bool defineIntegerProtected(ObjRef dict, ObjRef key, int32_t value) {
    return defineValueProtected(dict, key, newXInteger(value));
}

// ---- Class ----

namespace {

void xecutiveRunInput(SelectorValue, ObjRef self, ObjRef stream, PSLexCallback callback) {
    runInput(self, stream, callback);
}
void xecutiveDefineOperator(SelectorValue, ClassId, const char* name, int32_t selector, int16_t executiveClass,
                            int16_t number) {
    defineOperator(name, static_cast<SelectorValue>(selector), ClassId{executiveClass}, number);
}
void xecutiveExecuteObject(SelectorValue, ObjRef self, ObjRef object, bool runIt) { executeObject(self, object, runIt); }
void xecutiveDoOperator(SelectorValue, ObjRef self, int32_t number) { doOperator(self, number); }
ObjRef xecutiveLookupName(SelectorValue, ObjRef self, ObjRef name) { return lookupName(self, name); }
ObjRef xecutivePop(SelectorValue, ObjRef self) { return executivePop(self); }
bool xecutivePopBoolean(SelectorValue, ObjRef self) { return executivePopBoolean(self); }
int32_t xecutivePopInteger(SelectorValue, ObjRef self) { return executivePopInteger(self); }
Fixed xecutivePopFixed(SelectorValue, ObjRef self) { return executivePopFixed(self); }
ObjRef xecutivePopTyped(SelectorValue, ObjRef self, ClassId id) { return executivePopTyped(self, id); }
void xecutivePopReal(SelectorValue, ObjRef self, double* out) { *out = executivePopReal(self); }
void xecutivePopString(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    executivePopString(self, buffer, capacity);
}
void xecutivePushBoolean(SelectorValue, ObjRef self, bool flag) { executivePushBoolean(self, flag); }
void xecutivePushInteger(SelectorValue, ObjRef self, int32_t value) { executivePushInteger(self, value); }
void xecutivePushFixed(SelectorValue, ObjRef self, Fixed value) { executivePushFixed(self, value); }
void xecutivePush(SelectorValue, ObjRef self, ObjRef object) { executivePush(self, object); }
void xecutivePushReal(SelectorValue, ObjRef self, double value) { executivePushReal(self, value); }
void xecutivePushString(SelectorValue, ObjRef self, const char* text) { executivePushString(self, text); }
void xecutiveConsole(SelectorValue, ObjRef self) { runInteractiveConsole(self); }

ExecutionKind executionKindOfClass(ClassId id) {
    if (!isDeclaredClass(id)) return ExecutionKind::Data;
    const SelectorValue execute = sel::Object::Execute.value;
    const Method method = methodFor(id, execute);
    if (method == methodFor(cls::XProc, execute)) return ExecutionKind::Procedure;
    if (method == methodFor(cls::XPrim, execute)) return ExecutionKind::Primitive;
    if (classImplementsSelector(id, cls::Object, execute) && !slotIsStub(id, execute)) return ExecutionKind::Executes;
    if (isSubclassOf(id, cls::MName)) return ExecutionKind::Name;
    return id == cls::XInteger ? ExecutionKind::Integer : ExecutionKind::Data;
}

ObjRef keepName(const char* text) {
    ObjRef name = internName(text, cls::MName);
    return name;
}

ObjRef keepLiteral(ObjRef name) {
    return retain(sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name));
}

}  // namespace

void initXecutiveClass(SelectorValue, ClassId) {
    ClassState& state = classState();
    if (state.systemPrototype != kNullObject) return;
    for (int32_t id = 0; id < kClassCount; ++id)
        state.executionKinds[static_cast<size_t>(id)] = executionKindOfClass(ClassId{static_cast<int16_t>(id)});
    state.systemPrototype = retain(newDict());
    state.fontDirectoryName = keepName("FontDirectory");
    state.myFontNameName = keepName("My_Font_Name");
    state.courierName = keepName("Courier");
    state.productName = keepName("product");
    state.statusDictName = keepName("statusdict");
    state.literalFontDirectory = keepLiteral(state.fontDirectoryName);
    state.literalMyFontName = keepLiteral(state.myFontNameName);
    state.literalCourier = keepLiteral(state.courierName);
    state.literalProduct = keepLiteral(state.productName);
    state.literalStatusDict = keepLiteral(state.statusDictName);
    defineStandardOperators();
}

void registerClass_Xecutive(ClassBuilder& b) {
    b.method(sel::Object::New, &xecutiveNew)
        .method(sel::Object::Free, &xecutiveFree)
        .method(sel::Xecutive::RunInput, &xecutiveRunInput)
        .method(sel::Xecutive::DefineOperator, &xecutiveDefineOperator)
        .method(sel::Xecutive::ExecuteObject, &xecutiveExecuteObject)
        .method(sel::Xecutive::DoOperator, &xecutiveDoOperator)
        .method(sel::Xecutive::LookupName, &xecutiveLookupName)
        .method(sel::Xecutive::InteractiveConsole, &xecutiveConsole)
        .method(sel::Xecutive::Pop, &xecutivePop)
        .method(sel::Xecutive::PopBoolean, &xecutivePopBoolean)
        .method(sel::Xecutive::PopInteger, &xecutivePopInteger)
        .method(sel::Xecutive::PopFixed, &xecutivePopFixed)
        .method(sel::Xecutive::PopTyped, &xecutivePopTyped)
        .method(sel::Xecutive::PopReal, &xecutivePopReal)
        .method(sel::Xecutive::PopString, &xecutivePopString)
        .method(sel::Xecutive::PushBoolean, &xecutivePushBoolean)
        .method(sel::Xecutive::PushInteger, &xecutivePushInteger)
        .method(sel::Xecutive::PushFixed, &xecutivePushFixed)
        .method(sel::Xecutive::Push, &xecutivePush)
        .method(sel::Xecutive::PushReal, &xecutivePushReal)
        .method(sel::Xecutive::PushString, &xecutivePushString);
}
