// The scrap: the clipboard of the toolbox layer.
//
// The scrap is kept in the process: a list of entries, each a type ('TEXT', 'PICT', 'BITR') and
// its bytes, at most one entry of a type. Clearing it empties the list and adds 1 to the change
// count; putting an entry replaces the entry of that type. The information record mirrors the
// classic one: the size of the scrap's data laid out as entries (4-byte type, 4-byte length,
// the bytes padded to an even count), the change count at byte 8.
//
// 'TEXT' is bridged to the host's clipboard: text put on the scrap goes to the host as UTF-8 (a
// carriage return becoming a line feed), and when the host reports that its clipboard changed
// under another program, the host's text replaces the whole scrap (line feeds and CR LF pairs
// becoming carriage returns) and the change count grows by 1, through TbxTextToWindows and
// TbxTextFromWindows (platform/drawing/tbxtext.h): a character the 8-bit Macintosh Roman set lacks
// becomes '?'. Host text that is not well-formed UTF-8, or longer than kTbxScrapHostTextLimit
// bytes, is not taken: the scrap is emptied instead, and the reason is kept in tbxScrapProblems().
//
// 'BITR' data is a bit map record (TbxBitMap) whose pixels the scrap copies when the entry is put;
// the record read back points at the scrap's copy, valid until the scrap next changes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/tbxtypes.h"

inline constexpr TbxFourCC kTbxScrapText = tbxFourCC("TEXT");
inline constexpr TbxFourCC kTbxScrapPicture = tbxFourCC("PICT");
inline constexpr TbxFourCC kTbxScrapBitMap = tbxFourCC("BITR");

// Results of the scrap calls.
inline constexpr int16_t kTbxScrapNoType = -102;  // no entry of that type
inline constexpr int16_t kTbxScrapBadData = -50;  // a length or record that cannot be right

// Host clipboard text longer than this is refused.
inline constexpr int32_t kTbxScrapHostTextLimit = 1 << 20;

struct TbxScrapInfo {
    int32_t scrapSize;     // the bytes of every entry laid out in the classic form
    TbxHandle scrapHandle; // 1 while the scrap holds anything, else 0
    int16_t scrapCount;    // grows by 1 with every clear and every outside change
    int16_t scrapState;    // 1
    uint32_t scrapName;    // 0
};
static_assert(sizeof(TbxScrapInfo) == 16);

// Empties the scrap; the change count grows by 1. 0.
int16_t TbxScrapClear();
// Bracket every use of the scrap by one operation (nested brackets are counted). 0.
int16_t TbxScrapBeginAccess();
int16_t TbxScrapEndAccess();
// The information record, valid until the next scrap call.
const TbxScrapInfo* TbxScrapGetInfo();
// Puts length bytes of data as the entry of that type (replacing an older one). 0, or
// kTbxScrapBadData for a negative length or a 'BITR' record that does not describe its pixels,
// or -108 when there is no room.
int16_t TbxScrapPut(int32_t length, TbxFourCC type, const void* data);
// The entry of that type: its length, and its bytes copied into destination (resized to fit)
// when destination is not 0; offset (when not null) receives the entry's place in the laid-out
// scrap. kTbxScrapNoType when there is none; -108 when the destination cannot grow.
int32_t TbxScrapGetData(TbxHandle destination, TbxFourCC type, int32_t* offset);
// Hands the scrap's text to the host clipboard again (the text goes there when put already).
void TbxOrdinal507ScrapPublish(int16_t how);

// The host's clipboard changed: its text replaces the scrap (see above). The event half calls
// this for the host's ClipboardChanged input; the host's echo of the layer's own text is ignored.
void TbxScrapHostChanged();

// Why host text was refused, one line each.
const std::vector<std::string>& tbxScrapProblems();
