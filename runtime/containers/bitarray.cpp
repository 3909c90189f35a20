/*
 * Sets, clears, toggles and tests runs of bits in plain byte buffers, packs byte arrays into a
 * bitmap plus their non-zero bytes, and builds the BitArray class on top. The plain functions
 * trust their positions, so the BitArray methods clamp a range first, then lock the object and
 * work on its bits through a raw pointer. The whole-array methods and the constructors do no bit
 * work themselves: they send the range and count messages to the object or class.
 */
#include "runtime/containers/bitarray.h"

#include "runtime/core/textutil.h"

namespace {

enum class RangeOp { Set, Clear, Toggle };

// Splits the range into a partial first byte, whole middle bytes and a partial last byte. For bits
// 3 to 12, f is 0, l is 1, head is 0x1F (bits 3 to 7) and tail is 0xF8 (bits 8 to 12).
void changeRange(uint8_t* bits, int32_t first, int32_t last, RangeOp op) {
    int32_t f = first >> 3;
    int32_t l = last >> 3;
    auto head = static_cast<uint8_t>(0xFFu >> (first & 7));
    auto tail = static_cast<uint8_t>((0xFFu << (7 - (last & 7))) & 0xFFu);
    auto apply = [&](uint8_t& byte, uint8_t mask) {
        switch (op) {
        case RangeOp::Set: byte |= mask; break;
        case RangeOp::Clear: byte &= static_cast<uint8_t>(~mask); break;
        case RangeOp::Toggle: byte ^= mask; break;
        }
    };
    // With both ends in one byte the masks must be combined, or bits outside the range would
    // change: bits 2 to 5 give 0x3F & 0xFC = 0x3C.
    if (f == l) {
        apply(bits[f], static_cast<uint8_t>(head & tail));
        return;
    }
    apply(bits[f], head);
    // Zero when the two end bytes are neighbours.
    int32_t middle = l - f - 1;
    switch (op) {
    case RangeOp::Set: fillBytes(bits + f + 1, 0xFF, middle); break;
    case RangeOp::Clear: fillBytes(bits + f + 1, 0, middle); break;
    case RangeOp::Toggle:
        for (int32_t i = f + 1; i < l; ++i) bits[i] = static_cast<uint8_t>(~bits[i]);
        break;
    }
    apply(bits[l], tail);
}

}  // namespace

void setBitRange(uint8_t* bits, int32_t first, int32_t last) { changeRange(bits, first, last, RangeOp::Set); }
void clearBitRange(uint8_t* bits, int32_t first, int32_t last) { changeRange(bits, first, last, RangeOp::Clear); }
void toggleBitRange(uint8_t* bits, int32_t first, int32_t last) { changeRange(bits, first, last, RangeOp::Toggle); }

// True when at least one bit in the range is set, not when all are. It uses the same masks as
// changeRange and stops at the first byte with a hit.
bool testBitRange(const uint8_t* bits, int32_t first, int32_t last) {
    int32_t f = first >> 3;
    int32_t l = last >> 3;
    auto head = static_cast<uint8_t>(0xFFu >> (first & 7));
    auto tail = static_cast<uint8_t>((0xFFu << (7 - (last & 7))) & 0xFFu);
    if (f == l) return (bits[f] & head & tail) != 0;
    if (bits[f] & head) return true;
    for (int32_t i = f + 1; i < l; ++i)
        if (bits[i]) return true;
    return (bits[l] & tail) != 0;
}

// Source bytes 5, 0, 7 give bits 1, 0, 1, out 5, 7 and the answer 2. Bits from n on keep their old
// values.
int32_t packNonZeroBytes(uint8_t* bits, const uint8_t* source, uint8_t* out, int32_t n) {
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (source[i] != 0) {
            setBit(bits, i);
            // count never exceeds i, so a write to out never runs ahead of the reading position in
            // source.
            out[count++] = source[i];
        } else {
            clearBit(bits, i);
        }
    }
    return count;
}

int32_t unpackNonZeroBytes(const uint8_t* bits, const uint8_t* packed, int32_t packedCount, uint8_t* out,
                           int32_t n) {
    int32_t used = 0;
    bool overrun = false;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = 0;
        if (!testBit(bits, i)) continue;
        if (used < packedCount) {
            out[i] = packed[used++];
        } else {
            // The loop goes on after an overrun so that the rest of out is still zeroed.
            overrun = true;
        }
    }
    return overrun ? -1 : used;
}

// ---- BitArray ----

namespace {

// The clamped range, false when it is empty.
bool clampRange(ObjRef self, int32_t* first, int32_t* last) {
    // An empty array gives top -1, so last falls below first and every range is rejected.
    int32_t top = bitArrayCount(self) - 1;
    if (*first < 0) *first = 0;
    if (*last > top) *last = top;
    return *first <= *last;
}

void changeClamped(ObjRef self, int32_t first, int32_t last, RangeOp op) {
    if (!clampRange(self, &first, &last)) return;
    ObjectLock lock(self);
    uint8_t* bits = lock.data() + kBitArrayBitsOffset;
    if (first == last) {
        if (op == RangeOp::Set) setBit(bits, first);
        else clearBit(bits, first);
    } else {
        changeRange(bits, first, last, op);
    }
}

void bitArrayClearRange(SelectorValue, ObjRef self, int32_t first, int32_t last) {
    changeClamped(self, first, last, RangeOp::Clear);
}

void bitArraySetRange(SelectorValue, ObjRef self, int32_t first, int32_t last) {
    changeClamped(self, first, last, RangeOp::Set);
}

bool bitArrayTestRange(SelectorValue, ObjRef self, int32_t first, int32_t last) {
    if (!clampRange(self, &first, &last)) return false;
    ObjectLock lock(self);
    const uint8_t* bits = lock.data() + kBitArrayBitsOffset;
    return first == last ? testBit(bits, first) != 0 : testBitRange(bits, first, last);
}

// With a count of 0 the range sent is 0 to -1, which clampRange treats as empty.
void bitArrayClearAll(SelectorValue, ObjRef self) {
    send(sel::BitArray::ClearRange, self, 0, bitArrayCount(self) - 1);
}

void bitArraySetAll(SelectorValue, ObjRef self) {
    send(sel::BitArray::SetRange, self, 0, bitArrayCount(self) - 1);
}

bool bitArrayAnySet(SelectorValue, ObjRef self) {
    return send(sel::BitArray::TestRange, self, 0, bitArrayCount(self) - 1);
}

// Setting the count keeps the bits below it; bits dropped from a kept word are cleared, so bits
// that come back with a later larger count read 0 like bits in new words.
void bitArrayBitCount(SelectorValue, ObjRef self, int32_t* count, bool get) {
    if (get) {
        *count = bitArrayCount(self);
        return;
    }
    int32_t bits = *count;
    if (bits > kBitArrayMaxBits) bits = kBitArrayMaxBits;
    // Out-of-range counts are clamped silently: a negative one becomes 0.
    if (bits < 0) bits = 0;
    int32_t words = (bits + 31) / 32;
    setElementCount(self, words);
    if (elementCount(self) != words) return;  // the resize failed without a frame
    int32_t old = bitArrayCount(self);
    // Written only once the words are known to be there, so the count never covers bits without
    // storage.
    writeField<int32_t>(self, kBitArrayCountOffset, bits);
    // Shrinking from 40 to 35 bits keeps two words and clears bits 35 to 63. Shrinking from 64 to
    // 32 clears nothing, as the dropped bits went with their word.
    if (bits < old && bits < words * 32)
        clearBitRange(derefObject(self) + kBitArrayBitsOffset, bits, words * 32 - 1);
}

// The object starts with no elements and gets its size from the BitCount message, so the clamping
// there applies to new arrays too.
ObjRef bitArrayNewWithBits(SelectorValue, ClassId classId, int32_t count) {
    NewObject array(newObject(classId, 0));
    if (!array) return kNullObject;
    send(sel::BitArray::BitCount, array.get(), &count, false);
    return array.take();
}

ObjRef bitArrayNew(SelectorValue, ClassId classId) {
    return sendClass(sel::BitArray::NewWithBits, classId, 32);
}

}  // namespace

void registerClass_BitArray(ClassBuilder& b) {
    b.method(sel::Object::New, &bitArrayNew)
        .method(sel::BitArray::ClearAll, &bitArrayClearAll)
        .method(sel::BitArray::ClearRange, &bitArrayClearRange)
        .method(sel::BitArray::BitCount, &bitArrayBitCount)
        .method(sel::BitArray::NewWithBits, &bitArrayNewWithBits)
        .method(sel::BitArray::SetAll, &bitArraySetAll)
        .method(sel::BitArray::SetRange, &bitArraySetRange)
        .method(sel::BitArray::AnySet, &bitArrayAnySet)
        .method(sel::BitArray::TestRange, &bitArrayTestRange);
}
