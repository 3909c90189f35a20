// List walks beside a std::vector doing the same job in the same run: a walk whose callback
// removes every other member (holes, then one compaction when the walk ends) against a vector
// walk followed by erase_if, and a plain walk against a vector loop. Each iteration puts the
// removed members back by appending, so both sides keep their size; both count references.
//
// No font tool has lists of its own to set beside these: the reference is std::vector doing the
// same job.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "runtime/containers/list.h"

namespace {

struct Fixture {
    explicit Fixture(int32_t n) {
        for (int32_t i = 0; i < n; ++i) members.push_back(retain(newObject(cls::TestPooled, 0)));
    }
    ~Fixture() {
        for (ObjRef h : members) release(h);
    }
    std::vector<ObjRef> members;
};

struct Visit {
    int64_t sum = 0;
    std::vector<ObjRef> removed;
};

// The callback shared by both sides: visits a member and asks for every other one to go.
__attribute__((noinline)) bool visitMember(ObjRef member, Visit* visit) {
    visit->sum += member.id();
    return (member.id() & 1) != 0;
}

int32_t removeGiven(ObjRef member, void* data, ObjRef list, int32_t) {
    auto* visit = static_cast<Visit*>(data);
    if (visitMember(member, visit)) {
        visit->removed.push_back(member);
        send(sel::MList::RemoveObject, list, member);
    }
    return 0;
}

int32_t justVisit(ObjRef member, void* data, ObjRef, int32_t) {
    visitMember(member, static_cast<Visit*>(data));
    return 0;
}

void BM_ListWalkRemovingHalf(benchmark::State& state) {
    Fixture f(static_cast<int32_t>(state.range(0)));
    ObjRef list = retain(newList());
    for (ObjRef h : f.members) send(sel::Atom::Append, list, h);
    Visit visit;
    for (auto _ : state) {
        visit.removed.clear();
        send(sel::MList::ForEachObject, list, &removeGiven, &visit);
        for (ObjRef h : visit.removed) send(sel::Atom::Append, list, h);
    }
    benchmark::DoNotOptimize(visit.sum);
    release(list);
}
BENCHMARK(BM_ListWalkRemovingHalf)->Arg(100)->Arg(1000);

void BM_VectorWalkRemovingHalf(benchmark::State& state) {
    Fixture f(static_cast<int32_t>(state.range(0)));
    std::vector<ObjRef> v;
    for (ObjRef h : f.members) v.push_back(retain(h));
    Visit visit;
    for (auto _ : state) {
        visit.removed.clear();
        std::erase_if(v, [&](ObjRef h) {
            if (!visitMember(h, &visit)) return false;
            visit.removed.push_back(h);
            release(h);
            return true;
        });
        for (ObjRef h : visit.removed) v.push_back(retain(h));
    }
    benchmark::DoNotOptimize(visit.sum);
    for (ObjRef h : v) release(h);
}
BENCHMARK(BM_VectorWalkRemovingHalf)->Arg(100)->Arg(1000);

void BM_ListWalk(benchmark::State& state) {
    Fixture f(static_cast<int32_t>(state.range(0)));
    ObjRef list = retain(newList());
    for (ObjRef h : f.members) send(sel::Atom::Append, list, h);
    Visit visit;
    for (auto _ : state) send(sel::MList::ForEachObject, list, &justVisit, &visit);
    benchmark::DoNotOptimize(visit.sum);
    release(list);
}
BENCHMARK(BM_ListWalk)->Arg(1000);

void BM_VectorWalk(benchmark::State& state) {
    Fixture f(static_cast<int32_t>(state.range(0)));
    std::vector<ObjRef> v(f.members);
    Visit visit;
    for (auto _ : state)
        for (ObjRef h : v) visitMember(h, &visit);
    benchmark::DoNotOptimize(visit.sum);
}
BENCHMARK(BM_VectorWalk)->Arg(1000);

}  // namespace
