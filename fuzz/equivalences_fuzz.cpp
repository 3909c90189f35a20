// Fuzz entry point over the equivalence file reader: any bytes add some items or end reading with
// a clear failure, never a crash, a hang or a huge allocation. The first byte chooses the variant
// (odd: kerning); the rest is the file, read over a new document's font into fresh lists.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/equivalences/equivalencefiles.h"
#include "fontfiles/selectors.h"
#include "fontmodel/document/zibdoc.h"
#include "runtime/containers/list.h"
#include "runtime/core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size == 0) return 0;
    static Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    const EquivalenceVariant variant = (data[0] & 1) ? EquivalenceVariant::Kerning : EquivalenceVariant::Metrics;
    Retained stream(fuzzsupport::heapStreamWith(data + 1, size - 1));
    Retained left(newList()), right(newList()), metrics(newList());
    tryWithFailureFrame([&] {
        readEquivalenceStream(stream.get(), documentFont(document.get()), variant,
                              {left.get(), right.get(), metrics.get()});
    });
    return 0;
}
