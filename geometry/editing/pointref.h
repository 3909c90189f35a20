// How the outline editor names what it works on: a point reference (one node, handle or member of a
// path), the hit record a hit test fills, the tally the selection counters fill, and the option
// word with which a point tool or command asks for a node.
//
// Selection lives in the outline itself: bit 0 of a node's flags word (pathbase.h) and bit 0 of a
// path's selection word (GenericPath::PathSelection). Handles are never selected; a drag names one
// through a point reference.
#pragma once
#include <cstdint>

#include "runtime/core/types.h"

// ---- PointReference: a 32-bit value ----
// Bits 0-15 the index (i16): a node index, or with bit 15 set the index of a member of a
// composite in bits 0-14. Bits 16-23 the part: for a node 0 the incoming handle, 1 the node with
// both handles, 2 the outgoing handle; for a member 0-3 a corner handle of its box, 4 the whole
// member. Bits 24-31 the flags.

inline constexpr uint16_t kReferenceMemberBit = 0x8000;
inline constexpr uint8_t kPartIncoming = 0;
inline constexpr uint8_t kPartNode = 1;
inline constexpr uint8_t kPartOutgoing = 2;
inline constexpr uint8_t kPartWholeMember = 4;
// A drag of a smooth node's handle gives the opposite handle the same length.
inline constexpr uint8_t kReferenceEqualLengths = 0x01;
// The whole contour that holds the node.
inline constexpr uint8_t kReferenceWholeContour = 0x08;

struct PointReference {
    int16_t index;
    uint8_t part;
    uint8_t flags;

    bool namesMember() const { return (static_cast<uint16_t>(index) & kReferenceMemberBit) != 0; }
    int32_t memberIndex() const { return static_cast<uint16_t>(index) & 0x7FFF; }

    static PointReference fromWord(uint32_t word) {
        return {static_cast<int16_t>(word & 0xFFFF), static_cast<uint8_t>(word >> 16),
                static_cast<uint8_t>(word >> 24)};
    }
    uint32_t toWord() const {
        return static_cast<uint16_t>(index) | (static_cast<uint32_t>(part) << 16) |
               (static_cast<uint32_t>(flags) << 24);
    }
};
static_assert(sizeof(PointReference) == 4);

// ---- HitRecord ----
// kind: -1 nothing, 0 the selection, 1 the whole character, or the handle of the well-known name
// of a character tag (hitnames.h), compared by value. The last three fields are a PointReference.

inline constexpr int32_t kHitNothing = -1;
inline constexpr int32_t kHitSelection = 0;
inline constexpr int32_t kHitWholeCharacter = 1;

struct HitRecord {
    int32_t kind;
    int16_t index;
    uint8_t part;
    uint8_t flags;

    PointReference reference() const { return {index, part, flags}; }
};
static_assert(sizeof(HitRecord) == 8);

// ---- SelectionTally ----

struct SelectionTally {
    uint16_t count;     // selected nodes (or references) met
    uint16_t index;     // index of the last one met
    FixedRect* bounds;  // when set, grown by every selected node point (or reference bounds)
    uint32_t flags;     // flags word of the last selected node, or the last reference's selection word
};

// ---- PointOptions ----

inline constexpr uint16_t kOptionKeepKind = 0x0001;         // keep the node's present kind bits
inline constexpr uint16_t kOptionKindBits = 0x001E;         // the kind bits to give the node
inline constexpr uint16_t kOptionKeepAutomatic = 0x0020;    // keep the handles' automatic bits
inline constexpr uint16_t kOptionAutomaticHandles = 0x0040; // make both handles automatic
inline constexpr uint16_t kOptionDragOutgoing = 0x0080;     // the outgoing handle is dragged next
inline constexpr uint16_t kOptionDragIncoming = 0x0100;     // the incoming handle is dragged next
inline constexpr uint16_t kOptionEqualLengths = 0x0200;     // that drag keeps both lengths equal

// The node-kind bits of a node's flags word (smooth, tangent, corner, provisional).
inline constexpr uint16_t kNodeKindBits = 0x001E;
