// Equivalence files: the text form in which a document's equivalence lists are exported and
// imported. A kerning file (.keq) holds the left-side and right-side lists, a metrics file (.meq)
// the metric list:
//
//   KernEquData1                        MetricEquData
//   <one line per left item>            <one line per item>
//   KernEquData1End                     MetricEquDataEnd
//
//   KernEquData2
//   <one line per right item>
//   KernEquData2End
//
// An item line is "key value flags (characters) NewEquItem": the key as an unsigned 16-bit code,
// the 16.16 value as a decimal, the flags as an integer and the characters text (see
// MEItem::GetRangeText) as a PostScript string. The file is read by the PostScript lexer, so
// blanks and line ends only separate tokens; it is written with the line ends of file kind 6.
//
// Reading collects the items of one file aside and appends them to the lists only when the whole
// file was read: a file that fails half way leaves the lists as they were. An item whose numbers
// are missing or out of range is skipped.
#pragma once
#include <cstdint>
#include <string>

#include "runtime/core/fixed.h"
#include "runtime/core/object.h"

enum class EquivalenceVariant : uint8_t { Metrics, Kerning };

// The lists (MLists of MEItems) a file fills or is written from: the kerning variant uses left
// and right, the metrics variant metrics. The caller holds them.
struct EquivalenceLists {
    ObjRef left;
    ObjRef right;
    ObjRef metrics;
};

// The value as the file and the dialog show it: five decimals with trailing zeros dropped, which
// gives back every 16.16 value when read ("0.5", "12.34567", "-3").
std::string formatEquivalenceValue(Fixed value);

// One item line; nothing for an item with key 0 and no characters.
void writeEquivalenceItem(ObjRef item, ObjRef stream);
// The variant's sections onto a stream, with the line ends of file kind 6.
void writeEquivalenceStream(ObjRef stream, EquivalenceVariant variant, const EquivalenceLists& lists);
// Writes the file whole: into a temporary beside target, put in its place once complete.
void writeEquivalenceFile(ObjRef target, EquivalenceVariant variant, const EquivalenceLists& lists);

// Reads an equivalence text from an open stream and appends its items to the variant's lists; the
// characters texts are read over the font's encoding.
void readEquivalenceStream(ObjRef stream, ObjRef font, EquivalenceVariant variant, const EquivalenceLists& lists);
void readEquivalenceFile(ObjRef file, ObjRef font, EquivalenceVariant variant, const EquivalenceLists& lists);
