#ifndef GANTREL_JOB_ADAPTERREQ_H
#define GANTREL_JOB_ADAPTERREQ_H

// AdapterReq: one network statement of a step.
//   name        network name ("sn_single", "sn_all", "multilink", an adapter name, ...)
//   protocol    "MPI", "VEXC", "MPI_VEXC", "PVM"
//   mode        1 user space ("US"), 0 IP ("IP"): IP takes no windows
//   usage       sharing: 0 shared, 1 step shared, 2 not shared
//   level       communication level (`_service_class`): 0 Low, 1 Average, 2 High
//   instances   adapter instances per task (16-bit)
//   blocks      block count, with the extra-block indicator
//   requirement the requirement text the statement came from
//   satisfied   how many times a placement found an adapter for it, with its mark
//
// A context of sub-type GN_ADAPTER_REQ; every field but the satisfied counter and mark (which
// belong to one placement) travels as one entry.

#include <cstdint>

#include "job/ModelCodes.h"
#include "model/Context.h"

class AdapterReq : public Context {
public:
    enum _service_class { LOW = 0, AVERAGE = 1, HIGH = 2 };
    enum : GN_Specification {
        SPEC_NAME = SPEC_ADAPTER_REQ_FIRST,
        SPEC_PROTOCOL,
        SPEC_MODE,
        SPEC_USAGE,
        SPEC_LEVEL,
        SPEC_INSTANCES,
        SPEC_BLOCKS,
        SPEC_EXTRA_BLOCK,
        SPEC_REQUIREMENT,
    };

    AdapterReq() = default;
    AdapterReq(const string& network, const string& proto, int m, int u, _service_class l, uint16_t inst)
        : name(network), protocol(proto), mode(m), usage(u), level(l), instances(inst) {}

    GN_Type sub_type() const override { return GN_ADAPTER_REQ; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    _service_class commLevel() const { return level; }
    void commLevel(_service_class l) { level = l; }
    bool isUserSpace() const { return mode == 1; }
    bool isNotShared() const { return usage == 2; }

    void markSatisfied() {
        ++satisfied;
        satisfiedMark = true;
    }
    void clearSatisfied() {
        satisfied = 0;
        satisfiedMark = false;
    }

    // "(<name>,<protocol>,<US|IP>,<shared|step_shared|not_shared>,instances=<n>,<Low|Average|High>)",
    // appended to out.
    string& format(string& out) const;

    static const char* levelName(int l);

    string name;
    string protocol;
    int mode = 1;
    int usage = 0;
    _service_class level = AVERAGE;
    uint16_t instances = 1;
    int blocks = 0;
    int extraBlock = 0;
    string requirement;
    int satisfied = 0;
    bool satisfiedMark = false;
};

#endif
