#include "peers/common/StepExchange.h"
#include "peers/common/StepUsage.h"

#include "stream/GnStream.h"
#include "util/Vector.h"

namespace {

// One usage block: the eighteen values in field order. A decoded block that no process could
// have fails the route.
bool routeUsage(GnStream& s, rusage64& usage) {
    if (s.encoding()) {
        const std::unique_ptr<Vector<int64_t>> values(usage.values());
        for (int i = 0; i < values->size(); ++i)
            if (!s.route((*values)[i])) return false;
        return true;
    }
    // A fixed count of values: nothing is allocated by what the peer sent.
    Vector<int64_t> values(0, rusage64::FIELDS);
    for (int i = 0; i < rusage64::FIELDS; ++i) {
        int64_t v = 0;
        if (!s.route(v)) return false;
        values.insert(v);
    }
    rusage64 got;
    if (!got.from(values) || !plausibleUsage(got)) return false;
    usage = got;
    return true;
}

}  // namespace

bool StepStatusBody::route(GnStream& s) {
    if (!s.route(step_id) || !s.route(dispatch_time) || !s.route(machine) || !s.route(event) || !s.route(wait_status) ||
        !s.route(text))
        return false;
    if (event != StepExchange::EVENT_ENDED) return true;
    // Both blocks are read before either is kept.
    rusage64 programs = usage, keepers = starter;
    if (!routeUsage(s, programs) || !routeUsage(s, keepers)) return false;
    usage = programs;
    starter = keepers;
    return true;
}
