// What the toolbox layer answers about the system it stands for: capability queries, service
// addresses, and the colour-table calls of a layer that draws only in 1 and 32 bits.
//
// The answers make the program take its simplest paths for this layer: capability queries exist
// (service 0xA1AD of kind 0 and 0xA89F of kind 1 have different addresses), the system version is
// 7.1 (0x0710: past the 6.0.5 the program needs and the 7.0 from which off-screen worlds are read
// through TbxOffscreenWorldPixelMap), colour drawing is deep colour (0x0200: off-screen worlds of
// 32 bits), file aliases and file records (TbxFileSpec) are there; the edition service, high-level
// events, help balloons, outline fonts and the outline rasteriser's driver are not, so the program
// installs no handlers for them and draws with the layer's own strikes.
#pragma once
#include <cstdint>

#include "platform/base/tbxtypes.h"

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
inline constexpr TbxFourCC kTbxHighLevelEventSelector = tbxFourCC("evnt");
inline constexpr TbxFourCC kTbxHelpSelector = tbxFourCC("help");

// 0 and the answer for a known selector; kTbxUnknownCapability (answer 0) for any other.
int16_t TbxCapabilityQuery(TbxFourCC selector, int32_t* answer);
// The address of a system service (kind 0 or 1), as a number only compared with others: services
// that do not exist here share one address.
uintptr_t TbxTrapAddress(uint16_t service, int16_t kind);

// The system environment record (version 1), for a program that cannot ask by capability.
struct TbxSystemEnvironment {
    int16_t environsVersion;
    int16_t machineType;     // positive: a machine the program runs on
    int16_t systemVersion;   // as 'sysv'
    int16_t processor;
    bool hasFPU;
    bool hasColorQD;         // as 'qd  ' >= 0x0100
    int16_t keyBoardType;
    int16_t atDrvrVersNum;
    int16_t sysVRefNum;      // the one volume; its system folder is the default folder
};
// 0 with the record filled for versions 1 and up; -5500 for any other version.
int16_t TbxQuerySystemEnvironment(int16_t version, TbxSystemEnvironment* record);

// Device drivers: none is installed here, so opening one by name answers -43 (the program then
// does without the outline rasteriser).
int16_t TbxDriverOpen(const uint8_t* name, int16_t* reference);

// Desk accessories: there are none here, so opening one by name answers -43 (not found).
int16_t TbxAccessoryOpen(const uint8_t* name);

// Stubs: no colour table is ever built; each call sets the colour result to kTbxNoColorTables.
void TbxBuildInverseColorTable(TbxHandle colorTable, TbxHandle inverseTable, int16_t resolution);
// The result of the last colour call: 0 until a colour-table call.
int16_t TbxColorDrawingResult();
