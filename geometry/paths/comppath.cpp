#include "geometry/paths/comppath.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <unordered_set>

#include "geometry/math/bezier.h"
#include "geometry/paths/charlookup.h"
#include "geometry/paths/deepcopy.h"
#include "geometry/math/fixedrect.h"
#include "geometry/paths/pathwalk.h"
#include "runtime/containers/list.h"
#include "geometry/selectors.h"

// ---- Depth of descent ----

namespace {
// Process-wide: the composite descents on the stack, nested walks included, so a loop is caught.
int32_t gDescentDepth = 0;
}

CompositeDescent::CompositeDescent() : fEntered(false) {
    if (gDescentDepth >= kCompositeDepthLimit) {
        raiseError(kErrReferenceLoop, 0);
        return;
    }
    ++gDescentDepth;
    fEntered = true;
}

CompositeDescent::~CompositeDescent() {
    if (fEntered) --gDescentDepth;
}

bool CompositeDescent::atLimit() { return gDescentDepth >= kCompositeDepthLimit; }

namespace {

// ---- Member lists ----

constexpr int32_t kFirstMemberRoom = 4;

// A composite's members are paths. room: slots the storage has room for before it must move.
ObjRef newMemberList(int32_t room = 0) {
    ObjRef list = room > 0 ? newListWithRoom(cls::MListExt, room) : newList(cls::MListExt);
    if (list != kNullObject) writeField<uint16_t>(list, kListMemberClassOffset, static_cast<uint16_t>(cls::GenericPath.value()));
    return list;
}

int32_t memberCount(ObjRef list) { return list == kNullObject ? 0 : send(sel::MList::ObjectCount, list); }
// A composite read from a file may name anything as its list; only a list is used.
ObjRef ownMembers(ObjRef comp) {
    ObjRef list = readField<ObjRef>(comp, kCompMembersOffset);
    return list != kNullObject && isKindOf(list, cls::MList) ? list : kNullObject;
}

// Calls visit(member) for each member through the list's safe walk (members removed meanwhile
// leave holes); a true answer skips the rest and is answered.
template <typename Visit>
bool forEachMember(ObjRef list, Visit&& visit) {
    if (list == kNullObject) return false;
    struct Context {
        std::remove_reference_t<Visit>* visit;
        bool stopped;
    } context{&visit, false};
    send(sel::MList::ForEachObject, list,
         [](ObjRef member, void* data, ObjRef, int32_t) -> int32_t {
             Context& c = *static_cast<Context*>(data);
             if (!c.stopped && member != kNullObject && isKindOf(member, cls::GenericPath)) c.stopped = (*c.visit)(member);
             return 0;
         },
         static_cast<void*>(&context));
    return context.stopped;
}

// forEachMember one level down from a composite (its own members, or a reference's).
template <typename Visit>
bool descend(ObjRef composite, Visit&& visit) {
    CompositeDescent level;
    if (!level.ok()) return false;
    return forEachMember(compositeMembers(composite), visit);
}

bool implements(ObjRef object, ClassId ancestor, SelectorValue selector) {
    return implementsSelector(object, ancestor, selector);
}

bool hasNodes(ObjRef member) { return implements(member, cls::GenericPath, sel::GenericPath::NodeCount.value); }

// ---- GenericCompPath ----

bool compContainsPath(SelectorValue, ObjRef self, ObjRef path) {
    return descend(self, [&](ObjRef m) { return send(sel::GenericPath::ContainsPath, m, path); });
}

int32_t compPointCount(SelectorValue, ObjRef self) {
    int64_t total = 0;
    descend(self, [&](ObjRef m) {
        total += send(sel::GenericPath::PointCount, m);
        return false;
    });
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

bool compIsClosed(SelectorValue, ObjRef self) {
    return !descend(self, [&](ObjRef m) { return !send(sel::GenericPath::IsClosed, m); });
}

// ---- CompPath: creation and lifetime ----

ObjRef compNew(SelectorValue, ClassId classId) {
    NewObject comp(newObject(classId, 0));
    if (!comp) return kNullObject;
    // Room for the first members, which a new outline nearly always gets.
    ObjRef list = newMemberList(kFirstMemberRoom);
    if (list == kNullObject) return kNullObject;
    writeField<ObjRef>(comp.get(), kCompMembersOffset, retain(list));
    return comp.take();
}

ObjRef compCopy(SelectorValue selector, ObjRef self) {
    CompositeDescent level;
    if (!level.ok()) return kNullObject;
    ObjRef list = ownMembers(self);
    NewObject members(list != kNullObject ? deepCopyArray(list) : newMemberList());
    if (!members) return kNullObject;
    ObjRef copy = objectCopy(selector, self);
    if (copy == kNullObject) return kNullObject;
    writeField<ObjRef>(copy, kCompMembersOffset, retain(members.take()));
    return copy;
}

void compFree(SelectorValue selector, ObjRef self) {
    ObjRef list = readField<ObjRef>(self, kCompMembersOffset);
    writeField<ObjRef>(self, kCompMembersOffset, kNullObject);
    release(list);
    objectFree(selector, self);
}

// ---- CompPath: forwarding to every member ----

void compTransform(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    descend(self, [&](ObjRef m) {
        send(sel::Atom::Transform, m, matrix);
        return false;
    });
}

void compNormalize(SelectorValue, ObjRef self) {
    descend(self, [&](ObjRef m) {
        if (implements(m, cls::GenericPath, sel::GenericPath::Normalize.value)) send(sel::GenericPath::Normalize, m);
        return false;
    });
}

int32_t compNodeCount(SelectorValue, ObjRef self) {
    int64_t total = 0;
    descend(self, [&](ObjRef m) {
        if (hasNodes(m)) total += nodeCount(m);
        return false;
    });
    return static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
}

void compIterateSegments(SelectorValue, ObjRef self, PathWalker* walker) {
    descend(self, [&](ObjRef m) {
        send(sel::GenericPath::IterateSegments, m, walker);
        return false;
    });
}

void compReverseDirection(SelectorValue, ObjRef self) {
    descend(self, [&](ObjRef m) {
        send(sel::GenericPath::ReverseDirection, m);
        return false;
    });
}

void compReversePath(SelectorValue, ObjRef self) {
    descend(self, [&](ObjRef m) {
        send(sel::GenericPath::ReversePath, m);
        return false;
    });
}

// ---- CompPath: locating a node ----

bool locateIn(ObjRef list, MemberLocator& locator) {
    CompositeDescent level;
    if (!level.ok()) return false;
    return forEachMember(list, [&](ObjRef m) {
        if (isKindOf(m, cls::CompPath)) return locateIn(ownMembers(m), locator);
        if (!hasNodes(m)) {
            ++locator.memberNumber;
            return false;
        }
        int32_t n = nodeCount(m);
        locator.lastNodeCount = n;
        if (n > locator.localIndex) {
            locator.member = m;
            return true;
        }
        locator.localIndex -= n;
        ++locator.memberNumber;
        return false;
    });
}

// Fills the locator; answers whether a member holds node k (its points are then read).
bool locateNode(ObjRef self, int32_t k, MemberLocator& locator) {
    locator = MemberLocator{};
    locator.localIndex = k;
    locator.memberCount = memberCount(ownMembers(self));
    if (k < 0 || !locateIn(ownMembers(self), locator)) {
        locator.member = kNullObject;
        return false;
    }
    getNodePoints(locator.member, locator.localIndex, locator.points);
    return true;
}

void compFindMemberForNode(SelectorValue, ObjRef self, int32_t k, MemberLocator* out) {
    locateNode(self, k, *out);
}

void compRemoveNode(SelectorValue, ObjRef self, int32_t k) {
    MemberLocator at;
    if (locateNode(self, k, at)) send(sel::GenericPath::RemoveNode, at.member, at.localIndex);
}

void compGetNodePoints(SelectorValue, ObjRef self, int32_t k, PointRecord* out) {
    MemberLocator at;
    if (!locateNode(self, k, at)) return;
    for (int i = 0; i < 3; ++i) out[i] = at.points[i];
}

void compSetNodePoints(SelectorValue, ObjRef self, int32_t k, const PointRecord* points) {
    MemberLocator at;
    if (locateNode(self, k, at)) send(sel::GenericPath::SetNodePoints, at.member, at.localIndex, points);
}

int32_t compInsertNodeAt(SelectorValue, ObjRef self, int32_t k, bool before, const PointRecord* points) {
    MemberLocator at;
    if (!locateNode(self, k, at)) return 0;
    int32_t result = send(sel::GenericPath::InsertNodeAt, at.member, at.localIndex, before, points);
    return result - at.localIndex + k;
}

// Neighbours stay within the member's contour.
int32_t compNeighbourNode(SelectorValue, ObjRef self, int32_t k, int32_t delta, PointRecord* out) {
    MemberLocator at;
    if (!locateNode(self, k, at)) return -1;
    int32_t result = send(sel::GenericPath::NeighbourNode, at.member, at.localIndex, delta, out);
    return result == -1 ? -1 : result - at.localIndex + k;
}

// Wraps over all the composite's nodes.
int32_t compWrappedNode(SelectorValue, ObjRef self, int32_t k, int32_t delta, PointRecord* out) {
    int32_t count = nodeCount(self);
    if (count == 0) return -1;
    int64_t j = (int64_t{k} + delta) % count;
    if (j < 0) j += count;
    if (out) send(sel::GenericPath::GetNodePoints, self, static_cast<int32_t>(j), out);
    return static_cast<int32_t>(j);
}

// ---- CompPath: member walks ----

enum class WalkKind { Nodes, Segments, Resumable };

struct MemberWalk {
    NodeVisitFn onNode;
    SegmentVisitFn onSegment;
    void* data;
    ObjRef composite;
    int32_t offset;
    WalkKind kind;
    SegmentResume* resume;
};

// What a member's resumable walk gets as its resume record: a copy of the caller's head, and the
// walk it belongs to.
struct ResumeAdapter {
    SegmentResume head;
    MemberWalk* walk;
};
static_assert(offsetof(ResumeAdapter, head) == 0);

bool nodeAdapter(NodeVisit* visitData, void* data) {
    MemberWalk& walk = *static_cast<MemberWalk*>(data);
    NodeVisit& v = *visitData;
    ObjRef path = v.path;
    v.path = walk.composite;
    v.index += walk.offset;
    bool stop = walk.onNode(visitData, walk.data);
    v.path = path;
    v.index -= walk.offset;
    return stop;
}

bool segmentVisitAdapter(SegmentVisit* visitData, MemberWalk& walk, void* callerData) {
    SegmentVisit& v = *visitData;
    ObjRef path = v.path;
    v.path = walk.composite;
    if (v.currentIndex != -1) v.currentIndex += walk.offset;
    if (v.nextIndex != -1) v.nextIndex += walk.offset;
    bool stop = walk.onSegment(visitData, callerData);
    v.path = path;
    if (v.currentIndex != -1) v.currentIndex -= walk.offset;
    if (v.nextIndex != -1) v.nextIndex -= walk.offset;
    return stop;
}

bool segmentAdapter(SegmentVisit* visitData, void* data) {
    MemberWalk& walk = *static_cast<MemberWalk*>(data);
    return segmentVisitAdapter(visitData, walk, walk.data);
}

bool resumeAdapter(SegmentVisit* visitData, void* data) {
    MemberWalk& walk = *static_cast<ResumeAdapter*>(data)->walk;
    return segmentVisitAdapter(visitData, walk, walk.resume);
}

bool walkMembers(ObjRef list, MemberWalk& walk) {
    CompositeDescent level;
    if (!level.ok()) return false;
    return forEachMember(list, [&](ObjRef m) {
        if (isKindOf(m, cls::CompPath)) return walkMembers(ownMembers(m), walk);
        if (!hasNodes(m)) return false;
        bool stopped = false;
        switch (walk.kind) {
        case WalkKind::Nodes:
            stopped = forEachNode(m, &nodeAdapter, &walk);
            break;
        case WalkKind::Segments:
            stopped = forEachSegment(m, &segmentAdapter, &walk);
            break;
        case WalkKind::Resumable: {
            // A pending resume skips the members before the one it names.
            if (walk.resume && walk.resume->resume && walk.resume->path != m) break;
            ResumeAdapter adapter{walk.resume ? *walk.resume : SegmentResume{}, &walk};
            if (walk.resume) walk.resume->resume = 0;
            stopped = walkSegmentsFrom(m, &resumeAdapter, &adapter.head);
            break;
        }
        }
        walk.offset += nodeCount(m);
        return stopped;
    });
}

bool compForEachNode(SelectorValue, ObjRef self, NodeVisitFn callback, void* data) {
    MemberWalk walk{callback, nullptr, data, self, 0, WalkKind::Nodes, nullptr};
    return walkMembers(ownMembers(self), walk);
}

bool compForEachSegment(SelectorValue, ObjRef self, SegmentVisitFn callback, void* data) {
    MemberWalk walk{nullptr, callback, data, self, 0, WalkKind::Segments, nullptr};
    return walkMembers(ownMembers(self), walk);
}

bool compWalkSegmentsFrom(SelectorValue, ObjRef self, SegmentVisitFn callback, SegmentResume* resume) {
    MemberWalk walk{nullptr, callback, resume, self, 0, WalkKind::Resumable, resume};
    return walkMembers(ownMembers(self), walk);
}

// ---- CompPath: conversion ----

// A new composite of the converted members; a CubicPath converts to itself and is shared.
ObjRef convertMembers(ObjRef self, Selector<ObjRef()> conversion) {
    NewObject result(sendClass(sel::Object::New, cls::CompPath));
    if (!result) return kNullObject;
    ObjRef list = ownMembers(result.get());
    descend(self, [&](ObjRef m) {
        ObjRef converted = send(conversion, m);
        if (converted == kNullObject) return false;
        if (converted == m) {
            send(sel::Atom::Append, list, m);
        } else {
            NewObject made(converted);
            send(sel::Atom::Append, list, made.get());
            made.take();
        }
        return false;
    });
    return result.take();
}

ObjRef compConvertToCubic(SelectorValue, ObjRef self) { return convertMembers(self, sel::GenericPath::ConvertToCubic); }
ObjRef compConvertToQuadratic(SelectorValue, ObjRef self) {
    return convertMembers(self, sel::GenericPath::ConvertToQuadratic);
}

// ---- CompPath: the member list ----

ObjRef compMembers(SelectorValue, ObjRef self) { return ownMembers(self); }

void compSetMembers(SelectorValue, ObjRef self, ObjRef list) {
    ObjRef old = readField<ObjRef>(self, kCompMembersOffset);
    writeField<ObjRef>(self, kCompMembersOffset, retain(list));
    release(old);
}

void compReverseMemberOrder(SelectorValue, ObjRef self) {
    ObjRef list = ownMembers(self);
    if (list != kNullObject && isKindOf(list, cls::MListExt)) send(sel::MListExt::Reverse, list);
}

void compSetFirstMember(SelectorValue, ObjRef self, int32_t k) {
    ObjRef list = ownMembers(self);
    int32_t n = memberCount(list);
    if (n == 0) return;
    int32_t first = static_cast<int32_t>(((int64_t{k} % n) + n) % n);
    NewObject rotated(newMemberList());
    if (!rotated) return;
    for (int32_t i = 0; i < n; ++i) send(sel::Atom::Append, rotated.get(), objectAt(list, (first + i) % n));
    send(sel::GenericCompPath::SetMembers, self, rotated.take());
}

void compTransformMembers(SelectorValue, ObjRef self, const TransformRecord* matrix) {
    descend(self, [&](ObjRef m) {
        if (implements(m, cls::GenericCompPath, sel::GenericCompPath::TransformMembers.value))
            send(sel::GenericCompPath::TransformMembers, m, matrix);
        else if (implements(m, cls::Atom, sel::Atom::Transform.value))
            send(sel::Atom::Transform, m, matrix);
        return false;
    });
}

// ---- CharCompPath ----

ObjRef refXform(ObjRef self) {
    ObjRef x = readField<ObjRef>(self, kRefXformOffset);
    return x != kNullObject && isKindOf(x, cls::Xform) ? x : kNullObject;
}
ObjRef refFont(ObjRef self) { return readField<ObjRef>(self, kRefFontOffset); }
int32_t refCode(ObjRef self) { return readField<int32_t>(self, kRefCodeOffset); }

void refMatrix(ObjRef self, TransformRecord& out) {
    out = identityMatrix;
    if (ObjRef x = refXform(self)) send(sel::Xform::GetMatrix, x, &out);
}

void refInverse(ObjRef self, TransformRecord& out) {
    out = identityMatrix;
    if (ObjRef x = refXform(self)) send(sel::Xform::GetInverse, x, &out);
}

// A new Xform for the matrix replaces the reference's (copies keep the old one).
void replaceXform(ObjRef self, const TransformRecord& matrix) {
    ObjRef made = sendClass(sel::Xform::NewWithMatrix, cls::Xform, &matrix);
    if (made == kNullObject) return;
    ObjRef old = readField<ObjRef>(self, kRefXformOffset);
    writeField<ObjRef>(self, kRefXformOffset, retain(made));
    release(old);
}

ObjRef refNew(SelectorValue, ClassId) {
    raiseError(kErrOutOfMemory, 0);  // references are made by CharCompPath::NewReference only
    return kNullObject;
}

ObjRef refNewReference(SelectorValue, ClassId classId, ObjRef font, const TransformRecord* matrix, int32_t code) {
    NewObject reference(newObject(classId, 0));
    if (!reference) return kNullObject;
    ObjRef xform = sendClass(sel::Xform::NewWithMatrix, cls::Xform, matrix ? matrix : &identityMatrix);
    if (xform == kNullObject) return kNullObject;
    writeField<ObjRef>(reference.get(), kRefXformOffset, retain(xform));
    writeField<ObjRef>(reference.get(), kRefFontOffset, font);
    writeField<int32_t>(reference.get(), kRefCodeOffset, code);
    return reference.take();
}

ObjRef refCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    if (copy != kNullObject) retain(readField<ObjRef>(copy, kRefXformOffset));
    return copy;
}

void refFree(SelectorValue selector, ObjRef self) {
    ObjRef x = readField<ObjRef>(self, kRefXformOffset);
    writeField<ObjRef>(self, kRefXformOffset, kNullObject);
    release(x);
    objectFree(selector, self);
}

ObjRef refExchangeLink(SelectorValue, ObjRef self, ObjRef* link, bool get) {
    if (get) {
        if (link) *link = refFont(self);
    } else if (link) {
        writeField<ObjRef>(self, kRefFontOffset, *link);
    }
    return refFont(self);
}

ObjRef refMembers(SelectorValue, ObjRef self) {
    ObjRef outline = referencedOutline(refFont(self), refCode(self));
    ObjRef members = outline == kNullObject ? kNullObject : compositeMembers(outline);
    return members == kNullObject ? sharedEmptyMemberList() : members;
}

// Draws the referenced outline with the reference's matrix applied before the walker's. The
// inverse of (R then W) is (W^-1 then R^-1).
void refIterateSegments(SelectorValue, ObjRef self, PathWalker* walkerData) {
    PathWalker& w = *walkerData;
    ObjRef outline = referencedOutline(refFont(self), refCode(self));
    if (outline == kNullObject) return;
    CompositeDescent level;
    if (!level.ok()) return;
    struct SavedTransforms {
        PathWalker& walker;
        TransformRecord transform;
        TransformRecord inverse;
        ~SavedTransforms() {
            walker.transform = transform;
            walker.inverse = inverse;
        }
    } saved{w, w.transform, w.inverse};
    TransformRecord matrix, inverse;
    refMatrix(self, matrix);
    refInverse(self, inverse);
    concatMatrix(matrix, w.transform);
    concatMatrix(w.inverse, inverse);
    w.inverse = inverse;
    forEachMember(compositeMembers(outline), [&](ObjRef m) {
        send(sel::GenericPath::IterateSegments, m, walkerData);
        return false;
    });
}

// The new matrix is M followed by A.
void refTransform(SelectorValue, ObjRef self, const TransformRecord* a) {
    TransformRecord m, product;
    refMatrix(self, m);
    copyTransformRecord(*a, product);
    concatMatrix(m, product);
    replaceXform(self, product);
}

// Sent when every character of the font, the referenced one included, is transformed by A: the
// reference keeps drawing the transformed character where the transformed reference would have,
// with A^-1, then M, then A (the identity standing in for an A that cannot be inverted).
void refTransformMembers(SelectorValue, ObjRef self, const TransformRecord* a) {
    TransformRecord m, inverse, product;
    refMatrix(self, m);
    if (!invertMatrix(*a, inverse)) inverse = identityMatrix;
    copyTransformRecord(*a, product);
    concatMatrix(m, product);
    concatMatrix(inverse, product);
    replaceXform(self, product);
}

void refReversePath(SelectorValue, ObjRef self) {
    ObjRef outline = referencedOutline(refFont(self), refCode(self));
    if (outline == kNullObject) return;
    descend(outline, [&](ObjRef m) {
        send(sel::GenericPath::ReversePath, m);
        return false;
    });
}

void refReferencedInfo(SelectorValue, ObjRef self, FixedRect* bounds, FixedRect* transformed) {
    FixedRect box = emptyFixedRect;
    FixedRect mapped = emptyFixedRect;
    ObjRef character = characterLookup().characterForCode(refFont(self), refCode(self));
    if (character != kNullObject && characterLookup().outlineOf(character) != kNullObject) {
        characterLookup().characterBounds(character, box);
        FixedRect probe = box;
        if (!isRectEmpty(probe)) {
            TransformRecord m;
            refMatrix(self, m);
            transformRectBounds(&m, box, mapped);
        } else {
            box = emptyFixedRect;
        }
    }
    if (bounds) *bounds = box;
    if (transformed) *transformed = mapped;
}

ObjRef refReferencedCharacter(SelectorValue, ObjRef self) {
    return characterLookup().characterForCode(refFont(self), refCode(self));
}

int32_t refCharacterCode(SelectorValue, ObjRef self) { return refCode(self); }

void refGetTransforms(SelectorValue, ObjRef self, TransformRecord* matrix, TransformRecord* inverse) {
    if (matrix) refMatrix(self, *matrix);
    if (inverse) refInverse(self, *inverse);
}

// True when a walk down from list through composites and references comes back to root. A list
// is walked once: one met again (on the way down or already done) leads nowhere new.
bool leadsBackTo(ObjRef list, ObjRef root, std::unordered_set<int32_t>& walked) {
    if (list == kNullObject || list == sharedEmptyMemberList() || !walked.insert(list.id()).second) return false;
    if (CompositeDescent::atLimit()) return true;  // nesting this deep is refused as a loop
    CompositeDescent level;
    bool found = false;
    forEachMember(list, [&](ObjRef m) {
        if (!isKindOf(m, cls::GenericCompPath)) return false;
        const ObjRef inner = compositeMembers(m);
        found = inner == root || leadsBackTo(inner, root, walked);
        return found;
    });
    return found;
}

// A new code that would make the reference lead back to the outline holding it is refused with
// 11202 (value the code) and the old code stays.
void refSetCharacterCode(SelectorValue, ObjRef self, int32_t code) {
    const int32_t old = refCode(self);
    writeField<int32_t>(self, kRefCodeOffset, code);
    if (code == old || !referenceClosesLoop(self)) return;
    writeField<int32_t>(self, kRefCodeOffset, old);
    raiseError(kErrReferenceLoop, code);
}

// ---- The reference check ----

// The lists walked to their end without finding a loop: a character that many others reach
// (references of references, each drawn twice) is walked once, not once a path to it.
using CheckedLists = std::unordered_set<int32_t>;

struct CheckRecord {
    int16_t code;
    const CheckRecord* parent;
    ObjRef list;
    CheckedLists* checked;
};

void linkReferences(ObjRef list, ObjRef font) {
    CompositeDescent level;
    if (!level.ok()) return;
    forEachMember(list, [&](ObjRef m) {
        if (isKindOf(m, cls::CharCompPath)) {
            ObjRef link = font;
            send(sel::Object::ExchangeLink, m, &link, false);
        } else if (isKindOf(m, cls::CompPath)) {
            linkReferences(ownMembers(m), font);
        }
        return false;
    });
}

bool onChain(const CheckRecord* record, ObjRef list) {
    for (; record; record = record->parent)
        if (record->list == list) return true;
    return false;
}

void checkMembers(CheckRecord& record) {
    CompositeDescent level;
    if (!level.ok()) {
        record.code = kErrReferenceLoop;
        return;
    }
    forEachMember(record.list, [&](ObjRef m) {
        if (record.code != 0) return true;
        if (!isKindOf(m, cls::GenericCompPath)) return false;
        ObjRef list = compositeMembers(m);
        if (onChain(&record, list)) {
            record.code = kErrReferenceLoop;
        } else if (list == kNullObject || list == sharedEmptyMemberList()) {
            send(sel::MList::RemoveObject, record.list, m);
        } else if (!record.checked->contains(list.id())) {
            // A list walked to its end reaches no list on the chain: one that did would have
            // reached that list, and through it the walked one, while it was walked.
            CheckRecord child{0, &record, list, record.checked};
            checkMembers(child);
            if (child.code == 0) record.checked->insert(list.id());
            if (record.code == 0) record.code = child.code;
        }
        return record.code != 0;
    });
}

// ---- Node passes ----

struct SelectedCount {
    int32_t count;
};

bool countSelectedNode(NodeVisit* visitData, void* data) {
    if (visitData->points[1].flags & kPointSelected) ++static_cast<SelectedCount*>(data)->count;
    return false;
}

}  // namespace

ObjRef sharedEmptyMemberList() {
    // Process-wide, with the object memory: one shared empty list, never changed.
    static ObjRef empty = kNullObject;
    if (empty == kNullObject) {
        ObjRef list = newList(cls::MList);
        if (list == kNullObject) return kNullObject;
        writeField<uint16_t>(list, kListMemberClassOffset, static_cast<uint16_t>(cls::GenericPath.value()));
        empty = retain(list);
    }
    return empty;
}

bool classifyNode(NodeVisit* visitData, void*) {
    NodeVisit& v = *visitData;
    PointRecord& node = v.points[1];
    if (node.flags & (kPointSmooth | kPointTangent | kPointCorner)) return false;
    node.flags |= nodeClassBit(v.points, [&](int32_t delta, PointRecord& out) {
        NodePoints neighbour;
        if (neighbourNode(v.contour, v.position, delta, &neighbour) == -1) return false;
        out = neighbour[1];
        return true;
    });
    v.changed = 1;
    return false;
}

namespace {

// The members as compForEachNode walks them: composites descended, contours of the cubic class
// classified from their records, any other path node by node.
void classifyMemberNodes(ObjRef list) {
    CompositeDescent level;
    if (!level.ok()) return;
    forEachMember(list, [&](ObjRef m) {
        if (isKindOf(m, cls::CompPath)) classifyMemberNodes(ownMembers(m));
        else if (classOf(m) == cls::CubicPath) classifyCubicNodes(m);
        else if (hasNodes(m)) forEachNode(m, &classifyNode, nullptr);
        return false;
    });
}

}  // namespace

void classifyOutlineNodes(ObjRef path) {
    if (path == kNullObject) return;
    if (classOf(path) == cls::CompPath) classifyMemberNodes(ownMembers(path));
    else if (classOf(path) == cls::CubicPath) classifyCubicNodes(path);
    else forEachNode(path, &classifyNode, nullptr);
}

void checkCompositeReferences(ObjRef path, ObjRef font) {
    if (path == kNullObject || !isKindOf(path, cls::CompPath)) return;
    if (font != kNullObject) linkReferences(ownMembers(path), font);
    CheckedLists checked;
    CheckRecord root{0, nullptr, ownMembers(path), &checked};
    checkMembers(root);
    if (root.code != 0) raiseError(root.code, 0);
}

void takeMemberCensus(ObjRef list, MemberCensus& census) {
    forEachMember(list, [&](ObjRef m) {
        tallyMemberKinds(m, census);
        return false;
    });
}

void tallyMemberKinds(ObjRef member, MemberCensus& census) {
    if (isKindOf(member, cls::GenericCompPath)) {
        ++census.composites;
        if (send(sel::GenericPath::PathSelection, member) & 1) ++census.selectedComposites;
    } else if (isClosedPath(member)) {
        ++census.closedContours;
        SelectedCount selected{0};
        forEachNode(member, &countSelectedNode, &selected);
        if (selected.count > 0) ++census.closedWithSelection;
    } else {
        ++census.openContours;
    }
}

bool referenceClosesLoop(ObjRef reference) {
    const ObjRef target = compositeMembers(reference);
    if (target == kNullObject || target == sharedEmptyMemberList()) return false;
    std::unordered_set<int32_t> walked;
    return leadsBackTo(target, target, walked);
}

void renumberReference(ObjRef reference, int32_t code) { writeField<int32_t>(reference, kRefCodeOffset, code); }

bool outlineHasReferenceLoop(ObjRef path) {
    const ObjRef members = compositeMembers(path);
    if (members == kNullObject || members == sharedEmptyMemberList()) return false;
    std::unordered_set<int32_t> walked;
    return leadsBackTo(members, members, walked);
}

void checkCharacterCompositeRefs(ObjRef character) {
    checkCompositeReferences(characterLookup().outlineOf(character), characterLookup().fontOf(character));
}

void registerClass_GenericCompPath(ClassBuilder& b) {
    b.method(sel::GenericPath::ContainsPath, &compContainsPath)
        .method(sel::GenericPath::PointCount, &compPointCount)
        .method(sel::GenericPath::IsClosed, &compIsClosed)
        .returnsZero(sel::GenericCompPath::TransformMembers);
}

void registerClass_CompPath(ClassBuilder& b) {
    b.method(sel::Object::New, &compNew)
        .method(sel::Object::Copy, &compCopy)
        .method(sel::Object::Free, &compFree)
        .method(sel::Atom::Transform, &compTransform)
        .method(sel::GenericPath::Normalize, &compNormalize)
        .method(sel::GenericPath::NodeCount, &compNodeCount)
        .method(sel::GenericPath::RemoveNode, &compRemoveNode)
        .method(sel::GenericPath::IterateSegments, &compIterateSegments)
        .method(sel::GenericPath::GetNodePoints, &compGetNodePoints)
        .method(sel::GenericPath::InsertNodeAt, &compInsertNodeAt)
        .method(sel::GenericPath::NeighbourNode, &compNeighbourNode)
        .method(sel::GenericPath::WrappedNode, &compWrappedNode)
        .method(sel::GenericPath::SetNodePoints, &compSetNodePoints)
        .method(sel::GenericPath::ForEachNode, &compForEachNode)
        .method(sel::GenericPath::ForEachSegment, &compForEachSegment)
        .method(sel::GenericPath::WalkSegmentsFrom, &compWalkSegmentsFrom)
        .method(sel::GenericPath::ReverseDirection, &compReverseDirection)
        .method(sel::GenericPath::ReversePath, &compReversePath)
        .method(sel::GenericPath::ConvertToCubic, &compConvertToCubic)
        .method(sel::GenericPath::ConvertToQuadratic, &compConvertToQuadratic)
        .method(sel::GenericCompPath::Members, &compMembers)
        .method(sel::GenericCompPath::SetMembers, &compSetMembers)
        .method(sel::GenericCompPath::ReverseMemberOrder, &compReverseMemberOrder)
        .method(sel::GenericCompPath::SetFirstMember, &compSetFirstMember)
        .method(sel::GenericCompPath::TransformMembers, &compTransformMembers)
        .method(sel::CompPath::FindMemberForNode, &compFindMemberForNode);
}

void registerClass_CharCompPath(ClassBuilder& b) {
    b.method(sel::Object::New, &refNew)
        .method(sel::Object::Copy, &refCopy)
        .method(sel::Object::Free, &refFree)
        .method(sel::Object::ExchangeLink, &refExchangeLink)
        .method(sel::Atom::Transform, &refTransform)
        .method(sel::GenericPath::IterateSegments, &refIterateSegments)
        .method(sel::GenericPath::ReversePath, &refReversePath)
        .returnsZero(sel::GenericPath::ReverseDirection)
        .method(sel::GenericCompPath::Members, &refMembers)
        .returnsZero(sel::GenericCompPath::SetMembers)
        .returnsZero(sel::GenericCompPath::ReverseMemberOrder)
        .returnsZero(sel::GenericCompPath::SetFirstMember)
        .method(sel::GenericCompPath::TransformMembers, &refTransformMembers)
        .method(sel::CharCompPath::ReferencedInfo, &refReferencedInfo)
        .method(sel::CharCompPath::ReferencedCharacter, &refReferencedCharacter)
        .method(sel::CharCompPath::CharacterCode, &refCharacterCode)
        .method(sel::CharCompPath::GetTransforms, &refGetTransforms)
        .method(sel::CharCompPath::NewReference, &refNewReference)
        .method(sel::CharCompPath::SetCharacterCode, &refSetCharacterCode);
}
