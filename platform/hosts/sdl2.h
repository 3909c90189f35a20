// The SDL2 host: the layer's screen in a window of the desktop, its input from the keyboard and
// mouse, the system clipboard's text, dropped files and WAV sounds.
//
// The screen goes into a streaming texture, only its dirty rectangle uploaded on each
// presentation, and is shown at the largest whole multiple of its size that the display holds
// (1 on ordinary displays), so that no pixel is blurred. Keys become the layer's key input: Ctrl
// the command key, Alt option, Shift shift, Super control; the keys without characters as their
// character codes (arrows 28-31, Home 1, End 4, Page Up 11, Page Down 12, Help 5, keypad Enter 3)
// and the Macintosh key numbers of an ANSI keyboard; typed text (SDL's text input) in the 8-bit
// Roman set. Focus changes, the window's close box, dropped files and clipboard changes become
// the matching host input.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/base/tbxhost.h"

class TbxSdlHost final : public TbxHost {
public:
    TbxSdlHost();
    ~TbxSdlHost() override;
    TbxSdlHost(const TbxSdlHost&) = delete;
    TbxSdlHost& operator=(const TbxSdlHost&) = delete;

    // Why open failed ("" when it did not).
    const std::string& problem() const { return problem_; }
    // The whole multiple the screen is shown at.
    int scale() const { return scale_; }

    bool open(int width, int height, const char* title) override;
    void present(const uint32_t* pixels, int width, int height, const TbxRect16& dirty) override;
    bool wait(TbxHostInput& input, uint32_t timeoutTicks) override;
    uint32_t ticks() override;
    void setCursor(const TbxCursorImage& cursor) override;
    void setTitle(const char* title) override;
    std::string clipboardText() override;
    void setClipboardText(const std::string& utf8) override;
    void playSound(const std::string& path, bool loop) override;
    void beep() override;

    // ---- Pieces that need no display (tests) ----
    // The scale for a screen of width x height on a display of the given usable size.
    static int scaleFor(int width, int height, int displayWidth, int displayHeight);

private:
    struct State;  // SDL's objects, kept out of this header
    bool translate(const void* event);
    void keepSoundGoing();
    std::unique_ptr<State> s_;
    std::deque<TbxHostInput> pending_;
    std::string problem_;
    int scale_ = 1;
};
