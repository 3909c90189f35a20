// The headless host: the layer's screen shown to nobody, input from a script, and a record of
// everything the layer asked of the world around it. Tests and scripted runs install one.
//
// The clock is frozen (never moves: waiting for input that is not there returns at once), stepped
// (every wait without due input moves the clock by its whole timeout, and a scripted input due
// later moves it to that input) or real (60 Hz from the system clock; waits really sleep).
// Scripted input comes out in order; each piece may be due some ticks after the previous one.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/tbxhost.h"

enum class TbxHeadlessClock : uint8_t { Frozen, Stepped, Real };

class TbxHeadlessHost final : public TbxHost {
public:
    explicit TbxHeadlessHost(TbxHeadlessClock clock = TbxHeadlessClock::Stepped);

    // ---- The script ----
    // One piece of input, due `delay` ticks after the previous one was taken.
    void queue(const TbxHostInput& input, uint32_t delay = 0);
    // A press and release at (h, v) in screen coordinates.
    void click(int16_t h, int16_t v, uint16_t modifiers = 0);
    // A press at the first point, moves along the others a tick apart, a release at the last.
    void drag(const std::vector<TbxPoint16>& path, uint16_t modifiers = 0);
    void moveTo(int16_t h, int16_t v);
    // Every character of the text (8-bit Roman codes) as a key press and release.
    void type(const std::string& text);
    // One key with modifiers (kTbx...Key bits): charCode, the key's unshifted character (0: the
    // same) and key number.
    void key(uint8_t charCode, uint16_t modifiers = 0, uint8_t keyCode = 0, uint8_t baseChar = 0);
    void focus(bool gained);
    void dropFile(const std::string& path);
    void closeRequest();
    // Something to do when the script comes to this point (a screenshot of what is shown then):
    // it runs inside the wait that reaches it, and is no input.
    void call(std::function<void()> action, uint32_t delay = 0);
    size_t pending() const { return script_.size(); }
    // A scripted run that must end: once the script is used up, the next wait gives a Quit (once),
    // as a person who leaves; without it a used-up script leaves the host quiet.
    void quitWhenScriptEnds() { quitAtEnd_ = true; }

    // ---- What the layer did ----
    int32_t beeps() const { return beeps_; }
    const std::vector<std::string>& sounds() const { return sounds_; }
    int32_t presents() const { return presents_; }
    TbxRect16 lastDirty() const { return lastDirty_; }
    // The screen as last presented (rows of width pixels), as a person would have seen it.
    const std::vector<uint32_t>& shown() const { return shown_; }
    const TbxCursorImage& cursor() const { return cursor_; }
    const std::string& title() const { return title_; }
    int openWidth() const { return width_; }
    int openHeight() const { return height_; }
    void setTicks(uint32_t ticks) { ticks_ = ticks; }

    // ---- TbxHost ----
    bool open(int width, int height, const char* title) override;
    void present(const uint32_t* pixels, int width, int height, const TbxRect16& dirty) override;
    bool wait(TbxHostInput& input, uint32_t timeoutTicks) override;
    uint32_t ticks() override;
    void setCursor(const TbxCursorImage& cursor) override { cursor_ = cursor; }
    void setTitle(const char* title) override { title_ = title != nullptr ? title : ""; }
    std::string clipboardText() override { return clipboard_; }
    void setClipboardText(const std::string& utf8) override { clipboard_ = utf8; }
    void playSound(const std::string& path, bool loop) override;
    void beep() override { ++beeps_; }

private:
    // Waits for the script's next piece as wait does, leaving it at the front.
    bool takeNext(TbxHostInput& input, uint32_t timeoutTicks);
    struct Scripted {
        TbxHostInput input;
        uint32_t delay;
        std::function<void()> action;  // set: a call, not input
    };
    TbxHeadlessClock clock_;
    uint32_t ticks_ = 0;
    int64_t realStart_ = 0;  // microseconds
    std::deque<Scripted> script_;
    bool quitAtEnd_ = false;
    TbxPoint16 mouse_{0, 0};
    int32_t beeps_ = 0;
    std::vector<std::string> sounds_;
    int32_t presents_ = 0;
    TbxRect16 lastDirty_{0, 0, 0, 0};
    std::vector<uint32_t> shown_;
    TbxCursorImage cursor_{};
    std::string title_;
    std::string clipboard_;
    int width_ = 0, height_ = 0;
};
