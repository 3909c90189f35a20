// The 52 letters of Nimbus Sans that outlines_oracle.py's kern modes write, loaded into an outline
// font at the internal em of 125 (user em 1000, the font's own), with the script's answers: each
// pair's minimum gap by the kerning zones' rule, the AFM's kerning pairs among the letters and,
// in kernbench mode, the reference time. Shared by the oracle test and the benchmark; the glyphs
// are read as oraclefont.h reads them.
#pragma once
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fontmodel/model/tags.h"
#include "fontmodel/selectors.h"
#include "tests/fontmodel/oraclefont.h"
#include "tests/geometry/oracletesting.h"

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
    oraclefont::readOracleGlyphs(
        font, lines, [&](ObjRef, int32_t code, int32_t) { out.codes.push_back(code); },
        [&](const std::string& op, std::istream& words) {
            if (op == "gap" || op == "afmkern") {
                int32_t left = 0, right = 0;
                double value = 0;
                words >> left >> right >> value;
                (op == "gap" ? out.gaps : out.afmKerns)[{left, right}] = value;
            } else if (op == "reference") {
                std::string what;
                words >> what >> out.referenceSeconds;
            }
        });
    return true;
}

}  // namespace autokernoracle
