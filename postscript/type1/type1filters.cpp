#include "postscript/type1/type1filters.h"
#include "platform/base/tbxbytecursor.h"
#include "postscript/selectors.h"

#include "runtime/io/filter.h"
#include "runtime/io/stream.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint16_t kCipherC1 = 52845;
constexpr uint16_t kCipherC2 = 22719;
// How far down a filter chain the positions of segment readers are kept for a look-ahead.
constexpr int32_t kMaxChainWalk = 16;

ObjRef openSource(ObjRef self) {
    ObjRef source = filterSource(self);
    if (source == kNullObject) raiseError(kErrStreamNotOpen, 0);
    return source;
}

// Reads up to count bytes; answers the count delivered (never more than asked).
int32_t readSome(ObjRef stream, void* buffer, int32_t count, bool& end) {
    int32_t n = count;
    end = streamRead(stream, &n, buffer);
    return std::clamp(n, 0, count);
}

// ---- PCFontFilter ----

bool pcFontRead(SelectorValue, ObjRef self, int32_t* count, void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return true;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t wanted = std::max(*count, 0);
    int32_t delivered = 0;
    bool end = false;
    // Unsigned: a segment of 2 GB or more must still count down to 0.
    uint32_t remainder = readField<uint32_t>(self, kPCFontRemainderOffset);
    while (wanted > 0) {
        if (remainder > 0) {
            const auto k = static_cast<int32_t>(std::min<uint32_t>(uint32_t(wanted), remainder));
            bool sourceEnd = false;
            const int32_t got = readSome(source, out + delivered, k, sourceEnd);
            delivered += got;
            wanted -= got;
            remainder -= uint32_t(got);
            if (sourceEnd || got < k) {
                end = true;
                break;
            }
            continue;
        }
        uint8_t header[4];
        bool sourceEnd = false;
        const int32_t headerStart = delivered > 0 ? streamPosition(source) : 0;
        int32_t got = readSome(source, header, 2, sourceEnd);
        if (got == 0) {  // the file ends where a header would start: the end of the data
            end = true;
            break;
        }
        const uint8_t type = got == 2 ? header[1] : 0;  // the high byte of the little-endian word
        if (got == 2 && type != 1 && type != 2) {
            end = true;
            break;
        }
        if (got == 2) got += readSome(source, header, 4, sourceEnd);
        if (got < 6) {
            // A header cut short: the bytes already delivered go to the caller, and the next read,
            // starting at the header again, fails.
            if (delivered > 0) {
                streamSetPosition(source, headerStart);
                break;
            }
            writeField<uint32_t>(self, kPCFontRemainderOffset, 0);
            raiseError(kErrShortRead, 0);
            return true;
        }
        remainder = TbxByteCursor(header, 4).u32le();
        if (remainder == 0) {
            end = true;
            break;
        }
    }
    writeField<uint32_t>(self, kPCFontRemainderOffset, remainder);
    *count = delivered;
    return end;
}

// ---- EexecFilter ----

uint16_t stateOf(ObjRef self) { return readField<uint16_t>(self, kEexecStateOffset); }
void setState(ObjRef self, uint16_t state) { writeField<uint16_t>(self, kEexecStateOffset, state); }

bool isBlank(uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n'; }
bool isHexDigit(uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

// A place in a stream to come back to: its position, and the segment state of every segment
// reader in its filter chain (going back in the file must go back in the segment too).
class StreamMark {
public:
    explicit StreamMark(ObjRef stream) : fStream(stream), fPosition(streamPosition(stream)) {
        ObjRef s = stream;
        for (int32_t i = 0; i < kMaxChainWalk && s != kNullObject && isKindOf(s, cls::Filter); ++i) {
            if (isKindOf(s, cls::PCFontFilter)) {
                fSegments[fSegmentCount++] = {s, readField<uint32_t>(s, kPCFontRemainderOffset)};
                if (fSegmentCount == kMaxSegments) break;
            }
            s = filterSource(s);
        }
    }
    void restore() const {
        streamSetPosition(fStream, fPosition);
        for (int32_t i = 0; i < fSegmentCount; ++i)
            writeField<uint32_t>(fSegments[i].reader, kPCFontRemainderOffset, fSegments[i].remainder);
    }

private:
    static constexpr int32_t kMaxSegments = 4;
    struct Segment {
        ObjRef reader;
        uint32_t remainder;
    };
    ObjRef fStream;
    int32_t fPosition;
    Segment fSegments[kMaxSegments]{};
    int32_t fSegmentCount = 0;
};

// Passes the blanks in front of the cipher text (when asked), then decides between binary and
// hexadecimal without consuming anything more.
void startReading(ObjRef self, ObjRef source, int32_t leadBytes, bool skipBlanks) {
    while (skipBlanks) {
        StreamMark before(source);
        uint8_t byte = 0;
        bool end = false;
        if (readSome(source, &byte, 1, end) == 0) return;  // nothing but blanks: the data ended
        if (!isBlank(byte)) {
            before.restore();
            break;
        }
    }
    if (leadBytes <= 0) return;  // nothing to look at: binary
    StreamMark start(source);
    int32_t digits = 0;
    for (; digits < leadBytes; ++digits) {
        uint8_t byte = 0;
        bool end = false;
        if (readSome(source, &byte, 1, end) == 0 || !isHexDigit(byte)) break;
    }
    start.restore();
    if (digits == leadBytes) {
        send(sel::Filter::PushFilter, self, cls::HexFilter);
        setState(self, stateOf(self) | kEexecHexInserted);
    }
}

bool eexecRead(SelectorValue selector, ObjRef self, int32_t* count, void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return true;
    if (const uint16_t state = stateOf(self); (state & kEexecStarted) == 0) {
        setState(self, state | kEexecStarted);
        const int32_t leadBytes = readField<int16_t>(self, kEexecLeadOffset);
        // Charstrings may start with any byte: only the font program's section has blanks to pass.
        startReading(self, source, leadBytes, (state & kEexecCharstringKey) == 0);
        uint8_t scratch[256];
        for (int32_t left = leadBytes; left > 0;) {
            const int32_t piece = std::min<int32_t>(left, sizeof scratch);
            int32_t n = piece;
            const bool end = eexecRead(selector, self, &n, scratch);
            if (end || n < piece) {
                *count = 0;
                return true;
            }
            left -= piece;
        }
        source = filterSource(self);
    }
    const bool end = streamRead(source, count, buffer);
    uint8_t* data = derefObject(self);
    uint16_t key = readAt<uint16_t>(data + kEexecKeyOffset);
    eexecDecrypt(key, buffer, *count);
    writeAt<uint16_t>(data + kEexecKeyOffset, key);
    return end;
}

// The caller's bytes are never changed: they are encrypted into a copy, and the running key
// advances over all of them before the write, so a failed write leaves it advanced as well.
void eexecWrite(SelectorValue selector, ObjRef self, int32_t* count, const void* buffer) {
    ObjRef source = openSource(self);
    if (source == kNullObject) return;
    if ((stateOf(self) & kEexecStarted) == 0) {
        setState(self, stateOf(self) | kEexecStarted);
        uint8_t ones[256];
        std::fill(std::begin(ones), std::end(ones), uint8_t{1});
        for (int32_t left = readField<int16_t>(self, kEexecLeadOffset); left > 0;) {
            int32_t piece = std::min<int32_t>(left, sizeof ones);
            eexecWrite(selector, self, &piece, ones);
            left -= sizeof ones;
        }
    }
    const int32_t n = *count;
    if (n <= 0) return;
    uint8_t small[512];
    std::vector<uint8_t> large;
    uint8_t* cipher = small;
    if (n > int32_t(sizeof small)) {
        large.resize(size_t(n));
        cipher = large.data();
    }
    std::copy_n(static_cast<const uint8_t*>(buffer), n, cipher);
    uint16_t key = readField<uint16_t>(self, kEexecKeyOffset);
    eexecEncrypt(key, cipher, n);
    writeField<uint16_t>(self, kEexecKeyOffset, key);
    streamWrite(source, count, cipher);
}

void eexecReset(SelectorValue, ObjRef self, int16_t leadBytes, bool charstringKey) {
    writeField<uint16_t>(self, kEexecKeyOffset, charstringKey ? kCharstringKey : kEexecKey);
    setState(self, charstringKey ? kEexecCharstringKey : 0);
    writeField<int16_t>(self, kEexecLeadOffset, leadBytes);
}

void eexecSaveKey(SelectorValue, ObjRef self) {
    writeField<uint16_t>(self, kEexecSavedKeyOffset, readField<uint16_t>(self, kEexecKeyOffset));
}

void eexecRestoreKey(SelectorValue, ObjRef self) {
    writeField<uint16_t>(self, kEexecKeyOffset, readField<uint16_t>(self, kEexecSavedKeyOffset));
}

ObjRef eexecNewWithLeadBytes(SelectorValue, ClassId classId, ObjRef stream, int16_t leadBytes, bool charstringKey) {
    NewObject filter(newObject(classId, 0));
    if (!filter) return kNullObject;
    writeField<ObjRef>(filter.get(), kFilterSourceOffset, retain(stream));
    send(sel::EexecFilter::Reset, filter.get(), leadBytes, charstringKey);
    return filter.take();
}

ObjRef eexecNewOnStream(SelectorValue, ClassId classId, ObjRef stream) {
    return sendClass(sel::EexecFilter::NewWithLeadBytes, classId, stream, kEexecLeadBytes, false);
}

}  // namespace

// Decryption knows every cipher byte in advance, and the key's recurrence
// r' = (r + c) * C1 + C2 = C1 * r + d, with d = C1 * c + C2, is linear in r: the key of byte i of
// a group is r * C1^i + e(i), where e(0) = 0 and e(i + 1) = C1 * e(i) + d(i) depend on the cipher
// bytes alone. The arithmetic is modulo 2^16 (a plain byte takes bits 8-15 of its key).
//
// Groups of four bytes are unrolled in 32-bit arithmetic: one multiply and one add stand between
// one group's key and the next one's, r * C1^4 + e(4). With SSE2, runs of sixteen go eight bytes
// to a vector of 16-bit lanes: the e(i) are a prefix sum in three steps (lane i adds lane i - k
// times C1^k, for k = 1, 2, 4), the next eight start from r * C1^8 + e(8). The prefix sum makes a
// vector slower than groups of four from its first byte to its last, so runs shorter than two
// vectors and the rest of a long one go in fours.
namespace {

constexpr int32_t kShortRun = 32;

constexpr uint32_t cipherPower(int n) {
    uint32_t p = 1;
    for (int i = 0; i < n; ++i) p = (p * kCipherC1) & 0xFFFF;
    return p;
}

// Decrypts from the running key r in groups of four, then byte by byte, and answers the key that
// follows: the keys of a group are r * C1^j + e(j), worked out in 32-bit arithmetic.
inline uint32_t decryptInFours(uint32_t r, uint8_t* bytes, int32_t length) {
    constexpr uint32_t kC1Squared = cipherPower(2), kC1Cubed = cipherPower(3), kC1Fourth = cipherPower(4);
    int32_t i = 0;
    for (; i + 4 <= length; i += 4) {
        const uint32_t c0 = bytes[i], c1 = bytes[i + 1], c2 = bytes[i + 2], c3 = bytes[i + 3];
        const uint32_t e1 = c0 * kCipherC1 + kCipherC2;
        const uint32_t e2 = (e1 + c1) * kCipherC1 + kCipherC2;
        const uint32_t e3 = (e2 + c2) * kCipherC1 + kCipherC2;
        const uint32_t e4 = (e3 + c3) * kCipherC1 + kCipherC2;
        const uint32_t r1 = r * kCipherC1 + e1, r2 = r * kC1Squared + e2, r3 = r * kC1Cubed + e3;
        bytes[i] = static_cast<uint8_t>(c0 ^ (r >> 8));
        bytes[i + 1] = static_cast<uint8_t>(c1 ^ (r1 >> 8));
        bytes[i + 2] = static_cast<uint8_t>(c2 ^ (r2 >> 8));
        bytes[i + 3] = static_cast<uint8_t>(c3 ^ (r3 >> 8));
        r = r * kC1Fourth + e4;
    }
    for (; i < length; ++i) {
        const uint32_t c = bytes[i];
        bytes[i] = static_cast<uint8_t>(c ^ (r >> 8));
        r = (c + r) * kCipherC1 + kCipherC2;
    }
    return r;
}

#if defined(__SSE2__)
// Eight cipher bytes in the low bytes of eight 16-bit lanes: their plain bytes in the same lanes,
// with r advanced past them.
inline __m128i decryptLanes(__m128i cipher, uint32_t& r) {
    const auto lanes = [](uint32_t v) { return _mm_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(v))); };
    // e(i + 1) in lane i.
    __m128i e = _mm_add_epi16(_mm_mullo_epi16(cipher, lanes(kCipherC1)), lanes(kCipherC2));
    e = _mm_add_epi16(e, _mm_mullo_epi16(_mm_slli_si128(e, 2), lanes(cipherPower(1))));
    e = _mm_add_epi16(e, _mm_mullo_epi16(_mm_slli_si128(e, 4), lanes(cipherPower(2))));
    e = _mm_add_epi16(e, _mm_mullo_epi16(_mm_slli_si128(e, 8), lanes(cipherPower(4))));
    const __m128i powers = _mm_setr_epi16(
        static_cast<int16_t>(cipherPower(0)), static_cast<int16_t>(cipherPower(1)), static_cast<int16_t>(cipherPower(2)),
        static_cast<int16_t>(cipherPower(3)), static_cast<int16_t>(cipherPower(4)), static_cast<int16_t>(cipherPower(5)),
        static_cast<int16_t>(cipherPower(6)), static_cast<int16_t>(cipherPower(7)));
    // The key of byte i: r * C1^i + e(i).
    const __m128i keys = _mm_add_epi16(_mm_mullo_epi16(powers, lanes(r)), _mm_slli_si128(e, 2));
    r = r * cipherPower(8) + static_cast<uint32_t>(_mm_extract_epi16(e, 7));
    return _mm_xor_si128(cipher, _mm_srli_epi16(keys, 8));
}
#endif

}  // namespace

void eexecDecrypt(uint16_t& key, void* buffer, int32_t length) {
    if (length <= 0) return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint32_t r = key;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; length >= kShortRun && i + 16 <= length; i += 16) {
        const __m128i cipher = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i low = decryptLanes(_mm_unpacklo_epi8(cipher, zero), r);
        const __m128i high = decryptLanes(_mm_unpackhi_epi8(cipher, zero), r);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
    }
#endif
    key = static_cast<uint16_t>(decryptInFours(r, bytes + i, length - i));
}

void eexecEncrypt(uint16_t& key, void* buffer, int32_t length) {
    if (length <= 0) return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    uint16_t r = key;
    for (int32_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(bytes[i] ^ (r >> 8));
        bytes[i] = c;
        r = static_cast<uint16_t>((uint32_t{c} + r) * kCipherC1 + kCipherC2);  // unsigned: no overflow
    }
    key = r;
}

ObjRef newEexecFilter(ObjRef stream, int16_t leadBytes, bool charstringKey) {
    return sendClass(sel::EexecFilter::NewWithLeadBytes, cls::EexecFilter, stream, leadBytes, charstringKey);
}

ObjRef sourceBelowEexecLayers(ObjRef filter) {
    ObjRef inner = filterSource(filter);
    for (int32_t i = 0; i <= kMaxEexecLayers && inner != kNullObject && isKindOf(inner, cls::EexecFilter); ++i) {
        const bool hex = (stateOf(inner) & kEexecHexInserted) != 0;
        inner = filterSource(inner);
        if (hex && inner != kNullObject && isKindOf(inner, cls::HexFilter)) inner = filterSource(inner);
    }
    return inner;
}

int32_t eexecLayersBelow(ObjRef filter) {
    int32_t layers = 0;
    ObjRef s = filterSource(filter);
    for (int32_t i = 0; i < 4 * kMaxEexecLayers && s != kNullObject && isKindOf(s, cls::Filter); ++i) {
        if (isKindOf(s, cls::EexecFilter) && ++layers > kMaxEexecLayers) break;
        s = filterSource(s);
    }
    return layers;
}

bool ChainReadState::take(ObjRef stream) {
    fLayerCount = 0;
    ObjRef s = stream;
    for (int32_t depth = 0; depth <= kMaxLayers; ++depth) {
        if (s == kNullObject) return false;
        const ClassId id = classOf(s);
        const auto plainStream = [](ObjRef t) {
            return t != kNullObject && (classOf(t) == cls::HeapStream || classOf(t) == cls::MFileStream);
        };
        if (plainStream(s) || (id == cls::ProgressStream && plainStream(filterSource(s)))) {
            fBottom = s;
            fPosition = streamPosition(s);
            return true;
        }
        if (id == cls::EexecFilter) {
            if ((stateOf(s) & kEexecStarted) == 0 || fLayerCount == kMaxLayers) return false;
            fLayers[fLayerCount++] = {s, readField<uint16_t>(s, kEexecKeyOffset), true};
        } else if (id == cls::PCFontFilter) {
            if (fLayerCount == kMaxLayers) return false;
            fLayers[fLayerCount++] = {s, readField<uint32_t>(s, kPCFontRemainderOffset), false};
        } else if (id != cls::Filter && id != cls::HexFilter) {
            return false;
        }
        s = filterSource(s);
    }
    return false;
}

void ChainReadState::restore() const {
    streamSetPosition(fBottom, fPosition);
    for (int32_t i = 0; i < fLayerCount; ++i) {
        const Layer& layer = fLayers[i];
        if (layer.eexec) writeField<uint16_t>(layer.filter, kEexecKeyOffset, static_cast<uint16_t>(layer.value));
        else writeField<uint32_t>(layer.filter, kPCFontRemainderOffset, layer.value);
    }
}

void registerClass_PCFontFilter(ClassBuilder& b) { b.method(sel::MStream::Read, &pcFontRead); }

void registerClass_EexecFilter(ClassBuilder& b) {
    b.method(sel::MStream::Read, &eexecRead)
        .method(sel::MStream::Write, &eexecWrite)
        .method(sel::EexecFilter::Reset, &eexecReset)
        .method(sel::EexecFilter::SaveKey, &eexecSaveKey)
        .method(sel::EexecFilter::RestoreKey, &eexecRestoreKey)
        .method(sel::EexecFilter::NewWithLeadBytes, &eexecNewWithLeadBytes)
        .method(sel::Filter::NewOnStream, &eexecNewOnStream);
}
