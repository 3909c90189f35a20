// A text report of a font database document: what `fontdesk --report FILE` prints, and, in full,
// the font's units per em, every character's width and outline points (their kinds as words:
// "corner", "curve", "tangent", "off-curve", ...), every kerning pair and every guide, in the
// font's own units (two decimals where fractional), so that two processes can be compared.
#pragma once
#include <string>

#include "runtime/core/object.h"

std::string describeDocument(ObjRef document, bool full);
