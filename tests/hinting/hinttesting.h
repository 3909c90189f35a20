// Helpers of the hinting tests: hint records from plain numbers, list contents as text, and
// characters with polygon outlines in a font of em 125.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hinting/model/clusters.h"
#include "hinting/model/hintlists.h"
#include "fontmodel/model/tagged.h"
#include "hinting/model/hintset.h"
#include "runtime/containers/array.h"
#include "tests/fontmodel/fonttesting.h"

namespace hinttesting {

using namespace fonttesting;

inline HintRecord stem(double e1, double e2, uint16_t flags = kHintEdgesY) {
    HintRecord r;
    r.flags = flags;
    r.e[0] = U(e1);
    r.e[1] = U(e2);
    return r;
}

inline HintRecord serif(double s1, double s2, double f1, double f2, uint16_t flags = kHintEdgesY) {
    HintRecord r = stem(s1, s2, flags);
    r.e[2] = U(f1);
    r.e[3] = U(f2);
    return r;
}

inline HintRecord diagonal(std::initializer_list<double> points) {
    HintRecord r;
    int k = 0;
    for (double v : points) r.e[k++] = U(v);
    return r;
}

// "e1 e2" of each record (as many edges as the list has), records separated by " | ".
inline std::string listText(ObjRef list) {
    if (list == kNullObject) return "null";
    std::string out;
    HintRecord r;
    for (int32_t i = 0; i < arrayCount(list); ++i) {
        getHint(list, i, r);
        if (i) out += " | ";
        for (int32_t k = 0; k < hintEdgeCount(list); ++k) out += (k ? " " : "") + formatUnits(r.e[k]);
    }
    return out;
}

// An empty hint list of the given class, made directly rather than through the list class.
inline ObjRef newHintList(ClassId id) { return newObject(id, 0); }

// A character of the font whose outline is the closed polygon, in the order given.
inline ObjRef polygonCharacter(ObjRef font, int32_t code, std::initializer_list<std::pair<double, double>> points) {
    ObjRef ch = characterOf(font, code);
    editingtesting::addMember(outlineOf(ch), editingtesting::polygonContour(points));
    return ch;
}

}  // namespace hinttesting
