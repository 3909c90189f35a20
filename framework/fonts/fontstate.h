// The display fonts' class-wide state: the measuring port, the rasteriser's version, the system
// family's name, the display font and the outline reader. Process-wide, like the layer's font
// tables they stand beside; made by initMFontClass and on first use.
#pragma once
#include <cstdint>

#include "fontfiles/sfnt/sfntreader.h"
#include "platform/base/tbxtypes.h"
#include "runtime/core/object.h"

struct FontClassState {
    TbxPort measuringPort = 0;
    int16_t rasteriserVersion = 0;
    char systemFamilyName[256] = "";
    bool outlineFontsAvailable = false;
    ObjRef displayFont = kNullObject;
    // The outline reader and the 'sfnt' it is open on.
    SfntReader outlineReader;
    TbxHandle outlineOpen = 0;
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
