// The bitmap suitcase of a multiple-master font: one file (kind 21) holding a 'FOND' and an
// 'NFNT' resource for every master and for every primary instance of the description.
#pragma once
#include "fontmodel/multmast/multmast.h"

// Writes the suitcase of the masters (a list of master fonts in master order). Each master's
// 'FOND' is named by its FOND text and gets fresh 'FOND' and 'NFNT' ids (stored in the
// description), different from every other id of the suitcase; each primary's is named by the
// file name followed by the primary's name, with the primary's own ids, and is made from the
// master nearest to it (the earlier of two as near). The strikes are the masters' bitmap fonts
// of size 10. The file takes the place of an earlier one only once it is complete; a failure
// leaves no file and is raised again.
void writeMultmastSuitcase(ObjRef masters, MultmastRecord& description);

// The master nearest to the primary's normalised coordinates by the sum of the differences over
// the axes; the first of two as near.
int32_t nearestMasterOfPrimary(const MultmastRecord& description, int32_t primary, int32_t masterCount);

// Puts writeMultmastSuitcase behind the multiple-master object's suitcase operation.
void installMultmastSuitcaseWriter();
