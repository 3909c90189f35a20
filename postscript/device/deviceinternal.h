// Helpers shared by the device's source files.
#pragma once
#include "postscript/device/graphicsstate.h"
#include "runtime/core/failure.h"

namespace device_detail {

// Runs body in a failure frame; a failure's non-zero code is left in gsLastError.
template <typename Body>
void guarded(Body&& body) {
    withFailureFrame(std::forward<Body>(body), [](const Failure& f) {
        if (f.code != 0) graphicsDeviceRecord().gsLastError = f.code;
    });
}

// Focuses the state's canvas (ending drawing on the focused one) and applies the pen when asked
// and the attributes are dirty. May raise.
void focus(bool applyPen);
// Replaces the state's clip by clip (retained); marks the attributes dirty when it is not the
// applied one. May raise nothing.
void replaceClip(ObjRef clip);
// The clip a new intersection starts from: the state's, or the canvas's own when it has none.
ObjRef baseClip();
// A new empty path for the state in place of a shared (or missing) one. May raise.
void replaceSharedPath();
// Replaces a shared path; otherwise empties the state's path. Marks no current point. May raise.
void newPath();

}  // namespace device_detail
