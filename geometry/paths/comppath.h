// Composite paths: CompPath, a list of member paths (contours, character references and nested
// composites), and CharCompPath, a reference that draws another character of the same font by
// code through its own transform; and the reference check of whole outlines (the consistency
// pass built on it is editing/pointconstraints.h).
//
// Nodes of a composite are numbered across its members in list order, nested composites entered;
// references have no nodes. Walks hand the member's visit to the caller with the composite as the
// path and composite-wide indices; a NodeVisit's position stays the member's own.
//
// Data of a CompPath: the path fields, then its member list (a counted MListExt, offset 12). Data
// of a CharCompPath: the path fields, then a counted Xform (12), the font (16, not counted) and
// the character code (20).
//
// Objects are shared by id, so a damaged or crafted outline can reach itself through references
// or nested composites. Every operation that descends into members counts its depth along the
// chain of ancestors (kCompositeDepthLimit), raising 11202 with value 0 past it, and the reference
// check finds every cycle and raises 11202 before anything is split.
#pragma once
#include <cstdint>

#include "geometry/math/bezier.h"
#include "geometry/paths/pathbase.h"
#include "geometry/selectors.h"

inline constexpr int32_t kCompositeDepthLimit = 32;

inline constexpr uint32_t kCompMembersOffset = 12;
inline constexpr uint32_t kRefXformOffset = 12;
inline constexpr uint32_t kRefFontOffset = 16;
inline constexpr uint32_t kRefCodeOffset = 20;

// Filled by CompPath::FindMemberForNode.
struct MemberLocator {
    int32_t localIndex;      // the composite-wide index on entry, the member's own on return
    int32_t memberNumber;    // members passed
    int32_t memberCount;     // members of the composite asked
    int32_t lastNodeCount;   // node count of the last member examined
    ObjRef member;           // the member holding the node, or null
    NodePoints points;       // the node's points when a member holds it
};

// Counters of tallyMemberKinds.
struct MemberCensus {
    uint16_t composites;
    uint16_t selectedComposites;
    uint16_t openContours;
    uint16_t closedContours;
    uint16_t closedWithSelection;
};

// The members of any composite (for a reference, the referenced outline's members, or the shared
// empty list).
inline ObjRef compositeMembers(ObjRef composite) {
    if (composite == kNullObject || !isKindOf(composite, cls::GenericCompPath)) return kNullObject;
    return send(sel::GenericCompPath::Members, composite);
}
// The immutable empty member list of references to missing characters.
ObjRef sharedEmptyMemberList();

inline void findMemberForNode(ObjRef composite, int32_t node, MemberLocator& locator) {
    send(sel::CompPath::FindMemberForNode, composite, node, &locator);
}

// Holds one level of descent into members; raises 11202 (value 0) past kCompositeDepthLimit.
class CompositeDescent {
public:
    CompositeDescent();
    ~CompositeDescent();
    CompositeDescent(const CompositeDescent&) = delete;
    CompositeDescent& operator=(const CompositeDescent&) = delete;
    // False when the limit was passed (and no failure frame took the raise).
    bool ok() const { return fEntered; }
    // True when one more level would pass the limit: walks that treat a too-deep member as
    // missing ask this instead of raising.
    static bool atLimit();

private:
    bool fEntered;
};

// ---- Outline passes ----

// With a font, every reference among the members (nested composites searched) is linked to it.
// Then the members are walked: a composite whose member list is already being walked by an
// ancestor raises 11202 (value 0), and a reference to a missing character is removed from its
// list. Nothing happens unless path is a CompPath.
void checkCompositeReferences(ObjRef path, ObjRef font);
void checkCharacterCompositeRefs(ObjRef character);
// True when the reference (a CharCompPath) leads, through the outline it names and the references
// in it, back to that outline: its code closes a loop. CharCompPath::SetCharacterCode refuses such
// a code (11202, value the code).
bool referenceClosesLoop(ObjRef reference);
// True when the outline's members lead back to its own member list through references. Reads
// only: nothing is linked or removed.
bool outlineHasReferenceLoop(ObjRef path);
// Sets a reference's code without the loop check, for renumbering a whole font, whose every
// character is checked after all its references have their new codes.
void renumberReference(ObjRef reference, int32_t code);
// Counts a member into the census.
void tallyMemberKinds(ObjRef member, MemberCensus& census);
// Counts every path member of the list into the census.
void takeMemberCensus(ObjRef list, MemberCensus& census);
// The first node pass of the consistency pass (pointconstraints.h): a node without a smooth, tangent or corner bit
// gets the kind its handles and neighbours show.
bool classifyNode(NodeVisit* visit, void* data);
// The class bit classifyNode gives a node of the points (incoming control, node, outgoing
// control): smooth, tangent or corner. neighbour(delta, out) puts the node record of the
// neighbour before (-1) or after (1) in out and answers false when there is none; it is asked
// only when the node's own controls leave the class open.
template <class Neighbour>
uint16_t nodeClassBit(const PointRecord* points, Neighbour&& neighbour) {
    const PointRecord& in = points[0];
    const PointRecord& node = points[1];
    const PointRecord& out = points[2];
    const bool inOnNode = samePosition(in, node);
    const bool outOnNode = samePosition(out, node);
    if (!inOnNode && !outOnNode && isSmoothJoin(in.x, in.y, node.x, node.y, out.x, out.y)) return kPointSmooth;
    PointRecord other;
    // Tangent when both joins are smooth, or one is and the other side's control lies on the node;
    // the after-side join is tested only when it can decide.
    const bool a = neighbour(-1, other) && isSmoothJoin(out.x, out.y, node.x, node.y, other.x, other.y);
    if (a && inOnNode) return kPointTangent;
    if (!a && !outOnNode) return kPointCorner;
    const bool b = neighbour(1, other) && isSmoothJoin(in.x, in.y, node.x, node.y, other.x, other.y);
    return b ? kPointTangent : kPointCorner;
}
// forEachNode(path, &classifyNode, nullptr) without a visit per node: the contours of a composite
// are classified from a copy of their records.
void classifyOutlineNodes(ObjRef path);
