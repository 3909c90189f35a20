// The scanline form of a pixel set, used inside the drawing layer: the shapes are rasterised into
// it, clipped against it and painted from it. Not part of the toolbox interface.
//
// A set is a run of rows from top down; each row is a sorted list of boundaries x0 < x1 < x2 ...
// taken in pairs as half-open intervals [x0, x1), [x2, x3) ... that neither overlap nor touch.
// The same list read as a set of boundaries is what the region record's inversion points toggle:
// the inversion points of row v are the boundaries of row v that row v - 1 lacks and those of row
// v - 1 that row v lacks.
//
// Which pixels a shape covers: pixel (h, v) is the square from (h, v) to (h + 1, v + 1), and it
// belongs to an oval, an arc or a polygon when its centre (h + 0.5, v + 0.5) lies inside. A centre
// on a polygon's edge belongs to the pixel set when the edge is a left edge (the inside lies to
// its right) or a top edge, never otherwise; so two polygons that share an edge never both cover
// a pixel along it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/tbxtypes.h"

namespace tbxscan {

struct Spans {
    int32_t top = 0;
    std::vector<int32_t> rowStart{0};  // rows() + 1 offsets into xs
    std::vector<int32_t> xs;

    int32_t rows() const { return static_cast<int32_t>(rowStart.size()) - 1; }
    int32_t bottom() const { return top + rows(); }
    const int32_t* rowBegin(int32_t r) const { return xs.data() + rowStart[static_cast<size_t>(r)]; }
    const int32_t* rowEnd(int32_t r) const { return xs.data() + rowStart[static_cast<size_t>(r) + 1]; }
    bool empty() const { return xs.empty(); }
    void reset(int32_t newTop) {
        top = newTop;
        rowStart.assign(1, 0);
        xs.clear();
    }
    // Adds [x0, x1) to the row being built. Intervals come with ascending x0; one that overlaps or
    // touches the last is merged into it.
    void add(int32_t x0, int32_t x1) {
        if (x1 <= x0) return;
        if (static_cast<int32_t>(xs.size()) > rowStart.back() && xs.back() >= x0) {
            if (x1 > xs.back()) xs.back() = x1;
            return;
        }
        xs.push_back(x0);
        xs.push_back(x1);
    }
    void endRow() { rowStart.push_back(static_cast<int32_t>(xs.size())); }
};

// Bounds of a set, (top, left, bottom, right) as 32-bit values; all zero when empty.
struct Box {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    bool empty() const { return bottom <= top || right <= left; }
};
Box boundsOf(const Spans& s);

enum class SetOp { Union, Intersect, Difference, Xor };

// One row of op: a and b are boundary lists; the result is appended to out.
void combineRow(const int32_t* a, const int32_t* aEnd, const int32_t* b, const int32_t* bEnd, SetOp op,
                std::vector<int32_t>& out);
// Boundaries that lie in exactly one of the two lists (both sorted, no repeats).
void symmetricDifference(const int32_t* a, const int32_t* aEnd, const int32_t* b, const int32_t* bEnd,
                         std::vector<int32_t>& out);
Spans combine(const Spans& a, const Spans& b, SetOp op);
// The union of many sets at once, rows from the topmost set's to the bottommost's.
Spans unionOf(const std::vector<Spans>& parts);

Spans rectSpans(const Box& r);
Spans ovalSpans(const Box& r);
// ovalWidth and ovalHeight are the corner ovals' size, clamped to the rectangle's.
Spans roundRectSpans(const Box& r, int32_t ovalWidth, int32_t ovalHeight);
// The part of the oval whose pixel centres lie in the wedge from startAngle over arcAngle degrees:
// 0 at 12 o'clock, growing clockwise, measured on the oval stretched to a circle (45 degrees runs
// through the rectangle's corner); a negative arc runs anticlockwise, 360 or more is the oval.
Spans wedgeSpans(const Box& r, int32_t startAngle, int32_t arcAngle);
// Keeps the pixels of s whose centres lie in the wedge of r.
Spans clipToWedge(const Spans& s, const Box& r, int32_t startAngle, int32_t arcAngle);

struct Point {
    int32_t x, y;
};
enum class FillRule { EvenOdd, NonZero };
// Closed polygons (each contour's last point joins its first) filled by the rule.
Spans polygonSpans(const Point* points, const int32_t* counts, int32_t contours, FillRule rule);

// The pixels a pen of size (w, h) covers when its top-left corner walks the line from a to b: the
// pen rectangle at every point of the line's one-pixel walk (the major axis steps one pixel at a
// time, the minor one follows the rounded ideal line, halves rounding away from the start).
Spans lineSpans(Point a, Point b, int32_t penWidth, int32_t penHeight);

// Working room a caller rasterising many shapes keeps from one to the next: the forms below that
// take it allocate nothing once it and the set they write have grown to the shapes' size.
class ShapeScratch {
public:
    ShapeScratch();
    ~ShapeScratch();
    ShapeScratch(const ShapeScratch&) = delete;
    ShapeScratch& operator=(const ShapeScratch&) = delete;
    struct Room;
    Room& room() { return *fRoom; }

private:
    std::unique_ptr<Room> fRoom;
};
// polygonSpans, ovalSpans and lineSpans written into out.
void polygonSpansInto(const Point* points, const int32_t* counts, int32_t contours, FillRule rule,
                      ShapeScratch& scratch, Spans& out);
void ovalSpansInto(const Box& r, Spans& out);
void lineSpansInto(Point a, Point b, int32_t penWidth, int32_t penHeight, ShapeScratch& scratch, Spans& out);
// What takes a shape's rows as they are made: first the rows the shape may cover, top to bottom
// (exclusive), then each row that has pixels, top down, as its boundaries (count of them, taken
// in pairs). Nothing is called for a shape without rows.
class RowVisitor {
public:
    virtual void start(int32_t top, int32_t bottom) = 0;
    virtual void row(int32_t v, const int32_t* xs, int32_t count) = 0;

protected:
    ~RowVisitor() = default;
};
// The rows of polygonSpans handed to visitor, without building the set.
void polygonRows(const Point* points, const int32_t* counts, int32_t contours, FillRule rule, ShapeScratch& scratch,
                 RowVisitor& visitor);

}  // namespace tbxscan

// ---- Region records (tbxregion.cpp) ----
namespace tbxscan {

// The working memory of one region operation: blocks of int32_t handed out from a fixed store
// inside the object, which lives on the operation's stack, and from the heap once the store is
// used up. Everything goes when the object goes. The small unions that make up most of building a
// region from many rectangles then allocate nothing but their result.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    // Room for n values, left as they are found.
    int32_t* take(size_t n);

private:
    static constexpr size_t kFixed = 4096;  // 16 KB: the operands and result of a 30-rectangle union
    int32_t fFixed[kFixed];                 // not cleared: every block is written before it is read
    size_t fUsed = 0;
    std::vector<std::unique_ptr<int32_t[]>> fHeap;
};

// The rows of a region record, as (y, inversion points). Reading stops quietly at the end of the
// bytes or at the first value that breaks the layout, so an unchecked record is never read past
// its end (the checked form is tbxCheckRegionRecord).
struct InversionRows {
    std::vector<int32_t> ys;
    std::vector<int32_t> start{0};  // ys.size() + 1 offsets into xs
    std::vector<int32_t> xs;
};
InversionRows inversionRowsOf(const uint8_t* bytes, int32_t available);
InversionRows inversionRowsOf(TbxRegion region);
// A record's rows read where the record lies, one at a time, as inversionRowsOf reads them: a
// rectangle record gives its top and bottom rows, and rows without inversion points are passed
// over. The bytes must stay where they are while it reads.
class RecordRows {
public:
    RecordRows(const uint8_t* bytes, int32_t available);
    // The same with the row's room taken from scratch, which must outlive the reader.
    RecordRows(const uint8_t* bytes, int32_t available, Scratch& scratch);
    // The next row; false after the last.
    bool next();
    int32_t y() const { return fY; }
    // At most as many inversion points as the record holds in all its rows.
    size_t points() const { return fRectRows > 0 ? 2 : fSize > kRecordHead ? static_cast<size_t>(fSize - kRecordHead) / 2 : 0; }
    // The row's points, followed by INT32_MAX.
    const int32_t* begin() const { return fXs; }
    const int32_t* end() const { return fXs + fCount; }

private:
    static constexpr int32_t kRecordHead = 10;
    // Reads the head; answers the room the rows need.
    size_t open(int32_t available);
    const uint8_t* fBytes;
    int32_t fSize = 0, fAt = 0, fY = 0;
    int32_t fRectRows = 0;  // rows of a rectangle record still to give
    Box fBox;
    bool fStarted = false;
    std::unique_ptr<int32_t[]> fOwnXs;  // fXs when the reader has no scratch
    int32_t* fXs = nullptr;             // the row's points and INT32_MAX, room for points() + 1
    size_t fCount = 0;
};
// The scanline form of a region.
Spans spansOf(TbxRegion region);
// A record's rows read in bands, as spansOf reads them, without building the set: each band is
// rows top() .. bottom() - 1 sharing the boundaries line(). The bytes must stay where they are
// while it reads.
class RegionBands {
public:
    RegionBands(const uint8_t* bytes, int32_t available) : fRows(bytes, available) {}
    // The next band; false after the last.
    bool next();
    int32_t top() const { return fTop; }
    int32_t bottom() const { return fBottom; }
    const std::vector<int32_t>& line() const { return fLine; }

private:
    RecordRows fRows;
    bool fStarted = false, fPending = false;
    int32_t fTop = 0, fBottom = 0;
    std::vector<int32_t> fLine, fScratch;
};
// True and the rectangle when the region is a rectangle record (size 10), empty or not.
bool regionIsRect(TbxRegion region, Box& box);
// Writes the set into the region; false (the region left empty, memory result -108) when the
// record would pass the size limit or the block cannot grow.
bool writeRegion(TbxRegion region, const Spans& s);

}  // namespace tbxscan

// ---- Polygon records (tbxdraw.cpp) ----
// A polygon record: size word (10 + 4 x points, stopping at 0xFFFF), bounding box, then the
// points as (v, h). A polygon longer than the size word can say is as long as its block.
std::vector<tbxscan::Point> tbxPolygonPoints(TbxHandle polygon);
// Adds a line drawn while the polygon is recorded: its start when the polygon does not end there,
// then its end.
void tbxAddPolygonLine(TbxHandle polygon, TbxPoint16 from, TbxPoint16 to);
