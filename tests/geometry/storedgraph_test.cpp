// A database file written by an earlier build of the program, before its references, slots and
// folders were reorganised: strings shared twice, an interned name, dictionaries of numbers and
// of objects, tagged values, and an outline of a closed and an open contour. Stored files outlive
// the code, so it must read back to the same graph and write back to the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "geometry/paths/comppath.h"
#include "runtime/containers/mstring.h"
#include "runtime/containers/names.h"
#include "runtime/containers/tagdict.h"
#include "runtime/io/database.h"
#include "tests/geometry/pathtesting.h"
#include "tests/support/runtimetesting.h"
#include "tests/support/tagnamesfake.h"

namespace {

std::string fixtureBytes() {
    const auto path = std::filesystem::path(FONTDESK_SOURCE_DIR) / "tests/geometry/fixtures/stored_graph.zib";
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes over a count the callee left for the caller.
struct Adopted {
    explicit Adopted(ObjRef h) : handle(h) {}
    ~Adopted() { release(handle); }
    Adopted(const Adopted&) = delete;
    Adopted& operator=(const Adopted&) = delete;
    ObjRef get() const { return handle; }
    ObjRef handle;
};

ObjRef memberAt(ObjRef list, int32_t i) { return ObjRef{send(sel::Array::ElementAt, list, i)}; }

std::string textOf(ObjRef string) {
    char text[256];
    copyObjectText(string, text);
    return text;
}

// The graph the earlier build wrote.
void expectStoredGraph(ObjRef root) {
    ASSERT_TRUE(isMemberOf(root, cls::MList));
    ASSERT_EQ(send(sel::MList::ObjectCount, root), 7);

    const ObjRef shared = memberAt(root, 0);
    EXPECT_EQ(memberAt(root, 1), shared);  // one object, stored once
    EXPECT_EQ(textOf(shared), "shared text");
    EXPECT_EQ(memberAt(root, 2), Adopted(internName("Helvetica", cls::MName)).get());

    const ObjRef longs = memberAt(root, 3);
    ASSERT_TRUE(isMemberOf(longs, cls::LLDict));
    EXPECT_EQ(send(sel::Dict::EntryCount, longs), 3);
    EXPECT_EQ(send(sel::Dict::ValueForKey, longs, 1), 2);
    EXPECT_EQ(send(sel::Dict::ValueForKey, longs, -5), 7);
    EXPECT_EQ(send(sel::Dict::ValueForKey, longs, 1000), -1);

    const ObjRef objects = memberAt(root, 4);
    ASSERT_TRUE(isMemberOf(objects, cls::OODict));
    Adopted key(internName("key", cls::MName));
    EXPECT_EQ(send(sel::OODict::ValueForKey, objects, key.get()), shared);

    const ObjRef tags = memberAt(root, 5);
    ASSERT_TRUE(isMemberOf(tags, cls::TagDict));
    EXPECT_EQ(send(sel::Object::GetValue, tags, 5), -3);
    EXPECT_EQ(send(sel::Object::GetFixed, tags, 6), fixedFromRaw(0x00028000));

    EXPECT_EQ(ObjRef{send(sel::Object::GetValue, tags, 8)}, longs);
    EXPECT_EQ(send(sel::Object::GetValue, tags, tag::Outline), 77);

    const ObjRef outline = memberAt(root, 6);
    ASSERT_TRUE(isMemberOf(outline, cls::CompPath));
    EXPECT_EQ(pathtesting::walkText(outline), "M 0 0 | L 100 0 | C 120 40 80 90 50 100.5 | Z | M -10 5 | L -20.25 300");

}

TEST(StoredGraph, AnEarlierBuildsFileReadsBackTheSameAndWritesItAlike) {
    tagnamesfake::install();
    const std::string bytes = fixtureBytes();
    ASSERT_EQ(bytes.size(), 356u);
    Retained filter(newObjectFilter("Zib4"));
    Retained stream(streamWith(bytes));
    Adopted root(readDatabaseRoot(filter.get(), stream.get()));
    expectStoredGraph(root.get());

    // Object ids are handle numbers of the writing run, so the bytes may differ only there: the
    // same length, and the same graph read back.
    Retained heap(newHeapStream());
    writeDatabaseRoot(filter.get(), root.get(), heap.get());
    const std::string again = contents(heap.get());
    EXPECT_EQ(again.size(), bytes.size());
    Retained back(streamWith(again));
    Adopted reread(readDatabaseRoot(filter.get(), back.get()));
    expectStoredGraph(reread.get());
}

}  // namespace
