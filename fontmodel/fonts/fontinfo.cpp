/*
 * Answers for a font's information values by code: a value kept in the font's own dictionary wins,
 * and otherwise a default is worked out from weight, slant, names, metrics or the characters.
 * Writing takes the reverse path: the default is computed first, and only a value that differs
 * from it is kept, so entries equal to their default disappear. Defaults that need a walk over the
 * characters share one lazily filled set of statistics, which lives for one call or for the life
 * of a writer. Stores and removals through the setters raise one process-wide changed flag.
 * Setting ascent and descent is separate: it writes to the font itself and then brings dependent
 * bitmap fonts and windows up to date.
 */
#include "fontmodel/fonts/fontinfo.h"

#include "fontmodel/characters/character.h"
#include "fontmodel/encodings/encodings.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/model/services.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/values/units.h"
#include "runtime/containers/dict.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/io/resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Process-wide, like a changed mark: set by a change of any font's stored values, whoever makes
// it; the font information dialog clears it and reads it back.
bool gFontInfoChanged = false;

// Weights from 600 up count as bold, which steers the style texts and the style bits of codes 49
// and 103.
constexpr int32_t kBoldWeight = 600;

std::string infoText(int16_t item) {
    char text[256] = {};
    getIndexedString(text, kFontInfoTextList, item);
    return text;
}

// Cuts the text to 255 bytes and always ends it with a zero, so out must have room for
// kFontInfoTextCapacity bytes.
void copyText(const std::string& text, void* out) {
    const size_t n = std::min(text.size(), static_cast<size_t>(kFontInfoTextCapacity - 1));
    std::memcpy(out, text.data(), n);
    static_cast<char*>(out)[n] = '\0';
}

std::string fontText(ObjRef font, int32_t tag) {
    char text[kTaggedStringCapacity] = {};
    getTaggedString(font, tag, text);
    return text;
}

bool isBold(ObjRef font) { return tagLong(font, tag::Weight) >= kBoldWeight; }
bool isItalic(ObjRef font) { return tagFixed(font, tag::ItalicAngle) != 0; }

// s = user em x 65536 / 2048, a 16.16 ratio to a 2048 em; r(k) = s x k rounded.
int32_t scaledToEm(ObjRef font, int32_t k) {
    // The division comes first and drops its remainder. For an em of 1000, s is 65536000 / 2048 =
    // 32000, and k = 530 gives 16960000, which is 258.79 and rounds to 259. The product is 64 bits
    // wide and clamped before it goes back to 32.
    const int64_t s = int64_t{fixedRaw(tagFixed(font, tag::UserUnitsPerEm))} / 2048;
    const int64_t v = s * k;
    return fixedRound(fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX))));
}

int32_t halfEmInUserUnits(ObjRef font) { return toUserUnitsShort(tagFixed(font, tag::UnitsPerEm) / 2); }

// A weighted mean of the widths of a to z and the space. The letter weights add up to 834 and the
// space has 166, hence the division by 1000: if every width is 500, the result is 500.
int32_t averageWidth(ObjRef font) {
    static constexpr int16_t kWeights[26] = {64, 14, 27, 35, 100, 20, 14, 42, 63, 3,  6,  35, 20,
                                             56, 56, 17, 4,  49, 56,  71, 31, 10, 18, 3, 18, 2};
    const ObjRef space = characterForCode(font, ' ');
    if (space == kNullObject) return 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < 26; ++i) {
        const ObjRef ch = characterForCode(font, 'a' + i);
        // One missing letter, like a missing space, makes the whole average 0 instead of a mean
        // over the rest.
        if (ch == kNullObject) return 0;
        sum += static_cast<int16_t>(toUserUnitsShort(tagFixed(ch, tag::Width))) * kWeights[i];
    }
    sum += static_cast<int16_t>(toUserUnitsShort(tagFixed(space, tag::Width))) * 166;
    return sum / 1000;
}

// Takes the first limit above w, so each limit belongs to the next step: 400 falls under 450 and
// gives 0, 700 falls under 750 and gives 3, and 950 or more gives 6.
int32_t strokeWeight(int32_t w) {
    static constexpr int32_t kLimits[] = {50, 150, 250, 350, 450, 550, 650, 750, 850, 950};
    static constexpr int32_t kValues[] = {-6, -5, -4, -3, 0, 1, 2, 3, 4, 5};
    for (size_t i = 0; i < std::size(kLimits); ++i)
        if (w < kLimits[i]) return kValues[i];
    return 6;
}

// Bold and italic choose one of four items: regular, bold, italic, bold italic.
int16_t styleItem(ObjRef font, int16_t regular) {
    // The four texts must stand in the list in this order without gaps. From regular = 9, bold is
    // 10, italic 11 and bold italic 12.
    return static_cast<int16_t>(regular + (isBold(font) ? 1 : 0) + (isItalic(font) ? 2 : 0));
}

std::string fileNameDefault(ObjRef font) {
    // The added blanks make the family part exactly three characters even for a short or empty
    // name: "Ab" becomes "AB ".
    std::string family = (fontText(font, tag::FamilyName) + "   ").substr(0, 3);
    for (char& c : family)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return family + infoText(styleItem(font, 9));
}

std::string typefaceDefault(ObjRef font) {
    // Pads or cuts the family to exactly 12 characters, so the style part starts at a fixed
    // column.
    std::string family = (fontText(font, tag::FamilyName) + std::string(16, ' ')).substr(0, 12);
    const int16_t item = styleItem(font, 5);
    // A regular font gets four blanks here, although item 5 itself is the default text of code 72.
    return family + (item == 5 ? std::string("    ") : infoText(item));
}

std::string withoutSeparators(std::string text) {
    std::string out;
    for (char c : text)
        if (c != '-' && c != '/' && c != ':' && c != '\\') out += c;
    return out;
}

std::string uniqueIdDefault(ObjRef font) {
    std::string family = withoutSeparators(fontText(font, tag::FamilyName));
    std::string style = withoutSeparators(fontText(font, tag::StyleName));
    const std::string regular = infoText(2);
    if (family.empty()) family = "GenericFont";
    if (style.empty()) style = regular;
    if (style != regular) family += " " + style;
    return infoText(3) + " " + family;
}

int32_t vendorDefault() {
    const std::string item = infoText(4);
    uint32_t word = 0;
    // The first character goes into the lowest byte: "ABCD" gives 0x44434241. A shorter text
    // leaves the upper bytes zero, and the step through uint8_t keeps characters above 127 from
    // spreading sign bits over the others.
    for (size_t i = 0; i < 4 && i < item.size(); ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(item[i])) << (8 * i);
    return static_cast<int32_t>(word);
}

std::string versionDefault() {
    char date[32];
    currentDateText(date);
    return infoText(3) + " " + date;
}

// The Unicode value of a character: its tag 173, else that of its glyph name; -1 when unknown.
int32_t unicodeOf(ObjRef font, ObjRef character, int32_t code) {
    if (hasTag(character, tag::Unicode)) return tagLong(character, tag::Unicode);
    const ObjRef name = glyphNameInFont(font, code);
    return name == kNullObject ? -1 : unicodeForGlyphName(name);
}

// The statistics of one font, gathered when a default first needs them; a writer of many values
// keeps one for all of them.
class StatisticsOnce {
public:
    explicit StatisticsOnce(ObjRef font) : fFont(font) {}
    const FontStatistics& get() {
        // Only the first call walks the character table; later calls return the same figures,
        // whatever has happened to the characters since.
        if (!fGathered) gatherFontStatistics(fFont, fStatistics);
        fGathered = true;
        return fStatistics;
    }

private:
    ObjRef fFont;
    FontStatistics fStatistics;
    bool fGathered = false;
};

// Works in two stages: the first switch answers codes that need no statistics, and the second lets
// just the codes that do need them through, so a plain default never costs a walk over the
// characters.
int32_t numericDefault(ObjRef font, int32_t code, StatisticsOnce& statistics) {
    switch (code) {
    case 26: return averageWidth(font);
    case 27: return 1;
    case 29: return 3;
    case 33: return 1;
    case 35: return 2;
    // The same number as for code 82, but this code is of integer kind and is therefore stored as
    // a plain integer, not as a 16.16 value.
    case 39: return 0x10000;
    case 41: return 29002;
    case 45: return 1;
    case 46: return 29001;
    case 47: return fixedRaw(tagFixed(font, tag::ItalicAngle));
    case 49: return (isItalic(font) ? 2 : 0) + (isBold(font) ? 1 : 0);
    case 55: return 1033;
    case 58: return 3;
    case 60: return 1;
    // Rounds the weight to the nearest hundred and counts hundreds: 449 gives 4, 450 gives 5.
    case 69: return (tagLong(font, tag::Weight) + 50) / 100;
    case 74: return static_cast<int32_t>(0x80000000u);
    case 77: return strokeWeight(tagLong(font, tag::Weight));
    case 79: return 629;
    case 81: return 0x6000;
    case 82: return 0x10000;
    case 85: case 86: case 87: return 1000;
    case 88: return 3;
    case 90: return 240;
    case 91: return 500;
    case 92: return 250;
    case 93: return 500;
    case 94: return -500;
    case 95: return 500;
    case 96: return 300;
    case 98: return 10;
    case 100: return 129;
    case 102: return 300;
    case 103: {
        // The bits differ from those of code 49: italic is 1 and bold 0x20, so bold italic is
        // 0x21, and 0x40 appears only when neither is set.
        const int32_t bits = (isItalic(font) ? 1 : 0) | (isBold(font) ? 0x20 : 0);
        return bits == 0 ? 0x40 : bits;
    }
    case 106: return 2;
    case 109: return toUserUnitsShort(tagFixed(font, tag::LineGap));
    case 111: return vendorDefault();
    case 113: return tagLong(font, tag::Weight);
    case 114: return 5;
    case 117: return scaledToEm(font, 530);
    case 118: return scaledToEm(font, 102);
    case 120: case 124: return scaledToEm(font, 1434);
    case 121: return scaledToEm(font, 293);
    case 122: case 126: return scaledToEm(font, 1331);
    case 125: return scaledToEm(font, 928);
    default: break;
    }
    // Codes without a default of their own end here with 0. A new default based on statistics must
    // be listed both here and in the switch below.
    switch (code) {
    case 37: case 48: case 66: case 71: case 75: case 84: case 107: case 108: case 115: case 116: break;
    default: return 0;
    }
    const FontStatistics& s = statistics.get();
    switch (code) {
    case 37: return s.lowestUnicode;
    case 48: return s.highestUnicode;
    // The count is tested first because a font without characters has both widths at 0 and would
    // otherwise pass as having equal widths.
    case 66: return s.characters > 0 && s.smallestWidth == s.largestWidth ? 9 : 0;
    case 71: {
        // A font without a usable 'H' has a cap top of 0 and falls back to its ascent; codes 75
        // and 84 fall back to half the em in the same way.
        const int32_t cap = toUserUnitsShort(s.capTop);
        return cap > 0 ? cap : toUserUnitsShort(tagFixed(font, tag::Ascent));
    }
    case 75: {
        const int32_t pitch = toUserUnitsShort(s.spaceWidth);
        return pitch > 0 ? pitch : halfEmInUserUnits(font);
    }
    case 84: {
        const int32_t x = toUserUnitsShort(s.xTop);
        return x > 0 ? x : halfEmInUserUnits(font);
    }
    case 107: case 115: return toUserUnitsShort(s.top);
    case 108: return toUserUnitsShort(s.bottom);
    // The depth as a positive number: a bottom of -200 gives 200 here and stays -200 for code 108.
    case 116: return -toUserUnitsShort(s.bottom);
    default: return 0;
    }
}

std::string textDefault(ObjRef font, int32_t code) {
    switch (code) {
    case 40: return "isoAdobe";
    case 72: return infoText(5);
    case 73: return fileNameDefault(font);
    case 80: return typefaceDefault(font);
    case 110: return uniqueIdDefault(font);
    case 112: return versionDefault();
    // Code 105 is the one text code that arrives here, so its default is an empty text.
    default: return "";
    }
}

ObjRef infoDictionary(ObjRef font) { return taggedObjectOf(font, tag::FontInfo, cls::TagDict); }

// The stored value of code when its entry has the code's kind (a file may hold anything).
bool storedValue(ObjRef info, int32_t code, void* out) {
    // Each false return comes before anything is written to out, so a caller can fill in the
    // default afterwards.
    if (info == kNullObject || !hasTag(info, code)) return false;
    int32_t kind = 0;
    send(sel::Object::GetValueAndType, info, code, &kind);
    if (fontInfoKind(code) == FontInfoKind::Text) {
        const ObjRef text = taggedObjectOf(info, code, cls::MString);
        if (text == kNullObject) return false;
        send(sel::Atom::GetCString, text, static_cast<char*>(out), kFontInfoTextCapacity);
        return true;
    }
    // Either number kind is accepted and then read in the form the code calls for. An entry of
    // another kind counts as not stored, and the default takes its place.
    if (kind != kTagKindInteger && kind != kTagKindFixed) return false;
    const int32_t value = fontInfoKind(code) == FontInfoKind::Fixed ? fixedRaw(tagFixed(info, code)) : tagLong(info, code);
    std::memcpy(out, &value, sizeof value);
    return true;
}

}  // namespace

// Buffer size, comparison, storage and default all follow this choice, so a code's kind must agree
// with what its callers pass: 256 bytes for a text, four for the rest.
FontInfoKind fontInfoKind(int32_t code) {
    switch (code) {
    case 40: case 72: case 73: case 80: case 105: case 110: case 112: return FontInfoKind::Text;
    case 47: case 82: return FontInfoKind::Fixed;
    default: return FontInfoKind::Integer;
    }
}

void gatherFontStatistics(ObjRef font, FontStatistics& s) {
    s = FontStatistics{};
    const ObjRef table = fontCharacterTable(font);
    if (table == kNullObject) return;
    for (int32_t i = 0; i < send(sel::Dict::EntryCount, table); ++i) {
        const int32_t code = dictKeyAt(table, i);
        const ObjRef ch = dictObjectAt(table, i);
        if (ch == kNullObject || !isKindOf(ch, cls::GenericCharacter)) continue;
        FixedRect box;
        characterBounds(ch, &box);
        if (box.ymax > s.top) s.top = box.ymax;
        // A box with ymin above ymax does not count towards the bottom or the tops of 'x' and 'H'.
        if (box.ymin < s.bottom && box.ymin <= box.ymax) s.bottom = box.ymin;
        const Fixed width = tagFixed(ch, tag::Width);
        // The widths start at 0, so the first character must set both; otherwise the smallest
        // would stay 0.
        if (s.characters == 0 || width < s.smallestWidth) s.smallestWidth = width;
        if (s.characters == 0 || width > s.largestWidth) s.largestWidth = width;
        ++s.characters;
        if (code == ' ') s.spaceWidth = width;
        if (code == 'x' && box.ymin <= box.ymax) s.xTop = box.ymax;
        if (code == 'H' && box.ymin <= box.ymax) s.capTop = box.ymax;
        const int32_t unicode = unicodeOf(font, ch, code);
        // A character without a known Unicode value still counts for bounds and widths, only not
        // for the range.
        if (unicode == -1) continue;
        // Because both ends start at 32, a font holding just 65 to 90 reports 32 to 90.
        if (unicode < s.lowestUnicode) s.lowestUnicode = unicode;
        if (unicode > s.highestUnicode) s.highestUnicode = unicode;
    }
}

namespace {

void computeDefault(ObjRef font, int32_t code, void* out, StatisticsOnce& statistics) {
    if (fontInfoKind(code) == FontInfoKind::Text) {
        copyText(textDefault(font, code), out);
        return;
    }
    const int32_t value = numericDefault(font, code, statistics);
    std::memcpy(out, &value, sizeof value);
}

}  // namespace

void computeFontInfoDefault(ObjRef font, int32_t code, void* out) {
    // New statistics for each call: asking for several such defaults walks the characters each
    // time.
    StatisticsOnce statistics(font);
    computeDefault(font, code, out, statistics);
}

bool getFontInfo(ObjRef font, int32_t code, void* out) {
    if (storedValue(infoDictionary(font), code, out)) return true;
    computeFontInfoDefault(font, code, out);
    return false;
}

int32_t fontInfoLong(ObjRef font, int32_t code) {
    // A text would not fit into the four bytes of value, so text codes are answered with 0 before
    // anything is read.
    if (fontInfoKind(code) == FontInfoKind::Text) return 0;
    int32_t value = 0;
    getFontInfo(font, code, &value);
    return value;
}

namespace {

bool setWithDefaults(ObjRef font, int32_t code, const void* value, StatisticsOnce& statistics) {
    const ObjRef info = infoDictionary(font);
    if (info == kNullObject) return false;
    const bool isText = fontInfoKind(code) == FontInfoKind::Text;
    char defaultValue[kFontInfoTextCapacity] = {};
    char current[kFontInfoTextCapacity] = {};
    computeDefault(font, code, defaultValue, statistics);
    const bool stored = storedValue(info, code, current);
    // Without a usable stored value the default is what the font currently shows, so the new value
    // is compared with that.
    if (!stored) std::memcpy(current, defaultValue, sizeof current);
    auto differsFrom = [&](const char* other) {
        // Texts are compared over their first 255 characters only, the length that reading
        // returns; a difference beyond that is not a change.
        if (isText) return std::strncmp(static_cast<const char*>(value), other, kFontInfoTextCapacity - 1) != 0;
        int32_t a = 0;
        int32_t b = 0;
        std::memcpy(&a, value, sizeof a);
        std::memcpy(&b, other, sizeof b);
        return a != b;
    };
    const bool differs = differsFrom(defaultValue);
    bool changed = differsFrom(current);
    if (differs) {
        if (changed) {
            if (isText) {
                setTaggedString(info, code, 0, static_cast<const char*>(value));
            } else {
                int32_t v = 0;
                std::memcpy(&v, value, sizeof v);
                if (fontInfoKind(code) == FontInfoKind::Fixed) putFixed(info, code, 0, fixedFromRaw(v));
                else putLong(info, code, 0, v);
            }
        }
    } else if (hasTag(info, code)) {
        // With a default of 1 and a stored 2, setting 1 removes the entry. This raises the changed
        // flag even if the entry already equalled the default, while the function still returns
        // false.
        send(sel::Object::RemoveValue, info, code);
        changed = true;
    }
    if (changed) gFontInfoChanged = true;
    return differs && changed;
}

}  // namespace

bool setFontInfo(ObjRef font, int32_t code, const void* value) {
    StatisticsOnce statistics(font);
    return setWithDefaults(font, code, value, statistics);
}

// For number codes only, since the four bytes are passed on as they stand. Codes 47 and 82 take
// the raw 16.16 value, so one half is 0x8000.
bool setFontInfoValue(ObjRef font, int32_t code, int32_t value) { return setFontInfo(font, code, &value); }

// Wraps the file-local statistics class, so the header can hold a pointer to it without knowing
// it.
struct FontInfoWriter::Defaults {
    StatisticsOnce statistics;
};

FontInfoWriter::FontInfoWriter(ObjRef font) : fFont(font), fDefaults(std::make_unique<Defaults>(Defaults{StatisticsOnce(font)})) {}
// Defined here because the unique_ptr can delete Defaults only where that type is complete.
FontInfoWriter::~FontInfoWriter() = default;

bool FontInfoWriter::set(int32_t code, const void* value) { return setWithDefaults(fFont, code, value, fDefaults->statistics); }

bool fontInfoChanged() { return gFontInfoChanged; }
void setFontInfoChanged(bool flag) { gFontInfoChanged = flag; }

void setFontAscentDescent(ObjRef font, Fixed ascent, Fixed descent, bool raiseOnError) {
    constexpr int64_t kLimit = wideFromInt(1000);
    constexpr int64_t kSmallest = wideFromInt(12) + fixedRaw(kFixedHalf);
    // Added in 64 bits so that two large values cannot overflow. A negative argument enters the
    // sum as it is, not as the value it keeps: 700 and -1 give 699, which passes, and only the
    // ascent is stored.
    const int64_t sum = int64_t{fixedRaw(ascent)} + fixedRaw(descent);
    if (!(sum > kSmallest && sum < kLimit && fixedRaw(ascent) < kLimit && fixedRaw(descent) < kLimit)) {
        if (raiseOnError) raiseError(kErrAscentDescent, 0);
        return;
    }
    bool stored = false;
    if (ascent >= 0) {
        putFixed(font, tag::Ascent, 0, ascent);
        stored = true;
    }
    if (descent >= 0) {
        putFixed(font, tag::Descent, 0, descent);
        stored = true;
    }
    if (!stored) return;
    // FIXME: the document stands in as a tagged dictionary until the document class exists.
    const ObjRef document = tagObject(font, tag::Document);
    // Must follow the stores above, because the bitmap metrics are scaled from the outline font's
    // ascent and descent. A font without a document skips this but is still announced below.
    if (document != kNullObject) {
        recomputeBitmapFontMetrics(document, 5);
        recomputeBitmapFontMetrics(document, 162);
    }
    postValue("EmChanged", font);
    updateFontWindow(font, false, true, true, false);
}
