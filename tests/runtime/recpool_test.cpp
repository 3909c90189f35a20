// Registration pool: (key, object, selector) records and their notification.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "runtime/containers/recpool.h"

namespace {

// Drives a registration pool through messages and checks its records, its capacity and the notices
// it sends. The fixture makes a fresh pool and twelve objects for each test and patches the method
// table so that a notification to a TestAtom lands in observe. That function appends to gNotices
// and then runs gOnNotice, through which a test can change the pool in the middle of a walk. Both
// globals are reset during set-up, and the table is restored afterwards.
struct Notice {
    ObjRef object;
    int32_t key;
    int32_t argument;
    bool operator==(const Notice&) const = default;
};

std::vector<Notice> gNotices;
std::function<void(ObjRef)> gOnNotice;

void observe(SelectorValue, ObjRef self, int32_t key, int32_t argument) {
    // Recorded before the callback runs, so the notices stay in delivery order whatever the
    // callback does to the pool.
    gNotices.push_back({self, key, argument});
    if (gOnNotice) gOnNotice(self);
}

// TestAtom answers the notification selector for the duration of a test (Object::Execute's slot,
// patched with a method of the notification signature: two 32-bit words after the receiver);
// TestPooled keeps the abstract operation.
constexpr auto kNotify = sel::Object::Execute;

class RecPoolTest : public testing::Test {
protected:
    void SetUp() override {
        MethodTable& table = class_detail::gTables[cls::TestAtom.value()];
        fSavedMethod = table.slots[kNotify.slot()];
        fSavedStub = table.stub[kNotify.slot()];
        table.slots[kNotify.slot()] = reinterpret_cast<Method>(&observe);
        // The pool skips objects whose method is marked as a stub, so replacing the function
        // pointer alone would leave the observer uncalled.
        table.stub[kNotify.slot()] = false;
        // Retained once, so the release in TearDown frees it. The objects below stay at count zero
        // and are disposed of instead.
        fPool = retain(sendClass(sel::Object::New, cls::RecPool));
        for (ObjRef& o : fObjects) o = newObject(cls::TestAtom, 0);
        gNotices.clear();
        gOnNotice = nullptr;
    }
    void TearDown() override {
        // The callbacks capture locals of the test body by reference, and those are gone by now.
        gOnNotice = nullptr;
        MethodTable& table = class_detail::gTables[cls::TestAtom.value()];
        // The table is shared by the whole process, so a patch left in place would change TestAtom
        // for later tests.
        table.slots[kNotify.slot()] = fSavedMethod;
        table.stub[kNotify.slot()] = fSavedStub;
        release(fPool);
        for (ObjRef o : fObjects) dispose(o);
    }
    void store(int32_t key, ObjRef object, SelectorValue selector = kNotify.value) {
        send(sel::RecPool::Store, fPool, key, object, selector);
    }
    void remove(int32_t key, ObjRef object) { send(sel::RecPool::RemoveRegistrations, fPool, key, object); }
    void notify(int32_t key, int32_t argument) { send(sel::RecPool::NotifyKey, fPool, key, argument); }

    ObjRef fPool = kNullObject;
    // The capacity test uses all twelve, up to index 11.
    ObjRef fObjects[12] = {};

private:
    Method fSavedMethod = nullptr;
    bool fSavedStub = true;
};

// Key and object together identify a record. The second store overwrites the selector at index 0,
// while the third has a new key and adds a record, giving two.
TEST_F(RecPoolTest, StoringAgainReplacesTheSelector) {
    store(1, fObjects[0], 100);
    store(1, fObjects[0], 200);
    store(2, fObjects[0], 100);
    EXPECT_EQ(recPoolCount(fPool), 2);
    EXPECT_EQ(recPoolRecord(fPool, 0).selector, 200u);
    EXPECT_TRUE(send(sel::RecPool::HasKey, fPool, 2));
    EXPECT_FALSE(send(sel::RecPool::HasKey, fPool, 3));
}

TEST_F(RecPoolTest, CapacityGrowsByEightAndShrinksToTheCountRoundedUp) {
    EXPECT_EQ(recPoolCapacity(fPool), 0);
    for (int32_t i = 0; i < 8; ++i) store(1, fObjects[i]);
    EXPECT_EQ(recPoolCapacity(fPool), 8);
    store(1, fObjects[8]);
    EXPECT_EQ(recPoolCapacity(fPool), 16);
    EXPECT_EQ(elementCount(fPool), 16);
    for (int32_t i = 9; i < 12; ++i) store(1, fObjects[i]);
    // Capacity is the count rounded up to a multiple of eight: 9 still needs 16, while 8 and 7
    // need 8. The element count follows the capacity, so it cannot serve as the number of records.
    struct Step { int32_t removed; int32_t count, capacity; } steps[] = {
        {11, 11, 16}, {10, 10, 16}, {9, 9, 16}, {8, 8, 8}, {0, 7, 8},
    };
    for (const Step& s : steps) {
        remove(1, fObjects[s.removed]);
        EXPECT_EQ(recPoolCount(fPool), s.count);
        EXPECT_EQ(recPoolCapacity(fPool), s.capacity);
        EXPECT_EQ(elementCount(fPool), s.capacity);
    }
}

TEST_F(RecPoolTest, KeyZeroRemovesEveryRegistrationOfTheObject) {
    ObjRef o = fObjects[0];
    ObjRef p = fObjects[1];
    store(1, o);
    store(1, p);
    store(2, o);
    store(3, o);
    remove(2, p);  // p has no key 2: nothing
    EXPECT_EQ(recPoolCount(fPool), 4);
    remove(0, o);
    // The three records of o are gone and p's has moved from index 1 to index 0, so an index is
    // not a lasting reference to a record.
    ASSERT_EQ(recPoolCount(fPool), 1);
    EXPECT_EQ(recPoolRecord(fPool, 0).object, p);
    EXPECT_FALSE(send(sel::RecPool::HasKey, fPool, 3));
}

TEST_F(RecPoolTest, NotifySendsToObjectsThatImplementTheSelector) {
    ObjRef pooled = newObject(cls::TestPooled, 0);  // abstract operation: skipped
    store(5, fObjects[0]);
    store(5, pooled);
    store(6, fObjects[1]);
    // Null is accepted as an object when storing and passed over when notifying.
    store(5, kNullObject);
    store(5, fObjects[2], sel::Array::Sort.value);  // a slot TestAtom does not have
    store(5, fObjects[3]);
    notify(5, 77);
    EXPECT_EQ(gNotices, (std::vector<Notice>{{fObjects[0], 5, 77}, {fObjects[3], 5, 77}}));
    dispose(pooled);
}

// A notified object that removes registrations shortens the pool under the walk: the walk ends at
// the present count and never reads the records beyond it.
TEST_F(RecPoolTest, NotifyStopsAtThePresentCount) {
    ObjRef a = fObjects[0], b = fObjects[1], c = fObjects[2];
    store(5, a);
    store(5, b);
    store(5, c);
    // The walk starts with three records. The first notice cuts the pool to one, so index 1 is
    // already past the end and neither b nor c is told.
    gOnNotice = [&](ObjRef self) {
        if (self != a) return;
        remove(0, b);
        remove(0, c);
    };
    notify(5, 1);
    EXPECT_EQ(gNotices, (std::vector<Notice>{{a, 5, 1}}));
}

TEST_F(RecPoolTest, RegistrationsAddedDuringNotifyWaitForTheNextOne) {
    ObjRef a = fObjects[0], b = fObjects[1];
    store(5, a);
    // During the first walk the pool grows from one record to two, yet the walk ends after the
    // first. In the second walk storing b again finds its existing record, so b is told once.
    gOnNotice = [&](ObjRef self) {
        if (self == a) store(5, b);
    };
    notify(5, 1);
    EXPECT_EQ(gNotices, (std::vector<Notice>{{a, 5, 1}}));
    gNotices.clear();
    notify(5, 2);
    EXPECT_EQ(gNotices, (std::vector<Notice>{{a, 5, 2}, {b, 5, 2}}));
}

}  // namespace
