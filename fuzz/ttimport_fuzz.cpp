// Fuzz entry point over the TrueType import on memory: any bytes open as a font or fail with a
// clear code, and import into an open font or leave it as it was, never a crash, a hang or an
// allocation beyond the input's size. Each input is read as a new font, then imported with widths,
// kerning and font information into a fresh font with the large-font encoding.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/truetype/ttimport.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/core/failure.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > (size_t(1) << 20)) return 0;
    tryWithFailureFrame([&] { Retained font(readTrueTypeFont(data, size)); });
    Retained target(sendClass(sel::Object::New, cls::OutlineFont));
    putFixed(target.get(), tag::UnitsPerEm, 0, 125 * kFixedOne);
    bool imported = false;
    const bool ok = tryWithFailureFrame([&] {
        imported = importTrueTypeMetrics(target.get(), data, size,
                                         kTrueTypeImportWidths | kTrueTypeImportKerning | kTrueTypeImportFontInfo);
    });
    // Too short for a directory is an answer, not a failure.
    if (size < kTrueTypeSmallestInput && (!ok || imported)) std::abort();
    // The borrowed encoding slots are given back on every path.
    if (encodingBySlot(kFontEncodingSlot) != encodingBySlot(kStandardEncodingSlot) ||
        encodingBySlot(kRecodeScratchSlot) != encodingBySlot(kStandardEncodingSlot))
        std::abort();
    return 0;
}
