#ifndef GANTREL_CM_SCALEACROSSSTEPDATA_H
#define GANTREL_CM_SCALEACROSSSTEPDATA_H

// The scale-across record of a step: what this central manager knows and awaits of the step's
// other clusters. Two sets of per-cluster states (where the distributed step arrived, who
// answered the last scheduling order) share the record's event and timer, so that the dispatch
// thread waits for answers with a time-out while the listener threads record them. The record
// also keeps the orders and responses that arrived for the step, what each local cluster offers
// at each candidate start (main cluster) and the attempts made for the current order (local
// cluster). The members that hold those records by their full types (the record's destructor,
// ScaleAcrossLocalAccumulator, ClusterMetaResourceAllocations and ScaleAcrossClusterResources)
// are defined with the scale-across records, in cm/scaleacross/ScaleAcrossStepDataRecords.cpp.

#include <cstdint>
#include <deque>
#include <vector>

#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "util/string.h"

class Accumulator;
class GnMCluster;
class MetaData;
class MetaResourceAllocation;
class MetaResponseSchedulingAid;
class cmStep;

class ScaleAcross {
public:
    enum ArrivalState { NOT_SENT = 0, SENT = 1, RECEIVED = 2, TIMEOUT = 3, NOT_FOUND = 4 };
    // The state's name in log lines; any other value is "NOT_FOUND".
    static const char* stateName(int state);
};

// One cluster of a set of states and where it stands. The entry holds one reference on the
// cluster's record (none when null).
class StepCluster {
public:
    StepCluster(GnMCluster* c, ScaleAcross::ArrivalState s);
    virtual ~StepCluster();
    StepCluster(const StepCluster&) = delete;
    StepCluster& operator=(const StepCluster&) = delete;
    GnMCluster* cluster;
    ScaleAcross::ArrivalState state;
};

// Per-cluster states with the event that the answers post and the timer that bounds the wait.
// The lock, the event and the timer are the holder's (a step's record, or the process object for
// its dispatch-cycle states), shared by all states of one holder. The entries are guarded by
// `lock` (the holder's _scale_across_lock): callers hold it for writing around state, the posts
// and emptying; isPending and timeout take it themselves. wait must be called without it.
class ScaleAcrossClusterStates {
public:
    ScaleAcrossClusterStates(Semaphore& states_lock, Event& states_event, Timer& states_timer, const char* states_name)
        : lock(states_lock),
          event(states_event),
          timer(states_timer),
          name(states_name) {}
    ~ScaleAcrossClusterStates();
    ScaleAcrossClusterStates(const ScaleAcrossClusterStates&) = delete;
    ScaleAcrossClusterStates& operator=(const ScaleAcrossClusterStates&) = delete;

    // The entry of c, or null.
    StepCluster* find(GnMCluster* c) const;
    // The state of c; NOT_FOUND without entry.
    ScaleAcross::ArrivalState stateOf(GnMCluster* c) const;
    // Gives c the state s, appending an entry when it has none. Logged, save NOT_SENT again on
    // NOT_SENT. Posts nothing.
    void state(GnMCluster* c, ScaleAcross::ArrivalState s);
    // An answer of c (SENT or TIMEOUT becomes RECEIVED), a request to be sent to again (SENT
    // becomes NOT_SENT), a failure (SENT becomes TIMEOUT). Any other case changes nothing and
    // says so; the event is posted in every case (null c: only the post).
    void post(GnMCluster* c);
    void postRetry(GnMCluster* c);
    void postFailure(GnMCluster* c);
    // Blocks until the event is posted, then clears it.
    void wait();
    // True while some entry is SENT (takes the lock for reading).
    bool isPending();
    // Every SENT entry becomes TIMEOUT and its cluster is reported down to the process object
    // (takes the lock for writing).
    void timeout();
    // Deletes every entry.
    void clear();

    // The waits for answers. startTimer arms the holder's timer for the seconds on the event.
    // waitForAnswers waits while some entry is SENT and the timer runs; once the timer is not
    // running (it ran out, was cancelled or never armed) it logs timed_out_line (with the
    // states' name, when given), times the states out and returns true; false when every
    // answer came. It never blocks while the timer is not running, so an exchange begun after
    // the timer ran out ends at once. stopTimer cancels the timer and clears the event.
    void startTimer(int seconds);
    bool waitForAnswers(const char* timed_out_line = nullptr);
    void stopTimer();

    // The entries, owned, in the order the clusters first got a state.
    std::vector<StepCluster*> clusters;
    Semaphore& lock;
    Event& event;
    Timer& timer;
    string name;

private:
    enum PostKind { POST, POST_RETRY, POST_FAILURE };
    void postAs(PostKind kind, GnMCluster* c);
    void change(StepCluster& entry, ScaleAcross::ArrivalState to);
    void clearEvent();
};

// One attempt of a local cluster for the current order: the start it was made for (0: now)
// and the attempt, on which it holds one reference.
class ScaleAcrossLocalAccumulator {
public:
    ScaleAcrossLocalAccumulator() = default;
    ~ScaleAcrossLocalAccumulator();  // gives the reference back
    ScaleAcrossLocalAccumulator(const ScaleAcrossLocalAccumulator&) = delete;
    ScaleAcrossLocalAccumulator& operator=(const ScaleAcrossLocalAccumulator&) = delete;
    // Holds acc (taking a reference) in place of the held one (giving its reference back).
    void setAccumulator(Accumulator* acc);

    int _time = 0;
    Accumulator* _accumulator = nullptr;
};

// One local cluster's offers for a step: the allocations kept by the attempt to start now
// (ascending by start delta, one per delta), the maximal share for each candidate start (one
// slot per entry of the step's start-delta table, empty until computed) and the cluster's last
// scheduling aid. A reference is held on everything it points to.
class ClusterMetaResourceAllocations {
public:
    explicit ClusterMetaResourceAllocations(GnMCluster* c);
    ~ClusterMetaResourceAllocations();
    ClusterMetaResourceAllocations(const ClusterMetaResourceAllocations&) = delete;
    ClusterMetaResourceAllocations& operator=(const ClusterMetaResourceAllocations&) = delete;
    // Holds aid (taking a reference) in place of the held one.
    void setSchedulingAid(MetaResponseSchedulingAid* aid);

    std::vector<MetaResourceAllocation*> _saved_allocations;
    std::vector<MetaResourceAllocation*> _allocations_by_delta;
    GnMCluster* _cluster;
    MetaResponseSchedulingAid* _scheduling_aid = nullptr;
};

// The main cluster's store of what the local clusters offer a step: one record per cluster,
// the candidate start deltas and the consume deltas (seconds after the pass's reference
// instant). Only the dispatch thread touches it.
class ScaleAcrossClusterResources {
public:
    ScaleAcrossClusterResources() = default;
    ~ScaleAcrossClusterResources();
    ScaleAcrossClusterResources(const ScaleAcrossClusterResources&) = delete;
    ScaleAcrossClusterResources& operator=(const ScaleAcrossClusterResources&) = delete;

    // The record of c, made (empty) when it has none.
    ClusterMetaResourceAllocations* clusterAllocations(GnMCluster* c);
    // Stores a in every slot of c's record whose start delta lies in the same interval of c's
    // release deltas as a's, and whose end (delta + wall_clock) in the same interval of its
    // consume deltas: the cluster's resources are the same there.
    void projectMetaResourceAllocation(GnMCluster* c, MetaResourceAllocation* a, const std::vector<int>& deltas,
                                       long wall_clock);
    // Keeps a among c's saved allocations, replacing the one of the same start delta.
    void saveMetaResourceAllocation(GnMCluster* c, MetaResourceAllocation* a);
    // Deletes every record; the delta tables stay.
    void clearClusterAllocations();

    std::vector<ClusterMetaResourceAllocations*> _cluster_allocations;
    std::vector<int> _start_time_deltas;
    std::vector<int> _consume_time_deltas;
};

class ScaleAcrossStepData {
public:
    explicit ScaleAcrossStepData(cmStep* step);
    ~ScaleAcrossStepData();
    ScaleAcrossStepData(const ScaleAcrossStepData&) = delete;
    ScaleAcrossStepData& operator=(const ScaleAcrossStepData&) = delete;

    // Takes the oldest received order or response off the list (null when empty) under the
    // lock of the given states; its reference goes to the caller.
    MetaData* popMetaData(ScaleAcrossClusterStates& states);

    cmStep* step;
    // Orders or responses that arrived for the step, oldest first; one reference on each.
    // Appended under _scale_across_lock.
    std::deque<MetaData*> _received_meta_data;
    // The one timer and event of both sets of states.
    Timer timer;
    Event event;
    // On a local cluster: a start order of the main cluster arrived for the current attempt, so
    // the step may start once the preemption coordinator holds it. Under _scale_across_lock.
    bool _start_ordered = false;
    // On a local cluster: an assignment order of the current run of the main cluster's orders
    // gave the step its share, so a start order may start it. Only the dispatch thread touches
    // it.
    bool _share_assigned = false;
    // Which clusters hold the distributed step; which answered the last scheduling order.
    ScaleAcrossClusterStates _arrival_states;
    ScaleAcrossClusterStates _order_states;
    ScaleAcrossClusterResources _cluster_resources;
    // The clusters the step was assigned to for a start now.
    std::vector<string> _run_clusters;
    // The start of the step's last top dog here, and the reference instant of the pass in which
    // it last became a scale-across top dog (seconds; 0 none).
    int32_t _previous_top_dog_start = 0;
    int32_t _previous_T_NOW = 0;
    // The start time the main cluster asked for (seconds; 0 unknown).
    int32_t requested_start_time = 0;
    // Local cluster: the attempts made for the current order, owned.
    std::vector<ScaleAcrossLocalAccumulator*> _local_accumulators;
    int _assigned_node_count = 0;
    int _assigned_task_count = 0;
};

#endif
