/*
 * Holds the working parts of a step: its nodes and their tasks, the machines it runs on, its
 * messages, its locks and its stream form. Plain fields travel through the table in fields();
 * guarded and nested ones are handled by encode, decode, fetch and insert, and route() restores
 * the internal links once everything is decoded. The nodes' machine lists are the source from
 * which refreshMachineList() fills the step's own list and places the task instances, so it has to
 * run after they change. One lock guards the messages and two scheduling times; the other covers
 * the step, and the editing methods here do not take it themselves.
 */
#include "job/Step.h"

#include <atomic>
#include <ctime>
#include <limits>
#include <type_traits>
#include <vector>

#include "config/GnClass.h"
#include "job/AdapterReq.h"
#include "job/Job.h"
#include "job/JobQueue.h"
#include "job/Node.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "log/dprintf.h"
#include "model/FieldTable.h"
#include "stream/GnStream.h"
#include "util/cstr.h"

namespace {
Step* newStep() { return new Step; }
Context* makeStep() { return Step::allocate(); }
}  // namespace

// Initialised with the address of a function, which is a constant, so the pointer is already set
// when the initialisers of other static objects run.
Step* (*Step::_allocFcn)() = newStep;

const FieldTable<Step>& Step::fields() {
    // Built on the first call, so the order of static initialisers does not matter. The messages,
    // the two scheduling times, the usage blocks, the nodes and the adapter requirements have no
    // row, because the switches in decode, fetch and insert treat them one by one.
    static const FieldTable<Step> t{
        {SPEC_STEP_ID, "StepId", &Step::_id},
        {SPEC_STEP_NUMBER, "StepNumber", &Step::number},
        {SPEC_STEP_NAME, "StepName", &Step::step_name},
        {SPEC_STEP_STATE, "StepState", &Step::state_code},
        {SPEC_STEP_PREVIOUS_STATE, "StepPreviousState", &Step::previous_state},
        {SPEC_STEP_STATE_TIME, "StepStateTime", &Step::state_time},
        {SPEC_STEP_SCHEDD_STATE, "StepScheddState", &Step::schedd_state},
        {SPEC_STEP_JOB_TYPE, "StepJobType", &Step::job_type},
        {SPEC_STEP_NODE_USAGE, "StepNodeUsage", &Step::node_usage},
        {SPEC_STEP_FLAGS, "StepFlags", &Step::flags},
        {SPEC_STEP_PRIO, "StepPrio", &Step::prio},
        {SPEC_STEP_CLASS_SYSPRIO, "StepClassSysprio", &Step::classSysprio},
        {SPEC_STEP_GROUP_SYSPRIO, "StepGroupSysprio", &Step::groupSysprio},
        {SPEC_STEP_USER_SYSPRIO, "StepUserSysprio", &Step::userSysprio},
        {SPEC_STEP_SYSPRIO, "StepSysprio", &Step::sysprio},
        {SPEC_STEP_Q_SYSPRIO, "StepQSysprio", &Step::q_sysprio},
        {SPEC_STEP_PREV_Q_SYSPRIO, "StepPrevQSysprio", &Step::prev_q_sysprio},
        {SPEC_STEP_FIXED_PRIO, "StepFixedPrio", &Step::fixed_prio},
        {SPEC_STEP_DEPENDENCY, "StepDependency", &Step::dependency},
        {SPEC_STEP_TASK_GEOMETRY, "StepTaskGeometry", &Step::task_geometry},
        {SPEC_STEP_DISPATCH_TIME, "StepDispatchTime", &Step::dispatch_time},
        {SPEC_STEP_COMPLETION_CODE, "StepCompletionCode", &Step::completion_code},
        {SPEC_STEP_COMPLETION_DATE, "StepCompletionDate", &Step::completion_date},
        {SPEC_STEP_JOB_KEY, "StepJobKey", &Step::job_key},
        {SPEC_STEP_EXEC_SIZE, "StepExecSize", &Step::exec_size},
        {SPEC_STEP_RESERVATION_ID, "StepReservationId", &Step::reservation_id},
        {SPEC_STEP_REQUESTED_RESERVATION, "StepRequestedReservationId", &Step::requested_reservation_id},
        {SPEC_STEP_RESERVATION_FLAGS, "StepReservationFlags", &Step::reservation_flags},
        {SPEC_STEP_PREEMPTABLE, "StepPreemptable", &Step::preemptable},
        {SPEC_STEP_PREEMPT_METHOD, "StepPreemptMethod", &Step::preempt_method},
        {SPEC_STEP_PREEMPTING_STEP, "StepPreemptingStepId", &Step::preemptingStepId},
        {SPEC_STEP_PREEMPTED_STEPS, "StepPreemptedStepIds", &Step::preemptedStepIds},
        {SPEC_STEP_USER_HOLD_START, "StepUserHoldStart", &Step::user_hold_start},
        {SPEC_STEP_SYSTEM_HOLD_START, "StepSystemHoldStart", &Step::system_hold_start},
        {SPEC_STEP_HOLD_TIME, "StepHoldTime", &Step::hold_time},
        {SPEC_STEP_WALL_CLOCK_USED, "StepWallClockUsed", &Step::wall_clock_used},
        {SPEC_STEP_HOST_LIST, "StepHostList", &Step::host_list},
        {SPEC_STEP_RESMGR_ID, "StepResmgrId", &Step::resmgr_id},
        {SPEC_STEP_MPL_ID, "StepMplId", &Step::mpl_id},
        {SPEC_STEP_SAVED_TASK_GEOMETRY, "StepSavedTaskGeometry", &Step::saved_task_geometry},
        {SPEC_STEP_MH_CNODE_COUNT, "StepMhCnodeCount", &Step::mh_cnode_count},
        {SPEC_STEP_MH_JOB_STATE, "StepMhJobState", &Step::mh_job_state},
        {SPEC_STEP_MH_PARTITION, "StepMhPartition", &Step::mh_partition},
        {SPEC_STEP_MH_PARTITION_STATE, "StepMhPartitionState", &Step::mh_partition_state},
        {SPEC_STEP_MH_SHAPE, "StepMhShape", FieldRow<Step>::object_t([](Step& s) -> Context& { return s.mh_shape; })},
        {SPEC_STEP_MH_CONNECTION, "StepMhConnection", &Step::mh_connection},
        {SPEC_STEP_MH_BP_LIST, "StepMhBPList", &Step::mh_bp_list},
        {SPEC_STEP_MH_NODE_CARDS, "StepMhNodeCards", &Step::mh_node_cards},
        {SPEC_STEP_MH_IONODES, "StepMhIONodes", &Step::mh_ionodes},
        {SPEC_STEP_MH_PARTITION_TYPE, "StepMhPartitionType", &Step::mh_partition_type},
        {SPEC_STEP_MH_JOB_ID, "StepMhJobId", &Step::mh_job_id},
        {SPEC_STEP_MH_ERROR_TEXT, "StepMhErrorText", &Step::mh_error_text},
        {SPEC_STEP_RSET_NAME, "StepRSetName", &Step::rset_name},
        {SPEC_STEP_CKPT_START_TIME, "StepCkptStartTime", &Step::ckpt_start_time},
        {SPEC_STEP_GOOD_CKPT_TIME, "StepGoodCkptTime", &Step::good_ckpt_time},
        {SPEC_STEP_CKPT_ELAPSE_TIME, "StepCkptElapseTime", &Step::ckpt_elapse_time},
        {SPEC_STEP_FAIL_CKPT_TIME, "StepFailCkptTime", &Step::fail_ckpt_time},
        {SPEC_STEP_CKPT_ACCUM_TIME, "StepCkptAccumTime", &Step::ckpt_accum_time},
        {SPEC_STEP_CKPT_STATE, "StepCkptState", &Step::ckpt_state},
        {SPEC_STEP_TOP_DOG, "StepTopDog", &Step::is_top_dog},
        {SPEC_STEP_PREEMPT_REASON, "StepPreemptReason", &Step::preempt_reason},
        {SPEC_STEP_PREEMPT_LOG, "StepPreemptLog", &Step::preempt_log},
        {SPEC_STEP_PREEMPT_WAIT_LIST, "StepPreemptWaitList", &Step::preempt_wait_steps},
        {SPEC_STEP_FANOUT, "StepFanout", &Step::fanout},
        {SPEC_STEP_RESERVATION_RECURRING, "StepReservationRecurring", &Step::reservation_recurring},
        {SPEC_STEP_HALVEX_JOB_ID, "StepHalvexJobId", &Step::halvex_job_id},
        {SPEC_STEP_VIP, "StepVip", &Step::vip},
    };
    return t;
}

namespace {
bool registerStepNames() {
    // Ids without a row in the field table get only their names here, so that they are known by
    // name like the others.
    static const std::pair<GN_Specification, const char*> names[] = {
        {SPEC_STEP_MESSAGES, "StepMessages"},     {SPEC_STEP_CONSIDERED_AT, "StepConsideredAt"},
        {SPEC_STEP_ESTIMATED_START, "StepEstimatedStartTime"}, {SPEC_STEP_VARS, "StepVars"},
        {SPEC_STEP_NODE_COUNT, "StepNodeCount"},  {SPEC_STEP_NODE, "StepNode"},
        {SPEC_STEP_PCORE_REQ, "StepPCoreReq"},    {SPEC_STEP_RSET_REQ, "StepRSetReq"},
        {SPEC_STEP_ADAPTER_REQ_COUNT, "StepAdapterReqCount"}, {SPEC_STEP_ADAPTER_REQ, "StepAdapterReq"},
        {SPEC_STEP_STARTER_RUSAGE, "StepStarterRusage"},  {SPEC_STEP_STEP_RUSAGE, "StepStepRusage"},
        {SPEC_STEP_MACHINE_STATUS, "StepMachineStatus"}, {SPEC_STEP_CLUSTER_ATTRIBUTES, "StepClusterAttributes"},
    };
    for (const auto& n : names) register_specification_name(n.first, n.second);
    context_factory().add_context_allocator(GN_STEP, makeStep);
    return true;
}
}  // namespace
// Runs both registrations during static initialisation; the comma operator keeps their order, the
// table first, and the final value is true.
const bool Step::_registered = (Step::fields(), registerStepNames());

// The callback makes this step the owner of a node in _nodes; the adapter requirements have no
// such callback. The pointers set in the body refer to this same object and its own core request.
Step::Step()
    : _nodes(this, [](Node& n, Step* s) { n.step(s); }), _adapter_reqs(this, nullptr), _messages_lock(1, 0),
      _step_lock(1, 0) {
    rset_req.setPCoreReq(&pcore_req);
    rset_req.setStep(this);
}

// Setting null gives back the reference held on the class; without this the class would keep a
// count for a step that is gone.
Step::~Step() { jobClass(nullptr); }

void Step::jobClass(GnClass* c) { replace_ref(_job_class, c, __PRETTY_FUNCTION__); }

void Step::createAcctKey() {
    // The process start time in the high word keeps keys of successive runs apart; the counter
    // keeps the keys of one run apart.
    static const uint64_t epoch = static_cast<uint64_t>(time(nullptr)) << 32;
    static std::atomic<uint32_t> counter{0};
    // The counter is raised before use, so the first low word is 1. Were epoch taken at second 5,
    // the first two keys would be 0x500000001 and 0x500000002. The atomic increment lets threads
    // draw keys at once without getting the same one.
    acct_key = epoch | (++counter);
}

GnMachine* Step::getFirstMachine(machine_list_t::cursor_t& cursor) {
    cursor = nullptr;
    return getNextMachine(cursor);
}

GnMachine* Step::getNextMachine(machine_list_t::cursor_t& cursor) {
    machine_list_t::AttributedAssociation* a = machine_list._list.next(cursor);
    // Null means the end of the list, but an entry without a machine gives null too, so a walk
    // ends there.
    return a ? a->object : nullptr;
}

// Adds the machines of the nodes that the step's list does not have yet; a machine used by two
// nodes gets one entry. Nothing is removed, so entries of machines that no node names any longer
// stay, with whatever they carry. The task instances are then placed anew from the nodes' lists,
// not from this one.
void Step::refreshMachineList() {
    UiLink<Node>* nc = nullptr;
    while (Node* n = _nodes.list().next(nc)) {
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
            if (!a->object) break;
            machine_list_t::cursor_t at = nullptr;
            if (!machine_list.find(*a->object, at))
                machine_list._list.insert_last(new machine_list_t::AttributedAssociation(*a->object), at);
        }
    }
    placeTaskInstances();
}

// Rebuilds the instances of all tasks, numbered from 0 across the whole step. A parallel master
// gets one instance in the entire step, on the first machine that offers a place; other tasks get
// instances_per_node for each node instance. With a master, a worker task of 2 per node and one
// machine counting 2 node instances, the first round gives 0 to the master and 1 and 2 to the
// worker, the second skips the master and gives 3 and 4.
void Step::placeTaskInstances() {
    int32_t next_number = 0;
    bool master_placed = false;
    UiLink<Node>* nc = nullptr;
    while (Node* n = _nodes.list().next(nc)) {
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc)) t->clearInstances();
        Node::machine_cursor_t mc = nullptr;
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.next(mc)) {
            if (!a->object) break;
            // A machine entry without an attribute counts as no node instances, so no task is
            // placed on it.
            const int node_instances = a->attribute ? a->attribute->count() : 0;
            for (int k = 0; k < node_instances; ++k) {
                // The task cursor is reset for each node instance, so numbers run through all
                // tasks of one instance before the next begins.
                tc = nullptr;
                while (Task* t = n->tasks().next(tc)) {
                    const bool master = job_type == PARALLEL && t->type == Task::PARALLEL_MASTER;
                    if (master && master_placed) continue;
                    master_placed = master_placed || master;
                    for (int i = 0; i < (master ? 1 : t->instances_per_node); ++i) {
                        auto* instance = new TaskInstance;
                        instance->number = next_number++;
                        instance->machine = a->object;
                        t->addInstance(instance);
                    }
                }
            }
        }
    }
}

// Clears the figures of the last run only; state_code is not changed here, and the argument has no
// effect.
void Step::restoreStepToIdle(bool) {
    dispatch_time = 0;
    wall_clock_used = 0;
    completion_code = 0;
}

void Step::addNode(Node* e) { _nodes.append(e); }


// Tasks.

Task* Step::masterTask() {
    Task* first = nullptr;
    UiLink<Node>* nc = nullptr;
    while (Node* n = _nodes.list().next(nc)) {
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc)) {
            // Outside parallel steps the first task found counts as the master, whatever its type.
            if (job_type != PARALLEL) return t;
            if (t->type == Task::PARALLEL_MASTER) return t;
            if (!first) first = t;
        }
    }
    // Reached by a parallel step without a task marked as master: its first task stands in, or
    // null when there are no tasks at all.
    return first;
}

Task* Step::getAnyNonMasterTask() {
    Task* master = masterTask();
    UiLink<Node>* nc = nullptr;
    while (Node* n = _nodes.list().next(nc)) {
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc))
            if (t != master) return t;
    }
    return nullptr;
}

// Looks at the tasks' requirements only, not at those kept on the nodes, and returns the first
// match in node and task order. Unlike ResourceReqList::getResourceReq it compares with == and
// leaves the selected level alone.
GnResourceReq* Step::getGnResourceReq(const string& name) {
    UiLink<Node>* nc = nullptr;
    while (Node* n = _nodes.list().next(nc)) {
        UiLink<Task>* tc = nullptr;
        while (Task* t = n->tasks().next(tc)) {
            UiLink<GnResourceReq>* rc = nullptr;
            for (GnResourceReq* r = t->resource_reqs.getFirst(rc); r; r = t->resource_reqs.getNext(rc))
                if (r->name() == name) return r;
        }
    }
    return nullptr;
}

// Priorities, torus data and completion.

void Step::replaceResourceRequirements(const ResourceReqList& wanted, bool node_level) {
    const bool parallel = job_type == PARALLEL;
    UiLink<Node>* c = nullptr;
    for (Node* n = nodes().next(c); n; n = nodes().next(c)) {
        // At node level only the nodes' own lists change and the tasks keep theirs; otherwise it
        // is the reverse. Each list gets its own new requirements, so a later change to one does
        // not show in another.
        if (node_level) {
            n->resource_reqs.replaceWith(wanted);
            continue;
        }
        // In a parallel step the master task keeps the requirements it has; a task of that type in
        // any other step is changed like the rest.
        UiLink<Task>* tc = nullptr;
        for (Task* t = n->tasks().next(tc); t; t = n->tasks().next(tc))
            if (!(parallel && t->type == Task::PARALLEL_MASTER)) t->resource_reqs.replaceWith(wanted);
    }
}

void Step::resetSysprio() {
    sysprio = 0;
    prev_q_sysprio = 0;
}

// Clears the job's data on top of the partition's; resetMhPartitionData() alone keeps the job
// state, job id and error text.
void Step::resetMhStepData() {
    resetMhPartitionData();
    mh_job_state = 0;
    mh_job_id = 0;
    mh_error_text = string();
}

void Step::resetMhPartitionData() {
    mh_cnode_count = 0;
    mh_partition = string();
    mh_partition_state = 0;
    mh_shape.x = mh_shape.y = mh_shape.z = 0;
    // The cleared value here is -1, not 0 as for the numbers around it.
    mh_connection = -1;
    mh_bp_list.clear();
    mh_node_cards.clear();
    mh_ionodes.clear();
    mh_partition_type = 0;
}

// Reads the code as a wait status, with the exit value in bits 8 to 15 and a signal in the low
// seven. A code of 768 has no signal bits and gives 3; a code of 9 has them and comes back
// unchanged, so the caller can still see the signal.
int32_t Step::returnCode(int32_t code) {
    if (code == 1001 || code == 1002 || (code & 0x7f) != 0) return code;
    return (code >> 8) & 0xff;
}

// Publishes the exit value as a job attribute under the step's name, and only for a step marked
// inbound or outbound. completion_code has to be set before the call. A step without a job or
// without variables is passed over quietly.
void Step::setExitCodeForDstgSteps() {
    Job* j = job();
    if (!j || !_step_vars) return;
    if (!_step_vars->isSet(StepVars::DSTG_INBOUND) && !_step_vars->isSet(StepVars::DSTG_OUTBOUND)) return;
    j->addAttribute(step_name, Element::allocate_int(returnCode(completion_code)));
}

// Host list and task geometry.

void Step::addHostList(char* name) {
    if (name) host_list.insert(string(name));
}

int Step::addHostList(string& name, int index) {
    // A negative index is refused before the list is touched. An index past the end fills the gap
    // with empty names: index 3 in a list of one adds entries 1, 2 and 3, and then the name
    // replaces the last of them.
    if (index < 0) return 0;
    while (host_list.size() <= index) host_list.insert(string());
    host_list[index] = name;
    return 1;
}

namespace {
// A copy of the node through its stream form, without its machines; null when it does not travel.
Node* copyNode(Node& src) {
    // The machines stand aside while the node is written, so that the copy names none.
    UiList<Node::MachineList::AttributedAssociation> aside;
    while (Node::MachineList::AttributedAssociation* a = src.machines()._list.delete_first()) aside.insert_last(a);
    GnStream out(nullptr, false);
    bool written = src.route(out) && out.endofrecord(TRUE);
    while (Node::MachineList::AttributedAssociation* a = aside.delete_first()) src.machines()._list.insert_last(a);
    // The test waits until the machines are back in the source node, so a failed write leaves that
    // node as it was.
    if (!written) return nullptr;
    // The datum points into this vector and does not own the bytes, so the vector has to stay in
    // place while the input stream reads them.
    std::vector<char> bytes = out.output();
    datum d;
    d.data = bytes.data();
    d.len = static_cast<int>(bytes.size());
    GnStream in(&d, true);
    Node* copy = new Node;
    // This reference keeps the copy alive through the decode. On success it passes to the caller,
    // which has to release it; expandHostList() does so after appending the node.
    copy->get_ref(__PRETTY_FUNCTION__);
    Element* e = copy;
    // The decoder takes the pointer by reference and could leave another object in it, so the
    // result counts only if it is still this node.
    if (!Element::route_decode(in, e) || e != copy) {
        copy->rel_ref(__PRETTY_FUNCTION__);
        return nullptr;
    }
    return copy;
}
}  // namespace

// Splits the nodes so that each stands for one machine and knows where its hosts begin in
// host_list. A node that takes one entry and allows 2 machines, with 4 hosts listed, keeps index
// 0, its copy gets 1, and the final loop adds two more copies at 2 and 3. With an empty host list
// the nodes are only renumbered.
void Step::expandHostList() {
    const int total = host_list.size();
    std::vector<Node*> order;  // each holds one reference of ours
    int entry = 0;
    Node* last = nullptr;
    // Records the start index before moving on by the entries this node uses. Its per value is at
    // least 1, so entry grows on each call and the loops that wait for it to reach total come to
    // an end.
    auto place = [&](Node* n, int per) {
        n->min_instances = n->max_instances = 1;
        n->hostlist_index = entry;
        entry += per;
        order.push_back(n);
    };
    UiLink<Node>* nc = nullptr;
    while (Node* n = _nodes.list().next(nc)) {
        // Our reference keeps the node alive when _nodes.clear() below drops it from the list.
        n->get_ref(__PRETTY_FUNCTION__);
        // Once the hosts are used up, the remaining nodes are kept with the instance limits and
        // host index they already have.
        if (entry >= total) {
            order.push_back(n);
            continue;
        }
        int per = n->initiatorCount(0) > 0 ? n->initiatorCount(0) : 1;
        // Taken before place() is called, since that sets max_instances to 1.
        int machines = n->maxInstances() > 0 ? n->maxInstances() : 1;
        place(n, per);
        for (int m = 1; m < machines && entry < total; ++m)
            if (Node* c = copyNode(*n)) place(c, per);
        last = n;
    }
    // Hosts left over go to further copies of the last node placed. If a copy cannot be made the
    // loop stops, because trying again would not move entry forward.
    while (last && entry < total) {
        Node* c = copyNode(*last);
        if (!c) break;
        place(c, last->initiatorCount(0) > 0 ? last->initiatorCount(0) : 1);
    }
    // The list is emptied and refilled because the copies belong next to their originals, not at
    // the end. Numbers then follow the new order from 0, and each reference taken above is
    // released only after the node is back in the list.
    _nodes.clear();
    int next = 0;
    for (Node* n : order) {
        n->number = next++;
        _nodes.append(n);
        n->rel_ref(__PRETTY_FUNCTION__);
    }
}

void Step::saveTaskGeometry() {
    // Only the first geometry is kept: a later call finds the saved one filled and does not
    // overwrite it with a changed value.
    if (saved_task_geometry.empty()) saved_task_geometry = task_geometry;
}

void Step::removeDispatchData() {
    UiLink<Node>* nc = nullptr;
    // Taking an entry out of the list leaves it without an owner, so it is deleted here. The
    // adapter requirements themselves stay and only lose what was found for them. The step's own
    // machine_list is not touched.
    while (Node* n = _nodes.list().next(nc))
        while (Node::MachineList::AttributedAssociation* a = n->machines()._list.delete_first()) delete a;
    UiLink<AdapterReq>* ac = nullptr;
    while (AdapterReq* r = _adapter_reqs.list().next(ac)) r->clearSatisfied();
}

int Step::removeNode(Node* e) { return _nodes.remove(e); }

void Step::addAdapterReq(AdapterReq* r) { _adapter_reqs.append(r); }

bool Step::isOwner(const char* user) const {
    Job* j = job();
    return j && user && strcmpx(j->owner().c_str(), user) == 0;
}

string Step::ownerName() const {
    Job* j = job();
    return j ? j->owner() : string();
}

const char* Step::stateName(int code) {
    static const char* const names[] = {
        "Idle",     "Pending",    "Starting",         "Running",    "Complete Pending", "Reject Pending",
        "Remove Pending", "Vacate Pending", "Completed", "Rejected", "Removed",   "Vacated",
        "Canceled", "Not Run",    "Terminated",       "Idle",       "Submission Error", "Hold",
        "Deferred", "Not Queued", "Preempted",        "Preempt Pending", "Resume Pending",
    };
    // The table is indexed by state code, so its order must follow the codes. Codes 0 and 15 both
    // read "Idle", which means a name cannot always be turned back into its code.
    if (code < 0 || code >= static_cast<int>(sizeof names / sizeof names[0])) return "Unknown";
    return names[code];
}

// Not the opposite of isIdleLike(): a state listed in neither switch answers false to both, so
// test for the group that is meant.
bool Step::isRunningLike() const {
    switch (state_code) {
    case PENDING: case STARTING: case RUNNING: case PREEMPTED: case PREEMPT_PENDING: case RESUME_PENDING:
        return true;
    default:
        return false;
    }
}

bool Step::isIdleLike() const {
    switch (state_code) {
    case IDLE: case UNEXPANDED: case HOLD: case DEFERRED: case NOTQUEUED:
        return true;
    default:
        return false;
    }
}

int Step::addToQueue(JobQueue& q) { return q.store(*this); }

int Step::getFromQueue(JobQueue& q) { return q.fetch(*this); }

string& Step::to_string(string& out) {
    // The messages are copied out under their own lock first; the other fields are read without
    // taking the step lock, so a caller that needs them consistent has to hold it.
    string msgs;
    getMessages(msgs);
    out = "Step " + _id + " (" + step_name + ") number " + string(number) + ", state " + stateName() +
          ", previous " + stateName(previous_state) + ", flags " + string(flags) + ", prio " + string(prio) +
          ", sysprio " + string(sysprio) + ", nodes " + string(_nodes.count()) + ", messages \"" + msgs + "\"";
    return out;
}

// Messages lock.

template <class Work>
void Step::underMessagesLock(const char* caller, bool write, Work work) {
    // Writers take the lock alone and readers share it; v() releases either kind. The work runs
    // with the lock held, so it must not call a method that takes the messages lock again. The
    // lock value in the trace lines is only a snapshot.
    if (write) {
        dprintfx(D_LOCK, "%s: Attempting to get messages lock, value = %d\n", caller, _messages_lock.value());
        _messages_lock.p();
        dprintfx(D_LOCK, "%s: Got messages lock, value = %d\n", caller, _messages_lock.value());
    } else {
        dprintfx(D_LOCK, "%s: Getting read lock of messages lock, value = %d\n", caller, _messages_lock.value());
        _messages_lock.pr();
        dprintfx(D_LOCK, "%s: Got messages lock for read, value = %d\n", caller, _messages_lock.value());
    }
    work();
    dprintfx(D_LOCK, "%s: Releasing messages lock, value = %d\n", caller, _messages_lock.value());
    _messages_lock.v();
}

void Step::setMessages(const string& m) {
    underMessagesLock("void Step::setMessages(const String&)", true, [&] { _messages = m; });
}

void Step::clearMessages() {
    underMessagesLock("void Step::clearMessages()", true, [&] { _messages.clear(); });
}

void Step::messages(const string& m) {
    // Adds to the text already there, where setMessages() replaces it.
    underMessagesLock("void Step::messages(const String&)", true, [&] { _messages += m; });
}

void Step::replaceMessage(const string& old, const string& now, time_t considered) {
    // Text and time change in one hold of the lock, so no reader gets in between them. With
    // messages "one two ", old "one " and now "six ", the text becomes "two six ". If old is empty
    // or not found, nothing is erased and the new text is still added; only the first occurrence
    // is removed.
    underMessagesLock("void Step::replaceMessage(const String&, const String&, time_t)", true, [&] {
        std::string& text = _messages.str();
        const size_t at = old.empty() ? std::string::npos : text.find(old.str());
        if (at != std::string::npos) text.erase(at, old.size());
        text += now.str();
        _considered_at = i64toi32(considered);
    });
}

const string& Step::getMessages(string& out) {
    underMessagesLock("const String& Step::getMessages(String&)", false, [&] { out = _messages; });
    // The text is handed out as a copy in the caller's string, since a reference to _messages
    // would be read after the lock is gone.
    return out;
}

void Step::estimatedStartTime(time_t t) {
    underMessagesLock("void Step::estimatedStartTime(time_t)", true, [&] { _estimated_start = i64toi32(t); });
}

time_t Step::estimatedStartTime() {
    time_t t = 0;
    underMessagesLock("time_t Step::estimatedStartTime()", false, [&] { t = _estimated_start; });
    return t;
}

void Step::consideredAt(time_t t) {
    underMessagesLock("void Step::consideredAt(time_t)", true, [&] { _considered_at = i64toi32(t); });
}

time_t Step::consideredAt() {
    time_t t = 0;
    underMessagesLock("time_t Step::consideredAt()", false, [&] { t = _considered_at; });
    return t;
}

// Step lock.

namespace {
// Only local code routes steps without their locks: the same word from a peer changes nothing.
bool stepLocksStandAside(GnStream* s) {
    return s && s->routeFlag() == Step::ROUTE_WITHOUT_STEP_LOCKS && !s->routeFlagFromPeer();
}
}  // namespace

void Step::contextLock(GnStream* s) {
    // The locking and unlocking calls apply the same test to the stream, so its route flag must
    // not change in between; otherwise a lock would stay held or one never taken would be
    // released. A null stream always locks.
    if (!stepLocksStandAside(s)) writeLock("virtual void Step::contextLock(GnStream*)", 1588);
}

void Step::contextReadLock(GnStream* s) {
    if (!stepLocksStandAside(s)) readLock("virtual void Step::contextReadLock(GnStream*)", 1595);
}

void Step::contextUnLock(GnStream* s) {
    if (!stepLocksStandAside(s)) unLock("virtual void Step::contextUnLock(GnStream*)", 1602);
}

// Runs one lock operation between two trace lines. The request format receives caller, line, id
// and value, the grant format only caller and value, so the strings passed in have to match those
// arguments. The id and value are read before the operation, without holding the lock. A null
// grant means no second line.
template <class Take>
void Step::traceStepLock(const char* caller, int line, const char* request, Take take, const char* grant) {
    if (dprintf_flag_is_set(D_LOCK)) dprintfx(D_LOCK, request, caller, line, id().c_str(), _step_lock.value());
    take();
    if (grant && dprintf_flag_is_set(D_LOCK)) dprintfx(D_LOCK, grant, caller, _step_lock.value());
}

void Step::writeLock(const char* caller, int line) {
    traceStepLock(caller, line, "%s-%d: Attempting to lock Step %s for write, value = %d\n", [&] { _step_lock.p(); },
                  "%s: Got Step write lock, value = %d\n");
}

bool Step::tryWriteLock(const char* caller, int line) {
    // A failed try leaves no trace and takes nothing, so the caller must not unlock. Both lines
    // are written after the lock is obtained, which is why even the "Attempting" line shows the
    // value with the lock already held.
    if (!_step_lock.try_p()) return false;
    if (dprintf_flag_is_set(D_LOCK)) {
        dprintfx(D_LOCK, "%s-%d: Attempting to lock Step %s for write, value = %d\n", caller, line, id().c_str(),
                 _step_lock.value());
        dprintfx(D_LOCK, "%s: Got Step write lock, value = %d\n", caller, _step_lock.value());
    }
    return true;
}

bool Step::tryReadLock(const char* caller, int line) {
    // Follows the same pattern as tryWriteLock(): a false result means no lock to release and no
    // line in the log.
    if (!_step_lock.try_pr()) return false;
    if (dprintf_flag_is_set(D_LOCK)) {
        dprintfx(D_LOCK, "%s-%d: Attempting to lock Step %s for read, value = %d\n", caller, line, id().c_str(),
                 _step_lock.value());
        dprintfx(D_LOCK, "%s: Got Step read lock, value = %d\n", caller, _step_lock.value());
    }
    return true;
}

void Step::readLock(const char* caller, int line) {
    traceStepLock(caller, line, "%s-%d: Attempting to lock Step %s for read, value = %d\n", [&] { _step_lock.pr(); },
                  "%s: Got Step read lock, value = %d\n");
}

void Step::promotableReadLock(const char* caller, int line) {
    traceStepLock(caller, line, "%s-%d: Attempting to lock Step %s for read_to_promote, value = %d\n",
                  [&] { _step_lock.pr_promote(); }, "%s: Got promotable Step read lock, value = %d\n");
}

void Step::promoteLock(const char* caller, int line) {
    traceStepLock(caller, line, "%s-%d: Attempting to promote lock on Step %s to write, value = %d\n",
                  [&] { _step_lock.promote(); }, "%s: Promoted to Step write lock, value = %d\n");
}

void Step::demoteLock(const char* caller, int line) {
    traceStepLock(caller, line, "%s-%d: Demoting lock on Step %s to read, value = %d\n", [&] { _step_lock.demote(); },
                  nullptr);
}

void Step::demotableWriteLock(const char* caller, int line) {
    // Does the work of promotableReadLock() followed by promoteLock(), but logs it as a single
    // request. The order matters, as promote() acts on the promotable read lock taken just before.
    traceStepLock(
        caller, line, "%s-%d: Attempting to lock Step %s for write_to_demote, value = %d\n",
        [&] {
            _step_lock.pr_promote();
            _step_lock.promote();
        },
        "%s: Got demotable step write lock, value = %d\n");
}

void Step::unLock(const char* caller, int line) {
    // The null grant also means that the step is not read again after the release, when another
    // thread may already be working on it or letting it go.
    traceStepLock(caller, line, "%s-%d: Releasing lock on Step %s , value = %d\n", [&] { _step_lock.v(); }, nullptr);
}

// The static forms accept a null step: they log the attempt and lock nothing. A caller can
// therefore lock and unlock through the same pointer without testing it, provided the pointer does
// not change in between.
void Step::writeLock(Step* s, const char* caller, int line) {
    if (s) s->writeLock(caller, line);
    else dprintfx(D_LOCK, "%s: Attempt to lock null Step exclusive at line %d\n", caller, line);
}

void Step::readLock(Step* s, const char* caller, int line) {
    if (s) s->readLock(caller, line);
    else dprintfx(D_LOCK, "%s: Attempt to lock null Step shared at line %d\n", caller, line);
}

void Step::promotableReadLock(Step* s, const char* caller, int line) {
    if (s) s->promotableReadLock(caller, line);
    else dprintfx(D_LOCK, "%s: Attempt to lock null Step shared at line %d\n", caller, line);
}

void Step::unLock(Step* s, const char* caller, int line) {
    if (s) s->unLock(caller, line);
    else dprintfx(D_LOCK, "%s: Attempt to release lock on null Step at line %d\n", caller, line);
}

// Reference counts: the id is copied before the count changes, so that the line after the
// last release still names the step.

int Step::get_ref(const char* label) {
    string name = id();
    int n = Context::get_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT)) trace_reference(D_REFCOUNT, "+REF(STEP)", name.c_str(), n, label, true);
    return n;
}

int Step::rel_ref(const char* label) {
    string name = id();
    // This may be the last reference, so from here on only the local name and count are used and
    // no member is read.
    int n = Context::rel_ref(label);
    if (dprintf_flag_is_set(D_REFCOUNT)) trace_reference(D_REFCOUNT, "-REF(STEP)", name.c_str(), n, label, false);
    return n;
}

// Stream form: the plain fields, the guarded ones, the step variables when present, the
// machine-status list, the core and resource-set requests (their own forms after the id), the
// adapter requirements, then the nodes. A decoded step is not yet in a job: the job that decodes
// it links it.

int Step::route(GnStream& s) {
    if (!Context::route(s)) return 0;
    if (!s.decoding()) return 1;
    // The links between the members are pointers and cannot travel, so they are made again on the
    // receiving side.
    rset_req.setPCoreReq(&pcore_req);
    // The resource-set request carries only a position in the list of adapter requirements. It is
    // resolved here and not while decoding, because encode() writes the adapter requirements after
    // that request.
    int index = rset_req.mcmReq().adpReqIndex();
    // An index at or past the count names a requirement the step does not have.
    if (index >= adapterReqs().count) return 0;
    AdapterReq* linked = nullptr;
    UiLink<AdapterReq>* c = nullptr;
    // Steps index + 1 times from the head, so index 1 gives the second requirement. A negative
    // index means none: the loop does not run and linked stays null. With two requirements, index
    // 2 was already refused above.
    for (int i = 0; i <= index; ++i) linked = adapterReqs().next(c);
    if (index >= 0 && !linked) return 0;
    rset_req.mcmReq().setAdpReq(linked, index);
    return verify_content();
}

int Step::encode(GnStream& s) {
    if (!FieldContext::encode(s)) return 0;
    if (!route_variable(s, SPEC_STEP_MESSAGES) || !route_variable(s, SPEC_STEP_CONSIDERED_AT) ||
        !route_variable(s, SPEC_STEP_ESTIMATED_START) || !route_variable(s, SPEC_STEP_STARTER_RUSAGE) ||
        !route_variable(s, SPEC_STEP_STEP_RUSAGE))
        return 0;
    // Absent variables are left out altogether, so the receiver then sees no id for them.
    if (_step_vars && !route_variable(s, SPEC_STEP_VARS)) return 0;
    // These members write only their own form, so the id goes in front by hand; decode() uses it
    // to choose the member that reads what follows. The id is held in a variable because the
    // stream routes it by reference.
    int id = SPEC_STEP_MACHINE_STATUS;
    if (!s.route(id) || !machine_list.route(s)) return 0;
    id = SPEC_STEP_PCORE_REQ;
    if (!s.route(id) || !pcore_req.route(s)) return 0;
    id = SPEC_STEP_RSET_REQ;
    if (!s.route(id) || !rset_req.route(s)) return 0;
    if (!_adapter_reqs.encode(s, SPEC_STEP_ADAPTER_REQ_COUNT, SPEC_STEP_ADAPTER_REQ)) return 0;
    if (cluster_attributes._list.count > 0) {
        id = SPEC_STEP_CLUSTER_ATTRIBUTES;
        if (!s.route(id) || !cluster_attributes.route(s)) return 0;
    }
    // A list of the fields the peer wants that does not name the nodes leaves them out.
    if (!Job::fieldWanted(SPEC_STEP_NODE)) return 1;
    // The nodes come last, so leaving them out above takes nothing else with them.
    return _nodes.encode(s, SPEC_STEP_NODE_COUNT, SPEC_STEP_NODE);
}

int Step::decode(GN_Specification id, GnStream& s) {
    switch (id) {
    case SPEC_STEP_VARS: {
        // Variables the step already has are decoded in place; otherwise a new object is filled
        // and attached only if the whole decode succeeds.
        StepVars* v = _step_vars ? _step_vars : new StepVars;
        // Our reference keeps the object alive during the decode and is dropped on both outcomes.
        // After a failure that release lets go of a new object which the step never took over.
        v->get_ref(__PRETTY_FUNCTION__);
        Element* e = v;
        int rc = (v == _step_vars || charge_decoded(s, *v)) && Element::route_decode(s, e);
        if (rc) stepVars(v);
        v->rel_ref(__PRETTY_FUNCTION__);
        return rc;
    }
    case SPEC_STEP_MEMBER_CLUSTERS: {
        // The clusters a job-query answer names for a scale-across step: the list's own entry
        // form, merged into the step's list.
        Element* e = &member_clusters;
        return Element::route_decode(s, e);
    }
    case SPEC_STEP_CLUSTER_ATTRIBUTES: {
        Element* e = &cluster_attributes;
        return Element::route_decode(s, e);
    }
    case SPEC_STEP_MACHINE_STATUS: {
        // The list decodes into the step's own list, merging by its update mode.
        Element* e = &machine_list;
        return Element::route_decode(s, e);
    }
    case SPEC_STEP_NODE:
        // A new node is made for each one that arrives and handed to the list, which decodes into
        // it.
        return _nodes.decodeElement(s, new Node);
    case SPEC_STEP_ADAPTER_REQ:
        return _adapter_reqs.decodeElement(s, new AdapterReq);
    case SPEC_STEP_PCORE_REQ:
        return pcore_req.route(s);
    case SPEC_STEP_RSET_REQ:
        return rset_req.route(s);
    default:
        return FieldContext::decode(id, s);
    }
}

Element* Step::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_STEP_MESSAGES: {
        string m;
        // Goes through getMessages() so that the text is read under its lock; the two times below
        // use their locked getters for the same reason.
        return Element::allocate_string(getMessages(m));
    }
    case SPEC_STEP_CONSIDERED_AT: return Element::allocate_int(i64toi32(consideredAt()));
    case SPEC_STEP_ESTIMATED_START: return Element::allocate_int(i64toi32(estimatedStartTime()));
    // Returns the step's own object rather than a newly allocated element, or null when there are
    // no variables.
    case SPEC_STEP_VARS: return _step_vars;
    case SPEC_STEP_STARTER_RUSAGE: return starter_rusage.element();
    case SPEC_STEP_STEP_RUSAGE: return step_rusage.element();
    default: return FieldContext::fetch(id);
    }
}

int Step::insert(GN_Specification id, Element* e) {
    int rc = 0, v = 0;
    switch (id) {
    case SPEC_STEP_MESSAGES:
        // The assignment inside the condition is intended: rc is 1 only for a string element. A
        // null or mistyped element leaves the messages unchanged and reports 0.
        if ((rc = e && e->type() == GN_STRING)) {
            string m;
            setMessages(e->to_string(m));
        }
        break;
    case SPEC_STEP_CONSIDERED_AT:
        if ((rc = e && e->to_int(v))) consideredAt(v);
        break;
    case SPEC_STEP_ESTIMATED_START:
        if ((rc = e && e->to_int(v))) estimatedStartTime(v);
        break;
    case SPEC_STEP_STARTER_RUSAGE:
    case SPEC_STEP_STEP_RUSAGE:
        rc = (id == SPEC_STEP_STARTER_RUSAGE ? starter_rusage : step_rusage).take(e);
        break;
    case SPEC_STEP_NODE_COUNT:
        // Returns at once, as do the adapter count and the default case: the element has been
        // passed on, so it must not reach the deallocate at the end.
        return _nodes.takeCount(e);
    case SPEC_STEP_ADAPTER_REQ_COUNT:
        return _adapter_reqs.takeCount(e);
    default:
        return FieldContext::insert(id, e);
    }
    // The cases that break out of the switch release the element here, whether or not its value
    // was taken.
    if (e) e->deallocate();
    return rc;
}
