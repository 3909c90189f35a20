// Fuzz entry point over the database reader and the opener's checks of a read document: any bytes
// give a root or a clean failure (4 or -201), never a crash, a hang or a huge allocation. Tag names "tag0" .. "tag186" stand for the
// well-known names, so tagged entries are kept and mapped as in a real file.
#include "fuzz/fuzzsupport.h"
#include "fontmodel/document/fontrw.h"
#include "runtime/io/database.h"
#include "runtime/core/forward.h"
#include "runtime/containers/names.h"
#include "tests/support/tagnamesfake.h"

#include <cstdio>

namespace {

ObjRef fuzzFilter() {
    static ObjRef filter = kNullObject;
    if (filter == kNullObject) {
        startRuntime();
        tagnamesfake::install();
        filter = retain(newObjectFilter("Zib4"));
    }
    return filter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    tryWithFailureFrame([&] {
        ObjRef filter = fuzzFilter();
        Retained stream(fuzzsupport::heapStreamWith(data, size));
        Retained root(readDatabaseRoot(filter, stream.get()));
        release(root.get());  // the reader's count for the caller
        // The checks the opener runs on a root before it sends anything to its parts.
        if (isKindOf(root.get(), cls::ZibDoc) || isKindOf(root.get(), cls::OutlineFont)) isSoundDatabase(root.get());
    });
    return 0;
}
