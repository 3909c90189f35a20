// Fuzz entry point over the encodings text reader: any bytes load some encodings or end reading
// cleanly, never a crash, a hang or a huge allocation. Each input starts from the encodings of
// start-up.
#include "app/startup.h"
#include "fontmodel/encodings/encodings.h"
#include "runtime/io/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static int32_t startUpCount = -1;
    if (startUpCount < 0) {
        startRuntime();
        startUpCount = loadedEncodingCount();
    }
    Retained stream(newHeapStream());
    int32_t count = static_cast<int32_t>(size);
    streamWrite(stream.get(), &count, data);
    streamSetPosition(stream.get(), 0);
    readEncodingStream(stream.get());
    unloadEncodingsFrom(startUpCount);
    return 0;
}
