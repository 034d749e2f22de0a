/*
 * Carries a job step through the central manager's model: it arrives, gets a priority, is
 * dispatched with a job key, has its timing judged and is torn down. initialize ties the step to
 * its user, group, class, job and submitting machine records, and later methods rely on those
 * pointers and on the references the destructor gives back. dispatched drives the key methods, and
 * calculate_sysprio refreshes counters that the SYSPRIO expression reads back by name through
 * fetch. Semaphores guard the outbound transaction list and the cluster arrival states, and
 * references to transactions are dropped after the list lock is released. The remaining methods
 * answer scheduling questions about time regions, machines, reservations and partitions.
 */
#include "cm/model/cmStep.h"

#include <sys/time.h>

#include <climits>
#include <cstdint>
#include <ctime>
#include <new>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/model/CountedRecord.h"
#include "cm/model/GroupRec.h"
#include "cm/model/ResourceAllocation.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/UserRec.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhBP.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmMhPartitionManager.h"
#include "cm/model/cmReservation.h"
#include "config/Expr.h"
#include "config/GnAccountStanza.h"
#include "config/GnClass.h"
#include "config/ExprText.h"
#include "config/GnCluster.h"
#include "config/GnMCluster.h"
#include "job/FairShare.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/FieldIds.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/OutboundTransAction.h"
#include "util/cstr.h"

namespace {

constexpr int32_t NO_END = INT32_MAX;  // 2147483647: the step has no end
constexpr GN_Type GN_STRING_ARRAY_ELEMENTS = static_cast<GN_Type>(55);
constexpr uint32_t SEND_ALL_JOBS_ROUTE = 0x32000019;  // command 25 with route fields 2 and 3
constexpr uint32_t JOB_QUERY_ROUTE = 0x3100001F;      // command 31 with route fields 1 and 3

// 32-bit sums that wrap as the machine words do, without undefined overflow.
int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// field += d; a sum that passes 2147483647 is held there.
void saturating_add(int32_t& field, int d) {
    int32_t n = add32(field, d);
    field = d > n ? NO_END : n;
}

// Decides whether the job key is kept shifted and whether the step needs scale-across data. A step
// without StepVars answers false.
bool scale_across(const Step* s) {
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}

// A step marked as a local copy draws no key from this manager's pool; createJobKey and
// recordJobKey both ask here first.
bool takes_no_key(const Step* s) {
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS_LOCAL_COPY);
}

// The start time of the first virtual space, which the time tests below use as the moment at which
// the step would begin.
int32_t current_space_start() {
    VirtualSpaces& vs = virtual_spaces();
    return vs.timeOf(vs.first);
}

}  // namespace

// Running number of initialized steps. initialize increments it and stores the result in StepCnt,
// so the first step gets 1, and the destructor does not lower it.
int cmStep::GlobalStepCnt = 0;

// Both semaphores start with a count of one, so the first thread to ask gets in and the next one
// waits.
cmStep::cmStep() : _scale_across_lock(1, 0), activeTransactions_lock(1, 0) {}

// The number of steps whose JUST_ARRIVED flag is set. It is shared by all steps and atomic, and it
// stays right only while the flag is changed through markJustArrived and clearJustArrived.
std::atomic<int> cmStep::just_arrived_steps_{0};

// The early return makes a repeated call harmless to the count: a step adds one when its flag goes
// from clear to set, and nothing after that.
void cmStep::markJustArrived() {
    if (cm_flags & JUST_ARRIVED) return;
    cm_flags |= JUST_ARRIVED;
    just_arrived_steps_.fetch_add(1);
}

// The counterpart of markJustArrived. It subtracts only if this step was counted, so the
// destructor can call it for a step that never arrived or was cleared earlier.
void cmStep::clearJustArrived() {
    if (!(cm_flags & JUST_ARRIVED)) return;
    cm_flags &= ~JUST_ARRIVED;
    just_arrived_steps_.fetch_sub(1);
}

// The order matters: the job key is returned first, while the step variables that tell how the key
// was stored are still there, and the references are dropped afterwards. Each pointer is tested
// before its release because a step that was never initialized holds none of them.
cmStep::~cmStep() {
    static const char* const fn = "virtual cmStep::~cmStep()";
    dprintfx(D_STEP | D_FULLDEBUG, "Entering cmStep destructor for Step (%p)%s\n", static_cast<void*>(this),
             id().c_str());
    // A key the step still holds goes back to the pool.
    dispatched(0);
    clearJustArrived();
    // This frees the array of pointers; the machines it points to are not owned by the step.
    delete[] run_mach;
    run_mach = nullptr;
    run_mach_capacity = 0;
    // The vector owns its entries, so they are deleted one by one before it is cleared. Null
    // entries, as initialize leaves them, are harmless to delete.
    for (int i = 0; i < step_vector.size(); i++) {
        delete step_vector[i];
        step_vector[i] = nullptr;
    }
    step_vector.clear();
    // The step is out of its job's step list by now: the list counts a reference on each of its
    // steps and takes a step out (job() then answers null) before it gives that reference back.
    if (cm_job) cm_job->rel_ref(fn);
    cm_job = nullptr;
    if (schedd_machine) schedd_machine->rel_ref(fn);
    schedd_machine = nullptr;
    if (mh_partition) mh_partition->rel_ref(nullptr);
    mh_partition = nullptr;
    delete _scale_across_step_data;
    _scale_across_step_data = nullptr;
    // The attempt the step was to be started with.
    if (accForJobStart) accForJobStart->rel_ref("adjust accForJobStart");
    accForJobStart = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Stream form and field access

int cmStep::encode(GnStream& s) {
    // The route is read before the base class encodes and decides afterwards whether the cluster
    // list follows.
    uint32_t route = s.routeFlag();
    // A step whose own entries do not encode fails the route: its record would end short.
    if (!Step::encode(s)) return 0;
    if (route != JOB_QUERY_ROUTE || !scale_across(this)) return 1;
    if (!GnConfig::this_cluster || !GnConfig::this_cluster->isScaleAcrossMain()) return 1;
    if (!_scale_across_step_data) return 1;
    // The clusters that acknowledged the step, in entry order; the list counts a reference on
    // each and owns none.
    ContextList<GnMCluster> received;
    received._locate_elements = 1;
    UiLink<GnMCluster>* cursor = nullptr;
    static const char* const fn = "virtual int cmStep::encode(GnStream&)";
    // The arrival states can be changed by answering threads, so they are copied out under the
    // read lock, and the slower stream work below runs without it.
    gn_lock_read(_scale_across_lock, fn, "_scale_across_lock");
    for (StepCluster* c : _scale_across_step_data->_arrival_states.clusters)
        if (c->state == ScaleAcross::RECEIVED && c->cluster) received.insert_last(c->cluster, cursor);
    gn_lock_release(_scale_across_lock, fn, "_scale_across_lock");
    // With no acknowledged cluster neither the field id nor an empty list is written, and
    // member_clusters keeps what it held.
    if (received._list.count == 0) return 1;
    // The id goes out ahead of the list so that the reader knows which field follows. The list is
    // routed only if the id was written.
    int id = SPEC_STEP_MEMBER_CLUSTERS;
    int rc = xdr_int(s.xdrs, &id);
    if (Element::trace_sdo)
        dprintfx(D_ALWAYS, "SDO encode var: %s(%d)\n", specification_name(SPEC_STEP_MEMBER_CLUSTERS), SPEC_STEP_MEMBER_CLUSTERS);
    if (rc) rc = received.route(s);
    // The step's list now holds exactly the clusters just sent, with the references taken.
    member_clusters.clearList();
    member_clusters._list.transfer(received._list);
    return rc ? 1 : 0;
}

// Two fields are answered here and the rest go to the base class. A null result is logged, and an
// id that the base class does not know is reported as unrecognized as well.
Element* cmStep::fetch(GN_Specification id) {
    static const char* const fn = "virtual Element* cmStep::fetch(GN_Specification)";
    Element* e = nullptr;
    if (id == SPEC_STEP_LAST_DISPATCH_TIME) {
        e = Element::allocate_int(last_dispatch_time);
    } else if (id == SPEC_STEP_PREEMPT_WAIT_LIST) {
        e = Element::allocate_array(GN_STRING_ARRAY_ELEMENTS, &preempt_wait_list);
    } else {
        e = Step::fetch(id);
        if (e) return e;
        log_field_not_recognized(fn, id);
    }
    if (e) return e;
    log_field_null_element(fn, id);
    return nullptr;
}

// The base class result is returned unchanged. The extra work is done only when the running thread
// is handling the route that sends all jobs: the state just received is then also the schedd's
// state and is recorded as such.
int cmStep::verify_content() {
    int rc = Step::verify_content();
    Thread* t = Thread::running();
    // A thread outside any transaction, or no running thread at all, leaves trans null, and the
    // schedd state is then not touched.
    TransAction* trans = t ? t->transaction() : nullptr;
    if (!trans || trans->routeFlag() != SEND_ALL_JOBS_ROUTE) return rc;
    schedd_state = state_code;
    dprintfx(D_ALWAYS, "GN: Step %s: %s from Schedd\n", id().c_str(), stateName());
    return rc;
}

namespace {

// The integer an entry carries (0 when it carries none); the element is given back.
int take_int(Element* value) {
    int v = 0;
    if (value) {
        value->to_int(v);
        value->deallocate();
    }
    return v;
}

}  // namespace

// Returns 1 for the three fields handled here and the base class result for the others. The value
// element is consumed by take_int in the two scale-across cases.
int cmStep::insert(GN_Specification id, Element* value) {
    switch (id) {
    case SPEC_STEP_SA_ASSIGNED_NODES:
        // These fields may arrive before initialize has run, so the data object is created on
        // first need. initializeScaleAcrossStepData later finds it and keeps it.
        if (!_scale_across_step_data) _scale_across_step_data = new ScaleAcrossStepData(this);
        _scale_across_step_data->_assigned_node_count = take_int(value);
        return 1;
    case SPEC_STEP_SA_ASSIGNED_TASKS:
        if (!_scale_across_step_data) _scale_across_step_data = new ScaleAcrossStepData(this);
        _scale_across_step_data->_assigned_task_count = take_int(value);
        return 1;
    case SPEC_STEP_LAST_DISPATCH_TIME: {
        int v = 0;
        // A zero or unreadable time leaves last_dispatch_time alone, so the time of the last real
        // dispatch outlives a step that is no longer dispatched.
        if (value && value->to_int(v) && v != 0) last_dispatch_time = v;
        // The library step keeps the dispatch time, 0 included, under its own entry.
        Step::insert(SPEC_STEP_DISPATCH_TIME, value);
        return 1;
    }
    default: return Step::insert(id, value);
    }
}

// ---------------------------------------------------------------------------------------------
// Arrival

void cmStep::changeState(int32_t state) {
    if (state == state_code) return;
    dprintfx(D_ALWAYS, "GN: Step %s: state change %s(old)->%s(cur)->%s(new)\n", id().c_str(), stateName(previous_state),
             stateName(state_code), stateName(state));
    previous_state = state_code;
    state_code = state;
    // The entry time is held in whole seconds as a 32-bit value.
    state_time = static_cast<int32_t>(Clock::time());
    schedd_state = state;
}

namespace {

// The state a step that arrives in `state` is queued in: the transient states a job-queue
// daemon reports become the ones the queues take.
int32_t arrival_state(int32_t state) {
    switch (state) {
    case Step::UNEXPANDED: return Step::IDLE;
    case Step::PENDING: return Step::STARTING;
    case Step::REMOVE_PENDING: return Step::REMOVED;
    case Step::COMPLETE_PENDING:
    case Step::REJECT_PENDING: return Step::RUNNING;
    default: return state;
    }
}

// The machine slots of a step: one per machine use, the sum of its nodes' maximum machine
// counts; -1 when the sum does not fit a count.
int64_t machine_slots(cmStep* s) {
    int64_t total = 0;
    UiLink<Node>* nc = nullptr;
    while (Node* n = s->nodes().next(nc)) total += n->maxInstances();
    return total < 0 || total > INT32_MAX ? -1 : total;
}

// The order in which the scheduler places the nodes of a task-geometry step: the node with the
// most task instances first, the first of equal ones before the later.
void order_nodes(cmStep* s) {
    std::vector<int> count;
    UiLink<Node>* nc = nullptr;
    while (Node* n = s->nodes().next(nc)) count.push_back(n->initiatorCount(0));
    s->node_order.clear();
    for (size_t k = 0; k < count.size(); k++) {
        size_t j = 0;
        // The strict comparison is what keeps equal nodes in their listed order; with >= the later
        // one would come first.
        for (size_t i = 1; i < count.size(); i++)
            if (count[i] > count[j]) j = i;
        s->node_order.insert(static_cast<int>(j));
        count[j] = -1;
    }
    dprintfx(D_SCHED, "Ordering:\n");
    for (int k = 0; k < s->node_order.size(); k++) dprintfx(D_SCHED, "%d ", s->node_order[k]);
    dprintfx(D_SCHED, "\n End ordering.\n");
}

char* text_of(const string& s) { return const_cast<char*>(s.c_str()); }

}  // namespace

// Replaces the slot array with one sized for the step's present nodes. The count and first_machine
// are reset too, because they described the old slots.
void cmStep::remakeMachineArray() {
    delete[] run_mach;
    int64_t slots = machine_slots(this);
    // The trailing parentheses set the new slots to null, and nothrow turns a failed allocation
    // into a null pointer. Capacity is then 0, so it always tells how many slots may be used.
    run_mach = slots < 0 ? nullptr : new (std::nothrow) cmMachine*[slots]();
    run_mach_capacity = run_mach ? static_cast<int>(slots) : 0;
    run_mach_count = 0;
    first_machine = nullptr;
    if (!run_mach)
        dprintfx(D_ALWAYS, "Insufficient storage for run_mach array of %d nodes.\n",
                 static_cast<int>(slots < 0 ? INT32_MAX : slots));
}

// Links a newly arrived step to the shared records and queues it, all under the step's write lock.
// The order of the blocks matters: the records come before the per-class counters, the dates
// before build_step_context, and the totals before the priority that reads them.
void cmStep::initialize() {
    static const char* const fn = "void cmStep::initialize()";
    writeLock(fn, __LINE__);
    Job* j = job();
    StepVars* vars = stepVars();
    string user = j ? j->owner() : string();
    string group = vars ? vars->group_name : string();
    string cls = vars ? vars->class_name : string();

    // The machine reference is kept in schedd_machine until the destructor. If the machine is of
    // another type the cast gives null, and the reference is given back at once.
    Machine* m = j ? Machine::get_machine(j->scheddHost.c_str()) : nullptr;
    schedd_machine = dynamic_cast<cmMachine*>(m);
    if (m && !schedd_machine) m->rel_ref(fn);
    user_rec = cmShared::do_get_user(text_of(user));
    group_rec = cmShared::do_get_group(text_of(group));

    BTreeManager<ClassRec, char>& classes = cmShared::thecm->classpath;
    // The class tree's lock is held for the lookup alone; the per-user and per-group class records
    // are fetched after its release.
    gn_lock_write(classes.lock, fn, "classpath");
    class_rec = classes.do_get(text_of(cls));
    gn_lock_release(classes.lock, fn, "classpath");
    uclass = user_rec->get_uclass(class_rec);
    gclass = group_rec->get_gclass(class_rec);

    // Without storage for the slots the step has none: no slot is written.
    int64_t slots = machine_slots(this);
    // Unlike remakeMachineArray this leaves the slots unset; the loop further down sets them to
    // null.
    run_mach = slots < 0 ? nullptr : new (std::nothrow) cmMachine*[slots];
    run_mach_capacity = run_mach ? static_cast<int>(slots) : 0;
    if (!run_mach)
        dprintfx(D_ALWAYS, "Insufficient storage for run_mach array of %d nodes.\n",
                 static_cast<int>(slots < 0 ? INT32_MAX : slots));
    for (int i = 0; i < nodeCount(); i++) step_vector[i] = nullptr;

    // Both dates start as the time the job was queued and must be set before build_step_context,
    // which derives QDate from queue_date.
    queue_date = prio_queue_date = j ? j->queued : 0;
    queued_state = -1;
    build_step_context(this);
    if (!schedd_machine) GN_EXCEPT("get_machine returned NULL for step %s", id().c_str());

    cm_flags |= IN_JOB;
    for (int64_t i = 0; run_mach && i < slots; i++) run_mach[i] = nullptr;
    state_change_tv = TimeVal();
    assigned_due_tv = TimeVal();
    struct timeval now;
    gettimeofday(&now, nullptr);
    // Microseconds since the central manager started, as a double. Two seconds and 500
    // microseconds after the start give 2000500.
    rescan_time = static_cast<double>(now.tv_sec - cmShared::thecm->start_time) * 1000000.0 + now.tv_usec;

    BTreeManager<cmJob, string>& jobs = cmShared::thecm->jobpath;
    dprintfx(D_LOCK, " LOCK: Requested lock for jobpath in cmStep::cmStep\n");
    // The job record is looked up and told of its new step under one hold of the tree's lock, so
    // no other thread holding that lock sees the record between the two actions.
    jobs.lock.p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for jobpath in cmStep::cmStep\n");
    string key = j ? j->id() : string();
    cm_job = jobs.do_get(&key);
    cm_job->job_new();
    jobs.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for jobpath in cmStep::cmStep\n");

    // Raised before the priority is calculated so that the step counts itself: a user who had 3
    // steps is seen with 4 in UserTotalJobs.
    user_rec->total_steps++;
    group_rec->total_steps++;
    StepCnt = ++GlobalStepCnt;
    // The state that came with the step is mapped first, so a step that arrives UNEXPANDED enters
    // the queues as IDLE, and the change is logged and time-stamped.
    changeState(arrival_state(state_code));

    if (!dependency.empty()) {
        dprintfx(D_SCHED, "Step %s has dependency\n", id().c_str());
        flags |= DEPENDENCY;
    }
    if (!task_geometry.empty()) {
        dprintfx(D_SCHED, "Step %s has task geometry %s\n", id().c_str(), task_geometry.c_str());
        order_nodes(this);
    }
    if (backfillRuns()) markJustArrived();
    sysprio = calculate_sysprio();
    // prev_q_sysprio is replaced only on a real change, so it keeps the last different priority.
    if (sysprio != q_sysprio) {
        prev_q_sysprio = q_sysprio;
        q_sysprio = sysprio;
    }
    initializeScaleAcrossStepData();
    unLock(fn, __LINE__);
}

// Does nothing for ordinary steps or when insert has already created the data, so counts received
// from the stream are not lost.
void cmStep::initializeScaleAcrossStepData() {
    if (scale_across(this) && !_scale_across_step_data) _scale_across_step_data = new ScaleAcrossStepData(this);
}

namespace {

// The priority of the stanza of the name and type, else of the type's "default" stanza.
int stanza_priority(const string& name, GN_Type type, const char* missing) {
    GnConfig* stanza = record_stanza(name.c_str(), type, missing);
    int prio = 0;
    if (GnAccountStanza* a = dynamic_cast<GnAccountStanza*>(stanza))
        prio = a->priority;
    else if (GnClass* c = dynamic_cast<GnClass*>(stanza))
        prio = c->priority;
    stanza->rel_ref("void build_step_context(cmStep*)");
    return prio;
}

}  // namespace

// Copies into the step the values that a priority expression may need: its size and the user,
// group and class priorities. A missing job or missing step variables give an empty name, which is
// looked up like any other.
void build_step_context(cmStep* step) {
    step->exec_size = step->execSize();
    Job* j = step->job();
    StepVars* vars = step->stepVars();
    step->userSysprio = stanza_priority(j ? j->owner() : string(), GN_STANZA_USER,
                                        "cmStep::build_step_context: User stanza is NULL.\n");
    step->groupSysprio = stanza_priority(vars ? vars->group_name : string(), GN_STANZA_GROUP,
                                         "cmStep::build_step_context: Group stanza is NULL.\n");
    dprintfx(D_FULLDEBUG, "Step %s group prio is %d\n", step->id().c_str(), step->groupSysprio);
    step->classSysprio = stanza_priority(vars ? vars->class_name : string(), GN_STANZA_CLASS,
                                         "cmStep::build_step_context: Class stanza is NULL.\n");
    // Seconds from the manager's start to the queueing of the step. A step queued at 5000 with a
    // start time of 4000 gets 1000, and one queued before the start gets a negative value.
    step->QDate = static_cast<int>(step->queue_date - cmShared::thecm->start_time);
}

// ---------------------------------------------------------------------------------------------
// Node listing and top dog

string& cmStep::format(string& out, string& indent) {
    string inner = indent + "\t";
    int i = 0;
    UiLink<Node>* nc = nullptr;
    while (Node* n = nodes().next(nc)) {
        out += indent + ">>>>>>>>>> Node(" + string(i++) + ") <<<<<<<<<<\n";
        out += indent + "\tmaxInstances   = " + string(n->maxInstances()) + "\n";
        out += indent + "\tinitiatorCount = " + string(n->initiatorCount(0)) + "\n";
        out += indent + "\tmachineCount = " + string(n->machineCount()) + "\n";
        out += indent + "\ttaskCount = " + string(n->taskCount()) + "\n";
        out += indent + "\tresourceReqCount = " + string(n->resource_reqs.count()) + "\n";
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc))
            a->attribute->format(out, a->object, inner);
    }
    return out;
}

// Only a persistent TopDog is kept by pointer. For any other, top_dog is null although the step is
// a top dog, so is_top_dog is the field to test.
void cmStep::setTopDogData(TopDog* t) {
    is_top_dog = 1;
    top_dog = t->persistent ? t : nullptr;
    estimatedStartTime(t->getStartTime());
}

void cmStep::clearTopDogData() {
    is_top_dog = 0;
    top_dog = nullptr;
    estimatedStartTime(0);
}

// Compares the new start time with the one stored in the step, so it has to run before
// setTopDogData stores the new one; afterwards the difference would be 0. With 1000 stored and 940
// new, d is -60 and the log says decreased by 60 seconds.
void cmStep::printTopDogData(TopDog* t) {
    if (!dprintf_flag_is_set(D_SCHED)) return;
    time_t start = t->getStartTime();
    char text[64];
    // ctime_r ends its text with a newline, which is why the messages below have none of their
    // own.
    ctime_r(&start, text);
    if (is_top_dog == 0) {
        dprintfx(D_SCHED, "TD: Step %s is a new top dog. Start time is %s", id().c_str(), text);
        return;
    }
    long d = static_cast<long>(start) - static_cast<long>(estimatedStartTime());
    if (d == 0)
        dprintfx(D_SCHED, "TD: Step %s remains a top dog, no change in start time. Start time is %s", id().c_str(), text);
    else if (d < 0)
        dprintfx(D_SCHED, "TD: Step %s remains a top dog, start time decreased by %d seconds. Start time is %s",
                 id().c_str(), static_cast<int>(-d), text);
    else
        dprintfx(D_SCHED, "TD: Step %s remains a top dog, start time increased by %d seconds. Start time is %s",
                 id().c_str(), static_cast<int>(d), text);
}

// ---------------------------------------------------------------------------------------------
// Job keys

void cmStep::dispatched(long t) {
    if (job_key != NO_JOB_KEY) returnJobKey();
    dispatch_time = static_cast<int32_t>(t);
    if (t != 0) {
        last_dispatch_time = static_cast<int32_t>(t);
        createJobKey();
    }
}

// Returns the key as stored in the step, or -1 for a local copy, whose job_key is left as it was.
// A scale-across step keeps the pool key in the upper half of the word: pool key 0x12 is stored as
// 0x120000.
int cmStep::createJobKey() {
    static const char* const fn = "int cmStep::createJobKey()";
    if (takes_no_key(this)) return -1;
    int key = cmShared::thecm->createJobKey();
    dprintfx(D_FULLDEBUG, "%s: Job Key %x is obtained for step %s.\n", fn, static_cast<unsigned>(key), id().c_str());
    uint32_t stored = static_cast<uint32_t>(key);
    // Only the low 16 bits of the pool key survive the shift.
    if (scale_across(this)) stored = static_cast<uint32_t>(key) << 16;
    const char* prefix = stored != static_cast<uint32_t>(key) ? "Adjusted " : "";
    job_key = stored;
    dprintfx(D_FULLDEBUG, "%s: %sJob Key %x assigned to step %s.\n", fn, prefix, stored, id().c_str());
    // The accounting key is made once and not cleared by returnJobKey, so it stays the same when
    // the step is dispatched again with another job key.
    if (acct_key == 0) {
        createAcctKey();
        dprintfx(D_FULLDEBUG, "Accounting Key %llu assigned to step %s.\n", static_cast<unsigned long long>(acct_key),
                 id().c_str());
    }
    return static_cast<int>(stored);
}

// Marks a key the step already holds as taken in the pool, so that it is not handed to another
// step. The pool knows unshifted keys, so a stored 0x120000 is recorded as 0x12.
void cmStep::recordJobKey() {
    static const char* const fn = "void cmStep::recordJobKey()";
    if (job_key == NO_JOB_KEY || takes_no_key(this)) return;
    bool shifted = scale_across(this);
    uint32_t pool = shifted ? job_key >> 16 : job_key;
    const char* prefix = shifted && pool != job_key ? "Adjusted " : "";
    dprintfx(D_FULLDEBUG, "%s: %sJob Key %x was previously assigned to step %s.\n", fn, prefix, job_key, id().c_str());
    dprintfx(D_FULLDEBUG, "%s: Job Key %x is recorded as in-use for step %s.\n", fn, pool, id().c_str());
    cmShared::thecm->recordJobKey(this, static_cast<int>(pool));
}

// Gives the key back in the pool's own form, undoing the shift made by createJobKey, and then
// clears job_key. A second call finds NO_JOB_KEY and does nothing.
void cmStep::returnJobKey() {
    static const char* const fn = "void cmStep::returnJobKey()";
    if (job_key == NO_JOB_KEY) return;
    bool shifted = scale_across(this);
    uint32_t pool = shifted ? job_key >> 16 : job_key;
    const char* prefix = shifted && pool != job_key ? "Adjusted " : "";
    dprintfx(D_FULLDEBUG, "%s: %sJob Key %x is removed from step %s.\n", fn, prefix, job_key, id().c_str());
    dprintfx(D_FULLDEBUG, "%s: Job Key %x is returned for re-use.\n", fn, pool);
    cmShared::thecm->returnJobKey(this, static_cast<int>(pool));
    job_key = NO_JOB_KEY;
}

// ---------------------------------------------------------------------------------------------
// Outbound transactions about the step

namespace {

// The semaphore's value is logged before and after p() so that a thread stuck on the lock can be
// seen in the log.
void lock_transactions(Semaphore& s, const char* fn) {
    dprintfx(D_LOCK, "%s: Attempting to get activeTransactions lock, value = %d\n", fn, s.value());
    s.p();
    dprintfx(D_LOCK, "%s: Got activeTransactions lock, value = %d\n", fn, s.value());
}

void unlock_transactions(Semaphore& s, const char* fn) {
    dprintfx(D_LOCK, "%s: Releasing activeTransactions lock, value = %d\n", fn, s.value());
    s.v();
}

// The reference the list held goes, logged with the count it leaves. Called without the list's
// lock: the transaction may be deleted here.
void release_transaction(OutboundTransAction* t, const char* fn) {
    // The address is saved first because t may no longer exist when the message is written.
    void* p = t;
    int n = t->rel_ref(nullptr);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count decremented to %d\n", fn, p, n);
}

}  // namespace

// The list takes its own reference under the lock, before the transaction is added, so that an
// entry on the list stays alive until dequeued or purgeTransActions releases it.
void cmStep::enqueued(OutboundTransAction* t) {
    static const char* const fn = "void cmStep::enqueued(OutboundTransAction*)";
    lock_transactions(activeTransactions_lock, fn);
    int n = t->get_ref(nullptr);
    dprintfx(D_REFCOUNT, "%s: Transaction[%p] reference count incremented to %d\n", fn, static_cast<void*>(t), n);
    activeTransactions.insert_last(t);
    unlock_transactions(activeTransactions_lock, fn);
}

// The reference is released only if the transaction was found on the list. A call for one that is
// not there changes no count, so the reference taken by enqueued is not given back twice.
void cmStep::dequeued(OutboundTransAction* t) {
    static const char* const fn = "void cmStep::dequeued(OutboundTransAction*)";
    lock_transactions(activeTransactions_lock, fn);
    UiLink<OutboundTransAction>* c = nullptr;
    bool found = activeTransactions.delete_elem(t, c) != nullptr;
    unlock_transactions(activeTransactions_lock, fn);
    // Outside the lock: a transaction deleted now must not run its destructor under it.
    if (found) release_transaction(t, fn);
}

// Works from a local list filled under the lock, so the lock is free while the transactions are
// purged. With nothing queued it returns without logging.
void cmStep::purgeTransActions() {
    static const char* const fn = "void cmStep::purgeTransActions()";
    UiList<OutboundTransAction> purging;
    lock_transactions(activeTransactions_lock, fn);
    purging.insert_last(activeTransactions);
    unlock_transactions(activeTransactions_lock, fn);
    if (purging.count == 0) return;
    dprintfx(D_FULLDEBUG, "Step %s purging %d transactions before terminating.\n", job() ? job()->name().c_str() : "",
             purging.count);
    // Outside the lock: purge takes the queue's lock, and the queue's dequeued call comes back
    // to the step's list.
    while (OutboundTransAction* t = purging.delete_first()) {
        // The list's reference keeps the transaction alive during purge and is released only after
        // that.
        t->purge();
        release_transaction(t, fn);
    }
}

// ---------------------------------------------------------------------------------------------
// Protocol version and scale-across distribution

void cmStep::updateOldestGNVersion() {
    machine_list_t::cursor_t c = nullptr;
    for (GnMachine* m = getFirstMachine(c); m; m = getNextMachine(c)) {
        int v = m->getLastKnownVersion();
        if (oldest_version > v) {
            dprintfx(D_SCHED,
                     "The Oldest GN version of Step is %d  and the GN verison  on the machine (%s) assigned to Step is "
                     "%d.\n",
                     oldest_version, m->name().c_str(), v);
            oldest_version = m->getLastKnownVersion();
        }
    }
}

// Callers must be sure that the step has scale-across data, created by
// initializeScaleAcrossStepData or insert; the assertion catches a call for any other step.
ScaleAcrossStepData& cmStep::getScaleAcross() {
    GN_ASSERT_TEXT(_scale_across_step_data != nullptr, "_scale_across_step_data != __null");
    return *_scale_across_step_data;
}

// The answering threads change the arrival states holding _scale_across_lock for writing; the
// states read and time them out under the same lock.
void cmStep::waitForDistribute() {
    ScaleAcrossClusterStates& states = getScaleAcross()._arrival_states;
    // A false result means that all the answers came. After a timeout the method goes on in the
    // same way, so a cluster that did not answer does not hold the step back.
    if (!states.waitForAnswers("SA: Distribute: step %s timeout waiting for StepArrived\n"))
        dprintfx(D_FULLDEBUG, "SA: Distribute: step %s all StepArrived responses received\n", id().c_str());
    states.stopTimer();
    dprintfx(D_FULLDEBUG, "SA: Distribute: step %s is ready\n", id().c_str());
}

// A cluster qualifies if it answered both for this dispatch cycle and for this step. If the cycle
// heard from A and B and the step from B and C, only B is added. Results are appended, so entries
// already in out remain, and no references are taken on the clusters.
void cmStep::getScaleAcrossActiveSynchronizedClusters(std::vector<GnMCluster*>& out) {
    if (!cmShared::thecm) return;
    ScaleAcrossClusterStates& states = getScaleAcross()._arrival_states;
    for (StepCluster* c : cmShared::thecm->dispatchCycleStates().clusters)
        if (c->state == ScaleAcross::RECEIVED && states.stateOf(c->cluster) == ScaleAcross::RECEIVED)
            out.push_back(c->cluster);
}

// ---------------------------------------------------------------------------------------------
// Times

void cmStep::adj_expected_end_time(int d) { saturating_add(expected_end_time, d); }

void cmStep::adj_soft_limit_end_time(int d) { saturating_add(soft_limit_end_time, d); }

namespace {

// The hard limit narrowed to 32 bits, or 0 for a step without step variables.
int32_t hard_wall_clock_limit(const Step* s) {
    StepVars* v = s->stepVars();
    return v ? i64toi32(v->wall_clock_limit().hard()) : 0;
}

bool preempted_like(int state) { return state == Step::PREEMPTED || state == Step::RESUME_PENDING; }

}  // namespace

// Time used is the limit minus the time left until the expected end. With a limit of 3600, an
// expected end of 10000 and the clock at 7000, 3000 seconds are left and 600 are used. A step that
// is not running has used 0.
void cmStep::updateWallClockUsed() {
    if (!isRunningLike()) {
        wall_clock_used = 0;
        return;
    }
    int32_t limit = hard_wall_clock_limit(this);
    int32_t left;
    // While the step is preempted or in the checkpoint state tested below, the clock is taken as
    // stopped at the moment that began, so the time used does not grow.
    if (preempted_like(state_code)) {
        left = add32(expected_end_time, -preemptStart);
    } else if (ckpt_state == 1) {
        left = add32(expected_end_time, -ckpt_start_time);
    } else {
        struct timeval now;
        gettimeofday(&now, nullptr);
        left = add32(expected_end_time, -static_cast<int32_t>(now.tv_sec));
    }
    wall_clock_used = add32(limit, -left);
}

// A preempted step counts what was left when preemption began; a step in any other state counts
// its whole hard limit. The extension and the margin are added to both. An end of 10000 and a
// preemption at 6600 give 3405 with no extension.
int cmStep::expectedWallClockRemaining() {
    int32_t base = preempted_like(state_code) ? add32(expected_end_time, -preemptStart) : hard_wall_clock_limit(this);
    // Five seconds of margin.
    return add32(add32(wall_clock_extension, 5), base);
}

// The sum is made in long and then held at NO_END, so the result is not above the largest 32-bit
// time.
long cmStep::expectedEndTime(long start) {
    long r = start + expectedWallClockRemaining();
    return r > NO_END ? NO_END : r;
}

// Tests whether the step, if started at the first virtual space, would run into the region from
// from up to but not including to. A step that ends exactly at from does not overlap: with a start
// of 100 and 3605 seconds remaining, a region from 3705 is free and one from 3704 is not.
bool cmStep::overlapsTimeRegion(long from, long to) {
    long s = current_space_start();
    if (s >= to) return false;
    return s + expectedWallClockRemaining() > from;
}

// An end exactly at t counts as in time, which agrees with overlapsTimeRegion, where a region
// starting at that moment is free.
bool cmStep::willEndBy(long t) { return current_space_start() + static_cast<long>(expectedWallClockRemaining()) <= t; }

// Keeps one message on the step that says why it cannot run; an empty reason withdraws it. The
// same reason is not logged again while its message is still among the step's messages.
void cmStep::showCannotRun(const string& reason) {
    if (reason == cannot_run) {
        // Shown already, unless the messages were replaced since (by a copy a daemon sent).
        string shown;
        if (reason.empty() || getMessages(shown).contains(reason.c_str())) return;
    }
    if (reason.empty())
        dprintfx(D_SCHED, "Step %s may run on this cluster again.\n", id().c_str());
    else
        dprintfx(D_ALWAYS, "Step %s cannot run on this cluster: %s", id().c_str(), reason.c_str());
    // cannot_run still holds the old text here, which tells replaceMessage what to take out, so it
    // must be updated after this call.
    replaceMessage(cannot_run, reason, Clock::time());
    cannot_run = reason;
}

// A preempted step can be scheduled again like an idle one, but not while a start is already
// pending.
bool cmStep::isSchedulable() { return (state_code == IDLE || state_code == PREEMPTED) && start_pending == 0; }

// Tells whether the dependency can be decided now, not whether it is met: the value in result is
// ignored and only the return code counts. A step without a dependency answers true.
bool cmStep::dependencyCanBeEvaluated() {
    if (!(flags & DEPENDENCY) || dependency.empty()) return true;
    // The dependency stays one sub-expression of the statement, whatever its length; a text
    // that is not one expression by itself is never taken in.
    ExprText text;
    text.format("DEPENDENCY = %s", dependency.c_str());
    Expr* expr = text.scan();
    if (!expr) return false;
    int result = 1;
    int rc = evaluate_bool(expr, &result, job(), this, nullptr);
    free_expr(expr);
    return rc >= 0;
}

// Returns the step to idle and drops its per-node entries if that changed the node count or
// removed its task geometry. Both values must be read before restoreStepToIdle, which may change
// them.
void cmStep::transformStep() {
    int n = nodeCount();
    int g = task_geometry_count;
    restoreStepToIdle(false);
    if (nodeCount() == n && (g < 1 || task_geometry_count != 0)) return;
    dprintfx(D_ALWAYS, "Step %s node count modified when step returned to IDLE, new node count = %d.\n", id().c_str(),
             nodeCount());
    // The loop runs to the old node count, so entries beyond a smaller new count go too: from 4
    // nodes to 2, entries 0 to 3 are deleted. While the step still has task geometry, only entry 0
    // is dropped.
    for (int i = 0; i < n; i++) {
        if (i > 0 && task_geometry_count > 0) break;
        if (i < step_vector.size() && step_vector[i]) {
            delete step_vector[i];
            step_vector[i] = nullptr;
        }
    }
    vector_map_time = 0;
    max_nodes = 0;
}

// ---------------------------------------------------------------------------------------------
// System priority

namespace {

// The SYSPRIO variables in lookup order.
struct SysprioVar {
    const char* name;
    int cmStep::*field;
};

const SysprioVar sysprio_vars[] = {
    {"GroupQueuedJobs", &cmStep::GroupQueuedJobs},   {"GroupRunningJobs", &cmStep::GroupRunningJobs},
    {"GroupTotalJobs", &cmStep::GroupTotalJobs},     {"GroupTotalShares", &cmStep::GroupTotalShares},
    {"GroupUsedShares", &cmStep::GroupUsedShares},   {"GroupUsedMhShares", &cmStep::GroupUsedMhShares},
    {"UserQueuedJobs", &cmStep::UserQueuedJobs},     {"UserRunningJobs", &cmStep::UserRunningJobs},
    {"UserTotalJobs", &cmStep::UserTotalJobs},       {"UserTotalShares", &cmStep::UserTotalShares},
    {"UserUsedShares", &cmStep::UserUsedShares},     {"UserUsedMhShares", &cmStep::UserUsedMhShares},
    {"JobIsMeshara", &cmStep::JobIsMeshara},         {"QDate", &cmStep::QDate},
};

}  // namespace

// Names match without regard to case. The table's values are those last stored in the step, so
// calculate_sysprio refreshes them before it evaluates the expression. Names not found here go to
// the base class.
Element* cmStep::fetch(const char* name) {
    for (const SysprioVar& v : sysprio_vars)
        if (stricmp(name, v.name) == 0) return Element::allocate_int(this->*v.field);
    if (stricmp(name, "UserHoldTime") == 0) return Element::allocate_int(hold_time);
    return Step::fetch(name);
}

// A fixed priority returns before any counter is refreshed. Otherwise the user, group and fair
// share fields are filled first, since the expression can read them by name. An expression that
// cannot be evaluated gives 0.
int cmStep::calculate_sysprio() {
    if (flags & FIXED_PRIORITY) return fixed_prio;
    // Without a user record the three user counters keep their earlier values; the same holds for
    // the group below.
    if (user_rec) {
        UserRunningJobs = user_rec->steps_running.getReal();
        UserQueuedJobs = user_rec->steps_queued;
        UserTotalJobs = user_rec->total_steps;
    }
    if (group_rec) {
        GroupRunningJobs = group_rec->steps_running.getReal();
        GroupQueuedJobs = group_rec->steps_queued;
        GroupTotalJobs = group_rec->total_steps;
    }
    if (job_type == TORUS_JOB) JobIsMeshara = 1;
    get_fair_share_values();
    int result = 0;
    const Expr* expr = GnConfig::this_cluster ? GnConfig::this_cluster->sysprio : nullptr;
    if (evaluate_int(expr, &result, this, nullptr, nullptr) < 0) {
        dprintfx(D_ALWAYS, "Cannot evaluate \"SYSPRIO\" for step %s\n", id().c_str());
        return 0;
    }
    if (FairShare::isOn)
        dprintfx(D_FULLDEBUG | D_FAIRSHARE, "FAIRSHARE: SYSPRIO for step %s is %d \n", id().c_str(), result);
    else
        dprintfx(D_FULLDEBUG, "SYSPRIO for step %s is %d \n", id().c_str(), result);
    return result;
}

// The shares are set to 0 before the tests, so with fair share off, or with neither rate above
// zero, an expression sees 0 and not values from an earlier calculation.
void cmStep::get_fair_share_values() {
    // The prefixes keep a user and a group of the same name apart in the one table: ops becomes
    // USER_ops and GROUP_ops.
    string userKey = string("USER_") + (job() ? job()->owner() : string());
    string groupKey = string("GROUP_") + (stepVars() ? stepVars()->group_name : string());
    UserTotalShares = GroupTotalShares = GroupUsedShares = UserUsedShares = GroupUsedMhShares = UserUsedMhShares = 0;
    if (!FairShare::isOn) return;
    if (!(cmFairShare::cpu_per_share > 0.0) && !(cmFairShare::cnode_seconds_per_share > 0.0)) return;
    cmFairShareHashtable* table = cmShared::thecm ? cmShared::thecm->fair_share_table : nullptr;
    if (table) {
        // The function returns one kind of used shares and passes the other back through its
        // second argument.
        UserUsedShares = table->get_used_shares(userKey, UserUsedMhShares);
        GroupUsedShares = table->get_used_shares(groupKey, GroupUsedMhShares);
    }
    if (user_rec) UserTotalShares = user_rec->fair_shares;
    if (group_rec) GroupTotalShares = group_rec->fair_shares;
    dprintfx(D_FAIRSHARE,
             "FAIRSHARE: %s: Step %s: %s: total_shares = %d, used_shares = %d, used_mh_shares = %d; %s: total_shares = "
             "%d, used_shares = %d, used_mh_shares = %d\n",
             "void cmStep::get_fair_share_values()", id().c_str(), userKey.c_str(), UserTotalShares, UserUsedShares,
             UserUsedMhShares, groupKey.c_str(), GroupTotalShares, GroupUsedShares, GroupUsedMhShares);
}

// ---------------------------------------------------------------------------------------------
// Machines, reservation, co-schedule marks and torus tests

void cmStep::removeMachines() {
    UiLink<Node>* nc = nullptr;
    while (Node* n = nodes().next(nc)) {
        for (;;) {
            Node::machine_cursor_t mc = nullptr;
            Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc);
            if (!a || !a->object) break;
            n->removeMachine(a->object, mc);
        }
    }
}

namespace {

// Calls fn for every machine of every node of the step, in node and list order; a null machine
// ends the walk of its node.
template <class F>
bool any_machine(cmStep* s, F fn) {
    UiLink<Node>* nc = nullptr;
    while (Node* n = s->nodes().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
            if (!a->object) break;
            if (fn(a->object)) return true;
        }
    }
    return false;
}

}  // namespace

bool cmStep::usesMachine(cmMachine* m) {
    if (!m) return false;
    // Converted to the base type once, so that the pointers compared in the walk have the same
    // type. Machines match by identity, not by name.
    GnMachine* g = m;
    return any_machine(this, [g](GnMachine* x) { return x == g; });
}

bool cmStep::usesMachine(Vector<string>& names) {
    static const char* const fn = "bool cmStep::usesMachine(Vector<string>&)";
    for (int i = 0; i < names.size(); i++) {
        Machine* found = Machine::find_machine(names[i].c_str(), 1);
        if (!found) {
            dprintfx(D_ALWAYS, "%s: Machine %s was not found.\n", fn, names[i].c_str());
            continue;
        }
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        // The lookup's reference is given back before the test so that neither way out of the loop
        // leaves it held. If the machine is not a cmMachine, m is null and the test answers false.
        found->rel_ref(fn);
        if (usesMachine(m)) return true;
    }
    return false;
}

// The path list holds this walk's position in the tree, which locate_next continues from.
bool cmStep::usesMachine(BTreeManager<cmMachine, cmMachine>& tree) {
    BTreeManager<cmMachine, cmMachine>::PathList own(0, 5);
    for (cmMachine* m = static_cast<cmMachine*>(tree.path.locate_first(own)); m;
         m = static_cast<cmMachine*>(tree.path.locate_next(own)))
        if (usesMachine(m)) return true;
    return false;
}

// Uses marks on the machines in place of comparing each pair. The other step's marks are cleared
// first, so that old marks do not count, and then this step's are set. With A and B here and B and
// C there, B alone is found marked. In the reverse order B would be cleared again and missed.
bool cmStep::sharesMachinesWithStep(cmStep* other) {
    other->markMachines(0);
    markMachines(1);
    bool shared = any_machine(other, [](GnMachine* x) {
        cmMachine* m = dynamic_cast<cmMachine*>(x);
        return m && m->machine_marked;
    });
    // The marks live on machines that other steps also use, so they are taken off before
    // returning.
    markMachines(0);
    return shared;
}

void cmStep::markMachines(int value) {
    any_machine(this, [value](GnMachine* x) {
        if (cmMachine* m = dynamic_cast<cmMachine*>(x)) m->machine_marked = value;
        return false;
    });
}

// Returns null for a step bound to no reservation. A reservation that is found comes with a
// reference, which the caller must release. The tree is locked for the search alone.
cmReservation* cmStep::getReservation() {
    static const char* const fn = "cmReservation* cmStep::getReservation()";
    if (reservation_id.empty()) return nullptr;
    BTreeManager<cmReservation, string>& tree = cmShared::thecm->global_reservation_path;
    BTreeManager<cmReservation, string>::PathList own(0, 5);
    gn_lock_read(tree.lock, fn, "global_reservation_path.lock");
    string key = reservation_id;
    cmReservation* r = tree.do_find(own, &key);
    gn_lock_release(tree.lock, fn, "global_reservation_path.lock");
    return r;
}

// For a recurring reservation the current occurrence takes the place of the series. The caller
// owes one release for a non-null result in either case: the series keeps the lookup's reference,
// the occurrence gets a new one.
cmReservation* cmStep::getCurrentReservation() {
    cmReservation* r = getReservation();
    if (!r || r->reservation_type != Reservation::RESERVATION_RECURRING) return r;
    cmReservation* o = dynamic_cast<cmReservation*>(r->first_occurrence);
    r->rel_ref(nullptr);
    if (!o) {
        // A series without its current occurrence binds nothing now: the step is placed as an
        // unbound one and the central manager goes on.
        dprintfx(D_ALWAYS, "Reservation %s no first ocurrence.\n", r->id.c_str());
        return nullptr;
    }
    o->get_ref(nullptr);
    return o;
}

namespace {

// Sets schedule_now on the coscheduled steps of this step's job, so turning it on for one member
// turns it on for those steps together. A job that is not a cmJob is left alone.
void mark_coscheduled(cmStep* step, bool on) {
    cmJob* j = dynamic_cast<cmJob*>(step->job());
    if (!j) return;
    UiLink<JobStep>* cursor = nullptr;
    for (JobStep* s = j->getFirstCoscheduleStep(cursor); s; s = j->getNextCoscheduleStep(cursor))
        if (cmStep* c = dynamic_cast<cmStep*>(s)) c->schedule_now = on;
}

}  // namespace

void cmStep::turnOnScheduleForNowOnCoscheduleStep() { mark_coscheduled(this, true); }

void cmStep::turnOffScheduleForNowOnCoscheduleStep() { mark_coscheduled(this, false); }

// Passing null drops the partition and its reference.
void cmStep::mhPartition(cmMhPartition* p) {
    // Take the new reference first: setting the partition the step holds keeps it alive.
    if (p) p->get_ref(nullptr);
    if (mh_partition) mh_partition->rel_ref(nullptr);
    mh_partition = p;
}

// A step without requirements accepts any base partition. Requirements that do not parse or cannot
// be evaluated count as not satisfied, so the step is not placed on a guess.
bool cmStep::mhRequirementsSatisfied(cmMhBP* bp) {
    StepVars* v = stepVars();
    if (!v || v->mh_requirements.empty()) return true;
    // The requirements stay one sub-expression of the statement, whatever their length.
    ExprText text;
    text.format("mh_requirements = %s", v->mh_requirements.c_str());
    dprintfx(D_SCHED, "%s \n", text.text());
    dprintfx(D_SCHED, "%s C-node memory = %lld mb\n", bp->_id.c_str(), static_cast<long long>(bp->get_real_memory()));
    int result = 1;
    Expr* expr = text.scan();
    if (!expr || evaluate_bool(expr, &result, bp, nullptr, nullptr) < 0) {
        dprintfx(D_SCHED, "\tmh_requirements cannot yet be determined for step %s\n", id().c_str());
        result = 0;
    }
    free_expr(expr);
    return result == 1;
}

// One listed partition that is known and not free is enough for false. A partition the manager
// does not find, or a missing manager, does not hold the step back.
bool cmStep::interferingPartitionsAreFree() {
    cmMhPartitionManager* mgr = cmShared::thecm ? cmShared::thecm->mh_partition_manager : nullptr;
    if (!mgr) return true;
    for (int i = 0; i < partitions_to_free.size(); i++) {
        cmMhPartition* p = mgr->findPartition(partitions_to_free[i]);
        if (p && p->_state != MH_PARTITION_FREE) return false;
    }
    return true;
}
