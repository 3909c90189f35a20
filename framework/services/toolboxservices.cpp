/*
 * Wraps toolbox calls whose state has to be put back or whose refusals have to become failures.
 * Resource copying runs in a failure frame that restores the current file, while the clip and pen
 * helpers come in save and restore pairs that act on whatever port is current at the call. The
 * screen queries compare a rectangle with each device by shared area. Two functions end the
 * process, one after showing a message and one quietly.
 */
#include "framework/services/toolboxservices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/base/tbxfiles.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxregion.h"
#include "platform/drawing/tbxtext.h"
#include "platform/interaction/tbxevents.h"
#include "platform/interaction/tbxscreen.h"
#include "platform/interaction/tbxsystem.h"
#include "platform/interaction/tbxwindows.h"
#include "runtime/core/failure.h"
#include "runtime/selectors.h"

namespace {

bool hasColorDrawing() {
    int32_t answer = 0;
    return TbxCapabilityQuery(kTbxColorDrawingSelector, &answer) == 0 && answer >= 0x0100;
}

// Crossed or touching edges count as 0; without the test, two negative sides would multiply to a
// positive area. The product is taken in 64 bits because two 16-bit extents can exceed 32 signed
// bits.
int64_t area(const TbxRect16& r) {
    if (r.bottom <= r.top || r.right <= r.left) return 0;
    return int64_t(r.bottom - r.top) * int64_t(r.right - r.left);
}

// Rectangles that do not meet give a result with crossed edges, which area turns into 0.
TbxRect16 intersection(const TbxRect16& a, const TbxRect16& b) {
    return TbxRect16{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom),
                     std::min(a.right, b.right)};
}

TbxRect16 withoutMenuBar(TbxRect16 r) {
    r.top = static_cast<int16_t>(r.top + TbxMenuBarHeight());
    return r;
}

}  // namespace

// The detached variable tracks who owns the block. It is set only once the source file has let go
// of the resource and cleared as soon as the destination file has taken it, so the failure handler
// disposes of the block only in between. The handler then selects the remembered file and raises
// the same code and value again.
void copyResource(int16_t sourceFile, TbxFourCC type, int16_t id, int16_t destinationFile, TbxFourCC newType,
                  int16_t newId) {
    const int16_t remembered = TbxResourceCurrentFile();
    TbxHandle detached = 0;  // taken from the source and not yet added
    withFailureFrame(
        [&] {
            TbxResourceFileSelect(sourceFile);
            if (const int16_t result = TbxResourceResult(); result != 0) {
                raiseError(result, 0);
                return;
            }
            const TbxHandle resource = TbxResourceByIdInCurrentFile(type, id);
            if (resource == 0) {
                // A lookup can come back empty with no error recorded, so the not-found code
                // stands in for a zero result.
                const int16_t result = TbxResourceResult();
                raiseError(result != 0 ? result : static_cast<int16_t>(kErrResourceNotFound), 0);
                return;
            }
            TbxResourceDetach(resource);
            if (const int16_t result = TbxResourceResult(); result != 0) {
                raiseError(result, 0);
                return;
            }
            detached = resource;
            TbxResourceFileSelect(destinationFile);
            if (const int16_t result = TbxResourceResult(); result != 0) {
                raiseError(result, 0);
                return;
            }
            const uint8_t noName[1] = {0};
            TbxResourceAdd(detached, newType, newId, noName);
            if (const int16_t result = TbxResourceResult(); result != 0) {
                raiseError(result, 0);
                return;
            }
            detached = 0;  // the destination file holds it now
            TbxResourceFileSelect(remembered);
        },
        [&](const Failure& failure) {
            if (detached != 0) TbxBlockDispose(detached);
            TbxResourceFileSelect(remembered);
            raiseError(failure.code, failure.value);
        });
}

ObjRef programFolder() {
    char folder[1024];
    // The two bytes held back leave room for the name appended below and its terminator.
    if (!TbxProgramDataFolder(folder, sizeof folder - 2)) return kNullObject;
    // The file specification of a name inside the folder carries the folder's volume and id.
    std::strcat(folder, "x");
    TbxFileSpec spec{};
    if (tbxFileSpecFromHostPath(folder, &spec) != 0) return kNullObject;
    ObjRef directory = kNullObject;
    // A failure while the directory object is made is absorbed here, and the caller sees null.
    tryWithFailureFrame(
        [&] { directory = sendClass(sel::MDirectory::NewFromIds, cls::MDirectory, spec.volume, spec.parentId); });
    return directory;
}

int16_t getMainScreenHeight() {
    const TbxRect16 bounds = TbxScreenBounds();
    return static_cast<int16_t>(bounds.bottom - bounds.top);
}

bool getBestScreenRect(const TbxRect16& rect, TbxRect16& out) {
    if (!hasColorDrawing()) {
        out = withoutMenuBar(TbxScreenBounds());
        return false;
    }
    TbxDevice best = 0;
    int64_t bestArea = 0;
    for (TbxDevice device = TbxFirstDevice(); device != 0; device = TbxNextDevice(device)) {
        const int64_t shared = area(intersection(rect, TbxDeviceRect(device)));
        // Starting from 0 with a strict comparison, a screen that merely touches rect is not
        // chosen and a tie keeps the earlier device. If two screens each share 100 by 100 pixels,
        // the second 10000 does not beat the first.
        if (shared > bestArea) {
            best = device;
            bestArea = shared;
        }
    }
    if (best == 0) return false;
    out = TbxDeviceIsMain(best) ? withoutMenuBar(TbxDeviceRect(best)) : TbxDeviceRect(best);
    return true;
}

TbxRegion saveClipRegion() {
    const TbxRegion region = TbxRegionNew();
    if (region == 0) {
        const int16_t result = TbxMemoryResult();
        raiseError(result != 0 ? result : static_cast<int16_t>(kErrOutOfMemory), 0);
        return 0;
    }
    TbxGetClipRegion(region);
    return region;
}

// Call it with the same port current as when the region was saved. Clearing the caller's variable
// makes a second call do nothing.
void restoreClipAndDispose(TbxRegion* region) {
    if (region == nullptr || *region == 0) return;
    TbxSetClipRegion(*region);
    TbxRegionDispose(*region);
    *region = 0;
}

void savePenAndColors(PenAndColors& record) {
    TbxPenStateGet(record.pen);
    const TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port == nullptr) return;
    // Only the pair of colours that matches the drawing model is filled in; restorePenAndColors
    // asks the same question and so reads the same pair.
    if (hasColorDrawing()) {
        record.rgbFore = port->rgbFore;
        record.rgbBack = port->rgbBack;
    } else {
        record.foreColor = port->foreColor;
        record.backColor = port->backColor;
    }
}

void restorePenAndColors(const PenAndColors& record) {
    TbxPenStateSet(record.pen);
    if (hasColorDrawing()) {
        TbxSetForeColorRGB(record.rgbFore);
        TbxSetBackColorRGB(record.rgbBack);
    } else {
        TbxSetForeColorCode(record.foreColor);
        TbxSetBackColorCode(record.backColor);
    }
}

void showFatalWindow(const char* message) {
    char text[256];
    std::snprintf(text, sizeof text, "%s", message != nullptr ? message : "");
    // Printed and flushed before any window is tried, so the message gets out even if no window
    // can be made.
    std::printf("%s\n", text);
    std::fflush(stdout);
    const TbxPort saved = TbxPortGetCurrent();
    const uint8_t noTitle[1] = {0};
    const TbxWindow window = TbxWindowCreate(TbxRect16{60, 100, 150, 300}, noTitle, true, 1, -1, false, 0);
    if (window != 0) {
        TbxPortSetCurrent(window);
        TbxSetTextFont(0);
        if (const TbxPortRecord* port = TbxPortRecordOf(window))
            TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(std::strlen(text)),
                             port->portRect, 0);
        // Nobody may be there to click: a host that has quit ends the wait too.
        while (!TbxMouseButtonDown() && !TbxHostHasQuit()) TbxWaitTicks(1, nullptr);
        TbxWindowDispose(window);
        TbxPortSetCurrent(saved);
    }
    // _Exit runs no exit handlers or static destructors and need not flush open streams, so they
    // are flushed here first.
    std::fflush(nullptr);
    std::_Exit(kFatalExitStatus);
}

// Unlike the fatal path, std::exit runs the registered exit handlers and static destructors.
void terminateProgram() {
    std::fflush(nullptr);
    std::exit(0);
}
