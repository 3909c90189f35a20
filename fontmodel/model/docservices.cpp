#include "fontmodel/model/docservices.h"
#include "fontmodel/selectors.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "platform/tbxdialogs.h"
#include "runtime/io/file.h"
#include "runtime/io/resources.h"

namespace {

int32_t defaultPreference(int32_t n) { return n == kPrefReencodeOpenedFonts ? 1 : 0; }

uint8_t* zeroedRecord(int32_t n) {
    static std::map<int32_t, std::array<uint8_t, 256>> records;
    return records[n].data();
}

int32_t noPrinting(ObjRef, uint8_t*, bool) { return 0; }

std::vector<ObjRef>& openDocuments() {
    static std::vector<ObjRef> documents;
    return documents;
}

constexpr int16_t kOpenFontTemplate = 4100;
constexpr int16_t kSaveDatabaseTemplate = 4101;
constexpr int16_t kDialogTexts = 3060;
constexpr int32_t kImportBitmapsTemplate = 4098;
constexpr size_t kImportTargetOffset = 4;
constexpr size_t kImportOverwriteOffset = 6;
constexpr int16_t kTargetStrikes = 1, kTargetTemplate = 2, kTargetBoth = 3;

}  // namespace

DocumentServices& documentServices() {
    static DocumentServices services{&defaultPreference, &zeroedRecord, &noPrinting};
    return services;
}

void initImportBitmapsDefaults(uint8_t* options) {
    options[0] = options[1] = options[2] = 1;
    options[3] = 0;
    const int16_t one = 1;
    std::memcpy(options + kImportTargetOffset, &one, sizeof one);
    options[kImportOverwriteOffset] = 1;
}

ObjRef askFontFileToOpen(uint8_t* options, bool keep) {
    if (!keep && options != nullptr) initImportBitmapsDefaults(options);
    char title[256];
    getIndexedString(title, kDialogTexts, 13);
    TbxPStr prompt[256];
    std::memcpy(prompt + 1, title, std::strlen(title));
    prompt[0] = static_cast<TbxPStr>(std::strlen(title));
    TbxFileReply reply{};
    TbxAskOpenFileCustom(TbxPoint16{60, 82}, prompt, nullptr, -1, nullptr, nullptr, kOpenFontTemplate, options, &reply);
    if (!reply.chosen) return kNullObject;
    Retained folder(sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, reply.spec.volume, reply.spec.parentId));
    if (!folder) return kNullObject;
    std::string name(reinterpret_cast<const char*>(reply.spec.name + 1), reply.spec.name[0]);
    return sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, name.c_str(), folder.get());
}

ObjRef chooseBitmapImportFile(uint8_t* options, bool* overwrite, bool* toStrikes, bool* toTemplate, bool keep) {
    if (!keep) initImportBitmapsDefaults(options);
    ObjRef file = sendClass(sel::MFile::ChooseForOpenWithTypes, cls::MFile, nullptr, int32_t{0}, nullptr, nullptr,
                            kImportBitmapsTemplate, nullptr);
    int16_t target = 0;
    std::memcpy(&target, options + kImportTargetOffset, sizeof target);
    *overwrite = options[kImportOverwriteOffset] != 0;
    *toStrikes = target == kTargetStrikes || target == kTargetBoth;
    *toTemplate = target == kTargetTemplate || target == kTargetBoth;
    return file;
}

ObjRef chooseEPSImportFile() {
    char prompt[256];
    getIndexedString(prompt, kDialogTexts, 12);
    TbxPStr promptText[256];
    std::memcpy(promptText + 1, prompt, std::strlen(prompt));
    promptText[0] = static_cast<TbxPStr>(std::strlen(prompt));
    TbxFileReply reply{};
    TbxAskOpenFileCustom(TbxPoint16{60, 82}, promptText, nullptr, -1, nullptr, nullptr, kOpenFontTemplate, nullptr,
                         &reply);
    if (!reply.chosen) return kNullObject;
    Retained folder(sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, reply.spec.volume, reply.spec.parentId));
    if (!folder) return kNullObject;
    std::string name(reinterpret_cast<const char*>(reply.spec.name + 1), reply.spec.name[0]);
    return sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, name.c_str(), folder.get());
}

ObjRef chooseDatabaseFileForSave(const char* defaultName) {
    char prompt[256];
    getIndexedString(prompt, kDialogTexts, 4);
    char name[256];
    std::snprintf(name, sizeof name, "%s", defaultName ? defaultName : "");
    return sendClass(sel::MFile::ChooseWithFilter, cls::MFile, prompt, name, nullptr, int32_t{kSaveDatabaseTemplate},
                     nullptr);
}

void registerOpenDocument(ObjRef document) {
    auto& documents = openDocuments();
    if (std::find(documents.begin(), documents.end(), document) == documents.end()) documents.push_back(document);
}

void unregisterOpenDocument(ObjRef document) { std::erase(openDocuments(), document); }

ObjRef findWindowOfDocument(ObjRef file, ObjRef skip) {
    if (file == kNullObject) return kNullObject;
    for (ObjRef document : openDocuments()) {
        if (document == skip) continue;
        const ObjRef other = taggedObjectOf(document, doctag::File, cls::MFile);
        if (other != kNullObject && send(sel::MFile::SameFile, other, file)) return document;
    }
    return kNullObject;
}
