/*
 * Reads, searches, changes and writes resource files: a block of data, followed or preceded by a
 * map that lists each piece by type, id and optional name. Opening a file keeps its bytes in
 * memory and parses them into entries; a look-up walks the open files, starting with the current
 * one, and hands out a memory block filled from the entry on demand. A table leads from a block
 * back to its file and entry, which is how the calls that take a block find what they work on.
 * Changes stay in memory until the file is written or closed, when the whole file is built anew
 * and renamed into place. Calls leave their outcome in one shared result, so it must be read
 * before the next call replaces it.
 */
#include "platform/base/tbxresources.h"

#include "platform/base/tbxbytecursor.h"

#include "platform/base/tbxmemory.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace {

constexpr int16_t kNoErrorCode = kTbxNoError;
constexpr int16_t kOutOfMemoryCode = kTbxOutOfMemory;
constexpr int16_t kResourceNotFoundCode = kTbxResourceNotFound;

// Four 32-bit words: data offset, map offset, data length and map length.
constexpr size_t kHeaderSize = 16;
constexpr size_t kMapFixedSize = 28;       // header copy, room, file reference, attributes, offsets
// Type in 4 bytes, number of resources less one in 2, and offset of the type's reference list in
// 2.
constexpr size_t kTypeEntrySize = 8;
// Id in 2 bytes, name offset in 2, attributes in 1, data offset in 3, and 4 bytes that are written
// as zero and skipped when read.
constexpr size_t kReferenceSize = 12;
constexpr size_t kDataStart = 256;         // where the writer puts the data, as the format has it
// Checked against the file's size before memory is taken for its bytes, and again by the parser
// for bytes that come from elsewhere.
constexpr size_t kLargestImage = size_t(64) << 20;
// A reference has three bytes for the offset of its data, so no resource may start beyond this
// point of the data.
constexpr uint32_t kLargestDataOffset = 0xFFFFFF;
constexpr const char* kProgramResourceFile = kTbxProgramResourceName;

// ---- Big-endian output ----

void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}
void put24(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 16));
    put16(out, v);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v);
}
// Overwrites bytes that exist already, for fields whose value is known only after what follows
// them has been laid out. The vector must reach at least to at + 4.
void set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 24);
    out[at + 1] = uint8_t(v >> 16);
    out[at + 2] = uint8_t(v >> 8);
    out[at + 3] = uint8_t(v);
}
void set16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

// ---- The in-memory form of a resource file ----

struct Entry {
    TbxFourCC type = 0;
    int16_t id = 0;
    std::string name;
    uint8_t attributes = 0;
    // An index into the image of the owning file, so it goes out of date the moment that image is
    // replaced; flushFile renews both together.
    size_t dataAt = 0;  // where the data lies in the file's image (after the length word)
    // The length of the data in the image. A loaded block may have been resized since, so
    // entryData asks the block instead of trusting this.
    int32_t size = 0;
    bool inImage = false;      // the data is in the image
    std::vector<uint8_t> kept; // data of a change that was released before it was written
    bool hasKept = false;
    // A block can exist while loaded is false: with automatic loading off a look-up hands out an
    // empty block that TbxResourceReload fills later.
    TbxHandle block = 0;       // 0 while not loaded
    bool loaded = false;       // the block holds the data (false after a look-up without loading)
    // Kept apart from the attributes and merged in only when they are asked for. It decides
    // whether the bytes survive a release, and a successful write clears it.
    bool changed = false;
};

// One open file. Entries are appended or replaced in place and never removed or reordered, because
// the layer's block table refers to them by index.
struct ResourceFile {
    int16_t reference = 0;
    std::string path;
    // True when the resources lie in the named file itself, false when they lie in the ".rsrc"
    // file beside it.
    bool inDataPart = false;
    bool writable = false;
    bool dirty = false;
    uint16_t attributes = 0;
    // The file as last read or written, held while it is open so that resources can be loaded
    // without going back to the disk.
    std::vector<uint8_t> image;
    std::vector<Entry> entries;
};

struct Layer {
    std::vector<ResourceFile> files;  // in the order opened
    // Opening or closing a file can move these objects, so a ResourceFile pointer must not be kept
    // across either; the reference number stays valid.
    int16_t current = 0;
    // References count up from 1 and are not handed out again after a close. That leaves 0 free to
    // mean that no file is current.
    int16_t nextReference = 1;
    int16_t result = 0;
    bool autoLoad = true;
    // The way back from a block to its entry. It must agree with Entry::block: whoever changes one
    // changes the other, and entryOf checks both directions.
    std::unordered_map<TbxHandle, std::pair<int16_t, size_t>> blocks;  // block -> file, entry
    int16_t programFile = 0;
    // Set by the first attempt to open the program's file, whether it succeeds or not, so that
    // later calls repeat its answer without searching the disk again.
    bool programTried = false;
    int16_t programResult = 0;
};

Layer& layer() {
    // Layer-wide: the chain of open resource files.
    static Layer instance;
    return instance;
}

int16_t setResult(int16_t result) {
    layer().result = result;
    return result;
}

// Null for an unknown reference, 0 included. The pointer leads into the layer's vector and lasts
// only until a file is opened or closed.
ResourceFile* fileByReference(int16_t reference) {
    for (ResourceFile& f : layer().files)
        if (f.reference == reference) return &f;
    return nullptr;
}

// Parses a resource file's bytes into entries. Every offset, length and count is checked
// against the bytes before it is used; the reads go through a cursor, so a check that were
// missing would still give a damaged file and never a read outside the bytes.
int16_t parseImage(const uint8_t* bytes, size_t size, std::vector<Entry>& entries,
                   uint16_t* attributes) {
    entries.clear();
    if (size < kHeaderSize || size > kLargestImage) return kTbxDamagedResourceFile;
    TbxByteCursor file(bytes, size);
    uint64_t dataOffset = file.u32be(), mapOffset = file.u32be();
    uint64_t dataLength = file.u32be(), mapLength = file.u32be();
    // The sums are made in 64 bits so that they cannot wrap: offset 0xFFFFFFFF with length 2 gives
    // 0x100000001, which fails the size check, where 32 bits would give 1 and pass it.
    uint64_t dataEnd = dataOffset + dataLength, mapEnd = mapOffset + mapLength;
    if (dataOffset < kHeaderSize || mapOffset < kHeaderSize) return kTbxDamagedResourceFile;
    if (dataEnd > size || mapEnd > size) return kTbxDamagedResourceFile;
    if (std::max(dataEnd, mapEnd) != size) return kTbxDamagedResourceFile;  // nothing else
    if (dataOffset < mapEnd && mapOffset < dataEnd) return kTbxDamagedResourceFile;  // overlap
    // The two extra bytes are the count that starts the type list, which even a map without types
    // has.
    if (mapLength < kMapFixedSize + 2) return kTbxDamagedResourceFile;
    TbxByteCursor map = file.part(mapOffset, mapLength);
    // Skips the header copy and the fields this reader has no use for. Attributes follow at 22,
    // the type list's offset at 24 and the name list's at 26, where buildImage puts them.
    map.seek(22);
    const uint16_t mapAttributes = map.u16be();
    size_t typeList = map.u16be(), nameList = map.u16be();
    if (attributes) *attributes = mapAttributes;
    if (typeList < kMapFixedSize || typeList + 2 > mapLength || nameList > mapLength)
        return kTbxDamagedResourceFile;
    map.seek(typeList);
    // Counts are stored less one, so 0xFFFF stands for none: 0xFFFF + 1 masked to 16 bits is 0,
    // and the loop is skipped. A stored 2 means three types.
    size_t typeCount = (map.u16be() + 1) & 0xFFFF;
    if (typeList + 2 + typeCount * kTypeEntrySize > mapLength) return kTbxDamagedResourceFile;
    for (size_t t = 0; t < typeCount; ++t) {
        TbxByteCursor typeEntry = map.part(typeList + 2 + t * kTypeEntrySize, kTypeEntrySize);
        TbxFourCC type = typeEntry.u32be();
        size_t count = (typeEntry.u16be() + 1) & 0xFFFF;
        // Reference lists are placed relative to the start of the type list, not of the map.
        size_t references = typeList + typeEntry.u16be();
        if (references + count * kReferenceSize > mapLength) return kTbxDamagedResourceFile;
        for (size_t r = 0; r < count; ++r) {
            TbxByteCursor ref = map.part(references + r * kReferenceSize, kReferenceSize);
            Entry e;
            e.type = type;
            e.id = static_cast<int16_t>(ref.u16be());
            uint16_t nameOffset = ref.u16be();
            // The changed bit describes a resource in memory, so one found in a file is dropped
            // and the entry starts out unchanged.
            e.attributes = ref.u8() & static_cast<uint8_t>(~kTbxResourceChanged);
            // Read in a statement of its own because C++ does not fix the order in which the
            // operands of | are evaluated, and this byte comes first. High byte 0x01 with low word
            // 0x0203 gives offset 0x010203.
            const uint32_t dataHigh = ref.u8();
            uint64_t at = dataOffset + ((dataHigh << 16) | ref.u16be());
            // 0xFFFF marks a resource without a name; any other value leads to a length byte and
            // that many characters in the name list.
            if (nameOffset != 0xFFFF) {
                map.seek(nameList + uint64_t(nameOffset));
                const uint8_t nameLength = map.u8();
                TbxByteCursor name = map.next(nameLength);
                if (map.failed()) return kTbxDamagedResourceFile;
                e.name.assign(reinterpret_cast<const char*>(name.data()), name.size());
            }
            // The length word must lie inside the data before it is read, and only then can the
            // length it gives be checked in turn.
            if (at + 4 > dataEnd) return kTbxDamagedResourceFile;
            file.seek(at);
            uint64_t length = file.u32be();
            if (at + 4 + length > dataEnd) return kTbxDamagedResourceFile;
            if (file.failed()) return kTbxDamagedResourceFile;
            e.dataAt = static_cast<size_t>(at + 4);
            // The cast loses nothing: the data ends within the file, and the file is at most 64
            // MB.
            e.size = static_cast<int32_t>(length);
            e.inImage = true;
            entries.push_back(std::move(e));
        }
    }
    return map.failed() ? kTbxDamagedResourceFile : kNoErrorCode;
}

// The bytes of an entry's data as they stand now.
const uint8_t* entryData(const ResourceFile& f, const Entry& e, int32_t* size) {
    // The order matters. A loaded block may hold edits, kept bytes are edits saved when their
    // block was released, and the image has only what was last read or written. Taking the image
    // first would bring back old data.
    if (e.block != 0 && e.loaded) {
        *size = TbxBlockGetSize(e.block);
        return TbxBlockPointer(e.block);
    }
    if (e.hasKept) {
        *size = static_cast<int32_t>(e.kept.size());
        return e.kept.data();
    }
    *size = e.inImage ? e.size : 0;
    // The pointer is borrowed from the image here, and from the block or the kept bytes above. It
    // must be used before that source is replaced, resized or moved.
    return e.inImage ? f.image.data() + e.dataAt : nullptr;
}

// Writes the whole file in the classic layout: data at 256, the map after it.
int16_t buildImage(const ResourceFile& f, std::vector<uint8_t>& out,
                   std::vector<size_t>* dataAt) {
    // Room for the header, which is filled in at the end; the bytes between it and the data stay
    // zero.
    out.assign(kDataStart, 0);
    std::vector<TbxFourCC> types;
    for (const Entry& e : f.entries)
        if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
    // Types come in the order they first appear, and entries keep their order within a type.
    // Entries A, B, A give the order 0, 2, 1.
    std::vector<size_t> order;  // entries grouped by type
    for (TbxFourCC type : types)
        for (size_t i = 0; i < f.entries.size(); ++i)
            if (f.entries[i].type == type) order.push_back(i);
    std::vector<uint32_t> offsets(f.entries.size());
    if (dataAt) dataAt->assign(f.entries.size(), 0);
    // The image is made in one piece of memory of its final size: a suitcase of strikes runs to
    // megabytes, and growing it as it fills copies it onto fresh pages again and again.
    size_t whole = kDataStart + kMapFixedSize + 2 + types.size() * kTypeEntrySize;
    for (const Entry& e : f.entries) {
        int32_t size = 0;
        entryData(f, e, &size);
        // Length word, data, reference and name with its length byte. An unnamed entry stores no
        // length byte, so the sum may be a little too large but never too small.
        whole += 4 + static_cast<size_t>(std::max(size, 0)) + kReferenceSize + 1 + e.name.size();
    }
    out.reserve(whole);
    for (size_t i : order) {
        int32_t size = 0;
        const uint8_t* data = entryData(f, f.entries[i], &size);
        // A purged block has no address, and a size without bytes ends the build here instead of
        // copying from null.
        if (size < 0 || (size > 0 && !data)) return kTbxDamagedResourceFile;
        uint64_t offset = out.size() - kDataStart;
        // Only the start of a resource is limited, so the last one may run past the 16 MB that
        // three bytes can address.
        if (offset > kLargestDataOffset) return kTbxAddResourceFailed;
        offsets[i] = static_cast<uint32_t>(offset);
        put32(out, static_cast<uint32_t>(size));
        if (dataAt) (*dataAt)[i] = out.size();
        out.insert(out.end(), data, data + size);
    }
    size_t dataLength = out.size() - kDataStart;
    size_t mapOffset = out.size();
    std::vector<uint8_t> map(kMapFixedSize, 0);
    set16(map, 22, f.attributes);
    set16(map, 24, kMapFixedSize);
    size_t typeListStart = map.size();
    // With no types the subtraction wraps and 0xFFFF is stored, which parseImage reads back as a
    // count of none.
    put16(map, static_cast<uint32_t>(types.size() - 1));
    // Counted from the type list: its count word and then the type entries. With two types the
    // first reference list starts at 2 + 2 * 8 = 18.
    size_t referencesStart = 2 + types.size() * kTypeEntrySize;
    std::vector<uint8_t> references, names;
    for (TbxFourCC type : types) {
        size_t count = 0;
        size_t listOffset = referencesStart + references.size();
        for (size_t i : order) {
            const Entry& e = f.entries[i];
            if (e.type != type) continue;
            ++count;
            put16(references, static_cast<uint16_t>(e.id));
            if (e.name.empty()) {
                put16(references, 0xFFFF);
            } else {
                // 0xFFFF means no name, so the last offset at which a name can start is 0xFFFE.
                if (names.size() > 0xFFFE) return kTbxAddResourceFailed;
                put16(references, static_cast<uint32_t>(names.size()));
                // One byte is enough for the length, since names come either from a parsed map or
                // from a string with a length byte, and neither can exceed 255 characters.
                names.push_back(static_cast<uint8_t>(e.name.size()));
                names.insert(names.end(), e.name.begin(), e.name.end());
            }
            references.push_back(e.attributes & static_cast<uint8_t>(~kTbxResourceChanged));
            put24(references, offsets[i]);
            put32(references, 0);
        }
        if (listOffset > 0xFFFF) return kTbxAddResourceFailed;
        put32(map, type);
        put16(map, static_cast<uint32_t>(count - 1));
        put16(map, static_cast<uint32_t>(listOffset));
    }
    map.insert(map.end(), references.begin(), references.end());
    size_t nameList = map.size();
    // The name list's offset is a 16-bit field, which bounds the number of resources. With a
    // single type the map needs 38 + 12n bytes before the names, so 5458 resources fit and 5459 do
    // not.
    if (nameList > 0xFFFF) return kTbxAddResourceFailed;
    set16(map, 26, static_cast<uint32_t>(nameList));
    (void)typeListStart;
    map.insert(map.end(), names.begin(), names.end());
    out.insert(out.end(), map.begin(), map.end());
    set32(out, 0, kDataStart);
    set32(out, 4, static_cast<uint32_t>(mapOffset));
    set32(out, 8, static_cast<uint32_t>(dataLength));
    set32(out, 12, static_cast<uint32_t>(map.size()));
    // The map begins with a copy of the header, so this has to come after the four header words
    // are set.
    std::copy(out.begin(), out.begin() + kHeaderSize, out.begin() + mapOffset);
    return kNoErrorCode;
}

// Maps a host error to the layer's codes. Callers pass errno straight after the failing call,
// before another call can overwrite it.
int16_t fromErrno(int error) {
    switch (error) {
    case ENOENT: return kTbxNoSuchFile;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kTbxDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kTbxPermission;
    default: return kTbxIOError;
    }
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& out, int16_t* result) {
    out.clear();
    // Without blocking: a FIFO where a resource part should be is refused at once.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        *result = fromErrno(errno);
        return false;
    }
    // Asks the open descriptor rather than the path, so the file described is the one that is read
    // even if the name is given to another file meanwhile.
    struct stat st;
    const bool described = ::fstat(fd, &st) == 0;
    if (!described || S_ISFIFO(st.st_mode) || st.st_size < 0) {
        *result = described && S_ISFIFO(st.st_mode) ? kTbxFileBusy : kTbxIOError;
        ::close(fd);
        return false;
    }
    if (static_cast<uint64_t>(st.st_size) > kLargestImage) {
        *result = kTbxDamagedResourceFile;
        ::close(fd);
        return false;
    }
    out.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    out.resize(done);
    *result = kNoErrorCode;
    return true;
}

// Whether a whole-file write reaches the disk before it answers.
enum class WriteDurability {
    Flushed,  // the file's bytes before its new name, then the folder with the name
    Renamed,  // renamed only: after a crash the name may hold the old file or bytes the disk lost
};

// Writes bytes to a temporary file beside the path and renames it over the path, so the old file
// stays whole until the new one is complete; flushed, the new bytes are on the disk before the
// name points at them and the name is on the disk when it answers.
int16_t writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                            WriteDurability durability = WriteDurability::Flushed) {
    // In the same folder because rename cannot cross file systems; the process id keeps two
    // processes that write the same file from sharing a temporary.
    std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return fromErrno(errno);
    size_t done = 0;
    int16_t result = kNoErrorCode;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = fromErrno(errno);
            break;
        }
        // A write may take only part of the bytes, so the loop goes on from where it stopped.
        done += static_cast<size_t>(n);
    }
    if (result == kNoErrorCode && durability == WriteDurability::Flushed && ::fsync(fd) != 0) result = fromErrno(errno);
    // Some file systems report a failed write only on close. An earlier error is kept, since it is
    // nearer to the cause.
    if (::close(fd) != 0 && result == kNoErrorCode) result = kTbxIOError;
    if (result == kNoErrorCode && ::rename(temporary.c_str(), path.c_str()) != 0)
        result = fromErrno(errno);
    // The old file has not been touched at this point, so removing the temporary is all the
    // cleaning up there is.
    if (result != kNoErrorCode) {
        ::unlink(temporary.c_str());
        return result;
    }
    if (durability != WriteDurability::Flushed) return kNoErrorCode;
    size_t slash = path.find_last_of('/');
    std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return kNoErrorCode;
}

// Runs the whole parse and drops the entries, so a file that merely starts with a plausible header
// does not count. Empty input is no image either.
bool isResourceImage(const std::vector<uint8_t>& bytes) {
    std::vector<Entry> entries;
    return parseImage(bytes.data(), bytes.size(), entries, nullptr) == kNoErrorCode;
}

int16_t flushFile(ResourceFile& f) {
    // A file without changes answers success even when it is read-only, because the question of
    // permission comes after this.
    if (!f.dirty) return kNoErrorCode;
    if (!f.writable) return kTbxWritePermission;
    if (f.inDataPart) {
        // Never write over data that something put into the data part since it was opened.
        std::vector<uint8_t> present;
        int16_t result;
        if (readWholeFile(f.path, present, &result) && !present.empty() && !isResourceImage(present))
            return kTbxFileBusy;
    }
    std::vector<uint8_t> image;
    std::vector<size_t> dataAt;
    // The new image is built and on the disk before any entry is touched. If either step fails the
    // file stays dirty with its changes in memory, and the write can be tried again.
    if (int16_t result = buildImage(f, image, &dataAt)) return result;
    if (int16_t result = writeFileAtomically(f.path, image)) return result;
    f.image = std::move(image);
    for (size_t i = 0; i < f.entries.size(); ++i) {
        Entry& e = f.entries[i];
        int32_t size = 0;
        // Only the size is used. For an unloaded entry the pointer would pair the new image with
        // the old dataAt, and the size has to be taken before the kept bytes are cleared below.
        entryData(f, e, &size);
        e.dataAt = dataAt[i];
        e.size = size;
        e.inImage = true;
        e.kept.clear();
        e.hasKept = false;
        e.changed = false;
    }
    f.dirty = false;
    return kNoErrorCode;
}

// A block the map holds is still that resource's block (nobody disposed of it behind our back).
bool blockIsOurs(TbxHandle block) {
    // The mark is the resource bit, set when a block is made for an entry or added as one and
    // cleared when it is detached.
    return block != 0 && (TbxBlockGetState(block) & kTbxBlockResource) != 0;
}

// The loaded block of an entry, made or filled as asked.
TbxHandle blockFor(ResourceFile& f, size_t index, bool load) {
    Entry& e = f.entries[index];
    // The block is no longer a resource's, so the link is dropped and the entry starts afresh with
    // a new block, filled from the kept bytes or the image.
    if (e.block != 0 && !blockIsOurs(e.block)) {
        layer().blocks.erase(e.block);
        e.block = 0;
        e.loaded = false;
    }
    if (e.block == 0) {
        // Made empty and entered in the table first, so that a look-up without loading still has a
        // block to hand out and a load only needs to resize it.
        e.block = TbxBlockNew(0);
        if (e.block == 0) {
            setResult(kOutOfMemoryCode);
            return 0;
        }
        TbxBlockSetState(e.block, kTbxBlockResource);
        e.loaded = false;
        layer().blocks[e.block] = {f.reference, index};
    }
    if (load && !e.loaded) {
        int32_t size = 0;
        const uint8_t* data = entryData(f, e, &size);
        std::vector<uint8_t> copy(data, data + size);  // the resize may move nothing of ours, but be sure
        TbxBlockResize(e.block, size);
        // The resize returns nothing, so failure shows only in the memory result or in a size that
        // did not come about.
        if (TbxMemoryResult() != 0 || TbxBlockGetSize(e.block) != size) {
            setResult(kOutOfMemoryCode);
            // The block is returned although it has no data; the result tells the caller. As
            // loaded stays false, a later look-up or reload tries again.
            return e.block;
        }
        // The address is taken after the resize, since growing a block may move it.
        if (size > 0) std::memcpy(TbxBlockPointer(e.block), copy.data(), copy.size());
        e.loaded = true;
    }
    return e.block;
}

// The current file comes first and the others follow from the newest to the oldest. With files 1,
// 2, 3 open and 2 current the order is 2, 3, 1. Without a current file, a search of the current
// file alone has nothing to visit.
std::vector<ResourceFile*> searchOrder(bool currentOnly) {
    Layer& l = layer();
    std::vector<ResourceFile*> order;
    if (ResourceFile* current = fileByReference(l.current)) order.push_back(current);
    if (currentOnly) return order;
    for (auto it = l.files.rbegin(); it != l.files.rend(); ++it)
        if (it->reference != l.current) order.push_back(&*it);
    return order;
}

// The first match wins, so a resource in a file searched earlier hides one with the same type and
// id in a later file.
template <typename Match>
TbxHandle lookUp(bool currentOnly, Match&& match) {
    for (ResourceFile* f : searchOrder(currentOnly))
        for (size_t i = 0; i < f->entries.size(); ++i)
            if (match(f->entries[i])) {
                // Set before the block is made, because blockFor replaces it with the
                // out-of-memory code when loading fails.
                setResult(kNoErrorCode);
                TbxHandle block = blockFor(*f, i, layer().autoLoad);
                return block;
            }
    setResult(kResourceNotFoundCode);
    return 0;
}

// The first byte is the length and the characters follow without a terminator. A null name reads
// as empty.
std::string pstrText(const TbxPStr* name) {
    return name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : std::string();
}

// The file and entry of a resource block.
Entry* entryOf(TbxHandle block, ResourceFile** file = nullptr) {
    auto found = layer().blocks.find(block);
    if (found == layer().blocks.end() || !blockIsOurs(block)) return nullptr;
    ResourceFile* f = fileByReference(found->second.first);
    if (!f || found->second.second >= f->entries.size()) return nullptr;
    Entry& e = f->entries[found->second.second];
    // The entry must point back at the same block; a table record left behind by a block the entry
    // no longer uses is turned down here.
    if (e.block != block) return nullptr;
    if (file) *file = f;
    return &e;
}

// Turns a failed C++ allocation into the layer's out-of-memory result and the zero value of the
// body's return type, so that the exception does not reach callers. Other exceptions pass through.
template <typename Body>
auto guarded(Body&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        setResult(kOutOfMemoryCode);
        return decltype(body()){};
    }
}

void guardedVoid(const auto& body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        setResult(kOutOfMemoryCode);
    }
}

// The host path of the file's resource part, and whether it is the data part itself. Answers
// -43 for a missing file, -193 when there is no resource part.
int16_t locateResourcePart(const std::string& path, std::string& where, bool* inDataPart,
                           std::vector<uint8_t>* image) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fromErrno(errno);
    if (S_ISDIR(st.st_mode)) return kTbxFileBusy;
    std::string sidecar = path + ".rsrc";
    struct stat side;
    // A part beside the file takes precedence, even when the file itself holds resources too.
    if (::stat(sidecar.c_str(), &side) == 0) {
        where = sidecar;
        *inDataPart = false;
    } else if (st.st_size == 0) {
        return kTbxNoResourcePart;
    } else {
        where = path;
        *inDataPart = true;
    }
    // Without an image to fill, the data part is not inspected, so success means only that it has
    // bytes; a caller has to check for itself whether they are resources.
    if (!image) return kNoErrorCode;
    int16_t result;
    if (!readWholeFile(where, *image, &result)) return result;
    // A data part that does not parse is ordinary data and counts as having no resources. A part
    // beside the file is not judged here: damage in it is reported when the opener parses it.
    if (*inDataPart) {
        std::vector<Entry> entries;
        if (parseImage(image->data(), image->size(), entries, nullptr) != kNoErrorCode)
            return kTbxNoResourcePart;  // plain data: the resources would live beside it
    }
    return kNoErrorCode;
}

}  // namespace

// ---- Look-ups ----

namespace {

TbxHandle byTypeAndId(bool currentFileOnly, TbxFourCC type, int16_t id) {
    return guarded(
        [&] { return lookUp(currentFileOnly, [&](const Entry& e) { return e.type == type && e.id == id; }); });
}

// An empty name finds nothing.
TbxHandle byName(bool currentFileOnly, TbxFourCC type, const TbxPStr* name) {
    return guarded([&] {
        std::string text = pstrText(name);
        // Unnamed entries have an empty name, so without this check an empty search text would
        // match the first of them. Names are compared byte for byte, case included.
        if (text.empty()) {
            setResult(kResourceNotFoundCode);
            return TbxHandle(0);
        }
        return lookUp(currentFileOnly, [&](const Entry& e) { return e.type == type && e.name == text; });
    });
}

}  // namespace

TbxHandle TbxResourceByTypeAndId(TbxFourCC type, int16_t id) { return byTypeAndId(false, type, id); }
TbxHandle TbxResourceByName(TbxFourCC type, const TbxPStr* name) { return byName(false, type, name); }
TbxHandle TbxResourceByIdInCurrentFile(TbxFourCC type, int16_t id) { return byTypeAndId(true, type, id); }
TbxHandle TbxResourceByNameInCurrentFile(TbxFourCC type, const TbxPStr* name) { return byName(true, type, name); }

// ---- Unique ids ----

namespace {
// Process-wide: one sequence of unique ids for every resource file.
uint32_t gUniqueIdState = 0x2545F491u;
}

// Zero must not be the state: every shift and exclusive-or of zero is zero again, and each draw
// would give 128.
void TbxResourceSeedUniqueIds(uint32_t seed) { gUniqueIdState = seed != 0 ? seed : 1; }

int16_t TbxResourceUniqueId(TbxFourCC type) {
    int16_t id = 128;
    for (int tries = 0; tries < 1000; ++tries) {
        // xorshift32
        gUniqueIdState ^= gUniqueIdState << 13;
        gUniqueIdState ^= gUniqueIdState >> 17;
        gUniqueIdState ^= gUniqueIdState << 5;
        // The remainder runs from 0 to 32638, so ids lie between 128 and 32766 and stay positive
        // in 16 bits.
        id = static_cast<int16_t>(128 + gUniqueIdState % (32767 - 128));
        bool used = false;
        // Only the current file is searched, so the id may already be in use in another open file.
        for (ResourceFile* f : searchOrder(true))
            for (const Entry& e : f->entries) used = used || (e.type == type && e.id == id);
        if (!used) break;
    }
    return id;
}

// ---- Files ----

void TbxResourceFileSelect(int16_t reference) {
    // An unknown reference sets the result and leaves the current file as it was.
    if (!fileByReference(reference)) {
        setResult(kTbxNoResourcePart);
        return;
    }
    layer().current = reference;
    setResult(kNoErrorCode);
}

int16_t TbxResourceCurrentFile() { return layer().current; }

int16_t TbxOpenResourceFileAt(int16_t volume, int32_t directoryId, const TbxPStr* name,
                              int8_t permission) {
    return guarded([&]() -> int16_t {
        TbxFileSpec spec{};
        char path[4096];
        int16_t result = TbxMakeFileSpec(volume, directoryId, name, &spec);
        if (result == kNoErrorCode) result = TbxGetFilePath(&spec, path, sizeof path);
        if (result != kNoErrorCode) {
            setResult(result == kTbxNotAFolder ? kTbxNoSuchFile : result);
            return -1;
        }
        if (name && std::memchr(name + 1, ':', name[0])) {
            setResult(kTbxBadName);  // one name, not a path
            return -1;
        }
        std::string where;
        bool inDataPart = false;
        std::vector<uint8_t> image;
        result = locateResourcePart(path, where, &inDataPart, &image);
        if (result != kNoErrorCode) {
            setResult(result);
            return -1;
        }
        Layer& l = layer();
        // Opening a file twice gives the same reference, so there is one set of entries for each
        // path. Asking for more than reading makes the open file writable, and a later request for
        // reading does not take that back.
        for (ResourceFile& f : l.files)
            if (f.path == where) {
                if (permission != kTbxPermissionRead) f.writable = true;
                l.current = f.reference;
                setResult(kNoErrorCode);
                return f.reference;
            }
        ResourceFile f;
        uint16_t attributes = 0;
        if (int16_t parsed = parseImage(image.data(), image.size(), f.entries, &attributes)) {
            setResult(parsed);
            return -1;
        }
        if (l.nextReference >= INT16_MAX) {
            setResult(kTbxTooManyFilesOpen);
            return -1;
        }
        // The number is taken only after all checks have passed, so a failed open uses none up.
        f.reference = l.nextReference++;
        f.path = where;
        f.inDataPart = inDataPart;
        f.writable = permission != kTbxPermissionRead;
        f.attributes = attributes;
        f.image = std::move(image);
        l.files.push_back(std::move(f));
        // Read from the vector's copy, since f has been moved from.
        l.current = l.files.back().reference;
        setResult(kNoErrorCode);
        return l.current;
    });
}

void TbxCreateResourceForkAt(int16_t volume, int32_t directoryId, const TbxPStr* name) {
    guardedVoid([&] {
        TbxFileSpec spec{};
        char path[4096];
        int16_t result = TbxMakeFileSpec(volume, directoryId, name, &spec);
        if (result == kTbxNoSuchFile) {
            result = TbxFileCreateAt(spec.volume, spec.parentId, spec.name, 0, 0);
        }
        if (result == kNoErrorCode) result = TbxGetFilePath(&spec, path, sizeof path);
        if (result != kNoErrorCode) {
            setResult(result);
            return;
        }
        std::string where;
        bool inDataPart = false;
        result = locateResourcePart(path, where, &inDataPart, nullptr);
        std::string target;
        bool inEmptyFile = false;
        if (result == kTbxNoResourcePart) {
            // The size is asked for again: a file that is still empty takes the map itself, and
            // one that has gained data gets a part beside it.
            struct stat st;
            inEmptyFile = ::stat(path, &st) == 0 && st.st_size == 0;
            target = inEmptyFile ? std::string(path) : std::string(path) + ".rsrc";
        } else if (result == kNoErrorCode) {
            // A part exists already: beside the file, or a data part that holds resources.
            std::vector<uint8_t> image;
            int16_t readResult;
            // A part beside the file is reported as existing whatever it contains. A data part
            // counts only if it parses as resources; plain data is left alone and the new part
            // goes beside it.
            if (!inDataPart || (readWholeFile(where, image, &readResult) && isResourceImage(image))) {
                setResult(kTbxNameExists);
                return;
            }
            target = std::string(path) + ".rsrc";
        } else {
            setResult(result);
            return;
        }
        // A file without entries builds to 286 bytes: 256 before the data, no data, and a map of
        // 28 fixed bytes and the 2-byte count. The new part is written but not opened.
        ResourceFile empty;
        std::vector<uint8_t> image;
        if (int16_t built = buildImage(empty, image, nullptr)) {
            setResult(built);
            return;
        }
        // An empty map in a file that was empty waits for the file's first close to reach the
        // disk: lost in a crash, or read back as data that holds no map, it leaves the file
        // without resources as it was. A part beside a file is flushed, since a damaged one
        // there would stand for the file's resources.
        setResult(writeFileAtomically(target, image, inEmptyFile ? WriteDurability::Renamed : WriteDurability::Flushed));
    });
}

void TbxResourceFileClose(int16_t reference) {
    guardedVoid([&] {
        Layer& l = layer();
        ResourceFile* f = fileByReference(reference);
        if (!f) {
            setResult(kTbxNoResourcePart);
            return;
        }
        // Must come before the blocks are disposed of, because the image is built from the loaded
        // ones. If the write fails the file is closed all the same, and the error is what the
        // result shows at the end.
        int16_t result = f->dirty && f->writable ? flushFile(*f) : kNoErrorCode;
        for (Entry& e : f->entries)
            if (e.block != 0) {
                l.blocks.erase(e.block);
                // A block that has lost its resource bit belongs to somebody else by now, so only
                // the link to it is dropped.
                if (blockIsOurs(e.block)) TbxBlockDispose(e.block);
            }
        // From here on f no longer points at the closed file, which is why the lines below compare
        // references.
        l.files.erase(l.files.begin() + (f - l.files.data()));
        // Entry indexes of the other files are unchanged; file positions moved, references not.
        if (l.current == reference) l.current = l.files.empty() ? 0 : l.files.back().reference;
        if (l.programFile == reference) l.programFile = 0;
        setResult(result);
    });
}

// ---- The current file's contents ----

int16_t TbxCountResourceTypesCurrentFile() {
    return guarded([&]() -> int16_t {
        ResourceFile* f = fileByReference(layer().current);
        setResult(kNoErrorCode);
        if (!f) return 0;
        std::vector<TbxFourCC> types;
        for (const Entry& e : f->entries)
            if (std::find(types.begin(), types.end(), e.type) == types.end()) types.push_back(e.type);
        return static_cast<int16_t>(std::min<size_t>(types.size(), INT16_MAX));
    });
}

// Indexes start at 1 and follow the order in which types first appear among the entries, so they
// run up to the number TbxCountResourceTypesCurrentFile gives.
TbxFourCC TbxResourceTypeByIndexCurrentFile(int16_t index) {
    return guarded([&]() -> TbxFourCC {
        ResourceFile* f = fileByReference(layer().current);
        std::vector<TbxFourCC> types;
        if (f)
            for (const Entry& e : f->entries)
                if (std::find(types.begin(), types.end(), e.type) == types.end())
                    types.push_back(e.type);
        if (index < 1 || static_cast<size_t>(index) > types.size()) {
            setResult(kResourceNotFoundCode);
            return 0;
        }
        setResult(kNoErrorCode);
        return types[static_cast<size_t>(index) - 1];
    });
}

int16_t TbxResourceCountInCurrentFile(TbxFourCC type) {
    ResourceFile* f = fileByReference(layer().current);
    setResult(kNoErrorCode);
    if (!f) return 0;
    size_t count = 0;
    for (const Entry& e : f->entries)
        if (e.type == type) ++count;
    // Counts beyond 32767 are reported as 32767, the largest index the calls by index can take.
    return static_cast<int16_t>(std::min<size_t>(count, INT16_MAX));
}

TbxHandle TbxResourceByIndexInCurrentFile(TbxFourCC type, int16_t index) {
    return guarded([&]() -> TbxHandle {
        ResourceFile* f = fileByReference(layer().current);
        // Counts only entries of the wanted type, as the type is compared first. It cannot
        // overflow, because the search ends as soon as it reaches the index.
        int16_t seen = 0;
        if (f && index >= 1)
            for (size_t i = 0; i < f->entries.size(); ++i)
                if (f->entries[i].type == type && ++seen == index) {
                    setResult(kNoErrorCode);
                    return blockFor(*f, i, layer().autoLoad);
                }
        setResult(kResourceNotFoundCode);
        return 0;
    });
}

// ---- Every open file's contents ----

int16_t TbxCountResourcesAllFiles(TbxFourCC type) {
    return guarded([&]() -> int16_t {
        size_t count = 0;
        for (const ResourceFile* f : searchOrder(false))
            for (const Entry& e : f->entries)
                if (e.type == type) ++count;
        setResult(kNoErrorCode);
        return static_cast<int16_t>(std::min<size_t>(count, INT16_MAX));
    });
}

// Numbers run through the files in search order, so selecting another current file can change
// which resource an index means. The same type and id in two files counts twice.
TbxHandle TbxResourceByIndexAllFiles(TbxFourCC type, int16_t index) {
    return guarded([&]() -> TbxHandle {
        int16_t seen = 0;
        if (index >= 1)
            for (ResourceFile* f : searchOrder(false))
                for (size_t i = 0; i < f->entries.size(); ++i)
                    if (f->entries[i].type == type && ++seen == index) {
                        setResult(kNoErrorCode);
                        return blockFor(*f, i, layer().autoLoad);
                    }
        setResult(kResourceNotFoundCode);
        return 0;
    });
}

// Neither loads the resource nor changes the result, so it can be asked between a call and the
// reading of its result.
bool tbxResourceExists(TbxFourCC type, int16_t id) {
    for (const ResourceFile* f : searchOrder(false))
        for (const Entry& e : f->entries)
            if (e.type == type && e.id == id) return true;
    return false;
}

void TbxResourceNameByIndexAllFiles(TbxFourCC type, int16_t index, TbxPStr* name) {
    guardedVoid([&] {
        // Emptied first, so an index that finds nothing leaves an empty name. The buffer needs
        // room for a length byte and 255 characters.
        if (name) name[0] = 0;
        int16_t seen = 0;
        if (index >= 1)
            for (const ResourceFile* f : searchOrder(false))
                for (const Entry& e : f->entries)
                    if (e.type == type && ++seen == index) {
                        if (name) {
                            name[0] = static_cast<uint8_t>(std::min<size_t>(e.name.size(), 255));
                            std::memcpy(name + 1, e.name.data(), name[0]);
                        }
                        setResult(kNoErrorCode);
                        return;
                    }
        setResult(kResourceNotFoundCode);
    });
}

// ---- One resource ----

void TbxResourceGetInfo(TbxHandle resource, int16_t* id, TbxFourCC* type, TbxPStr* name) {
    Entry* e = entryOf(resource);
    if (!e) {
        setResult(kTbxNotAResource);
        return;
    }
    // Each output may be null when it is not wanted, and all are left alone when the handle is no
    // resource's.
    if (id) *id = e->id;
    if (type) *type = e->type;
    if (name) {
        name[0] = static_cast<uint8_t>(std::min<size_t>(e->name.size(), 255));
        std::memcpy(name + 1, e->name.data(), name[0]);
    }
    setResult(kNoErrorCode);
}

int32_t TbxResourceSize(TbxHandle resource) {
    ResourceFile* f = nullptr;
    Entry* e = entryOf(resource, &f);
    if (!e) {
        setResult(kTbxNotAResource);
        return -1;
    }
    int32_t size = 0;
    // Gives the length without loading anything: the block's present size if it is loaded,
    // otherwise that of the kept bytes or of the data in the image.
    entryData(*f, *e, &size);
    setResult(kNoErrorCode);
    return size;
}

void TbxResourceReload(TbxHandle resource) {
    guardedVoid([&] {
        ResourceFile* f = nullptr;
        Entry* e = entryOf(resource, &f);
        if (!e) {
            setResult(kTbxNotAResource);
            return;
        }
        setResult(kNoErrorCode);
        if (TbxBlockIsPurged(resource)) {
            // The memory layer cannot refill a purged block in place: the data is gone with it.
            setResult(kOutOfMemoryCode);
            return;
        }
        // Fills the block the caller already holds. One that is loaded is left as it is, so this
        // does not undo edits.
        if (!e->loaded) blockFor(*f, static_cast<size_t>(e - f->entries.data()), true);
    });
}

void TbxResourceReadPart(TbxHandle resource, int32_t offset, void* buffer, int32_t length) {
    ResourceFile* f = nullptr;
    Entry* e = entryOf(resource, &f);
    if (!e) {
        setResult(kTbxNotAResource);
        return;
    }
    int32_t size = 0;
    const uint8_t* data = entryData(*f, *e, &size);
    // The length is compared with what remains instead of being added to the offset, which could
    // overflow. With size 100 and offset 90, a length of 2147483647 exceeds the 10 bytes left and
    // is refused; offset 100 with length 0 is allowed.
    if (offset < 0 || length < 0 || offset > size || length > size - offset || (length > 0 && buffer == nullptr)) {
        setResult(kTbxDamagedResourceFile);
        return;
    }
    if (length > 0) std::memcpy(buffer, data + offset, static_cast<size_t>(length));
    setResult(kNoErrorCode);
}

// While this is off, look-ups hand out blocks without data, and TbxResourceReload fills them one
// at a time.
void TbxResourceSetAutoLoad(bool on) { layer().autoLoad = on; }

// Takes a resource's block away from its entry, keeping the bytes of a changed resource for its
// next load; false, with the result set, when the handle is no resource's.
static bool takeBlockFromEntry(TbxHandle resource) {
    ResourceFile* f = nullptr;
    Entry* e = entryOf(resource, &f);
    if (!e) {
        setResult(kTbxNotAResource);
        return false;
    }
    // Unchanged data can be loaded again from the image, so only changed bytes are copied. Edits
    // are kept only if the changed attribute was set before the release.
    if (e->changed && e->loaded) {
        int32_t size = 0;
        const uint8_t* data = entryData(*f, *e, &size);
        e->kept.assign(data, data + size);
        e->hasKept = true;
    }
    layer().blocks.erase(resource);
    e->block = 0;
    e->loaded = false;
    return true;
}

void TbxResourceRelease(TbxHandle resource) {
    guardedVoid([&] {
        if (!takeBlockFromEntry(resource)) return;
        // The handle is dead after this; the next look-up of the resource makes a new block.
        TbxBlockDispose(resource);
        setResult(kNoErrorCode);
    });
}

void TbxResourceDetach(TbxHandle resource) {
    guardedVoid([&] {
        if (!takeBlockFromEntry(resource)) return;
        // With the bit cleared and the link gone the block is the caller's to dispose of, and
        // closing the file does not touch it.
        TbxBlockSetState(resource, static_cast<int8_t>(TbxBlockGetState(resource) & ~kTbxBlockResource));
        setResult(kNoErrorCode);
    });
}

void TbxResourceAdd(TbxHandle data, TbxFourCC type, int16_t id, const TbxPStr* name) {
    guardedVoid([&] {
        Layer& l = layer();
        ResourceFile* f = fileByReference(l.current);
        // A block can belong to one entry only, so one that is already a resource is refused; it
        // has to be detached first.
        if (!f || !f->writable || data == 0 || TbxBlockPointer(data) == nullptr || entryOf(data)) {
            setResult(kTbxAddResourceFailed);
            return;
        }
        size_t index = f->entries.size();
        // A resource with the same type and id is replaced at its own index, which keeps the other
        // indexes in the block table correct.
        for (size_t i = 0; i < f->entries.size(); ++i)
            if (f->entries[i].type == type && f->entries[i].id == id) {
                index = i;
                break;
            }
        if (index == f->entries.size()) {
            f->entries.emplace_back();
        } else {
            Entry& old = f->entries[index];
            // The replaced resource's block is not disposed of, since a caller may still hold it.
            // It loses its bit and becomes an ordinary block.
            if (old.block != 0) {
                l.blocks.erase(old.block);
                if (blockIsOurs(old.block))
                    TbxBlockSetState(old.block,
                                     static_cast<int8_t>(TbxBlockGetState(old.block) & ~kTbxBlockResource));
            }
        }
        Entry& e = f->entries[index];
        e = Entry{};
        e.type = type;
        e.id = id;
        e.name = pstrText(name);
        e.block = data;
        e.loaded = true;
        e.changed = true;
        e.size = TbxBlockGetSize(data);
        // From now on the block is the file's: closing the file disposes of it unless it is
        // detached before.
        TbxBlockSetState(data, static_cast<int8_t>(TbxBlockGetState(data) | kTbxBlockResource));
        l.blocks[data] = {f->reference, index};
        f->dirty = true;
        setResult(kNoErrorCode);
    });
}

int16_t TbxResourceGetAttributes(TbxHandle resource) {
    Entry* e = entryOf(resource);
    if (!e) {
        setResult(kTbxNotAResource);
        return 0;
    }
    setResult(kNoErrorCode);
    return static_cast<int16_t>(e->attributes | (e->changed ? kTbxResourceChanged : 0));
}

void TbxResourceSetAttributes(TbxHandle resource, int16_t attributes) {
    ResourceFile* f = nullptr;
    Entry* e = entryOf(resource, &f);
    if (!e) {
        setResult(kTbxNotAResource);
        return;
    }
    if (!f->writable) {
        setResult(kTbxWritePermission);
        return;
    }
    uint8_t stored = static_cast<uint8_t>(attributes) & static_cast<uint8_t>(~kTbxResourceChanged);
    if (stored != e->attributes) {
        e->attributes = stored;
        f->dirty = true;
    }
    // The changed bit can be set here but not cleared; leaving it out of the argument has no
    // effect on it. Setting it also marks the file, without which a write would do nothing.
    if (attributes & kTbxResourceChanged) {
        e->changed = true;
        f->dirty = true;
    }
    setResult(kNoErrorCode);
}

void TbxResourceWrite(TbxHandle resource) {
    guardedVoid([&] {
        ResourceFile* f = nullptr;
        if (!entryOf(resource, &f)) {
            setResult(kTbxNotAResource);
            return;
        }
        // Writes the whole file with all its changes, not this resource alone. After editing a
        // block, set its changed attribute first, or a file with no other change is taken as
        // clean.
        setResult(flushFile(*f));
    });
}

int16_t TbxResourceResult() { return layer().result; }

// ---- The program's resource file ----

namespace {

// The first of the places that holds a file; empty when none does.
std::string programResourcePath() {
    // The places are tried in order on each call, and directories are passed over.
    for (const std::string& place : TbxProgramResourcePlaces()) {
        struct stat info {};
        if (::stat(place.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return place;
    }
    return {};
}

}  // namespace

std::vector<std::string> TbxProgramResourcePlaces() {
    std::vector<std::string> places;
    char exe[4096];
    // readlink adds no terminator, so the string is built from the length it returns. If it fails,
    // only the environment's place is left.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        const std::string path(exe, static_cast<size_t>(n));
        const std::string folder = path.substr(0, path.find_last_of('/'));  // without its '/'
        places.push_back(folder + "/" + kProgramResourceFile);
        const size_t up = folder.find_last_of('/');
        // For a program at /opt/app/bin/tool the folder is /opt/app/bin, and the second place lies
        // under /opt/app/share/fontdesk/.
        if (up != std::string::npos)
            places.push_back(folder.substr(0, up) + "/share/fontdesk/" + kProgramResourceFile);
    }
    // Listed last, so it is used only when neither place near the program has the file. Unlike the
    // others it names the file itself, not a folder.
    if (const char* named = std::getenv("FONTDESK_RESOURCES"); named && *named) places.push_back(named);
    return places;
}

// Gives the folder with its closing slash: a file /a/b/x yields "/a/b/", which needs a capacity of
// 6 with the terminator. False when no place has the file or the buffer is too small, and the
// buffer is then left alone.
bool TbxProgramDataFolder(char* out, size_t capacity) {
    std::string path = programResourcePath();
    const size_t slash = path.find_last_of('/');
    std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    if (path.empty() || folder.size() + 1 > capacity) return false;
    std::memcpy(out, folder.c_str(), folder.size() + 1);
    return true;
}

int16_t TbxOpenProgramResourceFile() {
    Layer& l = layer();
    if (l.programTried) return l.programResult;
    l.programTried = true;
    return guarded([&]() -> int16_t {
        std::string path = programResourcePath();
        if (path.empty()) return l.programResult = kTbxNoSuchFile;
        TbxFileSpec spec{};
        int16_t result = tbxFileSpecFromHostPath(path.c_str(), &spec);
        if (result != kNoErrorCode) return l.programResult = result;
        int16_t saved = l.current;
        int16_t reference = TbxOpenResourceFileAt(spec.volume, spec.parentId, spec.name,
                                                  kTbxPermissionRead);
        if (reference < 0) {
            l.programResult = TbxResourceResult();
            // The program's file was found, so having no resources in it is reported as damage
            // rather than as a part that may be missing.
            if (l.programResult == kTbxNoResourcePart) l.programResult = kTbxDamagedResourceFile;
            return l.programResult;
        }
        l.programFile = reference;
        // Opening made the program's file current; the earlier choice is put back. If no file was
        // current, the program's file stays so.
        if (fileByReference(saved)) l.current = saved;
        return l.programResult = kNoErrorCode;
    });
}

int16_t TbxProgramResourceFile() { return layer().programFile; }

// ---- The reader alone ----

int16_t tbxCheckResourceImage(const uint8_t* bytes, size_t size) {
    return guarded([&]() -> int16_t {
        // Null with size 0 goes on to the parser, which refuses it as too short.
        if (!bytes && size) return kTbxBadParameter;
        std::vector<Entry> entries;
        if (int16_t result = parseImage(bytes, size, entries, nullptr)) return result;
        // Touch what a reader would take: names and data.
        uint32_t sum = 0;
        for (const Entry& e : entries) {
            for (char c : e.name) sum += static_cast<uint8_t>(c);
            for (int32_t i = 0; i < e.size; ++i) sum += bytes[e.dataAt + static_cast<size_t>(i)];
        }
        // The volatile store gives the sum a use, so the compiler cannot drop the loops that read
        // every name and data byte.
        volatile uint32_t sink = sum;
        (void)sink;
        return kNoErrorCode;
    });
}
