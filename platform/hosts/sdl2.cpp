/*
 * Shows the layer's screen in an SDL window and turns SDL's events into the layer's input. open
 * has to succeed first: it starts the video system and builds the window, renderer and texture
 * that present draws with. wait takes events from SDL and passes them to translate, which appends
 * no, one or several inputs to pending_, and wait hands these out one at a time. Sound devices are
 * opened on first use, and wait also refills a looping sound, so it has to be called regularly.
 * The SDL handles these methods share live in State.
 */
#include "platform/hosts/sdl2.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/drawing/tbxtext.h"

namespace {

int64_t millisecondsNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Ctrl takes the part of the command key and the GUI key that of control, so Ctrl+C reaches the
// layer as a command chord. The KMOD masks cover the left and right key alike.
uint16_t modifiersFrom(unsigned mod) {
    uint16_t out = 0;
    if ((mod & KMOD_CTRL) != 0) out |= kTbxCommandKey;
    if ((mod & KMOD_SHIFT) != 0) out |= kTbxShiftKey;
    if ((mod & KMOD_ALT) != 0) out |= kTbxOptionKey;
    if ((mod & KMOD_GUI) != 0) out |= kTbxControlKey;
    if ((mod & KMOD_CAPS) != 0) out |= kTbxCapsLock;
    return out;
}

// The key's number on a Macintosh ANSI keyboard (0xFF: a key that has none here).
uint8_t keyNumber(SDL_Scancode code) {
    // The tables are indexed by the distance from the first scancode of a run, which works because
    // SDL numbers these runs without gaps and puts 0 after 9: the 0 key reads digits[9], 0x1D.
    // Scancodes name positions rather than characters, so the result does not depend on the
    // keyboard layout.
    static const uint8_t letters[26] = {0x00, 0x0B, 0x08, 0x02, 0x0E, 0x03, 0x05, 0x04, 0x22, 0x26, 0x28, 0x25, 0x2E,
                                        0x2D, 0x1F, 0x23, 0x0C, 0x0F, 0x01, 0x11, 0x20, 0x09, 0x0D, 0x07, 0x10, 0x06};
    static const uint8_t digits[10] = {0x12, 0x13, 0x14, 0x15, 0x17, 0x16, 0x1A, 0x1C, 0x19, 0x1D};  // 1 .. 9, 0
    static const uint8_t keypad[10] = {0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5B, 0x5C, 0x52};  // 1 .. 9, 0
    static const uint8_t functions[12] = {0x7A, 0x78, 0x63, 0x76, 0x60, 0x61, 0x62, 0x64, 0x65, 0x6D, 0x67, 0x6F};
    if (code >= SDL_SCANCODE_A && code <= SDL_SCANCODE_Z) return letters[code - SDL_SCANCODE_A];
    if (code >= SDL_SCANCODE_1 && code <= SDL_SCANCODE_0) return digits[code - SDL_SCANCODE_1];
    if (code >= SDL_SCANCODE_KP_1 && code <= SDL_SCANCODE_KP_0) return keypad[code - SDL_SCANCODE_KP_1];
    if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F12) return functions[code - SDL_SCANCODE_F1];
    switch (code) {
    case SDL_SCANCODE_RETURN: return 0x24;
    case SDL_SCANCODE_ESCAPE: return 0x35;
    case SDL_SCANCODE_BACKSPACE: return 0x33;
    case SDL_SCANCODE_TAB: return 0x30;
    case SDL_SCANCODE_SPACE: return 0x31;
    case SDL_SCANCODE_MINUS: return 0x1B;
    case SDL_SCANCODE_EQUALS: return 0x18;
    case SDL_SCANCODE_LEFTBRACKET: return 0x21;
    case SDL_SCANCODE_RIGHTBRACKET: return 0x1E;
    case SDL_SCANCODE_BACKSLASH: return 0x2A;
    case SDL_SCANCODE_SEMICOLON: return 0x29;
    case SDL_SCANCODE_APOSTROPHE: return 0x27;
    case SDL_SCANCODE_GRAVE: return 0x32;
    case SDL_SCANCODE_COMMA: return 0x2B;
    case SDL_SCANCODE_PERIOD: return 0x2F;
    case SDL_SCANCODE_SLASH: return 0x2C;
    case SDL_SCANCODE_INSERT: return kTbxInsertKeyCode;
    case SDL_SCANCODE_HELP: return kTbxInsertKeyCode;  // the same key on Macintosh keyboards
    case SDL_SCANCODE_HOME: return 0x73;
    case SDL_SCANCODE_PAGEUP: return 0x74;
    case SDL_SCANCODE_DELETE: return 0x75;
    case SDL_SCANCODE_END: return 0x77;
    case SDL_SCANCODE_PAGEDOWN: return 0x79;
    case SDL_SCANCODE_LEFT: return 0x7B;
    case SDL_SCANCODE_RIGHT: return 0x7C;
    case SDL_SCANCODE_DOWN: return 0x7D;
    case SDL_SCANCODE_UP: return 0x7E;
    case SDL_SCANCODE_KP_ENTER: return 0x4C;
    case SDL_SCANCODE_KP_PERIOD: return 0x41;
    case SDL_SCANCODE_KP_MULTIPLY: return 0x43;
    case SDL_SCANCODE_KP_PLUS: return 0x45;
    case SDL_SCANCODE_KP_DIVIDE: return 0x4B;
    case SDL_SCANCODE_KP_MINUS: return 0x4E;
    case SDL_SCANCODE_KP_EQUALS: return 0x51;
    // 0 could not mark a missing key, as it is the number of the A key.
    default: return 0xFF;
    }
}

// The character of a key that types none (0: the key types text, or nothing).
constexpr uint8_t kFunctionKeyChar = 0x10;
uint8_t keyCharacter(SDL_Keycode key) {
    switch (key) {
    case SDLK_RETURN: return kTbxReturnChar;
    case SDLK_KP_ENTER: return kTbxEnterChar;
    case SDLK_BACKSPACE: return kTbxBackspaceChar;
    case SDLK_TAB: return kTbxTabChar;
    case SDLK_ESCAPE: return kTbxEscapeChar;
    case SDLK_DELETE: return kTbxDeleteChar;
    case SDLK_HOME: return kTbxHomeChar;
    case SDLK_END: return kTbxEndChar;
    case SDLK_PAGEUP: return kTbxPageUpChar;
    case SDLK_PAGEDOWN: return kTbxPageDownChar;
    case SDLK_HELP: return kTbxHelpChar;
    case SDLK_LEFT: return kTbxLeftArrowChar;
    case SDLK_RIGHT: return kTbxRightArrowChar;
    case SDLK_UP: return kTbxUpArrowChar;
    case SDLK_DOWN: return kTbxDownArrowChar;
    default: return key >= SDLK_F1 && key <= SDLK_F12 ? kFunctionKeyChar : 0;
    }
}

// A printing key's character with shift on a US keyboard (the text input gives the layout's own
// characters; this serves only the command-key chords, which bring no text).
uint8_t shifted(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 'a' + 'A');
    static const char plain[] = "1234567890-=[]\\;',./`";
    static const char shift[] = "!@#$%^&*()_+{}|:\"<>?~";
    // The two strings match place by place: '2' is found at index 1 and gives '@'. strchr would
    // also find the closing zero, hence the test of c; a character without a partner comes back
    // unchanged.
    const char* at = std::strchr(plain, c);
    return at != nullptr && c != 0 ? static_cast<uint8_t>(shift[at - plain]) : c;
}

}  // namespace

// Handles are null or 0 until they are made, and open and the destructor use that to skip what is
// absent. The texture is made last and destroyed first, so a texture that exists implies a
// renderer and a window. video and audio are true only after a successful SDL_InitSubSystem, which
// the destructor has to balance.
struct TbxSdlHost::State {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    SDL_Cursor* cursor = nullptr;
    int width = 0, height = 0;
    int64_t start = 0;
    bool video = false;
    // The key whose text SDL's text input brings next.
    uint8_t textKey = 0;
    // Set together with textKey, so that the text of a held key is marked as a repeat.
    bool textRepeat = false;
    // Sounds: one device for files (opened in the file's format), one for the beep.
    bool audio = false;
    SDL_AudioDeviceID soundDevice = 0;
    // The format the sound device was opened in; playSound compares it with the next file to see
    // whether the device can stay.
    SDL_AudioSpec soundSpec{};
    std::vector<uint8_t> looping;  // the sound repeated, empty when none is
    SDL_AudioDeviceID beepDevice = 0;
};

TbxSdlHost::TbxSdlHost() : s_(std::make_unique<State>()) { s_->start = millisecondsNow(); }

// Takes things down in the reverse order of their dependence: devices before the audio system, the
// texture before the renderer that owns it, the renderer before its window, and the video system
// last.
TbxSdlHost::~TbxSdlHost() {
    if (s_->soundDevice != 0) SDL_CloseAudioDevice(s_->soundDevice);
    if (s_->beepDevice != 0) SDL_CloseAudioDevice(s_->beepDevice);
    if (s_->audio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (s_->cursor != nullptr) SDL_FreeCursor(s_->cursor);
    if (s_->texture != nullptr) SDL_DestroyTexture(s_->texture);
    if (s_->renderer != nullptr) SDL_DestroyRenderer(s_->renderer);
    if (s_->window != nullptr) SDL_DestroyWindow(s_->window);
    if (s_->video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The largest whole factor at which the screen still fits: 640 by 480 on 1920 by 1040 gives min(3,
// 2) = 2. A display smaller than the screen would give 0, so the result is held at 1 or more.
int TbxSdlHost::scaleFor(int width, int height, int displayWidth, int displayHeight) {
    if (width <= 0 || height <= 0) return 1;
    return std::max(1, std::min(displayWidth / width, displayHeight / height));
}

bool TbxSdlHost::open(int width, int height, const char* title) {
    problem_.clear();
    State& s = *s_;
    if (!s.video) {
        // SDL reads this hint when a texture is created, so it has to be set before that.
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            problem_ = std::string("no display: ") + SDL_GetError();
            return false;
        }
        // Without a display SDL falls back to a driver that shows nothing: the program would run
        // where nobody sees it and never end. Such a driver serves only when it is asked for.
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        if (driver != nullptr && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0) &&
            (asked == nullptr || *asked == '\0')) {
            // Undone on the spot because s.video is still false, so the destructor would not do
            // it. A later open starts again from the beginning.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            problem_ = std::string("no display (SDL found only its \"") + driver + "\" driver, which shows nothing)";
            return false;
        }
        s.video = true;
    }
    // Reached with old handles when open is called again: the video system stays and the window is
    // rebuilt.
    if (s.texture != nullptr) SDL_DestroyTexture(s.texture);
    if (s.renderer != nullptr) SDL_DestroyRenderer(s.renderer);
    if (s.window != nullptr) SDL_DestroyWindow(s.window);
    s.texture = nullptr;
    s.renderer = nullptr;
    SDL_Rect usable{0, 0, width, height};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable = SDL_Rect{0, 0, width, height};
    scale_ = scaleFor(width, height, usable.w, usable.h);
    s.window = SDL_CreateWindow(title != nullptr ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                width * scale_, height * scale_, 0);
    if (s.window != nullptr) s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    if (s.renderer != nullptr) {
        SDL_RenderSetLogicalSize(s.renderer, width, height);  // the mouse arrives in screen pixels
        SDL_RenderSetIntegerScale(s.renderer, SDL_TRUE);
        s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    }
    // Each step above runs only if the one before it worked, so this one test covers window,
    // renderer and texture. Parts that were made stay in State, where the next open or the
    // destructor releases them.
    if (s.texture == nullptr) {
        problem_ = std::string("no window: ") + SDL_GetError();
        return false;
    }
    s.width = width;
    s.height = height;
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // translate relies on text input for ordinary typing: without it, plain character keys would
    // bring releases but no presses.
    SDL_StartTextInput();
    return true;
}

void TbxSdlHost::present(const uint32_t* pixels, int width, int height, const TbxRect16& dirty) {
    State& s = *s_;
    if (s.texture == nullptr || width != s.width || height != s.height) return;
    const int left = std::max<int>(dirty.left, 0), top = std::max<int>(dirty.top, 0);
    const int right = std::min<int>(dirty.right, width), bottom = std::min<int>(dirty.bottom, height);
    if (right > left && bottom > top) {
        const SDL_Rect r{left, top, right - left, bottom - top};
        // The source starts at the first dirty pixel while the pitch stays a whole row: with width
        // 640, top 2 and left 10, that is pixel 1290.
        SDL_UpdateTexture(s.texture, &r, pixels + static_cast<size_t>(top) * width + left, width * 4);
    }
    SDL_RenderClear(s.renderer);
    // The whole texture is drawn even when little or nothing was dirty, because SDL does not keep
    // the back buffer's contents after a present. The texture holds the earlier parts of the
    // picture.
    SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
    SDL_RenderPresent(s.renderer);
}

// Returns true when it has added to pending_. A false result is ordinary: the event has no meaning
// for the layer, or it only prepares a later one, as the press of a character key does.
bool TbxSdlHost::translate(const void* raw) {
    const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
    State& s = *s_;
    TbxHostInput in;
    switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.button != SDL_BUTTON_LEFT) return false;
        in.kind = e.type == SDL_MOUSEBUTTONDOWN ? TbxHostInputKind::MouseDown : TbxHostInputKind::MouseUp;
        in.where = TbxPoint16{static_cast<int16_t>(e.button.y), static_cast<int16_t>(e.button.x)};
        in.modifiers = modifiersFrom(SDL_GetModState());
        break;
    case SDL_MOUSEMOTION:
        in.kind = TbxHostInputKind::MouseMoved;
        in.where = TbxPoint16{static_cast<int16_t>(e.motion.y), static_cast<int16_t>(e.motion.x)};
        in.modifiers = modifiersFrom(SDL_GetModState());
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keysym& key = e.key.keysym;
        const uint8_t number = keyNumber(key.scancode);
        in.kind = e.type == SDL_KEYDOWN ? TbxHostInputKind::KeyDown : TbxHostInputKind::KeyUp;
        in.modifiers = modifiersFrom(key.mod);
        in.keyCode = number == 0xFF ? 0 : number;
        in.repeat = e.key.repeat != 0;
        if (const uint8_t c = keyCharacter(key.sym); c != 0) {
            in.charCode = c;
        } else if (key.scancode == SDL_SCANCODE_INSERT) {
            in.charCode = 0;  // no character: the layer knows the key by its number
        } else if (key.sym >= ' ' && key.sym < 127) {
            const uint8_t base = static_cast<uint8_t>(key.sym);
            const bool chord = (in.modifiers & (kTbxCommandKey | kTbxControlKey)) != 0;
            // Shift+A shows the path: the press only records its key number here, the text event
            // "A" then queues the KeyDown, and the release queues a KeyUp whose 'A' comes from
            // shifted. Option is not counted as a chord, so characters typed with Alt also arrive
            // as text.
            if (in.kind == TbxHostInputKind::KeyDown && !chord) {
                // The text input that follows carries the character the layout gives.
                s.textKey = in.keyCode;
                s.textRepeat = in.repeat;
                return false;
            }
            in.charCode = (in.modifiers & kTbxShiftKey) != 0 ? shifted(base) : base;
            in.baseChar = base;
        } else {
            return false;  // modifier keys alone and keys the layer has no use for
        }
        break;
    }
    case SDL_TEXTINPUT: {
        // A chord with Ctrl or Super came as its key already.
        if ((modifiersFrom(SDL_GetModState()) & (kTbxCommandKey | kTbxControlKey)) != 0) return false;
        const auto length = static_cast<int32_t>(std::strlen(e.text.text));
        std::string roman(static_cast<size_t>(length), '\0');
        // The output has as much room as the input and is cut to the length written; a negative
        // result drops the text.
        const int32_t written = TbxTextFromWindows(e.text.text, length, reinterpret_cast<uint8_t*>(roman.data()), length);
        if (written < 0) return false;
        roman.resize(static_cast<size_t>(written));
        // One event may carry several characters. Each becomes a press of its own with the same
        // key number, while releases come from SDL_KEYUP alone.
        for (const char c : roman) {
            TbxHostInput key;
            key.kind = TbxHostInputKind::KeyDown;
            key.charCode = static_cast<uint8_t>(c);
            key.keyCode = s.textKey;
            key.repeat = s.textRepeat;
            key.modifiers = modifiersFrom(SDL_GetModState());
            pending_.push_back(key);
        }
        s.textKey = 0;
        s.textRepeat = false;
        return !roman.empty();
    }
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) in.kind = TbxHostInputKind::FocusGained;
        else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) in.kind = TbxHostInputKind::FocusLost;
        else {
            // The window's contents may be lost, so they are redrawn from the texture without
            // asking the layer for a new frame.
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED && s.renderer != nullptr) {
                SDL_RenderClear(s.renderer);
                SDL_RenderCopy(s.renderer, s.texture, nullptr, nullptr);
                SDL_RenderPresent(s.renderer);
            }
            return false;
        }
        break;
    case SDL_QUIT:
        in.kind = TbxHostInputKind::Quit;
        break;
    case SDL_DROPFILE:
        if (e.drop.file == nullptr) return false;
        in.kind = TbxHostInputKind::FileDropped;
        in.text = e.drop.file;
        // SDL leaves this string to the receiver of the event, so it is freed once copied.
        SDL_free(e.drop.file);
        break;
    case SDL_CLIPBOARDUPDATE:
        in.kind = TbxHostInputKind::ClipboardChanged;
        break;
    default:
        return false;
    }
    pending_.push_back(std::move(in));
    return true;
}

// Inputs already pending go out first, without asking SDL. An event that yields no input does not
// end the wait; the loop goes on toward the same deadline. False means that nothing came in time
// or that the video system is not running.
bool TbxSdlHost::wait(TbxHostInput& input, uint32_t timeoutTicks) {
    keepSoundGoing();
    const int64_t deadline = millisecondsNow() + int64_t{timeoutTicks} * 1000 / 60;
    while (pending_.empty()) {
        if (!s_->video) return false;
        SDL_Event e;
        const int64_t left = deadline - millisecondsNow();
        // With a timeout of 0, or once the deadline has passed, events already queued are still
        // read until SDL has none left. The cap keeps the milliseconds within an int: the longest
        // timeout, 2^32 - 1 ticks, is about 71 billion of them.
        const bool got = left > 0 ? SDL_WaitEventTimeout(&e, static_cast<int>(std::min<int64_t>(left, 1 << 30))) != 0
                                  : SDL_PollEvent(&e) != 0;
        if (!got) {
            if (millisecondsNow() >= deadline) return false;
            continue;
        }
        translate(&e);
    }
    input = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

uint32_t TbxSdlHost::ticks() { return static_cast<uint32_t>((millisecondsNow() - s_->start) * 60 / 1000); }

void TbxSdlHost::setCursor(const TbxCursorImage& cursor) {
    if (!s_->video) return;
    uint8_t data[32], mask[32];
    for (int r = 0; r < 16; ++r) {
        // SDL wants the leftmost pixels in the first byte and its highest bit, so a row of 0x8001
        // becomes 0x80, 0x01.
        data[2 * r] = static_cast<uint8_t>(cursor.data[r] >> 8);
        data[2 * r + 1] = static_cast<uint8_t>(cursor.data[r]);
        mask[2 * r] = static_cast<uint8_t>(cursor.mask[r] >> 8);
        mask[2 * r + 1] = static_cast<uint8_t>(cursor.mask[r]);
    }
    SDL_Cursor* made = SDL_CreateCursor(data, mask, 16, 16, std::clamp<int>(cursor.hotSpot.h, 0, 15),
                                        std::clamp<int>(cursor.hotSpot.v, 0, 15));
    if (made == nullptr) return;
    // The new cursor is put in place before the old one is freed, so the one in use is never
    // released. If creation failed, the old one stays.
    SDL_SetCursor(made);
    if (s_->cursor != nullptr) SDL_FreeCursor(s_->cursor);
    s_->cursor = made;
}

void TbxSdlHost::setTitle(const char* title) {
    if (s_->window != nullptr) SDL_SetWindowTitle(s_->window, title != nullptr ? title : "");
}

std::string TbxSdlHost::clipboardText() {
    if (!s_->video) return {};
    char* text = SDL_GetClipboardText();
    std::string out = text != nullptr ? text : "";
    SDL_free(text);
    return out;
}

void TbxSdlHost::setClipboardText(const std::string& utf8) {
    if (s_->video) SDL_SetClipboardText(utf8.c_str());
}

namespace {

bool startAudio(bool& started) {
    // A failed start leaves the flag false, so the next sound tries again; after a success SDL is
    // not started twice.
    if (!started) started = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    return started;
}

}  // namespace

void TbxSdlHost::playSound(const std::string& path, bool loop) {
    State& s = *s_;
    // The old sound stops before anything can fail, so an empty path or an unreadable file leaves
    // silence. If looping were kept, the next wait would queue the old sound again.
    s.looping.clear();
    if (s.soundDevice != 0) SDL_ClearQueuedAudio(s.soundDevice);
    if (path.empty() || !startAudio(s.audio)) return;
    SDL_AudioSpec spec{};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV(path.c_str(), &spec, &samples, &length) == nullptr) return;
    const bool sameFormat = s.soundDevice != 0 && spec.freq == s.soundSpec.freq && spec.format == s.soundSpec.format &&
                            spec.channels == s.soundSpec.channels;
    if (!sameFormat) {
        if (s.soundDevice != 0) SDL_CloseAudioDevice(s.soundDevice);
        // Without a callback the device plays what SDL_QueueAudio gives it. Passing 0 for allowed
        // changes makes SDL accept the file's own format, so the samples need no conversion here.
        spec.callback = nullptr;
        s.soundDevice = SDL_OpenAudioDevice(nullptr, 0, &spec, &s.soundSpec, 0);
    }
    if (s.soundDevice != 0) {
        // SDL copies the queued samples, so the WAV buffer can be freed below; a loop needs its
        // own copy for later refills.
        SDL_QueueAudio(s.soundDevice, samples, length);
        if (loop) s.looping.assign(samples, samples + length);
        SDL_PauseAudioDevice(s.soundDevice, 0);
    }
    SDL_FreeWAV(samples);
}

void TbxSdlHost::keepSoundGoing() {
    State& s = *s_;
    if (s.looping.empty() || s.soundDevice == 0) return;
    // Refills once less than a full pass is queued: a sound of 1000 bytes with 999 left grows to
    // 1999. The next wait has to come before the queue runs dry, or the loop falls silent until
    // then.
    if (SDL_GetQueuedAudioSize(s.soundDevice) < s.looping.size())
        SDL_QueueAudio(s.soundDevice, s.looping.data(), static_cast<Uint32>(s.looping.size()));
}

void TbxSdlHost::beep() {
    State& s = *s_;
    if (!startAudio(s.audio)) return;
    constexpr int kRate = 22050;
    if (s.beepDevice == 0) {
        SDL_AudioSpec want{};
        want.freq = kRate;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 512;
        s.beepDevice = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (s.beepDevice == 0) return;
        SDL_PauseAudioDevice(s.beepDevice, 0);
    }
    // A tenth of a second of a soft 880 Hz square wave.
    std::vector<int16_t> tone(kRate / 10);
    // The quotient counts half periods of about 12.5 samples: i = 12 gives 21120 / 22050 = 0 and a
    // high level, i = 13 gives 22880 / 22050 = 1 and a low one.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i * 880 * 2 / kRate) % 2 == 0 ? 3000 : -3000;
    // A beep during another one restarts the tone, so quick beeps do not pile up in the queue.
    SDL_ClearQueuedAudio(s.beepDevice);
    SDL_QueueAudio(s.beepDevice, tone.data(), static_cast<Uint32>(tone.size() * sizeof(int16_t)));
}
