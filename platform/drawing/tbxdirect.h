// Painting with the pen straight onto the current port's pixels, for callers that paint many
// shapes or rows at once: each painter paints only where the result is the same as drawing
// through the port's procedures, and says so.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/drawing/tbxdraw.h"

// Rows of one 32-bit value stored straight into a pixel map, for a pen that sets every pixel it
// paints to that value: paintRows paints rows top .. bottom - 1 with the runs [xs[0], xs[1]),
// [xs[2], xs[3]) ... cut to the limit, as TbxRegionRowPainter::paintRows paints them.
struct TbxRowStore {
    uint8_t* base = nullptr;  // the pixel map's first row, at top
    int32_t rowBytes = 0;
    int32_t top = 0, left = 0;  // the pixel map's bounds' top left corner
    TbxRect16 limit{0, 0, 0, 0};
    uint32_t value = 0;

    void paintRows(int32_t from, int32_t to, const int32_t* xs, int32_t count) const {
        if (count < 2) return;
        from = from > limit.top ? from : limit.top;
        to = to < limit.bottom ? to : limit.bottom;
        for (int32_t v = from; v < to; ++v) {
            uint32_t* const row = reinterpret_cast<uint32_t*>(base + static_cast<ptrdiff_t>(v - top) * rowBytes);
            for (int32_t i = 0; i + 1 < count; i += 2) {
                const int32_t x0 = xs[i] > limit.left ? xs[i] : limit.left;
                const int32_t x1 = xs[i + 1] < limit.right ? xs[i + 1] : limit.right;
                if (x0 < x1) store(row + (x0 - left), x1 - x0);
            }
        }
    }

private:
    // n pixels from px set to the value, four at a time, the last four (or two) overlapping those
    // before them rather than stored one by one.
    void store(uint32_t* px, int32_t n) const {
        using Lanes = uint32_t __attribute__((vector_size(16)));
        const Lanes four = {value, value, value, value};
        if (n >= 4) {
            for (int32_t i = 0; i + 4 < n; i += 4) std::memcpy(px + i, &four, sizeof four);
            std::memcpy(px + n - 4, &four, sizeof four);
        } else if (n >= 2) {
            std::memcpy(px, &four, 8);
            std::memcpy(px + n - 2, &four, 8);
        } else {
            px[0] = value;
        }
    }
};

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
    // Whether the pen, as things stand, sets every pixel it paints to one value of a 32-bit pixel
    // map (a solid pattern, in a mode that does not invert); if so, store paints rows as paintRows
    // does. Callers that paint many short rows store them themselves.
    bool storesOneValue(TbxRowStore& store) const;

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
