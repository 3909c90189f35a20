// Drawing ports, the pen and picture recording.
//
// A port holds a pen (location and size). While a picture is being recorded on the current port,
// the pen calls append their opcodes to the picture block as version 2 pictures store them:
//
//   picSize (low 16 bits of the picture's size), picFrame (top, left, bottom, right),
//   0x0011 0x02FF (version 2), 0x0C00 and its 24 bytes of header (-1, the frame as 16.16
//   left, top, right, bottom, 0), the opcodes (each a 16-bit word, its data padded to an even
//   length), 0x00FF.
//
// A line records Line (0x20: pen location, new point) when the pen moved since the last line
// and LineFrom (0x21: new point) when it did not; ShortLine (0x22) and ShortLineFrom (0x23) stand
// in for them when both deltas (h, then v, one byte each) fit -128..127. A change of the pen size
// is recorded as PnSize (0x07) before the next line. Comments without data are ShortComment
// (0xA0: kind), the others LongComment (0xA1: kind, size, data). Points are (v, h), every value
// big-endian.
//
// A picture that cannot grow keeps its first 10 bytes (size and frame) and records nothing more.
#pragma once
#include <cstdint>

#include "platform/tbxtypes.h"

using TbxPort = int32_t;

struct TbxRect16 {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// The program has one port of its own (1), current until another is set.
TbxPort TbxPortGetCurrent();
void TbxPortSetCurrent(TbxPort port);

// Pen size 1 x 1 (the location stays).
void TbxPenReset();
void TbxSetPenSize(int16_t width, int16_t height);
void TbxPenMoveTo(int16_t h, int16_t v);
void TbxPenLineTo(int16_t h, int16_t v);
TbxPoint16 TbxPenLocation();

// Starts recording on the current port (one picture at a time): 0 when the block cannot be made
// (TbxMemoryResult -108) or a picture is being recorded already.
TbxPicture TbxPictureBeginRecording(const TbxRect16& frame);
// Ends the recording (0x00FF) and sizes the block to the picture.
void TbxPictureEndRecording();
// Records a picture comment: kind, then size bytes of the data block (none when size is 0; zeros
// past the block's end).
void TbxPictureComment(int16_t kind, int16_t size, TbxHandle data);
// The frame in the picture's first bytes and in its header.
void TbxPictureSetFrame(TbxPicture picture, const TbxRect16& frame);
