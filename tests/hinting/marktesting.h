// The hint display for tests: the outline view's mark drawing recorded (lines and glyphs in font
// units, as the hooks receive them), a hint layer list that shows hints, and the device on a
// recording canvas at a chosen number of pixels a unit.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "fontmodel/selectors.h"
#include "geometry/editing/editinghooks.h"
#include "postscript/device/canvasclasses.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/containers/list.h"
#include "runtime/core/services.h"

namespace marktesting {

struct MarkLine {
    FixedPoint p0, p1;
    int32_t mode;
};
struct Marker {
    int32_t glyph;
    FixedPoint at;
    int32_t mode;
};

struct MarkLog {
    std::vector<MarkLine> lines;
    std::vector<Marker> markers;
    int32_t begun = 0, ended = 0;
    void clear() { *this = MarkLog{}; }
};

inline MarkLog& markLog() {
    static MarkLog log;
    return log;
}

// Records the mark drawing for its scope.
class RecordedMarks {
public:
    RecordedMarks() : fSaved(editorViewHooks()) {
        markLog().clear();
        EditorViewHooks& h = editorViewHooks();
        h.beginMarkDrawing = [] { ++markLog().begun; };
        h.endMarkDrawing = [] { ++markLog().ended; };
        h.drawPointMarker = [](int32_t kind, Fixed x, Fixed y, int32_t mode) {
            markLog().markers.push_back({kind, {x, y}, mode});
        };
        h.drawMarkLine = [](Fixed x0, Fixed y0, Fixed x1, Fixed y1, int32_t mode) {
            markLog().lines.push_back({{x0, y0}, {x1, y1}, mode});
        };
    }
    ~RecordedMarks() { editorViewHooks() = fSaved; }
    RecordedMarks(const RecordedMarks&) = delete;
    RecordedMarks& operator=(const RecordedMarks&) = delete;

private:
    EditorViewHooks fSaved;
};

// An outline window's layer list (four layers) whose hint layer has the display flags; posted as
// the application's "LayerList" while the scope lasts.
class ShownLayers {
public:
    explicit ShownLayers(int32_t hintFlags) : fSaved(applicationServices().lookupContextValue) {
        fList = Retained(sendClass(sel::MList::NewList, cls::MList));
        for (int32_t i = 0; i < 4; ++i) {
            fLayers.emplace_back(sendClass(sel::Layer::NewLayer, cls::Layer, kNullObject, kNullObject, i == 3 ? hintFlags : 0));
            send(sel::Atom::Append, fList.get(), fLayers.back().get());
        }
        gList = fList.get();
        applicationServices().lookupContextValue = [](ObjRef) { return gList; };
    }
    ~ShownLayers() {
        applicationServices().lookupContextValue = fSaved;
        gList = kNullObject;
    }
    ObjRef list() const { return fList.get(); }

private:
    static inline ObjRef gList = kNullObject;
    std::vector<Retained> fLayers;
    Retained fList;
    ObjRef (*fSaved)(ObjRef);
};

// A fresh device stack drawing on a recording canvas of the given pixels a unit.
class DeviceAtScale {
public:
    explicit DeviceAtScale(double pixelsPerUnit) {
        gsInitStack(32);
        const Fixed s = doubleToFixed(pixelsPerUnit);
        fCanvas = Retained(newMappedCanvas(4000, 4000, s, s));
        gsSetCanvas(fCanvas.get());
        gsClearLastError();
    }
    ~DeviceAtScale() { gsInitStack(32); }
    CanvasRecording recording;

private:
    Retained fCanvas;
};

}  // namespace marktesting
