// The 52 letters of Nimbus Sans that outlines_oracle.py's kern modes write, loaded into an outline
// font at the internal em of 125 (user em 1000, the font's own), with the script's answers: each
// pair's minimum gap by the kerning zones' rule, the AFM's kerning pairs among the letters and,
// in kernbench mode, the reference time. Shared by the oracle test and the benchmark.
#pragma once
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "runtime/containers/tagdict.h"
#include "tests/geometry/oracletesting.h"
#include "tests/support/outlinetext.h"

namespace autokernoracle {

struct KernOracle {
    std::map<std::pair<int32_t, int32_t>, double> gaps;  // 125-unit em
    std::map<std::pair<int32_t, int32_t>, double> afmKerns;  // 125-unit em
    std::vector<int32_t> codes;
    double referenceSeconds = 0;
};

inline bool loadKernOracle(ObjRef font, KernOracle& out, std::string& reason, const std::string& mode = "kern") {
    std::vector<std::string> lines;
    if (!oracletesting::runOracleScript("outlines_oracle.py", mode, lines, reason)) return false;
    send(sel::Object::SetLong, font, tag::UnitsPerEm, 0, 125);
    send(sel::Object::SetLong, font, tag::CodeCount, 0, 256);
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
            send(sel::Object::SetFixed, character, tag::Width, 0, outlinetext::roundedFixed(advance));
            reader.reset();
            out.codes.push_back(code);
        } else if (op == "gap" || op == "afmkern") {
            int32_t left = 0, right = 0;
            double value = 0;
            words >> left >> right >> value;
            (op == "gap" ? out.gaps : out.afmKerns)[{left, right}] = value;
        } else if (op == "reference") {
            std::string what;
            words >> what >> out.referenceSeconds;
        } else if (character) {
            reader.read(op, words, send(sel::GenericCompPath::Members, characterOutline(character)));
        }
    }
    return true;
}

}  // namespace autokernoracle
