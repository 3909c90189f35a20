// The diagnostic log behind runtime/io/log.h. The log is a stream: one set with setLogStream
// (tests, or a window showing the log), or else the log file, opened on the first report and
// appended to, in the folder of the program's preferences.
#pragma once
#include <string>

#include "runtime/core/object.h"

// Writes the log to the stream (retained; null goes back to the log file). The file, when open,
// is closed first.
void setLogStream(ObjRef stream);
// The host path of the log file; empty (the start): no file, reports go nowhere.
void setLogFilePath(const std::string& path);
// The program's log file: "Fontdesk Log" in preferencesFolder(), found when first opened.
void useLogFileBesidePreferences();
// The folder of the program's preferences ($XDG_CONFIG_HOME/fontdesk, else ~/.config/fontdesk),
// made when missing; empty when it cannot be had.
std::string preferencesFolder();

// Fills the log table (runtime/io/log.h).
void installLog();
