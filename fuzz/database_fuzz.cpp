// Fuzz entry point over the database reader: any bytes give a root or a clean failure (4 or
// -201), never a crash, a hang or a huge allocation. Tag names "tag0" .. "tag186" stand for the
// well-known names, so tagged entries are kept and mapped as in a real file.
#include "app/startup.h"
#include "runtime/io/database.h"
#include "runtime/core/forward.h"
#include "runtime/containers/names.h"

#include <cstdio>

namespace {

ObjRef fuzzTagName(int32_t tag) {
    static ObjRef names[kUnknownTag] = {};
    if (tag < 0 || tag >= kUnknownTag) return kNullObject;
    if (names[tag] == kNullObject) {
        char text[16];
        std::snprintf(text, sizeof text, "tag%d", tag);
        names[tag] = internName(text, cls::MName);
    }
    return names[tag];
}

int32_t fuzzTagForName(const char* name) {
    int tag = -1;
    int used = 0;
    if (std::sscanf(name, "tag%d%n", &tag, &used) == 1 && name[used] == '\0' && tag >= 0 && tag < kUnknownTag)
        return tag;
    return kUnknownTag;
}

ObjRef fuzzFilter() {
    static ObjRef filter = kNullObject;
    if (filter == kNullObject) {
        startRuntime();
        forwardCalls().getTagName = &fuzzTagName;
        forwardCalls().getTagForName = &fuzzTagForName;
        filter = retain(newObjectFilter("Zib4"));
    }
    return filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    tryWithFailureFrame([&] {
        ObjRef filter = fuzzFilter();
        Retained stream(newHeapStream());
        int32_t count = static_cast<int32_t>(size);
        streamWrite(stream.get(), &count, data);
        streamSetPosition(stream.get(), 0);
        release(readDatabaseRoot(filter, stream.get()));
    });
    return 0;
}
