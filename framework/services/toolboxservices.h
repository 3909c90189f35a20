// Small services over the toolbox layer that several parts of the program share: copying a
// resource between resource files, the program's folder, screen geometry, saving and restoring
// the clip region and the pen with its colours, and the last-resort fatal message.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "platform/drawing/tbxdraw.h"
#include "runtime/core/object.h"

// Copies one resource: the resource (type, id) of the source file alone, detached from it, is
// added to the destination file as (newType, newId) with an empty name. A missing resource raises
// -192, any other refusal of the resource layer its result. The current resource file is the same
// afterwards on every path, and a block taken but not added is given back.
void copyResource(int16_t sourceFile, TbxFourCC type, int16_t id, int16_t destinationFile, TbxFourCC newType,
                  int16_t newId);

// The folder object (an MDirectory, count 0) of the folder that holds the program's data files;
// null when it cannot be had.
ObjRef programFolder();

// The height of the main screen.
int16_t getMainScreenHeight();
// The rectangle of the screen that shares the largest area with rect (a later screen wins only
// with a strictly larger area), with the menu bar taken off its top when it is the main screen;
// true when some screen meets rect. With no screen meeting it, out is left alone.
bool getBestScreenRect(const TbxRect16& rect, TbxRect16& out);

// A copy of the current port's clip region, the caller's to give to restoreClipAndDispose.
// Raises -108 when no region can be made.
TbxRegion saveClipRegion();
// Makes *region the clip region again, disposes of it and clears *region; nothing when region or
// *region is empty.
void restoreClipAndDispose(TbxRegion* region);

// The pen and the two colours of the current port (38 bytes as the classic record keeps them:
// the pen, both colour codes and both colours).
struct PenAndColors {
    TbxPenState pen;
    int32_t foreColor = 0;
    int32_t backColor = 0;
    TbxRGBColor rgbFore{0, 0, 0};
    TbxRGBColor rgbBack{0, 0, 0};
};
void savePenAndColors(PenAndColors& record);
void restorePenAndColors(const PenAndColors& record);

// The fatal message: the message (cut to 255 characters) goes to the standard output and into a
// window in front of all others, which waits for a click, or for the host to end when nobody is
// there to click, and the process then ends with status 70 (an internal software error). The
// framework installs it as the runtime's fatal-message service.
[[noreturn]] void showFatalWindow(const char* message);
inline constexpr int kFatalExitStatus = 70;
// Ends the process with status 0.
[[noreturn]] void terminateProgram();
