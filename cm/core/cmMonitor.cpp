// The machine monitor pass of the process object: machines that stopped reporting go down, the
// job-queue daemons of the steps that ran on them hear which of their machines are down, and
// machines whose initiators do not add up are asked to verify their jobs.

#include "cm/protocol/CollectorCmd.h"
#include "cm/protocol/StepOrders.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"

namespace {

const char kWhere[] = "cm::monitor_machines";

// A machine's lock, shared or exclusive, with the monitor's lock lines.
void lockShared(cmMachine* m) {
    dprintfx(D_LOCK, " LOCK: Requested shared lock for cm_machine for machine %s in %s\n", m->name().c_str(), kWhere);
    m->contextSemaphore().pr();
    dprintfx(D_LOCK, " LOCK: Acquired shared lock for cm_machine for machine %s in %s\n", m->name().c_str(), kWhere);
}

void releaseShared(cmMachine* m) {
    m->contextSemaphore().v();
    dprintfx(D_LOCK, " LOCK: Released shared lock for cm_machine for machine %s in %s\n\n", m->name().c_str(),
             kWhere);
}

void lockMachine(cmMachine* m) {
    dprintfx(D_LOCK, " LOCK: Requested lock for cm_machine for machine %s in %s\n", m->name().c_str(), kWhere);
    m->contextSemaphore().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for cm_machine for machine %s in %s\n", m->name().c_str(), kWhere);
}

void releaseMachine(cmMachine* m) {
    m->contextSemaphore().v();
    dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in %s\n", m->name().c_str(), kWhere);
}

bool live(const cmMachine* m) { return (m->cm_flags & (cmMachine::SCHEDD_CONNECTED | cmMachine::STARTD_AVAILABLE)) != 0; }

// Whether the job-queue daemon of the machine is up, read under the machine's lock (taken alone).
bool scheddUp(cmMachine* m) {
    if (!m) return false;
    lockMachine(m);
    bool up = (m->cm_flags & cmMachine::SCHEDD_UP) != 0;
    releaseMachine(m);
    return up;
}

bool listed(UiList<cmMachine>& list, cmMachine* m) {
    UiList<cmMachine>::cursor_t c = nullptr;
    for (cmMachine* e = list.next(c); e; e = list.next(c))
        if (e == m) return true;
    return false;
}

// The machine's initiator check of this pass: VerifyJobs when the previous pass found them
// still unaccounted for, else the mark that the next pass sends it. Changes flags, so under the
// machine's write lock (taken alone, inside "MachineSync").
void verifyInitiators(cmMachine* m) {
    lockMachine(m);
    if (m->cm_flags & cmMachine::INITIATORS_STILL_UNACCOUNTED) {
        dprintfx(D_FULLDEBUG, "Queueing VerifyJobsOutboundTransaction to Startd %s\n", m->name().c_str());
        m->startdQueue()->enqueue(new VerifyJobsOutboundTransaction, m);
        m->cm_flags &= ~static_cast<uint32_t>(cmMachine::INITIATORS_STILL_UNACCOUNTED);
    } else if (m->cm_flags & cmMachine::INITIATORS_UNACCOUNTED) {
        m->cm_flags |= cmMachine::INITIATORS_STILL_UNACCOUNTED;
    }
    releaseMachine(m);
}

}  // namespace

void cm::monitor_machines(int interval) {
    const int now = static_cast<int>(Clock::time());
    dprintfx(D_FULLDEBUG, "Entering Monitor Machines interval - %d secs \n", interval);
    SimpleVector<cmMachine*> stale(0, 5);
    SimpleVector<cmMachine*> candidates(0, 5);
    SimpleVector<cmStep*> to_be_added(0, 5);
    auto isStale = [&](const cmMachine* m) { return live(m) && now - m->last_status_time() > interval; };

    // The scan: read locks only.
    gn_lock_read(Machine::MachineSync, kWhere, "MachineSync");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (Machine* found = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); found;
         found = static_cast<Machine*>(Machine::machineNamePath.locate_next(path))) {
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m || !m->isCurrent()) continue;
        lockShared(m);
        if (live(m)) {
            dprintfx(D_FULLDEBUG, "DEBUG cm_machine %s current time - time_stamp %d, update %d \n", m->name().c_str(),
                     now - m->last_status_time(), interval);
            if (isStale(m)) stale.insert(m);
        }
        const bool initiators =
            (m->cm_flags & (cmMachine::INITIATORS_UNACCOUNTED | cmMachine::INITIATORS_STILL_UNACCOUNTED)) != 0;
        if (m->last_status_time() == 0 && m->assignedSteps().count() > 0) {
            dprintfx(D_ALWAYS, "cm_machine %s is never up, but jobs are running in that machine\n", m->name().c_str());
            stale.insert(m);
        }
        releaseShared(m);
        if (initiators) verifyInitiators(m);
    }
    gn_lock_release(Machine::MachineSync, kWhere, "MachineSync");
    if (stale.size() == 0 && machine_down_candidate_list.count == 0) return;

    lockUpdateQueues("monitor_machines");

    // Mark down what is still stale under the machine's write lock.
    for (int i = 0; i < stale.size(); i++) {
        cmMachine* m = stale[i];
        const char* name = m->name().c_str();
        lockMachine(m);
        if (isStale(m)) {
            if ((m->cm_flags & cmMachine::STARTD_AVAILABLE) && m->assignedSteps().count() > 0) {
                candidates.insert(m);
                dprintfx(D_ALWAYS, "cm_machine %s added to machine-down-candidate list\n", name);
            }
            dprintfx(D_ALWAYS, "cm_machine %s down\n", name);
            m->machine_down();
        } else if (m->last_status_time() == 0) {
            candidates.insert(m);
            dprintfx(D_ALWAYS,
                     "cm_machine %s added tomachine-down-candidate list because there is nostartd update\n", name);
        }
        releaseMachine(m);
    }

    // Report the listed machines that are still down: each once, as listed at the start.
    SimpleVector<cmMachine*> listed_now(0, 5);
    UiList<cmMachine>::cursor_t cur = nullptr;
    for (cmMachine* m = machine_down_candidate_list.next(cur); m; m = machine_down_candidate_list.next(cur))
        listed_now.insert(m);
    for (int i = 0; i < listed_now.size(); i++) {
        cmMachine* m = listed_now[i];
        SimpleVector<cmStep*> hosted(0, 5);
        lockMachine(m);
        if (m->cm_flags & cmMachine::STARTD_AVAILABLE) {
            machine_down_candidate_list.delete_elem(m, cur);
        } else {
            m->monitor_misses++;
            dprintfx(D_ALWAYS, "cm_machine %s down count is now %d\n", m->name().c_str(), m->monitor_misses);
            if (m->monitor_misses >= 0 && (m->last_status_time() != 0 || m->monitor_misses != 0)) {
                machine_down_candidate_list.delete_elem(m, cur);
                SimpleVector<BT_Path::PList> own(0, 5);
                for (void* e = m->assigned_steppath.locate_first(own); e; e = m->assigned_steppath.locate_next(own)) {
                    cmStep* s = static_cast<cmStep*>(e);
                    dprintfx(D_ALWAYS, "cm_step %s added to to_be_added_steps, mode %d\n", s->id().c_str(),
                             static_cast<int>(s->state_code));
                    s->down_machines.insert(m->name());
                    if (s->down_machines.size() == 1) to_be_added.insert(s);
                    hosted.insert(s);
                }
            }
        }
        releaseMachine(m);
        // A machine whose steps are reported to an up job-queue daemon asks its execution daemon
        // to verify its jobs when it comes back. Each daemon's machine is read under its own lock.
        bool reported = false;
        for (int k = 0; k < hosted.size() && !reported; k++) reported = scheddUp(hosted[k]->schedd_machine);
        if (reported) {
            lockMachine(m);
            m->cm_flags |= cmMachine::VERIFY_JOBS_NEEDED;
            releaseMachine(m);
        }
    }

    // This pass's candidates are reported at the next pass at the earliest.
    for (int i = 0; i < candidates.size(); i++) {
        const bool found = listed(machine_down_candidate_list, candidates[i]);
        dprintfx(D_ALWAYS, "cm_machine %s is to be added to machine_down_list, found %d\n",
                 candidates[i]->name().c_str(), found ? 1 : 0);
        if (!found) machine_down_candidate_list.insert_last(candidates[i]);
    }

    // One order per step, naming every machine of the step reported in this pass.
    for (int i = 0; i < to_be_added.size(); i++) {
        cmStep* s = to_be_added[i];
        cmMachine* schedd = s->schedd_machine;
        if (scheddUp(schedd)) {
            schedd->queueToSchedd(new MachineDownCommand(s, s->down_machines));
            dprintfx(D_FULLDEBUG, "Queued command MachineMayBeDown for step %s to %s\n", s->id().c_str(),
                     schedd->name().c_str());
        }
        s->down_machines.clear();
    }

    releaseUpdateQueues("monitor_machines");
}
