// The object database stream: round trips, the stored forms of classes and tags, counts and
// cycles, and damaged or hostile files that must fail cleanly with 4 or -201.
#include <gtest/gtest.h>

#include "tests/support/runtimetesting.h"

#include "runtime/io/database.h"
#include "runtime/io/file.h"
#include "runtime/core/forward.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/sharedview.h"
#include "runtime/containers/tagdict.h"
#include "runtime/core/services.h"
#include "tests/support/tagnamesfake.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// ---- Tag names: "tag0" .. "tag186" stand for the well-known names ----

// The tag names, and the test-only classes stored like any atom (but where a test says not).
class TagNames : public ::testing::Environment {
public:
    void SetUp() override {
        tagnamesfake::install();
        fStored = std::make_unique<StoredTestClasses>();
    }
    void TearDown() override { fStored.reset(); }
    std::unique_ptr<StoredTestClasses> fStored;
};
::testing::Environment* const gTagNamesEnvironment = ::testing::AddGlobalTestEnvironment(new TagNames);

// ---- Streams and files as byte strings ----

// Adopted takes over the count it is given and releases it at the end of its scope.
struct Adopted {
    explicit Adopted(ObjRef h) : fHandle(h) {}
    ~Adopted() { release(fHandle); }
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;
    ObjRef get() const { return fHandle; }
    ObjRef fHandle;
};

// A byte string built field by field, so fixtures read like the format.
struct Bytes {
    std::string data;
    Bytes& raw(const std::string& s) { data += s; return *this; }
    Bytes& u8(int v) { data += char(v); return *this; }
    Bytes& u16(int v) { return u8(v >> 8).u8(v); }
    Bytes& u32(int64_t v) { return u16(int(v >> 16)).u16(int(v)); }
    Bytes& name(const std::string& s) { return u8(int(s.size())).raw(s); }
    Bytes& tagged(const std::string& tag) {
        raw(tag);
        for (char c : tag) u8(~c);
        return *this;
    }
    // An object's head: its id, its class number and, on the number's first use, the class name.
    Bytes& object(int64_t id, int number, const char* className = nullptr) {
        u32(id).u16(number);
        return className ? name(className) : *this;
    }
    // A whole MName: head, element count, length, the text in 4-byte elements.
    Bytes& mname(int64_t id, int number, bool first, const std::string& text) {
        object(id, number, first ? "MName" : nullptr);
        size_t elements = (text.size() + 4) / 4;
        return u32(int64_t(elements)).u32(int64_t(text.size())).raw(text).raw(
            std::string(elements * 4 - text.size(), '\0'));
    }
};

// The plain data of a database: the document tag and its complement.
Bytes plainData() { return Bytes().tagged("Zib4"); }

// Packs plain data into "Cff2" blocks of at most 16384 bytes.
std::string pack(const std::string& plain) {
    Bytes out;
    out.tagged("Cff2");
    for (size_t at = 0; at < plain.size(); at += kDatabaseBlockSize) {
        std::string block = plain.substr(at, kDatabaseBlockSize);
        std::string mask((block.size() + 7) / 8, '\0'), packed;
        for (size_t i = 0; i < block.size(); ++i) {
            if (block[i] == 0) continue;
            mask[i / 8] = char(uint8_t(mask[i / 8]) | (0x80 >> (i % 8)));
            packed += block[i];
        }
        out.u16(int(block.size())).u16(int(packed.size())).raw(mask).raw(packed);
    }
    return out.data;
}

class Database : public ::testing::Test {
protected:
    Database() : fFilter(newObjectFilter("Zib4")) {}

    std::string write(ObjRef root) {
        Retained heap(newHeapStream());
        writeDatabaseRoot(fFilter.get(), root, heap.get());
        return contents(heap.get());
    }
    // The root read from the bytes, with one count for the caller.
    ObjRef read(const std::string& bytes) {
        Retained heap(streamWith(bytes));
        return readDatabaseRoot(fFilter.get(), heap.get());
    }
    int16_t readFailure(const std::string& bytes) {
        Failure failure{};
        ObjRef root = kNullObject;
        if (tryWithFailureFrame([&] { root = read(bytes); }, &failure)) {
            release(root);
            return 0;
        }
        return failure.code;
    }

    Retained fFilter;
};

// TestAtom: format "@l", elements "@l" (each element a reference and a long).
ObjRef newTestAtom(int32_t elements, ObjRef ref = kNullObject, int32_t value = 0) {
    ObjRef a = newObject(cls::TestAtom, elements);
    writeField<ObjRef>(a, 4, retain(ref));
    writeField<int32_t>(a, 8, value);
    return a;
}
ObjRef refOf(ObjRef a) { return readField<ObjRef>(a, 4); }
int32_t valueOf(ObjRef a) { return readField<int32_t>(a, 8); }
void setElement(ObjRef a, int32_t i, ObjRef ref, int32_t value) {
    uint32_t at = elementOffset(a, i);
    ObjRef old = readField<ObjRef>(a, at);
    writeField<ObjRef>(a, at, retain(ref));
    release(old);
    writeField<int32_t>(a, at + 4, value);
}
ObjRef elementRef(ObjRef a, int32_t i) { return readField<ObjRef>(a, elementOffset(a, i)); }
int32_t elementValue(ObjRef a, int32_t i) { return readField<int32_t>(a, elementOffset(a, i) + 4); }

std::string textOf(ObjRef string) {
    char text[256];
    copyObjectText(string, text);
    return text;
}

// ---- The serializer over a plain big-endian filter ----

TEST(Serializer, TransformRecordsStoreTheirFlagsAndEntries) {
    // Reading recomputes the flags (updateMatrixFlags, normalising): float entries that are
    // exactly representable come back as Fixed ones.
    struct Case {
        const char* what;
        uint16_t flags;
        int32_t entries[6];
        size_t bytes;
        uint16_t flagsBack;
        int32_t entriesBack[6];
    } cases[] = {
        {"identity: the flags alone", 0x0490, {0x10000, 0, 0, 0x10000, 0, 0}, 2,
         0x0490, {0x10000, 0, 0, 0x10000, 0, 0}},
        {"fixed entries", 0x01B0, {0x20000, 0x8000, 0, 0x10000, 0x50000, 0}, 26,
         0x01B0, {0x20000, 0x8000, 0, 0x10000, 0x50000, 0}},
        {"float entries 1.0, 1.0, 2.0", 0x0800, {0x3F800000, 0, 0, 0x3F800000, 0x40000000, 0}, 26,
         0x0190, {0x10000, 0, 0, 0x10000, 0x20000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Retained heap(newHeapStream());
        Retained f(newFilterOnStream(cls::Filter, heap.get()));
        uint8_t record[kTransformRecordSize] = {};
        writeAt<uint16_t>(record, c.flags);
        for (int i = 0; i < 6; ++i) writeAt<int32_t>(record + 4 + 4 * i, c.entries[i]);
        writeTransformRecord(f.get(), record);
        std::string bytes = contents(heap.get());
        ASSERT_EQ(bytes.size(), c.bytes);
        EXPECT_EQ(bytes.substr(0, 2), Bytes().u16(c.flags).data);
        if (c.bytes > 2) {
            EXPECT_EQ(bytes.substr(2, 4), Bytes().u32(c.entries[0]).data);  // the 32 bits as they are
        }
        uint8_t back[kTransformRecordSize];
        std::memset(back, 0xEE, sizeof back);
        streamSetPosition(heap.get(), 0);
        readTransformRecord(f.get(), back);
        EXPECT_EQ(readAt<uint16_t>(back), c.flagsBack);
        EXPECT_EQ(readAt<uint16_t>(back + 2), 0);  // the kind word is not stored
        for (int i = 0; i < 6; ++i) EXPECT_EQ(readAt<int32_t>(back + 4 + 4 * i), c.entriesBack[i]) << i;
    }
}

TEST(Serializer, DroppedFieldsAreReadWithoutAMemoryStep) {
    // "#l" read with the store flag: the 32-bit value for '#' is read and dropped, and the 'l'
    // lands where '#' would have been.
    Retained heap(streamWith(Bytes().u32(0x11111111).u32(0x22222222).data));
    Retained f(newFilterOnStream(cls::Filter, heap.get()));
    Retained target(newObject(cls::TestPooled, 0));  // fields "ll" at 4 and 8
    readLayoutFields(f.get(), "#l", target.get(), 4, true);
    EXPECT_EQ(readField<int32_t>(target.get(), 4), 0x22222222);
    EXPECT_EQ(readField<int32_t>(target.get(), 8), 0);
    EXPECT_EQ(streamPosition(heap.get()), 8);
    // With the flag clear '#' is transient: nothing read, the memory stepped over.
    streamSetPosition(heap.get(), 0);
    readLayoutFields(f.get(), "#l", target.get(), 4, false);
    EXPECT_EQ(readField<int32_t>(target.get(), 8), 0x11111111);
    EXPECT_EQ(streamPosition(heap.get()), 4);
    // Read into places, field by field, stopping at the end of the data.
    int32_t first = 0, second = 0;
    void* places[] = {&first, &second};
    streamSetPosition(heap.get(), 4);
    EXPECT_FALSE(readLayoutFieldsTo(f.get(), false, "ll", places));
    EXPECT_EQ(first, 0x22222222);
}

TEST(Serializer, ObjectsWithoutElementsWriteTheirCountZero) {
    struct Case { ObjRef object; std::string bytes; } cases[] = {
        {newObject(cls::TestPooled, 0), Bytes().u32(0).u32(0).data},      // fixed size: fields only
        {newMStringWithText(cls::MString, "", 0), Bytes().u32(1).u32(0).u32(0).data},  // count 1, length 0
    };
    for (Case& c : cases) {
        Retained object(c.object);
        Retained heap(newHeapStream());
        Retained f(newFilterOnStream(cls::Filter, heap.get()));
        send(sel::Atom::WriteToStream, object.get(), f.get());
        EXPECT_EQ(contents(heap.get()), c.bytes) << classNameOf(classOf(object.get()));
        streamSetPosition(heap.get(), 0);
        Retained back(sendClass(sel::Atom::ReadFromStream, classOf(object.get()), f.get(),
                             static_cast<ReadCallbackRecord*>(nullptr)));
        EXPECT_EQ(elementCount(back.get()), elementCount(object.get()));
    }
}

// ---- Round trips ----

TEST_F(Database, SharedObjectsAreWrittenOnceAndReadBackShared) {
    Retained text(newMStringWithText(cls::MString, "shared text", 11));
    Retained root(newTestAtom(2, text.get(), -7));
    setElement(root.get(), 0, text.get(), 100);
    Retained child(newTestAtom(0, kNullObject, 0x12345678));
    setElement(root.get(), 1, child.get(), 200);
    std::string file = write(root.get());
    EXPECT_EQ(file.substr(0, 8), Bytes().tagged("Cff1").data);  // no class-number field named a class

    Adopted back(read(file));
    ASSERT_TRUE(isMemberOf(back.get(), cls::TestAtom));
    EXPECT_EQ(getReferenceCount(back.get()), 1);  // the caller's
    EXPECT_EQ(valueOf(back.get()), -7);
    ASSERT_EQ(elementCount(back.get()), 2);
    ObjRef string = refOf(back.get());
    EXPECT_EQ(elementRef(back.get(), 0), string);  // one object, referenced twice
    EXPECT_EQ(getReferenceCount(string), 2);
    EXPECT_EQ(textOf(string), "shared text");
    EXPECT_EQ(elementValue(back.get(), 1), 200);
    EXPECT_EQ(valueOf(elementRef(back.get(), 1)), 0x12345678);
    EXPECT_EQ(getReferenceCount(elementRef(back.get(), 1)), 1);
}

TEST_F(Database, CyclesReadBackWithExactCounts) {
    // A -> B -> A, and A's element 0 -> A itself.
    ObjRef a = retain(newTestAtom(1, kNullObject, 1));
    ObjRef b = newTestAtom(0, a, 2);
    writeField<ObjRef>(a, 4, retain(b));
    setElement(a, 0, a, 3);
    std::string file = write(a);

    ObjRef a2 = read(file);
    ASSERT_NE(a2, kNullObject);
    ObjRef b2 = refOf(a2);
    EXPECT_EQ(refOf(b2), a2);
    EXPECT_EQ(elementRef(a2, 0), a2);
    EXPECT_EQ(getReferenceCount(a2), 3);  // the caller, B and A's own element
    EXPECT_EQ(getReferenceCount(b2), 1);  // A
    // The counts are exact: once the cycle is broken by hand, one count is left on each.
    for (ObjRef x : {a, a2}) {
        setElement(x, 0, kNullObject, 0);
        ObjRef y = refOf(x);
        writeField<ObjRef>(x, 4, kNullObject);
        writeField<ObjRef>(y, 4, kNullObject);
        release(x);
        EXPECT_EQ(getReferenceCount(x), 1);
        EXPECT_EQ(getReferenceCount(y), 1);
        release(y);
        release(x);
    }
}

TEST_F(Database, LockedObjectsAreWrittenInFull) {
    Retained child(newTestAtom(0, kNullObject, 55));
    Retained root(newTestAtom(0, child.get(), 1));
    std::string file;
    {
        ObjectLock lock(child.get());
        file = write(root.get());
    }
    Adopted back(read(file));
    EXPECT_EQ(valueOf(refOf(back.get())), 55);
}

TEST_F(Database, NamesReadBackAsTheInternedInstance) {
    Adopted name(internName("Helvetica", cls::MName));
    Retained root(newTestAtom(0, name.get(), 0));
    std::string file = write(root.get());
    Adopted back(read(file));
    EXPECT_EQ(refOf(back.get()), name.get());
}

TEST_F(Database, TaggedDictionariesKeepTheirEntriesButNotTransientOnes) {
    Retained dict(sendClass(sel::Object::New, cls::TagDict));
    Retained value(newTestAtom(0, kNullObject, 9));
    storeTaggedValue(dict.get(), 5, kTagKindInteger, -3);
    storeTaggedValue(dict.get(), 6, kTagKindFixed, 0x00028000);
    storeTaggedValue(dict.get(), 7, kTagKindClass, cls::TestPooled.value());
    storeTaggedValue(dict.get(), 8, kTagKindObject, value.get().id());
    storeTaggedValue(dict.get(), 9, kTagKindInteger | kTagTransient, 1);
    std::string file = write(dict.get());
    EXPECT_EQ(file.substr(0, 4), "Cff2");  // the kind-3 value named TestPooled first

    Adopted back(read(file));
    ASSERT_TRUE(isMemberOf(back.get(), cls::TagDict));
    EXPECT_EQ(send(sel::Dict::EntryCount, back.get()), 4);
    EXPECT_EQ(send(sel::Object::GetValue, back.get(), 5), -3);
    EXPECT_EQ(send(sel::Object::GetFixed, back.get(), 6), fixedFromRaw(0x00028000));
    EXPECT_EQ(send(sel::Object::GetValue, back.get(), 7), cls::TestPooled.value());
    ObjRef object{send(sel::Object::GetValue, back.get(), 8)};
    EXPECT_EQ(valueOf(object), 9);
    EXPECT_EQ(getReferenceCount(object), 1);
    EXPECT_FALSE(send(sel::Object::HasValue, back.get(), 9));
}

TEST_F(Database, ClassFieldsNamedByEarlierObjectsKeepTheFirstFormat) {
    Retained dict(sendClass(sel::Object::New, cls::TagDict));
    Retained pooled(newObject(cls::TestPooled, 0));
    storeTaggedValue(dict.get(), 1, kTagKindObject, pooled.get().id());  // a TestPooled object first
    storeTaggedValue(dict.get(), 2, kTagKindClass, cls::TestPooled.value());
    std::string file = write(dict.get());
    EXPECT_EQ(file.substr(0, 4), "Cff1");
    Adopted back(read(file));
    EXPECT_EQ(send(sel::Object::GetValue, back.get(), 2), cls::TestPooled.value());
}

TEST_F(Database, ZeroBlocksPackToTheirMask) {
    // Enough zero elements that the second block of plain data holds nothing but zeros.
    Retained root(newTestAtom(4096));
    std::string file = write(root.get());
    size_t second = 8;
    int raw = (uint8_t(file[second]) << 8) | uint8_t(file[second + 1]);
    int packed = (uint8_t(file[second + 2]) << 8) | uint8_t(file[second + 3]);
    ASSERT_EQ(raw, kDatabaseBlockSize);
    second += 4 + raw / 8 + packed;
    EXPECT_EQ(file.substr(second, 4), Bytes().u16(kDatabaseBlockSize).u16(0).data);
    EXPECT_EQ(file.substr(second + 4, 2048), std::string(2048, '\0'));
    EXPECT_GT(file.size(), second + 4 + 2048);  // the last, shorter block follows
    Adopted back(read(file));
    EXPECT_EQ(elementCount(back.get()), 4096);
}

// ---- Hand-made files ----

// One TestAtom with no elements, its 'l' field 42: class number 5 names TestAtom.
Bytes oneTestAtom(int classNumber = 5, const std::string& className = "TestAtom") {
    return plainData()
        .u32(7)             // object id 7
        .u16(classNumber)   // class number
        .name(className)    // the class name, on the number's first use
        .u32(0)             // element count
        .u32(0)             // '@' field: no object
        .u32(42);           // 'l' field
}

TEST_F(Database, PlainAndPackedFilesReadAlike) {
    std::string plain = oneTestAtom().data;
    for (const std::string& file : {plain, pack(plain)}) {
        Adopted back(read(file));
        ASSERT_TRUE(isMemberOf(back.get(), cls::TestAtom));
        EXPECT_EQ(valueOf(back.get()), 42);
    }
}

TEST_F(Database, StoredIdsAnywhereInTheirRangeFindTheirObjects) {
    // A file may number its objects with any 32-bit id: the highest, a negative one, and both
    // sides of 1 << 24, each met again as a plain id later on.
    const int64_t top = 0x7FFFFFFF, negative = -5, below = (1 << 24) - 1, above = 1 << 24;
    std::string plain = plainData()
        .object(top, 5, "TestAtom").u32(4)             // the root, 4 elements
        .object(negative, 5).u32(0).u32(0).u32(1)      //   '@': a TestAtom, 'l' 1
        .u32(10)                                       //   'l'
        .u32(negative).u32(20)                         //   element 0: the same TestAtom again
        .object(above, 5).u32(0).u32(0).u32(2).u32(30) //   element 1: a TestAtom, 'l' 2
        .object(below, 5).u32(0).u32(0).u32(3).u32(40) //   element 2: a TestAtom, 'l' 3
        .u32(above).u32(50)                            //   element 3: element 1's again
        .data;
    for (const std::string& file : {plain, pack(plain)}) {
        Adopted back(read(file));
        ASSERT_TRUE(isMemberOf(back.get(), cls::TestAtom));
        ASSERT_EQ(elementCount(back.get()), 4);
        EXPECT_EQ(valueOf(back.get()), 10);
        EXPECT_EQ(elementRef(back.get(), 0), refOf(back.get()));
        EXPECT_EQ(elementRef(back.get(), 3), elementRef(back.get(), 1));
        EXPECT_NE(elementRef(back.get(), 2), elementRef(back.get(), 1));
        EXPECT_EQ(getReferenceCount(refOf(back.get())), 2);
        EXPECT_EQ(getReferenceCount(elementRef(back.get(), 1)), 2);
        EXPECT_EQ(getReferenceCount(elementRef(back.get(), 2)), 1);
        const int32_t values[] = {1, 2, 3, 2};
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(valueOf(elementRef(back.get(), i)), values[i]) << i;
    }
}

TEST_F(Database, LargeFilesReadBackWhole) {
    // Several hundred kilobytes of blocks, so that the file is read in many pieces; every other
    // element shares its string with the one before, and the names are made canonical on the way.
    constexpr int32_t kCount = 30000;
    Retained root(newTestAtom(kCount, kNullObject, 1));
    for (int32_t i = 0; i < kCount; i += 2) {
        const std::string text = "string " + std::to_string(i / 2);
        Retained string(newMStringWithText(cls::MString, text.c_str(), static_cast<int32_t>(text.size())));
        Adopted name(internName(("name" + std::to_string(i / 2)).c_str(), cls::MName));
        setElement(root.get(), i, string.get(), i);
        setElement(root.get(), i + 1, i % 4 == 0 ? string.get() : name.get(), i + 1);
    }
    const std::string file = write(root.get());
    ASSERT_GT(file.size(), 200000u);
    Adopted back(read(file));
    ASSERT_EQ(elementCount(back.get()), kCount);
    for (int32_t i = 0; i < kCount; i += 2) {
        ASSERT_EQ(textOf(elementRef(back.get(), i)), "string " + std::to_string(i / 2)) << i;
        ASSERT_EQ(elementValue(back.get(), i + 1), i + 1);
        if (i % 4 == 0) ASSERT_EQ(elementRef(back.get(), i + 1), elementRef(back.get(), i)) << i;
        else ASSERT_EQ(elementRef(back.get(), i + 1), elementRef(root.get(), i + 1)) << i;  // the interned name
    }
}

TEST_F(Database, ClassNumbersAreMappedAfreshOnEveryRead) {
    Adopted first(read(oneTestAtom(5, "TestAtom").data));
    Bytes other = plainData()
        .u32(7).u16(5).name("TestPooled")  // the same number names another class here
        .u32(11).u32(12);                   // TestPooled's "ll"
    Adopted second(read(other.data));
    EXPECT_TRUE(isMemberOf(first.get(), cls::TestAtom));
    EXPECT_TRUE(isMemberOf(second.get(), cls::TestPooled));
}

TEST_F(Database, TheMarkerBringsTheRealClassNumberAndItsName) {
    // A "Cff1" file names no class after class-number fields, except after the marker -2.
    std::string plain = plainData()
        .object(7, 5, "TagDict").u32(1).u16(0)
        .u16(1).mname(8, 6, true, "tag1")       // stored tag 1
        .u16(3).u32(0xFFFE)                     //   kind 3, the marker -2
        .u16(40).name("TestPooled")             //   the real number 40 and its name
        .data;
    std::string file = Bytes().tagged("Cff1").data + pack(plain).substr(8);
    Adopted back(read(file));
    EXPECT_EQ(send(sel::Object::GetValue, back.get(), 1), cls::TestPooled.value());
}

TEST_F(Database, UnknownTagsAreDroppedWhereverTheyRecur) {
    // A TestAtom whose '@' field is a TagDict and whose one element holds a second TagDict; both
    // use stored tag 3 for a name this program lacks. Its name comes only with the first use.
    Bytes file = plainData()
        .object(1, 5, "TestAtom")        // root
        .u32(1)                          // one element
        .object(2, 6, "TagDict")         // '@' field: dictionary 2
            .u32(2)                      //   two entries
            .u16(0)                      //   Sortable's order
            .u16(3)                      //   stored tag 3, first use: its name object follows
                .mname(3, 7, true, "nosuchname")
                .u16(1).u32(111)         //   kind 1, value 111 (dropped)
            .u16(4)                      //   stored tag 4, first use:
                .mname(4, 7, false, "tag12")  // a known name
                .u16(1).u32(222)         //   kind 1, value 222
        .u32(77)                         // root's 'l' field
        .object(5, 6)                    // element 0 '@': dictionary 5
            .u32(2).u16(0)
            .u16(3).u16(1).u32(333)      //   stored tag 3 again: no name this time, dropped
            .u16(4).u16(1).u32(444)      //   tag 12
        .u32(88);                        // element 0 'l'
    Adopted back(read(file.data));
    ASSERT_TRUE(isMemberOf(back.get(), cls::TestAtom));
    EXPECT_EQ(valueOf(back.get()), 77);
    EXPECT_EQ(elementValue(back.get(), 0), 88);
    ObjRef d1 = refOf(back.get());
    ObjRef d2 = elementRef(back.get(), 0);
    EXPECT_EQ(send(sel::Dict::EntryCount, d1), 1);
    EXPECT_EQ(send(sel::Object::GetValue, d1, 12), 222);
    EXPECT_EQ(send(sel::Dict::EntryCount, d2), 1);
    EXPECT_EQ(send(sel::Object::GetValue, d2, 12), 444);
}

// A chain of TestAtoms, each one's '@' field the next.
std::string chainOf(int depth) {
    Bytes file = plainData();
    for (int i = 1; i <= depth; ++i) {
        file.u32(i).u16(5);
        if (i == 1) file.name("TestAtom");
        file.u32(0);  // no elements; the '@' field follows: the next object
    }
    file.u32(0);  // the deepest '@' field: none
    for (int i = 1; i <= depth; ++i) file.u32(i);  // the 'l' fields, innermost first
    return file.data;
}

// A plain file whose data from offset 8 on is given, behind a right document tag.
std::string damaged(const std::function<void(Bytes&)>& body) {
    Bytes file = plainData();
    body(file);
    return file.data;
}

TEST_F(Database, DamagedFilesFailCleanly) {
    std::string good = oneTestAtom().data;
    std::string goodPacked = pack(good);
    Bytes outerOnly;
    outerOnly.tagged("Cff2");
    struct Case { const char* what; std::string file; int16_t code; } cases[] = {
        {"empty file", "", kErrShortRead},
        {"cut in the last field", good.substr(0, good.size() - 1), kErrShortRead},
        {"cut inside a packed block", goodPacked.substr(0, goodPacked.size() - 2), kErrShortRead},
        {"cut inside a block header", goodPacked.substr(0, 10), kErrShortRead},
        {"wrong document tag", Bytes().tagged("Zib3").data + good.substr(8), kErrNotADatabase},
        {"outer tag and no block", outerOnly.data, kErrNotADatabase},
        {"unknown class name", oneTestAtom(5, "NoSuchClass").data, kErrNotADatabase},
        {"class name \"Object\"", oneTestAtom(5, "Object").data, kErrNotADatabase},
        {"class that is no stored class", oneTestAtom(5, "MStream").data, kErrNotADatabase},
        {"name with a zero byte", oneTestAtom(5, std::string("TestAtom\0x", 10)).data, kErrNotADatabase},
        {"class number 1024", oneTestAtom(1024).data, kErrNotADatabase},
        {"class number 0xFFFF", oneTestAtom(0xFFFF).data, kErrNotADatabase},
        {"negative element count",
         damaged([](Bytes& f) { f.u32(7).u16(5).name("TestAtom").u32(-1); }), kErrNotADatabase},
        {"element count beyond the largest body",
         damaged([](Bytes& f) { f.u32(7).u16(5).name("TestAtom").u32(0x7FFFFFFF); }), kErrNotADatabase},
        {"element count beyond the data left",
         damaged([](Bytes& f) { f.u32(7).u16(5).name("TestAtom").u32(1000).u32(0).u32(0); }), kErrShortRead},
        {"dictionary count beyond the data left",
         damaged([](Bytes& f) { f.object(7, 5, "TagDict").u32(50000); }), kErrShortRead},
        {"raw length above 16384",
         Bytes().tagged("Cff2").u16(16385).u16(0).data + std::string(2049, '\0'), kErrShortRead},
        {"packed length above the raw length",
         Bytes().tagged("Cff2").u16(8).u16(9).u8(0xFF).raw("Zib4").raw("xxxxx").data, kErrShortRead},
        {"mask with fewer bits than packed bytes",
         Bytes().tagged("Cff2").u16(8).u16(8).u8(0x7F).raw(Bytes().tagged("Zib4").data).data,
         kErrNotADatabase},
        {"mask with more bits than packed bytes",
         Bytes().tagged("Cff2").u16(9).u16(8).u16(0xFF80).raw(Bytes().tagged("Zib4").data).data,
         kErrNotADatabase},
        {"tag number 1024",
         damaged([](Bytes& f) {
             f.object(7, 5, "TagDict").u32(1).u16(0)  // one entry; Sortable's order
                 .u16(1024).u16(1).u32(0);             // stored tag 1024, kind 1, value 0
         }),
         kErrNotADatabase},
        {"tag name that is no name",
         damaged([](Bytes& f) {
             f.object(7, 5, "TagDict").u32(1).u16(0)
                 .u16(1)                                            // stored tag 1, first use
                 .object(8, 6, "TestPooled").u32(0).u32(0)          // a TestPooled as its name
                 .u16(1).u32(0);
         }),
         kErrNotADatabase},
        {"string longer than its elements",
         damaged([](Bytes& f) { f.u32(7).u16(5).name("MString").u32(1).u32(100).raw("abcd"); }),
         kErrNotADatabase},
        {"class field beyond the class count in a \"Cff1\" file",
         // A "Cff1" file: class-number fields hold class ids. TagDict entry kind 3, value 300.
         [] {
             std::string p = pack(damaged([](Bytes& f) {
                 f.object(7, 5, "TagDict").u32(1).u16(0)
                     .u16(1).mname(8, 6, true, "tag1")  // stored tag 1, "tag1"
                     .u16(3).u32(300);                  // kind 3, class 300
             }));
             return Bytes().tagged("Cff1").data + p.substr(8);
         }(),
         kErrNotADatabase},
        {"uncounted reference to an object nothing keeps",
         damaged([](Bytes& f) {
             f.object(7, 5, "TagDict").u32(1).u16(0)
                 .u16(1).mname(8, 6, true, "tag1")
                 .u16(0x4004)                                          // kind 4, uncounted
                 .object(9, 10, "TestPooled").u32(1).u32(2);           // held by nobody
         }),
         kErrNotADatabase},
        {"objects nested too deeply", chainOf(kMaxObjectNesting + 1), kErrNotADatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readFailure(c.file), c.code);
    }
    // The same reader still reads good files afterwards, and a chain just within the limit.
    Adopted back(read(good));
    EXPECT_EQ(valueOf(back.get()), 42);
    EXPECT_EQ(readFailure(chainOf(kMaxObjectNesting)), 0);
}

TEST_F(Database, FailedReadsLeaveNothingBehind) {
    // Each file breaks off after it has made objects: all it made is freed, cycles included.
    struct Case { const char* what; std::string file; int16_t code; } cases[] = {
        {"an object held twice by a dictionary",
         damaged([](Bytes& f) {
             f.object(1, 5, "TagDict").u32(3).u16(0)                  // three entries
                 .u16(1).mname(2, 6, true, "tag1")                    // tag 1
                 .u16(4).object(3, 7, "TestPooled").u32(5).u32(6)     //   kind 4: a TestPooled
                 .u16(2).mname(4, 6, false, "tag2")                   // tag 2
                 .u16(4).u32(3);                                      //   kind 4: the same object
             // the third entry is missing
         }),
         kErrShortRead},
        {"a cycle through a reference field",
         damaged([](Bytes& f) {
             f.object(1, 5, "OidArray").u32(2).u16(0)  // two elements, order
                 .object(2, 6, "Shared").u32(1)        //   0: a view of the array itself
                 .u32(0).u32(0);                       //      start, length
             // element 1 is missing
         }),
         kErrShortRead},
        {"an object holding itself",
         damaged([](Bytes& f) {
             f.object(1, 5, "TestAtom").u32(0).u32(1);  // no elements; '@' field: itself
             // the 'l' field is missing
         }),
         kErrShortRead},
        {"a cycle through a tagged value, then an unknown class",
         damaged([](Bytes& f) {
             f.object(1, 5, "TagDict").u32(2).u16(0)
                 .u16(1).mname(2, 6, true, "tag1")
                 .u16(4).object(3, 7, "OidArray").u32(1).u16(0).u32(1)  // an array holding the dictionary
                 .u16(1).u16(4).object(4, 8, "NoSuchClass");
         }),
         kErrNotADatabase},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readFailure(c.file), c.code);
        int32_t inUse = zoneStats().bytesInUse;
        EXPECT_EQ(readFailure(c.file), c.code);
        EXPECT_EQ(zoneStats().bytesInUse, inUse);
    }
}

// Files never make the test-only classes: only a test gives them a reader.
TEST_F(Database, NoFileMakesATestOnlyClass) {
    auto& stored = static_cast<TagNames*>(gTagNamesEnvironment)->fStored;
    stored.reset();
    EXPECT_EQ(readFailure(oneTestAtom().data), kErrNotADatabase);
    EXPECT_EQ(readFailure(oneTestAtom(5, "TestPooled").data), kErrNotADatabase);
    stored = std::make_unique<StoredTestClasses>();
    EXPECT_EQ(readFailure(oneTestAtom().data), 0);
}

// Written over longer contents, a database ends where its writing ended: in a heap stream and in
// a file, which then reads back.
TEST_F(Database, WritingOverALongerFileLeavesNoOldTail) {
    Retained big(newTestAtom(40, kNullObject, 1));
    for (int32_t i = 0; i < 40; ++i) setElement(big.get(), i, kNullObject, i * 1000003);
    Retained small(newTestAtom(0, kNullObject, 42));
    std::string smallFile = write(small.get());
    ASSERT_LT(smallFile.size(), write(big.get()).size());

    Retained heap(newHeapStream());
    writeDatabaseRoot(fFilter.get(), big.get(), heap.get());
    streamSetPosition(heap.get(), 0);
    writeDatabaseRoot(fFilter.get(), small.get(), heap.get());
    EXPECT_EQ(contents(heap.get()), smallFile);

    char path[] = "/tmp/fontdesk_database_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    for (ObjRef root : {big.get(), small.get()}) {
        Retained stream(newFileStream(cls::MFileStream, newFileFromHostPath(path)));
        streamOpen(stream.get(), kStreamWrite);
        writeDatabaseRoot(fFilter.get(), root, stream.get());
        streamClose(stream.get());
    }
    Retained stream(newFileStream(cls::MFileStream, newFileFromHostPath(path)));
    streamOpen(stream.get(), kStreamRead);
    EXPECT_EQ(streamSize(stream.get()), int32_t(smallFile.size()));
    Adopted back(readDatabaseRoot(fFilter.get(), stream.get()));
    EXPECT_EQ(valueOf(back.get()), 42);
    streamClose(stream.get());
    std::remove(path);
}

// ---- Nesting ----

// The ways one stored object holds the next, each a chain of one class: what a level stores
// before the next object (after its head), and after it.
struct NestingForm {
    const char* what;
    const char* className;
    std::function<void(Bytes&, int level)> before, after;
    std::function<ObjRef(ObjRef next)> make;  // one level in memory
};

const std::vector<NestingForm>& nestingForms() {
    static const std::vector<NestingForm> forms = {
        {"a reference field", "Shared",
         [](Bytes&, int) {},
         [](Bytes& f, int) { f.u32(0).u32(0); },  // start, length
         [](ObjRef next) {
             ObjRef o = newObject(cls::Shared, 0);
             writeField<ObjRef>(o, static_cast<uint32_t>(fieldsOffset(cls::Shared)), retain(next));
             return o;
         }},
        {"a run of references", "OidArray",
         [](Bytes& f, int) { f.u32(1).u16(0); },  // one element, Sortable's order
         [](Bytes&, int) {},
         [](ObjRef next) {
             ObjRef o = sendClass(sel::Object::NewWithCount, cls::OidArray, 1);
             writeField<ObjRef>(o, elementOffset(o, 0), retain(next));
             return o;
         }},
        {"mixed elements", "OLDict",
         [](Bytes& f, int) { f.u32(1).u16(0); },
         [](Bytes& f, int level) { f.u32(level); },
         nullptr},
        {"a tagged value", "TagDict",
         [](Bytes& f, int level) {
             f.u32(1).u16(0).u16(1);                               // one entry, order, stored tag 1
             if (level == 1) f.mname(1 << 20, 6, true, "tag1");     //   named on its first use
             f.u16(kTagKindObject);
         },
         [](Bytes&, int) {},
         [](ObjRef next) {
             ObjRef o = sendClass(sel::Object::New, cls::TagDict);
             storeTaggedValue(o, 1, kTagKindObject, next.id());
             return o;
         }},
    };
    return forms;
}

std::string nestedFile(const NestingForm& form, int depth) {
    Bytes file = plainData();
    for (int level = 1; level <= depth; ++level) {
        file.object(level, 5, level == 1 ? form.className : nullptr);
        form.before(file, level);
    }
    file.u32(0);  // the innermost holds nothing
    for (int level = depth; level >= 1; --level) form.after(file, level);
    return file.data;
}

// Every form of nesting reads and writes up to the limit and is refused beyond it, within the
// stack of the program's thread, in every build.
TEST_F(Database, NestingUpToTheLimitReadsAndWritesBeyondItIsRefused) {
    for (const NestingForm& form : nestingForms()) {
        SCOPED_TRACE(form.what);
        EXPECT_EQ(readFailure(nestedFile(form, kMaxObjectNesting)), 0);
        EXPECT_EQ(readFailure(nestedFile(form, kMaxObjectNesting + 1)), kErrNotADatabase);
        if (!form.make) continue;
        ObjRef chain = kNullObject;
        for (int level = 0; level < kMaxObjectNesting; ++level) chain = form.make(chain);
        Retained root(chain);
        std::string file = write(root.get());
        Adopted back(read(file));
        EXPECT_TRUE(isMemberOf(back.get(), classOf(root.get())));
        Retained deeper(form.make(root.get()));
        Retained heap(newHeapStream());
        Failure failure{};
        EXPECT_FALSE(tryWithFailureFrame([&] { writeDatabaseRoot(fFilter.get(), deeper.get(), heap.get()); },
                                         &failure));
        EXPECT_EQ(failure.code, kErrOutOfMemory);
    }
}

// ---- Reads and writes started inside others ----

// A root whose data spans several blocks: element i holds a child atom of value seed + i (an odd
// element the same child as the element before it, so later objects refer back to earlier ones);
// every twentieth child holds a string and every twentieth but ten a tagged dictionary.
ObjRef blockSpanningGraph(int32_t elements, int32_t seed) {
    ObjRef root = newTestAtom(elements, kNullObject, seed);
    ObjRef child = kNullObject;
    for (int32_t i = 0; i < elements; ++i) {
        if (i % 2 == 0) {
            ObjRef held = kNullObject;
            if (i % 20 == 0) {
                std::string text = "text " + std::to_string(seed + i);
                held = newMStringWithText(cls::MString, text.c_str(), int32_t(text.size()));
            } else if (i % 20 == 10) {
                held = sendClass(sel::Object::New, cls::TagDict);
                storeTaggedValue(held, 1, kTagKindInteger, seed + i);
                storeTaggedValue(held, 2, kTagKindInteger, -i);
            }
            child = newTestAtom(0, held, seed + i);
        }
        setElement(root, i, child, i);
    }
    return root;
}

// What a graph of blockSpanningGraph holds, as text: element values, child values, sharing,
// strings and dictionary entries.
std::string describe(ObjRef root) {
    std::string out = std::to_string(valueOf(root)) + ":";
    for (int32_t i = 0; i < elementCount(root); ++i) {
        ObjRef child = elementRef(root, i);
        out += " " + std::to_string(elementValue(root, i)) + "/" + std::to_string(valueOf(child));
        if (i > 0 && child == elementRef(root, i - 1)) out += "=";
        ObjRef held = refOf(child);
        if (isKindOf(held, cls::MString)) out += "'" + textOf(held) + "'";
        if (isKindOf(held, cls::TagDict))
            out += "{" + std::to_string(send(sel::Object::GetValue, held, 1)) + "," +
                   std::to_string(send(sel::Object::GetValue, held, 2)) + "}";
    }
    return out;
}

// Runs work once, from the second call of a progress hook (a block flushed or filled): inside
// the read or write that calls it, past its first block. The calls work makes itself are not
// counted.
class NestedFromProgress {
public:
    enum class Hook { Poll, Step };
    NestedFromProgress(Hook hook, std::function<void()> work) {
        sWork = std::move(work);
        sCalls = 0;
        sInside = false;
        FrameworkServices& services = frameworkServices();
        fSavedPoll = services.pollProgress;
        fSavedStep = services.stepProgress;
        if (hook == Hook::Poll) services.pollProgress = [] { call(); };
        else services.stepProgress = [](int32_t, int32_t) { call(); };
    }
    ~NestedFromProgress() {
        frameworkServices().pollProgress = fSavedPoll;
        frameworkServices().stepProgress = fSavedStep;
        sWork = nullptr;
    }
    NestedFromProgress(const NestedFromProgress&) = delete;
    NestedFromProgress& operator=(const NestedFromProgress&) = delete;
    // The calls of the outer read or write: 3 or more when work ran strictly inside it.
    static int calls() { return sCalls; }

private:
    static void call() {
        if (sInside || ++sCalls != 2) return;
        sInside = true;
        sWork();
        sInside = false;
    }
    static inline std::function<void()> sWork;
    static inline int sCalls = 0;
    static inline bool sInside = false;
    void (*fSavedPoll)();
    void (*fSavedStep)(int32_t, int32_t);
};

// A save or an open started from a progress poll of another (the program's one filter serves
// both, or each has its own) runs with its own tables and buffers: both come out as they would
// alone.
TEST_F(Database, ReadsAndWritesStartedFromAProgressCallRunBesideTheOuterOne) {
    Retained outerGraph(blockSpanningGraph(3000, 100000));
    Retained innerGraph(blockSpanningGraph(1500, 700000));
    const std::string outerFile = write(outerGraph.get());
    const std::string innerFile = write(innerGraph.get());
    const std::string outerText = describe(outerGraph.get());
    const std::string innerText = describe(innerGraph.get());

    for (bool outerWrites : {true, false}) {
        for (bool innerWrites : {true, false}) {
            for (bool sameFilter : {true, false}) {
                SCOPED_TRACE(std::string(outerWrites ? "a write" : "a read") + " holding " +
                             (innerWrites ? "a write" : "a read") + (sameFilter ? " on its filter" : " on another filter"));
                Retained otherFilter(newObjectFilter("Zib4"));
                ObjRef innerFilter = sameFilter ? fFilter.get() : otherFilter.get();
                std::string innerWritten, innerRead;
                auto inner = [&] {
                    if (innerWrites) {
                        Retained heap(newHeapStream());
                        writeDatabaseRoot(innerFilter, innerGraph.get(), heap.get());
                        innerWritten = contents(heap.get());
                    } else {
                        Retained heap(streamWith(innerFile));
                        Adopted back(readDatabaseRoot(innerFilter, heap.get()));
                        innerRead = describe(back.get());
                    }
                };
                NestedFromProgress nested(outerWrites ? NestedFromProgress::Hook::Poll : NestedFromProgress::Hook::Step,
                                          inner);
                if (outerWrites) {
                    EXPECT_EQ(write(outerGraph.get()), outerFile);
                } else {
                    Adopted back(read(outerFile));
                    EXPECT_EQ(describe(back.get()), outerText);
                }
                ASSERT_GE(NestedFromProgress::calls(), 3);
                if (innerWrites) {
                    EXPECT_EQ(innerWritten, innerFile);
                } else {
                    EXPECT_EQ(innerRead, innerText);
                }
            }
        }
    }
}

// A class's read method that reads another database on the same filter, well or failing, leaves
// the outer read whole: its table, class and tag maps and buffer are its own, and a failed inner
// read frees only what it made.
struct ReadFromReadMethod {
    static inline std::function<void()> work;
    static inline int reads = 0;
    static ObjRef read(SelectorValue selector, ClassId id, ObjRef stream, ReadCallbackRecord* record) {
        if (++reads == 1000) work();  // a thousand atoms in: past the outer read's first block
        return atomReadFromStream(selector, id, stream, record);
    }
};

TEST_F(Database, AReadStartedFromAClassReadMethodLeavesTheOuterReadWhole) {
    Retained outerGraph(blockSpanningGraph(3000, 100000));
    Retained innerGraph(blockSpanningGraph(1500, 700000));
    const std::string outerFile = write(outerGraph.get());
    const std::string innerFile = write(innerGraph.get());
    const std::string outerText = describe(outerGraph.get());
    struct Case { const char* what; std::string file; int16_t code; } cases[] = {
        {"a whole file", innerFile, 0},
        {"a file cut inside its last block", innerFile.substr(0, innerFile.size() - 3), kErrShortRead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Failure failure{};
        std::string innerText;
        ReadFromReadMethod::reads = 0;
        ReadFromReadMethod::work = [&] {
            Retained heap(streamWith(c.file));
            ObjRef back = kNullObject;
            if (tryWithFailureFrame([&] { back = readDatabaseRoot(fFilter.get(), heap.get()); }, &failure))
                innerText = describe(back);
            release(back);
        };
        SlotPatch patch(cls::TestAtom, sel::Atom::ReadFromStream.value, reinterpret_cast<Method>(&ReadFromReadMethod::read));
        Adopted back(read(outerFile));
        ReadFromReadMethod::work = nullptr;
        ASSERT_GE(ReadFromReadMethod::reads, 1000);
        EXPECT_EQ(describe(back.get()), outerText);
        EXPECT_EQ(failure.code, c.code);
        if (c.code == 0) {
            EXPECT_EQ(innerText, describe(innerGraph.get()));
        }
    }
}

// Outside a read or write the filter has no stream and no buffer: its stream operations fail
// as a detached filter's do, before and after a run alike.
TEST_F(Database, TheFilterIsOpenOnlyWhileAReadOrWriteRuns) {
    struct Case { const char* what; std::function<void(ObjRef)> operation; } cases[] = {
        {"read", [](ObjRef f) { uint8_t byte = 0; int32_t n = 1; streamRead(f, &n, &byte); }},
        {"write", [](ObjRef f) { uint8_t byte = 7; int32_t n = 1; streamWrite(f, &n, &byte); }},
        {"position", [](ObjRef f) { streamPosition(f); }},
        {"close", [](ObjRef f) { streamClose(f); }},
        {"an object", [](ObjRef f) { send(sel::Filter::ReadObject, f); }},
    };
    Retained atom(newTestAtom(0, kNullObject, 5));
    for (bool afterARun : {false, true}) {
        if (afterARun) {
            Adopted back(read(write(atom.get())));
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (afterARun ? " after a run" : ""));
            Failure failure{};
            EXPECT_FALSE(tryWithFailureFrame([&] { c.operation(fFilter.get()); }, &failure));
            EXPECT_EQ(failure.code, kErrStreamNotOpen);
        }
    }
    EXPECT_EQ(valueOf(Adopted(read(write(atom.get()))).get()), 5);
}

// ---- Across two processes ----

TEST_F(Database, ChildProcessReadsTheFileBack) {
    const char* path = std::getenv("FONTDESK_DATABASE_CHILD");
    if (path != nullptr) GTEST_SKIP() << "running as the child";
    char file[] = "/tmp/fontdesk_database_XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    {
        Retained text(newMStringWithText(cls::MString, "across processes", 16));
        Retained root(newTestAtom(3, text.get(), 2024));
        setElement(root.get(), 0, root.get(), 1);  // a cycle through the root
        setElement(root.get(), 2, text.get(), 3);
        std::string bytes = write(root.get());
        setElement(root.get(), 0, kNullObject, 0);
        FILE* out = std::fopen(file, "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string command = "FONTDESK_DATABASE_CHILD=" + std::string(file) + " '" + self +
                          "' --gtest_filter=DatabaseChild.ReadsWhatTheParentWrote";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char chunk[512];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, child)) > 0;) output.append(chunk, n);
    EXPECT_EQ(pclose(child), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    std::remove(file);
}

TEST(DatabaseChild, ReadsWhatTheParentWrote) {
    const char* path = std::getenv("FONTDESK_DATABASE_CHILD");
    if (path == nullptr) GTEST_SKIP() << "run by Database.ChildProcessReadsTheFileBack";
    FILE* in = std::fopen(path, "rb");
    ASSERT_NE(in, nullptr);
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, n);
    std::fclose(in);
    Retained filter(newObjectFilter("Zib4"));
    Retained heap(streamWith(bytes));
    Adopted root(readDatabaseRoot(filter.get(), heap.get()));
    ASSERT_TRUE(isMemberOf(root.get(), cls::TestAtom));
    EXPECT_EQ(valueOf(root.get()), 2024);
    EXPECT_EQ(elementRef(root.get(), 0), root.get());
    EXPECT_EQ(getReferenceCount(root.get()), 2);  // ours and its own element's
    ObjRef text = refOf(root.get());
    EXPECT_EQ(textOf(text), "across processes");
    EXPECT_EQ(elementRef(root.get(), 2), text);
    EXPECT_EQ(getReferenceCount(text), 2);
    EXPECT_EQ(elementRef(root.get(), 1), kNullObject);
    setElement(root.get(), 0, kNullObject, 0);
}

}  // namespace
