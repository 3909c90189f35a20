/*
 * Translates tag numbers to interned name objects and back. Loading reads each string once and
 * fills two arrays: one indexed by tag, which getTagName reads directly, and one sorted by handle,
 * which getTagForName searches by halving. The look-ups need loadTagNameTable to have run; until
 * then names come back null and searches give tag::Count.
 */
#include "fontmodel/model/tagnames.h"

#include "runtime/containers/names.h"
#include "runtime/core/forward.h"
#include "runtime/io/resources.h"

#include <algorithm>

namespace {

struct TagNamePair {
    ObjRef name;
    int32_t tag;
};

struct TagNameTable {
    bool loaded = false;
    ObjRef names[tag::Count] = {};
    TagNamePair sorted[tag::Count] = {};
};

// Process-wide: the tag names, loaded at start-up.
TagNameTable gTable;

}  // namespace

void loadTagNameTable() {
    if (gTable.loaded) return;
    gTable.loaded = true;
    char text[256];
    for (int32_t tag = 0; tag < tag::Count; ++tag) {
        getIndexedString(text, kTagNameListId, static_cast<int16_t>(tag + 1));
        // Retained for the run: the names must keep their handles.
        ObjRef name = text[0] == '\0' ? kNullObject : retain(internName(text, cls::MName));
        gTable.names[tag] = name;
        gTable.sorted[tag] = TagNamePair{name, tag};
    }
    // The order is that of the handles, not the spelling, and must stay the one getTagForName
    // compares by, or its search misses names.
    std::stable_sort(std::begin(gTable.sorted), std::end(gTable.sorted),
                     [](const TagNamePair& a, const TagNamePair& b) { return a.name < b.name; });
    forwardCalls().getTagName = &getTagName;
    forwardCalls().getTagForName = &getTagForName;
}

ObjRef getTagName(int32_t tag) {
    if (tag < 0 || tag >= tag::Count) return kNullObject;
    return gTable.names[tag];
}

int32_t getTagForName(ObjRef name) {
    // Tags with an empty string sit in the sorted array under the null handle, so null must not
    // reach the search.
    if (name == kNullObject) return tag::Count;
    int32_t low = 0;
    int32_t high = tag::Count - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const TagNamePair& pair = gTable.sorted[middle];
        if (pair.name == name) return pair.tag;
        if (name < pair.name) high = middle - 1;
        else low = middle + 1;
    }
    return tag::Count;
}
