// Fuzz entry point over the sfnt reader on memory: any bytes open and walk, or fail with a clear
// code, never a crash, a hang or a read outside the data. Each input walks codes 0-2047 with the
// quadratic and the cubic callbacks, asks advances and names with wildcards.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/sfnt/sfntreader.h"
#include "platform/base/tbxmemory.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

#include <cstring>

namespace {

void point(Fixed, Fixed, void*) {}
void close(void*) {}
void cubic(Fixed, Fixed, Fixed, Fixed, Fixed, Fixed, void*) {}
void quad(Fixed, Fixed, Fixed, Fixed, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > (size_t(1) << 20)) return 0;
    const TbxHandle block = TbxBlockNew(static_cast<int32_t>(size));
    if (block == 0) return 0;
    if (size > 0) std::memcpy(TbxBlockPointer(block), data, size);
    SfntReader reader;
    tryWithFailureFrame([&] {
        openSfntReader(reader, block, 0, fixedFromInt(1000), 0);
        SfntCallbacks quadratic{&point, &point, &close, nullptr, &quad, nullptr};
        SfntCallbacks cubicOnes{&point, &point, &close, &cubic, nullptr, nullptr};
        for (uint32_t code = 0; code < 2048; ++code) {
            if (!tryWithFailureFrame([&] {
                    walkSfntGlyph(reader, static_cast<uint16_t>(code), (code & 1) ? cubicOnes : quadratic);
                    Fixed width = 0;
                    sfntAdvanceWidth(reader, static_cast<uint16_t>(code), &width);
                }))
                break;
        }
        char name[256];
        findSfntName(reader, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, sizeof name, name);
        findSfntName(reader, 3, 1, 0x409, 4, sizeof name, name);
    });
    freeSfntTables(reader);
    TbxBlockDispose(block);
    return 0;
}
