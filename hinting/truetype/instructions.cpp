/*
 * Registration hook for the glyph instruction class; its body adds nothing.
 */
#include "runtime/core/object.h"

void registerClass_GlyphInstructions(ClassBuilder&) {}
