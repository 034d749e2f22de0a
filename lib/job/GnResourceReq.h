#ifndef GANTREL_JOB_GNRESOURCEREQ_H
#define GANTREL_JOB_GNRESOURCEREQ_H

// GnResourceReq: a task's (or node's) requirement of a consumable resource: the resource name,
// the amount per task (64-bit) and, per multiprogramming level, a satisfaction state with the
// current level and a saved copy that the placement strategies keep while they try machines.
// State 0 means there is nothing to stage for the requirement at that level.
//
// A requirement is floating when it names one of the cluster's floating resources; whoever
// resolves it against the cluster's list marks it so.
//
// Its list finds it by its name compared without case.
//
// A context of sub-type GN_RESOURCE_REQ: the name, the amount, the level count and the
// floating mark travel; the states belong to one scheduling pass.

#include <cstdint>

#include "job/GnResourceBase.h"
#include "util/SimpleVector.h"

class GnResourceReq : public GnResourceBase {
public:
    enum _req_state { REQ_NONE = 0, REQ_MACHINE = 1, REQ_FLOATING = 2, REQ_NOT_ENOUGH = 3 };
    enum : GN_Specification {
        SPEC_NAME = SPEC_RESOURCE_REQ_FIRST,
        SPEC_AMOUNT,
        SPEC_LEVELS,
        SPEC_FLOATING,
    };
    explicit GnResourceReq(const string& name = string(), uint64_t amount = 0, int levels = 1);

    GN_Type sub_type() const override { return GN_RESOURCE_REQ; }
    using Context::fetch;
    Element* fetch(GN_Specification id) override;
    int insert(GN_Specification id, Element* e) override;
    int encode(GnStream& s) override;

    uint64_t amount() const { return _amount; }
    void amount(uint64_t a) { _amount = a; }
    bool isFloatingResource() const { return _floating; }
    void setFloatingResource(bool f) { _floating = f; }

    int levels() const override { return _levels; }
    _req_state state() const { return _req_state_v[_mpl_id]; }
    void state(_req_state s) { _req_state_v[_mpl_id] = s; }
    SimpleVector<_req_state>& states() { return _req_state_v; }
    SimpleVector<_req_state>& savedStates() { return _saved_state_v; }
    // Every level's state to 0, then the current level's copied into the saved states.
    void resetStates();

    // Appends " <name>(<amount>)"; memory resources show their amount in abbreviated bytes.
    string& format(string& out) const;

private:
    void setLevels(int n);
    uint64_t _amount;
    int _levels = 1;
    bool _floating = false;
    SimpleVector<_req_state> _req_state_v{0, 5};
    SimpleVector<_req_state> _saved_state_v{0, 5};
};

#endif
