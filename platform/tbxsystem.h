// What the toolbox layer answers about the system it stands for: capability queries, service
// addresses, and the colour-table calls of a layer that draws only in 1 and 32 bits.
//
// The answers make the program take its own paths for this layer: capability queries exist
// (service 0xA1AD of kind 0 and 0xA89F of kind 1 have different addresses), the system version is
// 7.5.5 (0x0755, so off-screen worlds are read through TbxOffscreenWorldPixelMap), colour drawing
// is deep colour (0x0230: off-screen worlds of 32 bits), file aliases and file records (TbxFileSpec) are
// there, the edition service and outline fonts are not.
#pragma once
#include <cstdint>

#include "platform/tbxtypes.h"

// A capability selector not known here.
inline constexpr int16_t kTbxUnknownCapability = -5551;
// The colour-table calls: colour tables and depths from 2 to 16 bits are not kept here.
inline constexpr int16_t kTbxNoColorTables = -7;

inline constexpr TbxFourCC kTbxSystemVersionSelector = tbxFourCC("sysv");
inline constexpr TbxFourCC kTbxColorDrawingSelector = tbxFourCC("qd  ");
inline constexpr TbxFourCC kTbxAliasSelector = tbxFourCC("alis");
inline constexpr TbxFourCC kTbxFileSystemSelector = tbxFourCC("fs  ");
inline constexpr TbxFourCC kTbxEditionSelector = tbxFourCC("edtn");
inline constexpr TbxFourCC kTbxFontSelector = tbxFourCC("font");

// 0 and the answer for a known selector; kTbxUnknownCapability (answer 0) for any other.
int16_t TbxCapabilityQuery(TbxFourCC selector, int32_t* answer);
// The address of a system service (kind 0 or 1), as a number only compared with others: services
// that do not exist here share one address.
uintptr_t TbxTrapAddress(uint16_t service, int16_t kind);

// Stubs: no colour table is ever built; each call sets the colour result to kTbxNoColorTables.
void TbxBuildInverseColorTable(TbxHandle colorTable, TbxHandle inverseTable, int16_t resolution);
// The result of the last colour call: 0 until a colour-table call.
int16_t TbxColorDrawingResult();
