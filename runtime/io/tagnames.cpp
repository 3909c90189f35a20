/*
 * Maps tag numbers to interned name objects and text back to tags, through one table that the
 * first look-up to need it fills from the string list.
 */
#include "runtime/io/tagnames.h"

#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/object.h"
#include "runtime/io/resources.h"

#include <cstring>

namespace {

struct TagNameTable {
    bool loaded = false;
    ObjRef names[kTagNameCount] = {};
};

TagNameTable& table() {
    static TagNameTable instance;
    if (!instance.loaded) {
        // Set before the loop, so the list is read only once, even when items come back empty.
        instance.loaded = true;
        char text[256];
        for (int32_t tag = 0; tag < kTagNameCount; ++tag) {
            getIndexedString(text, kTagNameListId, static_cast<int16_t>(tag + 1));
            // An empty item leaves its slot null, and the text search skips it.
            if (text[0] == '\0') continue;
            // Retained for the run: the names must keep their handles.
            instance.names[tag] = retain(internName(text, cls::MName));
        }
    }
    return instance;
}

}  // namespace

ObjRef tagNameFromResources(int32_t tag) {
    if (tag < 0 || tag >= kTagNameCount) return kNullObject;
    return table().names[tag];
}

int32_t tagForNameFromResources(const char* text) {
    if (text == nullptr) return kTagNameCount;
    char name[256];
    const TagNameTable& t = table();
    // Linear and case-sensitive; of equal names the lowest tag wins. kTagNameCount, one past the
    // last tag, means no match.
    for (int32_t tag = 0; tag < kTagNameCount; ++tag) {
        if (t.names[tag] == kNullObject) continue;
        copyObjectText(t.names[tag], name);
        if (std::strcmp(name, text) == 0) return tag;
    }
    return kTagNameCount;
}
