#ifndef GANTREL_API_KWGSTAT_H
#define GANTREL_API_KWGSTAT_H

// KwgStat: the CPU and memory figures of the processes of one running step on one machine, as
// its execution daemon answers the workload statistics query (trans/KwgStatRequest.h), with the
// answer's code. The units are those of doc/workload-statistics.md; the commands print the
// numbers as they come. Every field travels as one tagged entry, in the order below.

#include <cstdint>

#include "model/FieldTable.h"
#include "trans/KwgStatRequest.h"

class KwgStat : public FieldContext<KwgStat> {
public:
    enum : GN_Specification {
        SPEC_KWG_ANSWER = 223001,
        SPEC_KWG_CPU_TOTAL,
        SPEC_KWG_CPU_SNAPSHOT,
        SPEC_KWG_REAL_SNAPSHOT,
        SPEC_KWG_REAL_HIGH_WATER,
        SPEC_KWG_VIRTUAL_SNAPSHOT,
        SPEC_KWG_VIRTUAL_HIGH_WATER,
        SPEC_KWG_LARGE_PAGE_SNAPSHOT,
    };

    GN_Type sub_type() const override { return KwgStatRequest::GN_KWG_STAT; }
    const char* type_name() const override { return "KwgStat"; }
    static const FieldTable<KwgStat>& fields();

    int32_t answer = KwgStatRequest::ANSWER_STATISTICS;  // a KwgStatRequest::Answer
    int64_t cpu_total = 0;
    int32_t cpu_snapshot = 0;
    int32_t real_snapshot = 0;
    int64_t real_high_water = 0;
    int64_t virtual_snapshot = 0;
    int64_t virtual_high_water = 0;
    int32_t large_page_snapshot = 0;
};

#endif
