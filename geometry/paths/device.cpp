#include "geometry/paths/device.h"

#include "geometry/math/fixedrect.h"

namespace {

// The stand-ins before the device is installed: nothing is drawn and nothing is saved.
DrawOps makeIdleDrawOps() {
    DrawOps t;
    // A chained assignment stores one function pointer in several slots, so the slots of a chain
    // must share a signature.
    t.moveto = t.lineto = t.rlineto = t.scale = t.translate = [](Fixed, Fixed) {};
    t.curveto = t.rcurveto = [](Fixed, Fixed, Fixed, Fixed, Fixed, Fixed) {};
    t.closepath = t.newpath = t.clip = t.eoclip = t.eofill = t.fill = t.stroke = [] {};
    t.gsave = t.grestore = t.resetAttributes = t.initmatrix = t.gsave2 = t.grestore2 = [] {};
    t.rmoveto = [](Fixed, Fixed) { return FixedPoint{0, 0}; };
    t.clipToOval = t.clipToRect = t.fillOval = t.fillRect = t.strokeOval = t.strokeRect = [](const FixedRect&) {};
    t.clipToRoundRect = t.fillRoundRect = t.strokeRoundRect = [](const FixedRect&, Fixed) {};
    t.concat = [](const TransformRecord&) {};
    t.rotate = t.setflat = t.setgray = t.setlinewidth = t.setmiterlimit = [](Fixed) {};
    t.setcmykcolor = t.setrgbcolor = [](const uint16_t*) {};
    t.setlinecap = t.setlinejoin = [](int16_t) {};
    t.ashow = [](Fixed, Fixed, const char*) {};
    t.awidthshow = [](Fixed, Fixed, int16_t, Fixed, Fixed, const char*) {};
    t.show = [](const char*) {};
    t.widthshow = [](Fixed, Fixed, int16_t, const char*) {};
    t.beginItem = t.endItem = [](ObjRef, int32_t) {};
    return t;
}

// Process-wide: the stand-in drawing table of the seam.
DrawOps gIdleDrawOps = makeIdleDrawOps();

GraphicsDeviceSeam makeIdleSeam() {
    GraphicsDeviceSeam s;
    s.gsSave = s.gsRestore = s.gsNewPath = s.gsClosePath = s.gsStroke = [] {};
    // A constant depth makes SavedDeviceState compare 0 > 0, so it records no save and skips the
    // restore.
    s.gsSaveDepth = [] { return int32_t{0}; };
    s.gsCurrentMatrix = [](TransformRecord& out) { out = identityMatrix; };
    s.gsSetMatrix = [](const TransformRecord&) {};
    s.gsMoveTo = s.gsLineTo = [](Fixed, Fixed) {};
    s.gsPathForAll = [](const DevicePathCallbacks&, void*) {};
    s.gsPathBounds = [](FixedRect& out) { out = emptyFixedRect; };
    s.gsSetGray = s.gsSetLineWidth = [](Fixed) {};
    s.gsFill = [] {};
    // Distances pass through unchanged, in keeping with the identity matrix that gsCurrentMatrix
    // answers.
    s.gsInverseTransformDistance = [](Fixed dx, Fixed dy, FixedPoint& out) { out = FixedPoint{dx, dy}; };
    s.initDrawOps = [](DrawOps& table) { table = gIdleDrawOps; };
    // This is the shared table, not a copy: writes through drawOps also change what the idle
    // initDrawOps hands out.
    s.drawOps = &gIdleDrawOps;
    return s;
}

}  // namespace

GraphicsDeviceSeam& graphicsDevice() {
    // Process-wide seam, filled at start-up.
    static GraphicsDeviceSeam seam = makeIdleSeam();
    return seam;
}
