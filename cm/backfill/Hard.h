#ifndef GANTREL_CM_HARD_H
#define GANTREL_CM_HARD_H

// Hard: the backfill scheduler (kind 1). Its own fields are the rotating start among the network
// fabrics and the two machine counts of the pass set-up; the rest of its state lives in the
// process object and in the preemption coordinator (cm/preempt/JobStartPreemptCollection.h), which
// records it when it is made. It keeps the base's class domains, change stamps and wall-clock
// queues. Making one installs its fit at one instant as the availability spaces' fit test.

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/sched/Scheduler.h"
#include "log/dprintf.h"
#include "torus/MhTypes.h"
#include "util/BTreeManager.h"
#include "util/BitVector.h"
#include "util/string.h"

class Accumulator;
class ClusterAvailabilitySpace;
class ResourceUpdatingContainer;
class ClusterAvailabilityVSpace;
class Machine_Allocation;
class Node;
class NodeMachineUsage;
class ReservationAllocation;
class Size3D;
class TopDog;
class cmMachine;
class cmMachineGroup;
class cmMhPartition;
class cmReservation;
class ResourceAllocation;
class cmStep;
class MetaData;
class MetaOrderAssignResources;
class MetaResourceAllocation;
class MetaOrderScheduleMaxSubStep;
class MetaOrderSchedulingAid;
class MetaOrderStartStep;
class MetaResponseSchedulingAid;
class GnMCluster;

class Hard : public Scheduler {
public:
    Hard();
    // The preemption coordinator forgets the scheduler when it still points to this one.
    ~Hard() override;

    // The backfill pass (HardPass.cpp), run by the dispatch thread once per cycle: the inventory,
    // then the fast-path, system-preempted, reservations' and global wait queues in that order
    // within NEGOTIATOR_CYCLE_TIME_LIMIT, then the wrap-up. It holds "serverpath" and "Update
    // Queues" for writing and always releases them and writes its timing line.
    void do_dispatching() override;
    // The walk of one queue in its order: every step's coschedule mark cleared, then each step
    // that is not a coscheduled secondary decided under the coordinator's lock and the step's
    // promotable read lock, the fast-path interrupt served after it, until the queue's end, the
    // chosen next step leaving the queue, or the deadline (0: none). `reservation` is the active
    // reservation whose bound steps the queue holds, or null.
    void do_dispatching(BTreeManager<cmStep, cmStep>& queue, time_t& deadline, cmReservation* reservation);
    // The walk of the active reservations' bound steps: true when it freed reserved resources.
    bool do_dispatching_reservation(time_t& deadline);
    // After each decided step: new jobs are taken in; a pending fast-path arrival is served by
    // deciding the just-arrived fast-path steps, and an interrupted step is decided again; at
    // most two services per step, the second rerun uninterruptible.
    void do_dispatching_process_interrupt(cmStep* step, int& position, time_t& timeRef, cmReservation* reservation);
    // The decision on one waiting step (HardDecision.cpp): passed over, started now, started by
    // preemption, made a top dog, or left waiting with its reasons in its messages. The caller
    // holds the coordinator's lock for writing and the step's promotable read lock, and runs
    // do_dispatching_post_schedule_step after it. `position` is only logged; `timeRef` is passed
    // along untouched.
    void do_dispatching_schedule_step(cmStep* step, int& position, time_t& timeRef, cmReservation* reservation);
    // A scale-across step examined by the pass (cm/scaleacross/HardLocalOrders.cpp): decided by
    // the main cluster, served on a local cluster from the main cluster's orders, passed over
    // without a scale-across set-up.
    void schedule_scale_across_step(cmStep* step);
    // The main cluster's decision on the step (cm/scaleacross/HardMainStep.cpp): its last top
    // dog given back, the cluster-wide limits, the synchronisation of its local clusters on it,
    // the attempt to start it now across them, else its top dog at the earliest common start;
    // the reasons go into its message. The step's timer, armed once, bounds every exchange; the
    // exchange's state is emptied on every way out.
    void schedule_scale_across_step_main(cmStep* step);
    // The attempt to start the step now over the active synchronised `clusters` (not empty):
    // each is asked for its largest part now, the step is split over the offers and each chosen
    // cluster ordered to take and start its share. True when the start was ordered.
    bool schedule_scale_across_now_main(cmStep* step, std::vector<GnMCluster*>& clusters);
    // The scheduling aid of the step's active synchronised `clusters`: each is asked, in one
    // order sent to all before the first wait, when its resources are released and consumed
    // after the reference instant. The step's cluster resources then hold the ascending distinct
    // releases of all (the candidate starts) and consumes, and every cluster's record its aid
    // (an empty one for a cluster that did not answer) and one empty slot per candidate start.
    void get_scale_across_scheduling_aid_main(cmStep* step, std::vector<GnMCluster*>& clusters);
    // The two halves of one exchange of the main cluster with the step's local clusters. Each
    // cluster's order state goes SENT and `wrapper` (the order with the step's id) is queued to
    // its central manager; the caller keeps its own reference on `wrapper`. Then every answer
    // taken off the step's received list goes to `handle` (which owns its reference), until no
    // cluster is SENT any more or the step's timer no longer runs: the clusters still SENT are
    // then timed out.
    static void sendToLocalClusters(cmStep* step, MetaData* wrapper, std::vector<GnMCluster*>& clusters);
    // The top dog of the step on the main cluster over its active synchronised `clusters`
    // (cm/scaleacross/HardTopDogMain.cpp): their scheduling aid, then the search for the
    // earliest start at which the main cluster's limits let the step run and it splits over the
    // clusters' offers. At the start found each cluster is ordered to hold its share, the main
    // cluster books a persistent top dog and the step's message tells when it will start; true
    // then. False, with the reasons listed, when no start was found or none can be held.
    bool schedule_scale_across_top_dog_main(cmStep* step, std::vector<GnMCluster*>& clusters);
    // The main cluster's top dog at the first space of the current range (the start found):
    // recorded, the step's resources taken off the range, the reference instant T kept for the
    // next aid, and the step's top-dog message in place of its reasons.
    void bookTopDog(cmStep* step, int32_t T);
    static void collectLocalAnswers(cmStep* step, const std::function<void(MetaData*)>& handle);
    // collectLocalAnswers for maximal sub-step orders: each offer of an answer, named after its
    // sending cluster, goes to `keep` with that cluster; other elements and answers without a
    // known sender are only logged.
    static void collectMaxSubSteps(cmStep* step, const std::function<void(GnMCluster*, MetaResourceAllocation*)>& keep);
    // The top-dog limits for the step: 0 room, 1 this cluster's MAX_TOP_DOGS reached, 2 its
    // class's.
    static int scaleAcrossTopDogLimit(cmStep* step);
    // Local cluster: serves the orders received for the step, oldest first, and while this
    // cluster is synchronised on the step waits for more, until the main cluster moves on or
    // the step's timer runs out. A probe virtual space made for future starts stays only when a
    // future assignment holds a top dog in it.
    void schedule_scale_across_step_local(cmStep* step);
    // One maximal sub-step order: the step fitted now, or at each proposed future start on the
    // probe virtual space `vspace` (-1: none yet, then added), each fit kept in the step's local
    // accumulators and offered in one answer to the main cluster.
    void schedule_scale_across_step_local(cmStep* step, MetaOrderScheduleMaxSubStep* order, int& vspace);
    // One assignment order: the kept fit for the order's index time, cut to the ordered share,
    // becomes the step's assignment; for a future start the probe space moves there and a
    // persistent top dog holds the share (`futureUsed` set).
    void assign_scale_across_step_local(cmStep* step, MetaOrderAssignResources* order, int& vspace, bool& futureUsed);
    // One start order: the step goes to the preemption coordinator with the ordered dispatch
    // time, on the share an assignment of this run made.
    void start_scale_across_step_local(cmStep* step, MetaOrderStartStep* order);
    // One scheduling-aid order: when this cluster's resources are consumed and released after
    // the reference instant, which the answer gives the main cluster.
    void get_scale_across_scheduling_aid_local(cmStep* step, MetaOrderSchedulingAid* order);
    // The aid's deltas after the reference instant T, each distinct value once in the order of
    // the space's containers: a release at each container's end, at the earliest at X (the
    // step's last top-dog start when it lies within 120 s after T, else T + 120); a consume at
    // each start after X, less the step's run-time extension, when not negative.
    static void fillSchedulingAid(MetaResponseSchedulingAid* aid, ClusterAvailabilitySpace* space, cmStep* step,
                                  int32_t T);
    // The top dogs of resource_allocations, a coscheduled step's only while its coschedule mark
    // is clear (a set counts once), counted up to `enough`: the walk of the list, which holds
    // every reservation occurrence on the timeline too, ends once that many are found.
    static int topDogCount(int enough = INT32_MAX);

    // The fit at one instant (HardScheduleStep.cpp): can the step, or every member of its
    // coscheduled set, get what it asks for over the current range of virtual spaces, and on
    // which machines? An accumulator with one reference for the caller (for a set the first of
    // a chain, one per member in the set's order), or null with the reasons in
    // SchedulingReasons::reasons. Nothing is recorded and the timeline and the members'
    // assignments are left as found; the range's last space is put back. `mode` 1 is the machine
    // selection of a reservation made from the step, 0 an ordinary fit. The caller holds the
    // step as a promotable read lock and gets it back that way.
    Accumulator* schedule_step(cmStep* step, int mode);
    // One step: a Preempted step re-tests its own resources; any other is checked against its
    // reservation, the idle machines and the global limits, then placed fabric by fabric with
    // the strategy its shape selects.
    Accumulator* do_schedule_step(cmStep* step, int mode);
    // False when the step is firmly bound to a reservation that ends before the step would,
    // started at the range's first time (the reason is added); true with mode 1.
    bool stepWCLLessThanReservationDuration(cmStep* step, int mode);
    // Puts the reservation occurrences the step could collide with on the timeline and sets the
    // current range's last space to the last one that begins before the step would end. Nothing
    // with mode 1.
    void calculateInterfereTime(cmStep* step, int mode);

    // Incremented by every fit that reaches the choice of fabrics: the rotating start among the
    // cluster's network fabrics.
    uint64_t fabricRotation = 0;
    // Regroups one machine after its execution daemon's report (cm/backfill/HardMachineGroup.cpp);
    // called with no lock held.
    void groupMachine(cmMachine* m);
    // The horizon of the top-dog search (HardTopDogSearch.cpp): the expected end of the
    // space's last container (0 without one) plus the longest wall-clock limit of the pass.
    long compute_top_dog_search_interval(ClusterAvailabilityVSpace& space);

    // Start by preemption (HardPreemptSearch.cpp). The caller holds the pass's locks, the
    // preemption coordinator's lock for writing and the step's promotable read lock, which it
    // gets back that way.

    // Whether the waiting step can start now by preempting work that holds resources: the
    // candidates its preempt rules allow are collected and ordered, the shortest prefix whose
    // removal lets it fit is chosen, the victims that need not go are spared, earlier preemptors
    // and top dogs in the prefix are displaced, and the step is registered with the coordinator
    // with its victims. True exactly when it was registered; on false the timeline and the
    // candidates are as found and a Preempted step's windows are back.
    bool schedule_step_using_preemption(cmStep* step);
    // The second half, once the fit with candidates 0..k removed is recorded: walks the prefix,
    // puts the victims back on the timeline, registers the step and recomputes the displaced top
    // dogs. Returns true.
    bool minimize_and_register_preemption(cmStep* step, ClusterAvailabilitySpace& space, int k, bool resumed);
    // Whether the preemptor still fits with the candidate's steps kept running: the machines of
    // both are write-locked once each and the candidate's use is staged.
    bool preemptionCandidateSpared(cmStep* step, ResourceUpdatingContainer* candidate);
    // A displaced top dog leaves the timeline and every list that names it, then is deleted.
    void dropDisplacedTopDog(TopDog* dog);

    // Top dogs (HardTopDogStart.cpp, HardPersistentTopDogs.cpp). The caller holds the
    // preemption coordinator's lock for writing and, for the search, the step's promotable read
    // lock, as the pass does.

    // The earliest future instant within the horizon at which the step (or its whole
    // coscheduled set) fits, among the ends of the availability space's containers; the step's
    // resources are held there by one top dog per member (SUSPEND for a Preempted step, which is
    // not assigned, TERMINATE otherwise), each up to its own last interfering space. Returns the
    // last top dog recorded, or null: no container, no fit, or a fast-path arrival during the
    // search (then the process's fastpath_interrupted is set, and no space is left behind).
    // A search enters the reservations' occurrences only as far as its candidates need them,
    // doubling the reach until it finds a start or covers its whole window; a later search of the
    // same pass first enters the rest of what an earlier one left out (`EnteredOccurrences::
    // wanted`), so that its horizon is the one every earlier window would have given.
    TopDog* compute_top_dog_start_time(cmStep* step);
    // Set when a fast-path arrival cut a data-staging fit short (DstgSchedHelper); the pass
    // reads and clears it to decide the step again.
    bool dispatchInterrupted = false;
    // Whether the last preemption-dependency walk marked a step (so the next one must run to
    // clear it); set before the first walk, which knows nothing of the steps' marks.
    bool preempt_dependencies_marked_ = true;
    // Enters the top dogs kept from the last pass into the rebuilt timeline, each at its own
    // start, or at now + 1 when its start has passed by no more than its step's persistent fudge
    // (which shrinks by the shift); the others, and those whose space cannot be added, are
    // released with their assignment. The list is empty afterwards.
    void initializePersistentTopDogs();
    // Gives a live top dog's resources back to the timeline, notes its start in the step's
    // scale-across data, takes it out of the records and drops the step's assignment. The
    // caller holds the step's write lock.
    void removeTopDogConsumer(TopDog* topDog);

    // Node preference and machine reuse of the placements (HardPreference.cpp). Each works on
    // the attempt's accumulator and the step's rows (cmStep::node_order); rows naming a node
    // the step does not have are passed over. Every slot and list entry they make holds one
    // reference on its allocation.

    // Whether the machine was examined for the node before: -2 unusable for the step, -1
    // examined and not reusable, 1 examined and reusable, 0 first examination (now recorded).
    int reuse_check(cmStep* step, Accumulator* acc, int node, cmMachine* machine);
    // Offers the machine of `allocation`, accepted for `row` below the top row, as a key-0 slot
    // to that row and to the following rows whose node is already headed by a key-0 slot. 0.
    int process_secondary_nodes(cmStep* step, Accumulator* acc, Machine_Allocation* allocation, int prefer,
                                int row);
    // Turns the head slots of the rows from the top row on into run-list entries; a slot the
    // step does not prefer goes to the common reserve instead and stops the walk. 1 when the
    // master and every node are placed, else 0.
    int move_top_row_down(cmStep* step, Accumulator* acc, int& nodesToGo);
    // 0 when every node's run list holds its minimum, else -1.
    int minimum_nodes(cmStep* step, Accumulator* acc);
    // Fills each node's run list from its reserve up to its minimum, then up to its maximum
    // (with `placementArgument` 1 within the step's task bound). 0, or -1 when a node stays
    // short of its minimum.
    int preference_nodes(cmStep* step, Accumulator* acc, int placementArgument);
    // Fills the rows' run lists from their key-0 slots or from the common reserve. 0 when every
    // row's node reached its minimum, else -1.
    int preference_nodes_for_tg(cmStep* step, Accumulator* acc);

    // Placement of a step that asks for nodes, machine by machine over the current range of
    // virtual spaces (HardByNodes.cpp). 0 placed; 1 not placed, but every node has its minimum
    // of reusable machines so another fabric may place it; -1 no other fabric can help.
    // `mode` 1 selects machines for a reservation made from the step (walks RESserverpath and
    // makes no capacity check); 0 otherwise. The caller holds the step as a promotable read
    // lock.
    int schedule_by_nodes(cmStep* step, Accumulator* acc, uint64_t fabric, int mode);
    // Placement of a step that asks for tasks (HardByTasks.cpp): only its first node, whose
    // minimum holds the task count. Packing (blocking unlimited) fills the machines with the
    // most free task slots first; blocking deals out blocks of the step's blocking factor, one
    // per machine in each sweep, the tasks left over last as one smaller block (refused with
    // -1 for a factor below 1). 0 every task placed; 1 not all, but a machine is reusable for
    // the node, so another fabric may help; -1 no other fabric can help. `mode` as for
    // schedule_by_nodes; with 1 a machine's free slots are its task count in the candidate map.
    int schedule_by_packing(cmStep* step, Accumulator* acc, uint64_t fabric, int mode);
    int schedule_by_blocking(cmStep* step, Accumulator* acc, uint64_t fabric, int mode);
    // Placement of a step whose user named its machines: node by node, each on the machine
    // its host-list entry names, over the current range of virtual spaces
    // (HardByHostlist.cpp). 0 placed; 1 not placed, but only the machines' adapters on this
    // fabric stood in the way; -1 otherwise. `mode` as for schedule_by_nodes.
    int schedule_by_hostlist(cmStep* step, Accumulator* acc, uint64_t fabric, int mode);
    // Placement of a step with a task geometry: the walked machines fill the rows
    // (cmStep::node_order) from the top row down, the master node on a master-only machine
    // (HardByTaskGeometry.cpp). 0 placed; 1 not placed, but every node has its maximum of
    // reusable machines; -1 otherwise. `mode` as for schedule_by_nodes.
    int schedule_by_task_geometry(cmStep* step, Accumulator* acc, uint64_t fabric, int mode);
    // Offers one machine, whose lock the caller holds shared, to the rows of a task-geometry
    // step: placed, queued as a candidate of the rows below the top row, or kept in reserve
    // when the step prefers others. 1 when the master and every node are placed, else 0.
    int check_all_nodes(cmStep* step, Accumulator* acc, cmMachine* machine, int& nodes_to_go, int mode);

    // The torus partition of a torus step (HardMesharaPartition.cpp): a reusable one that
    // matches its request, else the one it names, or a new one of its size or shape, searched
    // under "mh_machine.lock" and "mh_part_manager.lock" (both for writing, taken here). 0 with
    // the partition in acc's torus partition slot (a new one still without id); -1 with the
    // reasons in SchedulingReasons::reasons. The caller holds the step's lock for writing.
    int schedule_meshara(cmStep* step, Accumulator* acc, int mode);
    // The partition a step names (HardMesharaPartition.cpp): 0 with it in acc's torus partition
    // slot when it serves the step, a high-throughput one booted in the requested mode; -1 with
    // the refusal in SchedulingReasons::reasons. The caller holds "mh_machine.lock" and
    // "mh_part_manager.lock" for writing.
    int schedule_meshara_by_partition(cmStep* step, Accumulator* acc, cmMhPartition* part, int mode);
    // Weighs a torus search's current candidate against the best so far by the reuse weights
    // they would disturb (HardMesharaSolutions.cpp): true when `cur` is taken and the search
    // ends (partition reuse off, or cur disturbs no weighted partition). Each of cur and best
    // carries one reference that the search owns: the candidate that is not kept is released,
    // the one kept is left in `best`, and cur is null afterwards. `caller` names the search in
    // the log lines.
    static bool evaluate_and_compare_meshara_solutions(cmMhPartition*& cur, cmMhPartition*& best, const char* caller);
    // A new torus partition for a step that asks for a size or a shape, searched in the torus
    // machine's tables and components over the current range of spaces (HardMesharaPlacement.cpp,
    // HardMesharaSmall.cpp). The caller holds "mh_machine.lock" and "mh_part_manager.lock" for
    // writing, in that order. Each answers 0 with the chosen partition in acc's torus partition
    // slot (the slot's reference its only one; what the slot held before is given back), or -1
    // with the refusals in SchedulingReasons::reasons and the slot as it was. Candidates that
    // are not kept are given up before the search returns. `mode` is 1 for an advance
    // reservation's search (components outside the reservation served are not refused), else 0.
    // A size: raised to the configured and the machine's minimum, then one of the small sizes
    // (schedule_meshara_by_small) or the step's size rounded up to whole base partitions, whose
    // box shapes are tried in every orientation that fits (schedule_meshara_by_shapes).
    int schedule_meshara_by_size(cmStep* step, Accumulator* acc, int mode);
    // The shapes in their order, with the step's connection; PREFER_TORUS tries every shape as a
    // torus and, only when none gave a candidate, as a mesh.
    int schedule_meshara_by_shapes(cmStep* step, std::vector<std::unique_ptr<Size3D>>& shapes, Accumulator* acc,
                                   int mode);
    // One shape with one connection (MESH or TORUS): every wiring triple that the machine's tables
    // offer for its sides, X outermost, checked and weighed.
    int schedule_meshara_by_shape(cmStep* step, Size3D& shape, mh_connection_t conn, Accumulator* acc, int mode);
    // A partition of `size` compute nodes (16, 32, 64, 128 or 256) inside one base partition:
    // whole quarters, node cards, or one I/O node's half of a node card.
    int schedule_meshara_by_small(cmStep* step, int size, Accumulator* acc, int mode);

    // Reusable torus partitions (HardReusablePartitions.cpp): booted partitions of this system
    // that a step whose request they match exactly gets unchanged.
    // 0 when the step can use the partition as it stands: it is reusable, of the step's
    // connection (either for PREFER_TORUS), not drained for the step, and of the size the
    // step's MH_SIZE comes to, or of one of the orientations its MH_SHAPE allows; -1 otherwise
    // (a step naming a partition never gets a reusable one). Logged; no reason is added.
    int check_meshara_reusable_partition(cmStep* step, cmMhPartition* part);
    // The first reusable partition (TORUS ones first) that no other step holds over the current
    // range, that the step can use and whose components pass the fit checks, put into acc's
    // partition slot: 0; -1 when there is none. The caller holds "mh_machine.lock" and
    // "mh_part_manager.lock".
    int schedule_meshara_by_reusable_partition(cmStep* step, Accumulator* acc);
    // Once per pass, after the torus refresh: every reusable partition weighs 2, then each idle
    // torus step of the queue, in its order and not being started, claims the first unclaimed
    // one it can use; the claims are weighed from the queue's first (the highest) down to 3 and
    // written into the components. Takes its locks one after the other.
    void preschedule_meshara_reusable_partitions(BTreeManager<cmStep, cmStep>& queue);

    // What the placement strategies share (HardByNodes.cpp).

    // Formats the refusal into `text` (replacing what it held) and adds it to
    // SchedulingReasons::reasons unless an equal text is there.
    template <class... Args>
    static void addReason(string& text, const char* format, Args... args) {
        if constexpr (sizeof...(Args) == 0)
            dprintfToBuf(text, D_ERROR, "%s", format);
        else
            dprintfToBuf(text, D_ERROR, format, args...);
        SchedulingReasons::add(text);
    }
    // The same for a placement that keeps one reason text for its whole call: the refusal is
    // appended to `text`, and the whole text is added.
    template <class... Args>
    static void appendReason(string& text, const char* format, Args... args) {
        string one;
        if constexpr (sizeof...(Args) == 0)
            dprintfToBuf(one, D_ERROR, "%s", format);
        else
            dprintfToBuf(one, D_ERROR, format, args...);
        text += one;
        SchedulingReasons::add(text);
    }
    // The step's nodes in list order.
    static std::vector<Node*> nodesOf(cmStep* step);
    // Whether the step's class places node 0, the master node, on a master-only machine.
    static bool masterNodeRequired(cmStep* step);
    // The first node's PREFERENCES on the machine: 1 preferred, 0 not (also when the text is
    // refused or cannot be evaluated yet). The trace names the result `what`.
    static int firstNodePreference(cmStep* step, Node* first, cmMachine* m, const char* what);
    // Records the verdict `rc` of the resource check of the machine for the node: 0 or 1 (only
    // the adapters on this fabric failed) mark it reusable for the node, -2 unusable for the
    // step.
    static void recordReuse(cmStep* step, Accumulator* acc, int node, cmMachine* m, int rc);
    // A new allocation of the machine with one reference under `label`; no storage is fatal.
    static Machine_Allocation* newAllocation(cmMachine* m, const char* label);
    // Whether another fabric may place the step: every node has at least its minimum (or with
    // `maximum` its maximum) of machines in its reusable set. Traced under `prefix`.
    static bool enoughReusable(const std::vector<Node*>& nodes, Accumulator* acc, const char* prefix, bool maximum);
    // Takes the machine out of the reserve of every node before `node` (its first entry there),
    // giving back that entry's reference under `label`.
    static void dropEarlierReserves(Accumulator* acc, int node, cmMachine* m, const char* label);
    // Every consumable-requirement state of every task of every node back to 0, the current
    // level's copied into the saved states.
    // With the flag only the first node's (the task placements use no other node).
    static void resetRequirementStates(cmStep* step, bool firstNodeOnly = false);
    // Under globalMachineGroup_lock (read): every group's cache gets exactly `nodes` entries,
    // each -255 with no sample; the samples held are released.
    static void resetMachineGroupCaches(int nodes, const char* caller);
    // The group caches a call filled are emptied and cut back to one entry, and each group's
    // reference (taken when it joined the list) is given back. The list is emptied. `tag`
    // ("by_node", "by_packing", ...) names the strategy in the reference labels.
    static void cleanSelectedGroups(std::vector<cmMachineGroup*>& selected, const char* tag);
    // Caches rc and a new reference on the sample for node i of the machine's group; the group
    // joins `selected` (with a reference) the first time. The caller logs the save line.
    static void saveToGroup(cmMachineGroup* g, int node, Machine_Allocation* sample, int rc,
                            std::vector<cmMachineGroup*>& selected, const char* tag);
    // Whether the machine may take its group's verdict: idle over the current range, the step
    // wants nodes of its own or the machine is exclusive, and the machine is grouped and not
    // pending in its group.
    static bool mayShareGroupResult(cmStep* step, cmMachine* m);
    // Whether a reservation holds the machine in a space of the current range; then the reason
    // naming that reservation is added (and logged under `who`), appended to `reason` with
    // `append` (see appendReason).
    static bool overlapsReservation(cmStep* step, cmMachine* m, string& reason, const char* who, bool append = false);
    // Whether a firm-bound step (binding 4, its reservation without a torus partition) is
    // refused the machine because it is not in the reservation's bit map; then the reason is
    // added (and logged under `who`), appended to `reason` with `append`.
    static bool outsideFirmReservation(cmStep* step, cmReservation* res, cmMachine* m, string& reason, const char* who,
                                       bool append = false);
    // The same refusal without a reason or a line.
    static bool notInFirmReservation(cmStep* step, cmReservation* res, cmMachine* m);
    // Walks `path` in two passes, machines with virtually preempted steps first, each candidate
    // (its number in `candidates`) under its own shared lock, one at a time; `examine` answers
    // 0 to go on, 1 when the placement is complete (the walk ends after this machine), 2 to end
    // the walk at once. The lock of the machine examined last is released before the call
    // returns. Returns the last answer that ended the walk, or 0. With `any_order` the path is
    // walked once, every candidate in path order: for a count, where the order does not matter.
    static int walkMachines(BTreeManager<cmMachine, cmMachine>& path, const BitVector& candidates, const char* caller,
                            const std::function<int(cmMachine*)>& examine, bool any_order = false);
    // The candidates on `path` that no other step holds for the step over the current range of
    // virtual spaces (Scheduler::heldFor), counted until `enough` are found: below `enough` it is
    // the whole count. On a busy cluster most waiting steps of a pass ask this of the same
    // machines in the same state, so the last count is kept with what it read: the pass (the
    // table's resets), the range's slots, the table's count of changes to the machines' held
    // amounts (`VirtualSpaces::watchedChanges`), the path and its length, the candidates and
    // whether the step uses machines exclusively. It is given again while all of them are the
    // same.
    int unheldMachines(cmStep* step, BTreeManager<cmMachine, cmMachine>& path, const BitVector& candidates, int enough);
    // START_CLASS rules (HardStartClass.cpp): the step's class rule and the cluster's rule for
    // all classes on one machine, over the current range of virtual spaces and, with the flag,
    // the staged requirements. -1 after recording the reason of the first entry that forbids
    // the start, else 0. The whole-step form tests every machine of every node in order and
    // gives the first negative result, else 0.
    int checkStartClass(cmStep* step, bool withRequirements) override;
    int checkStartClass(cmStep* step, cmMachine* machine, bool withRequirements) override;

    // The fit test with staged requirements (HardStagedFit.cpp): whether the step still fits on
    // the machines its nodes hold when the staged requirements count as used, in the current
    // range of virtual spaces. The caller holds the write locks of the machines read. Reads
    // amounts only; a machine without a run class of the step's class gets one.
    // For a coscheduled step the whole set is tested in end-time order, each member's own
    // requirements staged before the next (they stay staged).
    bool test_schedule_with_requirements(cmStep* step, PreemptResourcesTracker::_backfill_preempt_method method);
    // One step; `preemptedRetest` (a Preempted step re-testing its own machines) starts the
    // flag handed to the switch adapters' service tests.
    bool do_test_schedule_with_requirements(cmStep* step, PreemptResourcesTracker::_backfill_preempt_method method,
                                            bool preemptedRetest);

    // The timeline of virtual spaces (HardTimeline.cpp). Every change keeps the table in time
    // order and the space number of every entry of resource_allocations equal to the number of
    // its space. The caller holds the preemption coordinator's lock for writing. They read no
    // scheduler state, so the top dogs and the reservation members call them without one.

    // A new space at time t, right after every space at or before t and never before V1. It
    // starts from its predecessor's amounts and gets back the resources of what ends between
    // the two times. Its number, or -1 (nothing changes) when t lies before V0.
    static int addVirtualSpace(long t);
    // A space at each of the times, as many calls of addVirtualSpace in that order would add
    // them, with one walk of the records for all: the numbers of the spaces in the table they
    // end in (-1 for a time before V0), in the order of the times.
    static std::vector<int> addVirtualSpaces(const std::vector<long>& times);
    // Takes out space v; its slot is parked at the end of the live spaces for the next
    // addition. Refused (with its line) for V0, a number outside the table or a space an
    // allocation holds. Always 1.
    static int removeVirtualSpace(int v);
    // Re-times space v to t and sorts it in among the others; the availability space gives back
    // or takes what ends or begins between the two times. The new number, or -1 when refused.
    static int moveVirtualSpace(int v, long t);
    // Whether v is a live space other than V0 that no allocation holds.
    static bool isEmptyVirtualSpace(int v);
    // The occurrence of change_resource_allocations that belongs to reservation res (an
    // occurrence object counting as its reservation) with the stored start; null when none.
    ReservationAllocation* reservation_in_change_resource_list(cmReservation* res, long start);

    // A top dog's data in its step, for the job query; the three data operations take the
    // step's lock around the step's own operation (a top dog without a step only logs the
    // null-step lines).

    // The "no longer a top dog" line of a former top dog.
    void formerTopDog(TopDog* t);
    // Marks the step a top dog with the top dog's start (linked only to a persistent one).
    void setTopDogData(TopDog* t);
    // Clears the mark, the link and the start.
    void clearTopDogData(TopDog* t);
    // The step's "TD:" line: a new top dog, or how its start moved since the last pass.
    void printTopDogData(TopDog* t);

    // Reservation occurrences on the timeline, their machines and cancellation
    // (HardReservation.cpp). The timeline, the resource-allocation list and the availability
    // space take no lock here: callers run on the dispatch thread in the pass or in a
    // reservation request while no pass runs.

    // The reservation's first occurrence allocation in the resource-allocation list (an
    // occurrence counts as its reservation), or null; the second form wants the occurrence that
    // starts at `start` (its stored start, not the setup begin).
    static ReservationAllocation* reservation_in_resource_list(cmReservation* reservation);
    static ReservationAllocation* reservation_in_resource_list(cmReservation* reservation, time_t start);
    // Gives one occurrence's resources back over its own spaces and takes its list entry, its
    // availability-space container and its space (when nothing else holds it) away. The
    // allocation is the caller's after.
    static void removeReservationAllocation(ResourceAllocation* allocation);
    // Removes and destroys the reservation's allocations: all of them, or for a recurring
    // reservation with cancelled occurrences only those of the cancelled ones.
    static void removeReservationAllocationfromResourcesAllocationList(cmReservation* reservation);
    // Enters every occurrence that holds resources within [start, end) and is not listed yet:
    // one-time reservations while WAITING, recurring ones from the first occurrence of the
    // window that is still to come. `leftOutId` names a reservation to leave out entirely
    // (`leftOutFrom` -1) or from that occurrence on; `requestMode` 1 for the reservation
    // requests, 0 for scheduling. "global_reservation_path.lock" is held for reading while the
    // reservations are walked.
    static void insert_reservation_virtual_space(time_t start, time_t end, string* leftOutId, int leftOutFrom,
                                                 int requestMode);
    // What the timeline of the current pass holds of the reservations' occurrences: every one that
    // begins within [now, entered], entered by the scheduling walk from now that leaves nothing
    // out, which then has nothing to add up to `entered` and is not repeated; and the end of the
    // widest window a top-dog search of the pass asked for, which it may have entered only in part.
    struct EnteredOccurrences {
        uint64_t pass = 0;  // the table's count of resets
        long now = -1;      // V0's time
        long entered = -1;
        long wanted = -1;
    };
    // The record of the current pass: a fresh one (nothing entered) once the table was reset or V0
    // moved since it was written.
    static EnteredOccurrences& enteredOccurrences();
    // An occurrence left the timeline (or may have): what was entered is not known any more.
    static void occurrencesLeft();
    // A new timeline: nothing entered and no window asked for.
    static void forgetEnteredOccurrences();
    // Gives each occurrence allocation a space at the begin of its hold (at V0 when `delayed`
    // and that begin has passed), takes its resources there and lists it with its container.
    // An allocation whose hold began before V0 in an undelayed call is logged and destroyed.
    static void addReservationVirtualSpace(const SimpleVector<ResourceAllocation*>& allocations, bool delayed);
    // Removes and destroys every allocation without alternate resources and discards the
    // availability space.
    static void clearReservationVirtualSpace();
    // Sets the reservation's occurrences aside for a step bound to it: from `occurrence` on
    // (-1: all) they leave the timeline and go to `removed`, the caller's. `active` is the
    // occurrence that holds its machines now (null for a later occurrence), whose machines are
    // given back to the real amounts and which later availability spaces leave out.
    static void removeReservationVirtualSpace(cmReservation* reservation, int occurrence,
                                              SimpleVector<ResourceAllocation*>& removed, cmReservation*& active);
    // Enters again the allocations with alternate resources; those of the reservation named
    // `reservationId` go to cm::alt_resource_allocations instead. Every reservation allocation
    // leaves the list first; those without alternates are destroyed.
    static void recover_alt_resource_reservation_occurrence(string* reservationId);
    // Status 1 holds the reservation's machines (or partition) for real, 0 frees them; an
    // occurrence still on the timeline leaves it. Other statuses, null and the master record
    // of a recurring reservation change nothing.
    static void change_reserved_machine_status(cmReservation* reservation, int status);
    // A cancelled reservation leaves the timeline and, when it holds its machines now, frees
    // them.
    static void cancel_reservation(cmReservation* reservation);
    // Whether an availability space built later holds the current occurrence of the
    // reservation named by `id` (an occurrence id names its reservation); an unknown id does
    // nothing.
    static void setIncludeFirstOccurrence(const string& id, bool include);

    // A step bound to a reservation, around its fit (HardReservationStep.cpp). `reservation` is
    // the one whose bound steps the pass dispatches, or null outside a reservation (a
    // soft-bound step then uses its own).

    // Whether the step may be tried now: false when the occurrence its reservation id names
    // lies ahead of the current one (for an ordinary job's step only when firmly bound).
    static bool arrivedOccurrenceDispatchingTime(cmStep* step, cmReservation* reservation);
    // Sets the reservation's occurrences from the step's one on aside into `setAside` and
    // gives the occurrence that holds its machines now back to the fit, returned in `active`
    // with a reference that reservation_post_schedule_step gives back.
    static void reservation_prepare_schedule_step(cmStep* step, cmReservation* reservation,
                                                  SimpleVector<ResourceAllocation*>& setAside,
                                                  cmReservation*& active);
    // Puts back what prepare set aside: `active` holds its machines again with a V0 container
    // that owns a fresh allocation (active is null after), each set-aside allocation gets a new
    // space at its hold. The list is the caller's to empty; its entries are not to be deleted.
    static void reservation_post_schedule_step(SimpleVector<ResourceAllocation*>& setAside, cmReservation*& active);

    // Recording and dropping a fit (HardRecordFit.cpp). A fit becomes the step's assignment: its
    // machine list (run_mach, run_mach_count, first_machine), its nodes' machine usages with
    // their CPU usages, its network usages for the fit's fabric and, for a torus step, its
    // partition. The timeline's amounts are left to the resource tracker.
    // The assign operations are called with the step's promotable read lock and return with it
    // held; the step is promoted to write around each single change only. A coscheduled step's
    // lock is given up while its members are handled, one member locked at a time.
    void virtual_assign_step(cmStep* step, Accumulator* acc);
    // One step's fit. Each distinct machine of the fit is write-locked once, all of them before
    // the first change, and released after the network usages. A fit that does not match the
    // step (fewer node lists than nodes, an allocation without a machine, more allocations than
    // the machine list holds) is refused with an error line and nothing is recorded.
    void virtual_assign_single_step(cmStep* step, Accumulator* acc);
    // The step's network usages rebuilt for the fabric. The caller holds the step's write lock.
    void virtual_assign_adapters(cmStep* step, uint64_t fabric);
    // Drops the fit of the step or of every member of its coscheduled set (finished members
    // too). A step that is not coscheduled is write-locked by the caller; for a coscheduled one
    // the caller's lock is given up and comes back promoted to write.
    void virtual_unassign_step(cmStep* step);
    // Drops one step's fit: its consumable and CPU usages, network usages, dispatch data,
    // machine list and partition. The caller holds the step's write lock.
    void virtual_unassign_single_step(cmStep* step);
    // The last virtual space that begins before the step would end when it started at the
    // current range's first space (0 when none does).
    int computeLastInterferingVirtualSpace(cmStep* step);
    // The largest of those over the job's coscheduled steps still to run (0 for none).
    int computeLastInterferingVirtualSpace_coschedule(cmJob* job);

    // The start of a step held for a preemption, and the end of a step's examination in the
    // pass (HardJobStart.cpp).
    // Whether every machine of the step's nodes is still on the server path (always on the
    // main cluster of a scale-across set).
    bool verify_assigned_resources(cmStep* step);
    // Re-checks the step's job-start fit on its machines (each distinct one write-locked once
    // for the whole check): 0 complete, -1 no usable job-start fit, -2 a required affinity
    // cannot be met, -3 a machine has no free adapter; the last failure wins.
    int completeUsageDataForJobStart(cmStep* step);
    // Gives the allocation's CPU usages for `tasks` tasks, from `offset` on, to the usage.
    void virtual_assign_cpus_adps(NodeMachineUsage* usage, Machine_Allocation* allocation, int tasks, int offset);
    // After the pass examined the step: its scale-across work, then the pass's schedule result
    // into its messages. The caller holds the step's promotable read lock.
    void do_dispatching_post_schedule_step(cmStep* step);
    // After a scale-across step on a cluster other than the main one: what is left of the main
    // cluster's scheduling orders for it is answered empty, for as long as this cluster stays
    // synchronised on it (cm/scaleacross/HardLocalOrders.cpp).
    void post_schedule_scale_across_step(cmStep* step);

    // What a pass stores in the waiting steps and class records before it dispatches
    // (HardPassData.cpp). The queues are walked in key order (the dispatch order): the fast-path,
    // system-preempted and global wait queues and the waiting steps bound to the active
    // reservations, reservation by reservation ("active_reservation_path.lock" held for
    // reading; a recurring reservation is the one of its id in global_reservation_path, passed
    // over when that index has none). The caller holds the pass's locks; step locks are taken
    // one step at a time.

    // Clears the just-arrived mark of every waiting step, each under its write lock.
    void initializeStepJustArrived();
    // The process's longest_wall_clock_limit: the largest remaining wall-clock time of the
    // system-preempted and global wait queues and of the bound steps, 0 when none waits. A
    // bound step that would not end by its reservation's end counts the time left to that end
    // unless the cluster lets bound steps run past it (GnCluster::reservation_overrun).
    void computeLongestWallClockLimit();
    // The largest remaining wall-clock time of the queue's steps, 0 for an empty queue.
    int computeLongestWallClockLimit(BTreeManager<cmStep, cmStep>& queue);
    // Numbers the system-preempted queue from 0, then the bound steps, then the global wait
    // queue (cmStep::queue_position); the fast-path queue is not numbered.
    void initializeStepQueuePositions();
    // Numbers the queue's steps from `first`; the next free number.
    int initializeStepQueuePositions(BTreeManager<cmStep, cmStep>& queue, int first);
    // Marks (cmStep::preempt_dependency) each step of the system-preempted and global wait
    // queues that a step behind it may preempt: one whose class rule names "allclasses", or
    // names the step's class (then not for data-staging and scale-across steps). Each class
    // named keeps the position (from 1) of its last preemptor in preempt_dependency_seq, which
    // the pass set-up resets to 0 first. Under "Sys preempted path lock" (read) and each step's
    // read lock. The walk is left out when it would change nothing: no rule, no class
    // position, and no step marked by the walk before.
    void initializeStepPreemptDependencies();

    // The annotations a pass leaves in a step it examines, for the job query, and the pass
    // deadline (HardQueryData.cpp). The caller holds the step's lock as a promotable read lock
    // and gets it back that way. For a coscheduled step each operation applies to every member
    // of the set: the caller's lock is released, each member is changed under its own write
    // lock (one at a time), and the step's lock is taken again as a promotable read lock.

    // Clears the step's limit flags (Step::QUERY_DATA_MASK and Step::MAX_JOBS_SCHEDULED).
    void clearQueryData(cmStep* step);
    // The step's messages become its static reasons.
    void addStaticReasons(cmStep* step);
    // The step was considered at `when`.
    void setConsideredAt(cmStep* step, time_t& when);
    // Whether a deadline other than 0 has passed (a deadline equal to now has not); then logs
    // that the cycle ends without examining the steps of `queue`.
    bool do_dispatching_time_is_up(long deadline, const char* queue);
    // Appends `text` to the step's messages, emptied first with `replace`.
    void setQueryMessage(cmStep* step, string& text, bool replace);
    // Whether the pass dispatches this coscheduled step (with its set) from `queue`: true for a
    // step that is not coscheduled (no lock taken); false at once for a set's secondary. The
    // first member reached marks the others secondary and gives true when every member is in
    // the queue and schedulable; otherwise every member shows the reason of the last blocking
    // member, is considered at V0's time, and the answer is false. Called with no lock on the
    // step; takes its write lock.
    bool isStepPrimaryCoSchedule(cmStep* step, BTreeManager<cmStep, cmStep>& queue);

    // The set-up of a pass (HardPassSetUp.cpp). Cuts the timeline to V0 at `now`; recounts, real
    // and V0, every class's free machines and initiators, the idle machines (free_machines) and
    // the machines with a free initiator (`machinesFree`) and data-staging initiator
    // (`machinesDstgFree`) from the machines, each under its write lock, emptying their top-dog
    // lists; then drops the availability space and rebuilds the waiting steps' pass data. On the
    // main cluster of a scale-across set a class's free initiators are what its task limit
    // leaves, and both machine counts are 0. `domains` is only logged. `skipPersistent` leaves
    // the persistent top dogs where they are; `reservationId` (or null) names a reservation
    // being changed. Called with "classpath", the machines' locks and the coordinator's lock
    // free.
    void initializeResources(time_t& now, int& machinesFree, int& machinesDstgFree, int& domains,
                             bool skipPersistent, string* reservationId);
    // One machine's share of the counts above, under its write lock.
    void countMachineForPass(cmMachine* m, int& machinesFree, int& machinesDstgFree);
    // The torus machine refreshed at the start of a pass, with torus support configured: the
    // scheduling machine and its drain marks loaded, the partitions and the control system's
    // jobs read, every torus step attached to its partition again, the partitions of the set-up
    // and active reservations (but the one `reservationId` names) held, the partition data set
    // up, reusable partitions freed when reuse is off, the partitions being freed and those of
    // the starting steps accounted, the reusable partitions weighed by the idle steps and
    // counted free; then the fair-share count of compute nodes. Without the torus objects, or
    // when the load fails, only the count. Takes its locks itself.
    void initializeMesharaResources(string* reservationId);
    // The scale-across data of the waiting steps, on a local cluster and on the main cluster.
    void initializeScaleAcrossIdleStepHash();
    void initializeScaleAcrossStepsMain();
    // Enrols every cluster that holds the step in this pass's dispatch-cycle states (NOT_SENT).
    void prepare_scale_across_step_main(cmStep* step);

    // The dispatch-cycle synchronisation with the local clusters (cm/scaleacross/
    // HardSynchronization.cpp). Main cluster: one exchange on the dispatch cycle (null) or on a
    // step, waiting half the scale-across time-out for the answers; the release at the pass end.
    void synchronizeWithLocalClusters(cmStep* step);
    void unsynchronizeWithLocalClusters();
    // Local cluster: the owed answer to the main cluster; the wait for its next order; the idle
    // step the synchronisation names; that step against `current` in queue order; the hook
    // before each examined step, which may schedule a step further up the queue at once.
    void respondToMainWithSynchronization();
    // Whether the main cluster has this cluster synchronised (the flag of the inbound side).
    bool scaleAcrossSynchronized();
    void waitNextScaleAcrossSynchronizeStep();
    cmStep* getScaleAcrossSynchronizeStep();
    cmStep* getNextScaleAcrossSynchronizeStep(cmStep* current);
    void processScaleAcrossSynchronization(cmStep* step, int& rc, time_t& deadline, cmReservation* reservation);
    // The end of a pass (HardPostProcess.cpp), in this order. The wrap-up, under the pass's
    // "serverpath" and "Update Queues" (both write): the coordinator starts the preemptors whose
    // victims are gone and drops those stuck; an idle step keeps its fit only for a persistent
    // top dog; the persistent top dogs join persistent_top_dogs at space -1; every top dog's start
    // is published in its step and the steps no longer top dogs are logged; the previous top dogs
    // that do not persist are destroyed and the pass's take their place in top_dogs; the
    // timeline is emptied down to V0, keeping only the reservation occurrences with alternate
    // resources, and the availability space goes.
    void do_dispatching_post_process();
    // Under "Update Queues" with "serverpath" released: each immediate step the pass did not
    // start (no machine recorded, not waiting for victims) gets a reason when it has none,
    // leaves the coordinator, is reported to its job-queue daemon with JobNotRun and becomes Not
    // Run; one that arrived during the pass stays listed for the next.
    void interactive_steps_post_process();

    // Machines with a free initiator and with a free data-staging initiator, as the last set-up
    // counted them; the pass reads them for each step.
    int freeInitiatorMachines = 0;
    int freeDstgInitiatorMachines = 0;
    // Steps offered to the per-step decision, all passes (read by whoever measures the pass).
    int64_t steps_decided = 0;

private:
    // The last count of unheldMachines and what it was taken over.
    struct UnheldCount {
        bool valid = false;
        uint64_t pass = 0;
        uint64_t changes = 0;
        const void* path = nullptr;
        int machines = 0;            // on the path
        bool exclusive = false;
        std::vector<int32_t> slots;  // the slots of the range's spaces, first to last
        BitVector candidates;
        int unheld = 0;
        bool whole = false;          // every candidate counted: the walk did not stop at enough
    };
    UnheldCount unheld_count;
};

// Orders steps by expected (hard-limit) end time, earliest first.
struct CmStepEndTimeLessThan {
    bool operator()(const cmStep* a, const cmStep* b) const;
};

#endif
