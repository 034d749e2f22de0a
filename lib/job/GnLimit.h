#ifndef GANTREL_JOB_GNLIMIT_H
#define GANTREL_JOB_GNLIMIT_H

// One limit of a step: a resource kind with a hard and a soft value (signed 64-bit, -1 when
// not set; values at or above 2147483647 mean unlimited) and two label texts, given by the
// kind, that name the limit in messages. `ProcessLimit` is a limit the execution daemon applies to each process
// of the step; it carries two more words.

#include <cstdint>

#include "model/FieldTable.h"

constexpr GN_Type GN_LIMIT = 182;
constexpr GN_Type GN_PROCESS_LIMIT = 183;

enum : GN_Specification {
    SPEC_LIMIT_RESOURCE = 42201,
    SPEC_LIMIT_HARD = 42202,
    SPEC_LIMIT_SOFT = 42203,
    SPEC_PROCESS_LIMIT_WORD1 = 42211,
    SPEC_PROCESS_LIMIT_WORD2 = 42212,
};

class GnLimit : public FieldContext<GnLimit> {
public:
    // Resource kinds: the per-process kinds follow the kernel's resource-limit numbering; the
    // last three are limits of the whole step.
    enum resource : int32_t {
        LIMIT_CPU = 0,
        LIMIT_FILE_SIZE = 1,
        LIMIT_DATA = 2,
        LIMIT_STACK = 3,
        LIMIT_CORE = 4,
        LIMIT_RSS = 5,
        LIMIT_NPROC = 6,
        LIMIT_NOFILE = 7,
        LIMIT_MEMLOCK = 8,
        LIMIT_AS = 9,
        LIMIT_LOCKS = 10,
        LIMIT_SIGPENDING = 11,
        LIMIT_MSGQUEUE = 12,
        LIMIT_NICE = 13,
        LIMIT_JOB_CPU = 17,
        LIMIT_WALL_CLOCK = 18,
        LIMIT_CKPT_TIME = 19,
    };

    explicit GnLimit(resource r);
    ~GnLimit() override;

    GN_Type sub_type() const override { return GN_LIMIT; }

    resource kind() const { return static_cast<resource>(_resource); }
    int64_t hard() const { return _hard; }
    int64_t soft() const { return _soft; }
    void hard(int64_t v) { _hard = v; }
    void soft(int64_t v) { _soft = v; }
    // The keyword that names the limit ("wall_clock_limit") and the unit of its values; the
    // texts are shared by every limit of the kind.
    const string& keywordLabel() const;
    const string& unitLabel() const;
    // The kind, the values and (between process limits) the two words, compared and copied.
    virtual bool sameValues(const GnLimit& o) const;
    virtual void copyValues(const GnLimit& o);
    // A limit value extended by `seconds`: a value that is not set or unlimited stays as it is;
    // a sum that passes 2147483647 (or wraps) is 2147483647, unlimited.
    static int64_t extended(int64_t value, int64_t seconds);

    static const FieldTable<GnLimit>& fields();

protected:
    int32_t _resource;  // a `resource` kind
    int64_t _hard = -1;
    int64_t _soft = -1;

private:
    static const bool _fields_registered;
};

class ProcessLimit : public FieldContext<ProcessLimit, GnLimit> {
public:
    explicit ProcessLimit(resource r) : FieldContext(r) {}
    GN_Type sub_type() const override { return GN_PROCESS_LIMIT; }

    int32_t word1() const { return _word1; }
    int32_t word2() const { return _word2; }
    void word1(int32_t v) { _word1 = v; }
    void word2(int32_t v) { _word2 = v; }
    bool sameValues(const GnLimit& o) const override;
    void copyValues(const GnLimit& o) override;

    static const FieldTable<ProcessLimit>& fields();

private:
    static const bool _fields_registered;
    int32_t _word1 = 0;
    int32_t _word2 = 0;
};

#endif
