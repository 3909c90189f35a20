// The font database document (ZibDoc): what one .zib file holds and one font window shows. It is
// a tagged dictionary whose parts are tagged entries, so the database stream writes and reads the
// whole document as one object graph with the document as its root.
//
// Two fields follow TagDict's, never written: the change counter (changes since the last save) and
// the file state (1 once the document was saved to or read from a database file).
//
// Object::Initialize makes every part whose tag is absent and leaves stored parts alone, so it
// completes a document read from a file (which lacks the transient parts) as well as a new one;
// the cross links (the font's document, the guides character's font) are set on whatever parts
// the document holds.
#pragma once
#include <unordered_map>

#include "fontmodel/model/tags.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/object.h"


// ZibDoc::StepInList modes.
inline constexpr int32_t kStepBefore = 1;
inline constexpr int32_t kStepExact = 2;
inline constexpr int32_t kStepAfter = 4;
inline constexpr int32_t kStepFirst = 8;

inline ObjRef documentFont(ObjRef document) { return taggedObjectOf(document, doctag::Font, cls::OutlineFont); }
inline int32_t documentChangeCount(ObjRef document) {
    return readField<int32_t>(document, static_cast<uint32_t>(baseSizeOf(cls::TagDict)));
}

// The remembered index of ZibDoc::StepInList (tests).
void resetStepInListIndex();

// While one lives, every document initialised for the first time notes the model version (tag 179)
// it held before: the database reader initialises what it reads, so this is the version stored
// in the file (0 when it has none).
class StoredVersionNotes {
public:
    StoredVersionNotes();
    ~StoredVersionNotes();
    StoredVersionNotes(const StoredVersionNotes&) = delete;
    StoredVersionNotes& operator=(const StoredVersionNotes&) = delete;
    int32_t versionOf(ObjRef document) const;

private:
    std::unordered_map<int32_t, int32_t> fNotes;
    std::unordered_map<int32_t, int32_t>* fOuter;
};
