// Types of the toolbox layer that stands in for the support library.
#pragma once
#include <cstdint>

// A relocatable block: a positive id of the layer's block table, 0 for none. Regions and
// pictures are blocks too.
using TbxHandle = int32_t;
using TbxRegion = TbxHandle;
using TbxPicture = TbxHandle;

// Heaps: the layer has one, the application heap.
using TbxHeap = int32_t;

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
