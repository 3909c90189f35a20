/*
 * Decides whether a named sound can be played and gives the host a path, a beep or a request to
 * stop. TbxPlaySound sorts out empty and system names first, then finds the file, using the folder
 * set by tbxSetSoundFolder for relative names, and reads it whole. tbxReadWaveFormat walks its
 * chunks, and its verdict settles between playing and the fallback beep.
 */
#include "platform/interaction/tbxsound.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxhost.h"

namespace {

// The toolbox layer's own table: where sound names are looked up.
std::string& soundFolder() {
    static std::string folder;
    return folder;
}

// The match is exact, including case; any other spelling is looked up as a file.
bool systemSoundName(const std::string& name) {
    static const char* const kNames[] = {"SystemAsterisk", "SystemDefault", "SystemExclamation", "SystemHand",
                                         "SystemQuestion", "SystemStart", "SystemExit"};
    for (const char* n : kNames)
        if (name == n) return true;
    return false;
}

}  // namespace

// Chunks are walked until the first data chunk, which must come after a format chunk. On failure
// the format may be partly filled, so the result has to be checked before it is used.
bool tbxReadWaveFormat(const uint8_t* bytes, size_t size, TbxWaveFormat& format, std::string& why) {
    format = TbxWaveFormat{};
    TbxByteCursor file(bytes, size);
    uint8_t riff[4], wave[4];
    file.read(riff, 4);
    file.u32le();  // the RIFF length: the chunks are walked as far as the file goes instead
    file.read(wave, 4);
    if (file.failed() || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(wave, "WAVE", 4) != 0) {
        why = "not a RIFF WAVE file";
        return false;
    }
    bool haveFormat = false;
    uint16_t blockAlign = 0;
    while (file.remaining() >= 8) {
        uint8_t id[4];
        file.read(id, 4);
        const uint32_t length = file.u32le();
        if (std::memcmp(id, "fmt ", 4) == 0) {
            // The format fields are read from a cursor limited to this chunk, so a short chunk
            // makes that cursor fail instead of borrowing bytes from the next one.
            TbxByteCursor chunk = file.next(length);
            const uint16_t kind = chunk.u16le();
            format.channels = chunk.u16le();
            format.sampleRate = chunk.u32le();
            chunk.u32le();  // bytes a second
            blockAlign = chunk.u16le();
            format.bitsPerSample = chunk.u16le();
            uint16_t subKind = 0;
            // This kind keeps the real sample kind further on, after the 8 bytes skipped; below,
            // it is accepted only when that inner kind is 1, the same value as plain PCM.
            if (kind == 0xFFFE) {
                chunk.skip(8);  // extension size, valid bits, channel mask
                subKind = chunk.u16le();
            }
            if (length < 16 || chunk.failed()) {
                why = "a format chunk cut short";
                return false;
            }
            if (kind != 1 && !(kind == 0xFFFE && subKind == 1)) {
                why = "samples that are not PCM";
                return false;
            }
            const uint16_t bits = format.bitsPerSample;
            // The block size must match the other fields: 2 channels of 16 bits need 2 * 16 / 8 =
            // 4. With at least 1 channel and 8 bits it cannot be 0, which the division for the
            // frame count relies on.
            if (format.channels < 1 || format.channels > 8 || format.sampleRate < 1 || format.sampleRate > 384000 ||
                (bits != 8 && bits != 16 && bits != 24 && bits != 32) || blockAlign != format.channels * bits / 8) {
                why = "a format the host cannot play";
                return false;
            }
            haveFormat = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            // The frame count needs the block size, so the format has to be known by now.
            if (!haveFormat) {
                why = "samples before their format";
                return false;
            }
            // A data chunk longer than the file is read as far as the file goes.
            format.frames = static_cast<uint32_t>(std::min<size_t>(length, file.remaining()) / blockAlign);
            // The first data chunk ends the walk. With blocks of 4 bytes, 1002 bytes of data count
            // as 250 frames, the incomplete last one being dropped.
            return true;
        } else {
            file.skip(length);
        }
        // Chunks start at even places, so an odd length is followed by one padding byte: a chunk
        // of 5 bytes takes 6.
        if (length & 1) file.skip(1);
        if (file.failed()) break;
    }
    why = haveFormat ? "no samples" : "no format chunk";
    return false;
}

void tbxSetSoundFolder(const std::string& folder) { soundFolder() = folder; }

// True also means that a stop or a system beep was carried out; false means the file could not be
// played, whether or not a beep stood in for it.
bool TbxPlaySound(const char* name, uint16_t flags) {
    TbxHost& host = tbxHost();
    if (!name || !*name) {
        host.playSound(std::string(), false);
        return true;
    }
    const std::string text = name;
    if (systemSoundName(text)) {
        host.beep();
        return true;
    }
    namespace fs = std::filesystem;
    const fs::path path = fs::path(text).is_absolute() ? fs::path(text) : fs::path(soundFolder()) / text;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    bool playable = false;
    // The size is tested before memory is taken for it. A missing file has set error by now, since
    // this form of file_size does not throw.
    if (!error && size <= kTbxSoundFileLimit) {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        std::ifstream in(path, std::ios::binary);
        // Succeeds only when every byte counted above arrives; a file that has become shorter is
        // treated as unplayable.
        if (in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
            TbxWaveFormat format;
            std::string why;
            playable = tbxReadWaveFormat(bytes.data(), bytes.size(), format, why);
        }
    }
    if (!playable) {
        if (!(flags & kTbxSoundNoDefault)) host.beep();
        return false;
    }
    host.playSound(path.string(), (flags & kTbxSoundLoop) != 0);
    return true;
}
