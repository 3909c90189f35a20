#include "runtime/containers/names.h"

#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/core/atom.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace names_detail {
// Set only while a NameCompareMode lives.
bool gNameCompareMode = false;
}  // namespace names_detail

namespace {

using names_detail::gNameCompareMode;

// Process-wide: the interned names of the object memory.
ObjRef gBuckets[kNameBucketCount];
ObjRef gPoolTable = kNullObject;

// Interning looks the same few texts up again and again (a font program's operators, its glyph
// names): the names found last are remembered with their bucket's change count then. While a
// bucket has not changed (no name entered or left), the same text finds the same name in it, so a
// remembered text skips the search. Short texts only, kept whole for the comparison.
uint64_t gBucketChanges[kNameBucketCount];
constexpr int32_t kRememberedTextSize = 24;
struct RememberedName {
    ObjRef name;  // null: nothing remembered here
    int32_t bucket;
    uint64_t changes;
    int32_t length;
    char text[kRememberedTextSize];
};
RememberedName gRemembered[256];

RememberedName& rememberedSlot(const char* text, int32_t n) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 16777619u;
    return gRemembered[(h ^ (h >> 8) ^ (h >> 16)) & 0xFF];
}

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
ObjRef namePoolInternMethod(SelectorValue, ClassId classId, const char* text, int32_t n) {
    if (n < 0 || (text == nullptr && n > 0)) {
        raiseError(kErrParameter, 0);
        return kNullObject;
    }
    const int32_t bucketIndex = nameBucketIndex(text, n);
    ObjRef bucket = gBuckets[bucketIndex];
    if (bucket == kNullObject) {  // interned before the class was initialised
        initNamePoolClass(0, cls::NamePool);
        bucket = gBuckets[bucketIndex];
        if (bucket == kNullObject) return kNullObject;
    }
    RememberedName* slot = n > 0 && n <= kRememberedTextSize ? &rememberedSlot(text, n) : nullptr;
    if (slot != nullptr && slot->name != kNullObject && slot->bucket == bucketIndex &&
        slot->changes == gBucketChanges[bucketIndex] && slot->length == n &&
        std::memcmp(slot->text, text, static_cast<size_t>(n)) == 0)
        return slot->name;
    const auto remember = [&](ObjRef name) {
        if (slot == nullptr || name == kNullObject) return;
        *slot = RememberedName{name, bucketIndex, gBucketChanges[bucketIndex], n, {}};
        std::memcpy(slot->text, text, static_cast<size_t>(n));
    };
    int32_t index = 0;
    if (findInBucket(bucket, text, n, &index)) {
        const ObjRef found{send(sel::Array::ElementAt, bucket, index)};
        remember(found);
        return found;
    }
    Candidate candidate(newMStringWithText(classId, text, n));
    if (candidate.get() == kNullObject) return kNullObject;
    ++gBucketChanges[bucketIndex];
    send(sel::Array::InsertAt, bucket, index, candidate.get().id());
    return candidate.take();
}

ObjRef namePoolPoolTable(SelectorValue, ClassId) { return gPoolTable; }

ObjRef namePoolNewPool(SelectorValue, ClassId) { return sendClass(sel::Object::New, cls::LODict); }

// The table is kept as given (not counted); the answer is the table that was current before.
ObjRef namePoolSetPoolTable(SelectorValue, ClassId, ObjRef table) {
    ObjRef previous = gPoolTable;
    gPoolTable = table;
    return previous;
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
            if (send(sel::Array::FindPosition, bucket, self.id(), &index) &&
                ObjRef{send(sel::Array::ElementAt, bucket, index)} == self) {
                ++gBucketChanges[bucketIndex];
                send(sel::Array::RemoveElements, bucket, index, 1);
            }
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

int32_t namePoolCompare(SelectorValue selector, ObjRef self, ObjRef other) {
    if (gNameCompareMode) return mstringCompare(selector, self, other);
    return handleOrder(self, other);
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
