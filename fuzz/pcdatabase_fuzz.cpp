// Fuzz entry point over the older PC database reader: any bytes are read into a font or refused,
// never a crash, a hang or an allocation beyond the input's size. Each input goes into a fresh
// document, which takes the font when one was read.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/olddatabases/pcdatabase.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/selectors.h"
#include "runtime/core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x100000) return 0;
    Retained document(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    tryWithFailureFrame([&] {
        const ObjRef font = readOlderPCDatabase(document.get(), data, size);
        if (font != kNullObject) send(sel::ZibDoc::AttachFont, document.get(), font);
    });
    return 0;
}
