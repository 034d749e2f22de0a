#ifndef GANTREL_JOB_RSETREQ_H
#define GANTREL_JOB_RSETREQ_H

// A step's resource-set request (RSetReq) with its multi-chip-module request (McmReq), and the
// processor-affinity enumerations shared by steps and machines.
//
// RSetReq reads the step's core request through a link the step sets (the request does not own
// it), and knows the step it belongs to through a second such link; McmReq links the step's
// adapter requirement that module affinity concerns, by pointer and by its position in the
// step's list, so that a decoded step can link it again.
//
// Stream forms (XDR ints): McmReq the memory, adapter and task-distribution options, the CPUs per
// task and the adapter requirement's position (-1 none); RSetReq its type, then its McmReq.

#include "job/PCoreReq.h"
#include "util/string.h"

class AdapterReq;
class GnStream;
class Step;

// One type for a step's request and for a machine's support.
enum RSetSupportType {
    RSET_MCM_AFFINITY = 0,     // multi-chip-module affinity; machines with modules
    RSET_CONSUMABLE_CPUS = 1,  // a CPU set measured by the CPU manager
    RSET_USER_DEFINED = 2,     // a set that is not measured
    RSET_NONE = 3,             // no set of its own
};

enum AffinityOption_t {
    MCM_MEM_REQ = 0,
    MCM_MEM_PREF = 1,
    MCM_MEM_NONE = 2,
    MCM_SNI_REQ = 3,
    MCM_SNI_PREF = 4,
    MCM_SNI_NONE = 5,
    MCM_DISTRIBUTE = 7,  // at most one task on a module per pass
    MCM_NOT_GIVEN = 8,
};

enum SmtStateType {
    SMT_DISABLED = 0,
    SMT_ENABLED = 1,
    SMT_NOT_SUPPORTED = 2,
    SMT_ENABLED_BY_DEFAULT = 3,
};

const char* enum_to_string(RSetSupportType t);
const char* enum_to_string(AffinityOption_t o);
const char* enum_to_string(SmtStateType s);

class McmReq {
public:
    McmReq() = default;
    McmReq(const McmReq&) = default;
    McmReq& operator=(const McmReq&) = default;
    virtual ~McmReq() {}

    int cpuReq() const { return _cpus_per_task; }
    void cpuReq(int n) { _cpus_per_task = n; }
    AdapterReq* adpReq() const { return _adp_req; }
    int adpReqIndex() const { return _adp_req_index; }
    void setAdpReq(AdapterReq* req, int index) {
        _adp_req = req;
        _adp_req_index = req ? index : -1;
    }

    int route(GnStream& s);

    AffinityOption_t memoryAffinity = MCM_NOT_GIVEN;
    AffinityOption_t adapterAffinity = MCM_NOT_GIVEN;
    AffinityOption_t taskDistribution = MCM_NOT_GIVEN;

private:
    int _cpus_per_task = 1;
    AdapterReq* _adp_req = nullptr;
    int _adp_req_index = -1;
};

class RSetReq {
public:
    RSetReq() = default;
    RSetReq(const RSetReq&) = default;
    RSetReq& operator=(const RSetReq&) = default;
    virtual ~RSetReq() {}

    RSetSupportType rsetType() const { return _type; }
    void rsetType(RSetSupportType t) { _type = t; }
    McmReq& mcmReq() { return _mcm_req; }
    const McmReq& mcmReq() const { return _mcm_req; }
    // The step's core request; an empty request until the step links its own.
    const PCoreReq& pcoreReq() const;
    void setPCoreReq(const PCoreReq* r) { _pcore_req = r; }
    // The step that owns the request; null for a request that belongs to no step.
    Step* step() const { return _step; }
    void setStep(Step* s) { _step = s; }

    // Whether the step asks for task affinity (a core request of a kind other than 0).
    bool hasTaskAffinity() const { return pcoreReq().affinityKind != 0; }
    // Module affinity that covers the adapters as well, required or preferred: the module
    // search then also decides the adapters.
    bool needsSniAffinity() const;
    // CPUs one task needs on a machine with that many CPUs per core: the core request's answer
    // when the step asks for task affinity, else the module request's CPUs per task.
    int cpuReq(int threadsPerCore) const;

    int route(GnStream& s);

private:
    RSetSupportType _type = RSET_NONE;
    McmReq _mcm_req;
    const PCoreReq* _pcore_req = nullptr;
    Step* _step = nullptr;
};

#endif
