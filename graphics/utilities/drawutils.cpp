/*
 * Draws rectangles, lines, text and number strings given in user units into the current port.
 * Coordinates pass through the graphics state's transform, are narrowed to 16-bit port values and
 * then handed to the toolbox. Text placement rests on one shared record that setTextFontByNumber
 * fills, so a font must be set before text is measured or centred. The first font set also loads
 * the shared display settings if they are not yet loaded. Framing, inverting and setting a font
 * focus the canvas first; erasing, clipping and drawing text use whichever port is already
 * current.
 */
#include "graphics/utilities/drawutils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "geometry/editing/editinghooks.h"
#include "graphics/canvas/shortrects.h"
#include "platform/drawing/tbxdraw.h"
#include "platform/drawing/tbxtext.h"
#include "postscript/device/graphicsstate.h"
#include "runtime/io/resources.h"

namespace {

constexpr TbxRGBColor kWhite{0xFFFF, 0xFFFF, 0xFFFF};

TbxPoint16 portPoint(Fixed x, Fixed y) {
    FixedPoint p;
    gsTransformPoint(x, y, p);
    TbxPoint16 out;
    fixedToShortPoint(p.x, p.y, out);
    return out;
}

// Erases a port rectangle to white, the background colour put back.
void eraseWhite(const TbxRect16& r) {
    if (TbxRectIsEmpty(r)) return;
    TbxPortRecord* port = TbxPortRecordOf(TbxPortGetCurrent());
    if (port == nullptr) return;
    // The background colour belongs to the port and outlives this call, so it is copied before
    // white replaces it.
    const TbxRGBColor saved = port->rgbBack;
    TbxSetBackColorRGB(kWhite);
    TbxRectErase(r);
    TbxSetBackColorRGB(saved);
}

// Capped at 32767, since a longer length would turn negative in the 16-bit count.
int16_t textLength(const char* text) { return static_cast<int16_t>(std::min<size_t>(std::strlen(text), INT16_MAX)); }

// The pen's place for a text centred in the rectangle, in user units.
FixedPoint centredOrigin(const FixedRect& r, const char* text) {
    const TextPlacement& t = textPlacement();
    // Half the slack goes before the text. Text wider than the rectangle has negative slack and
    // starts left of it: width 40 in 30 starts 5 before xmin.
    const Fixed x = r.xmin + fixedShiftRight(r.xmax - r.xmin - textWidthFixed(text), 1);
    const Fixed y = r.ymin + fixedShiftRight(r.ymax - r.ymin - t.lineHeight, 1);
    return FixedPoint{x, y};
}

void drawTextHere(const char* text) { TbxDrawText(reinterpret_cast<const uint8_t*>(text), 0, textLength(text)); }

// Erases the part of the rectangle's port box right of the pen.
void eraseRightOfPen(const FixedRect& rect) {
    TbxRect16 box;
    userRectToPortRect(rect, box);
    // Relies on the pen still standing where the text ended. If that is past the right edge the
    // box becomes empty and eraseWhite skips it.
    box.left = std::max(box.left, TbxPenLocation().h);
    eraseWhite(box);
}

}  // namespace

// Maps only two opposite corners, so the result stands for the whole rectangle only while the
// transform keeps its sides parallel to the port's axes.
void userRectToPortRect(const FixedRect& rect, TbxRect16& out) {
    FixedPoint a, b;
    gsTransformPoint(rect.xmin, rect.ymin, a);
    gsTransformPoint(rect.xmax, rect.ymax, b);
    fixedToShortRect(FixedRect{a.x, a.y, b.x, b.y}, out);
}

void eraseUserRect(const FixedRect& rect) {
    TbxRect16 r;
    userRectToPortRect(rect, r);
    eraseWhite(r);
}

void clipToUserRect(const FixedRect& rect) {
    TbxRect16 r;
    userRectToPortRect(rect, r);
    TbxSetClipRect(r);
}

void frameUserRect(const FixedRect& rect) {
    gsFocusCanvas();
    TbxRect16 r;
    userRectToPortRect(rect, r);
    // The toolbox frames inside the rectangle, so growing it by one puts the last column and row
    // on the far edges: 10 to 20 frames columns 10 and 20.
    ++r.right;
    ++r.bottom;
    TbxRectFrame(r);
}

void invertFixedRect(const FixedRect& rect) {
    gsFocusCanvas();
    TbxRect16 r;
    userRectToPortRect(rect, r);
    TbxRectInvert(r);
}

// With strokeNow zero the segment just stays in the path, so further gsDrawLineTo calls can extend
// it before one stroke.
void gsDrawLine(uint8_t strokeNow, Fixed x0, Fixed y0, Fixed x1, Fixed y1) {
    gsMoveTo(x0, y0);
    gsLineTo(x1, y1);
    if (strokeNow) gsStroke();
}

void gsDrawLineTo(uint8_t strokeNow, Fixed x, Fixed y) {
    gsLineTo(x, y);
    if (strokeNow) gsStroke();
}

TextPlacement& textPlacement() {
    // Process-wide, like the port's text settings it describes.
    static TextPlacement placement;
    return placement;
}

void setTextFontByName(const char* family, Fixed size, uint8_t opaque) {
    TbxPStr name[256];
    const size_t length = std::min<size_t>(std::strlen(family), 255);
    // A toolbox string holds its length in the first byte, which limits the name to 255
    // characters.
    name[0] = static_cast<uint8_t>(length);
    std::memcpy(name + 1, family, length);
    int16_t number = 0;
    TbxFontNumberByName(name, &number);
    setTextFontByNumber(number, size, opaque);
}

void setTextFontByNumber(int16_t family, Fixed size, uint8_t opaque) {
    if (!displaySettings().loaded) loadDisplaySettingsStrings();
    gsFocusCanvas();
    TbxSetTextFont(family);
    TbxSetTextSize(static_cast<int16_t>(std::clamp(fixedRoundToInt(size), 0, int32_t{INT16_MAX})));
    TbxSetTextMode(opaque ? kTbxSrcCopy : kTbxSrcOr);
    TextPlacement& t = textPlacement();
    t.lineHeight = size;
    // Measured after the font and size are set, because the width comes from the port's current
    // text settings. The line height keeps the unrounded size.
    t.characterWidth = fixedFromInt(TbxCharWidth('0'));
}

void setTextTransferMode(int16_t mode) { TbxSetTextMode(mode); }

// Counts every character as wide as '0', so the width is exact only for fixed-pitch text: 3
// characters at 6 give 18.
Fixed textWidthFixed(const char* text) {
    return textPlacement().characterWidth * static_cast<int32_t>(std::strlen(text));
}

void drawCharAt(Fixed x, Fixed y, char character) {
    const TbxPoint16 p = portPoint(x, y);
    TbxPenMoveTo(p.h, p.v);
    TbxDrawChar(static_cast<uint8_t>(character));
}

void drawTextAt(Fixed x, Fixed y, const char* text) {
    const TbxPoint16 p = portPoint(x, y);
    TbxPenMoveTo(p.h, p.v);
    drawTextHere(text);
}

void drawTextCentred(const FixedRect& rect, const char* text) {
    const FixedPoint at = centredOrigin(rect, text);
    drawTextAt(at.x, at.y, text);
}

void drawCenteredString(const FixedRect& rect, const char* text) {
    const FixedPoint at = centredOrigin(rect, text);
    // Only the strips left and right of the text are erased; old pixels beneath it are covered
    // only if the font was set opaque.
    if (at.x > rect.xmin) eraseUserRect(FixedRect{rect.xmin, rect.ymin, at.x, rect.ymax});
    drawTextAt(at.x, at.y, text);
    eraseRightOfPen(rect);
}

void drawTextClearRest(const FixedRect& rect, const char* text) {
    drawTextAt(rect.xmin, rect.ymin, text);
    eraseRightOfPen(rect);
}

void drawTextInRect(const FixedRect& rect, const char* text) {
    TbxRect16 box;
    userRectToPortRect(rect, box);
    TbxDrawTextInBox(reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(std::strlen(text)), box,
                     kTbxAlignLeft);
}

// Writes sign, then prefix, then digits, and returns the length without the terminator: -255 in
// radix 16 gives "-$FF" and 4. The buffer needs up to 34 bytes, for the lowest int32_t in radix 2.
// A radix outside 2 to 36 gives an empty string.
int32_t formatIntegerRadix(int32_t value, int16_t radix, char* buffer) {
    if (radix < 2 || radix > 36) {
        buffer[0] = '\0';
        return 0;
    }
    // The magnitude is taken unsigned: -2147483648 has no positive int32_t.
    uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char digits[32];
    int32_t n = 0;
    // Digits come out lowest first and are copied back reversed. Testing at the end lets zero
    // still produce one digit.
    do {
        const uint32_t d = magnitude % static_cast<uint32_t>(radix);
        digits[n++] = static_cast<char>(d <= 9 ? '0' + d : 'A' + d - 10);
        magnitude /= static_cast<uint32_t>(radix);
    } while (magnitude != 0);
    int32_t length = 0;
    if (value < 0) buffer[length++] = '-';
    if (radix == 8) buffer[length++] = 'o';
    if (radix == 16) buffer[length++] = '$';
    while (n > 0) buffer[length++] = digits[--n];
    buffer[length] = '\0';
    return length;
}

void markRectCenter(FixedRect& rect) {
    const Fixed cx = rect.xmin + fixedShiftRight(rect.xmax - rect.xmin, 1);
    const Fixed cy = rect.ymin + fixedShiftRight(rect.ymax - rect.ymin, 1);
    EditorViewHooks& hooks = editorViewHooks();
    hooks.beginMarkDrawing();
    hooks.drawPointMarker(7, cx, cy, 0);
    hooks.endMarkDrawing();
    FixedPoint d;
    // Three device units are taken back to user space so the rectangle, which only ever grows,
    // reaches that far from the centre at any zoom. Signs are dropped because the transform may
    // flip an axis.
    gsInverseTransformDistance(fixedFromInt(3), fixedFromInt(3), d);
    const Fixed dx = d.x < 0 ? -d.x : d.x;
    const Fixed dy = d.y < 0 ? -d.y : d.y;
    rect.xmin = fixedMin(rect.xmin, cx - dx);
    rect.xmax = fixedMax(rect.xmax, cx + dx);
    rect.ymin = fixedMin(rect.ymin, cy - dy);
    rect.ymax = fixedMax(rect.ymax, cy + dy);
}

// Maps the distance along both axes but returns only the x part, so it also holds for y only when
// both scales match. At scale 2, 10 becomes 5.
Fixed deviceToUserDistance(Fixed distance) {
    FixedPoint d;
    gsInverseTransformDistance(distance, distance, d);
    return d.x < 0 ? -d.x : d.x;
}

DisplaySettings& displaySettings() {
    // Process-wide: read once at start-up, read by the views as they draw.
    static DisplaySettings settings;
    return settings;
}

void loadDisplaySettingsStrings() {
    DisplaySettings& s = displaySettings();
    char text[256];
    getIndexedString(s.textViewFamily, 104, 1);
    getIndexedString(s.labelFamily, 104, 2);
    getIndexedString(s.equivalencesFamily, 104, 3);
    getIndexedString(text, 104, 4);
    // Text that is not a number parses as 0, and so like any value outside 1 to 32767 it leaves
    // the font number as it was.
    if (const long n = std::strtol(text, nullptr, 10); n > 0 && n <= INT16_MAX)
        s.valueLabelFont = static_cast<int16_t>(n);
    getIndexedString(text, 104, 5);
    if (const long n = std::strtol(text, nullptr, 10); n > 0 && n <= INT16_MAX)
        s.glyphLabelFont = static_cast<int16_t>(n);
    getIndexedString(s.cellFamily, 104, 6);
    getIndexedString(s.secondFaceFamily, 104, 7);
    // Only the first character is tested, so any name beginning with '0' becomes empty.
    if (s.secondFaceFamily[0] == '0') s.secondFaceFamily[0] = '\0';
    s.loaded = true;
    // Loading also changes the current port: its foreground colour is left black.
    TbxSetForeColorRGB(TbxRGBColor{0, 0, 0});
}
