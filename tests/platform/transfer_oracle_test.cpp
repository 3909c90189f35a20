// The sixteen transfer modes over random pixels of both depths, against the numpy reference in
// transfer_oracle.py: pattern modes through a painted rectangle, source modes through bit copies
// from random 1-bit and 32-bit sources, with standard and coloured foreground and background.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/drawing/tbxdraw.h"
#include "tests/platform/drawtesting.h"

namespace {

namespace fs = std::filesystem;

// Draws in each of the sixteen transfer modes into random worlds and leaves the verdict to a
// Python script. A case fills a destination world, dumps it, draws one pattern or source over the
// whole of it and dumps it again. The pixels travel in files, and one manifest line per case
// carries the depth, mode, colours and geometry that the script gets with them. The script runs
// once, after the last case, so its exit status covers them all.
constexpr TbxRect16 kBounds{3, 5, 27, 74};  // odd sizes and an origin off the byte grid

// Binary mode keeps pixel bytes that happen to look like line ends unchanged.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The world's pixels one a byte (bit maps) or 4 bytes little-endian (pixel maps).
std::vector<uint8_t> dump(const ScopedWorld& world) {
    // tbxPortPixel takes no port, so the world is made current for the reads and the caller's port
    // is put back afterwards.
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(world.port());
    const TbxBitMap b = world.pixels();
    std::vector<uint8_t> out;
    for (int16_t v = b.bounds.top; v < b.bounds.bottom; ++v)
        for (int16_t h = b.bounds.left; h < b.bounds.right; ++h) {
            // Reading by bounds rather than by rowBytes leaves row padding out: a 69 by 24 world
            // gives 1656 bytes at depth 1 and 6624 at depth 32.
            const uint32_t c = tbxPortPixel(h, v);
            if (b.pixelSize == 1) out.push_back(static_cast<uint8_t>(c));
            else for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(c >> (8 * k)));
        }
    TbxPortSetCurrent(saved);
    return out;
}

void randomize(const ScopedWorld& world, std::mt19937& random) {
    const TbxBitMap b = world.pixels();
    const int32_t rows = b.bounds.bottom - b.bounds.top;
    // This covers the row padding too; dump never reads it.
    for (int32_t i = 0; i < rows * b.rowBytes; ++i) b.baseAddr[i] = static_cast<uint8_t>(random());
    // The fourth byte of a 32-bit pixel stays zero, which matches the 0x00RRGGBB values that
    // pixelOf builds for the manifest.
    if (b.pixelSize == 32)
        for (int32_t i = 3; i < rows * b.rowBytes; i += 4) b.baseAddr[i] = 0;
    // Pure black and white appear often enough to matter for the dark test of 32-bit sources.
    if (b.pixelSize == 32)
        for (int32_t i = 0; i < rows * b.rowBytes; i += 4)
            if (random() % 4 == 0) std::memset(b.baseAddr + i, random() % 2 ? 0xFF : 0, 3), b.baseAddr[i + 3] = 0;
}

}  // namespace

TEST(TransferModesOracle, MatchTheNumpyReference) {
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path folder = fs::temp_directory_path() / ("fontdesk-transfer-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::ofstream manifest(folder / "manifest.txt");
    // The fixed seed gives the same cases on each run. An added, removed or reordered draw changes
    // the data of the cases after it.
    std::mt19937 random(45);
    const int32_t width = kBounds.right - kBounds.left, height = kBounds.bottom - kBounds.top;
    int32_t n = 0;
    for (int16_t depth : {1, 32}) {
        for (int colours = 0; colours < 2; ++colours) {
            for (int16_t mode = 0; mode < 16; ++mode) {
                for (const char* kind : {"pattern", "src1", "src32"}) {
                    // Modes 0 to 7 pair with the two source kinds and 8 to 15 with the pattern, so
                    // each depth and colour setting gives 16 + 8 = 24 cases, 96 in all.
                    const bool patternMode = mode >= 8;
                    if (patternMode != (std::string(kind) == "pattern")) continue;
                    ScopedWorld dest(depth, kBounds);
                    randomize(dest, random);
                    // Braced initialisers are evaluated left to right, so the random draws reach
                    // red, green and blue in a defined order.
                    if (colours == 1) {
                        TbxSetForeColorRGB({static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                            static_cast<uint16_t>(random())});
                        TbxSetBackColorRGB({static_cast<uint16_t>(random()), static_cast<uint16_t>(random()),
                                            static_cast<uint16_t>(random())});
                    }
                    const TbxPortRecord* r = TbxPortRecordOf(dest.port());
                    // The high byte of each 16-bit component makes the 32-bit value. At depth 1
                    // the weights add up to 10000 and a weighted sum below 128 gives 1: pure red,
                    // 255 * 3000 = 765000, is under 1280000 and gives 1, while pure green,
                    // 1504500, gives 0. A grey of exactly 128 gives 0.
                    auto pixelOf = [depth](const TbxRGBColor& c) -> uint32_t {
                        const uint32_t p = (uint32_t{c.red} >> 8) << 16 | (uint32_t{c.green} >> 8) << 8 | (c.blue >> 8);
                        if (depth == 32) return p;
                        const uint32_t rr = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
                        return rr * 3000 + g * 5900 + b * 1100 < 128 * 10000 ? 1 : 0;
                    };
                    // Taken from the port record, so the same line serves the colours a new world
                    // starts with and the random ones.
                    const uint32_t fore = pixelOf(r->rgbFore), back = pixelOf(r->rgbBack);
                    const std::string name = "case" + std::to_string(n++);
                    // The drawing below changes dest in place, so this has to be saved first.
                    writeFile(folder / (name + ".before"), dump(dest));
                    if (patternMode) {
                        TbxPattern p;
                        for (uint8_t& row : p.rows) row = static_cast<uint8_t>(random());
                        writeFile(folder / (name + ".source"), std::vector<uint8_t>(p.rows, p.rows + 8));
                        TbxSetPenPattern(p);
                        TbxSetPenTransferMode(mode);
                        TbxRectPaint(kBounds);
                    } else {
                        const int16_t sourceDepth = std::string(kind) == "src1" ? 1 : 32;
                        // The source has the size of kBounds but its origin at 0,0, so the copy
                        // shifts without scaling: source pixel 0,0 lands at h 5, v 3.
                        ScopedWorld source(sourceDepth, TbxRect16{0, 0, static_cast<int16_t>(height),
                                                                  static_cast<int16_t>(width)});
                        randomize(source, random);
                        // The format follows the source's own depth: a src1 case at depth 32 has
                        // one byte a pixel here and four in its before and after files.
                        writeFile(folder / (name + ".source"), dump(source));
                        // The copy names no destination, so dest must be the current port once the
                        // source world has been made.
                        TbxPortSetCurrent(dest.port());
                        TbxCopyBitsToPort(source.pixels(), source.pixels().bounds, kBounds, mode, 0);
                    }
                    writeFile(folder / (name + ".after"), dump(dest));
                    manifest << name << " " << depth << " " << kind << " " << mode << " " << fore << " " << back << " "
                             << width << " " << height << " " << kBounds.left << " " << kBounds.top << "\n";
                }
            }
        }
    }
    // Closing flushes the manifest, which the script could otherwise find incomplete.
    manifest.close();
    const std::string command = "/usr/bin/python3 " + std::string(FONTDESK_SOURCE_DIR) +
                                "/tests/platform/transfer_oracle.py " + folder.string();
    const int status = std::system(command.c_str());
    // A script that can't be started also gives a nonzero status and fails the test. EXPECT rather
    // than ASSERT lets the folder be removed after a failure too.
    EXPECT_EQ(status, 0) << command;
    fs::remove_all(folder);
}
