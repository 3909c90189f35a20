#include "framework/fonts/fontstate.h"

#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxtext.h"
#include "runtime/core/fixed.h"

FontClassState& fontClassState() {
    // Process-wide: the display fonts' class state.
    static FontClassState state;
    return state;
}

MeasuringPortScope::MeasuringPortScope(int16_t family, uint8_t style, int16_t size) : fSaved(TbxPortGetCurrent()) {
    FontClassState& state = fontClassState();
    if (state.measuringPort == 0) state.measuringPort = TbxPortOpen();
    TbxPortSetCurrent(state.measuringPort);
    TbxSetTextFont(family);
    TbxSetTextStyle(style);
    TbxSetTextSize(size);
}

MeasuringPortScope::~MeasuringPortScope() { TbxPortSetCurrent(fSaved); }

SfntReader* openOutline(int16_t id) {
    FontClassState& state = fontClassState();
    const TbxHandle resource = TbxResourceByTypeAndId(tbxFourCC("sfnt"), id);
    if (resource == 0) return nullptr;
    if (resource != state.outlineOpen) {
        freeSfntTables(state.outlineReader);
        state.outlineOpen = 0;
        openSfntReader(state.outlineReader, resource, 0, kFixedOne, kSfntFromResource);
        state.outlineOpen = resource;
    }
    return &state.outlineReader;
}
