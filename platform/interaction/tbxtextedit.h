// Text editing of the toolbox layer: a single-style editor over a port.
//
// A record holds up to 32767 characters of the 8-bit Roman set in a block (hText), drawn in the
// font, face and size its port had when it was made. The text is broken into lines inside the
// wrapping rectangle (destRect): a line ends after a carriage return, or after the spaces that
// follow the last word that fits (a word wider than the rectangle is broken between characters);
// spaces at a line's end hang past its right edge. Lines are lineHeight apart from destRect.top
// and aligned left, centred or right. Everything is drawn clipped to the view rectangle
// (viewRect); moving destRect scrolls the text.
//
// Positions are the gaps between characters, 0 to teLength; the selection is selStart to selEnd.
// A position at the start of a wrapped line is shown at that line's start. While the record is
// active the selection is shown inverted, or, when empty, as a caret that blinks on the host's
// tick clock (TbxTextEditIdle) every TbxCaretTime ticks. A click puts the caret at the nearest
// gap, a second click within TbxDoubleClickTime and a few pixels selects the word under it, and holding the button
// extends the selection (by words after a double click) as the mouse moves, scrolling the text
// when the mouse leaves the view and auto-scroll is on.
//
// The editor keeps a scrap of its own (cut, copy and paste use it); TbxTextEditExportScrap and
// TbxTextEditImportScrap move it to and from the scrap's 'TEXT' entry.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/base/tbxtypes.h"

struct TbxTextEditRecord {
    TbxRect16 destRect;   // the wrapping rectangle
    TbxRect16 viewRect;   // what is shown
    int16_t lineHeight;
    int16_t fontAscent;
    int16_t selStart;
    int16_t selEnd;
    int16_t active;       // 1 while activated
    int16_t just;         // 0 left, 1 centred, -1 right
    int16_t teLength;
    TbxHandle hText;      // the characters
    int16_t txFont;
    uint8_t txFace;
    int16_t txSize;
    TbxPort inPort;
    bool autoScroll;
    // Blinking: the tick of the last change of caretState, whether the caret shows now.
    uint32_t caretTime;
    int16_t caretState;
    // The last click: its tick, place and the words-or-characters state of a drag.
    uint32_t clickTime;
    TbxPoint16 clickLoc;
    int16_t clickCount;
    int16_t nLines;
    std::vector<int16_t> lineStarts;  // nLines + 1 entries, the last teLength
};
using TbxTextEdit = TbxTextEditRecord*;

inline constexpr int16_t kTbxTextEditMaxLength = 32767;
// How a click follows the mouse while the button is held: whether it still is, and where the
// mouse is in the current port's coordinates (the record's port is current meanwhile). The event
// calls by default (TbxMouseStillDown, TbxMouseGetLocal); tests may put a scripted mouse here.
struct TbxTextEditTracking {
    bool (*stillDown)();
    TbxPoint16 (*mouseLocal)();
};
TbxTextEditTracking& tbxTextEditTracking();

// Empties the editor's scrap.
void TbxTextEditInit();
// A record on the current port with its font, face and size; null when there is no room (the
// memory result says -108). Both calls make the same record.
TbxTextEdit TbxTextEditCreate(const TbxRect16& destRect, const TbxRect16& viewRect);
TbxTextEdit TbxTextEditCreateInPortFont(const TbxRect16& destRect, const TbxRect16& viewRect);
void TbxTextEditDispose(TbxTextEdit te);

// Replaces the whole text; the selection becomes a caret at its end. Nothing is drawn.
void TbxTextEditSetText(const uint8_t* text, int32_t length, TbxTextEdit te);
TbxHandle TbxTextEditGetTextHandle(TbxTextEdit te);
// Positions are put in order and limited to the text.
void TbxTextEditSetSelection(int32_t selStart, int32_t selEnd, TbxTextEdit te);
void TbxTextEditSetAlignment(int16_t just, TbxTextEdit te);
void TbxTextEditSetAutoScroll(bool on, TbxTextEdit te);
// Breaks the lines again (after destRect or the alignment changed). Nothing is drawn.
void TbxTextEditRecalcLines(TbxTextEdit te);

// Draws the text, and the selection or caret when active, inside update (port coordinates).
void TbxTextEditUpdate(const TbxRect16& update, TbxTextEdit te);
void TbxTextEditActivate(TbxTextEdit te);
void TbxTextEditDeactivate(TbxTextEdit te);
void TbxTextEditIdle(TbxTextEdit te);

// A press at point (port coordinates); extend (shift held) extends the selection instead.
void TbxTextEditClick(TbxPoint16 point, bool extend, TbxTextEdit te);
// Typing: a printable character, tab or return replaces the selection; backspace (8) and delete
// (127) remove it or the character before / after the caret; the arrows (28-31) move the caret.
// Other control characters are ignored, as is text that would pass kTbxTextEditMaxLength.
void TbxTextEditKey(uint8_t character, TbxTextEdit te);
void TbxTextEditCut(TbxTextEdit te);
void TbxTextEditCopy(TbxTextEdit te);
void TbxTextEditPaste(TbxTextEdit te);
// Removes the selected text.
void TbxTextEditDelete(TbxTextEdit te);

// The editor's scrap to the scrap's 'TEXT' entry, and back. 0, or the scrap's result.
int16_t TbxTextEditExportScrap();
int16_t TbxTextEditImportScrap();
