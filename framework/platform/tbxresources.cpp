/*
 * Fails each look-up with handle 0 and keeps the error for later.
 */
#include "framework/platform/tbxresources.h"

namespace {
// Nothing sets this back to 0 after the first look-up.
int16_t gResourceResult = 0;
}

TbxHandle TbxResourceByTypeAndId(TbxFourCC, int16_t) {
    gResourceResult = kTbxResourceNotFound;
    return 0;
}

void TbxResourceRelease(TbxHandle) {}

int16_t TbxResourceResult() { return gResourceResult; }
