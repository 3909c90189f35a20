/*
 * Passes the document's requests on to its manager, so its callers need not know the manager's
 * class.
 */
#include "fontmodel/document/docmanager.h"

#include "fontmodel/document/docman.h"
#include "fontmodel/selectors.h"

ObjRef newDocumentManagerFor(ObjRef document) { return newDocumentManager(cls::ZibDocMan, document); }

void releaseDocumentCaches(ObjRef document) {
    const ObjRef manager = send(sel::ZibDoc::DocumentManager, document);
    // Only a ZibDocMan is asked; a null or plain DocMan manager is skipped.
    if (manager != kNullObject && isKindOf(manager, cls::ZibDocMan)) send(sel::ZibDocMan::ReleaseCaches, manager);
}

void detachDocumentManager(ObjRef document) {
    forgetManagedDocument(send(sel::ZibDoc::DocumentManager, document), document);
}
