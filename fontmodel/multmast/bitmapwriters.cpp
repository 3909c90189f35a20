/*
 * Holds the two hook tables as process-wide objects and hands them out by reference, so an
 * installer can overwrite entries in place. The initial entries do nothing, return null or report
 * false, so they can be called before that.
 */
#include "fontmodel/multmast/bitmapwriters.h"

namespace {

// Process-wide seam, filled at start-up.
BitmapFontWriters gWriters = {
    [](ObjRef, int16_t, const MultmastRecord*) { return kNullObject; },
    [](ObjRef, int32_t, int32_t, int16_t) {},
    [](ObjRef, ObjRef, ObjRef, const char*) {},
    [](ObjRef, ObjRef, ObjRef, const MultmastRecord*, int16_t) {},
    [](ObjRef, const char*) { return false; },
};

// Process-wide seam, filled at start-up.
MultmastSuitcaseWriter gSuitcase = {[](ObjRef, MultmastRecord*) {}};

}  // namespace

BitmapFontWriters& bitmapFontWriters() { return gWriters; }
MultmastSuitcaseWriter& multmastSuitcaseWriter() { return gSuitcase; }
