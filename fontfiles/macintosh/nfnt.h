// Macintosh bitmap-font resources ('NFNT'): the strikes of a font written one resource each into
// a resource file, with the family resource that names them.
//
// A strike's record starts as the empty Macintosh strike: codes 0 and 13 empty, the tab (9) one
// pixel in and four wide, the others of 1..12 missing, and a solid missing-character image three
// pixels wide whose advance is half the pixel size. Every character of the strike with a code of
// 1..255 in the Macintosh encoding (or in the current one, when that is not Macintosh-like) then
// takes its place, its image placed on the strike's baseline.
#pragma once
#include <cstdint>
#include <vector>

#include "fontfiles/macintosh/fond.h"
#include "fontmodel/multmast/multmast.h"
#include "runtime/core/object.h"

inline constexpr uint32_t kNfntType = 0x4E464E54;  // 'NFNT'
inline constexpr int32_t kSuitcaseOutputKind = 12;

// The images of the characters of the strike being written, by strike code, each keeping its
// rows' storage for the next strike: the strikes of one file share them.
struct NfntStrikeImages;

// What FontRW::Generate of NFNT receives as its context. codes, when not null, is the table the
// family and the strikes of the same file share; images, when not null, the images they share.
struct NfntContext {
    ObjRef strike;
    int32_t reserved;
    int16_t resourceId;
    FamilyCodes* codes = nullptr;
    NfntStrikeImages* images = nullptr;
};

// Writes the strike of the font as 'NFNT' resourceId through the open resource stream, named
// after the stream's file without its trailing "$" characters. For a primary of a
// multiple-master description (its current primary not negative) the advances are the blend, at
// the primary's weights, of the masters' advances at the strike's size. codes is the table of the
// file's family and strikes, images the images its strikes share (null: their own for this strike).
void writeNfntStrike(ObjRef font, ObjRef resourceStream, ObjRef strike, const MultmastRecord* description,
                     int16_t resourceId, FamilyCodes* codes = nullptr, NfntStrikeImages* images = nullptr);

// Writes the strikes (BitmapFonts of the font's document, a pixel size each) as one suitcase: an
// 'NFNT' a strike and the 'FOND' naming them, in a file of kSuitcaseOutputKind committed when
// whole. FontRW::WriteFontFile of NFNT writes the strikes of the request's point sizes this way.
void writeNfntSuitcase(ObjRef font, const ObjRef* strikes, int32_t count);

// Fills the bitmap-font writer seam with the 'FOND' and 'NFNT' writers and the strike import.
void installMacintoshFontWriters();

void initNFNTClass(SelectorValue, ClassId);
