// EPS import: the paths of an EPS file (drawing-program artwork) become contours of a character.
//
// The file is lexed, not rendered. EPSXecutive is a graphics executive whose own operator table
// maps the path, paint and colour operators of the common producers onto 46 operation codes;
// the file's own prologue never runs (a built-in one, 'STR#' 9500, defines the rest of the
// producers' names harmlessly). Reading moves through three states: 0 skips everything but DSC
// comment lines, 1 runs the built-in prologue, 2 interprets the file. "%%EndSetup" (in a Drawvane
// file "%%EndProlog") switches interpretation on and a recognised producer line switches it off;
// a file without "%%EndSetup" is read again, interpreted from its "%%EndProlog" on. Tokens past
// the lexer's buffer are dropped while nothing is interpreted, and refused (11200) after.
// Every contour built goes into one accumulated path, painted or not; fill and stroke only note
// their attributes in a style. At the end the path is scaled so that its height fills the
// target's height, its lower-left corner on the target's.
//
// EPSXecutive data, after the executive's: accumulated path (31, counted CompPath), its member
// list (35), the current contour (39, null before the first moveto; both held by the path) and
// the paint style (43, counted ZibStyle).
//
// Each import is a run of its own (InterpreterRun) whose client state is its EPSImportState: an
// import started while another runs (from a progress poll) reads with its own state.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/core/fixed.h"
#include "postscript/interpreter/executive.h"
#include "runtime/core/object.h"

struct PSLexToken;

inline constexpr uint32_t kEPSPathOffset = 31;
inline constexpr uint32_t kEPSMembersOffset = 35;
inline constexpr uint32_t kEPSCurrentOffset = 39;
inline constexpr uint32_t kEPSStyleOffset = 43;

// The built-in prologue and the node limit of the menu import.
inline constexpr int32_t kEPSPrologueList = 9500;
inline constexpr int32_t kEPSNodeLimit = 5000;
// The largest operation code.
inline constexpr int32_t kLastEPSOperation = 45;

enum EPSReadingState : int16_t { kEPSSkip = 0, kEPSPrologue = 1, kEPSInterpret = 2 };
enum EPSProducer : int16_t {
    kProducerNone = 0,
    kProducerDrawvane = 1,
    kProducerDrawvaneHeader2 = 2,
    kProducerDrawvaneHeader3 = 3,
    kProducerIllustrator11 = 4,
    kProducerIllustrator88 = 5,
    kProducerReserved = 6,
    kProducerTypeStyler = 7,
};

// What an import dropped or changed in the picture, counted for its log line: stroked paths taken
// as filled areas, text shown (the text itself is not imported), and names the import does not
// know (each with its count, in the order first met).
struct EPSImportReport {
    int32_t strokesFilled = 0;
    int32_t textSkipped = 0;
    std::vector<std::pair<std::string, int32_t>> unknownOperators;

    // Counts the name once more, listing it when new, in constant time: image data read as tokens
    // meets a new name at almost every token.
    void addUnknown(std::string_view name);
    bool empty() const { return strokesFilled == 0 && textSkipped == 0 && unknownOperators.empty(); }
    // "strokes filled: 12; text skipped: 3; unknown operators: setmatrix (4), foo (1)", the parts
    // with a count only.
    std::string text() const;

private:
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    // The place of each name in unknownOperators.
    std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> fUnknownIndex;
};

struct EPSImportState : RunClient {
    int16_t readingState = kEPSSkip;
    int16_t producer = kProducerNone;
    bool evenOdd = false;
    Fixed grey = 0;
    int32_t nodeLimit = 0;
    ObjRef lexer{};
    // Nodes of the accumulated path outside the current contour.
    int32_t settledNodes = 0;
    // The DSC lines met: a file without %%EndSetup is read again from its start, interpretation
    // then beginning after %%EndProlog.
    bool sawEndSetup = false;
    bool sawEndProlog = false;
    bool interpreted = false;
    bool startAtEndProlog = false;
    // Data a reader takes from the file itself is not drawing: the lines between %%BeginData or
    // %%BeginBinary and their end comment, and the hexadecimal lines after an image operator
    // (which reads them through currentfile) up to the first token that is not hex digits.
    bool inDataSection = false;
    bool inImageData = false;
    // The counts of the running import (its caller's).
    EPSImportReport* report = nullptr;
};
// The import state of the executive's run; raises 1005 when the run is not an import.
EPSImportState& epsImportState(ObjRef ex);

void doEPSOperator(ObjRef ex, int32_t code);
// The lexer callback of an import: user data points at the executive's reference.
int32_t epsTokenHandler(PSLexToken* token, void* userData);
// Runs the stream and answers its contours fitted to the target (count 0, the caller owns it);
// the style made during the run goes to *style (count 0). Target in and out: the rectangle the
// artwork fills, then the rectangle it covers. A node limit of 0 or less means none. The report,
// when given, receives what the import dropped or changed.
ObjRef importEPS(ObjRef ex, ObjRef stream, ObjRef* style, FixedRect* target, int32_t nodeLimit,
                 EPSImportReport* report = nullptr);
// Tidies a contour and takes it out of the list when fewer than 2 nodes are left.
void dropDegenerateContour(ObjRef contour, ObjRef list);
// The menu command: asks for a file and imports it into the character as one undoable command
// of the document manager, adding to its outline or (replace) replacing it. What the import
// dropped or changed is one line of the log.
void importEPSIntoCharacter(ObjRef character, ObjRef docMan, bool replace);

void initEPSXecutiveClass(SelectorValue, ClassId);
