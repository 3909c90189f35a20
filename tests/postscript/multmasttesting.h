// The fields of a multiple-master description as text, for comparing descriptions (their records
// hold padding that no field names).
#pragma once
#include <cstdio>
#include <string>

#include "fontmodel/multmast/multmast.h"

namespace multmasttesting {

// Gives a header line with the counts, then one line for each axis, master, style and primary, so
// two descriptions can be compared as strings and a mismatch reads as text. Numbers printed with
// %g keep six significant digits, so smaller differences do not show.
inline std::string describeRecord(const MultmastRecord& d) {
    std::string s;
    char b[512];
    // Formats into the shared buffer and appends; snprintf cuts a piece longer than the buffer
    // instead of running over. The precisions, such as %.64s, also bound how much of a name field
    // is read.
    auto add = [&](const char* format, auto... args) {
        std::snprintf(b, sizeof b, format, args...);
        s += b;
    };
    add("format %d axes %d masters %d styles %d primaries %d family '%.64s' second '%.64s' file '%.64s'\n",
        d.format, d.axisCount, d.masterCount, d.styleCount, d.primaryCount, d.familyName, d.secondFamilyText,
        d.fileName);
    // The second bound keeps the loop within the array when a count is out of range: a count of 9
    // lists four axes, but the header line still shows the 9.
    for (int i = 0; i < d.axisCount && i < 4; ++i) {
        const MultmastAxis& a = d.axes[i];
        add("axis flags %d %d..%d '%.16s' '%.16s' '%.16s' map", a.flags, a.minimum, a.maximum, a.name, a.type, a.label);
        for (int k = 0; k < a.pointCount && k < 8; ++k) add(" [%d %g]", a.points[k].design, a.points[k].normalised);
        s += "\n";
    }
    for (int m = 0; m < d.masterCount && m < 16; ++m) {
        const MultmastMaster& master = d.masters[m];
        add("master '%.64s' '%.64s' [%g %g %g %g] %d %d\n", master.name, master.fondText, master.position[0],
            master.position[1], master.position[2], master.position[3], master.fondId, master.nfntId);
    }
    for (int i = 0; i < d.styleCount && i < 16; ++i) {
        const MultmastStyle& st = d.styles[i];
        add("style %d %d axis %d points", st.bytes[0], st.bytes[1], st.axis);
        for (int k = 0; k < st.pointCount && k < 2; ++k) add(" [%d %g]", st.points[k].design, st.points[k].value);
        s += "\n";
    }
    for (int p = 0; p < d.primaryCount && p < 16; ++p) {
        const MultmastPrimary& pr = d.primaries[p];
        add("primary '%.64s' [%d %d %d %d] [%g %g %g %g] ids %d %d bitmap '%.64s'\n", pr.name, pr.design[0],
            pr.design[1], pr.design[2], pr.design[3], pr.normalised[0], pr.normalised[1], pr.normalised[2],
            pr.normalised[3], pr.fondId, pr.nfntId, pr.bitmapText);
    }
    return s;
}

}  // namespace multmasttesting
