// Text objects, interval views and the text utilities.
#include <gtest/gtest.h>

#include <string>

#include "runtime/core/invariants.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/sharedview.h"
#include "runtime/core/textutil.h"

namespace {

template <typename Body>
int16_t failureOf(Body&& body) {
    Failure failure{};
    return tryWithFailureFrame(std::forward<Body>(body), &failure) ? int16_t(0) : failure.code;
}

std::string textOf(ObjRef object, int32_t capacity = 256) {
    std::string buffer(static_cast<size_t>(capacity), '\xAA');
    send(sel::Atom::GetCString, object, buffer.data(), capacity);
    return buffer.c_str();
}

ObjRef newString(const char* text) { return sendClass(sel::Atom::NewFromCString, cls::MString, text); }

// ---- MString ----

TEST(MString, StorageIsLengthPlusFourOverFourElements) {
    struct Case { const char* text; int32_t elements; } cases[] = {
        {"", 1}, {"abc", 1}, {"abcd", 2}, {"abcdefg", 2}, {"abcdefgh", 3},
    };
    ObjRef s = retain(newString("a longer text to shrink from"));
    for (const Case& c : cases) {
        send(sel::MString::SetCString, s, c.text);
        EXPECT_EQ(elementCount(s), c.elements) << c.text;
        EXPECT_EQ(send(sel::MString::TextLength, s), int32_t(std::strlen(c.text)));
        EXPECT_EQ(textOf(s), c.text);
        // The zero byte and everything after the text stay zero.
        const uint8_t* data = derefObject(s);
        for (int32_t i = int32_t(std::strlen(c.text)); i < c.elements * 4; ++i)
            EXPECT_EQ(data[kMStringTextOffset + i], 0) << c.text << " byte " << i;
        EXPECT_TRUE(mstringLengthIsValid(s));
    }
    release(s);
}

TEST(MString, NewIsEmptyAndGetCStringCutsToCapacity) {
    ObjRef empty = sendClass(sel::Object::New, cls::MString);
    EXPECT_EQ(classOf(empty), cls::MString);
    EXPECT_EQ(mstringLength(empty), 0);
    EXPECT_EQ(elementCount(empty), 1);
    dispose(empty);

    ObjRef s = newString("Helvetica");
    struct Case { int32_t capacity; const char* expected; } cases[] = {
        {1, ""}, {4, "Hel"}, {9, "Helvetic"}, {10, "Helvetica"}, {100, "Helvetica"},
    };
    for (const Case& c : cases) EXPECT_EQ(textOf(s, c.capacity), c.expected) << c.capacity;
    char untouched = 'x';
    send(sel::Atom::GetCString, s, &untouched, 0);
    EXPECT_EQ(untouched, 'x');
    dispose(s);
}

TEST(MString, CompareUsesSignedBytes) {
    struct Case { const char* a; const char* b; int32_t expected; } cases[] = {
        {"abc", "abc", 0},  {"abc", "abd", -1}, {"b", "a", 1},
        {"ab", "abc", -1},  // the zero byte orders before 'c'
        {"a", "a\xE9", 1},  // 0xE9 is negative as a signed byte: below the zero byte
        {"\xE9", "z", -1},
    };
    for (const Case& c : cases) {
        ObjRef a = newString(c.a);
        ObjRef b = newString(c.b);
        EXPECT_EQ(send(sel::Object::Compare, a, b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(send(sel::Object::Compare, b, a), -c.expected);
        dispose(a);
        dispose(b);
    }
    ObjRef s = newString("x");
    ObjRef other = newObject(cls::TestAtom, 0);  // not a string: handle order
    EXPECT_EQ(send(sel::Object::Compare, s, other), s < other ? -1 : 1);
    EXPECT_EQ(send(sel::Object::Compare, s, s), 0);
    dispose(s);
    dispose(other);
}

TEST(MString, LengthCheckFindsALengthOutsideTheStorage) {
    ObjRef s = newString("abc");  // one element: room for 3 characters and the zero
    struct Case { int32_t length; bool valid; } cases[] = {{0, true}, {3, true}, {4, false}, {-1, false}};
    for (const Case& c : cases) {
        writeField<int32_t>(s, kMStringLengthOffset, c.length);
        EXPECT_EQ(mstringLengthIsValid(s), c.valid) << c.length;
        EXPECT_EQ(checkInvariants(s), c.valid) << c.length;
    }
    writeField<int32_t>(s, kMStringLengthOffset, 3);
    dispose(s);
}

TEST(MString, CopyObjectTextIsEmptyForNullAndNonAtoms) {
    char buffer[256] = "junk";
    copyObjectText(kNullObject, buffer);
    EXPECT_STREQ(buffer, "");
    ObjRef plain = newObject(cls::Object, 0);
    std::strcpy(buffer, "junk");
    copyObjectText(plain, buffer);
    EXPECT_STREQ(buffer, "");
    dispose(plain);
    std::string longText(300, 'n');
    ObjRef s = newString(longText.c_str());
    copyObjectText(s, buffer);
    EXPECT_EQ(std::string(buffer), longText.substr(0, 255));
    dispose(s);
}

// ---- Shared views ----

// A string view "0123456789" and a view of its characters 2..6.
class SharedStringTest : public testing::Test {
protected:
    void SetUp() override {
        fWhole = retain(sendClass(sel::Atom::NewFromCString, cls::SharedString, "0123456789"));
        fPart = retain(send(sel::Shared::SubInterval, fWhole, 2, 5));
    }
    void TearDown() override {
        release(fPart);
        release(fWhole);
    }
    ObjRef string() const { return sharedObject(fWhole); }
    ObjRef fWhole = kNullObject;
    ObjRef fPart = kNullObject;
};

TEST_F(SharedStringTest, ViewsShareTheirString) {
    EXPECT_EQ(classOf(string()), cls::PSString);
    EXPECT_EQ(getReferenceCount(string()), 2);  // one per view
    EXPECT_EQ(sharedObject(fPart), string());
    EXPECT_EQ(sharedStart(fPart), 2);
    EXPECT_EQ(send(sel::Object::Length, fPart), 5);
    EXPECT_EQ(send(sel::Atom::LastIndex, fPart), 4);
    EXPECT_EQ(textOf(fPart), "23456");
    EXPECT_EQ(send(sel::Atom::CharAt, fPart, 0), '2');
    send(sel::Atom::PutChar, fPart, 0, 'X');
    EXPECT_EQ(textOf(fWhole), "01X3456789");
    char buffer[8];
    send(sel::Atom::GetInterval, fPart, buffer, 1, 3);
    EXPECT_STREQ(buffer, "345");
    EXPECT_EQ(textOf(fPart, 3), "X3");
    EXPECT_TRUE(sharedViewIsValid(fPart));
}

TEST_F(SharedStringTest, SubIntervalChecksBothEndsWithoutOverflow) {
    struct Case { int32_t start, length; bool fits; } cases[] = {
        {2, 3, true},  {0, 5, true},  {5, 0, true},          {3, 3, false},
        {-1, 2, false}, {1, -1, false}, {6, 0, false},
        {1, INT32_MAX, false},  // start + length would overflow
        {INT32_MAX, 1, false},  {INT32_MIN, 5, false},
    };
    for (const Case& c : cases) {
        ObjRef sub = kNullObject;
        int16_t code = failureOf([&] { sub = send(sel::Shared::SubInterval, fPart, c.start, c.length); });
        if (!c.fits) {
            EXPECT_EQ(code, kErrRange) << c.start << "," << c.length;
            continue;
        }
        ASSERT_EQ(code, 0) << c.start << "," << c.length;
        EXPECT_EQ(classOf(sub), cls::SharedString);
        EXPECT_EQ(sharedStart(sub), 2 + c.start);
        EXPECT_EQ(sharedLength(sub), c.length);
        EXPECT_EQ(getReferenceCount(string()), 3);  // the copy holds the string too
        dispose(sub);
        EXPECT_EQ(getReferenceCount(string()), 2);
    }
}

TEST_F(SharedStringTest, CopyFromChecksTheIntervalAndStoresCharacters) {
    ObjRef source = retain(sendClass(sel::Atom::NewFromCString, cls::SharedString, "ab"));
    struct Case { int32_t index; bool fits; } cases[] = {{0, true}, {3, true}, {4, false}, {-1, false}, {INT32_MAX, false}};
    for (const Case& c : cases)
        EXPECT_EQ(failureOf([&] { send(sel::Shared::CopyFrom, fPart, c.index, source); }),
                  c.fits ? 0 : kErrRange)
            << c.index;
    EXPECT_EQ(textOf(fWhole), "01ab4ab789");
    release(source);
}

TEST_F(SharedStringTest, ViewIndicesGoToTheStringWithItsChecks) {
    // An index before the view that lies inside the string is the string's business.
    EXPECT_EQ(send(sel::Atom::CharAt, fPart, -2), '0');
    struct Case { int32_t index; } refused[] = {{-3}, {8}, {INT32_MAX}, {INT32_MIN}};
    for (const Case& c : refused)
        EXPECT_EQ(failureOf([&] { send(sel::Atom::CharAt, fPart, c.index); }), kErrRange) << c.index;
}

TEST_F(SharedStringTest, CompareUsesUnsignedBytes) {
    ObjRef high = sendClass(sel::Atom::NewFromCString, cls::SharedString, "\xE9");
    ObjRef low = sendClass(sel::Atom::NewFromCString, cls::SharedString, "z");
    ObjRef same = sendClass(sel::Atom::NewFromCString, cls::SharedString, "23456");
    EXPECT_EQ(send(sel::Object::Compare, high, low), 1);
    EXPECT_EQ(send(sel::Object::Compare, low, high), -1);
    EXPECT_EQ(send(sel::Object::Compare, fPart, same), 0);
    ObjRef plain = newString("23456");  // not a view: handle order
    EXPECT_EQ(send(sel::Object::Compare, fPart, plain), fPart < plain ? -1 : 1);
    for (ObjRef o : {high, low, same, plain}) dispose(o);
}

TEST(SharedString, NewFromBytesAndNegativeLengths) {
    ObjRef blanks = sendClass(sel::Atom::NewFromBytes, cls::SharedString, 3);
    EXPECT_EQ(textOf(blanks), "   ");
    EXPECT_EQ(getReferenceCount(sharedObject(blanks)), 1);
    dispose(blanks);
    EXPECT_EQ(failureOf([] { sendClass(sel::Atom::NewFromBytes, cls::SharedString, -1); }), kErrNegativeLength);
    EXPECT_EQ(failureOf([] { sendClass(sel::Atom::NewFromText, cls::SharedString, "abc", -1); }), kErrNegativeLength);
}

TEST(Shared, FreeReleasesAndCopyRetainsTheObject) {
    ObjRef array = retain(sendClass(sel::Atom::NewArray, cls::PSArray, 4));
    ObjRef view = sendClass(sel::Shared::NewShared, cls::SharedArray, array, 1, 2);
    EXPECT_EQ(getReferenceCount(array), 2);
    ObjRef copy = send(sel::Object::Copy, view);
    EXPECT_EQ(getReferenceCount(array), 3);
    EXPECT_EQ(getReferenceCount(copy), 0);
    dispose(copy);
    dispose(view);
    EXPECT_EQ(getReferenceCount(array), 1);
    release(array);
}

TEST(Shared, ViewCheckFindsViewsOutsideTheirObject) {
    ObjRef array = retain(sendClass(sel::Atom::NewArray, cls::PSArray, 4));
    // fields: the view's own check, which the database reader runs; valid: inside the array too.
    struct Case { int32_t start, length; bool fields, valid; } cases[] = {
        {0, 4, true, true},   {1, 3, true, true},    {4, 0, true, true},
        {1, 4, true, false},  {-1, 1, false, false}, {0, -1, false, false},
        {2, INT32_MAX, false, false},
    };
    for (const Case& c : cases) {
        ObjRef view = sendClass(sel::Shared::NewShared, cls::SharedArray, array, c.start, c.length);
        EXPECT_EQ(checkInvariants(view), c.fields) << c.start << "," << c.length;
        EXPECT_EQ(sharedViewIsValid(view), c.valid) << c.start << "," << c.length;
        dispose(view);
    }
    ObjRef view = sendClass(sel::Shared::NewShared, cls::SharedArray, kNullObject, 0, 0);
    EXPECT_FALSE(sharedViewIsValid(view));
    dispose(view);
    release(array);
}

int32_t collect(int32_t index, int32_t value, void* data, ObjRef) {
    static_cast<std::vector<std::pair<int32_t, int32_t>>*>(data)->push_back({index, value});
    return 0;
}

TEST(SharedArray, ElementsAppendAndWalk) {
    ObjRef view = retain(sendClass(sel::Atom::NewArray, cls::SharedArray, 2));
    ObjRef array = sharedObject(view);
    EXPECT_EQ(getReferenceCount(array), 1);
    ObjRef a = retain(newObject(cls::TestAtom, 0));
    ObjRef b = retain(newObject(cls::TestAtom, 0));
    send(sel::Atom::PutAt, view, 1, a.id());
    EXPECT_EQ(send(sel::Atom::GetAt, array, 1), a.id());
    send(sel::Atom::Append, view, b);  // the view ends where the array ends: it takes the element
    EXPECT_EQ(sharedLength(view), 3);
    EXPECT_EQ(send(sel::Atom::GetAt, view, 2), b.id());
    std::vector<std::pair<int32_t, int32_t>> seen;
    send(sel::Object::ForAll, view, &collect, &seen, 0);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, a.id()}, {2, b.id()}}));
    EXPECT_EQ(getReferenceCount(a), 2);
    release(view);  // frees the array, which releases its elements
    EXPECT_EQ(getReferenceCount(a), 1);
    EXPECT_EQ(getReferenceCount(b), 1);
    release(a);
    release(b);
}

TEST(SharedArray, CopyFromHoldsValuesWhileStoring) {
    ObjRef target = retain(sendClass(sel::Atom::NewArray, cls::SharedArray, 3));
    ObjRef source = retain(sendClass(sel::Atom::NewArray, cls::SharedArray, 2));
    ObjRef a = retain(newObject(cls::TestAtom, 0));
    send(sel::Atom::PutAt, source, 0, a.id());
    send(sel::Shared::CopyFrom, target, 1, source);
    EXPECT_EQ(send(sel::Atom::GetAt, target, 1), a.id());
    EXPECT_EQ(send(sel::Atom::GetAt, target, 2), 0);
    EXPECT_EQ(getReferenceCount(a), 3);
    EXPECT_EQ(failureOf([&] { send(sel::Shared::CopyFrom, target, 2, source); }), kErrRange);
    release(target);
    release(source);
    EXPECT_EQ(getReferenceCount(a), 1);
    release(a);
}

// ---- Text utilities ----

TEST(TextUtilities, StripCharacters) {
    struct Case { const char* text; int32_t mask; const char* extra; const char* keep; const char* expected; } cases[] = {
        {"Times-Bold 12", 7, nullptr, "-", "Times-Bold12"},
        {"a\tb c\x01", 3, nullptr, nullptr, "abc"},
        {"a1b2", 8, nullptr, nullptr, "ab"},
        {"x.y,z", 0, ".", nullptr, "xy,z"},
        {"x.y,z", 0, "", nullptr, "x.y,z"},  // an empty extra set removes nothing
        {"a\xE9{b", 4, nullptr, nullptr, "ab"},  // bytes above 0x7A count as punctuation
        {"", 7, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.text);
        EXPECT_EQ(stripCharacters(buffer, c.mask, c.extra, c.keep), int32_t(std::strlen(c.expected)));
        EXPECT_STREQ(buffer, c.expected) << c.text;
    }
    EXPECT_EQ(stripCharacters(nullptr, 7, nullptr, nullptr), 0);
}

TEST(TextUtilities, CompactFontName) {
    char name[32] = "times-bold 12";
    EXPECT_TRUE(compactFontName(name));
    EXPECT_STREQ(name, "Times-bold12");
    char nothing[32] = " .,;";
    EXPECT_FALSE(compactFontName(nothing));
    EXPECT_STREQ(nothing, "");
}

TEST(TextUtilities, ReplaceAllSubstrings) {
    struct Case { const char* text; const char* pattern; const char* replacement; int32_t capacity; const char* expected; bool replaced; } cases[] = {
        {"aXbXc", "X", "--", 64, "a--b--c", true},
        {"aaaa", "aa", "b", 64, "bb", true},
        {"abc", "", "z", 64, "abc", false},
        {"abc", "x", "z", 64, "abc", false},
        {"aXbXc", "X", "--", 5, "a--b", true},  // cut to the buffer, still terminated
    };
    for (const Case& c : cases) {
        char out[64];
        std::memset(out, 'q', sizeof out);
        EXPECT_EQ(replaceAllSubstrings(c.text, c.pattern, c.replacement, out, c.capacity), c.replaced);
        EXPECT_STREQ(out, c.expected) << c.text;
    }
}

TEST(TextUtilities, HexParsingTakesBadDigitsAs256) {
    struct Case { const char* text; int32_t value; } cases[] = {
        {"4G", 4 * 16 + 256}, {"ff", 255}, {"A0", 160}, {"", 0}, {"7fffffff", 0x7FFFFFFF},
        {"ffffffff", -1}, {"123456789", 0x23456789},  // wraps in 32 bits
    };
    for (const Case& c : cases) EXPECT_EQ(parseHexCode(c.text), c.value) << c.text;
    EXPECT_EQ(hexDigitValue('g'), 256);
    EXPECT_EQ(hexDigitValue('F'), 15);
}

TEST(TextUtilities, DecimalPointUpperCaseAndTrailingZeros) {
    char number[16] = "3.25";
    localizeDecimalPoint(number);
    EXPECT_STREQ(number, "3.25");  // the separator is "." unless set
    setDecimalSeparator(',');
    localizeDecimalPoint(number);
    EXPECT_STREQ(number, "3,25");
    delocalizeDecimalPoint(number);
    EXPECT_STREQ(number, "3.25");
    setDecimalSeparator('.');

    char text[16] = "abc-\xE9z";
    EXPECT_EQ(upperCaseString(text), text);
    EXPECT_STREQ(text, "ABC-\xE9Z");

    struct Case { const char* in; const char* out; } zeros[] = {{"10.00", "10"}, {"0.000", "0"}, {"1.500", "1.5"}};
    for (const Case& c : zeros) {
        char buffer[16];
        std::strcpy(buffer, c.in);
        trimTrailingZeros(buffer);
        EXPECT_STREQ(buffer, c.out);
    }
}

}  // namespace
