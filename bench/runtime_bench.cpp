// The runtime's hot paths beside plain C++ references measured in the same run:
// a message send against a virtual call, pooled create + release against malloc + free of the
// same size, and a layout field walk against hand-written field copies.
//
// No outside program has this object runtime to set beside it: the references are the plain C++
// mechanisms it stands in for.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "runtime/core/atom.h"

namespace {

// The reference: a virtual call that reads a field of its receiver, kept out of line so that
// the compiler cannot devirtualise and inline it.
struct Shape {
    virtual ~Shape() = default;
    virtual uint16_t flags() const = 0;
};
struct Square : Shape {
    uint16_t fFlags = 3;
    __attribute__((noinline)) uint16_t flags() const override { return fFlags; }
};
struct Circle : Shape {
    uint16_t fFlags = 5;
    __attribute__((noinline)) uint16_t flags() const override { return fFlags; }
};

void BM_VirtualCall(benchmark::State& state) {
    std::unique_ptr<Shape> shape = std::make_unique<Square>();
    std::unique_ptr<Shape> other = std::make_unique<Circle>();
    Shape* target = shape.get();
    benchmark::DoNotOptimize(other);
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(target->flags());
    }
}
BENCHMARK(BM_VirtualCall);

// The same job as a message: Atom::Flags reads the receiver's flag word.
void BM_MessageSend(benchmark::State& state) {
    ObjRef atom = retain(newObject(cls::TestAtom, 3));
    ObjRef target = atom;
    for (auto _ : state) {
        benchmark::DoNotOptimize(target);
        benchmark::DoNotOptimize(send(sel::Atom::Flags, target));
    }
    release(atom);
}
BENCHMARK(BM_MessageSend);

void BM_MallocFree(benchmark::State& state) {
    size_t size = static_cast<size_t>(baseSizeOf(cls::TestPooled));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFree);

void BM_PooledNewRelease(benchmark::State& state) {
    for (auto _ : state) {
        ObjRef o = retain(newObject(cls::TestPooled, 0));
        benchmark::DoNotOptimize(o);
        release(o);
    }
}
BENCHMARK(BM_PooledNewRelease);

struct PlainRecord {
    int32_t ref;
    int32_t value;
};

void BM_PlainFieldCopy(benchmark::State& state) {
    PlainRecord from{0, 42};
    PlainRecord to{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(&from);
        to = from;
        benchmark::DoNotOptimize(&to);
    }
}
BENCHMARK(BM_PlainFieldCopy);

void BM_LayoutFieldWalk(benchmark::State& state) {
    ObjRef atom = retain(newObject(cls::TestAtom, 0));
    uint8_t record[8] = {};
    for (auto _ : state) {
        getObjectFields(atom, nullptr, record);
        benchmark::DoNotOptimize(record);
    }
    release(atom);
}
BENCHMARK(BM_LayoutFieldWalk);

}  // namespace
