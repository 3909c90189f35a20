// Interned names: one object per text, kept in the pool's 71 buckets while anyone holds it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/containers/array.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"

namespace {

std::string textOf(ObjRef name) {
    return std::string(reinterpret_cast<const char*>(derefObject(name) + kMStringTextOffset),
                       static_cast<size_t>(mstringLength(name)));
}

int32_t occurrencesInPool(ObjRef name) {
    int32_t found = 0;
    for (int32_t b = 0; b < kNameBucketCount; ++b) {
        ObjRef bucket = nameBucket(b);
        for (int32_t i = 0; i < arrayCount(bucket); ++i)
            if (ObjRef{send(sel::Array::ElementAt, bucket, i)} == name) ++found;
    }
    return found;
}

TEST(NamePool, ClassesAndBucketIndex) {
    EXPECT_EQ(parentClassOf(cls::MName), cls::NamePool);
    EXPECT_EQ(parentClassOf(cls::NamePool), cls::MString);
    struct Case { std::string text; int32_t bucket; } cases[] = {
        {"", 0},
        {"A", 65},
        {"\xFF", 8},                    // the sum -1 taken unsigned: 0xFFFFFFFF % 71
        {"\xE9t\xE9", 70},              // -23 + 116 - 23
        {std::string(255, 'a'), 27},
        {std::string(255, 'a') + "b", 54},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nameBucketIndex(c.text.data(), int32_t(c.text.size())), c.bucket) << c.text.size();
}

TEST(NamePool, OneObjectPerTextAcrossNameClasses) {
    // A text no other test interns, so that the counts are this test's own.
    ObjRef a = internName("OneObjectPerText", cls::MName);
    ObjRef b = internName("OneObjectPerText", cls::MName);
    EXPECT_EQ(a, b);
    EXPECT_EQ(getReferenceCount(a), 2);
    EXPECT_EQ(classOf(a), cls::MName);
    EXPECT_EQ(namePoolIntern(cls::NamePool, "OneObjectPerText"), a);  // one pool for every name class
    EXPECT_EQ(namePoolIntern(cls::MName, std::string_view("OneObjectPerText-Bold", 16)), a);
    EXPECT_EQ(occurrencesInPool(a), 1);
    EXPECT_EQ(getReferenceCount(a), 2);  // Intern itself does not count
    release(a);
    release(b);
}

TEST(NamePool, AFreedNameLeavesThePool) {
    ObjRef name = internName("OnlyHereOnce", cls::MName);
    int32_t bucket = nameBucketIndex("OnlyHereOnce", 12);
    int32_t before = arrayCount(nameBucket(bucket));
    release(name);
    EXPECT_EQ(arrayCount(nameBucket(bucket)), before - 1);
    EXPECT_EQ(occurrencesInPool(name), 0);
    ObjRef again = internName("OnlyHereOnce", cls::MName);
    EXPECT_EQ(textOf(again), "OnlyHereOnce");
    EXPECT_EQ(occurrencesInPool(again), 1);
    release(again);
}

// The pool's instance for a text, found by walking its bucket.
ObjRef pooledName(const std::string& text) {
    const ObjRef bucket = nameBucket(nameBucketIndex(text.data(), int32_t(text.size())));
    for (int32_t i = 0; i < arrayCount(bucket); ++i) {
        const ObjRef name{send(sel::Array::ElementAt, bucket, i)};
        if (textOf(name) == text) return name;
    }
    return kNullObject;
}

// Interning answers the pool's instance however the pool changed since the text was last
// interned: names of the same bucket (anagrams) entering and leaving, the name itself freed and
// made again, texts around the length the pool remembers whole, a text with a zero byte.
TEST(NamePool, InterningAgainAnswersThePoolsInstanceAfterEveryChange) {
    const std::vector<std::string> texts = {
        "RemAgain", "RemaAgin", "niagAmeR", std::string(24, 'q'), std::string(25, 'q'), std::string("z\0z", 3), "kq"};
    std::vector<ObjRef> held(texts.size());
    for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < texts.size(); ++i) {
            // Each round frees a different part of the names before interning them again.
            if (held[i] != kNullObject && (i + round) % 2 == 0) {
                release(held[i]);
                held[i] = kNullObject;
                EXPECT_EQ(pooledName(texts[i]), kNullObject) << round << " " << i;
            }
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            const ObjRef name = namePoolIntern(cls::MName, std::string_view(texts[i]));
            EXPECT_EQ(name, pooledName(texts[i])) << round << " " << i;
            EXPECT_EQ(textOf(name), texts[i]) << round << " " << i;
            if (held[i] == kNullObject) held[i] = retain(name);
            else EXPECT_EQ(name, held[i]) << round << " " << i;
        }
    }
    for (ObjRef name : held) release(name);
}

// Names longer than 255 characters leave the bucket of their whole text, not that of the first
// 255 characters; a freed long name must not stay behind in the pool.
TEST(NamePool, LongNamesLeaveThePoolToo) {
    std::string prefix(255, 'a');
    std::string textB = prefix + "b";
    std::string textC = prefix + "c";
    ObjRef b = internName(std::string_view(textB), cls::MName);
    ObjRef c = internName(std::string_view(textC), cls::MName);
    ObjRef shortName = internName(std::string_view(prefix), cls::MName);  // the prefix's bucket
    release(b);
    EXPECT_EQ(occurrencesInPool(b), 0);
    EXPECT_EQ(namePoolIntern(cls::MName, std::string_view(textC)), c);
    EXPECT_EQ(namePoolIntern(cls::MName, std::string_view(prefix)), shortName);
    ObjRef again = internName(std::string_view(textB), cls::MName);
    EXPECT_EQ(textOf(again), textB);
    EXPECT_EQ(occurrencesInPool(again), 1);
    for (ObjRef n : {again, c, shortName}) release(n);
}

// A copy of a name, or a name made outside the pool (as the database reader makes them), has the
// pool's text but is not the pool's object: freeing it leaves the pool's name where it is.
TEST(NamePool, OnlyThePoolsOwnObjectLeavesThePool) {
    ObjRef pooled = internName("Shared", cls::MName);
    ObjRef copy = send(sel::Object::Copy, pooled);
    ObjRef outside = newMStringWithText(cls::MName, "Shared", 6);
    EXPECT_EQ(send(sel::Atom::Canonical, outside), pooled);
    dispose(copy);
    dispose(outside);
    EXPECT_EQ(occurrencesInPool(pooled), 1);
    EXPECT_EQ(namePoolIntern(cls::MName, "Shared"), pooled);
    release(pooled);
}

TEST(NamePool, BucketsKeepTextOrderAndNamesCompareByHandle) {
    // Equal byte sums share a bucket.
    ObjRef ba = internName("ba", cls::MName);
    ObjRef ab = internName("ab", cls::MName);
    ObjRef counted = internName(std::string_view("ab\0", 3), cls::MName);  // "ab" and a zero byte
    EXPECT_NE(counted, ab);
    EXPECT_EQ(mstringLength(counted), 3);
    ObjRef bucket = nameBucket(nameBucketIndex("ab", 2));
    for (int32_t i = 1; i < arrayCount(bucket); ++i) {
        ObjRef x{send(sel::Array::ElementAt, bucket, i - 1)};
        ObjRef y{send(sel::Array::ElementAt, bucket, i)};
        std::string tx = textOf(x), ty = textOf(y);
        EXPECT_LT(compareTexts(tx.data(), int32_t(tx.size()), ty.data(), int32_t(ty.size())), 0);
    }
    // Outside interning, names order by handle.
    EXPECT_EQ(send(sel::Object::Compare, ab, ba), ab < ba ? -1 : 1);
    for (ObjRef n : {ba, ab, counted}) release(n);
}

TEST(NamePool, BadTextIsRefusedAndLeavesThePoolAlone) {
    int32_t before = arrayCount(nameBucket(0));
    Failure failure{};
    EXPECT_FALSE(tryWithFailureFrame([] { sendClass(sel::NamePool::Intern, cls::MName, "x", -1); }, &failure));
    EXPECT_EQ(failure.code, kErrParameter);
    EXPECT_EQ(arrayCount(nameBucket(0)), before);
}

TEST(NamePool, PoolTable) {
    ObjRef table = retain(sendClass(sel::NamePool::NewPool, cls::MName));
    EXPECT_EQ(classOf(table), cls::LODict);
    ObjRef previous = sendClass(sel::NamePool::SetPoolTable, cls::MName, table);
    EXPECT_EQ(sendClass(sel::NamePool::PoolTable, cls::NamePool), table);
    EXPECT_EQ(sendClass(sel::NamePool::SetPoolTable, cls::MName, previous), table);
    release(table);
}

}  // namespace
