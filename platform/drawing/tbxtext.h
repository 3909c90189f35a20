// Fonts and text of the toolbox layer.
//
// Fonts are resources of the open resource files: a family is a 'FOND' resource whose id is the
// family number and whose name is the family name; its association table lists its one-bit
// strikes ('NFNT' resources) by pixel size and style. The current port's text font, style (face),
// size and transfer mode select what text is drawn and measured with. Size 0 is 12; a family
// number without a usable family is drawn in the system font (family 0).
//
// Choosing a strike for a size and style: a strike of that exact size first, then one whose style
// has the most of the requested style bits (a strike never carries a bit that was not asked for),
// then the nearest size (the smaller one of two as near: scaling up loses no pixel), scaled to the
// size asked for (every pixel of the text takes the strike pixel its centre falls on). The style bits the
// strike lacks are made from it:
//   bold      the image drawn again one pixel to the right; every advance grows by 1
//   italic    rows slanted: one pixel to the right for every two rows above the baseline
//   underline a line one pixel below the baseline across the text's advance
//   outline   the pixels around the image (its 8-neighbourhood) and not the image; advance + 1
//   shadow    the outline and its copy one pixel right and down; advance + 2 (with or without
//             outline)
//   condense  every advance 1 less; extend: every advance 1 more
// Advance widths come from the strike's width table (never from the images): a character's
// advance is the strike's width times size / strike size plus the extra of the style bits made
// from the strike (a bold strike's widths are bold already), kept in 16.16
// and summed before the text's width is rounded to whole pixels. Codes that the strike lacks
// take its missing-character width and image.
//
// Text is drawn with the port's text mode (0-7, the source modes of tbxdraw.h): the "or", "xor"
// and "bic" modes touch only the pixels of the glyphs (or, for the "not" modes, the other pixels
// of the text's box), "copy" also paints the rest of the box (from ascent above the baseline to
// descent below it, across the advance) in the background colour. The pen moves by the text's
// rounded advance.
//
// A family read from a resource is checked before use (association table, the offsets of its
// tables and the glyph-name table inside the resource; every strike's tables inside its
// resource, their columns in order): a damaged one is not used, its reason is kept in
// tbxFontProblems() and reported through tbxFontReports(), and the system family takes its place.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxfiles.h"

inline constexpr int16_t kTbxSystemFont = 0;
inline constexpr int16_t kTbxApplicationFont = 1;
inline constexpr int16_t kTbxDefaultTextSize = 12;

enum TbxTextStyle : uint8_t {
    kTbxPlain = 0,
    kTbxBold = 1,
    kTbxItalic = 2,
    kTbxUnderline = 4,
    kTbxOutline = 8,
    kTbxShadow = 16,
    kTbxCondense = 32,
    kTbxExtend = 64,
};

// Font measures in whole pixels of the current port's font, style and size.
struct TbxFontMeasures {
    int16_t ascent;
    int16_t descent;
    int16_t widMax;
    int16_t leading;
};

// The same in 16.16, with the advance of every code and the size they were measured at.
struct TbxFontMeasuresFixed {
    int32_t ascent;
    int32_t descent;
    int32_t leading;
    int32_t widMax;
    int16_t size;
    int32_t widths[256];
};

enum TbxTextAlignment : int16_t {
    kTbxAlignLeft = 0,
    kTbxAlignCenter = 1,
    kTbxAlignRight = -1,
};

// Forgets every family and strike read so far (they are read again when next used).
void TbxFontsInit();

// The current port's text settings.
void TbxSetTextFont(int16_t family);
void TbxSetTextStyle(uint8_t style);
void TbxSetTextSize(int16_t size);
void TbxSetTextMode(int16_t mode);

// The number of the family of that name in the open resource files, 0 when there is none.
void TbxFontNumberByName(const TbxPStr* name, int16_t* number);
// The family's name (an empty text when there is none).
void TbxFontNameByNumber(int16_t number, TbxPStr* name);
// True when the family has a strike of exactly that size (any style).
bool TbxFontSizeExists(int16_t family, int16_t size);

void TbxFontMeasuresGet(TbxFontMeasures& measures);
void TbxFontMeasuresFixedGet(TbxFontMeasuresFixed& measures);

// Widths in whole pixels (the 16.16 sum rounded).
int16_t TbxCharWidth(uint8_t character);
int16_t TbxTextWidth(const uint8_t* text, int16_t first, int16_t count);
int16_t TbxPStrWidth(const TbxPStr* text);
// The width of count bytes scaled by numer / denom horizontally, through the port's text-measure
// procedure.
int16_t TbxTextWidthScaled(int16_t count, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom);

// Text drawn at the pen through the port's text procedure; the pen moves past it.
void TbxDrawChar(uint8_t character);
void TbxDrawText(const uint8_t* text, int16_t first, int16_t count);
void TbxDrawPStr(const TbxPStr* text);
// Scaled by numer / denom (h across, v down) on top of the port's size.
void TbxDrawTextScaled(int16_t count, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom);

// Erases box and draws the text into it, clipped to it, line by line from its top: a line ends at
// a carriage return or before the word that would pass the box's width (a word wider than the box
// is broken between characters); spaces at a line's end are not drawn. Lines are ascent +
// descent + leading apart and aligned left, centred or right. The pen is left where it was.
void TbxDrawTextInBox(const uint8_t* text, int32_t length, const TbxRect16& box, int16_t alignment);

// True when the current port's family has an outline ('sfnt') for the port's style, or only one
// outline: the outline route may draw it. The layer itself always draws from the strikes.
bool TbxFontIsOutline(TbxPoint16 numer, TbxPoint16 denom);
// Every text is single-byte: 0 (a character of its own) at every offset.
int16_t TbxCharByteKind(const uint8_t* text, int16_t offset);

// Text between the 8-bit Macintosh Roman set of the program's texts and the host's text, UTF-8
// with line feeds. ToWindows writes the UTF-8 of count bytes (a carriage return becoming a line
// feed) into out, at most capacity bytes; FromWindows the Roman text of count bytes of UTF-8 (a
// line feed or CR LF becoming a carriage return, a character the set lacks '?'), which is never
// longer than the UTF-8, so out may be the text itself. Each answers the bytes written, or with
// out null the bytes it would write; -1 when they do not fit capacity (out then holds a part) or,
// for FromWindows, when the text is not well-formed UTF-8. The lengths differ: callers use the
// answer.
int32_t TbxTextToWindows(const uint8_t* text, int32_t count, char* out, int32_t capacity);
int32_t TbxTextFromWindows(const char* text, int32_t count, uint8_t* out, int32_t capacity);

// Why families were refused since TbxFontsInit, one line each ("'FOND' 5: ...").
const std::vector<std::string>& tbxFontProblems();
// Where each of those lines goes as well: start-up points it at the program's diagnostic log;
// the stand-in keeps it to tbxFontProblems().
struct TbxFontReports {
    void (*refused)(const char* line);
};
TbxFontReports& tbxFontReports();

// ---- The readers alone (tests and fuzzing) ----
// Why a 'FOND' family record or an 'NFNT' strike record would be refused; empty when it is sound.
std::string tbxCheckFamilyRecord(const uint8_t* bytes, int32_t size);
std::string tbxCheckStrikeRecord(const uint8_t* bytes, int32_t size);
