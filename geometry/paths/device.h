// What the geometry code calls of the graphics-state device, which lives in the PostScript
// library: the entry points it draws and measures with, and the drawing-operations table.
// The PostScript library fills this table at start-up (app/startup.cpp); until then there is no
// device: nothing is drawn, path bounds are empty and saves do not move the state.
#pragma once
#include <cstdint>

#include "geometry/math/transform.h"

// Callbacks of a device path walk, with the caller's data last.
struct DevicePathCallbacks {
    void (*move)(Fixed x, Fixed y, void* data);
    void (*line)(Fixed x, Fixed y, void* data);
    void (*curve)(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, void* data);
    void (*close)(void* data);
};

// The drawing-operations table: 46 device entry points by slot, in this order. Points and
// distances are Fixed pairs, rectangles and matrices by address, text zero-terminated.
struct DrawOps {
    void (*moveto)(Fixed x, Fixed y);                                                  // 0
    void (*lineto)(Fixed x, Fixed y);                                                  // 1
    void (*curveto)(Fixed x1, Fixed y1, Fixed x2, Fixed y2, Fixed x3, Fixed y3);       // 2
    void (*closepath)();                                                               // 3
    void (*newpath)();                                                                 // 4
    FixedPoint (*rmoveto)(Fixed dx, Fixed dy);                                         // 5
    void (*rlineto)(Fixed dx, Fixed dy);                                               // 6
    void (*rcurveto)(Fixed dx1, Fixed dy1, Fixed dx2, Fixed dy2, Fixed dx3, Fixed dy3);  // 7
    void (*clip)();                                                                    // 8
    void (*eoclip)();                                                                  // 9
    void (*clipToOval)(const FixedRect& rect);                                         // 10
    void (*clipToRect)(const FixedRect& rect);                                         // 11
    void (*clipToRoundRect)(const FixedRect& rect, Fixed radius);                      // 12
    void (*eofill)();                                                                  // 13
    void (*fill)();                                                                    // 14
    void (*fillOval)(const FixedRect& rect);                                           // 15
    void (*fillRect)(const FixedRect& rect);                                           // 16
    void (*fillRoundRect)(const FixedRect& rect, Fixed radius);                        // 17
    void (*stroke)();                                                                  // 18
    void (*strokeOval)(const FixedRect& rect);                                         // 19
    void (*strokeRect)(const FixedRect& rect);                                         // 20
    void (*strokeRoundRect)(const FixedRect& rect, Fixed radius);                      // 21
    void (*concat)(const TransformRecord& matrix);                                     // 22
    void (*gsave)();                                                                   // 23
    void (*grestore)();                                                                // 24
    void (*resetAttributes)();                                                         // 25
    void (*initmatrix)();                                                              // 26
    void (*rotate)(Fixed angle);                                                       // 27
    void (*setcmykcolor)(const uint16_t cmyk[4]);                                      // 28
    void (*setflat)(Fixed value);                                                      // 29
    void (*setgray)(Fixed level);                                                      // 30
    void (*setlinecap)(int16_t cap);                                                   // 31
    void (*setlinejoin)(int16_t join);                                                 // 32
    void (*setlinewidth)(Fixed width);                                                 // 33
    void (*setmiterlimit)(Fixed limit);                                                // 34
    void (*setrgbcolor)(const uint16_t rgb[3]);                                        // 35
    void (*scale)(Fixed sx, Fixed sy);                                                 // 36
    void (*translate)(Fixed tx, Fixed ty);                                             // 37
    void (*gsave2)();                                                                  // 38
    void (*grestore2)();                                                               // 39
    void (*ashow)(Fixed ax, Fixed ay, const char* text);                               // 40
    void (*awidthshow)(Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, const char* text);  // 41
    void (*show)(const char* text);                                                    // 42
    void (*widthshow)(Fixed cx, Fixed cy, int16_t ch, const char* text);               // 43
    void (*beginItem)(ObjRef item, int32_t zero);                                      // 44
    void (*endItem)(ObjRef item, int32_t zero);                                        // 45
};
static_assert(sizeof(DrawOps) == 46 * sizeof(void (*)()));

struct GraphicsDeviceSeam {
    void (*gsSave)();
    void (*gsRestore)();
    // How many states are saved above the bottom one: a save that found the stack full leaves it.
    int32_t (*gsSaveDepth)();
    void (*gsCurrentMatrix)(TransformRecord& out);
    void (*gsSetMatrix)(const TransformRecord& matrix);
    void (*gsNewPath)();
    void (*gsMoveTo)(Fixed x, Fixed y);
    void (*gsLineTo)(Fixed x, Fixed y);
    void (*gsClosePath)();
    // One callback per segment of the current path in user coordinates; nothing without a path.
    void (*gsPathForAll)(const DevicePathCallbacks& callbacks, void* data);
    // Bounds of the current path's points (control points included) in user units.
    void (*gsPathBounds)(FixedRect& out);
    void (*gsSetGray)(Fixed level);
    void (*gsSetLineWidth)(Fixed width);
    void (*gsStroke)();
    void (*gsFill)();
    // A device distance in user units (the inverse of the current transform).
    void (*gsInverseTransformDistance)(Fixed dx, Fixed dy, FixedPoint& out);
    // Fills a table with the device's entry points; the program's one table.
    void (*initDrawOps)(DrawOps& table);
    DrawOps* drawOps;
};

GraphicsDeviceSeam& graphicsDevice();

// A save of the graphics state for a scope, through the seam or a drawing-operations table.
// The restore happens only when the save really pushed a state: with the stack full the save
// fails without moving the state, and restoring then would pop the caller's own state.
class SavedDeviceState {
public:
    SavedDeviceState() : SavedDeviceState(graphicsDevice().gsSave, graphicsDevice().gsRestore) {}
    SavedDeviceState(void (*save)(), void (*restore)()) : fRestore(restore) {
        const int32_t before = graphicsDevice().gsSaveDepth();
        save();
        fSaved = graphicsDevice().gsSaveDepth() > before;
    }
    ~SavedDeviceState() {
        if (fSaved) fRestore();
    }
    SavedDeviceState(const SavedDeviceState&) = delete;
    SavedDeviceState& operator=(const SavedDeviceState&) = delete;
    bool saved() const { return fSaved; }

private:
    void (*fRestore)();
    bool fSaved;
};
