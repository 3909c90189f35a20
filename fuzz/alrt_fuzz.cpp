// Fuzz target of 'ALRT' and 'DLOG' templates: the bytes are a resource's data, read as both. The
// readers must refuse or accept them without reading past them.
#include <cstdlib>

#include "app/startup.h"
#include "platform/drawing/tbxtemplates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x10000) return 0;
    TbxAlertTemplate alert;
    if (tbxReadAlertTemplate(data, static_cast<int32_t>(size), alert, 1) && size < 12) std::abort();
    TbxDialogTemplate dialog;
    if (tbxReadDialogTemplate(data, static_cast<int32_t>(size), dialog, 1) && size < 21u + dialog.title[0]) std::abort();
    tbxClearTemplateProblems();
    return 0;
}
