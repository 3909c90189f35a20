/*
 * Keeps a text in the object's own data as a length and its bytes, with the rest of the storage
 * zeroed, and creates, replaces, reads and orders such strings. Incoming text is first copied to a
 * private buffer, then the storage is sized, and only then is the text written, because sizing may
 * move the data the text came from. C strings are measured and checked against the largest block
 * size before they enter that path. Comparison reads the stored lengths, so it does not depend on
 * terminators.
 */
#include "runtime/containers/mstring.h"

#include "runtime/core/atom.h"
#include "runtime/core/invariants.h"

#include <array>
#include <cstdint>
#include <memory>

namespace {

// A private copy of a text that may lie in object data, which moves on any allocation.
class TextCopy {
public:
    // Texts of up to 256 bytes stay in the object and longer ones go to the heap. No terminator is
    // added, so the caller must keep n. An empty or null text leaves fText at the empty literal.
    TextCopy(const char* text, int32_t n) {
        if (n <= 0 || text == nullptr) return;
        char* target = fSmall;
        if (n > static_cast<int32_t>(sizeof fSmall)) {
            fLarge.reset(new char[static_cast<size_t>(n)]);
            target = fLarge.get();
        }
        std::memcpy(target, text, static_cast<size_t>(n));
        fText = target;
    }
    const char* text() const { return fText; }

private:
    char fSmall[256];
    std::unique_ptr<char[]> fLarge;
    // Points into fSmall or fLarge once a text is copied, so it is valid only as long as this
    // object.
    const char* fText = "";
};

int32_t storageBytes(ObjRef string) { return dataSizeOf(string) - static_cast<int32_t>(kMStringTextOffset); }

// Writes length and text into a string whose storage already holds n + 1 bytes; zero-fills the
// rest of the storage.
void storeText(ObjRef string, const char* text, int32_t n) {
    uint8_t* data = derefObject(string);
    int32_t room = dataSizeOf(string) - static_cast<int32_t>(kMStringTextOffset);
    writeAt<int32_t>(data + kMStringLengthOffset, n);
    if (n > 0) std::memcpy(data + kMStringTextOffset, text, static_cast<size_t>(n));
    // Clears at least one byte, since room is at least n + 1, and that byte is the terminator.
    // With room for 8 and n = 5, bytes 5 to 7 become zero, so nothing of a longer earlier text
    // remains.
    std::memset(data + kMStringTextOffset + n, 0, static_cast<size_t>(room - n));
}

}  // namespace

// ---- MString ----

void setMStringText(ObjRef string, const char* text, int32_t n) {
    if (n < 0) {
        raiseError(kErrParameter, 0);
        return;
    }
    // Must come before the resize: the text may be this string's own, and resizing can move or cut
    // it.
    TextCopy copy(text, n);
    int64_t elements = mstringElementsFor(n);
    setElementCount(string, static_cast<int32_t>(elements));
    if (elementCount(string) != elements) return;  // the resize failed without a frame
    storeText(string, copy.text(), n);
}

ObjRef newMStringWithText(ClassId id, const char* text, int32_t n) {
    if (n < 0) {
        raiseError(kErrParameter, 0);
        return kNullObject;
    }
    TextCopy copy(text, n);
    // The copy above is made first because this allocation may move the object the text lies in.
    ObjRef string = newObject(id, static_cast<int32_t>(mstringElementsFor(n)));
    if (string == kNullObject) return kNullObject;
    storeText(string, copy.text(), n);
    return string;
}

int32_t compareTexts(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
    int32_t shorter = lengthA < lengthB ? lengthA : lengthB;
    // Runs one step past the shorter text, where the ended one counts as 0: "ab" against "abc"
    // compares 0 with 99 and answers -1. Bytes are signed, so 0xE9 counts as -23 and orders before
    // "A" and even before the end of a text. Sorted containers rely on this order staying the
    // same.
    for (int32_t i = 0; i <= shorter; ++i) {
        auto ca = static_cast<int8_t>(i < lengthA ? a[i] : 0);
        auto cb = static_cast<int8_t>(i < lengthB ? b[i] : 0);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Reached when no byte differed, as when the longer text goes on with a zero byte; then the
    // length decides.
    return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
}

bool mstringLengthIsValid(ObjRef string) {
    int32_t length = mstringLength(string);
    // Strictly less, so that a byte for the terminator remains after the text.
    return length >= 0 && length < storageBytes(string);
}

// The buffer must hold 256 bytes. It is emptied first, so an object that is not an Atom yields an
// empty text.
void copyObjectText(ObjRef object, char* buffer) {
    buffer[0] = '\0';
    if (!isKindOf(object, cls::Atom)) return;
    send(sel::Atom::GetCString, object, buffer, 256);
}

namespace {

ObjRef mstringNewFromCString(SelectorValue, ClassId classId, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    // Tested while the length is still a size_t, before it is narrowed to 32 bits. A null pointer
    // counts as an empty text.
    if (n > static_cast<size_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    return newMStringWithText(classId, text, static_cast<int32_t>(n));
}

ObjRef mstringNew(SelectorValue, ClassId classId) {
    // Sent to the class, so a subclass with its own NewFromCString also uses it for New.
    return sendClass(sel::Atom::NewFromCString, classId, "");
}

void mstringGetCString(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    int32_t n = mstringLength(self);
    // The capacity includes the terminator, so a longer text is cut: "hello" into 4 bytes gives
    // "hel".
    if (n > capacity - 1) n = capacity - 1;
    if (n > 0) std::memcpy(buffer, derefObject(self) + kMStringTextOffset, static_cast<size_t>(n));
    buffer[n] = '\0';
}

// Whether a class is MString or below it, answered from a table made on first use: names are
// compared on every step of a bucket search.
bool isStringClass(ClassId id) {
    // Filled once, on the first call, and not updated afterwards, so classes must be declared
    // before any string is compared with another object.
    static const auto table = [] {
        std::array<bool, kClassCount> t{};
        for (int32_t n = 0; n < kClassCount; ++n)
            t[n] = isDeclaredClass(ClassId{n}) && isSubclassOf(ClassId{n}, cls::MString);
        return t;
    }();
    return table[id.value()];
}

}  // namespace

int32_t mstringCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (self == other) return 0;
    // The null test must come first, as classOf needs an object. Anything that is not a string is
    // ordered by handle, which still gives dictionaries with mixed keys an order.
    if (other == kNullObject || !isStringClass(classOf(other))) return handleOrder(self, other);
    // Both addresses are used without a lock, which holds only because nothing allocates before
    // the comparison is done.
    const uint8_t* a = derefObject(self);
    const uint8_t* b = derefObject(other);
    return compareTexts(reinterpret_cast<const char*>(a + kMStringTextOffset),
                        readAt<int32_t>(a + kMStringLengthOffset),
                        reinterpret_cast<const char*>(b + kMStringTextOffset),
                        readAt<int32_t>(b + kMStringLengthOffset));
}

namespace {

int32_t mstringTextLength(SelectorValue, ObjRef self) { return mstringLength(self); }

// A text that is too long is refused before the string is touched, so the old text stays.
void mstringSetCString(SelectorValue, ObjRef self, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return;
    }
    setMStringText(self, text, static_cast<int32_t>(n));
}

}  // namespace

void registerClass_MString(ClassBuilder& b) {
    registerInvariantCheck(cls::MString, &mstringLengthIsValid);
    b.method(sel::Object::New, &mstringNew)
        .method(sel::Atom::NewFromCString, &mstringNewFromCString)
        .method(sel::Atom::GetCString, &mstringGetCString)
        .method(sel::Object::Compare, &mstringCompare)
        .method(sel::MString::TextLength, &mstringTextLength)
        .method(sel::MString::SetCString, &mstringSetCString);
}
