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

#include <cstdint>
#include <vector>

#include "cm/model/MhAccounting.h"
#include "job/ResourceAmount.h"
#include "torus/MhManager.h"
#include "torus/MhPartition.h"
#include "torus/RmBridge.h"
#include "util/string.h"

class cmMhBP;
class cmMhIONode;
class cmMhMachine;
class cmMhNodeCard;
class cmMhWire;
class cmMhWiring;
class cmStep;
class Step;

// A new partition id, "GN", the local time as %y%m%d%H%M%S (of the clock in force, Clock::time)
// and a two-digit sequence 01 to 99 that one process-wide counter gives (after 99 comes 01), so
// that ids are unique within one second for up to 99 ids. Made with strdupx: the caller frees
// it. Safe from any thread (cm/torus/cmMhPartitionId.cpp).
char* generatePartitionID();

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

    // Whether its component links belong to its machine's model as it stands: they were made
    // since the machine's last wipe (or it links none). A wipe frees the components, so a
    // partition that outlives one (a step keeps the one the scheduler made for it) must be
    // linked anew before it is used.
    bool linksCurrent() const;
    // Links it anew, by its id lists, to the components of its machine's model: true when each
    // one is there; false, with the missing one's line and no links left, otherwise (also when
    // a list has fewer ids than it had links).
    bool relinkComponents();
    // Writes what the job query shows of the partition a step was given into the step: its id,
    // state, compute nodes, shape, connection, base partitions, node cards, I/O nodes and type.
    void describeOn(Step& step) const;

    // ----- A new partition and its definition in the control system
    // (cm/torus/cmMhPartitionDefinition.cpp). The caller holds "mh_machine.lock" for setWiring,
    // "mh_part_manager.lock" for writing for addPartition.
    // Fills this new, empty partition from the X, Y and Z wirings of one candidate: its base
    // partitions x-major (x outermost, z innermost), the wires of its lines (Z lines, then Y,
    // then X, each in its wiring's order; X in the order wireOrderWithExtraSplitWires gives when
    // extraSplitWires is set) and one switch record per switch passed, with one connection per
    // pass.
    void setWiring(cmMhWiring& x, cmMhWiring& y, cmMhWiring& z, bool extraSplitWires);
    // The path passes from `in` through a switch to `out`: a connection from in's destination
    // port to out's source port on the switch's record (made on its first pass). Nothing when
    // either wire meets a base partition there.
    void updateSwitches(cmMhWire* in, cmMhWire* out);
    // Defines the partition in the control system for the step, owned by the process's user,
    // under its id or, when that is taken, a fresh one (ten tries), sets the high-throughput
    // boot option of the step's type and reads the partition back (loadResources). SUCCESS, or
    // ERROR with its line: before the add nothing is left in the control system, after it the
    // definition stays (the clean-up removes it).
    MhManager::return_codes addPartition(cmStep* step);
    // The record's base partitions and, for a small partition, its node cards (with the I/O node
    // of a 16-node one); the record's switches with their connections. SUCCESS or ERROR with its
    // line; the component records made are freed on every path.
    MhManager::return_codes addPartitionBPs(rm_partition* record);
    MhManager::return_codes addPartitionSwitches(rm_partition* record);

    // ----- Boot, users and release of a partition the control system holds
    // (cm/torus/cmMhPartitionControl.cpp). Each answers SUCCESS or ERROR with its line; the
    // "MH: PT:" lines go to the detail category. No lock of their own: the caller holds
    // "mh_part_manager.lock" for writing, or holds the partition (destroyPartition).
    // Boots it; a boot refused takes the definition away.
    MhManager::return_codes createPartition();
    // Takes its definition away; it is no longer reusable.
    MhManager::return_codes removePartition();
    // Frees it unless both this object and the control system have it free (then only _freed
    // is set); it is no longer reusable. A partition the control system cannot give is left as
    // it is.
    MhManager::return_codes destroyPartition();
    MhManager::return_codes setOwner(const string& name);
    // Gives one more user access, unless the user is the owner or listed.
    MhManager::return_codes addUser(const string& name);
    // Gives access to the users a step names (its MH_USER_LIST without "ALL"), or to `owner`
    // when it names none; ERROR at the first that fails.
    MhManager::return_codes addStepUsers(const Vector<string>& users, const string& owner);
    // Makes the user the only one, unless checkUser lets the user on already.
    MhManager::return_codes setUser(const string& name);
    // Removes every user the control system lists (until a name cannot be read) and empties
    // _users; a failed removal leaves _users as it was.
    MhManager::return_codes ClearUsers();
    // The user is the owner or listed.
    bool userExists(const string& name) const;
    // The user may use the partition: the control system lets anybody on a partition without
    // owner and users, or a free one (its users apply once it is booted); else userExists.
    bool checkUser(const string& name) const;
    // Sets the boot option of the type (1 to 4) on a partition free here and in the control
    // system.
    MhManager::return_codes setPartitionTypeForHTC(mh_partition_type_t type);
    // Installs the boot images of the partition's boot option: the machine's Linux-mode images
    // for "l" (any case), its default ones otherwise.
    MhManager::return_codes SetImageForHTC();

    // Accounting of its own use, under the machine's lock: the requirement of _exclusive
    // cleared, staged (+1) or unstaged (-1) and applied; space i copied from space i - 1 (V0
    // from the real value).
    void initializeRequirementsOnResources() { _exclusive.resetRequirement(); }
    void increaseRequirementsOnResources() { _exclusive.increaseRequirement(1); }
    void decreaseRequirementsOnResources() { _exclusive.decreaseRequirement(1); }
    void applyRequirements(mh_application_t a) { applyRequirement(_exclusive, a); }
    void initializeVirtualResourcesFromVirtualSpace(const int& i) { _exclusive.resetVirtual(i); }

    // ----- Fit checks (cm/torus/cmMhFitChecks.cpp), under the machine's lock.
    // Whether its own count lets a step on it: nothing staged on it and, unless
    // haveThisResource, no use over the current range. 0, or 1 with its reason added once.
    int test_schedule_with_requirements(bool haveThisResource);
    // Whether it must not be reused: one of its base partitions is drained or, with a step
    // given, may not be used by the step's class. Logged; no reason is added. False without a
    // machine or base partitions.
    bool isOnDrain(cmStep* step);

    // ----- Reuse weights (cm/torus/cmMhReuseWeights.cpp), under the machine's lock.
    // Appends to `out`, each once, the ids of the partitions on its components that carry a
    // reuse weight: its base partitions (for a large partition also their node cards), its wires
    // and its node cards; each is logged, then every entry of `out`. The partitions that must be
    // freed before this one can be booted. Read without a torus lock when a fit is recorded: the
    // pass's own refresh writes what it reads.
    void get_interfering_partitions(std::vector<string>& out);
    // Writes _reuse_weight into its components: a small partition's node cards, a large one's
    // base partitions and wires.
    void update_reuse_weights();
    // Rebuilds the candidate's reuse weight vector and its W1 and W2 sets from the weights its
    // components carry: its base partitions (and, for a large candidate, their node cards), its
    // wires and its node cards.
    void compute_reuse_weight_vector();
    // One component's weight and the id of the partition on it: 0 changes nothing; 1 and 2 put
    // the id into the W1 and W2 set, once; the weight enters the vector once, in order.
    void reuse_weight_vector_insert(int weight, const string& id);
    // "{2, 5},|W2|=1,|W1|=0".
    string reuse_weight_vector_string() const;
    // Called on the best candidate so far: whether `other` disturbs the weighted partitions
    // less. The lower highest weight wins, then the fewer weights, then fewer reusable
    // partitions of weight 2 (counting 10000 times) and departing ones of weight 1; a tie keeps
    // this one.
    bool compare_reuse_weight_vector(cmMhPartition* other);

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
    uint64_t _machine_generation = 0;  // the machine's generation its links were made under
    ResourceAmount<int> _exclusive{AMOUNT_USED};  // "ex"
    std::vector<int> _reuse_weight_vector;        // ascending, distinct
    std::vector<string> _weight_one_names;        // the W1 set: partitions met with weight 1
    std::vector<string> _weight_two_names;        // the W2 set: those met with weight 2
};

#endif
