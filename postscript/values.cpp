/*
 * Implements the integer, literal name, point, rectangle, string and array objects of the
 * interpreter, and ties their functions to selectors in the registration functions at the end. A
 * request for an integer looks in a process-wide table first and makes an object when the value
 * has none; freeing the integer takes its entry out, so the table does not keep it alive. String
 * and array storage shares one byte counter: creation adds the storage size, a resize subtracts
 * the old size and adds the new, and freeing subtracts the rest. That balance holds as long as
 * size changes pass through the functions here. Points and rectangles are packed records copied in
 * and out whole.
 */
#include "postscript/values.h"

#include "runtime/containers/array.h"
#include "runtime/containers/dict.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/textutil.h"
#include "runtime/core/nullobject.h"
#include "postscript/selectors.h"

#include <array>
#include <cstdio>
#include <type_traits>
#include <vector>

namespace {

// Copies text into buffer (capacity bytes), cut to fit, zero-terminated.
void putText(char* buffer, int32_t capacity, const char* text) {
    // With a capacity of zero there is no room even for the terminator. Otherwise snprintf cuts
    // the text to fit: capacity 4 turns "12345" into "123".
    if (buffer == nullptr || capacity <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(capacity), "%s", text);
}

// ---- XInteger ----

// The integers beyond the direct range: value -> object, open addressing with linear probing in a
// table of a power-of-two size, kept between an eighth and a half full. A program that stores
// large values (a loop counter put into a dictionary) makes and frees one such integer a step, so
// finding, adding and removing each cost one probe sequence.
class LargeIntegers {
public:
    ObjRef find(int32_t value) const {
        // An empty table has no slot to probe, and mask() would wrap to all ones.
        if (fSlots.empty()) return kNullObject;
        // The loop needs no end test: the table is at most half full, so a probe sequence meets a
        // free slot.
        for (size_t i = home(value);; i = next(i)) {
            const Entry& entry = fSlots[i];
            if (entry.object == kNullObject) return kNullObject;
            if (entry.value == value) return entry.object;
        }
    }

    // The value must not be in the table.
    void add(int32_t value, ObjRef object) {
        // The test counts the entry about to be added. With 64 slots the 33rd entry gives 66 > 64,
        // so the table doubles to 128 before the entry is placed; the first entry of all creates
        // the 64 slots.
        if ((fCount + 1) * 2 > fSlots.size()) rehash(fSlots.empty() ? kSmallest : fSlots.size() * 2);
        place(Entry{value, object});
        ++fCount;
    }

    // Removes the value's entry when it holds the object.
    void remove(int32_t value, ObjRef object) {
        if (fSlots.empty()) return;
        size_t i = home(value);
        for (;; i = next(i)) {
            if (fSlots[i].object == kNullObject) return;
            if (fSlots[i].value == value) break;
        }
        if (fSlots[i].object != object) return;
        // Entries after the hole that could sit in it move back, so no probe sequence breaks.
        for (size_t j = next(i);; j = next(j)) {
            if (fSlots[j].object == kNullObject) break;
            const size_t want = home(fSlots[j].value);
            // The entry at j may fill the hole at i when its home lies at least as far behind j as
            // the hole does, measured around the end of the table. With the hole at 5 and j at 7,
            // an entry with home 4 (distance 3 against 2) moves, while one with home 6 stays,
            // because a probe starting at 6 does not pass 5.
            if (((j - want) & mask()) >= ((j - i) & mask())) {
                fSlots[i] = fSlots[j];
                // The slot just emptied is the new hole, and the scan goes on from there until a
                // free slot ends the run.
                i = j;
            }
        }
        fSlots[i] = Entry{};
        --fCount;
        // With 128 slots the table halves once 15 entries are left (120 < 128). They then fill
        // less than a quarter of 64 slots, so the next add does not double it again at once.
        if (fSlots.size() > kSmallest && fCount * 8 < fSlots.size()) rehash(fSlots.size() / 2);
    }

private:
    struct Entry {
        int32_t value = 0;
        ObjRef object{};  // null: the slot is free
    };
    static constexpr size_t kSmallest = 64;

    size_t mask() const { return fSlots.size() - 1; }
    // The unsigned arithmetic lets negative values wrap in a defined way. The multiplier is odd,
    // so a run of consecutive values no longer than the table gets different home slots.
    size_t home(int32_t value) const {
        return (static_cast<uint32_t>(value) * 2654435761u) & static_cast<uint32_t>(mask());
    }
    size_t next(size_t i) const { return (i + 1) & mask(); }
    // Neither counts the entry nor looks for a duplicate, which lets rehash reuse it without
    // touching fCount.
    void place(Entry entry) {
        size_t i = home(entry.value);
        while (fSlots[i].object != kNullObject) i = next(i);
        fSlots[i] = entry;
    }
    // The size must be a power of two, because mask() relies on it, and larger than the number of
    // entries, or place() would find no free slot. Entries are placed anew because their home
    // depends on the mask.
    void rehash(size_t size) {
        std::vector<Entry> old(size);
        old.swap(fSlots);
        for (const Entry& entry : old)
            if (entry.object != kNullObject) place(entry);
    }

    // Empty until the first add; afterwards it holds at least kSmallest slots.
    std::vector<Entry> fSlots;
    size_t fCount = 0;
};

// Process-wide, with the object memory. Value -> integer object, not counted: an integer leaves
// it when it is freed. The small values programs use most (indices, character codes, constants)
// are found by index; the rest in a hash table.
struct IntegerTable {
    // The direct range runs from -1024 to 3071, both included.
    static constexpr int32_t kFirstDirect = -1024;
    static constexpr int32_t kDirectCount = 4096;
    LargeIntegers others;
    std::array<ObjRef, kDirectCount> direct{};
};
IntegerTable gIntegerTable;

// The direct entry of a small value, else null.
ObjRef* directInteger(int32_t value) {
    // Computed in 64 bits, since 2147483647 + 1024 would overflow 32. The value 3071 gives index
    // 4095, the last entry; 3072 gives 4096 and goes to the hash table.
    const int64_t index = int64_t{value} - IntegerTable::kFirstDirect;
    if (index < 0 || index >= IntegerTable::kDirectCount) return nullptr;
    return &gIntegerTable.direct[static_cast<size_t>(index)];
}

// An object that already exists is answered whatever class was asked for, and no reference is
// added for the caller.
ObjRef xintegerNewWithValue(SelectorValue, ClassId classId, int32_t value) {
    ObjRef found = findXInteger(value);
    if (found != kNullObject) return found;
    NewObject integer(newObject(classId, 0));
    if (!integer) return kNullObject;
    writeField<int32_t>(integer.get(), kXIntegerValueOffset, value);
    // The entry is made under the value just written to the object, because xintegerFree reads
    // that field to find the entry again. The lookup at the top has shown the value to be absent,
    // as add requires.
    if (ObjRef* direct = directInteger(value)) *direct = integer.get();
    else gIntegerTable.others.add(value, integer.get());
    return integer.take();
}

// New gives the integer 0 by way of NewWithValue, so it too answers the shared object if there is
// one.
ObjRef xintegerNew(SelectorValue, ClassId classId) {
    return sendClass(sel::XInteger::NewWithValue, classId, 0);
}

// Only the table's own object leaves the table (a copy of an integer is not in it).
void leaveIntegerTable(ObjRef integer, int32_t value) {
    if (ObjRef* direct = directInteger(value)) {
        if (*direct == integer) *direct = kNullObject;
    } else {
        gIntegerTable.others.remove(value, integer);
    }
}

// The entry must go before the inherited Free: the value is read from the live object, and a later
// lookup must not answer a freed one.
void xintegerFree(SelectorValue, ObjRef self) {
    leaveIntegerTable(self, xIntegerValue(self));
    sendInherited(cls::XInteger, sel::Object::Free, self);
}

int32_t xintegerIntegerValue(SelectorValue, ObjRef self) { return xIntegerValue(self); }

// Saturates through integerToFixed: 32767 is the largest integer kept exactly, and 32768 already
// gives the largest Fixed.
Fixed xintegerFixedValue(SelectorValue, ObjRef self) { return integerToFixed(xIntegerValue(self)); }

double xintegerDoubleValue(SelectorValue, ObjRef self) { return xIntegerValue(self); }

// -v wraps in 32 bits: the negation of -2147483648 is itself.
int32_t wrappedNegation(int32_t v) { return static_cast<int32_t>(0u - static_cast<uint32_t>(v)); }

// A value of zero or more is its own result. For -2147483648 the negation wraps to the same value,
// so the result is still negative.
ObjRef xintegerAbs(SelectorValue, ObjRef self) {
    int32_t v = xIntegerValue(self);
    return v >= 0 ? self : newXInteger(wrappedNegation(v));
}

ObjRef xintegerNegate(SelectorValue, ObjRef self) { return newXInteger(wrappedNegation(xIntegerValue(self))); }

// Serves ceiling, floor, round and truncate, which leave an integer as it is. The same object
// comes back with no reference added.
ObjRef xintegerItself(SelectorValue, ObjRef self) { return self; }

void xintegerPrintString(SelectorValue, ObjRef self, int32_t, char* buffer, int32_t capacity) {
    // The longest text, "-2147483648", takes 11 characters and the terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(xIntegerValue(self)));
    putText(buffer, capacity, text);
}

// ---- XLiteral ----

ObjRef xliteralNewWithName(SelectorValue, ClassId classId, ObjRef name) {
    ObjRef literal = newObject(classId, 0);
    if (literal == kNullObject) return kNullObject;
    // The literal owns one count on its name, given back in xliteralFree.
    writeField<ObjRef>(literal, kXLiteralNameOffset, retain(name));
    return literal;
}

// The name stays owned by the literal; a caller that keeps it longer must retain it.
ObjRef xliteralGetName(SelectorValue, ObjRef self) { return readField<ObjRef>(self, kXLiteralNameOffset); }

// Two literals of one name are equal: the same text is one interned name.
int32_t xliteralCompare(SelectorValue, ObjRef self, ObjRef other) {
    // Against an object that is not a literal the order comes from the two objects' own handles,
    // not from the name.
    if (!isMemberOf(other, cls::XLiteral)) return handleOrder(self, other);
    return handleOrder(readField<ObjRef>(self, kXLiteralNameOffset), readField<ObjRef>(other, kXLiteralNameOffset));
}

ObjRef xliteralCopy(SelectorValue, ObjRef self) {
    ObjRef copy = sendInherited(cls::XLiteral, sel::Object::Copy, self);
    // The copied field names the same object as the original's. Without a count of its own,
    // freeing both literals would release the name twice for one retain.
    if (copy != kNullObject) retain(readField<ObjRef>(copy, kXLiteralNameOffset));
    return copy;
}

void xliteralFree(SelectorValue, ObjRef self) {
    ObjRef name = readField<ObjRef>(self, kXLiteralNameOffset);
    // The field is cleared before the release, so code run by the release cannot reach the name
    // through this literal.
    writeField<ObjRef>(self, kXLiteralNameOffset, kNullObject);
    release(name);
    sendInherited(cls::XLiteral, sel::Object::Free, self);
}

// "/" and the name's text, cut to 254 characters.
void xliteralPrintString(SelectorValue, ObjRef self, int32_t, char* buffer, int32_t capacity) {
    char text[1 + 256];
    text[0] = '/';
    copyObjectText(readField<ObjRef>(self, kXLiteralNameOffset), text + 1);
    text[255] = '\0';
    putText(buffer, capacity, text);
}

// ---- TrellPoint and TrellRect ----

// The value (a FixedPoint or a FixedRect) is stored at offset, packed.
template <typename T, uint32_t kOffset>
void trellGetValue(SelectorValue, ObjRef self, T* value) {
    // Copying bytes avoids any demand on the alignment of the field inside the object.
    std::memcpy(value, derefObject(self) + kOffset, sizeof(T));
}

template <typename T, uint32_t kOffset>
void trellSetValue(SelectorValue, ObjRef self, const T* value) {
    std::memcpy(derefObject(self) + kOffset, value, sizeof(T));
}

// The value is copied before the object is made.
template <typename T, uint32_t kOffset>
ObjRef trellNewWithValue(SelectorValue, ClassId classId, const T* given) {
    // The local copy means the final store does not depend on given still being valid after
    // newObject has run.
    T value;
    std::memcpy(&value, given, sizeof value);
    ObjRef object = newObject(classId, 0);
    if (object == kNullObject) return kNullObject;
    std::memcpy(derefObject(object) + kOffset, &value, sizeof value);
    return object;
}

// ---- PSString ----

// Process-wide, with the object memory: bytes held by the interpreter's string and array storage
// now alive.
int64_t gStorageBytes = 0;

// Measures the allocated elements at 4 bytes each, not the characters or entries in use: storage
// of 3 elements counts 12 bytes. The fixed part of the object is left out.
int64_t storageBytesOf(ObjRef storage) { return int64_t{elementCount(storage)} * 4; }

// Passes its argument through, so a creation function can return it directly; a failed creation
// adds nothing.
ObjRef counted(ObjRef storage) {
    if (storage != kNullObject) gStorageBytes += storageBytesOf(storage);
    return storage;
}

// The size must be read before the inherited Free, while the object still has its element count.
void storageFree(ClassId owner, ObjRef self) {
    gStorageBytes -= storageBytesOf(self);
    sendInherited(owner, sel::Object::Free, self);
}

void psStringFree(SelectorValue, ObjRef self) { storageFree(cls::PSString, self); }
void psArrayFree(SelectorValue, ObjRef self) { storageFree(cls::PSArray, self); }

// True means the caller must leave at once: raiseError can come back when no error frame is
// installed. A length of zero is accepted.
bool refuseNegativeLength(int32_t n) {
    if (n >= 0) return false;
    raiseError(kErrNegativeLength, 0);
    return true;
}

// With a count of 5 the indices 0 to 4 pass; with a count of 0 none does. Callers return after a
// false answer, since raiseError may come back.
bool checkIndex(int32_t index, int32_t count) {
    if (index >= 0 && index < count) return true;
    raiseError(kErrRange, 0);
    return false;
}

// The pointer holds until the object's data moves, so take it again after a resize.
uint8_t* textOf(ObjRef string) { return derefObject(string) + kMStringTextOffset; }

ObjRef psStringNewFromText(SelectorValue, ClassId classId, const char* text, int32_t n) {
    if (refuseNegativeLength(n)) return kNullObject;
    return counted(newMStringWithText(classId, text, n));
}

// A string of n characters, all c.
ObjRef newFilledString(ClassId classId, int32_t n, uint8_t c) {
    if (refuseNegativeLength(n)) return kNullObject;
    ObjRef string = newObject(classId, static_cast<int32_t>(mstringElementsFor(n)));
    if (string == kNullObject) return kNullObject;
    // The storage is made of whole 4-byte elements, so the exact number of characters has to be
    // kept in its own field.
    writeField<int32_t>(string, kMStringLengthOffset, n);
    fillBytes(textOf(string), c, n);
    return counted(string);
}

ObjRef psStringNewWithCount(SelectorValue, ClassId classId, int32_t n) { return newFilledString(classId, n, 0); }

// Receives a count and no bytes: the result is n spaces, where NewWithCount gives n zero
// characters.
ObjRef psStringNewFromBytes(SelectorValue, ClassId classId, int32_t n) {
    return newFilledString(classId, n, ' ');
}

void psStringSetText(SelectorValue, ObjRef self, const char* text, int32_t n) {
    if (refuseNegativeLength(n)) return;
    // The old size leaves the counter before the text changes and the new size enters after it. If
    // the size stays the same, the two steps cancel out.
    gStorageBytes -= storageBytesOf(self);
    setMStringText(self, text, n);
    gStorageBytes += storageBytesOf(self);
}

// The 0 answered for a refused index looks like a stored zero character; the raised error is what
// tells them apart.
int32_t psStringCharAt(SelectorValue, ObjRef self, int32_t index) {
    if (!checkIndex(index, mstringLength(self))) return 0;
    return textOf(self)[index];
}

void psStringPutChar(SelectorValue, ObjRef self, int32_t index, int32_t c) {
    if (!checkIndex(index, mstringLength(self))) return;
    // The low 8 bits are kept: 300 is stored as 44.
    textOf(self)[index] = static_cast<uint8_t>(c);
}

// The buffer needs room for n + 1 bytes, because a terminator follows the characters.
void psStringGetInterval(SelectorValue, ObjRef self, char* buffer, int32_t start, int32_t n) {
    if (!intervalFits(start, n, mstringLength(self))) {
        raiseError(kErrRange, 0);
        return;
    }
    std::memcpy(buffer, textOf(self) + start, static_cast<size_t>(n));
    buffer[n] = '\0';
}

// Writing past the end grows the text; characters between the old end and start read 0.
void psStringPutInterval(SelectorValue, ObjRef self, const char* data, int32_t start, int32_t n) {
    // The limit is the largest length a string may reach, not its present length, so writing past
    // the present end is allowed. It also keeps start + n within 65535, so the sum below cannot
    // overflow.
    if (!intervalFits(start, n, kPSStringMaxLength)) {
        raiseError(kErrRange, 0);
        return;
    }
    int32_t length = mstringLength(self);
    int32_t end = start + n;
    if (end > length) {
        // data may lie in object data, which the resize can move.
        std::vector<char> copy(data, data + n);
        int32_t elements = static_cast<int32_t>(mstringElementsFor(end));
        gStorageBytes -= storageBytesOf(self);
        setElementCount(self, elements);
        gStorageBytes += storageBytesOf(self);
        if (elementCount(self) != elements) return;  // the resize failed without a frame
        uint8_t* text = textOf(self);
        int32_t room = elements * 4;
        // Clears from the old end to the end of the last element, so that no leftover bytes show.
        // With length 3 and two characters written at 6, positions 3 to 5 read 0 and the length
        // becomes 8.
        std::memset(text + length, 0, static_cast<size_t>(room - length));
        writeField<int32_t>(self, kMStringLengthOffset, end);
        moveBytes(copy.data(), textOf(self) + start, n);
        return;
    }
    // The interval lies inside the present text: nothing is resized, so data can be used where it
    // is and the length stays.
    moveBytes(data, textOf(self) + start, n);
}

// Answers the id of an integer object, not the character itself. Codes 0 to 255 lie in the table's
// direct range, so an existing object is found by index.
int32_t psStringGetAt(SelectorValue, ObjRef self, int32_t index) {
    if (!checkIndex(index, mstringLength(self))) return 0;
    return newXInteger(textOf(self)[index]).id();
}

void psStringPutAt(SelectorValue, ObjRef self, int32_t index, int32_t word) {
    if (!checkIndex(index, mstringLength(self))) return;
    const ObjRef value{word};
    // The word is an object id, and the object need not be a number. One that has no IntegerValue
    // method is refused here, before the message is sent.
    if (!implementsSelector(value, cls::Atom, sel::Atom::IntegerValue.value)) {
        raiseError(kErrTypeCheck, 0);
        return;
    }
    int32_t c = send(sel::Atom::IntegerValue, value);
    textOf(self)[index] = static_cast<uint8_t>(c);
}

int32_t psStringLength(SelectorValue, ObjRef self) { return mstringLength(self); }

// ---- PSArray ----

ObjRef psArrayNewArray(SelectorValue, ClassId classId, int32_t n) {
    // The length is checked before the message, so NewWithCount does not receive a negative count
    // from here.
    if (refuseNegativeLength(n)) return kNullObject;
    return counted(sendClass(sel::Object::NewWithCount, classId, n));
}

// Answers an element's id without retaining it. The result 0 stands for a stored null reference
// and for a refused index alike.
int32_t psArrayGetAt(SelectorValue, ObjRef self, int32_t index) {
    if (!checkIndex(index, arrayCount(self))) return 0;
    ObjRef element = kNullObject;
    getObjectRef(self, index, &element);
    return element.id();
}

// The value is an object id; putObjectRef retains the new object and releases the one it replaces.
void psArrayPutAt(SelectorValue, ObjRef self, int32_t index, int32_t value) {
    if (!checkIndex(index, arrayCount(self))) return;
    putObjectRef(self, index, ObjRef{value});
}

void psArrayAppend(SelectorValue, ObjRef self, ObjRef value) {
    // The append may enlarge the storage, so the size is taken out and added again around it; a
    // failed growth leaves the counter as it was.
    gStorageBytes -= storageBytesOf(self);
    appendObjectRef(self, value);
    gStorageBytes += storageBytesOf(self);
}

// An empty array answers 0, the same as an array of one element, so a caller that must tell them
// apart has to ask for the length.
int32_t psArrayLastIndex(SelectorValue, ObjRef self) {
    int32_t count = arrayCount(self);
    return count > 0 ? count - 1 : 0;
}

int32_t psArrayLength(SelectorValue, ObjRef self) { return arrayCount(self); }

// Stores at the index without moving later elements. An index past the end first grows the array:
// index 5 in an array of 3 makes the count 6.
void psArrayInsertValueAt(SelectorValue, ObjRef self, int32_t index, int32_t value) {
    if (index < 0) {
        raiseError(kErrRange, 0);
        return;
    }
    gStorageBytes -= storageBytesOf(self);
    ensureArrayIndex(self, index);
    gStorageBytes += storageBytesOf(self);
    if (arrayCount(self) <= index) return;  // the growth failed without a frame
    putObjectRef(self, index, ObjRef{value});
}

void psArrayForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t) {
    // The count is read again at each step, so a callback may lengthen or shorten the array during
    // the walk.
    for (int32_t i = 0; i < arrayCount(self); ++i) {
        ObjRef element = kNullObject;
        getObjectRef(self, i, &element);
        callback(i, element.id(), data, self);
    }
}

}  // namespace

// The answer is not retained and is null when no object has the value; nothing is made here.
ObjRef findXInteger(int32_t value) {
    if (const ObjRef* direct = directInteger(value)) return *direct;
    return gIntegerTable.others.find(value);
}

bool reuseSoleXInteger(ObjRef integer, int32_t value) {
    // The null test comes first because the others read the object's record. The count word is
    // compared as a whole, so a handle whose word holds more than a plain count of 1 is refused.
    if (integer == kNullObject || handleRecord(integer)->countWord != 1 || classOf(integer) != cls::XInteger)
        return false;
    const int32_t old = xIntegerValue(integer);
    if (old == value) return true;
    // Another object already stands for the value. Going on would give one value two objects and
    // break what add requires.
    if (findXInteger(value) != kNullObject) return false;
    // The old entry must go while its value is known, before the field changes. When a sole 5000
    // becomes 5001, the entry for 5000 is removed, the field is rewritten, and the same object is
    // entered under 5001.
    leaveIntegerTable(integer, old);
    writeField<int32_t>(integer, kXIntegerValueOffset, value);
    if (ObjRef* direct = directInteger(value)) *direct = integer;
    else gIntegerTable.others.add(value, integer);
    return true;
}

// An operand stack boxes its carried integers through here: a small value's object is found
// without a message.
ObjRef newXInteger(int32_t value) {
    // Looks in the direct range alone; a larger value, or a small one without an object, goes to
    // NewWithValue, which searches the whole table before making one.
    if (const ObjRef* direct = directInteger(value); direct != nullptr && *direct != kNullObject) return *direct;
    return sendClass(sel::XInteger::NewWithValue, cls::XInteger, value);
}

ObjRef newTrellPoint(const FixedPoint& point) {
    return sendClass(sel::TrellPoint::NewWithPoint, cls::TrellPoint, &point);
}

FixedPoint trellPointValue(ObjRef point) {
    FixedPoint value{};
    send(sel::TrellPoint::GetPoint, point, &value);
    return value;
}

ObjRef newTrellRect(const FixedRect& rect) {
    return sendClass(sel::TrellRect::NewWithRect, cls::TrellRect, &rect);
}

FixedRect trellRectValue(ObjRef rect) {
    FixedRect value{};
    send(sel::TrellRect::GetRect, rect, &value);
    return value;
}

// The integer table is a static object and needs no setup, so the null object is what gets made
// here. The first test makes a repeated call harmless.
void initXIntegerClass(SelectorValue, ClassId) {
    if (nullObject() == kNullObject) {
        ObjRef null = newObject(cls::Object, 0);
        if (null == kNullObject) return;
        handleRecord(null)->countWord = kUncounted;  // lives for the whole run
        setNullObject(null);
    }
}

void registerClass_XInteger(ClassBuilder& b) {
    b.method(sel::Object::New, &xintegerNew)
        .method(sel::Object::Free, &xintegerFree)
        .method(sel::Object::PrintString, &xintegerPrintString)
        .method(sel::Atom::IntegerValue, &xintegerIntegerValue)
        .method(sel::XNumber::FixedValue, &xintegerFixedValue)
        .method(sel::XNumber::DoubleValue, &xintegerDoubleValue)
        .method(sel::XNumber::Abs, &xintegerAbs)
        .method(sel::XNumber::Negate, &xintegerNegate)
        .method(sel::XNumber::Ceiling, &xintegerItself)
        .method(sel::XNumber::Floor, &xintegerItself)
        .method(sel::XNumber::Round, &xintegerItself)
        .method(sel::XNumber::Truncate, &xintegerItself)
        .method(sel::XInteger::NewWithValue, &xintegerNewWithValue);
}

void registerClass_XLiteral(ClassBuilder& b) {
    b.method(sel::Object::Copy, &xliteralCopy)
        .method(sel::Object::Free, &xliteralFree)
        .method(sel::Object::PrintString, &xliteralPrintString)
        .method(sel::Object::Compare, &xliteralCompare)
        .method(sel::XLiteral::NewWithName, &xliteralNewWithName)
        .method(sel::XLiteral::GetName, &xliteralGetName);
}

// The offset is a template argument, so points and rectangles share the same three functions,
// differing in record type and place.
void registerClass_TrellPoint(ClassBuilder& b) {
    b.method(sel::TrellPoint::GetPoint, &trellGetValue<FixedPoint, kTrellPointOffset>)
        .method(sel::TrellPoint::NewWithPoint, &trellNewWithValue<FixedPoint, kTrellPointOffset>)
        .method(sel::TrellPoint::SetPoint, &trellSetValue<FixedPoint, kTrellPointOffset>);
}

void registerClass_TrellRect(ClassBuilder& b) {
    b.method(sel::TrellRect::GetRect, &trellGetValue<FixedRect, kTrellRectOffset>)
        .method(sel::TrellRect::NewWithRect, &trellNewWithValue<FixedRect, kTrellRectOffset>)
        .method(sel::TrellRect::SetRect, &trellSetValue<FixedRect, kTrellRectOffset>);
}

// Covers the element storage of strings and arrays made through counted(), at 4 bytes an element.
int64_t interpreterStorageBytes() { return gStorageBytes; }

void registerClass_PSString(ClassBuilder& b) {
    b.method(sel::Object::Free, &psStringFree)
        .method(sel::Object::NewWithCount, &psStringNewWithCount)
        .method(sel::Object::Length, &psStringLength)
        .method(sel::Atom::NewFromText, &psStringNewFromText)
        .method(sel::Atom::NewFromBytes, &psStringNewFromBytes)
        .method(sel::Atom::CharAt, &psStringCharAt)
        .method(sel::Atom::PutChar, &psStringPutChar)
        .method(sel::Atom::GetInterval, &psStringGetInterval)
        .method(sel::Atom::PutInterval, &psStringPutInterval)
        .method(sel::Atom::GetAt, &psStringGetAt)
        .method(sel::Atom::PutAt, &psStringPutAt)
        .method(sel::PSString::SetText, &psStringSetText);
}

void registerClass_PSArray(ClassBuilder& b) {
    b.method(sel::Object::Free, &psArrayFree)
        .method(sel::Object::Length, &psArrayLength)
        .method(sel::Object::ForAll, &psArrayForAll)
        .method(sel::Atom::NewArray, &psArrayNewArray)
        .method(sel::Atom::GetAt, &psArrayGetAt)
        .method(sel::Atom::PutAt, &psArrayPutAt)
        .method(sel::Atom::Append, &psArrayAppend)
        .method(sel::Atom::LastIndex, &psArrayLastIndex)
        .method(sel::Sortable::InsertValueAt, &psArrayInsertValueAt);
}
