// Ghostscript as an oracle of the graphics tests: a PostScript program rendered one bit deep at
// 72 dpi, pixel centres deciding fills (no fill adjustment) and strokes not adjusted, into an
// image of ink pixels; and the comparison the fill and stroke oracles make between two images.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace gstesting {

inline const char* kGhostscript = "/usr/bin/gs";

// Skips when Ghostscript is missing, except under CI, where it fails.
inline bool ghostscriptAvailable() {
    if (std::filesystem::exists(kGhostscript)) return true;
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true") ADD_FAILURE() << "Ghostscript (" << kGhostscript << ") is missing under CI";
    return false;
}

struct Image {
    int width = 0, height = 0;
    std::vector<uint8_t> ink;  // width * height, 1 for ink
    bool at(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height && ink[static_cast<size_t>(y * width + x)]; }
    void set(int x, int y) { ink[static_cast<size_t>(y * width + x)] = 1; }
    void reset(int w, int h) {
        width = w;
        height = h;
        ink.assign(static_cast<size_t>(w * h), 0);
    }
};

inline std::string num(double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    return s.str();
}

// Renders the program on a width x height point page; y of the page goes up.
inline bool render(const std::string& program, int width, int height, Image& out, std::string& why) {
    namespace fs = std::filesystem;
    const std::string stem = (fs::temp_directory_path() / ("graphics_oracle_" + std::to_string(getpid()))).string();
    const std::string ps = stem + ".ps", pbm = stem + ".pbm";
    std::ofstream(ps) << "%!PS\n0 0 .setfilladjust2 false setstrokeadjust\n" << program << "\nshowpage\n";
    const std::string command = std::string(kGhostscript) + " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r72 " +
                                "-dGraphicsAlphaBits=1 -g" + std::to_string(width) + "x" + std::to_string(height) +
                                " -sOutputFile='" + pbm + "' '" + ps + "' 2>&1";
    std::string log;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) log += buffer;
        if (pclose(pipe) != 0) why = "Ghostscript failed: " + log;
    }
    std::ifstream in(pbm, std::ios::binary);
    auto token = [&in](std::string& word) {
        while (in >> word && word[0] == '#') in.ignore(1 << 16, '\n');
    };
    std::string magic, ws, hs;
    token(magic);
    token(ws);
    token(hs);
    in.get();
    if (why.empty() && (magic != "P4" || std::atoi(ws.c_str()) != width || std::atoi(hs.c_str()) != height))
        why = "no bitmap from Ghostscript: " + log;
    out.reset(width, height);
    const int rowBytes = (width + 7) / 8;
    std::vector<char> row(static_cast<size_t>(rowBytes));
    for (int y = 0; y < height && why.empty(); ++y) {
        in.read(row.data(), rowBytes);
        for (int x = 0; x < width; ++x)
            if ((row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1) out.set(x, y);
    }
    fs::remove(ps);
    fs::remove(pbm);
    return why.empty();
}

// How two images of the same drawing differ inside a box: the pixels each image inks and the other
// does not, counted by their distance (Chebyshev) to the other's ink: 2 or 3 pixels away (near)
// or further (far); a pixel 1 away is a difference of edge placement alone.
struct Side {
    int near = 0, far = 0;
};
struct Distance {
    int ink = 0;        // ink pixels of the first image
    int differing = 0;  // pixels set in one image only
    Side first, second;  // pixels only the first, only the second image inks
    int near() const { return first.near + second.near; }
    int far() const { return first.far + second.far; }
};

inline int chebyshevToInk(const Image& other, int x, int y, int most) {
    for (int d = 0; d <= most; ++d)
        for (int dy = -d; dy <= d; ++dy)
            for (int dx = -d; dx <= d; ++dx)
                if ((std::abs(dx) == d || std::abs(dy) == d) && other.at(x + dx, y + dy)) return d;
    return most + 1;
}

inline Distance compare(const Image& a, const Image& b, int left, int top, int right, int bottom) {
    Distance d;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const bool ia = a.at(x, y), ib = b.at(x, y);
            d.ink += ia;
            if (ia == ib) continue;
            ++d.differing;
            Side& side = ia ? d.first : d.second;
            const int away = chebyshevToInk(ia ? b : a, x, y, 3);
            if (away > 3) ++side.far;
            else if (away > 1) ++side.near;
        }
    return d;
}

}  // namespace gstesting
