// Events of the toolbox layer: the event queue fed from the host's input, the mouse and the
// clock.
//
// Host input becomes events as it arrives: presses and releases (where = the global position of
// the press), keys (message: the character in bits 0-7, the key number in 8-15, and, with the
// command key held, the key's character without shift in 16-23; a repeat is an auto-key event),
// focus loss and gain (operating-system events, sub-kind 1 in bits 24-31, bit 0 set on resume),
// and the host's close requests, dropped files and hand-overs (callback events, kind 12, with the
// id the program gave for each; without an id they are dropped). The four Windows editing
// accelerators arrive as the command keys they stand for: Shift+Delete as command-X,
// Ctrl+Insert command-C, Shift+Insert command-V and Alt+Backspace command-Z.
//
// An event is taken in this order: an activate event the window list holds (a deactivate before
// the activate that follows it), then the queue's events in arrival order, then an update event
// for the frontmost window that needs one; with none of them and the mouse outside the given
// mouse region, a mouse-moved event (operating-system event 0xFA).
//
// Every call here that waits or polls first presents the screen.
#pragma once
#include <cstdint>
#include <string>

#include "platform/base/tbxhost.h"
#include "platform/base/tbxtypes.h"

struct TbxInstance;

inline constexpr uint32_t kTbxSuspendResumeMessage = 0x01000000u;  // bit 0: resume
inline constexpr uint32_t kTbxMouseMovedMessage = 0xFA000000u;
inline constexpr uint16_t kTbxMouseMovedMask = 0x8000;  // operating-system events

// Takes the next event of a kind in mask (bit 1 << what), waiting up to sleep ticks for one; the
// mouse region (screen coordinates, 0 for none) bounds where the mouse may go without a
// mouse-moved event. False with a null event (kind 0, the mouse's position and modifiers) when
// nothing came.
bool TbxNextEventWithSleep(uint16_t mask, TbxEvent* event, uint32_t sleep, TbxRegion mouseRegion);
// The next event of a kind in mask, left where it is (null event and false when there is none).
bool TbxEventPeek(uint16_t mask, TbxEvent* event);
// Removes the queued events of the kinds in mask, up to the first one of a kind in stopMask.
void TbxEventsFlush(uint16_t mask, uint16_t stopMask);
// Puts an event at the end of the queue (when = now, where and modifiers the current ones).
void TbxEventPost(uint16_t what, uint32_t message);
// The same with the event's place given (screen coordinates).
void tbxEventPostAt(uint16_t what, uint32_t message, TbxPoint16 where);
// Where a menu command posted by TbxMenuCommandPost is pressed: no person can press there.
inline constexpr TbxPoint16 kTbxPostedMenuPoint{-1, -1};
// The number of queued events (tests).
int32_t TbxEventQueueLength();

// Whether the host has quit (a Quit input came: its window is gone for good, or a scripted run's
// script is used up): nobody is there to answer. The Quit lets go of the button, so that tracking
// loops end (those that act on a release act on none then), and every modal run of the layer ends
// as cancelled; the close request it also posts is left for the program's own loop.
bool TbxHostHasQuit();
// The event kinds a modal run takes: the callback events (close requests, dropped files,
// hand-overs) stay queued for the program, which takes them when the run has ended.
inline constexpr uint16_t kTbxModalEvents = kTbxEveryEvent & ~(1u << kTbxCallbackEvent);

// The mouse: whether the button is down now, and still down (the same: the release was not read
// yet); these read
// one more piece of host input when there is one (while the button is down, waiting at most one
// tick for it).
bool TbxMouseButtonDown();
bool TbxMouseStillDown();
// The layer's tracking loops end with this: the release they tracked is taken from the queue.
void tbxEventsEndTracking();
// The mouse position in the current port's local coordinates, and in screen coordinates.
void TbxMouseGetLocal(TbxPoint16* point);
TbxPoint16 TbxMouseGetGlobal();
// A point in screen coordinates to the current port's, and back.
void TbxPointScreenToPort(TbxPoint16* point);
void TbxPointPortToScreen(TbxPoint16* point);
// The modifier bits now (kTbxButtonUp set while the button is up).
uint16_t TbxModifiersNow();

// The clock: ticks of 1/60 s since the host started.
uint32_t TbxTicksSinceStart();
// Waits ticks ticks (input arriving meanwhile is queued); finalTicks (may be null) gets the clock.
void TbxWaitTicks(uint32_t ticks, uint32_t* finalTicks);

// The longest time in ticks between the release and the next press of a double click (30 by
// default) and the caret's blink interval (32). The text editor takes both from here.
inline constexpr uint32_t kTbxDefaultDoubleClickTime = 30;
inline constexpr uint32_t kTbxDefaultCaretTime = 32;
uint32_t TbxDoubleClickTime();
void TbxSetDoubleClickTime(uint32_t ticks);
uint32_t TbxCaretTime();

// Where the host's close requests, dropped files and hand-overs go: the ids of the program's
// callback procedures (0: drop them). The text of a dropped file or hand-over is kept until the
// procedure takes it, oldest first ("" when none is waiting).
enum class TbxHostCallback : uint8_t { CloseRequest, FileDropped, HandOver };
void TbxEventSetHostCallback(TbxHostCallback kind, uint32_t id);
std::string TbxTakeHostText();
// How often the host's clipboard changed outside the program. Each change is also handed to the
// scrap (TbxScrapHostChanged), which takes the host's text.
uint32_t TbxHostClipboardChangeCount();

// The single-instance socket of this run (null: none). While one is watched, its hand-overs are
// taken whenever host input is, and no wait for input lasts longer than kTbxInstancePollTicks
// without looking at it; each becomes a HandOver input (a callback event, see above). The
// instance stays the caller's; it is watched until this is called again.
inline constexpr uint32_t kTbxInstancePollTicks = 6;
void TbxEventsWatchInstance(TbxInstance* instance);

// Brackets around an event handled inside a long operation (a cancel poll): the layer keeps no
// state that such an event could disturb, so both do nothing.
inline void TbxOrdinal738BeforeNestedEvent() {}
inline void TbxOrdinal677AfterNestedEvent() {}

// Forgets the queue, the mouse state and the settings (tests).
void TbxEventsReset();
