#include "job/GnLimit.h"


const FieldTable<GnLimit>& GnLimit::fields() {
    static const FieldTable<GnLimit> t{
        {SPEC_LIMIT_RESOURCE, "LimitResource", &GnLimit::_resource},
        {SPEC_LIMIT_HARD, "LimitHard", &GnLimit::_hard},
        {SPEC_LIMIT_SOFT, "LimitSoft", &GnLimit::_soft},
    };
    return t;
}
const bool GnLimit::_fields_registered = (GnLimit::fields(), true);

GnLimit::GnLimit(resource r) : _resource(r) { setLabels(); }

GnLimit::~GnLimit() = default;

void GnLimit::setLabels() {
    static const struct {
        int32_t kind;
        const char* keyword;
        const char* unit;
    } labels[] = {
        {LIMIT_CPU, "cpu_limit", "seconds"},           {LIMIT_FILE_SIZE, "file_limit", "bytes"},
        {LIMIT_DATA, "data_limit", "bytes"},           {LIMIT_STACK, "stack_limit", "bytes"},
        {LIMIT_CORE, "core_limit", "bytes"},           {LIMIT_RSS, "rss_limit", "bytes"},
        {LIMIT_NPROC, "nproc_limit", "processes"},     {LIMIT_NOFILE, "nofile_limit", "files"},
        {LIMIT_MEMLOCK, "memlock_limit", "bytes"},     {LIMIT_AS, "as_limit", "bytes"},
        {LIMIT_LOCKS, "locks_limit", "locks"},         {LIMIT_SIGPENDING, "sigpending_limit", "signals"},
        {LIMIT_MSGQUEUE, "msgqueue_limit", "bytes"},   {LIMIT_NICE, "nice_limit", "priority"},
        {LIMIT_JOB_CPU, "job_cpu_limit", "seconds"},   {LIMIT_WALL_CLOCK, "wall_clock_limit", "seconds"},
        {LIMIT_CKPT_TIME, "ckpt_time_limit", "seconds"},
    };
    for (const auto& l : labels)
        if (l.kind == _resource) {
            _keyword_label = l.keyword;
            _unit_label = l.unit;
            return;
        }
    _keyword_label = "unknown_limit";
    _unit_label.clear();
}

int GnLimit::insert(GN_Specification id, Element* e) {
    int rc = FieldContext::insert(id, e);
    if (rc > 0 && id == SPEC_LIMIT_RESOURCE) setLabels();
    return rc;
}

const FieldTable<ProcessLimit>& ProcessLimit::fields() {
    static const FieldTable<ProcessLimit> t{
        {SPEC_PROCESS_LIMIT_WORD1, "ProcessLimitWord1", &ProcessLimit::_word1},
        {SPEC_PROCESS_LIMIT_WORD2, "ProcessLimitWord2", &ProcessLimit::_word2},
    };
    return t;
}
const bool ProcessLimit::_fields_registered = (ProcessLimit::fields(), true);
