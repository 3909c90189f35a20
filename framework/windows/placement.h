// Keeping windows on a screen: a window moved to a proposed place stays on the screen that holds
// most of it. Frames are 16.16 rectangles with y upwards, flipped into the screen's coordinates
// with the main screen's height.
#pragma once
#include "runtime/core/object.h"

// MWindow::GetFrame and MWindow::Move, until the window classes exist.
struct WindowFrameCalls {
    void (*getFrame)(ObjRef window, FixedRect* frame);
    // Moves the window so that its frame's left and top are (left, top).
    void (*move)(ObjRef window, Fixed left, Fixed top);
};
WindowFrameCalls& windowFrameCalls();

// Moves the window to (left, top), kept inside the screen that overlaps the proposed frame most,
// or, when none does, the one that overlaps its present frame most, or else the main screen.
void placeWindowOnScreen(ObjRef window, Fixed left, Fixed top);
