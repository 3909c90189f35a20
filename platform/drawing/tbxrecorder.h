// The picture recorder behind the standard drawing procedures. Not part of the toolbox interface.
#pragma once
#include <cstdint>

#include "platform/drawing/tbxdraw.h"
#include "platform/base/tbxtypes.h"

namespace tbxrecorder {

// True while a picture is being recorded on the current port.
bool recording();
// A line from `from` to `to` drawn with a pen of that size.
void line(TbxPoint16 from, TbxPoint16 to, TbxPoint16 penSize);
void comment(int16_t kind, int16_t size, TbxHandle data);
// Shapes, each after the state it draws with where that differs from what the picture holds.
void rect(TbxGrafVerb verb, const TbxRect16& r);
void roundRect(TbxGrafVerb verb, const TbxRect16& r, int16_t ovalWidth, int16_t ovalHeight);
void oval(TbxGrafVerb verb, const TbxRect16& r);
void arc(TbxGrafVerb verb, const TbxRect16& r, int16_t startAngle, int16_t arcAngle);
// A polygon (opcode 0x70) or region (0x80) record.
void shapeRecord(int32_t opcode, TbxGrafVerb verb, TbxHandle record);
void bits(const TbxBitMap& source, const TbxRect16& sourceRect, const TbxRect16& destRect, int16_t mode,
          TbxRegion mask);
// Text drawn at the pen with the port's text settings, scaled by numer / denom.
void text(int16_t byteCount, const uint8_t* text, TbxPoint16 numer, TbxPoint16 denom);
// Raw bytes from a port's put-picture procedure.
void bytes(const uint8_t* data, int32_t count);
// The port is going away: a recording on it ends.
void portClosed(TbxPort port);

}  // namespace tbxrecorder
