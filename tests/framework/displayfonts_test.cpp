// The display fonts: lookup by name and by family and style, family records read through the
// layer's check, the 12-entry width cache and its memo, bounds and measuring.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/fonts/displayfonts.h"
#include "framework/selectors.h"
#include "geometry/math/transform.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtext.h"
#include "runtime/io/resources.h"

namespace {

constexpr Fixed U(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

std::vector<uint8_t> resourceBytes(TbxFourCC type, int16_t id) {
    const TbxHandle h = TbxResourceByTypeAndId(type, id);
    if (h == 0) return {};
    const uint8_t* p = TbxBlockPointer(h);
    return std::vector<uint8_t>(p, p + TbxBlockGetSize(h));
}

// A block holding the bytes, given back at the end of the scope.
struct Block {
    TbxHandle handle;
    explicit Block(const std::vector<uint8_t>& bytes) : handle(TbxBlockNew(static_cast<int32_t>(bytes.size()))) {
        std::memcpy(TbxBlockPointer(handle), bytes.data(), bytes.size());
    }
    ~Block() { TbxBlockDispose(handle); }
};

void put16(std::vector<uint8_t>& b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

TEST(DisplayFonts, LookupByNameAndByFamilyAndStyle) {
    Retained display(sendClass(sel::MFont::CreateNamed, cls::MFont, kDisplayFontName));
    ASSERT_TRUE(display);
    FontFields f = fontFields(display.get());
    EXPECT_EQ(f.family, 3);
    EXPECT_EQ(f.style, 0);
    EXPECT_EQ(f.flags & (kFontHasStylesAndWidths | kFontHasOutline), kFontHasStylesAndWidths | kFontHasOutline);
    EXPECT_EQ(f.flags & kFontRasterised, 0) << "no rasteriser here";
    EXPECT_GT(f.ascent, U(0.7));
    EXPECT_LT(f.ascent, U(1.1));
    EXPECT_GT(f.descent, Fixed{0});
    EXPECT_EQ(send(sel::MFont::GetAscent, display.get()), f.ascent);
    EXPECT_EQ(send(sel::MFont::GetFontResource, display.get()), f.familyResource);
    // The system font is made once and kept.
    ObjRef system = sendClass(sel::MFont::SystemFont, cls::MFont);
    EXPECT_EQ(sendClass(sel::MFont::SystemFont, cls::MFont), system);
    EXPECT_EQ(fontFields(system).family, 3);

    const struct {
        const char* name;
        int16_t family;  // -1: none
    } names[] = {
        {"DejaVu Sans", 0},
        {"DejaVu Sans Mono", 2},
        {"MetricFont", 303},
        // A family before the hyphen whose styles do not give the whole name, and no family of
        // that whole name: none.
        {"DejaVu Sans-Oblique", -1},
        {"Nothing-At all", -1},
        {"", -1},
    };
    for (const auto& n : names) {
        Retained font(sendClass(sel::MFont::CreateNamed, cls::MFont, n.name));
        if (n.family < 0) {
            EXPECT_FALSE(font) << n.name;
            Retained fallback(sendClass(sel::MFont::NamedFont, cls::MFont, n.name));
            EXPECT_EQ(fallback.get(), system) << n.name;
            continue;
        }
        ASSERT_TRUE(font) << n.name;
        EXPECT_EQ(fontFields(font.get()).family, n.family) << n.name;
    }
    Retained bold(sendClass(sel::MFont::CreateWithStyle, cls::MFont, "DejaVu Sans", 1));
    ASSERT_TRUE(bold);
    EXPECT_EQ(fontFields(bold.get()).style, 1);
    EXPECT_TRUE(fontFields(bold.get()).flags & kFontHasOutline);
    // Mono has one outline: every style takes it.
    Retained monoItalic(sendClass(sel::MFont::CreateWithStyle, cls::MFont, "DejaVu Sans Mono", 2));
    EXPECT_TRUE(fontFields(monoItalic.get()).flags & kFontHasOutline);
    Retained palette(sendClass(sel::MFont::CreateWithStyle, cls::MFont, "Fontdesk Palette", 0));
    EXPECT_FALSE(fontFields(palette.get()).flags & kFontHasOutline);
    EXPECT_FALSE(sendClass(sel::MFont::CreateWithStyle, cls::MFont, "No Such Family", 0));
    EXPECT_EQ(sendClass(sel::MFont::FontFromSpec, cls::MFont, "No Such Family", 0), system);
}

TEST(DisplayFonts, EveryFamilyTheProgramNamesResolves) {
    for (const int16_t list : {int16_t{104}, int16_t{107}}) {
        for (int16_t index = 1;; ++index) {
            char name[256];
            if (getIndexedString(name, list, index) != 0) break;
            if (list == 104 && (index == 4 || index == 5 || index == 7)) continue;  // numbers and "0"
            Retained font(sendClass(sel::MFont::CreateNamed, cls::MFont, name));
            EXPECT_TRUE(font) << "'STR#' " << list << " item " << index << ": " << name;
        }
    }
}

TEST(DisplayFonts, OutlineWidthsAreTheOutlinesAdvances) {
    Retained sans(sendClass(sel::MFont::CreateNamed, cls::MFont, "DejaVu Sans"));
    const WidthTableEntry* e = widthTableFor(sans.get());
    ASSERT_NE(e, nullptr);
    // 'hmtx' of DejaVu Sans, 2048 units to the em.
    EXPECT_EQ(e->widths[uint8_t{' '}], fixedFromRaw(static_cast<int32_t>(int64_t{651} * 65536 / 2048)));
    EXPECT_EQ(e->widths[uint8_t{'A'}], fixedFromRaw(static_cast<int32_t>(int64_t{1401} * 65536 / 2048)));
    EXPECT_EQ(e->widths[13], Fixed{0}) << "a carriage return weighs nothing";
    EXPECT_EQ(textAdvance(sans.get(), 3, "A\rA"), e->widths[uint8_t{'A'}] * 2);
    // The font's transform scales the measure; turned by 90 degrees it stands upright.
    FixedPoint v;
    send(sel::MFont::MeasureText, sans.get(), 2, "AA", &v);
    EXPECT_EQ(v.x, fixedMul(e->widths[uint8_t{'A'}] * 2, U(12)));
    EXPECT_EQ(v.y, Fixed{0});
    TransformRecord turned = identityMatrix;
    turned.setFixed(kCoefA, 0);
    turned.setFixed(kCoefD, 0);
    turned.setFixed(kCoefB, U(10));
    turned.setFixed(kCoefC, U(-10));
    updateMatrixFlags(turned, true);
    send(sel::MFont::SetTextStyle, sans.get(), &turned);
    send(sel::MFont::MeasureText, sans.get(), 2, "AA", &v);
    EXPECT_EQ(v.x, Fixed{0});
    EXPECT_NEAR(fixedToDouble(v.y), 20 * 1401.0 / 2048, 0.001);
    // A bitmap-only family takes the layer's widths at 256.
    Retained metric(sendClass(sel::MFont::CreateNamed, cls::MFont, "MetricFont"));
    const WidthTableEntry* m = widthTableFor(metric.get());
    TbxFontMeasuresFixed at256;
    {
        const TbxPort saved = TbxPortGetCurrent();
        const TbxPort port = TbxPortOpen();
        TbxSetTextFont(303);
        TbxSetTextSize(256);
        TbxFontMeasuresFixedGet(at256);
        TbxPortClose(port);
        TbxPortSetCurrent(saved);
    }
    EXPECT_EQ(m->widths[uint8_t{'K'}], fixedFromRaw(at256.widths[uint8_t{'K'}] >> 8));
    EXPECT_NE(m->widths[uint8_t{'K'}], Fixed{0});
}

TEST(DisplayFonts, TheCacheKeepsTwelveAndReusesTheLeastRecentlyUsed) {
    // Thirteen families and styles.
    std::vector<Retained> fonts;
    for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "MetricFont", "Fontdesk Palette"})
        for (int16_t style = 0; style < 4 && fonts.size() < 13; ++style)
            fonts.emplace_back(sendClass(sel::MFont::CreateWithStyle, cls::MFont, family, style));
    ASSERT_EQ(fonts.size(), 13u);
    std::vector<Fixed> first;
    for (size_t i = 0; i < 12; ++i) widthTableFor(fonts[i].get());
    first.assign(std::begin(widthTableFor(fonts[0].get())->widths), std::end(widthTableFor(fonts[0].get())->widths));
    // Font 1 is now the least recently used: the thirteenth takes its entry.
    int32_t fills = widthCacheFillCount();
    widthTableFor(fonts[12].get());
    EXPECT_EQ(widthCacheFillCount(), fills + 1);
    widthTableFor(fonts[0].get());
    EXPECT_EQ(widthCacheFillCount(), fills + 1) << "font 0 was used last and stays";
    widthTableFor(fonts[1].get());
    EXPECT_EQ(widthCacheFillCount(), fills + 2) << "font 1 was evicted and is measured again";
    const WidthTableEntry* again = widthTableFor(fonts[0].get());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), again->widths));
}

// The memo of the last font is keyed by family and style as well: an object that now stands for
// another family (as a new font reusing a freed one's reference does) gets that family's widths.
TEST(DisplayFonts, TheMemoComparesFamilyAndStyle) {
    Retained font(sendClass(sel::MFont::CreateNamed, cls::MFont, "DejaVu Sans"));
    const Fixed sans = widthTableFor(font.get())->widths[uint8_t{'i'}];
    const TbxHandle mono = TbxResourceByTypeAndId(tbxFourCC("FOND"), 2);
    ASSERT_TRUE(initFontFromFamily(font.get(), mono, 0));
    const Fixed monoWidth = widthTableFor(font.get())->widths[uint8_t{'i'}];
    EXPECT_NE(monoWidth, sans);
    EXPECT_EQ(monoWidth, fixedFromRaw(static_cast<int32_t>(int64_t{1233} * 65536 / 2048)));
}

TEST(DisplayFonts, FamilyRecordsAreCheckedAndTheirBoundsRead) {
    std::vector<uint8_t> bytes = resourceBytes(tbxFourCC("FOND"), 0);
    ASSERT_GT(bytes.size(), 100u);
    FamilyRecord family;
    ASSERT_TRUE(readFamilyRecord(bytes.data(), static_cast<int32_t>(bytes.size()), family));
    EXPECT_EQ(familyOutlineId(family, 0), 1000);
    EXPECT_EQ(familyOutlineId(family, 1), 1001);
    EXPECT_EQ(familyOutlineId(family, 2), -1) << "two outlines, none italic";
    EXPECT_EQ(matchFamilyStyle(family, "DejaVu Sans"), 0);
    EXPECT_EQ(matchFamilyStyle(family, "DejaVu"), -1);
    ASSERT_EQ(family.bounds.size(), 1u);

    // Damage: the association count past the end, a table offset outside, a cut record.
    std::vector<uint8_t> many = bytes;
    put16(many, 52, 0x7FF0);
    EXPECT_FALSE(readFamilyRecord(many.data(), static_cast<int32_t>(many.size()), family));
    std::vector<uint8_t> far = bytes;
    far[24] = 0x7F;  // the style-mapping offset's high byte
    EXPECT_FALSE(readFamilyRecord(far.data(), static_cast<int32_t>(far.size()), family));
    EXPECT_FALSE(readFamilyRecord(bytes.data(), 53, family));
    {
        Block damaged(many);
        Retained font(sendClass(sel::Object::New, cls::MFont));
        EXPECT_FALSE(initFontFromFamily(font.get(), damaged.handle, 0));
    }

    // The bounding box: 4.12 values shifted up by 4, left and right exchanged when right is the
    // smaller; bottom = left and top = right counts as missing, and the layer measures instead.
    const size_t offsets = 54 + 6 * family.associations.size();
    const size_t entry = offsets + 6 + 2;  // the first entry: style, left, bottom, right, top
    std::vector<uint8_t> swapped = bytes;
    put16(swapped, entry + 2, 0x0400);  // left 0.25
    put16(swapped, entry + 4, -0x0200);  // bottom -0.125
    put16(swapped, entry + 6, -0x0100);  // right -0.0625
    put16(swapped, entry + 8, 0x1000);  // top 1.0
    Block swappedBlock(swapped);
    Retained font(sendClass(sel::Object::New, cls::MFont));
    ASSERT_TRUE(initFontFromFamily(font.get(), swappedBlock.handle, 0));
    FixedRect box{};
    fontFamilyBounds(font.get(), box);
    EXPECT_EQ(box.xmin, U(-0.0625));
    EXPECT_EQ(box.xmax, U(0.25));
    EXPECT_EQ(box.ymin, U(-0.125));
    EXPECT_EQ(box.ymax, U(1.0));
    std::vector<uint8_t> missing = bytes;
    put16(missing, entry + 2, 0x0100);
    put16(missing, entry + 4, 0x0100);
    put16(missing, entry + 6, 0x0300);
    put16(missing, entry + 8, 0x0300);
    Block missingBlock(missing);
    ASSERT_TRUE(initFontFromFamily(font.get(), missingBlock.handle, 0));
    fontFamilyBounds(font.get(), box);
    EXPECT_EQ(box.xmin, U(-0.25));
    EXPECT_EQ(box.ymax, fontFields(font.get()).ascent);
    EXPECT_EQ(box.ymin, -fontFields(font.get()).descent);
}

TEST(DisplayFonts, ScriptsOfTwoByteCharacters) {
    EXPECT_FALSE(isDoubleByteFamily(0));
    EXPECT_FALSE(isDoubleByteFamily(16383));
    EXPECT_TRUE(isDoubleByteFamily(16384));  // script 1
    EXPECT_TRUE(isDoubleByteFamily(16384 + 2 * 512));  // script 3
    EXPECT_FALSE(isDoubleByteFamily(16384 + 3 * 512));  // script 4
    EXPECT_TRUE(isDoubleByteFamily(16384 + 24 * 512));  // script 25
}

}  // namespace
