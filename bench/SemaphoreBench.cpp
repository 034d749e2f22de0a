#include <benchmark/benchmark.h>

#include "thread/Semaphore.h"

// Cost of an uncontended write lock and release.
static void BM_SemaphoreWriteRelease(benchmark::State& state) {
    Semaphore s(1, 0);
    for (auto _ : state) {
        s.p();
        s.v();
    }
}
BENCHMARK(BM_SemaphoreWriteRelease);
