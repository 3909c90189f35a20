// Fuzz target of the font manager's reading of families and strikes from resources: the bytes are
// a 'FOND' record and an 'NFNT' record (a 16-bit big-endian length, the family's bytes, the
// strike's bytes). Both become resources of a resource file open for the run (the family
// association table may name the strike as 'NFNT' 900 at any size), and text is measured and
// drawn with the family at a few sizes and styles into small ports of both depths. Any bytes must
// give a result, never a crash or a read past a record.
#include "app/startup.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtext.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The resource file the records go into, made once for the run.
int16_t fuzzFile() {
    static const int16_t file = [] {
        startRuntime();
        const std::string path = "/tmp/fontdesk_font_fuzz_" + std::to_string(getpid());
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

// Puts the bytes in as type/id of the fuzz file, in place of what was there.
void install(TbxFourCC type, const uint8_t* bytes, size_t size) {
    const int16_t saved = TbxResourceCurrentFile();
    TbxResourceFileSelect(fuzzFile());
    const TbxHandle old = TbxResourceByIdInCurrentFile(type, 900);
    const TbxHandle block = TbxBlockNew(static_cast<int32_t>(size));
    if (block != 0) {
        if (size > 0) std::memcpy(TbxBlockPointer(block), bytes, size);
        const TbxPStr name[] = {4, 'F', 'u', 'z', 'z'};
        TbxResourceAdd(block, type, 900, name);
    }
    if (old != 0) TbxBlockDispose(old);
    TbxResourceFileSelect(saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 0x20000 || fuzzFile() <= 0) return 0;
    const size_t familySize = std::min<size_t>((size_t{data[0]} << 8) | data[1], size - 2);
    const uint8_t* family = data + 2;
    const uint8_t* strike = family + familySize;
    const size_t strikeSize = size - 2 - familySize;
    (void)tbxCheckFamilyRecord(family, static_cast<int32_t>(familySize));
    (void)tbxCheckStrikeRecord(strike, static_cast<int32_t>(strikeSize));
    install(tbxFourCC("FOND"), family, familySize);
    install(tbxFourCC("NFNT"), strike, strikeSize);
    const TbxPort saved = TbxPortGetCurrent();
    static const uint8_t kText[] = "Ag\xC9 \x01\xFFj";
    for (int16_t depth : {1, 32}) {
        TbxWorld world = 0;
        if (TbxOffscreenWorldCreate(world, depth, {-4, -6, 40, 60}) != kTbxNoError) continue;
        TbxPortSetCurrent(TbxOffscreenWorldPort(world));
        TbxSetTextFont(900);
        for (int16_t sz : {0, 9, 24}) {
            TbxSetTextSize(sz);
            TbxSetTextStyle(static_cast<uint8_t>(sz == 9 ? 0x7F : sz == 24 ? kTbxItalic : 0));
            TbxFontMeasures m;
            TbxFontMeasuresGet(m);
            (void)TbxTextWidth(kText, 0, sizeof kText - 1);
            TbxPenMoveTo(2, 20);
            TbxDrawText(kText, 0, sizeof kText - 1);
        }
        TbxDrawTextInBox(kText, sizeof kText - 1, {0, 0, 30, 20}, kTbxAlignCenter);
        TbxPortSetCurrent(saved);
        TbxOffscreenWorldDispose(world);
    }
    return 0;
}
