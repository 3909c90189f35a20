// The standard operators every executive knows, performed by Xecutive::DoOperator by number, and
// the value printing and console they use.
#pragma once
#include "runtime/core/object.h"

// Registers the standard operators in the class-wide system dictionary.
void defineStandardOperators();

// ---- Printing and the console ----

inline constexpr int32_t kValueTextCapacity = 256;
inline constexpr int32_t kConsoleLineLength = 254;

// The text of one value (at most 255 characters) in a buffer of kValueTextCapacity bytes.
void formatValueText(ObjRef object, bool withSyntax, char* buffer);
// Writes a value to the console output, arrays element by element (steps of the executive's run).
void printValue(ObjRef ex, ObjRef object, bool withSyntax);
// The console streams; null output writes to the process's standard output, null input reads
// its standard input.
void setConsoleStreams(ObjRef input, ObjRef output);
void consoleWrite(const char* text);
// Reads and runs console lines until quit or the end of the input.
void runInteractiveConsole(ObjRef ex);
