/*
 * Writes the multiple-master parts of a Type 1 font program: the values its template commands
 * print, blended or listed per master, and charstrings whose operands are interpolated between
 * masters. Template values come from run.blend and the multmast record, with
 * evaluateMultmastCommand choosing the writer by number. A glyph takes a longer path:
 * writeBlendedCharString fetches it from each master, checks that the outlines agree, records one
 * trace per master and merges the traces record by record through emitBlendedCommand. A glyph that
 * cannot be blended is logged and left out, and a counter in the multmast object keeps the failure
 * until takeMultmastFailureFlag reads it.
 */
#include "fontfiles/type1write/multmastwrite.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "fontmodel/characters/character.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "fontfiles/output/fontoutput.h"
#include "geometry/editing/outlineedit.h"
#include "geometry/math/fixedrect.h"
#include "hinting/model/clusters.h"
#include "hinting/model/zones.h"
#include "platform/base/tbxbytecursor.h"
#include "postscript/multmast/building.h"
#include "fontfiles/type1write/charstrings.h"
#include "fontfiles/type1write/fontgenerator.h"
#include "runtime/containers/array.h"
#include "runtime/containers/list.h"
#include "runtime/containers/tagprops.h"
#include "runtime/core/failure.h"
#include "runtime/core/fixed.h"
#include "runtime/core/textutil.h"
#include "runtime/io/filter.h"
#include "runtime/io/log.h"
#include "runtime/io/stream.h"
#include "postscript/selectors.h"

namespace {

// Text numbers for logText. The first three tell how the outlines of the masters differ,
// kLogMismatch heads a dump of unequal traces, and kLogMissing reports a character absent or
// unwritten in some master.
constexpr int32_t kLogPathCount = 4;
constexpr int32_t kLogPathKind = 5;
constexpr int32_t kLogPointCount = 6;
constexpr int32_t kLogMismatch = 11;
constexpr int32_t kLogMissing = 12;

double scale(const FontOutputRun& run) { return fixedToDouble(run.scale); }
// Font units to output units: with a scale of 0.5, a value of 100 is printed as 50.
double out(const FontOutputRun& run, float value) { return static_cast<double>(value) * scale(run); }

bool hasMasters(const FontOutputRun& run) { return run.multmast != kNullObject && run.blend.masterCount > 0; }

// ---- Charstring bytes ----

void putNumber(std::vector<uint8_t>& bytes, int32_t value) {
    // Five bytes hold the longest Type 1 charstring number, the prefix 255 followed by a 32-bit
    // value.
    uint8_t b[5];
    const int32_t n = charStringNumberBytes(value, b);
    bytes.insert(bytes.end(), b, b + n);
}

void putCommand(std::vector<uint8_t>& bytes, int32_t command) {
    // Two bytes are enough for the escaped commands, such as hstem3 or seac, which are 12 and a
    // second byte.
    uint8_t b[2];
    const int32_t n = charStringCommandBytes(command, b);
    bytes.insert(bytes.end(), b, b + n);
}

// True also for one master, as the loop then has nothing to compare.
bool allEqual(const BlendOperands& t, int32_t i, int32_t k) {
    for (int32_t m = 1; m < k; ++m)
        if (t.value[i][m] != t.value[i][0]) return false;
    return true;
}

bool allZero(const BlendOperands& t, int32_t i, int32_t k) {
    for (int32_t m = 0; m < k; ++m)
        if (t.value[i][m] != 0) return false;
    return true;
}

// n values as one call of a blend subroutine: the values of master 0, each value's differences
// in masters 1 .. k-1, the subroutine and callsubr.
void group(const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t first, int32_t n, int32_t k, int32_t subr) {
    // For two operands in three masters, (10, 12, 15) and (20, 20, 26), the call is 10 20 2 5 0 6
    // 8 callsubr: first the values of master 0, then the differences, operand by operand. The
    // subroutine number must fit n: 7 returns one value, 8 two, 9 three and 10 four.
    for (int32_t i = 0; i < n; ++i) putNumber(bytes, t.value[first + i][0]);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t m = 1; m < k; ++m) putNumber(bytes, t.value[first + i][m] - t.value[first + i][0]);
    putNumber(bytes, subr);
    putCommand(bytes, kCsCallSubr);
}

// The forms by the number of masters; the table holds every master's own value.
void blend1(const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t i, int32_t k) {
    // An operand equal in the masters needs no subroutine call and is written as a plain number,
    // which is shorter and gives the same result for any weights.
    if (k <= 1 || allEqual(t, i, k)) putNumber(bytes, t.value[i][0]);
    else group(t, bytes, i, 1, k, 7);
}

void blend2(const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t i, int32_t k) {
    if (allEqual(t, i, k) && allEqual(t, i + 1, k)) {
        putNumber(bytes, t.value[i][0]);
        putNumber(bytes, t.value[i + 1][0]);
    } else if (k > 8) {
        // A pair takes 2k operands in one group, so beyond 8 masters each value gets its own call
        // of k operands, which keeps the charstring stack of 24 entries from overflowing.
        blend1(t, bytes, i, k);
        blend1(t, bytes, i + 1, k);
    } else {
        group(t, bytes, i, 2, k, 8);
    }
}

void blend4(const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t i, int32_t k) {
    if (k >= 9) {
        for (int32_t j = 0; j < 4; ++j) blend1(t, bytes, i + j, k);
    } else if (k <= 4) {
        // Four values in 4 masters are 16 operands plus the subroutine number. In 8 masters one
        // group would need 32, so the next branch uses pairs, whose second call peaks at 2 + 16 +
        // 1 = 19 entries.
        group(t, bytes, i, 4, k, 10);
    } else {
        blend2(t, bytes, i, k);
        blend2(t, bytes, i + 2, k);
    }
}

void blend6(const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t i, int32_t k) {
    if (k >= 9) {
        for (int32_t j = 0; j < 6; ++j) blend1(t, bytes, i + j, k);
    } else if (k <= 4) {
        // One group of six values in 4 masters would put 24 operands and the subroutine number on
        // a stack of 24. Split in two, the second call peaks at 3 results + 12 operands + 1 = 16.
        group(t, bytes, i, 3, k, 9);
        group(t, bytes, i + 3, 3, k, 9);
    } else {
        // With 8 masters the third pair is the deepest: 4 earlier results, 16 operands and the
        // subroutine number, 21 entries in all.
        for (int32_t j = 0; j < 6; j += 2) blend2(t, bytes, i + j, k);
    }
}

// A table of differences back to every master's own value.
BlendOperands absolute(const BlendOperands& t, bool makeDifferences, int32_t k) {
    // The flag says whether the differences are still to be made by group. If so, the table
    // already holds each master's own value and passes through unchanged.
    if (makeDifferences) return t;
    BlendOperands a = t;
    // Adding master 0 back turns a row 10, 2, 5 into 10, 12, 15. The blend functions need this
    // form, because they test for equal values and subtract master 0 themselves.
    for (int32_t i = 0; i < kMaxBlendOperands; ++i)
        for (int32_t m = 1; m < k && m < kMaxBlendMasters; ++m) a.value[i][m] = t.value[i][m] + t.value[i][0];
    return a;
}

int32_t clampMasters(int32_t k) { return std::clamp(k, 1, kMaxBlendMasters); }

// Gathers the chosen operands at the front of a new table, in the order given, because the blend
// functions take consecutive operands.
BlendOperands pick(const BlendOperands& t, std::initializer_list<int32_t> operands, int32_t k) {
    BlendOperands p;
    int32_t j = 0;
    for (int32_t i : operands) {
        for (int32_t m = 0; m < k; ++m) p.value[j][m] = t.value[i][m];
        ++j;
    }
    return p;
}

// The short horizontal or vertical form is used only if the dropped operand is zero in every
// master. With a vertical step of 0 in one master and 3 in another, the full two-operand command
// is needed, as one command serves all masters.
void moveOrLine(const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t k, bool move) {
    if (allZero(t, 1, k)) {
        blend1(t, bytes, 0, k);
        putCommand(bytes, move ? kCsHMoveTo : kCsHLineTo);
    } else if (allZero(t, 0, k)) {
        blend1(t, bytes, 1, k);
        putCommand(bytes, move ? kCsVMoveTo : kCsVLineTo);
    } else {
        blend2(t, bytes, 0, k);
        putCommand(bytes, move ? kCsRMoveTo : kCsRLineTo);
    }
}

// ---- Record ----

void printValue(ObjRef stream, const char* format, double value) { streamPrintf(stream, format, value); }

// Names used in the mismatch dump; for a null result logBlendMismatch prints the command number
// instead.
const char* commandName(int32_t command) {
    switch (command) {
    case kCsRLineTo:
        return "rlineto ";
    case kCsRRCurveTo:
        return "rrcurveto ";
    case kCsHStem:
        return "hstem ";
    case kCsVStem:
        return "vstem ";
    case kCsVMoveTo:
        return "vmoveto ";
    case kCsClosePath:
        return "closepath ";
    case kCsCallSubr:
        return "callsubr ";
    case kCsReturn:
        return "return ";
    case kCsHsbw:
        return "hsbw ";
    case kCsEndChar:
        return "endchar ";
    case kCsRMoveTo:
        return "rmoveto ";
    case kCsHMoveTo:
        return "hmoveto ";
    case kCsVStem3:
        return "vstem3 ";
    case kCsHStem3:
        return "hstem3 ";
    case kCsSeac:
        return "seac ";
    default:
        return nullptr;
    }
}

// Opens the log for a report and closes what it opened, also after a failure.
class LogReport {
public:
    LogReport() : fMode(beginLogOutput()) {}
    ~LogReport() { endLogOutput(fMode); }
    LogReport(const LogReport&) = delete;
    LogReport& operator=(const LogReport&) = delete;

private:
    // The mode beginLogOutput returned, handed back to endLogOutput so that it can undo what the
    // constructor did.
    int32_t fMode;
};

}  // namespace

// ---- Record access ----

int32_t getMultmastAxisCount(ObjRef multmast) {
    if (multmast == kNullObject) return 0;
    // The record has room for four axes, so the clamp keeps a damaged count from running past the
    // arrays.
    return std::clamp<int32_t>(multmastRecord(multmast).axisCount, 0, 4);
}

void getMultmastFontName(ObjRef multmast, char* text, size_t capacity) {
    if (capacity == 0) return;
    text[0] = '\0';
    if (getMultmastMasterCount(multmast) == 0) return;
    const MultmastRecord record = multmastRecord(multmast);
    // strnlen bounds the read, since a name that fills its array has no terminator. The family
    // name stands in when the file name is empty.
    std::string name(record.fileName, strnlen(record.fileName, sizeof record.fileName));
    if (name.empty()) name.assign(record.familyName, strnlen(record.familyName, sizeof record.familyName));
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // compactFontName edits its argument in place, hence the writable, terminated copy. The
    // snprintf after it cuts the result to the caller's capacity.
    compactFontName(buffer.data());
    std::snprintf(text, capacity, "%s", buffer.data());
}

bool takeMultmastFailureFlag(ObjRef multmast) {
    if (multmast == kNullObject) return false;
    const bool failed = readField<int16_t>(multmast, kMultmastFailuresOffset) > 0;
    // Reading clears the counter, so a second call returns false until another failure is counted.
    writeField<int16_t>(multmast, kMultmastFailuresOffset, 0);
    return failed;
}

void countMultmastFailure(ObjRef multmast) {
    if (multmast == kNullObject) return;
    const int16_t n = readField<int16_t>(multmast, kMultmastFailuresOffset);
    // The count stops at INT16_MAX: wrapping to a negative number would make
    // takeMultmastFailureFlag report no failure.
    if (n < INT16_MAX) writeField<int16_t>(multmast, kMultmastFailuresOffset, static_cast<int16_t>(n + 1));
}

// ---- Template writers ----

void writeMultmastFontBBox(FontOutputRun& run, ObjRef stream, int32_t row) {
    const MultmastBlend& b = run.blend;
    // Without masters, or for a row outside the blend, nothing is printed.
    if (b.masterCount == 0 || row < 0 || row >= b.rowCount) return;
    streamPrintf(stream, "%.3f %.3f %.3f %.3f", out(run, b.box[row][0]), out(run, b.box[row][1]),
                 out(run, b.box[row][2]), out(run, b.box[row][3]));
}

namespace {

// Zone edges are whole output units (rasterisers compare them with rounded heights), halves away
// from zero.
double zoneEdge(FontOutputRun& run, float value) {
    const double v = out(run, value);
    // The sign is taken off before rounding so that both sides behave alike: 12.5 becomes 13 and
    // -12.5 becomes -13, where a plain floor(v + 0.5) would give -12.
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

}  // namespace

void writeBlendedBlueZones(FontOutputRun& run, ObjRef stream, int32_t list) {
    for (int32_t i = 0; i < run.blend.zoneValueCount[list]; ++i)
        printValue(stream, "%.3f ", zoneEdge(run, run.blend.zones[list][i]));
}

void writeMultmastReciprocal(FontOutputRun& run, ObjRef stream) {
    // The blended zone height, or the largest blended zone when that is larger.
    double height = run.blend.zoneHeight;
    // Zone values come in pairs of lower and upper edge. The condition i + 1 < count skips a last
    // value without a partner.
    for (int32_t list = 0; list < 2; ++list)
        for (int32_t i = 0; i + 1 < run.blend.zoneValueCount[list]; i += 2)
            height = std::max<double>(height, run.blend.zones[list][i + 1] - run.blend.zones[list][i]);
    // The height is scaled only after the largest is found, and is not rounded as zoneEdge rounds
    // the edges.
    writeBlueScaleForHeight(stream, height * scale(run));
}

namespace {

// Kind 0 is the vertical stem and 1 the horizontal one, as the public wrappers below pass them.
// The per-master form is an array with one width for each master.
void writeStem(FontOutputRun& run, ObjRef stream, int32_t kind, bool perMaster) {
    if (!perMaster) {
        printValue(stream, "%.3f", out(run, run.blend.stem[kind]));
        return;
    }
    writeCString(stream, "[");
    for (int32_t m = 0; m < run.blend.masterCount; ++m)
        printValue(stream, m == 0 ? "%.3f" : " %.3f", out(run, run.blend.masterStem[kind][m]));
    writeCString(stream, "]");
}

void writeSnap(FontOutputRun& run, ObjRef stream, int32_t kind, bool perMaster) {
    if (!perMaster) {
        printValue(stream, "%.3f ", out(run, run.blend.snap[kind][0]));
        // The first snap width is printed in any case; the second only when it is counted and
        // positive, so an empty slot does not end up in the array as 0.
        if (run.blend.snapCount[kind] > 1 && run.blend.snap[kind][1] > 0)
            printValue(stream, "%.3f ", out(run, run.blend.snap[kind][1]));
        return;
    }
    // One bracket per snap width, with the masters inside it: widths 80 and 90 in the first
    // master, 120 and 130 in the second, give [80.000 120.000 ][90.000 130.000 ].
    for (int32_t j = 0; j < run.blend.snapCount[kind]; ++j) {
        writeCString(stream, "[");
        for (int32_t m = 0; m < run.blend.masterCount; ++m)
            printValue(stream, "%.3f ", out(run, run.blend.masterSnap[kind][j][m]));
        writeCString(stream, "]");
    }
}

}  // namespace

void writeMultmastStdHStem(FontOutputRun& run, ObjRef stream, bool perMaster) { writeStem(run, stream, 1, perMaster); }
void writeMultmastStdVStem(FontOutputRun& run, ObjRef stream, bool perMaster) { writeStem(run, stream, 0, perMaster); }
void writeMultmastStemSnapH(FontOutputRun& run, ObjRef stream, bool perMaster) { writeSnap(run, stream, 1, perMaster); }
void writeMultmastStemSnapV(FontOutputRun& run, ObjRef stream, bool perMaster) { writeSnap(run, stream, 0, perMaster); }

// One bracket per master with its coordinate on each axis, so two axes and four masters give four
// pairs. The masters stand in the order the weights are printed in.
void writeBlendDesignPositions(const MultmastRecord& record, int32_t masterCount, ObjRef stream) {
    const int32_t axes = std::clamp<int32_t>(record.axisCount, 0, 4);
    for (int32_t m = 0; m < masterCount && m < kMaxBlendMasters; ++m) {
        writeCString(stream, "[");
        for (int32_t a = 0; a < axes; ++a) printValue(stream, "%.3f ", record.masters[m].position[a]);
        writeCString(stream, "]");
    }
}

void writeBlendDesignMap(const MultmastRecord& record, ObjRef stream) {
    const int32_t axes = std::clamp<int32_t>(record.axisCount, 0, 4);
    for (int32_t a = 0; a < axes; ++a) {
        const MultmastAxis& axis = record.axes[a];
        writeCString(stream, "[");
        // An axis from 200 to 800 without a usable map is written as [[200 0.000][800 1.000]], a
        // straight line between its ends.
        const int32_t n = std::clamp<int32_t>(axis.pointCount, 0, 8);
        if (n < 2) {
            // A map without two points: the axis's ends at 0 and 1.
            streamPrintf(stream, "[%d %.3f][%d %.3f]", axis.minimum, 0.0, axis.maximum, 1.0);
        } else {
            for (int32_t i = 0; i < n; ++i)
                streamPrintf(stream, "[%d %.3f]", axis.points[i].design,
                             static_cast<double>(axis.points[i].normalised));
        }
        writeCString(stream, "]");
    }
}

void writeBlendAxisTypes(const MultmastRecord& record, ObjRef stream) {
    const int32_t axes = std::clamp<int32_t>(record.axisCount, 0, 4);
    for (int32_t a = 0; a < axes; ++a) {
        const MultmastAxis& axis = record.axes[a];
        std::string name(axis.type, strnlen(axis.type, sizeof axis.type));
        // The axis name is the fallback for an empty type.
        if (name.empty()) name.assign(axis.name, strnlen(axis.name, sizeof axis.name));
        char safe[kPSNameCapacity];
        // A name that cannot stand after "/" would break the program.
        if (!psSafeName(name.c_str(), 0, safe)) {
            raiseError(kErrMultmastDescription, a);
            return;
        }
        streamPrintf(stream, "/%s ", safe);
    }
}

void writeMasterFontBBoxes(FontOutputRun& run, ObjRef stream) {
    // The box is turned on its side: one brace group for each of the four sides, holding that side
    // for the masters in order, in whole output units.
    for (int32_t side = 0; side < 4; ++side) {
        writeCString(stream, "{");
        for (int32_t m = 0; m < run.blend.masterCount; ++m)
            streamPrintf(stream, "%d ", run.toOutputUnitsRounded(doubleToFixed(run.blend.masterBox[m][side])));
        writeCString(stream, "}");
    }
}

void writeMultmastWeightVector(FontOutputRun& run, ObjRef stream) {
    for (int32_t m = 0; m < run.blend.masterCount; ++m) printValue(stream, "%.3f ", run.blend.weights[0][m]);
}

void writeWeightedSumExpression(FontOutputRun& run, ObjRef stream) {
    if (run.blend.masterCount < 2) return;
    printValue(stream, "%.3f mul ", run.blend.weights[0][1]);
    for (int32_t m = 2; m < run.blend.masterCount; ++m)
        printValue(stream, "exch %.3f mul add ", run.blend.weights[0][m]);
    writeCString(stream, "add");
}

// One line per zone edge, with that edge in each master. The edges are rounded per master by the
// same rule as the blended ones.
void writeMasterBlueZones(FontOutputRun& run, ObjRef stream, int32_t list) {
    for (int32_t i = 0; i < run.blend.zoneValueCount[list]; ++i) {
        streamPrintf(stream, "\r[");
        for (int32_t m = 0; m < run.blend.masterCount; ++m)
            printValue(stream, "%.3f ", zoneEdge(run, run.blend.masterZones[list][i][m]));
        writeCString(stream, "]");
    }
}

void writeMasterForceBold(FontOutputRun& run, ObjRef stream) {
    for (int32_t m = 0; m < run.blend.masterCount; ++m)
        writeCString(stream, run.blend.masterBold[m] ? "true " : "false ");
}

void writeNormalizeDesignProcedure(const MultmastRecord& record, ObjRef stream) {
    // Indexed by the number of axes, not by the axis: the same line is repeated for each axis.
    // Each line brings the deepest coordinate to the top and leaves it there normalised, so after
    // as many lines as axes all are done and back in order. With three, x y z becomes y z x', then
    // z x' y', then x' y' z'.
    static constexpr const char* kLines[4] = {"%d sub %d div\r", "exch %d sub %d div\r", "3 2 roll %d sub %d div\r",
                                              "4 3 roll %d sub %d div\r"};
    const int32_t axes = std::clamp<int32_t>(record.axisCount, 0, 4);
    if (axes == 0) return;
    // For an axis from 200 to 800 the line subtracts 200 and divides by 600, so a design
    // coordinate of 500 becomes 0.5.
    for (int32_t a = 0; a < axes; ++a)
        streamPrintf(stream, kLines[axes - 1], record.axes[a].minimum, record.axes[a].maximum - record.axes[a].minimum);
}

// Prints a procedure that turns normalised coordinates into master weights. Each weight is a
// product with one factor per axis, for masters at the corners of the design space numbered in
// binary: bit j of the master number chooses the coordinate of axis j, or 1 minus it. Coordinates
// 0.25 and 0.5 with four masters give 0.375, 0.125, 0.375 and 0.125.
void writeWeightVectorProcedure(int32_t axisCount, int32_t masterCount, ObjRef stream) {
    const int32_t a = std::clamp(axisCount, 0, 4);
    const int32_t k = std::clamp(masterCount, 0, kMaxBlendMasters);
    if (a == 0 || k == 0) return;
    char A[32], B[32];
    // A pushes 1 minus a coordinate and B the coordinate itself. The same index serves each axis
    // in turn: every factor pushed moves the stack by one, so the next use reaches the following
    // axis. A needs an index one higher because its own 1 lies on top.
    std::snprintf(A, sizeof A, "1 %d index sub ", a);
    std::snprintf(B, sizeof B, "%d index ", a - 1);
    std::string M;
    for (int32_t j = 1; j < a; ++j) M += "mul ";
    if (a == 1) {
        // With one axis the weight of master 1 is the coordinate itself, so a copy is left under
        // it and no products are needed.
        streamPrintf(stream, "0 index exch\r");
    } else {
        for (int32_t i = 1; i < k; ++i) {
            for (int32_t j = 0; j < a; ++j) writeCString(stream, (i >> j) & 1 ? B : A);
            writeCString(stream, M.c_str());
            // The roll tucks the finished weight under the coordinates, which must stay on top for
            // the indices of the next master.
            streamPrintf(stream, "%d 1 roll\r", a + 1);
        }
    }
    // Drops the coordinates, leaving the weights of masters 1 to k-1.
    for (int32_t j = 0; j < a; ++j) writeCString(stream, "pop ");
    // The weight of master 0 is 1 minus the sum of the others, so the weights add up to 1, and the
    // last roll puts it at the bottom, in front of them. In the loop, the index steps down through
    // the weights as the running sum stays on top.
    streamPrintf(stream, "\r0 1 1 %d {index add} for 1 exch sub %d 1 roll\r", k - 1, k);
}

// Returns true when the command is dealt with and false to leave it to the caller. Commands that a
// plain font also has return false without masters; 51 to 65 concern masters alone and then return
// true with nothing printed.
bool evaluateMultmastCommand(FontOutputRun& run, ObjRef stream, int32_t command) {
    const ObjRef mm = run.multmast;
    const bool masters = hasMasters(run);
    switch (command) {
    case 1:
        if (!masters) return false;
        writeMultmastFontBBox(run, stream, 0);
        return true;
    case 2:
    case 4:
    case 26: {
        if (!masters) return false;
        char name[256];
        getMultmastFontName(mm, name, sizeof name);
        writeCString(stream, name);
        return true;
    }
    case 28:
    case 45:
        if (!masters) return false;
        writeBlendedBlueZones(run, stream, command == 28 ? 0 : 1);
        return true;
    case 30:
        if (!masters) return false;
        writeMultmastReciprocal(run, stream);
        return true;
    case 32:
    case 33:
        if (!masters) return false;
        writeStem(run, stream, command == 32 ? 1 : 0, false);
        return true;
    case 34:
    case 35:
        if (!masters) return false;
        writeSnap(run, stream, command == 34 ? 1 : 0, false);
        return true;
    case 51:
    case 52:
    case 53:
    case 54:
    case 55:
    case 56:
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
    case 62:
    case 63:
    case 64:
    case 65:
        break;
    default:
        return false;
    }
    // Must precede the read of the record, as the multmast object may be null here.
    if (!masters) return true;
    const MultmastRecord record = multmastRecord(mm);
    switch (command) {
    case 51:
        writeBlendDesignPositions(record, run.blend.masterCount, stream);
        break;
    case 52:
        writeBlendDesignMap(record, stream);
        break;
    case 53:
        writeBlendAxisTypes(record, stream);
        break;
    case 54:
        writeMasterFontBBoxes(run, stream);
        break;
    case 55:
        writeMultmastWeightVector(run, stream);
        break;
    case 56:
        writeWeightedSumExpression(run, stream);
        break;
    case 57:
        writeMasterBlueZones(run, stream, 0);
        break;
    case 65:
        writeMasterBlueZones(run, stream, 1);
        break;
    case 58:
        writeMasterForceBold(run, stream);
        break;
    case 59:
        writeStem(run, stream, 1, true);
        break;
    case 60:
        writeStem(run, stream, 0, true);
        break;
    case 61:
        writeSnap(run, stream, 1, true);
        break;
    case 62:
        writeSnap(run, stream, 0, true);
        break;
    case 63:
        writeNormalizeDesignProcedure(record, stream);
        break;
    case 64:
        writeWeightVectorProcedure(record.axisCount, run.blend.masterCount, stream);
        break;
    default:
        break;
    }
    return true;
}

// ---- Charstrings ----

void emitBlend1(const BlendOperands& table, std::vector<uint8_t>& bytes, int32_t first, int32_t k,
                bool makeDifferences) {
    // The clamp comes first, because k bounds the columns read from the table. A range of operands
    // outside the table writes nothing.
    k = clampMasters(k);
    if (first < 0 || first + 1 > kMaxBlendOperands) return;
    blend1(absolute(table, makeDifferences, k), bytes, first, k);
}

void emitBlend2(const BlendOperands& table, std::vector<uint8_t>& bytes, int32_t first, int32_t k,
                bool makeDifferences) {
    k = clampMasters(k);
    if (first < 0 || first + 2 > kMaxBlendOperands) return;
    blend2(absolute(table, makeDifferences, k), bytes, first, k);
}

void emitBlend4(const BlendOperands& table, std::vector<uint8_t>& bytes, int32_t first, int32_t k,
                bool makeDifferences) {
    k = clampMasters(k);
    if (first < 0 || first + 4 > kMaxBlendOperands) return;
    blend4(absolute(table, makeDifferences, k), bytes, first, k);
}

void emitBlend6(const BlendOperands& table, std::vector<uint8_t>& bytes, int32_t first, int32_t k,
                bool makeDifferences) {
    k = clampMasters(k);
    // The six operands are taken from the start of the table; any other start writes nothing.
    if (first != 0) return;
    blend6(absolute(table, makeDifferences, k), bytes, first, k);
}

// The table must hold each master's own value, not differences. A shortened command is chosen only
// when its condition holds in all masters, since they share one charstring.
void emitBlendedCommand(int32_t command, const BlendOperands& t, std::vector<uint8_t>& bytes, int32_t k) {
    k = clampMasters(k);
    switch (command) {
    case kCsRMoveTo:
    case kCsRLineTo:
        moveOrLine(t, bytes, k, command == kCsRMoveTo);
        return;
    case kCsRRCurveTo:
        // The first and last control vectors are zero, so 0 0 30 40 0 0 becomes 30 40 rlineto.
        // This test has to come first: such a curve also meets the conditions of the two short
        // curve forms below.
        if (allZero(t, 0, k) && allZero(t, 1, k) && allZero(t, 4, k) && allZero(t, 5, k)) {
            // A line traced as a curve.
            moveOrLine(pick(t, {2, 3}, k), bytes, k, false);
        } else if (allZero(t, 1, k) && allZero(t, 4, k)) {
            // The curve starts horizontally and ends vertically: dy1 and dx3 are zero and are left
            // out. The next branch is the mirror case, without dx1 and dy3.
            blend4(pick(t, {0, 2, 3, 5}, k), bytes, 0, k);
            putCommand(bytes, kCsHVCurveTo);
        } else if (allZero(t, 0, k) && allZero(t, 5, k)) {
            blend4(pick(t, {1, 2, 3, 4}, k), bytes, 0, k);
            putCommand(bytes, kCsVHCurveTo);
        } else {
            blend6(t, bytes, 0, k);
            putCommand(bytes, kCsRRCurveTo);
        }
        // Moves, lines and curves have written the command they chose; the other cases break and
        // get theirs at the end.
        return;
    case kCsHStem:
    case kCsVStem:
    case kCsHsbw:
        blend2(t, bytes, 0, k);
        break;
    case kCsVMoveTo:
    case kCsHMoveTo:
        blend1(t, bytes, 0, k);
        break;
    case kCsVStem3:
    case kCsHStem3:
        blend6(t, bytes, 0, k);
        break;
    case kCsCallSubr:
        // A subroutine number cannot be interpolated, so master 0's is used.
        putNumber(bytes, t.value[0][0]);
        break;
    case kCsClosePath:
    case kCsReturn:
    case kCsEndChar:
        break;
    case kCsSeac:
        // asb, adx and ady as one group of three while 3k + 2 operands fit the charstring stack
        // inside the subroutine, as three single blends from 8 masters.
        if (k < 8 && !(allEqual(t, 0, k) && allEqual(t, 1, k) && allEqual(t, 2, k))) {
            group(t, bytes, 0, 3, k, 9);
        } else {
            for (int32_t i = 0; i < 3; ++i) blend1(t, bytes, i, k);
        }
        // The base and accent codes name characters and are written unblended from master 0.
        putNumber(bytes, t.value[3][0]);
        putNumber(bytes, t.value[4][0]);
        break;
    default: {
        LogReport report;
        // An unknown command writes no bytes, so no stray command follows the error.
        logPrintf("unknown command %d", static_cast<int>(command));
        logNewLine();
        raiseError(kErrMultmastCharacters, command);
        return;
    }
    }
    putCommand(bytes, command);
}

void writeMultmastHintSubr(FontOutputRun& run, std::vector<uint8_t>& bytes, int32_t kind) {
    if (kind < 0 || kind > 2) return;
    const ObjRef mm = run.multmast;
    const int32_t k = getMultmastMasterCount(mm);
    if (k == 0) return;
    const ObjRef list = getMultmastList(mm);
    const auto units = [&run](Fixed width) {
        // A width of -1 becomes 0, and other widths lose their fraction towards zero.
        return width == -kFixedOne ? 0 : static_cast<int32_t>(std::trunc(run.toOutputUnitsDouble(width)));
    };
    BlendOperands t;
    for (int32_t m = 0; m < k; ++m) {
        const ObjRef master = objectAt(list, m);
        const int32_t stem = units(standardStemWidth(master, 0, 0));
        // Kind 0 is a stem from 0 upwards. The other kinds start at a height and carry a negative
        // width, so 700 with a stem of 80 gives 700 -80 hstem, reaching down to 620.
        t.value[0][m] = kind == 0 ? 0 : units(standardStemWidth(master, kind == 1 ? 9 : 8, 0));
        t.value[1][m] = kind == 0 ? stem : -stem;
    }
    emitBlendedCommand(kCsHStem, t, bytes, k);
}

// A trace is a row of records: command, operand count and operands, each a big-endian 16-bit
// number. The bytes 00 05 00 02 00 0A FF F6 are command 5 with operands 10 and -10. False is
// returned for a broken header, a count out of range or missing operands; records read before that
// stay in the vector.
bool decodeTrace(const uint8_t* bytes, size_t size, std::vector<TraceRecord>& records) {
    records.clear();
    TbxByteCursor cursor(bytes, size);
    while (cursor.remaining() > 0) {
        TraceRecord r;
        r.command = static_cast<int16_t>(cursor.u16be());
        r.count = static_cast<int16_t>(cursor.u16be());
        // The sign test stands before the size comparison, where a negative count would turn into
        // a huge unsigned number.
        if (cursor.failed() || r.count < 0 || r.count > kMaxBlendOperands ||
            cursor.remaining() < static_cast<size_t>(2 * r.count))
            return false;
        for (int32_t i = 0; i < r.count; ++i) r.operands[i] = static_cast<int16_t>(cursor.u16be());
        records.push_back(r);
    }
    return true;
}

void logBlendMismatch(int32_t code, int32_t master, const std::vector<std::vector<uint8_t>>& traces) {
    LogReport report;
    logText(kLogMismatch, static_cast<int>(code), static_cast<int>(code), static_cast<int>(master + 1));
    logNewLine();
    std::vector<TbxByteCursor> cursors;
    for (const std::vector<uint8_t>& t : traces) cursors.emplace_back(t.data(), t.size());
    bool ranOut = false;
    while (!ranOut) {
        // Each round prints one record of every master and then a dividing line, so records of
        // equal position stand together and the first difference is easy to find.
        for (TbxByteCursor& c : cursors) {
            if (c.remaining() < 4) {
                ranOut = true;
                logNewLine();
                // The round goes on for the remaining masters, so their records at this position
                // are still shown; the outer loop ends after it.
                continue;
            }
            const int32_t command = static_cast<int16_t>(c.u16be());
            const int32_t n = static_cast<int16_t>(c.u16be());
            int32_t readable = n;
            if (n < 0 || n > kMaxBlendOperands || c.remaining() < static_cast<size_t>(2 * std::max(n, 0))) {
                logPrintf("fetch_cnt = %d : ", static_cast<int>(n));
                // After a bad count, only the operands that are really there are printed: a count
                // of 6 with 5 bytes left shows 2.
                readable =
                    std::clamp(n, 0, static_cast<int32_t>(std::min<size_t>(c.remaining() / 2, kMaxBlendOperands)));
                ranOut = true;
            }
            if (const char* name = commandName(command)) logPrintf("%s", name);
            else logPrintf("op = %d ", static_cast<int>(command));
            for (int32_t i = 0; i < readable; ++i) logPrintf("%d ", static_cast<int>(static_cast<int16_t>(c.u16be())));
            // Once any trace has ended or proved broken, the rest of this one is skipped.
            if (ranOut) c.seek(c.size());
            logNewLine();
        }
        logPrintf("-----");
        logNewLine();
    }
}

// Returns -1 on success and otherwise the number of a master that does not match, so callers test
// for a result of 0 or more. No traces at all give 0, and bytes is replaced only after all checks
// have passed.
int32_t mergeMultmastTraces(int32_t code, const std::vector<std::vector<uint8_t>>& traces,
                            std::vector<uint8_t>& bytes) {
    const int32_t k = static_cast<int32_t>(std::min<size_t>(traces.size(), kMaxBlendMasters));
    if (k == 0) return 0;
    std::vector<std::vector<TraceRecord>> records(static_cast<size_t>(k));
    for (int32_t m = 0; m < k; ++m)
        if (!decodeTrace(traces[m].data(), traces[m].size(), records[m])) {
            logBlendMismatch(code, m, traces);
            // An unreadable trace of master 0 is reported as 1, as the result names a master
            // differing from the first.
            return std::max(m, 1);
        }
    size_t shortest = records[0].size();
    for (int32_t m = 1; m < k; ++m) shortest = std::min(shortest, records[m].size());
    // Records are compared position by position over the common length before the lengths are, so
    // the earliest difference decides which master is named. Operand values may differ; only
    // command and count must agree. Traces of 5, 5 and 4 otherwise equal records return 2.
    for (size_t r = 0; r < shortest; ++r)
        for (int32_t m = 1; m < k; ++m)
            if (records[m][r].command != records[0][r].command || records[m][r].count != records[0][r].count) {
                logBlendMismatch(code, m, traces);
                return m;
            }
    for (int32_t m = 1; m < k; ++m)
        if (records[m].size() != records[0].size()) {
            logBlendMismatch(code, m, traces);
            return m;
        }
    bytes.clear();
    for (size_t r = 0; r < records[0].size(); ++r) {
        BlendOperands table;
        // Turns the records sideways: operand i of master m goes to row i, column m.
        for (int32_t m = 0; m < k; ++m)
            for (int32_t i = 0; i < records[m][r].count; ++i) table.value[i][m] = records[m][r].operands[i];
        emitBlendedCommand(records[0][r].command, table, bytes, k);
    }
    return -1;
}

namespace {

// Trace mode and the trace emitters last only as long as the pass: the Type 1 emitters are back
// and a trace left behind is released on every way out.
class TracePass {
public:
    explicit TracePass(FontOutputRun& run) : fRun(run) {
        // A trace left by an earlier pass would otherwise be taken for the first master's.
        releaseStale();
        selectTraceOutput(fRun);
    }
    ~TracePass() {
        // Also needed when writeCharString fails midway, before traceCharacter has turned the mode
        // off.
        setTraceMode(fRun, false);
        selectCharStringOutput(fRun);
        releaseStale();
    }
    TracePass(const TracePass&) = delete;
    TracePass& operator=(const TracePass&) = delete;

private:
    void releaseStale() {
        // The caller of getTraceStream releases the stream it gets, here as in traceCharacter.
        const ObjRef stale = getTraceStream(fRun);
        if (stale != kNullObject) release(stale);
    }
    FontOutputRun& fRun;
};

// The bytes of one master's trace, or false when the character wrote none (unused).
bool traceCharacter(FontOutputRun& run, int32_t code, ObjRef character, ObjRef output, std::vector<uint8_t>& bytes) {
    setTraceMode(run, true);
    writeCharString(run, code, character, output);
    setTraceMode(run, false);
    const ObjRef trace = getTraceStream(run);
    if (trace == kNullObject) return false;
    struct Release {
        ObjRef o;
        ~Release() { release(o); }
    } hold{trace};
    const int32_t size = streamSize(trace);
    bytes.assign(static_cast<size_t>(std::max(size, 0)), 0);
    // The stream was just written, so it is rewound before reading.
    streamSetPosition(trace, 0);
    int32_t count = size;
    if (size > 0) streamRead(trace, &count, bytes.data());
    // streamRead puts the number of bytes read in count; a partial trace must not reach the merge.
    // The holder above releases the stream on this way out too.
    if (count != size) raiseError(kErrShortRead, 0);
    return true;
}

void leaveOut(ObjRef mm, int32_t text, int32_t code, int32_t a, int32_t b) {
    {
        // The inner block closes the log before the failure is counted.
        LogReport report;
        logText(text, static_cast<int>(code), static_cast<int>(a), static_cast<int>(b));
        logNewLine();
    }
    countMultmastFailure(mm);
}

}  // namespace

// Returns true only when an entry was written. The character must exist in each master, agree in
// outline and be traced in each; otherwise it is left out of the whole font.
bool writeBlendedCharString(FontOutputRun& run, int32_t code, ObjRef output) {
    FontOutputRun& s = run;
    const ObjRef mm = s.multmast;
    const int32_t k = getMultmastMasterCount(mm);
    if (k == 0) return false;
    char name[kPSNameCapacity];
    charStringGlyphName(code, name);
    const bool reserved = std::strcmp(name, ".notdef") == 0;
    // Several codes can lead to the name .notdef, and the CharStrings dictionary gets one entry
    // for it.
    if (reserved && s.notdefWritten) return false;

    const ObjRef list = getMultmastList(mm);
    Retained characters(newList());
    std::vector<ObjRef> masters(static_cast<size_t>(k));
    for (int32_t m = 0; m < k; ++m) {
        const ObjRef character = send(sel::GenericFont::CharacterForCode, objectAt(list, m), code, nullptr, false);
        if (character == kNullObject) {
            {
                LogReport report;
                logText(kLogMissing, static_cast<int>(code), static_cast<int>(m));
                logNewLine();
            }
            countMultmastFailure(mm);
            return false;
        }
        masters[static_cast<size_t>(m)] = character;
        send(sel::Atom::Append, characters.get(), character);
    }
    int32_t master = 0, path = 0;
    // The two low flag bits are the options of the compatibility check.
    const int32_t options = readField<int32_t>(mm, kMultmastFlagsOffset) & 3;
    // Done before tracing, so that an outline difference is reported with its path and master and
    // not as a mere trace mismatch.
    const int32_t status = ensureMastersCompatible(characters.get(), &master, &path, options);
    if (status != 0) {
        const int32_t text = status == kErrMasterPathKind     ? kLogPathKind
                             : status == kErrMasterPointCount ? kLogPointCount
                                                              : kLogPathCount;
        leaveOut(mm, text, code, path, master);
        return false;
    }

    std::vector<std::vector<uint8_t>> traces(static_cast<size_t>(k));
    int32_t traced = 0, firstUntraced = -1;
    {
        // The block ends the pass before the entry is written, so the charstring emitters are
        // selected again by then.
        TracePass pass(run);
        for (int32_t m = 0; m < k; ++m) {
            if (traceCharacter(run, code, masters[static_cast<size_t>(m)], output, traces[static_cast<size_t>(m)]))
                ++traced;
            else if (firstUntraced < 0) firstUntraced = m;
        }
    }
    // Not a failure: nothing is logged or counted for a character no master uses.
    if (traced == 0) return false;  // unused in every master
    // Written in some masters but not in others, so no complete table of operands can be made.
    if (firstUntraced >= 0) {
        {
            LogReport report;
            logText(kLogMissing, static_cast<int>(code), static_cast<int>(firstUntraced));
            logNewLine();
        }
        countMultmastFailure(mm);
        return false;
    }
    std::vector<uint8_t> merged;
    if (mergeMultmastTraces(code, traces, merged) >= 0) {
        countMultmastFailure(mm);
        return false;
    }
    writeCharStringEntry(output, (std::string("/") + name + " ").c_str(), merged, " ND\r");
    // The count and the .notdef mark change only after the entry is written, so a failed .notdef
    // can still be supplied by a later code.
    ++s.charStringCount;
    if (reserved) s.notdefWritten = true;
    return true;
}
