// Fonts written by tests/hinting/hint_oracle.py ("font", "zone", "glyph" blocks of contours and
// stems) read into outline fonts: coordinates in font units become internal units of the 125-unit
// em, and the user em is set to the font's so that hints read back in font units.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/fonts/font.h"
#include "fontmodel/values/units.h"
#include "geometry/paths/comppath.h"
#include "hinting/model/zones.h"
#include "runtime/core/fixed.h"

namespace oraclefonts {

struct Stem {
    char axis;  // 'h' y edges, 'v' x edges
    double a, b;
};

struct Glyph {
    std::string name;
    int32_t code = 0;
    int32_t advance = 0;
    ObjRef character;
    std::vector<Stem> stems;
};

struct Font {
    std::string name;
    int32_t em = 1000;
    Retained font;
    std::vector<Glyph> glyphs;
    std::vector<BlueZoneRecord> zones;  // in font units (16.16)
};

inline constexpr double kInternalEm = 125.0;

inline Fixed internal(double units, int32_t em) { return doubleToFixed(units * kInternalEm / em); }
inline double fontUnits(Fixed value, int32_t em) { return fixedToDouble(value) * em / kInternalEm; }

// Sets the program's ems for the font (the editor follows the font shown).
inline void useFontEm(int32_t em) {
    setInternalUnitsPerEm(fixedFromInt(125));
    setUserUnitsPerEm(fixedFromInt(em));
}

// Reads every font of the lines. Glyphs without a code below 0 get negative codes of their own;
// with userZones, the "zone" lines become the font's user-defined zones.
inline std::vector<Font> readFonts(const std::vector<std::string>& lines, bool userZones) {
    std::vector<Font> fonts;
    ObjRef contour = kNullObject;
    int32_t uncoded = 0;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string op;
        in >> op;
        if (op == "font") {
            Font f;
            in >> f.name >> f.em;
            f.font = Retained(sendClass(sel::Object::New, cls::OutlineFont));
            fonts.push_back(std::move(f));
            useFontEm(fonts.back().em);
            uncoded = 0;
        } else if (op == "zone") {
            int32_t kind;
            double bottom, top;
            in >> kind >> bottom >> top;
            Font& f = fonts.back();
            f.zones.push_back({static_cast<uint32_t>(kind), doubleToFixed(bottom), doubleToFixed(top)});
            if (userZones) {
                ObjRef zones = fontZones(f.font.get());
                send(sel::BlueZone::SetFlags, zones, kZonesUserDefined);
                BlueZoneRecord z{static_cast<uint32_t>(kind), internal(bottom, f.em), internal(top, f.em)};
                insertBlueZone(zones, &z);
            }
        } else if (op == "glyph") {
            Font& f = fonts.back();
            Glyph g;
            in >> g.name >> g.code >> g.advance;
            if (g.code < 0) g.code = --uncoded;
            g.character = send(sel::GenericFont::CharacterForCode, f.font.get(), g.code, nullptr, true);
            f.glyphs.push_back(std::move(g));
        } else if (op == "h" || op == "v") {
            Stem s{op[0], 0, 0};
            in >> s.a >> s.b;
            fonts.back().glyphs.back().stems.push_back(s);
        } else if (op == "M" || op == "L" || op == "C") {
            const int32_t em = fonts.back().em;
            double v[6] = {};
            const int n = op == "C" ? 6 : 2;
            for (int k = 0; k < n; ++k) in >> v[k];
            if (op == "M") {
                NewObject fresh(sendClass(sel::Object::New, cls::CubicPath));
                send(sel::PointArray::AddCornerPoint, fresh.get(), internal(v[0], em), internal(v[1], em));
                send(sel::Atom::Append, compositeMembers(characterOutline(fonts.back().glyphs.back().character)),
                     fresh.get());
                contour = fresh.take();
            } else if (op == "L") {
                send(sel::PointArray::AddLineTo, contour, internal(v[0], em), internal(v[1], em));
            } else {
                send(sel::CubicPath::AddCurveTo, contour, internal(v[0], em), internal(v[1], em), internal(v[2], em),
                     internal(v[3], em), internal(v[4], em), internal(v[5], em));
            }
        } else if (op == "Z") {
            if (contour == kNullObject) continue;
            send(sel::GenericPath::SetClosed, contour, true);
            send(sel::GenericPath::Normalize, contour);
            contour = kNullObject;
        }
    }
    return fonts;
}

// How many fonts the lines hold.
inline int32_t fontCount(const std::vector<std::string>& lines) {
    int32_t n = 0;
    for (const std::string& line : lines) n += line.rfind("font ", 0) == 0 ? 1 : 0;
    return n;
}

// Reads the fonts one at a time, each freed before the next is read (the 35 Type 1 fonts do not
// fit object memory together). With only given, the other fonts are not even read.
template <typename F>
void forEachFont(const std::vector<std::string>& lines, bool userZones, F&& visit, const std::string& only = {}) {
    size_t start = 0;
    while (start < lines.size()) {
        size_t end = start + 1;
        while (end < lines.size() && lines[end].rfind("font ", 0) != 0) ++end;
        if (!only.empty() && lines[start].rfind("font " + only + " ", 0) != 0) {
            start = end;
            continue;
        }
        std::vector<Font> fonts = readFonts({lines.begin() + start, lines.begin() + end}, userZones);
        for (Font& f : fonts) visit(f);
        start = end;
    }
}

}  // namespace oraclefonts
