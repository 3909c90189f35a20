/*
 * Feeds the layer input from a queue of scripted entries and keeps what the layer shows and plays,
 * to be read back later. The script methods append entries to script_; wait lets takeNext pass the
 * time up to the front entry, then removes it and either hands out its input or runs its call.
 * Entries leave in the order they were queued, so delays add up along the script. ticks_ holds the
 * time that takeNext advances under the stepped clock and that ticks reports.
 */
#include "platform/hosts/headless.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <thread>

namespace {

int64_t microsecondsNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TbxHeadlessHost::TbxHeadlessHost(TbxHeadlessClock clock) : clock_(clock), realStart_(microsecondsNow()) {}

void TbxHeadlessHost::queue(const TbxHostInput& input, uint32_t delay) { script_.push_back({input, delay, {}}); }

void TbxHeadlessHost::call(std::function<void()> action, uint32_t delay) {
    script_.push_back({TbxHostInput{}, delay, std::move(action)});
}

void TbxHeadlessHost::click(int16_t h, int16_t v, uint16_t modifiers) { drag({{v, h}}, modifiers); }

// A path of three points gives a press at once, a move after 1 tick, another 1 tick later and a
// release 1 tick after that, 3 ticks in all. The last point is thus reached by a move before the
// button goes up there. A single point gives press and release with no delay, which click relies
// on; an empty path queues nothing.
void TbxHeadlessHost::drag(const std::vector<TbxPoint16>& path, uint16_t modifiers) {
    if (path.empty()) return;
    TbxHostInput in;
    in.modifiers = modifiers;
    in.kind = TbxHostInputKind::MouseDown;
    in.where = path.front();
    queue(in);
    in.kind = TbxHostInputKind::MouseMoved;
    for (size_t i = 1; i < path.size(); ++i) {
        in.where = path[i];
        queue(in, 1);
    }
    in.kind = TbxHostInputKind::MouseUp;
    in.where = path.back();
    queue(in, path.size() > 1 ? 1 : 0);
}

void TbxHeadlessHost::moveTo(int16_t h, int16_t v) {
    TbxHostInput in;
    in.kind = TbxHostInputKind::MouseMoved;
    in.where = {v, h};
    queue(in);
}

void TbxHeadlessHost::type(const std::string& text) {
    for (char c : text) {
        const uint8_t code = static_cast<uint8_t>(c);
        const bool upper = code >= 'A' && code <= 'Z';
        key(code, upper ? kTbxShiftKey : 0);
    }
}

void TbxHeadlessHost::key(uint8_t charCode, uint16_t modifiers, uint8_t keyCode, uint8_t baseChar) {
    TbxHostInput in;
    in.kind = TbxHostInputKind::KeyDown;
    in.charCode = charCode;
    in.keyCode = keyCode;
    in.baseChar = baseChar;
    in.modifiers = modifiers;
    queue(in);
    // The release keeps the fields of the press and has no delay, so both fall due on the same
    // tick.
    in.kind = TbxHostInputKind::KeyUp;
    queue(in);
}

void TbxHeadlessHost::focus(bool gained) {
    TbxHostInput in;
    in.kind = gained ? TbxHostInputKind::FocusGained : TbxHostInputKind::FocusLost;
    queue(in);
}

void TbxHeadlessHost::dropFile(const std::string& path) {
    TbxHostInput in;
    in.kind = TbxHostInputKind::FileDropped;
    in.text = path;
    queue(in);
}

void TbxHeadlessHost::closeRequest() {
    TbxHostInput in;
    in.kind = TbxHostInputKind::CloseRequested;
    queue(in);
}

bool TbxHeadlessHost::open(int width, int height, const char* title) {
    width_ = width;
    height_ = height;
    setTitle(title);
    try {  // what is shown, kept from the start so that no present has to find the memory
        shown_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void TbxHeadlessHost::present(const uint32_t* pixels, int width, int height, const TbxRect16& dirty) {
    ++presents_;
    lastDirty_ = dirty;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    // A frame of another size drops the old picture, and pixels outside dirty stay 0 until a later
    // frame covers them.
    if (shown_.size() != size) shown_.assign(size, 0);
    for (int v = std::max<int>(dirty.top, 0); v < std::min<int>(dirty.bottom, height); ++v) {
        const int left = std::max<int>(dirty.left, 0), right = std::min<int>(dirty.right, width);
        if (right > left)
            std::copy(pixels + static_cast<size_t>(v) * width + left, pixels + static_cast<size_t>(v) * width + right,
                      shown_.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(v) * width + left));
    }
}

bool TbxHeadlessHost::wait(TbxHostInput& input, uint32_t timeoutTicks) {
    // Checked before the script is touched: a wait that uses up the script with a final call still
    // ends by its own timeout, and the Quit comes from the next wait.
    if (quitAtEnd_ && script_.empty()) {
        quitAtEnd_ = false;
        input = TbxHostInput{};
        input.kind = TbxHostInputKind::Quit;
        return true;
    }
    for (;;) {
        const uint32_t before = ticks_;
        if (!takeNext(input, timeoutTicks)) return false;
        if (!script_.front().action) break;
        // A call: taken from the script before it runs, so that it may wait itself.
        const std::function<void()> action = std::move(script_.front().action);
        script_.pop_front();
        action();
        const uint32_t used = ticks_ - before;  // stepped clocks: what the call's delay took
        // With a timeout of 10 and a call due after 4 ticks, 6 remain for the next entry. The
        // floor of 0 keeps the unsigned subtraction from wrapping when the call itself waited
        // longer.
        timeoutTicks = used < timeoutTicks ? timeoutTicks - used : 0;
    }
    script_.pop_front();
    return true;
}

bool TbxHeadlessHost::takeNext(TbxHostInput& input, uint32_t timeoutTicks) {
    if (script_.empty()) {
        if (clock_ == TbxHeadlessClock::Stepped) ticks_ += timeoutTicks;
        if (clock_ == TbxHeadlessClock::Real && timeoutTicks > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(int64_t{timeoutTicks} * 1000000 / 60));
        return false;
    }
    Scripted& next = script_.front();
    if (clock_ == TbxHeadlessClock::Stepped) {
        // A delay of 5 against waits of 2 ticks shrinks to 3, then to 1, and the third wait
        // delivers the entry after 1 tick.
        if (next.delay > timeoutTicks) {
            ticks_ += timeoutTicks;
            next.delay -= timeoutTicks;
            return false;
        }
        ticks_ += next.delay;
    } else if (clock_ == TbxHeadlessClock::Real && next.delay > 0) {
        const uint32_t sleep = next.delay < timeoutTicks ? next.delay : timeoutTicks;
        std::this_thread::sleep_for(std::chrono::microseconds(int64_t{sleep} * 1000000 / 60));
        if (next.delay > timeoutTicks) {
            next.delay -= timeoutTicks;
            return false;
        }
    }
    // A frozen clock comes straight here, whatever the delay. The entry stays in the script
    // because wait has yet to see whether it is a call.
    input = next.input;
    return true;
}

uint32_t TbxHeadlessHost::ticks() {
    // Here ticks_ is an offset, changed through setTicks, to which the elapsed time is added: 2.5
    // seconds give 150 ticks.
    if (clock_ == TbxHeadlessClock::Real)
        return ticks_ + static_cast<uint32_t>((microsecondsNow() - realStart_) * 60 / 1000000);
    return ticks_;
}

void TbxHeadlessHost::playSound(const std::string& path, bool loop) {
    sounds_.push_back(loop ? path + " (loop)" : path);
}
