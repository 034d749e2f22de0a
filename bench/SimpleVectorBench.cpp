#include <benchmark/benchmark.h>

#include "util/SimpleVector.h"

// Appending n values: growth doubles, so the cost per append stays flat as n grows.
static void BM_SimpleVectorAppend(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        SimpleVector<int> v;
        for (int i = 0; i < n; i++) v.insert(i);
        benchmark::DoNotOptimize(v[0]);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SimpleVectorAppend)->Range(64, 1 << 16);

// fast_remove is constant time whatever the position.
static void BM_SimpleVectorFastRemove(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    SimpleVector<int> v;
    for (auto _ : state) {
        state.PauseTiming();
        v.resize(0);
        for (int i = 0; i < n; i++) v.insert(i);
        state.ResumeTiming();
        while (v.size() > 0) v.fast_remove(0);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SimpleVectorFastRemove)->Range(64, 1 << 14);
