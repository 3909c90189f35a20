// Dialogs and alerts of the toolbox layer: windows made from 'DLOG' and 'ALRT' templates whose
// items come from a 'DITL' item list.
//
// A dialog is a window of kind 2 (its number is the window's) holding its items in template
// order, numbered from 1. Buttons, check boxes and radio buttons become controls of the window
// (as do 'CNTL' items, at the template's own place); static texts show the parameter texts ^0 to
// ^3 in place of those marks; edit texts are framed boxes, the current one edited by one text
// editor that moves between them (Tab goes to the next shown one, Shift+Tab to the one before);
// icons are 'ICON' resources (32 x 32, one bit a pixel; ids 0 to 2 fall back on the layer's own
// stop, note and caution icons); pictures are 'PICT' resources drawn into their box; user items
// are drawn by the procedure the program gives them. The default item (1 unless set) wears a
// ring when it is a button, and Return or Enter press it.
//
// TbxDialogHandleEvent does what an event means to the dialog it belongs to (TbxDialogIsEvent):
// clicks track controls and edit texts, keys go to the current edit text, updates redraw the
// items, activates show or hide the selection, null events blink the caret. It answers true,
// with the dialog and the item, when an item that is not disabled was hit.
//
// Alerts are dialogs run to their end at once: TbxAlertRun shows the alert's items, runs events
// until an item is hit, removes the alert and answers the item (-1 when the stage shows no box, or
// a template is missing or damaged; 0 when the host quit). The template's stage word says, four
// bits a stage from the lowest, which default button, whether the box is shown and how often to
// beep: an alert starts at its first stage and moves on a stage each time it comes again right
// after itself, staying at the fourth; any other alert in between (or TbxDialogsInit) starts it
// over. The three variants add the stop, note or caution icon at (10, 20) of the alert.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/interaction/tbxcontrols.h"
#include "platform/drawing/tbxtemplates.h"
#include "platform/interaction/tbxtextedit.h"
#include "platform/base/tbxtypes.h"
#include "platform/interaction/tbxwindows.h"

using TbxDialog = TbxWindow;  // 0 for none

// Draws a user item (the dialog's port is current).
using TbxUserItemProc = void (*)(TbxDialog dialog, int16_t item);
// Sees each event of a modal run first; true ends the run with *item as the item hit.
using TbxModalFilterProc = bool (*)(TbxDialog dialog, TbxEvent* event, int16_t* item);

// Forgets the parameter texts and sets the dialog font back to the system font. The resume
// procedure of older systems is not used.
void TbxDialogsInit(void* resumeProc);
// The font of the texts of dialogs made from now on (0 the system font).
void TbxDialogFontSet(int16_t font);
// The four texts that stand in for ^0 to ^3 in static texts (null leaves one as it is).
void TbxSetAlertTextParams(const TbxPStr* p0, const TbxPStr* p1, const TbxPStr* p2, const TbxPStr* p3);

// A dialog from the 'DLOG' template of that id and its item list, behind the window behind (-1:
// in front of all), shown when the template says so. storage is not used (the layer keeps its
// records). 0 when a template is missing (the resource result says why) or damaged (listed in
// tbxTemplateProblems()).
TbxDialog TbxDialogNewFromResource(int16_t dialogId, void* storage, TbxWindow behind);
// The layer's own dialogs (the standard file and print dialogs): the same from items the layer
// lays out itself, hidden until the caller shows it.
TbxDialog tbxDialogNewFromItems(const TbxRect16& bounds, const TbxPStr* title, int16_t procId,
                                const std::vector<TbxDialogTemplateItem>& items);
// The text as a counted string (cut to 255 characters), and an item of those dialogs.
std::vector<uint8_t> tbxPStrOf(const std::string& text);
TbxDialogTemplateItem tbxDialogItemOf(uint8_t kind, TbxRect16 box, const std::string& text = std::string(),
                                      bool disabled = false);
void TbxDialogDispose(TbxDialog dialog);
bool TbxIsDialog(TbxWindow window);

int16_t TbxDialogCountItems(TbxDialog dialog);
// An item's kind (with kTbxItemDisabled), its control (0 for items that are not controls) and box.
// Any of the outputs may be null; an unknown item gives kind 0, no control and an empty box.
void TbxDialogItemGet(TbxDialog dialog, int16_t item, int16_t* kind, TbxControl* control, TbxRect16* box);
void TbxDialogItemSetBox(TbxDialog dialog, int16_t item, const TbxRect16& box);
void TbxDialogSetUserItem(TbxDialog dialog, int16_t item, TbxUserItemProc proc);
// The text of a static or edit text (up to 255 characters); the title of a control item.
void TbxDialogItemSetText(TbxDialog dialog, int16_t item, const TbxPStr* text);
void TbxDialogItemReadText(TbxDialog dialog, int16_t item, TbxPStr* text);
void TbxDialogItemGetText(TbxDialog dialog, int16_t item, TbxPStr* text);
// A hidden item is neither drawn nor hit; hiding the current edit text moves editing to the next
// shown one.
void TbxDialogItemHide(TbxDialog dialog, int16_t item);
void TbxDialogItemShow(TbxDialog dialog, int16_t item);
bool TbxDialogItemIsShown(TbxDialog dialog, int16_t item);
// Makes an edit text the current one with the characters start to end selected.
void TbxDialogSelectItemText(TbxDialog dialog, int16_t item, int16_t start, int16_t end);
// The current edit text (0 for none) and its editor (null for none).
int16_t TbxDialogEditItem(TbxDialog dialog);
TbxTextEdit TbxDialogTextEdit(TbxDialog dialog);
// The item pressed by Return and Enter and ringed when it is a button (0: none).
void TbxDialogSetDefaultItem(TbxDialog dialog, int16_t item);
int16_t TbxDialogDefaultItem(TbxDialog dialog);
// The item at a point of the dialog (its coordinates), 0 for none.
int16_t TbxDialogFindItem(TbxDialog dialog, TbxPoint16 point);

// Draws every shown item; TbxDialogUpdate only those meeting region (the dialog's coordinates).
void TbxDialogDrawItems(TbxDialog dialog);
void TbxDialogUpdate(TbxDialog dialog, TbxRegion region);

bool TbxDialogIsEvent(const TbxEvent& event);
bool TbxDialogHandleEvent(const TbxEvent& event, TbxDialog* dialog, int16_t* item);

// Runs the frontmost dialog until an item that is not disabled is hit (item 0 when the host quit
// first): the filter (may be null) sees every event but the program's callback events first.
// Updates of other windows that the filter leaves are acknowledged without drawing, so that the
// run waits for input instead of spinning on them.
void TbxModalDialog(TbxModalFilterProc filter, int16_t* item);

// ---- Alerts ----
int16_t TbxAlertRun(int16_t alertId, TbxModalFilterProc filter);
int16_t TbxAlertVariant1(int16_t alertId, TbxModalFilterProc filter);  // stop
int16_t TbxAlertVariant2(int16_t alertId, TbxModalFilterProc filter);  // note
int16_t TbxAlertVariant3(int16_t alertId, TbxModalFilterProc filter);  // caution
