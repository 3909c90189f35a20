// Tagged points, rectangles and strings, storing into dictionaries, numbers from PostScript
// dictionaries and tagged values mapped through a transform.
#include <gtest/gtest.h>

#include "tests/support/runtimetesting.h"

#include "runtime/core/forward.h"
#include "runtime/containers/tagdict.h"
#include "runtime/containers/tagprops.h"

#include <cstring>
#include <string>

namespace {

// The retain gives the test a reference of its own, which the release at the end of the test gives
// back. Counted values still stored in the dictionary lose its reference at that point too.
ObjRef newTagDict() { return retain(sendClass(sel::Object::New, cls::TagDict)); }

// Compares raw bytes, so every coordinate must match to the last bit. Padding inside FixedRect
// would be compared as well and could make equal rectangles differ.
bool sameRect(const FixedRect& a, const FixedRect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Replaces one slot of a class's method table for a scope.
// The test transform moves points one unit to the right (wrapping).
void moveRight(const TransformRecord*, FixedPoint* point) {
    // The sum is taken unsigned because signed overflow is undefined in C++: raw 0x80000000
    // becomes 0x80010000, and raw 0x7FFF0000 wraps to 0x80000000. y stays as it was.
    point->x = fixedFromRaw(static_cast<int32_t>(static_cast<uint32_t>(fixedRaw(point->x)) + 0x10000u));
}
// Leaves the point alone, so a transformed number comes back equal and the entry must be reported
// as unchanged.
void identity(const TransformRecord*, FixedPoint*) {}

// Swaps the shared transformPoint hook and puts the previous one back on destruction, even when a
// test returns early. It has to be a named local: a temporary would restore the hook at the end of
// its own statement.
class PointTransform {
public:
    explicit PointTransform(void (*fn)(const TransformRecord*, FixedPoint*))
        : fSaved(forwardCalls().transformPoint) {
        forwardCalls().transformPoint = fn;
    }
    ~PointTransform() { forwardCalls().transformPoint = fSaved; }

private:
    void (*fSaved)(const TransformRecord*, FixedPoint*);
};

TEST(TaggedProperties, RoundTrips) {
    ObjRef d = newTagDict();
    // In 16.16 these are 1.5 and -2.0, which covers a fraction and a negative coordinate.
    setTaggedPoint(d, 1, 0, FixedPoint{fixedFromRaw(0x18000), fixedFromRaw(-0x20000)});
    const FixedRect bounds{-kFixedOne, 0, fixedFromInt(32767), fixedFromInt(3)};
    setTaggedRect(d, 3, 0, bounds);
    setTaggedString(d, 4, 0, "Regular");
    FixedPoint p{};
    getTaggedPoint(d, 1, &p);
    EXPECT_EQ(p.x, fixedFromRaw(0x18000));
    EXPECT_EQ(p.y, fixedFromRaw(-0x20000));
    FixedRect r{};
    getTaggedRect(d, 3, &r);
    EXPECT_TRUE(sameRect(r, bounds));
    char text[kTaggedStringCapacity];
    getTaggedString(d, 4, text);
    EXPECT_STREQ(text, "Regular");
    // A count of 1 means the dictionary alone owns each value object; a setter that kept its own
    // reference would show 2.
    for (int32_t tag : {1, 3, 4}) EXPECT_EQ(getReferenceCount(ObjRef{send(sel::Object::GetValue, d, tag)}), 1);

    // Replacing a point frees the old one with the dictionary's reference.
    setTaggedPoint(d, 1, 0, FixedPoint{fixedFromRaw(1), fixedFromRaw(2)});
    getTaggedPoint(d, 1, &p);
    EXPECT_EQ(p.x, fixedFromRaw(1));
    EXPECT_EQ(getReferenceCount(ObjRef{send(sel::Object::GetValue, d, 1)}), 1);
    release(d);
}

TEST(TaggedProperties, LongTextsAreCut) {
    ObjRef d = newTagDict();
    const std::string text(300, 'x');
    setTaggedString(d, 4, 0, text.c_str());
    char buffer[kTaggedStringCapacity];
    getTaggedString(d, 4, buffer);
    // 254 characters survive of the 300. Building the string from the buffer also relies on the
    // getter having written a terminator.
    EXPECT_EQ(std::string(buffer), text.substr(0, 254));
    release(d);
}

// An absent tag, a number or an object of another class reads as the neutral value.
TEST(TaggedProperties, MissingOrForeignValuesReadNeutral) {
    ObjRef d = newTagDict();
    setTaggedRect(d, 1, 0, FixedRect{fixedFromRaw(1), fixedFromRaw(2), fixedFromRaw(3), fixedFromRaw(4)});
    setTaggedPoint(d, 2, 0, FixedPoint{fixedFromRaw(5), fixedFromRaw(6)});
    // A number that happens to equal the handle of a point.
    send(sel::Object::SetLong, d, 3, 0, send(sel::Object::GetValue, d, 2));
    // Tag 1 holds a rectangle, 3 a plain number and 9 nothing. Tag 3 shows that the stored kind
    // decides, since its value alone would lead to a real point.
    for (int32_t tag : {1, 3, 9}) {
        SCOPED_TRACE(tag);
        // Starts from non-neutral values, so a getter that returned without writing its output
        // would fail here; the text buffer below starts as "stale" for the same reason.
        FixedPoint p{fixedFromRaw(7), fixedFromRaw(7)};
        getTaggedPoint(d, tag, &p);
        EXPECT_EQ(p.x, Fixed{0});
        EXPECT_EQ(p.y, Fixed{0});
        char text[kTaggedStringCapacity] = "stale";
        getTaggedString(d, tag, text);
        EXPECT_STREQ(text, "");
    }
    for (int32_t tag : {2, 3, 9}) {
        FixedRect r{};
        getTaggedRect(d, tag, &r);
        // The neutral rectangle is inside out, with its first two coordinates at 32767 and its
        // last two at -32767, so it differs from an all-zero one.
        EXPECT_TRUE(sameRect(r, FixedRect{fixedFromInt(32767), fixedFromInt(32767), fixedFromInt(-32767),
                                          fixedFromInt(-32767)}))
            << tag;
    }
    release(d);
}

// Raises before anything is stored, so the dictionary takes no reference. The parameters must
// match what SetValueForKey is sent with, because the method table calls it through a cast
// pointer.
void raisingStore(SelectorValue, ObjRef, int32_t, ObjRef) { raiseError(kErrOutOfMemory, 0); }

TEST(TaggedProperties, StoreInDictionary) {
    ObjRef dict = retain(sendClass(sel::Object::New, cls::LODict));
    ObjRef fresh = newObject(cls::TestAtom, 0);
    storeInDictionary(dict, 5, fresh);
    // newObject hands over an object without a counted reference, so the 1 left here is the
    // dictionary's.
    EXPECT_EQ(getReferenceCount(fresh), 1);
    EXPECT_EQ(send(sel::LODict::ValueForKey, dict, 5), fresh);

    ObjRef lost = newObject(cls::TestAtom, 0);
    {
        // The inner block puts the real method back before the dictionary is used again.
        SlotPatch patch(cls::LODict, sel::LODict::SetValueForKey.value, reinterpret_cast<Method>(&raisingStore));
        EXPECT_FALSE(tryWithFailureFrame([&] { storeInDictionary(dict, 6, lost); }));
    }
    EXPECT_EQ(handleRecord(lost)->countWord, 0xDEAD);  // freed, not leaked
    release(dict);
}

TEST(TaggedProperties, CopyNumberFromDict) {
    ObjRef ps = retain(sendClass(sel::Object::New, cls::MDict));
    Retained width(newObject(cls::TestAtom, 0));
    Retained name(newObject(cls::TestAtom, 0));
    Retained other(newObject(cls::TestAtom, 0));
    send(sel::OODict::SetValueForKey, ps, width.get(), sendClass(sel::XInteger::NewWithValue, cls::XInteger, 7));
    send(sel::OODict::SetValueForKey, ps, name.get(), other.get());
    ObjRef target = newTagDict();
    copyNumberFromDict(ps, width.get(), target, 10);
    copyNumberFromDict(ps, name.get(), target, 11);   // not a number
    copyNumberFromDict(ps, other.get(), target, 12);  // absent
    // The integer object 7 is stored as 7 * 65536 = 0x70000, and its entry gets the Fixed kind
    // instead of the integer one.
    EXPECT_EQ(send(sel::Object::GetValue, target, 10), 0x70000);
    int32_t kind = 0;
    send(sel::Object::GetValueAndType, target, 10, &kind);
    EXPECT_EQ(kind, kTagKindFixed);
    EXPECT_FALSE(send(sel::Object::HasValue, target, 11));
    EXPECT_FALSE(send(sel::Object::HasValue, target, 12));
    release(target);
    release(ps);
}

// Numbers go through the transform as points (v, 0) and come back as Fixed.
TEST(TaggedProperties, TransformNumbers) {
    // Integer 3 becomes the point (3.0, 0), moves to 4.0 and is stored as Fixed 0x40000. Integer
    // 0x8000 wraps to raw 0x80000000 when scaled and ends at 0x80010000. Fixed -3.0 moves to -2.0,
    // which clamping raises to 0. An unchanged integer keeps its kind, and a class entry is not
    // transformed at all.
    struct Case {
        bool identity;
        int32_t kind, value;
        bool clamp;
        bool changed;
        int32_t kindAfter, valueAfter;
    } cases[] = {
        {true, kTagKindInteger, 3, false, false, kTagKindInteger, 3},
        {true, kTagKindFixed, 0x18000, true, false, kTagKindFixed, 0x18000},
        {false, kTagKindInteger, 3, false, true, kTagKindFixed, 0x40000},
        {false, kTagKindInteger, 0x8000, false, true, kTagKindFixed, static_cast<int32_t>(0x80010000u)},
        {false, kTagKindFixed, -0x30000, false, true, kTagKindFixed, -0x20000},
        {false, kTagKindFixed, -0x30000, true, true, kTagKindFixed, 0},
        {false, kTagKindClass, 3, false, false, kTagKindClass, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " value " << std::hex << c.value);
        PointTransform t(c.identity ? &identity : &moveRight);
        ObjRef d = newTagDict();
        send(sel::Object::SetValue, d, 15, c.kind, c.value);
        // The null transform record is enough here because both test hooks ignore it.
        EXPECT_EQ(transformTaggedValue(d, 15, nullptr, c.clamp), c.changed);
        int32_t kind = 0;
        EXPECT_EQ(send(sel::Object::GetValueAndType, d, 15, &kind), c.valueAfter);
        EXPECT_EQ(kind, c.kindAfter);
        EXPECT_FALSE(transformTaggedValue(d, 16, nullptr, c.clamp));  // absent
        release(d);
    }
}

TEST(TaggedProperties, TransformObjects) {
    PointTransform t(&moveRight);
    ObjRef d = newTagDict();
    setTaggedPoint(d, 1, 0, FixedPoint{kFixedOne, fixedFromInt(2)});
    // Keeps the replaced point alive, so its handle cannot be reused for the new point and the
    // inequality below means something.
    Retained old(ObjRef{send(sel::Object::GetValue, d, 1)});
    EXPECT_TRUE(transformTaggedValue(d, 1, nullptr, false));
    FixedPoint p{};
    getTaggedPoint(d, 1, &p);
    EXPECT_EQ(p.x, fixedFromInt(2));
    EXPECT_EQ(p.y, fixedFromInt(2));
    EXPECT_NE(ObjRef{send(sel::Object::GetValue, d, 1)}, old.get());  // a new point replaced the old
    // Only the test's own reference is left: the dictionary gave up its one when the new point
    // went in.
    EXPECT_EQ(getReferenceCount(old.get()), 1);

    send(sel::Object::SetObject, d, 2, 0, sendClass(sel::XInteger::NewWithValue, cls::XInteger, 5));
    EXPECT_TRUE(transformTaggedValue(d, 2, nullptr, false));
    // An integer object is transformed as a number too: 5 becomes 5.0 and moves to 6.0.
    EXPECT_EQ(send(sel::Object::GetFixed, d, 2), fixedFromInt(6));


    ObjRef list = sendClass(sel::Object::New, cls::OidArray);  // transforms itself
    send(sel::Object::SetObject, d, 3, 0, list);
    // The result is true although the entry still holds the same list, so true does not imply that
    // the stored value was replaced.
    EXPECT_TRUE(transformTaggedValue(d, 3, nullptr, false));
    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, d, 3)}, list);

    send(sel::Object::SetObject, d, 4, 0, newObject(cls::TestAtom, 0));
    // A plain atom is neither a number nor something that can be transformed, so the call reports
    // no change.
    EXPECT_FALSE(transformTaggedValue(d, 4, nullptr, false));
    release(d);
}

}  // namespace
