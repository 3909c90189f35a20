// Loads the glyphs that outlines_oracle.py's font mode writes (DejaVu Sans through fontTools)
// into an outline font at the internal em of 125, with the source em of 2048 in tag 176, and
// hands back fontTools' figures over the same glyphs. Shared by the oracle test and the
// statistics benchmark.
#pragma once
#include <cmath>
#include <functional>
#include <istream>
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

// Reads the script's lines into font: a "glyph CODE UNICODE NAME ADVANCE" line makes the
// character of CODE with the advance as its width and hands it to glyph, and the contour lines
// after it fill its outline; every other line goes to other.
using GlyphLine = std::function<void(ObjRef character, int32_t code, int32_t unicode)>;
using OtherLine = std::function<void(const std::string& op, std::istream& words)>;
inline void readOracleGlyphs(ObjRef font, const std::vector<std::string>& lines, const GlyphLine& glyph,
                             const OtherLine& other) {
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
            reader.reset();
            glyph(character, code, unicode);
        } else if (!character || !reader.read(op, words, send(sel::GenericCompPath::Members, characterOutline(character)))) {
            // "contour" lines only announce the "M" that starts each contour.
            other(op, words);
        }
    }
}

// Fills font (an OutlineFont) from the script's lines of the mode (font: DejaVu Sans, sans: Nimbus
// Sans); false with the reason when it did not run.
inline bool loadOracleFont(ObjRef font, OracleFont& out, std::string& reason, const std::string& mode = "font") {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", mode, lines, reason)) return false;
    send(sel::Object::SetLong, font, tag::UnitsPerEm, 0, 125);
    send(sel::Object::SetLong, font, tag::UserUnitsPerEm, 0, 2048);
    readOracleGlyphs(
        font, lines,
        [&](ObjRef character, int32_t, int32_t unicode) {
            if (unicode >= 0) send(sel::Object::SetLong, character, tag::Unicode, 0, unicode);
            ++out.glyphs;
        },
        [&](const std::string& op, std::istream& words) {
            if (op == "figure") {
                std::string what, value;
                words >> what >> value;
                out.figures[what] = value == "none" ? NAN : std::stod(value);
            } else if (op == "reference") {
                std::string what;
                int32_t count = 0;
                words >> what >> out.referenceSeconds >> count;
            }
        });
    return true;
}

}  // namespace oraclefont
