#include "fontmodel/document/docmanager.h"
#include "fontmodel/selectors.h"

// FIXME: the document manager class is not built yet; documents go without one until it is.
ObjRef newDocumentManagerFor(ObjRef) { return kNullObject; }

void releaseDocumentCaches(ObjRef) {}
