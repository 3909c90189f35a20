// The SDL2 host's sounds through SDL's recording sink (the disk audio driver): WAV files that sox
// wrote play out in their own format, sample for sample, read back by sox as raw audio of that
// format and at least as long as the file. The sink records silence while the device waits to
// start, so on a busy machine the sound may follow some silence.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/hosts/sdl2.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;

std::string run(const std::string& command) {
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    if (p) {
        EXPECT_EQ(pclose(p), 0) << command;
    }
    return out;
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(SdlSound, FilesPlayOutInTheirOwnFormat) {
    const fs::path folder = fs::temp_directory_path() / ("fontdesk_sdlsound_" + std::to_string(getpid()));
    fs::create_directories(folder);
    const struct {
        const char* name;
        const char* options;  // sox's options for the file and for reading the sink back as raw audio
        double seconds;
        uint8_t silence;  // the byte of a silent sample
    } files[] = {
        {"mono16.wav", "-r 22050 -c 1 -b 16 -e signed-integer", 0.2, 0x00},
        {"stereo8.wav", "-r 11025 -c 2 -b 8 -e unsigned-integer", 0.15, 0x80},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const fs::path wav = folder / f.name, sink = folder / (std::string(f.name) + ".raw");
        run(std::string("sox -n ") + f.options + " " + wav.string() + " synth " + std::to_string(f.seconds) + " sine 440");
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", sink.c_str(), 1);
        std::string data = run("sox " + wav.string() + " -t raw - | od -An -v -tx1");
        std::vector<uint8_t> samples;
        std::istringstream hex(data);
        for (unsigned byte = 0; hex >> std::hex >> byte;) samples.push_back(static_cast<uint8_t>(byte));
        ASSERT_FALSE(samples.empty());
        {
            TbxSdlHost host;
            host.playSound(wav.string(), false);
            // The sink takes the samples at the sound's own pace, later on a busy machine.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(f.seconds + 10);
            std::this_thread::sleep_for(std::chrono::duration<double>(f.seconds));
            auto sinkHoldsTheSound = [&] {
                const std::vector<uint8_t> raw = bytesOf(sink);
                return std::search(raw.begin(), raw.end(), samples.begin(), samples.end()) != raw.end();
            };
            while (std::chrono::steady_clock::now() < deadline && !sinkHoldsTheSound())
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::unsetenv("SDL_DISKAUDIOFILE");
        ::unsetenv("SDL_AUDIODRIVER");
        if (!fs::exists(sink)) GTEST_SKIP() << "SDL has no disk audio driver";
        const fs::path back = folder / (std::string(f.name) + ".back.wav");
        run(std::string("sox -t raw ") + f.options + " " + sink.string() + " " + back.string());
        std::istringstream length(run("soxi -D " + back.string()));
        double played = 0;
        length >> played;
        EXPECT_GE(played, f.seconds) << "the whole sound reached the sink";
        EXPECT_LT(played, f.seconds + 2.0);
        // The sink holds the file's own samples after nothing but silence (silence follows too).
        const std::vector<uint8_t> raw = bytesOf(sink);
        const auto start = std::search(raw.begin(), raw.end(), samples.begin(), samples.end());
        ASSERT_NE(start, raw.end()) << "sample for sample";
        EXPECT_TRUE(std::all_of(raw.begin(), start, [&](uint8_t b) { return b == f.silence; }))
            << "only silence before the sound";
    }
    fs::remove_all(folder);
}

}  // namespace

namespace {

// Without a display SDL would fall back to a driver that shows nothing, and the program would run
// unseen for ever: the host refuses it and says there is no display, unless that driver is asked
// for by name.
TEST(SdlHost, NoDisplayIsSaidAndNotRunUnseen) {
    // SDL's video drivers keep memory of the system's graphics libraries to the end.
    if (kSanitizerBuild) GTEST_SKIP() << "the system's graphics libraries leak under LeakSanitizer";
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"DISPLAY", {}, false}, {"WAYLAND_DISPLAY", {}, false}, {"SDL_VIDEODRIVER", {}, false}};
    for (Saved& s : saved) {
        if (const char* v = std::getenv(s.name)) s.value = v, s.set = true;
        ::unsetenv(s.name);
    }
    {
        TbxSdlHost host;
        EXPECT_FALSE(host.open(320, 240, "unseen"));
        EXPECT_NE(host.problem().find("no display"), std::string::npos) << host.problem();
    }
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    {
        TbxSdlHost host;
        EXPECT_TRUE(host.open(320, 240, "asked for")) << host.problem();
    }
    ::unsetenv("SDL_VIDEODRIVER");
    for (const Saved& s : saved)
        if (s.set) ::setenv(s.name, s.value.c_str(), 1);
}

}  // namespace
