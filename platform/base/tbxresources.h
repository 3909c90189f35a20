// Resources of the toolbox layer.
//
// A resource file has the classic layout, all numbers big-endian: a 16-byte header (offset and
// length of the data, offset and length of the map), the data (each resource a 32-bit length and
// its bytes) and the map (a copy of the header, 8 bytes of room, the file attributes, the offsets
// of the type list and of the name list; the type list: count - 1, then per type its code,
// count - 1 and the offset of its reference list; each reference 12 bytes: id, offset of the name
// or -1, attribute byte, 24-bit offset of the data, 4 reserved bytes; the names length-prefixed).
// The reader checks every offset, length and count against the file before it uses it: a damaged
// or hostile file is answered with -199 and nothing else happens.
//
// Where a file keeps its resources: a file is its own resource file when its data part is empty
// or is a valid resource file and nothing else; otherwise its resources live beside it in
// "<name>.rsrc" (the file calls carry that file along). A resource file is read whole when it is
// opened; changes are written back, whole and atomically, by TbxResourceWrite and on closing.
//
// A resource's data is a block of the layer (platform/base/tbxmemory.h) holding the bytes
// exactly as stored, big-endian; the block's state carries kTbxBlockResource. One block stands
// for a resource while it is loaded: looking it up again answers the same block.
//
// Open resource files form a chain. TbxResourceByTypeAndId and TbxResourceByName search every
// open file, the current one first, then the others from the most recently opened; the
// ...CurrentFile calls search only the current file. Every call sets TbxResourceResult.
#pragma once
#include "platform/base/tbxfiles.h"

#include <cstddef>
#include <string>
#include <vector>

// Results of the resource calls (besides the file results and -108).
inline constexpr int16_t kTbxNoResourcePart = -193;  // the file has no resource part
inline constexpr int16_t kTbxAddResourceFailed = -194;  // no writable current file, or the file would grow too large
inline constexpr int16_t kTbxNotAResource = -198;  // the block is no resource of an open file
inline constexpr int16_t kTbxDamagedResourceFile = -199;  // the resource file is damaged

// Resource attribute bits (TbxResourceGetAttributes / SetAttributes). kTbxResourceChanged is
// answered while a change is not yet written and is never stored.
inline constexpr int16_t kTbxResourcePurgeable = 0x20;
inline constexpr int16_t kTbxResourceLocked = 0x10;
inline constexpr int16_t kTbxResourceProtected = 0x08;
inline constexpr int16_t kTbxResourcePreload = 0x04;
inline constexpr int16_t kTbxResourceChanged = 0x02;

// ---- Look-ups ----
TbxHandle TbxResourceByTypeAndId(TbxFourCC type, int16_t id);
TbxHandle TbxResourceByName(TbxFourCC type, const TbxPStr* name);
TbxHandle TbxResourceByIdInCurrentFile(TbxFourCC type, int16_t id);
TbxHandle TbxResourceByNameInCurrentFile(TbxFourCC type, const TbxPStr* name);
// A resource id of the type from 128 to 32766 not used in the current resource file, drawn from a
// generator that TbxResourceSeedUniqueIds makes repeatable.
int16_t TbxResourceUniqueId(TbxFourCC type);
void TbxResourceSeedUniqueIds(uint32_t seed);

// ---- Files ----
// Makes an open resource file the current one (an unknown reference sets -193 and changes
// nothing).
void TbxResourceFileSelect(int16_t reference);
int16_t TbxResourceCurrentFile();
// Opens the resource part of a file and makes it current: the reference, or -1 with the result
// -43 (no such file), -193 (no resource part) or -199 (damaged). A file already open answers its
// reference. Permission as for the file calls (1 read only).
int16_t TbxOpenResourceFileAt(int16_t volume, int32_t directoryId, const TbxPStr* name,
                              int8_t permission);
// Gives a file an empty resource part, creating the file when it is missing: in its data part
// when that is empty, else beside it. -48 when it has one already.
void TbxCreateResourceForkAt(int16_t volume, int32_t directoryId, const TbxPStr* name);
// Writes what changed, then closes the file; its resources' blocks are disposed of.
void TbxResourceFileClose(int16_t reference);

// ---- The current file's contents ----
int16_t TbxCountResourceTypesCurrentFile();
// The index-th type (from 1), 0 with -192 when there is none.
TbxFourCC TbxResourceTypeByIndexCurrentFile(int16_t index);
int16_t TbxResourceCountInCurrentFile(TbxFourCC type);
TbxHandle TbxResourceByIndexInCurrentFile(TbxFourCC type, int16_t index);

// ---- Every open file's contents ----
// The resources of the type in every open file, in search order (the current file first, then
// the others from the most recently opened), each file's in its own order: how many there are,
// the index-th (from 1; 0 with -192 past the count) and its name alone (length-prefixed, into a
// buffer of 256 bytes; empty, with -192, past the count; nothing is loaded).
int16_t TbxCountResourcesAllFiles(TbxFourCC type);
TbxHandle TbxResourceByIndexAllFiles(TbxFourCC type, int16_t index);
void TbxResourceNameByIndexAllFiles(TbxFourCC type, int16_t index, TbxPStr* name);
// True when an open file has a resource of that type and id (nothing is loaded).
bool tbxResourceExists(TbxFourCC type, int16_t id);

// ---- One resource ----
// Type, id and name (length-prefixed, into a buffer of 256 bytes); each out may be null.
void TbxResourceGetInfo(TbxHandle resource, int16_t* id, TbxFourCC* type, TbxPStr* name);
// The size of the data (-1 for a block that is no resource).
int32_t TbxResourceSize(TbxHandle resource);
// Reads the data again when the block's data was purged (or was never loaded).
void TbxResourceReload(TbxHandle resource);
// With automatic loading off, look-ups answer blocks without data until TbxResourceReload.
void TbxResourceSetAutoLoad(bool on);
// Copies length bytes of the resource's data from offset into buffer without loading the
// resource (a loaded or changed resource gives its bytes as they stand). A slice that does not lie
// within the data copies nothing and sets -199.
void TbxResourceReadPart(TbxHandle resource, int32_t offset, void* buffer, int32_t length);
// Disposes of the block; the resource stays in its file (a change not yet written is kept).
void TbxResourceRelease(TbxHandle resource);
// Makes the resource's block a plain block of the caller's: the resource stays in its file and a
// later look-up loads it into a new block. A change not yet written is kept.
void TbxResourceDetach(TbxHandle resource);
// Makes a block of the layer a resource of the current file. An existing resource of the same
// type and id in that file is replaced: its old block stops being a resource (it is not
// disposed of). The new resource counts as changed until written.
void TbxResourceAdd(TbxHandle data, TbxFourCC type, int16_t id, const TbxPStr* name);
int16_t TbxResourceGetAttributes(TbxHandle resource);
void TbxResourceSetAttributes(TbxHandle resource, int16_t attributes);
// Writes the resource's file when anything in it changed (the whole file, atomically).
void TbxResourceWrite(TbxHandle resource);
// 0, or the result of the last resource call that failed (-192 for a resource not found).
int16_t TbxResourceResult();

// ---- The program's own resource file ----
inline constexpr const char kTbxProgramResourceName[] = "VRNPORT.RSR";
// Where it is looked for, in order: beside the executable, in ../share/fontdesk/ from the
// executable's folder (an installed program), and the file the environment variable
// FONTDESK_RESOURCES names, when that is set.
std::vector<std::string> TbxProgramResourcePlaces();
// Opens VRNPORT.RSR, read only, for the rest of the run: the first of those places that holds a
// file (kTbxNoSuchFile when none does). Answers 0 or the result of the open (a second call
// answers the first call's result and opens nothing).
int16_t TbxOpenProgramResourceFile();
// Its reference, or 0 when it is not open.
int16_t TbxProgramResourceFile();
// The folder of the program's data files: the one that holds the program's resource file, with
// its final '/'. False when it is not known or does not fit capacity bytes.
bool TbxProgramDataFolder(char* out, size_t capacity);

// ---- The reader alone (tests and fuzzing) ----
// Reads a resource file's bytes as an open would, every resource's name and data included:
// 0 for a valid file, -199 for a damaged one.
int16_t tbxCheckResourceImage(const uint8_t* bytes, size_t size);
