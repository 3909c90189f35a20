// The program's interactive run over the toolbox layer: the screen opened on a host, the menu
// bar from the program's 'MENU' resources, one document window (its content, for now, a plain
// text field that takes the keys) and the event loop that serves them: menus by mouse and by
// command key, window dragging, growing, zooming and closing, update and activate events, the
// host's close requests, dropped files and a second start's hand-over.
//
// A session script drives the same run without a person (the headless host, and the SDL2 host
// through xdotool in the X server test). One command a line, '#' starts a comment:
//   press H V / move H V / release H V     the mouse button and pointer, screen pixels
//   click H V                              a press and release
//   drag H V H V ...                       a press at the first point, moves, a release at the last
//   type TEXT                              the rest of the line, typed key by key
//   key CHORD                              ctrl+q, shift+tab, return, left, ... ("+"-separated)
//   wait TICKS                             nothing happens for that long
//   shot FILE                              the screen as shown then, as a PNG file
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/tbxhost.h"

class TbxHeadlessHost;

struct SessionOptions {
    int16_t width = 1280;
    int16_t height = 800;
    std::string title = "fontdesk";
};

// Runs the loop on host until the person quits or closes the host window, or, for a scripted run
// (scriptLeft given), once the script is used up (scriptLeft answers false) and nothing is left to
// do. 0, or 1 when the screen could not be opened.
int runSession(TbxHost& host, const SessionOptions& options, const std::function<bool()>& scriptLeft);

// One command of a session script.
struct SessionStep {
    enum class Kind : uint8_t { Press, Move, Release, Click, Drag, Type, Key, Wait, Shot } kind = Kind::Wait;
    std::vector<TbxPoint16> points;
    std::string text;       // typed text, the chord, the file
    uint16_t modifiers = 0; // a chord's kTbx...Key bits
    uint8_t charCode = 0;   // a chord's key: its character
    uint8_t keyCode = 0;    // and key number
    uint32_t ticks = 0;
};
// Reads a script; false with the line and reason of the first command that cannot be read.
bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps, std::string& why);
// Puts the steps into the headless host's script; a shot calls shot with its file (by default the
// screen is written there as a PNG file).
void queueSessionScript(const std::vector<SessionStep>& steps, TbxHeadlessHost& host,
                        const std::function<void(const std::string& file)>& shot = {});
