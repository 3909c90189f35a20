// Sounds: WAV headers read against sox's own reading of the same files, files handed to the
// host (with looping, stopping and system sounds), and damaged headers refused with a beep.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/interaction/tbxsound.h"
#include "tests/platform/testhost.h"

namespace {

namespace fs = std::filesystem;

// Checks the header reader and the play call on real files that sox makes in a folder of the
// test's own. The reader gets a file's bytes directly, while the play call gets a bare name that
// is looked up in the folder the fixture has set. What reaches the host is then read from the test
// host's list of sounds and its count of beeps. One sox file also serves as the template from
// which the damaged ones are made.
std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    // Appending by the count read keeps zero bytes in the output. If the pipe could not be opened,
    // the loop is skipped and the result is empty.
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    if (p) {
        // A failing command marks the test as failed but does not stop it, so the caller still
        // gets the output.
        EXPECT_EQ(pclose(p), 0) << command;
    }
    return out;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class Sound : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's files.
        folder = fs::temp_directory_path() / ("fontdesk_sound_" + std::to_string(getpid()));
        fs::create_directories(folder);
        tbxSetSoundFolder(folder.string());
    }
    void TearDown() override {
        tbxSetSoundFolder("");
        fs::remove_all(folder);
    }
    fs::path folder;
};

}  // namespace

TEST_F(Sound, HeadersReadAsSoxReadsThem) {
    const struct {
        const char* name;
        const char* options;  // sox's output options
        const char* length;
    } files[] = {
        {"mono8.wav", "-r 11025 -c 1 -b 8", "0.25"},
        {"stereo16.wav", "-r 44100 -c 2 -b 16", "0.5"},
        {"mono24.wav", "-r 48000 -c 1 -b 24", "0.1"},
        {"quad32.wav", "-r 8000 -c 4 -b 32 -e signed-integer", "0.3"},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path path = folder / f.name;
        run(std::string("sox -n ") + f.options + " " + path.string() + " synth " + f.length + " sine 440");
        // Each query prints a single number. The sample count is per channel, so it compares with
        // frames: half a second of stereo at 44100 Hz gives 22050, not 44100.
        std::istringstream channels(run("soxi -c " + path.string())), rate(run("soxi -r " + path.string())),
            bits(run("soxi -b " + path.string())), samples(run("soxi -s " + path.string()));
        uint32_t c = 0, r = 0, b = 0, s = 0;
        channels >> c;
        rate >> r;
        bits >> b;
        samples >> s;
        const std::vector<uint8_t> bytes = bytesOf(path);
        TbxWaveFormat format;
        std::string why;
        ASSERT_TRUE(tbxReadWaveFormat(bytes.data(), bytes.size(), format, why)) << why;
        EXPECT_EQ(format.channels, c);
        EXPECT_EQ(format.sampleRate, r);
        EXPECT_EQ(format.bitsPerSample, b);
        EXPECT_EQ(format.frames, s);
    }
}

TEST_F(Sound, FilesGoToTheHostAndDamagedOnesBeep) {
    TestHost host;
    run("sox -n -r 22050 -c 1 -b 16 " + (folder / "busy.wav").string() + " synth 0.2 sine 300");
    EXPECT_TRUE(TbxPlaySound("busy.wav", kTbxSoundAsync | kTbxSoundNoDefault | kTbxSoundLoop));
    ASSERT_EQ(host.sounds.size(), 1u);
    EXPECT_EQ(host.sounds[0].path, (folder / "busy.wav").string());
    EXPECT_TRUE(host.sounds[0].loop);
    // A null name still reaches the host, as an entry with an empty path, so the list grows to
    // two. The system sound below only beeps and adds no entry.
    EXPECT_TRUE(TbxPlaySound(nullptr, kTbxSoundAsync));
    ASSERT_EQ(host.sounds.size(), 2u);
    EXPECT_EQ(host.sounds[1].path, "") << "no name stops the sound";
    EXPECT_TRUE(TbxPlaySound("SystemAsterisk", kTbxSoundAsync));
    EXPECT_EQ(host.beeps, 1);

    // The sound that sox wrote, damaged in ways a reader must not trust.
    const std::vector<uint8_t> good = bytesOf(folder / "busy.wav");
    // Overwrites bytes in a copy, so each case has one kind of damage and the good file stays
    // intact. The caller must keep the offset plus the new bytes within the file, as nothing grows
    // here.
    auto with = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = good;
        for (size_t i = 0; i < bytes.size(); ++i) out[at + i] = bytes[i];
        return out;
    };
    // Offsets follow the plain WAV layout: the format chunk's name at 12, its size at 16, the
    // sample coding at 20, channels at 22, block size at 32 and bits per sample at 34. Numbers are
    // little-endian. For 16-bit mono the block size is 2, so 3 contradicts the other fields.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } damaged[] = {
        {"empty", {}},
        {"cut inside the header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
        {"not RIFF", with(0, {'R', 'I', 'F', 'X'})},
        {"a format chunk longer than the file", with(16, {0xFF, 0xFF, 0xFF, 0x7F})},
        {"compressed samples", with(20, {2, 0})},
        {"no channels", with(22, {0, 0})},
        {"12 bits", with(34, {12, 0})},
        {"a block size that disagrees", with(32, {3, 0})},
        {"the format chunk renamed", with(12, {'f', 'm', 'x', ' '})},
    };
    const size_t played = host.sounds.size();
    for (const auto& d : damaged) {
        TbxWaveFormat format;
        std::string why;
        EXPECT_FALSE(tbxReadWaveFormat(d.bytes.data(), d.bytes.size(), format, why)) << d.what;
        EXPECT_FALSE(why.empty()) << d.what;
        // The temporary stream closes at the end of this statement, so the whole file is on disk
        // before it is played.
        std::ofstream(folder / "bad.wav", std::ios::binary)
            .write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<std::streamsize>(d.bytes.size()));
        // The first call adds one beep and the second, which forbids the default sound, adds none,
        // so both checks expect the same total.
        const int beeps = host.beeps;
        EXPECT_FALSE(TbxPlaySound("bad.wav", kTbxSoundAsync)) << d.what;
        EXPECT_EQ(host.beeps, beeps + 1) << d.what << ": the default sound";
        EXPECT_FALSE(TbxPlaySound("bad.wav", kTbxSoundAsync | kTbxSoundNoDefault)) << d.what;
        EXPECT_EQ(host.beeps, beeps + 1) << d.what;
    }
    EXPECT_EQ(host.sounds.size(), played) << "the host was handed none of them";
    EXPECT_FALSE(TbxPlaySound("missing.wav", kTbxSoundNoDefault));

    // A data chunk claiming more than the file holds plays what is there.
    std::vector<uint8_t> longer = good;
    // The 12-byte RIFF header, the 8-byte chunk header and the 16 bytes of format make 36. The
    // assertion below stops the test if sox laid the file out differently.
    const size_t data = 36;  // sox writes "data" right after a 16-byte format chunk
    ASSERT_EQ(std::string(longer.begin() + data, longer.begin() + data + 4), "data");
    longer[data + 4] = 0xFF, longer[data + 5] = 0xFF, longer[data + 6] = 0xFF, longer[data + 7] = 0x7F;
    TbxWaveFormat format;
    std::string why;
    ASSERT_TRUE(tbxReadWaveFormat(longer.data(), longer.size(), format, why)) << why;
    // The 8 bytes taken off are the data chunk's name and size, and a 16-bit mono frame takes 2
    // bytes. The 0.2 seconds at 22050 Hz are 4410 frames, or 8820 bytes.
    EXPECT_EQ(format.frames, (good.size() - data - 8) / 2);
}
