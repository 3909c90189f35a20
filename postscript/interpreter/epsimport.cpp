#include "postscript/interpreter/epsimport.h"
#include "postscript/selectors.h"

#include "fontmodel/characters/character.h"
#include "fontmodel/commands/command.h"
#include "fontmodel/model/docservices.h"
#include "fontmodel/model/tagged.h"
#include "fontmodel/model/tags.h"
#include "runtime/io/templates.h"
#include "geometry/editing/selection.h"
#include "geometry/math/planegeometry.h"
#include "geometry/math/transform.h"
#include "geometry/paths/pathbase.h"
#include "geometry/paths/pathwalk.h"
#include "postscript/device/graphicsstate.h"
#include "postscript/interpreter/executive.h"
#include "postscript/interpreter/graphicsops.h"
#include "postscript/interpreter/lexer.h"
#include "postscript/interpreter/operators.h"
#include "postscript/interpreter/primitives.h"
#include "postscript/interpreter/xstack.h"
#include "runtime/containers/names.h"
#include "runtime/core/services.h"
#include "runtime/io/filter.h"
#include "runtime/io/log.h"
#include "runtime/io/stream.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct OperatorEntry {
    int16_t code;
    const char* name;
};

// The names of the producers' operators by operation code. Codes 0 and 7 have no name; "0" is
// never seen as a name (the lexer makes a number of it).
constexpr OperatorEntry kEPSOperators[] = {
    {1, "%%EndProlog"},
    {2, "%%Creator: Drawvane"},
    {3, "%%BeginProcSet: Drawvane_header 2 0"},
    {4, "%%BeginProcSet: Drawvane_header 3 0"},
    {5, "%%BeginProcSet:Adobe_Illustrator_1.1 0 0"},
    {5, "%%Creator:Adobe Illustrator(TM) 1.1"},
    {6, "%%Creator: Adobe Illustrator 88(TM) 1.2"},
    {8, "%%BeginProcSet: TypeStyler_header 1 0"},
    {9, "%%EndSetup"},
    {10, "_noop_"},
    {11, "W"}, {11, "clip"},
    {12, "f"},
    {13, "b"},
    {14, "closepath"}, {14, "h"},
    {15, "s"},
    {16, "C"}, {16, "c"}, {16, "curveto"},
    {17, "V"}, {17, "v"},
    {18, "Y"}, {18, "y"},
    {19, "eoclip"},
    {20, "eofill"},
    {21, "eomode"},
    {22, "eoradialfill"},
    {23, "eorectfill"},
    {24, "fp"}, {24, "fps"},
    {25, "F"}, {25, "fill"},
    {26, "B"},
    {27, "u"},
    {28, "U"},
    {29, "L"}, {29, "l"}, {29, "lineto"},
    {30, "m"}, {30, "moveto"},
    {31, "N"}, {31, "n"}, {31, "newpath"},
    {32, "pathbbox"},
    {33, "pathforall"},
    {34, "A"}, {34, "Ka"}, {34, "0"}, {34, "R"}, {34, "xa"}, {34, "a"}, {34, "e"}, {34, "I"}, {34, "ka"},
    {34, "o"}, {34, "r"}, {34, "setcolor"}, {34, "show"}, {34, "tm"}, {34, "xa"},
    {35, "radialfill"},
    {36, "rectfill"},
    {37, "rcurveto"},
    {38, "rlineto"},
    {39, "rmoveto"},
    {40, "K"}, {40, "k"}, {40, "setcmykcolor"},
    {41, "X"}, {41, "x"},
    {42, "d"}, {42, "setdash"},
    {43, "G"}, {43, "g"}, {43, "setgray"},
    {44, "setrgbcolor"},
    {45, "S"}, {45, "stroke"},
    {-1, nullptr},
};

constexpr int32_t kStyleFlagsFillBits = 0x3;
constexpr int32_t kStyleFlagStroke = 0x40;
constexpr int32_t kStyleFlagCapJoin = 0x3C;
constexpr Fixed kEmptyWidthFactor = fixedFromRaw(0x10CCC);  // 1.05
constexpr double kLargestUnits = 32767.0;

ObjRef epsPath(ObjRef ex) { return readField<ObjRef>(ex, kEPSPathOffset); }
ObjRef epsMembers(ObjRef ex) { return readField<ObjRef>(ex, kEPSMembersOffset); }
ObjRef epsCurrent(ObjRef ex) { return readField<ObjRef>(ex, kEPSCurrentOffset); }
ObjRef epsStyle(ObjRef ex) { return readField<ObjRef>(ex, kEPSStyleOffset); }
void setEpsCurrent(ObjRef ex, ObjRef contour) { writeField<ObjRef>(ex, kEPSCurrentOffset, contour); }

void storeCounted(ObjRef ex, uint32_t offset, ObjRef value) {
    ObjRef old = readField<ObjRef>(ex, offset);
    writeField<ObjRef>(ex, offset, retain(value));
    release(old);
}

// The nodes of a contour, also while it is still being built (GenericPath::NodeCount sees one
// node fewer until the contour is normalised).
int32_t nodesOf(ObjRef contour) {
    if (contour == kNullObject) return 0;
    return (send(sel::PointArray::StoredPointCount, contour) + 2) / 3;
}

// The node limit is tested before every path operation, against the nodes the path holds now.
void checkNodeLimit(ObjRef ex) {
    const EPSImportState& state = epsImportState(ex);
    if (state.nodeLimit <= 0) return;
    if (state.settledNodes + nodesOf(epsCurrent(ex)) > state.nodeLimit) raiseError(kErrPathTooLarge, 0);
}

ObjRef requiredCurrent(ObjRef ex) {
    const ObjRef contour = epsCurrent(ex);
    if (contour == kNullObject) raiseError(kErrNoCurrentContour, 0);
    return contour;
}

FixedPoint userCurrentPoint() {
    FixedPoint point{};
    gsCurrentPoint(point);
    return point;
}

// A relative coordinate: the operands saturate when they become Fixed, and so does their sum.
Fixed offsetBy(Fixed base, Fixed delta) { return saturateFixed(int64_t{fixedRaw(base)} + fixedRaw(delta)); }

FixedPoint toDevice(Fixed x, Fixed y) {
    FixedPoint point{};
    gsTransformPoint(x, y, point);
    return point;
}

// ---- Path operations ----

// Starts a new contour at (x, y); tidy drops the previous one first when it has too few nodes.
void startContour(ObjRef ex, Fixed x, Fixed y, bool tidy) {
    EPSImportState& state = epsImportState(ex);
    const ObjRef previous = epsCurrent(ex);
    if (previous != kNullObject) {
        if (tidy) {
            send(sel::GenericPath::Normalize, previous);
            const int32_t count = nodesOf(previous);
            if (count < 2) {
                setEpsCurrent(ex, kNullObject);
                send(sel::MList::RemoveObject, epsMembers(ex), previous);
            } else {
                state.settledNodes += count;
            }
        } else {
            state.settledNodes += nodesOf(previous);
        }
        setEpsCurrent(ex, kNullObject);
    }
    gsMoveTo(x, y);
    NewObject contour(sendClass(sel::Object::New, cls::CubicPath));
    if (!contour) return;
    send(sel::Atom::Append, epsMembers(ex), contour.get());
    const ObjRef made = contour.take();
    const FixedPoint p = toDevice(x, y);
    setEpsCurrent(ex, made);
    send(sel::PointArray::AddCornerPoint, made, p.x, p.y);
}

void lineTo(ObjRef ex, Fixed x, Fixed y) {
    const ObjRef contour = requiredCurrent(ex);
    if (contour == kNullObject) return;
    gsMoveTo(x, y);
    const FixedPoint p = toDevice(x, y);
    send(sel::PointArray::AddLineTo, contour, p.x, p.y);
}

void curveTo(ObjRef ex, const Fixed (&v)[6]) {
    const ObjRef contour = requiredCurrent(ex);
    if (contour == kNullObject) return;
    gsMoveTo(v[4], v[5]);
    const FixedPoint p1 = toDevice(v[0], v[1]);
    const FixedPoint p2 = toDevice(v[2], v[3]);
    const FixedPoint p3 = toDevice(v[4], v[5]);
    send(sel::CubicPath::AddCurveTo, contour, p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
}

void popCurve(ObjRef ex, Fixed (&v)[6]) {
    for (int i = 5; i >= 0; --i) v[i] = executivePopFixed(ex);
}

void closeContour(ObjRef ex) {
    const ObjRef contour = requiredCurrent(ex);
    if (contour == kNullObject) return;
    send(sel::GenericPath::SetClosed, contour, true);
}

// ---- Paint and colour ----

void recordFill(ObjRef ex) {
    const ObjRef style = epsStyle(ex);
    clearTagBits(style, tag::StateFlags, kStyleFlagsFillBits);
    putFixed(style, tag::FillGray, 0, epsImportState(ex).grey);
}

// A stroke: its path is imported as it is, an outline to fill.
void recordStroke(ObjRef ex) {
    if (EPSImportReport* report = epsImportState(ex).report) ++report->strokesFilled;
    const ObjRef style = epsStyle(ex);
    const int32_t old = hasTag(style, tag::StateFlags) ? tagLong(style, tag::StateFlags) : 0;
    const int32_t flags = ((old | kStyleFlagStroke) & ~kStyleFlagCapJoin) | ((gsCurrentLineCap() & 3) << 2) |
                          ((gsCurrentLineJoin() & 3) << 4);
    putLong(style, tag::StateFlags, 0, flags);
    const Fixed w = gsLineWidth();
    FixedPoint d{};
    gsTransformDistance(w, w, d);
    putFixed(style, tag::StrokeWidth, 0, fixedHypot(d.x, d.y));
    putFixed(style, tag::StrokeGray, 0, epsImportState(ex).grey);
}

void setGrey(ObjRef ex, Fixed grey) {
    epsImportState(ex).grey = grey;
    gsSetGray(grey);
}

// A colour component as 16 bits: 1.0 and more full, negative none.
uint16_t component16(Fixed value) {
    if (value >= kFixedOne) return 0xFFFF;
    if (value < 0) return 0;
    return static_cast<uint16_t>(fixedRaw(value));
}

// Each term truncated on its own, in 64 bits (59 times a large Fixed passes 32).
Fixed greyOfRgb(int64_t r, int64_t g, int64_t b) {
    const int64_t grey = 3 * r / 10 + 59 * g / 100 + 11 * b / 100;
    return fixedFromRaw(static_cast<int32_t>(std::clamp<int64_t>(grey, INT32_MIN + 1, INT32_MAX)));
}

void setCmyk(ObjRef ex, Fixed c, Fixed m, Fixed y, Fixed k) {
    const CmykColor cmyk{component16(c), component16(m), component16(y), component16(k)};
    RgbColor16 rgb{};
    cmykToRgb(cmyk, rgb);
    setGrey(ex, greyOfRgb(rgb.red, rgb.green, rgb.blue));
}

// ---- pathbbox and pathforall ----

struct Segment {
    int kind;  // 0 move, 1 line, 2 curve, 3 close
    Fixed v[6];
};

struct SegmentCollector : PathWalker {
    std::vector<Segment>* segments;
};

std::vector<Segment>& segmentsOf(PathWalker* w) { return *static_cast<SegmentCollector*>(w)->segments; }
void collectMove(Fixed x, Fixed y, PathWalker* w) {
    segmentsOf(w).push_back({0, {x, y}});
    w->current = w->start = FixedPoint{x, y};
}
void collectLine(Fixed x, Fixed y, PathWalker* w) {
    segmentsOf(w).push_back({1, {x, y}});
    w->current = FixedPoint{x, y};
}
void collectCurve(Fixed c1x, Fixed c1y, Fixed c2x, Fixed c2y, Fixed x, Fixed y, PathWalker* w) {
    segmentsOf(w).push_back({2, {c1x, c1y, c2x, c2y, x, y}});
    w->current = FixedPoint{x, y};
}
void collectClose(PathWalker* w) {
    segmentsOf(w).push_back({3, {}});
    w->current = w->start;
}

// The procedures may draw, which changes the path: the walk goes over the segments as they were
// when it started.
void pathForAll(ObjRef ex) {
    Popped close(executivePopTyped(ex, cls::XProc));
    Popped curve(executivePopTyped(ex, cls::XProc));
    Popped line(executivePopTyped(ex, cls::XProc));
    Popped move(executivePopTyped(ex, cls::XProc));
    std::vector<Segment> segments;
    SegmentCollector walker{};
    initPathWalker(epsPath(ex), walker, nullptr);
    walker.segments = &segments;
    walker.move = &collectMove;
    walker.line = &collectLine;
    walker.curve = &collectCurve;
    walker.close = &collectClose;
    send(sel::GenericPath::IterateSegments, epsPath(ex), static_cast<PathWalker*>(&walker));
    chargeSteps(ex, static_cast<int64_t>(segments.size()));
    for (const Segment& segment : segments) {
        const int values = segment.kind == 2 ? 6 : segment.kind == 3 ? 0 : 2;
        for (int i = 0; i < values; ++i) executivePushFixed(ex, segment.v[i]);
        const ObjRef proc = segment.kind == 0 ? move.get() : segment.kind == 1 ? line.get()
                          : segment.kind == 2 ? curve.get() : close.get();
        executeObject(ex, proc, true);
    }
}

void pathBBox(ObjRef ex) {
    FixedRect bounds{};
    pathBoundsThroughDrawOps(epsPath(ex), bounds);
    executivePushFixed(ex, bounds.xmin);
    executivePushFixed(ex, bounds.ymin);
    executivePushFixed(ex, bounds.xmax);
    executivePushFixed(ex, bounds.ymax);
}

bool isPathOperation(int32_t code) {
    return (code >= 12 && code <= 18) || code == 20 || code == 22 || code == 23 || code == 25 || code == 26 ||
           code == 29 || code == 30 || code == 32 || code == 33 || (code >= 35 && code <= 39) || code == 45;
}

void dropForProducer(ObjRef ex, int32_t drawvane2, int32_t others) {
    dropOperands(ex, epsImportState(ex).producer == kProducerDrawvaneHeader2 ? drawvane2 : others);
}

void setProducer(EPSImportState& state, int16_t producer) {
    state.producer = producer;
    state.readingState = kEPSSkip;
}

void epsDoOperator(SelectorValue, ObjRef self, int32_t code) { doEPSOperator(self, code); }

}  // namespace

EPSImportState& epsImportState(ObjRef ex) {
    // The import operators are known only to the executive an import runs.
    EPSImportState* state = runClient<EPSImportState>(ex);
    if (state == nullptr) raiseError(kErrOperatorNumber, 0);
    return *state;
}

void doEPSOperator(ObjRef ex, int32_t code) {
    if (code < 0 || code > kLastEPSOperation) {
        raiseError(kErrOperatorNumber, 0);
        return;
    }
    EPSImportState& state = epsImportState(ex);
    if (isPathOperation(code)) checkNodeLimit(ex);
    switch (code) {
    case 0: state.readingState = kEPSPrologue; return;
    case 1:
        if (state.producer == kProducerDrawvane || state.startAtEndProlog) {
            state.readingState = kEPSInterpret;
            state.interpreted = true;
        } else {
            state.sawEndProlog = true;
        }
        return;
    case 2: setProducer(state, kProducerDrawvane); return;
    case 3: setProducer(state, kProducerDrawvaneHeader2); return;
    case 4: setProducer(state, kProducerDrawvaneHeader3); return;
    case 5: setProducer(state, kProducerIllustrator11); return;
    case 6: setProducer(state, kProducerIllustrator88); return;
    case 7: setProducer(state, kProducerReserved); return;
    case 8: setProducer(state, kProducerTypeStyler); return;
    case 9:
        state.readingState = kEPSInterpret;
        state.sawEndSetup = state.interpreted = true;
        return;
    case 10:
    case 11:
    case 19:
    case 27:
    case 28:
    case 31: return;
    case 12:
        closeContour(ex);
        recordFill(ex);
        return;
    case 13:
        closeContour(ex);
        recordFill(ex);
        recordStroke(ex);
        return;
    case 14: closeContour(ex); return;
    case 15:
        closeContour(ex);
        recordStroke(ex);
        return;
    case 16:
    case 17:
    case 18: {
        if (requiredCurrent(ex) == kNullObject) return;
        // Illustrator's shorthands, as its own prologues define them: v leaves out the first
        // control point (the current point), y the second (the end point).
        if (code == 17) {
            // x2 y2 x3 y3 v: the current point goes below the four and is the first control point.
            const FixedPoint current = userCurrentPoint();
            executivePushFixed(ex, current.x);
            executivePushFixed(ex, current.y);
            xstackRoll(executiveOperands(ex), 2, 6);
        } else if (code == 18) {
            // x1 y1 x3 y3 y: the end point is pushed again and is the second control point.
            executivePush(ex, operandAt(ex, 1));
            executivePush(ex, operandAt(ex, 1));
        }
        Fixed v[6];
        popCurve(ex, v);
        curveTo(ex, v);
        return;
    }
    case 20:
    case 25: recordFill(ex); return;
    case 21: state.evenOdd = executivePopBoolean(ex); return;
    case 22:
    case 35:
        recordFill(ex);
        dropForProducer(ex, 5, 4);
        return;
    case 23:
    case 36:
        recordFill(ex);
        dropForProducer(ex, 10, 8);
        return;
    case 24: {
        Retained exec(namePoolIntern(cls::MName, "exec"));
        executeObject(ex, exec.get(), false);
        return;
    }
    case 26:
        recordFill(ex);
        recordStroke(ex);
        return;
    case 29: {
        if (requiredCurrent(ex) == kNullObject) return;
        FixedPoint p;
        popPoint(ex, p);
        lineTo(ex, p.x, p.y);
        return;
    }
    case 30: {
        FixedPoint p;
        popPoint(ex, p);
        startContour(ex, p.x, p.y, true);
        return;
    }
    case 32: pathBBox(ex); return;
    case 33: pathForAll(ex); return;
    case 34: dropOperands(ex, 1); return;
    case 37: {
        if (requiredCurrent(ex) == kNullObject) return;
        Fixed v[6];
        popCurve(ex, v);
        const FixedPoint start = userCurrentPoint();
        for (int i = 0; i < 6; i += 2) {
            v[i] = offsetBy(start.x, v[i]);
            v[i + 1] = offsetBy(start.y, v[i + 1]);
        }
        curveTo(ex, v);
        return;
    }
    case 38: {
        if (requiredCurrent(ex) == kNullObject) return;
        FixedPoint d;
        popPoint(ex, d);
        const FixedPoint start = userCurrentPoint();
        lineTo(ex, offsetBy(start.x, d.x), offsetBy(start.y, d.y));
        return;
    }
    case 39: {
        FixedPoint d;
        popPoint(ex, d);
        const FixedPoint start = userCurrentPoint();
        startContour(ex, offsetBy(start.x, d.x), offsetBy(start.y, d.y), false);
        return;
    }
    case 40: {
        const Fixed k = executivePopFixed(ex);
        const Fixed y = executivePopFixed(ex);
        const Fixed m = executivePopFixed(ex);
        const Fixed c = executivePopFixed(ex);
        setCmyk(ex, c, m, y, k);
        return;
    }
    case 41: {
        const Fixed tint = executivePopFixed(ex);
        dropOperands(ex, 1);  // the colour's name
        const Fixed k = executivePopFixed(ex);
        const Fixed y = executivePopFixed(ex);
        const Fixed m = executivePopFixed(ex);
        const Fixed c = executivePopFixed(ex);
        setCmyk(ex, fixedMul(c, tint), fixedMul(m, tint), fixedMul(y, tint), fixedMul(k, tint));
        return;
    }
    case 42: dropOperands(ex, 2); return;
    case 43: setGrey(ex, executivePopFixed(ex)); return;
    case 44: {
        const Fixed b = executivePopFixed(ex);
        const Fixed g = executivePopFixed(ex);
        const Fixed r = executivePopFixed(ex);
        setGrey(ex, greyOfRgb(fixedRaw(r), fixedRaw(g), fixedRaw(b)));
        return;
    }
    case 45: recordStroke(ex); return;
    default: return;
    }
}

// ---- Reading ----

namespace {

// The operators that show text; the text itself is not imported.
bool isTextShow(std::string_view name) {
    static constexpr std::string_view kNames[] = {"show",  "ashow", "widthshow", "awidthshow", "kshow", "xshow",
                                                  "yshow", "xyshow", "glyphshow", "cshow",     "Tx",    "Tj",
                                                  "TX"};
    return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

void EPSImportReport::addUnknown(std::string_view name) {
    if (const auto found = fUnknownIndex.find(name); found != fUnknownIndex.end()) {
        ++unknownOperators[found->second].second;
        return;
    }
    fUnknownIndex.emplace(std::string(name), unknownOperators.size());
    unknownOperators.emplace_back(std::string(name), 1);
}

std::string EPSImportReport::text() const {
    std::string out;
    const auto part = [&](const std::string& s) { out += (out.empty() ? "" : "; ") + s; };
    if (strokesFilled > 0) part("strokes filled: " + std::to_string(strokesFilled));
    if (textSkipped > 0) part("text skipped: " + std::to_string(textSkipped));
    if (!unknownOperators.empty()) {
        std::string names;
        for (const auto& [name, count] : unknownOperators)
            names += (names.empty() ? "" : ", ") + name + " (" + std::to_string(count) + ")";
        part("unknown operators: " + names);
    }
    return out;
}

namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The operators that read their image's samples from the file after them.
bool readsImageData(std::string_view name) { return name == "image" || name == "imagemask" || name == "colorimage"; }

// A token of image samples: hexadecimal digits only.
bool isHexData(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

int32_t epsTokenHandler(PSLexToken* token, void* userData) {
    const ObjRef ex = *static_cast<ObjRef*>(userData);
    EPSImportState& state = epsImportState(ex);
    const bool comment = token->kind == kTokenComment;
    // Names run at the top level (inside braces they are only collected).
    const bool counted = state.readingState == kEPSInterpret && token->kind == kTokenName &&
                         runOf(ex).procedureDepth == 0 && state.report != nullptr;
    const std::string_view text(token->text, static_cast<size_t>(std::max<int16_t>(token->length, 0)));
    int32_t result = 0;
    withFailureFrame(
        [&] {
            if (comment) {
                // A DSC comment runs as one name: its whole text, trailing spaces and all.
                if (token->length < 2 || token->text[1] != '%') return;
                if (startsWith(text, "%%BeginData") || startsWith(text, "%%BeginBinary")) state.inDataSection = true;
                if (startsWith(text, "%%EndData") || startsWith(text, "%%EndBinary")) state.inDataSection = false;
                Retained name(
                    namePoolIntern(cls::MName, std::string_view(token->text, static_cast<size_t>(token->length))));
                executeObject(ex, name.get(), false);
                return;
            }
            if (state.readingState == kEPSSkip && token->kind != kTokenResetDepth) return;
            if (state.inDataSection && token->kind != kTokenResetDepth) return;
            if (state.inImageData) {
                if ((token->kind == kTokenName || token->kind == kTokenInteger || token->kind == kTokenReal) &&
                    isHexData(text))
                    return;
                state.inImageData = false;
            }
            if (counted && isTextShow(text)) ++state.report->textSkipped;
            const int32_t code = executeToken(token, userData);
            if (code == kErrPathTooLarge || code == kErrNoCurrentContour) raiseError(code, 0);
            if (code == kErrUndefined && counted) {
                state.report->addUnknown(text);
                state.inImageData = readsImageData(text);
            }
        },
        [&](const Failure& failure) {
            if (state.readingState == kEPSPrologue && !comment) state.readingState = kEPSSkip;
            if (failure.code >= kErrRange && failure.code <= kErrGrestore) {
                if (failure.code == kErrUndefined && counted) {
                    state.report->addUnknown(text);
                    state.inImageData = readsImageData(text);
                }
                return;
            }
            raiseError(failure.code, failure.value);
        });
    // Nothing is interpreted while skipping: a token too long for the lexer is dropped there.
    if (const ObjRef lexer = runOf(ex).lexer) psLexDropLongTokens(lexer, state.readingState == kEPSSkip);
    return result;
}

namespace {

// Closes an opened stream however the import ends.
class OpenedStream {
public:
    explicit OpenedStream(ObjRef stream) : fStream(stream) {
        streamOpen(stream, kStreamRead);
        fOpen = true;
    }
    ~OpenedStream() {
        if (fOpen) streamClose(fStream);
    }
    OpenedStream(const OpenedStream&) = delete;
    OpenedStream& operator=(const OpenedStream&) = delete;

private:
    ObjRef fStream;
    bool fOpen = false;
};

// The executive's fields are cleared however the import ends; the path and style it made go to
// the caller only on success.
class ImportFields {
public:
    explicit ImportFields(ObjRef ex) : fEx(ex) {}
    ~ImportFields() {
        writeField<ObjRef>(fEx, kEPSMembersOffset, kNullObject);
        writeField<ObjRef>(fEx, kEPSCurrentOffset, kNullObject);
        storeCounted(fEx, kEPSPathOffset, kNullObject);
        storeCounted(fEx, kEPSStyleOffset, kNullObject);
    }
    ImportFields(const ImportFields&) = delete;
    ImportFields& operator=(const ImportFields&) = delete;

private:
    ObjRef fEx;
};

// The scale that fits the artwork's height to the target's. Artwork without height, or so thin
// that its width would pass the largest coordinate, is fitted by its width instead; artwork
// without either keeps its size.
Fixed fittingScale(const FixedRect& bounds, const FixedRect& target) {
    const double height = fixedToDouble(bounds.ymax) - fixedToDouble(bounds.ymin);
    const double width = fixedToDouble(bounds.xmax) - fixedToDouble(bounds.xmin);
    const double wanted = fixedToDouble(target.ymax) - fixedToDouble(target.ymin);
    if (height > 0 && width * (wanted / height) <= kLargestUnits) {
        // Spans of artwork or target past the 16.16 range are divided in doubles.
        const int64_t targetSpan = int64_t{fixedRaw(target.ymax)} - fixedRaw(target.ymin);
        const int64_t boundsSpan = int64_t{fixedRaw(bounds.ymax)} - fixedRaw(bounds.ymin);
        if (targetSpan <= INT32_MAX && boundsSpan <= INT32_MAX)
            return fixedDiv(fixedFromRaw(static_cast<int32_t>(targetSpan)), fixedFromRaw(static_cast<int32_t>(boundsSpan)));
        return doubleToFixed(wanted / height);
    }
    if (width > 0) return doubleToFixed(wanted / width);
    return kFixedOne;
}

}  // namespace

ObjRef importEPS(ObjRef ex, ObjRef stream, ObjRef* style, FixedRect* target, int32_t nodeLimit,
                 EPSImportReport* report) {
    // Each import starts from a state of its own: nothing of an earlier import carries over (a
    // file without a producer line is nobody's).
    EPSImportState state;
    EPSImportReport ownReport;
    state.report = report != nullptr ? report : &ownReport;
    state.nodeLimit = nodeLimit;
    state.readingState = kEPSPrologue;
    InterpreterRun run;
    run.client = &state;
    ExecutiveRun bound(ex, run);
    *style = kNullObject;

    ImportFields fields(ex);
    GraphicsRunScope graphics(identityMatrix);
    run.graphics = &graphics.state();
    gsNewPath();

    Retained lexer(newPSLex());
    state.lexer = lexer.get();
    ObjRef self = ex;
    psLexReset(lexer.get(), &epsTokenHandler, &self);
    resetRunLimits(run);
    xstackClear(executiveOperands(ex));
    writeStringListLines(lexer.get(), kEPSPrologueList);

    state.readingState = kEPSSkip;
    OpenedStream opened(stream);
    NewObject path(sendClass(sel::Object::New, cls::CompPath));
    if (!path) return kNullObject;
    storeCounted(ex, kEPSPathOffset, path.get());
    path.take();
    writeField<ObjRef>(ex, kEPSMembersOffset, send(sel::GenericCompPath::Members, epsPath(ex)));
    writeField<ObjRef>(ex, kEPSCurrentOffset, kNullObject);
    {
        NewObject made(sendClass(sel::Object::New, cls::ZibStyle));
        if (!made) return kNullObject;
        storeCounted(ex, kEPSStyleOffset, made.get());
        made.take();
    }

    runInput(ex, stream, &epsTokenHandler);
    if (!state.sawEndSetup && state.sawEndProlog && !state.interpreted) {
        // The setup section is optional: without %%EndSetup the drawing follows %%EndProlog.
        // Nothing was interpreted, so the file is read once more as it was the first time.
        state.startAtEndProlog = true;
        state.readingState = kEPSSkip;
        state.producer = kProducerNone;
        streamSetPosition(stream, 0);
        runInput(ex, stream, &epsTokenHandler);
    }

    const ObjRef result = epsPath(ex);
    FixedRect bounds{};
    pathBounds(result, bounds);
    const Fixed s = fittingScale(bounds, *target);
    // Moved to the origin, scaled, then moved onto the target's corner.
    TransformRecord toOrigin;
    makeTranslateMatrix(toOrigin, saturateFixed(-int64_t{fixedRaw(bounds.xmin)}), saturateFixed(-int64_t{fixedRaw(bounds.ymin)}));
    TransformRecord scaled;
    makeScaleMatrix(scaled, s, s);
    concatMatrix(toOrigin, scaled);
    TransformRecord m;
    makeTranslateMatrix(m, target->xmin, target->ymin);
    concatMatrix(scaled, m);
    send(sel::Atom::Transform, result, static_cast<const TransformRecord*>(&m));
    FixedRect covered{};
    if (!transformAlignedRect(m, bounds, covered)) transformRectBounds(&m, bounds, covered);
    *target = covered;

    // Hand the path and the style over: the fields' counts become the caller's.
    Retained outPath(result);
    Retained outStyle(epsStyle(ex));
    storeCounted(ex, kEPSPathOffset, kNullObject);
    storeCounted(ex, kEPSStyleOffset, kNullObject);
    *style = outStyle.leak();
    return outPath.leak();
}

void dropDegenerateContour(ObjRef contour, ObjRef list) {
    send(sel::GenericPath::Normalize, contour);
    if (nodeCount(contour) < 2) send(sel::MList::RemoveObject, list, contour);
}

namespace {

int32_t dropDegenerateMember(ObjRef member, void* list, ObjRef, int32_t) {
    dropDegenerateContour(member, *static_cast<ObjRef*>(list));
    return 0;
}

constexpr int32_t kImportProgressMessage = 6;
constexpr int32_t kLogEPSImport = 30;  // "EPS import: %s"

// The progress window and the busy cursor of the menu import, closed however it ends.
class ImportProgress {
public:
    ImportProgress() { setBusyCursor(true); }
    ~ImportProgress() {
        if (fOpen) endProgress();
        setBusyCursor(false);
    }
    void open(int32_t maximum) {
        beginProgress(146, 1, maximum, 0, 0, 0, 0);
        fOpen = true;
        setProgressMessageId(kImportProgressMessage);
    }
    ImportProgress(const ImportProgress&) = delete;
    ImportProgress& operator=(const ImportProgress&) = delete;

private:
    bool fOpen = false;
};

}  // namespace

void importEPSIntoCharacter(ObjRef character, ObjRef docMan, bool replace) {
    Retained file(chooseEPSImportFile());
    if (!file) return;
    ImportProgress progress;
    const ObjRef font = characterFont(character);
    const Fixed h = font != kNullObject ? tagFixed(font, tag::Ascent) : 0;
    FixedRect target{0, 0, h, h};

    Retained fileStream(newFileStream(cls::MFileStream, file.get()));
    progress.open(send(sel::MFile::DiskSize, file.get()));
    Retained stream(newFilterOnStream(cls::ProgressStream, fileStream.get()));
    Retained ex(newExecutive(cls::EPSXecutive));
    ObjRef madeStyle = kNullObject;
    EPSImportReport report;
    NewObject path(importEPS(ex.get(), stream.get(), &madeStyle, &target, kEPSNodeLimit, &report));
    NewObject style(madeStyle);

    clearTagBits(style.get(), tag::StateFlags, kStyleFlagsFillBits | kStyleFlagStroke);
    putFixed(style.get(), tag::FillGray, 0, 0);
    putFixed(style.get(), tag::StrokeGray, 0, 0);
    putFixed(style.get(), tag::StrokeWidth, 0, 0);

    ObjRef members = send(sel::GenericCompPath::Members, path.get());
    send(sel::MList::DetectReverse, members, &dropDegenerateMember, static_cast<void*>(&members));
    if (nodeCount(path.get()) < 2) {
        raiseError(kErrNothingImported, 0);
        return;
    }

    Retained command(newCommand(cls::TDictCmd, docMan, 0));
    if (!command) return;
    const ObjRef existing = characterOutline(character);
    NewObject outline(replace || existing == kNullObject ? sendClass(sel::Object::New, cls::CompPath)
                                                         : send(sel::Object::Copy, existing));
    if (!outline) return;
    if (nodeCount(outline.get()) == 0) {
        send(sel::TDictCmd::RecordObject, command.get(), character, tag::Style, 0, style.get());
        style.take();
        send(sel::TDictCmd::RecordFixed, command.get(), character, tag::Width, 0, fixedMul(h, kEmptyWidthFactor));
    }
    send(sel::MListExt::AddAllFrom, send(sel::GenericCompPath::Members, outline.get()), members);
    send(sel::MList::RemoveAllObjects, members);
    send(sel::TDictCmd::RecordObject, command.get(), character, tag::Outline, 0, outline.get());
    outline.take();
    send(sel::TDictCmd::RecordChangeNotice, command.get(), character, tag::Outline);
    send(sel::DocMan::PerformCommand, docMan, command.get());
    if (!report.empty()) {
        const int32_t mode = beginLogOutput();
        logText(kLogEPSImport, report.text().c_str());
        logNewLine();
        endLogOutput(mode);
    }
}

namespace {

ObjRef epsImportMethod(SelectorValue, ObjRef self, ObjRef stream, ObjRef* style, FixedRect* target,
                       int32_t nodeLimit) {
    return importEPS(self, stream, style, target, nodeLimit);
}

int32_t epsReadImport(SelectorValue, ObjRef, ObjRef character, ObjRef docMan, int32_t replace) {
    importEPSIntoCharacter(character, docMan, replace != 0);
    return 0;
}

void epsFree(SelectorValue, ObjRef self) {
    writeField<ObjRef>(self, kEPSMembersOffset, kNullObject);
    writeField<ObjRef>(self, kEPSCurrentOffset, kNullObject);
    storeCounted(self, kEPSPathOffset, kNullObject);
    storeCounted(self, kEPSStyleOffset, kNullObject);
    sendInherited(cls::EPSXecutive, sel::Object::Free, self);
}

}  // namespace

namespace {

// The table's operators, made once: every EPS executive puts them into its own copy of the
// system dictionary, so that no other executive sees their one-letter names.
std::vector<std::pair<ObjRef, ObjRef>>& epsOperators() {
    static std::vector<std::pair<ObjRef, ObjRef>> operators;
    return operators;
}

ObjRef epsNew(SelectorValue selector, ClassId id) {
    using NewFunction = ObjRef (*)(SelectorValue, ClassId);
    const auto inherited =
        reinterpret_cast<NewFunction>(methodFor(parentClassOf(cls::EPSXecutive), sel::Object::New.value));
    NewObject ex(inherited(selector, id));
    if (!ex) return kNullObject;
    const ObjRef system = executiveSystemDict(ex.get());
    for (const auto& [name, primitive] : epsOperators()) send(sel::OODict::SetValueForKey, system, name, primitive);
    return ex.take();
}

}  // namespace

void initEPSXecutiveClass(SelectorValue, ClassId) {
    if (!epsOperators().empty()) return;
    for (const OperatorEntry* entry = kEPSOperators; entry->code >= 0; ++entry) {
        const ObjRef name = internName(entry->name, cls::MName);
        const ObjRef primitive =
            retain(newXPrim(sel::EPSXecutive::DoEPSOperator.value, entry->code, cls::EPSXecutive, entry->name));
        epsOperators().emplace_back(name, primitive);
    }
}

void registerClass_EPSXecutive(ClassBuilder& b) {
    b.method(sel::Object::New, &epsNew)
        .method(sel::Object::Free, &epsFree)
        .method(sel::EPSXecutive::DoEPSOperator, &epsDoOperator)
        .method(sel::EPSXecutive::ImportEPS, &epsImportMethod);
}

void registerClass_EPSRead(ClassBuilder& b) { b.method(sel::Object::ImportIntoCharacter, &epsReadImport); }
