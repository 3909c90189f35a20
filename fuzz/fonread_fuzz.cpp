// Fuzz entry point over the Windows font library reader: any bytes are imported or refused with
// 15000, never a crash, a read outside them or a hang, into the strikes and the template layer of
// a fresh document.
#include "fuzz/fuzzsupport.h"
#include "fontfiles/bitmap/fonlibrary.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/core/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x40000) return 0;
    Retained document(sendClass(sel::Object::New, cls::ZibDoc));
    Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
    send(sel::ZibDoc::SetDocumentManager, document.get(), manager.get());
    // Template images are rendered at font units: the smallest em keeps them small (a glyph 1,700
    // pixels wide at a height of 8 is an image of 27,000 units at 125).
    putFixed(documentFont(document.get()), tag::UnitsPerEm, 0, 16 * kFixedOne);
    resetStepInListIndex();
    const WindowsFontChooser saved = windowsFontChooser();
    // Every font (the first 16 of a longer list, which would only repeat the same reads) into the
    // strikes; the template layer's images are rendered at font units, so only the first font goes
    // there, which keeps one input quick.
    windowsFontChooser().run = [](const std::vector<std::string>& names, int32_t, int32_t, std::vector<bool>& selected) {
        selected.assign(names.size(), false);
        for (size_t i = 0; i < names.size() && i < 16; ++i) selected[i] = true;
        return true;
    };
    tryWithFailureFrame([&] { importWindowsFontLibraryBytes(data, size, document.get(), kBitmapImportToStrikes); });
    windowsFontChooser().run = [](const std::vector<std::string>& names, int32_t, int32_t, std::vector<bool>& selected) {
        selected.assign(names.size(), false);
        if (!names.empty()) selected[0] = true;
        return true;
    };
    tryWithFailureFrame([&] { importWindowsFontLibraryBytes(data, size, document.get(), kBitmapImportToTemplate); });
    windowsFontChooser() = saved;
    send(sel::ZibDoc::SetDocumentManager, document.get(), kNullObject);
    resetStepInListIndex();
    return 0;
}
