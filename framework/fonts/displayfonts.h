// The display fonts: MFont objects, one style of one installed family (a 'FOND' resource of the
// open resource files) with a text transform that gives size and orientation, found by name,
// measured through a cache of 1-unit advance widths, and drawn into the graphics state.
//
// Family resources are read only after the toolbox layer's check of the family record accepts
// them, and then through a bounded cursor; a damaged family is passed over as if it were absent.
//
// Widths: a family with an outline ('sfnt') for the style takes its 1-unit widths from the
// outline's advances (the same at every size and in both drawing routes); a bitmap-only family
// from the layer's widths at size 256. The cache holds 12 families and styles; the least recently
// used entry is reused.
//
// Text below 512 device pixels is drawn as bitmaps: straight into the port, or through a one-bit
// image (haloed, patterned, turned text, or a filled background) copied or warped into place;
// from 512 pixels on as glyph outlines filled or stroked through the device. Each glyph is drawn
// at its own pen, the 16.16 sum of cached widths and extras rounded once, so a text ends where
// MFont::MeasureText says.
#pragma once
#include <cstdint>
#include <vector>

#include "fontfiles/macintosh/fond.h"
#include "fontfiles/sfnt/sfntreader.h"
#include "geometry/math/transformrecord.h"
#include "platform/base/tbxtypes.h"
#include "platform/drawing/tbxdraw.h"
#include "runtime/core/object.h"

inline constexpr int16_t kErrNoDisplayFont = -1300;
inline constexpr int16_t kErrFontResourceLost = -10;
inline constexpr const char* kDisplayFontName = "ZibDisplayFont";

// MFont's flags.
inline constexpr int16_t kFontHasStylesAndWidths = 0x1;  // style-mapping and width tables
inline constexpr int16_t kFontRasterised = 0x2;  // the outline rasteriser renders it
inline constexpr int16_t kFontHasOutline = 0x8;  // an 'sfnt' for the style

// The fields of an MFont.
struct FontFields {
    int16_t family;
    int16_t style;
    int16_t firstChar;
    int16_t flags;
    Fixed ascent;
    Fixed descent;
    TbxHandle familyResource;
};
FontFields fontFields(ObjRef font);
void fontTextTransform(ObjRef font, TransformRecord& out);

// The text transform every new font copies: a 12-unit font, upright.
const TransformRecord& defaultTextTransform();

// ---- Family resources ----

struct FamilyBoundsEntry {
    int16_t style;
    int16_t left, bottom, right, top;  // 4.12 fractions of the em
};

// A family resource as read: header, associations, its style-mapping table (when it has one) and
// its bounding-box entries (version 2 and up).
struct FamilyRecord {
    FondHeader header;
    std::vector<FondAssociation> associations;
    bool hasStyleTable = false;
    StyleTable styles;
    std::vector<FamilyBoundsEntry> bounds;
};
// Reads the bytes of a family resource: false when the layer's family check refuses them or a
// table they point to lies outside them.
bool readFamilyRecord(const uint8_t* bytes, int32_t size, FamilyRecord& out);
// The style (0..47) whose full name is the name, or 0 when the name is the base name; -1 else.
int32_t matchFamilyStyle(const FamilyRecord& family, const char* name);
// The 'sfnt' id of the family's outline for a style: the association of size 0 for that style, or
// the only one of size 0; -1 when there is none.
int32_t familyOutlineId(const FamilyRecord& family, int16_t style);
// Whether a family number belongs to a script of two-byte characters.
bool isDoubleByteFamily(int16_t family);

// ---- Fonts ----

// Fills the font from the family resource: flags, family number, style, first character, and
// ascent and descent of a 1-unit font. False (the font untouched) when the family is damaged.
bool initFontFromFamily(ObjRef font, TbxHandle family, int16_t style);
// The bounds of a 1-unit font: the family's bounding-box entry of the style, else measured.
void fontFamilyBounds(ObjRef font, FixedRect& out);

struct WidthTableEntry {
    int16_t family = 0;
    int16_t style = 0;
    int32_t stamp = 0;
    int32_t lastUse = 0;
    Fixed widths[256] = {};
    FixedRect bounds{};
};
inline constexpr int32_t kWidthCacheEntries = 12;
// The font's cache entry (filled when needed); null when the family cannot be measured.
const WidthTableEntry* widthTableFor(ObjRef font);
// The 1-unit advance of the bytes: the sum of their cached widths.
Fixed textAdvance(ObjRef font, int32_t length, const char* text);
// How many times the cache has been filled since the start (tests read it).
int32_t widthCacheFillCount();

// Called when the application is activated or deactivated; nothing to do here.
void fontActivationHook();

// ---- The outline rasteriser ----

// An external outline rasteriser. Absent on this platform: the stand-ins answer no version, no
// family, no outline and no drawing.
struct OutlineRasteriser {
    bool (*probe)(int16_t version);
    bool (*rendersStyle)(int16_t family, int16_t style);
    // The outline of a glyph at 1 unit (identity matrix) through the callbacks.
    bool (*glyphOutline)(int16_t family, int16_t style, uint8_t code, const SfntCallbacks& callbacks);
    // Draws as many bytes as it can into the one-bit image with the pen at (h, v) and answers
    // how many it drew.
    int32_t (*drawText)(int16_t family, int16_t style, Fixed size, const TransformRecord& matrix,
                        const TbxBitMap* image, int16_t h, int16_t v, int32_t count, const uint8_t* text);
};
OutlineRasteriser& outlineRasteriser();
// 4 or 3 when the rasteriser answers for that version, else 0 (probed by initMFontClass).
int16_t rasteriserVersion();
// The class's initialiser: the rasteriser's version, the system family's name, whether outline
// fonts are installed.
void initMFontClass(SelectorValue, ClassId);

// ---- Drawing ----

// The size of text on the device, from the matrix that takes 1-unit text to device pixels.
struct TextDeviceSize {
    Fixed vertical = 0;
    Fixed horizontal = 0;
    bool turned = false;
    int32_t pixelSize = 0;  // vertical, rounded
    int16_t librarySize = 0;  // the layer's text size
    int16_t libraryScale = 1;  // the size is in 1 / libraryScale pixels
};
TextDeviceSize textDeviceSize(const TransformRecord& matrix);
inline constexpr int32_t kOutlineTextPixels = 512;

// The extras of awidthshow: (cx, cy) after every byte equal to ch, (ax, ay) after every byte.
struct TextExtras {
    Fixed cx = 0, cy = 0;
    int16_t ch = 32;
    Fixed ax = 0, ay = 0;
};

// Which way a text was drawn (tests ask).
enum class TextRoute { Nothing, Direct, Offscreen, Turned, Outlines, Rasteriser };
struct TextDrawTrace {
    TextRoute route = TextRoute::Nothing;
    int32_t renderSize = 0;
    int32_t halo = 0;
    std::vector<int32_t> runs;  // the characters of each run drawn by the layer
    TbxRect16 imageBox{0, 0, 0, 0};
};

// Draws count bytes at the current point with the font's transform on the state's matrix, clipped
// to clip (user units) when given, with per-character adjustments (1-unit x advances) when
// given, the clip box filled white first when asked, with a halo of that many pixels (bitmap
// route only: the text's outline ring), and moves the current point to the text's end.
void drawTextInState(ObjRef font, const FixedRect* clip, const TextExtras& extras, int16_t count, const char* text,
                     const Fixed* adjustments, bool fillBackground, int32_t halo, TextDrawTrace* trace = nullptr);
// The outlines of count bytes at the current point, filled or stroked; the current point moves to
// the end.
void drawGlyphOutlines(ObjRef font, int16_t count, const char* text, bool fill);
// The glyph's outline at 1 unit through the callbacks; false when the font has none.
bool glyphOutline(ObjRef font, uint8_t character, const SfntCallbacks& callbacks);

// The halo width of outlined text of a bitmap-only family: the state's line width in device
// pixels, rounded, 1 to 255.
int32_t outlinedTextHalo();
