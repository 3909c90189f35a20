#include "runtime/containers/mstring.h"

#include "runtime/containers/array.h"
#include "runtime/core/atom.h"
#include "runtime/core/invariants.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>

namespace {

// Runs the implementation that owner's parent has for the selector (the inherited operation).
template <typename R, typename... Args>
R sendInherited(ClassId owner, Selector<R(Args...)> sel, ObjRef self, std::type_identity_t<Args>... args) {
    auto fn = reinterpret_cast<typename Selector<R(Args...)>::Function>(
        methodFor(parentClassOf(owner), sel.value));
    return fn(sel.value, self, args...);
}

int32_t handleOrder(ObjRef a, ObjRef b) { return a < b ? -1 : a > b ? 1 : 0; }

// A private copy of a text that may lie in object data, which moves on any allocation.
class TextCopy {
public:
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
    std::memset(data + kMStringTextOffset + n, 0, static_cast<size_t>(room - n));
}

}  // namespace

// ---- MString ----

void setMStringText(ObjRef string, const char* text, int32_t n) {
    if (n < 0) {
        raiseError(kErrParameter, 0);
        return;
    }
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
    ObjRef string = newObject(id, static_cast<int32_t>(mstringElementsFor(n)));
    if (string == kNullObject) return kNullObject;
    storeText(string, copy.text(), n);
    return string;
}

int32_t compareTexts(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
    int32_t shorter = lengthA < lengthB ? lengthA : lengthB;
    for (int32_t i = 0; i <= shorter; ++i) {
        auto ca = static_cast<int8_t>(i < lengthA ? a[i] : 0);
        auto cb = static_cast<int8_t>(i < lengthB ? b[i] : 0);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return lengthA < lengthB ? -1 : lengthA > lengthB ? 1 : 0;
}

bool mstringLengthIsValid(ObjRef string) {
    int32_t length = mstringLength(string);
    return length >= 0 && length < storageBytes(string);
}

void copyObjectText(ObjRef object, char* buffer) {
    buffer[0] = '\0';
    if (!isKindOf(object, cls::Atom)) return;
    send(sel::Atom::GetCString, object, buffer, 256);
}

namespace {

ObjRef mstringNewFromCString(SelectorValue, ObjRef classId, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    return newMStringWithText(classId, text, static_cast<int32_t>(n));
}

ObjRef mstringNew(SelectorValue, ObjRef classId) {
    return sendClass(sel::Atom::NewFromCString, classId, "");
}

void mstringGetCString(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    int32_t n = mstringLength(self);
    if (n > capacity - 1) n = capacity - 1;
    if (n > 0) std::memcpy(buffer, derefObject(self) + kMStringTextOffset, static_cast<size_t>(n));
    buffer[n] = '\0';
}

// Whether a class is MString or below it, answered from a table made on first use: names are
// compared on every step of a bucket search.
bool isStringClass(ClassId id) {
    static const auto table = [] {
        std::array<bool, kClassCount> t{};
        for (ClassId c = 0; c < kClassCount; ++c) t[c] = isDeclaredClass(c) && isSubclassOf(c, cls::MString);
        return t;
    }();
    return table[id];
}

int32_t mstringCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (self == other) return 0;
    if (other == kNullObject || !isStringClass(classOf(other))) return handleOrder(self, other);
    const uint8_t* a = derefObject(self);
    const uint8_t* b = derefObject(other);
    return compareTexts(reinterpret_cast<const char*>(a + kMStringTextOffset),
                        readAt<int32_t>(a + kMStringLengthOffset),
                        reinterpret_cast<const char*>(b + kMStringTextOffset),
                        readAt<int32_t>(b + kMStringLengthOffset));
}

int32_t mstringTextLength(SelectorValue, ObjRef self) { return mstringLength(self); }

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

// ---- Interned names ----

namespace {

ObjRef gBuckets[kNameBucketCount];
ObjRef gPoolTable = kNullObject;
bool gNameCompareMode = false;

// Names compare by text while the pool searches a bucket; cleared on every exit.
class NameCompareMode {
public:
    NameCompareMode() { gNameCompareMode = true; }
    ~NameCompareMode() { gNameCompareMode = false; }
    NameCompareMode(const NameCompareMode&) = delete;
    NameCompareMode& operator=(const NameCompareMode&) = delete;
};

// Frees a name that is not in the pool without searching the pool for it.
void freeOutsidePool(ObjRef name) {
    if (name != kNullObject) sendInherited(cls::NamePool, sel::Object::Free, name);
}

// The candidate of an interning: freed outside the pool unless it was entered.
class Candidate {
public:
    explicit Candidate(ObjRef h) : fHandle(h) {}
    ~Candidate() { freeOutsidePool(fHandle); }
    Candidate(const Candidate&) = delete;
    Candidate& operator=(const Candidate&) = delete;
    ObjRef get() const { return fHandle; }
    ObjRef take() {
        ObjRef h = fHandle;
        fHandle = kNullObject;
        return h;
    }

private:
    ObjRef fHandle;
};

// Searches a bucket (name handles in text order) for a text, comparing as Object::Compare does
// between names in compare mode. Found: index = the name; else index = the insertion point.
bool findInBucket(ObjRef bucket, const char* text, int32_t n, int32_t* index) {
    // Nothing here allocates, so the data pointers stay valid.
    const uint8_t* body = derefObject(bucket);
    const uint8_t* names = body + baseSizeOf(classOfData(body));
    int32_t low = 0;
    int32_t high = bodyCount(body) - 1;
    while (low <= high) {
        int32_t mid = (low + high) >> 1;
        const uint8_t* name = derefObject(readAt<ObjRef>(names + static_cast<size_t>(mid) * 4));
        int32_t c = compareTexts(text, n, reinterpret_cast<const char*>(name + kMStringTextOffset),
                                 readAt<int32_t>(name + kMStringLengthOffset));
        if (c == 0) {
            *index = mid;
            return true;
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    *index = low;
    return false;
}

// A name that exists is found by its text; only a new text makes an object, which enters the
// bucket at its sorted place.
ObjRef namePoolInternMethod(SelectorValue, ObjRef classId, const char* text, int32_t n) {
    if (n < 0 || (text == nullptr && n > 0)) {
        raiseError(kErrParameter, 0);
        return kNullObject;
    }
    ObjRef bucket = gBuckets[nameBucketIndex(text, n)];
    if (bucket == kNullObject) {  // interned before the class was initialised
        initNamePoolClass(0, cls::NamePool);
        bucket = gBuckets[nameBucketIndex(text, n)];
        if (bucket == kNullObject) return kNullObject;
    }
    int32_t index = 0;
    if (findInBucket(bucket, text, n, &index)) return send(sel::Array::ElementAt, bucket, index);
    Candidate candidate(newMStringWithText(classId, text, n));
    if (candidate.get() == kNullObject) return kNullObject;
    send(sel::Array::InsertAt, bucket, index, candidate.get());
    return candidate.take();
}

ObjRef namePoolPoolTable(SelectorValue, ObjRef) { return gPoolTable; }

ObjRef namePoolNewPool(SelectorValue, ObjRef) { return sendClass(sel::Object::New, cls::LODict); }

// The table is kept as given (not counted); the answer is the table that was current before.
ObjRef namePoolSetPoolTable(SelectorValue, ObjRef, ObjRef table) {
    ObjRef previous = gPoolTable;
    gPoolTable = table;
    return previous;
}

int32_t namePoolCompare(SelectorValue selector, ObjRef self, ObjRef other) {
    if (gNameCompareMode) return mstringCompare(selector, self, other);
    return handleOrder(self, other);
}

ObjRef namePoolCanonical(SelectorValue, ObjRef self) {
    if (!mstringLengthIsValid(self)) return self;
    std::string text(reinterpret_cast<const char*>(derefObject(self) + kMStringTextOffset),
                     static_cast<size_t>(mstringLength(self)));
    return namePoolIntern(classOf(self), std::string_view(text));
}

// Leaves the pool when the freed name is the pool's own instance for its text (a copy, or a name
// read from a file before it was made canonical, is not), then frees the body.
void namePoolFree(SelectorValue, ObjRef self) {
    if (mstringLengthIsValid(self)) {
        int32_t bucketIndex = nameBucketIndex(
            reinterpret_cast<const char*>(derefObject(self) + kMStringTextOffset), mstringLength(self));
        ObjRef bucket = gBuckets[bucketIndex];
        if (bucket != kNullObject) {
            NameCompareMode mode;
            int32_t index = 0;
            if (send(sel::Array::FindPosition, bucket, self, &index) &&
                send(sel::Array::ElementAt, bucket, index) == self)
                send(sel::Array::RemoveElements, bucket, index, 1);
        }
    }
    sendInherited(cls::NamePool, sel::Object::Free, self);
}

}  // namespace

int32_t nameBucketIndex(const char* text, int32_t n) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[i])));
    return static_cast<int32_t>(sum % kNameBucketCount);
}

ObjRef nameBucket(int32_t index) {
    return index >= 0 && index < kNameBucketCount ? gBuckets[index] : kNullObject;
}

ObjRef namePoolIntern(ClassId nameClass, std::string_view text) {
    if (text.size() > static_cast<size_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    return sendClass(sel::NamePool::Intern, nameClass, text.data(), static_cast<int32_t>(text.size()));
}

ObjRef namePoolIntern(ClassId nameClass, const char* text) {
    return namePoolIntern(nameClass, std::string_view(text ? text : ""));
}

ObjRef internName(const char* text, ClassId nameClass) { return retain(namePoolIntern(nameClass, text)); }

ObjRef internName(std::string_view text, ClassId nameClass) {
    return retain(namePoolIntern(nameClass, text));
}

void initNamePoolClass(SelectorValue, ClassId) {
    for (ObjRef& bucket : gBuckets) {
        if (bucket == kNullObject) bucket = retain(sendClass(sel::Object::New, cls::ULArray));
    }
}

void registerClass_NamePool(ClassBuilder& b) {
    b.method(sel::Object::Free, &namePoolFree)
        .method(sel::Object::Compare, &namePoolCompare)
        .method(sel::Atom::Canonical, &namePoolCanonical)
        .method(sel::NamePool::Intern, &namePoolInternMethod)
        .method(sel::NamePool::PoolTable, &namePoolPoolTable)
        .method(sel::NamePool::NewPool, &namePoolNewPool)
        .method(sel::NamePool::SetPoolTable, &namePoolSetPoolTable);
}

// ---- Shared views ----

namespace {

// The object's index of view index i; raises 1000 when it does not fit 32 bits.
bool objectIndex(ObjRef view, int32_t i, int32_t* index) {
    int64_t sum = int64_t(sharedStart(view)) + i;
    if (sum < INT32_MIN || sum > INT32_MAX) {
        raiseError(kErrRange, 0);
        return false;
    }
    *index = static_cast<int32_t>(sum);
    return true;
}

ObjRef sharedCopy(SelectorValue, ObjRef self) {
    ObjRef copy = sendInherited(cls::Shared, sel::Object::Copy, self);
    if (copy != kNullObject) retain(sharedObject(copy));
    return copy;
}

void sharedFree(SelectorValue, ObjRef self) {
    ObjRef object = sharedObject(self);
    writeField<ObjRef>(self, kSharedObjectOffset, kNullObject);
    release(object);
    sendInherited(cls::Shared, sel::Object::Free, self);
}

void sharedForAll(SelectorValue, ObjRef self, ForAllFn callback, void* data, int32_t) {
    int32_t length = sharedLength(self);
    for (int32_t i = 0; i < length; ++i) callback(i, send(sel::Atom::GetAt, self, i), data, self);
}

int32_t sharedLengthMethod(SelectorValue, ObjRef self) { return sharedLength(self); }

int32_t sharedGetAt(SelectorValue, ObjRef self, int32_t i) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return 0;
    return send(sel::Atom::GetAt, sharedObject(self), index);
}

int32_t sharedLastIndex(SelectorValue, ObjRef self) { return sharedLength(self) - 1; }

void sharedPutAt(SelectorValue, ObjRef self, int32_t i, int32_t value) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::PutAt, sharedObject(self), index, value);
}

ObjRef sharedSharedObject(SelectorValue, ObjRef self) { return sharedObject(self); }

ObjRef sharedNewShared(SelectorValue, ObjRef classId, ObjRef object, int32_t start, int32_t length) {
    ObjRef view = newObject(classId, 0);
    if (view == kNullObject) return kNullObject;
    writeField<ObjRef>(view, kSharedObjectOffset, retain(object));
    writeField<int32_t>(view, kSharedStartOffset, start);
    writeField<int32_t>(view, kSharedLengthOffset, length);
    return view;
}

ObjRef sharedSubInterval(SelectorValue, ObjRef self, int32_t start, int32_t length) {
    if (!intervalFits(start, length, sharedLength(self))) {
        raiseError(kErrRange, 0);
        return kNullObject;
    }
    ObjRef copy = send(sel::Object::Copy, self);
    if (copy == kNullObject) return kNullObject;
    uint32_t newStart = static_cast<uint32_t>(sharedStart(self)) + static_cast<uint32_t>(start);
    writeField<int32_t>(copy, kSharedStartOffset, static_cast<int32_t>(newStart));
    writeField<int32_t>(copy, kSharedLengthOffset, length);
    return copy;
}

// Each value is held while the view stores it, so a value made by other's GetAt (a string's
// character as an integer object) is freed again after the store, also when the store raises.
void sharedCopyFrom(SelectorValue, ObjRef self, int32_t index, ObjRef other) {
    int32_t n = send(sel::Object::Length, other);
    if (!intervalFits(index, n, sharedLength(self))) {
        raiseError(kErrRange, 0);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        Retained value(send(sel::Atom::GetAt, other, i));
        send(sel::Atom::PutAt, self, index + i, value.get());
    }
}

// ---- SharedString ----

ObjRef sharedStringNewFromText(SelectorValue, ObjRef classId, const char* text, int32_t n) {
    Retained string(sendClass(sel::Atom::NewFromText, cls::PSString, text, n));
    if (!string) return kNullObject;
    return sendClass(sel::Shared::NewShared, classId, string.get(), 0, n);
}

ObjRef sharedStringNewFromCString(SelectorValue, ObjRef classId, const char* text) {
    size_t n = text ? std::strlen(text) : 0;
    if (n > static_cast<size_t>(kLargestBlockSize)) {
        raiseError(kErrOutOfMemory, 0);
        return kNullObject;
    }
    return sendClass(sel::Atom::NewFromText, classId, text, static_cast<int32_t>(n));
}

ObjRef sharedStringNewFromBytes(SelectorValue, ObjRef classId, int32_t n) {
    Retained string(sendClass(sel::Atom::NewFromBytes, cls::PSString, n));
    if (!string) return kNullObject;
    return sendClass(sel::Shared::NewShared, classId, string.get(), 0, n);
}

int32_t sharedStringCharAt(SelectorValue, ObjRef self, int32_t i) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return 0;
    return send(sel::Atom::CharAt, sharedObject(self), index);
}

void sharedStringPutChar(SelectorValue, ObjRef self, int32_t i, int32_t c) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::PutChar, sharedObject(self), index, c);
}

void sharedStringGetInterval(SelectorValue, ObjRef self, char* buffer, int32_t i, int32_t n) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::GetInterval, sharedObject(self), buffer, index, n);
}

void sharedStringPutInterval(SelectorValue, ObjRef self, const char* data, int32_t i, int32_t n) {
    int32_t index = 0;
    if (!objectIndex(self, i, &index)) return;
    send(sel::Atom::PutInterval, sharedObject(self), data, index, n);
}

void sharedStringGetCString(SelectorValue, ObjRef self, char* buffer, int32_t capacity) {
    if (buffer == nullptr || capacity <= 0) return;
    int32_t length = sharedLength(self);
    int32_t count = capacity <= length ? capacity - 1 : length;
    send(sel::Atom::GetInterval, sharedObject(self), buffer, sharedStart(self), count);
}

int32_t sharedStringCompare(SelectorValue, ObjRef self, ObjRef other) {
    if (!isKindOf(other, cls::SharedString)) return handleOrder(self, other);
    char a[1024];
    char b[1024];
    send(sel::Atom::GetCString, self, a, 1024);
    send(sel::Atom::GetCString, other, b, 1024);
    int c = std::strcmp(a, b);  // unsigned bytes
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// ---- SharedArray ----

ObjRef sharedArrayNewArray(SelectorValue, ObjRef classId, int32_t n) {
    Retained array(sendClass(sel::Atom::NewArray, cls::PSArray, n));
    if (!array) return kNullObject;
    return sendClass(sel::Shared::NewShared, classId, array.get(), 0, n);
}

// The view grows by one after the array has taken the value, so a failing append leaves it as
// it was. The new element is the array's last one, which is the view's own last one when the
// view ends where the array ends.
void sharedArrayAppend(SelectorValue, ObjRef self, ObjRef value) {
    send(sel::Atom::Append, sharedObject(self), value);
    writeField<int32_t>(self, kSharedLengthOffset, sharedLength(self) + 1);
}

}  // namespace

bool sharedFieldsAreValid(ObjRef view) {
    int32_t start = sharedStart(view);
    int32_t length = sharedLength(view);
    return start >= 0 && length >= 0 && start <= INT32_MAX - length;
}

bool sharedViewIsValid(ObjRef view) {
    ObjRef object = sharedObject(view);
    if (!isValidHandle(object) || !isKindOf(object, cls::Atom)) return false;
    return intervalFits(sharedStart(view), sharedLength(view), send(sel::Object::Length, object));
}

void registerClass_Shared(ClassBuilder& b) {
    registerInvariantCheck(cls::Shared, &sharedFieldsAreValid);
    b.method(sel::Object::Copy, &sharedCopy)
        .method(sel::Object::Free, &sharedFree)
        .method(sel::Object::ForAll, &sharedForAll)
        .method(sel::Object::Length, &sharedLengthMethod)
        .method(sel::Atom::GetAt, &sharedGetAt)
        .method(sel::Atom::LastIndex, &sharedLastIndex)
        .method(sel::Atom::PutAt, &sharedPutAt)
        .method(sel::Shared::SharedObject, &sharedSharedObject)
        .method(sel::Shared::NewShared, &sharedNewShared)
        .method(sel::Shared::SubInterval, &sharedSubInterval)
        .method(sel::Shared::CopyFrom, &sharedCopyFrom);
}

void registerClass_SharedString(ClassBuilder& b) {
    b.method(sel::Atom::NewFromCString, &sharedStringNewFromCString)
        .method(sel::Atom::NewFromText, &sharedStringNewFromText)
        .method(sel::Atom::NewFromBytes, &sharedStringNewFromBytes)
        .method(sel::Atom::CharAt, &sharedStringCharAt)
        .method(sel::Atom::PutChar, &sharedStringPutChar)
        .method(sel::Atom::GetInterval, &sharedStringGetInterval)
        .method(sel::Atom::PutInterval, &sharedStringPutInterval)
        .method(sel::Atom::GetCString, &sharedStringGetCString)
        .method(sel::Object::Compare, &sharedStringCompare);
}

void registerClass_SharedArray(ClassBuilder& b) {
    b.method(sel::Atom::NewArray, &sharedArrayNewArray).method(sel::Atom::Append, &sharedArrayAppend);
}

// ---- Text utilities ----

namespace {
char gDecimalSeparator = '.';

void replaceEvery(char* text, char from, char to) {
    if (text == nullptr || from == to) return;
    for (char* p = text; *p; ++p)
        if (*p == from) *p = to;
}

bool inSet(const char* set, uint8_t c) {
    return set != nullptr && *set != '\0' && c != 0 && std::strchr(set, c) != nullptr;
}

bool inStripClass(uint8_t c, int32_t mask) {
    if ((mask & kStripControls) && c <= 0x1F) return true;
    if ((mask & kStripSpaces) && c == 0x20) return true;
    if ((mask & kStripDigits) && c >= 0x30 && c <= 0x39) return true;
    if ((mask & kStripPunctuation) && ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                                       (c >= 0x5B && c <= 0x60) || c >= 0x7B))
        return true;
    return false;
}
}  // namespace

char decimalSeparator() { return gDecimalSeparator; }
void setDecimalSeparator(char separator) { gDecimalSeparator = separator; }
void delocalizeDecimalPoint(char* text) { replaceEvery(text, gDecimalSeparator, '.'); }
void localizeDecimalPoint(char* text) { replaceEvery(text, '.', gDecimalSeparator); }

int32_t stripCharacters(char* text, int32_t mask, const char* extra, const char* keep) {
    if (text == nullptr) return 0;
    int32_t out = 0;
    for (int32_t i = 0; text[i] != '\0'; ++i) {
        auto c = static_cast<uint8_t>(text[i]);
        bool drop = inStripClass(c, mask) || inSet(extra, c);
        if (drop && inSet(keep, c)) drop = false;
        if (!drop) text[out++] = static_cast<char>(c);
    }
    text[out] = '\0';
    return out;
}

void stripControlsAndSpaces(char* text) { stripCharacters(text, kStripControls | kStripSpaces, nullptr, nullptr); }

bool compactFontName(char* text) {
    if (stripCharacters(text, kStripControls | kStripSpaces | kStripPunctuation, nullptr, "-") == 0)
        return false;
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return true;
}

bool replaceAllSubstrings(const char* text, const char* pattern, const char* replacement, char* out,
                          int32_t outCapacity) {
    if (out == nullptr || outCapacity <= 0) return false;
    size_t room = static_cast<size_t>(outCapacity - 1);
    size_t used = 0;
    auto put = [&](const char* p, size_t n) {
        if (n > room - used) n = room - used;
        std::memcpy(out + used, p, n);
        used += n;
    };
    bool replaced = false;
    if (text != nullptr) {
        size_t patternLength = pattern ? std::strlen(pattern) : 0;
        size_t replacementLength = replacement ? std::strlen(replacement) : 0;
        const char* p = text;
        while (*p) {
            const char* hit = patternLength ? std::strstr(p, pattern) : nullptr;
            if (!hit) {
                put(p, std::strlen(p));
                break;
            }
            put(p, static_cast<size_t>(hit - p));
            put(replacement, replacementLength);
            p = hit + patternLength;
            replaced = true;
        }
    }
    out[used] = '\0';
    return replaced;
}

char* upperCaseString(char* text) {
    if (text == nullptr) return text;
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return text;
}

int32_t hexDigitValue(int32_t character) {
    if (character >= '0' && character <= '9') return character - '0';
    if (character >= 'A' && character <= 'F') return character - 'A' + 10;
    if (character >= 'a' && character <= 'f') return character - 'a' + 10;
    return 256;
}

int32_t parseHexCode(const char* text) {
    uint32_t value = 0;
    if (text == nullptr) return 0;
    for (const char* p = text; *p; ++p)
        value = value * 16u + static_cast<uint32_t>(hexDigitValue(static_cast<uint8_t>(*p)));
    return static_cast<int32_t>(value);
}
