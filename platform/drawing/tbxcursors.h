// Cursors of the toolbox layer.
//
// A cursor is the classic 68-byte record: a 16 x 16 one-bit image, its mask and the hot spot
// (v, h), the point of the image that lies on the mouse position. Where image and mask are both
// set the pixel is black, where only the mask is set white, where neither the screen shows
// through, and where only the image is set the screen is inverted. Setting a cursor hands image,
// mask and hot spot to the host, which shows them.
//
// Cursors come from 'CURS' resources of the open resource files, read through the template
// reader (platform/drawing/tbxtemplates.h): a damaged one is refused with its reason there. The layer
// keeps the standard cursors itself: the arrow, and the I-beam, cross, plus and watch, which
// answer ids 1 to 4 when no open file has a 'CURS' resource of that id.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"

struct TbxCursor {
    uint16_t data[16];  // row r, bit 0x8000 >> column
    uint16_t mask[16];
    TbxPoint16 hotSpot;
};
static_assert(sizeof(TbxCursor) == 68);

// The standard cursors' ids.
enum TbxStandardCursor : int16_t {
    kTbxIBeamCursor = 1,
    kTbxCrossCursor = 2,
    kTbxPlusCursor = 3,
    kTbxWatchCursor = 4,
};

// The arrow, the cursor of id 0.
const TbxCursor& TbxArrowCursor();

// Shows the arrow.
void TbxCursorInit();
// Shows the cursor.
void TbxCursorSet(const TbxCursor& cursor);
// The cursor of 'CURS' id in the open resource files (ids 1 to 4 without one: the standard
// cursor). False, with out untouched, when there is none or the resource is damaged.
bool TbxCursorByResourceId(int16_t id, TbxCursor& out);
