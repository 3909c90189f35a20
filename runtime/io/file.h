// Files and folders.
//
// MFile names a file by its folder (a counted MDirectory) and a name of at most 63 characters;
// MDirectory names a folder by volume and directory id. They carry out the file operations
// (create, open, delete, rename, replace one file by another, catalogue queries) through the
// toolbox file calls (platform/base/tbxfiles.h), and offer the standard open and save
// dialogs as class operations. Every non-zero result of those calls is raised as it is, except
// -48 from a create and -43 from a delete, which count as success.
//
// Names come from colon paths ("Vol:a:b" absolute, ":a:b" below a folder) cut at their last ':';
// host paths (the command line, tests) enter through newFileFromHostPath alone. A name longer
// than 63 characters is refused with -37 and never stored cut.
#pragma once
#include "runtime/core/object.h"

#include <cstddef>

inline constexpr int32_t kFileNameCapacity = 64;  // 63 characters and the terminator
// MFile data: folder (2, counted MDirectory), name (6, 64 bytes zero-terminated).
inline constexpr uint32_t kFileFolderOffset = 2;
inline constexpr uint32_t kFileNameOffset = 6;
// MDirectory data: directory id (2, 32-bit), volume (6, 16-bit).
inline constexpr uint32_t kDirectoryIdOffset = 2;
inline constexpr uint32_t kDirectoryVolumeOffset = 6;

// The program's own codes: creator 'Zib4', file type 'Zbdb'.
inline constexpr uint32_t kProgramCreator = 0x5A696234;
inline constexpr uint32_t kDatabaseFileType = 0x5A626462;

// File permissions of MFile::OpenData and MFile::OpenResources.
inline constexpr int32_t kPermissionRead = 1;
inline constexpr int32_t kPermissionWrite = 2;
inline constexpr int32_t kPermissionReadWrite = 3;
// The permission for a stream access mode (0 read, 1 write, 2 both; anything else read).
int32_t permissionForAccess(int32_t access);

// A new MFile (count 0) for a host path, split at its last '/'. Raises -120 when the folder does
// not exist and -37 when the name is refused.
ObjRef newFileFromHostPath(const char* path);

// The output folder dialog (template 0x1006): the folder chosen, or null when cancelled.
ObjRef chooseOutputDirectory();

inline ObjRef fileFolder(ObjRef file) { return readField<ObjRef>(file, kFileFolderOffset); }
