// What the document needs of its document manager: a new manager for a document, the release of
// the manager's caches before a font is renumbered, and the manager's link cleared as the document
// goes.
#pragma once
#include "runtime/core/object.h"

// A new document manager (count 0) for the document, or null while none can be made.
ObjRef newDocumentManagerFor(ObjRef document);
// Lets the document's manager drop the caches that depend on character codes.
void releaseDocumentCaches(ObjRef document);
// Clears the link of the document's manager back to it (the manager may outlive the document).
void detachDocumentManager(ObjRef document);
