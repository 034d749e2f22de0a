// The locked index: insertion and lookup per operation, and a scan per element, at sizes from
// a thousand to a million elements. Insertion and lookup should grow with the logarithm of the
// size; the scan's cost per element should stay flat.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "util/BTreeManager.h"

namespace {

struct BenchItem {
    int key = 0;
    int refs = 0;
    int get_ref(const char*) { return ++refs; }
    int rel_ref(const char*) { return --refs; }  // the benchmark owns the items
};

}  // namespace

// Every scan here has a visitor: no line is ever written.
template <>
struct BTreeScanLine<BenchItem, BenchItem> {
    static void print(BenchItem*) {}
};

namespace {

int bench_compare(void* stored, void* key) {
    int a = static_cast<BenchItem*>(stored)->key, b = static_cast<BenchItem*>(key)->key;
    return a < b ? -1 : (a > b ? 1 : 0);
}

typedef BTreeManager<BenchItem, BenchItem> BenchTree;

// n items with the keys 0, 2, 4, ... in a random order (odd keys stay free for insertion).
std::vector<BenchItem> makeItems(int n, unsigned seed) {
    std::vector<BenchItem> items(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) items[static_cast<size_t>(i)].key = 2 * i;
    std::shuffle(items.begin(), items.end(), std::mt19937(seed));
    return items;
}

void fill(BenchTree& t, std::vector<BenchItem>& items) {
    for (auto& e : items) t.enqueue(&e, nullptr);
}

// Inserts batches of 1000 new keys into a tree of n elements; each batch is taken out again
// outside the timing.
void BM_Insert(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const int batch = 1000;
    BenchTree t(bench_compare);
    std::vector<BenchItem> items = makeItems(n, 1);
    fill(t, items);
    std::vector<BenchItem> extra(static_cast<size_t>(batch));
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> slot(0, n - 1);
    for (auto _ : state) {
        state.PauseTiming();
        for (auto& e : extra) e.key = 2 * slot(rng) + 1;
        state.ResumeTiming();
        for (auto& e : extra) benchmark::DoNotOptimize(t.enqueue(&e, nullptr));
        state.PauseTiming();
        for (auto& e : extra) t.dequeue(&e);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

// Finds present keys in a random order, with find (the shared path list, write lock) or find_r
// (a path list of its own per call, read lock); each found element's reference is given back.
template <bool OwnPath>
void BM_Find(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BenchTree t(bench_compare);
    std::vector<BenchItem> items = makeItems(n, 3);
    fill(t, items);
    std::vector<BenchItem> keys = makeItems(n, 4);
    size_t i = 0;
    for (auto _ : state) {
        BenchItem* e = OwnPath ? t.find_r(&keys[i]) : t.find(&keys[i]);
        benchmark::DoNotOptimize(e);
        e->rel_ref(nullptr);
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Does not read the element, whose place in memory would be the measure otherwise.
void count_visit(BenchItem* e, void* a, void*) { *static_cast<uintptr_t*>(a) ^= reinterpret_cast<uintptr_t>(e); }

// One scan of the whole tree per iteration; the rate is elements per second.
void BM_Scan(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    BenchTree t(bench_compare);
    std::vector<BenchItem> items = makeItems(n, 7);
    fill(t, items);
    for (auto _ : state) {
        uintptr_t sum = 0;
        t.scan(count_visit, &sum, nullptr);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

BENCHMARK(BM_Insert)->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_Find<false>)->Name("BM_Find")->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_Find<true>)->Name("BM_FindR")->RangeMultiplier(10)->Range(1000, 1000000);
BENCHMARK(BM_Scan)->RangeMultiplier(10)->Range(1000, 1000000);
