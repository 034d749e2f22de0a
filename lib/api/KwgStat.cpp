/*
 * Ties each field of KwgStat to its specification code and registers an allocator for GN_KWG_STAT,
 * so the context factory can make the object from its type number.
 */
#include "api/KwgStat.h"

#include "model/Context.h"

const FieldTable<KwgStat>& KwgStat::fields() {
    static const FieldTable<KwgStat> t{
        {SPEC_KWG_ANSWER, "KwgAnswer", &KwgStat::answer},
        {SPEC_KWG_CPU_TOTAL, "KwgCpuTotal", &KwgStat::cpu_total},
        {SPEC_KWG_CPU_SNAPSHOT, "KwgCpuSnapshot", &KwgStat::cpu_snapshot},
        {SPEC_KWG_REAL_SNAPSHOT, "KwgRealSnapshot", &KwgStat::real_snapshot},
        {SPEC_KWG_REAL_HIGH_WATER, "KwgRealHighWater", &KwgStat::real_high_water},
        {SPEC_KWG_VIRTUAL_SNAPSHOT, "KwgVirtualSnapshot", &KwgStat::virtual_snapshot},
        {SPEC_KWG_VIRTUAL_HIGH_WATER, "KwgVirtualHighWater", &KwgStat::virtual_high_water},
        {SPEC_KWG_LARGE_PAGE_SNAPSHOT, "KwgLargePageSnapshot", &KwgStat::large_page_snapshot},
    };
    return t;
}

namespace {
Context* makeKwgStat() { return new KwgStat; }
// Both calls run during static initialization, the field table first and the allocator after it;
// the comma expression then yields true.
const bool kRegistered =
    (KwgStat::fields(), context_factory().add_context_allocator(KwgStatRequest::GN_KWG_STAT, makeKwgStat), true);
}  // namespace
