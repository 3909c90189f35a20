// Fuzz target of Macintosh font files: the bytes are a file's resource part. Every 'FOND' is read
// for widths, kerning and vertical metrics into a fresh font and has its strikes named with its
// style table; every 'NFNT' and 'FONT' is imported into a fresh document's bitmap fonts and
// template layer. Any bytes are read or refused with a failure, never a crash, a hang or a huge
// allocation.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fontfiles/macintosh/fond.h"
#include "fontfiles/macintosh/strikeimport.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontmodel/document/docman.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fuzz/fuzzsupport.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"

namespace {

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
    return std::fclose(out) == 0 && written;
}

// The file the inputs become the resource part of: its data part is one byte that is no
// resource file, so its resources live beside it.
const std::string& fuzzFile() {
    static const std::string path = [] {
        std::string p = "/tmp/fontdesk_macfonts_fuzz_" + std::to_string(getpid());
        const uint8_t data = 'x';
        writeFile(p, &data, 1);
        return p;
    }();
    return path;
}

struct Resource {
    uint32_t type;
    int32_t id;
    std::string name;
};

std::vector<uint8_t> loaded(ObjRef stream) {
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(streamSize(stream), 0)));
    int32_t count = static_cast<int32_t>(bytes.size());
    streamSetPosition(stream, 0);
    if (count > 0) streamRead(stream, &count, bytes.data());
    bytes.resize(static_cast<size_t>(std::max(count, 0)));
    return bytes;
}

bool hasResource(uint32_t type, int16_t id, void* stream) {
    return send(sel::MResStrm::HasResource, *static_cast<ObjRef*>(stream), type, int32_t{id});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    startRuntime();
    if (size > 0x100000) return 0;
    const std::string& path = fuzzFile();
    if (!writeFile(path + ".rsrc", data, size)) return 0;
    const int32_t slot = getCurrentEncoding();
    Retained file(newFileFromHostPath(path.c_str()));
    Retained stream(newFileStream(cls::MResStrm, file.get()));
    if (!stream) return 0;
    if (!tryWithFailureFrame([&] { streamOpen(stream.get(), kStreamRead); })) return 0;
    std::vector<Resource> resources;
    for (uint32_t type : {kFondType, 0x4E464E54u, 0x464F4E54u}) {
        tryWithFailureFrame([&] {
            send(sel::MResStrm::ForEachResource, stream.get(), type, false,
                 [](uint32_t t, int32_t id, const char* name, void* list, ObjRef) {
                     static_cast<std::vector<Resource>*>(list)->push_back(Resource{t, id, name});
                     return 0;
                 },
                 static_cast<void*>(&resources));
        });
    }
    for (const Resource& r : resources) {
        tryWithFailureFrame([&] {
            if (!send(sel::MResStrm::LoadById, stream.get(), r.type, r.id)) return;
            const std::vector<uint8_t> bytes = loaded(stream.get());
            if (r.type == kFondType) {
                Retained font(sendClass(sel::Object::New, cls::OutlineFont));
                putFixed(font.get(), tag::UnitsPerEm, 0, 125 * kFixedOne);
                putNewObject(font.get(), tag::Encoding, 0, copyEncodingVector(kStandardEncodingSlot));
                setEncodingSlot(tagObject(font.get(), tag::Encoding), kFontEncodingSlot);
                tryWithFailureFrame([&] {
                    importFondResource(font.get(), bytes.data(), bytes.size(),
                                       kMetricsWidths | kMetricsKerning | kMetricsAscentDescent);
                });
                std::vector<StrikeChoice> list;
                ObjRef s = stream.get();
                nameStrikesOfFamily(bytes.data(), bytes.size(), r.name.c_str(), &hasResource, &s, list);
            } else {
                // Into an open document's strikes and template layer, one command a character;
                // template images are made at font units, so a small em keeps them small.
                Retained document(sendClass(sel::Object::New, cls::ZibDoc));
                Retained manager(newDocumentManager(cls::ZibDocMan, document.get()));
                send(sel::ZibDoc::SetDocumentManager, document.get(), manager.get());
                putFixed(documentFont(document.get()), tag::UnitsPerEm, 0, 125 * kFixedOne);
                tryWithFailureFrame([&] {
                    importStrikeData(bytes.data(), bytes.size(), document.get(), 12,
                                     kBitmapImportReplace | kBitmapImportToStrikes | kBitmapImportToTemplate);
                });
                send(sel::ZibDoc::SetDocumentManager, document.get(), kNullObject);
            }
        });
    }
    tryWithFailureFrame([&] { streamClose(stream.get()); });
    setEncodingSlot(kNullObject, kFontEncodingSlot);
    setCurrentEncodingSlot(slot);
    return 0;
}
