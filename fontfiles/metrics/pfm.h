// PFM (printer font metrics of the Windows PostScript driver) writing and reading.
//
// Layout, every number little-endian: the header (offsets 0-116), the extension fields
// (117-146, 30 bytes), the extended text metrics (147-198, 52 bytes), then the device name
// "PostScript", the face name (the family) and the driver information (the font name), each with
// its zero byte, the extent table (one 16-bit width per code from the first character to 255) and
// the kerning pairs (a count, then first code, second code and amount). Widths and amounts are in
// output units of a 1000-unit em.
//
// A text font (the current encoding starts as the standard or the Windows encoding) declares
// character set 0, Windows codes: its extents and pairs are written in the Windows encoding. A
// symbol font declares set 2 and keeps the codes of the current encoding.
#pragma once
#include <cstddef>
#include <cstdint>

#include "fontfiles/output/fontoutput.h"
#include "runtime/core/object.h"

inline constexpr int32_t kPFMHeaderSize = 117;
inline constexpr int32_t kPFMExtensionSize = 30;
inline constexpr int32_t kPFMExtTextMetricsOffset = 147;
inline constexpr int32_t kPFMExtTextMetricsSize = 52;
inline constexpr int32_t kPFMNamesOffset = 199;
inline constexpr int32_t kPFMNoticeSize = 60;
inline constexpr int16_t kPFMNoticeList = 102;

// The whole file into the stream, in a writer run prepared for the font (prepareFontOutput with
// em 1000 and flags 0).
void writePFM(const FontOutputRun& run, ObjRef font, ObjRef stream);

// Reads widths and pairs (flags: 1 widths, 2 kerning) from a PFM in memory into the font. A file
// whose offsets or counts point past its end raises kErrDamagedPFM and changes nothing.
void readPFMBytes(ObjRef font, const uint8_t* data, size_t size, int32_t flags);
// The same from the whole of an open stream.
void readPFMStream(ObjRef font, ObjRef stream, int32_t flags);
