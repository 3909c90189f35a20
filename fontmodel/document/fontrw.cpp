#include "fontmodel/document/fontrw.h"

#include "runtime/io/database.h"

namespace {

ObjRef gDatabaseFilter;

}  // namespace

ObjRef databaseFilter() { return gDatabaseFilter; }

void initFontRWClass(SelectorValue, ClassId) {
    ObjRef filter = newObjectFilter("Zib4");
    gDatabaseFilter = retain(filter);
}
