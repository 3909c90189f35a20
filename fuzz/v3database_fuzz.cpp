// Fuzz entry point over the version-3 database reader: the bytes are a file's resource part, read
// the way the program opens such a file; any bytes give a font or nothing, never a crash, a hang
// or an allocation beyond the input's size. Each input goes into a fresh document, which takes the
// font when one was read.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/olddatabases/v3database.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/selectors.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// The file whose resource part the inputs become; its data part is empty.
const std::string& fuzzFile() {
    static const std::string path = [] {
        startRuntime();
        std::string p = "/tmp/fontdesk_v3database_fuzz_" + std::to_string(getpid()) + "-Name.fnt";
        writeFile(p, nullptr, 0);
        return p;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const std::string& path = fuzzFile();
    if (!writeFile(path + ".rsrc", data, size)) return 0;
    Retained file(newFileFromHostPath(path.c_str()));
    Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    tryWithFailureFrame([&] {
        const ObjRef font = readVersion3Database(document.get(), file.get());
        if (font != kNullObject) send(sel::ZibDoc::AttachFont, document.get(), font);
    });
    return 0;
}
