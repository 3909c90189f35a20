// Loads the glyphs that outlines_oracle.py's font mode writes (DejaVu Sans through fontTools)
// into an outline font at the internal em of 125, with the source em of 2048 in tag 176, and
// hands back fontTools' figures over the same glyphs. Shared by the oracle test and the
// statistics benchmark.
#pragma once
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tags.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagdict.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/outlinetext.h"
#include "fontmodel/selectors.h"

namespace oraclefont {

struct OracleFont {
    int32_t glyphs = 0;
    std::map<std::string, double> figures;  // font units; NaN for "none"
    double referenceSeconds = 0;
};

using outlinetext::roundedFixed;

// Fills font (an OutlineFont) from the script's lines of the mode (font: DejaVu Sans, sans: Nimbus
// Sans); false with the reason when it did not run.
inline bool loadOracleFont(ObjRef font, OracleFont& out, std::string& reason, const std::string& mode = "font") {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", mode, lines, reason)) return false;
    send(sel::Object::SetLong, font, tag::UnitsPerEm, 0, 125);
    send(sel::Object::SetLong, font, tag::UserUnitsPerEm, 0, 2048);
    ObjRef character = kNullObject;
    outlinetext::ContourReader reader;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string op;
        words >> op;
        if (op == "glyph") {
            int32_t code = 0, unicode = 0;
            std::string name;
            double advance = 0;
            words >> code >> unicode >> name >> advance;
            character = send(sel::GenericFont::CharacterForCode, font, code, nullptr, true);
            send(sel::Object::SetFixed, character, tag::Width, 0, roundedFixed(advance));
            if (unicode >= 0) send(sel::Object::SetLong, character, tag::Unicode, 0, unicode);
            reader.reset();
            ++out.glyphs;
        } else if (op == "figure") {
            std::string what, value;
            words >> what >> value;
            out.figures[what] = value == "none" ? NAN : std::stod(value);
        } else if (op == "reference") {
            std::string what;
            int32_t count = 0;
            words >> what >> out.referenceSeconds >> count;
        } else if (character) {
            // "contour" lines only announce the "M" that starts each contour.
            reader.read(op, words, send(sel::GenericCompPath::Members, characterOutline(character)));
        }
    }
    return true;
}

}  // namespace oraclefont
