// The least of the canvas, path, clip, dash and font classes that the graphics-state device
// draws through: the path buffer, the dash and the stand-in font live here; the graphics library
// gives the canvas, the path's painting and the clip their methods.
//
// MPath keeps its entries in its element storage, packed, little-endian, written byte by byte: a
// 16-bit opcode (0 close, 1 move, 2 line, 3 curve) followed by 0, 1, 1 or 3 points of two Fixed
// values. A new path has 250 elements and a recorded capacity of 250 bytes; an append that does
// not fit grows the storage to (capacity + 1003) / 4 elements, and by half once the capacity has
// passed 59000 bytes, so that long paths grow in linear time. Used length and capacity are 32-bit:
// every entry is kept. Exhausted memory raises -108 and keeps the entries stored before.
//
// With recording switched on (tests), every canvas, path and font operation that draws is also
// appended to the recording in device coordinates (16.16 pixels of the port, y down).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/math/transform.h"
#include "platform/drawing/tbxtext.h"

inline constexpr int16_t kPathClose = 0;
inline constexpr int16_t kPathMove = 1;
inline constexpr int16_t kPathLine = 2;
inline constexpr int16_t kPathCurve = 3;
// Up to this capacity the buffer grows by about 1000 bytes at a time, past it by half.
inline constexpr int32_t kPathGrowthMark = 59000;

// MPath fields (after the class word).
inline constexpr uint32_t kPathUsedOffset = 2;      // u32, bytes used
inline constexpr uint32_t kPathCapacityOffset = 6;  // u32, recorded capacity in bytes
inline constexpr uint32_t kPathRegionOffset = 10;   // cached region (a toolbox region) or 0
inline constexpr uint32_t kPathRuleOffset = 14;     // u8, how the cached region was built (the graphics library's key)
inline constexpr uint32_t kPathSubpathsOffset = 15;  // u8, moves counted
inline constexpr uint32_t kPathLimitOffset = 16;    // TbxRect16, the limit the region was built in
inline constexpr uint32_t kPathEdgesOffset = 24;    // cached device edges for hit tests (a toolbox block) or 0
inline constexpr uint32_t kPathEntriesOffset = 28;  // the element storage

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

// The entries of a path, each point through m when one is given.
std::vector<PathEntry> pathEntries(ObjRef path, const TransformRecord* m = nullptr);
int32_t pathUsedBytes(ObjRef path);
// Gives back what the path keeps worked out from its entries (the region and the hit-test edges):
// every change to the entries calls it.
void pathDropCaches(ObjRef path);
int32_t pathEntrySize(int16_t op);
// Decodes entries from a buffer of used bytes (an entry cut short ends the walk).
std::vector<PathEntry> decodePathEntries(const uint8_t* bytes, int32_t used);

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
    uint16_t colour[3]{};  // ApplyPen: what is applied; a filled outline: its grey
    int16_t transferMode = 0, colourMode = 0;
    ObjRef clip = kNullObject;
    std::vector<uint8_t> clipRegion{};  // ApplyPen: the applied clip's region record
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

bool canvasRecordingOn();
// Appends to the recording when one is on.
void recordCanvasOp(CanvasRecord&& record);

// A canvas over a port of width x height pixels that has no pixels of its own (it draws nothing
// but records), mapped as MCanvas::SetMapping does: frame and clip {0, 0, width, height} pixels,
// origin (0, 0), the given scale. Count 0.
ObjRef newMappedCanvas(int32_t widthPixels, int32_t heightPixels, Fixed sx, Fixed sy);
