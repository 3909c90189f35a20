// Glyphs of a Debian font for the graphics oracles: NimbusSans-Regular (fonts-urw-base35) read by
// the program's Type 1 reader, its characters' contours at a size in pixels per em, and figures
// that stress fills (stars, self-crossing figures, slivers).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "geometry/math/transform.h"
#include "graphics/outlines/filloutline.h"
#include "postscript/multmast/instance.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/type1read/fontreader.h"
#include "runtime/core/failure.h"
#include "tests/graphics/glyphpolygons.h"
#include "tests/postscript/interpretertesting.h"

namespace glyphtesting {

inline const char* kNimbusSans = "/usr/share/fonts/type1/urw-base35/NimbusSans-Regular.t1";

// Skips the test when the font is missing, except under CI, where it fails.
inline bool fontAvailable() {
    if (std::filesystem::exists(kNimbusSans)) return true;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") ADD_FAILURE() << kNimbusSans << " is missing under CI (fonts-urw-base35)";
    return false;
}

// The font read by the program's reader (null on failure). Reading runs the font's program, which
// leaves the device focused on its bottom canvas (one that draws nothing): the device's stack is
// set up afresh afterwards.
inline ObjRef readNimbusSans() {
    std::ifstream in(kNimbusSans, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Retained stream(pstest::bytesStream(bytes));
    ObjRef font = kNullObject;
    if (!tryWithFailureFrame([&] { font = readPostScriptFont(stream.get(), &runMultmastInstanceDialog); })) font = kNullObject;
    gsInitStack(32);
    return font;
}

struct Glyph {
    int32_t code;
    ObjRef character;
};

// The encoded characters that have an outline.
inline std::vector<Glyph> glyphsOf(ObjRef font) {
    std::vector<Glyph> out;
    for (int32_t code = 0; code < 256; ++code) {
        const ObjRef ch = characterForCode(font, code);
        if (ch != kNullObject && characterOutline(ch) != kNullObject) out.push_back({code, ch});
    }
    return out;
}

// A polygon set in whole pixels.
using Contours = OutlineContours;

inline void addContour(Contours& c, const std::vector<TbxDevicePoint>& points) {
    c.points.insert(c.points.end(), points.begin(), points.end());
    c.counts.push_back(static_cast<int32_t>(points.size()));
}

// A star of n points (n / step polygon, self-crossing when step > 1) about (cx, cy).
inline std::vector<TbxDevicePoint> star(int n, int step, double cx, double cy, double r, double turn = 0) {
    std::vector<TbxDevicePoint> p;
    for (int i = 0; i < n; ++i) {
        const double a = turn + 2 * M_PI * ((i * step) % n) / n;
        p.push_back({static_cast<int32_t>(std::lround(cx + r * std::sin(a))), static_cast<int32_t>(std::lround(cy - r * std::cos(a)))});
    }
    return p;
}

// Figures that stress a fill, each in a 100 x 100 box.
struct Figure {
    std::string name;
    Contours contours;
};

inline std::vector<Figure> stressFigures() {
    std::vector<Figure> out;
    auto one = [&](const std::string& name, std::vector<std::vector<TbxDevicePoint>> contours) {
        Figure f{name, {}};
        for (const auto& c : contours) addContour(f.contours, c);
        out.push_back(std::move(f));
    };
    one("pentagram", {star(5, 2, 50, 52, 46)});
    one("seven-point star", {star(7, 3, 50, 50, 47, 0.1)});
    one("eleven-point star", {star(11, 4, 50, 50, 48, 0.3)});
    one("bowtie", {{{5, 5}, {95, 95}, {95, 5}, {5, 95}}});
    one("figure eight", {{{10, 10}, {90, 90}, {90, 50}, {10, 50}, {10, 90}, {90, 10}}});
    one("ring same way", {{{5, 5}, {95, 5}, {95, 95}, {5, 95}}, {{30, 30}, {70, 30}, {70, 70}, {30, 70}}});
    one("ring opposite", {{{5, 5}, {95, 5}, {95, 95}, {5, 95}}, {{30, 30}, {30, 70}, {70, 70}, {70, 30}}});
    one("overlapping squares", {{{5, 5}, {60, 5}, {60, 60}, {5, 60}}, {{40, 40}, {95, 40}, {95, 95}, {40, 95}},
                                {{20, 20}, {80, 20}, {80, 80}, {20, 80}}});
    one("slivers", {{{2, 2}, {98, 3}, {2, 4}}, {{3, 10}, {4, 98}, {5, 10}}, {{10, 90}, {97, 20}, {11, 91}},
                    {{20, 97}, {21, 97}, {90, 10}}});
    one("thin wedges", {{{2, 2}, {98, 5}, {2, 8}}, {{8, 12}, {11, 98}, {14, 12}}, {{16, 90}, {97, 24}, {19, 93}}});
    one("degenerate", {{{50, 50}}, {{10, 10}, {90, 10}}, {{20, 20}, {20, 80}, {20, 50}}, {{60, 60}, {60, 60}, {60, 60}}});
    one("shallow and steep", {{{0, 40}, {100, 43}, {100, 47}, {0, 45}}, {{40, 0}, {43, 100}, {47, 100}, {45, 0}}});
    one("diamonds at half pixels", {{{50, 0}, {100, 50}, {50, 100}, {0, 50}}, {{50, 20}, {80, 50}, {50, 80}, {20, 50}}});
    return out;
}

}  // namespace glyphtesting
