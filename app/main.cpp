// The program's entry. It starts the runtime (object memory, class registration, class
// initialisation) and then runs the interactive session over the toolbox layer in a window of the
// desktop (the SDL2 host). A second start hands its documents to the program already running and
// ends. The options are those of kUsage below; the command line is read in the usual GNU form
// ("--shot=FILE" or "--shot FILE", "--" before names that start with a dash).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/session.h"
#include "app/startup.h"
#include "fontmodel/document/docreport.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "framework/log/logfile.h"
#include "framework/preferences/preferencefile.h"
#include "platform/base/tbxresources.h"
#include "platform/hosts/headless.h"
#include "platform/hosts/sdl2.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxinstance.h"
#include "platform/interaction/tbxprintwindow.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxstandardfile.h"
#include "platform/interaction/tbxstandardfilewindow.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/log.h"
#include "runtime/core/memory.h"
#include "runtime/io/file.h"

#ifndef FONTDESK_VERSION
#define FONTDESK_VERSION "0"
#endif

namespace {

// The exit statuses.
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;  // a file could not be reported, a screenshot not written, no display
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "Usage: fontdesk [OPTION]... [FILE]...\n"
    "An interactive font editor: opens each FILE (font databases, Type 1, TrueType and Macintosh\n"
    "font files) in a window of the desktop.\n"
    "\n"
    "  -h, --help              show this help and end\n"
    "      --version           show the program's name and version and end\n"
    "      --report [FILE]...  report each file's fonts and characters instead of opening a window\n"
    "                          (without a file, a new document's)\n"
    "      --full [FILE]...    the same with every character's width and outline points, every\n"
    "                          kerning pair and guide, in the font's own units\n"
    "      --headless          run without a display, following the --script\n"
    "      --script=FILE       the session script a headless run follows\n"
    "      --shot=FILE.png     write the screen to FILE.png when the headless run ends\n"
    "      --screen=WxH        the screen's size in pixels (1280x800; 320x240 to 4096x4096)\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or reported, a screenshot not written or no\n"
    "display to open a window on, 2 the command line could not be understood.\n"
    "\n"
    "Environment: FONTDESK_TRACE=memory,failures,startup,... (or all) writes diagnostics to\n"
    "standard error; FONTDESK_MEMORY_MB=N sets the memory the program may take (256);\n"
    "FONTDESK_RESOURCES=FILE names the resource file when it is neither beside the program\n"
    "nor in ../share/fontdesk/.\n";

// A name as it can be shown on a terminal: bytes that are not valid UTF-8, and control
// characters, as \xNN.
std::string shown(const std::string& name) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool valid = length > 0 && i + length <= n && !(length == 2 && c < 0xC2);
        for (size_t k = 1; valid && k < length; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        if (valid && length == 3) {
            const unsigned next = s[i + 1];
            valid = !(c == 0xE0 && next < 0xA0) && !(c == 0xED && next >= 0xA0);  // overlong, surrogates
        }
        if (valid && length == 4) {
            const unsigned next = s[i + 1];
            valid = c <= 0xF4 && !(c == 0xF0 && next < 0x90) && !(c == 0xF4 && next >= 0x90);
        }
        if (valid && (length > 1 || (c >= 0x20 && c != 0x7F))) {
            out.append(name, i, length);
            i += length;
            continue;
        }
        char escaped[5];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        out += escaped;
        ++i;
    }
    return out;
}

void sayFailure(const std::string& path, int16_t code) {
    const char* text = failureText(code);
    std::fprintf(stderr, "fontdesk: %s: %s (%d)\n", shown(path).c_str(), text ? text : "It could not be read.", code);
}

// What stands at a named path, before any reader looks: 0 for a file that can be read, else the
// failure code that says why not. Nothing is opened that could block (a pipe, a device).
int16_t checkNamedFile(const std::string& path) {
    struct stat info {};
    if (path.empty()) return kErrFileNotFound;
    if (::stat(path.c_str(), &info) != 0) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR: return kErrFileNotFound;
        case EACCES: return kErrNoPermission;
        case ENAMETOOLONG: return kErrNameTooLong;
        default: return kErrIO;
        }
    }
    if (S_ISDIR(info.st_mode)) return kErrNamedFolder;
    if (!S_ISREG(info.st_mode)) return kErrNotARegularFile;
    if (::access(path.c_str(), R_OK) != 0) return errno == EACCES ? kErrNoPermission : kErrIO;
    return 0;
}

// Opens the file into a new document and answers the document that holds the font, with one
// count for the caller.
ObjRef openDocument(const char* path) {
    ObjRef given = retain(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    ObjRef font = kNullObject;
    // A path in a folder that is not there fails already here: inside the frame, so that it is
    // reported like any file that does not open.
    const bool ok = tryWithFailureFrame([&] {
        Retained file(newFileFromHostPath(path));
        if (file) font = sendClass(sel::FontRW::OpenFile, cls::FontRW, given, file.get());
    });
    if (!ok || font == kNullObject) {
        release(given);
        return kNullObject;
    }
    const ObjRef document = taggedObjectOf(font, tag::Document, cls::ZibDoc);
    release(given);
    return document;  // with the count OpenFile handed over
}

// Reports each file in turn (a new document's without any): each report starts with the line
// "file NAME" ("new document"); a file that cannot be read is said on standard error with its
// name. kExitFailed when any could not be reported.
int report(const std::vector<std::string>& paths, bool full) {
    if (paths.empty()) {
        Retained document(sendClass(sel::Object::New, cls::ZibDoc));
        std::fputs("new document\n", stdout);
        std::fputs(describeDocument(document.get(), full).c_str(), stdout);
        return kExitDone;
    }
    int status = kExitDone;
    for (const std::string& path : paths) {
        if (const int16_t refused = checkNamedFile(path)) {
            sayFailure(path, refused);
            status = kExitFailed;
            continue;
        }
        const ObjRef document = openDocument(path.c_str());
        if (document == kNullObject) {
            sayFailure(path, lastFailureCode());
            status = kExitFailed;
            continue;
        }
        std::printf("file %s\n", shown(path).c_str());
        std::fputs(describeDocument(document, full).c_str(), stdout);
        release(document);  // each goes before the next opens: a long list holds one at a time
    }
    std::fflush(stdout);
    return status;
}

struct Options {
    bool help = false, version = false, report = false, full = false, headless = false;
    std::string script, shot;
    SessionOptions session;
    std::vector<std::string> documents;
};

bool usageError(const std::string& why) {
    std::fprintf(stderr, "fontdesk: %s\nTry 'fontdesk --help' for more information.\n", why.c_str());
    return false;
}

bool parseOptions(int argc, char** argv, Options& o) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnd || a.size() < 2 || a[0] != '-') {
            o.documents.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        // "--name=value" or "--name value" for the options that take a value.
        std::string value;
        bool inlineValue = false;
        if (const size_t equals = a.find('='); a.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = a.substr(equals + 1);
            a.resize(equals);
            inlineValue = true;
        }
        const bool takesValue = a == "--script" || a == "--shot" || a == "--screen";
        if (takesValue && !inlineValue) {
            if (i + 1 >= argc) return usageError("option '" + a + "' needs a value");
            value = argv[++i];
        } else if (!takesValue && inlineValue) {
            return usageError("option '" + a + "' takes no value");
        }
        if (a == "-h" || a == "--help") o.help = true;
        else if (a == "--version") o.version = true;
        else if (a == "--full") o.full = true;
        else if (a == "--report") o.report = true;
        else if (a == "--headless") o.headless = true;
        else if (a == "--script") o.script = value;
        else if (a == "--shot") o.shot = value;
        else if (a == "--screen") {
            int w = 0, h = 0;
            char x = 0;
            std::istringstream in(value);
            if (!(in >> w >> x >> h) || x != 'x' || !in.eof() || w < 320 || h < 240 || w > 4096 || h > 4096)
                return usageError("the screen size '" + shown(value) + "' is not WIDTHxHEIGHT within 320x240 to 4096x4096");
            o.session.width = static_cast<int16_t>(w);
            o.session.height = static_cast<int16_t>(h);
        } else {
            return usageError("unknown option '" + shown(a) + "'");
        }
    }
    if (o.help || o.version) return true;
    if (o.headless && o.script.empty()) return usageError("--headless needs a --script to follow");
    if (!o.headless && (!o.script.empty() || !o.shot.empty()))
        return usageError("--script and --shot belong to a --headless run");
    return true;
}

int runHeadless(const Options& o) {
    std::ifstream in(o.script, std::ios::binary);
    if (const int16_t refused = checkNamedFile(o.script); refused != 0 || !in) {
        sayFailure(o.script, refused != 0 ? refused : static_cast<int16_t>(kErrIO));
        return kExitFailed;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<SessionStep> steps;
    std::string why;
    if (!parseSessionScript(text.str(), steps, why)) {
        std::fprintf(stderr, "fontdesk: %s: %s\n", shown(o.script).c_str(), why.c_str());
        return kExitFailed;
    }
    if (!o.shot.empty()) {
        SessionStep shot;
        shot.kind = SessionStep::Kind::Shot;
        shot.text = o.shot;
        steps.push_back(shot);
    }
    // Every screenshot is written when the script comes to it; one that cannot be written fails
    // the run, with its file and the system's reason.
    std::vector<std::string> unwritten;
    TbxHeadlessHost host(TbxHeadlessClock::Stepped);
    queueSessionScript(steps, host, [&unwritten](const std::string& file) {
        errno = 0;
        if (TbxScreenSavePNG(file.c_str())) return;
        unwritten.push_back("fontdesk: the screenshot " + shown(file) + " could not be written: " +
                            (errno != 0 ? std::strerror(errno) : "the PNG file could not be made"));
    });
    host.quitWhenScriptEnds();  // a dialog or a held button left by the script ends too
    int result = runSession(host, o.session, [&host] { return host.pending() > 0; });
    if (result != 0) {
        std::fprintf(stderr, "fontdesk: a screen of %d x %d pixels could not be opened\n", o.session.width,
                     o.session.height);
        result = kExitFailed;
    }
    for (const std::string& line : unwritten) std::fprintf(stderr, "%s\n", line.c_str());
    if (!unwritten.empty()) result = kExitFailed;
    TbxHostInstall(nullptr);
    return result;
}

// The start-up's own account, for FONTDESK_TRACE=startup.
void traceStartup() {
    if (!traceEnabled("startup")) return;
    int declared = 0;
    for (int32_t n = 0; n < kClassCount; ++n)
        if (isDeclaredClass(ClassId{n})) ++declared;
    const MemoryStats stats = getMemoryStats();
    LOG_TRACE(startup, "object memory started (zone capacity %d, reserve %d bytes)", zoneCapacity(), stats.reserve);
    LOG_TRACE(startup, "%d classes registered (%d ids, %d reserved)", declared, kClassCount, kClassCount - declared);
    LOG_TRACE(startup, "class initialisation done");
}

// Why the runtime did not start; for want of the resource file, the places it was looked for.
void sayStartupFailure(int16_t code) {
    if (TbxProgramResourceFile() == 0 && TbxOpenProgramResourceFile() == kTbxNoSuchFile) {
        std::string places;
        for (const std::string& place : TbxProgramResourcePlaces()) places += "\n  " + shown(place);
        if (const char* named = std::getenv("FONTDESK_RESOURCES"); !named || !*named)
            places += "\n  (FONTDESK_RESOURCES, not set)";
        std::fprintf(stderr, "fontdesk: the program's resource file %s is in none of the places looked in:%s\n",
                     kTbxProgramResourceName, places.c_str());
        return;
    }
    const char* text = failureText(code);
    std::fprintf(stderr, "fontdesk: start-up failed: %s (%d)\n", text ? text : "", code);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) return kExitUsage;
    if (o.help) {
        std::fputs(kUsage, stdout);
        return kExitDone;
    }
    if (o.version) {
        std::printf("fontdesk %s\n", FONTDESK_VERSION);
        return kExitDone;
    }
    TopLevelFailureFrame top;
    bool ok = tryWithFailureFrame([] { startRuntime(); });
    if (!ok) {
        sayStartupFailure(lastFailureCode());
        return kExitFailed;
    }
    traceStartup();
    useLogFileBesidePreferences();
    if (o.report || o.full) return report(o.documents, o.full);

    // Documents are named by absolute paths: a hand-over reaches a program started elsewhere.
    std::vector<std::string> documents;
    for (const std::string& d : o.documents) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(d, error);
        documents.push_back(error ? d : absolute.lexically_normal().string());
    }
    tbxChooser().choose = &tbxStandardFileChoose;
    tbxFileDialogPresenter() = {&tbxFileDialogShow, nullptr};
    tbxPrintPresenter() = {&tbxPrintStyleShow, &tbxPrintJobShow, nullptr};
    if (o.headless) {
        // A scripted run stands alone: it neither hands over to nor listens for another start.
        tbxSetStartupDocuments(documents);
        return runHeadless(o);
    }
    TbxInstance instance;
    if (tbxInstanceStart(tbxInstanceSocketPath(), documents, instance) == TbxInstanceRole::Second) {
        std::printf("fontdesk: handed to the program already running\n");
        return kExitDone;
    }
    tbxSetStartupDocuments(documents);
    TbxEventsWatchInstance(&instance);
    // The settings of the last session; a scripted run keeps to the defaults and saves nothing.
    loadPreferences();
    TbxSdlHost host;
    int result = runSession(host, o.session, {});
    savePreferencesFile();
    if (result != 0) {
        // SDL's own words stay for the trace: the person needs to know what to do instead.
        LOG_TRACE(host, "%s", host.problem().c_str());
        if (host.problem().rfind("no display", 0) == 0)
            std::fputs("fontdesk: no display to open a window on (set DISPLAY, or use --headless or --report)\n", stderr);
        else
            std::fprintf(stderr, "fontdesk: %s\n", host.problem().c_str());
        result = kExitFailed;
    }
    TbxEventsWatchInstance(nullptr);
    TbxHostInstall(nullptr);
    tbxInstanceStop(instance);
    return result;
}
