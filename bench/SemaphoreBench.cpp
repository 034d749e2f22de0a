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

// A write lock passed among threads that all want it at once, as when hundreds of connection
// threads register their first machine under one lock: the wall time per hold and release,
// each hold a piece of work of the argument's length (increments of a shared counter).
static void BM_SemaphoreContendedWriters(benchmark::State& state) {
    static Semaphore s(1, 0);
    static volatile int counter = 0;
    const int work = static_cast<int>(state.range(0));
    for (auto _ : state) {
        s.p();
        for (int i = 0; i < work; ++i) counter = counter + 1;
        s.v();
    }
}
BENCHMARK(BM_SemaphoreContendedWriters)->Arg(50)->Arg(2000)->Threads(4)->Threads(16)->Threads(64)->Threads(400)->UseRealTime();
