#ifndef GANTREL_CM_SCALEACROSSSTEPDATA_H
#define GANTREL_CM_SCALEACROSSSTEPDATA_H

// The scale-across record of a step: its per-cluster arrival states and the counts that the
// main cluster records when it starts the step across the clusters. Its received orders and
// allocation data are not here yet. Filled by the scale-across work.

#include <vector>

#include "thread/Semaphore.h"
#include "thread/Timer.h"
#include "util/string.h"

class GnMCluster;
class cmStep;

class ScaleAcross {
public:
    enum ArrivalState { NOT_SENT = 0, SENT = 1, RECEIVED = 2, TIMEOUT = 3, NOT_FOUND = 4 };
};

// One cluster of a scale-across step and how far the step got there.
class StepCluster {
public:
    StepCluster(GnMCluster* c, ScaleAcross::ArrivalState s) : cluster(c), state(s) {}
    GnMCluster* cluster;
    ScaleAcross::ArrivalState state;
};

// The arrival states of the clusters with the event that their answers post and the timer
// that bounds the wait. The lock, the event and the timer are the holder's (a step's record,
// or the process object for its dispatch-cycle states), shared by all states of one holder.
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

    // True while any cluster's arrival state is SENT. The states are guarded by event.lock:
    // callers of isPending and timeout hold it (for reading and writing), as do the threads
    // that record the answers.
    bool isPending() const;
    // Waits on the event until a post or the timer's time-out.
    void wait();
    // Marks every cluster still SENT as TIMEOUT (logged).
    void timeout();

    // The entries, owned.
    std::vector<StepCluster*> clusters;
    Semaphore& lock;
    Event& event;
    Timer& timer;
    string name;
};

class ScaleAcrossStepData {
public:
    explicit ScaleAcrossStepData(cmStep* step);
    ScaleAcrossStepData(const ScaleAcrossStepData&) = delete;
    ScaleAcrossStepData& operator=(const ScaleAcrossStepData&) = delete;

    cmStep* step;
    // The event of the states, and the timer that posts it (it goes first, which cancels it).
    Event event;
    Timer timer;
    ScaleAcrossClusterStates states;
    // The start time the main cluster asked for (seconds; 0 unknown).
    int32_t requested_start_time = 0;
    int _assigned_node_count = 0;
    int _assigned_task_count = 0;
    // On a local cluster: a start order of the main cluster arrived for the current attempt, so
    // the step may start once the preemption coordinator holds it. Under _scale_across_lock.
    bool _start_ordered = false;
};

#endif
