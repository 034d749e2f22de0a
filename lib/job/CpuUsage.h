#ifndef GANTREL_JOB_CPUUSAGE_H
#define GANTREL_JOB_CPUUSAGE_H

// CpuUsage: the CPUs one task is bound to on one machine, with the ids of the multi-chip
// modules those CPUs belong to. Holders share a usage by reference count: it is created with
// count 0, each holder takes a reference, and the release that brings the count back to 0
// frees it; a count below 0 aborts the program. The reference operations write no trace.
//
// Stream form: the CPU set in its bit-set form, then the module ids as a routable container of
// ints (model/RoutableContainer.h).
//
// RSetUsage: one holder of one reference to a CpuUsage, as the resource-set checks hand
// usages back to their callers; deleting the holder gives the reference back.

#include <vector>

#include "model/RoutableContainer.h"
#include "thread/Semaphore.h"
#include "util/BitArray.h"
#include "util/Vector.h"
#include "util/string.h"

class GnStream;
class CpuUsage;

// The module ids of a usage; a list of usages (its holder keeps their references).
typedef RoutableContainer<std::vector<int>, int> CpuUsageMcmIds;
typedef RoutablePtrContainer<std::vector<CpuUsage*>, CpuUsage*> CpuUsageList;

class CpuUsage {
public:
    CpuUsage();
    explicit CpuUsage(const BitArray& cpus);
    CpuUsage(const CpuUsage&) = delete;
    // Copies the CPU set and the module ids; the reference count stays.
    CpuUsage& operator=(const CpuUsage& o);

    virtual int get_ref(const char* label);
    virtual int rel_ref(const char* label);
    virtual int display_ref() { return _count; }

    BitArray& cpuBArray() { return _cpus; }
    const BitArray& cpuBArray() const { return _cpus; }
    const CpuUsageMcmIds& mcmIds() const { return _mcm_ids; }
    // Adds the ids not yet listed, in their order.
    void addMcmIds(const SimpleVector<int>& ids);

    // "CPUs(<set>) MCMs(<ids>)", the sets written as ranges ("0-3,7").
    operator string() const;

    // The usage's values (CPU set and module ids) in the stream's direction; the reference
    // count does not travel. A decode that fails leaves the usage as it was.
    int route(GnStream& s);

protected:
    // Only rel_ref frees a usage.
    virtual ~CpuUsage();

private:
    BitArray _cpus;
    CpuUsageMcmIds _mcm_ids;
    int _count = 0;
    Semaphore _lock;
};

// A slot of CpuUsage* (of a CpuUsageList or a Vector) travels as the usage's form; decoding
// makes a new usage that holds one reference for the slot.
template <>
struct VectorElementForm<CpuUsage*> {
    static constexpr int min_bytes = 12;
    static int route(GnStream& s, CpuUsage*& u);
};

class RSetUsage {
public:
    // Takes a reference on the usage (which may be null).
    explicit RSetUsage(CpuUsage* u);
    ~RSetUsage();
    RSetUsage(const RSetUsage&) = delete;
    RSetUsage& operator=(const RSetUsage&) = delete;
    CpuUsage* cpuUsage() const { return _usage; }

private:
    CpuUsage* _usage;
};

#endif
