// The ids of the partitions this system defines (generatePartitionID, cm/model/cmMhPartition.h).

#include <atomic>
#include <cstdio>
#include <ctime>

#include "cm/model/cmMhPartition.h"
#include "thread/Clock.h"
#include "util/cstr.h"

namespace {

// The sequence of the last id made, 0 before the first: shared by the scheduler's pass and the
// coordinator, which draw ids on their own threads.
std::atomic<int> g_sequence{0};

// The next sequence number, 1 to 99: the counter is read, wrapped after 99 and raised in one
// step, so no two callers draw the same number.
int nextSequence() {
    int last = g_sequence.load(std::memory_order_relaxed);
    int next = 0;
    do {
        next = (last >= 99 ? 0 : last) + 1;
    } while (!g_sequence.compare_exchange_weak(last, next, std::memory_order_relaxed));
    return next;
}

}  // namespace

char* generatePartitionID() {
    const int sequence = nextSequence();
    const time_t now = Clock::time();
    struct tm local {};
    localtime_r(&now, &local);
    char stamp[16] = "";
    std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &local);
    char id[32];
    std::snprintf(id, sizeof id, "GN%s%02d", stamp, sequence);
    return strdupx(id);
}
