// Fuzz target of the display fonts' reading of family resources: the bytes are a 'FOND' record,
// put into a resource file open for the run as 'FOND' 900 "Fuzz". The family is looked up by full
// name and by family and style, a font is made from it, and its bounds and widths are measured
// (its association table may name the program's outlines, 'sfnt' 1000 to 1002). Any bytes must
// give a font or none, never a crash or a read past the record.
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/startup.h"
#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "runtime/core/failure.h"

namespace {

int16_t fontLookupFuzzFile() {
    static const int16_t file = [] {
        startRuntime();
        const std::string path = "/tmp/fontdesk_fontlookup_fuzz_" + std::to_string(getpid());
        ::unlink(path.c_str());
        TbxFileSpec spec{};
        tbxFileSpecFromHostPath(path.c_str(), &spec);
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        const int16_t saved = TbxResourceCurrentFile();
        const int16_t ref = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, kTbxPermissionReadWrite);
        if (saved > 0) TbxResourceFileSelect(saved);
        ::unlink(path.c_str());
        return ref;
    }();
    return file;
}

TbxHandle installFamily(const uint8_t* bytes, size_t size) {
    const int16_t saved = TbxResourceCurrentFile();
    TbxResourceFileSelect(fontLookupFuzzFile());
    const TbxHandle old = TbxResourceByIdInCurrentFile(tbxFourCC("FOND"), 900);
    const TbxHandle block = TbxBlockNew(static_cast<int32_t>(size));
    if (block != 0) {
        if (size > 0) std::memcpy(TbxBlockPointer(block), bytes, size);
        const TbxPStr name[] = {4, 'F', 'u', 'z', 'z'};
        TbxResourceAdd(block, tbxFourCC("FOND"), 900, name);
    }
    if (old != 0) TbxBlockDispose(old);
    TbxResourceFileSelect(saved);
    return block;
}

void measure(ObjRef font) {
    if (font == kNullObject) return;
    Retained held(font);
    FixedRect bounds;
    fontFamilyBounds(font, bounds);
    widthTableFor(font);
    (void)textAdvance(font, 5, "Ag\r\xC9\xFF");
    send(sel::MFont::GetMetrics, font, &bounds);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x10000 || fontLookupFuzzFile() <= 0) return 0;
    const TbxHandle family = installFamily(data, size);
    if (family == 0) return 0;
    const int16_t style = size > 5 ? static_cast<int16_t>(data[5] % 4) : 0;
    // A damaged outline named by the record raises its own failure; nothing else may happen.
    tryWithFailureFrame([&] {
        measure(sendClass(sel::MFont::CreateNamed, cls::MFont, "Fuzz"));
        measure(sendClass(sel::MFont::CreateNamed, cls::MFont, "Fuzz-Bold"));
        measure(sendClass(sel::MFont::CreateWithStyle, cls::MFont, "Fuzz", style));
        Retained font(sendClass(sel::Object::New, cls::MFont));
        if (initFontFromFamily(font.get(), family, style)) measure(font.get());
    });
    return 0;
}
