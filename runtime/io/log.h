// The diagnostic log: a text stream where commands report what they left out or could not do
// (characters that could not be blended, masters that do not match). The application framework
// serves it (framework/log/) and fills this table at start-up; the program's log is a file
// beside the preferences, and tests set a stream of their own.
//
// A report is written between beginLogOutput and endLogOutput with the writers below, the texts
// of 'STR#' 3001 (getLogText) as formats. A write the log's stream refuses (a full disk) is
// dropped: the log loses the line, the work that reports it goes on. The stand-ins have no
// stream: logStream() is null and logPrintf writes nothing.
#pragma once
#include <string>

#include "runtime/core/object.h"

struct LogServices {
    // Opens the log when it is not open yet. Answers 1 when this call opened it, else 0.
    int32_t (*beginLogOutput)();
    // Ends what beginLogOutput began; the mode is its answer.
    void (*endLogOutput)(int32_t mode);
    // The stream of the open log, or null.
    ObjRef (*logStream)();
    // Closes the log file; the next beginLogOutput opens it again and appends.
    void (*closeLogFile)();
};

LogServices& logServices();

inline int32_t beginLogOutput() { return logServices().beginLogOutput(); }
inline void endLogOutput(int32_t mode) { logServices().endLogOutput(mode); }
inline ObjRef logStream() { return logServices().logStream(); }
inline void closeLogFile() { logServices().closeLogFile(); }

// Entry n of the log texts ('STR#' 3001), empty when there is none.
std::string getLogText(int32_t n);
// streamPrintf to the log; nothing when no log is open.
int32_t logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the log text n as a format with the arguments; nothing when no log is open.
int32_t logText(int32_t n, ...);
// One line end on the log.
void logNewLine();
// count bytes of text as they stand (they may hold "%").
void logWrite(const char* text, int32_t count);
