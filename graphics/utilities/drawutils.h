// Plain drawing helpers of the views, windows, proofs and tools: rectangles, lines and short texts
// in user space (the current graphics state's coordinates) without building paths.
//
// Every user-space point goes through the state's transform and is rounded to whole port pixels
// (halves away from zero); a user-space rectangle has both corners mapped and is then ordered.
// The functions that draw on their own (frameUserRect, invertFixedRect and the font setters) focus
// the state's canvas first; the others draw into the port the caller has focused.
//
// The font setters remember two metrics of the text they select, which the text-placing
// functions read: the line height (the size asked for) and the character width (the advance of
// the digit '0'), both 16.16.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"
#include "runtime/core/fixed.h"
#include "runtime/core/types.h"

// ---- Rectangles and lines (user space) ----

// Erases the rectangle to white, the port's background colour put back afterwards.
void eraseUserRect(const FixedRect& rect);
// The current port's clip becomes the rectangle.
void clipToUserRect(const FixedRect& rect);
// Frames the rectangle grown by one pixel at the right and at the bottom.
void frameUserRect(const FixedRect& rect);
void invertFixedRect(const FixedRect& rect);
// A move to (x0, y0) and a line to (x1, y1) on the state's path, stroked at once when asked.
void gsDrawLine(uint8_t strokeNow, Fixed x0, Fixed y0, Fixed x1, Fixed y1);
void gsDrawLineTo(uint8_t strokeNow, Fixed x, Fixed y);
// The port's rectangle of a user-space rectangle.
void userRectToPortRect(const FixedRect& rect, TbxRect16& out);

// ---- Text ----

// The metrics the font setters remember. Process-wide, like the port's own text settings.
struct TextPlacement {
    Fixed lineHeight = 0;
    Fixed characterWidth = 0;
};
TextPlacement& textPlacement();

// Selects a family (by name, at most 255 characters, or by number) at the rounded size in the
// state's canvas, with the text transfer mode copy when opaque, or otherwise.
void setTextFontByName(const char* family, Fixed size, uint8_t opaque);
void setTextFontByNumber(int16_t family, Fixed size, uint8_t opaque);
void setTextTransferMode(int16_t mode);
// The length of the text times the remembered character width.
Fixed textWidthFixed(const char* text);
void drawCharAt(Fixed x, Fixed y, char character);
void drawTextAt(Fixed x, Fixed y, const char* text);
// Draws the text at x = xmin + (xmax - xmin - width) / 2, y = ymin + (ymax - ymin - line height)
// / 2 (halved by arithmetic shift); a text wider than the rectangle starts left of it.
void drawTextCentred(const FixedRect& rect, const char* text);
// The same, erasing to white the strip left of the text and the part of the rectangle right of it.
void drawCenteredString(const FixedRect& rect, const char* text);
// Draws at (xmin, ymin) and erases to white the part of the rectangle right of the text.
void drawTextClearRest(const FixedRect& rect, const char* text);
// Word-wrapped and left-aligned in the port box of the rectangle.
void drawTextInRect(const FixedRect& rect, const char* text);

// The value in radix 2 to 36 (upper-case digits), radix 8 with "o" and radix 16 with "$" in front
// of the digits, a negative value with "-" in front of everything: 255 in radix 16 is "$FF", -8 in
// radix 8 "-o10". A radix outside 2..36 writes an empty text. The buffer takes kRadixTextCapacity
// bytes (radix 2 of -2147483648 needs them all); answers the length.
inline constexpr int32_t kRadixTextCapacity = 34;
int32_t formatIntegerRadix(int32_t value, int16_t radix, char* buffer);

// ---- Geometry ----

// Draws the plain point mark at the rectangle's centre and grows the rectangle to hold the centre
// plus and minus 3 pixels in user units, so the mark lies inside what the caller redraws.
void markRectCenter(FixedRect& rect);
// The x of (distance, distance) taken back to user units, made positive.
Fixed deviceToUserDistance(Fixed distance);

// ---- Display settings ----

// The families of the views' texts from 'STR#' 104, read once at start-up. Process-wide: the
// views read them as they draw.
struct DisplaySettings {
    char textViewFamily[256] = "";  // 1: the text views
    char labelFamily[256] = "";  // 2: character labels
    char equivalencesFamily[256] = "";  // 3: the equivalences dialog
    int16_t valueLabelFont = 300;  // 4: one kind of font-window label
    int16_t glyphLabelFont = 301;  // 5: the other kind
    char cellFamily[256] = "";  // 6: the font window's cells
    char secondFaceFamily[256] = "";  // 7: an optional second text face ("" when none)
    bool loaded = false;
};
DisplaySettings& displaySettings();
// Reads the list, then sets the current port's foreground colour to black. Until start-up calls
// it, the first font setter does.
void loadDisplaySettingsStrings();
