// Automatic tracing of bitmaps (command 380 of the character views): every template bitmap of
// each selected character becomes outline contours around its black regions and white holes.
//
// A bitmap is scanned row by row from the top with one parity counter for the whole scan; every
// unmarked pixel that starts a region (black at even parity, white at odd) has its boundary
// followed clockwise, marking left and right edges so that the scan's parity stays right. The
// boundary pixels go to the short-integer fitter (eighths of a pixel), the fitted contour is moved
// half a pixel outwards onto the pixel edges, near-axis lines are straightened, and the contour
// is mapped into glyph coordinates through the bitmap's transform.
//
// A character's trace goes into a new outline that replaces the stored one only when the trace
// succeeded: a cancel, a failure, a blank bitmap or missing fit parameters leave the character as
// it was.
#pragma once
#include <cstdint>

#include "geometry/math/transformrecord.h"
#include "outlineops/fitting/pointring.h"
#include "runtime/core/preferencenumbers.h"
#include "runtime/core/types.h"

inline constexpr int32_t kAutoTraceDialog = 139;
inline constexpr int32_t kTracePresetMenu = 194;
inline constexpr int32_t kNameAutoTrace = 380;
inline constexpr int32_t kAutoTraceSettingsSize = 18;
// Bitmaps larger than this on either side are refused with 11500: ring coordinates are 16-bit.
inline constexpr int32_t kTraceMaximumSide = 4000;
// An edge of this many points or more is refused with 11500.
inline constexpr int32_t kTraceMaximumEdgePoints = 30000;

// Preference record 38 (18 bytes, machine byte order).
struct AutoTraceSettings {
    uint16_t mode;       // 4: one overall setting, 5: separate settings
    uint16_t overall;    // 1..10
    uint16_t preset;     // entry of menu 194: 1..3 presets, 4 none, 5 custom
    uint16_t values[5];  // 1..10
    uint8_t flag1, flag2;
};

AutoTraceSettings defaultAutoTraceSettings();
AutoTraceSettings readAutoTraceSettings(const uint8_t* record);
void writeAutoTraceSettings(uint8_t* record, const AutoTraceSettings& settings);
// Presets 1..3 write their values and flags, 5 the custom ones kept by the dialog; others leave
// the settings unchanged.
void expandTracePreset(int32_t preset, AutoTraceSettings& settings);
// The custom values the dialog keeps (preset 5).
AutoTraceSettings& customTraceSettings();

// The base fit parameters: 'CFit' 1001 (13 big-endian words and 8 bytes). False when the
// resource is missing, of another size, or has maxRunPoints below 2.
bool loadTraceFitParameters(FitParameters& out);
// The base block scaled to pixels in eighths, then set from the settings.
FitParameters traceFitParameters(const FitParameters& base, const AutoTraceSettings& settings);

// A one-bit image, one byte per pixel (non-zero black), rows top first.
struct PixelImage {
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* pixels = nullptr;
};

// Traces the image into contours appended to composite; toGlyph maps pixel coordinates (the
// image's bottom-left pixel's lower-left corner at 0, 0) to glyph coordinates. Polls the progress
// window once per row. When a contour was added, the smooth handles of the composite are lined
// up and its directions and start points made canonical (holes run against their outlines).
// True when a contour was added; raises 11500 for a too large image or edge.
bool traceImage(const PixelImage& image, const FitParameters& parameters, const TransformRecord& toGlyph,
                ObjRef composite);
// The same for a Bitmap object, through its own transform.
bool traceBitmap(ObjRef bitmap, const FitParameters& parameters, const TransformRecord& transform, ObjRef composite);

// Smooth nodes (flag word exactly 2) whose handles both lie off the node get them on one line,
// along in - out, each keeping its length. (Geometry's alignSmoothHandles lets the longer handle
// lead instead; the freehand tool uses this one.)
namespace autotrace {
void alignSmoothHandles(ObjRef outline);
}

// The per-character step (character: the edit command standing for it).
struct AutoTraceStep {
    AutoTraceSettings settings;
    bool replace;
};
void traceCharacter(ObjRef character, const AutoTraceStep& step);

// The dialog: true when confirmed.
bool runAutoTraceDialog(ObjRef view, AutoTraceSettings& settings, bool remember);
// Menu command 380 of a view.
void commandAutoTrace(ObjRef view);
