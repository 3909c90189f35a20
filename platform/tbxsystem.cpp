#include "platform/tbxsystem.h"

namespace {

int16_t& colorResult() {
    static int16_t result = 0;
    return result;
}

}  // namespace

int16_t TbxCapabilityQuery(TbxFourCC selector, int32_t* answer) {
    struct Answer {
        TbxFourCC selector;
        int32_t value;
    };
    static constexpr Answer kAnswers[] = {
        {kTbxSystemVersionSelector, 0x0755},
        {kTbxColorDrawingSelector, 0x0230},
        {kTbxAliasSelector, 0x0001},       // aliases
        {kTbxFileSystemSelector, 0x0002},  // file-record (TbxFileSpec) calls
        {kTbxEditionSelector, 0},          // no edition service
        {kTbxFontSelector, 0},             // no outline fonts
    };
    for (const Answer& a : kAnswers)
        if (a.selector == selector) {
            *answer = a.value;
            return 0;
        }
    *answer = 0;
    return kTbxUnknownCapability;
}

uintptr_t TbxTrapAddress(uint16_t service, int16_t kind) {
    // The capability-query service and the unimplemented-service address: the only two the
    // program compares.
    if (service == 0xA1AD && kind == 0) return 0x1AD0;
    return 0x89F0;
}

void TbxBuildInverseColorTable(TbxHandle, TbxHandle, int16_t) { colorResult() = kTbxNoColorTables; }

int16_t TbxColorDrawingResult() { return colorResult(); }
