// The interpreter: Xecutive owns the operand stack (500) and the dictionary stack (20), whose two
// bottom entries are its copy of the system dictionary and its user dictionary. Tokens from the
// lexer become value objects that are looked up, executed or pushed; there is no execution stack:
// procedures and control operators run by recursion through executeObject, and PostScript errors
// are failures. A `stop` on its way to the nearest `stopped` is the one exception: between
// procedures and the control operators it travels as a returned Execution::Stopped, which costs no
// unwinding; wherever other code runs a procedure (executeObject) it becomes the failure 1009
// again.
//
// Data: operand stack (2), dictionary stack (6), system dictionary (10), user dictionary (14),
// current input (18), all counted; running flag (22, byte); the run the executive works in (23,
// the address of an InterpreterRun, not stored).
//
// A run (InterpreterRun) is an object its caller makes and binds to the executive for as long as
// it lasts (ExecutiveRun); the operators reach it through the executive they are given. It holds
// the procedure depth, the save depth, the error budget, the limits below, the lexer of its input,
// its graphics scope and the state of the client that runs it (an EPS import, a font program). A run started from
// inside another (a progress poll that imports a file) has its own, and the outer one finds its
// own again. runInput makes a run of its own when the executive has none bound; code that runs an
// executive outside every run (tests) counts in a loose run, which resetRunLimits starts afresh.
// The default font dictionary and the system dictionary prototype are the class's.
//
// Limits of one run (programs are outside input): every executeObject counts one step, and so
// does every element an operator makes, copies or walks; past the step budget the run ends with
// 1012. The progress poll runs every 4096 steps, so a cancel ends the run too. Nesting of
// execution, bind and printing is capped (1001); the memory a run's operators ask for is
// bounded (-108).
#pragma once
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

#include <array>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

struct PSLexToken;

inline constexpr uint32_t kXecutiveOperandsOffset = 2;
inline constexpr uint32_t kXecutiveDictionariesOffset = 6;
inline constexpr uint32_t kXecutiveSystemDictOffset = 10;
inline constexpr uint32_t kXecutiveUserDictOffset = 14;
inline constexpr uint32_t kXecutiveInputOffset = 18;
inline constexpr uint32_t kXecutiveRunningOffset = 22;
inline constexpr uint32_t kXecutiveRunOffset = 23;

inline constexpr int16_t kOperandStackCapacity = 500;
inline constexpr int16_t kDictionaryStackCapacity = 20;
inline constexpr int32_t kMaxNesting = 1000;
inline constexpr int32_t kMaxElements = 65535;
inline constexpr int64_t kDefaultStepBudget = 100'000'000;
inline constexpr int64_t kMemoryBudget = 256 * 1024 * 1024;
// The largest operator number of the standard operators.
inline constexpr int32_t kLastStandardOperator = 107;

inline ObjRef executiveOperands(ObjRef ex) { return readField<ObjRef>(ex, kXecutiveOperandsOffset); }
inline ObjRef executiveDictionaries(ObjRef ex) { return readField<ObjRef>(ex, kXecutiveDictionariesOffset); }
inline ObjRef executiveSystemDict(ObjRef ex) { return readField<ObjRef>(ex, kXecutiveSystemDictOffset); }
inline ObjRef executiveUserDict(ObjRef ex) { return readField<ObjRef>(ex, kXecutiveUserDictOffset); }
inline ObjRef executiveCurrentInput(ObjRef ex) { return readField<ObjRef>(ex, kXecutiveInputOffset); }
inline bool executiveRunning(ObjRef ex) { return readField<uint8_t>(ex, kXecutiveRunningOffset) != 0; }
inline void setExecutiveRunning(ObjRef ex, bool running) {
    writeField<uint8_t>(ex, kXecutiveRunningOffset, running ? 1 : 0);
}

// A ready executive of the class (Xecutive or a subclass), not retained.
ObjRef newExecutive(ClassId id);

// ---- Runs ----

// The budgets of runs (settings, not counts): the steps and memory each run takes when it is made
// (kDefaultStepBudget and kMemoryBudget unless set), and the error budget of the next run that
// runInput makes for itself.
void setStepBudget(int64_t steps);
int64_t stepBudget();
void setMemoryBudget(int64_t bytes);
int64_t memoryBudget();
void setErrorBudget(int32_t budget);
int32_t errorBudget();

struct GraphicsRunState;

// What a run remembers of its name look-ups (executive.cpp).
struct RememberedLookups;
struct RememberedLookupsDeleter {
    void operator()(RememberedLookups* lookups) const;
};

// What a client of the interpreter keeps for one run (an EPS import's reading state, a font
// program's watcher); its operators and token handlers find it through their executive's run.
struct RunClient {
    virtual ~RunClient() = default;
};

// A run polls for progress every 4096 steps (when its count reaches a multiple of it).
inline constexpr int32_t kStepsPerPollShift = 12;

// The first step count above steps at which a run must look at its count again: one past the
// budget, or the next multiple of 4096, whichever comes first.
constexpr int64_t nextStepMark(int64_t steps, int64_t budget) {
    const int64_t poll = ((steps >> kStepsPerPollShift) + 1) << kStepsPerPollShift;
    const int64_t past = budget < INT64_MAX ? budget + 1 : INT64_MAX;
    return past < poll ? past : poll;
}

// One run of an executive: what its operators count and keep while it lasts.
struct InterpreterRun {
    int16_t procedureDepth = 0;
    int16_t saveDepth = 0;
    // 0 means unlimited. Each swallowed error counts one; the last one ends the run.
    int32_t errorBudget = 0;
    int64_t stepBudget = ::stepBudget();
    int64_t memoryBudget = ::memoryBudget();
    int64_t steps = 0;
    // nextStepMark of steps and stepBudget: every change to either sets it again (executive.cpp).
    int64_t stepMark = nextStepMark(steps, stepBudget);
    int64_t memory = 0;           // dictionary entries added by the run
    int64_t storageBaseline = 0;  // storage bytes alive when the run began
    int32_t nesting = 0;
    // Where the in-place get, put and def last found a dictionary's entry, by a hash of the
    // dictionary and the key: hints, each checked against the entry before it is taken.
    std::array<int32_t, 16> dictEntryHints{};
    // The lexer reading the run's current input (closefile ends it), null between inputs.
    ObjRef lexer{};
    // The graphics scope the run's graphics operators work in; null: the innermost one open.
    GraphicsRunState* graphics = nullptr;
    // The state of the client that made the run, null when it keeps none.
    RunClient* client = nullptr;
    // Made when the run first reads an input (runInput).
    std::unique_ptr<RememberedLookups, RememberedLookupsDeleter> lookups;
    // The containers the run made (dictionaries, array storage), not retained: the collection of
    // reference cycles looks among them when the run ends (cycles.h).
    std::vector<ObjRef> containers;
    size_t containersMark = 0;  // their number when last pruned

    InterpreterRun() = default;
    InterpreterRun(const InterpreterRun&) = delete;
    InterpreterRun& operator=(const InterpreterRun&) = delete;
    ~InterpreterRun();
};

// Binds a run to an executive for the scope, and the one bound before it again after.
class ExecutiveRun {
public:
    ExecutiveRun(ObjRef ex, InterpreterRun& run);
    ~ExecutiveRun();
    ExecutiveRun(const ExecutiveRun&) = delete;
    ExecutiveRun& operator=(const ExecutiveRun&) = delete;

private:
    ObjRef fExecutive;
    InterpreterRun* fOuter;
};

// The run bound to the executive, or the loose run when none is.
InterpreterRun& runOf(ObjRef ex);
// The client state of the executive's run when it is of the type, else null. A final type is
// told by its exact type, without dynamic_cast's walk (the font program asks at every token).
template <typename Client>
Client* runClient(ObjRef ex) {
    RunClient* client = runOf(ex).client;
    if constexpr (std::is_final_v<Client>) {
        return client != nullptr && typeid(*client) == typeid(Client) ? static_cast<Client*>(client) : nullptr;
    } else {
        return dynamic_cast<Client*>(client);
    }
}

// ---- Running ----

// Runs a whole stream through a new lexer whose tokens go to the callback (executeToken when
// null), in the run bound to the executive or, when none is, in a run of its own that takes the
// error budget set for the next run. The run's depths and counts start afresh, and its error
// budget is unlimited again when it ends. The operand stack is cleared first and on failure.
void runInput(ObjRef ex, ObjRef stream, int32_t (*callback)(PSLexToken*, void*) = nullptr);
// The executive's token handler: user data is a pointer to the executive reference.
int32_t executeToken(PSLexToken* token, void* userData);
void executeObject(ObjRef ex, ObjRef object, bool run);
// How an execution ended: normally, or with a `stop` still looking for its `stopped`.
enum class Execution : uint8_t { Completed, Stopped };
// executeObject for the procedures and control operators: a `stop` is answered, not raised.
[[nodiscard]] Execution executeWithin(ObjRef ex, ObjRef object, bool run);
// executeWithin in the run bound to the executive (runOf), which a loop finds once.
[[nodiscard]] Execution executeInRun(ObjRef ex, InterpreterRun& run, ObjRef object, bool runIt);
// A stop that a frame caught as a failure (it was raised through code that does not pass
// Execution on), and a failure swallowed at the top level, are charged as this many steps:
// unwinding costs about that much work.
inline constexpr int64_t kCaughtFailureSteps = 128;
// The value of a name (a literal stands for its name) in the dictionary stack; 1004 when none.
// While a run reads its input, look-ups are remembered in the run (see executive.cpp).
ObjRef lookupName(ObjRef ex, ObjRef name);
// Every store into a dictionary during a run calls this first with its key, so that a remembered
// look-up of the key is asked again.
void forgetLookupOf(ObjRef ex, ObjRef key);
// forgetLookupOf for a key known to be a name that compares by handle.
void forgetLookupOfName(ObjRef ex, ObjRef name);
// forgetLookupOfName in the run given.
void forgetLookupOfNameIn(InterpreterRun& run, ObjRef name);
// Every change of a dictionary stack (a dictionary put on it or taken off) calls this: the
// executive's run forgets every remembered look-up.
void forgetRememberedLookups(ObjRef ex);
void doOperator(ObjRef ex, int32_t number);
// doOperator for the dispatch of procedures: the control operators answer a stop.
[[nodiscard]] Execution performOperator(ObjRef ex, int32_t number);
// The standard operators that neither run code nor make anything (pop, exch, dup, get and put on
// arrays, get from a dictionary and put into one of its entries, integer arithmetic, comparison
// and logic), done on the operand stack in place, in the run given, when their operands are of the
// usual kinds: true when done, false with nothing changed otherwise (performOperator then does
// them).
bool performInPlace(InterpreterRun& run, ObjRef operands, int32_t number);
// put (28, which performInPlace does too) and def (23) of a value for a dictionary's existing
// entry, done in place as performInPlace does its operators, in the executive's run: true when
// done, false with nothing changed otherwise.
bool storeInPlace(ObjRef ex, InterpreterRun& run, ObjRef operands, int32_t number);
// The operators performInPlace may do: pop, exch, dup, get, put, eq, ne, ge, gt, le, lt, add, mul,
// sub, and, or, xor.
inline constexpr bool mayPerformInPlace(int32_t number) {
    constexpr uint64_t low = (1ull << 0) | (1ull << 1) | (1ull << 2) | (1ull << 25) | (1ull << 28) | (1ull << 36) |
                             (1ull << 37) | (0xFull << 39) | (1ull << 50) | (1ull << 54) | (1ull << 55);
    constexpr uint64_t high = (1ull << (104 - 64)) | (1ull << (105 - 64)) | (1ull << (106 - 64));
    return number >= 0 && number < 128 && (((number < 64 ? low : high) >> (number & 63)) & 1) != 0;
}
void defineOperator(const char* name, SelectorValue selector, ClassId executiveClass, int16_t number);

// ---- Operands ----

// Holds the reference a pop hands over and gives it back when the scope ends. (A Retained would
// count it a second time and keep the operand alive for ever.)
class Popped {
public:
    explicit Popped(ObjRef h) : fHandle(h) {}
    ~Popped() { release(fHandle); }
    Popped(const Popped&) = delete;
    Popped& operator=(const Popped&) = delete;
    ObjRef get() const { return fHandle; }
    explicit operator bool() const { return fHandle != kNullObject; }

private:
    ObjRef fHandle;
};

void executivePush(ObjRef ex, ObjRef object);
// The top operand, retained for the caller (hold it in a Popped, which gives that count back).
ObjRef executivePop(ObjRef ex);
// As executivePop when the top operand is of the class or a subclass; else 1003, stack unchanged.
ObjRef executivePopTyped(ObjRef ex, ClassId id);
int32_t executivePopInteger(ObjRef ex);
Fixed executivePopFixed(ObjRef ex);
double executivePopReal(ObjRef ex);
bool executivePopBoolean(ObjRef ex);
// The string's text cut to capacity - 1 characters.
void executivePopString(ObjRef ex, char* buffer, int32_t capacity);
void executivePushInteger(ObjRef ex, int32_t value);
void executivePushReal(ObjRef ex, double value);
void executivePushFixed(ObjRef ex, Fixed value);
void executivePushBoolean(ObjRef ex, bool flag);
void executivePushString(ObjRef ex, const char* text);

ObjRef operandAt(ObjRef ex, int32_t depth);
int32_t operandCount(ObjRef ex);
void dropOperands(ObjRef ex, int32_t n);
// Operands above the topmost mark; 1007 when there is none.
int32_t countToMark(ObjRef ex);
// Replaces the operands above the topmost mark and the mark by a new array of the class
// (SharedArray or XProc) holding them, the deepest first.
void collectToMark(ObjRef ex, ClassId id);
void setCurrentInput(ObjRef ex, ObjRef stream);
// Lists a dictionary, array or procedure that an operator made (and someone holds now) in the
// executive's run, for the collection of reference cycles when the run ends.
void listMadeContainer(ObjRef ex, ObjRef container);

// ---- Run-wide state and limits ----

// Starts the step, memory and nesting counts of the run afresh; without a run, the loose run's.
void resetRunLimits(InterpreterRun& run);
void resetRunLimits();
// Counts steps against the run's budget (1012 past it) and polls for a cancel every 4096 steps.
void chargeSteps(ObjRef ex, int64_t steps);
// The memory bound of a run: the string and array storage it added, and its dictionary entries
// (16 bytes each, counted by chargeMemory). reserveMemory raises -108 when bytes more would pass
// the run's memory budget.
void chargeMemory(ObjRef ex, int64_t bytes);
void reserveMemory(ObjRef ex, int64_t bytes);
// Raises 1001 when depth exceeds kMaxNesting.
void checkNesting(int32_t depth);
// The Courier font dictionary of the newest executive (retained while it is the default).
ObjRef defaultFontDictionary();
// The literal names made at start-up.
ObjRef literalFontDirectory();
ObjRef literalMyFontName();

// A dictionary store inside a failure frame: a failure is answered, not raised.
bool defineValueProtected(ObjRef dict, ObjRef key, ObjRef value);
bool defineIntegerProtected(ObjRef dict, ObjRef key, int32_t value);

void initXecutiveClass(SelectorValue, ClassId);
