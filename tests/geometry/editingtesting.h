// Builders shared by the outline editing tests: contours given node by node with handles and
// flags, outlines of members, a font of tagged dictionaries for character references, and the
// node records read back as text.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geometry/paths/charlookup.h"
#include "geometry/paths/comppath.h"
#include "pathtesting.h"
#include "runtime/containers/tagdict.h"
#include "geometry/selectors.h"

namespace editingtesting {

using pathtesting::formatUnits;
using pathtesting::U;

// One node: its point, its handles as offsets from it, and the flags of the three records.
struct NodeDesc {
    double x, y;
    double inDx = 0, inDy = 0;
    double outDx = 0, outDy = 0;
    uint16_t flags = 0;     // the node's flags word
    uint16_t inFlags = 0;   // the incoming handle's
    uint16_t outFlags = 0;  // the outgoing handle's
};

inline void fillNode(NodePoints& out, const NodeDesc& s) {
    out[0] = makePoint(U(s.x + s.inDx), U(s.y + s.inDy), kPointCubic);
    out[1] = makePoint(U(s.x), U(s.y), kPointNode);
    out[2] = makePoint(U(s.x + s.outDx), U(s.y + s.outDy), kPointCubic);
    out[0].flags = s.inFlags;
    out[1].flags = s.flags;
    out[2].flags = s.outFlags;
}

// A canonical CubicPath with the nodes in order (count 0: the caller owns it).
inline ObjRef contour(const std::vector<NodeDesc>& nodes, bool closed) {
    ObjRef path = sendClass(sel::Object::New, cls::CubicPath);
    bool first = true;
    for (const NodeDesc& n : nodes) {
        if (first) send(sel::PointArray::AddCornerPoint, path, U(n.x), U(n.y));
        else send(sel::PointArray::AddLineTo, path, U(n.x), U(n.y));
        first = false;
    }
    send(sel::GenericPath::SetClosed, path, closed);
    send(sel::GenericPath::Normalize, path);
    for (size_t k = 0; k < nodes.size(); ++k) {
        NodePoints points;
        fillNode(points, nodes[k]);
        setNodePoints(path, static_cast<int32_t>(k), points);
    }
    return path;
}

// A closed contour of corner nodes with straight sides.
inline ObjRef polygonContour(std::initializer_list<std::pair<double, double>> points, uint16_t flags = 0) {
    std::vector<NodeDesc> nodes;
    for (auto [x, y] : points) nodes.push_back({x, y, 0, 0, 0, 0, flags});
    return contour(nodes, true);
}

inline ObjRef newOutline() { return sendClass(sel::Object::New, cls::CompPath); }
inline ObjRef membersOf(ObjRef outline) { return compositeMembers(outline); }
// Appends the member (the list retains it).
inline void addMember(ObjRef outline, ObjRef member) { send(sel::Atom::Append, membersOf(outline), member); }
inline ObjRef memberOf(ObjRef outline, int32_t i) { return ObjRef{send(sel::Array::ElementAt, membersOf(outline), i)}; }

inline std::string pointText(const PointRecord& r) { return formatUnits(r.x) + "," + formatUnits(r.y); }
// "in | node | out" of node k.
inline std::string nodeText(ObjRef path, int32_t k) {
    NodePoints p;
    getNodePoints(path, k, p);
    return pointText(p[0]) + " | " + pointText(p[1]) + " | " + pointText(p[2]);
}
inline std::string nodeText(const NodePoints& p) {
    return pointText(p[0]) + " | " + pointText(p[1]) + " | " + pointText(p[2]);
}
// The node points of a path in order, "x,y x,y ...".
inline std::string nodesText(ObjRef path) {
    std::string all;
    for (int32_t k = 0; k < nodeCount(path); ++k) {
        NodePoints p;
        getNodePoints(path, k, p);
        all += (k ? " " : "") + pointText(p[1]);
    }
    return all;
}

inline bool failsWith(int16_t code, auto call) {
    Failure failure{};
    return !tryWithFailureFrame(call, &failure) && failure.code == code;
}

// A font of tagged dictionaries whose character table (tag 12) maps codes to characters with an
// outline (tag 156), and references to them.
class FontFixture : public ::testing::Test {
protected:
    void SetUp() override {
        font = Retained(sendClass(sel::Object::New, cls::TagDict));
        table = sendClass(sel::Object::New, cls::LODict);
        send(sel::Object::SetObject, font.get(), tag::Characters, 0, table);
    }

    // A new character holding the outline; answers the character.
    ObjRef character(int32_t code, ObjRef outline) {
        ObjRef ch = sendClass(sel::Object::New, cls::TagDict);
        send(sel::Object::SetObject, ch, tag::Outline, 0, outline);
        send(sel::Object::SetObject, ch, tag::OwnerFont, kTagUncounted, font.get());
        send(sel::LODict::SetValueForKey, table, code, ch);
        return ch;
    }

    ObjRef reference(int32_t code, const TransformRecord* matrix = nullptr) {
        return sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), matrix, code);
    }

    Retained font;
    ObjRef table = kNullObject;
};

}  // namespace editingtesting
