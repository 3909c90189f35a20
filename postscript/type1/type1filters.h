// The input side of Type 1 fonts: the PFB segment reader, the eexec decryption filter and the
// cipher both use.
//
//   PCFontFilter  delivers the data bytes of a PFB file's segments as one stream. Each segment
//                 starts with a 6-byte header: 0x80, the type (1 clear text, 2 binary), the
//                 length as an unsigned 32-bit little-endian number. Any other type, a length of
//                 0, or the end of the file where a header would start ends the stream; a header
//                 cut short raises -201 (a read that delivered bytes before it hands them over, and
//                 the next read raises). Data: source (2), option (6), bytes left in the current
//                 segment (10, u32).
//   EexecFilter   decrypts what it reads from its source and encrypts what it writes to it. The
//                 first read skips blanks (space, tab, CR, LF: cipher text never starts with
//                 one), looks at the next lead-byte-count bytes without consuming them and, when
//                 all are hexadecimal digits, inserts a HexFilter beneath itself; then it reads and
//                 drops the lead bytes. The first write writes lead-byte-count bytes of value 1.
//                 Data: source (2), option (6), saved key (10), running key (12), state flags
//                 (14), lead-byte count (16), all u16.
//
// The cipher: decrypting c gives c ^ (r >> 8), encrypting p gives c = p ^ (r >> 8); then in both
// directions r = (c + r) * 52845 + 22719 (mod 65536). Font programs start from 55665,
// charstrings and Subrs from 4330.
#pragma once
#include "runtime/core/object.h"

inline constexpr uint16_t kEexecKey = 55665;
inline constexpr uint16_t kCharstringKey = 4330;
inline constexpr int16_t kEexecLeadBytes = 4;
// eexec refuses (1001) to wrap a stream that already reads through this many eexec layers.
inline constexpr int32_t kMaxEexecLayers = 4;

inline constexpr uint32_t kPCFontRemainderOffset = 10;
inline constexpr uint32_t kEexecSavedKeyOffset = 10;
inline constexpr uint32_t kEexecKeyOffset = 12;
inline constexpr uint32_t kEexecStateOffset = 14;
inline constexpr uint32_t kEexecLeadOffset = 16;

// State flags of an EexecFilter.
inline constexpr uint16_t kEexecStarted = 0x1;
inline constexpr uint16_t kEexecCharstringKey = 0x2;
inline constexpr uint16_t kEexecHexInserted = 0x4;

// Decrypt or encrypt length bytes in place from the key, which is left advanced. A length of 0
// or less changes nothing.
void eexecDecrypt(uint16_t& key, void* buffer, int32_t length);
void eexecEncrypt(uint16_t& key, void* buffer, int32_t length);

// A new EexecFilter over the stream (not retained), reset to the lead-byte count and key.
ObjRef newEexecFilter(ObjRef stream, int16_t leadBytes, bool charstringKey);
inline uint16_t eexecRunningKey(ObjRef filter) { return readField<uint16_t>(filter, kEexecKeyOffset); }

// The stream a filter reads once the eexec layers directly beneath it (each EexecFilter with the
// HexFilter it inserted) are passed; the filter's own source when there are none.
ObjRef sourceBelowEexecLayers(ObjRef filter);
// The EexecFilters in the filter chain beneath a filter (at most kMaxEexecLayers + 1 counted).
int32_t eexecLayersBelow(ObjRef filter);

// The reading state of a stream and of the filters it reads through, to come back to after
// reading on: the position of the stream at the bottom, the bytes left in each segment reader's
// segment and each eexec layer's running key. Reading the same number of bytes again from a
// restored state delivers the same bytes and ends in the same state, in one read or in many.
// Only chains of plain filters, HexFilters, PCFontFilters and started EexecFilters over a heap or
// file stream, or over a progress stream on one, are taken: an eexec layer that has not started
// yet changes its chain on its first read, and any other stream may act on every read. A progress
// stream is set back like the stream under it: its bar goes to the position it is set to, so the
// bytes read again leave the bar where reading them once would.
class ChainReadState {
public:
    // False, and nothing taken, for a chain of any other make.
    bool take(ObjRef stream);
    void restore() const;

private:
    static constexpr int32_t kMaxLayers = 8;
    struct Layer {
        ObjRef filter;
        uint32_t value;  // an eexec layer's key, a segment reader's bytes left
        bool eexec;
    };
    ObjRef fBottom{};
    int32_t fPosition = 0;
    Layer fLayers[kMaxLayers]{};
    int32_t fLayerCount = 0;
};
