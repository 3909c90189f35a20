/*
 * Returns two path macros that the build must define, as the header doesn't.
 */
#include "tests/support/sourcedir.h"

const char* fontdeskSourceDir() { return FONTDESK_SOURCE_DIR_PATH; }
const char* fontdeskProgram() { return FONTDESK_PROGRAM_PATH; }
