// The program's entry. Until the editor windows exist, it runs the start-up of the runtime
// (object memory, class registration, class initialisation), says what it did, and opens the font
// database given on the command line (or makes a new document) and reports its fonts and
// characters. `--full` reports every character's outline, every kerning pair and every guide.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "fontmodel/document/docreport.h"
#include "fontmodel/document/zibdoc.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "framework/log/logfile.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/memory.h"
#include "runtime/io/file.h"

namespace {

// Opens the file into a new document and answers the document that holds the font, with one
// count for the caller.
ObjRef openDocument(const char* path) {
    ObjRef given = retain(sendClass(sel::ZibDoc::NewWithFont, cls::ZibDoc, kNullObject));
    Retained file(newFileFromHostPath(path));
    ObjRef font = kNullObject;
    const bool ok = tryWithFailureFrame([&] {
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

}  // namespace

int main(int argc, char** argv) {
    TopLevelFailureFrame top;
    bool ok = tryWithFailureFrame([] { startRuntime(); });
    if (!ok) {
        std::fprintf(stderr, "fontdesk: start-up failed (%d)\n", lastFailureCode());
        return 1;
    }
    useLogFileBesidePreferences();
    bool full = false;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) full = true;
        else path = argv[i];
    }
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
