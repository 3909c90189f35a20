// The classes the graphics-state device declares get their methods from the folders of this
// library: the canvas's from canvas/, the path's and clip's from paths/, and character outlines
// fill through outlines/. They are put together here, above the folders, so that the folders
// stand on each other without a loop (paths and outlines draw through the canvas).
#include "fontmodel/characters/style.h"
#include "graphics/canvas/canvas.h"
#include "graphics/outlines/filloutline.h"
#include "graphics/paths/devicepath.h"
#include "runtime/core/object.h"

void registerClass_WqCanvas(ClassBuilder& b) {
    registerCanvasMethods(b);
    installPathMethods();
}

// Character outlines fill through the layer's polygon-set fill.
void initMCanvasClass(SelectorValue, ClassId) {
    canvasFillServices().fillOutlineWithGDI = &fillOutlineThroughLayer;
    initCanvasClass();
}
