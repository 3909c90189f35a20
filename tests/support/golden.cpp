/*
 * Turns a port's pixels into packed RGB bytes and compares them with a decoded PNG, size first and
 * then byte for byte. matchesGolden reads the port, then the golden file, and reports success on
 * equality before it considers updating, so a matching golden file is not rewritten. Otherwise
 * update mode writes the golden file and succeeds, while a normal run leaves pictures in
 * golden-out and fails with their paths in the message.
 */
#include "tests/support/golden.h"

#include <png.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/drawing/tbxdraw.h"

namespace {

namespace fs = std::filesystem;

// Three bytes per pixel, rows from top to bottom without padding. An empty rgb means there are no
// pixels.
struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// On false, out may already hold a size and a partly filled buffer, so look at the result before
// using it.
bool readPNG(const fs::path& path, Image& out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return false;
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format; libpng
    // converts the file's own pixel format to this one.
    image.format = PNG_FORMAT_RGB;
    out.width = image.width;
    out.height = image.height;
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return false;
    }
    return true;
}

bool writePNG(const fs::path& path, const Image& in) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = in.width;
    image.height = in.height;
    image.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&image, path.c_str(), 0, in.rgb.data(), 0, nullptr) != 0;
}

// tbxPortPixel takes no port, so this one is made current for the loop and the earlier one put
// back. Coordinates run from the bounds' own top and left, which need not be zero.
Image portImage(TbxPort port) {
    Image out;
    const TbxPortRecord* r = TbxPortRecordOf(port);
    if (r == nullptr || r->bits.baseAddr == nullptr) return out;
    const TbxRect16 b = r->bits.bounds;
    out.width = static_cast<uint32_t>(b.right - b.left);
    out.height = static_cast<uint32_t>(b.bottom - b.top);
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(port);
    for (int32_t v = b.top; v < b.bottom; ++v)
        for (int32_t h = b.left; h < b.right; ++h) {
            uint32_t c = tbxPortPixel(static_cast<int16_t>(h), static_cast<int16_t>(v));
            // At any depth but 32, zero becomes white and every other value black. At 32 the value
            // is split as it is: 0x112233 gives the bytes 11, 22, 33.
            if (r->bits.pixelSize != 32) c = c != 0 ? 0 : 0xFFFFFF;
            out.rgb.push_back(static_cast<uint8_t>(c >> 16));
            out.rgb.push_back(static_cast<uint8_t>(c >> 8));
            out.rgb.push_back(static_cast<uint8_t>(c));
        }
    TbxPortSetCurrent(saved);
    return out;
}

}  // namespace

::testing::AssertionResult matchesGolden(TbxPort port, const std::string& subsystem, const std::string& name) {
    const Image actual = portImage(port);
    // Fails before any file is touched, so update mode cannot store an empty picture.
    if (actual.rgb.empty()) return ::testing::AssertionFailure() << "port " << port << " has no pixels";
    const fs::path golden = fs::path(FONTDESK_SOURCE_DIR) / "tests" / subsystem / "golden" / (name + ".png");
    const char* update = std::getenv("FONTDESK_UPDATE_GOLDEN");
    const bool updating = update != nullptr && std::string(update) == "1";
    Image expected;
    const bool have = readPNG(golden, expected);
    if (have && expected.width == actual.width && expected.height == actual.height && expected.rgb == actual.rgb)
        return ::testing::AssertionSuccess();
    if (updating) {
        fs::create_directories(golden.parent_path());
        if (!writePNG(golden, actual)) return ::testing::AssertionFailure() << "cannot write " << golden;
        return ::testing::AssertionSuccess();
    }
    const fs::path outDir = fs::current_path() / "golden-out";
    fs::create_directories(outDir);
    const fs::path actualPath = outDir / (name + ".actual.png"), diffPath = outDir / (name + ".diff.png");
    writePNG(actualPath, actual);
    if (!have) return ::testing::AssertionFailure() << "no golden image " << golden << "; actual in " << actualPath;
    // The diff below uses one index for both images, so a different size ends here with only the
    // actual image written.
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << name << ": size " << actual.width << "x" << actual.height
                                             << " instead of " << expected.width << "x" << expected.height
                                             << "; actual in " << actualPath;
    Image diff = actual;
    size_t differing = 0;
    for (size_t i = 0; i < actual.rgb.size(); i += 3) {
        const bool same = actual.rgb[i] == expected.rgb[i] && actual.rgb[i + 1] == expected.rgb[i + 1] &&
                          actual.rgb[i + 2] == expected.rgb[i + 2];
        if (!same) ++differing;
        // Equal pixels are squeezed into 192 to 255 (0 gives 192, 255 gives 192 + 63 = 255), so
        // the pure red of differing ones stands out.
        for (size_t k = 0; k < 3; ++k)
            diff.rgb[i + k] = same ? static_cast<uint8_t>(192 + expected.rgb[i + k] / 4) : (k == 0 ? 255 : 0);
    }
    writePNG(diffPath, diff);
    return ::testing::AssertionFailure() << name << ": " << differing << " pixels differ; see " << actualPath << " and "
                                         << diffPath;
}
