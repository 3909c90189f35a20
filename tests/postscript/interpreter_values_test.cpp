// The interpreter's numbers, booleans, mark, operators, procedures and files as values, and the
// operand stack.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "interpretertesting.h"
#include "postscript/interpreter/primitives.h"

namespace {

// Turns the outcome of a body into a value a test can compare: the body runs under a failure
// frame, and the result is 0 when it returns normally or the failure's code when it does not. The
// tests below build values, send them messages and compare shared objects by handle, so equal
// handles mean one object. Where a call must fail, they check its code through this helper and
// then look at the state it left behind.
template <typename Body>
int16_t failureOf(Body&& body) {
    Failure failure{};
    return tryWithFailureFrame(std::forward<Body>(body), &failure) ? int16_t(0) : failure.code;
}

// Scales by 65536 and drops the remaining fraction, so F(2.5) has the raw value 163840. The
// product must fit in an int32_t, which limits v to the 16.16 range; larger expectations are
// written from raw values instead.
Fixed F(double v) { return fixedFromRaw(static_cast<int32_t>(v * 65536.0)); }

TEST(TrellReal, InternedAndRoundingHalvesAwayFromZero) {
    // The reference keeps the object alive, so the second request for 2.5 can find it and answer
    // the same handle.
    ObjRef a = retain(newTrellReal(F(2.5)));
    EXPECT_EQ(newTrellReal(F(2.5)), a);
    EXPECT_EQ(send(sel::Atom::IntegerValue, a), 3);
    release(a);
    // Halves separate the four roundings: -1.5 gives -2 for floor and round, but -1 for ceiling
    // and truncate. Round takes -0.5 to -1 here, while an XReal of -0.5 rounds to 0.
    struct Case { double f; double floor, ceiling, truncate, round, negated, absolute; } cases[] = {
        {-1.5, -2, -1, -1, -2, 1.5, 1.5},
        {-0.5, -1, 0, 0, -1, 0.5, 0.5},
        {2.25, 2, 3, 2, 2, -2.25, 2.25},
        {3, 3, 3, 3, 3, -3, 3},
    };
    for (const Case& c : cases) {
        Retained v(newTrellReal(F(c.f)));
        auto value = [](ObjRef r) { return fixedToDouble(trellRealValue(r)); };
        EXPECT_EQ(value(send(sel::XNumber::Floor, v.get())), c.floor) << c.f;
        EXPECT_EQ(value(send(sel::XNumber::Ceiling, v.get())), c.ceiling) << c.f;
        EXPECT_EQ(value(send(sel::XNumber::Truncate, v.get())), c.truncate) << c.f;
        EXPECT_EQ(value(send(sel::XNumber::Round, v.get())), c.round) << c.f;
        EXPECT_EQ(value(send(sel::XNumber::Negate, v.get())), c.negated) << c.f;
        EXPECT_EQ(value(send(sel::XNumber::Abs, v.get())), c.absolute) << c.f;
    }
    // The ends of the 16.16 range saturate.
    Retained lowest(newTrellReal(fixedFromRaw(INT32_MIN)));
    // The lowest value is -32768, and +32768 has no 16.16 form, so Negate and Abs stop at the
    // largest raw value.
    EXPECT_EQ(trellRealValue(send(sel::XNumber::Negate, lowest.get())), fixedFromRaw(INT32_MAX));
    EXPECT_EQ(trellRealValue(send(sel::XNumber::Abs, lowest.get())), fixedFromRaw(INT32_MAX));
    Retained highest(newTrellReal(fixedFromRaw(INT32_MAX)));
    // The next whole number above the highest value would be 32768, which does not fit, so the
    // ceiling is 32767, below the value itself.
    EXPECT_EQ(trellRealValue(send(sel::XNumber::Ceiling, highest.get())), fixedFromInt(0x7FFF));
}

TEST(XReal, RoundingAndSaturatingConversions) {
    EXPECT_EQ(newXReal(0.0), newXReal(-0.0));  // one shared zero
    // IntegerValue truncates an XReal, so 2.9 gives 2, where a TrellReal of 2.5 gave 3. 40000 fits
    // an int32_t but not 16.16, so only its fixed value saturates; 1e12 saturates both. NaN
    // converts to 0 in both.
    struct Case { double d; int32_t integer; Fixed fixed; double round; } cases[] = {
        {2.9, 2, F(2.9), 3},
        {-0.5, 0, F(-0.5), 0},
        {-2.9, -2, F(-2.9), -3},
        {40000, 40000, fixedFromRaw(INT32_MAX), 40000},
        {-40000, -40000, kFixedNegativeSaturation, -40000},
        {1e12, INT32_MAX, fixedFromRaw(INT32_MAX), 1e12},
        {-1e12, INT32_MIN, kFixedNegativeSaturation, -1e12},
        {NAN, 0, 0, NAN},
    };
    for (const Case& c : cases) {
        Retained v(newXReal(c.d));
        EXPECT_EQ(send(sel::Atom::IntegerValue, v.get()), c.integer) << c.d;
        EXPECT_EQ(send(sel::XNumber::FixedValue, v.get()), c.fixed) << c.d;
        const double rounded = xRealValue(send(sel::XNumber::Round, v.get()));
        // NaN compares unequal even to itself, so an equality check could not pass for this case.
        if (std::isnan(c.round)) EXPECT_TRUE(std::isnan(rounded));
        else EXPECT_EQ(rounded, c.round) << c.d;
    }
}

TEST(XNumber, MixedArithmeticAndATotalOrder) {
    Retained one(newXInteger(1));
    Retained oneReal(newXReal(1.0));
    Retained half(newTrellReal(F(0.5)));
    Retained nan(newXReal(NAN));
    Retained text(sendClass(sel::Atom::NewFromCString, cls::SharedString, "1"));
    EXPECT_EQ(compareObjects(one.get(), oneReal.get()), 0);
    EXPECT_EQ(compareObjects(half.get(), one.get()), -1);
    EXPECT_EQ(compareObjects(one.get(), half.get()), 1);
    // A NaN comes after every number and equals only a NaN.
    EXPECT_EQ(compareObjects(nan.get(), one.get()), 1);
    EXPECT_EQ(compareObjects(one.get(), nan.get()), -1);
    EXPECT_EQ(compareObjects(nan.get(), newXReal(NAN)), 0);
    // A number and a string have no common value order, even for 1 and "1", so the comparison
    // falls back to the order of their handles.
    EXPECT_EQ(compareObjects(one.get(), text.get()), handleOrder(one.get(), text.get()));
    Retained sum(send(sel::XNumber::Add, one.get(), half.get()));
    // An integer plus a fixed-point real gives an XReal: 1 + 0.5 is 1.5.
    EXPECT_TRUE(isMemberOf(sum.get(), cls::XReal));
    EXPECT_EQ(xRealValue(sum.get()), 1.5);
    EXPECT_EQ(failureOf([&] { send(sel::XNumber::Add, one.get(), text.get()); }), kErrTypeCheck);
}

TEST(XBooleanAndXMark, SharedObjects) {
    // Any nonzero argument such as 7 must map to the one true object, since booleans are compared
    // by handle.
    EXPECT_EQ(sendClass(sel::XBoolean::SharedBoolean, cls::XBoolean, 7), sharedBoolean(true));
    EXPECT_EQ(send(sel::Atom::IntegerValue, sharedBoolean(true)), 1);
    EXPECT_FALSE(send(sel::XBoolean::BoolValue, sharedBoolean(false)));
    EXPECT_EQ(sendClass(sel::XMark::SharedMark, cls::XMark), sharedMark());
    char text[16];
    send(sel::Object::PrintString, sharedMark(), 1, text, 16);
    EXPECT_STREQ(text, "mark");
}

TEST(XPrim, AnOperatorOfAnotherExecutiveClassIsSkipped) {
    pstest::Interpreter in;
    // Both operators carry the number 108 and differ in their class. This one belongs to
    // MGXecutive while the executive is a plain Xecutive, so it runs without a failure; the next
    // one matches, and its number is refused.
    Retained graphics(newXPrim(sel::Xecutive::DoOperator.value, 108, cls::MGXecutive, "gop"));
    EXPECT_EQ(failureOf([&] { executeObject(in.get(), graphics.get(), false); }), 0);
    Retained standard(newXPrim(sel::Xecutive::DoOperator.value, 108, cls::Xecutive, "bad"));
    EXPECT_EQ(failureOf([&] { executeObject(in.get(), standard.get(), false); }), kErrOperatorNumber);
    char text[32];
    send(sel::Object::PrintString, standard.get(), 1, text, 32);
    EXPECT_STREQ(text, "--bad--");
}

TEST(XFile, WritesInATemporaryFolder) {
    // The process id in the name keeps test runs going on at the same time out of each other's
    // folder.
    const auto folder = std::filesystem::temp_directory_path() / ("xfile_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "out.txt").string();
    {
        Retained file(newXFile());
        send(sel::XFile::Open, file.get(), path.c_str(), "w");
        EXPECT_TRUE(xFileIsOpen(file.get()));
        send(sel::XFile::Write, file.get(), "abc", 3);
        send(sel::XFile::Close, file.get());
        EXPECT_FALSE(xFileIsOpen(file.get()));
        // The folder "no" was never created, so opening for reading fails. The closed file object
        // is used again here.
        EXPECT_EQ(failureOf([&] { send(sel::XFile::Open, file.get(), (folder / "no/such").c_str(), "r"); }),
                  kErrFileAccess);
    }
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "abc");
    std::filesystem::remove_all(folder);
}

TEST(XStack, CapacityUnderflowOverflowAndRoll) {
    // A capacity of zero or less selects the default of 500.
    for (int16_t capacity : {0, -5}) {
        Retained stack(newXStack(capacity));
        EXPECT_EQ(xstackCapacity(stack.get()), 500);
    }
    Retained stack(newXStack(3));
    Retained value(newXReal(7.5));
    EXPECT_EQ(failureOf([&] { xstackIndex(stack.get(), 0); }), kErrStackUnderflow);
    // A negative depth is reported as an underflow, not as a range error.
    EXPECT_EQ(failureOf([&] { xstackIndex(stack.get(), -1); }), kErrStackUnderflow);
    EXPECT_EQ(failureOf([&] { send(sel::XStack::Exch, stack.get()); }), kErrStackUnderflow);
    EXPECT_EQ(failureOf([&] { xstackDrop(stack.get()); }), kErrStackUnderflow);
    for (int i = 0; i < 3; ++i) xstackPush(stack.get(), value.get());
    // One reference belongs to the local holder and three to the slots.
    EXPECT_EQ(getReferenceCount(value.get()), 4);
    EXPECT_EQ(failureOf([&] { xstackPush(stack.get(), value.get()); }), kErrStackOverflow);
    EXPECT_EQ(xstackCount(stack.get()), 3);
    // The last argument is how many elements take part: 0 is out of range, and 4 is more than the
    // 3 present.
    EXPECT_EQ(failureOf([&] { xstackRoll(stack.get(), 1, 0); }), kErrRange);
    EXPECT_EQ(failureOf([&] { xstackRoll(stack.get(), 1, 4); }), kErrStackUnderflow);
    send(sel::XStack::Clear, stack.get());
    // Back to the holder's own reference, so the refused push kept none.
    EXPECT_EQ(getReferenceCount(value.get()), 1);
}

// Integers ride in the slots by value and become their one object only when a reference is asked
// for; moving, copying and dropping slots keeps every count right.
TEST(XStack, CarriedIntegersBecomeTheirObjectOnlyWhenAskedFor) {
    Retained stack(newXStack(8));
    Retained real(newXReal(2.5));
    const int32_t kValues[] = {INT32_MIN, -1, 0, 1234567, INT32_MAX};
    for (int32_t v : kValues) xstackPushInteger(stack.get(), v);
    xstackPush(stack.get(), real.get());
    for (int32_t v : kValues) EXPECT_EQ(findXInteger(v), kNullObject) << v;  // nothing made

    // Exch puts 2.5 below INT32_MAX. The roll then moves the top four, 0, 1234567, 2.5, INT32_MAX,
    // up by two places to 2.5, INT32_MAX, 0, 1234567. Depth 5 is then the bottom slot, whose
    // INT32_MIN is copied to the top.
    send(sel::XStack::Exch, stack.get());
    xstackRoll(stack.get(), 2, 4);
    xstackPushCopyOf(stack.get(), 5);
    // Bottom to top now: INT32_MIN, -1, 2.5, INT32_MAX, 0, 1234567, INT32_MIN.
    const int32_t kExpected[] = {INT32_MIN, 1234567, 0, INT32_MAX, 0, -1, INT32_MIN};
    for (int32_t depth = 0; depth < 7; ++depth) {
        int32_t v = 0;
        // Depth 4 holds the real, so its entry in the expected values is only a filler.
        if (depth == 4) {
            EXPECT_FALSE(xstackIntegerAt(stack.get(), depth, &v));
            continue;
        }
        ASSERT_TRUE(xstackIntegerAt(stack.get(), depth, &v)) << depth;
        EXPECT_EQ(v, kExpected[depth]) << depth;
    }
    EXPECT_EQ(getReferenceCount(real.get()), 2);
    // Seven elements end at depth 6, so depth 7 answers false.
    EXPECT_FALSE(xstackIntegerAt(stack.get(), 7, nullptr));

    // Asked for as a reference, a slot holds the value's one object from then on.
    const ObjRef boxed = xstackIndex(stack.get(), 1);
    EXPECT_TRUE(isMemberOf(boxed, cls::XInteger));
    EXPECT_EQ(xIntegerValue(boxed), 1234567);
    EXPECT_EQ(findXInteger(1234567), boxed);
    EXPECT_EQ(xstackIndex(stack.get(), 1), boxed);
    xstackPushCopyOf(stack.get(), 1);
    // The two slots hold these references; the handle from xstackIndex is borrowed and adds none.
    EXPECT_EQ(getReferenceCount(boxed), 2);
    const ObjRef popped = xstackPopRetained(stack.get());
    EXPECT_EQ(popped, boxed);
    // The popped reference belongs to the caller and must be given back, or the object would
    // outlive the Clear below.
    release(popped);
    // Seven of eight slots are in use, so the first push fits and stays, and the second overflows.
    EXPECT_EQ(failureOf([&] { for (int i = 0; i < 2; ++i) xstackPushInteger(stack.get(), 9); }), kErrStackOverflow);
    EXPECT_EQ(xstackCount(stack.get()), 8);
    send(sel::XStack::Clear, stack.get());
    // Clearing dropped the last reference, and being findable by value does not keep the object
    // alive.
    EXPECT_EQ(findXInteger(1234567), kNullObject);
    EXPECT_EQ(getReferenceCount(real.get()), 1);
}

}  // namespace
