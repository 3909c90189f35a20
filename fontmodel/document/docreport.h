// A text report of a font database document: what `fontdesk FILE.zib` prints, and, in full, every
// character's width and outline points, every kerning pair and every guide, so that two processes
// can be compared.
#pragma once
#include <string>

#include "runtime/core/object.h"

std::string describeDocument(ObjRef document, bool full);
