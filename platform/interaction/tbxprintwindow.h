// The print dialogs drawn by the layer: the presenter (tbxprint.h) that shows the page set-up and
// the job dialogs on the screen with the layer's dialog manager and runs the person's input on
// them. Escape, command-period and Cancel cancel; the record changes only when OK is accepted.
//
// Page set-up shows the paper's size and lets the orientation be chosen (Portrait, Landscape).
// The job dialog edits the pages (All, or From and to: whole numbers 1 to 9999, the first not
// after the last; typing into either chooses From), the copies (1 to 99), the output (a PostScript
// file or PNG pages), spooling, and the file printed to: chosen with the standard save dialog
// ("Choose...", or at OK when none is chosen yet), so that the output path is always one the
// person picked. A value out of range is refused with a message and the dialog stays.
#pragma once
#include <string>

#include "platform/interaction/tbxprint.h"

bool tbxPrintStyleShow(TbxPrintRecord& record, void* context);
bool tbxPrintJobShow(TbxPrintRecord& record, std::string& outputPath, void* context);
