#include <benchmark/benchmark.h>

#include <vector>

#include "util/Hashtable.h"

// Filling a table from the usual hint: growth moves nodes without rehashing keys.
static void BM_HashtableInsertText(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<string> keys;
    for (int i = 0; i < n; i++) keys.push_back(string("node") + i);
    for (auto _ : state) {
        Hashtable<string, int, hashfunction<string>, std::equal_to<string>> t(19);
        for (int i = 0; i < n; i++) t.insert(keys[static_cast<size_t>(i)], i);
        benchmark::DoNotOptimize(t.size());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashtableInsertText)->Range(64, 1 << 15);

// Lookups by machine number stay constant time as the table grows.
static void BM_HashtableFindInt(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    Hashtable<int, int, hashfunction<int>, std::equal_to<int>> t(19);
    for (int i = 0; i < n; i++) t.insert(i, i);
    int k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.find(k));
        k = (k + 7) % n;
    }
}
BENCHMARK(BM_HashtableFindInt)->Range(64, 1 << 15);
