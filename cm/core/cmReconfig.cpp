// cm: the reconfiguration. The configuration file is read again and the live model brought in
// line with it: the process's parameters, the scale-across role of this cluster, the fair-share
// rates, the limits of every user, group and class-user record, the class records, the
// machines' job-queue daemon limits, master-node exclusivity, removed machines and fenced
// job-queue daemons, the external scheduler's assigned steps, the steps' SYSPRIO and the
// data-staging windows. Where a raised running limit may let waiting steps run, those steps are
// marked for a fresh look by the scheduler.

#include <functional>
#include <vector>

#include "cm/model/ClassRec.h"
#include "cm/backfill/DstgSchedHelper.h"
#include "cm/model/GroupRec.h"
#include "cm/protocol/LocalCMResetOutboundTransaction.h"
#include "cm/protocol/LocalCMShutdownOutboundTransaction.h"
#include "cm/model/Queues.h"
#include "cm/model/RunClassRec.h"
#include "cm/model/UserRec.h"
#include "cm/core/cm.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmStep.h"
#include "config/GnAccountStanza.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMCluster.h"
#include "config/GnMachineConfig.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "trans/Machine.h"

namespace {

const char kFn[] = "void cm::reconfig()";
const char kWhere[] = "cm::reconfig";

// Whether this cluster is a local (not the main) member of a scale-across multi-cluster set, by
// the flags of its multi-cluster record; the record's cluster name into *name when it is.
bool scale_across_local(string* name) {
    GnCluster* c = GnConfig::this_cluster;
    if (!c || c->multicluster == 0) return false;
    GnMCluster* own = c->getMCluster();
    if (!own) return false;
    const bool local = !own->flagIsSet(GnMCluster::MAIN) && own->flagIsSet(GnMCluster::SCALE_ACROSS);
    if (local && name) *name = own->name();
    own->rel_ref(kFn);
    return local;
}

// Whether this cluster is the main cluster of its multi-cluster set.
bool scale_across_main() {
    GnCluster* c = GnConfig::this_cluster;
    if (!c || c->multicluster == 0) return false;
    GnMCluster* own = c->getMCluster();
    if (!own) return false;
    const bool main = own->flagIsSet(GnMCluster::MAIN);
    own->rel_ref(kFn);
    return main;
}

// The records of a record tree, in tree order, collected under the path's lock alone (records
// are never deleted while the process runs).
template <class Rec>
std::vector<Rec*> records_of(BTreePath<Rec, char>& path, const char* lock_name) {
    std::vector<Rec*> out;
    LockedScope hold(*path.current_lock, kFn, lock_name, LockedScope::Write);
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (void* r = path.locate_first(walk); r; r = path.locate_next(walk)) out.push_back(static_cast<Rec*>(r));
    return out;
}

// The running-limit rescan rule: a limit that was set and changed to none, or to more than the
// steps it counts now run, may let waiting steps run.
bool running_limit_rescan(int old_limit, int new_limit, int running) {
    return old_limit >= 0 && new_limit != old_limit && (new_limit < 0 || new_limit > running);
}

// What the user and the group pass do differently.
struct AccountKind {
    GN_Type type;
    const char* record;            // "UserRec", "GroupRec"
    const char* who;               // "user", "group": the rescan line
    const char* missing;           // the stop when not even "default" is there
    const char* expiration_label;  // how the expiration's line names it
};

const AccountKind kUser{GN_STANZA_USER, "UserRec", "user", "cm::reconfig: User stanza is NULL.\n",
                        "max_reservation_expiration"};
const AccountKind kGroup{GN_STANZA_GROUP, "GroupRec", "group", "cm::reconfig: Group stanza is NULL.\n",
                         "get_max_reservation_expiration"};

// The user's or group's limits taken again from its stanza (else "default"), with their lines;
// `refresh_classes` then runs (the class-user records of a user), and the running-limit rescan
// and the record's own admission pass follow.
template <class Rec>
void reconfig_account(const AccountKind& k, Rec& r, int Rec::*running_limit, int Rec::*queued_limit,
                      int Rec::*idle_limit, uint32_t at_max, BTreePath<AuxClassRec, char>& classes,
                      const std::function<void()>& refresh_classes, const std::function<void()>& admission) {
    const char* name = r.name ? r.name : "";
    const int old_running = r.*running_limit;
    GnConfig* stanza = record_stanza(name, k.type, k.missing);
    r.takeLimits(*static_cast<GnAccountStanza*>(stanza));
    dprintfx(D_FULLDEBUG,
             "reconfig:: %s %s, max_steps_queued=%d, max_steps_idle=%d, max_steps_running=%d, max_total_tasks=%d\n",
             k.record, name, r.*queued_limit, r.*idle_limit, r.*running_limit, r.max_total_tasks);
    dprintfx(D_RESERVATION, "RES: cm::reconfig: %s %s, max_reservations = %d, cur_total_reservations = %d\n", k.record,
             name, r.max_reservations, r.cur_total_reservations);
    dprintfx(D_RESERVATION, "RES: cm::reconfig: %s %s, max_reservation_duration = %d\n", k.record, name,
             r.max_reservation_duration);
    dprintfx(D_RESERVATION, "RES: cm::reconfig: %s %s, %s = %d\n", k.record, name, k.expiration_label,
             r.max_reservation_expiration);
    if (FairShare::isOn)
        dprintfx(D_FAIRSHARE, "FAIRSHARE: cm::reconfig: %s %s, fair_shares = %d\n", k.record, name, r.fair_shares);
    refresh_classes();
    if (running_limit_rescan(old_running, r.*running_limit, r.steps_running.getReal())) {
        dprintfx(D_SCHED, "Rescanning all steps for %s %s\n", k.who, name);
        rescan_queued(classes, nullptr);
    }
    if (r.flags & at_max) admission();
    stanza->rel_ref(kFn);
}

// The class-user records of the user, their limits read again; a record whose limit-hit mark is
// set runs its admission pass at once.
void reconfig_uclasses(UserRec& u) {
    for (AuxClassRec* a : records_of(u.uclass_path, "uclass_path")) {
        a->readLimits("cm::reconfig: Class stanza is NULL.\n", "cm::reconfig: User substanza is NULL.\n");
        dprintfx(D_FULLDEBUG,
                 "reconfig:: AuxClassRec user %s class %s, max_steps_queued=%d, max_steps_idle=%d, "
                 "max_steps_running=%d, max_total_tasks=%d\n",
                 a->ownerName(), a->className(), a->max_steps_queued, a->max_steps_idle, a->max_steps_running,
                 a->max_total_tasks);
        if (a->limit_hit) a->check_maxqueued();
    }
}

// Runs f under the machine's lock, with the reconfiguration's lock lines.
void under_machine_lock(cmMachine* m, const std::function<void()>& f) {
    const char* name = m->name().c_str();
    dprintfx(D_LOCK, " LOCK: Requested lock for cm_machine for machine %s in %s\n", name, kWhere);
    m->contextSemaphore().p();
    dprintfx(D_LOCK, " LOCK: Acquired lock for cm_machine for machine %s in %s\n", name, kWhere);
    f();
    m->contextSemaphore().v();
    dprintfx(D_LOCK, " LOCK: Released lock for cm_machine for machine %s in %s\n\n", name, kWhere);
}

// One machine's part, under its lock: a machine removed from the configuration that has been
// heard from is listed to go down (with the drop switch on), a fenced job-queue daemon is
// listed (each listed with a reference), the daemon's fence, job limit and master-node
// exclusivity are taken again.
void reconfig_machine(cmMachine* m, Vector<cmMachine*>& down, Vector<cmMachine*>& fenced) {
    GnCluster* c = GnConfig::this_cluster;
    if (c && c->drop_removed_machines && (m->cm_flags & cmMachine::SCHEDD_HEARD_FROM) && !m->isCurrent()) {
        m->cm_flags &= ~static_cast<uint32_t>(cmMachine::SCHEDD_HEARD_FROM);
        m->get_ref(kFn);
        down.insert(m);
    }
    GnConfig* found = GnConfig::find_stanza(m->name(), GN_STANZA_MACHINE);
    GnMachineConfig* stanza = dynamic_cast<GnMachineConfig*>(found);
    if (stanza) {
        // The record takes the administrator's fence (or its end): a fenced daemon's reports are
        // discarded, and its spool may be taken over by another daemon.
        m->fenced(stanza->schedd_fenced ? 1 : 0);
        if (stanza->schedd_fenced) {
            m->get_ref(kFn);
            fenced.insert(m);
        }

        const int old_limit = m->max_jobs_scheduled;
        m->max_jobs_scheduled = stanza->max_jobs_scheduled;
        if (running_limit_rescan(old_limit, m->max_jobs_scheduled, m->steps_scheduled.getReal())) {
            dprintfx(D_SCHED, "Rescanning all steps for schedd %s\n", m->name().c_str());
            m->schedd_steppath.scan(&cm::set_rescan_on, nullptr, nullptr);
        }

        const bool exclusive = stanza->master_node_exclusive != 0;
        if (exclusive != ((m->cm_flags & cmMachine::MASTER_NODE_EXCLUSIVE) != 0)) {
            reset_runclass_scans(m->runClasses());
            if (exclusive)
                m->cm_flags |= cmMachine::MASTER_NODE_EXCLUSIVE;
            else
                m->cm_flags &= ~static_cast<uint32_t>(cmMachine::MASTER_NODE_EXCLUSIVE);
        }
    }
    if (found) found->rel_ref(kFn);
}

// Sets the step's SYSPRIO back to 0 to be evaluated afresh. The step's class-user and
// class-group trees are ordered by it, so the step leaves the trees that hold it first and
// enters them again after: a step changed in place would sit out of order and not be found
// when it leaves later. The caller holds the step's lock and "Update Queues".
void resetSysprioInUserTrees(cmStep* s) {
    std::vector<StepTree*> held;
    for (AuxClassRec* r : {s->uclass, s->gclass}) {
        if (!r) continue;
        for (StepTree* t : {&r->idle_steps, &r->not_queued_steps})
            if (t->remove(s)) held.push_back(t);
    }
    s->resetSysprio();
    for (StepTree* t : held)
        if (!t->insert(s)) GN_EXCEPT("Step %s already in a class queue after its SYSPRIO was reset.", s->id().c_str());
}

}  // namespace

void cm::reconfig() {
    config_lock.write_lock(kFn);
    lockServerpathAndQueues(kWhere);

    // Before the re-reading: the fair-share records brought up to now at the rates in force, the
    // scale-across role and the data-staging mode remembered.
    if (FairShare::isOn && fair_share_table) fair_share_table->update_ALL(kFn);
    string old_cluster_name;
    const bool was_local = scale_across_local(&old_cluster_name);
    const int old_dstg_time = GnConfig::this_cluster ? GnConfig::this_cluster->dstg_time : 0;

    dprintfx(D_ALWAYS, "Re reading config file\n");
    // A file the reader refuses has been reported with its file and line, and the configuration
    // in force stays: with nothing new to take, the records are left as they are.
    const bool read = !theConfig || theConfig->reInit();
    if (!read) {
        dprintfx(D_ALWAYS,
                 "cm::reconfig: the configuration file %s could not be read again; the configuration in "
                 "force is kept.\n",
                 GnConfig::configFile());
        serverpath.lock.v();
        dprintfx(D_LOCK, " LOCK: Released lock for serverpath in cm::reconfig\n\n");
    } else {
        init_params();
        // The remote central managers' contacts are requested again.
        if (GnMCluster* own = GnConfig::this_cluster ? GnConfig::this_cluster->getMCluster() : nullptr) {
            own->requestRemoteCMContacts();
            own->rel_ref(kFn);
        }

        // A change of the scale-across role is told to the main cluster's central manager.
        if (!scale_across_main()) {
            const bool is_local = scale_across_local(nullptr);
            GnMCluster* main =
                is_local != was_local && GnConfig::this_cluster ? GnConfig::this_cluster->getMainCluster() : nullptr;
            if (main) {
                if (is_local)
                    main->queueCM(new LocalCMResetOutboundTransaction);
                else
                    main->queueCM(new LocalCMShutdownOutboundTransaction(nullptr, old_cluster_name));
                main->rel_ref(kFn);
            }
        }

        FairShare::takeConfiguration();
        cmFairShare::recalculateRates(kWhere);

        serverpath.lock.v();
        dprintfx(D_LOCK, " LOCK: Released lock for serverpath in cm::reconfig\n\n");

        for (UserRec* u : records_of(userpath, "userpath"))
            reconfig_account(
                kUser, *u, &UserRec::maxjobs, &UserRec::maxqueued, &UserRec::maxidle, UserRec::AT_MAX_QUEUED,
                u->uclass_path, [u] { reconfig_uclasses(*u); }, [u] { u->check_maxqueued_user(); });
        // The class-group records keep their limits: groups have no sub-stanzas.
        for (GroupRec* g : records_of(grouppath, "grouppath"))
            reconfig_account(
                kGroup, *g, &GroupRec::max_steps_running, &GroupRec::max_steps_queued, &GroupRec::max_steps_idle,
                GroupRec::AT_MAX_QUEUED, g->gclass_path, [] {}, [g] { g->check_maxqueued_group(); });

        classpath.scan(&ClassRec::reconfig, nullptr, nullptr);

        // The machines, in name order; the outages they call for follow the walk.
        Vector<cmMachine*> down(0, 5);
        Vector<cmMachine*> fenced(0, 5);
        gn_lock_read(Machine::MachineSync, kFn, "MachineSync");
        SimpleVector<BT_Path::PList> walk(0, 5);
        for (Machine* e = static_cast<Machine*>(Machine::machineNamePath.locate_first(walk)); e;
             e = static_cast<Machine*>(Machine::machineNamePath.locate_next(walk)))
            if (cmMachine* m = dynamic_cast<cmMachine*>(e))
                under_machine_lock(m, [&] { reconfig_machine(m, down, fenced); });
        gn_lock_release(Machine::MachineSync, kFn, "MachineSync");
        // Each listed machine carries a reference for the list.
        for (int i = 0; i < down.size(); i++) {
            under_machine_lock(down[i], [m = down[i]] { m->machine_down(); });
            down[i]->rel_ref(kFn);
        }
        for (int i = 0; i < fenced.size(); i++) {
            under_machine_lock(fenced[i], [m = fenced[i]] {
                if (m->cm_flags & cmMachine::SCHEDD_UP) m->schedd_down();
            });
            fenced[i]->rel_ref(kFn);
        }

        // The external scheduler's assigned steps are queued again and looked at afresh.
        if (api_scheduler_in_use) {
            SimpleVector<Context*> assigned(0, 5);
            AssignedQueue.scan(&insert_context, &assigned, nullptr);
            for (int i = 0; i < assigned.size(); i++) {
                cmStep* s = static_cast<cmStep*>(assigned[i]);
                s->writeLock(kFn, __LINE__);
                dequeue_step(s);
                enqueue_step(s);
                mark_rescan(s);
                s->unLock(kFn, __LINE__);
                s->rel_ref(nullptr);
            }
        }

        // Every step's SYSPRIO is evaluated afresh.
        gn_lock_read(global_steppath.lock, kFn, "global_steppath");
        SimpleVector<BT_Path::PList> steps(0, 5);
        for (cmStep* s = static_cast<cmStep*>(global_steppath.path.locate_first(steps)); s;
             s = static_cast<cmStep*>(global_steppath.path.locate_next(steps))) {
            s->get_ref(kFn);
            s->writeLock(kFn, __LINE__);
            resetSysprioInUserTrees(s);
            s->unLock(kFn, __LINE__);
            s->rel_ref(kFn);
        }
        gn_lock_release(global_steppath.lock, kFn, "global_steppath");

        // Windows made for just-in-time staging do not serve staging at submission.
        const int new_dstg_time = GnConfig::this_cluster ? GnConfig::this_cluster->dstg_time : 0;
        if (old_dstg_time == 0 && new_dstg_time == 1) {
            DstgSchedHelper* dstg = DstgSchedHelper::instance();
            dprintfx(D_FULLDEBUG,
                     "DSTG: JIT was changed to AT_SUBMIT upon reconfig. Current number of SchedWindows = %d\n",
                     dstg->countOfSchedWindows());
            dstg->removeAllSchedWindows();
        }
    }

    update_queues_lock.v();
    dprintfx(D_LOCK, " LOCK: Queues lock was released for %s\n", kWhere);
    config_lock.unlock(kFn);
}
