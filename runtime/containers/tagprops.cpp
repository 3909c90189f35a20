/*
 * Reads, writes and maps values kept under tags by sending messages to the object that holds them;
 * no state is kept here between calls. The point, rectangle and text readers go through
 * taggedObjectOf, which checks kind and class before any class-specific send. The matching writers
 * make a fresh value object and pass it to SetObject with the hold request. transformTaggedValue
 * branches on the stored kind, and its numeric cases meet in transformNumber, which writes back
 * only a changed result.
 */
#include "runtime/containers/tagprops.h"

#include "runtime/core/fixed.h"
#include "runtime/core/forward.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/tagdict.h"

ObjRef taggedObjectOf(ObjRef object, int32_t tag, ClassId id) {
    if (object == kNullObject) return kNullObject;
    // Starts at 0 because TagDict's GetValueAndType leaves it untouched for an absent tag; 0 is
    // not kind 4, so the result is null. The reference returned is not retained for the caller.
    int32_t kind = 0;
    const ObjRef value{send(sel::Object::GetValueAndType, object, tag, &kind)};
    if ((kind & kTagKindMask) != kTagKindObject || !isKindOf(value, id)) return kNullObject;
    return value;
}

namespace {

// Maps the number v as the point (v, 0) and stores the x of the result as Fixed.
bool transformNumber(ObjRef object, int32_t tag, const TransformRecord* matrix, bool clamp, Fixed v) {
    FixedPoint point{v, 0};
    forwardCalls().transformPoint(matrix, &point);
    Fixed result = point.x;
    if (clamp && result < 0) result = 0;
    // Compared after clamping: -2.0 mapped to itself still becomes 0 under clamp and is stored. An
    // unchanged integer is not rewritten, so it keeps its integer kind.
    if (result == v) return false;
    send(sel::Object::SetFixed, object, tag, 0, result);
    return true;
}

}  // namespace

void getTaggedPoint(ObjRef object, int32_t tag, FixedPoint* out) {
    *out = FixedPoint{0, 0};
    ObjRef point = taggedObjectOf(object, tag, cls::TrellPoint);
    if (point != kNullObject) send(sel::TrellPoint::GetPoint, point, out);
}

void getTaggedRect(ObjRef object, int32_t tag, FixedRect* out) {
    *out = kEmptyTaggedRect;
    ObjRef rect = taggedObjectOf(object, tag, cls::TrellRect);
    if (rect != kNullObject) send(sel::TrellRect::GetRect, rect, out);
}

void getTaggedString(ObjRef object, int32_t tag, char* buffer) {
    buffer[0] = '\0';
    ObjRef text = taggedObjectOf(object, tag, cls::MString);
    if (text != kNullObject) send(sel::Atom::GetCString, text, buffer, kTaggedStringCapacity);
}

std::string taggedWholeText(ObjRef object, int32_t tag) {
    const ObjRef text = taggedObjectOf(object, tag, cls::MString);
    if (text == kNullObject || !mstringLengthIsValid(text)) return std::string();
    const int32_t n = mstringLength(text);
    if (n <= 0) return std::string();
    // The explicit length keeps zero bytes inside the text, which a C string read would stop at.
    return std::string(reinterpret_cast<const char*>(derefObject(text) + kMStringTextOffset), static_cast<size_t>(n));
}

void setTaggedPoint(ObjRef object, int32_t tag, int32_t flags, const FixedPoint& point) {
    ObjRef fresh = sendClass(sel::TrellPoint::NewWithPoint, cls::TrellPoint, &point);
    if (fresh == kNullObject) return;
    // SetObject ORs kind 4 into flags, so their low byte must be 0 or 4: a 1 there would give kind
    // 5, which is not an object. With kTagKeep and an existing entry, the store returns early and
    // dropping the hold frees the fresh point.
    send(sel::Object::SetObject, object, tag, flags | kTagHold, fresh);
}

void setTaggedRect(ObjRef object, int32_t tag, int32_t flags, const FixedRect& rect) {
    ObjRef fresh = sendClass(sel::TrellRect::NewWithRect, cls::TrellRect, &rect);
    if (fresh == kNullObject) return;
    send(sel::Object::SetObject, object, tag, flags | kTagHold, fresh);
}

void setTaggedString(ObjRef object, int32_t tag, int32_t flags, const char* text) {
    ObjRef fresh = sendClass(sel::Atom::NewFromCString, cls::PSString, text);
    if (fresh == kNullObject) return;
    send(sel::Object::SetObject, object, tag, flags | kTagHold, fresh);
}

void storeInDictionary(ObjRef dictionary, int32_t key, ObjRef object) {
    Retained held(object);
    send(sel::LODict::SetValueForKey, dictionary, key, object);
}

void copyNumberFromDict(ObjRef dictionary, ObjRef key, ObjRef target, int32_t tag) {
    if (!send(sel::OODict::HasKey, dictionary, key)) return;
    ObjRef number = send(sel::OODict::ValueForKey, dictionary, key);
    // Checked before FixedValue is sent, so a non-number under key leaves target as it was.
    if (!isKindOf(number, cls::XNumber)) return;
    send(sel::Object::SetFixed, target, tag, 0, send(sel::XNumber::FixedValue, number));
}

bool transformTaggedValue(ObjRef object, int32_t tag, const TransformRecord* matrix, bool clamp) {
    if (!send(sel::Object::HasValue, object, tag)) return false;
    int32_t kind = 0;
    const int32_t word = send(sel::Object::GetValueAndType, object, tag, &kind);
    switch (kind & kTagKindMask) {
    case kTagKindObject: {
        const ObjRef value{word};
        // Tested first, so an object with its own Transform is changed in place and its entry is
        // not rewritten; true is returned without comparing values.
        if (implementsSelector(value, cls::Atom, sel::Atom::Transform.value)) {
            send(sel::Atom::Transform, value, matrix);
            return true;
        }
        if (isKindOf(value, cls::TrellPoint)) {
            FixedPoint point{0, 0};
            send(sel::TrellPoint::GetPoint, value, &point);
            forwardCalls().transformPoint(matrix, &point);
            // A new point is stored instead of altering the old one, which other holders may
            // share. If creation fails, the old entry stays.
            ObjRef fresh = sendClass(sel::TrellPoint::NewWithPoint, cls::TrellPoint,
                                     &point);
            if (fresh == kNullObject) return false;
            send(sel::Object::SetObject, object, tag, kTagHold, fresh);
            return true;
        }
        // The number is read before the store, since replacing the entry releases a counted number
        // object.
        if (implementsSelector(value, cls::XNumber, sel::XNumber::FixedValue.value))
            return transformNumber(object, tag, matrix, clamp, send(sel::XNumber::FixedValue, value));
        return false;
    }
    case kTagKindInteger:
        return transformNumber(object, tag, matrix, clamp, fixedFromInt(word));
    case kTagKindFixed:
        return transformNumber(object, tag, matrix, clamp, fixedFromRaw(word));
    default:
        return false;
    }
}
