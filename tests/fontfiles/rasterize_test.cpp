// The outline rasteriser: grid maps, the fill and its two corrections, fitting to stems and
// heights, display flags, advance widths and references.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/failure.h"

#include "bitmapfonts/bitmap.h"
#include "fontfiles/bitmap/rasterize.h"
#include "fontmodel/model/tagged.h"
#include "geometry/math/transform.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/hintlists.h"
#include "runtime/tags.h"
#include "tests/bitmapfonts/bitmaptesting.h"
#include "tests/hinting/hinttesting.h"

namespace {

using namespace hinttesting;
using bitmaptesting::boundsText;
using bitmaptesting::picture;

TEST(GridMap, MapsThroughItsIntervals) {
    GridMap map;
    map.scale = U(0.5);
    EXPECT_EQ(mapThroughGridMap(map, U(10)), U(5));  // fewer than two anchors: plain scaling
    addGridAnchor(map, U(20), U(10));
    addGridAnchor(map, U(0), U(0));
    addGridAnchor(map, U(40), U(30));
    finishGridMap(map);
    ASSERT_EQ(map.count, 3);
    EXPECT_EQ(map.source[0], Fixed{0});
    struct Case {
        double value, pixels;
    } cases[] = {{0, 0}, {10, 5}, {20, 10}, {30, 20}, {40, 30}, {-10, -5}, {50, 40}};  // outer intervals extend
    for (const Case& c : cases) EXPECT_NEAR(units(mapThroughGridMap(map, U(c.value))), c.pixels, 0.001) << c.value;

    // Of two anchors less than a quarter unit apart the upper stays.
    GridMap close;
    addGridAnchor(close, U(10.2), U(7));
    addGridAnchor(close, U(10), U(5));
    addGridAnchor(close, U(0), U(0));
    finishGridMap(close);
    ASSERT_EQ(close.count, 2);
    EXPECT_EQ(close.source[1], U(10.2));
    EXPECT_EQ(close.device[1], U(7));

    // A full map takes no more anchors.
    GridMap full;
    for (int i = 0; i < kGridMapCapacity; ++i) EXPECT_TRUE(addGridAnchor(full, U(i), U(i)));
    EXPECT_FALSE(addGridAnchor(full, U(500), U(1)));
    EXPECT_EQ(full.count, kGridMapCapacity);
}

// An outline font of em 125 (100 ascent, 25 descent) and a strike of 12.5 pixels: 0.1 pixel a unit.
class Rasterize : public ::testing::Test {
protected:
    void SetUp() override {
        font = Retained(newOutlineFont());
        strike = Retained(sendClass(sel::Object::New, cls::BitmapFont));
        putFixed(strike.get(), tag::UnitsPerEm, 0, U(12.5));
        putFixed(strike.get(), tag::Ascent, 0, U(10));
        putFixed(strike.get(), tag::Descent, 0, U(2.5));
    }

    ObjRef glyph(int32_t code, std::initializer_list<std::pair<double, double>> points) {
        return polygonCharacter(font.get(), code, points);
    }
    ObjRef rectangle(int32_t code, double x0, double y0, double x1, double y1) {
        return glyph(code, {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
    }
    void addStems(ObjRef character, int32_t kind, std::initializer_list<std::pair<double, double>> stems) {
        ObjRef set = tagObject(character, tag::Hints);
        if (set == kNullObject) {
            Retained fresh(newObject(cls::CharHint, 0));
            send(sel::Object::SetObject, character, tag::Hints, 0, fresh.get());
            set = fresh.get();
        }
        for (auto [a, b] : stems)
            addHintOrdered(hintList(set, kind), kNullObject, 0, stem(a, b, kind & 1 ? kHintEdgesY : kHintEdgesX));
    }

    // Rasterises the outline character into the strike's character of the same code.
    ObjRef image(ObjRef outlineCharacter, int32_t flags) {
        const int32_t code = tagLong(outlineCharacter, tag::Code);
        ObjRef bitmapCharacter = characterOf(strike.get(), code);
        rasterizeCharacter(bitmapCharacter, outlineCharacter, flags);
        return tagObject(bitmapCharacter, tag::Pixels);
    }

    Retained font, strike;
};

TEST_F(Rasterize, FillAndCorrections) {
    struct Case {
        const char* name;
        double x0, y0, x1, y1;  // a rectangle in units (0.1 pixel each)
        const char* bounds;
        const char* picture;
    } cases[] = {
        {"pixel centres inside", 0, 0, 50, 30, "0,0 4,2", "#####/#####/#####/"},
        {"a stem 0.4 pixel wide between two centres keeps a pixel a row", 20.5, 0, 24.5, 40, "2,0 2,3", "#/#/#/#/"},
        {"a bar under a quarter pixel high vanishes", 0, 37, 50, 39, "empty", ""},
        {"negative coordinates", -30, -20, -10, 0, "-3,-2 -2,-1", "##/##/"},
    };
    int32_t code = 'A';
    for (const Case& c : cases) {
        ObjRef b = image(rectangle(code++, c.x0, c.y0, c.x1, c.y1), kRasterPlainScaling);
        ASSERT_NE(b, kNullObject) << c.name;
        EXPECT_EQ(boundsText(b), c.bounds) << c.name;
        EXPECT_EQ(picture(b), c.picture) << c.name;
    }
    // A bar 0.5 pixel high between two row centres gets its pixels from the column crossings (a
    // post beside it gives the image its height: a bar alone rounds to bounds of no area).
    ObjRef bar = rectangle('Q', 0, 37, 50, 42);
    editingtesting::addMember(outlineOf(bar), editingtesting::polygonContour({{70, 0}, {70, 60}, {80, 60}, {80, 0}}));
    EXPECT_EQ(picture(image(bar, kRasterPlainScaling)), ".......#/.......#/#####..#/.......#/.......#/.......#/");
    ObjRef thinner = rectangle('R', 0, 37, 50, 39);
    editingtesting::addMember(outlineOf(thinner), editingtesting::polygonContour({{70, 0}, {70, 60}, {80, 60}, {80, 0}}));
    EXPECT_EQ(picture(image(thinner, kRasterPlainScaling)), "#/#/#/#/#/#/");

    // A segment shorter than 1/32 pixel in y adds no row crossing: a sliver from a triangle whose
    // slanted side rises 0.01 pixel leaves nothing.
    ObjRef flat = glyph('z', {{0, 20}, {50, 20.1}, {50, 20}});
    EXPECT_EQ(boundsText(image(flat, kRasterPlainScaling)), "empty");
}

TEST_F(Rasterize, FittingToStemsAndHeights) {
    // A top edge 0.6 pixel above the ascent (10 pixels) is moved onto it: ten rows, not eleven.
    ObjRef tall = rectangle('T', 0, 0, 50, 106);
    EXPECT_EQ(boundsText(image(tall, kRasterPlainScaling)), "0,0 4,10");
    ObjRef fitted = image(tall, 0);
    EXPECT_EQ(fixedFloorToInt(bitmapBounds(fitted).ymax), 9);
    EXPECT_EQ(fixedFloorToInt(bitmapBounds(fitted).ymin), 0);

    // A y stem 0.2 pixel wide becomes one whole pixel: plainly scaled it vanishes.
    ObjRef bar = rectangle('B', 0, 21, 50, 23);
    addStems(bar, 1, {{21, 23}});
    EXPECT_EQ(boundsText(image(bar, kRasterPlainScaling)), "empty");
    ObjRef barImage = image(bar, 0);
    EXPECT_EQ(bitmapBounds(barImage).ymin, bitmapBounds(barImage).ymax);
    EXPECT_EQ(fixedFloorToInt(bitmapBounds(barImage).ymin), 2);

    // An x stem 1.46 pixels wide lands on whole pixels and keeps its rounded width: one column.
    ObjRef stemGlyph = rectangle('I', 31.7, 0, 46.3, 40);
    addStems(stemGlyph, 0, {{31.7, 46.3}});
    ObjRef stemImage = image(stemGlyph, 0);
    const FixedRect r = bitmapBounds(stemImage);
    EXPECT_EQ(fixedFloorToInt(r.xmax - r.xmin), 0) << boundsText(stemImage);
    EXPECT_EQ(fixedFloorToInt(r.ymax - r.ymin), 3) << boundsText(stemImage);

    // A hundred stems on each axis (two anchors each) do not overrun the maps.
    ObjRef crowded = rectangle('C', 0, 0, 100, 100);
    for (int i = 0; i < 100; ++i) {
        addStems(crowded, 0, {{i * 0.9, i * 0.9 + 0.5}});
        addStems(crowded, 1, {{i * 0.9, i * 0.9 + 0.5}});
    }
    EXPECT_NE(image(crowded, 0), kNullObject);
}

TEST_F(Rasterize, AdvanceDisplayFlagsAndState) {
    ObjRef ch = rectangle('W', 0, 0, 50, 50);
    putFixed(ch, tag::Width, 0, U(55));  // 5.5 pixels: halves go up
    ObjRef bitmapCharacter = characterOf(strike.get(), 'W');
    putLong(bitmapCharacter, tag::StateFlags, 0, 0x8 | 0x4);
    rasterizeCharacter(bitmapCharacter, ch, kRasterPlainScaling);
    EXPECT_EQ(tagFixed(bitmapCharacter, tag::Width), U(6));
    EXPECT_EQ(tagLong(bitmapCharacter, tag::StateFlags), 0x4);
    EXPECT_EQ(boundsText(tagObject(bitmapCharacter, tag::Pixels)), "0,0 4,4");

    // Display flags 2 without 0x40: nothing drawn, the advance still set; with 0x40 the outline only.
    ObjRef style = tagObject(ch, tag::Style);
    ASSERT_NE(style, kNullObject);
    putLong(style, 127, 0, 2);
    putFixed(ch, tag::Width, 0, U(-15));  // -1.5 pixels rounds to -1
    rasterizeCharacter(bitmapCharacter, ch, kRasterPlainScaling);
    EXPECT_EQ(boundsText(tagObject(bitmapCharacter, tag::Pixels)), "empty");
    EXPECT_EQ(tagFixed(bitmapCharacter, tag::Width), U(-1));
    putLong(style, 127, 0, 0x42);
    rasterizeCharacter(bitmapCharacter, ch, kRasterPlainScaling);
    ObjRef outline = tagObject(bitmapCharacter, tag::Pixels);
    EXPECT_FALSE(bitmapPixel(outline, 2, 2));  // the inside stays clear
    EXPECT_TRUE(bitmapPixel(outline, 0, 2));
}

TEST_F(Rasterize, ReferencesAndLoops) {
    // 'b' is a square; 'a' holds a bar and 'b' moved right by 60 units.
    rectangle('b', 0, 0, 30, 30);
    ObjRef a = rectangle('a', 0, 0, 20, 50);
    TransformRecord move{};
    makeTranslateMatrix(move, U(60), 0);
    editingtesting::addMember(outlineOf(a), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &move, int32_t('b')));
    ObjRef both = image(a, kRasterPlainScaling);
    EXPECT_EQ(picture(both), "##......./##......./##....###/##....###/##....###/") << boundsText(both);

    // 'c' and 'd' refer to each other: refused with the reference-loop failure before anything
    // changes; the outline keeps its direction and the strike character its image.
    ObjRef c = rectangle('c', 0, 0, 20, 20);
    ObjRef d = rectangle('d', 0, 0, 20, 20);
    TransformRecord up{};
    makeTranslateMatrix(up, 0, U(30));
    editingtesting::addMember(outlineOf(c), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &up, int32_t('d')));
    editingtesting::addMember(outlineOf(d), sendClass(sel::CharCompPath::NewReference, cls::CharCompPath, font.get(), &up, int32_t('c')));
    ObjRef strikeC = characterOf(strike.get(), 'c');
    ObjRef before = tagObject(strikeC, tag::Pixels);
    const ObjRef contour{send(sel::Array::ElementAt, compositeMembers(outlineOf(c)), 0)};
    const std::string walkBefore = walkText(contour);
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([&] { rasterizeCharacter(strikeC, c, kRasterPlainScaling); }, &failure));
    EXPECT_EQ(failure.code, kErrReferenceLoop);
    EXPECT_EQ(walkText(contour), walkBefore);
    EXPECT_EQ(tagObject(strikeC, tag::Pixels), before);
}

}  // namespace
