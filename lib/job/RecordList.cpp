/*
 * Routes record counts; when decoding with 30 bytes left, a count of 3 (36 bytes) is refused.
 */
#include "job/RecordList.h"

int route_record_count(GnStream& s, int& n) {
    if (!s.route(n) || n < 0) return 0;
    if (s.decoding() && static_cast<int64_t>(n) * 12 > s.remaining()) return 0;
    return 1;
}
