// Fuzz entry point over the multiple-master description reader: any text reads into a description
// or is refused with 12010, never a crash, a hang or a read outside its buffer.
#include "app/startup.h"
#include "postscript/multmast/description.h"
#include "runtime/core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    MultmastSettings settings;
    initMultmastDefaults(settings);
    MultmastRecord record;
    tryWithFailureFrame(
        [&] { parseMultmastDescription(std::string_view(reinterpret_cast<const char*>(data), size), settings, record); });
    return 0;
}
