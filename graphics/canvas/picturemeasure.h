// Picture measuring: the natural size of a picture whose frame need not match the resolution of
// an image inside it.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "runtime/core/types.h"

// The picture's frame, or (unless frameOnly) the frame scaled by the source-to-destination ratio
// of the last bit image the picture draws, as {0, 0, height, width}. Plays the picture into the
// current port with procedures that draw nothing. Raises kErrPictureEmpty when the frame or the
// result is empty or the picture is shorter than its frame; sizes past 32767 are clamped.
void measurePictureContents(TbxPicture picture, bool frameOnly, TbxRect16& out);
// The same as a 16.16 rectangle {left, top, right, bottom} (port orientation).
void measurePictureBounds(TbxPicture picture, bool frameOnly, FixedRect& out);
