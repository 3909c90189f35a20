/*
 * Runs an event loop over one window with a text field, and turns a session script into input for
 * the headless host. runSession installs the host, opens a Session and repeats pass until it
 * answers false; pass takes one event and hands it to mouseDown, command or update, which share
 * window_ and text_. For a scripted run, parseSessionScript makes steps out of the text and
 * queueSessionScript puts them on the host. Queueing comes before runSession, since the loop ends
 * at the first idle pass on which scriptLeft answers false.
 */
#include "app/session.h"

#include <cstring>
#include <sstream>

#include "platform/hosts/headless.h"
#include "platform/interaction/tbxdialogs.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxmenus.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxtextedit.h"
#include "platform/interaction/tbxwindows.h"

namespace {

// The program's menus, in the order of the bar, and the items it serves.
constexpr int16_t kFileMenu = 128, kEditMenu = 129;
// The values are item numbers as they arrive in the low word of a menu choice, so they must agree
// with the order of the items in the menu resource.
enum FileItem : int16_t { kOpenItem = 1, kCloseItem = 2, kQuitItem = 4 };
enum EditItem : int16_t { kUndoItem = 1, kCutItem = 3, kCopyItem = 4, kPasteItem = 5, kClearItem = 6 };

// The ids the host's requests arrive under as callback events.
enum HostRequest : uint32_t { kCloseRequest = 1, kDroppedFile = 2, kHandOver = 3 };

constexpr uint32_t kSleepTicks = 10;  // the loop sleeps rather than spins

// Owns the window and its text field. The loop goes on after the window is closed, so handlers
// test text_ before they use it, and the menus still work without a document.
class Session {
public:
    explicit Session(const SessionOptions& options) : options_(options) {}
    ~Session();
    bool open();
    // One pass: false when the run is over.
    bool pass(const std::function<bool()>& scriptLeft);

private:
    void openWindow();
    void closeWindow();
    void command(int32_t choice);
    void mouseDown(const TbxEvent& e);
    void update(TbxWindow window);
    TbxRect16 contentRect() const;

    SessionOptions options_;
    // 0 while no window is open.
    TbxWindow window_ = 0;
    // Belongs to window_: made after it, disposed before it, and null whenever no text can be
    // edited.
    TbxTextEdit text_ = nullptr;
    // Set by the Quit item and by the host's close request; pass reads it at its end, so the event
    // in hand is finished first.
    bool quit_ = false;
};

Session::~Session() { closeWindow(); }

// Only a screen that does not open makes this fail. A menu missing from the resources is left out
// of the bar, and a window that cannot be made leaves the session running without one.
bool Session::open() {
    if (!TbxScreenOpen(options_.width, options_.height, options_.title.c_str())) return false;
    for (const int16_t id : {kFileMenu, kEditMenu})
        if (const TbxMenu menu = TbxMenuFromResource(id); menu != 0) TbxMenuInsert(menu, 0);
    TbxMenuBarDraw();
    // The second argument comes back as the message of a kTbxCallbackEvent, which is how pass
    // tells the three requests apart.
    TbxEventSetHostCallback(TbxHostCallback::CloseRequest, kCloseRequest);
    TbxEventSetHostCallback(TbxHostCallback::FileDropped, kDroppedFile);
    TbxEventSetHostCallback(TbxHostCallback::HandOver, kHandOver);
    openWindow();
    return true;
}

void Session::openWindow() {
    // A length byte and then the characters: 8 for the eight letters of "Untitled". A new title
    // needs its count changed with it.
    const uint8_t title[] = {8, 'U', 'n', 't', 'i', 't', 'l', 'e', 'd'};
    // The rectangle is top, left, bottom, right: 300 pixels high and 560 - 60 = 500 wide.
    window_ = TbxWindowCreate(TbxRect16{80, 60, 380, 560}, title, true, kTbxDocumentKind, -1, true, 0);
    if (window_ == 0) return;
    TbxPortSetCurrent(window_);
    const TbxRect16 r = contentRect();
    text_ = TbxTextEditCreate(r, r);
}

// Called by the Close item, the close box and the destructor. Resetting both fields makes a second
// call do nothing; the text goes first because it lies in the window.
void Session::closeWindow() {
    if (text_ != nullptr) TbxTextEditDispose(text_);
    text_ = nullptr;
    if (window_ != 0) TbxWindowDispose(window_);
    window_ = 0;
}

// The port's rectangle drawn in by 8 pixels on each side: 0, 0, 300, 500 becomes 8, 8, 292, 492.
// Callers make sure window_ is open, as without a port the result is turned inside out (8, 8, -8,
// -8).
TbxRect16 Session::contentRect() const {
    const TbxPortRecord* port = TbxPortRecordOf(window_);
    TbxRect16 r = port != nullptr ? port->portRect : TbxRect16{0, 0, 0, 0};
    r.top = static_cast<int16_t>(r.top + 8);
    r.left = static_cast<int16_t>(r.left + 8);
    r.bottom = static_cast<int16_t>(r.bottom - 8);
    r.right = static_cast<int16_t>(r.right - 8);
    return r;
}

// The menu id is in the high word and the item in the low one: 0x00800004 is menu 128, item 4,
// Quit. A choice of 0 matches no menu and only clears the highlighted title.
void Session::command(int32_t choice) {
    const int16_t menu = static_cast<int16_t>(choice >> 16), item = static_cast<int16_t>(choice & 0xFFFF);
    if (menu == kFileMenu) {
        if (item == kOpenItem) {
            // The dialog runs without this loop, which sees its window's deactivate only once
            // the dialog is answered: the text stops showing its caret before the dialog comes.
            if (text_ != nullptr && TbxWindowFront() == window_) {
                TbxPortSetCurrent(window_);
                TbxTextEditDeactivate(text_);
            }
            TbxFileReply reply{};
            TbxAskOpenFile(TbxPoint16{80, 80}, nullptr, nullptr, -1, nullptr, &reply);
        } else if (item == kCloseItem) {
            closeWindow();
        } else if (item == kQuitItem) {
            quit_ = true;
        }
    } else if (menu == kEditMenu && text_ != nullptr) {
        TbxPortSetCurrent(window_);
        if (item == kCutItem) TbxTextEditCut(text_);
        if (item == kCopyItem) TbxTextEditCopy(text_);
        // The export follows the cut or copy so that it passes on what they have just taken. Paste
        // goes the other way: it runs only when the import answers 0, and otherwise the text stays
        // as it was.
        if (item == kCutItem || item == kCopyItem) TbxTextEditExportScrap();
        if (item == kPasteItem && TbxTextEditImportScrap() == 0) TbxTextEditPaste(text_);
        if (item == kClearItem) TbxTextEditDelete(text_);
    }
    // Reached by every choice, from the mouse or a command key, so no title stays highlighted
    // after its command.
    TbxMenuHiliteTitle(0);
}

void Session::mouseDown(const TbxEvent& e) {
    TbxWindow window = 0;
    const int16_t part = TbxWindowFindAtPoint(e.where, &window);
    const TbxRect16 screen = TbxScreenBounds();
    switch (part) {
    case kTbxInMenuBar:
        command(TbxMenuBarTrack(e.where));
        break;
    case kTbxInDrag: {
        // Keeps the drag 4 pixels inside the screen and below the menu bar: on a 1280x800 screen
        // the right limit is 1276 and the bottom one 796.
        const TbxRect16 bounds{static_cast<int16_t>(TbxMenuBarHeight() + 4), 4, static_cast<int16_t>(screen.bottom - 4),
                               static_cast<int16_t>(screen.right - 4)};
        TbxWindowDrag(window, e.where, bounds);
        break;
    }
    case kTbxInGrow: {
        // The rectangle holds size limits, not a place: at least 80 high and 120 wide, at most the
        // screen. The answer has the height in its high word and the width in its low word; 0
        // means the size did not change.
        const int32_t size = TbxWindowTrackGrow(window, e.where, TbxRect16{80, 120, screen.bottom, screen.right});
        if (size != 0) {
            TbxWindowResize(window, static_cast<int16_t>(size & 0xFFFF), static_cast<int16_t>(size >> 16), true);
            if (window == window_ && text_ != nullptr) {
                // Both rectangles change together, and the lines are worked out again because
                // their breaks depend on the width. The whole port is then invalidated, so the
                // next update redraws the text in its new layout.
                text_->destRect = text_->viewRect = contentRect();
                TbxTextEditRecalcLines(text_);
                TbxPortSetCurrent(window_);
                TbxWindowInvalidateRect(TbxPortRecordOf(window_)->portRect);
            }
        }
        break;
    }
    case kTbxInGoAway:
        if (TbxWindowTrackCloseBox(window, e.where) && window == window_) closeWindow();
        break;
    case kTbxInZoomIn:
    case kTbxInZoomOut:
        if (TbxWindowTrackZoomBox(window, e.where, part)) TbxWindowZoom(window, part, false);
        break;
    case kTbxInContent:
        // A click in a window behind only brings it forward; it does not also move the caret.
        if (window != TbxWindowFront()) {
            TbxWindowSelect(window);
        } else if (window == window_ && text_ != nullptr) {
            TbxPortSetCurrent(window_);
            // e.where is in screen pixels. The conversion takes no window and goes by the current
            // port, so the port has to be set first.
            TbxPoint16 local = e.where;
            TbxPointScreenToPort(&local);
            TbxTextEditClick(local, (e.modifiers & kTbxShiftKey) != 0, text_);
        }
        break;
    default:
        break;
    }
}

// The window may be another than the document's; then it is only erased. Begin and End must stay
// paired, so nothing returns between them.
void Session::update(TbxWindow window) {
    TbxWindowUpdateBegin(window);
    TbxPortSetCurrent(window);
    if (const TbxPortRecord* port = TbxPortRecordOf(window); port != nullptr) TbxRectErase(port->portRect);
    if (window == window_ && text_ != nullptr) TbxTextEditUpdate(TbxPortRecordOf(window)->portRect, text_);
    TbxWindowUpdateEnd(window);
}

bool Session::pass(const std::function<bool()>& scriptLeft) {
    TbxEvent e{};
    // No event came: the caret gets its idle time, and only here is the end of the script looked
    // for, so events already waiting are served before the run ends. A scripted run sleeps one
    // tick instead of ten to notice that end soon.
    if (!TbxNextEventWithSleep(kTbxEveryEvent, &e, scriptLeft ? 1 : kSleepTicks, 0)) {
        if (text_ != nullptr) TbxTextEditIdle(text_);
        return !quit_ && (!scriptLeft || scriptLeft());
    }
    switch (e.what) {
    case kTbxMouseDown:
        mouseDown(e);
        break;
    case kTbxKeyDown:
    case kTbxAutoKey: {
        const uint8_t character = static_cast<uint8_t>(e.message & 0xFF);
        if ((e.modifiers & kTbxCommandKey) != 0) {
            // Repeats of a held command key are dropped, so holding the paste key pastes once. The
            // menu lookup takes bits 16 to 23 of the message, not the character in the low byte.
            if (e.what == kTbxKeyDown) command(TbxMenuForCommandKey(static_cast<uint8_t>(e.message >> 16)));
        } else if (text_ != nullptr && TbxWindowFront() == window_) {
            // The current port may be another window's, as update sets it to whichever window it
            // redraws.
            TbxPortSetCurrent(window_);
            TbxTextEditKey(character, text_);
        }
        break;
    }
    case kTbxUpdateEvent:
        update(static_cast<TbxWindow>(e.message));
        break;
    case kTbxActivateEvent:
        if (static_cast<TbxWindow>(e.message) == window_ && text_ != nullptr) {
            TbxPortSetCurrent(window_);
            if ((e.modifiers & kTbxActiveFlag) != 0) TbxTextEditActivate(text_);
            else TbxTextEditDeactivate(text_);
        }
        break;
    case kTbxCallbackEvent:
        if (e.message == kCloseRequest) quit_ = true;
        // Dropped files and hand-overs name documents; until document windows exist they are
        // taken and let go.
        if (e.message == kDroppedFile || e.message == kHandOver) TbxTakeHostText();
        break;
    default:
        break;
    }
    return !quit_;
}

}  // namespace

// The host is still installed on return; the caller takes it out with TbxHostInstall(nullptr)
// before the host goes away.
int runSession(TbxHost& host, const SessionOptions& options, const std::function<bool()>& scriptLeft) {
    TbxHostInstall(&host);
    int result = 0;
    {
        // The inner block ends the session, and with it the text and window, before the menus are
        // cleared and the screen is presented for the last time.
        Session session(options);
        if (session.open()) {
            while (session.pass(scriptLeft)) {
            }
        } else {
            result = 1;
        }
    }
    TbxMenuClearAll();
    TbxScreenPresent();
    return result;
}

// ---- Scripts ----

namespace {

struct NamedKey {
    const char* name;
    uint8_t charCode, keyCode;
};
// Names match exactly, in lower case. "insert" has no character, only a key number; "space" needs
// a name because parseChord refuses a blank as a single character.
constexpr NamedKey kNamedKeys[] = {
    {"return", kTbxReturnChar, 0x24},     {"enter", kTbxEnterChar, 0x4C},       {"tab", kTbxTabChar, 0x30},
    {"escape", kTbxEscapeChar, 0x35},     {"backspace", kTbxBackspaceChar, 0x33}, {"delete", kTbxDeleteChar, 0x75},
    {"home", kTbxHomeChar, 0x73},         {"end", kTbxEndChar, 0x77},           {"pageup", kTbxPageUpChar, 0x74},
    {"pagedown", kTbxPageDownChar, 0x79}, {"left", kTbxLeftArrowChar, 0x7B},    {"right", kTbxRightArrowChar, 0x7C},
    {"up", kTbxUpArrowChar, 0x7E},        {"down", kTbxDownArrowChar, 0x7D},    {"insert", 0, kTbxInsertKeyCode},
    {"space", ' ', 0x31},
};

// Every part but the last must be a modifier: "ctrl+shift+a" sets the command and shift bits and
// the character 97. As '+' separates the parts, it cannot be the key itself; a type line can send
// it.
bool parseChord(const std::string& chord, SessionStep& step) {
    std::stringstream in(chord);
    std::string part;
    std::vector<std::string> parts;
    while (std::getline(in, part, '+')) parts.push_back(part);
    if (parts.empty()) return false;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "ctrl") step.modifiers |= kTbxCommandKey;
        else if (parts[i] == "shift") step.modifiers |= kTbxShiftKey;
        else if (parts[i] == "alt") step.modifiers |= kTbxOptionKey;
        else if (parts[i] == "super") step.modifiers |= kTbxControlKey;
        else return false;
    }
    const std::string& key = parts.back();
    for (const NamedKey& named : kNamedKeys) {
        if (key != named.name) continue;
        step.charCode = named.charCode;
        step.keyCode = named.keyCode;
        return true;
    }
    // Other keys are one printing ASCII character, 33 to 126, and keep key number 0.
    if (key.size() != 1 || key[0] <= ' ' || key[0] >= 127) return false;
    step.charCode = static_cast<uint8_t>(key[0]);
    return true;
}

}  // namespace

// Clears steps first. On failure the steps read before the bad line remain in it, so the caller
// must go by the answer; an empty script is read as no steps.
bool parseSessionScript(const std::string& text, std::vector<SessionStep>& steps, std::string& why) {
    steps.clear();
    std::stringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A type line keeps its '#', which may be text to type: "type a#b" types all three
        // characters.
        if (const size_t hash = line.find('#'); hash != std::string::npos && line.compare(0, 4, "type") != 0)
            line.erase(hash);
        std::stringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        SessionStep step;
        const auto fail = [&](const char* reason) {
            why = "line " + std::to_string(number) + ": " + reason;
            return false;
        };
        // The script gives H before V while TbxPoint16 takes V first: "click 300 40" is stored as
        // {40, 300}. The limit of 32767 keeps the casts to 16 bits exact. A word that is no number
        // stops the reading short of the line's end, so "click 10 20 x" is refused.
        const auto points = [&](size_t least, size_t most) {
            int h = 0, v = 0;
            while (in >> h >> v) {
                if (h < 0 || v < 0 || h > 32767 || v > 32767) return false;
                step.points.push_back(TbxPoint16{static_cast<int16_t>(v), static_cast<int16_t>(h)});
            }
            return in.eof() && step.points.size() >= least && step.points.size() <= most;
        };
        using Kind = SessionStep::Kind;
        if (word == "press" || word == "move" || word == "release" || word == "click") {
            step.kind = word == "press" ? Kind::Press : word == "move" ? Kind::Move : word == "release" ? Kind::Release : Kind::Click;
            if (!points(1, 1)) return fail("wants one point: H V");
        } else if (word == "drag") {
            step.kind = Kind::Drag;
            if (!points(2, 4096)) return fail("wants two points or more");
        } else if (word == "type") {
            step.kind = Kind::Type;
            std::getline(in, step.text);
            // Takes away just the blank after the command; with two blanks, the second is typed.
            if (!step.text.empty() && step.text[0] == ' ') step.text.erase(0, 1);
            // Where char is signed, bytes above 127 are negative and fail the first test. Tabs and
            // carriage returns are refused too.
            for (const char c : step.text)
                if (c < ' ' || c >= 127) return fail("types printing ASCII characters only");
        } else if (word == "key") {
            step.kind = Kind::Key;
            in >> step.text;
            // A missing chord leaves the text empty, which parseChord refuses as well.
            if (!parseChord(step.text, step)) return fail("unknown key chord");
        } else if (word == "wait") {
            step.kind = Kind::Wait;
            long ticks = -1;
            if (!(in >> ticks) || ticks < 0 || ticks > 36000) return fail("wants a number of ticks (0 to 36000)");
            step.ticks = static_cast<uint32_t>(ticks);
        } else if (word == "shot") {
            step.kind = Kind::Shot;
            // The name ends at the first blank, so a file named in a script cannot contain one.
            if (!(in >> step.text)) return fail("wants a file");
        } else {
            return fail("unknown command");
        }
        steps.push_back(std::move(step));
    }
    return true;
}

// Steps must be as parseSessionScript leaves them: the mouse kinds use their points without
// checking that there are any.
void queueSessionScript(const std::vector<SessionStep>& steps, TbxHeadlessHost& host,
                        const std::function<void(const std::string& file)>& shot) {
    using Kind = SessionStep::Kind;
    uint32_t delay = 0;  // a wait holds back whatever comes next
    // Uses up the delay, so after a wait of 30 a click's press comes 30 ticks later and its
    // release directly after.
    const auto put = [&](TbxHostInputKind kind, TbxPoint16 where) {
        TbxHostInput in;
        in.kind = kind;
        in.where = where;
        host.queue(in, delay);
        delay = 0;
    };
    for (const SessionStep& step : steps) {
        switch (step.kind) {
        case Kind::Press: put(TbxHostInputKind::MouseDown, step.points[0]); break;
        case Kind::Move: put(TbxHostInputKind::MouseMoved, step.points[0]); break;
        case Kind::Release: put(TbxHostInputKind::MouseUp, step.points[0]); break;
        case Kind::Click:
            put(TbxHostInputKind::MouseDown, step.points[0]);
            put(TbxHostInputKind::MouseUp, step.points[0]);
            break;
        case Kind::Drag:
            put(TbxHostInputKind::MouseDown, step.points.front());
            // Each move comes a tick after the one before, and the release a tick after the last:
            // "drag 10 10 50 50 90 90" takes three ticks. A wait before the drag has already gone
            // to the press.
            for (size_t i = 1; i < step.points.size(); ++i) {
                delay = 1;
                put(TbxHostInputKind::MouseMoved, step.points[i]);
            }
            delay = 1;
            put(TbxHostInputKind::MouseUp, step.points.back());
            break;
        case Kind::Type:
            // type takes no delay, so a call that does nothing carries the wait ahead of the text;
            // Key does the same.
            if (delay > 0) host.call([] {}, delay);
            delay = 0;
            host.type(step.text);
            break;
        case Kind::Key: {
            if (delay > 0) host.call([] {}, delay);
            delay = 0;
            const bool letter = (step.charCode >= 'a' && step.charCode <= 'z');
            // Shift makes a letter a capital: shift+a sends 65, with the plain 97 as the last
            // argument. Other characters go as written, with 0 there.
            const uint8_t charCode =
                letter && (step.modifiers & kTbxShiftKey) != 0 ? static_cast<uint8_t>(step.charCode - 32) : step.charCode;
            host.key(charCode, step.modifiers, step.keyCode, charCode != step.charCode ? step.charCode : 0);
            break;
        }
        // Waits add up: 10 and then 20 hold the next input back by 30 ticks.
        case Kind::Wait: delay += step.ticks; break;
        case Kind::Shot: {
            // At least a tick after what came before, so that the layer has taken and answered it
            // (the layer polls without waiting until it has nothing left to do).
            const std::string file = step.text;
            // The call runs later, from the host's script, so it holds its own copies of the file
            // name and of shot. The cast to void gives both branches the same type.
            host.call([file, shot] { shot ? shot(file) : void(TbxScreenSavePNG(file.c_str())); }, delay > 0 ? delay : 1);
            delay = 0;
            break;
        }
        }
    }
}
