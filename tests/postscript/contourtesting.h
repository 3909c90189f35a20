// Outlines of read fonts as lists of contours, for the tests that compare them with FreeType's or
// a fixture's points: each contour in the program's direction (the reader reverses outlines),
// character references flattened.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "geometry/math/transformrecord.h"
#include "geometry/paths/comppath.h"
#include "geometry/paths/pathbase.h"
#include "runtime/containers/array.h"
#include "runtime/core/fixed.h"

namespace contourtesting {

// Turns an outline into plain lists of points that tests can compare or print. collectContours
// walks the outline's members, going into referenced characters with a running offset, and takes
// each contour's points from curvePoints, turning their order round. The on field is 1 for a node
// and 0 for a curve control. describe makes the result readable in failure messages.
struct Point {
    double x, y;
    int on;
};
using Contour = std::vector<Point>;

// A contour's nodes and curve controls in stored order (the controls lying on their nodes left out).
inline std::vector<PointRecord> curvePoints(ObjRef contour) {
    std::vector<PointRecord> points;
    for (int32_t k = 0; k < send(sel::GenericPath::PointCount, contour); ++k) {
        PointRecord r;
        send(sel::PointList::GetPoint, contour, k, &r);
        if (r.kind == kPointNode || r.kind == kPointCubic) points.push_back(r);
    }
    return points;
}

// Contours are appended to out, which is not cleared, in member order with a reference's contours
// in its place. The offsets dx and dy add up through nested references.
inline void collectContours(ObjRef outline, double dx, double dy, int depth, std::vector<Contour>& out) {
    const ObjRef members = compositeMembers(outline);
    for (int32_t i = 0; members != kNullObject && i < arrayCount(members); ++i) {
        ObjRef m = kNullObject;
        getObjectRef(members, i, &m);
        if (m == kNullObject) continue;
        if (isKindOf(m, cls::CharCompPath)) {
            const ObjRef target = send(sel::CharCompPath::ReferencedCharacter, m);
            // Starting from depth 0, references are followed five levels down and then dropped, so
            // characters that refer to each other can't recurse without end.
            if (target == kNullObject || depth > 4) continue;
            TransformRecord t[2];
            send(sel::CharCompPath::GetTransforms, m, &t[0], &t[1]);
            // Only the translation of the first transform is carried into the referenced outline.
            collectContours(characterOutline(target), dx + t[0].valueAt(kCoefTx), dy + t[0].valueAt(kCoefTy), depth + 1,
                            out);
            continue;
        }
        const std::vector<PointRecord> points = curvePoints(m);
        // Besides skipping the contour, this protects the loop below, where size() - 1 on an empty
        // vector would wrap to a huge index.
        if (points.empty()) continue;
        Contour c;
        const auto add = [&](const PointRecord& r) {
            c.push_back({fixedToDouble(r.x) + dx, fixedToDouble(r.y) + dy, r.kind == kPointNode ? 1 : 0});
        };
        add(points[0]);
        // The first point stays first and the rest run backwards: 0 1 2 3 becomes 0 3 2 1.
        for (size_t k = points.size() - 1; k >= 1; --k) add(points[k]);
        out.push_back(c);
    }
}

// Controls get a trailing c, as in "[ 0,0 10,5c ]". The stream's default six significant digits
// round the text, so 1234.5678 shows as 1234.57.
inline std::string describe(const std::vector<Contour>& contours) {
    std::ostringstream text;
    for (const Contour& c : contours) {
        text << "[";
        for (const Point& p : c) text << " " << p.x << "," << p.y << (p.on ? "" : "c");
        text << " ]";
    }
    return text.str();
}

// A file that can't be opened gives an empty string, the same as an empty file.
inline std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace contourtesting
