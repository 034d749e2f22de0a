#include "peers/common/StepUsage.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <limits>

namespace {

constexpr int32_t kMicro = 1000000;

int32_t heldSeconds(int64_t s) {
    return static_cast<int32_t>(std::clamp<int64_t>(s, 0, std::numeric_limits<int32_t>::max()));
}

// A sum of two values that are not negative, held at the largest value.
int64_t sumHeld(int64_t a, int64_t b) {
    return a > std::numeric_limits<int64_t>::max() - b ? std::numeric_limits<int64_t>::max() : a + b;
}

// Adds a time to another, seconds and microseconds; the seconds held at their largest.
void addTime(int32_t& sec, int32_t& usec, int32_t add_sec, int32_t add_usec) {
    int64_t s = static_cast<int64_t>(sec) + add_sec;
    int32_t u = usec + add_usec;  // both below a second: no overflow
    if (u >= kMicro) {
        u -= kMicro;
        ++s;
    }
    if (s > std::numeric_limits<int32_t>::max()) u = kMicro - 1;
    sec = heldSeconds(s);
    usec = u;
}

// The counters after the times, in field order (ru_maxrss first).
template <class R>
auto counters(R& u) {
    return std::array{&u.ru_maxrss, &u.ru_ixrss,    &u.ru_idrss,   &u.ru_isrss,   &u.ru_minflt,
                      &u.ru_majflt, &u.ru_nswap,    &u.ru_inblock, &u.ru_oublock, &u.ru_msgsnd,
                      &u.ru_msgrcv, &u.ru_nsignals, &u.ru_nvcsw,   &u.ru_nivcsw};
}

// The block with every value in its range: a negative one taken as 0, microseconds below a
// second. A plausible block stays as it is.
rusage64 inRange(const rusage64& u) {
    rusage64 r = u;
    r.ru_utime_sec = std::max(r.ru_utime_sec, 0);
    r.ru_stime_sec = std::max(r.ru_stime_sec, 0);
    r.ru_utime_usec = std::clamp(r.ru_utime_usec, 0, kMicro - 1);
    r.ru_stime_usec = std::clamp(r.ru_stime_usec, 0, kMicro - 1);
    for (int64_t* c : counters(r)) *c = std::max<int64_t>(*c, 0);
    return r;
}

}  // namespace

rusage64 usageOf(const struct rusage& r) {
    rusage64 u;
    u.ru_utime_sec = heldSeconds(r.ru_utime.tv_sec);
    u.ru_utime_usec = static_cast<int32_t>(std::clamp<int64_t>(r.ru_utime.tv_usec, 0, kMicro - 1));
    u.ru_stime_sec = heldSeconds(r.ru_stime.tv_sec);
    u.ru_stime_usec = static_cast<int32_t>(std::clamp<int64_t>(r.ru_stime.tv_usec, 0, kMicro - 1));
    const auto from = counters(r);
    const auto to = counters(u);
    for (size_t i = 0; i < to.size(); ++i) *to[i] = std::max<int64_t>(*from[i], 0);
    return u;
}

bool plausibleUsage(const rusage64& u) {
    if (u.ru_utime_sec < 0 || u.ru_stime_sec < 0 || u.ru_utime_usec < 0 || u.ru_stime_usec < 0 ||
        u.ru_utime_usec >= kMicro || u.ru_stime_usec >= kMicro)
        return false;
    for (const int64_t* c : counters(u))
        if (*c < 0) return false;
    return true;
}

void addUsage(rusage64& to, const rusage64& add) {
    to = inRange(to);
    const rusage64 more = inRange(add);
    addTime(to.ru_utime_sec, to.ru_utime_usec, more.ru_utime_sec, more.ru_utime_usec);
    addTime(to.ru_stime_sec, to.ru_stime_usec, more.ru_stime_sec, more.ru_stime_usec);
    const auto mine = counters(to);
    const auto theirs = counters(more);
    *mine[0] = std::max(*mine[0], *theirs[0]);
    for (size_t i = 1; i < mine.size(); ++i) *mine[i] = sumHeld(*mine[i], *theirs[i]);
}

double cpuSeconds(const rusage64& u) {
    return u.ru_utime_sec + u.ru_stime_sec + (u.ru_utime_usec + static_cast<double>(u.ru_stime_usec)) / kMicro;
}
