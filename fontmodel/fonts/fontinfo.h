// Font information: the many small values that generated font files need ('OS/2', 'head',
// 'hhea', 'post', 'PCLT' and 'name' fields, printer metrics, output-template values), keyed by
// code (24..126) in the font's tag-23 dictionary. A font stores only the values that differ from
// their defaults; the defaults are computed from the outlines and font-wide values on demand.
//
// Kinds are fixed per code: texts (40, 72, 73, 80, 105, 110, 112) are read into a buffer of
// kFontInfoTextCapacity bytes (at most 255 characters and a zero, however long the stored text),
// 47 and 82 are 16.16 values, every other code a 32-bit integer.
#pragma once
#include <memory>

#include "runtime/core/object.h"

inline constexpr int32_t kFontInfoTextCapacity = 256;
inline constexpr int16_t kFontInfoTextList = 5140;

enum class FontInfoKind { Integer, Fixed, Text };
FontInfoKind fontInfoKind(int32_t code);

// The stored value and true, or the default and false. out is a text buffer of
// kFontInfoTextCapacity bytes for a text code, else one 32-bit word.
bool getFontInfo(ObjRef font, int32_t code, void* out);
int32_t fontInfoLong(ObjRef font, int32_t code);
inline int32_t getFontInfoLong(ObjRef font, int32_t code) { return fontInfoLong(font, code); }
// Stores a value that differs from the default and removes one that equals it; true only when
// a differing value was stored anew. value is a text for a text code, else a 32-bit word.
bool setFontInfo(ObjRef font, int32_t code, const void* value);
bool setFontInfoValue(ObjRef font, int32_t code, int32_t value);
void computeFontInfoDefault(ObjRef font, int32_t code, void* out);

// Sets many values of one font in a row as setFontInfo does each: the statistics over the
// characters that several defaults follow are gathered once, for the first value that needs them,
// so the characters must not change while the writer is in use.
class FontInfoWriter {
public:
    explicit FontInfoWriter(ObjRef font);
    ~FontInfoWriter();
    FontInfoWriter(const FontInfoWriter&) = delete;
    FontInfoWriter& operator=(const FontInfoWriter&) = delete;
    bool set(int32_t code, const void* value);
    bool setValue(int32_t code, int32_t value) { return set(code, &value); }

private:
    struct Defaults;
    ObjRef fFont;
    std::unique_ptr<Defaults> fDefaults;
};
// Whether any stored value changed since the flag was last cleared.
bool fontInfoChanged();
void setFontInfoChanged(bool flag);

// Sets the vertical metrics (16.16 internal units; a negative value keeps the present one) when
// 12.5 < ascent + descent < 1000.0 and each is below 1000.0; otherwise raises 13010 (value 0)
// when raiseOnError, else changes nothing.
void setFontAscentDescent(ObjRef font, Fixed ascent, Fixed descent, bool raiseOnError);

// What the defaults of codes 37, 48, 66, 71, 75, 84, 107, 108, 115 and 116 are computed from,
// gathered over the font's characters: outline tops and bottoms in internal units (both start
// at 0), widths, the width of the space, the tops of 'x' and 'H', and the lowest and highest
// Unicode values (both start at 32).
struct FontStatistics {
    Fixed top = 0;
    Fixed bottom = 0;
    Fixed smallestWidth = 0;
    Fixed largestWidth = 0;
    int32_t characters = 0;
    Fixed spaceWidth = 0;
    Fixed xTop = 0;
    Fixed capTop = 0;
    int32_t lowestUnicode = 32;
    int32_t highestUnicode = 32;
};
void gatherFontStatistics(ObjRef font, FontStatistics& out);
