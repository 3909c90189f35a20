#include "fontmodel/model/docservices.h"
#include "fontmodel/selectors.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <string>
#include <map>
#include <vector>

#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "platform/interaction/tbxdialogs.h"
#include "platform/interaction/tbxstandardfile.h"
#include "runtime/io/file.h"
#include "runtime/io/resources.h"

namespace {

int32_t defaultPreference(int32_t n) { return n == kPrefReencodeOpenedFonts ? 1 : 0; }

// Indexing the map creates a missing record with all 256 bytes zero. Map nodes do not move when
// others are added, so a pointer handed out earlier stays valid and edits made through it are seen
// by the next caller asking for the same number.
uint8_t* zeroedRecord(int32_t n) {
    // Process-wide, like the preference records these stand in for.
    static std::map<int32_t, std::array<uint8_t, 256>> records;
    return records[n].data();
}

int32_t noPrinting(ObjRef, uint8_t*, bool) { return 0; }

std::vector<ObjRef>& openDocuments() {
    // Process-wide, like the windows that will show them: the open documents.
    static std::vector<ObjRef> documents;
    return documents;
}

constexpr int16_t kOpenFontTemplate = 4100;
constexpr int16_t kSaveDatabaseTemplate = 4101;
constexpr int16_t kDialogTexts = 3060;
constexpr int32_t kImportBitmapsTemplate = 4098;
constexpr size_t kImportTargetOffset = 4;
constexpr size_t kImportOverwriteOffset = 6;
// These values run parallel to the pop-up and its names: entry i stands for target i + 1 and is
// labelled by string 4230 + i, so entry 2 is target 3, both. Reordering one of the three means
// reordering the others.
constexpr int16_t kTargetStrikes = 1, kTargetTemplate = 2, kTargetBoth = 3;
constexpr int16_t kImportBitmapsFilter = 4098;    // 'STR ': the file types of the dialog
constexpr int16_t kImportTargetNames = 4230;      // 'STR ' 4230 .. 4232: the targets' names
constexpr int16_t kImportTargetItem = 4098;       // the "Import Into" pop-up
constexpr int16_t kImportOverwriteItem = 4102;    // the overwrite check box: entry 1 checked

// A 'STR ' resource of the program as a zero-terminated text (empty when there is none).
std::string stringResource(int16_t id) {
    const TbxHandle resource = loadResource("STR ", id);
    if (resource == 0) return {};
    const uint8_t* data = resourceData(resource);
    // The resource is a Pascal string: byte 0 holds the length and the text starts at byte 1. It
    // is copied out before the release below, after which the data pointer must not be used.
    std::string text = data != nullptr ? std::string(reinterpret_cast<const char*>(data + 1), data[0]) : std::string();
    releaseResource(resource);
    return text;
}

// One entry of a dialog's file-type list: its label and the endings of its files (none: every
// file), from a filter text of labels and patterns ("Label|*.a;*.b|...|").
struct FileType {
    std::string label;
    std::vector<std::string> endings;
};

// Splits at the bars, then takes the parts in pairs. Only text closed by a bar becomes a part, so
// the filter must end with one: "Fonts|*.a;*.b|" gives one type with the endings ".a" and ".b",
// while without the last bar the patterns are dropped and the label, left unpaired, gives no type.
std::vector<FileType> fileTypesOf(const std::string& filter) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t bar = filter.find('|'); bar != std::string::npos; bar = filter.find('|', from)) {
        parts.push_back(filter.substr(from, bar - from));
        from = bar + 1;
    }
    std::vector<FileType> types;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileType type{parts[i], {}};
        bool everyFile = false;
        // The added semicolon closes the last pattern, so the loop needs no separate step for it.
        std::string patterns = parts[i + 1] + ";";
        for (size_t start = 0, end = patterns.find(';'); end != std::string::npos; start = end + 1, end = patterns.find(';', start)) {
            const std::string pattern = patterns.substr(start, end - start);
            // A pattern of another form, such as "abc*", is ignored. The ending keeps its dot, so
            // "*.a" does not match a name like "data".
            if (pattern == "*.*" || pattern == "*") everyFile = true;
            else if (pattern.rfind("*.", 0) == 0) type.endings.push_back(pattern.substr(1));
        }
        // An empty list means every file, so one catch-all pattern overrides the specific endings
        // beside it.
        if (everyFile) type.endings.clear();
        types.push_back(std::move(type));
    }
    return types;
}

bool endsWithIgnoringCase(const std::string& name, const std::string& ending) {
    // Without this check the index below would wrap around for a name shorter than the ending.
    if (name.size() < ending.size()) return false;
    for (size_t i = 0; i < ending.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[name.size() - ending.size() + i])) !=
            std::tolower(static_cast<unsigned char>(ending[i])))
            return false;
    return true;
}

// What the Import Bitmaps dialog edits: the options record, and the file type chosen, which
// decides the files listed.
struct BitmapImportSession {
    uint8_t* options;
    std::vector<FileType> types;
    int32_t type = 0;
};

// Copied bytewise because the record is a plain byte block with no promise of alignment for a
// 16-bit read.
int16_t importTarget(const uint8_t* options) {
    int16_t target = 0;
    std::memcpy(&target, options + kImportTargetOffset, sizeof target);
    return target;
}

// The dialog's file filter: true hides a file that the chosen type does not take.
bool hideOtherFiles(const TbxParamBlock* entry, void* data) {
    const auto& session = *static_cast<const BitmapImportSession*>(data);
    // With nothing to judge by, no name or no valid type, the file stays visible.
    if (entry == nullptr || entry->name == nullptr || session.type < 0 ||
        static_cast<size_t>(session.type) >= session.types.size())
        return false;
    const FileType& type = session.types[static_cast<size_t>(session.type)];
    if (type.endings.empty()) return false;
    const std::string name(reinterpret_cast<const char*>(entry->name + 1), entry->name[0]);
    return std::none_of(type.endings.begin(), type.endings.end(),
                        [&](const std::string& ending) { return endsWithIgnoringCase(name, ending); });
}

// The dialog's hook: fills the file types, the targets and the check box from the record, follows
// the file type, and writes the target and overwrite back on OK only.
int16_t importBitmapsHook(int16_t item, void* dialog, void* data) {
    if (dialog == nullptr || data == nullptr) return item;
    const auto& c = *static_cast<const TbxFileDialogControls*>(dialog);
    auto& session = *static_cast<BitmapImportSession*>(data);
    switch (item) {
    case kTbxFileDialogInit:
        // Entries are appended in the order of the session's types, so a selection index is also
        // an index into that list.
        for (const FileType& type : session.types) c.appendEntry(c.context, kTbxFileTypeItem, type.label.c_str());
        c.select(c.context, kTbxFileTypeItem, session.type);
        for (int16_t i = 0; i < 3; ++i)
            c.appendEntry(c.context, kImportTargetItem, stringResource(static_cast<int16_t>(kImportTargetNames + i)).c_str());
        // The record may hold a target outside 1 to 3, such as 0 in a zeroed record; clamping
        // shows that as the first entry.
        c.select(c.context, kImportTargetItem, std::clamp<int32_t>(importTarget(session.options), kTargetStrikes, kTargetBoth) - 1);
        c.select(c.context, kImportOverwriteItem, session.options[kImportOverwriteOffset] != 0 ? 1 : 0);
        break;
    case kTbxFileTypeItem:
        // The inner maximum keeps the upper bound at 0 when there are no types, since clamping
        // needs a lower bound no greater than the upper one.
        session.type = std::clamp<int32_t>(c.selection(c.context, kTbxFileTypeItem), 0,
                                           std::max<int32_t>(static_cast<int32_t>(session.types.size()) - 1, 0));
        break;
    case kTbxFileDialogOK: {
        const auto target = static_cast<int16_t>(std::clamp(c.selection(c.context, kImportTargetItem) + 1, 1, 3));
        std::memcpy(session.options + kImportTargetOffset, &target, sizeof target);
        session.options[kImportOverwriteOffset] = c.selection(c.context, kImportOverwriteItem) != 0 ? 1 : 0;
        break;
    }
    default:
        break;
    }
    return item;
}

}  // namespace

DocumentServices& documentServices() {
    // Process-wide seam, filled at start-up.
    static DocumentServices services{&defaultPreference, &zeroedRecord, &noPrinting};
    return services;
}

// Writes bytes 0 to 6 only; whatever follows in the record is left as it was.
void initImportBitmapsDefaults(uint8_t* options) {
    options[0] = options[1] = options[2] = 1;
    options[3] = 0;
    const int16_t one = 1;
    std::memcpy(options + kImportTargetOffset, &one, sizeof one);
    options[kImportOverwriteOffset] = 1;
}

ObjRef askFontFileToOpen(uint8_t* options, bool keep) {
    // A null record is accepted here and passed on to the dialog as it is.
    if (!keep && options != nullptr) initImportBitmapsDefaults(options);
    char title[256];
    getIndexedString(title, kDialogTexts, 13);
    TbxPStr prompt[256];
    std::memcpy(prompt + 1, title, std::strlen(title));
    // The prompt is a Pascal string, so its length goes into byte 0. A title filling its buffer
    // has 255 characters, which still fits that byte.
    prompt[0] = static_cast<TbxPStr>(std::strlen(title));
    TbxFileReply reply{};
    TbxAskOpenFileCustom(TbxPoint16{60, 82}, prompt, nullptr, -1, nullptr, nullptr, kOpenFontTemplate, options, &reply);
    if (!reply.chosen) return kNullObject;
    Retained folder(sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, reply.spec.volume, reply.spec.parentId));
    if (!folder) return kNullObject;
    std::string name(reinterpret_cast<const char*>(reply.spec.name + 1), reply.spec.name[0]);
    return sendClass(sel::MFile::NewFromPathInFolder, cls::MFile, name.c_str(), folder.get());
}

// Unlike the font dialog, this needs a record that is not null. The session lives on this stack
// frame, and the hook and filter reach it through the pointer passed with the call.
ObjRef chooseBitmapImportFile(uint8_t* options, bool* overwrite, bool* toStrikes, bool* toTemplate, bool keep) {
    if (!keep) initImportBitmapsDefaults(options);
    BitmapImportSession session{options, fileTypesOf(stringResource(kImportBitmapsFilter))};
    TbxFileFilter filter = &hideOtherFiles;
    TbxDialogHook hook = &importBitmapsHook;
    // Every file type: the filter decides by the file type chosen in the dialog.
    ObjRef file = sendClass(sel::MFile::ChooseForOpenWithTypes, cls::MFile, reinterpret_cast<void*>(filter), int32_t{-1},
                            nullptr, reinterpret_cast<void*>(hook), kImportBitmapsTemplate, static_cast<void*>(&session));
    // Read back from the record whether or not a file was chosen. After a cancel the three answers
    // reflect the reset or kept record; a kept target of 0 then leaves both target answers false.
    const int16_t target = importTarget(options);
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
    // A null default becomes an empty name, and one longer than 255 characters is cut to fit.
    std::snprintf(name, sizeof name, "%s", defaultName ? defaultName : "");
    return sendClass(sel::MFile::ChooseWithFilter, cls::MFile, prompt, name, nullptr, int32_t{kSaveDatabaseTemplate},
                     nullptr);
}

// Registering a document twice keeps one entry. The list holds plain references and does not
// retain them, so a document must be unregistered before it goes away.
void registerOpenDocument(ObjRef document) {
    auto& documents = openDocuments();
    if (std::find(documents.begin(), documents.end(), document) == documents.end()) documents.push_back(document);
}

void unregisterOpenDocument(ObjRef document) { std::erase(openDocuments(), document); }

// Documents are tried in the order they were registered and the first match wins. Files are
// compared by asking them, not by reference, so two file objects can match; a document without a
// file is passed over.
ObjRef findWindowOfDocument(ObjRef file, ObjRef skip) {
    if (file == kNullObject) return kNullObject;
    for (ObjRef document : openDocuments()) {
        if (document == skip) continue;
        const ObjRef other = taggedObjectOf(document, doctag::File, cls::MFile);
        if (other != kNullObject && send(sel::MFile::SameFile, other, file)) return document;
    }
    return kNullObject;
}
