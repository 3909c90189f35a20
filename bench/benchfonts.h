// The Type 1 fonts of the writer benchmarks: font files made into fonts of the database from
// fontTools' reading (tests/postscript/type1write_oracle.py, type1writefonts.h).
#pragma once
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "tests/postscript/type1writefonts.h"

namespace benchsupport {

// The fonts of the files, in the order of paths; false when the script failed.
inline bool loadType1Fonts(const std::vector<std::string>& paths, std::vector<type1writefonts::Built>& fonts,
                           bool showErrors = false) {
    std::vector<std::string> lines;
    if (!scriptLines("postscript/type1write_oracle.py", "files" + quotedPaths(paths), lines, showErrors)) return false;
    type1writefonts::forEachFont(lines, [&](type1writefonts::Built& b, int) { fonts.push_back(std::move(b)); });
    return true;
}

}  // namespace benchsupport
