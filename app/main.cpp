// The program's entry. It starts the runtime (object memory, class registration, class
// initialisation) and then runs the interactive session over the toolbox layer in a window of the
// desktop (the SDL2 host). A second start hands its documents to the program already running and
// ends. Options:
//   --headless --script FILE [--shot OUT.png]   runs a session script without a display (the
//                                               headless host) and writes the screen at its end
//   --screen WIDTHxHEIGHT                       the layer's screen size (1280x800)
//   --report FILE | --full FILE                 reports the font database's fonts and characters
//                                               (--full: every outline, kerning pair and guide)
//                                               instead of running the session; without a file,
//                                               a new document's
#include <cstdio>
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
#include "platform/hosts/headless.h"
#include "platform/hosts/sdl2.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxinstance.h"
#include "platform/interaction/tbxprintwindow.h"
#include "platform/interaction/tbxstandardfile.h"
#include "platform/interaction/tbxstandardfilewindow.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/memory.h"
#include "runtime/io/file.h"

namespace {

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
    if (document == given) return given;
    release(given);
    return document;  // OpenFile handed its count over
}

int report(const std::string& path, bool full) {
    if (!full) {
        int declared = 0;
        for (int32_t n = 0; n < kClassCount; ++n)
            if (isDeclaredClass(ClassId{n})) ++declared;
        MemoryStats stats = getMemoryStats();
        std::printf("fontdesk: object memory started (zone capacity %d, reserve %d bytes)\n", zoneCapacity(),
                    stats.reserve);
        std::printf("fontdesk: %d classes registered (%d ids, %d reserved)\n", declared, kClassCount,
                    kClassCount - declared);
        std::printf("fontdesk: class initialisation done\n");
    }
    ObjRef document = kNullObject;
    if (path.empty()) {
        document = retain(sendClass(sel::Object::New, cls::ZibDoc));
        if (!full) std::printf("fontdesk: new document\n");
    } else {
        document = openDocument(path.c_str());
        if (document == kNullObject) {
            const char* text = failureText(lastFailureCode());
            std::fprintf(stderr, "fontdesk: %s could not be opened (%d: %s)\n", path.c_str(), lastFailureCode(),
                         text ? text : "");
            return 1;
        }
        if (!full) std::printf("fontdesk: opened %s\n", path.c_str());
    }
    std::fputs(describeDocument(document, full).c_str(), stdout);
    release(document);
    return 0;
}

struct Options {
    bool report = false, full = false, headless = false;
    std::string script, shot;
    SessionOptions session;
    std::vector<std::string> documents;
};

bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--full") o.full = true;
        else if (a == "--report") o.report = true;
        else if (a == "--headless") o.headless = true;
        else if (a == "--script" && more) o.script = argv[++i];
        else if (a == "--shot" && more) o.shot = argv[++i];
        else if (a == "--screen" && more) {
            int w = 0, h = 0;
            char x = 0;
            std::istringstream in(argv[++i]);
            if (!(in >> w >> x >> h) || x != 'x' || w < 320 || h < 240 || w > 4096 || h > 4096) return false;
            o.session.width = static_cast<int16_t>(w);
            o.session.height = static_cast<int16_t>(h);
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') return false;
        else o.documents.push_back(a);
    }
    return !(o.headless && o.script.empty());
}

int runHeadless(const Options& o) {
    std::ifstream in(o.script, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "fontdesk: the script %s cannot be read\n", o.script.c_str());
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<SessionStep> steps;
    std::string why;
    if (!parseSessionScript(text.str(), steps, why)) {
        std::fprintf(stderr, "fontdesk: %s, %s\n", o.script.c_str(), why.c_str());
        return 1;
    }
    if (!o.shot.empty()) {
        SessionStep shot;
        shot.kind = SessionStep::Kind::Shot;
        shot.text = o.shot;
        steps.push_back(shot);
    }
    TbxHeadlessHost host(TbxHeadlessClock::Stepped);
    queueSessionScript(steps, host);
    host.quitWhenScriptEnds();  // a dialog or a held button left by the script ends too
    const int result = runSession(host, o.session, [&host] { return host.pending() > 0; });
    if (result != 0)
        std::fprintf(stderr, "fontdesk: a screen of %d x %d pixels could not be opened\n", o.session.width,
                     o.session.height);
    TbxHostInstall(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: fontdesk [--screen WxH] [FILE...]\n"
                     "       fontdesk --headless --script FILE [--shot OUT.png] [--screen WxH]\n"
                     "       fontdesk --report|--full [FILE]\n");
        return 2;
    }
    TopLevelFailureFrame top;
    bool ok = tryWithFailureFrame([] { startRuntime(); });
    if (!ok) {
        std::fprintf(stderr, "fontdesk: start-up failed (%d)\n", lastFailureCode());
        return 1;
    }
    useLogFileBesidePreferences();
    if (o.report || o.full) return report(o.documents.empty() ? std::string() : o.documents.back(), o.full);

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
        return 0;
    }
    tbxSetStartupDocuments(documents);
    TbxEventsWatchInstance(&instance);
    // The settings of the last session; a scripted run keeps to the defaults and saves nothing.
    loadPreferences();
    TbxSdlHost host;
    const int result = runSession(host, o.session, {});
    savePreferencesFile();
    if (result != 0) std::fprintf(stderr, "fontdesk: %s\n", host.problem().c_str());
    TbxEventsWatchInstance(nullptr);
    TbxHostInstall(nullptr);
    tbxInstanceStop(instance);
    return result;
}
