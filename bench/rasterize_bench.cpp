// The outline rasteriser against FreeType's monochrome renderer, in the same run and the same
// process (libfreetype-dev), timed in turns (bench/peer.h).
//
// RasterizeFont/FONT/PPEM/FITTED: every glyph of DejaVu Sans or Liberation Sans at 12, 16 or 24
// pixels per em. Ours: rasterizeCharacter into a strike of that size, fitting off (plain scaling)
// or on (the glyphs hinted once beforehand, not timed). FreeType's: FT_Load_Glyph and
// FT_Render_Glyph in monochrome, unhinted (fitting off) or hinted by the font's instructions
// (fitting on). ratio is ours over FreeType's per turn, with its spread; us_per_glyph is ours.
//
// PackStrike: packing and unpacking every glyph image of a 24-pixel strike of DejaVu Sans against
// a plain copy of the same rows. The peak resident memory of the run is printed at the end.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cstring>
#include <string>
#include <vector>

#include "bench/peer.h"
#include "bitmapfonts/bitmap.h"
#include "bitmapfonts/bitmappack.h"
#include "fontfiles/bitmap/rasterize.h"
#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/values/units.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/operations.h"
#include "runtime/containers/array.h"
#include "runtime/tags.h"

namespace {

// Times the outline rasteriser and the bitmap row packer, each in turns with a reference doing
// comparable work. FreeType serves twice: its decomposer feeds outlines through the callbacks into
// a Builder, which writes them into an outline font of our own, and its renderer is then the peer
// being timed. Loaded fonts are kept in a static table and shared by the benchmarks, so reading
// and hinting happen once and outside the timed lambdas. Both benchmarks prepare their targets or
// row copies before the loop and give up with an error when no characters were loaded.
const char* const kFonts[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                              "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf"};

// The outline of a glyph in font units, conics raised to cubics, built into a CubicPath contour
// by contour.
struct Builder {
    ObjRef members = kNullObject;
    ObjRef contour = kNullObject;
    FT_Vector current{};
    double toInternal = 1;
    // Scales font units to the internal em and then to 16.16, dropping any fraction left over. In
    // a font of 2048 units per em, toInternal is 125/2048, so 1024 becomes 62.5 and the raw value
    // 4096000.
    Fixed v(FT_Pos value) const { return fixedFromRaw(static_cast<int32_t>(value * toInternal * 65536.0)); }
    void close() {
        // Lets moveTo call this before the first contour, and makes a second call harmless.
        if (contour == kNullObject) return;
        send(sel::GenericPath::SetClosed, contour, true);
        contour = kNullObject;
    }
};

int moveTo(const FT_Vector* to, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    // FreeType reports no end of contour, so the start of the next one closes the one before. The
    // last contour has no successor and is closed by loadedFont after the decomposition.
    b.close();
    NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
    send(sel::PointArray::AddCornerPoint, fresh.get(), b.v(to->x), b.v(to->y));
    send(sel::Atom::Append, b.members, fresh.get());
    b.contour = fresh.take();
    // Each callback must leave the pen position here, because conicTo gets only the control point
    // and the end point.
    b.current = *to;
    // Zero tells FreeType to go on; another value would stop the decomposition.
    return 0;
}
int lineTo(const FT_Vector* to, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    send(sel::PointArray::AddLineTo, b.contour, b.v(to->x), b.v(to->y));
    b.current = *to;
    return 0;
}
int cubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    send(sel::CubicPath::AddCurveTo, b.contour, b.v(c1->x), b.v(c1->y), b.v(c2->x), b.v(c2->y), b.v(to->x), b.v(to->y));
    b.current = *to;
    return 0;
}
int conicTo(const FT_Vector* c, const FT_Vector* to, void* user) {
    Builder& b = *static_cast<Builder*>(user);
    const FT_Vector p = b.current;
    // Each cubic control point lies two thirds of the way from an end point to the conic's control
    // point. The division is in whole font units and truncates: with p.x 0, c->x 100 and to->x
    // 200, c1.x is 66 and c2.x is 200 - 66 = 134.
    const FT_Vector c1{p.x + 2 * (c->x - p.x) / 3, p.y + 2 * (c->y - p.y) / 3};
    const FT_Vector c2{to->x + 2 * (c->x - to->x) / 3, to->y + 2 * (c->y - to->y) / 3};
    return cubicTo(&c1, &c2, to, user);
}

struct LoadedFont {
    FT_Face face = nullptr;
    Retained font;
    std::vector<FT_UInt> glyphs;
    std::vector<ObjRef> characters;  // held by the font
};

FT_Library library() {
    // Initialised on first use and kept for the whole process, since the cached faces depend on
    // it.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        FT_Init_FreeType(&l);
        return l;
    }();
    return lib;
}

// Every glyph with an outline of the font, read once into an outline font of em 125.
LoadedFont& loadedFont(int index, bool hinted) {
    // Hinted and unhinted copies are kept apart because hinting works on the characters
    // themselves; one shared copy would carry hints into the unfitted runs.
    static LoadedFont fonts[2][2];
    LoadedFont& f = fonts[index][hinted ? 1 : 0];
    if (f.face != nullptr) return f;
    // On failure the character list stays empty, which is what the benchmarks test before they use
    // the face.
    if (FT_New_Face(library(), kFonts[index], 0, &f.face) != 0) return f;
    f.font = Retained(sendClass(sel::Object::New, cls::OutlineFont));
    const double toInternal = 125.0 / f.face->units_per_EM;
    FT_Outline_Funcs funcs{&moveTo, &lineTo, &conicTo, &cubicTo, 0, 0};
    for (FT_UInt g = 1; g < static_cast<FT_UInt>(f.face->num_glyphs); ++g) {
        // Unscaled loading gives points and advances in font units, which is what toInternal
        // expects.
        if (FT_Load_Glyph(f.face, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP) != 0) continue;
        if (f.face->glyph->format != FT_GLYPH_FORMAT_OUTLINE || f.face->glyph->outline.n_points == 0) continue;
        // The code is made up from the glyph index, so glyph 5 gets 1005 and no two glyphs share a
        // character. The same code later finds the matching character in a strike.
        ObjRef ch = send(sel::GenericFont::CharacterForCode, f.font.get(), static_cast<int32_t>(1000 + g), nullptr, true);
        Builder b;
        // The builder appends straight to the member list of this character's outline, so nothing
        // has to be copied over afterwards.
        b.members = compositeMembers(characterOutline(ch));
        b.toInternal = toInternal;
        FT_Outline_Decompose(&f.face->glyph->outline, &funcs, &b);
        b.close();
        putFixed(ch, tag::Width, 0, fixedFromRaw(static_cast<int32_t>(f.face->glyph->advance.x * toInternal * 65536.0)));
        // Hinting comes last, when the contours are closed and the width is set.
        if (hinted) autoHintCharacter(ch);
        // Both lists grow together, so the two sides of the comparison work through the same
        // glyphs in the same order.
        f.glyphs.push_back(g);
        f.characters.push_back(ch);
    }
    return f;
}

void RasterizeFont(benchmark::State& state) {
    const int fontIndex = static_cast<int>(state.range(0));
    const int32_t ppem = static_cast<int32_t>(state.range(1));
    const bool fitted = state.range(2) != 0;
    LoadedFont& f = loadedFont(fontIndex, fitted);
    if (f.characters.empty()) {
        state.SkipWithError("the font is missing");
        return;
    }
    Retained strike(sendClass(sel::Object::New, cls::BitmapFont));
    putFixed(strike.get(), tag::UnitsPerEm, 0, ppem * kFixedOne);
    // The strike's characters are looked up or made here, so that the timed loop holds nothing but
    // rasterising. targets[i] belongs to f.characters[i].
    std::vector<ObjRef> targets;
    for (ObjRef ch : f.characters)
        targets.push_back(send(sel::GenericFont::CharacterForCode, strike.get(), tagLong(ch, tag::Code), nullptr, true));
    // The face is shared by runs of different sizes, so each run has to set its own. A width of 0
    // means the same as the height.
    FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(ppem));
    const FT_Int32 loadFlags = (fitted ? FT_LOAD_TARGET_MONO : FT_LOAD_NO_HINTING) | FT_LOAD_NO_BITMAP;
    const int32_t flags = fitted ? 0 : kRasterPlainScaling;
    benchpeer::Turns turns;
    int64_t ink = 0;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            for (size_t i = 0; i < f.characters.size(); ++i) rasterizeCharacter(targets[i], f.characters[i], flags);
        });
        const double theirs = benchpeer::timed([&] {
            for (FT_UInt g : f.glyphs) {
                if (FT_Load_Glyph(f.face, g, loadFlags) != 0) continue;
                FT_Render_Glyph(f.face->glyph, FT_RENDER_MODE_MONO);
                // Summing the rows uses the rendered result, and DoNotOptimize below keeps the sum
                // alive.
                ink += f.face->glyph->bitmap.rows;
            }
        });
        turns.add(ours, theirs);
    }
    benchmark::DoNotOptimize(ink);
    state.SetLabel(turns.report(state, "freetype"));
    state.counters["glyphs"] = static_cast<double>(f.characters.size());
    // The turns are in milliseconds, hence the factor of 1000: a median of 9 ms over 3000 glyphs
    // is 3 us per glyph.
    state.counters["us_per_glyph"] = benchpeer::median(turns.ours) * 1000.0 / static_cast<double>(f.characters.size());
    state.counters["freetype_us_per_glyph"] =
        benchpeer::median(turns.peer) * 1000.0 / static_cast<double>(f.characters.size());
}
// Two fonts, three sizes and fitting off or on make 12 runs of nine turns each.
BENCHMARK(RasterizeFont)
    ->ArgsProduct({{0, 1}, {12, 16, 24}, {0, 1}})
    ->ArgNames({"font", "ppem", "fitted"})
    ->Iterations(9)
    ->Unit(benchmark::kMillisecond);

void PackStrike(benchmark::State& state) {
    LoadedFont& f = loadedFont(0, false);
    if (f.characters.empty()) {
        state.SkipWithError("the font is missing");
        return;
    }
    // Rows of every image of a 48-pixel strike (24 pixels leaves most images below 256 bytes).
    Retained strike(sendClass(sel::Object::New, cls::BitmapFont));
    putFixed(strike.get(), tag::UnitsPerEm, 0, 48 * kFixedOne);
    struct Rows {
        std::vector<uint8_t> bytes;
        uint16_t rowBytes;
    };
    std::vector<Rows> images;
    for (ObjRef ch : f.characters) {
        ObjRef target = send(sel::GenericFont::CharacterForCode, strike.get(), tagLong(ch, tag::Code), nullptr, true);
        rasterizeCharacter(target, ch, kRasterPlainScaling);
        ObjRef image = tagObject(target, tag::Pixels);
        // The array counts elements of four bytes. Widening before the multiplication keeps a
        // large count from overflowing 32 bits.
        const int64_t n = int64_t{arrayCount(image)} * 4;
        if (n == 0) continue;
        Rows r{std::vector<uint8_t>(static_cast<size_t>(n)), bitmapRowBytes(image)};
        // The rows are copied out under the lock, so the timed loops work on plain memory and
        // touch no objects.
        ObjectLock lock(image);
        std::memcpy(r.bytes.data(), elementBase(lock.data()), r.bytes.size());
        images.push_back(std::move(r));
    }
    // Shared by all images: a vector keeps its storage when it shrinks, so after the first turn
    // the resizes rarely have to allocate.
    std::vector<uint8_t> packed, unpacked, copy;
    benchpeer::Turns turns;
    int64_t packedBytes = 0, plainBytes = 0;
    for (auto _ : state) {
        const double ours = benchpeer::timed([&] {
            // Starting again each turn makes the totals describe one pass over the images and not
            // the sum of nine.
            packedBytes = plainBytes = 0;
            for (const Rows& r : images) {
                packed.resize(packedRowsCapacity(r.bytes.size(), r.rowBytes));
                // Dividing and multiplying by the row width drops an incomplete last row: 100
                // bytes in rows of 6 give 96. The unpacking below must be given the same length.
                const uint32_t n = packBitmapRows(r.bytes.data(), packed.data(), packed.size(),
                                                  r.bytes.size() / r.rowBytes * r.rowBytes, r.rowBytes);
                unpacked.resize(r.bytes.size());
                unpackBitmapRows(packed.data(), n, unpacked.data(), r.bytes.size() / r.rowBytes * r.rowBytes, r.rowBytes);
                packedBytes += n;
                plainBytes += static_cast<int64_t>(r.bytes.size());
            }
        });
        // Two copies, one standing for the packing and one for the unpacking.
        const double plain = benchpeer::timed([&] {
            for (const Rows& r : images) {
                copy.resize(r.bytes.size());
                std::memcpy(copy.data(), r.bytes.data(), r.bytes.size());
                unpacked.resize(r.bytes.size());
                std::memcpy(unpacked.data(), copy.data(), r.bytes.size());
                benchmark::DoNotOptimize(unpacked.data());
            }
        });
        turns.add(ours, plain);
    }
    state.SetLabel(turns.report(state, "copy"));
    state.counters["images"] = static_cast<double>(images.size());
    // The lower bound of 1 avoids dividing by zero when there are no images. 25,000 packed bytes
    // out of 100,000 give 25 percent.
    state.counters["packed_percent"] = 100.0 * static_cast<double>(packedBytes) / static_cast<double>(std::max<int64_t>(1, plainBytes));
}
BENCHMARK(PackStrike)->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace
