// Sounds of the toolbox layer: WAV files handed to the host to play.
//
// TbxPlaySound takes the multimedia call's flags: it always plays asynchronously, repeats while
// kTbxSoundLoop is set, and beeps for a file it cannot play unless kTbxSoundNoDefault is set. No
// name stops the sound that is playing. A name is a file of the sound folder (or an absolute
// path), or one of the system's sound names ("SystemAsterisk" and its kin), which beep. A file
// is played only when it is a well-formed WAV file of PCM samples (its header read through one
// bounded reader); the host is never handed anything else.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint16_t kTbxSoundAsync = 0x0001;
inline constexpr uint16_t kTbxSoundNoDefault = 0x0002;
inline constexpr uint16_t kTbxSoundLoop = 0x0008;

// Files larger than this are not read.
inline constexpr size_t kTbxSoundFileLimit = size_t(64) << 20;

bool TbxPlaySound(const char* name, uint16_t flags);
// The folder that sound names are looked up in (the program's folder at start-up).
void tbxSetSoundFolder(const std::string& folder);

// What a WAV file's header says.
struct TbxWaveFormat {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint32_t frames = 0;  // samples of each channel
};
// False, with the reason, for anything but a well-formed PCM WAV file.
bool tbxReadWaveFormat(const uint8_t* bytes, size_t size, TbxWaveFormat& format, std::string& why);
