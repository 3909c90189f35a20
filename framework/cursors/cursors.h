// Cursors, keyboard services and help balloons of the views, tools and the application.
//
// MCursor objects are found by name (a named 'CURS' resource) and kept for the run in one
// registry from interned names to cursors; the registry's references keep them alive. The
// keyboard functions read the application's current key event, search the menus for a command
// key and label character codes. Help balloons are shown from a string list without showing the
// same one twice in a row.
//
// The application object's current event and foreground state, and the help-balloon service,
// are reached through seams (ApplicationEvents, HelpBalloonService) whose stand-ins answer "no
// event", "in the foreground" and "no balloons", as this platform has none.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "runtime/core/object.h"

// ---- Cursors ----

inline constexpr int16_t kCursorFromData = -1;

// The registry, made on first use (initMCursorClass or the first MCursor::Named) and never freed.
ObjRef cursorRegistry();

// ---- The application's event state ----

inline constexpr uint16_t kKeyDownEvent = 3;
inline constexpr uint16_t kAutoKeyEvent = 5;
inline constexpr uint16_t kCommandKeyModifier = 0x0100;
inline constexpr uint16_t kShiftKeyModifier = 0x0200;

struct ApplicationEvents {
    // MApp::GetCurrentEvent: the event being handled; false when there is none.
    bool (*currentEvent)(TbxEvent* out);
    // MApp::IsActive: whether the application is in the foreground.
    bool (*isActive)();
};
ApplicationEvents& applicationEvents();

// ---- Keyboard ----

// True when the current event is a key-down or auto-key event whose character (message bits 0
// to 7) or second character (bits 16 to 23) equals the character.
bool isCurrentKeyChar(int32_t ignored, uint8_t character);
// For a key-down or auto-key event: the character and, with the command key held, the second
// character (else 0); true. False for any other event, the outputs untouched.
bool keyEventChars(const TbxEvent& event, uint8_t* first, uint8_t* second);
// The first enabled item of menus 1 to 98 whose command key is the event's character (letters
// folded down without shift, up with it, and '`' to '~' with it): (menu id << 16) | item, its
// menu's title highlighted; 0 when none.
int32_t findCommandKeyItem(const TbxEvent& event);
// A short label of a byte value: "C-@", "C-m", control codes "C-" and a letter, the character
// itself for 32 to 128 (127 an empty text), "0" and three digits above; "**" for a negative
// code (an unmapped one). The buffer takes 8 bytes.
void formatCodeLabel(int32_t code, char* text);

// The outline view's key letters: five pairs, lower case then upper case, one pair a layer.
inline constexpr int32_t kOutlineKeyLetterCount = 10;
const char* outlineViewKeyLetters();

// ---- Help balloons ----

// A help message of kind 3: a string of a string list.
struct HelpMessage {
    int16_t kind;
    int16_t listId;
    int16_t index;
};

struct HelpBalloonService {
    bool (*showing)();
    // 0 when shown.
    int16_t (*show)(const HelpMessage& message, TbxPoint16 tip);
    bool (*remove)();
};
HelpBalloonService& helpBalloonService();

// Shows string index of list listId with its tip at point (view coordinates, 16.16) or, when
// null, at the mouse; nothing when that balloon is showing already.
void showHelpBalloon(const FixedPoint* point, int16_t listId, int16_t index);
// In the foreground, with balloons available: removes the balloon and answers the result.
bool removeHelpBalloon();
// The message last shown, (list id << 16) | index; 0 before any.
int32_t lastHelpBalloon();
