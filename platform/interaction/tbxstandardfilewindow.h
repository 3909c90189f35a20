// The standard file dialogs drawn by the layer: the presenter (tbxstandardfile.h) that shows a
// TbxFileDialog on the screen with the layer's dialog manager and runs the person's input on it.
//
// The dialog lists the folder shown (folders marked, a scroll bar when the list is longer than
// the box; a click chooses an entry, a double click opens a folder or, in an open dialog, answers
// the file; the up and down arrows move the choice), a pop-up of the folder and the folders
// holding it (choosing one moves up to it), the file-type pop-up when the hook gave it entries,
// the typed name of a save dialog, Open or Save (the default: Return and Enter) and Cancel
// (Escape and command-period too), and a line for the model's last message. A template named by
// the request ('DITL' of that id in the resource chain) adds its items under these: item k of the
// template is the item the hook names 4095 + k; user items are pop-ups of the entries the hook
// gave, check boxes take the item's selection (0 or 1) as their value, and items with an empty
// box only hold a number. A check box, a button or a new pop-up choice runs the hook; typed texts
// reach the model before the hook runs and before the dialog answers.
#pragma once
#include "platform/interaction/tbxstandardfile.h"

// A TbxFileDialogPresenter run: true when the person confirmed (the reply filled by the model).
bool tbxFileDialogShow(TbxFileDialog& dialog, TbxFileReply& reply, void* context);
