// Builders and a recording walker shared by the path tests.
#pragma once
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalk.h"
#include "tests/support/fixedtesting.h"
#include "geometry/selectors.h"

namespace pathtesting {

using fixedtesting::U;
using fixedtesting::units;

inline ObjRef newPath(ClassId id) { return sendClass(sel::Object::New, id); }

// A contour of corner nodes joined by lines, built by appends (building form).
inline ObjRef polygon(std::initializer_list<std::pair<double, double>> points, bool closed, ClassId id = cls::CubicPath) {
    ObjRef path = newPath(id);
    bool first = true;
    for (auto [x, y] : points) {
        if (first) send(sel::PointArray::AddCornerPoint, path, U(x), U(y));
        else send(sel::PointArray::AddLineTo, path, U(x), U(y));
        first = false;
    }
    send(sel::GenericPath::SetClosed, path, closed);
    return path;
}

inline std::string formatUnits(Fixed v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", std::round(units(v) * 1000.0) / 1000.0);
    return buffer;
}

// Records every call as text: "M x y", "L x y", "C x1 y1 x2 y2 x y", "Q cx cy x y", "Z", in units
// rounded to 1/1000.
struct RecordingWalker : PathWalker {
    std::vector<std::string> calls;

    void add(char op, std::initializer_list<Fixed> values) {
        std::string text(1, op);
        for (Fixed v : values) text += " " + formatUnits(v);
        calls.push_back(text);
    }
    std::string joined() const {
        std::string all;
        for (const std::string& c : calls) all += (all.empty() ? "" : " | ") + c;
        return all;
    }
};

inline RecordingWalker& recorder(PathWalker* w) { return *static_cast<RecordingWalker*>(w); }

inline void recordMove(Fixed x, Fixed y, PathWalker* w) {
    recorder(w).add('M', {x, y});
    w->current = FixedPoint{x, y};
}
inline void recordLine(Fixed x, Fixed y, PathWalker* w) {
    recorder(w).add('L', {x, y});
    w->current = FixedPoint{x, y};
}
inline void recordCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    recorder(w).add('C', {c1x, c1y, c2x, c2y, x, y});
    w->current = FixedPoint{x, y};
}
inline void recordQuadratic(Fixed cx, Fixed cy, Fixed x, Fixed y, PathWalker* w) {
    recorder(w).add('Q', {cx, cy, x, y});
    w->current = FixedPoint{x, y};
}
inline void recordClose(PathWalker* w) { recorder(w).add('Z', {}); }

inline void initRecordingWalker(ObjRef path, RecordingWalker& w, const TransformRecord* matrix = nullptr) {
    initPathWalker(path, w, matrix);
    w.move = &recordMove;
    w.line = &recordLine;
    w.curve = &recordCurve;
    w.quadratic = &recordQuadratic;
    w.close = &recordClose;
}

// The walk of a path as text.
inline std::string walkText(ObjRef path, const TransformRecord* matrix = nullptr) {
    RecordingWalker w;
    initRecordingWalker(path, w, matrix);
    iterateSegments(path, w);
    return w.joined();
}

// The records of a point array as "x,y:kind" texts in units.
inline std::string recordsText(ObjRef path) {
    std::string all;
    int32_t n = storedPointCount(path);
    for (int32_t i = 0; i < n; ++i) {
        PointRecord r;
        getPoint(path, i, r);
        all += (i ? " " : "") + formatUnits(r.x) + "," + formatUnits(r.y) + ":" + std::to_string(r.kind);
    }
    return all;
}

inline void makeNode(NodePoints& out, double x, double y, double inDx = 0, double inDy = 0, double outDx = 0,
                     double outDy = 0) {
    out[0] = makePoint(U(x + inDx), U(y + inDy), kPointCubic);
    out[1] = makePoint(U(x), U(y), kPointNode);
    out[2] = makePoint(U(x + outDx), U(y + outDy), kPointCubic);
}

}  // namespace pathtesting
