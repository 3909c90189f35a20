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
#include "tests/support/outlinetext.h"

namespace documentfont {

struct Loaded {
    int32_t glyphs = 0;
    int32_t pairs = 0;
};

using outlinetext::roundedFixed;

// false with the reason when the script did not run.
inline bool load(const char* mode, ObjRef font, Loaded& out, std::string& reason) {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("document_oracle.py", mode, lines, reason, "fontmodel")) return false;
    ObjRef character = kNullObject;
    outlinetext::ContourReader reader;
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
            send(sel::Object::SetFixed, character, tag::Width, 0, roundedFixed(advance));
            reader.reset();
            ++out.glyphs;
        } else if (op == "kern") {
            int32_t left = 0, right = 0;
            double value = 0;
            words >> left >> right >> value;
            send(sel::Kerning::SetKernValue, kerning, left, right, roundedFixed(value));
            ++out.pairs;
        } else if (character) {
            reader.read(op, words, send(sel::GenericCompPath::Members, characterOutline(character)));
        }
    }
    return true;
}

}  // namespace documentfont
