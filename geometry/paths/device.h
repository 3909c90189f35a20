// The graphics-state device as the geometry code sees it.
//
// Drawing and path measuring go through the current GraphicsDevice: a stack of graphics states
// (transform, current path, pen), a current path built in user coordinates and kept in device
// coordinates, and the painting calls. The interpreter's device replaces the in-memory device
// below at start-up (setGraphicsDevice); until then, and in tests, MemoryGraphicsDevice keeps the
// state in memory and records the painting calls.
//
// Errors: 64333 when gsSave finds the state stack full, 64334 when a line or curve has no current
// point.
#pragma once
#include <cstdint>
#include <vector>

#include "geometry/math/transform.h"

// Callbacks of gsPathForAll, with the caller's data last.
struct DevicePathCallbacks {
    void (*move)(Fixed x, Fixed y, void* data);
    void (*line)(Fixed x, Fixed y, void* data);
    void (*curve)(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, void* data);
    void (*close)(void* data);
};

class GraphicsDevice {
public:
    virtual ~GraphicsDevice() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void setMatrix(const TransformRecord& matrix) = 0;
    // The current transform becomes matrix followed by the current transform.
    virtual void concat(const TransformRecord& matrix) = 0;

    virtual void newPath() = 0;
    virtual void moveTo(Fixed x, Fixed y) = 0;
    virtual void lineTo(Fixed x, Fixed y) = 0;
    virtual void curveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) = 0;
    virtual void closePath() = 0;
    // Walks the current path with its points mapped through the inverse of the current
    // transform; nothing when there is no current point.
    virtual void pathForAll(const DevicePathCallbacks& callbacks, void* data) = 0;
    // Bounding box of the current path in user units; the empty rectangle without a path.
    virtual void pathBounds(FixedRect& out) = 0;

    virtual void setGray(Fixed level) = 0;
    virtual void setRGBColor(const uint16_t rgb[3]) = 0;
    virtual void setLineWidth(Fixed width) = 0;
    virtual void setLineCap(int32_t cap) = 0;
    virtual void setLineJoin(int32_t join) = 0;
    // Strokes the current path with the state's pen, then starts a new path.
    virtual void stroke() = 0;
};

// The device in use (the in-memory one until another is installed). setGraphicsDevice(nullptr)
// reinstalls the in-memory device.
GraphicsDevice& graphicsDevice();
void setGraphicsDevice(GraphicsDevice* device);

// ---- The device entry points ----

void gsSave();
void gsRestore();
void gsSetMatrix(const TransformRecord& matrix);
void gsConcat(const TransformRecord& matrix);
void gsNewPath();
void gsMoveTo(Fixed x, Fixed y);
void gsLineTo(Fixed x, Fixed y);
void gsCurveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y);
void gsClosePath();
void gsPathForAll(const DevicePathCallbacks& callbacks, void* data);
void gsPathBounds(FixedRect& out);
void gsSetGray(Fixed level);
void gsSetRGBColor(const uint16_t rgb[3]);
void gsSetLineWidth(Fixed width);
void gsSetLineCap(int32_t cap);
void gsSetLineJoin(int32_t join);
void gsStroke();

// The drawing-operation table: entry points of the current device reached by slot. gsave and
// grestore also open and close a drawing state; the item hooks do nothing by default.
struct DrawOps {
    void (*moveto)(Fixed x, Fixed y);
    void (*lineto)(Fixed x, Fixed y);
    void (*curveto)(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y);
    void (*closepath)();
    void (*newpath)();
    void (*stroke)();
    void (*concat)(const TransformRecord& matrix);
    void (*gsave)();
    void (*grestore)();
    void (*setgray)(Fixed level);
    void (*setlinecap)(int32_t cap);
    void (*setlinejoin)(int32_t join);
    void (*setlinewidth)(Fixed width);
    void (*setrgbcolor)(const uint16_t rgb[3]);
    void (*beginItem)(ObjRef item, int32_t zero);
    void (*endItem)(ObjRef item, int32_t zero);
};
void initDrawOps(DrawOps& table);

// ---- The in-memory device ----

enum class DevicePathOp : uint8_t { Move, Line, Curve, Close };

// One element of a current path, in device coordinates (a curve uses all three points).
struct DevicePathElement {
    DevicePathOp op;
    FixedPoint points[3];
};

// A painting call as the in-memory device records it.
struct RecordedStroke {
    std::vector<DevicePathElement> path;  // device coordinates
    Fixed gray;
    Fixed lineWidth;
    int32_t lineCap;
    int32_t lineJoin;
};

class MemoryGraphicsDevice final : public GraphicsDevice {
public:
    static constexpr int32_t kStateDepth = 32;

    MemoryGraphicsDevice();

    void save() override;
    void restore() override;
    void setMatrix(const TransformRecord& matrix) override;
    void concat(const TransformRecord& matrix) override;
    void newPath() override;
    void moveTo(Fixed x, Fixed y) override;
    void lineTo(Fixed x, Fixed y) override;
    void curveTo(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y) override;
    void closePath() override;
    void pathForAll(const DevicePathCallbacks& callbacks, void* data) override;
    void pathBounds(FixedRect& out) override;
    void setGray(Fixed level) override;
    void setRGBColor(const uint16_t rgb[3]) override;
    void setLineWidth(Fixed width) override;
    void setLineCap(int32_t cap) override;
    void setLineJoin(int32_t join) override;
    void stroke() override;

    // Inspection for tests.
    int32_t saveDepth() const { return static_cast<int32_t>(fSaved.size()); }
    const TransformRecord& currentMatrix() const { return fState.matrix; }
    const std::vector<DevicePathElement>& currentPath() const { return fState.path; }
    Fixed gray() const { return fState.gray; }
    Fixed lineWidth() const { return fState.lineWidth; }
    const std::vector<RecordedStroke>& strokes() const { return fStrokes; }
    // Back to the initial state: identity transform, no path, no saved states, nothing recorded.
    void reset();

private:
    struct State {
        TransformRecord matrix;
        std::vector<DevicePathElement> path;
        bool hasCurrentPoint;
        FixedPoint currentPoint;  // device coordinates
        FixedPoint subpathStart;  // device coordinates
        Fixed gray;
        uint16_t rgb[3];
        Fixed lineWidth;
        int32_t lineCap;
        int32_t lineJoin;
    };

    FixedPoint toDevice(Fixed x, Fixed y) const;
    bool userMatrixInverse(TransformRecord& inverse) const;

    State fState;
    std::vector<State> fSaved;
    std::vector<RecordedStroke> fStrokes;
};

// The in-memory device that serves until another is installed.
MemoryGraphicsDevice& memoryGraphicsDevice();
