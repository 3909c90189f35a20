// Resources of the toolbox layer. Until resource files are read, every look-up answers
// "not found" (-192).
#pragma once
#include "framework/platform/tbxtypes.h"

TbxHandle TbxResourceByTypeAndId(TbxFourCC type, int16_t id);
void TbxResourceRelease(TbxHandle resource);
// 0, or -192 after the last look-up that found nothing.
int16_t TbxResourceResult();
