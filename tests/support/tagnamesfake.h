// Tag names for tests, benchmarks and fuzz targets: "tag0" .. "tag186" stand for the well-known
// names, so that what they store does not depend on the program's tag-name list.
#pragma once
#include <cstdio>

#include "runtime/containers/names.h"
#include "runtime/core/forward.h"
#include "runtime/io/database.h"

namespace tagnamesfake {

inline ObjRef tagName(int32_t tag) {
    static ObjRef names[tag::Count] = {};
    if (tag < 0 || tag >= tag::Count) return kNullObject;
    if (names[tag] == kNullObject) {
        char text[16];
        std::snprintf(text, sizeof text, "tag%d", tag);
        names[tag] = internName(text, cls::MName);
    }
    return names[tag];
}

// The tag of "tagN" (N in 0..186, nothing after it), else tag::Count.
inline int32_t tagForName(ObjRef nameObject) {
    char name[256] = {};
    send(sel::Atom::GetCString, nameObject, name, static_cast<int32_t>(sizeof name));
    int tag = -1;
    int used = 0;
    if (std::sscanf(name, "tag%d%n", &tag, &used) == 1 && name[used] == '\0' && tag >= 0 && tag < tag::Count)
        return tag;
    return tag::Count;
}

// Puts the fake names in the forward table for the rest of the run.
inline void install() {
    forwardCalls().getTagName = &tagName;
    forwardCalls().getTagForName = &tagForName;
}

}  // namespace tagnamesfake
