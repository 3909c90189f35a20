// The interactive session over the headless host, and presenting the screen against SDL's own
// texture upload of the same pixels, measured interleaved in the same run.
//
// ScriptedSession runs the program's session (app/session.h) through a script of 10,000 pieces
// of host input: clicks in the window's text, the window dragged there and back by its title
// bar, the Edit menu pulled down and let go, text typed: events_per_s. IdlePass is one pass of
// the event loop with nothing to do on a 1280 x 800 screen with a window (the screen compared
// with what was shown last, nothing presented): idle_us, goal under 1,000. Present changes every
// pixel of the 1280 x 800 screen (outside the timing) and presents it: us to the headless host
// (finding the changed rectangle, handing it over, the host keeping a copy as a window system
// would), layer_us to a host that takes the rectangle and does nothing with it (the layer's own
// share); sdl_us uploads the same buffer into a streaming texture of SDL's software renderer
// (SDL_UpdateTexture), in turns with ours: ratio and layer_ratio over SDL's, with the spread of
// the per-round layer ratios. Windows opens 20
// document windows on the screen: the resident memory they add (window_kib each).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/session.h"
#include "platform/hosts/headless.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxwindows.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

TbxPoint16 at(int h, int v) { return TbxPoint16{static_cast<int16_t>(v), static_cast<int16_t>(h)}; }

// The script: pieces of host input in rounds until there are `count` of them.
std::vector<SessionStep> sessionScript(size_t count) {
    std::vector<SessionStep> steps;
    size_t inputs = 0;
    using Kind = SessionStep::Kind;
    auto add = [&](Kind kind, std::vector<TbxPoint16> points, std::string text, size_t pieces) {
        SessionStep s;
        s.kind = kind;
        s.points = std::move(points);
        s.text = std::move(text);
        steps.push_back(std::move(s));
        inputs += pieces;
    };
    for (int round = 0; inputs < count; ++round) {
        add(Kind::Click, {at(120 + round % 200, 95)}, "", 2);
        add(Kind::Drag, {at(300, 70), at(320, 80), at(340, 90), at(350, 100)}, "", 5);
        add(Kind::Drag, {at(350, 100), at(330, 90), at(310, 80), at(300, 70)}, "", 5);
        add(Kind::Drag, {at(62, 9), at(70, 40), at(70, 62), at(400, 300)}, "", 5);
        add(Kind::Type, {}, "typing ", 14);
    }
    return steps;
}

void ScriptedSession(benchmark::State& state) {
    const std::vector<SessionStep> steps = sessionScript(10000);
    SessionOptions options;
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        TbxHeadlessHost host(TbxHeadlessClock::Stepped);
        queueSessionScript(steps, host);
        const auto t0 = Clock::now();
        runSession(host, options, [&host] { return host.pending() > 0; });
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        ++runs;
        TbxHostInstall(nullptr);
        TbxWindowsReset();
        TbxEventsReset();
        TbxScreenClose();
    }
    state.counters["events_per_s"] = 10000.0 * static_cast<double>(runs) / seconds;
    state.counters["run_ms"] = seconds * 1e3 / static_cast<double>(runs);
}
BENCHMARK(ScriptedSession)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 1280 x 800 screen with one document window on the headless host, for the passes below.
struct ScreenWithWindow {
    TbxHeadlessHost host{TbxHeadlessClock::Stepped};
    TbxWindow window = 0;
    ScreenWithWindow() {
        TbxHostInstall(&host);
        TbxScreenOpen(1280, 800, "bench");
        const uint8_t title[] = {5, 'B', 'e', 'n', 'c', 'h'};
        window = TbxWindowCreate(TbxRect16{80, 60, 600, 900}, title, true, kTbxDocumentKind, -1, true, 0);
        TbxEvent e;
        while (TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0)) {
            if (e.what != kTbxUpdateEvent) continue;
            TbxWindowUpdateBegin(static_cast<TbxWindow>(e.message));
            TbxWindowUpdateEnd(static_cast<TbxWindow>(e.message));
        }
    }
    ~ScreenWithWindow() {
        TbxWindowsReset();
        TbxEventsReset();
        TbxScreenClose();
        TbxHostInstall(nullptr);
    }
};

void IdlePass(benchmark::State& state) {
    ScreenWithWindow screen;
    double total = 0, worst = 0;
    int64_t n = 0;
    for (auto _ : state) {
        TbxEvent e;
        const auto t0 = Clock::now();
        TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0);
        const double us = micros(Clock::now() - t0);
        total += us;
        worst = std::max(worst, us);
        ++n;
    }
    state.counters["idle_us"] = total / static_cast<double>(n);
    state.counters["worst_us"] = worst;
}
BENCHMARK(IdlePass)->Unit(benchmark::kMicrosecond);

// A host that is handed the screen and shows it nowhere.
class NowhereHost final : public TbxHost {
public:
    bool open(int, int, const char*) override { return true; }
    void present(const uint32_t* pixels, int, int, const TbxRect16&) override { last = pixels; }
    bool wait(TbxHostInput&, uint32_t) override { return false; }
    uint32_t ticks() override { return 0; }
    void setCursor(const TbxCursorImage&) override {}
    void setTitle(const char*) override {}
    std::string clipboardText() override { return {}; }
    void setClipboardText(const std::string&) override {}
    void playSound(const std::string&, bool) override {}
    void beep() override {}
    const uint32_t* last = nullptr;
};

void Present(benchmark::State& state) {
    ScreenWithWindow screen;
    NowhereHost nowhere;
    const TbxBitMap pixels = TbxScreenPixels();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 800, 32, SDL_PIXELFORMAT_RGB888);
    SDL_Renderer* renderer = surface != nullptr ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    SDL_Texture* texture = renderer != nullptr ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888,
                                                                   SDL_TEXTUREACCESS_STREAMING, 1280, 800)
                                               : nullptr;
    if (texture == nullptr) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxScreenPort());
    double ours = 0, layer = 0, theirs = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        TbxRectInvert(TbxRect16{0, 0, 800, 1280});  // every pixel changes
        const auto t0 = Clock::now();
        TbxScreenPresent();
        const auto t1 = Clock::now();
        SDL_UpdateTexture(texture, nullptr, pixels.baseAddr, pixels.rowBytes);
        const auto t2 = Clock::now();
        TbxRectInvert(TbxRect16{0, 0, 800, 1280});
        TbxHostInstall(&nowhere);
        const auto t3 = Clock::now();
        TbxScreenPresent();
        const auto t4 = Clock::now();
        TbxHostInstall(&screen.host);
        ours += micros(t1 - t0);
        theirs += micros(t2 - t1);
        layer += micros(t4 - t3);
        ratios.push_back(micros(t4 - t3) / std::max(micros(t2 - t1), 1e-3));
    }
    TbxPortSetCurrent(saved);
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    std::sort(ratios.begin(), ratios.end());
    const auto n = static_cast<double>(ratios.size());
    state.counters["us"] = ours / n;
    state.counters["sdl_us"] = theirs / n;
    state.counters["layer_us"] = layer / n;
    state.counters["ratio"] = ours / theirs;
    state.counters["layer_ratio"] = layer / theirs;
    state.counters["layer_ratio_p10"] = ratios[ratios.size() / 10];
    state.counters["layer_ratio_p90"] = ratios[ratios.size() * 9 / 10];
}
BENCHMARK(Present)->Unit(benchmark::kMicrosecond);

long residentKib() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

void Windows(benchmark::State& state) {
    for (auto _ : state) {
        ScreenWithWindow screen;
        const long before = residentKib();
        std::vector<TbxWindow> windows;
        for (int i = 0; i < 20; ++i) {
            const uint8_t title[] = {6, 'W', 'i', 'n', 'd', 'o', 'w'};
            const int16_t d = static_cast<int16_t>(i * 20);
            windows.push_back(TbxWindowCreate(TbxRect16{static_cast<int16_t>(60 + d), static_cast<int16_t>(40 + d),
                                                        static_cast<int16_t>(460 + d), static_cast<int16_t>(640 + d)},
                                              title, true, kTbxDocumentKind, -1, true, 0));
        }
        TbxEvent e;
        while (TbxNextEventWithSleep(kTbxEveryEvent, &e, 0, 0)) {
            if (e.what != kTbxUpdateEvent) continue;
            TbxWindowUpdateBegin(static_cast<TbxWindow>(e.message));
            TbxWindowUpdateEnd(static_cast<TbxWindow>(e.message));
        }
        state.counters["windows_kib"] = static_cast<double>(residentKib() - before);
        state.counters["window_kib"] = static_cast<double>(residentKib() - before) / 20.0;
        state.counters["resident_mib"] = static_cast<double>(residentKib()) / 1024.0;
    }
}
BENCHMARK(Windows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
