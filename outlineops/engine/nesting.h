// Directions of contours, how two contours lie to each other, and the containment tree that
// gives every contour of a set the direction its nesting depth calls for.
//
// Direction codes: 0 interior on the left of the direction of travel, 2 on the right, 1
// undetermined. Depths: 1 for outermost contours, 2 for their holes, and so on (saturated at
// 255); 0 is outside the set.
#pragma once
#include <cstdint>
#include <vector>

#include "outlineops/engine/pathset.h"

enum ContourRelation : int32_t {
    kRelationUnrelated = 0,
    kRelationIdentical = 1,
    kRelationTouching = 2,
    kRelationCrossing = 3,
    kRelationAInsideB = 4,
    kRelationAEntersB = 5,
    kRelationBInsideA = 6,
    kRelationBEntersA = 7,
};

// A node of a containment tree (an engine block). The root has no contour.
struct NestNode {
    EngineLink parent, previous, next, firstChild;
    EngineLink contour;
    int32_t value;
    uint8_t flag;
    uint8_t spare[3];
};
static_assert(sizeof(NestNode) == 28);

int32_t contourDirection(const PathSetContour* contour);
void reverseContour(PathSetContour* contour);
void reverseAllContours(PathSet* set);
int32_t commonContourDirection(PathSet* set);
// Reverses contours of direction 0 and frees those of direction 1.
void normalizeContourDirections(PathSet* set);
struct NestScratch;
int32_t contourRelation(const PathSetContour* a, const PathSetContour* b, bool findCrossings);
// The same, working in the caller's lists.
int32_t contourRelation(const PathSetContour* a, const PathSetContour* b, bool findCrossings, NestScratch& scratch);
void buildContourNestingTree(PathSet* set);
// The reversed mark of contour index in loading order (0 the oldest); depth := its depth. An
// index outside the list answers false and depth 0.
bool getContourNesting(PathSet* set, int32_t index, uint16_t& depth);
// Adds the cubic's length (units) to inside or outside by where its pieces lie in the contour.
void lengthInsideContour(const CubicSegment& cubic, const PathSetContour* contour, double& inside, double& outside,
                         int32_t level);

// ---- Containment trees (shared with overlap removal) ----
// The lists the tree walks and the relation tests work in, kept by the caller from one insertion
// to the next with their room (each use empties the ones it takes).
struct NestScratch {
    struct InsertJob {
        NestNode* start;
        NestNode* fresh;
        bool descend;  // go straight to start's children
    };
    struct EndOfB {
        uint64_t end;  // the segment's end point, as a key that orders as (x, y) does
        int32_t index;
        const PathSetSegment* prev;
        const PathSetSegment* seg;
    };
    std::vector<InsertJob> jobs;
    std::vector<NestNode*> nodes;      // a walk over the tree
    std::vector<NestNode*> followers;  // the siblings after a node that moves
    std::vector<EndOfB> endsOfB;       // contourRelation's segments of b by end point
};
NestNode* newNestNode(const PathSetContour* contour);
inline NestNode* nestLink(EngineLink l) { return engineRecord<NestNode>(l); }
inline PathSetContour* nestContour(const NestNode* n) { return engineRecord<PathSetContour>(n->contour); }
// Inserts node into the tree below root: relate(nodeContour, newContour, scratch) answers the
// relation code of the node's contour to the new one (after any settling of crossings) and may
// mark the node; the usual placement by relation follows. relate may use scratch's endsOfB.
using NestRelation = int32_t (*)(NestNode* node, NestNode* fresh, NestScratch& scratch);
void insertIntoNestTree(NestNode* root, NestNode* fresh, NestRelation relate, NestScratch& scratch);
// Children of a node in order, for walks that keep their own stack.
inline NestNode* firstChildOf(const NestNode* n) { return nestLink(n->firstChild); }
inline NestNode* nextSiblingOf(const NestNode* n) { return nestLink(n->next); }
void freeNestTree(NestNode* root, NestScratch& scratch);
