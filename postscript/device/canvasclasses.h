// The least of the canvas, path, clip, dash and font classes that the graphics-state device
// draws through; the graphics and framework libraries give these classes their full methods.
//
// MPath keeps its entries in its element storage, packed, host byte order: a 16-bit opcode
// (0 close, 1 move, 2 line, 3 curve) followed by 0, 1, 1 or 3 points of two Fixed values. A new
// path has 250 elements and a recorded capacity of 250 bytes; an append that does not fit grows
// the storage to (capacity + 1003) / 4 elements. Once 59000 bytes are counted, later entries are
// written past the counted length and so dropped.
//
// The canvas draws nothing yet. With recording switched on (tests), every canvas, path and font
// operation that would draw is appended to the recording in device coordinates (16.16 pixels of
// the port, y down).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/math/transform.h"
#include "platform/tbxtext.h"

inline constexpr int16_t kPathClose = 0;
inline constexpr int16_t kPathMove = 1;
inline constexpr int16_t kPathLine = 2;
inline constexpr int16_t kPathCurve = 3;
inline constexpr int32_t kPathDropMark = 59000;

// MPath fields (after the class word).
inline constexpr uint32_t kPathUsedOffset = 2;      // u16, bytes counted
inline constexpr uint32_t kPathCapacityOffset = 4;  // u16, recorded capacity in bytes
inline constexpr uint32_t kPathRegionOffset = 6;
inline constexpr uint32_t kPathRuleOffset = 10;
inline constexpr uint32_t kPathSubpathsOffset = 11;
inline constexpr uint32_t kPathEntriesOffset = 12;  // the element storage

// One entry of a path, decoded. A move or line uses p[0]; a curve p[0], p[1] (controls), p[2].
struct PathEntry {
    int16_t op;
    FixedPoint p[3];
    bool operator==(const PathEntry& o) const {
        for (int i = 0; i < 3; ++i)
            if (p[i].x != o.p[i].x || p[i].y != o.p[i].y) return false;
        return op == o.op;
    }
};

// The entries of a path as they are counted.
std::vector<PathEntry> pathEntries(ObjRef path);
int32_t pathUsedBytes(ObjRef path);

// What one clip step of a clip object's chain keeps: a rectangle, or a path with its rule; a
// chain that starts at an empty clip shows nothing.
struct ClipStep {
    enum Kind : int16_t { kEmpty = 0, kRect = 1, kPath = 2 } kind;
    FixedRect rect;
    std::vector<PathEntry> path;
    int32_t rule;
};
std::vector<ClipStep> clipChain(ObjRef clip);

enum class CanvasOp {
    BeginDraw,
    EndDraw,
    ApplyPen,
    PaintRect,
    PaintOval,
    PaintRoundRect,
    FrameRect,
    FrameOval,
    FrameRoundRect,
    InvalidatePortRect,
    Fill,
    Stroke,
    InvalidateArea,
    DrawText,
};

struct CanvasRecord {
    CanvasOp op;
    ObjRef canvas;                // the canvas or the path's focused canvas
    FixedRect rect{};             // primitives: the device rectangle
    Fixed rx = 0, ry = 0;         // rounded rectangles: device radii
    Fixed penWidth = 0;           // frames: the pen in pixels
    std::vector<PathEntry> path{};  // fills, strokes, invalidations
    int32_t rule = 0;
    Fixed lineWidth = 0, strokeValue = 0;
    uint16_t colour[3]{};  // ApplyPen: what is applied
    int16_t transferMode = 0, colourMode = 0;
    ObjRef clip = kNullObject;
    std::vector<ClipStep> clipSteps{};
    std::string text{};  // DrawText
    FixedPoint at{};   // DrawText: the device point it starts at
};

// Recording for tests: on while a CanvasRecording lives.
class CanvasRecording {
public:
    CanvasRecording();
    ~CanvasRecording();
    CanvasRecording(const CanvasRecording&) = delete;
    CanvasRecording& operator=(const CanvasRecording&) = delete;
    std::vector<CanvasRecord>& records() { return fRecords; }
    void clear() { fRecords.clear(); }

private:
    std::vector<CanvasRecord> fRecords;
    CanvasRecording* fPrevious;
};

// The fixed pitch of the device's stand-in font class, in pixels.
inline constexpr int16_t kSystemFontPitch = 6;

// A canvas mapped as MCanvas::SetMapping does: frame and clip {0, 0, width, height} pixels,
// origin (0, 0), the given scale. Count 0.
ObjRef newMappedCanvas(int32_t widthPixels, int32_t heightPixels, Fixed sx, Fixed sy);
