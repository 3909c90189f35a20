// Fuzz target of 'DITL' item lists: the bytes are a resource's data. The reader must refuse or
// accept them without reading past them; every accepted item lies within what was read.
#include <cstdlib>

#include "app/startup.h"
#include "platform/drawing/tbxtemplates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x10000) return 0;
    std::vector<TbxDialogTemplateItem> items;
    if (tbxReadItemListTemplate(data, static_cast<int32_t>(size), items, 1)) {
        // Every item takes at least 14 bytes after the count.
        if (2 + 14 * items.size() > size) std::abort();
    }
    tbxClearTemplateProblems();
    return 0;
}
