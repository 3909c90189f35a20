/*
 * Represents a folder as a volume number with a directory id, and a file as a name with a counted
 * reference to such a folder, and does disk and dialog work on both through the platform's Tbx
 * calls. File operations first turn the object into a native record of volume, parent id and name,
 * following links where that succeeds, and hand that record to the platform. Dialog answers,
 * native records and host paths all end in NewFromPathInFolder, which builds the file object.
 * Platform result codes become raised failures, except where a method treats one as success or as
 * its answer.
 */
#include "runtime/io/file.h"

#include "platform/interaction/tbxdialogs.h"
#include "platform/base/tbxfiles.h"
#include "platform/base/tbxresources.h"

#include <cstring>
#include <string>

namespace {

constexpr TbxPoint16 kDialogPlace{60, 82};
// Stands in where a caller passes template id 0.
constexpr int16_t kStandardDialogTemplate = -3999;
constexpr int16_t kSaveDialogTemplate = 4101;

// A zero-terminated text as a TbxPStr in a 256-byte buffer; -37 for a text that does not fit.
bool toPStr(const char* text, TbxPStr* out) {
    // The length has to fit the single leading byte, so 255 is the limit: "font.zib" becomes the
    // byte 8 and its eight characters. No zero is written after the text, so the result is not a C
    // string.
    size_t length = std::strlen(text);
    if (length > 255) {
        raiseError(kErrBadFileName, static_cast<int32_t>(length));
        return false;
    }
    out[0] = static_cast<uint8_t>(length);
    std::memcpy(out + 1, text, length);
    return true;
}

std::string fromPStr(const TbxPStr* text) { return std::string(reinterpret_cast<const char*>(text + 1), text[0]); }

// ---- MDirectory ----

int32_t directoryId(ObjRef folder) { return readField<int32_t>(folder, kDirectoryIdOffset); }
int16_t directoryVolume(ObjRef folder) { return readField<int16_t>(folder, kDirectoryVolumeOffset); }

// The id of the folder a file record names (links followed).
int32_t folderIdOfSpec(TbxFileSpec spec) {
    // The parent of a volume's root has no catalogue entry to look up, so the root is answered
    // directly. The test is repeated after the links are followed, because a link may lead to a
    // root as well.
    if (spec.parentId == kTbxRootParent) return kTbxRootDirectory;
    bool isFolder = false;
    int16_t result = TbxFileLinkResolve(&spec, true, &isFolder, nullptr);
    if (result != 0) {
        raiseError(result, 0);
        return 0;
    }
    if (spec.parentId == kTbxRootParent) return kTbxRootDirectory;
    // The directory id goes in as the id of the parent and comes back as the id of the folder
    // itself. A name that turns out to be a file is refused with kErrFolderNotFound, since its id
    // would not name a folder.
    TbxParamBlock block{};
    block.volume = spec.volume;
    block.directoryId = spec.parentId;
    block.name = spec.name;
    result = TbxGetCatalogInfo(&block);
    if (result == 0 && !(block.attributes & kTbxAttributeFolder)) result = kErrFolderNotFound;
    if (result != 0) {
        raiseError(result, 0);
        // 0 marks failure here, and both callers test for it before they make an object.
        return 0;
    }
    return block.directoryId;
}

// Both fields are plain numbers, so a folder object owns nothing that would need releasing.
ObjRef newDirectory(ClassId id, int16_t volume, int32_t directory) {
    ObjRef folder = newObject(id, 0);
    if (folder == kNullObject) return kNullObject;
    writeField<int32_t>(folder, kDirectoryIdOffset, directory);
    writeField<int16_t>(folder, kDirectoryVolumeOffset, volume);
    return folder;
}

// Canonical ids for (volume, directory id); directory id 0 is the default folder.
ObjRef directoryNewFromIds(SelectorValue, ClassId classId, int32_t volume, int32_t directory) {
    // An empty name makes the record describe the directory itself. folderIdOfSpec then turns that
    // record back into an id, so a 0 passed in is stored as the real id and folders reached by
    // different routes can be compared by number.
    TbxPStr empty[1] = {0};
    TbxFileSpec spec{};
    int16_t result = TbxMakeFileSpec(static_cast<int16_t>(volume), directory, empty, &spec);
    if (result != 0) {
        raiseError(result, 0);
        return kNullObject;
    }
    int32_t id = folderIdOfSpec(spec);
    if (id == 0) return kNullObject;
    // The volume comes from the record and not from the argument, which may be 0 for the default
    // volume.
    return newDirectory(classId, spec.volume, id);
}

// A plain New answers the current default folder. The ids are read once, so the object keeps
// naming that folder when the default changes later.
ObjRef directoryNew(SelectorValue, ClassId classId) {
    int16_t volume = 0;
    int32_t directory = 0;
    int16_t result = TbxGetDefaultDirectory(&volume, &directory);
    if (result != 0) {
        raiseError(result, 0);
        return kNullObject;
    }
    return sendClass(sel::MDirectory::NewFromIds, classId, volume, directory);
}

// A colon path below the parent (or, without one, as it stands: "Vol:a" absolute, ":a" below the
// default folder), with ':' added at its end when missing.
ObjRef directoryNewFromPath(SelectorValue, ClassId classId, ObjRef parent, const char* relative) {
    // With a parent, "a:b" becomes ":a:b:", which is relative to it; without one, "Vol:a" becomes
    // "Vol:a:". An empty text gives ":" in both cases, which is the parent or the default folder.
    // The added colons count towards the 255 characters that toPStr accepts.
    std::string path = parent != kNullObject ? ":" : "";
    path += relative;
    if (path.empty() || path.back() != ':') path += ':';
    TbxPStr text[256];
    if (!toPStr(path.c_str(), text)) return kNullObject;
    int16_t volume = parent != kNullObject ? directoryVolume(parent) : 0;
    int32_t directory = parent != kNullObject ? directoryId(parent) : 0;
    TbxFileSpec spec{};
    int16_t result = TbxMakeFileSpec(volume, directory, text, &spec);
    if (result != 0) {
        raiseError(result, 0);
        return kNullObject;
    }
    int32_t id = folderIdOfSpec(spec);
    if (id == 0) return kNullObject;
    return newDirectory(classId, spec.volume, id);
}

// Walks the folder's entries in catalogue order: callback(folder, catalogue record, is a folder,
// data). A callback failing with "file not found" ends the walk quietly, as the end of the folder
// does. Answers the last callback's result.
int32_t directoryForEachEntry(SelectorValue, ObjRef self,
                              int32_t (*callback)(ObjRef, TbxParamBlock*, bool, void*), void* data) {
    int32_t last = 0;
    TbxPStr name[256] = {};
    TbxParamBlock block{};
    block.volume = directoryVolume(self);
    block.directoryId = directoryId(self);
    block.name = name;
    // Every entry's name arrives in the one name buffer and is turned into a C string in place
    // before the callback sees it. The callback must copy a name it wants to keep, because the
    // next entry overwrites it.
    const int16_t listed = tbxWalkCatalog(&block, [&](TbxParamBlock* entry) {
        bool ended = false;
        withFailureFrame(
            [&] {
                TbxPStrToCStr(name);
                // When the callback fails, this assignment does not happen, so the result of the
                // entry before it stands, or 0 if there was none.
                last = callback(self, entry, (entry->attributes & kTbxAttributeFolder) != 0, data);
            },
            [&](const Failure& failure) {
                // Only "file not found" is absorbed here; any other failure is raised again and
                // reaches the caller of the walk.
                if (failure.code == kErrFileNotFound) ended = true;
                else raiseError(failure.code, failure.value);
            });
        return !ended;
    });
    if (listed != 0 && listed != kErrFileNotFound) raiseError(listed);
    return last;
}

void directoryGetPath(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    raiseIfError(TbxGetDirectoryPath(directoryVolume(self), directoryId(self), buffer, capacity));
}

// Either pointer may be null when the caller wants only one of the numbers.
void directoryGetIds(SelectorValue, ObjRef self, int32_t* directory, int16_t* volume) {
    if (directory) *directory = directoryId(self);
    if (volume) *volume = directoryVolume(self);
}

// Makes this folder the default one, which directoryNew and directory id 0 then refer to. The
// current default is read first, so a failure there comes before anything has changed.
void directoryCreateOnDisk(SelectorValue, ObjRef self) {
    int16_t volume = 0;
    int32_t directory = 0;
    raiseIfError(TbxGetDefaultDirectory(&volume, &directory));
    raiseIfError(TbxSetDefaultDirectory(directoryVolume(self), directoryId(self)));
}

// Orders by volume and then by directory id, with comparisons in place of a subtraction that could
// overflow. Anything that is not a folder is ordered by its reference, which differs between runs
// of the program.
int32_t directoryCompare(SelectorValue selector, ObjRef self, ObjRef other) {
    if (!isKindOf(other, cls::MDirectory)) return self < other ? -1 : self > other ? 1 : 0;
    int16_t va = directoryVolume(self), vb = directoryVolume(other);
    if (va != vb) return va < vb ? -1 : 1;
    int32_t da = directoryId(self), db = directoryId(other);
    return da < db ? -1 : da > db ? 1 : 0;
}

// ---- MFile ----

std::string fileName(ObjRef file) {
    // The last byte is forced to zero, so even a field filled to the end yields a terminated name
    // of at most 63 characters.
    char name[kFileNameCapacity];
    std::memcpy(name, derefObject(file) + kFileNameOffset, sizeof name);
    name[kFileNameCapacity - 1] = '\0';
    return name;
}

// Stores a name of at most 63 characters; a longer one is refused with -37.
bool storeName(ObjRef file, const char* name) {
    size_t length = std::strlen(name);
    if (length >= static_cast<size_t>(kFileNameCapacity)) {
        raiseError(kErrBadFileName, static_cast<int32_t>(length));
        return false;
    }
    // The whole field is written, zeros included, so nothing of a longer old name stays behind the
    // new one. Going through a local copy also allows name to point into the object's own field.
    char field[kFileNameCapacity] = {};
    std::memcpy(field, name, length);
    std::memcpy(derefObject(file) + kFileNameOffset, field, sizeof field);
    return true;
}

// Sends the message instead of calling fileGetNativeSpec, so a subclass with its own record is
// respected. Links are followed afresh each time, and nothing is cached in the object.
TbxFileSpec specOf(ObjRef file) {
    TbxFileSpec spec{};
    send(sel::MFile::GetNativeSpec, file, &spec);
    return spec;
}

// The volume is flushed even when the operation failed, and the operation's own error takes
// precedence over one from the flush.
void raiseWithFlush(int16_t result, int16_t volume) {
    int16_t flushed = TbxFlushVolume(volume);
    raiseIfError(result != 0 ? result : flushed);
}

void fileCreate(SelectorValue, ObjRef self) {
    TbxFileSpec spec = specOf(self);
    int16_t result = TbxFileCreateAt(spec.volume, spec.parentId, spec.name, kProgramCreator, kDatabaseFileType);
    // A file that already exists counts as success, so Create can be sent without asking Exists
    // first.
    if (result != kErrDuplicateName) raiseIfError(result);
}

void fileDelete(SelectorValue, ObjRef self) {
    TbxFileSpec spec = specOf(self);
    int16_t result = TbxFileDeleteAt(spec.volume, spec.parentId, spec.name);
    // Deleting a file that is not there succeeds, and the volume is still flushed.
    raiseWithFlush(result == kErrFileNotFound ? 0 : result, spec.volume);
}

TbxParamBlock catalogOf(ObjRef file) {
    TbxParamBlock block{};
    send(sel::MFile::GetCatalogInfo, file, &block);
    return block;
}

// Any failure of the catalogue lookup answers false, not just a missing file; an unreachable
// volume looks the same to the caller.
bool fileExists(SelectorValue, ObjRef self) {
    return tryWithFailureFrame([&] { catalogOf(self); });
}

uint32_t fileCreationDate(SelectorValue, ObjRef self) { return catalogOf(self).creationDate; }
uint32_t fileModificationDate(SelectorValue, ObjRef self) { return catalogOf(self).modificationDate; }
ObjRef fileDirectory(SelectorValue, ObjRef self) { return fileFolder(self); }

// No capacity is passed, so the buffer must have room for kFileNameCapacity bytes, the longest
// name and its zero.
void fileGetName(SelectorValue, ObjRef self, char* buffer) {
    std::string name = fileName(self);
    std::memcpy(buffer, name.c_str(), name.size() + 1);
}

// Answers a host path with '/' separators, unlike the colon paths that the constructors take. The
// buffer first receives the folder's path and then the complete one.
void fileGetFullPath(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    TbxFileSpec spec = specOf(self);
    raiseIfError(TbxGetDirectoryPath(spec.volume, spec.parentId, buffer, capacity));
    std::string path = buffer;
    if (path.empty() || path.back() != '/') path += '/';
    path += fromPStr(spec.name);
    // The terminating zero counts: a path of 9 characters needs a capacity of 10. On failure the
    // buffer is emptied, so that the folder's path already in it is not taken for the file's.
    if (path.size() + 1 > static_cast<size_t>(capacity)) {
        buffer[0] = '\0';
        raiseError(kErrParameter, capacity);
        return;
    }
    std::memcpy(buffer, path.c_str(), path.size() + 1);
}

// Adds the physical lengths of the data and resource parts, the space taken on disk, which can
// exceed the number of bytes written.
int32_t fileDiskSize(SelectorValue, ObjRef self) {
    TbxParamBlock block = catalogOf(self);
    return block.dataPhysicalLength + block.resourcePhysicalLength;
}

// Compares the native records after links are followed, so a link and its target can count as the
// same file. fileCompare differs: it uses the stored names and folders as they are.
bool fileSameFile(SelectorValue, ObjRef self, ObjRef other) {
    TbxFileSpec a = specOf(self), b = specOf(other);
    return a.volume == b.volume && a.parentId == b.parentId && TbxPStrCompare(a.name, b.name) == 0;
}

// The text must be a host path as GetFullPath writes it, and the comparison is byte by byte, so
// case matters. A path that does not fit the 4096 bytes raises a failure instead of comparing
// unequal.
int32_t fileComparePath(SelectorValue, ObjRef self, const char* text) {
    char path[4096];
    fileGetFullPath(0, self, path, sizeof path);
    return std::strcmp(path, text);
}

// A file for a dialog's answer: its name in its folder.
ObjRef fileForReply(ClassId id, const TbxFileReply& reply) {
    // A cancelled dialog answers the null object without raising a failure, so callers must test
    // for it.
    if (!reply.chosen) return kNullObject;
    // Holds the folder while the file is being made; the file then takes a count of its own.
    Retained folder(sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, reply.spec.volume, reply.spec.parentId));
    if (!folder) return kNullObject;
    return sendClass(sel::MFile::NewFromPathInFolder, id, fromPStr(reply.spec.name).c_str(), folder.get());
}

ObjRef fileChooseForOpen(SelectorValue, ClassId classId) {
    TbxPStr prompt[1] = {0};
    TbxFileReply reply{};
    TbxAskOpenFile(kDialogPlace, prompt, nullptr, -1, nullptr, &reply);
    return fileForReply(classId, reply);
}

ObjRef fileChooseSaveFile(SelectorValue, ClassId classId, ObjRef file) {
    TbxPStr prompt[1] = {0};
    TbxPStr name[256] = {0};
    // The file given only supplies the suggested name; without one the name field starts empty.
    if (file != kNullObject && !toPStr(fileName(file).c_str(), name)) return kNullObject;
    TbxFileReply reply{};
    TbxAskSaveFileCustom(kDialogPlace, prompt, name, nullptr, kSaveDialogTemplate, nullptr, &reply);
    return fileForReply(classId, reply);
}

// Uses a save dialog to pick a folder: the name in the reply is ignored and only its volume and
// parent id are used. The answer is an MDirectory, although the message goes to a file class.
ObjRef fileChooseFolder(SelectorValue, ClassId, void* hookData, int32_t templateId) {
    TbxPStr prompt[1] = {0};
    TbxPStr name[256];
    toPStr("font.zib", name);
    TbxFileReply reply{};
    TbxAskSaveFileCustom(kDialogPlace, prompt, name, nullptr,
                         static_cast<int16_t>(templateId == 0 ? kStandardDialogTemplate : templateId),
                         hookData, &reply);
    if (!reply.chosen) return kNullObject;
    return sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, reply.spec.volume, reply.spec.parentId);
}

void fileRename(SelectorValue, ObjRef self, const char* name) {
    TbxPStr newName[256];
    // Checked against the object's limit of 63 characters, not the 255 of toPStr, before the disk
    // is touched. Otherwise the file could get a name that the object cannot store.
    if (std::strlen(name) >= static_cast<size_t>(kFileNameCapacity)) {
        raiseError(kErrBadFileName, 0);
        return;
    }
    if (!toPStr(name, newName)) return;
    TbxFileSpec spec = specOf(self);
    raiseWithFlush(TbxFileRenameAt(spec.volume, spec.parentId, spec.name, newName), spec.volume);
    // The object takes the new name only after the rename on disk, so that the two stay in step.
    storeName(self, name);
}

// Changes only the object and nothing on disk; from then on it refers to whatever file has that
// name in its folder.
void fileSetName(SelectorValue, ObjRef self, const char* name) { storeName(self, name); }

// The receiver takes the other file's contents and the other file goes: one atomic replace, so a
// failure leaves the receiver's file as it was. The other object keeps its name.
void fileReplaceWith(SelectorValue, ObjRef self, ObjRef other) {
    TbxFileSpec target = specOf(self), replacement = specOf(other);
    raiseWithFlush(TbxFileReplace(&target, &replacement), target.volume);
}

bool fileIsWritable(SelectorValue, ObjRef self, bool check) {
    // Without a check the answer is true and the disk is not consulted.
    if (!check) return true;
    bool writable = false;
    // The answer starts as false and becomes true only at the last step, so a missing file, a
    // locked file or a failed volume query all answer false without raising.
    tryWithFailureFrame([&] {
        if (catalogOf(self).attributes & kTbxAttributeLocked) return;
        TbxVolumeInfo info{};
        info.volume = specOf(self).volume;
        raiseIfError(TbxGetVolumeInfo(&info));
        writable = (info.attributes & (kTbxVolumeHardwareLock | kTbxVolumeSoftwareLock)) == 0;
    });
    return writable;
}

// The path is cut at its last ':': the part before names the folder (a colon path, below the
// given folder when there is one), the rest the file. Without a ':' the whole text is the name,
// in the given folder or the default one.
ObjRef fileNewFromPathInFolder(SelectorValue, ClassId classId, const char* path, ObjRef folder) {
    const char* colon = std::strrchr(path, ':');
    Retained directory;
    if (colon != nullptr) {
        // "Vol:a:f" splits into the folder "Vol:a" and the name "f". For ":f" the part before is
        // empty, which NewFromPath turns into ":", the given folder or the default one.
        std::string before(path, static_cast<size_t>(colon - path));
        directory = Retained(sendClass(sel::MDirectory::NewFromPath, cls::MDirectory, folder, before.c_str()));
    } else {
        directory = Retained(folder != kNullObject ? folder : sendClass(sel::Object::New, cls::MDirectory));
    }
    if (!directory) return kNullObject;
    const char* name = colon != nullptr ? colon + 1 : path;
    // The length is checked before the object is made, so a name that is too long costs no
    // allocation.
    if (std::strlen(name) >= static_cast<size_t>(kFileNameCapacity)) {
        raiseError(kErrBadFileName, 0);
        return kNullObject;
    }
    NewObject file(newObject(classId, 0));
    if (!file) return kNullObject;
    // The file holds its own count on the folder, which keeps it alive once the local holder lets
    // go; fileFree gives that count back.
    writeField<ObjRef>(file.get(), kFileFolderOffset, retain(directory.get()));
    if (!storeName(file.get(), name)) return kNullObject;
    return file.take();
}

void fileGetNativeSpec(SelectorValue, ObjRef self, TbxFileSpec* spec) {
    *spec = TbxFileSpec{};
    ObjRef folder = fileFolder(self);
    // A file without a folder gets volume 0 and directory 0, which stand for the default folder.
    spec->volume = folder != kNullObject ? directoryVolume(folder) : 0;
    spec->parentId = folder != kNullObject ? directoryId(folder) : 0;
    std::string name = fileName(self);
    spec->name[0] = static_cast<uint8_t>(name.size());
    std::memcpy(spec->name + 1, name.data(), name.size());
    // Links are followed on a copy. When that fails, as it may for a file not yet created, the
    // plain record stays in place, so Create can still use it.
    TbxFileSpec resolved = *spec;
    if (TbxFileLinkResolve(&resolved, true, nullptr, nullptr) == 0) *spec = resolved;
}

void fileGetCatalogInfo(SelectorValue, ObjRef self, TbxParamBlock* block) {
    TbxFileSpec spec = specOf(self);
    // The block borrows a name from a local record, so the caller's pointer is put back before
    // returning or raising. Left in place, it would point to memory that is gone.
    TbxPStr* callerName = block->name;
    block->completion = 0;
    block->name = spec.name;
    block->index = 0;
    block->directoryId = spec.parentId;
    block->volume = spec.volume;
    int16_t result = TbxGetCatalogInfo(block);
    block->name = callerName;
    raiseIfError(result);
}

uint32_t fileFileType(SelectorValue, ObjRef self) { return catalogOf(self).type; }

void fileGetCreatorAndType(SelectorValue, ObjRef self, uint32_t* type, uint32_t* creator) {
    TbxParamBlock block = catalogOf(self);
    if (type) *type = block.type;
    if (creator) *creator = block.creator;
}

// Opens the data part; unless the permission is read only, a missing file is created first.
int32_t fileOpenData(SelectorValue, ObjRef self, int32_t permission) {
    // With read permission a missing file is left missing, and the open call reports it. Exists
    // and Create go out as messages, so a subclass can replace them.
    if (permission != kPermissionRead && !send(sel::MFile::Exists, self)) send(sel::MFile::Create, self);
    TbxFileSpec spec = specOf(self);
    int16_t reference = 0;
    raiseIfError(TbxFileOpenDataBySpec(&spec, static_cast<int8_t>(permission), &reference));
    // The caller owns the open reference number and has to close it.
    return reference;
}

// Opens the resource part; unless the permission is read only, one is made when there is none.
int32_t fileOpenResources(SelectorValue, ObjRef self, int32_t permission) {
    TbxFileSpec spec = specOf(self);
    int16_t reference = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, static_cast<int8_t>(permission));
    // The resource calls report through one shared result, so it has to be read right after each
    // call, before the next one replaces it.
    int16_t result = TbxResourceResult();
    // Any failed first attempt leads here, not only a missing resource part. The part is created
    // and the open is tried once more; if that fails too, its result is raised.
    if ((result != 0 || reference == -1) && permission != kPermissionRead) {
        TbxCreateResourceForkAt(spec.volume, spec.parentId, spec.name);
        raiseIfError(TbxResourceResult());
        reference = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name, static_cast<int8_t>(permission));
        result = TbxResourceResult();
    }
    raiseIfError(result);
    // A reference of -1 can come with a result of 0, and this keeps it from being answered as an
    // open file.
    if (reference == -1) raiseError(kErrFileNotFound, 0);
    return reference;
}

// The filter and hook arrive as untyped pointers and are cast, so they must really be functions of
// the platform's callback types. The types array must hold typeCount entries, and the count has to
// fit 16 bits.
ObjRef fileChooseForOpenWithTypes(SelectorValue, ClassId classId, void* fileFilter, int32_t typeCount,
                                  const uint32_t* types, void* hook, int32_t templateId, void* filterData) {
    TbxPStr prompt[1] = {0};
    TbxFileReply reply{};
    TbxAskOpenFileCustom(kDialogPlace, prompt, reinterpret_cast<TbxFileFilter>(fileFilter),
                         static_cast<int16_t>(typeCount), types, reinterpret_cast<TbxDialogHook>(hook),
                         static_cast<int16_t>(templateId), filterData, &reply);
    return fileForReply(classId, reply);
}

// The prompt of a dialog template would be its text item 3; without the dialog toolkit a null
// prompt shows none.
ObjRef fileChooseWithFilter(SelectorValue, ClassId classId, const char* prompt, char* defaultName, void* hook,
                            int32_t templateId, void* filterData) {
    TbxPStr promptText[256] = {0};
    TbxPStr name[256] = {0};
    // Both texts are optional, and a null one stays an empty string. Longer ones than 255
    // characters are refused before the dialog opens.
    if (prompt != nullptr && !toPStr(prompt, promptText)) return kNullObject;
    if (defaultName != nullptr && !toPStr(defaultName, name)) return kNullObject;
    TbxFileReply reply{};
    TbxAskSaveFileCustom(kDialogPlace, promptText, name, reinterpret_cast<TbxDialogHook>(hook),
                         static_cast<int16_t>(templateId == 0 ? kStandardDialogTemplate : templateId),
                         filterData, &reply);
    return fileForReply(classId, reply);
}

// The platform derives a file's codes from its name, so nothing is written back.
void fileWriteCatalogInfo(SelectorValue, ObjRef self, TbxParamBlock* block) {
    TbxFileSpec spec = specOf(self);
    block->volume = spec.volume;
    block->directoryId = spec.parentId;
    block->index = 0;
    block->completion = 0;
    raiseIfError(TbxFlushVolume(spec.volume));
}

// Starts from the current catalogue record so that the other fields keep their values, which also
// means the file must exist. The record then goes to WriteCatalogInfo as a message.
void fileSetTypeAndCreator(SelectorValue, ObjRef self, uint32_t type, uint32_t creator) {
    TbxParamBlock block = catalogOf(self);
    block.type = type;
    block.creator = creator;
    send(sel::MFile::WriteCatalogInfo, self, &block);
}

// The folder passes through NewFromIds, so its ids are made canonical, and the name must meet the
// 63-character limit of NewFromPathInFolder.
ObjRef fileNewFromNativeSpec(SelectorValue, ClassId classId, const TbxFileSpec* spec) {
    Retained folder(sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, spec->volume, spec->parentId));
    if (!folder) return kNullObject;
    return sendClass(sel::MFile::NewFromPathInFolder, classId, fromPStr(spec->name).c_str(), folder.get());
}

ObjRef fileCopy(SelectorValue selector, ObjRef self) {
    ObjRef copy = objectCopy(selector, self);
    // The copied object holds the same folder reference and needs a count for it. Without this,
    // freeing both files would release one count twice.
    if (copy != kNullObject) retain(fileFolder(copy));
    return copy;
}

void fileFree(SelectorValue selector, ObjRef self) {
    ObjRef folder = fileFolder(self);
    // The field is cleared before the release, so the object never holds a reference to a folder
    // that may already be gone.
    writeField<ObjRef>(self, kFileFolderOffset, kNullObject);
    release(folder);
    objectFree(selector, self);
}

// Names first (as the file system compares them), then the folders.
int32_t fileCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (!isKindOf(other, cls::MFile)) return self < other ? -1 : self > other ? 1 : 0;
    TbxPStr a[256], b[256];
    // Stored names have at most 63 characters, so these conversions cannot fail and their results
    // need no test.
    toPStr(fileName(self).c_str(), a);
    toPStr(fileName(other).c_str(), b);
    int16_t byName = TbxPStrCompare(a, b);
    if (byName != 0) return byName < 0 ? -1 : 1;
    return compareObjects(fileFolder(self), fileFolder(other));
}

}  // namespace

// Access 1 means write and 2 means read and write. Any other value falls back to reading, the one
// permission with which the open methods create nothing.
int32_t permissionForAccess(int32_t access) {
    switch (access) {
    case 1: return kPermissionWrite;
    case 2: return kPermissionReadWrite;
    default: return kPermissionRead;
    }
}

// The path goes from the host form to a native record, and NewFromNativeSpec then builds the
// folder and the file from it.
ObjRef newFileFromHostPath(const char* path) {
    TbxFileSpec spec{};
    int16_t result = tbxFileSpecFromHostPath(path, &spec);
    if (result != 0) {
        raiseError(result, 0);
        return kNullObject;
    }
    return sendClass(sel::MFile::NewFromNativeSpec, cls::MFile, &spec);
}

// Copy and Free are replaced because a file owns a count on its folder; both must change together
// with any further counted field.
void registerClass_MFile(ClassBuilder& b) {
    b.method(sel::Object::Copy, &fileCopy)
        .method(sel::Object::Free, &fileFree)
        .method(sel::Object::Compare, &fileCompare)
        .method(sel::MFile::Create, &fileCreate)
        .method(sel::MFile::Delete, &fileDelete)
        .method(sel::MFile::Exists, &fileExists)
        .method(sel::MFile::CreationDate, &fileCreationDate)
        .method(sel::MFile::Directory, &fileDirectory)
        .method(sel::MFile::ModificationDate, &fileModificationDate)
        .method(sel::MFile::GetName, &fileGetName)
        .method(sel::MFile::GetFullPath, &fileGetFullPath)
        .method(sel::MFile::DiskSize, &fileDiskSize)
        .method(sel::MFile::SameFile, &fileSameFile)
        .method(sel::MFile::ComparePath, &fileComparePath)
        .method(sel::MFile::ChooseForOpen, &fileChooseForOpen)
        .method(sel::MFile::ChooseSaveFile, &fileChooseSaveFile)
        .method(sel::MFile::ChooseFolder, &fileChooseFolder)
        .method(sel::MFile::Rename, &fileRename)
        .method(sel::MFile::SetName, &fileSetName)
        .method(sel::MFile::ReplaceWith, &fileReplaceWith)
        .method(sel::MFile::IsWritable, &fileIsWritable)
        .method(sel::MFile::NewFromPathInFolder, &fileNewFromPathInFolder)
        .method(sel::MFile::GetNativeSpec, &fileGetNativeSpec)
        .method(sel::MFile::GetCatalogInfo, &fileGetCatalogInfo)
        .method(sel::MFile::FileType, &fileFileType)
        .method(sel::MFile::GetCreatorAndType, &fileGetCreatorAndType)
        .method(sel::MFile::OpenData, &fileOpenData)
        .method(sel::MFile::OpenResources, &fileOpenResources)
        .method(sel::MFile::ChooseForOpenWithTypes, &fileChooseForOpenWithTypes)
        .method(sel::MFile::ChooseWithFilter, &fileChooseWithFilter)
        .method(sel::MFile::WriteCatalogInfo, &fileWriteCatalogInfo)
        .method(sel::MFile::SetTypeAndCreator, &fileSetTypeAndCreator)
        .method(sel::MFile::NewFromNativeSpec, &fileNewFromNativeSpec);
}

// Neither Copy nor Free is registered, since a folder holds only numbers. New is replaced so that
// a new folder object names the default folder and not an empty pair of ids.
void registerClass_MDirectory(ClassBuilder& b) {
    b.method(sel::Object::New, &directoryNew)
        .method(sel::Object::Compare, &directoryCompare)
        .method(sel::MDirectory::ForEachEntry, &directoryForEachEntry)
        .method(sel::MDirectory::GetPath, &directoryGetPath)
        .method(sel::MDirectory::NewFromPath, &directoryNewFromPath)
        .method(sel::MDirectory::GetIds, &directoryGetIds)
        .method(sel::MDirectory::CreateOnDisk, &directoryCreateOnDisk)
        .method(sel::MDirectory::NewFromIds, &directoryNewFromIds);
}

// Passes template 0x1006, which is 4102, so the standard template is not used. A cancelled dialog
// answers the null object.
ObjRef chooseOutputDirectory() { return sendClass(sel::MFile::ChooseFolder, cls::MFile, nullptr, int32_t{0x1006}); }
