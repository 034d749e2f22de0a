// cmMachine: the state of the machine's two daemons. The execution daemon's heartbeat turns
// into the "available" flag, the load average is modelled for the steps just started so that
// MACHPRIO sees them before the next report, and a job-queue daemon that comes up or is reset
// is asked to send its jobs (and, when it is new enough, its reservations) again. The job-queue
// daemon's status reports and outages change the steps it owns; the machine's availability and
// MACHPRIO decide its membership of and place in the server path.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "cm/model/PreemptCoordinator.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmCpuManager.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMcmManager.h"
#include "cm/model/cmPCoreManager.h"
#include "cm/model/cmStep.h"
#include "config/Expr.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/CpuUsage.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/StepVars.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "log/gnexcept.h"
#include "model/Element.h"
#include "model/FieldValue.h"
#include "stream/GnStream.h"
#include "thread/SemaphoreConfig.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"

namespace {

// The command of a job-queue daemon's own reset or status report, and of a reset relayed from
// another cluster.
constexpr int SCHEDD_RESET = 22;
constexpr int SCHEDD_RESET_RELAYED = 180;

// The MACHPRIO of a machine whose expression cannot be evaluated: after every other machine.
constexpr float kNoMachprio = -1.0e9f;

// The cluster's MACHPRIO on the machine into value; false when it cannot be evaluated. A value
// that is not a number counts as one that cannot be evaluated: it would make the priorities
// of the machine unequal to themselves, and the server path's order partial.
bool evaluate_machprio(cmMachine* m, float& value) {
    const Expr* prio = GnConfig::this_cluster ? GnConfig::this_cluster->machprio : nullptr;
    float v = 0.0f;
    if (!prio || evaluate_float(prio, &v, m, nullptr, nullptr) < 0 || std::isnan(v)) return false;
    value = v;
    return true;
}

bool printer_has(uint64_t mask) {
    PrinterHandle p = Printer::defPrinter();
    return p && (p->flags() & mask);
}

// The user and group queues under the queue-limits category, headed by `heading`.
void show_usergroup_queues(const char* heading) {
    if (!printer_has(D_LIMITS)) return;
    dprintfx(D_LIMITS, "\n");
    dprintfx(D_LIMITS, "%s", heading);
    cmShared::thecm->show_queues_usergroup();
    dprintfx(D_LIMITS, "\n");
}

bool scale_across_step(const cmStep* s) {
    StepVars* v = s->stepVars();
    return v && v->isSet(StepVars::SCALE_ACROSS);
}

// The states in which a step keeps its queue place when its job-queue daemon goes down.
bool keeps_place(int32_t state) {
    return state == Step::PENDING || state == Step::STARTING || state == Step::RUNNING ||
           state == Step::VACATE_PENDING;
}

const char* const kScheddInfoLock = "ScheddInfoCommand::do_command";
const char* const kUpdateThread = "cmMachine::update_serverpath thread";

// The server path's pending changes and the one thread that applies them. A dispatch cycle
// holds "serverpath" for its whole walk, so a change found meanwhile waits; the thread then
// applies every change that waits, in the order they came, under one hold of the lock. A
// thousand machines that report at once so cost one waiting thread, not a thousand, each with
// its stack and its buffers.
class ServerPathUpdates {
public:
    static ServerPathUpdates& get() {
        // Never deleted: its thread waits on it for as long as the process runs.
        static ServerPathUpdates* u = new ServerPathUpdates;
        return *u;
    }

    // Queues the machine's change, starting the thread on the first one; 0, or a negative
    // error number when the thread cannot be started.
    int hand_over(cmMachine* m) {
        std::lock_guard<std::mutex> g(m_);
        if (!started_) {
            std::thread th = Thread::start_library_thread("serverpath", &ServerPathUpdates::body, this);
            if (!th.joinable()) return -EAGAIN;
            th.detach();
            started_ = true;
        }
        pending_.push_back(m);
        cv_.notify_one();
        return 0;
    }

private:
    static void body(void* self) { static_cast<ServerPathUpdates*>(self)->loop(); }

    void loop() {
        std::vector<cmMachine*> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> g(m_);
                cv_.wait(g, [this] { return !pending_.empty(); });
                batch.swap(pending_);
            }
            // As any thread that works on the central manager's objects: under the configuration
            // lock and the control, given back between rounds so that a reconfiguration is not
            // held up by a thread that waits for work. A machine whose last reference was the
            // change's goes under them too.
            SemaphoreConfig* cfg = Thread::config_lock;
            if (cfg) cfg->pr();
            Thread::gainControl();
            cmMachine::do_update_serverpath(batch);
            for (cmMachine* m : batch) m->rel_ref(kUpdateThread);
            Thread::loseControl();
            if (cfg) cfg->v();
            batch.clear();
        }
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<cmMachine*> pending_;
    bool started_ = false;
};

}  // namespace

cmMachine::StateChangeType_t cmMachine::evalMachineStatus() {
    static const char* const fn = "StateChangeType_t cmMachine::evalMachineStatus()";
    StateChangeType_t result = STATE_NO_CHANGE;
    int hb = machineHeartbeatStatusValue();
    switch (hb) {
    case 1:
        if (!(cm_flags & STARTD_AVAILABLE)) {
            dprintfx(0x2020000, "HB: %s: %s startd machine status is set from \"%s\" to \"Idle\"\n", fn,
                     name().c_str(), startd_state().c_str());
            cm_flags |= STARTD_AVAILABLE;
            result = STATE_STARTD_CHANGED;
        }
        break;
    case 2:
        if (cm_flags & STARTD_AVAILABLE) {
            dprintfx(0x2020000, "HB: %s: %s startd machine status is set from \"%s\" to \"Down\"\n", fn,
                     name().c_str(), startd_state().c_str());
            cm_flags &= ~static_cast<uint32_t>(STARTD_AVAILABLE);
            result = STATE_STARTD_CHANGED;
        }
        break;
    case 0:
        dprintfx(0x2020000, "HB: %s: machineHeartbeatStatusValue was HB_UNKNOWN\n", fn);
        break;
    default:
        dprintfx(D_ALWAYS, "HB: %s: machineHeartbeatStatusValue was UNDEFINED(%d)\n", fn, hb);
        break;
    }
    if (adapterStateChanged() == 1) {
        dprintfx(D_ALWAYS, "%s: Adapter state changed. Reset of machine %s needed.\n", fn, name().c_str());
        adapterStateChanged(0);
        return STATE_RESET_NEEDED;
    }
    return result;
}

int cmMachine::check_server_avail() {
    if (max_starters < 1 || (cm_flags & INITIATOR_HOLD)) return 0;
    // A machine without a START expression starts steps.
    int result = 1;
    int rc = 0;
    if (!start_expr_text.empty()) {
        string statement("START = ");
        statement += start_expr_text;
        string error;
        Expr* start = ::scan(statement.c_str(), error);
        rc = start ? evaluate_bool(start, &result, this, nullptr, nullptr) : -1;
        free_expr(start);
    }
    if (rc >= 0) {
        dprintfx(D_MACHREF, "%s: %s START expression evaluates to %s\n", "bool_t cmMachine::check_server_avail()",
                 name().c_str(), result ? "TRUE" : "FALSE");
        return result;
    }
    dprintfx(D_ALWAYS, "Machine %s - start expression cannot be evaluated\n", name().c_str());
    return 0;
}

void cmMachine::adjust_loadavg(int n) {
    float cur = static_cast<float>(get_load_average());
    double inc = cmShared::thecm ? cmShared::thecm->loadavg_increment : 0.0;
    // Steps started since the last report add to the modelled value, not to the report.
    if (loadavg_adjustments > 0) loadavg = static_cast<float>(n * inc + loadavg);
    else loadavg = static_cast<float>(n * inc + cur);
    loadavg_adjustments++;

    // MACHPRIO reads the load average from the record: it sees the modelled value.
    set_load_average(loadavg);
    float value = 0.0f;
    if (!evaluate_machprio(this, value)) {
        dprintfx(D_ALWAYS, "Cannot evaluate \"MACHPRIO\" for machine %s\n", name().c_str());
        machprio = kNoMachprio;
    } else {
        machprio = value;
        dprintfx(D_ALWAYS, "MACHPRIO for machine %s is %f\n", name().c_str(), static_cast<double>(machprio));
    }
    current_machprio = machprio;
    set_load_average(cur);
}

void cmMachine::schedd_up() {
    static const char* const fn = "void cmMachine::schedd_up()";
    writeLockMachine(fn);
    cm_flags |= SCHEDD_HEARD_FROM;
    if (cm_flags & SCHEDD_CONNECTED) {
        releaseMachine(fn);
        return;
    }
    if (schedd_state() != SCHEDD_AVAIL) {
        set_connected(1);
        releaseMachine(fn);
        return;
    }
    // "Update Queues" comes before a machine's lock: give the machine up while waiting for it,
    // then look again.
    releaseMachine(fn);
    lockUpdateQueues("schedd_up");
    writeLockMachine(fn);
    if (!(cm_flags & SCHEDD_CONNECTED)) {
        set_connected(1);
        if (schedd_state() == SCHEDD_AVAIL) schedd_reset(SCHEDD_RESET);
    }
    releaseUpdateQueues("schedd_up");
    releaseMachine(fn);
}

void cmMachine::queueToSchedd(OutboundTransAction* t) {
    MachineQueue* q = schedd_order_queue_.load();
    (q ? q : scheddQueue())->enqueue(t, this);
}

void cmMachine::schedd_reset(int command) {
    if (!(cm_flags & SCHEDD_UP)) dprintfx(D_ALWAYS, "Schedd on machine %s is up\n", name().c_str());
    cm_flags |= SCHEDD_UP;
    schedd_state(SCHEDD_AVAIL);
    last_status_time(static_cast<int>(time(nullptr)));

    // A daemon newer than 132 is asked for its reservations before its jobs.
    OutboundTransAction* enable = nullptr;
    if (command == SCHEDD_RESET && getLastKnownVersion() > 132) {
        queueToSchedd(cmShared::thecm->newSendAllReservations(this));
        enable = cmShared::thecm->newEnableNegotiatorQueue(118, this);
    }

    if (cm_flags & SEND_ALL_ACTIVE) {
        dprintfx(D_ALWAYS, "New Send All Command not queued for machine %s because one is already active.\n",
                 name().c_str());
        if (enable) queueToSchedd(enable);
    } else {
        cm_flags |= SEND_ALL_ACTIVE;
        // Steps that the daemon does not report again keep the mark and are removed when the
        // verification ends.
        schedd_steppath.scan(&cmMachine::set_verify_on, nullptr, nullptr);
        bool relayed = command == SCHEDD_RESET_RELAYED;
        queueToSchedd(cmShared::thecm->newSendAllJobs(relayed ? 181 : 25, this));
        if (!enable) enable = cmShared::thecm->newEnableNegotiatorQueue(relayed ? 182 : 118, this);
        queueToSchedd(enable);
    }

    if (getLastKnownVersion() <= 89) {
        dprintfx(D_ALWAYS, "SendAllReservations will not be sent to backlevel Schedd on %s.\n", name().c_str());
        return;
    }
    if (command == SCHEDD_RESET && getLastKnownVersion() <= 132)
        queueToSchedd(cmShared::thecm->newSendAllReservations(this));
}

bool cmMachine::sendAllActive() {
    contextSemaphore().pr();
    const bool active = (cm_flags & SEND_ALL_ACTIVE) != 0;
    contextSemaphore().v();
    return active;
}

int cmMachine::check_schedd() {
    static const char* const fn = "int cmMachine::check_schedd()";
    writeLockMachine(fn);
    int up = (cm_flags & SCHEDD_UP) != 0;
    if (!up) {
        cm_flags &= ~static_cast<uint32_t>(SEND_ALL_ACTIVE);
        schedd_steppath.scan(&cmMachine::set_verify_off, nullptr, nullptr);
    }
    releaseMachine(fn);
    return up;
}

// ---------------------------------------------------------------------------------------------
// The job-queue daemon's status reports and the machine's outages

int cmMachine::scheddInfo(GnStream& stream) {
    static const char* const fn = "int cmMachine::scheddInfo(GnStream&)";
    dprintfx(D_FULLDEBUG, "SCHEDD update for \"%s\"\n", name().c_str());
    writeLockMachine(fn);
    stream.decode();
    int rc;
    bool is_fenced = fenced() != 0;
    if (is_fenced) {
        // The record is read so that the stream stays in step, and thrown away.
        GnMachine* discard = new GnMachine;
        discard->get_ref(fn);
        Element* into = discard;
        rc = Element::route_decode(stream, into);
        discard->rel_ref(fn);
    } else {
        rc = decodeReport(stream, name().c_str());
    }
    if (!rc) {
        dprintfx(D_ALWAYS, "Cannot receive machine from schedd\n");
        contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for gnmachine for machine %s in %s \n\n", name().c_str(),
                 kScheddInfoLock);
        return 0;
    }
    if (is_fenced) {
        dprintfx(D_ALWAYS, "SCHEDD update for \"%s\" discarded. Schedd has been fenced.\n", name().c_str());
        contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for gnmachine for machine %s in %s\n\n", name().c_str(), kScheddInfoLock);
        return rc;
    }

    last_status_time(static_cast<int>(time(nullptr)));
    set_connected(1);
    bool up = (cm_flags & SCHEDD_UP) != 0;
    if ((schedd_state() == SCHEDD_AVAIL) != up) {
        // "Update Queues" comes before the machine's lock.
        contextSemaphore().v();
        dprintfx(D_LOCK, " LOCK: Released lock for gnmachine for machine %s in %s\n\n", name().c_str(), kScheddInfoLock);
        lockUpdateQueues(kScheddInfoLock);
        dprintfx(D_LOCK, " LOCK: Requested lock for gnmachine for machine %s in %s\n", name().c_str(), kScheddInfoLock);
        contextSemaphore().p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for gnmachine for machine %s in %s\n", name().c_str(), kScheddInfoLock);
        // Another thread may have acted while the lock was given up: look again.
        up = (cm_flags & SCHEDD_UP) != 0;
        if (schedd_state() != SCHEDD_AVAIL && up) schedd_down();
        else if (schedd_state() == SCHEDD_AVAIL && !up) schedd_reset(SCHEDD_RESET);
        releaseUpdateQueues(kScheddInfoLock);
    }
    releaseMachine(fn);
    return rc;
}

namespace {

// Whether the step waits on the machine's first report to be charged there.
bool waitsForRecovery(cmMachine* m, Step* step) {
    UiList<Step>::cursor_t c = nullptr;
    for (Step* s = m->unaccounted_recovery_steps_list.next(c); s; s = m->unaccounted_recovery_steps_list.next(c))
        if (s == step) return true;
    return false;
}

// The managers a report brings replace the machine's (the core manager reads the report's cores
// into its own), with the CPUs, cores and modules in use as the daemon tells them; the steps
// that the machine counts as running (assigned to it, charged here and not given back at their
// preemption) are charged on each new or newly read manager again, in the order of a charge:
// CPUs, modules, cores. A manager the report did not bring keeps its counts.
void rechargeRunningSteps(cmMachine* m, bool cpus, bool mcms, bool cores) {
    if (!cpus && !mcms && !cores) return;
    auto* cpu = cpus ? dynamic_cast<cmCpuManager*>(m->cpuManager()) : nullptr;
    auto* mcm = mcms ? dynamic_cast<cmMcmManager*>(m->mcmManager()) : nullptr;
    auto* pcore = cores ? dynamic_cast<cmPCoreManager*>(m->pcoreManager()) : nullptr;
    BTreePath<cmStep, cmStep> path(&m->assignedSteps());
    for (auto* step = static_cast<cmStep*>(path.locate_first(path.list)); step;
         step = static_cast<cmStep*>(path.locate_next(path.list))) {
        if (waitsForRecovery(m, step) || step->releasedAtPreemption()) continue;
        UiList<Node>::cursor_t nc = nullptr;
        for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc)) {
            Node::machine_cursor_t mc = nullptr;
            for (auto* a = node->machines()._list.next(mc); a; a = node->machines()._list.next(mc)) {
                if (a->object != m || !a->attribute) continue;
                for (CpuUsage* u : a->attribute->cpuUsages()) {
                    if (cpu) cpu->decreaseRealResources(u);
                    if (mcm) mcm->decreaseRealResources(u);
                    if (pcore) pcore->decreaseRealResources(u, step->pcore_req);
                }
            }
        }
    }
}

}  // namespace

int cmMachine::decodeReport(GnStream& stream, const char* sender) {
    report_check_ = true;
    report_sender_ = sender ? sender : "";
    // The managers before the decode, by address only: the decode deletes those it replaces. The
    // core manager reads a report's cores into those it has, which it counts.
    auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    const uintptr_t cpus_before = address(cpuManager());
    const uintptr_t mcms_before = address(mcmManager());
    const uintptr_t cores_before = address(pcoreManager());
    const uint64_t core_lists = pcoreManager() ? pcoreManager()->listsRead() : 0;
    Element* into = this;
    int rc = Element::route_decode(stream, into);
    report_check_ = false;
    report_sender_ = "";
    const bool cores_read = address(pcoreManager()) != cores_before ||
                            (pcoreManager() && pcoreManager()->listsRead() != core_lists);
    rechargeRunningSteps(this, address(cpuManager()) != cpus_before, address(mcmManager()) != mcms_before, cores_read);
    return rc;
}

namespace {
// The name entry that begins a machine record: its id was read, its string element follows.
bool decode_name_entry(GN_Specification id, GnStream& s, string& name) {
    if (id != GnMachine::SPEC_NAME) return false;
    Element* e = nullptr;
    if (!Element::route_decode(s, e) || !e) return false;
    bool ok = e->type() == GN_STRING && fieldValue(e, name);
    e->deallocate();
    return ok;
}
}  // namespace

bool cmMachine::peekReportName(GnStream& stream, string& name) {
    stream.decode();
    GN_Type type, sub;
    int id = 0;
    return route_element_header(stream, type, sub) && type == GN_CONTEXT && sub == GN_MACHINE && stream.route(id) &&
           decode_name_entry(id, stream, name);
}

bool cmMachine::reportNamesMe(const string& named, const char* sender) {
    if (nameCompare(named) == 0) return true;
    dprintfx(D_ALWAYS, "A machine record naming %s came for machine %s from %s; it is refused.\n", named.c_str(),
             name().c_str(), sender);
    return false;
}

int cmMachine::decode(GN_Specification id, GnStream& s) {
    if (report_check_) {
        report_check_ = false;
        string named;
        if (!decode_name_entry(id, s, named)) {
            dprintfx(D_ALWAYS,
                     "A machine record for %s from %s does not begin with its machine's name; it is refused.\n",
                     name().c_str(), report_sender_);
            return 0;
        }
        // The machine keeps its own name: the record's may differ in case or be an alias.
        return reportNamesMe(named, report_sender_) ? 1 : 0;
    }
    // The time of the machine's last status event and its running-step count are this process's
    // own: the count is raised at each start and lowered at each end, and the machine monitor
    // measures silence from the time. A peer's record carries the sender's copies (an execution
    // daemon's own count and no time; in a job a job-queue daemon sends again, the values of the
    // start order), which would charge a step twice or make a machine that reports look silent:
    // the field is read and dropped.
    if (id != SPEC_LAST_STATUS_TIME && id != SPEC_STEPS_RUNNING) return GnMachine::decode(id, s);
    // Read into a context that keeps nothing, so that neither field is written, not even with
    // its own value: setting the count again would rewrite its projected amounts over the range
    // a pass on the negotiator thread is changing.
    Context dropped;
    return dropped.decode(id, s);
}

void cmMachine::schedd_down() {
    static const char* const fn = "void cmMachine::schedd_down()";
    cmShared* c = cmShared::thecm;
    if (cm_flags & SCHEDD_UP) dprintfx(D_ALWAYS, "Schedd on machine %s is down\n", name().c_str());
    cm_flags &= ~static_cast<uint32_t>(SCHEDD_UP);
    schedd_state(SCHEDD_DOWN);
    releaseMachine(fn);

    show_usergroup_queues("User and group queues before remove from system queues\n");
    dprintfx(D_LOCK, " LOCK: Requested lock for schedd_steppath in cmMachine::schedd_down\n");
    schedd_steppath.lock.p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for schedd_steppath in cmMachine::schedd_down\n");

    // The walk gives the index lock up for each step it moves, since the queues change the
    // index. The step it would visit next is held by a reference meanwhile, so that the walk
    // can find its place again by it: at that step, or, when the step has left the index, at
    // the first step that sorts after it. The references are given back once the index lock is
    // released, so that no step is freed under it.
    std::vector<cmStep*> remembered;
    BTreeManager<cmStep, cmStep>::PathList own(0, 5);
    BTreePath<cmStep, cmStep>& path = schedd_steppath.path;
    cmStep* s = static_cast<cmStep*>(path.locate_first(own));
    while (s) {
        s->writeLock(fn, __LINE__);
        s->flags |= Step::SCHEDD_DOWN;
        if (!(s->cm_flags & cmStep::QUEUED) || keeps_place(s->state_code)) {
            s->unLock(fn, __LINE__);
            dprintfx(D_FULLDEBUG, "Schedd is down for step %s, but no need to requeue step.\n", s->id().c_str());
            s = static_cast<cmStep*>(path.locate_next(own));
            continue;
        }
        cmStep* next = static_cast<cmStep*>(path.locate_next(own));
        if (next) {
            next->get_ref(fn);
            remembered.push_back(next);
        }
        schedd_steppath.lock.v();
        dprintfx(D_LOCK, " LOCK: Released lock for schedd_steppath in cmMachine::schedd_down\n\n");

        if (scale_across_step(s)) {
            dprintfx(D_FULLDEBUG, "Release resources held for scale-across step %s\n", s->id().c_str());
            if (cmStep::backfillRuns()) {
                PreemptCoordinator* coordinator = c->coordinator();
                gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
                PreemptCoordinator::position_t at = coordinator->terminateSuccessEventHandler(s);
                coordinator->postTerminateSuccessEventHandler(s, at);
                gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
            }
            gn_lock_write(s->_scale_across_lock, fn, "_scale_across_lock");
            s->getScaleAcross()._arrival_states.clear();
            gn_lock_release(s->_scale_across_lock, fn, "_scale_across_lock");
        }
        dprintfx(D_FULLDEBUG, "Moving step %s because schedd is down.\n", s->id().c_str());
        c->dequeue_step(s);
        c->enqueue_step(s);
        s->unLock(fn, __LINE__);

        dprintfx(D_LOCK, " LOCK: Requested lock for schedd_steppath in cmMachine::schedd_down\n");
        schedd_steppath.lock.p();
        dprintfx(D_LOCK, " LOCK: Acquired lock for schedd_steppath in cmMachine::schedd_down\n");
        if (!next) break;
        s = static_cast<cmStep*>(path.locate_value(own, next));
        if (!s) s = static_cast<cmStep*>(path.locate_next(own));
    }
    schedd_steppath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for schedd_steppath in cmMachine::schedd_down\n\n");
    for (cmStep* r : remembered) r->rel_ref(fn);

    show_usergroup_queues("User and group queues after remove from system queues\n");
    writeLockMachine(fn);
}

void cmMachine::machine_down() {
    dprintfx(D_ALWAYS, "Schedd on %s no longer available.\n", name().c_str());
    set_connected(0);
    schedd_state(SCHEDD_DOWN);
    last_status_time(static_cast<int>(time(nullptr)));
    if (cm_flags & STARTD_AVAILABLE) {
        cm_flags &= ~static_cast<uint32_t>(STARTD_AVAILABLE);
        set_startd_state(string("Down"));
        dprintfx(D_ALWAYS, "Startd on machine %s is down\n", name().c_str());
        update_serverpath();
    }
    if (cm_flags & SCHEDD_UP) schedd_down();
}

void cmMachine::verify_steps() {
    static const char* const fn = "void cmMachine::verify_steps()";
    cmShared* c = cmShared::thecm;
    SimpleVector<cmStep*> steps(0, 5);
    schedd_steppath.scan(&cmMachine::add_verify_steps, &steps, nullptr);

    PreemptCoordinator* coordinator = nullptr;
    if (cmStep::backfillRuns()) {
        coordinator = c->coordinator();
        gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
    }
    // The jobs of the terminated steps, each once with a reference.
    std::vector<cmJob*> jobs;
    for (int i = 0; i < steps.size(); i++) {
        cmStep* s = steps[i];
        s->writeLock(fn, __LINE__);
        if (s->cm_flags & cmStep::VERIFY) {
            // Not reported again by its daemon: the step is gone there.
            c->dequeue_step(s);
            s->changeState(Step::TERMINATED);
            PreemptCoordinator::position_t at;
            if (coordinator) at = coordinator->terminateSuccessEventHandler(s);
            c->enqueue_step(s);
            if (coordinator) coordinator->postTerminateSuccessEventHandler(s, at);
            cmJob* j = s->cm_job;
            if (j && std::find(jobs.begin(), jobs.end(), j) == jobs.end()) {
                j->get_ref(fn);
                jobs.push_back(j);
            }
        }
        s->unLock(fn, __LINE__);
        s->rel_ref(nullptr);
    }
    if (coordinator) gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
    // A job that lost its last step has left "jobpath": it and its steps go.
    for (cmJob* j : jobs) {
        j->releaseSteps();
        j->rel_ref(fn);
    }

    writeLockMachine(fn);
    cm_flags &= ~static_cast<uint32_t>(SEND_ALL_ACTIVE);
    releaseMachine(fn);
}

// ---------------------------------------------------------------------------------------------
// The server path

int cmMachine::check_state_avail() {
    string state = startd_state();
    dprintfx(D_MACHREF, "Machine %s with state %s in check_state_avail\n", name().c_str(), state.c_str());
    return strcmpx(state.c_str(), "Idle") == 0 || strcmpx(state.c_str(), "Running") == 0 ||
           strcmpx(state.c_str(), "Busy") == 0;
}

void cmMachine::update_serverpath() {
    const char* mname = name().c_str();
    // No thread is under way for this machine: one may be started for a change found now.
    bool may_start = !(cm_flags & SERVERPATH_CHANGE) && current_machprio == machprio;

    bool eligible = false;
    if ((cm_flags & STARTD_AVAILABLE) && check_state_avail()) {
        // MACHPRIO sees the load the negotiator models, not the last report.
        double reported = get_load_average();
        set_load_average(loadavg);
        float value = 0.0f;
        if (evaluate_machprio(this, value)) {
            current_machprio = value;
            dprintfx(D_FULLDEBUG, "machine %s has new MACHPRIO %f\n", mname, static_cast<double>(current_machprio));
        } else {
            dprintfx(D_ALWAYS, "Cannot evaluate \"MACHPRIO\"for machine %s\n", mname);
            current_machprio = kNoMachprio;
        }
        set_load_average(static_cast<float>(reported));
        eligible = check_server_avail() != 0;
    }

    if (!(cm_flags & ON_SERVERPATH)) {
        dprintfx(D_ALWAYS, "machine %s previously not on server path \n", mname);
        machprio = current_machprio;
        if (!eligible) {
            cm_flags &= ~static_cast<uint32_t>(SERVERPATH_CHANGE);
            return;
        }
        cmShared::thecm->informScheduler(this);
        cm_flags |= SERVERPATH_CHANGE;
    } else {
        dprintfx(D_ALWAYS, "machine %s previously on server path \n", mname);
        if (eligible) {
            cm_flags &= ~static_cast<uint32_t>(SERVERPATH_CHANGE);
            if (current_machprio == machprio) return;
        } else {
            cm_flags |= SERVERPATH_CHANGE;
        }
    }

    // A change already handed over is applied with the newest values when its turn comes.
    if (!may_start) return;
    dprintfx(D_ALWAYS, "update server path thread with machine %s \n", mname);
    // The pending change holds a reference of its own, so that the machine outlives it even when
    // every other holder lets it go while the update waits for "serverpath".
    get_ref(kUpdateThread);
    int rc = ServerPathUpdates::get().hand_over(this);
    if (rc < 0) {
        rel_ref(kUpdateThread);
        GN_EXCEPT("Cannot start thread for start_update_serverpath. rc = %d", rc);
    }
}

void cmMachine::do_update_serverpath(const std::vector<cmMachine*>& machines) {
    BTreeManager<cmMachine, cmMachine>& serverpath = cmShared::thecm->serverpath;
    dprintfx(D_LOCK, " LOCK: Requested lock for serverpath in cmMachine::do_update_serverpath\n");
    // The backfill pass holds "serverpath" shared for the whole pass, and a synchronised local
    // cluster's pass gives the control up while it waits for the main cluster, then needs it back
    // to go on. An update holding the control while it waited for the lock would keep that pass
    // (and every thread behind the control, the one bringing the main cluster's word included)
    // from ever going on; so it is taken beside the control.
    gn_take_beside_control(serverpath.lock, true);
    dprintfx(D_LOCK, " LOCK: Acquired lock for serverpath in cmMachine::do_update_serverpath\n");
    for (cmMachine* m : machines) m->apply_serverpath_change();
    serverpath.lock.v();
    dprintfx(D_LOCK, " LOCK: Released lock for serverpath in cmMachine::do_update_serverpath\n\n");
}

void cmMachine::apply_serverpath_change() {
    static const char* const fn = "void cmMachine::do_update_serverpath()";
    cmShared* c = cmShared::thecm;
    BTreeManager<cmMachine, cmMachine>& serverpath = c->serverpath;
    writeLockMachine(fn);

    if ((cm_flags & SERVERPATH_CHANGE) || current_machprio != machprio) {
        const char* mname = name().c_str();
        bool was_in = serverpath.do_dequeue(this) == 1;
        if (was_in) {
            if (!(cm_flags & ON_SERVERPATH)) GN_EXCEPT("Machine %s on serverpath and ON_SERVERPATH=OFF.", mname);
            cm_flags &= ~static_cast<uint32_t>(ON_SERVERPATH);
            dprintfx(D_MACHREF, "Deleting machine %s from server list \n", mname);
            machprio = current_machprio;
        } else if (current_machprio != machprio) {
            GN_EXCEPT("Invalid state for machine %s, not on server list and %f != %f.", mname,
                      static_cast<double>(machprio), static_cast<double>(current_machprio));
        }

        bool entry = (cm_flags & SERVERPATH_CHANGE) != 0;
        // A move puts the machine back at its new place; an entry puts it in; a leave does not.
        if (was_in != entry) {
            if ((cm_flags & ON_SERVERPATH) || !serverpath.do_enqueue(this, nullptr))
                GN_EXCEPT("Machine %s already in server list.", mname);
            cm_flags |= ON_SERVERPATH;
            dprintfx(D_MACHREF, "Adding machine %s to server list with priority %f\n", mname,
                     static_cast<double>(machprio));
            if (entry) {
                dprintfx(D_ALWAYS, "set machine rescan in machine %s \n", mname);
                c->informScheduler(this);
                // Every run class is scanned again by the next cycle.
                SimpleVector<BT_Path::PList> own(0, 5);
                for (void* e = runclass_path.locate_first(own); e; e = runclass_path.locate_next(own)) {
                    RunClassRec* rc = static_cast<RunClassRec*>(e);
                    rc->run_stamp = 0;
                    rc->defer_stamp = 0;
                    rc->flags &= ~RunClassRec::RUNCLASS_RESCAN;
                }
                dprintfx(D_SCHED, "do_update_server_path requests NEGOTIATOR CYCLE\n");
                if (c->Max_CM_cycle_delay > 0) c->postDispatchEvent();
            }
        }
        cm_flags &= ~static_cast<uint32_t>(SERVERPATH_CHANGE);
    }
    bool on = (cm_flags & ON_SERVERPATH) != 0;
    releaseMachine(fn);

    if (printer_has(D_MACHREF)) {
        dprintfx(D_MACHREF, "\n");
        dprintfx(D_MACHREF, "Server list reordered\n");
        serverpath.do_scan(nullptr, nullptr, nullptr);
        dprintfx(D_MACHREF, "\n");
    }
    if (!on) c->release_assigned(this);
}
