#include "framework/log/logfile.h"

#include <cstdlib>
#include <filesystem>

#include "platform/drawing/tbxtext.h"
#include "runtime/core/failure.h"
#include "runtime/io/file.h"
#include "runtime/io/log.h"
#include "runtime/io/stream.h"

namespace {

constexpr int32_t kLogFontRefused = 33;  // log text: a refused font family and why

struct Log {
    // The stream reports go to: the one set, or the open log file's.
    Retained stream;
    bool isFile = false;
    std::string path;
    bool besidePreferences = false;
};

Log& theLog() {
    // Never destroyed: the stream it holds lives in the object memory, which outlasts nothing at exit.
    static Log* log = new Log;
    return *log;
}

// Opens the log file for appending; without a path, or when it cannot be opened, no stream.
void openLogFile() {
    Log& log = theLog();
    if (log.path.empty() && log.besidePreferences) {
        const std::string folder = preferencesFolder();
        if (!folder.empty()) log.path = folder + "/Fontdesk Log";
    }
    if (log.path.empty()) return;
    tryWithFailureFrame([&] {
        Retained file(newFileFromHostPath(log.path.c_str()));
        if (!file) return;
        if (!send(sel::MFile::Exists, file.get())) send(sel::MFile::Create, file.get());
        Retained stream(newFileStream(cls::MFileStream, file.get()));
        if (!stream) return;
        streamOpen(stream.get(), kStreamReadWrite);
        streamSetPosition(stream.get(), streamSize(stream.get()));
        log.stream = std::move(stream);
        log.isFile = true;
    });
}

int32_t begin() {
    Log& log = theLog();
    if (log.stream) return 0;
    openLogFile();
    return log.stream ? 1 : 0;
}

void end(int32_t) {}

ObjRef stream() { return theLog().stream.get(); }

void closeFile() {
    Log& log = theLog();
    if (!log.isFile || !log.stream) return;
    tryWithFailureFrame([&] { streamClose(log.stream.get()); });
    log.stream = Retained();
    log.isFile = false;
}

}  // namespace

void setLogStream(ObjRef stream) {
    closeFile();
    Log& log = theLog();
    log.stream = Retained(stream);
    log.isFile = false;
}

void setLogFilePath(const std::string& path) {
    closeFile();
    theLog().path = path;
    theLog().besidePreferences = false;
}

void useLogFileBesidePreferences() {
    setLogFilePath({});
    theLog().besidePreferences = true;
}

std::string preferencesFolder() {
    std::filesystem::path folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/') {
        folder = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        folder = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    folder /= "fontdesk";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return {};
    return folder.string();
}

void installLog() {
    LogServices& s = logServices();
    s.beginLogOutput = &begin;
    s.endLogOutput = &end;
    s.logStream = &stream;
    s.closeLogFile = &closeFile;
    // The toolbox layer's font manager reports the families it refuses here.
    tbxFontReports().refused = [](const char* line) {
        const int32_t mode = beginLogOutput();
        logText(kLogFontRefused, line);
        logNewLine();
        endLogOutput(mode);
    };
}
