// Where the tests and benchmarks find the source tree and the built program. The paths are
// compiled into one file only, so that every other test and benchmark file compiles to the same
// object whichever folder the tree is checked out in (and the compiler cache serves them all).
#pragma once

const char* fontdeskSourceDir();
const char* fontdeskProgram();

#define FONTDESK_SOURCE_DIR (fontdeskSourceDir())
#define FONTDESK_PROGRAM (fontdeskProgram())
