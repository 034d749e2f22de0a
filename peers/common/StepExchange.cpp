#include "peers/common/StepExchange.h"
#include "peers/common/StepUsage.h"

#include "stream/GnStream.h"
#include "util/Vector.h"

bool StepStatusBody::route(GnStream& s) {
    if (!s.route(step_id) || !s.route(dispatch_time) || !s.route(machine) || !s.route(event) || !s.route(wait_status) ||
        !s.route(text))
        return false;
    if (event != StepExchange::EVENT_ENDED) return true;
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
