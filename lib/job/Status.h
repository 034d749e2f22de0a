#ifndef GANTREL_JOB_STATUS_H
#define GANTREL_JOB_STATUS_H

// Status: the state of a step on one of its machines, the messages about it and the resource
// usage of the step's starter and of its processes there, kept beside the machine in the step's
// machine list. A new status is idle with no messages and zero usage.

#include <cstdint>
#include <memory>

#include "model/FieldTable.h"
#include "util/Vector.h"

// The resource usage of a process tree as the operating system reports it, every counter
// widened to 64 bits: 128 bytes, copied byte for byte into the usage records of queries. It
// travels as one array of eighteen 64-bit integers in field order.
struct rusage64 {
    int32_t ru_utime_sec = 0;   // CPU time in user mode
    int32_t ru_utime_usec = 0;
    int32_t ru_stime_sec = 0;   // CPU time in system mode
    int32_t ru_stime_usec = 0;
    int64_t ru_maxrss = 0;
    int64_t ru_ixrss = 0;
    int64_t ru_idrss = 0;
    int64_t ru_isrss = 0;
    int64_t ru_minflt = 0;
    int64_t ru_majflt = 0;
    int64_t ru_nswap = 0;
    int64_t ru_inblock = 0;
    int64_t ru_oublock = 0;
    int64_t ru_msgsnd = 0;
    int64_t ru_msgrcv = 0;
    int64_t ru_nsignals = 0;
    int64_t ru_nvcsw = 0;
    int64_t ru_nivcsw = 0;

    static constexpr int FIELDS = 18;
    // The eighteen values in field order, and back; from() refuses a vector of another length.
    Vector<int64_t>* values() const;
    bool from(const Vector<int64_t>& v);
    // The block as the array element it travels in, and back from a decoded element: false (the
    // block unchanged) for anything but an array of eighteen 64-bit values that fit.
    Element* element() const;
    bool take(Element* e);
    bool operator==(const rusage64&) const = default;
};
static_assert(sizeof(rusage64) == 128, "rusage64 is a 128-byte block");

// A usage block kept only while it holds a value other than zeros: most steps and statuses never
// carry usage (a queued step none at all), and the block is 128 bytes. A block never set reads as
// zeros; setting zeros frees it; a copy copies the values. It travels as the block it reads as.
class UsageBlock {
public:
    UsageBlock() = default;
    UsageBlock(const UsageBlock& o) { *this = o.get(); }
    UsageBlock& operator=(const UsageBlock& o) { return *this = o.get(); }
    UsageBlock& operator=(const rusage64& r);
    ~UsageBlock() = default;

    const rusage64& get() const;
    operator const rusage64&() const { return get(); }
    const rusage64* operator->() const { return &get(); }
    bool held() const { return block_ != nullptr; }

    Element* element() const { return get().element(); }
    // As rusage64::take: false, the block unchanged, for anything but a block that fits.
    bool take(Element* e);

private:
    std::unique_ptr<rusage64> block_;
};

constexpr GN_Type GN_STATUS = 192;

enum : GN_Specification {
    SPEC_STATUS_STATE = 6401,
    SPEC_STATUS_MESSAGES = 6402,
    SPEC_STATUS_STARTER_RUSAGE = 6403,
    SPEC_STATUS_STEP_RUSAGE = 6404,
};

class Status : public FieldContext<Status> {
public:
    Status() = default;
    GN_Type sub_type() const override { return GN_STATUS; }

    // Machine-side state names: the step state codes in capitals ("IDLE", "RUNNING",
    // "REMOVE_PENDING", ...); "UNKNOWN" outside 0 to 22.
    static const char* stateName(int code);
    const char* stateName() const { return stateName(state); }

    int routeFastPath(GnStream& s) override { return route(s); }
    // The usage blocks travel after the table's fields.
    using Context::fetch;
    int encode(GnStream& s) override;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;

    int32_t state = 0;
    Vector<string> messages{0, 5};
    UsageBlock starter_rusage;
    UsageBlock step_rusage;

    static const FieldTable<Status>& fields();

private:
    static const bool _fields_registered;
};

#endif
