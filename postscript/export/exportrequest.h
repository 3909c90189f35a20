// What the Export EPS/PICT command hands to the EPS and picture writers (the request argument of
// their FontRW::WriteFontFile and FontRW::Generate class operations).
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

struct ExportRequest {
    ObjRef file = kNullObject;  // the output file (MFile); none: the writer names one
    ObjRef characters = kNullObject;  // MList of characters; none: every character of the font
    Fixed pointSize = 48 * kFixedOne;  // size of the characters on the page, in points
    const uint8_t* text = nullptr;  // a sample text set instead of a character list
    int16_t textLength = 0;
    uint16_t flags = 0;  // the picture writer's, below
    TbxPicture picture = 0;  // the picture kept with kExportKeepPicture
};

// Flags of ExportRequest, read by the picture writer.
inline constexpr uint16_t kExportWriteFile = 1;
inline constexpr uint16_t kExportEmbedEPS = 4;
inline constexpr uint16_t kExportKeepPicture = 8;
