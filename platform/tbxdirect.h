// Painting with the pen straight onto the current port's pixels, for callers that paint many
// shapes or rows at once: each painter paints only where the result is the same as drawing
// through the port's procedures, and says so.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/tbxdraw.h"

// A region painted with the pen as its rows are made, without writing its record: paintRows paints
// rows top .. bottom - 1 with the runs [xs[0], xs[1]), [xs[2], xs[3]) ... as TbxRegionPaint paints a
// region holding those pixels. It paints only where the two are the same: while the current port
// draws regions with the standard procedure, records no picture and may draw on a rectangle of its
// pixels. direct() is false otherwise, and the caller paints a region.
class TbxRegionRowPainter {
public:
    TbxRegionRowPainter();
    bool direct() const { return fPort != nullptr; }
    void paintRows(int32_t top, int32_t bottom, const int32_t* xs, int32_t count) const;

private:
    const TbxPortRecord* fPort = nullptr;
    TbxRect16 fLimit{0, 0, 0, 0};  // the pixels the port may draw on, as 16-bit bounds
    int16_t fMode = kTbxPatCopy;  // the pen's ink: its mode and foreground and background pixels
    uint32_t fFore = 0, fBack = 0;
};

// Many small shapes painted with the pen one after another, each by itself and exactly as
// TbxPolygonPaint, TbxPolygonFrame and TbxOvalPaint paint it, but straight onto the port's pixels:
// no records are written or read, and the working room is kept from shape to shape. It paints
// only where that is the same: while the current port draws polygons and ovals with the standard
// procedures, records no picture and may draw on a rectangle of its pixels. direct() is false
// otherwise, and the caller draws through the records.
class TbxPiecePainter {
public:
    TbxPiecePainter();
    ~TbxPiecePainter();
    TbxPiecePainter(const TbxPiecePainter&) = delete;
    TbxPiecePainter& operator=(const TbxPiecePainter&) = delete;
    bool direct() const { return fState != nullptr; }
    // The polygon through the points, which are 16-bit values as a polygon record holds them.
    void paintPolygon(const TbxDevicePoint* points, int32_t count);
    void framePolygon(const TbxDevicePoint* points, int32_t count);
    void paintOval(const TbxRect16& r);

private:
    struct State;
    std::unique_ptr<State> fState;
};
