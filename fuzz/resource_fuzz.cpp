// Fuzz target of resource files, opened the way the program opens one: the bytes are a file's
// resource part; the target opens the file, lists its types and resources, loads every resource
// with its name and reads every string list entry by entry, then closes the file. Any bytes must
// give a result, never a crash.
#include "app/startup.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/io/resources.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// The file the inputs become the resource part of: its data part is one byte that is no
// resource file, so its resources live beside it.
const std::string& fuzzFile() {
    static const std::string path = [] {
        startRuntime();
        std::string p = "/tmp/fontdesk_resource_fuzz_" + std::to_string(getpid());
        const uint8_t data = 'x';
        writeFile(p, &data, 1);
        return p;
    }();
    return path;
}

void readStringList(int16_t listId, TbxHandle list) {
    const int32_t size = TbxBlockGetSize(list);
    const int32_t count = TbxByteCursor(TbxBlockPointer(list), static_cast<size_t>(size > 0 ? size : 0)).u16be();
    char text[256];
    for (int32_t index = 1; index <= count + 1; ++index) {
        if (getIndexedString(text, listId, static_cast<int16_t>(index)) != 0) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) return 0;
    const std::string& path = fuzzFile();
    if (!writeFile(path + ".rsrc", data, size)) return 0;
    TbxFileSpec spec{};
    if (tbxFileSpecFromHostPath(path.c_str(), &spec) != 0) return 0;
    int16_t file = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionRead);
    if (file <= 0) return 0;
    int16_t types = TbxCountResourceTypesCurrentFile();
    for (int16_t t = 1; t <= types; ++t) {
        TbxFourCC type = TbxResourceTypeByIndexCurrentFile(t);
        int16_t count = TbxResourceCountInCurrentFile(type);
        for (int16_t i = 1; i <= count; ++i) {
            TbxHandle resource = TbxResourceByIndexInCurrentFile(type, i);
            if (resource == 0) continue;
            int16_t id = 0;
            TbxFourCC stored = 0;
            TbxPStr name[256];
            TbxResourceGetInfo(resource, &id, &stored, name);
            TbxResourceSize(resource);
            if (type == tbxFourCC("STR#")) readStringList(id, resource);
        }
    }
    TbxResourceFileClose(file);
    return 0;
}
