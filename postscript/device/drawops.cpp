/*
 * Binds the device's drawing entry points into two sets of function pointers: the
 * drawing-operations table and the forward table returned by graphicsDevice(). Both hold plain
 * addresses, so filling them draws nothing and changes no graphics state. initTrellVPSClass has to
 * run before a slot of the global table is called, and gsInitStack before any call that reads the
 * current state.
 */
#include "postscript/device/graphicsstate.h"
#include "runtime/core/types.h"

// Gives beginItem and endItem a target that does nothing, so a caller can call through both slots
// without testing for null.
void ignoreDrawOp(ObjRef, int32_t) {}

void initDrawOps(DrawOps& t) {
    t.moveto = &gsMoveTo;
    t.lineto = &gsLineTo;
    t.curveto = &gsCurveTo;
    t.closepath = &gsClosePath;
    t.newpath = &gsNewPath;
    t.rmoveto = &gsRelativeMoveTo;
    t.rlineto = &gsRelativeLineTo;
    t.rcurveto = &gsRelativeCurveTo;
    t.clip = &gsClip;
    t.eoclip = &gsEOClip;
    t.clipToOval = &gsClipToOval;
    t.clipToRect = &gsClipToRect;
    t.clipToRoundRect = &gsClipToRoundRect;
    t.eofill = &gsEOFill;
    t.fill = &gsFill;
    t.fillOval = &gsFillOval;
    t.fillRect = &gsFillRect;
    t.fillRoundRect = &gsFillRoundRect;
    t.stroke = &gsStroke;
    t.strokeOval = &gsStrokeOval;
    t.strokeRect = &gsStrokeRect;
    t.strokeRoundRect = &gsStrokeRoundRect;
    t.concat = &gsConcat;
    t.gsave = &gsSave;
    t.grestore = &gsRestore;
    t.resetAttributes = &gsResetAttributes;
    t.initmatrix = &gsInitMatrix;
    t.rotate = &gsRotate;
    t.setcmykcolor = &gsSetCMYKColor;
    t.setflat = &gsSetFlatness;
    t.setgray = &gsSetGray;
    t.setlinecap = &gsSetLineCap;
    t.setlinejoin = &gsSetLineJoin;
    t.setlinewidth = &gsSetLineWidth;
    t.setmiterlimit = &gsSetMiterLimit;
    t.setrgbcolor = &gsSetRGBColor;
    t.scale = &gsScale;
    t.translate = &gsTranslate;
    // The second save and restore pair uses the same functions as gsave and grestore, so both
    // pairs push and pop one stack and may not be interleaved as if they were independent.
    t.gsave2 = &gsSave;
    t.grestore2 = &gsRestore;
    t.ashow = &gsAShow;
    t.awidthshow = &gsAWidthShow;
    t.show = &gsShow;
    t.widthshow = &gsWidthShow;
    t.beginItem = &ignoreDrawOp;
    t.endItem = &ignoreDrawOp;
}

DrawOps& globalDrawOps() {
    // Process-wide: the one drawing table, filled by the class's initialiser.
    static DrawOps table{};
    // Value-initialised on the first call, so every slot is null until initDrawOps has filled it.
    return table;
}

// TrellVPS has no instances: its class initialiser fills the program's table.
void initTrellVPSClass(SelectorValue, ClassId) { initDrawOps(globalDrawOps()); }

void installGraphicsDevice() {
    GraphicsDeviceSeam& seam = graphicsDevice();
    seam.gsSave = &gsSave;
    seam.gsRestore = &gsRestore;
    seam.gsSaveDepth = &gsSaveDepth;
    seam.gsCurrentMatrix = &gsCurrentMatrix;
    seam.gsSetMatrix = &gsSetMatrix;
    seam.gsNewPath = &gsNewPath;
    seam.gsMoveTo = &gsMoveTo;
    seam.gsLineTo = &gsLineTo;
    seam.gsClosePath = &gsClosePath;
    seam.gsPathForAll = &gsPathForAll;
    seam.gsPathBounds = &gsPathBounds;
    seam.gsSetGray = &gsSetGray;
    seam.gsSetLineWidth = &gsSetLineWidth;
    seam.gsStroke = &gsStroke;
    seam.gsFill = &gsFill;
    seam.gsInverseTransformDistance = &gsInverseTransformDistance;
    // The seam gets both the filler, for a table the caller owns, and the accessor of the shared
    // table.
    seam.initDrawOps = &initDrawOps;
    seam.drawOps = &globalDrawOps();
}
