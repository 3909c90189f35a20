// The bitmap-font writers and importer a multiple-master font needs, reached through one table
// until the bitmap-font library serves them: a 'FOND' builder (FondRW), the 'NFNT' writer and the
// import of bitmap strikes from a resource file. The stand-ins build and import nothing, so a
// suitcase written before then holds no resources.
//
// The suitcase writer also goes through a table: the multiple-master object (multmast::
// WriteSuitcase) lives below the writer, which the font file library installs.
#pragma once
#include <cstdint>

#include "fontmodel/multmast/multmast.h"

struct BitmapFontWriters {
    // FondRW::NewBuilder: a new builder (count 0; the caller holds it and releases it after use)
    // of the font's 'FOND' of id fondId; the description names a multiple-master primary's
    // styles. Null: no builder.
    ObjRef (*newFondBuilder)(ObjRef font, int16_t fondId, const MultmastRecord* description);
    // FondRW::AddStrike: a bitmap strike entry (size, style, 'NFNT' id).
    void (*addStrike)(ObjRef builder, int32_t size, int32_t style, int16_t nfntId);
    // FondRW::WriteFond: the 'FOND' resource under name into the file's resource part.
    void (*writeFond)(ObjRef builder, ObjRef font, ObjRef file, const char* name);
    // NFNT FontRW::Generate: the 'NFNT' resource nfntId of the bitmap font through the open
    // resource stream.
    void (*generateNfnt)(ObjRef font, ObjRef resourceStream, ObjRef bitmapFont, const MultmastRecord* description,
                         int16_t nfntId);
    // Lets the user choose bitmap strikes ('NFNT', 'FONT') of a resource file and reads them into
    // the font's bitmap fonts; false when nothing was imported.
    bool (*importBitmapStrikesFromResources)(ObjRef font, const char* text);
};
BitmapFontWriters& bitmapFontWriters();

// Writes the bitmap suitcase of the masters (in master order) and the description, filling the
// masters' 'FOND' and 'NFNT' ids and the description's current primary.
struct MultmastSuitcaseWriter {
    void (*write)(ObjRef masters, MultmastRecord* description);
};
MultmastSuitcaseWriter& multmastSuitcaseWriter();
