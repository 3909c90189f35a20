// Metrics files: the program's own metrics text, AFM and PFM.
//
// FMRW is the base of the metric-file readers and writers; its class operations take the class
// id, so one call site serves every format. FMRW::ExportMetrics writes a file of the receiving
// class's format (FMRW itself: the own metrics text; AFMWrite, PFMWrite their formats) and
// FMRW::WriteMetrics writes the content to an open stream. Object::ImportFile on FMRW reads any
// metrics file into a font; Object::ImportFromStream parses one format (AFMRead takes AFM and the
// own text, PFMRead PFM).
//
// The own metrics text is line-oriented: "ZibMetricsFile", the em square, ascent and descent,
// then widths ("A 500 width") and kerning pairs ("A V -80 kern") by code label, in user units.
//
// Every reader collects what it reads into a MetricsReading and the font is changed only when
// the whole file was read: a file that fails half way leaves the font as it was.
#pragma once
#include <cstdint>
#include <map>

#include "runtime/core/object.h"

struct PSLexToken;

// Content flags of the metric operations.
inline constexpr int32_t kMetricsWidths = 1;
inline constexpr int32_t kMetricsKerning = 2;
inline constexpr int32_t kMetricsAscentDescent = 16;  // readers only

// Output file kinds of the metrics writers (without a chosen file).
inline constexpr int32_t kOwnMetricsFileKind = 13;
inline constexpr int32_t kAFMFileKind = 4;
inline constexpr int32_t kPFMFileKind = 2;


// A file of at most this many bytes is taken by no reader.
inline constexpr int32_t kMetricsMinimumSize = 20;
// The largest metrics file read into memory (PFM).
inline constexpr int32_t kMetricsMaximumSize = 16 * 1024 * 1024;

// What a reader found in one file: one reading per import, made by the import and passed down.
struct MetricsReading {
    int32_t flags = 0;
    Fixed unitsPerEm = 0;  // the font's (tag 18)
    Fixed scale = 0;  // units per em / the file's em, 16.16
    Fixed ascent = -kFixedOne;  // -1.0: not given
    Fixed descent = -kFixedOne;
    std::map<int32_t, Fixed> widths;  // code -> width (internal units); the last one read wins
    std::map<int32_t, Fixed> pairs;  // kernPairKey -> amount; 0 removes the pair
    bool recognised = false;
};

// Units per em (font tag 18, 125 without one) x 65536 / 1000: a 1000-unit em's scale.
Fixed defaultMetricsScale(ObjRef font);
// A reading for the flags, at the 1000-unit scale.
MetricsReading startMetricsReading(ObjRef font, int32_t flags);
// A file value made 16.16 (rounded, halves away from zero) and multiplied by the scale.
Fixed scaleMetricsValue(double value, Fixed scale);
// A code read from a file: truncated toward zero; false outside 0..65535.
bool metricsCodeFromValue(double value, int32_t* code);
// The value of an integer or real token; false when its text is not a whole number (a sign or a
// period alone, "1.2.3"), which the readers take as a name, as PostScript does.
bool metricsNumberOfToken(const PSLexToken& token, double* value);

// Applies a reading: ascent and descent with kMetricsAscentDescent (raising 13010 for an
// out-of-range pair only when neither widths nor kerning were wanted), then the widths (each
// character made when missing, "DictChanged" posted with it) and the pairs (the kerning table
// made when missing, "DictChanged" posted with it once).
void applyMetricsReading(ObjRef font, const MetricsReading& reading);

// ---- The own metrics text ----

inline constexpr char kOwnMetricsMagic[] = "ZibMetricsFile";

// The whole text for the flags (widths, kerning).
void writeOwnMetricsText(ObjRef font, ObjRef stream, int32_t flags);
// A code as the text labels it: A-Z a-z bare, ( ) \ escaped in parentheses, other printable
// characters in parentheses, anything else as a decimal number; each followed by a blank.
void writeCodeLabel(ObjRef stream, int32_t code);

// The reader of the own text's tokens: a history of the last four values, keywords applying to
// it (emsquare, ascent, descent, width, kern, akern).
class OwnMetricsReader {
public:
    explicit OwnMetricsReader(MetricsReading& reading) : fReading(reading) {}
    void token(const PSLexToken& token);

private:
    void push(double value);
    bool keyword(const char* name);

    MetricsReading& fReading;
    double fHistory[4] = {0, 0, 0, 0};  // fHistory[3] is the newest
};

// ---- Files ----

// FMRW::ExportMetrics for every format: without a file a new output file of the kind, with one a
// temporary beside it; the content written through FMRW::WriteMetrics of the class and committed
// (a failure leaves no partial file and is raised again).
void exportMetricsFile(ClassId writer, ObjRef font, ObjRef file, int32_t flags, int32_t kind);

// Object::ImportFile on FMRW: reads the file (asked for when null) into the font; true when a
// reader took it.
bool importMetricsFile(ObjRef font, ObjRef file, int32_t flags);

// Whether a class has a method of its own (not a stub, not the abstract slot) for the selector:
// a reader or writer that is not built yet answers false.
bool classServesSelector(ClassId id, ClassId ancestor, SelectorValue selector);

// Fills the metrics-import entry automatic kerning reads kerning files through (at start-up).
void installMetricsImport();
