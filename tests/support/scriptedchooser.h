// The scripted chooser: answers the file dialogs in tests (the shared main installs it).
//
// Each dialog takes the next scripted answer: a host path (the file picked; for a save dialog the
// file to save as) or null (the user cancels). With nothing scripted the dialog is cancelled. An
// answer whose path cannot be made a file record is a cancel too.
#pragma once
#include "platform/interaction/tbxdialogs.h"

void installScriptedChooser();
void tbxScriptChooserAnswer(const char* hostPathOrNull);
void tbxClearChooserScript();
// What the last dialog was asked (kind 0 before the first dialog).
const TbxChooserRequest& tbxLastChooserRequest();
