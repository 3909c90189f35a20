// FontXecutive: the executive a PostScript font file is run in when it is imported. It runs the
// whole program (PFA, or PFB through the segment reader), watches the token stream for the
// comments a plain run drops (the vertical metrics of "% ADL:", the scrambled notice lines after
// "% Notices", and the "%StemSnapH" marker that hides a computed StemSnapH from the interpreter),
// and answers the font dictionary the program defined last.
//
// The run: errors at single tokens are swallowed up to kFontProgramErrorBudget (memory errors,
// 1011, the step limit and a cancel end it at once); the device's current and default matrix is a
// scale of 1200/72 (or 300/72 when the user answers the resolution question, asked once per import
// when the program calls defaultmatrix, with 1). The metrics and notice lines land in the font
// dictionary under the names of font tags 0, 15, 140 and 153, where the font reader finds them.
#pragma once
#include <cstdint>

#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

inline constexpr int32_t kFontProgramErrorBudget = 100;
inline constexpr Fixed kFontProgramScale = fixedFromRaw(1092266);  // 1200 / 72
inline constexpr Fixed kLowResolutionScale = fixedFromRaw(273066);  // 300 / 72
inline constexpr int32_t kResolutionAlert = 4080;
// The answer of the resolution alert that picks 300/72.
inline constexpr int32_t kLowResolutionAnswer = 1;
// At most this many notice lines are kept from one program.
inline constexpr int32_t kMaxNoticeLines = 256;

// Runs the stream (rewound to 0) in the executive, a FontXecutive. Answers the font dictionary,
// retained for the caller. Raises 5 for a file that starts with neither 0x80 nor "%", 1003 when
// the program defined no font.
ObjRef runFontProgram(ObjRef executive, ObjRef stream);

// The resolution question: the alert's texts are the resources' own; answers the button pressed
// (the dialog toolkit's stand-in answers 0).
int32_t showAlertWithTexts(int32_t alertId, const char* message);

// The notice-line scrambling shared with the font writers: decodes the hexadecimal text of one
// line (the text after "%"); false when it is not two hexadecimal digits per byte.
bool decodeNoticeLine(const char* hex, int32_t length, char* out, int32_t capacity, int32_t* outLength);
