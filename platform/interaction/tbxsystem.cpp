#include "platform/interaction/tbxsystem.h"

namespace {

int16_t& colorResult() {
    // Layer-wide, like the host's last result code.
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
        {kTbxSystemVersionSelector, 0x0710},  // 7.1
        {kTbxColorDrawingSelector, 0x0200},   // deep colour
        {kTbxAliasSelector, 0x0001},          // aliases
        {kTbxFileSystemSelector, 0x0002},     // file-record (TbxFileSpec) calls
        {kTbxEditionSelector, 0},             // no edition service
        {kTbxFontSelector, 0},                // bit 0 clear: no outline fonts
        {kTbxHighLevelEventSelector, 0},      // bit 0 clear: documents come as callback events
        {kTbxHelpSelector, 0},                // bit 31 clear: no help balloons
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

int16_t TbxQuerySystemEnvironment(int16_t version, TbxSystemEnvironment* record) {
    if (version < 1 || !record) return -5500;
    *record = TbxSystemEnvironment{};
    record->environsVersion = 1;
    record->machineType = 1;
    record->systemVersion = 0x0710;
    record->processor = 4;
    record->hasFPU = true;
    record->hasColorQD = true;
    record->sysVRefNum = -1;
    return 0;
}

int16_t TbxDriverOpen(const uint8_t*, int16_t* reference) {
    if (reference) *reference = 0;
    return -43;
}

void TbxBuildInverseColorTable(TbxHandle, TbxHandle, int16_t) { colorResult() = kTbxNoColorTables; }

int16_t TbxColorDrawingResult() { return colorResult(); }

int16_t TbxAccessoryOpen(const uint8_t*) { return kTbxFileNotFound; }
