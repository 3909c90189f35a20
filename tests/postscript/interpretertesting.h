// Runs PostScript text in a fresh executive and describes its operand stack, for the interpreter's
// tests, the fuzz target and the benchmarks.
#pragma once
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/lexer.h"
#include "postscript/interpreter/numbers.h"
#include "postscript/interpreter/operators.h"
#include "postscript/interpreter/xstack.h"
#include "postscript/selectors.h"
#include "postscript/values.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/nullobject.h"
#include "runtime/io/stream.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace pstest {

inline ObjRef bytesStream(const std::string& bytes) {
    ObjRef s = newHeapStream();
    int32_t count = static_cast<int32_t>(bytes.size());
    streamWrite(s, &count, bytes.data());
    streamSetPosition(s, 0);
    return s;
}

inline std::string heapText(ObjRef heap) {
    std::string text(static_cast<size_t>(streamSize(heap)), '\0');
    streamSetPosition(heap, 0);
    int32_t count = streamSize(heap);
    streamRead(heap, &count, text.data());
    return text;
}

// The errors executeToken swallowed during the last run.
inline std::vector<int32_t>& swallowed() {
    static std::vector<int32_t> codes;
    return codes;
}

inline int32_t recordingToken(PSLexToken* token, void* data) {
    int32_t code = executeToken(token, data);
    if (code != 0) swallowed().push_back(code);
    return code;
}

inline std::string describe(ObjRef v, int depth = 0);

inline std::string describeElements(ObjRef view, int depth) {
    std::string text;
    for (int32_t i = 0; i < sharedLength(view); ++i) {
        if (i) text += ' ';
        text += describe(ObjRef{send(sel::Atom::GetAt, view, i)}, depth + 1);
    }
    return text;
}

// integers as digits, reals always with a point ("2.0"), strings in parentheses, literal names
// with a slash, procedures in braces, arrays in brackets.
inline std::string describe(ObjRef v, int depth) {
    if (v == kNullObject) return "nullref";
    if (depth > 8) return "...";
    char text[300];
    if (isMemberOf(v, cls::XInteger)) return std::to_string(xIntegerValue(v));
    if (isKindOf(v, cls::XNumber)) {
        double d = numberDouble(v);
        std::snprintf(text, sizeof text, "%.6g", d);
        std::string s = text;
        if (s.find_first_of(".en") == std::string::npos) s += ".0";
        return s;
    }
    if (v == nullObject()) return "null";
    if (isKindOf(v, cls::XProc)) return "{" + describeElements(v, depth) + "}";
    if (isKindOf(v, cls::SharedArray)) return "[" + describeElements(v, depth) + "]";
    if (isKindOf(v, cls::SharedString)) {
        std::string s(static_cast<size_t>(sharedLength(v)), '\0');
        for (int32_t i = 0; i < sharedLength(v); ++i)
            s[static_cast<size_t>(i)] = static_cast<char>(send(sel::Atom::CharAt, v, i));
        return "(" + s + ")";
    }
    if (isKindOf(v, cls::OODict)) return "-dict-";
    if (isKindOf(v, cls::MName)) {
        formatValueText(v, false, text);
        return text;
    }
    if (isKindOf(v, cls::MStream)) return "-file-";
    formatValueText(v, true, text);
    return text;
}

// A fresh executive (of the class given) whose console output goes to a heap stream.
class Interpreter {
public:
    explicit Interpreter(ClassId id = cls::Xecutive) : fOutput(newHeapStream()), fExecutive(newExecutive(id)) {
        setConsoleStreams(kNullObject, fOutput.get());
    }
    ~Interpreter() { setConsoleStreams(kNullObject, kNullObject); }

    ObjRef get() const { return fExecutive.get(); }

    // Runs the text; answers the code of a failure that ended the run (0 when none).
    int16_t run(const std::string& text) {
        swallowed().clear();
        Retained input(bytesStream(text + "\n"));
        Failure failure{};
        if (tryWithFailureFrame([&] { runInput(get(), input.get(), &recordingToken); }, &failure)) return 0;
        return failure.code;
    }

    // The operand stack, bottom first, described and separated by blanks.
    std::string stack() const {
        std::string text;
        const int32_t count = operandCount(get());
        for (int32_t depth = count - 1; depth >= 0; --depth) {
            if (!text.empty()) text += ' ';
            text += describe(operandAt(get(), depth));
        }
        return text;
    }

    // The first error swallowed in the last run, 0 when none.
    static int32_t firstError() { return swallowed().empty() ? 0 : swallowed().front(); }

    std::string output() const { return heapText(fOutput.get()); }

private:
    Retained fOutput;
    Retained fExecutive;
};

// The interpreter's step budget set for a scope, and set back after it.
class StepBudgetScope {
public:
    explicit StepBudgetScope(int64_t steps) : fSaved(stepBudget()) { setStepBudget(steps); }
    ~StepBudgetScope() { setStepBudget(fSaved); }
    StepBudgetScope(const StepBudgetScope&) = delete;
    StepBudgetScope& operator=(const StepBudgetScope&) = delete;

private:
    int64_t fSaved;
};

}  // namespace pstest
