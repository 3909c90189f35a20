// Fuzz target of the resource-file reader: any bytes must give a result, never a crash.
#include "platform/tbxresources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tbxCheckResourceImage(data, size);
    return 0;
}
