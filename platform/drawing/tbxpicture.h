// Picture recording. While a picture is being recorded on the current port, the standard drawing
// procedures append their opcodes to the picture block as version 2 pictures store them:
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

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"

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

// A record the call cannot use.
inline constexpr int16_t kTbxBadData = -50;

// Plays the picture into dest of the current port, scaled from its frame, through the port's
// drawing procedures; the port's pen, patterns, colours and clip are put back afterwards, and the
// picture's clip regions lie within the clip the port had. Reads every opcode the recorder writes
// and the bit-image opcodes of bit maps and direct 32-bit pixel maps (packed or not). 0 when the
// picture played to its end; kTbxBadData when its data is short or bad or it holds an opcode the
// layer does not know: playback stops there, after what came before was drawn.
int16_t TbxPictureDraw(TbxPicture picture, const TbxRect16& dest);
