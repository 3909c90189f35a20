#include "app/startup.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "fontfiles/macintosh/nfnt.h"
#include "fontfiles/metrics/metricsfile.h"
#include "fontmodel/model/tagnames.h"
#include "fontmodel/services.h"
#include "framework/frameworkservices.h"
#include "geometry/editing/hitnames.h"
#include "hinting/services.h"
#include "postscript/device/graphicsstate.h"
#include "fontfiles/macintosh/multmastsuitcase.h"
#include "geometry/math/transform.h"
#include "outlineops/operations/elementops.h"
#include "outlineops/operations/engineseam.h"
#include "outlineops/operations/strokecommands.h"
#include "platform/base/tbxresources.h"
#include "runtime/core/classsystem.h"
#include "runtime/core/forward.h"
#include "runtime/core/memory.h"
#include "runtime/io/database.h"

namespace {

// The seams: tables of functions that a lower library calls and a higher one serves. Each table
// starts with its stand-ins, so nothing reads an empty entry before start-up; here the libraries
// that serve an entry fill it. Still at their stand-ins until their owners exist:
// frameworkServices (the application framework), pickToleranceService and editorViewHooks (the
// editor views), the rest of hintServices (the hint editing commands) and resourceChooserWindow (the
// window framework).
void fillSeams() {
    ForwardCalls& forward = forwardCalls();
    forward.transformPoint = [](const TransformRecord* matrix, FixedPoint* point) {
        transformPoint(*matrix, point->x, point->y, *point);
    };
    forward.transformCoordinate = [](const TransformRecord* matrix, Fixed value, bool vertical) {
        return transformCoordinate(*matrix, value, vertical);
    };
    forward.updateMatrixFlags = [](TransformRecord* matrix, bool normalise) { updateMatrixFlags(*matrix, normalise); };
    // The font model: character look-up and unit scaling; its tag names are installed by
    // loadTagNameTable once the classes exist.
    installFontModelServices();
    // The outline algorithms: the path engine, and its cancel check behind the engine's blocks.
    installPathEngine();
    installElementOperations();
    installSelectionSteps();
    // The application framework: value contexts, postings, preferences.
    installFrameworkServices();
    // The hinting library: automatic hinting, hint-set state, width bookkeeping, transforms.
    installHintingServices();
    // The multiple-master suitcase writer behind the multiple-master object.
    installMultmastSuitcaseWriter();
    // The Macintosh bitmap-font and family writers and the strike import behind their seam.
    installMacintoshFontWriters();
    // The multiple-master Type 1 output behind the font writers' output seam.
    // The metrics readers behind automatic kerning's kerning files.
    installMetricsImport();
}

}  // namespace

void startRuntime() {
    // Process-wide: the runtime starts once, whoever asks first.
    static bool started = false;
    if (started) return;
    started = true;
    // The C library hands the free memory at the top of its heap back to the system as soon as
    // 128 KB of it lie free, so work that builds large tables and frees them again for every glyph
    // (overlap removal's winding sweep, about a tenth of its time at 16 copies) has their pages
    // mapped and cleared afresh each time. A few megabytes are kept at the top instead.
#if defined(__GLIBC__)
    mallopt(M_TOP_PAD, 4 << 20);
#endif
    TbxOpenProgramResourceFile();  // without it every resource look-up answers "not found"
    fillSeams();
    initObjectMemory(0);
    initIdentityMatrices();
    registerAllClasses();
    classInitAll();
    registerDatabaseInvariantChecks();
    loadTagNameTable();
    installGraphicsDevice();
    gsInitStack(32);
    loadHitKindNames();
}
