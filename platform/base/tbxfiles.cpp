/*
 * Offers files and folders by volume, folder id and length-prefixed name on top of POSIX calls,
 * answering 16-bit result codes. A folder id is an index into a process-wide registry of host
 * paths, which grows as paths are met. An entry point turns its arguments into a host path through
 * that registry, does the host call and maps errno to a code. Open files live in a fixed table
 * indexed by reference. A resource part is a second file beside the data file, and deleting,
 * renaming, exchanging and replacing take both along. The registry, the table and the error text
 * have no lock, so calls from several threads need one outside.
 */
#include "platform/base/tbxfiles.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>
#include <dirent.h>

namespace {

// Must be 0: the many "if (int16_t result = ...) return result" lines treat a nonzero value as a
// failure.
constexpr int16_t kNoErrorCode = kTbxNoError;
constexpr int16_t kEndOfFileCode = kTbxEndOfFile;
constexpr int16_t kOutOfMemoryCode = kTbxOutOfMemory;

// Appended to the full name, so the resource part of a.pfb is a.pfb.rsrc.
constexpr const char* kSidecarSuffix = ".rsrc";
// Valid references run from 1 to 256. Entry 0 of the table stays empty so that 0 can mean no file.
constexpr int32_t kMaxOpenFiles = 256;
constexpr uint32_t kSecondsFrom1904To1970 = 2082844800u;

// ---- The folder registry: host path to id ----

struct Registry {
    std::vector<std::string> paths;  // index = id; ids 0 and 1 name no folder
    // The reverse of paths. registerFolder adds to both together, so each registered path has one
    // id.
    std::unordered_map<std::string, int32_t> ids;
    // 0 until it is first needed or set. defaultDirectory() then fills it.
    int32_t defaultDirectory = 0;

    Registry() {
        // The slots below the root stay as empty strings, so the next folder registered gets the
        // id after the root's.
        paths.resize(kTbxRootDirectory + 1);
        paths[kTbxRootDirectory] = "/";
        ids["/"] = kTbxRootDirectory;
    }
};

Registry& registry() {
    // Layer-wide, like the host's file system it names.
    static Registry instance;
    return instance;
}

// Process-wide, like the host's errno: the text of the last failed file call.
std::string gErrorText;

// Answers the id already given to a path or appends a new one. Ids are not withdrawn or given to
// another path, so one held by a caller keeps naming the same path text, whether or not a folder
// exists there.
int32_t registerFolder(const std::string& path) {
    Registry& r = registry();
    auto found = r.ids.find(path);
    if (found != r.ids.end()) return found->second;
    int32_t id = static_cast<int32_t>(r.paths.size());
    r.paths.push_back(path);
    r.ids.emplace(path, id);
    return id;
}

std::string parentOf(const std::string& path) {
    if (path == "/") return "/";
    size_t slash = path.find_last_of('/');
    // A slash at the start, as in /a, means the parent is the root. Cutting there would leave an
    // empty string. For /a/b the result is /a.
    if (slash == 0 || slash == std::string::npos) return "/";
    return path.substr(0, slash);
}

std::string lastPart(const std::string& path) {
    if (path == "/") return kTbxVolumeName;
    // For a text without a slash, npos + 1 wraps to 0 and the whole text is the answer.
    return path.substr(path.find_last_of('/') + 1);
}

std::string joinPath(const std::string& folder, const std::string& name) {
    // The root already ends in a slash, so joining it like other folders would give //name and a
    // second registry entry for the same place.
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool isFolderPath(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder. A path that cannot be examined
    // counts as none.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool entryExists(const std::string& path) {
    struct stat st;
    // lstat looks at the entry itself, so a link whose target is gone still occupies its name.
    return ::lstat(path.c_str(), &st) == 0;
}

int32_t defaultDirectory() {
    Registry& r = registry();
    // Worked out on first use from the process's working folder, or the root when that cannot be
    // resolved. The id is then kept, so a later chdir does not move the default.
    if (r.defaultDirectory == 0) {
        char* cwd = ::realpath(".", nullptr);
        r.defaultDirectory = cwd ? registerFolder(cwd) : kTbxRootDirectory;
        std::free(cwd);
    }
    return r.defaultDirectory;
}

// Folds host errors into the layer's codes, several onto one. An error without its own case
// becomes kTbxIOError.
int16_t fromErrno(int error) {
    switch (error) {
    case ENOENT: return kTbxNoSuchFile;
    case EEXIST:
    case ENOTEMPTY: return kTbxNameExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kTbxDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kTbxPermission;
    case ENOTDIR: return kTbxNotAFolder;
    case EMFILE:
    case ENFILE: return kTbxTooManyFilesOpen;
    case EISDIR:
    case EBUSY: return kTbxFileBusy;
    case ENAMETOOLONG: return kTbxBadName;
    case ENOMEM: return kOutOfMemoryCode;
    default: return kTbxIOError;
    }
}

template <typename Body>
int16_t guarded(Body&& body) {
    // Strings and vectors may throw when memory runs out. The entry points wrap their bodies in
    // this so that callers see a result code. Other exceptions are not caught.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return kOutOfMemoryCode;
    }
}

// ---- Names ----

bool refuse(const std::string& why) {
    gErrorText = why;
    return false;
}

// One part of a name: a file or folder name that stays in its folder.
bool validNamePart(const char* text, size_t length) {
    // The copy for the message is cut to 80 bytes and its control characters become question
    // marks, so the error text stays printable whatever the name holds.
    std::string shown(text, std::min<size_t>(length, 80));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (length == 0) return refuse("An empty name (or an empty part of a colon path) is not allowed.");
    // The length is counted in bytes, so a name with multi-byte characters reaches the limit
    // sooner.
    if (length > static_cast<size_t>(kTbxMaxNameLength))
        return refuse("The name \"" + shown + "\" is longer than 63 characters.");
    if ((length == 1 && text[0] == '.') || (length == 2 && text[0] == '.' && text[1] == '.'))
        return refuse("The name \"" + shown + "\" would leave its folder.");
    for (size_t i = 0; i < length; ++i) {
        // Read as unsigned, bytes from 0x80 up pass the control test, so UTF-8 names are accepted.
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The slash separates folders on the host and the colon does so in this layer's paths.
        // Either one inside a name would make it more than one part.
        if (c == '/' || c == ':')
            return refuse("The name \"" + shown + "\" holds a folder separator.");
        if (c < 0x20 || c == 0x7F)
            return refuse("The name \"" + shown + "\" holds a control character.");
    }
    return true;
}

bool pstrName(const TbxPStr* name, std::string& out) {
    if (!name) return refuse("No name was given.");
    // The first byte is the length and the text follows it, so an empty name gives an empty
    // string, which validNamePart refuses.
    out.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    return validNamePart(out.data(), out.size());
}

void setPStr(TbxPStr* out, const std::string& text, size_t capacity) {
    // The capacity includes the length byte: a 64-byte field takes 63 bytes of text, and longer
    // text is cut without an error.
    size_t length = std::min(text.size(), capacity - 1);
    out[0] = static_cast<uint8_t>(length);
    std::memcpy(out + 1, text.data(), length);
}

// The host path of a folder named by volume and id (0 = the default folder).
int16_t folderPath(int16_t volume, int32_t directoryId, std::string& out) {
    if (volume != kTbxVolume && volume != 0) return kTbxNoSuchVolume;
    // Id 0 is replaced before the range check, which would otherwise refuse it.
    if (directoryId == 0) directoryId = defaultDirectory();
    Registry& r = registry();
    // Checks only that the id was handed out. Whether the folder still exists is left to the host
    // call that follows.
    if (directoryId < kTbxRootDirectory || static_cast<size_t>(directoryId) >= r.paths.size())
        return kTbxNotAFolder;
    out = r.paths[static_cast<size_t>(directoryId)];
    return kNoErrorCode;
}

// The host path of the entry `name` in a folder; the name must be one valid part.
int16_t entryPath(int16_t volume, int32_t directoryId, const TbxPStr* name, std::string& out) {
    std::string folder, part;
    // The root has no parent folder to look up, so this pseudo id stands for it. Any non-empty
    // name then gives "/", which matches what specForPath writes for the root.
    if (directoryId == kTbxRootParent) {
        if (volume != kTbxVolume && volume != 0) return kTbxNoSuchVolume;
        if (!name || name[0] == 0) return kTbxBadName;
        out.assign(1, '/');
        return kNoErrorCode;
    }
    if (int16_t result = folderPath(volume, directoryId, folder)) return result;
    if (!pstrName(name, part)) return kTbxBadName;
    out = joinPath(folder, part);
    return kNoErrorCode;
}

int16_t specPath(const TbxFileSpec* spec, std::string& out) {
    if (!spec) return kTbxBadParameter;
    return entryPath(spec->volume, spec->parentId, spec->name, out);
}

// Fills a file record for a host path whose folder is registered on the way.
int16_t specForPath(const std::string& path, TbxFileSpec* spec) {
    // The reverse of entryPath: /fonts/a.pfb becomes the id of /fonts and the name a.pfb,
    // registering /fonts if it is new.
    spec->volume = kTbxVolume;
    if (path == "/") {
        spec->parentId = kTbxRootParent;
        setPStr(spec->name, kTbxVolumeName, sizeof spec->name);
        return kNoErrorCode;
    }
    std::string name = lastPart(path);
    if (!validNamePart(name.data(), name.size())) return kTbxBadName;
    spec->parentId = registerFolder(parentOf(path));
    setPStr(spec->name, name, sizeof spec->name);
    return kNoErrorCode;
}

// ---- Flushing and renaming ----

int16_t syncPath(const std::string& path, bool folder) {
    int fd = ::open(path.c_str(), (folder ? O_DIRECTORY : 0) | O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fromErrno(errno);
    // Some file systems cannot flush a folder and answer EINVAL. That counts as done for folders,
    // but stays an error for files.
    int16_t result = ::fsync(fd) == 0 || (folder && errno == EINVAL) ? kNoErrorCode : fromErrno(errno);
    if (::close(fd) != 0 && result == kNoErrorCode) result = kTbxIOError;
    return result;
}

int16_t renameNoReplace(const std::string& from, const std::string& to) {
    // The host refuses an existing target in the same step as the rename, so there is no gap
    // between looking and moving.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return kNoErrorCode;
    // Only these two errors mean that the flag is not supported. Other errors are real answers and
    // end the call.
    if (errno != EINVAL && errno != ENOSYS) return fromErrno(errno);
    // A file system without the flag: check first, then rename.
    if (entryExists(to)) return kTbxNameExists;
    return ::rename(from.c_str(), to.c_str()) == 0 ? kNoErrorCode : fromErrno(errno);
}

// Swaps two names in one step where the host can; otherwise through a temporary name, undoing
// the steps already made when a later one fails.
int16_t exchangeNames(const std::string& a, const std::string& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
        return kNoErrorCode;
    if (errno != EINVAL && errno != ENOSYS) return fromErrno(errno);
    std::string temporary;
    // The temporary name lies in a's own folder, so the first rename stays within one file system.
    // The process id and the attempt number make it differ from names left by other runs, and the
    // search gives up after attempt 101.
    for (int attempt = 0;; ++attempt) {
        temporary = joinPath(parentOf(a), ".exchange-" + std::to_string(::getpid()) + "-" +
                                              std::to_string(attempt));
        if (!entryExists(temporary)) break;
        if (attempt > 100) return kTbxIOError;
    }
    if (::rename(a.c_str(), temporary.c_str()) != 0) return fromErrno(errno);
    if (::rename(b.c_str(), a.c_str()) != 0) {
        // errno is saved first, because the rename that undoes the step may overwrite it.
        int error = errno;
        ::rename(temporary.c_str(), a.c_str());
        return fromErrno(error);
    }
    // At this point a already holds b's old file. Undoing therefore runs backwards: first a
    // returns to b, then the temporary name returns to a.
    if (::rename(temporary.c_str(), b.c_str()) != 0) {
        int error = errno;
        ::rename(a.c_str(), b.c_str());
        ::rename(temporary.c_str(), a.c_str());
        return fromErrno(error);
    }
    return kNoErrorCode;
}

std::string sidecarOf(const std::string& path) { return path + kSidecarSuffix; }

// ---- Open files ----

struct OpenFile {
    // -1 marks a free slot, since 0 is a valid host descriptor.
    int fd = -1;
    // What the file was actually opened for, which can be less than was asked for. TbxFileWrite
    // tests it before touching the host.
    bool canWrite = false;
    TbxFileSpec spec{};
};
// Process-wide: the layer's one table of open files, as the host's descriptors are.
std::vector<OpenFile> gOpenFiles(kMaxOpenFiles + 1);  // index = reference; 0 unused

OpenFile* openFile(int16_t reference) {
    // Answers null for 0, for numbers outside the table and for closed references, so callers need
    // a single test. The table is never resized, so the pointer stays good.
    if (reference <= 0 || reference > kMaxOpenFiles) return nullptr;
    OpenFile& f = gOpenFiles[static_cast<size_t>(reference)];
    return f.fd >= 0 ? &f : nullptr;
}

int16_t openPath(const std::string& path, const TbxFileSpec& spec, int8_t permission,
                 int16_t* reference) {
    if (tbxFileCallSpy()) tbxFileCallSpy()("open", path.c_str());
    if (!reference) return kTbxBadParameter;
    *reference = 0;
    int16_t free = 0;
    // The lowest free slot is taken, so a reference is soon given out again after a close and must
    // not be kept beyond it.
    for (int16_t r = 1; r <= kMaxOpenFiles; ++r)
        if (gOpenFiles[static_cast<size_t>(r)].fd < 0) {
            free = r;
            break;
        }
    if (free == 0) return kTbxTooManyFilesOpen;
    if (isFolderPath(path)) return kTbxFileBusy;
    // Opened without blocking, so that a FIFO without a writer is answered at once instead of
    // holding the program; a FIFO is then refused as a folder is (it has no length and no
    // positions). Devices stay files (/dev/full is the tests' full disk).
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK;
    int fd = -1;
    bool canWrite = permission != kTbxPermissionRead;
    if (permission == kTbxPermissionRead) {
        fd = ::open(path.c_str(), O_RDONLY | kFlags);
    } else {
        fd = ::open(path.c_str(), O_RDWR | kFlags);
        // Only the "any" permission falls back to reading, and only when writing is forbidden by
        // rights or a read-only file system. An explicit wish to write gets the error.
        if (fd < 0 && permission == kTbxPermissionAny && (errno == EACCES || errno == EROFS)) {
            fd = ::open(path.c_str(), O_RDONLY | kFlags);
            canWrite = false;
        }
    }
    if (fd < 0) return fromErrno(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode)) {
        ::close(fd);
        return kTbxFileBusy;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // The slot is filled once nothing can fail any more, so a failed open leaves it free.
    OpenFile& f = gOpenFiles[static_cast<size_t>(free)];
    f.fd = fd;
    f.canWrite = canWrite;
    f.spec = spec;
    *reference = free;
    return kNoErrorCode;
}

// ---- Catalogue entries ----

uint32_t classicDate(int64_t unixSeconds) {
    // Added in 64 bits and then limited to the unsigned 32-bit range. Unix time 0 becomes
    // 2082844800, times before 1904 become 0 and times too late become the largest value.
    int64_t classic = unixSeconds + kSecondsFrom1904To1970;
    if (classic < 0) return 0;
    if (classic > static_cast<int64_t>(UINT32_MAX)) return UINT32_MAX;
    return static_cast<uint32_t>(classic);
}

int32_t clampLength(int64_t length) {
    // Only the upper end is limited, so a 3 GB file is reported as 2147483647 bytes.
    return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
}

// The names a folder walk shows, in order: every entry this layer can name, less the resource
// parts kept beside their files.
std::vector<std::string> listFolder(const std::string& folder, int16_t* result) {
    std::vector<std::string> names;
    *result = kNoErrorCode;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        *result = fromErrno(errno);
        return names;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Skipping an entry this layer cannot name is no failure of the caller's, so the error
        // text is put back after the check.
        std::string saved = gErrorText;
        bool valid = validNamePart(name.data(), name.size());
        gErrorText = saved;
        if (!valid) continue;
        names.push_back(name);
    }
    ::closedir(dir);
    // The host lists in no fixed order. Sorting gives the index of TbxGetCatalogInfo a stable
    // meaning and is required by the binary search below.
    std::sort(names.begin(), names.end());
    std::vector<std::string> shown;
    size_t suffix = std::strlen(kSidecarSuffix);
    for (const std::string& name : names) {
        // a.pfb.rsrc is hidden only when a.pfb is listed too. A resource part without its file
        // stays visible, as does an entry named just .rsrc.
        if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kSidecarSuffix) == 0 &&
            std::binary_search(names.begin(), names.end(), name.substr(0, name.size() - suffix)))
            continue;
        shown.push_back(name);
    }
    return shown;
}

int16_t describeEntry(const std::string& path, TbxParamBlock* block) {
    struct statx sx;
    // Follows links, so an entry is described by its target, and a link whose target is gone gives
    // an error.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return fromErrno(errno);
    bool folder = S_ISDIR(sx.stx_mode);
    block->attributes = folder ? kTbxAttributeFolder : 0;
    if (!folder && ::access(path.c_str(), W_OK) != 0) block->attributes |= kTbxAttributeLocked;
    block->parentId = path == "/" ? kTbxRootParent : registerFolder(parentOf(path));
    // Not every file system records a creation time. The mask tells whether it was filled in, and
    // the modification time takes its place if not.
    int64_t created = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec;
    block->creationDate = classicDate(created);
    block->modificationDate = classicDate(sx.stx_mtime.tv_sec);
    if (folder) {
        // Registered at once, so the caller can step into the folder with the id found in the
        // block. This overwrites the folder id the caller passed in.
        block->directoryId = registerFolder(path);
        block->type = 0;
        block->creator = 0;
        block->dataPhysicalLength = 0;
        block->resourcePhysicalLength = 0;
    } else {
        std::string name = lastPart(path);
        tbxFileCodesForName(name.c_str(), &block->type, &block->creator);
        block->dataPhysicalLength = clampLength(static_cast<int64_t>(sx.stx_size));
        struct stat side;
        // No resource part is an ordinary case and gives length 0.
        block->resourcePhysicalLength =
            ::stat(sidecarOf(path).c_str(), &side) == 0 ? clampLength(side.st_size) : 0;
    }
    return kNoErrorCode;
}

// The answer for names without an extension and for extensions outside the table.
constexpr TbxFourCC kUnknownCode = tbxFourCC("????");

// The entry with a null extension ends the table. Loops over it stop there instead of counting.
const TbxFileKind kFileKinds[] = {
    {"zib", tbxFourCC("Zbdb"), tbxFourCC("Zib4")},
    {"pfb", tbxFourCC("BINA"), tbxFourCC("mdos")},
    {"pfa", tbxFourCC("TEXT"), tbxFourCC("mdos")},
    {"abs", tbxFourCC("TEXT"), tbxFourCC("mdos")},
    {"pfm", tbxFourCC("BINA"), tbxFourCC("mdos")},
    {"ttf", tbxFourCC("BINA"), tbxFourCC("mdos")},
    {"afm", tbxFourCC("TEXT"), tbxFourCC("mdos")},
    {"inf", tbxFourCC("TEXT"), tbxFourCC("mdos")},
    {"fon", tbxFourCC("BINA"), tbxFourCC("mdos")},
    {"bas", tbxFourCC("sfnt"), tbxFourCC("bass")},
    {"eps", tbxFourCC("TEXT"), tbxFourCC("ARTY")},
    {"ai", tbxFourCC("TEXT"), tbxFourCC("ARTY")},
    {"pict", tbxFourCC("PICT"), tbxFourCC("ttxt")},
    {"log", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"met", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"meq", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"keq", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"bdf", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"enc", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"txt", tbxFourCC("TEXT"), tbxFourCC("ttxt")},
    {"suit", tbxFourCC("FFIL"), tbxFourCC("DMOV")},
    {"bmap", tbxFourCC("FFIL"), tbxFourCC("DMOV")},
    {"mmbm", tbxFourCC("FFIL"), tbxFourCC("DMOV")},
    {nullptr, 0, 0},
};

}  // namespace

// ---- Texts ----

int16_t TbxCompareText(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB) {
    // Folds only A to Z, so other bytes compare by their value and the order does not depend on
    // the locale.
    const auto fold = [](uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; };
    const int32_t n = std::min(std::max(lengthA, 0), std::max(lengthB, 0));
    for (int32_t i = 0; i < n; ++i)
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]) ? -1 : 1;
    // When the common part is equal the shorter text comes first: "ab" sorts before "abc".
    if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
    // Texts that differ only in case are told apart by their raw bytes: "Zib" against "zib" gives
    // -1, because 90 is less than 122. So 0 means identical texts.
    for (int32_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

// Converts in place. The length byte takes the room the terminator had, so no larger buffer is
// needed. The areas overlap, hence memmove, and text beyond 255 bytes is cut.
void TbxCStrToPStr(char* text) {
    if (!text) return;
    size_t length = std::min<size_t>(std::strlen(text), 255);
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
}

// The reverse in place: a string of n bytes fills n + 1 before and after, as the terminator takes
// the place freed at the end.
void TbxPStrToCStr(TbxPStr* text) {
    if (!text) return;
    size_t length = text[0];
    std::memmove(text, text + 1, length);
    text[length] = 0;
}

int16_t TbxPStrCompare(const TbxPStr* a, const TbxPStr* b) {
    // The host's names are case-sensitive, so the comparison is too.
    size_t la = a ? a[0] : 0, lb = b ? b[0] : 0;
    int c = std::memcmp(a ? a + 1 : a, b ? b + 1 : b, std::min(la, lb));
    if (c != 0) return c < 0 ? -1 : 1;
    // Reached when the common bytes are equal, so the length decides.
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

const TbxFileKind* tbxFileKinds() { return kFileKinds; }

void tbxFileCodesForName(const char* name, TbxFourCC* type, TbxFourCC* creator) {
    TbxFourCC t = kUnknownCode, c = kUnknownCode;
    // The last dot counts, so a.b.PFB is looked up as pfb, without regard to case. A name ending
    // in a dot has no extension.
    const char* dot = name ? std::strrchr(name, '.') : nullptr;
    if (dot && dot[1]) {
        for (const TbxFileKind* kind = kFileKinds; kind->extension; ++kind)
            if (::strcasecmp(kind->extension, dot + 1) == 0) {
                t = kind->type;
                c = kind->creator;
                break;
            }
    }
    if (type) *type = t;
    if (creator) *creator = c;
}

// Holds the reason of the last refused name. Host errors do not change it and success does not
// clear it, so it goes with a kTbxBadName. The pointer lasts only until the text changes.
const char* TbxFileErrorText() { return gErrorText.c_str(); }

// ---- Files named by folder and name ----

TbxFileCallSpy& tbxFileCallSpy() {
    // Layer-wide testing hook.
    static TbxFileCallSpy spy = nullptr;
    return spy;
}

// The type and creator are not stored. They are derived from the extension whenever an entry is
// described.
int16_t TbxFileCreateAt(int16_t volume, int32_t directoryId, const TbxPStr* name, TbxFourCC,
                        TbxFourCC) {
    return guarded([&]() -> int16_t {
        std::string path;
        if (int16_t result = entryPath(volume, directoryId, name, path)) return result;
        if (tbxFileCallSpy()) tbxFileCallSpy()("create", path.c_str());
        // O_EXCL makes the host refuse an existing name in the same step, which comes back as
        // kTbxNameExists.
        int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) return fromErrno(errno);
        return ::close(fd) == 0 ? kNoErrorCode : kTbxIOError;
    });
}

int16_t TbxFileDeleteAt(int16_t volume, int32_t directoryId, const TbxPStr* name) {
    return guarded([&]() -> int16_t {
        std::string path;
        if (int16_t result = entryPath(volume, directoryId, name, path)) return result;
        if (isFolderPath(path)) return kTbxFileBusy;
        if (tbxFileCallSpy()) tbxFileCallSpy()("delete", path.c_str());
        if (::unlink(path.c_str()) != 0) return fromErrno(errno);
        // A file without a resource part is normal, so ENOENT passes. Another error is reported
        // although the data file is already gone by then.
        if (::unlink(sidecarOf(path).c_str()) != 0 && errno != ENOENT) return fromErrno(errno);
        return kNoErrorCode;
    });
}

int16_t TbxFileRenameAt(int16_t volume, int32_t directoryId, const TbxPStr* oldName,
                        const TbxPStr* newName) {
    return guarded([&]() -> int16_t {
        std::string from, to;
        if (int16_t result = entryPath(volume, directoryId, oldName, from)) return result;
        if (int16_t result = entryPath(volume, directoryId, newName, to)) return result;
        // Tested before the comparison of the two names, so renaming an absent file to its own
        // name still reports that it does not exist.
        if (!entryExists(from)) return kTbxNoSuchFile;
        if (from == to) return kNoErrorCode;
        if (int16_t result = renameNoReplace(from, to)) return result;
        // The resource part follows the data file and replaces one left under the new name. If it
        // cannot follow, the data file gets its old name back, so the pair is not separated.
        if (entryExists(sidecarOf(from)) &&
            ::rename(sidecarOf(from).c_str(), sidecarOf(to).c_str()) != 0) {
            int error = errno;
            ::rename(to.c_str(), from.c_str());
            return fromErrno(error);
        }
        return kNoErrorCode;
    });
}

int16_t TbxFileOpenDataAt(int16_t volume, int32_t directoryId, const TbxPStr* name,
                          int8_t permission, int16_t* reference) {
    return guarded([&]() -> int16_t {
        // Cleared before the name is looked at, so the caller sees 0 on the early failures too.
        if (reference) *reference = 0;
        std::string path;
        if (int16_t result = entryPath(volume, directoryId, name, path)) return result;
        TbxFileSpec spec{};
        // The arguments may use 0 for the default folder. The record rebuilt from the path holds
        // the actual id and stays right when the default changes later.
        if (int16_t result = specForPath(path, &spec)) return result;
        return openPath(path, spec, permission, reference);
    });
}

int16_t TbxFileOpenDataBySpec(const TbxFileSpec* spec, int8_t permission, int16_t* reference) {
    return guarded([&]() -> int16_t {
        if (reference) *reference = 0;
        std::string path;
        if (int16_t result = specPath(spec, path)) return result;
        return openPath(path, *spec, permission, reference);
    });
}

// ---- Open files ----

int16_t TbxFileRead(int16_t reference, int32_t* count, void* buffer) {
    OpenFile* f = openFile(reference);
    if (!count) return kTbxBadParameter;
    // The count goes in as the bytes wanted and comes back as the bytes done. It is zeroed first
    // so that a refused call reports none.
    int32_t wanted = *count;
    *count = 0;
    if (!f) return kTbxBadReference;
    if (wanted < 0 || (wanted > 0 && !buffer)) return kTbxBadParameter;
    auto* bytes = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    // One host read may deliver less than asked, so it is repeated until the request is filled or
    // the file ends.
    while (done < wanted) {
        ssize_t n = ::read(f->fd, bytes + done, static_cast<size_t>(wanted - done));
        if (n < 0) {
            // A signal interrupted the call before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            *count = done;
            return fromErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    *count = done;
    // A short read still delivers its bytes: asking for 100 with 40 left sets the count to 40 and
    // answers kTbxEndOfFile.
    return done < wanted ? kEndOfFileCode : kNoErrorCode;
}

int16_t TbxFileWrite(int16_t reference, int32_t* count, const void* buffer) {
    OpenFile* f = openFile(reference);
    if (!count) return kTbxBadParameter;
    int32_t wanted = *count;
    *count = 0;
    if (!f) return kTbxBadReference;
    if (wanted < 0 || (wanted > 0 && !buffer)) return kTbxBadParameter;
    if (!f->canWrite) return kTbxWritePermission;
    off_t position = ::lseek(f->fd, 0, SEEK_CUR);
    if (position < 0) return fromErrno(errno);
    // Positions and lengths are signed 32-bit values in this layer, so a write that would end past
    // 2147483647 is refused before the first byte. At position 2147483600, 100 more bytes give
    // kTbxDiskFull.
    if (position + wanted > INT32_MAX) return kTbxDiskFull;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < wanted) {
        ssize_t n = ::write(f->fd, bytes + done, static_cast<size_t>(wanted - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            *count = done;
            return fromErrno(errno);
        }
        done += static_cast<int32_t>(n);
    }
    *count = done;
    return kNoErrorCode;
}

int16_t TbxFileGetLength(int16_t reference, int32_t* length) {
    OpenFile* f = openFile(reference);
    if (length) *length = 0;
    if (!f) return kTbxBadReference;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return fromErrno(errno);
    // A length that does not fit is an error here, whereas the catalogue reports it cut to the
    // largest value.
    if (st.st_size > INT32_MAX) return kTbxIOError;
    if (length) *length = static_cast<int32_t>(st.st_size);
    return kNoErrorCode;
}

int16_t TbxFileSetLength(int16_t reference, int32_t length) {
    OpenFile* f = openFile(reference);
    if (!f) return kTbxBadReference;
    if (length < 0) return kTbxBadParameter;
    // Growing fills the new part with zeros, and the read and write position does not move in
    // either direction.
    while (::ftruncate(f->fd, static_cast<off_t>(length)) != 0)
        if (errno != EINTR) return fromErrno(errno);
    return kNoErrorCode;
}

int16_t TbxFileGetPosition(int16_t reference, int32_t* position) {
    OpenFile* f = openFile(reference);
    if (position) *position = 0;
    if (!f) return kTbxBadReference;
    off_t at = ::lseek(f->fd, 0, SEEK_CUR);
    if (at < 0) return fromErrno(errno);
    // Only a position that fits the 32-bit result is reported.
    if (at > INT32_MAX) return kTbxIOError;
    if (position) *position = static_cast<int32_t>(at);
    return kNoErrorCode;
}

int16_t TbxFileSetPosition(int16_t reference, int16_t mode, int32_t offset) {
    OpenFile* f = openFile(reference);
    if (!f) return kTbxBadReference;
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return fromErrno(errno);
    int64_t base;
    switch (mode) {
    case kTbxFromStart: base = 0; break;
    case kTbxFromEnd: base = st.st_size; break;
    case kTbxFromMark: {
        off_t at = ::lseek(f->fd, 0, SEEK_CUR);
        if (at < 0) return fromErrno(errno);
        base = at;
        break;
    }
    default: return kTbxBadParameter;
    }
    // Added in 64 bits, so a large offset cannot wrap. For a file of 100 bytes at mark 90, an
    // offset of -95 gives -5: the call fails and the mark stays at 90.
    int64_t target = base + offset;
    if (target < 0) return kTbxPositionBeforeStart;
    int16_t result = kNoErrorCode;
    // Past the end the position stops at the end and the call still moves there: mark 90 plus 20
    // in a file of 100 leaves the mark at 100 and answers kTbxEndOfFile. To grow a file, write to
    // it or set its length.
    if (target > st.st_size) {
        target = st.st_size;
        result = kEndOfFileCode;
    }
    if (::lseek(f->fd, static_cast<off_t>(target), SEEK_SET) < 0) return fromErrno(errno);
    return result;
}

int16_t TbxFileClose(int16_t reference) {
    OpenFile* f = openFile(reference);
    if (!f) return kTbxBadReference;
    // The slot is emptied before the host close, so the reference is free even when that reports
    // an error. The close is not repeated, because Linux releases the descriptor either way.
    int fd = f->fd;
    *f = OpenFile{};
    return ::close(fd) == 0 ? kNoErrorCode : kTbxIOError;
}

int16_t TbxFileVolume(int16_t reference, int16_t* volume) {
    OpenFile* f = openFile(reference);
    if (volume) *volume = 0;
    if (!f) return kTbxBadReference;
    if (volume) *volume = kTbxVolume;
    return kNoErrorCode;
}

int16_t TbxFileSpecOfReference(int16_t reference, TbxFileSpec* spec) {
    OpenFile* f = openFile(reference);
    // A bad reference is reported ahead of a null record when both apply.
    if (!f || !spec) return f ? kTbxBadParameter : kTbxBadReference;
    *spec = f->spec;
    return kNoErrorCode;
}

int16_t TbxFlushVolume(int16_t volume) {
    // Only the volume number is checked and nothing is written out here. The exchange and replace
    // calls flush their own files.
    return volume == kTbxVolume || volume == 0 ? kNoErrorCode : kTbxNoSuchVolume;
}

// ---- Whole-file operations ----

int16_t TbxExchangeFileContents(const TbxFileSpec* a, const TbxFileSpec* b) {
    return guarded([&]() -> int16_t {
        std::string pa, pb;
        if (int16_t result = specPath(a, pa)) return result;
        if (int16_t result = specPath(b, pb)) return result;
        // Both files have to exist, even when the two records name the same one.
        if (!entryExists(pa) || !entryExists(pb)) return kTbxNoSuchFile;
        if (isFolderPath(pa) || isFolderPath(pb)) return kTbxNotAFolder;
        if (pa == pb) return kNoErrorCode;
        std::string sa = sidecarOf(pa), sb = sidecarOf(pb);
        bool hasA = entryExists(sa), hasB = entryExists(sb);
        // The contents reach the disk before the names move, so after a crash neither name can
        // stand for data that was not yet written.
        for (const std::string* p : {&pa, &pb, hasA ? &sa : nullptr, hasB ? &sb : nullptr})
            if (p)
                if (int16_t result = syncPath(*p, false)) return result;
        if (int16_t result = exchangeNames(pa, pb)) return result;
        int16_t result = kNoErrorCode;
        // With two resource parts they are swapped. With only one it moves over to the other
        // file's name, leaving its old name free.
        if (hasA && hasB) result = exchangeNames(sa, sb);
        else if (hasA) result = ::rename(sa.c_str(), sb.c_str()) == 0 ? kNoErrorCode : fromErrno(errno);
        else if (hasB) result = ::rename(sb.c_str(), sa.c_str()) == 0 ? kNoErrorCode : fromErrno(errno);
        if (result != kNoErrorCode) {
            exchangeNames(pa, pb);  // put the data parts back with their resource parts
            return result;
        }
        // The exchange is complete by now, so the results of the folder flushes are not passed on.
        syncPath(parentOf(pa), true);
        if (parentOf(pb) != parentOf(pa)) syncPath(parentOf(pb), true);
        return kNoErrorCode;
    });
}

TbxFolderFlushSeam& tbxFolderFlushSeam() {
    // Layer-wide seam, filled at start-up.
    static TbxFolderFlushSeam seam = nullptr;
    return seam;
}

namespace {
// The flush of a folder after a replace: kTbxReplacedNotFlushed when it fails.
int16_t flushReplacedFolder(const std::string& folder) {
    // The seam runs first, and a failure from it stands in for the real flush, which is then
    // skipped.
    int16_t result = tbxFolderFlushSeam() ? tbxFolderFlushSeam()(folder.c_str()) : kNoErrorCode;
    if (result == kNoErrorCode) result = syncPath(folder, true);
    // The separate code tells the caller that the new file is already in place and only the flush
    // failed, so the replace must not be treated as undone.
    return result == kNoErrorCode ? kNoErrorCode : kTbxReplacedNotFlushed;
}
}  // namespace

int16_t TbxFileReplace(const TbxFileSpec* target, const TbxFileSpec* replacement) {
    return guarded([&]() -> int16_t {
        std::string pt, pr;
        if (int16_t result = specPath(target, pt)) return result;
        if (int16_t result = specPath(replacement, pr)) return result;
        if (!entryExists(pr)) return kTbxNoSuchFile;
        if (isFolderPath(pr) || isFolderPath(pt)) return kTbxFileBusy;
        if (pt == pr) return kNoErrorCode;
        std::string st = sidecarOf(pt), sr = sidecarOf(pr);
        // Recorded before anything moves, since these answers decide which steps follow and which
        // leftovers are removed.
        bool targetExists = entryExists(pt);
        bool hasR = entryExists(sr), hasT = entryExists(st);
        // The new contents are flushed before they take over the target's name, so a crash cannot
        // leave that name on half-written data.
        if (int16_t result = syncPath(pr, false)) return result;
        if (hasR)
            if (int16_t result = syncPath(sr, false)) return result;
        if (!targetExists) {
            // Nothing to lose: move the new file (and its resource part) in.
            if (int16_t result = renameNoReplace(pr, pt)) return result;
            // If the resource part cannot follow, the data file goes back to its old name and the
            // caller finds everything as before.
            if (hasR && ::rename(sr.c_str(), st.c_str()) != 0) {
                int error = errno;
                ::rename(pt.c_str(), pr.c_str());
                return fromErrno(error);
            }
            if (!hasR && hasT) ::unlink(st.c_str());  // a stale part of a file that was gone
            return flushReplacedFolder(parentOf(pt));
        }
        // Swap the two in, so every step can be undone; the old contents then lie under the
        // replacement's name and are removed last.
        if (int16_t result = exchangeNames(pt, pr)) return result;
        int16_t result = kNoErrorCode;
        // If only the new file has a resource part, it moves in. If only the old one has, it moves
        // out to the replacement's name, so the new file does not inherit it.
        if (hasR && hasT) result = exchangeNames(st, sr);
        else if (hasR) result = ::rename(sr.c_str(), st.c_str()) == 0 ? kNoErrorCode : fromErrno(errno);
        else if (hasT) result = ::rename(st.c_str(), sr.c_str()) == 0 ? kNoErrorCode : fromErrno(errno);
        // The data files are swapped back, which returns each to the resource part that stayed
        // with its name.
        if (result != kNoErrorCode) {
            exchangeNames(pt, pr);
            return result;
        }
        // The folder is flushed while the old contents still exist under the replacement's name.
        // They are removed afterwards even if the flush failed, and its result is returned.
        const int16_t flushed = flushReplacedFolder(parentOf(pt));
        ::unlink(pr.c_str());
        // In both cases with an old resource part it now lies under this name. With only a new one
        // that has moved away, and nothing is left to remove.
        if (hasT) ::unlink(sr.c_str());
        return flushed;
    });
}

// ---- Catalogue, volumes and folders ----

int16_t TbxGetCatalogInfo(TbxParamBlock* block) {
    if (!block) return kTbxBadParameter;
    int16_t result = guarded([&]() -> int16_t {
        std::string folder, path;
        if (int16_t r = folderPath(block->volume, block->directoryId, folder)) return r;
        // A positive index picks the nth name of the sorted listing. A negative index or an empty
        // name describes the folder itself, and index 0 with a name describes that entry.
        if (block->index > 0) {
            int16_t r;
            std::vector<std::string> names = listFolder(folder, &r);
            if (r) return r;
            // This is how a caller counting upwards learns that it has passed the last entry.
            if (static_cast<size_t>(block->index) > names.size()) return kTbxNoSuchFile;
            // The folder is listed again on each call, so entries added or removed between calls
            // shift the numbers. TbxWalkCatalog avoids this by listing once.
            path = joinPath(folder, names[static_cast<size_t>(block->index) - 1]);
        } else if (block->index < 0 || !block->name || block->name[0] == 0) {
            path = folder;
        } else {
            std::string part;
            if (!pstrName(block->name, part)) return kTbxBadName;
            path = joinPath(folder, part);
        }
        if (int16_t r = describeEntry(path, block)) return r;
        // The buffer must hold 64 bytes: the length byte and 63 of text. In a lookup by name it is
        // left as the caller filled it.
        if (block->index != 0 && block->name) setPStr(block->name, lastPart(path), 64);
        return kNoErrorCode;
    });
    block->result = result;
    return result;
}

namespace {

// One listing of a folder, as a walk numbers it: its host path and at most 32767 names.
int16_t listFolderOf(int16_t volume, int32_t directoryId, std::string& folder, std::vector<std::string>& names) {
    names.clear();
    return guarded([&]() -> int16_t {
        if (int16_t r = folderPath(volume, directoryId, folder)) return r;
        int16_t r;
        names = listFolder(folder, &r);
        // The block's index is a signed 16-bit number, so later names could not be numbered.
        if (names.size() > INT16_MAX) names.resize(INT16_MAX);
        return r;
    });
}

}  // namespace

int16_t TbxWalkCatalog(TbxParamBlock* block, TbxCatalogVisit visit, void* data) {
    if (!block || !visit) return kTbxBadParameter;
    std::string folder;
    std::vector<std::string> names;
    const int16_t result = listFolderOf(block->volume, block->directoryId, folder, names);
    // Kept aside because describeEntry puts a subfolder's own id into the block. Each turn
    // restores it, so the visitor starts with the walked folder's id for plain files.
    const int32_t directoryId = block->directoryId;
    for (size_t i = 0; result == kNoErrorCode && i < names.size(); ++i) {
        const std::string path = joinPath(folder, names[i]);
        block->directoryId = directoryId;
        block->index = static_cast<int16_t>(i + 1);
        // An entry that can no longer be described, such as a link without its target, is passed
        // over. Its number is skipped as well, so the visitor may see gaps in the index.
        if (guarded([&] { return describeEntry(path, block); }) != kNoErrorCode) continue;
        if (block->name) setPStr(block->name, names[i], 64);
        block->result = kNoErrorCode;
        // The visitor ends the walk by answering false, and that still counts as success.
        if (!visit(block, data)) break;
    }
    block->result = result;
    return result;
}

int16_t tbxFolderNames(int16_t volume, int32_t directoryId, std::vector<std::string>& names) {
    std::string folder;
    return listFolderOf(volume, directoryId, folder, names);
}

int16_t TbxGetVolumeInfo(TbxVolumeInfo* info) {
    if (!info) return kTbxBadParameter;
    if (info->volume != kTbxVolume && info->volume != 0) return kTbxNoSuchVolume;
    info->volume = kTbxVolume;
    setPStr(info->name, kTbxVolumeName, sizeof info->name);
    info->attributes = 0;
    // Stays 0 when the host cannot answer, and the call succeeds all the same.
    info->freeBytes = 0;
    struct statvfs vfs;
    // The one volume spans all mounted file systems, so free space and the lock are measured where
    // the default folder lies.
    std::string folder = registry().paths[static_cast<size_t>(defaultDirectory())];
    if (::statvfs(folder.c_str(), &vfs) == 0) {
        if (vfs.f_flag & ST_RDONLY) info->attributes |= kTbxVolumeHardwareLock;
        // Counts the blocks open to ordinary users, in the unit f_frsize: 1000 blocks of 4096
        // bytes give 4096000.
        info->freeBytes = static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
    }
    return kNoErrorCode;
}

int16_t TbxGetVolumeParams(int16_t volume, void* buffer, int32_t size) {
    if (volume != kTbxVolume && volume != 0) return kTbxNoSuchVolume;
    if (!buffer || size < 6) return kTbxBadParameter;
    TbxVolumeParams params{};
    params.version = 2;
    params.attributes = kTbxVolumeCanExchange;
    // Copies no more than the caller's size, so a short buffer gets the leading fields only.
    std::memcpy(buffer, &params, std::min<size_t>(static_cast<size_t>(size), sizeof params));
    return kNoErrorCode;
}

int16_t TbxGetDefaultDirectory(int16_t* volume, int32_t* directoryId) {
    return guarded([&]() -> int16_t {
        if (volume) *volume = kTbxVolume;
        // The first call may register the working folder, which can allocate, hence the guard.
        if (directoryId) *directoryId = defaultDirectory();
        return kNoErrorCode;
    });
}

int16_t TbxSetDefaultDirectory(int16_t volume, int32_t directoryId) {
    return guarded([&]() -> int16_t {
        std::string folder;
        if (int16_t result = folderPath(volume, directoryId, folder)) return result;
        // A registered id may name a folder that has since gone, so the host is asked before it
        // becomes the default.
        if (!isFolderPath(folder)) return kTbxNotAFolder;
        // Id 0 stands for the current default and keeps it.
        registry().defaultDirectory = directoryId == 0 ? defaultDirectory() : directoryId;
        return kNoErrorCode;
    });
}

int16_t TbxGetDefaultVolume(int16_t* volume) {
    if (volume) *volume = kTbxVolume;
    return kNoErrorCode;
}

int16_t TbxSetDefaultVolume(int16_t volume) {
    // With a single volume there is nothing to change, so the call only checks the number.
    return volume == kTbxVolume || volume == 0 ? kNoErrorCode : kTbxNoSuchVolume;
}

int16_t TbxMakeFileSpec(int16_t volume, int32_t directoryId, const TbxPStr* name,
                        TbxFileSpec* spec) {
    if (!spec) return kTbxBadParameter;
    return guarded([&]() -> int16_t {
        *spec = TbxFileSpec{};
        spec->volume = kTbxVolume;
        std::string text = name ? std::string(reinterpret_cast<const char*>(name + 1), name[0]) : "";
        std::string path, rest;
        size_t colon = text.find(':');
        if (colon == std::string::npos) {
            if (int16_t result = folderPath(volume, directoryId, path)) return result;
            rest = text;
        } else if (colon == 0) {
            // ":a:b" lies below the given folder (or the default one).
            if (int16_t result = folderPath(volume, directoryId, path)) return result;
            rest = text.substr(1);
        } else {
            // "Vol:a:b": the part before the first ':' names the one volume.
            if (volume != kTbxVolume && volume != 0) return kTbxNoSuchVolume;
            path = "/";
            // The volume name itself is not compared, so any text before the first colon leads to
            // the root. "Vol:a:b" leaves "a:b" here and ends as /a/b.
            rest = text.substr(colon + 1);
        }
        // Only one colon is dropped: "a::" keeps "a:", whose empty last part is then refused.
        if (!rest.empty() && rest.back() == ':') rest.pop_back();  // "a:b:" names the folder b
        // Nothing is left for an empty name, for ":" and for "Vol:", so the record names the
        // starting folder itself.
        if (rest.empty()) {
            if (!isFolderPath(path)) return kTbxNotAFolder;
            return specForPath(path, spec);
        }
        size_t start = 0;
        for (;;) {
            size_t end = rest.find(':', start);
            bool last = end == std::string::npos;
            if (last) end = rest.size();
            if (!validNamePart(rest.data() + start, end - start)) return kTbxBadName;
            // Each part needs an existing folder above it, but the last part itself may be absent.
            if (!isFolderPath(path)) return kTbxNotAFolder;
            path = joinPath(path, rest.substr(start, end - start));
            if (last) break;
            start = end + 1;
        }
        if (int16_t result = specForPath(path, spec)) return result;
        // The record is already filled when kTbxNoSuchFile is answered, so the caller can use it
        // to create the file.
        return entryExists(path) ? kNoErrorCode : kTbxNoSuchFile;
    });
}

int16_t TbxFileLinkResolve(TbxFileSpec* spec, bool, bool* isFolder, bool* wasLink) {
    if (isFolder) *isFolder = false;
    if (wasLink) *wasLink = false;
    return guarded([&]() -> int16_t {
        std::string path;
        if (int16_t result = specPath(spec, path)) return result;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return fromErrno(errno);
        if (!S_ISLNK(st.st_mode)) {
            if (isFolder) *isFolder = S_ISDIR(st.st_mode);
            return kNoErrorCode;
        }
        // Follows the whole chain of links to the final entry and fails when that does not exist.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) return fromErrno(errno);
        std::string target = resolved;
        std::free(resolved);
        // Built in a separate record, so the caller's one stays unchanged if the target's name
        // cannot be expressed.
        TbxFileSpec result{};
        if (int16_t r = specForPath(target, &result)) return r;
        *spec = result;
        if (wasLink) *wasLink = true;
        if (isFolder) *isFolder = isFolderPath(target);
        return kNoErrorCode;
    });
}

int16_t TbxGetDirectoryPath(int16_t volume, int32_t directoryId, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return kTbxBadParameter;
    buffer[0] = 0;
    return guarded([&]() -> int16_t {
        std::string folder;
        if (int16_t result = folderPath(volume, directoryId, folder)) return result;
        // A folder path ends in a slash, so a name can be appended directly. The root already has
        // one.
        if (folder != "/") folder += '/';
        // The terminator needs a byte too. When the path does not fit, the buffer holds the empty
        // string set above rather than a cut path.
        if (folder.size() + 1 > static_cast<size_t>(size)) return kTbxBadParameter;
        std::memcpy(buffer, folder.c_str(), folder.size() + 1);
        return kNoErrorCode;
    });
}

int16_t TbxGetFilePath(const TbxFileSpec* spec, char* buffer, int32_t size) {
    if (!buffer || size <= 0) return kTbxBadParameter;
    buffer[0] = 0;
    return guarded([&]() -> int16_t {
        std::string path;
        if (int16_t result = specPath(spec, path)) return result;
        // A path of 20 bytes needs a size of at least 21. Unlike the folder call, no slash is
        // added at the end.
        if (path.size() + 1 > static_cast<size_t>(size)) return kTbxBadParameter;
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return kNoErrorCode;
    });
}

int16_t tbxFileSpecFromHostPath(const char* path, TbxFileSpec* spec) {
    if (!path || !spec) return kTbxBadParameter;
    return guarded([&]() -> int16_t {
        *spec = TbxFileSpec{};
        std::string text = path;
        size_t slash = text.find_last_of('/');
        // The folder part keeps its slash: "fonts/a.pfb" splits into "fonts/" and "a.pfb". For
        // "/a.pfb" this leaves "/", so the root is not mistaken for no folder.
        std::string folder = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
        std::string base;
        if (folder.empty()) {
            base = registry().paths[static_cast<size_t>(defaultDirectory())];
        } else {
            // A relative path starts at this layer's default folder, which may differ from the
            // process's working folder.
            if (folder[0] != '/')
                folder = joinPath(registry().paths[static_cast<size_t>(defaultDirectory())], folder);
            // Links and dots are resolved in the folder part only, so that part must exist. The
            // last part is kept as written: it may be new, and a link is named itself and not its
            // target.
            char* resolved = ::realpath(folder.c_str(), nullptr);
            if (!resolved) return kTbxNotAFolder;
            base = resolved;
            std::free(resolved);
        }
        // A path ending in a slash names the folder itself.
        if (name.empty()) return specForPath(base, spec);
        if (!validNamePart(name.data(), name.size())) return kTbxBadName;
        return specForPath(joinPath(base, name), spec);
    });
}

uint32_t tbxProcessStartDate() {
    // The start in clock ticks after boot (field 22 of /proc/self/stat, counted after the
    // command's closing parenthesis) plus the boot time of /proc/stat; the clock now when either
    // cannot be read.
    static const uint32_t started = [] {
        int64_t bootSeconds = -1;
        if (FILE* f = std::fopen("/proc/stat", "r")) {
            char line[256];
            // Reads line by line until one starts with btime. Without such a line bootSeconds
            // stays -1 and the fallback below applies.
            while (std::fgets(line, sizeof line, f))
                if (std::sscanf(line, "btime %lld", reinterpret_cast<long long*>(&bootSeconds)) == 1) break;
            std::fclose(f);
        }
        long long ticks = -1;
        if (FILE* f = std::fopen("/proc/self/stat", "r")) {
            char text[1024];
            const size_t n = std::fread(text, 1, sizeof text - 1, f);
            text[n] = 0;
            std::fclose(f);
            // The command name may contain spaces and parentheses of its own, so counting starts
            // after the last closing one.
            if (const char* after = std::strrchr(text, ')')) {
                const char* p = after + 1;
                // p starts at the space before field 3 and moves on one space per turn. After the
                // 19 turns for fields 3 to 21 it stands before field 22.
                for (int field = 3; field < 22 && p; ++field) p = std::strchr(p + 1, ' ');
                if (p) ticks = std::strtoll(p + 1, nullptr, 10);
            }
        }
        // The ticks are divided by this rate in whole seconds: 12345 ticks at 100 per second add
        // 123 to the boot time.
        const long perSecond = ::sysconf(_SC_CLK_TCK);
        const int64_t unixStart = bootSeconds >= 0 && ticks >= 0 && perSecond > 0
                                      ? bootSeconds + ticks / perSecond
                                      : static_cast<int64_t>(::time(nullptr));
        return classicDate(unixStart);
    }();
    return started;
}
