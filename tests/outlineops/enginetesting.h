// Shared helpers of the path engine tests: sets built from points, their contours as text, and
// a fixture that gives all engine memory back after each test.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "outlineops/engine/loading.h"
#include "outlineops/engine/pathset.h"
#include "runtime/core/failure.h"
#include "tests/support/fixedtesting.h"

namespace enginetesting {
using fixedtesting::U;
using fixedtesting::units;

inline bool failsWith(int16_t code, auto call) {
    Failure failure{};
    return !tryWithFailureFrame(call, &failure) && failure.code == code;
}

// A closed polygon in units.
inline void addPolygon(PathSet* set, std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (auto [x, y] : points) {
        if (first) beginPathSetContour(set, U(x), U(y));
        else addPathSetLine(set, U(x), U(y));
        first = false;
    }
    closePathSetContour(set);
}

// An axis-aligned rectangle, clockwise (interior on the right) or counter-clockwise.
inline void addRect(PathSet* set, double x0, double y0, double x1, double y1, bool clockwise = true) {
    if (clockwise) addPolygon(set, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
    else addPolygon(set, {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

inline std::string num(Fixed v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", units(v));
    return b;
}

// A contour as "x,y x,y ..." (end points, start record first); curves as "[c1 c2] x,y".
inline std::string contourText(const PathSetContour* c) {
    std::string s;
    const PathSetSegment* prev = nullptr;
    for (const PathSetSegment* r = firstSegment(c); r; prev = r, r = nextSegment(r)) {
        if (!s.empty()) s += ' ';
        const bool line = prev == nullptr || (r->c1x == r->x && r->c1y == r->y && r->c2x == r->x && r->c2y == r->y);
        if (!line)
            s += "[" + num(r->c1x) + "," + num(r->c1y) + " " + num(r->c2x) + "," + num(r->c2y) + "] ";
        s += num(r->x) + "," + num(r->y);
    }
    return s;
}

// Signed area (units squared) of a contour through its end points: positive runs clockwise.
inline double area(const PathSetContour* c) {
    double sum = 0;
    const PathSetSegment* prev = firstSegment(c);
    for (const PathSetSegment* s = nextSegment(prev); s; prev = s, s = nextSegment(s))
        sum += units(prev->x) * units(s->y) - units(s->x) * units(prev->y);
    return -sum / 2;
}

// Contours from the oldest to the newest.
inline std::vector<PathSetContour*> contoursOldestFirst(const PathSet* set) {
    std::vector<PathSetContour*> out;
    for (PathSetContour* c = firstContour(set); c; c = nextContour(c)) out.insert(out.begin(), c);
    return out;
}

// Gives every engine block back after each test, as the commands do.
class EngineTest : public ::testing::Test {
protected:
    void TearDown() override {
        freeAllPathSets();
        EXPECT_EQ(engineChunkCount(), 0);
    }
};

}  // namespace enginetesting
