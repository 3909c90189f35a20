#include "platform/interaction/tbxevents.h"

#include <deque>

#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/interaction/tbxinstance.h"
#include "platform/drawing/tbxregion.h"
#include "platform/interaction/tbxscrap.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxwindows.h"

namespace {

struct EventState {
    std::deque<TbxEvent> queue;
    std::deque<std::string> hostTexts;
    TbxPoint16 mouse{0, 0};
    bool buttonDown = false;
    uint16_t keyModifiers = 0;  // the kTbx...Key bits of the latest input
    uint32_t doubleClickTime = kTbxDefaultDoubleClickTime;
    uint32_t callbackIds[3] = {0, 0, 0};
    uint32_t clipboardChanges = 0;
    bool hostQuit = false;            // a Quit came: nobody is there to answer any more
    TbxInstance* instance = nullptr;  // the caller's; hand-overs are taken from it
};

// Layer-wide: the event queue and the mouse.
EventState& state() {
    static EventState s;
    return s;
}

constexpr size_t kQueueLimit = 4096;  // a program that never takes events loses the oldest
constexpr size_t kQueueRoomToDrain = kQueueLimit / 2;  // a piece of typed text makes many events

uint16_t modifiersNow() {
    const EventState& s = state();
    return static_cast<uint16_t>((s.keyModifiers & ~kTbxButtonUp & ~kTbxActiveFlag) | (s.buttonDown ? 0 : kTbxButtonUp));
}

TbxEvent makeEvent(uint16_t what, uint32_t message) {
    return TbxEvent{what, message, tbxHost().ticks(), state().mouse, modifiersNow()};
}

void enqueue(const TbxEvent& event) {
    EventState& s = state();
    if (s.queue.size() >= kQueueLimit) s.queue.pop_front();
    s.queue.push_back(event);
}

void postCallback(TbxHostCallback kind, const std::string* text) {
    EventState& s = state();
    const uint32_t id = s.callbackIds[static_cast<int>(kind)];
    if (id == 0) return;
    if (text != nullptr) s.hostTexts.push_back(*text);
    enqueue(makeEvent(kTbxCallbackEvent, id));
}

bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The Windows editing accelerators as the command keys they stand for (0: not one).
uint8_t acceleratorAlias(const TbxHostInput& in) {
    const uint16_t mods = in.modifiers & (kTbxCommandKey | kTbxShiftKey | kTbxOptionKey | kTbxControlKey);
    if (mods == kTbxShiftKey && in.charCode == kTbxDeleteChar) return 'x';
    if (mods == kTbxCommandKey && in.charCode == 0 && in.keyCode == kTbxInsertKeyCode) return 'c';
    if (mods == kTbxShiftKey && in.charCode == 0 && in.keyCode == kTbxInsertKeyCode) return 'v';
    if (mods == kTbxOptionKey && in.charCode == kTbxBackspaceChar) return 'z';
    return 0;
}

void translate(const TbxHostInput& in) {
    EventState& s = state();
    switch (in.kind) {
    case TbxHostInputKind::MouseDown:
        s.mouse = in.where;
        s.keyModifiers = in.modifiers;
        s.buttonDown = true;
        enqueue(makeEvent(kTbxMouseDown, 0));
        break;
    case TbxHostInputKind::MouseUp:
        s.mouse = in.where;
        s.keyModifiers = in.modifiers;
        s.buttonDown = false;
        enqueue(makeEvent(kTbxMouseUp, 0));
        break;
    case TbxHostInputKind::MouseMoved:
        s.mouse = in.where;
        break;
    case TbxHostInputKind::KeyDown:
    case TbxHostInputKind::KeyUp: {
        s.keyModifiers = in.modifiers;
        uint8_t first = in.charCode;
        uint8_t second = in.baseChar != 0 ? in.baseChar : in.charCode;
        uint16_t mods = modifiersNow();
        if (const uint8_t alias = acceleratorAlias(in)) {
            first = second = alias;
            mods = static_cast<uint16_t>((mods & ~(kTbxShiftKey | kTbxOptionKey)) | kTbxCommandKey);
        } else if ((mods & kTbxCommandKey) != 0 && isLetter(second)) {
            second = static_cast<uint8_t>(second | 0x20);
        }
        if (first == 0 && in.keyCode == 0) break;
        uint32_t message = first | (uint32_t{in.keyCode} << 8);
        if ((mods & kTbxCommandKey) != 0) message |= uint32_t{second} << 16;
        const uint16_t what = in.kind == TbxHostInputKind::KeyUp ? kTbxKeyUp : in.repeat ? kTbxAutoKey : kTbxKeyDown;
        TbxEvent event = makeEvent(what, message);
        event.modifiers = mods;
        enqueue(event);
        break;
    }
    case TbxHostInputKind::Text:
        // Typed text that came without key presses: one key-down event for each character of the
        // Roman set (the text's UTF-8 is taken as Latin-1 where it is one byte).
        for (size_t i = 0; i < in.text.size(); ++i) {
            const uint8_t c = static_cast<uint8_t>(in.text[i]);
            if (c < 0x80) enqueue(makeEvent(kTbxKeyDown, c));
        }
        break;
    case TbxHostInputKind::FocusLost:
        enqueue(makeEvent(kTbxOSEvent, kTbxSuspendResumeMessage));
        break;
    case TbxHostInputKind::FocusGained:
        enqueue(makeEvent(kTbxOSEvent, kTbxSuspendResumeMessage | 1));
        break;
    case TbxHostInputKind::Quit:
        s.hostQuit = true;
        s.buttonDown = false;
        postCallback(TbxHostCallback::CloseRequest, nullptr);
        break;
    case TbxHostInputKind::CloseRequested:
        postCallback(TbxHostCallback::CloseRequest, nullptr);
        break;
    case TbxHostInputKind::FileDropped:
        postCallback(TbxHostCallback::FileDropped, &in.text);
        break;
    case TbxHostInputKind::HandOver:
        postCallback(TbxHostCallback::HandOver, &in.text);
        break;
    case TbxHostInputKind::ClipboardChanged:
        ++s.clipboardChanges;
        TbxScrapHostChanged();
        break;
    }
}

bool pressQueued() {
    for (const TbxEvent& e : state().queue)
        if (e.what == kTbxMouseDown) return true;
    return false;
}

// Takes every piece of input the host has now, up to a press: what follows a press belongs to
// whatever tracks it (TbxMouseStillDown reads it piece by piece). While a press waits in the
// queue nothing more is read, so that the mouse is where the press was when it is taken.
void drainHost() {
    if (TbxInstance* instance = state().instance) {
        std::vector<TbxHostInput> handOvers;
        tbxInstancePoll(*instance, handOvers);
        for (const TbxHostInput& handOver : handOvers) translate(handOver);
    }
    if (pressQueued()) return;
    // Input the queue has no room for stays with the host until it has: a script's typing or a
    // burst of input is taken as the program takes events, not dropped from the queue's front.
    TbxHostInput in;
    for (int guard = 0; guard < 10000 && state().queue.size() < kQueueRoomToDrain && tbxHost().wait(in, 0); ++guard) {
        translate(in);
        if (in.kind == TbxHostInputKind::MouseDown) break;
    }
}

// How long one wait of the host may last when the caller would wait `ticks`: no longer than the
// instance's poll interval while one is watched.
uint32_t waitSlice(uint32_t ticks) {
    return state().instance != nullptr && ticks > kTbxInstancePollTicks ? kTbxInstancePollTicks : ticks;
}

bool inMask(uint16_t mask, uint16_t what) { return what < 16 && (mask & (1u << what)) != 0; }

// The next event by the order above; removed from where it was when take is set.
bool findEvent(uint16_t mask, TbxEvent& event, bool take, TbxRegion mouseRegion) {
    if (inMask(mask, kTbxActivateEvent) && tbxWindowsActivateEvent(event, take)) return true;
    EventState& s = state();
    for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
        if (!inMask(mask, it->what)) continue;
        event = *it;
        if (take) s.queue.erase(it);
        return true;
    }
    if (inMask(mask, kTbxUpdateEvent) && tbxWindowsUpdateEvent(event)) return true;
    if (mouseRegion != 0 && inMask(mask, kTbxOSEvent) && !TbxPointInRegion(s.mouse, mouseRegion)) {
        event = makeEvent(kTbxOSEvent, kTbxMouseMovedMessage);
        return true;
    }
    return false;
}

}  // namespace

bool TbxNextEventWithSleep(uint16_t mask, TbxEvent* event, uint32_t sleep, TbxRegion mouseRegion) {
    TbxEvent found{};
    TbxScreenPresent();
    drainHost();
    const uint32_t start = tbxHost().ticks();
    for (;;) {
        if (findEvent(mask, found, true, mouseRegion)) {
            if (event != nullptr) *event = found;
            return true;
        }
        const uint32_t elapsed = tbxHost().ticks() - start;
        if (elapsed >= sleep && sleep > 0) break;
        TbxHostInput in;
        const uint32_t left = sleep - (elapsed < sleep ? elapsed : sleep);
        const uint32_t slice = waitSlice(left);
        const uint32_t before = tbxHost().ticks();
        if (!tbxHost().wait(in, slice)) {
            // A wait cut short for the instance's sake: look at it, then wait on (unless the
            // clock stands still, which would make this spin).
            if (slice < left && tbxHost().ticks() != before) {
                drainHost();
                continue;
            }
            break;
        }
        translate(in);
        drainHost();
    }
    if (event != nullptr) *event = makeEvent(kTbxNullEvent, 0);
    return false;
}

bool TbxEventPeek(uint16_t mask, TbxEvent* event) {
    TbxScreenPresent();
    drainHost();
    TbxEvent found{};
    const bool any = findEvent(mask, found, false, 0);
    if (!any) found = makeEvent(kTbxNullEvent, 0);
    if (event != nullptr) *event = found;
    return any;
}

void TbxEventsFlush(uint16_t mask, uint16_t stopMask) {
    drainHost();
    auto& queue = state().queue;
    for (auto it = queue.begin(); it != queue.end();) {
        if (inMask(stopMask, it->what)) break;
        it = inMask(mask, it->what) ? queue.erase(it) : it + 1;
    }
}

void TbxEventPost(uint16_t what, uint32_t message) { enqueue(makeEvent(what, message)); }

void tbxEventPostAt(uint16_t what, uint32_t message, TbxPoint16 where) {
    TbxEvent event = makeEvent(what, message);
    event.where = where;
    enqueue(event);
}

int32_t TbxEventQueueLength() { return static_cast<int32_t>(state().queue.size()); }

bool TbxMouseButtonDown() {
    TbxScreenPresent();
    // While the button is held a tracking loop is polling: it waits at most one tick for the
    // next piece of input, so that it neither spins nor misses a sample.
    TbxHostInput in;
    if (!state().hostQuit && tbxHost().wait(in, state().buttonDown ? 1 : 0)) translate(in);
    return state().buttonDown;
}

bool TbxHostHasQuit() { return state().hostQuit; }

bool TbxMouseStillDown() { return TbxMouseButtonDown(); }

void tbxEventsEndTracking() {
    auto& queue = state().queue;
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->what == kTbxMouseDown) return;  // a later click: the release was taken already
        if (it->what != kTbxMouseUp) continue;
        queue.erase(it);
        return;
    }
}

void TbxPointScreenToPort(TbxPoint16* point) {
    if (point == nullptr) return;
    if (const TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent()); r != nullptr && r->bits.baseAddr != nullptr) {
        point->h = static_cast<int16_t>(point->h + r->bits.bounds.left);
        point->v = static_cast<int16_t>(point->v + r->bits.bounds.top);
    }
}

void TbxPointPortToScreen(TbxPoint16* point) {
    if (point == nullptr) return;
    if (const TbxPortRecord* r = TbxPortRecordOf(TbxPortGetCurrent()); r != nullptr && r->bits.baseAddr != nullptr) {
        point->h = static_cast<int16_t>(point->h - r->bits.bounds.left);
        point->v = static_cast<int16_t>(point->v - r->bits.bounds.top);
    }
}

void TbxMouseGetLocal(TbxPoint16* point) {
    if (point == nullptr) return;
    *point = state().mouse;
    TbxPointScreenToPort(point);
}

TbxPoint16 TbxMouseGetGlobal() { return state().mouse; }

uint16_t TbxModifiersNow() { return modifiersNow(); }

uint32_t TbxTicksSinceStart() { return tbxHost().ticks(); }

void TbxWaitTicks(uint32_t ticks, uint32_t* finalTicks) {
    TbxScreenPresent();
    const uint32_t start = tbxHost().ticks();
    for (;;) {
        const uint32_t now = tbxHost().ticks();
        if (now - start >= ticks) break;
        TbxHostInput in;
        if (tbxHost().wait(in, ticks - (now - start))) {
            translate(in);
        } else if (tbxHost().ticks() == now) {
            break;  // a clock that stands still
        }
    }
    if (finalTicks != nullptr) *finalTicks = tbxHost().ticks();
}

uint32_t TbxDoubleClickTime() { return state().doubleClickTime; }
void TbxSetDoubleClickTime(uint32_t ticks) { state().doubleClickTime = ticks; }
uint32_t TbxCaretTime() { return kTbxDefaultCaretTime; }

void TbxEventSetHostCallback(TbxHostCallback kind, uint32_t id) { state().callbackIds[static_cast<int>(kind)] = id; }

std::string TbxTakeHostText() {
    auto& texts = state().hostTexts;
    if (texts.empty()) return {};
    std::string text = std::move(texts.front());
    texts.pop_front();
    return text;
}

uint32_t TbxHostClipboardChangeCount() { return state().clipboardChanges; }

void TbxEventsWatchInstance(TbxInstance* instance) { state().instance = instance; }

void TbxEventsReset() { state() = EventState{}; }
