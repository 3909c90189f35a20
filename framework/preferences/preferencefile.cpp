/*
 * Moves the preference block between memory and its file, and the view-menu states between the
 * block and the menus. Loading validates a scratch copy before the live block takes any of it,
 * while saving goes through a temporary file. The view-menu states reach the file by way of the
 * block, so they have to be stored before a save and can be restored once a load is done.
 */
#include "framework/preferences/preferencefile.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "fontmodel/naming/outputnames.h"
#include "framework/blackboard/blackboard.h"
#include "framework/log/logfile.h"
#include "framework/menus/mmenu.h"
#include "framework/preferences/preferences.h"
#include "runtime/core/failure.h"
#include "runtime/io/log.h"
#include "runtime/io/file.h"
#include "runtime/io/resources.h"

namespace {

constexpr int32_t kOutputKindPreferences = 18;
constexpr int32_t kNamingModeMac = 6;

// Commands whose check states the block keeps, in the order of their bytes at 4232.
constexpr int32_t kViewCommands[kViewMenuStateCount] = {250, 260, 310, 320, 330, 620, 630};

using Scratch = std::array<uint8_t, kPreferenceBlockSize>;

// The scratch block is this program's block: the whole of it and this program's tag.
bool isOurBlock(const Scratch& scratch, size_t length) {
    // A short read, including the zero length left when no file could be opened, is refused before
    // any byte is looked at.
    if (length < scratch.size()) return false;
    // The search stops at the tag's 256 bytes, so a block without a terminating zero there is
    // foreign.
    const void* end = std::memchr(scratch.data(), 0, kPreferenceTagSize);
    if (end == nullptr) return false;
    char tag[kPreferenceTagSize];
    makePreferenceTag(tag);
    const size_t tagLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - scratch.data());
    // Comparing lengths first rejects a tag that merely begins like ours; bytes after the zero
    // play no part.
    return tagLength == std::strlen(tag) && std::memcmp(scratch.data(), tag, tagLength) == 0;
}

void logSaveFailure(const std::string& path, const char* why) {
    const int32_t opened = beginLogOutput();
    logPrintf("The preferences could not be saved in %s: %s.", path.c_str(), why);
    logNewLine();
    endLogOutput(opened);
}

void setNewFileCodes(const std::string& path) {
    uint32_t type = 0, creator = 0;
    char name[256];
    makeOutputFileName("dummy", kNamingModeMac, kOutputKindPreferences, name, &type, &creator);
    tryWithFailureFrame([&] {
        Retained file(newFileFromHostPath(path.c_str()));
        if (file) send(sel::MFile::SetTypeAndCreator, file.get(), type, creator);
    });
}

}  // namespace

std::string preferenceFilePath(const std::string& folder) {
    char name[256];
    getIndexedString(name, kPreferenceFileList, 2);
    // A slash in the name would make the path point outside the folder, so such a name counts as
    // none.
    if (name[0] == 0 || folder.empty() || std::strchr(name, '/') != nullptr) return {};
    return folder + "/" + name;
}

bool loadPreferencesFrom(const std::string& folder) {
    const std::string path = preferenceFilePath(folder);
    Scratch scratch{};
    size_t length = 0;
    if (!path.empty()) {
        if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
            length = std::fread(scratch.data(), 1, scratch.size(), file);
            std::fclose(file);
        }
    }
    if (!isOurBlock(scratch, length)) {
        resetPreferences();
        return false;
    }
    // Defaults first, so that a record failing its check keeps them; then the file's bytes.
    resetPreferences();
    uint8_t* block = preferenceBlock();
    size_t count = 0;
    const PreferenceDefault* defaults = preferenceDefaults(&count);
    Scratch fresh;
    // The defaults are copied aside because the next copy overwrites them, and a rejected record
    // or state needs them back.
    std::memcpy(fresh.data(), block, fresh.size());
    std::memcpy(block, scratch.data(), scratch.size());
    for (size_t i = 0; i < count; ++i) {
        const PreferenceDefault& d = defaults[i];
        // A record without a check keeps the file's bytes as they are.
        if (d.loadCheck != nullptr && !d.loadCheck(block + d.offset))
            std::memcpy(block + d.offset, fresh.data() + d.offset, static_cast<size_t>(d.size));
    }
    for (int32_t i = 0; i < kViewMenuStateCount; ++i) {
        uint8_t& state = block[kViewMenuStatesOffset + i];
        // A byte of 7 at 4232, for example, goes back to that state's default of 0.
        if (state > 1) state = fresh[static_cast<size_t>(kViewMenuStatesOffset + i)];
    }
    return true;
}

bool savePreferencesTo(const std::string& folder) {
    const std::string path = preferenceFilePath(folder);
    if (path.empty()) {
        logSaveFailure(folder, "the file has no name");
        return false;
    }
    // This has to be asked before the rename, after which the path exists in either case.
    const bool existed = ::access(path.c_str(), F_OK) == 0;
    // Staying in the same folder keeps both names on one file system, which rename needs to
    // replace the old file in one step.
    const std::string temporary = path + ".new";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        logSaveFailure(path, std::strerror(errno));
        return false;
    }
    const uint8_t* block = preferenceBlock();
    bool written = std::fwrite(block, 1, kPreferenceBlockSize, file) == size_t(kPreferenceBlockSize);
    // errno is kept at once, as the flush and close below may change it.
    int error = written ? 0 : errno;
    // The flush stands first so that it runs even after a failed write, without turning that
    // failure into success.
    written = std::fflush(file) == 0 && written;
    // The data is forced to disk before the rename, so the final name does not come to stand for
    // unwritten contents.
    if (written) written = ::fsync(fileno(file)) == 0;
    if (!written && error == 0) error = errno;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        // With the data written, the failure came from rename, so its errno is the one to log.
        if (written) error = errno;
        std::remove(temporary.c_str());
        logSaveFailure(path, std::strerror(error != 0 ? error : EIO));
        return false;
    }
    if (!existed) setNewFileCodes(path);
    return true;
}

void loadPreferences() { loadPreferencesFrom(preferencesFolder()); }

void savePreferencesFile(int32_t) { savePreferencesTo(preferencesFolder()); }

void storeViewMenuStates(ObjRef menus) {
    if (menus == kNullObject) return;
    uint8_t* block = preferenceBlock();
    for (int32_t i = 0; i < kViewMenuStateCount; ++i)
        block[kViewMenuStatesOffset + i] = send(sel::MMenu::GetItemValue, menus, kViewCommands[i]) != 0 ? 1 : 0;
}

void restoreViewMenuStates(ObjRef menus) {
    const uint8_t* block = preferenceBlock();
    // States are looked up by command, because the menu items are set in a different order from
    // their bytes.
    const auto stateOf = [block](int32_t command) {
        for (int32_t i = 0; i < kViewMenuStateCount; ++i)
            if (kViewCommands[i] == command) return static_cast<int32_t>(block[kViewMenuStatesOffset + i]);
        return 0;
    };
    // Without a menu object the item values are skipped, but the two window facts below are still
    // posted.
    if (menus != kNullObject)
        for (int32_t command : {250, 260, 330, 310, 320})
            send(sel::MMenu::SetItemValue, menus, command, stateOf(command));
    postValue(factAtom(Fact::LayerWinVisible), factAtom(stateOf(620) != 0 ? Fact::Yes : Fact::No));
    postValue(factAtom(Fact::ToolWinVisible), factAtom(stateOf(630) != 0 ? Fact::Yes : Fact::No));
}
