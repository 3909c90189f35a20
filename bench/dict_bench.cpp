// Sorted dictionaries beside plain C++ references measured in the same run:
//  - building an LLDict from 100,000 keys in random order against a sorted std::vector kept with
//    lower_bound + insert (the same algorithm: binary search, then a shift of the tail);
//  - looking the keys up again against std::map::find;
//  - TagDict reads and replacing stores against std::map<uint16_t, ...>.
//
// No font tool has sorted dictionaries of its own to set beside these: the references are the
// standard library's containers doing the same searches.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "runtime/containers/tagdict.h"

namespace {

constexpr int32_t kKeyCount = 100000;

// Keys below 2^30, so the wrapped difference orders them as plain integers do.
const std::vector<int32_t>& randomKeys() {
    static const std::vector<int32_t> keys = [] {
        std::mt19937 random(12345);
        std::vector<int32_t> out(kKeyCount);
        for (int32_t& k : out) k = static_cast<int32_t>(random() & 0x3FFFFFFF);
        return out;
    }();
    return keys;
}

// A trivially copyable entry, so the vector shifts its tail with memmove as the dictionary does.
struct Entry {
    int32_t key;
    int32_t value;
};

void BM_SortedVectorInsert(benchmark::State& state) {
    const std::vector<int32_t>& keys = randomKeys();
    for (auto _ : state) {
        std::vector<Entry> sorted;
        for (int32_t k : keys) {
            auto at = std::lower_bound(sorted.begin(), sorted.end(), k,
                                       [](const Entry& e, int32_t key) { return e.key < key; });
            if (at != sorted.end() && at->key == k) at->value = k;
            else sorted.insert(at, Entry{k, k});
        }
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_SortedVectorInsert)->Unit(benchmark::kMillisecond);

void BM_LLDictInsert(benchmark::State& state) {
    const std::vector<int32_t>& keys = randomKeys();
    for (auto _ : state) {
        ObjRef dict = retain(sendClass(sel::Dict::NewWithGranularity, cls::LLDict, kDictGranularity));
        for (int32_t k : keys) send(sel::Dict::SetValueForKey, dict, k, k);
        benchmark::DoNotOptimize(arrayCount(dict));
        release(dict);
    }
    state.SetItemsProcessed(state.iterations() * kKeyCount);
}
BENCHMARK(BM_LLDictInsert)->Unit(benchmark::kMillisecond);

void BM_StdMapFind(benchmark::State& state) {
    const std::vector<int32_t>& keys = randomKeys();
    std::map<int32_t, int32_t> map;
    for (int32_t k : keys) map[k] = k;
    size_t i = 0;
    for (auto _ : state) {
        auto found = map.find(keys[i]);
        benchmark::DoNotOptimize(found->second);
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_StdMapFind);

void BM_LLDictValueForKey(benchmark::State& state) {
    const std::vector<int32_t>& keys = randomKeys();
    ObjRef dict = retain(sendClass(sel::Dict::NewWithGranularity, cls::LLDict, kDictGranularity));
    for (int32_t k : keys) send(sel::Dict::SetValueForKey, dict, k, k);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(send(sel::Dict::ValueForKey, dict, keys[i]));
        if (++i == keys.size()) i = 0;
    }
    release(dict);
}
BENCHMARK(BM_LLDictValueForKey);

// A character-sized property set: 40 tags spread over 0..186.
std::vector<int32_t> someTags() {
    std::vector<int32_t> tags;
    for (int32_t t = 0; t < 187; t += 5) tags.push_back(t);
    std::shuffle(tags.begin(), tags.end(), std::mt19937(7));
    return tags;
}

void BM_StdMapTagGet(benchmark::State& state) {
    const std::vector<int32_t> tags = someTags();
    std::map<uint16_t, TaggedValue> map;
    for (int32_t t : tags) map[static_cast<uint16_t>(t)] = {static_cast<uint16_t>(t), kTagKindInteger, t};
    size_t i = 0;
    for (auto _ : state) {
        auto found = map.find(static_cast<uint16_t>(tags[i]));
        benchmark::DoNotOptimize(found == map.end() ? 0 : found->second.value);
        if (++i == tags.size()) i = 0;
    }
}
BENCHMARK(BM_StdMapTagGet);

void BM_TagDictGetValue(benchmark::State& state) {
    const std::vector<int32_t> tags = someTags();
    ObjRef dict = retain(sendClass(sel::Object::New, cls::TagDict));
    for (int32_t t : tags) send(sel::Object::SetLong, dict, t, 0, t);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(send(sel::Object::GetValue, dict, tags[i]));
        if (++i == tags.size()) i = 0;
    }
    release(dict);
}
BENCHMARK(BM_TagDictGetValue);

void BM_StdMapTagSet(benchmark::State& state) {
    const std::vector<int32_t> tags = someTags();
    std::map<uint16_t, TaggedValue> map;
    for (int32_t t : tags) map[static_cast<uint16_t>(t)] = {static_cast<uint16_t>(t), kTagKindInteger, t};
    size_t i = 0;
    int32_t v = 0;
    for (auto _ : state) {
        TaggedValue& e = map[static_cast<uint16_t>(tags[i])];
        e.flags = kTagKindInteger;
        e.value = ++v;
        benchmark::DoNotOptimize(e);
        if (++i == tags.size()) i = 0;
    }
}
BENCHMARK(BM_StdMapTagSet);

void BM_TagDictSetLong(benchmark::State& state) {
    const std::vector<int32_t> tags = someTags();
    ObjRef dict = retain(sendClass(sel::Object::New, cls::TagDict));
    for (int32_t t : tags) send(sel::Object::SetLong, dict, t, 0, t);
    size_t i = 0;
    int32_t v = 0;
    for (auto _ : state) {
        send(sel::Object::SetLong, dict, tags[i], 0, ++v);
        if (++i == tags.size()) i = 0;
    }
    release(dict);
}
BENCHMARK(BM_TagDictSetLong);

}  // namespace
