#include "postscript/interpreter/operators.h"
#include "postscript/selectors.h"

#include "fontmodel/encodings/encodings.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/lexer.h"
#include "postscript/interpreter/numbers.h"
#include "postscript/interpreter/primitives.h"
#include "postscript/interpreter/xstack.h"
#include "postscript/type1/type1filters.h"
#include "postscript/values.h"
#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/nullobject.h"
#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace {

struct OperatorEntry {
    int16_t number;
    const char* name;
};

// In the order of the names; 97 belongs to none.
constexpr OperatorEntry kStandardOperators[] = {
    {9, "="}, {10, "=="}, {29, "["}, {30, "]"}, {56, "abs"}, {50, "add"}, {104, "and"}, {74, "array"},
    {103, "arraytype"}, {83, "astore"}, {63, "atan"}, {21, "begin"}, {82, "bind"}, {107, "bitshift"},
    {58, "ceiling"}, {6, "clear"}, {17, "cleartomark"}, {77, "closefile"}, {3, "copy"}, {64, "cos"},
    {7, "count"}, {26, "countdictstack"}, {18, "counttomark"}, {46, "currentdict"}, {88, "currentfile"},
    {13, "cvs"}, {100, "cvx"}, {23, "def"}, {81, "definefont"}, {20, "dict"}, {51, "div"}, {2, "dup"},
    {86, "eexec"}, {22, "end"}, {36, "eq"}, {1, "exch"}, {31, "exec"}, {89, "executeonly"}, {66, "exp"},
    {33, "false"}, {76, "file"}, {84, "findfont"}, {59, "floor"}, {71, "for"}, {38, "forall"}, {39, "ge"},
    {25, "get"}, {75, "getinterval"}, {40, "gt"}, {52, "idiv"}, {34, "if"}, {35, "ifelse"}, {4, "index"},
    {8, "inspect"}, {94, "integertype"}, {96, "internaldict"}, {47, "known"}, {41, "le"}, {49, "length"},
    {67, "ln"}, {24, "load"}, {68, "log"}, {73, "loop"}, {42, "lt"}, {16, "mark"}, {101, "matrix"},
    {102, "maxlength"}, {53, "mod"}, {54, "mul"}, {37, "ne"}, {57, "neg"}, {90, "noaccess"}, {92, "not"},
    {19, "null"}, {105, "or"}, {0, "pop"}, {11, "print"}, {80, "prompt"}, {12, "pstack"}, {28, "put"},
    {85, "putinterval"}, {43, "quit"}, {87, "readonly"}, {91, "readstring"}, {72, "repeat"}, {99, "restore"},
    {5, "roll"}, {60, "round"}, {15, "run"}, {98, "save"}, {65, "sin"}, {62, "sqrt"},
    {95, "StandardEncoding"}, {79, "start"}, {69, "stop"}, {70, "stopped"}, {27, "store"}, {14, "string"},
    {55, "sub"}, {44, "systemdict"}, {32, "true"}, {61, "truncate"}, {93, "type"}, {45, "userdict"},
    {48, "where"}, {78, "writestring"}, {106, "xor"}, {-1, nullptr},
};

// The most entries dict makes room for (8 KB): a font's glyph dictionary of up to this many
// glyphs fills without moving.
constexpr int32_t kDictionaryRoomLimit = 1024;

// A popped operand, released when the operator ends or fails.
using Held = Retained;

// A literal stands for its name (read as XLiteral's GetName reads it).
ObjRef keyOf(ObjRef key) {
    return isMemberOf(key, cls::XLiteral) ? readField<ObjRef>(key, kXLiteralNameOffset) : key;
}

ObjRef dictionaryStack(ObjRef ex) { return executiveDictionaries(ex); }
ObjRef topDictionary(ObjRef ex) { return xstackIndex(dictionaryStack(ex), 0); }

// Runs a procedure for a control operator, which passes a stop on to its caller.
Execution runWithin(ObjRef ex, ObjRef proc) { return executeWithin(ex, proc, true); }

// The value word of a plain dictionary's entry takes the new value as OODict's store would replace
// it (the key is a name that compares by handle, so the key word stays): the new value is retained
// before the old one is released.
void replaceValueAt(ObjRef dict, int32_t index, ObjRef value) {
    const uint32_t offset = elementOffset(dict, index) + 4;
    const ObjRef old{readField<int32_t>(dict, offset)};
    retain(value);
    writeField<int32_t>(dict, offset, value.id());
    release(old);
}

// A plain dictionary is searched once: the entry found is replaced, or the new one goes where the
// search ended.
void dictStore(ObjRef ex, ObjRef dict, ObjRef key, ObjRef value) {
    const bool byHandle = nameComparesByHandle(key);
    if (byHandle) forgetLookupOfName(ex, key);
    else forgetLookupOf(ex, key);
    if (isPlainOODict(dict)) {
        int32_t index = 0;
        const bool found = ooDictSearch(dict, key, &index);
        if (found && byHandle) {
            replaceValueAt(dict, index, value);
            return;
        }
        if (!found) {
            if (arrayCount(dict) >= kMaxElements) {
                raiseError(kErrRange, 0);
                return;
            }
            chargeMemory(ex, 16);
        }
        ooDictStoreAt(dict, index, found, key, value);
        return;
    }
    ObjRef present = kNullObject;
    if (!ooDictFind(dict, key, &present)) {
        if (send(sel::Dict::EntryCount, dict) >= kMaxElements) {
            raiseError(kErrRange, 0);
            return;
        }
        chargeMemory(ex, 16);
    }
    send(sel::OODict::SetValueForKey, dict, key, value);
}

bool isView(ObjRef object) { return isKindOf(object, cls::Shared); }

// Pushes a value the operator made (not yet retained by anyone).
void pushMade(ObjRef ex, ObjRef value) {
    Held held(value);
    executivePush(ex, held.get());
}

ObjRef fontDirectory(ObjRef ex) {
    const ObjRef system = executiveSystemDict(ex);
    const ObjRef name = send(sel::XLiteral::GetName, literalFontDirectory());
    if (!send(sel::OODict::HasKey, system, name)) {
        raiseError(kErrUndefined, 0);
        return kNullObject;
    }
    const ObjRef directory = send(sel::OODict::ValueForKey, system, name);
    if (!isKindOf(directory, cls::OODict)) {
        raiseError(kErrTypeCheck, 0);
        return kNullObject;
    }
    return directory;
}

// ---- Groups ----

// Two integer operands, read without making their objects: false (nothing popped) when either is
// something else.
bool popIntegerPair(ObjRef ex, int32_t* a, int32_t* b) { return xstackPopIntegerPair(executiveOperands(ex), a, b); }

// Integer results wrap in 32 bits, as XNumber's do.
bool integerArithmetic(ObjRef ex, Selector<ObjRef(ObjRef)> operation) {
    int32_t a = 0;
    int32_t b = 0;
    if (!popIntegerPair(ex, &a, &b)) return false;
    const auto ua = static_cast<uint32_t>(a);
    const auto ub = static_cast<uint32_t>(b);
    const uint32_t result = operation.value == sel::XNumber::Add.value ? ua + ub
                            : operation.value == sel::XNumber::Subtract.value ? ua - ub
                                                                  : ua * ub;
    executivePushInteger(ex, static_cast<int32_t>(result));
    return true;
}

void arithmetic(ObjRef ex, Selector<ObjRef(ObjRef)> operation) {
    if (operation.value != sel::XNumber::Divide.value && integerArithmetic(ex, operation)) return;
    Popped b(executivePopTyped(ex, cls::XNumber));
    Popped a(executivePopTyped(ex, cls::XNumber));
    pushMade(ex, send(operation, a.get(), b.get()));
}

void unary(ObjRef ex, Selector<ObjRef()> operation) {
    Popped a(executivePopTyped(ex, cls::XNumber));
    pushMade(ex, send(operation, a.get()));
}

bool equalOperands(ObjRef a, ObjRef b) {
    if (a == kNullObject || b == kNullObject) return a == b;
    return compareObjects(a, b) == 0;
}

int32_t integerOrder(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

void compare(ObjRef ex, int32_t number) {
    int32_t c = 0;
    int32_t ia = 0;
    int32_t ib = 0;
    if (popIntegerPair(ex, &ia, &ib)) {
        c = integerOrder(ia, ib);
    } else {
        Popped b(executivePop(ex));
        Popped a(executivePop(ex));
        const bool numbers = isKindOf(a.get(), cls::XNumber) && isKindOf(b.get(), cls::XNumber);
        const bool strings = isKindOf(a.get(), cls::SharedString) && isKindOf(b.get(), cls::SharedString);
        if (!numbers && !strings) {
            raiseError(kErrTypeCheck, 0);
            return;
        }
        c = compareObjects(a.get(), b.get());
    }
    bool result = false;
    switch (number) {
    case 39: result = c >= 0; break;
    case 40: result = c > 0; break;
    case 41: result = c <= 0; break;
    default: result = c < 0; break;
    }
    executivePushBoolean(ex, result);
}

// and, or, xor: the top operand decides between logic and bits.
void logic(ObjRef ex, int32_t number) {
    int32_t ia = 0;
    int32_t ib = 0;
    if (popIntegerPair(ex, &ia, &ib)) {
        executivePushInteger(ex, number == 104 ? (ia & ib) : number == 105 ? (ia | ib) : (ia ^ ib));
        return;
    }
    if (isMemberOf(operandAt(ex, 0), cls::XBoolean)) {
        const bool b = executivePopBoolean(ex);
        const bool a = executivePopBoolean(ex);
        executivePushBoolean(ex, number == 104 ? (a && b) : number == 105 ? (a || b) : (a != b));
        return;
    }
    const int32_t b = executivePopInteger(ex);
    const int32_t a = executivePopInteger(ex);
    executivePushInteger(ex, number == 104 ? (a & b) : number == 105 ? (a | b) : (a ^ b));
}

int32_t bitShift(int32_t value, int32_t shift) {
    if (shift >= 32) return 0;
    if (shift <= -32) return value < 0 ? -1 : 0;
    if (shift >= 0) return static_cast<int32_t>(static_cast<uint32_t>(value) << shift);
    return value >> -shift;
}

void copyOperator(ObjRef ex) {
    if (isView(operandAt(ex, 0))) {
        Popped destination(executivePopTyped(ex, cls::Shared));
        Popped source(executivePopTyped(ex, classOf(destination.get())));
        chargeSteps(ex, sharedLength(source.get()));
        send(sel::Shared::CopyFrom, destination.get(), 0, source.get());
        executivePush(ex, destination.get());
        return;
    }
    const auto n = static_cast<int16_t>(executivePopInteger(ex));
    if (n < 0) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    chargeSteps(ex, n);
    for (int32_t i = 0; i < n; ++i) xstackPushCopyOf(executiveOperands(ex), n - 1);
}

struct ForAllContext {
    ObjRef ex;
    ObjRef proc;
    bool stopped = false;
};

// The walk goes on to its end; once the procedure has stopped, the entries left are passed over.
int32_t forAllEntry(int32_t key, int32_t value, void* data, ObjRef) {
    auto* context = static_cast<ForAllContext*>(data);
    if (context->stopped) return 0;
    executivePush(context->ex, ObjRef{key});
    executivePush(context->ex, ObjRef{value});
    context->stopped = runWithin(context->ex, context->proc) == Execution::Stopped;
    return 0;
}

Execution forAll(ObjRef ex) {
    Popped proc(executivePopTyped(ex, cls::XProc));
    Popped container(executivePop(ex));
    const ObjRef c = container.get();
    if (isKindOf(c, cls::OODict)) {
        ForAllContext context{ex, proc.get()};
        send(sel::OODict::ForEach, c, &forAllEntry, &context, true);
        return context.stopped ? Execution::Stopped : Execution::Completed;
    }
    if (isKindOf(c, cls::Array) && implementsSelector(c, cls::Object, sel::Object::Length.value) &&
        implementsSelector(c, cls::Atom, sel::Atom::GetAt.value)) {
        const auto length = static_cast<int16_t>(send(sel::Object::Length, c));
        for (int32_t i = 0; i < length; ++i) {
            Held element(ObjRef{send(sel::Atom::GetAt, c, i)});
            executivePush(ex, element.get());
            if (runWithin(ex, proc.get()) == Execution::Stopped) return Execution::Stopped;
        }
        return Execution::Completed;
    }
    raiseError(kErrTypeCheck, 0);
    return Execution::Completed;
}

Execution forLoop(ObjRef ex) {
    Popped proc(executivePopTyped(ex, cls::XProc));
    Popped limit(executivePopTyped(ex, cls::XNumber));
    Popped increment(executivePopTyped(ex, cls::XNumber));
    Popped initial(executivePopTyped(ex, cls::XNumber));
    if (isMemberOf(initial.get(), cls::XInteger) && isMemberOf(increment.get(), cls::XInteger) &&
        isMemberOf(limit.get(), cls::XInteger)) {
        const int64_t step = xIntegerValue(increment.get());
        const int64_t end = xIntegerValue(limit.get());
        // The loop ends where the next value would leave the 32-bit range.
        InterpreterRun& run = runOf(ex);
        const ObjRef operands = executiveOperands(ex);
        for (int64_t i = xIntegerValue(initial.get()); step < 0 ? i >= end : i <= end; i += step) {
            xstackPushInteger(operands, static_cast<int32_t>(i));
            if (executeInRun(ex, run, proc.get(), true) == Execution::Stopped) return Execution::Stopped;
            if (i + step > INT32_MAX || i + step < INT32_MIN) break;
        }
        return Execution::Completed;
    }
    const double step = numberDouble(increment.get());
    const double end = numberDouble(limit.get());
    for (double i = numberDouble(initial.get()); step < 0 ? i >= end : i <= end; i += step) {
        executivePushReal(ex, i);
        if (runWithin(ex, proc.get()) == Execution::Stopped) return Execution::Stopped;
    }
    return Execution::Completed;
}

// A stop that comes back as a failure (raised through code that runs procedures without passing
// a stop on) is charged for its unwinding, so that a loop of such stops stays inside the step
// budget's time.
void stopped(ObjRef ex) {
    Popped object(executivePop(ex));
    bool caught = false;
    bool raised = false;
    withFailureFrame([&] { caught = executeWithin(ex, object.get(), true) == Execution::Stopped; },
                     [&](const Failure& failure) {
                         if (failure.code != kErrStop) {
                             raiseError(failure.code, failure.value);
                             return;
                         }
                         caught = true;
                         raised = true;
                     });
    if (raised) chargeSteps(ex, kCaughtFailureSteps);
    executivePushBoolean(ex, caught);
}

// Binds the executable names of a procedure that name operators, nested procedures too; each
// procedure is visited once.
void bindProcedure(ObjRef ex, ObjRef proc, int32_t depth, std::unordered_set<int32_t>& seen) {
    checkNesting(depth);
    if (!seen.insert(proc.id()).second) return;
    const int32_t length = sharedLength(proc);
    const ObjRef dictionaries = dictionaryStack(ex);
    for (int32_t i = 0; i < length; ++i) {
        chargeSteps(ex, 1);
        const ObjRef element{send(sel::Atom::GetAt, proc, i)};
        if (isMemberOf(element, cls::XProc)) {
            bindProcedure(ex, element, depth + 1, seen);
            continue;
        }
        if (!isMemberOf(element, cls::MName)) continue;
        const int32_t count = xstackCount(dictionaries);
        for (int32_t d = 0; d < count; ++d) {
            const ObjRef dict = xstackIndex(dictionaries, d);
            if (!send(sel::OODict::HasKey, dict, element)) continue;
            const ObjRef value = send(sel::OODict::ValueForKey, dict, element);
            if (isMemberOf(value, cls::XPrim)) send(sel::Atom::PutAt, proc, i, value.id());
            break;
        }
    }
}

void cvs(ObjRef ex) {
    Popped string(executivePopTyped(ex, cls::SharedString));
    Popped value(executivePop(ex));
    char text[kValueTextCapacity];
    formatValueText(value.get(), false, text);
    const auto n = static_cast<int32_t>(std::strlen(text));
    if (n > sharedLength(string.get())) {
        raiseError(kErrRange, 0);
        return;
    }
    send(sel::Atom::PutInterval, string.get(), text, 0, n);
    pushMade(ex, send(sel::Shared::SubInterval, string.get(), 0, n));
}

// The string's first bytes are mostly bytes the lexer has read ahead after the token that ran
// this. When the file holds the whole string even past them, they are taken over instead of
// given back and read again. The pops come first: one that fails leaves them read ahead, and the
// lexer reads on from them as it would from the file.
void readString(ObjRef ex) {
    Popped given(executivePopTyped(ex, cls::SharedString));
    Popped file(executivePopTyped(ex, cls::MStream));
    Held string(given.get());
    int32_t n = sharedLength(string.get());
    const bool takeOver = psLexReadAheadOf(file.get()) > 0 && streamSize(file.get()) - streamPosition(file.get()) >= n;
    if (!takeOver) psLexReturnReadAhead();
    int32_t remaining = takeOver ? n : streamSize(file.get()) - streamPosition(file.get());
    if (remaining < 0) remaining = 0;
    bool complete = true;
    if (remaining < n) {
        string = Held(sendClass(sel::Atom::NewFromBytes, cls::SharedString, remaining));
        n = remaining;
        complete = false;
    }
    chargeSteps(ex, n);
    char buffer[512];
    int32_t start = 0;
    if (takeOver && n > 0) {
        start = psLexTakeReadAhead(file.get(), buffer, std::min(n, 512));
        if (start > 0) send(sel::Atom::PutInterval, string.get(), buffer, 0, start);
    }
    for (int32_t offset = start; offset < n;) {
        int32_t piece = n - offset < 512 ? n - offset : 512;
        const int32_t asked = piece;
        streamRead(file.get(), &piece, buffer);
        if (piece > 0) send(sel::Atom::PutInterval, string.get(), buffer, offset, piece);
        offset += piece;
        if (piece < asked) break;
    }
    executivePush(ex, string.get());
    executivePushBoolean(ex, complete);
}

// Closing a filter ends only the decryption eexec put beneath it: reading goes on in clear text
// from the stream below, a PFB segment reader included.
void closeFile(ObjRef ex) {
    psLexReturnReadAhead();
    Popped file(executivePopTyped(ex, cls::MStream));
    if (isKindOf(file.get(), cls::Filter)) {
        const ObjRef inner = sourceBelowEexecLayers(file.get());
        if (inner != kNullObject && inner != filterSource(file.get()))
            send(sel::Filter::SetSource, file.get(), inner);
        return;
    }
    streamClose(file.get());
    const ObjRef lexer = runOf(ex).lexer;
    if (file.get() == executiveCurrentInput(ex) && lexer != kNullObject) psLexEndInput(lexer);
    setCurrentInput(ex, kNullObject);
}

// The decryption goes directly beneath the filter, so it works on the bytes the filter would have
// read (for a PFB file, the data of the segments).
void eexec(ObjRef ex) {
    psLexReturnReadAhead();
    Popped filter(executivePopTyped(ex, cls::Filter));
    if (!filter) return;
    if (eexecLayersBelow(filter.get()) >= kMaxEexecLayers) {
        raiseError(kErrStackOverflow, 0);
        return;
    }
    send(sel::Filter::PushFilter, filter.get(), cls::EexecFilter);
}

void defineFont(ObjRef ex) {
    Popped font(executivePop(ex));
    Popped key(executivePop(ex));
    executivePush(ex, font.get());
    const ObjRef directory = fontDirectory(ex);
    dictStore(ex, directory, keyOf(key.get()), font.get());
    dictStore(ex, directory, send(sel::XLiteral::GetName, literalMyFontName()), key.get());
}

void findFont(ObjRef ex) {
    const ObjRef directory = fontDirectory(ex);
    Popped key(executivePopTyped(ex, cls::XLiteral));
    const ObjRef name = keyOf(key.get());
    if (send(sel::OODict::HasKey, directory, name)) {
        executivePush(ex, send(sel::OODict::ValueForKey, directory, name));
        return;
    }
    executivePush(ex, defaultFontDictionary());
}

// The index key names in the array or string view container: -1 after a typecheck (not a view or
// not an integer key) or a rangecheck.
int32_t viewIndex(ObjRef container, ObjRef key) {
    if (!isView(container) || !isMemberOf(key, cls::XInteger)) {
        raiseError(kErrTypeCheck, 0);
        return -1;
    }
    const int32_t index = xIntegerValue(key);
    if (index < 0 || index >= sharedLength(container)) {
        raiseError(kErrRange, 0);
        return -1;
    }
    return index;
}

// An integer key into a view is read without making its object: false (nothing popped) when
// the key or the container is of another kind.
bool popViewIndex(ObjRef ex, int32_t* index, ObjRef* container) {
    const ObjRef stack = executiveOperands(ex);
    if (!xstackIntegerAt(stack, 0, index) || xstackCount(stack) < 2 || !isView(xstackIndex(stack, 1))) return false;
    xstackDrop(stack);
    *container = xstackPopRetained(stack);
    return true;
}

bool indexFits(ObjRef container, int32_t index) {
    if (index >= 0 && index < sharedLength(container)) return true;
    raiseError(kErrRange, 0);
    return false;
}

void get(ObjRef ex) {
    int32_t at = 0;
    ObjRef view = kNullObject;
    if (popViewIndex(ex, &at, &view)) {
        Popped container(view);
        if (indexFits(container.get(), at)) pushMade(ex, ObjRef{send(sel::Atom::GetAt, container.get(), at)});
        return;
    }
    Popped key(executivePop(ex));
    Popped container(executivePop(ex));
    if (isMemberOf(container.get(), cls::OODict)) {
        // A dictionary of the class itself is searched as OODict's own look-up would.
        const int32_t index = ooDictEntryIndex(container.get(), keyOf(key.get()));
        if (index < 0) {
            raiseError(kErrUndefined, 0);
            return;
        }
        executivePush(ex, dictObjectAt(container.get(), index));
        return;
    }
    if (isKindOf(container.get(), cls::OODict)) {
        ObjRef value = kNullObject;
        if (!ooDictFind(container.get(), keyOf(key.get()), &value)) {
            raiseError(kErrUndefined, 0);
            return;
        }
        executivePush(ex, value);
        return;
    }
    const int32_t index = viewIndex(container.get(), key.get());
    if (index < 0) return;
    pushMade(ex, ObjRef{send(sel::Atom::GetAt, container.get(), index)});
}

void put(ObjRef ex) {
    Popped value(executivePop(ex));
    int32_t at = 0;
    ObjRef view = kNullObject;
    if (popViewIndex(ex, &at, &view)) {
        Popped container(view);
        if (indexFits(container.get(), at)) send(sel::Atom::PutAt, container.get(), at, value.get().id());
        return;
    }
    Popped key(executivePop(ex));
    Popped container(executivePop(ex));
    if (isKindOf(container.get(), cls::OODict)) {
        dictStore(ex, container.get(), keyOf(key.get()), value.get());
        return;
    }
    const int32_t index = viewIndex(container.get(), key.get());
    if (index < 0) return;
    send(sel::Atom::PutAt, container.get(), index, value.get().id());
}

void storeOperator(ObjRef ex) {
    Popped value(executivePop(ex));
    Popped key(executivePop(ex));
    const ObjRef k = keyOf(key.get());
    const ObjRef dictionaries = dictionaryStack(ex);
    const int32_t count = xstackCount(dictionaries);
    for (int32_t d = 0; d < count; ++d) {
        const ObjRef dict = xstackIndex(dictionaries, d);
        if (send(sel::OODict::HasKey, dict, k)) {
            forgetLookupOf(ex, k);
            send(sel::OODict::SetValueForKey, dict, k, value.get());
            return;
        }
    }
    raiseError(kErrUndefined, 0);
}

void where(ObjRef ex) {
    Popped key(executivePop(ex));
    const ObjRef k = keyOf(key.get());
    const ObjRef dictionaries = dictionaryStack(ex);
    const int32_t count = xstackCount(dictionaries);
    for (int32_t d = 0; d < count; ++d) {
        const ObjRef dict = xstackIndex(dictionaries, d);
        if (send(sel::OODict::HasKey, dict, k)) {
            executivePush(ex, dict);
            executivePushBoolean(ex, true);
            return;
        }
    }
    executivePushBoolean(ex, false);
}

void length(ObjRef ex) {
    Popped object(executivePop(ex));
    const ObjRef o = object.get();
    if (isView(o)) {
        raiseError(kErrTypeCheck, 0);
        return;
    }
    if (isKindOf(o, cls::Dict)) {
        executivePushInteger(ex, send(sel::Dict::EntryCount, o));
        return;
    }
    if (isKindOf(o, cls::Array)) {
        executivePushInteger(ex, send(sel::Object::Length, o));
        return;
    }
    if (isKindOf(o, cls::MString)) {
        executivePushInteger(ex, send(sel::MString::TextLength, o));
        return;
    }
    raiseError(kErrTypeCheck, 0);
}

// A count of new elements: 1000 beyond the element bound, -103 when negative.
int32_t elementCountOperand(ObjRef ex) {
    const int32_t n = executivePopInteger(ex);
    if (n < 0) {
        raiseError(kErrNegativeLength, 0);
        return 0;
    }
    if (n > kMaxElements) {
        raiseError(kErrRange, 0);
        return 0;
    }
    chargeSteps(ex, n);
    return n;
}

void getInterval(ObjRef ex) {
    const int32_t count = executivePopInteger(ex);
    const int32_t index = executivePopInteger(ex);
    Popped container(executivePop(ex));
    if (!isView(container.get())) {
        raiseError(kErrTypeCheck, 0);
        return;
    }
    if (!intervalFits(index, count, sharedLength(container.get()))) {
        raiseError(kErrRange, 0);
        return;
    }
    pushMade(ex, send(sel::Shared::SubInterval, container.get(), index, count));
}

void putInterval(ObjRef ex) {
    Popped source(executivePopTyped(ex, cls::Shared));
    const int32_t index = executivePopInteger(ex);
    Popped destination(executivePopTyped(ex, cls::Shared));
    chargeSteps(ex, sharedLength(source.get()));
    send(sel::Shared::CopyFrom, destination.get(), index, source.get());
}

void astore(ObjRef ex) {
    Popped array(executivePopTyped(ex, cls::SharedArray));
    const int32_t n = sharedLength(array.get());
    if (operandCount(ex) < n) {
        raiseError(kErrStackUnderflow, 0);
        return;
    }
    chargeSteps(ex, n);
    for (int32_t i = n - 1; i >= 0; --i) {
        Popped element(executivePop(ex));
        send(sel::Atom::PutAt, array.get(), i, element.get().id());
    }
    executivePush(ex, array.get());
}

void cvx(ObjRef ex) {
    Popped object(executivePop(ex));
    if (isMemberOf(object.get(), cls::XLiteral)) {
        executivePush(ex, send(sel::XLiteral::GetName, object.get()));
        return;
    }
    if (isKindOf(object.get(), cls::SharedArray) && !isKindOf(object.get(), cls::XProc)) {
        const int32_t n = sharedLength(object.get());
        chargeSteps(ex, n);
        reserveMemory(ex, int64_t{n} * 4);
        const ObjRef procedure = newXProcFromArray(object.get());
        pushMade(ex, procedure);
        listMadeContainer(ex, procedure);
        return;
    }
    executivePush(ex, object.get());
}

void matrix(ObjRef ex) {
    executivePush(ex, sharedMark());
    for (int32_t v : {1, 0, 0, 1, 0, 0}) executivePushInteger(ex, v);
    collectToMark(ex, cls::SharedArray);
}

void typeOperator(ObjRef ex) {
    Popped object(executivePop(ex));
    // An empty array element is the null reference: class 0, as the null object.
    executivePushInteger(ex, object.get() == kNullObject ? 0 : classOf(object.get()).value());
}

void printString(ObjRef ex) {
    char text[kValueTextCapacity];
    executivePopString(ex, text, kValueTextCapacity);
    consoleWrite(text);
}

void writeString(ObjRef ex) {
    char text[kValueTextCapacity];
    executivePopString(ex, text, kValueTextCapacity);
    Popped file(executivePopTyped(ex, cls::XFile));
    send(sel::XFile::Write, file.get(), text, static_cast<int32_t>(std::strlen(text)));
}

void fileOperator(ObjRef ex) {
    char access[kValueTextCapacity];
    char name[kValueTextCapacity];
    executivePopString(ex, access, kValueTextCapacity);
    executivePopString(ex, name, kValueTextCapacity);
    // No program may open a file by name.
    raiseError(kErrFileAccess, 0);
}

void pstack(ObjRef ex) {
    const int32_t count = operandCount(ex);
    for (int32_t depth = 0; depth < count; ++depth) printValue(ex, operandAt(ex, depth), true);
}

double degreesToRadians(double degrees) { return degrees * 0.0174533; }

}  // namespace


// ---- Operators in place ----
//
// The operators that neither run code nor make anything are done on the operand stack's slots in
// place when their operands are of the usual kinds: integers (carried or objects), array views over
// their storage, the shared booleans. Anything else leaves the stack as it is, and performOperator
// does the operator (and raises what it raises). Every count is moved as the general code moves
// it, in the same order; the pointer into the stack is dropped before the first release, as a
// free may run any code.

namespace {

uint8_t* slotAt(uint8_t* data, int32_t index) {
    return data + kXStackElementsOffset + static_cast<size_t>(index) * kXStackSlotSize;
}

ObjRef slotRef(const uint8_t* slot) { return readAt<ObjRef>(slot); }

// The integer in a slot, carried or an XInteger object.
[[gnu::always_inline]] inline bool slotInteger(const uint8_t* slot, int32_t* value) {
    const ObjRef ref = slotRef(slot);
    if (ref == kCarriedInteger) {
        *value = readAt<int32_t>(slot + 4);
        return true;
    }
    if (!isMemberOf(ref, cls::XInteger)) return false;
    *value = xIntegerValue(ref);
    return true;
}

void setStackCount(uint8_t* data, int32_t count) { writeAt<int16_t>(data + kXStackCountOffset, static_cast<int16_t>(count)); }

void releaseSlotRef(ObjRef ref) {
    if (ref != kCarriedInteger) release(ref);
}

// Two integers on top become one value in the lower slot, the two popped references released
// (the deeper first) as popping the pair releases them.
[[gnu::always_inline]] inline void replacePair(uint8_t* data, int32_t count, ObjRef ref, int32_t value) {
    uint8_t* below = slotAt(data, count - 2);
    const ObjRef refs[] = {slotRef(below), slotRef(below + kXStackSlotSize)};
    writeAt<ObjRef>(below, ref);
    writeAt<int32_t>(below + 4, value);
    std::memset(below + kXStackSlotSize, 0, kXStackSlotSize);
    setStackCount(data, count - 1);
    for (ObjRef popped : refs) releaseSlotRef(popped);
}

// The storage word index of an array view refers to, where get and put reach it: false when the
// view is not an array view of PSArray storage or the index falls outside the view or the storage
// (the general code raises there).
bool arrayViewElement(ObjRef view, int32_t index, ObjRef* storage, int32_t* storageIndex) {
    if (view == kNullObject || view == kCarriedInteger) return false;
    const ClassId viewClass = classOf(view);
    if (viewClass != cls::SharedArray && viewClass != cls::XProc) return false;
    const uint8_t* fields = derefObject(view);
    if (index < 0 || index >= readAt<int32_t>(fields + kSharedLengthOffset)) return false;
    const int64_t at = int64_t{readAt<int32_t>(fields + kSharedStartOffset)} + index;
    const ObjRef object = readAt<ObjRef>(fields + kSharedObjectOffset);
    if (at > INT32_MAX || object == kNullObject || classOf(object) != cls::PSArray) return false;
    const uint8_t* body = derefObject(object);
    if (at < 0 || at >= bodyCount(body) || at >= readAt<int32_t>(body + kArrayCapacityOffset)) return false;
    *storage = object;
    *storageIndex = static_cast<int32_t>(at);
    return true;
}

uint8_t* storageSlot(ObjRef storage, int32_t index) {
    return derefObject(storage) + baseSizeOf(cls::PSArray) +
           static_cast<size_t>(index) * static_cast<size_t>(elementSizeOf(cls::PSArray));
}

// An array and an integer index in the stack slots from containerSlot up, naming an element
// inside the array: where that element is stored.
bool arrayElementOperands(uint8_t* containerSlot, ObjRef* storage, int32_t* at) {
    int32_t index = 0;
    return slotInteger(containerSlot + kXStackSlotSize, &index) &&
           arrayViewElement(slotRef(containerSlot), index, storage, at);
}

bool getInPlace(uint8_t* data, int32_t count) {
    if (count < 2) return false;
    uint8_t* containerSlot = slotAt(data, count - 2);
    ObjRef storage = kNullObject;
    int32_t at = 0;
    if (!arrayElementOperands(containerSlot, &storage, &at)) return false;
    const ObjRef element = readAt<ObjRef>(storageSlot(storage, at));
    const ObjRef container = slotRef(containerSlot);
    const ObjRef indexRef = slotRef(containerSlot + kXStackSlotSize);
    writeAt<ObjRef>(containerSlot, element);
    writeAt<int32_t>(containerSlot + 4, 0);
    std::memset(containerSlot + kXStackSlotSize, 0, kXStackSlotSize);
    setStackCount(data, count - 1);
    retain(element);
    releaseSlotRef(indexRef);
    release(container);
    return true;
}

// The run's hint for where the dictionary's entry for the key is.
int32_t& dictEntryHint(InterpreterRun& run, ObjRef dict, ObjRef key) {
    const uint32_t hash = static_cast<uint32_t>(dict.id()) * 2654435761u + static_cast<uint32_t>(key.id()) * 40503u;
    return run.dictEntryHints[hash >> 28];
}

// The index of the dictionary's entry for the key in keyRef when that key compares by handle (a
// literal stands for its name), looked for first where the run last found it; -1 for any other
// key or when there is no entry. key is the key looked for.
int32_t entryIndexInPlace(InterpreterRun& run, ObjRef dict, ObjRef keyRef, ObjRef& key) {
    if (keyRef == kNullObject || keyRef == kCarriedInteger) return -1;
    key = keyOf(keyRef);
    if (!nameComparesByHandle(key)) return -1;
    int32_t& hint = dictEntryHint(run, dict, key);
    const int32_t index = ooDictEntryIndexFrom(dict, key, hint);
    if (index >= 0) hint = index;
    return index;
}

// get from a dictionary of the class OODict itself by a key that compares by handle (a literal
// stands for its name).
bool getFromDictionaryInPlace(InterpreterRun& run, ObjRef operands, uint8_t* data, int32_t count) {
    const uint8_t* containerSlot = slotAt(data, count - 2);
    const ObjRef dict = slotRef(containerSlot);
    const ObjRef keyRef = slotRef(containerSlot + kXStackSlotSize);
    if (dict == kNullObject || dict == kCarriedInteger || classOf(dict) != cls::OODict) return false;
    ObjRef key;
    const int32_t index = entryIndexInPlace(run, dict, keyRef, key);
    if (index < 0) return false;
    const ObjRef value = dictObjectAt(dict, index);
    retain(value);
    // The search may have moved the stack's data.
    replacePair(derefObject(operands), count, value, 0);
    return true;
}

// put (the dictionary in the slot below the key) or def (the dictionary given, the top one of the
// dictionary stack) of a value for a key that compares by handle (a literal stands for its name),
// into a plain dictionary that has an entry for it: the operands popped, the key's remembered
// look-up forgotten and the entry's value replaced, as the operator and dictStore do it. A carried
// integer goes into the integer object the entry holds when nothing else holds that (nothing is
// made or freed), else it is stored as its integer object when that exists (making one may move
// everything, which the general code copes with).
bool storeIntoEntryInPlace(ObjRef operands, InterpreterRun& run, uint8_t* data, int32_t count, bool popsDictionary,
                           ObjRef dict) {
    const int32_t popped = popsDictionary ? 3 : 2;
    if (count < popped) return false;
    const uint8_t* keySlot = slotAt(data, count - 2);
    if (popsDictionary) {
        dict = slotRef(keySlot - kXStackSlotSize);
        if (dict == kCarriedInteger) return false;
    }
    const ObjRef keyRef = slotRef(keySlot);
    if (!isPlainOODict(dict)) return false;
    ObjRef key;
    const int32_t index = entryIndexInPlace(run, dict, keyRef, key);
    if (index < 0) return false;
    // The search may have moved the stack's data.
    data = derefObject(operands);
    uint8_t* first = slotAt(data, count - popped);
    const uint8_t* valueSlot = slotAt(data, count - 1);
    const uint32_t offset = elementOffset(dict, index) + 4;
    const ObjRef old{readField<int32_t>(dict, offset)};
    ObjRef value = slotRef(valueSlot);
    const bool carried = value == kCarriedInteger;
    bool reused = false;
    if (carried) {
        const int32_t integer = readAt<int32_t>(valueSlot + 4);
        reused = reuseSoleXInteger(old, integer);
        if (!reused) value = findXInteger(integer);
        if (value == kNullObject) return false;
    }
    std::memset(first, 0, static_cast<size_t>(popped) * kXStackSlotSize);
    setStackCount(data, count - popped);
    forgetLookupOfNameIn(run, key);
    if (reused) {
        if (popsDictionary) release(dict);
        release(keyRef);
        return true;
    }
    // As the operator does it: the value popped (a carried one as its object), the key and the
    // dictionary popped, the value stored in place of the old one, then what was popped let go.
    if (carried) retain(value);
    retain(value);
    writeField<int32_t>(dict, offset, value.id());
    release(old);
    if (popsDictionary) release(dict);
    release(keyRef);
    release(value);
    return true;
}

bool putInPlace(uint8_t* data, int32_t count) {
    if (count < 3) return false;
    uint8_t* containerSlot = slotAt(data, count - 3);
    uint8_t* valueSlot = containerSlot + 2 * kXStackSlotSize;
    ObjRef storage = kNullObject;
    int32_t at = 0;
    if (!arrayElementOperands(containerSlot, &storage, &at)) return false;
    // A carried value is stored as its integer object: one that exists already (making one may
    // move everything, which the general code copes with).
    ObjRef value = slotRef(valueSlot);
    const bool carried = value == kCarriedInteger;
    if (carried) {
        value = findXInteger(readAt<int32_t>(valueSlot + 4));
        if (value == kNullObject) return false;
    }
    const ObjRef container = slotRef(containerSlot);
    const ObjRef indexRef = slotRef(containerSlot + kXStackSlotSize);
    std::memset(containerSlot, 0, 3 * kXStackSlotSize);
    setStackCount(data, count - 3);
    // As put does it: the value popped (a carried one boxed), the index dropped, the container
    // popped, the value stored in place of the old one, then the container and the value let go.
    if (carried) retain(value);
    releaseSlotRef(indexRef);
    retain(value);
    uint8_t* word = storageSlot(storage, at);
    const ObjRef old = readAt<ObjRef>(word);
    writeAt<ObjRef>(word, value);
    release(old);
    release(container);
    release(value);
    return true;
}

}  // namespace

bool performInPlace(InterpreterRun& run, ObjRef operands, int32_t number) {
    uint8_t* data = derefObject(operands);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    int32_t a = 0;
    int32_t b = 0;
    switch (number) {
    case 0: {  // pop
        if (count < 1) return false;
        uint8_t* top = slotAt(data, count - 1);
        const ObjRef ref = slotRef(top);
        std::memset(top, 0, kXStackSlotSize);
        setStackCount(data, count - 1);
        releaseSlotRef(ref);
        return true;
    }
    case 1:  // exch
        if (count < 2) return false;
        xstackExchange(operands);
        return true;
    case 2: {  // dup
        if (count < 1 || count >= readAt<int16_t>(data + kXStackCapacityOffset)) return false;
        const uint8_t* from = slotAt(data, count - 1);
        const ObjRef ref = slotRef(from);
        std::memcpy(slotAt(data, count), from, kXStackSlotSize);
        setStackCount(data, count + 1);
        if (ref != kCarriedInteger) retain(ref);
        return true;
    }
    case 25: return getInPlace(data, count) || (count >= 2 && getFromDictionaryInPlace(run, operands, data, count));
    case 28: return putInPlace(data, count) || storeIntoEntryInPlace(operands, run, data, count, true, kNullObject);
    case 36:
    case 37:
    case 39:
    case 40:
    case 41:
    case 42:
    case 50:
    case 54:
    case 55:
    case 104:
    case 105:
    case 106: break;
    default: return false;
    }
    // The rest take two integers.
    if (count < 2 || !slotInteger(slotAt(data, count - 1), &b) || !slotInteger(slotAt(data, count - 2), &a))
        return false;
    const auto ua = static_cast<uint32_t>(a);
    const auto ub = static_cast<uint32_t>(b);
    int32_t result = 0;
    switch (number) {
    case 50: result = static_cast<int32_t>(ua + ub); break;
    case 54: result = static_cast<int32_t>(ua * ub); break;
    case 55: result = static_cast<int32_t>(ua - ub); break;
    case 104: result = a & b; break;
    case 105: result = a | b; break;
    case 106: result = a ^ b; break;
    case 36:
    case 37:
    case 39:
    case 40:
    case 41:
    case 42: {
        const bool flag = number == 36   ? a == b
                          : number == 37 ? a != b
                          : number == 39 ? a >= b
                          : number == 40 ? a > b
                          : number == 41 ? a <= b
                                         : a < b;
        replacePair(data, count, sharedBoolean(flag), 0);
        return true;
    }
    default: return false;
    }
    replacePair(data, count, kCarriedInteger, result);
    return true;
}

bool storeInPlace(ObjRef ex, InterpreterRun& run, ObjRef operands, int32_t number) {
    uint8_t* data = derefObject(operands);
    const int32_t count = readAt<int16_t>(data + kXStackCountOffset);
    if (number == 28) return storeIntoEntryInPlace(operands, run, data, count, true, kNullObject);
    // def stores nothing inside a save.
    return number == 23 && run.saveDepth == 0 &&
           storeIntoEntryInPlace(operands, run, data, count, false, xstackPeek(executiveDictionaries(ex), 0));
}

// Every standard operator in one switch; the control operators answer a stop.
Execution performOperator(ObjRef ex, int32_t number) {
    switch (number) {
    case 0: dropOperands(ex, 1); return Execution::Completed;
    case 1: xstackExchange(executiveOperands(ex)); return Execution::Completed;
    case 2: xstackPushCopyOf(executiveOperands(ex), 0); return Execution::Completed;
    case 3: copyOperator(ex); return Execution::Completed;
    case 4: {
        const auto depth = static_cast<int16_t>(executivePopInteger(ex));
        xstackPushCopyOf(executiveOperands(ex), depth);
        return Execution::Completed;
    }
    case 5: {
        const auto shift = static_cast<int16_t>(executivePopInteger(ex));
        const auto n = static_cast<int16_t>(executivePopInteger(ex));
        chargeSteps(ex, n > 0 ? n : 0);
        xstackRoll(executiveOperands(ex), shift, n);
        return Execution::Completed;
    }
    case 6: xstackClear(executiveOperands(ex)); return Execution::Completed;
    case 7: executivePushInteger(ex, operandCount(ex)); return Execution::Completed;
    case 8: dropOperands(ex, 1); return Execution::Completed;
    case 9:
    case 10: {
        Popped value(executivePop(ex));
        printValue(ex, value.get(), number == 10);
        return Execution::Completed;
    }
    case 11: printString(ex); return Execution::Completed;
    case 12: pstack(ex); return Execution::Completed;
    case 13: cvs(ex); return Execution::Completed;
    case 14: {
        const int32_t n = elementCountOperand(ex);
        reserveMemory(ex, n);
        pushMade(ex, sendClass(sel::Atom::NewFromBytes, cls::SharedString, n));
        return Execution::Completed;
    }
    case 15: return Execution::Completed;  // run: no program runs a file
    case 16:
    case 29: executivePush(ex, sharedMark()); return Execution::Completed;
    case 17: dropOperands(ex, countToMark(ex) + 1); return Execution::Completed;
    case 18: executivePushInteger(ex, countToMark(ex)); return Execution::Completed;
    case 19: executivePush(ex, nullObject()); return Execution::Completed;
    case 20: {
        // Room for the entries the program asks for (any other operand asks for none), so that
        // they go in without moving the dictionary, up to a bound: a program may make many
        // dictionaries and keep them while filling few.
        int32_t entries = 0;
        if (!xstackIntegerAt(executiveOperands(ex), 0, &entries)) entries = 0;
        dropOperands(ex, 1);
        const ObjRef dict = dictNewWithRoom(cls::OODict, std::clamp(entries, 0, kDictionaryRoomLimit));
        pushMade(ex, dict);
        listMadeContainer(ex, dict);
        return Execution::Completed;
    }
    case 21: {
        Popped dict(executivePopTyped(ex, cls::OODict));
        xstackPush(dictionaryStack(ex), dict.get());
        forgetRememberedLookups(ex);
        return Execution::Completed;
    }
    case 22:
        if (xstackCount(dictionaryStack(ex)) <= 2) {
            raiseError(kErrDictStackUnderflow, 0);
            return Execution::Completed;
        }
        forgetRememberedLookups(ex);
        xstackDrop(dictionaryStack(ex));
        return Execution::Completed;
    case 23: {
        Popped value(executivePop(ex));
        Popped key(executivePop(ex));
        if (runOf(ex).saveDepth == 0) dictStore(ex, topDictionary(ex), keyOf(key.get()), value.get());
        return Execution::Completed;
    }
    case 24: {
        Popped key(executivePop(ex));
        executivePush(ex, lookupName(ex, key.get()));
        return Execution::Completed;
    }
    case 25: get(ex); return Execution::Completed;
    case 26: executivePushInteger(ex, xstackCount(dictionaryStack(ex))); return Execution::Completed;
    case 27: storeOperator(ex); return Execution::Completed;
    case 28: put(ex); return Execution::Completed;
    case 30: collectToMark(ex, cls::SharedArray); return Execution::Completed;
    case 31: {
        Popped object(executivePop(ex));
        return executeWithin(ex, object.get(), true);
    }
    case 34: {
        Popped proc(executivePopTyped(ex, cls::XProc));
        if (executivePopBoolean(ex)) return runWithin(ex, proc.get());
        return Execution::Completed;
    }
    case 35: {
        Popped second(executivePopTyped(ex, cls::XProc));
        Popped first(executivePopTyped(ex, cls::XProc));
        return runWithin(ex, executivePopBoolean(ex) ? first.get() : second.get());
    }
    case 38: return forAll(ex);
    case 69: return Execution::Stopped;
    case 71: return forLoop(ex);
    case 72: {
        Popped proc(executivePopTyped(ex, cls::XProc));
        const int32_t n = executivePopInteger(ex);
        if (n < 0) {
            raiseError(kErrRange, 0);
            return Execution::Completed;
        }
        InterpreterRun& run = runOf(ex);
        for (int32_t i = 0; i < n; ++i)
            if (executeInRun(ex, run, proc.get(), true) == Execution::Stopped) return Execution::Stopped;
        return Execution::Completed;
    }
    case 73: {
        Popped proc(executivePopTyped(ex, cls::XProc));
        InterpreterRun& run = runOf(ex);
        for (;;)
            if (executeInRun(ex, run, proc.get(), true) == Execution::Stopped) return Execution::Stopped;
    }
    case 32: executivePushBoolean(ex, true); return Execution::Completed;
    case 33: executivePushBoolean(ex, false); return Execution::Completed;
    case 36:
    case 37: {
        int32_t ia = 0;
        int32_t ib = 0;
        if (popIntegerPair(ex, &ia, &ib)) {
            executivePushBoolean(ex, (ia == ib) == (number == 36));
            return Execution::Completed;
        }
        Popped b(executivePop(ex));
        Popped a(executivePop(ex));
        const bool equal = equalOperands(a.get(), b.get());
        executivePushBoolean(ex, number == 36 ? equal : !equal);
        return Execution::Completed;
    }
    case 39:
    case 40:
    case 41:
    case 42: compare(ex, number); return Execution::Completed;
    case 43: setExecutiveRunning(ex, false); return Execution::Completed;
    case 44: executivePush(ex, executiveSystemDict(ex)); return Execution::Completed;
    case 45: executivePush(ex, executiveUserDict(ex)); return Execution::Completed;
    case 46: executivePush(ex, topDictionary(ex)); return Execution::Completed;
    case 47: {
        Popped key(executivePop(ex));
        Popped dict(executivePopTyped(ex, cls::OODict));
        executivePushBoolean(ex, send(sel::OODict::HasKey, dict.get(), keyOf(key.get())));
        return Execution::Completed;
    }
    case 48: where(ex); return Execution::Completed;
    case 49: length(ex); return Execution::Completed;
    case 50: arithmetic(ex, sel::XNumber::Add); return Execution::Completed;
    case 51: arithmetic(ex, sel::XNumber::Divide); return Execution::Completed;
    case 52:
    case 53: {
        const int32_t b = executivePopInteger(ex);
        const int32_t a = executivePopInteger(ex);
        if (b == 0) {
            raiseError(kErrTypeCheck, 0);
            return Execution::Completed;
        }
        if (b == -1) {  // INT32_MIN / -1 does not fit: the quotient is the dividend itself
            executivePushInteger(ex, number == 52 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : 0);
            return Execution::Completed;
        }
        executivePushInteger(ex, number == 52 ? a / b : a % b);
        return Execution::Completed;
    }
    case 54: arithmetic(ex, sel::XNumber::Multiply); return Execution::Completed;
    case 55: arithmetic(ex, sel::XNumber::Subtract); return Execution::Completed;
    case 56: unary(ex, sel::XNumber::Abs); return Execution::Completed;
    case 57: unary(ex, sel::XNumber::Negate); return Execution::Completed;
    case 58: unary(ex, sel::XNumber::Ceiling); return Execution::Completed;
    case 59: unary(ex, sel::XNumber::Floor); return Execution::Completed;
    case 60: unary(ex, sel::XNumber::Round); return Execution::Completed;
    case 61: unary(ex, sel::XNumber::Truncate); return Execution::Completed;
    case 62: executivePushReal(ex, std::sqrt(executivePopReal(ex))); return Execution::Completed;
    case 63: {
        const double denominator = executivePopReal(ex);
        const double numerator = executivePopReal(ex);
        double degrees = std::atan2(numerator, denominator) * 57.29578;
        if (degrees < 0) degrees += 360;
        executivePushReal(ex, degrees);
        return Execution::Completed;
    }
    case 64: executivePushReal(ex, std::cos(degreesToRadians(executivePopReal(ex)))); return Execution::Completed;
    case 65: executivePushReal(ex, std::sin(degreesToRadians(executivePopReal(ex)))); return Execution::Completed;
    case 66: {
        const double exponent = executivePopReal(ex);
        const double base = executivePopReal(ex);
        executivePushReal(ex, std::pow(base, exponent));
        return Execution::Completed;
    }
    case 67: executivePushReal(ex, std::log(executivePopReal(ex))); return Execution::Completed;
    case 68: executivePushReal(ex, std::log10(executivePopReal(ex))); return Execution::Completed;
    case 70: stopped(ex); return Execution::Completed;
    case 74: {
        const int32_t n = elementCountOperand(ex);
        reserveMemory(ex, int64_t{n} * 4);
        const ObjRef array = sendClass(sel::Atom::NewArray, cls::SharedArray, n);
        pushMade(ex, array);
        listMadeContainer(ex, array);
        return Execution::Completed;
    }
    case 75: getInterval(ex); return Execution::Completed;
    case 76: fileOperator(ex); return Execution::Completed;
    case 77: closeFile(ex); return Execution::Completed;
    case 78: writeString(ex); return Execution::Completed;
    case 79: {
        tryWithFailureFrame([&] { executivePushString(ex, "start"); });
        return Execution::Completed;
    }
    case 80: consoleWrite("\nVorla>"); return Execution::Completed;
    case 81: defineFont(ex); return Execution::Completed;
    case 82: {
        const ObjRef proc = operandAt(ex, 0);
        if (!isMemberOf(proc, cls::XProc)) return Execution::Completed;
        std::unordered_set<int32_t> seen;
        bindProcedure(ex, proc, 1, seen);
        return Execution::Completed;
    }
    case 83: astore(ex); return Execution::Completed;
    case 84: findFont(ex); return Execution::Completed;
    case 85: putInterval(ex); return Execution::Completed;
    case 86: eexec(ex); return Execution::Completed;
    case 87:
    case 89:
    case 90: return Execution::Completed;  // access attributes do not exist here
    case 88: executivePush(ex, executiveCurrentInput(ex)); return Execution::Completed;
    case 91: readString(ex); return Execution::Completed;
    case 92:
        if (isMemberOf(operandAt(ex, 0), cls::XBoolean)) executivePushBoolean(ex, !executivePopBoolean(ex));
        else executivePushInteger(ex, ~executivePopInteger(ex));
        return Execution::Completed;
    case 93: typeOperator(ex); return Execution::Completed;
    case 94: executivePushInteger(ex, cls::XInteger.value()); return Execution::Completed;
    case 95: {
        chargeSteps(ex, 256);
        const ObjRef encoding = newStandardEncodingView();
        pushMade(ex, encoding);
        listMadeContainer(ex, encoding);
        return Execution::Completed;
    }
    case 96: {
        dropOperands(ex, 1);
        executivePush(ex, executiveSystemDict(ex));
        return Execution::Completed;
    }
    case 97: return Execution::Completed;
    case 98:
        executivePushInteger(ex, 42);
        ++runOf(ex).saveDepth;
        return Execution::Completed;
    case 99:
        dropOperands(ex, 1);
        --runOf(ex).saveDepth;
        return Execution::Completed;
    case 100: cvx(ex); return Execution::Completed;
    case 101: matrix(ex); return Execution::Completed;
    case 102:
        dropOperands(ex, 1);
        executivePushInteger(ex, 4096);
        return Execution::Completed;
    case 103: executivePushInteger(ex, cls::SharedArray.value()); return Execution::Completed;
    case 104:
    case 105:
    case 106: logic(ex, number); return Execution::Completed;
    case 107: {
        const int32_t shift = executivePopInteger(ex);
        const int32_t value = executivePopInteger(ex);
        executivePushInteger(ex, bitShift(value, shift));
        return Execution::Completed;
    }
    default:
        raiseError(kErrOperatorNumber, 0);
        return Execution::Completed;
    }
}

void doOperator(ObjRef ex, int32_t number) {
    if (performOperator(ex, number) == Execution::Stopped) raiseError(kErrStop, 0);
}


void defineStandardOperators() {
    for (const OperatorEntry* entry = kStandardOperators; entry->number >= 0; ++entry)
        defineOperator(entry->name, sel::Xecutive::DoOperator.value, cls::Xecutive, entry->number);
}
