// Files, folders and volumes of the toolbox layer, over the host file system.
//
// The model is the classic one: a file is named by a volume reference, the id of its folder and a
// name of at most 63 characters, or by a TbxFileSpec holding the three. There is one volume
// (kTbxVolume), whose root is the host's "/". Folder ids come from a registry kept for the run
// (host path to id), never from inodes: the root is kTbxRootDirectory and its parent
// kTbxRootParent, every other folder gets the next free id when it is first named.
//
// Colon paths name files the classic way: "Vol:a:b" is /a/b (the first part names the volume,
// whatever its text), ":a:b" is a/b below the given folder or the default folder. Host paths
// (command line, tests) enter only through tbxFileSpecFromHostPath, which splits at the last '/'.
//
// A name from outside that could leave its folder (a '/' or ':' in it, ".", "..", an empty part
// of a colon path, a control character) or that is longer than 63 characters is refused with -37
// and the reason in TbxFileErrorText(); no call writes past a buffer for such a name.
//
// Calls answer a 16-bit result: 0, or one of the negative codes below. Every call that changes the
// file system carries a file's resource part along when it lives beside it as "<name>.rsrc"
// (platform/base/tbxresources.h). Replacing and exchanging are atomic: the new contents are
// flushed to the disk first, then renamed over the target, so a failure leaves the old file as it
// was.
#pragma once
#include "platform/base/tbxtypes.h"

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

// Result codes of the file calls.
inline constexpr int16_t kTbxDiskFull = -34;
inline constexpr int16_t kTbxNoSuchVolume = -35;
inline constexpr int16_t kTbxIOError = -36;
inline constexpr int16_t kTbxBadName = -37;
inline constexpr int16_t kTbxFileNotOpen = -38;
inline constexpr int16_t kTbxEndOfFileReached = -39;  // the same code as kTbxEndOfFile
inline constexpr int16_t kTbxPositionBeforeStart = -40;
inline constexpr int16_t kTbxTooManyFilesOpen = -42;
inline constexpr int16_t kTbxNoSuchFile = -43;  // the same code as kTbxFileNotFound
inline constexpr int16_t kTbxFileLocked = -45;
inline constexpr int16_t kTbxFileBusy = -47;
inline constexpr int16_t kTbxNameExists = -48;  // the same code as kTbxDuplicateName
inline constexpr int16_t kTbxBadParameter = -50;  // also: the volume cannot answer a query
inline constexpr int16_t kTbxBadReference = -51;
inline constexpr int16_t kTbxPermission = -54;
inline constexpr int16_t kTbxWritePermission = -61;
inline constexpr int16_t kTbxNotAFolder = -120;
// TbxFileReplace: the target holds the replacement's contents, but the folder could not be
// flushed to the disk after the rename.
inline constexpr int16_t kTbxReplacedNotFlushed = -1309;

inline constexpr int16_t kTbxVolume = -1;
inline constexpr int32_t kTbxRootParent = 1;
inline constexpr int32_t kTbxRootDirectory = 2;
inline constexpr int32_t kTbxMaxNameLength = 63;

// The volume's name: the text before the first ':' of a full colon path is not looked at.
inline constexpr const char* kTbxVolumeName = "Root";

// ---- Length-prefixed texts ----
// A TbxPStr is a length byte (0 to 255) followed by that many characters, in a buffer of at
// least 256 bytes where a call writes one.
using TbxPStr = uint8_t;
// In place: a zero-terminated text of at most 255 characters becomes length-prefixed (longer
// texts are cut at 255), and back.
void TbxCStrToPStr(char* text);
void TbxPStrToCStr(TbxPStr* text);
// Compares two length-prefixed texts as the host's file names compare (byte for byte, so case
// counts): negative, 0 or positive.
int16_t TbxPStrCompare(const TbxPStr* a, const TbxPStr* b);
// Compares two texts for sorting as people read them: first with the letters A-Z folded to
// lower case, and only when that finds them equal byte for byte; a text that is the beginning of
// the other sorts first. Negative, 0 or positive.
int16_t TbxCompareText(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB);

// ---- File records and catalogue records ----

// A file or folder: volume, id of the folder holding it, its name (length-prefixed, at most 63).
struct TbxFileSpec {
    int16_t volume;
    int32_t parentId;
    TbxPStr name[64];
};

// Catalogue information (TbxGetCatalogInfo). In: volume, directoryId (the folder to look in),
// index and name. index > 0 asks for the index-th entry of the folder (1-based, in name order)
// and writes its name into `name` when that is not null; index 0 asks for the entry called `name`
// in the folder (an empty or null name: the folder itself); index < 0 the folder itself.
// Out: result (as answered), attributes (bit 0 locked, bit 4 folder), the codes, the lengths, the
// dates (seconds since 1904-01-01, local time is not applied), parentId (the folder that holds
// the entry) and, for a folder, directoryId becomes the folder's own id.
struct TbxParamBlock {
    int16_t completion;
    int16_t result;
    TbxPStr* name;
    int16_t volume;
    int16_t index;
    uint8_t attributes;
    TbxFourCC type;
    TbxFourCC creator;
    int32_t directoryId;
    int32_t parentId;
    int32_t dataPhysicalLength;
    int32_t resourcePhysicalLength;
    uint32_t creationDate;
    uint32_t modificationDate;
};
inline constexpr uint8_t kTbxAttributeLocked = 0x01;
inline constexpr uint8_t kTbxAttributeFolder = 0x10;

// Volume information (TbxGetVolumeInfo): attributes bit 15 the volume is locked by the host
// (mounted read-only), bit 7 locked by software (never set here).
struct TbxVolumeInfo {
    int16_t volume;
    uint16_t attributes;
    TbxPStr name[28];
    int64_t freeBytes;
};
inline constexpr uint16_t kTbxVolumeHardwareLock = 0x8000;
inline constexpr uint16_t kTbxVolumeSoftwareLock = 0x0080;

// Volume capabilities (TbxGetVolumeParams), 20 bytes as callers size it. Version 2; attribute
// bit 0x40: the contents of two files can be exchanged (TbxExchangeFileContents).
struct TbxVolumeParams {
    int16_t version;
    int32_t attributes;
    int32_t localHandle;
    int32_t serverAddress;
    int32_t volumeGrade;
    int16_t foreignPrivilege;
};
inline constexpr int32_t kTbxVolumeCanExchange = 0x40;

// ---- Type and creator codes ----
// One table gives a file's type and creator codes from its name's extension (compared without
// case); output naming uses the same table. A name without a known extension gets '????' twice.
struct TbxFileKind {
    const char* extension;  // without the dot
    TbxFourCC type;
    TbxFourCC creator;
};
// The table, ended by an entry whose extension is null.
const TbxFileKind* tbxFileKinds();
void tbxFileCodesForName(const char* name, TbxFourCC* type, TbxFourCC* creator);

// ---- Files named by volume, folder and name ----
// Permissions of the open calls: 0 whatever the file allows, 1 read, 2 write, 3 read and write.
inline constexpr int8_t kTbxPermissionAny = 0;
inline constexpr int8_t kTbxPermissionRead = 1;
inline constexpr int8_t kTbxPermissionWrite = 2;
inline constexpr int8_t kTbxPermissionReadWrite = 3;

// A test seam: while set, told of every data part opened, created or deleted ("open", "create",
// "delete") with its host path, before the call acts.
using TbxFileCallSpy = void (*)(const char* call, const char* path);
TbxFileCallSpy& tbxFileCallSpy();

// Creates an empty file; -48 when the name exists. The codes are accepted and not stored: a
// file's codes always come from its name.
int16_t TbxFileCreateAt(int16_t volume, int32_t directoryId, const TbxPStr* name,
                        TbxFourCC creator, TbxFourCC type);
// Deletes a file (and its resource part beside it); -43 when there is none.
int16_t TbxFileDeleteAt(int16_t volume, int32_t directoryId, const TbxPStr* name);
// Renames a file in its folder (with its resource part); -43, or -48 when the new name exists.
int16_t TbxFileRenameAt(int16_t volume, int32_t directoryId, const TbxPStr* oldName,
                        const TbxPStr* newName);
// Opens the data part; *reference receives the file reference (positive). Writing never
// shortens the file. -43 when the file does not exist.
int16_t TbxFileOpenDataAt(int16_t volume, int32_t directoryId, const TbxPStr* name,
                          int8_t permission, int16_t* reference);
int16_t TbxFileOpenDataBySpec(const TbxFileSpec* spec, int8_t permission, int16_t* reference);

// ---- Open files ----
// Reads up to *count bytes at the position; *count becomes the number read. -39 when the end
// came first (with whatever was read before it).
int16_t TbxFileRead(int16_t reference, int32_t* count, void* buffer);
// Writes *count bytes at the position; *count becomes the number written.
int16_t TbxFileWrite(int16_t reference, int32_t* count, const void* buffer);
int16_t TbxFileGetLength(int16_t reference, int32_t* length);
// Cuts the file at length bytes (or extends it with zeros); the position is left as it is.
int16_t TbxFileSetLength(int16_t reference, int32_t length);
int16_t TbxFileGetPosition(int16_t reference, int32_t* position);
// Modes: 1 from the start, 2 from the end, 3 from the position. A position beyond the end stays
// at the end and answers -39; one before the start answers -40 and does not move.
inline constexpr int16_t kTbxFromStart = 1;
inline constexpr int16_t kTbxFromEnd = 2;
inline constexpr int16_t kTbxFromMark = 3;
int16_t TbxFileSetPosition(int16_t reference, int16_t mode, int32_t offset);
// Closes the file; the host's answer to the close is looked at (-36 when it failed). The
// reference is gone in every case.
int16_t TbxFileClose(int16_t reference);
int16_t TbxFileVolume(int16_t reference, int16_t* volume);
// The TbxFileSpec of an open file.
int16_t TbxFileSpecOfReference(int16_t reference, TbxFileSpec* spec);

// Writes what the volume holds in its buffers; every call above leaves nothing buffered, so
// this only checks the volume.
int16_t TbxFlushVolume(int16_t volume);

// ---- Whole-file operations ----
// Exchanges the contents of two files of one volume, resource parts included: afterwards each
// name holds what the other held. Both files are flushed to the disk first; the exchange itself
// is one atomic step where the host has it (renameat2 with RENAME_EXCHANGE).
int16_t TbxExchangeFileContents(const TbxFileSpec* a, const TbxFileSpec* b);
// Makes `target` hold the contents of `replacement` and removes `replacement`: the replacement
// is flushed to the disk, then renamed over the target in one step (its resource part likewise;
// a resource part the target had and the replacement lacks is removed), then the folder is
// flushed. -43 when the replacement does not exist. A failure leaves the target as it was, except
// -1309: everything is done but the folder's flush failed.
// A test seam: while set, asked before each folder is flushed to the disk after a replace; a
// non-zero answer stands for the flush's result.
using TbxFolderFlushSeam = int16_t (*)(const char* path);
TbxFolderFlushSeam& tbxFolderFlushSeam();
int16_t TbxFileReplace(const TbxFileSpec* target, const TbxFileSpec* replacement);

// ---- Catalogue, volumes and folders ----
int16_t TbxGetCatalogInfo(TbxParamBlock* block);
// The indexed walk of a folder (block's volume and directoryId) from one listing of it: each
// entry from index 1 to at most 32767 is described into *block as TbxGetCatalogInfo with that
// index describes it, its name written into block->name when that is not null, and
// visit(block, data) answers whether to go on. An entry removed after the listing is passed over.
// Answers the listing's result: -43 for a folder that is not there.
using TbxCatalogVisit = bool (*)(TbxParamBlock* block, void* data);
int16_t TbxWalkCatalog(TbxParamBlock* block, TbxCatalogVisit visit, void* data);
// The names of a folder's entries, in the walk's order, without describing any: for a caller
// that looks for a few names in a folder that may hold thousands of files.
int16_t tbxFolderNames(int16_t volume, int32_t directoryId, std::vector<std::string>& names);
template <typename Visit>
int16_t tbxWalkCatalog(TbxParamBlock* block, Visit&& visit) {
    return TbxWalkCatalog(
        block, [](TbxParamBlock* entry, void* data) { return (*static_cast<std::remove_reference_t<Visit>*>(data))(entry); },
        &visit);
}
int16_t TbxGetVolumeInfo(TbxVolumeInfo* info);
// Fills up to `size` bytes of a TbxVolumeParams record; -50 for a size below 6.
int16_t TbxGetVolumeParams(int16_t volume, void* buffer, int32_t size);
int16_t TbxGetDefaultDirectory(int16_t* volume, int32_t* directoryId);
int16_t TbxSetDefaultDirectory(int16_t volume, int32_t directoryId);
int16_t TbxGetDefaultVolume(int16_t* volume);
int16_t TbxSetDefaultVolume(int16_t volume);

// Makes a file record from a folder and a name or a colon path. A directoryId of 0 means the
// default folder. Answers 0 when the named entry exists, -43 when only its folder exists (the
// record is then still valid and names the file to be created), -120 when a folder on
// the way is missing, -37 for a name that is refused. An empty name names the folder itself.
int16_t TbxMakeFileSpec(int16_t volume, int32_t directoryId, const TbxPStr* name,
                        TbxFileSpec* spec);
// Follows a symbolic link (and chains of them) to what it names; a record that is no link
// stays as it is. *isFolder and *wasLink (each may be null) tell what was found. -43 when the
// entry or a link's target does not exist.
int16_t TbxFileLinkResolve(TbxFileSpec* spec, bool resolveChains, bool* isFolder, bool* wasLink);

// The host path of a folder, ending with '/', into buffer (size bytes with the terminator).
// -120 for an unknown folder, -50 when the buffer is too small (then it holds an empty text).
int16_t TbxGetDirectoryPath(int16_t volume, int32_t directoryId, char* buffer, int32_t size);
// The host path of a file named by its file record.
int16_t TbxGetFilePath(const TbxFileSpec* spec, char* buffer, int32_t size);

// The one way in from host paths: splits at the last '/' into the folder (registered, made
// absolute; an empty folder part means the default folder) and the name. -120 when the folder
// does not exist, -37 when the name is refused.
int16_t tbxFileSpecFromHostPath(const char* path, TbxFileSpec* spec);

// When this process started, in the catalogue's dates (seconds since 1904-01-01).
uint32_t tbxProcessStartDate();

// Why the last call that answered -37 refused its name.
const char* TbxFileErrorText();
