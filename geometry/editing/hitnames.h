// The well-known tag names that serve as hit kinds and as transform modes.
//
// A hit kind (HitRecord::kind) and the mode of transformPathPart are one 32-bit value space: -1
// nothing, 0 the selection, 1 the whole character, and otherwise the handle of the well-known name
// of a character tag (the outline's, 156, for its points and segments), compared by value; one
// more kind is the sum of the handles of the names of tags 7 and 156 (both layers' selection). The
// names are the interned MName atoms of the tag-name table, item tag + 1 of 'STR#' 17474, so they
// are the same objects the font model's own tag table holds. Since a handle of 1 would read as
// "the whole character", loading a name that got handle 1 is a fatal internal error, and so is a
// sum kind that equals -1, 0, 1 or the kind of another hit tag (handles are small dense ids, so a
// sum can meet one).
#pragma once
#include <cstdint>

#include "runtime/core/types.h"
#include "runtime/io/tagnames.h"

// The name atom of a tag (0..186), loaded and kept for the run on first use. Raises -192 when the
// resource file lacks the name (and answers 0), 1000 for a tag outside the table.
ObjRef wellKnownTagName(int32_t tag);
// The hit kind of a tag: its name's handle.
inline int32_t hitKindOfTag(int32_t tag) { return wellKnownTagName(tag).id(); }
inline int32_t outlineHitKind() { return wellKnownTagName(tag::Outline).id(); }
// The kind of the outline and template-layer selection together: the sum of the handles of the
// names of tags 7 and 156, formed in 32 bits without overflow.
inline int32_t templateAndOutlineHitKind() {
    return static_cast<int32_t>(static_cast<uint32_t>(hitKindOfTag(tag::Pixels)) +
                                static_cast<uint32_t>(hitKindOfTag(tag::Outline)));
}
// False for -1, 0, 1 and the kind of any hit tag (2, 7, 131, 135, 156, 184, 186).
bool isDistinctHitKind(int32_t kind);
// Loads the names of the hit-kind tags at start-up and checks that none has handle 1 and that the
// sum kind reads as no other kind.
void loadHitKindNames();
