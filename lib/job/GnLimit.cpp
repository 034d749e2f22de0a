/*
 * Holds one limit's kind and its hard and soft values, gives the label texts for the kind, and
 * extends a value without passing the unlimited mark. The field tables tie members to their ids
 * and names; ProcessLimit adds its two words on top of the base class's comparison and copy.
 */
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

GnLimit::GnLimit(resource r) : _resource(r) {}

GnLimit::~GnLimit() = default;

int64_t GnLimit::extended(int64_t value, int64_t seconds) {
    constexpr int64_t kUnlimited = 2147483647;
    if (value < 0 || value >= kUnlimited) return value;
    // Added as unsigned because signed overflow is undefined. 3600 + 600 gives 4200; 2147483000 +
    // 1000 passes the mark and becomes 2147483647; a huge seconds value that wraps to a negative
    // sum is caught by sum < value.
    const int64_t sum = static_cast<int64_t>(static_cast<uint64_t>(value) + static_cast<uint64_t>(seconds));
    return sum < value || sum > kUnlimited ? kUnlimited : sum;
}

namespace {
struct LimitLabels {
    int32_t kind;
    string keyword;
    string unit;
};

const LimitLabels& labelsOf(int32_t kind) {
    static const LimitLabels labels[] = {
        {GnLimit::LIMIT_CPU, "cpu_limit", "seconds"},
        {GnLimit::LIMIT_FILE_SIZE, "file_limit", "bytes"},
        {GnLimit::LIMIT_DATA, "data_limit", "bytes"},
        {GnLimit::LIMIT_STACK, "stack_limit", "bytes"},
        {GnLimit::LIMIT_CORE, "core_limit", "bytes"},
        {GnLimit::LIMIT_RSS, "rss_limit", "bytes"},
        {GnLimit::LIMIT_NPROC, "nproc_limit", "processes"},
        {GnLimit::LIMIT_NOFILE, "nofile_limit", "files"},
        {GnLimit::LIMIT_MEMLOCK, "memlock_limit", "bytes"},
        {GnLimit::LIMIT_AS, "as_limit", "bytes"},
        {GnLimit::LIMIT_LOCKS, "locks_limit", "locks"},
        {GnLimit::LIMIT_SIGPENDING, "sigpending_limit", "signals"},
        {GnLimit::LIMIT_MSGQUEUE, "msgqueue_limit", "bytes"},
        {GnLimit::LIMIT_NICE, "nice_limit", "priority"},
        {GnLimit::LIMIT_JOB_CPU, "job_cpu_limit", "seconds"},
        {GnLimit::LIMIT_WALL_CLOCK, "wall_clock_limit", "seconds"},
        {GnLimit::LIMIT_CKPT_TIME, "ckpt_time_limit", "seconds"},
    };
    static const LimitLabels unknown{-1, "unknown_limit", ""};
    // Searched, not indexed, because the kinds have a gap between 13 and 17. An unlisted kind gets
    // unknown_limit and an empty unit. The tables are static, so the references handed out stay
    // valid.
    for (const auto& l : labels)
        if (l.kind == kind) return l;
    return unknown;
}
}  // namespace

const string& GnLimit::keywordLabel() const { return labelsOf(_resource).keyword; }

const string& GnLimit::unitLabel() const { return labelsOf(_resource).unit; }

bool GnLimit::sameValues(const GnLimit& o) const {
    return _resource == o._resource && _hard == o._hard && _soft == o._soft;
}

void GnLimit::copyValues(const GnLimit& o) {
    _resource = o._resource;
    _hard = o._hard;
    _soft = o._soft;
}

bool ProcessLimit::sameValues(const GnLimit& o) const {
    const auto* p = dynamic_cast<const ProcessLimit*>(&o);
    // A plain limit counts as having both words 0, so it equals a process limit only when that
    // one's words are 0 too.
    return GnLimit::sameValues(o) && (p ? p->_word1 == _word1 && p->_word2 == _word2 : _word1 == 0 && _word2 == 0);
}

void ProcessLimit::copyValues(const GnLimit& o) {
    GnLimit::copyValues(o);
    // Copying from a plain limit leaves the two words as they were.
    if (const auto* p = dynamic_cast<const ProcessLimit*>(&o)) {
        _word1 = p->_word1;
        _word2 = p->_word2;
    }
}

const FieldTable<ProcessLimit>& ProcessLimit::fields() {
    static const FieldTable<ProcessLimit> t{
        {SPEC_PROCESS_LIMIT_WORD1, "ProcessLimitWord1", &ProcessLimit::_word1},
        {SPEC_PROCESS_LIMIT_WORD2, "ProcessLimitWord2", &ProcessLimit::_word2},
    };
    return t;
}
const bool ProcessLimit::_fields_registered = (ProcessLimit::fields(), true);
