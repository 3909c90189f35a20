// Fuzz target of the resource compiler's BDF reader: the bytes are a BDF file. Any bytes must be
// read or refused, never a crash or a read past them; a strike that is read makes a strike record
// and a family record that the font manager's checks accept.
#include "buildtools/rsrc/bdf.cpp"
#include "platform/drawing/tbxtext.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x40000) return 0;
    bdf::Strike strike;
    std::string error;
    if (!bdf::read(reinterpret_cast<const char*>(data), size, strike, error)) return 0;
    std::vector<uint8_t> record;
    if (!bdf::strikeRecord(strike, record, error)) return 0;
    if (!tbxCheckStrikeRecord(record.data(), static_cast<int32_t>(record.size())).empty()) std::abort();
    const std::vector<uint8_t> family = bdf::familyRecord(5, "Fuzz", {{strike.pixelSize, 0, 500, &strike}});
    if (!tbxCheckFamilyRecord(family.data(), static_cast<int32_t>(family.size())).empty()) std::abort();
    return 0;
}
