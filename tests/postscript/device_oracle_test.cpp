// The device checked against Ghostscript: each case is rendered as a PostScript program in user
// space (Ghostscript's own transforms, arcs and clipping) and compared twice: with our canvas
// recording replayed in device space, and with the pixels the same drawing leaves on a one-bit
// off-screen canvas. Every case must ink, and every pixel where two images differ must lie within
// one pixel of an edge of Ghostscript's own image. Without Ghostscript
// the tests skip, except under CI, where they fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "graphics/selectors.h"
#include "tests/support/devicetesting.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSize = DeviceFixture::kCanvasSize;
constexpr const char* kGhostscript = "/usr/bin/gs";

constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }
double px(Fixed v) { return fixedRaw(v) / 65536.0; }

struct Image {
    std::vector<uint8_t> ink;  // kSize * kSize, 1 for ink
    int count() const {
        int n = 0;
        for (uint8_t v : ink) n += v;
        return n;
    }
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < kSize && y < kSize && ink[y * kSize + x]; }
};

// Renders a PostScript program of a kSize x kSize point page at 72 dpi into a bitmap.
bool render(const std::string& program, Image& out, std::string& why) {
    const std::string stem = (fs::temp_directory_path() / ("device_oracle_" + std::to_string(getpid()))).string();
    const std::string ps = stem + ".ps", pbm = stem + ".pbm";
    // Pixel centres decide, as the canvas's own fills do.
    std::ofstream(ps) << "%!PS\n0 0 .setfilladjust2 false setstrokeadjust\n" << program << "\nshowpage\n";
    const std::string command = std::string(kGhostscript) +
                                " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r72 -g" + std::to_string(kSize) + "x" +
                                std::to_string(kSize) + " -sOutputFile='" + pbm + "' '" + ps + "' 2>&1";
    std::string log;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) log += buffer;
        if (pclose(pipe) != 0) why = "Ghostscript failed: " + log;
    }
    std::ifstream in(pbm, std::ios::binary);
    // The header's tokens (P4, width, height) may be separated by comment lines.
    std::string magic;
    int w = 0, h = 0;
    auto token = [&in](std::string& word) {
        while (in >> word && word[0] == '#') in.ignore(1 << 16, '\n');
    };
    std::string ws, hs;
    token(magic);
    token(ws);
    token(hs);
    w = std::atoi(ws.c_str());
    h = std::atoi(hs.c_str());
    in.get();
    if (why.empty() && (magic != "P4" || w != kSize || h != kSize)) why = "no bitmap from Ghostscript: " + log;
    out.ink.assign(kSize * kSize, 0);
    const int rowBytes = (kSize + 7) / 8;
    std::vector<char> row(rowBytes);
    for (int y = 0; y < kSize && why.empty(); ++y) {
        in.read(row.data(), rowBytes);
        for (int x = 0; x < kSize; ++x) out.ink[y * kSize + x] = (row[x / 8] >> (7 - x % 8)) & 1;
    }
    fs::remove(ps);
    fs::remove(pbm);
    return why.empty();
}

// Procedures both programs use: an ellipse in a box, and a rectangle with elliptical corners.
const char* kPrologue = R"(
/ellipse { matrix currentmatrix 5 1 roll 4 2 roll translate scale 0 0 1 0 360 arc closepath setmatrix } def
/ovalbox { /y1 exch def /x1 exch def /y0 exch def /x0 exch def
  x0 x1 add 2 div y0 y1 add 2 div x1 x0 sub 2 div y1 y0 sub 2 div ellipse } def
/rrect { /ry exch def /rx exch def /y1 exch def /x1 exch def /y0 exch def /x0 exch def
  /kx rx 0.5523 mul def /ky ry 0.5523 mul def
  x0 rx add y0 moveto x1 rx sub y0 lineto
  x1 rx sub kx add y0 x1 y0 ry add ky sub x1 y0 ry add curveto
  x1 y1 ry sub lineto
  x1 y1 ry sub ky add x1 rx sub kx add y1 x1 rx sub y1 curveto
  x0 rx add y1 lineto
  x0 rx add kx sub y1 x0 y1 ry sub ky add x0 y1 ry sub curveto
  x0 y0 ry add lineto
  x0 y0 ry add ky sub x0 rx add kx sub y0 x0 rx add y0 curveto closepath } def
/urrect { /r exch def /y1 exch def /x1 exch def /y0 exch def /x0 exch def
  x0 r add y0 moveto x1 y0 x1 y1 r arct x1 y1 x0 y1 r arct
  x0 y1 x0 y0 r arct x0 y0 x1 y0 r arct closepath } def
)";

std::string num(double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

// Device coordinates (y down) become page coordinates (y up).
std::string point(FixedPoint p) { return num(px(p.x)) + " " + num(kSize - px(p.y)) + " "; }

std::string box(const FixedRect& r) {
    return num(px(r.xmin)) + " " + num(kSize - px(r.ymax)) + " " + num(px(r.xmax)) + " " + num(kSize - px(r.ymin)) + " ";
}

// x y width height of a device rectangle on the page.
std::string rectOperands(const FixedRect& r) {
    return num(px(r.xmin)) + " " + num(kSize - px(r.ymax)) + " " + num(px(r.xmax) - px(r.xmin)) + " " +
           num(px(r.ymax) - px(r.ymin)) + " ";
}

std::string pathProgram(const std::vector<PathEntry>& path) {
    std::string s = "newpath ";
    for (const PathEntry& e : path) {
        switch (e.op) {
        case kPathMove: s += point(e.p[0]) + "moveto "; break;
        case kPathLine: s += point(e.p[0]) + "lineto "; break;
        case kPathCurve: s += point(e.p[0]) + point(e.p[1]) + point(e.p[2]) + "curveto "; break;
        default: s += "closepath "; break;
        }
    }
    return s;
}

// A region record (big-endian: size, box, rows of y, inversion points, 32767) as a clip of the
// pixel rectangles it covers, each run of equal rows one rectangle.
std::string regionClip(const std::vector<uint8_t>& bytes) {
    auto at = [&bytes](size_t i) {
        return i + 1 < bytes.size() ? static_cast<int16_t>(bytes[i] << 8 | bytes[i + 1]) : int16_t{32767};
    };
    std::string rects;
    auto rect = [&rects](int x0, int y0, int x1, int y1) {
        rects += num(x0) + " " + num(kSize - y1) + " " + num(x1 - x0) + " " + num(y1 - y0) + " ";
    };
    if (at(0) == 10) {
        if (at(6) > at(2) && at(8) > at(4)) rect(at(4), at(2), at(8), at(6));
    } else {
        std::vector<int> state;
        int y = 0;
        for (size_t i = 10; at(i) != 32767;) {
            const int next = at(i);
            for (size_t k = 0; k + 1 < state.size(); k += 2) rect(state[k], y, state[k + 1], next);
            y = next;
            for (i += 2; at(i) != 32767; i += 2) {
                const auto found = std::find(state.begin(), state.end(), at(i));
                if (found != state.end()) state.erase(found);
                else state.insert(std::upper_bound(state.begin(), state.end(), at(i)), at(i));
            }
            i += 2;
        }
    }
    return rects.empty() ? "0 0 0 0 rectclip " : "[ " + rects + "] rectclip ";
}

// The recording as a program in device space, each paint under the clip last applied.
std::string replay(const std::vector<CanvasRecord>& records) {
    std::string s = kPrologue;
    std::string clip;
    for (const CanvasRecord& r : records) {
        std::string paint;
        switch (r.op) {
        case CanvasOp::ApplyPen:
            clip = r.clipRegion.empty() ? std::string() : regionClip(r.clipRegion);
            continue;
        case CanvasOp::PaintRect: paint = rectOperands(r.rect) + "rectfill"; break;
        case CanvasOp::PaintOval: paint = "newpath " + box(r.rect) + "ovalbox fill"; break;
        case CanvasOp::PaintRoundRect:
            paint = "newpath " + box(r.rect) + num(px(r.rx)) + " " + num(px(r.ry)) + " rrect fill";
            break;
        case CanvasOp::Fill: paint = pathProgram(r.path) + (r.rule ? "eofill" : "fill"); break;
        default: continue;
        }
        s += "gsave " + clip + "newpath " + paint + " grestore\n";
    }
    return s;
}

struct Case {
    const char* name;
    const char* setup;                // PostScript transform of the case
    std::function<void()> transform;  // the same through the device
    const char* program;              // the drawing in user space, Ghostscript's way
    std::function<void()> draw;       // the same through the device
};

constexpr double kAngles[] = {0, 90, 30};

class DeviceOracle : public DeviceFixture {
protected:
    void check(const Case& c) {
        SCOPED_TRACE(c.name);
        if (!fs::exists(kGhostscript)) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true") FAIL() << "Ghostscript (" << kGhostscript << ") is missing under CI";
            GTEST_SKIP() << "Ghostscript is not installed";
        }
        gsInitStack(32);
        gsSetCanvas(canvas.get());
        recording.clear();
        c.transform();
        c.draw();
        EXPECT_EQ(gsSaveDepth(), 0);
        Image ours, theirs;
        std::string why;
        ASSERT_TRUE(render(std::string(kPrologue) + c.setup + "\n" + c.program, theirs, why)) << why;
        const std::string replayed = replay(recording.records());
        ASSERT_TRUE(render(replayed, ours, why)) << why;
        ASSERT_GT(theirs.count(), 2000) << "the case draws too little";
        ASSERT_GT(ours.count(), 2000) << replayed;
        EXPECT_EQ(differencesAwayFromEdges(ours, theirs), 0) << replayed;
        // The same drawing on an off-screen canvas: its own pixels against Ghostscript's.
        Image pixels;
        drawOffscreen(c, pixels);
        gsInitStack(32);
        gsSetCanvas(canvas.get());
        ASSERT_GT(pixels.count(), 2000) << "the off-screen canvas draws too little";
        EXPECT_EQ(differencesAwayFromEdges(pixels, theirs), 0) << "on the off-screen canvas";
    }

    // Pixels where ours differs from Ghostscript's image away from an edge of Ghostscript's
    // (more than one pixel from it); the first few are reported.
    static int differencesAwayFromEdges(const Image& ours, const Image& theirs) {
        int far = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                if (ours.at(x, y) == theirs.at(x, y)) continue;
                bool nearEdge = false;
                for (int dy = -1; dy <= 1 && !nearEdge; ++dy)
                    for (int dx = -1; dx <= 1 && !nearEdge; ++dx)
                        nearEdge = theirs.at(x + dx, y + dy) != theirs.at(x, y);
                if (!nearEdge && ++far <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs away from an edge";
            }
        }
        return far;
    }

    // Draws the case on a one-bit off-screen canvas of the page's size (y up, one unit a pixel)
    // and reads its pixels.
    static void drawOffscreen(const Case& c, Image& out) {
        out.ink.assign(kSize * kSize, 0);
        gsInitStack(32);
        const FixedRect area{0, 0, U(kSize), U(kSize)};
        Retained offscreen(sendClass(sel::OffscreenCanvas::CreateFor, cls::OffscreenCanvas, 0, 0, kFixedOne, kFixedOne,
                                     &area, 1, 0));
        ASSERT_NE(offscreen.get(), kNullObject);
        gsSetCanvas(offscreen.get());
        c.transform();
        c.draw();
        send(sel::MCanvas::LockPixels, offscreen.get());
        int32_t rowBytes = 0;
        int16_t depth = 0;
        uint8_t* base = nullptr;
        TbxPoint16 topLeft{0, 0};
        const bool readable = send(sel::MCanvas::GetPixelInfo, offscreen.get(), &rowBytes, &depth, &base, &topLeft);
        if (readable && depth == 1)
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) out.ink[y * kSize + x] = (base[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        send(sel::MCanvas::UnlockPixels, offscreen.get());
        gsInitStack(32);
        EXPECT_TRUE(readable && depth == 1) << "the canvas has no one-bit pixels";
    }
};

// Rectangles, ovals and rounded rectangles about the page centre under a scale of (2, 3), with a
// quarter turn (the canvas shortcut, radii following the axes), with 30 degrees (the path
// fallback), and mirrored.
TEST_F(DeviceOracle, FilledShapesUnderScaleRotationAndMirror) {
    for (double angle : kAngles) {
        for (bool mirror : {false, true}) {
            if (mirror && angle != 0) continue;
            const double sx = mirror ? -2 : 2;
            const std::string setup =
                "200 200 translate " + num(sx) + " 3 scale " + num(angle) + " rotate";
            auto transform = [=] {
                gsTranslate(U(200), U(200));
                gsScale(U(sx), U(3));
                gsRotate(U(angle));
            };
            const std::string name = "angle " + num(angle) + (mirror ? " mirrored" : "");
            const Case cases[] = {
                {"rectangle", setup.c_str(), transform, "-30 -20 60 40 rectfill",
                 [] { gsFillRect(FixedRect{U(-30), U(-20), U(30), U(20)}); }},
                {"oval", setup.c_str(), transform, "newpath -30 -20 30 20 ovalbox fill",
                 [] { gsFillOval(FixedRect{U(-30), U(-20), U(30), U(20)}); }},
                {"rounded rectangle", setup.c_str(), transform, "newpath -30 -20 30 20 12 urrect fill",
                 [] { gsFillRoundRect(FixedRect{U(-30), U(-20), U(30), U(20)}, U(12)); }},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(name);
                check(c);
            }
        }
    }
}

TEST_F(DeviceOracle, ClipToAnOvalThenFill) {
    check({"clip to oval", "200 200 translate 2 3 scale", [] {
               gsTranslate(U(200), U(200));
               gsScale(U(2), U(3));
           },
           "newpath -40 -30 40 30 ovalbox clip newpath -100 -10 200 20 rectfill",
           [] {
               gsClipToOval(FixedRect{U(-40), U(-30), U(40), U(30)});
               gsFillRect(FixedRect{U(-100), U(-10), U(100), U(10)});
           }});
}

TEST_F(DeviceOracle, APathBuiltAfterASaveLeavesTheCallersPath) {
    check({"saved path", "", [] {},
           "newpath 20 20 moveto 180 20 lineto 100 300 lineto closepath "
           "gsave newpath 220 50 moveto 380 50 lineto 380 350 lineto 220 350 lineto closepath fill grestore fill",
           [] {
               gsMoveTo(U(20), U(20));
               gsLineTo(U(180), U(20));
               gsLineTo(U(100), U(300));
               gsClosePath();
               gsSave();
               gsMoveTo(U(220), U(50));
               gsLineTo(U(380), U(50));
               gsLineTo(U(380), U(350));
               gsLineTo(U(220), U(350));
               gsClosePath();
               gsFill();
               gsRestore();
               gsFill();
           }});
}

}  // namespace
