#include "outlineops/operations/contourops.h"

void joinOpenPaths(ObjRef, Fixed, bool, bool) {}
bool knifeCutPath(ObjRef, ObjRef, Fixed) { return false; }
void mergeOverlappingContours(ObjRef, bool) {}
