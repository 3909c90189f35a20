// Fuzz target of picture measuring: the bytes are a picture's block, measured in a small one-bit
// port by its contents and by its frame alone. Any bytes must give a non-empty size or the
// empty-picture failure, never a crash, a read past the picture or another failure, and the
// port's own drawing procedures must be back afterwards.
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "graphics/canvas/picturemeasure.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x10000) return 0;
    const TbxPicture picture = TbxBlockNew(static_cast<int32_t>(size));
    if (picture == 0) return 0;
    if (size > 0) std::memcpy(TbxBlockPointer(picture), data, size);
    const TbxPort saved = TbxPortGetCurrent();
    TbxWorld world = 0;
    if (TbxOffscreenWorldCreate(world, 1, {0, 0, 48, 64}) == kTbxNoError) {
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        const TbxDrawingProcs* own = TbxPortRecordOf(TbxPortGetCurrent())->procs;
        for (const bool frameOnly : {false, true}) {
            TbxRect16 out{0, 0, 0, 0};
            FixedRect bounds{};
            int16_t code = 0;
            bool measured = false;
            withFailureFrame([&] {
                measurePictureContents(picture, frameOnly, out);
                measurePictureBounds(picture, frameOnly, bounds);
                measured = true;
            }, [&](const Failure& f) { code = f.code; });
            if (!measured && code != kErrPictureEmpty) std::abort();
            if (measured && (TbxRectIsEmpty(out) || bounds.xmax != fixedFromInt(out.right) ||
                             bounds.ymax != fixedFromInt(out.bottom)))
                std::abort();
            if (TbxPortRecordOf(TbxPortGetCurrent())->procs != own) std::abort();
        }
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
    TbxBlockDispose(picture);
    return 0;
}
