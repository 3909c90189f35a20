/*
 * Turns values into text, writes them to the console and runs the loop that reads console lines.
 * Each line goes to the lexer, which is given executeToken and the executive to act on what it
 * finds. Output goes through consoleWrite, which, like the line reader, uses a process-wide stream
 * reference or falls back to stdio when that is null.
 */
#include "postscript/interpreter/executive.h"
#include "postscript/selectors.h"
#include "postscript/interpreter/lexer.h"
#include "postscript/interpreter/operators.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sharedview.h"
#include "runtime/io/stream.h"

#include <cstdio>
#include <cstring>

namespace {

// Process-wide, like the host's standard input and output they stand in for.
ObjRef gConsoleInput = kNullObject;
ObjRef gConsoleOutput = kNullObject;

void putText(char* buffer, const char* text) {
    std::snprintf(buffer, static_cast<size_t>(kValueTextCapacity), "%s", text);
}

// An array can contain itself, so the depth, 1 for the outermost value, grows with each level and
// is passed to checkNesting before anything is printed.
void printNested(ObjRef ex, ObjRef object, bool withSyntax, int32_t depth) {
    checkNesting(depth);
    if (isKindOf(object, cls::SharedArray)) {
        const bool procedure = isKindOf(object, cls::XProc);
        consoleWrite(procedure ? "{ " : "[ ");
        const int32_t length = sharedLength(object);
        for (int32_t i = 0; i < length; ++i) {
            chargeSteps(ex, 1);
            Retained element(ObjRef{send(sel::Atom::GetAt, object, i)});
            printNested(ex, element.get(), withSyntax, depth + 1);
        }
        consoleWrite(procedure ? "}\n" : "]\n");
        return;
    }
    char text[kValueTextCapacity];
    formatValueText(object, withSyntax, text);
    consoleWrite(text);
    // Only the syntax form ends a plain value with a newline; closing brackets have one in both
    // forms.
    if (withSyntax) consoleWrite("\n");
}

// One line of at most kConsoleLineLength characters; the rest of a longer line is dropped.
// False at the end of the input with nothing read.
bool readConsoleLine(char* line) {
    int32_t n = 0;
    bool any = false;
    for (;;) {
        int c = 0;
        if (gConsoleInput != kNullObject) {
            uint8_t byte = 0;
            // The count goes in as the bytes wanted and comes back as the bytes read; anything but
            // 1 is taken as the end.
            int32_t count = 1;
            streamRead(gConsoleInput, &count, &byte);
            c = count == 1 ? byte : EOF;
        } else {
            c = std::fgetc(stdin);
        }
        if (c == EOF) break;
        // Set even for a bare newline, so an empty line differs from the end of input. A last line
        // without a newline is also returned.
        any = true;
        if (c == '\n') break;
        if (n < kConsoleLineLength) line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    return any;
}

}  // namespace

void formatValueText(ObjRef object, bool withSyntax, char* buffer) {
    if (object == kNullObject) {
        putText(buffer, "null");
        return;
    }
    // A class's own PrintString takes precedence over the name and string cases below.
    if (implementsSelector(object, cls::Object, sel::Object::PrintString.value)) {
        send(sel::Object::PrintString, object, withSyntax ? 1 : 0, buffer, kValueTextCapacity);
        return;
    }
    if (isKindOf(object, cls::MName)) {
        // The name's text, cut to fit with the slash.
        const int32_t room = withSyntax ? kValueTextCapacity - 2 : kValueTextCapacity - 1;
        int32_t n = mstringLength(object);
        if (n > room) n = room;
        char* out = buffer;
        if (withSyntax) *out++ = '/';
        std::memcpy(out, derefObject(object) + kMStringTextOffset, static_cast<size_t>(n));
        out[n] = '\0';
        return;
    }
    if (isKindOf(object, cls::SharedString) || isKindOf(object, cls::MString)) {
        send(sel::Atom::GetCString, object, buffer, kValueTextCapacity);
        return;
    }
    putText(buffer, withSyntax ? "-???\?-" : "--nostringval--");
}

void printValue(ObjRef ex, ObjRef object, bool withSyntax) { printNested(ex, object, withSyntax, 1); }

// The references are stored without being retained, so the caller must keep both streams alive
// while they are set.
void setConsoleStreams(ObjRef input, ObjRef output) {
    gConsoleInput = input;
    gConsoleOutput = output;
}

void consoleWrite(const char* text) {
    const auto n = static_cast<int32_t>(std::strlen(text));
    if (gConsoleOutput == kNullObject) {
        std::fwrite(text, 1, static_cast<size_t>(n), stdout);
        return;
    }
    int32_t count = n;
    streamWrite(gConsoleOutput, &count, text);
}

void runInteractiveConsole(ObjRef ex) {
    InterpreterRun run;
    ExecutiveRun bound(ex, run);
    setExecutiveRunning(ex, true);
    Retained lexer(newPSLex());
    ObjRef self = ex;
    // Room for 254 characters, the newline put back below and the zero byte.
    char line[kConsoleLineLength + 2];
    while (executiveRunning(ex)) {
        consoleWrite("\nVorla>");
        psLexReset(lexer.get(), &executeToken, &self);
        if (!readConsoleLine(line)) break;  // the input ended
        const auto n = std::strlen(line);
        // The reader drops the newline; the lexer needs it as the white space that ends the last
        // token.
        line[n] = '\n';
        line[n + 1] = '\0';
        // The limits start again for each line, so one long session does not use them up.
        resetRunLimits(run);
        psLexWrite(lexer.get(), line, static_cast<int32_t>(n + 1));
    }
    setExecutiveRunning(ex, false);
}
