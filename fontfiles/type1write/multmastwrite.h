// Multiple-master Type 1 output: one font program for all the masters of a multmast object.
//
// The font-wide values are blended for the default instance (instance row 0, the first primary)
// and listed per master for the Blend dictionary; computeMultmastBlend gathers them once per run
// (prepareFontOutput calls it) and the template commands print them.
//
// A character is traced once per master (the encoder's trace mode writes records {i16 command,
// i16 n, n x i16 operands}, big-endian, output units), the traces are compared, and one charstring
// is merged from them: every number that differs between the masters goes through a blend
// subroutine (Subrs 7-10 blend 1, 2, 3 and 4 values): the values of master 0, then for each value
// the differences of masters 1 .. k-1 from master 0, the subroutine number and callsubr. Groups
// are sized so that the charstring operand stack (24 entries) always holds them.
#pragma once
#include <cstdint>
#include <vector>

#include "fontfiles/output/fontoutput.h"
#include "fontfiles/output/multmastblend.h"
#include "fontmodel/multmast/multmast.h"
#include "runtime/core/object.h"

// ---- Record access ----

int32_t getMultmastAxisCount(ObjRef multmast);
// The record's font name (its file name base) when it holds masters, else "".
void getMultmastFontName(ObjRef multmast, char* text, size_t capacity);
// True when characters were left out since the last call; resets the count.
bool takeMultmastFailureFlag(ObjRef multmast);
void countMultmastFailure(ObjRef multmast);

// ---- Template writers (values in output units) ----

void writeMultmastFontBBox(FontOutputRun& run, ObjRef stream, int32_t row);
void writeBlendedBlueZones(FontOutputRun& run, ObjRef stream, int32_t list);
void writeMultmastReciprocal(FontOutputRun& run, ObjRef stream);
void writeMultmastStdHStem(FontOutputRun& run, ObjRef stream, bool perMaster);
void writeMultmastStdVStem(FontOutputRun& run, ObjRef stream, bool perMaster);
void writeMultmastStemSnapH(FontOutputRun& run, ObjRef stream, bool perMaster);
void writeMultmastStemSnapV(FontOutputRun& run, ObjRef stream, bool perMaster);
void writeBlendDesignPositions(const MultmastRecord& record, int32_t masterCount, ObjRef stream);
void writeBlendDesignMap(const MultmastRecord& record, ObjRef stream);
// Raises 12010 for an axis name that cannot stand as a PostScript name.
void writeBlendAxisTypes(const MultmastRecord& record, ObjRef stream);
void writeMasterFontBBoxes(FontOutputRun& run, ObjRef stream);
void writeMultmastWeightVector(FontOutputRun& run, ObjRef stream);
void writeWeightedSumExpression(FontOutputRun& run, ObjRef stream);
void writeMasterBlueZones(FontOutputRun& run, ObjRef stream, int32_t list);
void writeMasterForceBold(FontOutputRun& run, ObjRef stream);
void writeNormalizeDesignProcedure(const MultmastRecord& record, ObjRef stream);
void writeWeightVectorProcedure(int32_t axisCount, int32_t masterCount, ObjRef stream);

// The template commands of multiple-master output (1, 2, 4, 26, 28, 30, 32-35, 45, 51-65):
// answers true when it wrote the command's multiple-master form (or, for the per-master arrays,
// nothing because the run has no masters); false leaves the command to the ordinary writer.
bool evaluateMultmastCommand(FontOutputRun& run, ObjRef stream, int32_t command);

// ---- Charstrings ----

// Operand i of master m.
struct BlendOperands {
    int32_t value[kMaxBlendOperands][kMaxBlendMasters] = {};
};

// The blended operand groups into plain charstring bytes. With makeDifferences the table holds
// every master's own value; without it, masters 1 .. k-1 hold their differences from master 0.
void emitBlend1(const BlendOperands& table, std::vector<uint8_t>& out, int32_t first, int32_t k, bool makeDifferences);
void emitBlend2(const BlendOperands& table, std::vector<uint8_t>& out, int32_t first, int32_t k, bool makeDifferences);
void emitBlend4(const BlendOperands& table, std::vector<uint8_t>& out, int32_t first, int32_t k, bool makeDifferences);
void emitBlend6(const BlendOperands& table, std::vector<uint8_t>& out, int32_t first, int32_t k, bool makeDifferences);
// One command with blended operands (the table holds every master's own values). An unknown
// command is logged and raises 12000.
void emitBlendedCommand(int32_t command, const BlendOperands& table, std::vector<uint8_t>& out, int32_t k);

// The blended standard hint of Subrs 11 (kind 0), 12 (1) and 14 (2); other kinds write nothing.
void writeMultmastHintSubr(FontOutputRun& run, std::vector<uint8_t>& out, int32_t kind);

// One decoded trace record.
struct TraceRecord {
    int32_t command = 0;
    int32_t count = 0;
    int32_t operands[kMaxBlendOperands] = {};
};
// The records of a trace; false when it ends inside a record or a count is negative or above 6.
bool decodeTrace(const uint8_t* bytes, size_t size, std::vector<TraceRecord>& out);

// Merges the masters' traces into one charstring (plain bytes). Answers -1 when they agree and
// the merge is in out, else the master (1 ..) whose trace differs, after logging the mismatch.
int32_t mergeMultmastTraces(int32_t code, const std::vector<std::vector<uint8_t>>& traces, std::vector<uint8_t>& out);
// The diagnostic listing of the traces, the first mismatch found in master (0-based).
void logBlendMismatch(int32_t code, int32_t master, const std::vector<std::vector<uint8_t>>& traces);

// The CharStrings entry of a code for a multiple-master font: each master's character traced,
// compared and merged. A character missing in a master, masters that are not compatible or
// traces that differ are logged and counted, and the code is left out. Answers whether the entry
// was written.
bool writeBlendedCharString(FontOutputRun& run, int32_t code, ObjRef output);
