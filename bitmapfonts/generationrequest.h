// What a bitmap-font writer (FontRW::WriteFontFile of BMFontGenerator, BDFGenerator, NFNT) receives
// besides the font: the point sizes to make or write, and for the strike generator its options.
// The generate-fonts driver fills only the sizes and their count.
#pragma once
#include <cstdint>

struct GenerationRequest {
    int16_t* sizes = nullptr;  // point sizes
    uint32_t flags = 0;  // 1 fit tall characters, 2 selected only, 4 marked only, 0x20 new only
    int32_t spaceCode = -1;  // filled by the generator
    int32_t noBreakCode = -1;
    int16_t count = 0;
};

// At most this many sizes reach a writer.
inline constexpr int32_t kMaxRequestSizes = 127;
