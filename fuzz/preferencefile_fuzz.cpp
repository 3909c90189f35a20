// Fuzz target of the preference file: the bytes are the file's. A load takes the block only when
// it is whole and carries the program's tag; either way every numbered preference reads and the
// view menu states are 0 or 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "framework/preferences/preferencefile.h"
#include "framework/preferences/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 2 * kPreferenceBlockSize) return 0;
    // One folder for the run's inputs.
    static const std::string folder = [] {
        char made[] = "/tmp/prefsfuzzXXXXXX";
        return std::string(mkdtemp(made) != nullptr ? made : "/tmp");
    }();
    const std::string path = preferenceFilePath(folder);
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, file);
        std::fclose(file);
    }
    // A file the size of the block with the tag in front is the interesting kind: make one of
    // every input that is long enough.
    if (size >= 4 && data[0] == 'T') {
        std::string bytes(kPreferenceBlockSize, '\0');
        char tag[kPreferenceTagSize];
        makePreferenceTag(tag);
        std::string(tag).copy(bytes.data(), kPreferenceTagSize - 1);
        for (size_t i = 1; i < size; ++i) bytes[kPreferenceTagSize + (i * 2654435761u) % (kPreferenceBlockSize - kPreferenceTagSize)] = static_cast<char>(data[i]);
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), file);
            std::fclose(file);
        }
    }
    loadPreferencesFrom(folder);
    const uint8_t* block = preferenceBlock();
    for (int32_t i = 0; i < kViewMenuStateCount; ++i)
        if (block[kViewMenuStatesOffset + i] > 1) std::abort();
    int64_t sum = 0;
    for (int32_t n = 0; n <= 64; ++n) sum += preferenceValue(n) + (preferenceRecordOf(n) != nullptr);
    (void)sum;
    resetPreferences();
    return 0;
}
