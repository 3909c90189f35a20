// Types of the toolbox layer that stands in for the support library.
#pragma once
#include <cstdint>

// A relocatable block: a positive id of the layer's block table, 0 for none. Regions and
// pictures are blocks too.
using TbxHandle = int32_t;
using TbxRegion = TbxHandle;
using TbxPicture = TbxHandle;

// A drawing port: an id of the layer's port table (1 is the program's own port).
using TbxPort = int32_t;

// Heaps: the layer has one, the application heap.
using TbxHeap = int32_t;

// A point in screen or window coordinates.
struct TbxPoint16 {
    int16_t v;
    int16_t h;
};

// A rectangle in port or screen coordinates: (h, v) lies inside when top <= v < bottom and
// left <= h < right; a rectangle with bottom <= top or right <= left is empty.
struct TbxRect16 {
    int16_t top;
    int16_t left;
    int16_t bottom;
    int16_t right;
};

// A colour: each component 0 (none) to 0xFFFF (full).
struct TbxRGBColor {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
};

// An 8 x 8 one-bit pattern: row v & 7, bit 0x80 >> (h & 7) of the port's local coordinates; a set
// bit is black (the foreground colour).
struct TbxPattern {
    uint8_t rows[8];
};

// An event record as the layer delivers it. what is the event kind; message depends on the
// kind (for a callback event, kind 12, the id of a registered procedure); when is in ticks of
// 1/60 s; modifiers hold the modifier-key bits.
struct TbxEvent {
    uint16_t what;
    uint32_t message;
    uint32_t when;
    TbxPoint16 where;
    uint16_t modifiers;
};
inline constexpr uint16_t kTbxCallbackEvent = 12;

// A four-character code, first character in the high byte.
using TbxFourCC = uint32_t;
constexpr TbxFourCC tbxFourCC(const char (&text)[5]) {
    return (uint32_t(uint8_t(text[0])) << 24) | (uint32_t(uint8_t(text[1])) << 16) |
           (uint32_t(uint8_t(text[2])) << 8) | uint32_t(uint8_t(text[3]));
}

// Result codes the layer answers with.
enum TbxResult : int16_t {
    kTbxNoError = 0,
    kTbxNoResourceFile = -1,
    kTbxEndOfFile = -39,
    kTbxFileNotFound = -43,
    kTbxDuplicateName = -48,
    kTbxVolumeCannotAnswer = -50,
    kTbxOutOfMemory = -108,
    kTbxResourceNotFound = -192,
};
