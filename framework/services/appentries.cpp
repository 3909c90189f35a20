#include "framework/services/appentries.h"

ApplicationEntries& applicationEntries() {
    // Process-wide seam, filled by the program.
    static ApplicationEntries entries{
        [](int32_t, ObjRef, int32_t) {},
        [](const TbxEvent*, int32_t) {},
        [](int32_t, int32_t) {},
    };
    return entries;
}
