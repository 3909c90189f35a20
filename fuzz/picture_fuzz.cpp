// Fuzz target of picture playback: the bytes are a picture's block, played into a small 1-bit
// and a small 32-bit port, at its frame and scaled. Any bytes must give a result, never a crash,
// a read past the picture or a huge allocation.
#include "app/startup.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x10000) return 0;
    const TbxPicture picture = TbxBlockNew(static_cast<int32_t>(size));
    if (picture == 0) return 0;
    if (size > 0) std::memcpy(TbxBlockPointer(picture), data, size);
    const TbxPort saved = TbxPortGetCurrent();
    for (int16_t depth : {1, 32}) {
        TbxWorld world = 0;
        if (TbxOffscreenWorldCreate(world, depth, {0, 0, 48, 64}) != kTbxNoError) continue;
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        const TbxRect16 frame = TbxRegionBounds(picture);  // the frame sits where a region's box does
        (void)TbxPictureDraw(picture, frame);
        (void)TbxPictureDraw(picture, {3, 5, 40, 21});
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
    TbxBlockDispose(picture);
    return 0;
}
