// Loads what document_oracle.py writes (glyphs with widths and outlines, kerning pairs) into an
// outline font at 125 units per em. Shared by the document round-trip test and the document
// benchmark.
#pragma once
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "tests/geometry/oracletesting.h"

namespace documentfont {

struct Loaded {
    int32_t glyphs = 0;
    int32_t pairs = 0;
};

inline Fixed toFixed(double units) { return static_cast<Fixed>(std::lround(units * 65536.0)); }

// false with the reason when the script did not run.
inline bool load(const char* mode, ObjRef font, Loaded& out, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("document_oracle.py", mode, lines, reason, "fontmodel")) return false;
    ObjRef character = kNullObject;
    ObjRef path = kNullObject;
    const ObjRef kerning = taggedObjectOf(font, tag::KerningTable, cls::Kerning);
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "glyph") {
            int32_t code = 0;
            std::string name;
            double advance = 0;
            words >> code >> name >> advance;
            character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, true);
            send(sel::Object::SetFixed, character, tag::Width, 0, toFixed(advance));
            path = kNullObject;
            ++out.glyphs;
        } else if (op == "M") {
            double x, y;
            words >> x >> y;
            path = sendClass(sel::Object::New, cls::CubicPath);
            send(sel::Atom::Append, send(sel::GenericCompPath::Members, characterOutline(character)), path);
            send(sel::PointArray::AddCornerPoint, path, toFixed(x), toFixed(y));
        } else if (op == "L") {
            double x, y;
            words >> x >> y;
            send(sel::PointArray::AddLineTo, path, toFixed(x), toFixed(y));
        } else if (op == "C") {
            double v[6];
            for (double& d : v) words >> d;
            send(sel::CubicPath::AddCurveTo, path, toFixed(v[0]), toFixed(v[1]), toFixed(v[2]), toFixed(v[3]),
                 toFixed(v[4]), toFixed(v[5]));
        } else if (op == "Z") {
            if (path != kNullObject) send(sel::GenericPath::SetClosed, path, true);
        } else if (op == "kern") {
            int32_t left = 0, right = 0;
            double value = 0;
            words >> left >> right >> value;
            send(sel::Kerning::SetKernValue, kerning, left, right, toFixed(value));
            ++out.pairs;
        }
    }
    return true;
}

}  // namespace documentfont
