/*
 * Connects the earlier libraries to the framework by storing function pointers in the tables that
 * applicationServices, modelServices, documentServices and frameworkServices return. An entry is
 * either a framework function's own address or a small lambda that turns a plain call into a
 * message send. Postings arrive by two routes, with an atom straight into postValue or with a text
 * key through postNamedValue, and both end in postValue. The dialog toolkit, the log and the
 * progress window are set up by installers of their own, called from the same function.
 */
#include "framework/frameworkservices.h"

#include "fontmodel/commands/commandatoms.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/model/services.h"
#include "framework/blackboard/blackboard.h"
#include "framework/cursors/cursors.h"
#include "framework/dialogs/dialogtoolkit.h"
#include "framework/log/logfile.h"
#include "framework/preferences/preferences.h"
#include "framework/progress/progress.h"
#include "framework/services/toolboxservices.h"
#include "postscript/values.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"

#include <cstring>

namespace {

// The font model posts by the key's text; the atom is the one the facts hold. "DictChanged" is
// posted for every stored character, so it goes under the command atom interned for the run.
void postNamedValue(const char* key, ObjRef value) {
    // The command atom can still be null, and then even DictChanged takes the path below and is
    // interned by its text.
    const ObjRef dictChanged = commandAtom(CommandAtom::DictChanged);
    if (dictChanged != kNullObject && std::strcmp(key, "DictChanged") == 0) {
        postValue(dictChanged, value);
        return;
    }
    // The wrapper holds the atom until postValue has returned.
    Retained atom(namePoolIntern(cls::MName, key));
    postValue(atom.get(), value);
}

}  // namespace

void installFrameworkServices() {
    ApplicationServices& app = applicationServices();
    app.pushContext = &pushContext;
    app.popContext = &popContext;
    app.lookupContextValue = &lookupPostedValue;
    app.postValue = &postValue;
    app.numberObjectInt = &numberObjectInt;
    // A null context is skipped here and in the removal below, so a caller without one need not
    // test for it.
    app.addContextObserver = [](ObjRef context, ObjRef key, ObjRef observer, SelectorValue operation) {
        if (context != kNullObject) send(sel::BlackBoard::AddObserver, context, key, observer, operation);
    };
    app.removeContextObserver = [](ObjRef context, ObjRef key, ObjRef observer) {
        if (context != kNullObject) send(sel::BlackBoard::RemoveObserver, context, key, observer);
    };
    app.newContextLibrary = [](ClassId entryClass) { return sendClass(sel::BBLib::Create, cls::BBLib, entryClass); };
    app.acquireContext = [](ObjRef library, int32_t key) { return send(sel::BBLib::Acquire, library, key); };
    app.releaseContext = [](ObjRef library, int32_t key) { send(sel::BBLib::Release, library, key); };
    app.peekContext = [](ObjRef library, int32_t key) { return send(sel::BBLib::Lookup, library, key); };
    app.preference = &preferenceValue;
    app.preferenceRecord = &preferenceRecordOf;
    app.markDocumentsChanged = &setDocumentsChanged;
    app.integerObject = &newXInteger;
    modelServices().postValue = &postNamedValue;
    modelServices().formatCodeLabel = &formatCodeLabel;
    // The document's preferences are the same block.
    documentServices().preference = &preferenceValue;
    documentServices().preferenceRecord = &preferenceRecordOf;
    installDialogToolkit();
    installLog();
    // The fatal message and the progress window.
    frameworkServices().showFatalMessage = &showFatalWindow;
    installProgressWindow();
}
