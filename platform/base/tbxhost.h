// The host: whatever shows the layer's screen to a person or to a test and brings its input in.
//
// The layer draws everything (menu bar, desktop, windows) into one 32-bit screen buffer it owns;
// the host only presents that buffer and hands over raw input, a clock and a few services of the
// system around it (clipboard, sounds, cursor image). Two hosts implement it: the SDL2 host for
// people and the headless host for tests and scripted runs (virtual clock, scripted input, recorded
// sounds and clipboard). Host headers never leak past the host's own .cpp file.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/tbxtypes.h"

// Modifier bits of events and host input.
inline constexpr uint16_t kTbxActiveFlag = 0x0001;   // activate events: on for activate
inline constexpr uint16_t kTbxButtonUp = 0x0080;     // the mouse button is up
inline constexpr uint16_t kTbxCommandKey = 0x0100;   // Ctrl on the host keyboard
inline constexpr uint16_t kTbxShiftKey = 0x0200;
inline constexpr uint16_t kTbxCapsLock = 0x0400;
inline constexpr uint16_t kTbxOptionKey = 0x0800;    // Alt
inline constexpr uint16_t kTbxControlKey = 0x1000;   // Super

// Event kinds (TbxEvent::what).
enum TbxEventKind : uint16_t {
    kTbxNullEvent = 0,
    kTbxMouseDown = 1,
    kTbxMouseUp = 2,
    kTbxKeyDown = 3,
    kTbxKeyUp = 4,
    kTbxAutoKey = 5,
    kTbxUpdateEvent = 6,
    kTbxDiskEvent = 7,
    kTbxActivateEvent = 8,
    // 12 is kTbxCallbackEvent (tbxtypes.h)
    kTbxOSEvent = 15,
};
// Event masks: bit 1 << what.
inline constexpr uint16_t kTbxEveryEvent = 0xFFFF;

// Character codes of the keys that have no printing character.
enum TbxKeyChar : uint8_t {
    kTbxHomeChar = 1,
    kTbxEnterChar = 3,
    kTbxEndChar = 4,
    kTbxHelpChar = 5,
    kTbxBackspaceChar = 8,
    kTbxTabChar = 9,
    kTbxPageUpChar = 11,
    kTbxPageDownChar = 12,
    kTbxReturnChar = 13,
    kTbxEscapeChar = 27,
    kTbxLeftArrowChar = 28,
    kTbxRightArrowChar = 29,
    kTbxUpArrowChar = 30,
    kTbxDownArrowChar = 31,
    kTbxDeleteChar = 127,
};
// The key number of the Insert key (it has no character).
inline constexpr uint8_t kTbxInsertKeyCode = 0x72;

// One piece of input as the host sees it, before the layer makes events of it.
enum class TbxHostInputKind : uint8_t {
    MouseDown,
    MouseUp,
    MouseMoved,
    KeyDown,           // charCode in the 8-bit Roman set, keyCode the host's key number
    KeyUp,
    Text,              // typed text (UTF-8) that no KeyDown carried
    FocusLost,         // becomes a suspend event
    FocusGained,       // becomes a resume event
    CloseRequested,    // the host window's close box
    FileDropped,       // text: the file's path
    HandOver,          // text: a second instance's arguments, separated by '\0'
    ClipboardChanged,  // the host clipboard changed outside the program
    Quit,
};

struct TbxHostInput {
    TbxHostInputKind kind = TbxHostInputKind::MouseMoved;
    TbxPoint16 where{0, 0};  // screen coordinates of the pointer
    uint16_t modifiers = 0;  // kTbx...Key bits
    uint8_t charCode = 0;
    uint8_t keyCode = 0;
    uint8_t baseChar = 0;    // KeyDown: the key's character without shift (0: charCode)
    bool repeat = false;     // KeyDown: an auto-repeat
    std::string text;
};

// A 16 x 16 one-bit cursor image (row r, bit 0x8000 >> c), its mask and hot spot.
struct TbxCursorImage {
    uint16_t data[16];
    uint16_t mask[16];
    TbxPoint16 hotSpot;
};

class TbxHost {
public:
    virtual ~TbxHost() = default;
    // Opens the host's window (or its stand-in) for a screen of width x height pixels.
    virtual bool open(int width, int height, const char* title) = 0;
    // Shows the screen: pixels 0x00RRGGBB, row after row, width pixels a row; only dirty changed
    // since the last call.
    virtual void present(const uint32_t* pixels, int width, int height, const TbxRect16& dirty) = 0;
    // Waits at most timeoutTicks for input; false when none came. 0 polls.
    virtual bool wait(TbxHostInput& input, uint32_t timeoutTicks) = 0;
    // The clock: ticks of 1/60 s since the host started.
    virtual uint32_t ticks() = 0;
    virtual void setCursor(const TbxCursorImage& cursor) = 0;
    virtual void setTitle(const char* title) = 0;
    // The system clipboard's text, UTF-8.
    virtual std::string clipboardText() = 0;
    virtual void setClipboardText(const std::string& utf8) = 0;
    // Plays a sound file (WAV); loop repeats it until the next call with an empty path.
    virtual void playSound(const std::string& path, bool loop) = 0;
    virtual void beep() = 0;
};

// The layer's host (one of the layer's own tables): installed at start-up, before the first
// window; a headless host with a frozen clock serves until then.
void TbxHostInstall(TbxHost* host);
TbxHost& tbxHost();
