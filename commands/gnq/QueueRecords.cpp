/*
 * Copies live job objects into a tree of display records, from job to step to node to task to task
 * instance, with machine, CPU, usage, limit and adapter records attached, and takes that tree down
 * again. Texts become heap copies owned by the records. Job and step records hold a reference on
 * their source object, while node, task and adapter records keep bare pointers. The free functions
 * release what a record owns but not the record itself, which its holder deletes. Create_GNQ_JOB
 * drives the build and Free_GNQ_JOB the release, which relies on the counts stored while building.
 */
#include "commands/gnq/QueueRecords.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "commands/common/CommandRoutines.h"
#include "commands/gnq/queue.h"
#include "config/ClusterInfo.h"
#include "config/GnConfig.h"
#include "job/AdapterReq.h"
#include "job/CpuUsage.h"
#include "job/GnMachine.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/Step.h"
#include "job/StepVars.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "log/dprintf.h"
#include "util/BitVector.h"
#include "util/cstr.h"

namespace {

// A zeroed record; exhausted memory ends the command.
template <class T>
T* newRecord() {
    // The nothrow form returns null on failure, so OutOfMemory is reached instead of an exception.
    // Zeroing matters later: the free functions take a null pointer to mean that nothing was
    // stored there.
    T* r = new (std::nothrow) T();
    if (!r) OutOfMemory();
    return r;
}

// A pointer array of count+1 zeroed slots, or null for a count below 1.
template <class T>
T** newSlots(int count) {
    if (count < 1) return nullptr;
    // The cast comes before the addition, so the sum is made in size_t and cannot overflow int. A
    // count of 3 gives four slots, the last one staying null as an end mark.
    T** a = new (std::nothrow) T*[static_cast<size_t>(count) + 1]();
    if (!a) OutOfMemory();
    return a;
}

char* copyText(const char* s) {
    char* t = strdupx(s);
    // Only a real text that could not be copied counts as exhausted memory; a null result for a
    // null source is passed on as an absent text.
    if (s && !t) OutOfMemory();
    return t;
}
char* copyText(const string& s) { return copyText(s.c_str()); }
// Null for an empty text: the property is absent.
char* copyTextOrNull(const string& s) { return s.empty() ? nullptr : copyText(s); }

void freeText(char*& t) {
    // free pairs with the malloc'd copies of strdupx and does nothing for null. Nulling the field
    // makes a second release harmless.
    std::free(t);
    t = nullptr;
}

void freeTexts(std::initializer_list<char**> texts) {
    for (char** t : texts) freeText(*t);
}

// Releases each non-null slot with its record's own release, frees the slot's block and the
// array, and nulls the array.
template <class T, class Release>
void freeSlots(T**& slots, int count, Release release) {
    // count must be the one the array was built with. Null slots are normal, since several create
    // functions return null for a null source. release runs before delete because it frees members
    // through the record.
    if (!slots) return;
    for (int i = 0; i < count; ++i) {
        if (!slots[i]) continue;
        release(slots[i]);
        delete slots[i];
        slots[i] = nullptr;
    }
    delete[] slots;
    slots = nullptr;
}

void freeCpus(_gnq_task_cpu**& cpus, int count) { freeSlots(cpus, count, Free_GNQ_TASK_CPU); }

// A limit's pair as the record shows it; the pair stays zero when the record lacks the limit.
void copyLimit(StepVars& v, GnLimit::resource kind, int64_t& hard, int64_t& soft) {
    if (GnLimit* l = v.limitOf(kind)) {
        // The values pass through long long locals because AdjustSoftLimit64 takes pointers to
        // that type, and int64_t may be a different type of the same size.
        long long h = l->hard(), s = l->soft();
        AdjustSoftLimit64(&h, &s);
        hard = h;
        soft = s;
    }
}

// "UNSPECIFIED", "UNLIMITED", or the blocking factor.
char* blockingText(const StepVars& v) {
    if (v.blocking == StepVars::BLOCKING_NONE) return copyText("UNSPECIFIED");
    if (v.blocking == StepVars::BLOCKING_UNLIMITED) return copyText("UNLIMITED");
    return copyText(itoa(v.blocking_factor));
}

// The copy of a checkpoint directory without one trailing slash; "/" stays.
char* ckptDirText(const string& dir) {
    char* t = copyText(dir);
    const size_t n = std::strlen(t);
    // "/ckpt/" becomes "/ckpt" and "/a//" becomes "/a/". The length test keeps "/" whole and
    // protects the index n - 1 for an empty text.
    if (n >= 2 && t[n - 1] == '/') t[n - 1] = '\0';
    return t;
}

// The MCM affinity as "<task distribution> <memory> <adapter>".
char* mcmAffinityText(const McmReq& m) {
    string t(enum_to_string(m.taskDistribution));
    t += " ";
    t += enum_to_string(m.memoryAffinity);
    t += " ";
    t += enum_to_string(m.adapterAffinity);
    return copyText(t);
}

char* rsetText(Step& s) {
    // A user-defined set is shown by the name stored in the step; the other types are shown by the
    // name of the type itself.
    const RSetSupportType type = s.rset_req.rsetType();
    if (type == RSET_USER_DEFINED) return copyText(s.rset_name);
    return copyText(enum_to_string(type));
}

// The step-variable fields of a step record.
void copyStepVars(_gnq_step& r, Step& step, StepVars& v) {
    r.account = copyText(v.account);
    r.blocking = blockingText(v);
    r.limits = Create_GNQ_LIMITS(&v);
    r.ckpt_type = v.ckpt_setting;
    r.class_name = copyText(v.class_name);
    r.comment = copyText(v.comment);
    r.env = VectorStringToChar3(&v.environment);
    r.error_file = copyText(v.error);
    r.input_file = copyText(v.input);
    r.output_file = copyText(v.output);
    // A negative size is shown as 0.
    r.image_size = v.image_size < 0 ? 0 : v.image_size;
    r.large_page = v.large_page;
    r.halvex_job = v.isSet(StepVars::HALVEX) ? 1 : 0;
    int err = 0;
    r.halvex_job_id = atoi32x(step.halvex_job_id.c_str(), &err);
    // An id that atoi32x reports as unconvertible is stored as -1.
    if (err) r.halvex_job_id = -1;
    r.iwd = copyText(v.iwd);
    r.shell = copyText(v.shell);
    r.group_name = copyText(v.group_name);
    r.notification = v.notification;
    r.notify_user = copyText(v.notify_user);
    r.restart = v.isSet(StepVars::RESTART) ? 1 : 0;
    r.hold_until = v.hold_until;
    r.restart_same_nodes = v.isSet(StepVars::RESTART_SAME_NODES) ? 1 : 0;
    r.restart_from_ckpt = v.isSet(StepVars::RESTART_FROM_CKPT) ? 1 : 0;
    r.ckpt_dir = ckptDirText(v.ckpt_dir);
    r.ckpt_file = copyText(v.ckpt_file);
    r.ckpt_exec_dir = copyText(v.ckpt_exec_dir);
    r.mpich = v.isSet(StepVars::MPICH) ? 1 : 0;
    // Reads halvex_job, so it must stay below the line that sets it. Null here means the step is
    // not such a job, as opposed to one with an empty address.
    r.vip = r.halvex_job ? copyText(step.vip) : nullptr;
    r.cluster_option = copyText(v.cluster_option);
    r.coschedule = v.isSet(StepVars::COSCHEDULE) ? 1 : 0;
    r.smt_required = v.smt;
    r.dstg_dependency = copyText(v.dstg_dependency);
}

// The flag word of a step record.
uint32_t stepFlags(const _gnq_step& r, Step& step, StepVars* v) {
    // Works partly from the record and not from the step, so ckpt_type, job_type, job_mode,
    // node_usage and restart must be filled before the call.
    const uint32_t f = step.flags;
    uint32_t out = (f & Step::FAVORED) ? static_cast<uint32_t>(GNQ_F_FAVORED) : 0u;
    if (f & Step::USER_HOLD) out |= GNQ_F_USER_HOLD;
    // A moving step gets two bits, the system hold here and the move hold on the next line, so
    // code that tests only for a system hold sees it as well.
    if (f & (Step::MOVING | Step::SYSTEM_HOLD | Step::MODIFY_HOLD)) out |= GNQ_F_SYSTEM_HOLD;
    if (f & Step::MOVING) out |= GNQ_F_MOVE_HOLD;
    // A value without a case adds no bit, here and in the switches on job_type and node_usage, so
    // a reader of the flags has to cope with none of a group being set.
    switch (r.ckpt_type) {
    case 2: out |= GNQ_F_CKPT_KIND2; break;
    case 3: out |= GNQ_F_CKPT_YES; break;
    case 5: out |= GNQ_F_CKPT_INTERVAL; break;
    default: break;
    }
    switch (r.job_type) {
    case 0: out |= GNQ_F_SERIAL; break;
    case 1: out |= GNQ_F_PARALLEL; break;
    case 2: out |= GNQ_F_PVM; break;
    case 4: out |= GNQ_F_TORUS; break;
    default: break;
    }
    if (r.job_mode == 0)
        out |= GNQ_F_NOT_INTERACTIVE;
    else if (r.job_mode == 1)
        out |= GNQ_F_INTERACTIVE;
    switch (r.node_usage) {
    case 0: out |= GNQ_F_USAGE0; break;
    case 1: out |= GNQ_F_USAGE1; break;
    case 2: out |= GNQ_F_USAGE2; break;
    case 3: out |= GNQ_F_NOT_SHARED; break;
    case 4: out |= GNQ_F_SLICE_NOT_SHARED; break;
    default: break;
    }
    // Exactly one of the two bits is set for every step, unlike the groups above.
    out |= r.restart ? GNQ_F_RESTART : GNQ_F_NO_RESTART;
    if (step.ckpt_state != 0) out |= GNQ_F_CHECKPOINTING;
    // Inbound wins when both are set, so a record never carries both staging bits.
    if (v && v->isSet(StepVars::DSTG_INBOUND))
        out |= GNQ_F_DSTG_IN;
    else if (v && v->isSet(StepVars::DSTG_OUTBOUND))
        out |= GNQ_F_DSTG_OUT;
    return out;
}

}  // namespace

// The test comes first because the list is passed on by reference, which a null pointer cannot
// supply.
char* VectorStringToChar3(Vector<string>* list) { return list ? VectorStringToChar4(*list, " ", 0) : nullptr; }

// ----- job and step

GNQ_JOB* Create_GNQ_JOB(Job* job) {
    auto* r = newRecord<_gnq_job>();
    r->job = job;
    // The record keeps a pointer to the job, so it takes a reference, given back in Free_GNQ_JOB.
    // The text names the holder.
    job->get_ref("GNQ_JOB* Create_GNQ_JOB(Job*)");
    r->version = 10;
    r->job_number = job->number;
    r->job_name = copyText(job->name());
    r->schedd_host = copyText(job->scheddHost);
    r->submit_host = copyText(job->submitHost);
    r->queue_date = job->queued;
    // A job without an owner's name carries no credential.
    if (!job->uname.empty()) {
        r->owner = copyText(job->uname);
        r->unix_group = copyText(job->group);
        if (DCE_is_inuse) r->dce_principal = copyText(job->dce_principal);
    }
    // Without cluster information the cluster fields stay null from the zeroed record.
    if (ClusterInfo* c = job->clusterInfo()) {
        r->scheduling_cluster = copyText(c->scheduling_cluster);
        r->submitting_cluster = copyText(c->submitting_cluster);
        r->sending_cluster = copyText(c->sending_cluster);
        r->requested_cluster = copyText(c->requested_cluster);
        r->schedd_history = copyText(c->schedd_history);
        r->outbound_schedds = VectorStringToChar4(c->outbound_schedds, " ", 2048);
        r->submitting_user = copyText(c->submitting_user);
    }
    r->queue_key = job->queue_key;
    r->step_count = job->steps().size();
    r->steps = newSlots<_gnq_step>(r->step_count);
    // One cursor serves both calls: the first call sets it and the later ones advance it, so slot
    // i holds the i-th step of the list.
    UiLink<JobStep>* cursor = nullptr;
    for (int i = 0; i < r->step_count; ++i) {
        JobStep* js = i == 0 ? job->steps().getFirstJobStep(cursor) : job->steps().getNextJobStep(cursor);
        Step* step = dynamic_cast<Step*>(js);
        // An entry that is not a Step leaves a null slot. The index keeps its place and step_count
        // still counts it, so anyone walking steps must test for null.
        r->steps[i] = step ? Create_GNQ_STEP(step, r) : nullptr;
        if (!r->steps[i] && Cmd_Debug)
            dprintfx(3, "Warning: Cannot process step number %d of Job %s\n", i, r->job_name);
        Update_GNQ_STEP(r->steps[i]);
    }
    return r;
}

// Builds a step's record and everything below it. step must not be null, while job_record may be.
// The order matters in two places: the step variables are copied before stepFlags reads the
// record, and the reference is taken before any pointer into the step is stored.
GNQ_STEP* Create_GNQ_STEP(Step* step, GNQ_JOB* job_record) {
    auto* r = newRecord<_gnq_step>();
    r->step = step;
    step->get_ref("GNQ_STEP* Create_GNQ_STEP(Step*, GNQ_JOB*)");
    Job* job = step->job();

    r->job_number = job_record ? job_record->job_number : 0;
    r->step_number = step->number;
    r->id_host = copyText(job ? job->id() : string());
    // Cuts the job id at its last dot, in the record's own copy: "c1.site.42" becomes "c1.site".
    // An id without a dot stays whole.
    if (char* dot = std::strrchr(r->id_host, '.')) *dot = '\0';
    r->step_name = copyText(step->step_name);
    r->job_type = step->job_type;
    r->job_mode = job ? job->mode : 0;
    r->dispatch_time = step->dispatch_time;
    r->completion_date = step->completion_date;
    r->completion_code = step->completion_code;
    r->state = step->state_code;
    r->user_priority = step->prio;
    r->sys_priority = step->sysprio;
    r->user_hold_time = step->hold_time;
    // While the step is still held, the running hold is added to the stored total. With 100
    // seconds stored, a hold begun at 1000 and a clock of 1060, the record shows 160. The sum is
    // made in 64 bits and then narrowed by i64toi32.
    if (step->flags & Step::USER_HOLD)
        r->user_hold_time = i64toi32(static_cast<int64_t>(step->hold_time) - step->user_hold_start + time(nullptr));
    r->class_sysprio = step->classSysprio;
    r->group_sysprio = step->groupSysprio;
    r->user_sysprio = step->userSysprio;
    r->q_sysprio = step->q_sysprio;
    r->prev_q_sysprio = step->prev_q_sysprio;

    // The step's machines carry their names only.
    r->mach_count = step->machine_list._list.count;
    r->machs = newSlots<_gnq_mach>(r->mach_count);
    GNQ_MACH_CURSOR cursor = nullptr;
    for (int i = 0; i < r->mach_count; ++i) {
        GnMachine* m = nullptr;
        // getFirstMachine places the cursor that next then advances, so slot 0 has to be filled by
        // it before the others are read.
        if (i == 0) {
            m = step->getFirstMachine(cursor);
        } else {
            auto* a = step->machine_list._list.next(cursor);
            m = a ? a->object : nullptr;
        }
        // Null step and node arguments make Create_GNQ_MACH skip the status, the CPU list and the
        // virtual address.
        r->machs[i] = Create_GNQ_MACH(m, nullptr, nullptr, cursor);
    }

    r->node_usage = step->node_usage;
    r->dependency = copyText(step->dependency);
    r->task_geometry = copyText(step->task_geometry);
    r->usage = Create_GNQ_USAGE(step);
    r->bulk_xfer = (step->flags & 0x1000u) ? 1 : 0;  // bulk transfer

    r->adapter_req_count = step->adapterReqCount();
    r->adapter_reqs = newSlots<_gnq_adapter_req>(r->adapter_req_count);
    // The cursor starts null and must live outside the loop; next moves it one entry per call,
    // which puts the requirements into the slots in list order.
    UiLink<AdapterReq>* ac = nullptr;
    for (int i = 0; i < r->adapter_req_count; ++i)
        r->adapter_reqs[i] = Create_GNQ_ADAPTER_REQ(step->adapterReqs().next(ac));

    r->ckpt_start_time = step->ckpt_start_time;
    r->good_ckpt_time = step->good_ckpt_time;
    r->ckpt_elapse_time = step->ckpt_elapse_time;
    r->fail_ckpt_time = step->fail_ckpt_time;
    r->ckpt_accum_time = step->ckpt_accum_time;
    // Null tells a reader that there is no reservation, where copyText would have stored an empty
    // text.
    r->reservation_id = copyTextOrNull(step->reservation_id);
    r->requested_res_id = copyTextOrNull(step->requested_reservation_id);
    r->preemptable = step->preemptable;
    r->preempt_wait_count = step->preempt_wait_steps.size();
    r->rset = rsetText(*step);
    r->mcm_affinity = mcmAffinityText(step->rset_req.mcmReq());
    r->task_affinity = copyText(step->pcore_req.to_string());
    r->cpus_per_core = step->pcore_req.cpusPerCore;
    r->parallel_threads = step->pcore_req.parallelThreads;

    StepVars* vars = step->stepVars();
    // A step without step variables still gets a record. Its class, files and limits stay null,
    // and since restart stays 0, stepFlags marks it as not restartable.
    if (vars) copyStepVars(*r, *step, *vars);

    r->user_space_windows = 0;
    r->switch_rec = Create_GNQ_SWITCH(step);

    r->node_count = step->nodeCount();
    r->nodes = newSlots<_gnq_node>(r->node_count);
    UiLink<Node>* nc = nullptr;
    // Each node record is handed r as its parent, and the step itself so that its machines can
    // look up their status.
    for (int i = 0; i < r->node_count; ++i) r->nodes[i] = Create_GNQ_NODE(step->nodes().next(nc), r, step);

    // Has to follow copyStepVars and the assignments of job_type, job_mode and node_usage, whose
    // values it turns into bits.
    r->flags = stepFlags(*r, *step, vars);
    r->job = job_record;
    r->preempt_reason = step->preempt_reason;
    r->fanout = step->fanout;
    // Only the value 1 counts as recurring; any other value shows "False".
    r->recurring = copyText(step->reservation_recurring == 1 ? "True" : "False");
    r->stripe_min_networks = copyText((step->flags & Step::STRIPE_MIN_NETWORKS) ? "True" : "False");
    r->reservation_soft = (step->reservation_flags & 0x8) ? copyText("(soft)") : nullptr;
    // DisplayStepPmpt later splits this text into events.
    r->preempt_log = step->preempt_log;
    return r;
}

void Update_GNQ_STEP(GNQ_STEP* step) {
    if (step) step->user_space_windows = 0;
}

// ----- message lists

Vector<char*>** CreateVecVecCharPtrs(int n) {
    // Builds n empty lists, or null when n is below 1. The array comes from malloc and the lists
    // from new, so FreeVecVecCharPtr uses free for the one and delete for the others.
    if (n < 1) return nullptr;
    auto** array = static_cast<Vector<char*>**>(std::malloc(sizeof(Vector<char*>*) * static_cast<size_t>(n)));
    if (!array) OutOfMemory();
    for (int i = 0; i < n; ++i) {
        array[i] = new (std::nothrow) Vector<char*>(0, 5);
        if (!array[i]) OutOfMemory();
    }
    return array;
}

// n must be the count given to CreateVecVecCharPtrs. The texts in the lists are released with
// free, so whoever adds one has to add a malloc'd copy and give up ownership of it.
void FreeVecVecCharPtr(Vector<char*>** array, int n) {
    if (!array || n < 1) return;
    for (int i = 0; i < n; ++i) {
        Vector<char*>* v = array[i];
        if (!v) continue;
        for (int k = 0; k < v->size(); ++k) std::free((*v)[k]);
        delete v;
    }
    std::free(array);
}

// Empties a step record without deleting it; freeSlots or another holder does that next. Pointers
// are nulled along the way, so a second call finds nothing left to release.
void Free_GNQ_STEP(GNQ_STEP* r) {
    if (!r) return;
    for (Vector<char*>*** list : {&r->msg_all, &r->msg_zero, &r->msg_summary, &r->msg_basic, &r->msg_nb_extra,
                                  &r->msg_blocks, &r->msg_some, &r->msg_none}) {
        // The eight lists share the length msg_fabrics, which must not change between their
        // creation and this call. A list that was never made is null and is skipped.
        FreeVecVecCharPtr(*list, r->msg_fabrics);
        *list = nullptr;
    }
    freeTexts({&r->id_host, &r->step_name, &r->dependency, &r->dstg_dependency, &r->task_geometry, &r->account,
               &r->blocking, &r->class_name, &r->comment, &r->env, &r->error_file, &r->iwd, &r->shell, &r->group_name});
    freeTexts({&r->input_file, &r->output_file, &r->notify_user, &r->ckpt_dir, &r->ckpt_file, &r->ckpt_exec_dir,
               &r->reservation_id, &r->requested_res_id, &r->rset, &r->mcm_affinity, &r->task_affinity, &r->vip});
    freeTexts({&r->recurring, &r->stripe_min_networks, &r->reservation_soft, &r->cluster_option});
    // The release functions read the children's own counts and pointers, so they run before
    // freeSlots deletes the child records.
    freeSlots(r->machs, r->mach_count, Free_GNQ_MACH);
    freeSlots(r->adapter_reqs, r->adapter_req_count, Free_GNQ_ADAPTER_REQ);
    freeSlots(r->nodes, r->node_count, Free_GNQ_NODE);
    if (r->usage) {
        Free_GNQ_USAGE(r->usage);
        delete r->usage;
        r->usage = nullptr;
    }
    // The limits record holds plain numbers, so it needs no release function of its own.
    delete r->limits;
    r->limits = nullptr;
    Free_GNQ_SWITCH(r->switch_rec);
    delete r->switch_rec;
    r->switch_rec = nullptr;
    r->preempt_reason = string();
    r->preempt_log = string();
    // The reference goes last, after the node and adapter records that point at objects reached
    // through the step. The null test covers a record that was already emptied.
    if (r->step) r->step->rel_ref("void Free_GNQ_STEP(GNQ_STEP*)");
    r->step = nullptr;
}

void Free_GNQ_JOB(GNQ_JOB* r) {
    if (!r) return;
    freeTexts({&r->job_name, &r->schedd_host, &r->submit_host, &r->owner, &r->unix_group, &r->dce_principal,
               &r->scheduling_cluster, &r->submitting_cluster, &r->sending_cluster, &r->requested_cluster,
               &r->schedd_history, &r->outbound_schedds, &r->submitting_user});
    // The steps are released first, while the job is still referenced, because each step record
    // gives back its own reference on a step of that job.
    freeSlots(r->steps, r->step_count, Free_GNQ_STEP);
    if (r->job) r->job->rel_ref("void Free_GNQ_JOB(GNQ_JOB*)");
    r->job = nullptr;
}

// ----- nodes, tasks, instances, machines and CPUs

GNQ_NODE* Create_GNQ_NODE(Node* node, GNQ_STEP* step_record, Step* step) {
    // A null node gives a null record, which the step keeps as an empty slot.
    if (!node) return nullptr;
    auto* r = newRecord<_gnq_node>();
    r->name = copyText(node->name);
    r->min_instances = node->min_instances;
    r->max_instances = node->max_instances;
    r->requirements = copyText(node->requirements);
    r->preferences = copyText(node->preferences);
    r->node = node;
    r->mach_count = node->machineCount();
    r->machs = newSlots<_gnq_mach>(r->mach_count);
    Node::machine_cursor_t mc = nullptr;
    for (int i = 0; i < r->mach_count; ++i) {
        auto* a = node->machines()._list.next(mc);
        // Passing both step and node makes these machine records the full ones, with a status and
        // the CPUs used for this node. The records in the step's own machine list carry neither.
        r->machs[i] = Create_GNQ_MACH(a ? a->object : nullptr, step, node, nullptr);
    }
    r->task_count = node->taskCount();
    r->tasks = newSlots<_gnq_task>(r->task_count);
    UiLink<Task>* tc = nullptr;
    for (int i = 0; i < r->task_count; ++i) r->tasks[i] = Create_GNQ_TASK(node->tasks().next(tc), r);
    r->step = step_record;
    return r;
}

GNQ_TASK* Create_GNQ_TASK(Task* task, GNQ_NODE* node_record) {
    if (!task) return nullptr;
    auto* r = newRecord<_gnq_task>();
    r->name = copyText(task->name);
    r->task_type = task->type;
    r->executable = copyText(task->taskVars().executable);
    r->exec_args = copyText(task->taskVars().arguments);
    r->inst_count = task->instanceListCount();
    r->insts = newSlots<_gnq_task_inst>(r->inst_count);
    UiLink<TaskInstance>* ic = nullptr;
    // r is passed down as the parent link. It is a bare pointer, so an instance record must not
    // outlive its task record.
    for (int i = 0; i < r->inst_count; ++i) r->insts[i] = Create_GNQ_TASK_INST(task->instances().next(ic), r);
    r->node = node_record;
    r->task = task;
    return r;
}

GNQ_TASK_INST* Create_GNQ_TASK_INST(TaskInstance* instance, GNQ_TASK* task_record) {
    if (!instance) return nullptr;
    auto* r = newRecord<_gnq_task_inst>();
    r->task_id = instance->number;
    r->state_name = copyText(instance->stateName());
    // The instance gets a machine record of its own, with just a name, which Free_GNQ_TASK_INST
    // releases apart from the records of the node.
    r->mach = instance->machine ? Create_GNQ_MACH(instance->machine, nullptr, nullptr, nullptr) : nullptr;
    // Two slots for one CPU record: the second stays null as an end mark, like the extra slot made
    // by newSlots.
    r->cpus = new (std::nothrow) _gnq_task_cpu* [2] {};
    if (!r->cpus) OutOfMemory();
    r->cpus[0] = Create_GNQ_TASK_CPU(&instance->cpuUsage());
    r->cpu_count = 1;
    r->task = task_record;
    return r;
}

// The step argument switches on the status, and the node argument switches on the CPU list; the
// virtual address needs both. The cursor argument is not read, as the lookups below use their own.
GNQ_MACH* Create_GNQ_MACH(GnMachine* machine, Step* step, Node* node, GNQ_MACH_CURSOR) {
    if (!machine) return nullptr;
    auto* r = newRecord<_gnq_mach>();
    r->name = copyText(machine->name());
    if (step) {
        GNQ_MACH_CURSOR at = nullptr;
        // The step's machine list is searched for this machine. One that is not in the list, or
        // has no status attached, is shown as "IDLE".
        Status* status = step->machine_list.find(*machine, at) ? at->elem->attribute : nullptr;
        r->status = copyText(status ? status->stateName() : "IDLE");
    }
    if (node) {
        Node::machine_cursor_t at = nullptr;
        // Without a usage entry for this machine the CPU list stays null and its count 0.
        NodeMachineUsage* usage = node->machines().find(*machine, at) ? at->elem->attribute : nullptr;
        if (usage) {
            const CpuUsageList& cpus = usage->cpuUsages();
            const int n = static_cast<int>(cpus.size());
            r->cpus = newSlots<_gnq_task_cpu>(n);
            for (int k = 0; k < n; ++k) r->cpus[k] = Create_GNQ_TASK_CPU(cpus[k]);
            // The count follows the array, so freeCpus later visits exactly the slots filled here.
            if (n > 0) r->cpu_count = n;
            r->vip = nullptr;
            StepVars* v = step ? step->stepVars() : nullptr;
            // The address is copied only for a step with HALVEX set; otherwise it stays null.
            if (v && v->isSet(StepVars::HALVEX)) r->vip = copyText(usage->virtual_ip);
        }
    }
    return r;
}

GNQ_TASK_CPU* Create_GNQ_TASK_CPU(CpuUsage* usage) {
    if (!usage) return nullptr;
    auto* r = newRecord<_gnq_task_cpu>();
    // The text comes from the usage object's own conversion to string and is copied, so the record
    // does not depend on the object afterwards.
    r->cpu_text = copyText(string(*usage));
    return r;
}

void Free_GNQ_NODE(GNQ_NODE* r) {
    if (!r) return;
    // The step analysis's candidate machines of the node type.
    delete static_cast<BitVector*>(r->candidates);
    r->candidates = nullptr;
    for (Vector<char*>*** list : {&r->msg_node, &r->assigned}) {
        // These two lists use the node record's own msg_fabrics, not the count kept in the step
        // record.
        FreeVecVecCharPtr(*list, r->msg_fabrics);
        *list = nullptr;
    }
    freeTexts({&r->name, &r->requirements, &r->preferences});
    freeSlots(r->machs, r->mach_count, Free_GNQ_MACH);
    // Releasing the tasks releases their instances too, and with those the instances' machine and
    // CPU records.
    freeSlots(r->tasks, r->task_count, Free_GNQ_TASK);
}

void Free_GNQ_TASK(GNQ_TASK* r) {
    if (!r) return;
    freeTexts({&r->name, &r->executable, &r->exec_args});
    freeSlots(r->insts, r->inst_count, Free_GNQ_TASK_INST);
}

void Free_GNQ_TASK_INST(GNQ_TASK_INST* r) {
    if (!r) return;
    freeText(r->state_name);
    // The machine is a single owned record and not a slot array, so it is released, deleted and
    // nulled by hand in the same order that freeSlots uses.
    if (r->mach) {
        Free_GNQ_MACH(r->mach);
        delete r->mach;
        r->mach = nullptr;
    }
    freeCpus(r->cpus, r->cpu_count);
}

void Free_GNQ_MACH(GNQ_MACH* r) {
    if (!r) return;
    freeTexts({&r->name, &r->vip, &r->status});
    freeCpus(r->cpus, r->cpu_count);
}

void Free_GNQ_TASK_CPU(GNQ_TASK_CPU* r) {
    if (r) freeText(r->cpu_text);
}

// The largest number of tasks the step can have: the tasks per node times the node's largest
// instance count, summed over its nodes. -1 marks a null step, while a step without nodes gives 0.
int ComputeMaxTasks(Step* step) {
    if (!step) return -1;
    int total = 0;
    UiLink<Node>* nc = nullptr;
    while (Node* n = step->nodes().next(nc)) {
        int per_instance = 0;
        UiLink<Task>* tc = nullptr;
        // Parallel masters are left out. A node with one master and a task of 4 instances per
        // node, at up to 3 node instances, adds 4 * 3 = 12.
        while (Task* t = n->tasks().next(tc))
            if (t->type != Task::PARALLEL_MASTER) per_instance += t->instances_per_node;
        total += per_instance * n->maxInstances();
    }
    return total;
}

// ----- limits, usage, adapter requirements and switch

GNQ_LIMITS* Create_GNQ_LIMITS(StepVars* v) {
    // A limit that is not set leaves its pair at 0 from the zeroed record, so 0 can stand for
    // either an absent limit or a limit of zero.
    if (!v) return nullptr;
    auto* r = newRecord<_gnq_limits>();
    copyLimit(*v, GnLimit::LIMIT_CPU, r->cpu_hard, r->cpu_soft);
    copyLimit(*v, GnLimit::LIMIT_DATA, r->data_hard, r->data_soft);
    copyLimit(*v, GnLimit::LIMIT_CORE, r->core_hard, r->core_soft);
    copyLimit(*v, GnLimit::LIMIT_FILE_SIZE, r->file_hard, r->file_soft);
    copyLimit(*v, GnLimit::LIMIT_RSS, r->rss_hard, r->rss_soft);
    copyLimit(*v, GnLimit::LIMIT_STACK, r->stack_hard, r->stack_soft);
    copyLimit(*v, GnLimit::LIMIT_JOB_CPU, r->step_cpu_hard, r->step_cpu_soft);
    copyLimit(*v, GnLimit::LIMIT_WALL_CLOCK, r->wall_hard, r->wall_soft);
    // The checkpoint pair holds the low 32 bits of the 64-bit limits.
    if (GnLimit* l = v->limitOf(GnLimit::LIMIT_CKPT_TIME)) {
        // A hard limit of 4294967301 (2^32 + 5) is stored as 5. The narrowing comes before the
        // adjustment, so AdjustSoftLimit32 works on the values that will be shown.
        int h = static_cast<int>(static_cast<uint32_t>(l->hard()));
        int s = static_cast<int>(static_cast<uint32_t>(l->soft()));
        AdjustSoftLimit32(&h, &s);
        r->ckpt_hard = h;
        r->ckpt_soft = s;
    }
    copyLimit(*v, GnLimit::LIMIT_AS, r->as_hard, r->as_soft);
    copyLimit(*v, GnLimit::LIMIT_NPROC, r->nproc_hard, r->nproc_soft);
    copyLimit(*v, GnLimit::LIMIT_MEMLOCK, r->memlock_hard, r->memlock_soft);
    copyLimit(*v, GnLimit::LIMIT_LOCKS, r->locks_hard, r->locks_soft);
    copyLimit(*v, GnLimit::LIMIT_NOFILE, r->nofile_hard, r->nofile_soft);
    return r;
}

GNQ_USAGE* Create_GNQ_USAGE(Step* step) {
    // A step with no machines has no usage record, so readers must test for null.
    if (!step || step->machine_list._list.count == 0) return nullptr;
    GNQ_MACH_CURSOR cursor = nullptr;
    GnMachine* m = step->getFirstMachine(cursor);
    if (!m) return nullptr;
    auto* r = newRecord<_gnq_usage>();
    // Only the first machine gives the name and speed, however many the step has; the two usage
    // blocks come from the step as a whole.
    r->mach_name = copyText(m->name());
    r->speed = m->get_machine_speed();
    r->starter_rusage = step->starter_rusage;
    r->step_rusage = step->step_rusage;
    return r;
}

GNQ_ADAPTER_REQ* Create_GNQ_ADAPTER_REQ(AdapterReq* req) {
    if (!req) return nullptr;
    auto* r = newRecord<_gnq_adapter_req>();
    r->adapter = copyText(req->name);
    r->protocol = copyText(req->protocol);
    r->subsystem = req->mode;
    r->sharing = req->usage;
    r->comm_level = req->level;
    r->instances = req->instances;
    // One more block is counted when extraBlock is exactly 1: 4 blocks then become 5.
    r->qseg_blocks = req->blocks + (req->extraBlock == 1 ? 1 : 0);
    r->adapter_req = req;
    return r;
}

// No switch record is made, so switch_rec is null in every step built here and the release below
// has nothing to do.
GNQ_SWITCH* Create_GNQ_SWITCH(Step*) { return nullptr; }

void Free_GNQ_USAGE(GNQ_USAGE* r) {
    if (r) freeText(r->mach_name);
}

void Free_GNQ_ADAPTER_REQ(GNQ_ADAPTER_REQ* r) {
    if (!r) return;
    freeText(r->adapter);
    freeText(r->protocol);
}

void Free_GNQ_SWITCH(GNQ_SWITCH*) {}
