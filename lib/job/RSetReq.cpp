/*
 * Names the affinity codes as text, routes a step's resource-set request together with its module
 * request, and answers how many CPUs a task needs. Both route methods serve encoding and decoding:
 * values pass through locals and are stored only after the checks have passed, so a failed decode
 * leaves the object as it was. Pointers to other objects are not streamed.
 */
#include "job/RSetReq.h"

#include "stream/GnStream.h"

const char* enum_to_string(RSetSupportType t) {
    switch (t) {
    case RSET_MCM_AFFINITY: return "RSET_MCM_AFFINITY";
    case RSET_CONSUMABLE_CPUS: return "RSET_CONSUMABLE_CPUS";
    case RSET_USER_DEFINED: return "RSET_USER_DEFINED";
    case RSET_NONE: return "RSET_NONE";
    }
    return "UNKNOWN";
}

const char* enum_to_string(AffinityOption_t o) {
    switch (o) {
    case MCM_MEM_REQ: return "MCM_MEM_REQ";
    case MCM_MEM_PREF: return "MCM_MEM_PREF";
    case MCM_MEM_NONE: return "MCM_MEM_NONE";
    case MCM_SNI_REQ: return "MCM_SNI_REQ";
    case MCM_SNI_PREF: return "MCM_SNI_PREF";
    case MCM_SNI_NONE: return "MCM_SNI_NONE";
    case MCM_DISTRIBUTE: return "MCM_DISTRIBUTE";
    case MCM_NOT_GIVEN: return "MCM_NOT_GIVEN";
    }
    return "UNKNOWN";
}

const char* enum_to_string(SmtStateType s) {
    switch (s) {
    case SMT_DISABLED: return "SMT_DISABLED";
    case SMT_ENABLED: return "SMT_ENABLED";
    case SMT_NOT_SUPPORTED: return "SMT_NOT_SUPPORTED";
    case SMT_ENABLED_BY_DEFAULT: return "SMT_ENABLED_BY_DEFAULT";
    }
    return "UNKNOWN";
}

namespace {
// An option read from a peer: only the codes the type defines are taken.
bool optionFromWire(int v, AffinityOption_t& o) {
    // The codes have a gap at 6, so a plain range check from 0 to 8 would accept an undefined
    // value.
    switch (v) {
    case MCM_MEM_REQ: case MCM_MEM_PREF: case MCM_MEM_NONE: case MCM_SNI_REQ: case MCM_SNI_PREF:
    case MCM_SNI_NONE: case MCM_DISTRIBUTE: case MCM_NOT_GIVEN:
        o = static_cast<AffinityOption_t>(v);
        return true;
    default: return false;
    }
}
}  // namespace

int McmReq::route(GnStream& s) {
    int v[5] = {memoryAffinity, adapterAffinity, taskDistribution, _cpus_per_task, _adp_req_index};
    for (int& x : v)
        if (!s.route(x)) return 0;
    if (!s.decoding()) return 1;
    AffinityOption_t m, a, t;
    if (!optionFromWire(v[0], m) || !optionFromWire(v[1], a) || !optionFromWire(v[2], t) || v[4] < -1) return 0;
    memoryAffinity = m;
    adapterAffinity = a;
    taskDistribution = t;
    _cpus_per_task = v[3];
    _adp_req_index = v[4];
    _adp_req = nullptr;  // the step links its requirement again
    return 1;
}

const PCoreReq& RSetReq::pcoreReq() const {
    // One shared request of kind 0 stands in for a missing link, so callers need no null check and
    // hasTaskAffinity() is then false.
    static const PCoreReq none;
    return _pcore_req ? *_pcore_req : none;
}

bool RSetReq::needsSniAffinity() const {
    return _type == RSET_MCM_AFFINITY &&
           (_mcm_req.adapterAffinity == MCM_SNI_REQ || _mcm_req.adapterAffinity == MCM_SNI_PREF);
}

int RSetReq::cpuReq(int threadsPerCore) const {
    // A linked request for 2 whole cores on a machine with 4 threads per core gives 8, whatever
    // the module request holds.
    if (hasTaskAffinity()) return pcoreReq().cpuReq(threadsPerCore);
    return _mcm_req.cpuReq();
}

int RSetReq::route(GnStream& s) {
    int t = _type;
    if (!s.route(t)) return 0;
    if (s.decoding()) {
        if (t < RSET_MCM_AFFINITY || t > RSET_NONE) return 0;
        // Decoding into a copy keeps the old type and module request together when the second part
        // fails.
        McmReq m = _mcm_req;
        if (!m.route(s)) return 0;
        _type = static_cast<RSetSupportType>(t);
        _mcm_req = m;
        return 1;
    }
    return _mcm_req.route(s);
}
