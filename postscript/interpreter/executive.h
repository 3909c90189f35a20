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
// current input (18), all counted; running flag (22, byte).
//
// One run is active at a time: the procedure depth, the save depth, the error budget, the default
// font dictionary and the limits below are shared by every executive.
//
// Limits of one run (programs are outside input): every executeObject counts one step, and so
// does every element an operator makes, copies or walks; past the step budget the run ends with
// 1012. The progress poll runs every 4096 steps, so a cancel ends the run too. Nesting of
// execution, bind and printing is capped (1001); the memory a run's operators ask for is
// bounded (-108).
#pragma once
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

struct PSLexToken;

inline constexpr uint32_t kXecutiveOperandsOffset = 2;
inline constexpr uint32_t kXecutiveDictionariesOffset = 6;
inline constexpr uint32_t kXecutiveSystemDictOffset = 10;
inline constexpr uint32_t kXecutiveUserDictOffset = 14;
inline constexpr uint32_t kXecutiveInputOffset = 18;
inline constexpr uint32_t kXecutiveRunningOffset = 22;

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

// ---- Running ----

// Runs a whole stream through a new lexer whose tokens go to the callback (executeToken when
// null). The operand stack is cleared first and on failure; the error budget is unlimited
// again when the run ends.
void runInput(ObjRef ex, ObjRef stream, int32_t (*callback)(PSLexToken*, void*) = nullptr);
// The executive's token handler: user data is a pointer to the executive reference.
int32_t executeToken(PSLexToken* token, void* userData);
void executeObject(ObjRef ex, ObjRef object, bool run);
// How an execution ended: normally, or with a `stop` still looking for its `stopped`.
enum class Execution : uint8_t { Completed, Stopped };
// executeObject for the procedures and control operators: a `stop` is answered, not raised.
[[nodiscard]] Execution executeWithin(ObjRef ex, ObjRef object, bool run);
// A stop that a frame caught as a failure (it was raised through code that does not pass
// Execution on) is charged as this many steps: unwinding costs about that much work.
inline constexpr int64_t kCaughtFailureSteps = 128;
// The value of a name (a literal stands for its name) in the dictionary stack; 1004 when none.
// During a run look-ups are remembered (see executive.cpp).
ObjRef lookupName(ObjRef ex, ObjRef name);
// Every store into a dictionary during a run calls this first with its key, so that a remembered
// look-up of the key is asked again.
void forgetLookupOf(ObjRef key);
// Every removal of a dictionary from a dictionary stack calls this: it forgets every remembered
// look-up.
void forgetRememberedLookups();
void doOperator(ObjRef ex, int32_t number);
// doOperator for the dispatch of procedures: the control operators answer a stop.
[[nodiscard]] Execution performOperator(ObjRef ex, int32_t number);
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

// ---- Run-wide state and limits ----

// 0 means unlimited. Each swallowed error counts one; the last one ends the run.
void setErrorBudget(int32_t budget);
int32_t errorBudget();
// Steps one run may take (kDefaultStepBudget unless set).
void setStepBudget(int64_t steps);
int64_t stepBudget();
// Starts the step, memory and nesting counts of a run afresh.
void resetRunLimits();
// Counts steps against the budget (1012 past it) and polls for a cancel every 4096 steps.
void chargeSteps(int64_t steps);
// The memory bound of a run: the string and array storage it added, and its dictionary entries
// (16 bytes each, counted by chargeMemory). reserveMemory raises -108 when bytes more would pass
// kMemoryBudget.
void chargeMemory(int64_t bytes);
void reserveMemory(int64_t bytes);
void setMemoryBudget(int64_t bytes);
int64_t memoryBudget();
// Raises 1001 when depth exceeds kMaxNesting.
void checkNesting(int32_t depth);
int16_t saveDepth();
void setSaveDepth(int16_t depth);
int16_t procedureDepth();
void setProcedureDepth(int16_t depth);
// The Courier font dictionary of the newest executive (retained while it is the default).
ObjRef defaultFontDictionary();
// The literal names made at start-up.
ObjRef literalFontDirectory();
ObjRef literalMyFontName();

// A dictionary store inside a failure frame: a failure is answered, not raised.
bool defineValueProtected(ObjRef dict, ObjRef key, ObjRef value);
bool defineIntegerProtected(ObjRef dict, ObjRef key, int32_t value);

void initXecutiveClass(SelectorValue, ClassId);
