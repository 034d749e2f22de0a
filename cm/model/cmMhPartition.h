#ifndef GANTREL_CM_CMMHPARTITION_H
#define GANTREL_CM_CMMHPARTITION_H

// cmMhPartition: a partition of the torus machine as the central manager holds it: the
// library's partition (its id, state, base partitions, wires, node cards, switches, users,
// owner, boot images, size and shape) with the links into the machine model that it was read
// on (its base partitions, wires, node cards and I/O nodes), the step and the control-system
// job on it, and the flags and counters of scheduling, reuse and accounting.
//
// Its members are defined with the torus machine (cm/torus/cmMhPartition.cpp): the partition is
// read from the control system and linked to the components of the machine model there.
//
// Reference counted: the partition manager's table, steps, accumulators and reservations each
// hold one reference, traced as "+REF(MhPartition)" and "-REF(MhPartition)" with the id; the
// release of the last one deletes it. It owns its texts, id lists, switch records and count
// table; never the machine, the components it links, or the step. It takes no lock: its users
// hold "mh_machine.lock" and "mh_part_manager.lock", in that order.

#include <vector>

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"
#include "torus/MhPartition.h"
#include "torus/RmBridge.h"
#include "util/string.h"

class cmMhBP;
class cmMhIONode;
class cmMhMachine;
class cmMhNodeCard;
class cmMhWire;
class cmStep;

class cmMhPartition : public MhPartition {
public:
    // A partition of the machine (which may be null: it then links no component).
    explicit cmMhPartition(cmMhMachine* machine = nullptr);
    ~cmMhPartition() override;
    cmMhPartition(const cmMhPartition&) = delete;
    cmMhPartition& operator=(const cmMhPartition&) = delete;

    // Fills a partition this system is about to define: owner "root", free, the machine's
    // default boot images, the system's description, HPC, owned. The id, connection, size,
    // shape and lists are the caller's.
    void setDefaultParameters();
    // Builds this partition from another one (a reservation's), linking it to the components of
    // this partition's machine: 1, or 0 with the missing component's line (what was linked so
    // far stays).
    int initializeFromMhPartition(MhPartition* source);

    // Reads the partition of this id from the control system again: 0, or non-zero when the
    // control system has no record of it or the record does not read (initResources).
    int loadResources();
    // Fills the partition from the control system's record and links it to the machine's
    // components: 0 (loaded and in the control system), or the non-zero sum of the failures;
    // what was filled up to a failure stays. Components the machine lacks are logged.
    int initResources(rm_partition* record);
    // Empties the id lists, the component links and the switch records. 0.
    int wipeResources();

    // Whether a step may be placed on the partition as it stands: ready, this system's, no job
    // and no step on it, not to be freed, HPC.
    bool isReusable() const;

    // Accounting of its own use, under the machine's lock: the requirement of _exclusive
    // cleared, staged (+1) or unstaged (-1) and applied; space i copied from space i - 1 (V0
    // from the real value).
    void initializeRequirementsOnResources() { _exclusive.resetRequirement(); }
    void increaseRequirementsOnResources() { _exclusive.increaseRequirement(1); }
    void decreaseRequirementsOnResources() { _exclusive.decreaseRequirement(1); }
    void applyRequirements(mh_application_t a) { applyRequirement(_exclusive, a); }
    void initializeVirtualResourcesFromVirtualSpace(const int& i) { _exclusive.resetVirtual(i); }

    cmStep* _step = nullptr;  // the step of this system on it; not owned
    string _job_id;           // the control-system job on it; "" when none
    cmMhMachine* _machine;    // not owned
    std::vector<cmMhBP*> _bps;
    std::vector<cmMhWire*> _wires;  // each once
    std::vector<cmMhNodeCard*> _node_cards;
    std::vector<cmMhIONode*> _ionodes;
    bool _loaded = false;             // its lists and links are filled
    bool _in_control_system = false;  // read from the control system
    bool _owned = false;              // defined by this system (its description)
    bool _reusable = true;            // cleared once it is to be removed or freed
    bool _top_dog_interference = false;
    int _reuse_weight = 0;
    bool _freed = false;
    ResourceAmount<int> _exclusive{AMOUNT_USED};  // "ex"
    std::vector<int> _reuse_weight_vector;        // ascending, distinct
    std::vector<string> _weight_one_names;
    std::vector<string> _weight_two_names;
};

#endif
