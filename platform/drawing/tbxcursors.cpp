/*
 * Turns cursors into images for the host, taking them from drawings built into the program or from
 * 'CURS' resources. The drawings become data and mask bits at compile time, so nothing has to be
 * set up before they are used. A look-up by id tries the open resource files first and the
 * built-in shapes second; it only fills the caller's cursor, and showing it takes a separate call
 * to TbxCursorSet.
 */
#include "platform/drawing/tbxcursors.h"

#include "platform/base/tbxhost.h"
#include "platform/base/tbxmemory.h"
#include "platform/base/tbxresources.h"
#include "platform/drawing/tbxtemplates.h"

namespace {

// A cursor drawn as 16 rows of 16 characters: '#' black, 'o' white, 'x' inverted, '.' clear.
struct Drawn {
    // Column 0 is the leftmost pixel. A row one character short still compiles, its terminating
    // zero counting as clear; a shorter one stops the constant evaluation.
    const char* rows[16];
    int16_t h, v;  // hot spot
};

// Black sets data and mask, white the mask alone, inverted the data alone. The row
// "o#o............." gives data 0x4000 and mask 0xE000.
constexpr TbxCursor fromDrawing(const Drawn& d) {
    TbxCursor c{};
    for (int r = 0; r < 16; ++r)
        for (int col = 0; col < 16; ++col) {
            const char p = d.rows[r][col];
            const uint16_t bit = static_cast<uint16_t>(0x8000u >> col);
            if (p == '#' || p == 'x') c.data[r] = static_cast<uint16_t>(c.data[r] | bit);
            if (p == '#' || p == 'o') c.mask[r] = static_cast<uint16_t>(c.mask[r] | bit);
        }
    // The drawing gives h before v, while TbxPoint16 holds v first, so the two swap places here.
    c.hotSpot = TbxPoint16{d.v, d.h};
    return c;
}

constexpr TbxCursor kArrow = fromDrawing({{
    "o...............",
    "o#o.............",
    "o##o............",
    "o###o...........",
    "o####o..........",
    "o#####o.........",
    "o######o........",
    "o#######o.......",
    "o########o......",
    "o#####oooo......",
    "o##o##o.........",
    "o#oo##o.........",
    "oo..o##o........",
    ".....o##o.......",
    ".....o##o.......",
    "......oo........",
}, 1, 1});

// The hot spot is on the stem: column 5, row 8.
constexpr TbxCursor kIBeam = fromDrawing({{
    "..oo.ooo.oo.....",
    "..o##o#o##o.....",
    "...oo#ooo.......",
    "....o#o.........",
    "....o#o.........",
    "....o#o.........",
    "....o#o.........",
    "....o#o.........",
    "....o#o.........",
    "...oo#oo........",
    "....o#o.........",
    "....o#o.........",
    "....o#o.........",
    "...oo#ooo.......",
    "..o##o#o##o.....",
    "..oo.ooo.oo.....",
}, 5, 8});

constexpr TbxCursor kCross = fromDrawing({{
    "......ooo.......",
    "......o#o.......",
    "......o#o.......",
    "......o#o.......",
    "......o#o.......",
    "......o#o.......",
    "ooooooo#ooooooo.",
    "o#############o.",
    "ooooooo#ooooooo.",
    "......o#o.......",
    "......o#o.......",
    "......o#o.......",
    "......o#o.......",
    "......o#o.......",
    "......ooo.......",
    "................",
}, 7, 7});

constexpr TbxCursor kPlus = fromDrawing({{
    "....ooooo.......",
    "....o###o.......",
    "....o###o.......",
    "....o###o.......",
    "ooooo###ooooo...",
    "o###########o...",
    "o###########o...",
    "o###########o...",
    "ooooo###ooooo...",
    "....o###o.......",
    "....o###o.......",
    "....o###o.......",
    "....ooooo.......",
    "................",
    "................",
    "................",
}, 6, 6});

constexpr TbxCursor kWatch = fromDrawing({{
    "...oooooooo.....",
    "...o######o.....",
    "...o######o.....",
    "..o########o....",
    ".o###oooo###o...",
    "o###oo#ooo###o..",
    "o##ooo#oooo##o..",
    "o##ooo#oooo##oo.",
    "o##ooo####o###o.",
    "o##oooooooo##oo.",
    "o###oooooo###o..",
    ".o###oooo###o...",
    "..o########o....",
    "...o######o.....",
    "...o######o.....",
    "...oooooooo.....",
}, 7, 8});

}  // namespace

const TbxCursor& TbxArrowCursor() { return kArrow; }

void TbxCursorInit() { TbxCursorSet(kArrow); }

void TbxCursorSet(const TbxCursor& cursor) {
    TbxCursorImage image{};
    for (int r = 0; r < 16; ++r) {
        image.data[r] = cursor.data[r];
        image.mask[r] = cursor.mask[r];
    }
    image.hotSpot = cursor.hotSpot;
    tbxHost().setCursor(image);
}

// Answers false for an id with neither a resource nor a built-in shape, leaving out untouched. The
// arrow has no case here; TbxArrowCursor gives it.
bool TbxCursorByResourceId(int16_t id, TbxCursor& out) {
    const TbxHandle h = TbxResourceByTypeAndId(tbxFourCC("CURS"), id);
    // A resource that is found decides the answer: if its template cannot be read, the built-in
    // shape of the same id is not tried.
    if (h != 0) return tbxReadCursorTemplate(TbxBlockPointer(h), TbxBlockGetSize(h), out, id);
    switch (id) {
        case kTbxIBeamCursor: out = kIBeam; return true;
        case kTbxCrossCursor: out = kCross; return true;
        case kTbxPlusCursor: out = kPlus; return true;
        case kTbxWatchCursor: out = kWatch; return true;
        default: return false;
    }
}
