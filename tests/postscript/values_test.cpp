// The interpreter's value objects: integers, literal names, points, rectangles, string and array
// storage, and the null object.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "postscript/values.h"
#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/core/nullobject.h"
#include "postscript/selectors.h"

namespace {

// Sends messages to value objects and checks results, reference counts and failure codes.
// failureOf runs a body inside a failure frame and returns 0 if it completes or else the code, so
// a refused call can be compared like a value; printed and textOf bring an object's text into a
// std::string. Objects that a test retains are released, while copies and uncounted new objects
// are mostly disposed directly. Integers are shared through one table, so a lookup comes back
// empty only once the last holder has let go.
template <typename Body>
int16_t failureOf(Body&& body) {
    Failure failure{};
    return tryWithFailureFrame(std::forward<Body>(body), &failure) ? int16_t(0) : failure.code;
}

// The 0xAA filling makes a missing terminator show up as extra characters in the result. The
// capacity counts the terminator.
std::string printed(ObjRef value, int32_t capacity = 256) {
    std::string buffer(static_cast<size_t>(capacity), '\xAA');
    send(sel::Object::PrintString, value, 1, buffer.data(), capacity);
    return buffer.c_str();
}

// Copies by the stored length, so zero bytes inside the text survive, which a C string would cut
// at. The pointer is used at once because the storage can move when the string grows.
std::string textOf(ObjRef string) {
    return std::string(reinterpret_cast<const char*>(derefObject(string) + kMStringTextOffset),
                       static_cast<size_t>(mstringLength(string)));
}

// ---- XInteger ----

TEST(XInteger, OneObjectPerValueWhileHeld) {
    ObjRef seven = retain(newXInteger(7));
    // The class message and the function must lead to the same object, and each retain here needs
    // its own release.
    ObjRef again = retain(sendClass(sel::XInteger::NewWithValue, cls::XInteger, 7));
    EXPECT_EQ(seven, again);
    EXPECT_EQ(send(sel::Atom::IntegerValue, seven), 7);
    release(seven);
    release(again);  // frees it: the table forgets it
    EXPECT_EQ(findXInteger(7), kNullObject);
    ObjRef fresh = retain(newXInteger(7));
    EXPECT_EQ(findXInteger(7), fresh);
    // New takes no value and gives an integer of 0.
    EXPECT_EQ(xIntegerValue(sendClass(sel::Object::New, cls::XInteger)), 0);
    release(fresh);
}

// Small values are found by index and the rest by search: either way one object per value, which
// leaves the table when it is freed, also at the edges of the small range.
TEST(XInteger, OneObjectPerValueAcrossTheWholeRange) {
    // The pairs -1025, -1024 and 3071, 3072 straddle the two ends of the small range; the INT32
    // limits test the search at its extremes.
    for (const int32_t v : {INT32_MIN, -1025, -1024, -3, 3071, 3072, INT32_MAX}) {
        ObjRef first = retain(newXInteger(v));
        EXPECT_EQ(xIntegerValue(first), v);
        EXPECT_EQ(newXInteger(v), first) << v;
        EXPECT_EQ(sendClass(sel::XInteger::NewWithValue, cls::XInteger, v), first) << v;
        EXPECT_EQ(findXInteger(v), first) << v;
        ObjRef copy = send(sel::Object::Copy, first);
        dispose(copy);  // a copy never takes the value's place
        EXPECT_EQ(findXInteger(v), first) << v;
        // One release is enough to free it: the creation calls above returned the held object
        // without adding a reference.
        release(first);
        EXPECT_EQ(findXInteger(v), kNullObject) << v;
        ObjRef fresh = retain(newXInteger(v));
        EXPECT_EQ(findXInteger(v), fresh) << v;
        EXPECT_EQ(xIntegerValue(fresh), v);
        release(fresh);
    }
}

// Large values live in a table that grows and shrinks with them: thousands alive at once, freed in
// an order that leaves holes among the entries, are each found as their own object until freed
// and never after.
TEST(XInteger, ManyLargeValuesComeAndGo) {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 3000; ++i) {
        // The low 16 bits are 4096 in all of these, so only the high bits tell them apart. The
        // last is 4096 + 2999 * 65536 = 196546560, well inside int32_t.
        values.push_back(4096 + i * 65536);          // lands on few home slots of a small table
        // Runs from -2000 down to -23751081, so no value repeats and none falls in the small
        // range.
        values.push_back(-2000 - i * 7919);          // negative, spread
    }
    std::vector<ObjRef> held;
    for (int32_t v : values) held.push_back(retain(newXInteger(v)));
    // held[i] belongs to values[i] and is kNullObject once freed, so one comparison covers both
    // cases: a live value is found as its own object and a freed one is not found. newXInteger is
    // called only for live values, as it would bring a freed one back into the table.
    auto check = [&](const char* phase) {
        for (size_t i = 0; i < values.size(); ++i) {
            const ObjRef expected = held[i];
            ASSERT_EQ(findXInteger(values[i]), expected) << phase << " " << values[i];
            if (expected != kNullObject) {
                ASSERT_EQ(newXInteger(values[i]), expected) << phase;
            }
        }
    };
    check("all alive");
    // The exchange empties the slot along with the release, so the next check expects this value
    // to be gone.
    for (size_t i = 0; i < held.size(); i += 3) release(std::exchange(held[i], kNullObject));
    check("every third freed");
    // Keeps the indices 1, 11, 16, 26 and so on; 6 and 21 also match but went in the first pass.
    // Emptied slots pass kNullObject to release, which has to accept it.
    for (size_t i = 0; i < held.size(); ++i)
        if (i % 5 != 1) release(std::exchange(held[i], kNullObject));
    check("a few left");
    for (ObjRef& h : held) release(std::exchange(h, kNullObject));
    check("all freed");
    // The emptied table must still take new entries: -2000, 69632 and -23751081 are made afresh.
    for (int32_t v : {values[1], values[2], values.back()}) {
        Retained fresh(newXInteger(v));
        EXPECT_EQ(findXInteger(v), fresh.get());
        EXPECT_EQ(xIntegerValue(fresh.get()), v);
    }
}

// The value 12345 lies above the small range, so this checks the searched table. Disposing of the
// copy must not remove the original's entry.
TEST(XInteger, ACopyIsNotInTheTable) {
    ObjRef value = retain(newXInteger(12345));
    ObjRef copy = send(sel::Object::Copy, value);
    dispose(copy);
    EXPECT_EQ(findXInteger(12345), value);
    release(value);
}

TEST(XInteger, NumberOperations) {
    // In 16.16, 32768 needs the raw value 2^31, one more than INT32_MAX, and so saturates, while
    // -32768 fits exactly as INT32_MIN. INT32_MIN has no positive counterpart in 32 bits, so both
    // Abs and Negate give it back unchanged.
    struct Case { int32_t v; Fixed fixed; int32_t abs, negated; const char* text; } cases[] = {
        {5, fixedFromInt(5), 5, -5, "5"},
        {-3, fixedFromInt(-3), 3, 3, "-3"},
        // 16.16 saturates instead of wrapping; negation wraps.
        {0x8000, fixedFromRaw(INT32_MAX), 0x8000, -0x8000, "32768"},
        {40000, fixedFromRaw(INT32_MAX), 40000, -40000, "40000"},
        {-0x8000, fixedFromRaw(INT32_MIN), 0x8000, 0x8000, "-32768"},
        {-0x8001, kFixedNegativeSaturation, 0x8001, 0x8001, "-32769"},
        {INT32_MIN, kFixedNegativeSaturation, INT32_MIN, INT32_MIN, "-2147483648"},
        {INT32_MAX, fixedFromRaw(INT32_MAX), INT32_MAX, -INT32_MAX, "2147483647"},
    };
    for (const Case& c : cases) {
        ObjRef v = retain(newXInteger(c.v));
        EXPECT_EQ(send(sel::XNumber::FixedValue, v), c.fixed) << c.v;
        EXPECT_EQ(send(sel::XNumber::DoubleValue, v), double(c.v));
        EXPECT_EQ(xIntegerValue(send(sel::XNumber::Abs, v)), c.abs);
        EXPECT_EQ(xIntegerValue(send(sel::XNumber::Negate, v)), c.negated);
        // An integer is already round, so the same object must come back, not just an equal value.
        for (auto op : {sel::XNumber::Ceiling, sel::XNumber::Floor, sel::XNumber::Round, sel::XNumber::Truncate})
            EXPECT_EQ(send(op, v), v);
        EXPECT_EQ(printed(v), c.text);
        release(v);
    }
    ObjRef big = retain(newXInteger(-1234567));
    // A capacity of 5 leaves room for four characters and the terminator.
    EXPECT_EQ(printed(big, 5), "-123");
    release(big);
}

TEST(XInteger, CompareByValueAndByHandleWithOtherKinds) {
    ObjRef one = retain(newXInteger(1));
    ObjRef two = retain(newXInteger(2));
    ObjRef minus = retain(newXInteger(INT32_MIN));
    EXPECT_EQ(send(sel::Object::Compare, one, two), -1);
    EXPECT_EQ(send(sel::Object::Compare, two, one), 1);
    // Comparing by subtraction would fail here: INT32_MIN - 1 wraps to a positive number.
    EXPECT_EQ(send(sel::Object::Compare, minus, one), -1);
    EXPECT_EQ(send(sel::Object::Compare, one, one), 0);
    ObjRef text = sendClass(sel::Atom::NewFromCString, cls::PSString, "1");
    // The expected sign is worked out from the handles, since their order is not fixed by the
    // order of creation.
    EXPECT_EQ(send(sel::Object::Compare, one, text), one < text ? -1 : 1);
    dispose(text);
    for (ObjRef o : {one, two, minus}) release(o);
}

// ---- XLiteral ----

TEST(XLiteral, HoldsItsNameAndPrintsItCut) {
    ObjRef name = internName(std::string(300, 'n').c_str(), cls::MName);
    // The literal takes its own count on the name, next to the one the test got from internName;
    // hence 2 here, 3 with a copy, and 1 after both are disposed.
    ObjRef literal = sendClass(sel::XLiteral::NewWithName, cls::XLiteral, name);
    EXPECT_EQ(send(sel::XLiteral::GetName, literal), name);
    EXPECT_EQ(getReferenceCount(name), 2);
    // With the default capacity of 256, the slash and the terminator leave 254 of the 300 letters.
    EXPECT_EQ(printed(literal), "/" + std::string(254, 'n'));
    EXPECT_EQ(printed(literal, 4), "/nn");
    ObjRef copy = send(sel::Object::Copy, literal);
    EXPECT_EQ(getReferenceCount(name), 3);
    dispose(copy);
    dispose(literal);
    EXPECT_EQ(getReferenceCount(name), 1);
    release(name);
}

// ---- Points and rectangles ----

TEST(TrellPointAndRect, CopyTheirRecords) {
    // The raw value 0x18000 is 1.5 in 16.16.
    FixedPoint p{fixedFromRaw(0x18000), fixedFromInt(-2)};
    ObjRef point = newTrellPoint(p);
    // A new point starts uncounted, which is why it is disposed and not released.
    EXPECT_EQ(getReferenceCount(point), 0);
    FixedPoint back = trellPointValue(point);
    EXPECT_EQ(back.x, p.x);
    EXPECT_EQ(back.y, p.y);
    FixedPoint moved{kFixedEpsilon, fixedFromRaw(2)};
    send(sel::TrellPoint::SetPoint, point, &moved);
    EXPECT_EQ(trellPointValue(point).y, fixedFromRaw(2));
    dispose(point);

    // The corners are out of order on purpose, with ymax far below ymin: the record must come back
    // as given, not sorted.
    FixedRect r{fixedFromInt(-1), fixedFromInt(2), fixedFromRaw(INT32_MAX), fixedFromRaw(INT32_MIN)};
    ObjRef rect = newTrellRect(r);
    FixedRect got = trellRectValue(rect);
    EXPECT_EQ(got.xmin, r.xmin);
    EXPECT_EQ(got.ymin, r.ymin);
    EXPECT_EQ(got.xmax, r.xmax);
    EXPECT_EQ(got.ymax, r.ymax);
    FixedRect other{fixedFromRaw(1), fixedFromRaw(2), fixedFromRaw(3), fixedFromRaw(4)};
    send(sel::TrellRect::SetRect, rect, &other);
    EXPECT_EQ(trellRectValue(rect).xmax, fixedFromRaw(3));
    dispose(rect);
}

// ---- PSString ----

TEST(PSString, CreationAndNegativeLengths) {
    ObjRef blanks = sendClass(sel::Atom::NewFromBytes, cls::PSString, 3);
    EXPECT_EQ(textOf(blanks), "   ");
    EXPECT_EQ(send(sel::Object::Length, blanks), 3);
    ObjRef zeros = sendClass(sel::Object::NewWithCount, cls::PSString, 5);
    EXPECT_EQ(textOf(zeros), std::string(5, '\0'));
    // Elements are units of storage, not characters: 5 characters take 2, and the 12 characters of
    // a later test take 4.
    EXPECT_EQ(elementCount(zeros), 2);
    // The length is passed explicitly so that the zero byte in the middle counts as text.
    ObjRef text = sendClass(sel::Atom::NewFromText, cls::PSString, "ab\0cd", 5);
    EXPECT_EQ(textOf(text), std::string("ab\0cd", 5));
    send(sel::PSString::SetText, text, "xyz", 3);
    EXPECT_EQ(textOf(text), "xyz");
    EXPECT_TRUE(mstringLengthIsValid(text));
    for (ObjRef o : {blanks, zeros, text}) dispose(o);

    EXPECT_EQ(failureOf([] { sendClass(sel::Atom::NewFromBytes, cls::PSString, -1); }), kErrNegativeLength);
    EXPECT_EQ(failureOf([] { sendClass(sel::Object::NewWithCount, cls::PSString, -1); }), kErrNegativeLength);
    EXPECT_EQ(failureOf([] { sendClass(sel::Atom::NewFromText, cls::PSString, "a", -2); }), kErrNegativeLength);
    ObjRef s = sendClass(sel::Atom::NewFromCString, cls::PSString, "keep");
    EXPECT_EQ(failureOf([&] { send(sel::PSString::SetText, s, "x", -1); }), kErrNegativeLength);
    // A refused SetText must leave the old text in place.
    EXPECT_EQ(textOf(s), "keep");
    dispose(s);
}

// A string "abcd\xE9" (length 5) and indices from an EPS program: every one outside 0..4 is refused.
class PSStringAccess : public testing::Test {
protected:
    void SetUp() override { fString = retain(sendClass(sel::Atom::NewFromText, cls::PSString, "abcd\xE9", 5)); }
    void TearDown() override { release(fString); }
    ObjRef fString = kNullObject;
};

TEST_F(PSStringAccess, SingleCharacters) {
    // As a signed char this byte would read as -23; the expected result is 233.
    EXPECT_EQ(send(sel::Atom::CharAt, fString, 4), 0xE9);
    // GetAt returns the handle's number, so it is wrapped in an ObjRef again before use.
    ObjRef e9{send(sel::Atom::GetAt, fString, 4)};
    EXPECT_EQ(classOf(e9), cls::XInteger);
    EXPECT_EQ(xIntegerValue(e9), 0xE9);  // characters are 0..255
    send(sel::Atom::PutChar, fString, 0, 'A');
    // 0x142 has the low byte 0x42, which is 'B'.
    ObjRef value = retain(newXInteger(0x142));
    send(sel::Atom::PutAt, fString, 1, value.id());  // the low byte is stored
    release(value);
    EXPECT_EQ(textOf(fString), "ABcd\xE9");
    // Index 5 is the first one past the end; the INT32 limits catch index arithmetic that wraps.
    for (int32_t index : {-1, 5, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(failureOf([&] { send(sel::Atom::CharAt, fString, index); }), kErrRange) << index;
        EXPECT_EQ(failureOf([&] { send(sel::Atom::GetAt, fString, index); }), kErrRange) << index;
        EXPECT_EQ(failureOf([&] { send(sel::Atom::PutChar, fString, index, 'x'); }), kErrRange) << index;
        EXPECT_EQ(failureOf([&] { send(sel::Atom::PutAt, fString, index, newXInteger(1).id()); }), kErrRange) << index;
    }
    EXPECT_EQ(textOf(fString), "ABcd\xE9");
}

TEST_F(PSStringAccess, PutAtTakesOnlyNumbers) {
    // The literal needs no name, because only its class matters to the check.
    ObjRef literal = sendClass(sel::XLiteral::NewWithName, cls::XLiteral, kNullObject);
    for (ObjRef v : {nullObject(), kNullObject, literal})
        EXPECT_EQ(failureOf([&] { send(sel::Atom::PutAt, fString, 0, v.id()); }), kErrTypeCheck) << v;
    dispose(literal);
    EXPECT_EQ(textOf(fString), "abcd\xE9");
}

TEST_F(PSStringAccess, GetInterval) {
    // An empty interval may start at the end, 5, but not beyond it, at 6. For {1, INT32_MAX} the
    // sum of start and count would wrap to a negative number and slip past a plain comparison with
    // the length.
    struct Case { int32_t start, n; const char* expected; } cases[] = {
        {1, 3, "bcd"}, {0, 0, ""}, {5, 0, ""}, {0, 5, "abcd\xE9"},
        {4, 2, nullptr}, {-1, 2, nullptr}, {2, -1, nullptr}, {6, 0, nullptr}, {1, INT32_MAX, nullptr},
    };
    for (const Case& c : cases) {
        // The x filling shows that a refused call writes nothing, not even a terminator.
        char buffer[8] = "xxxxxxx";
        int16_t code = failureOf([&] { send(sel::Atom::GetInterval, fString, buffer, c.start, c.n); });
        if (c.expected) {
            EXPECT_EQ(code, 0);
            EXPECT_STREQ(buffer, c.expected);
        } else {
            EXPECT_EQ(code, kErrRange) << c.start << "," << c.n;
            EXPECT_STREQ(buffer, "xxxxxxx");
        }
    }
}

TEST_F(PSStringAccess, PutIntervalGrowsAndFillsTheGapWithZeros) {
    // Overwrites characters 1 and 2 in place, so the length stays 5.
    send(sel::Atom::PutInterval, fString, "XY", 1, 2);
    EXPECT_EQ(textOf(fString), "aXYd\xE9");
    // Starts at 8 while the text ends at 5: characters 5 to 7 become zeros and the length becomes
    // 8 + 4 = 12.
    send(sel::Atom::PutInterval, fString, "tail", 8, 4);
    EXPECT_EQ(textOf(fString), std::string("aXYd\xE9\0\0\0tail", 12));
    EXPECT_TRUE(mstringLengthIsValid(fString));
    EXPECT_EQ(elementCount(fString), 4);
    // {65535, 1} and {1, 65535} both end at 65536, one past the limit; the INT32_MAX cases
    // overflow if start and count are added in 32 bits.
    struct Case { int32_t start, n; } refused[] = {{-1, 1}, {0, -1}, {65535, 1}, {1, 65535}, {INT32_MAX, 2}, {2, INT32_MAX}};
    for (const Case& c : refused)
        EXPECT_EQ(failureOf([&] { send(sel::Atom::PutInterval, fString, "zz", c.start, c.n); }), kErrRange)
            << c.start << "," << c.n;
    EXPECT_EQ(mstringLength(fString), 12);
    send(sel::Atom::PutInterval, fString, "!", 65534, 1);  // up to 65535 characters
    EXPECT_EQ(mstringLength(fString), 65535);
}

TEST_F(PSStringAccess, PutIntervalFromItsOwnText) {
    // The data lies in the string's own storage, which moves when the string grows.
    const char* own = reinterpret_cast<const char*>(derefObject(fString) + kMStringTextOffset);
    // Start 5 is the current length, so this appends and the length doubles to 10.
    send(sel::Atom::PutInterval, fString, own, 5, 5);
    // The literal is split because the letters a to d are hex digits and would otherwise become
    // part of the \xE9 escape.
    EXPECT_EQ(textOf(fString), "abcd\xE9" "abcd\xE9");
}

// ---- PSArray ----

class PSArrayTest : public testing::Test {
protected:
    void SetUp() override {
        fArray = retain(sendClass(sel::Atom::NewArray, cls::PSArray, 3));
        fValue = retain(newObject(cls::TestAtom, 0));
    }
    void TearDown() override {
        release(fArray);
        release(fValue);
    }
    ObjRef fArray = kNullObject;
    ObjRef fValue = kNullObject;
};

TEST_F(PSArrayTest, ElementsAreCountedReferences) {
    EXPECT_EQ(send(sel::Object::Length, fArray), 3);
    EXPECT_EQ(send(sel::Atom::LastIndex, fArray), 2);
    // An element that was never set reads as 0, the number of no object.
    EXPECT_EQ(send(sel::Atom::GetAt, fArray, 0), 0);
    send(sel::Atom::PutAt, fArray, 2, fValue.id());
    send(sel::Atom::PutAt, fArray, 2, fValue.id());  // storing the same object again keeps one count
    // One count belongs to the fixture and one to the array.
    EXPECT_EQ(getReferenceCount(fValue), 2);
    EXPECT_EQ(send(sel::Atom::GetAt, fArray, 2), fValue.id());
    send(sel::Atom::Append, fArray, fValue);
    EXPECT_EQ(send(sel::Object::Length, fArray), 4);
    EXPECT_EQ(getReferenceCount(fValue), 3);
    // Inserting at 6 into four elements extends the array to 7 and leaves 4 and 5 empty. The
    // value's count rises to 4.
    send(sel::Sortable::InsertValueAt, fArray, 6, fValue.id());
    EXPECT_EQ(send(sel::Object::Length, fArray), 7);
    EXPECT_EQ(send(sel::Atom::GetAt, fArray, 6), fValue.id());
    EXPECT_EQ(send(sel::Atom::GetAt, fArray, 5), 0);
    // Storing 0 clears the element and gives its reference back, so the count drops from 4 to 3.
    send(sel::Atom::PutAt, fArray, 2, 0);
    EXPECT_EQ(getReferenceCount(fValue), 3);
}

TEST_F(PSArrayTest, IndicesOutsideTheCountAreRefused) {
    // The array has three elements, so 3 is the first index refused by GetAt and PutAt, although
    // InsertValueAt can go past the end.
    for (int32_t index : {-1, 3, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(failureOf([&] { send(sel::Atom::GetAt, fArray, index); }), kErrRange) << index;
        EXPECT_EQ(failureOf([&] { send(sel::Atom::PutAt, fArray, index, fValue.id()); }), kErrRange) << index;
    }
    EXPECT_EQ(failureOf([&] { send(sel::Sortable::InsertValueAt, fArray, -1, fValue.id()); }), kErrRange);
    // The count is still the fixture's own: a refused store must not keep a reference.
    EXPECT_EQ(getReferenceCount(fValue), 1);
    EXPECT_EQ(failureOf([] { sendClass(sel::Atom::NewArray, cls::PSArray, -1); }), kErrNegativeLength);
}

TEST_F(PSArrayTest, EmptyArrayAndWalk) {
    ObjRef empty = sendClass(sel::Atom::NewArray, cls::PSArray, 0);
    // LastIndex is 0 here, just as for an array of one element, so only Length tells the two
    // apart.
    EXPECT_EQ(send(sel::Atom::LastIndex, empty), 0);
    EXPECT_EQ(send(sel::Object::Length, empty), 0);
    dispose(empty);

    send(sel::Atom::PutAt, fArray, 1, fValue.id());
    std::vector<std::pair<int32_t, int32_t>> seen;
    auto collect = [](int32_t index, int32_t value, void* data, ObjRef) -> int32_t {
        static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->push_back({index, value});
        return 0;
    };
    // The plus turns the lambda into a plain function pointer, which works because it captures
    // nothing; the results travel through the data pointer instead. Unset elements are visited
    // too, with the value 0.
    send(sel::Object::ForAll, fArray, +collect, &seen, 0);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, fValue.id()}, {2, 0}}));
}

// ---- The null object ----

TEST(NullObject, IsOneSharedPlainObject) {
    ObjRef null = nullObject();
    // The null object is a real object with a class, unlike kNullObject, which stands for no
    // object.
    ASSERT_NE(null, kNullObject);
    EXPECT_EQ(classOf(null), cls::Object);
    // One retain against two releases would free an ordinary counted object.
    retain(null);
    release(null);
    release(null);  // never counted down: it lives for the run
    EXPECT_EQ(classOf(nullObject()), cls::Object);
    EXPECT_EQ(nullObject(), null);
}

}  // namespace
