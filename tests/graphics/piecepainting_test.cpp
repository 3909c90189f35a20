// Painting many small shapes straight onto a port's pixels: each polygon, frame and oval comes out
// exactly as drawing it through its record does, in every pen mode and pattern and on both
// depths, and only where the port allows it.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/drawing/tbxdirect.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxpicture.h"
#include "platform/drawing/tbxregion.h"
#include "tests/graphics/graphicstesting.h"

namespace {

using namespace graphicstest;

struct Piece {
    enum Kind { Polygon, Frame, Oval } kind;
    std::vector<TbxDevicePoint> points;  // Polygon, Frame
    TbxRect16 oval{0, 0, 0, 0};  // Oval
};

// Quadrilaterals as the wide strokes make them (some crossing themselves, some triangles with a
// repeated corner, some off the port's edge), thin polylines whose lines overlap, single points,
// and ovals, most of one size in many places.
std::vector<Piece> pieces() {
    std::mt19937 random(56);
    auto coordinate = [&random] { return static_cast<int32_t>(random() % 50) - 5; };
    std::vector<Piece> out;
    for (int i = 0; i < 12; ++i) {
        Piece quad{Piece::Polygon, {}, {}};
        for (int k = 0; k < 4; ++k) quad.points.push_back({coordinate(), coordinate()});
        if (i % 4 == 3) quad.points[3] = quad.points[0];
        quad.points.push_back(quad.points[0]);
        out.push_back(quad);
    }
    for (int i = 0; i < 6; ++i) {
        Piece line{Piece::Frame, {}, {}};
        for (int k = 0; k < 2 + i; ++k) line.points.push_back({coordinate(), coordinate()});
        line.points.push_back(line.points[0]);
        out.push_back(line);
    }
    out.push_back(Piece{Piece::Frame, {{20, 20}}, {}});
    out.push_back(Piece{Piece::Frame, {{5, 30}, {30, 30}, {5, 30}}, {}});  // back over itself
    for (int i = 0; i < 8; ++i) {
        const int16_t v = static_cast<int16_t>(coordinate()), h = static_cast<int16_t>(coordinate());
        out.push_back(
            Piece{Piece::Oval, {}, TbxRect16{v, h, static_cast<int16_t>(v + 8), static_cast<int16_t>(h + 8)}});
    }
    out.push_back(Piece{Piece::Oval, {}, TbxRect16{10, 10, 15, 17}});
    out.push_back(Piece{Piece::Oval, {}, TbxRect16{20, 20, 20, 27}});  // empty
    return out;
}

// A polygon record through the points, as the pen's lines record it.
TbxPolygon polygonOf(const std::vector<TbxDevicePoint>& points) {
    const TbxPolygon polygon = TbxPolygonBeginRecording();
    TbxPenMoveTo(static_cast<int16_t>(points[0].x), static_cast<int16_t>(points[0].y));
    for (size_t i = 1; i < points.size(); ++i)
        TbxPenLineTo(static_cast<int16_t>(points[i].x), static_cast<int16_t>(points[i].y));
    if (points.size() == 1) TbxPenLineTo(static_cast<int16_t>(points[0].x), static_cast<int16_t>(points[0].y));
    TbxPolygonEndRecording();
    return polygon;
}

struct Painted {
    std::vector<uint32_t> pixels;
    bool direct = false;
};

// The pixels after every piece, painted straight or through the records.
Painted paint(bool straight, int16_t depth, const TestPen& pen, TbxPoint16 penSize, PaintRoute route) {
    Painted out;
    out.pixels = pixelsPainted(depth, kTbxRedColor, pen, route, TbxRect16{2, 1, 37, 38}, [&] {
        TbxSetPenSize(penSize.h, penSize.v);
        TbxPiecePainter painter;
        out.direct = painter.direct();
        for (const Piece& piece : pieces()) {
            const int32_t count = static_cast<int32_t>(piece.points.size());
            if (straight && painter.direct()) {
                if (piece.kind == Piece::Polygon) painter.paintPolygon(piece.points.data(), count);
                if (piece.kind == Piece::Frame) painter.framePolygon(piece.points.data(), count);
                if (piece.kind == Piece::Oval) painter.paintOval(piece.oval);
                continue;
            }
            if (piece.kind == Piece::Oval) {
                TbxOvalPaint(piece.oval);
                continue;
            }
            const TbxPolygon polygon = polygonOf(piece.points);
            if (piece.kind == Piece::Polygon) TbxPolygonPaint(polygon);
            else TbxPolygonFrame(polygon);
            TbxPolygonDispose(polygon);
        }
    });
    return out;
}

TEST(PiecePainting, PiecesPaintAsTheirRecordsPaint) {
    for (const int16_t depth : {1, 32})
        for (const TestPen& pen : kTestPens)
            for (const TbxPoint16 penSize : {TbxPoint16{1, 1}, TbxPoint16{3, 2}})
                for (const PaintRoute route : {PaintRoute::RectClip, PaintRoute::RoundClip, PaintRoute::Picture}) {
                    SCOPED_TRACE(testing::Message() << "depth " << depth << " mode " << pen.mode << " pen " << penSize.h
                                                    << "x" << penSize.v << " route " << static_cast<int>(route));
                    const Painted straight = paint(true, depth, pen, penSize, route);
                    EXPECT_EQ(straight.direct, route == PaintRoute::RectClip);
                    EXPECT_EQ(straight.pixels, paint(false, depth, pen, penSize, route).pixels);
                }
}

}  // namespace
