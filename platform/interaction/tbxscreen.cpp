/*
 * Owns the single screen buffer and passes its changes to the host. TbxScreenOpen builds the pixel
 * world, the desktop region and a copy of the pixels last shown; drawing then goes through the
 * screen port, and TbxScreenPresent compares the buffer with that copy to find what to send. The
 * accessors for port, pixels and desktop go through ensureScreen, so the first use makes a default
 * screen. A separate list of test devices extends the numbering of devices without touching the
 * buffer.
 */
#include "platform/interaction/tbxscreen.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/base/tbxhost.h"
#include "platform/drawing/tbxlook.h"
#include "platform/base/tbxmemory.h"
#include "platform/drawing/tbxregion.h"

namespace {

struct Screen {
    TbxWorld world = 0;
    TbxRegion desktop = 0;
    // Rows lie here width pixels apart without padding, while rows of the world are rowBytes
    // apart; the two need separate indexing.
    std::vector<uint32_t> shown;  // the pixels as last presented
    int32_t presents = 0;
};

// Layer-wide: the one screen.
Screen& screen() {
    static Screen s;
    return s;
}

void ensureScreen() {
    if (screen().world == 0) TbxScreenOpen(kTbxDefaultScreenWidth, kTbxDefaultScreenHeight, "");
}

}  // namespace

bool TbxScreenOpen(int16_t width, int16_t height, const char* title) {
    // The old screen goes first, so a failed open leaves no screen at all rather than the former
    // one.
    TbxScreenClose();
    Screen& s = screen();
    // The rectangle's order is top, left, bottom, right, hence height before width.
    const TbxRect16 bounds{0, 0, height, width};
    if (width < 64 || height < 64 || TbxOffscreenWorldCreate(s.world, 32, bounds) != kTbxNoError) {
        s.world = 0;
        return false;
    }
    s.desktop = TbxRegionNew();
    TbxRegionSetToRectCoords(s.desktop, 0, kTbxMenuBarHeightPixels, width, height);
    TbxScreenPaintDesktop(s.desktop);
    // The caller's port is put back after the menu bar is drawn, so opening the screen does not
    // redirect its drawing.
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(s.world));
    tbxLookDrawMenuBarBackground(bounds, kTbxMenuBarHeightPixels);
    TbxPortSetCurrent(saved);
    try {
        // Screen pixels have a zero top byte, so this filler equals none of them and the first
        // presentation sends the whole screen.
        s.shown.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0xFFFFFFFFu);
    } catch (const std::bad_alloc&) {  // a screen too large for the memory there is
        TbxScreenClose();
        return false;
    }
    // The host's window comes last: when an earlier step fails, only the layer's own world and
    // region need undoing.
    if (tbxHost().open(width, height, title != nullptr ? title : "")) return true;
    TbxScreenClose();
    return false;
}

void TbxScreenClose() {
    Screen& s = screen();
    if (s.world != 0) TbxOffscreenWorldDispose(s.world);
    if (s.desktop != 0) TbxRegionDispose(s.desktop);
    // Starting from a blank record also sets the count of presentations back to 0.
    s = Screen{};
}

TbxPort TbxScreenPort() {
    ensureScreen();
    return TbxOffscreenWorldPort(screen().world);
}

TbxBitMap TbxScreenPixels() {
    ensureScreen();
    return TbxOffscreenWorldPixelMap(screen().world);
}

TbxRect16 TbxScreenBounds() { return TbxScreenPixels().bounds; }

int16_t TbxMenuBarHeight() { return kTbxMenuBarHeightPixels; }

namespace {

// Layer-wide: the devices tests add beside the screen.
std::vector<TbxRect16>& testDevices() {
    static std::vector<TbxRect16> devices;
    return devices;
}

}  // namespace

TbxDevice TbxFirstDevice() { return 1; }

// Devices are numbered 1 for the screen, then the test devices in the order added: with two of
// them the walk goes 1, 2, 3, 0.
TbxDevice TbxNextDevice(TbxDevice device) {
    if (device < 1) return 0;
    return static_cast<size_t>(device) <= testDevices().size() ? device + 1 : 0;
}

TbxRect16 TbxDeviceRect(TbxDevice device) {
    if (device == 1) return TbxScreenBounds();
    if (device < 2 || static_cast<size_t>(device - 1) > testDevices().size()) return TbxRect16{0, 0, 0, 0};
    // Device 2 is the first test device, at index 0.
    return testDevices()[static_cast<size_t>(device - 2)];
}

bool TbxDeviceIsMain(TbxDevice device) { return device == 1; }

void tbxAddTestDevice(const TbxRect16& rect) { testDevices().push_back(rect); }

void tbxClearTestDevices() { testDevices().clear(); }

TbxRegion TbxDesktopRegion() {
    ensureScreen();
    return screen().desktop;
}

// The world must exist already: TbxScreenOpen calls this while it is still setting the screen up,
// so no screen is made here.
void TbxScreenPaintDesktop(TbxRegion region) {
    const TbxPort saved = TbxPortGetCurrent();
    TbxPortSetCurrent(TbxOffscreenWorldPort(screen().world));
    tbxLookPaintDesktop(region);
    TbxPortSetCurrent(saved);
}

void TbxScreenPresent() {
    ensureScreen();
    Screen& s = screen();
    const TbxBitMap pixels = TbxOffscreenWorldPixelMap(s.world);
    const int32_t width = pixels.bounds.right, height = pixels.bounds.bottom;
    // The changed rows first (whole-row comparisons are cheap), then the changed columns of
    // those rows only.
    int32_t top = -1, bottom = -1;
    // Finds the first changed row and the one past the last: changes in rows 10 and 12 give top 10
    // and bottom 13, with row 11 inside.
    for (int32_t v = 0; v < height; ++v) {
        const uint8_t* row = pixels.baseAddr + static_cast<size_t>(v) * pixels.rowBytes;
        if (std::memcmp(row, &s.shown[static_cast<size_t>(v) * width], static_cast<size_t>(width) * 4) != 0) {
            if (top < 0) top = v;
            bottom = v + 1;
        }
    }
    // Nothing changed, so the host is not called and the count stays.
    if (top < 0) return;
    // An empty span that each row can only widen. A row is scanned from the left up to left and
    // from the right down to right, so columns already inside the span are not compared again. A
    // change in columns 5 to 7 gives 5 and 8; one at column 3 in the next row then gives 3 and 8.
    int32_t left = width, right = 0;
    for (int32_t v = top; v < bottom; ++v) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(pixels.baseAddr + static_cast<size_t>(v) * pixels.rowBytes);
        uint32_t* shown = &s.shown[static_cast<size_t>(v) * width];
        int32_t h = 0;
        while (h < left && row[h] == shown[h]) ++h;
        left = std::min(left, h);
        int32_t e = width;
        while (e > right && row[e - 1] == shown[e - 1]) --e;
        right = std::max(right, e);
        // Brings the copy up to date, or the same pixels would be sent again next time.
        std::memcpy(shown, row, static_cast<size_t>(width) * 4);
    }
    ++s.presents;
    const TbxRect16 dirty{static_cast<int16_t>(top), static_cast<int16_t>(left), static_cast<int16_t>(bottom),
                          static_cast<int16_t>(right)};
    tbxHost().present(reinterpret_cast<const uint32_t*>(pixels.baseAddr), width, height, dirty);
}

int32_t TbxScreenPresentCount() { return screen().presents; }

uint32_t TbxScreenPixel(int16_t h, int16_t v) {
    const TbxBitMap pixels = TbxScreenPixels();
    if (h < 0 || v < 0 || h >= pixels.bounds.right || v >= pixels.bounds.bottom) return 0;
    uint32_t c;
    std::memcpy(&c, pixels.baseAddr + static_cast<size_t>(v) * pixels.rowBytes + static_cast<size_t>(h) * 4, 4);
    return c;
}

bool TbxScreenSavePNG(const char* path) { return savePortPNG(TbxScreenPort(), path); }
