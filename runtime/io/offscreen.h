// The pixels of an off-screen world, as the program reads them.
#pragma once
#include "platform/drawing/tbxdraw.h"

// The world's pixel map (a bit map or a 32-bit pixel map); an empty one for an unknown world.
inline TbxBitMap getGWorldPixMap(TbxWorld world) { return TbxOffscreenWorldPixelMap(world); }
