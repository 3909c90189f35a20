// The display fonts' class-wide state: the measuring port, the rasteriser's version, the system
// family's name, the display font and the outline reader. Process-wide, like the layer's font
// tables they stand beside; made by initMFontClass and on first use.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "fontfiles/sfnt/sfntreader.h"
#include "platform/base/tbxtypes.h"
#include "runtime/core/object.h"

// The ink of one glyph as the layer draws it alone with the pen at (0, 0): a one-bit image whose
// top-left pixel lies at (left, top) from the pen; empty for a glyph without ink.
struct GlyphInk {
    int16_t left = 0, top = 0, width = 0, height = 0;
    int32_t rowBytes = 0;
    std::vector<uint8_t> bits;
};
// A glyph as drawn: family, style, the layer's size and its horizontal and vertical scales, and
// the code.
struct GlyphKey {
    int16_t family, style, size;
    TbxPoint16 numer, denom;
    uint8_t code;
    bool operator<(const GlyphKey& o) const;
};
inline constexpr size_t kGlyphInkCacheLimit = 8192;
inline constexpr int32_t kLargestCachedGlyphPixels = 128;

struct FontClassState {
    TbxPort measuringPort = 0;
    int16_t rasteriserVersion = 0;
    char systemFamilyName[256] = "";
    bool outlineFontsAvailable = false;
    ObjRef displayFont = kNullObject;
    // The outline reader and the 'sfnt' it is open on.
    SfntReader outlineReader;
    TbxHandle outlineOpen = 0;
    // The glyph images drawn so far (emptied when full), so a text costs the layer one bit copy.
    std::map<GlyphKey, GlyphInk> glyphInks;
};
FontClassState& fontClassState();

// The measuring port made current with a family, style and size for the scope; the port current
// before comes back at its end.
class MeasuringPortScope {
public:
    MeasuringPortScope(int16_t family, uint8_t style, int16_t size);
    ~MeasuringPortScope();
    MeasuringPortScope(const MeasuringPortScope&) = delete;
    MeasuringPortScope& operator=(const MeasuringPortScope&) = delete;

private:
    TbxPort fSaved;
};

// The outline reader open on 'sfnt' id at 1 unit (opened again when another is asked for); null
// when there is no such resource.
SfntReader* openOutline(int16_t id);

// The glyph's ink in the layer's font, size and scales, drawn once and kept.
const GlyphInk& glyphInk(const GlyphKey& key);
