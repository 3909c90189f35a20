// Fuzz entry point over the encodings text reader: any bytes load some encodings or end reading
// cleanly, never a crash, a hang or a huge allocation. Each input starts from the encodings of
// start-up.
#include "fuzz/fuzzsupport.h"
#include "fontmodel/encodings/encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t startUpCount = [] {
        startRuntime();
        return loadedEncodingCount();
    }();
    Retained stream(fuzzsupport::heapStreamWith(data, size));
    readEncodingStream(stream.get());
    unloadEncodingsFrom(startUpCount);
    return 0;
}
