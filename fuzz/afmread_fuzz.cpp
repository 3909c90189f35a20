// Fuzz entry point over the AFM reader, which also reads the program's own metrics text: any bytes
// are read or refused (the font unchanged), never a crash, a hang or a huge allocation. Each input
// goes into a fresh font with the standard encoding's names, asking for widths, kerning and the
// vertical metrics.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/metrics/afm.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    const int32_t slot = getCurrentEncoding();
    Retained font(sendClass(sel::Object::New, cls::OutlineFont));
    putFixed(font.get(), tag::UnitsPerEm, 0, 125 * kFixedOne);
    putNewObject(font.get(), tag::Encoding, 0, copyEncodingVector(kStandardEncodingSlot));
    setEncodingSlot(tagObject(font.get(), tag::Encoding), kFontEncodingSlot);
    tryWithFailureFrame([&] {
        readAFMBytes(font.get(), data, size, kMetricsWidths | kMetricsKerning | kMetricsAscentDescent);
    });
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setCurrentEncodingSlot(slot);
    return 0;
}
