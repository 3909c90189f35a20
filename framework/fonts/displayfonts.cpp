/*
 * Makes font objects from 'FOND' family resources and measures text with them. A name, or a family
 * name with a style, is resolved to a resource, and initFontFromFamily writes what later calls
 * need into the object's fields. Measures are kept for type of size 1; the font's own transform
 * brings them to the real size. Character widths and bounds sit in a process-wide cache by family
 * and style, which fonts share. initMFontClass sets the class state that name lookup and font
 * set-up read, so it has to run before fonts are made.
 */
#include "framework/fonts/displayfonts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/fonts/fontstate.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "platform/base/tbxbytecursor.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtext.h"
#include "platform/interaction/tbxsystem.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"

namespace {

constexpr TbxFourCC kFamilyType = tbxFourCC("FOND");

// MFont's fields, behind the class word.
constexpr uint32_t kTransformOffset = 2;
// The transform fills the bytes from 2 up to here, so the part of it that is stored can take at
// most 28 bytes.
constexpr uint32_t kFamilyOffset = 30;
constexpr uint32_t kStyleOffset = 32;
constexpr uint32_t kFirstCharOffset = 34;
constexpr uint32_t kFlagsOffset = 36;
constexpr uint32_t kAscentOffset = 38;
constexpr uint32_t kDescentOffset = 42;
constexpr uint32_t kResourceOffset = 46;
// The stamp and index are widthTableFor's note of the cache entry this font used last; they save a
// search and may be out of date.
constexpr uint32_t kStampOffset = 50;
constexpr uint32_t kIndexOffset = 54;

// Scales by 12 both ways, 12 << 16 being 12.0 in 16.16 fixed point. As measures are kept for size
// 1, a new font therefore draws at size 12. The flags have to agree with the coefficients that are
// not zero.
constexpr TransformRecord makeDefaultTextTransform() {
    TransformRecord m = identityMatrix;
    m.flags = kTransformNonZeroA | kTransformNonZeroD;
    m.coefficients[kCoefA] = static_cast<uint32_t>(12 << 16);
    m.coefficients[kCoefD] = static_cast<uint32_t>(12 << 16);
    return m;
}
constexpr TransformRecord kDefaultTextTransform = makeDefaultTextTransform();

// Writes a length byte and then the characters, without a closing zero. The length byte limits the
// text to 255 characters, so out needs room for 256 bytes.
void stringToPStr(const char* text, TbxPStr* out) {
    const size_t length = std::min<size_t>(std::strlen(text), 255);
    out[0] = static_cast<uint8_t>(length);
    std::memcpy(out + 1, text, length);
}

// The family resource's bytes as read now, or nothing when it is purged and cannot be had.
bool familyBytes(TbxHandle resource, FamilyRecord& out) {
    if (resource == 0) return false;
    // A purged block keeps its handle but has lost its contents, so it is loaded again before use;
    // the null test below catches a reload that brought nothing. Callers get a parsed copy and
    // hold no pointer into the block.
    if (TbxBlockIsPurged(resource)) TbxResourceReload(resource);
    const uint8_t* bytes = TbxBlockPointer(resource);
    if (bytes == nullptr) return false;
    return readFamilyRecord(bytes, TbxBlockGetSize(resource), out);
}

// Font measures of a family and style at size 256 in the measuring port.
TbxFontMeasuresFixed measureAt256(int16_t family, int16_t style) {
    // The scope sets up the port for this family, style and size, so the measures must be fetched
    // while it is alive.
    MeasuringPortScope scope(family, static_cast<uint8_t>(style), 256);
    TbxFontMeasuresFixed m;
    TbxFontMeasuresFixedGet(m);
    return m;
}

int16_t familyNumberOf(TbxHandle resource) {
    int16_t id = 0;
    TbxFourCC type = 0;
    TbxResourceGetInfo(resource, &id, &type, nullptr);
    return id;
}

// The family whose number the name has; 0 counts only for the system family's own name.
TbxHandle familyByName(const char* name) {
    TbxPStr pname[256];
    stringToPStr(name, pname);
    int16_t number = 0;
    TbxFontNumberByName(pname, &number);
    // Zero is both the system family's number and what is left when the name is unknown, so the
    // name itself has to decide. The comparison stops at 255 characters, as the converted name
    // does.
    if (number == 0 && std::strncmp(name, fontClassState().systemFamilyName, 255) != 0) return 0;
    return TbxResourceByTypeAndId(kFamilyType, number);
}

// The style the family resource gives the name, -1 when it gives none (or is damaged).
int32_t styleOfResource(TbxHandle resource, const char* name) {
    FamilyRecord family;
    if (!familyBytes(resource, family)) return -1;
    return matchFamilyStyle(family, name);
}

ObjRef newFont() { return sendClass(sel::Object::New, cls::MFont); }

// ---- The width cache ----

struct WidthCache {
    // Grows to kWidthCacheEntries and then has its slots refilled in place, so an index handed out
    // earlier stays in range but may come to hold another family.
    std::vector<WidthTableEntry> entries;
    // Counts up with every fill and marks the entry, so a font can tell whether the slot it
    // remembers still holds the same fill.
    int32_t stamps = 0;
    // A clock that moves on with every lookup; the entry with the lowest reading is the one to
    // give up.
    int32_t uses = 0;
    int32_t fills = 0;
    // The last font looked up, with its family and style: a new font may reuse a freed one's
    // reference.
    ObjRef memoFont = kNullObject;
    int16_t memoFamily = 0;
    int16_t memoStyle = 0;
    int32_t memoIndex = -1;
};

WidthCache& widthCache() {
    // Process-wide: the widths of the families measured so far.
    static WidthCache cache;
    return cache;
}

void fillWidths(ObjRef font, const FontFields& f, WidthTableEntry& e) {
    // The slot may hold another family's widths, and the characters skipped below must come out as
    // zero.
    std::fill(std::begin(e.widths), std::end(e.widths), Fixed{0});
    bool fromOutline = false;
    if (f.flags & kFontHasOutline) {
        FamilyRecord family;
        const int32_t id = familyBytes(f.familyResource, family) ? familyOutlineId(family, f.style) : -1;
        SfntReader* reader = id >= 0 ? openOutline(static_cast<int16_t>(id)) : nullptr;
        if (reader != nullptr) {
            fromOutline = true;
            for (int32_t c = 0; c < 256; ++c) {
                // The carriage return and the characters below the family's first one take no room
                // in a line.
                if (c == 13 || c < f.firstChar) continue;
                Fixed w = 0;
                sfntAdvanceWidth(*reader, static_cast<uint16_t>(c), &w);
                e.widths[c] = w;
            }
        }
    }
    // Reached when the family has no outline for the style, or when its resource or outline could
    // not be opened.
    if (!fromOutline) {
        const TbxFontMeasuresFixed m = measureAt256(f.family, f.style);
        for (int32_t c = 0; c < 256; ++c) {
            if (c == 13 || c < f.firstChar) continue;
            // Dividing by 256 brings the width from size 256 to size 1. The second factor corrects
            // for the size the measures report: 256 << 8 is 1.0 and changes nothing, while 128
            // would give 0.5.
            e.widths[c] = fixedMul(fixedFromRaw(m.widths[c] >> 8), fixedFromRaw(int32_t{m.size} << 8));
        }
    }
    // The bounds are stored with the widths so that fontGetMetrics can answer from the cache. This
    // call must not look up a width table itself, since e refers into the cache's vector.
    fontFamilyBounds(font, e.bounds);
}

}  // namespace

// ---- Fields ----

FontFields fontFields(ObjRef font) {
    // The values are matched to the members by position, so this order has to follow the
    // declaration of FontFields.
    return FontFields{readField<int16_t>(font, kFamilyOffset),    readField<int16_t>(font, kStyleOffset),
                      readField<int16_t>(font, kFirstCharOffset), readField<int16_t>(font, kFlagsOffset),
                      readField<Fixed>(font, kAscentOffset),      readField<Fixed>(font, kDescentOffset),
                      readField<TbxHandle>(font, kResourceOffset)};
}

void fontTextTransform(ObjRef font, TransformRecord& out) {
    // The object holds just the first kShortTransformSize bytes of a transform; the rest of the
    // record keeps its identity values.
    out = identityMatrix;
    std::memcpy(&out, derefObject(font) + kTransformOffset, kShortTransformSize);
}

const TransformRecord& defaultTextTransform() { return kDefaultTextTransform; }

// ---- Family resources ----

bool readFamilyRecord(const uint8_t* bytes, int32_t size, FamilyRecord& out) {
    if (bytes == nullptr || size <= 0 || !tbxCheckFamilyRecord(bytes, size).empty()) return false;
    // Filled locally and moved out at the end, so a record that is refused leaves the caller's
    // untouched.
    FamilyRecord family;
    TbxByteCursor in(bytes, static_cast<size_t>(size));
    if (!readFondHeader(in, family.header, &family.associations)) return false;
    const size_t afterAssociations = in.position();
    // The offset counts from the start of the record, and zero means there is no table. A style
    // table that cannot be read refuses the whole record, whereas a damaged bounding-box table
    // below merely yields fewer boxes or none.
    if (family.header.styleOffset != 0) {
        TbxByteCursor table = in.part(static_cast<size_t>(family.header.styleOffset),
                                      static_cast<size_t>(size - family.header.styleOffset));
        if (!StyleTable::read(table, family.styles)) return false;
        family.hasStyleTable = true;
    }
    // Version 2: an offset table follows the associations; its first entry reaches the
    // bounding-box table, counted from the offset table's start.
    if (family.header.version >= 2) {
        TbxByteCursor offsets = in.part(afterAssociations, static_cast<size_t>(size) - afterAssociations);
        // Counts are stored less one: a word of 0 means one entry and 0xFFFF, read as -1, means
        // none. The box count below works the same way.
        const int32_t offsetCount = static_cast<int16_t>(offsets.u16be()) + 1;
        const uint32_t boxesAt = offsets.u32be();
        // Checked before the subtraction below, which would wrap round for an offset past the end.
        // In a record of 1000 bytes whose associations end at 200, an offset of 6 puts the boxes
        // at 206 with 794 bytes left.
        if (!offsets.failed() && offsetCount >= 1 && boxesAt < static_cast<uint32_t>(size) - afterAssociations) {
            TbxByteCursor boxes =
                in.part(afterAssociations + boxesAt, static_cast<size_t>(size) - afterAssociations - boxesAt);
            const int32_t n = static_cast<int16_t>(boxes.u16be()) + 1;
            for (int32_t i = 0; i < n && !boxes.failed(); ++i) {
                FamilyBoundsEntry e{};
                e.style = static_cast<int16_t>(boxes.u16be());
                e.left = static_cast<int16_t>(boxes.u16be());
                e.bottom = static_cast<int16_t>(boxes.u16be());
                e.right = static_cast<int16_t>(boxes.u16be());
                e.top = static_cast<int16_t>(boxes.u16be());
                // A box cut off by the end of the data is dropped; those before it stay.
                if (!boxes.failed()) family.bounds.push_back(e);
            }
        }
    }
    out = std::move(family);
    return true;
}

// Returns the lowest style whose full name equals the given one. The name is cut at 255 characters
// first, so longer names match by their beginning.
int32_t matchFamilyStyle(const FamilyRecord& family, const char* name) {
    if (!family.hasStyleTable) return -1;
    const std::string wanted(name, std::min<size_t>(std::strlen(name), 255));
    char full[512];
    for (int32_t k = 0; k < kStyleCount; ++k) {
        if (family.styles.styleName(k, full, sizeof full) < 0) continue;
        if (wanted == full) return k;
    }
    // The base name alone: string 1, expanded by itself.
    StyleTable base = family.styles;
    // Done on a copy, since it overwrites the table's indexes. A family whose plain style is
    // spelled "Name-Roman" is thereby also found as plain "Name", giving style 0.
    std::fill(std::begin(base.indexes), std::end(base.indexes), uint8_t{1});
    base.styleName(0, full, sizeof full);
    return wanted == full ? 0 : -1;
}

// An association of size 0 stands for an outline. An exact style wins at once; otherwise a single
// outline serves for every style. With one outline of style 0, a request for style 1 gets it; add
// another of style 2 and the same request gets -1.
int32_t familyOutlineId(const FamilyRecord& family, int16_t style) {
    int32_t only = -1, outlines = 0;
    for (const FondAssociation& a : family.associations) {
        if (a.size != 0) continue;
        if (a.style == style) return a.id;
        ++outlines;
        only = a.id;
    }
    return outlines == 1 ? only : -1;
}

bool isDoubleByteFamily(int16_t family) {
    if (family < 16384) return false;
    // Family numbers from 16384 up are dealt out in blocks of 512 to a script: 16384 to 16895
    // belong to script 1, 16896 starts script 2, and 28672 starts script 25.
    const int32_t script = (family - 16384) / 512 + 1;
    return script == 1 || script == 2 || script == 3 || script == 25;
}

// ---- Fonts ----

bool initFontFromFamily(ObjRef font, TbxHandle resource, int16_t style) {
    FamilyRecord family;
    // Everything that can fail comes before the first write, so on false the font is as it was and
    // fontCreateNamed can try the next family with the same object.
    if (!familyBytes(resource, family)) return false;
    int16_t flags = 0;
    if (family.header.styleOffset != 0 && family.header.widthOffset != 0) flags |= kFontHasStylesAndWidths;
    if (familyOutlineId(family, style) >= 0) flags |= kFontHasOutline;
    const int16_t number = familyNumberOf(resource);
    // The version comes from the class state set by initMFontClass; with 0 the rasteriser is not
    // asked.
    if (rasteriserVersion() > 0 && outlineRasteriser().rendersStyle(number, style)) flags |= kFontRasterised;
    writeField<TbxHandle>(font, kResourceOffset, resource);
    writeField<int16_t>(font, kFamilyOffset, number);
    writeField<int16_t>(font, kStyleOffset, style);
    writeField<int16_t>(font, kFirstCharOffset, family.header.firstChar);
    writeField<int16_t>(font, kFlagsOffset, flags);
    const TbxFontMeasuresFixed m = measureAt256(number, style);
    // Brings the measure from size 256 to size 1: an ascent of 192.0 is stored as 0.75.
    writeField<Fixed>(font, kAscentOffset, fixedFromRaw(m.ascent >> 8));
    writeField<Fixed>(font, kDescentOffset, fixedFromRaw(m.descent >> 8));
    return true;
}

void fontFamilyBounds(ObjRef font, FixedRect& out) {
    const FontFields f = fontFields(font);
    FamilyRecord family;
    if (familyBytes(f.familyResource, family)) {
        for (const FamilyBoundsEntry& e : family.bounds) {
            if (e.style != f.style) continue;
            if (e.bottom == e.left && e.top == e.right) break;  // counts as missing
            int16_t left = e.left, right = e.right;
            if (right < left) std::swap(left, right);
            // The table's numbers have 12 fraction bits and Fixed has 16, so they move up by four:
            // 4096 becomes 65536, which is 1.0, and 2048 becomes 0.5.
            out = FixedRect{fixedFromRaw(int32_t{left} << 4), fixedFromRaw(int32_t{e.bottom} << 4),
                            fixedFromRaw(int32_t{right} << 4), fixedFromRaw(int32_t{e.top} << 4)};
            return;
        }
    }
    // Stands in when the resource cannot be read or has no usable box for this style. These
    // measures give no left edge, so a quarter of the type size (0x4000 is 0.25) is allowed; the
    // descent is negated because it lies below the baseline.
    const TbxFontMeasuresFixed m = measureAt256(f.family, f.style);
    out = FixedRect{fixedFromRaw(-0x4000), fixedFromRaw(-(m.descent >> 8)), fixedFromRaw(m.widMax >> 8),
                    fixedFromRaw(m.ascent >> 8)};
}

// Tries the last lookup, then the entry the font remembers, then a search, and at last fills an
// entry. The pointer leads into the cache's vector, and a later lookup may move or refill the
// entry, so use it before looking up another font.
const WidthTableEntry* widthTableFor(ObjRef font) {
    WidthCache& cache = widthCache();
    const FontFields f = fontFields(font);
    int32_t index = -1;
    // The memo cannot name a slot refilled since, because each lookup that refills one also ends
    // by resetting the memo.
    if (font == cache.memoFont && f.family == cache.memoFamily && f.style == cache.memoStyle && cache.memoIndex >= 0) {
        index = cache.memoIndex;
    } else {
        const int32_t remembered = readField<int16_t>(font, kIndexOffset) - 1;
        const int32_t stamp = readField<int32_t>(font, kStampOffset);
        // The slot may have been refilled since this font noted it, so the range, stamp, family
        // and style must all agree before it is used.
        if (remembered >= 0 && remembered < static_cast<int32_t>(cache.entries.size()) &&
            cache.entries[static_cast<size_t>(remembered)].stamp == stamp &&
            cache.entries[static_cast<size_t>(remembered)].family == f.family &&
            cache.entries[static_cast<size_t>(remembered)].style == f.style) {
            index = remembered;
        }
        for (size_t i = 0; index < 0 && i < cache.entries.size(); ++i)
            if (cache.entries[i].family == f.family && cache.entries[i].style == f.style)
                index = static_cast<int32_t>(i);
        if (index < 0) {
            if (static_cast<int32_t>(cache.entries.size()) < kWidthCacheEntries) {
                cache.entries.emplace_back();
                index = static_cast<int32_t>(cache.entries.size()) - 1;
            } else {
                // The cache is full, so the entry unused for longest gives way: with last uses of
                // 7, 3 and 9, slot 1 is refilled.
                index = 0;
                for (size_t i = 1; i < cache.entries.size(); ++i)
                    if (cache.entries[i].lastUse < cache.entries[static_cast<size_t>(index)].lastUse)
                        index = static_cast<int32_t>(i);
            }
            WidthTableEntry& e = cache.entries[static_cast<size_t>(index)];
            e.family = f.family;
            e.style = f.style;
            // A new stamp makes the notes of fonts that used this slot before invalid.
            e.stamp = ++cache.stamps;
            ++cache.fills;
            fillWidths(font, f, e);
        }
        writeField<int32_t>(font, kStampOffset, cache.entries[static_cast<size_t>(index)].stamp);
        // Kept one higher than the real index, so that 0 means the font remembers no entry.
        writeField<int16_t>(font, kIndexOffset, static_cast<int16_t>(index + 1));
    }
    WidthTableEntry& e = cache.entries[static_cast<size_t>(index)];
    e.lastUse = ++cache.uses;
    cache.memoFont = font;
    cache.memoFamily = f.family;
    cache.memoStyle = f.style;
    cache.memoIndex = index;
    return &e;
}

int32_t widthCacheFillCount() { return widthCache().fills; }

// Gives the advance for type of size 1; fontMeasureText applies the font's transform to it.
Fixed textAdvance(ObjRef font, int32_t length, const char* text) {
    const FontFields f = fontFields(font);
    if (isDoubleByteFamily(f.family)) {
        // A table of 256 widths cannot serve characters of two bytes, so the text is measured as a
        // whole at size 72 and divided by 72: a width of 36 gives 32768, which is 0.5. The product
        // is made in 64 bits because widths from 32768 up would overflow 32.
        MeasuringPortScope scope(f.family, static_cast<uint8_t>(f.style), 72);
        const int16_t n = static_cast<int16_t>(std::clamp(length, 0, int32_t{INT16_MAX}));
        const int32_t width = TbxTextWidth(reinterpret_cast<const uint8_t*>(text), 0, n);
        return fixedFromRaw(static_cast<int32_t>(int64_t{width} * 65536 / 72));
    }
    const WidthTableEntry* e = widthTableFor(font);
    if (e == nullptr) return 0;
    Fixed sum = 0;
    // Without the cast, a char that is signed would turn bytes from 128 up into negative indexes.
    // A length of zero or less adds nothing.
    for (int32_t i = 0; i < length; ++i) sum += e->widths[static_cast<uint8_t>(text[i])];
    return sum;
}

void fontActivationHook() {}

// ---- The rasteriser ----

namespace {
bool noRasteriser(int16_t) { return false; }
bool rendersNothing(int16_t, int16_t) { return false; }
bool noOutline(int16_t, int16_t, uint8_t, const SfntCallbacks&) { return false; }
int32_t drawsNothing(int16_t, int16_t, Fixed, const TransformRecord&, const TbxBitMap*, int16_t, int16_t, int32_t,
                     const uint8_t*) {
    return 0;
}
}  // namespace

// Returned by reference so that other functions can be put in. initMFontClass does the probing and
// keeps the version, so a replacement has to be in place before that runs.
OutlineRasteriser& outlineRasteriser() {
    // Process-wide seam: no rasteriser on this platform.
    static OutlineRasteriser rasteriser{&noRasteriser, &rendersNothing, &noOutline, &drawsNothing};
    return rasteriser;
}

int16_t rasteriserVersion() { return fontClassState().rasteriserVersion; }

// ---- The class ----

namespace {

// The new font has just its transform; it names no family until initFontFromFamily has filled in
// the rest.
ObjRef fontNew(SelectorValue, ClassId classId) {
    ObjRef font = newObject(classId, 0);
    if (font == kNullObject) return kNullObject;
    std::memcpy(derefObject(font) + kTransformOffset, &kDefaultTextTransform, kShortTransformSize);
    return font;
}

ObjRef fontCreateNamed(SelectorValue, ClassId, const char* name) {
    NewObject font(newFont());
    if (!font) return kNullObject;
    char cut[256];
    std::strncpy(cut, name, 255);
    // strncpy writes no closing zero when the name has 255 characters or more.
    cut[255] = '\0';
    // A shortcut past the scan below: for "Name-Bold" the family "Name" is looked up directly, and
    // the whole name is then compared with its style names. If that fails, all families are still
    // tried.
    if (const char* hyphen = std::strchr(cut, '-')) {
        const std::string familyName(cut, static_cast<size_t>(hyphen - cut));
        const TbxHandle resource = familyByName(familyName.c_str());
        const int32_t style = resource != 0 ? styleOfResource(resource, cut) : -1;
        if (style >= 0 && initFontFromFamily(font.get(), resource, static_cast<int16_t>(style))) return font.take();
    }
    const int16_t count = TbxCountResourcesAllFiles(kFamilyType);
    // The test for i above 0 ends the loop if the counter wraps to a negative number after 32767.
    for (int16_t i = 1; i <= count && i > 0; ++i) {
        const TbxHandle resource = TbxResourceByIndexAllFiles(kFamilyType, i);
        const int32_t style = styleOfResource(resource, cut);
        if (style >= 0 && initFontFromFamily(font.get(), resource, static_cast<int16_t>(style))) return font.take();
    }
    return kNullObject;
}

ObjRef fontCreateWithStyle(SelectorValue, ClassId, const char* name, int16_t style) {
    const TbxHandle resource = familyByName(name);
    // The family is looked up before an object is made. The style is taken as given and is not
    // checked against the family's style table.
    if (resource == 0) return kNullObject;
    NewObject font(newFont());
    if (!font || !initFontFromFamily(font.get(), resource, style)) return kNullObject;
    return font.take();
}

ObjRef fontSystemFont(SelectorValue, ClassId) {
    FontClassState& state = fontClassState();
    if (state.displayFont == kNullObject) {
        ObjRef font = sendClass(sel::MFont::CreateNamed, cls::MFont, kDisplayFontName);
        if (font == kNullObject) {
            raiseError(kErrNoDisplayFont, 0);
            return kNullObject;
        }
        // Retained because the class state keeps it for later calls. A failure is not remembered,
        // so the next call tries again.
        state.displayFont = retain(font);
    }
    return state.displayFont;
}

ObjRef fontNamedFont(SelectorValue, ClassId, const char* name) {
    ObjRef font = sendClass(sel::MFont::CreateNamed, cls::MFont, name);
    // The fallback is the one shared system font, so a text style set on it shows for everyone who
    // holds it.
    return font != kNullObject ? font : sendClass(sel::MFont::SystemFont, cls::MFont);
}

ObjRef fontFromSpec(SelectorValue, ClassId, const char* name, int16_t style) {
    ObjRef font = sendClass(sel::MFont::CreateWithStyle, cls::MFont, name, style);
    return font != kNullObject ? font : sendClass(sel::MFont::SystemFont, cls::MFont);
}

Fixed fontGetAscent(SelectorValue, ObjRef self) { return readField<Fixed>(self, kAscentOffset); }
Fixed fontGetDescent(SelectorValue, ObjRef self) { return readField<Fixed>(self, kDescentOffset); }

void fontGetMetrics(SelectorValue, ObjRef self, FixedRect* out) {
    // Families with two-byte characters bypass the width table here as in textAdvance, so their
    // bounds are worked out anew on each call.
    if (isDoubleByteFamily(fontFields(self).family)) {
        fontFamilyBounds(self, *out);
        return;
    }
    const WidthTableEntry* e = widthTableFor(self);
    if (e != nullptr) *out = e->bounds;
    else fontFamilyBounds(self, *out);
}

void fontGetTextStyle(SelectorValue, ObjRef self, TransformRecord* out) { fontTextTransform(self, *out); }

void fontSetTextStyle(SelectorValue, ObjRef self, const TransformRecord* in) {
    // Nothing else needs updating: ascent, descent and the cached widths are for size 1 and do not
    // depend on the transform.
    std::memcpy(derefObject(self) + kTransformOffset, in, kShortTransformSize);
}

void fontMeasureText(SelectorValue, ObjRef self, int16_t length, const char* text, FixedPoint* out) {
    const Fixed advance = textAdvance(self, std::max<int16_t>(length, 0), text);
    TransformRecord m;
    fontTextTransform(self, m);
    // Transformed as a distance, so a translation does not count, and rotated text gets a vertical
    // part too. With the default transform an advance of 2.5 gives 30 across and 0 down.
    transformDistance(m, advance, 0, *out);
}

int32_t fontGetFontResource(SelectorValue, ObjRef self) {
    const TbxHandle resource = readField<TbxHandle>(self, kResourceOffset);
    if (resource != 0 && TbxBlockIsPurged(resource)) {
        TbxResourceReload(resource);
        // A reload can fail without losing the handle, so both the result code and the block
        // itself are checked before the handle is returned.
        if (TbxResourceResult() != 0 || TbxBlockIsPurged(resource)) {
            raiseError(kErrFontResourceLost, 0);
            return 0;
        }
    }
    return resource;
}

}  // namespace

void initMFontClass(SelectorValue, ClassId) {
    FontClassState& state = fontClassState();
    state.rasteriserVersion = 0;
    // The higher version is asked first and the first yes wins; 0 stays when neither is there.
    for (const int16_t version : {int16_t{4}, int16_t{3}})
        if (outlineRasteriser().probe(version)) {
            state.rasteriserVersion = version;
            break;
        }
    state.systemFamilyName[0] = '\0';
    // Family 0 is the system family; familyByName compares against this name. It stays empty when
    // there is no such resource.
    if (const TbxHandle system = TbxResourceByTypeAndId(kFamilyType, 0)) {
        TbxPStr name[256] = {0};
        int16_t id = 0;
        TbxFourCC type = 0;
        TbxResourceGetInfo(system, &id, &type, name);
        std::memcpy(state.systemFamilyName, name + 1, name[0]);
        state.systemFamilyName[name[0]] = '\0';
    }
    int32_t answer = 0;
    // The answer counts only if the query itself succeeded; its lowest bit then says whether
    // outline fonts are there.
    state.outlineFontsAvailable = TbxCapabilityQuery(kTbxFontSelector, &answer) == 0 && (answer & 1) != 0;
}

void drawTextMethod(SelectorValue, ObjRef self, Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay, int16_t count,
                    const char* text);
void drawTextOutlinedMethod(SelectorValue, ObjRef self, Fixed cx, Fixed cy, int16_t ch, Fixed ax, Fixed ay,
                            int16_t count, const char* text);

void registerFontMethods() {
    // A handler's second parameter shows its kind: a ClassId for messages sent to the class, an
    // ObjRef for those sent to a font. Fonts are made through these messages too, so registration
    // has to come first.
    ClassBuilder(cls::MFont)
        .method(sel::Object::New, &fontNew)
        .method(sel::MFont::SystemFont, &fontSystemFont)
        .method(sel::MFont::NamedFont, &fontNamedFont)
        .method(sel::MFont::FontFromSpec, &fontFromSpec)
        .method(sel::MFont::DrawText, &drawTextMethod)
        .method(sel::MFont::DrawTextOutlined, &drawTextOutlinedMethod)
        .method(sel::MFont::GetAscent, &fontGetAscent)
        .method(sel::MFont::GetMetrics, &fontGetMetrics)
        .method(sel::MFont::GetDescent, &fontGetDescent)
        .method(sel::MFont::GetTextStyle, &fontGetTextStyle)
        .method(sel::MFont::SetTextStyle, &fontSetTextStyle)
        .method(sel::MFont::MeasureText, &fontMeasureText)
        .method(sel::MFont::CreateNamed, &fontCreateNamed)
        .method(sel::MFont::CreateWithStyle, &fontCreateWithStyle)
        .method(sel::MFont::GetFontResource, &fontGetFontResource);
}
