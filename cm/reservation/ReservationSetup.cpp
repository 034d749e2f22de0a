// The setup of a reservation at its setup time: each reserved machine asked whether it can
// serve, the preemptable steps that would still occupy the reservation preempted, and the owner
// and administrators mailed what is not available. The mode-reset mail uses the same machinery.
// Mail is composed here, under the caller's locks, and queued on the process object; the thread
// that gives up "Update Queues" sends it (cmShared::pending_mail).

#include <ctime>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhBP.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "cm/torus/cmMhMachine.h"
#include "cm/torus/cmMhSwitch.h"
#include "config/AdminRecipients.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/LocalMailer.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "torus/MhPartition.h"
#include "trans/Machine.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
// Marks a catalogue message: the set and message numbers follow, then the default text with its
// arguments.
constexpr uint64_t kMsg = D_CATALOG | D_ALWAYS;
const char* const kCoordinatorLock = "JobStartPreemptCollection";

// The administrators, then the owner.
string recipients(const cmReservation* r) {
    string to;
    admin_recipients(to);
    to += r->owner;
    return to;
}

// The mail line text of a machine's answer.
void machineLine(string& out, int code) {
    // Codes without a case give "UNKNOWN". RES_AVAILABLE has none because setupErrorMail skips
    // available machines before calling this.
    switch (code) {
    case RES_NOT_IN_MACHINE_LIST:
        dprintfToBuf(out, kMsg, 53, 3, "2544-802 This machine is not in the Central Manager's machine list.");
        break;
    case RES_STARTD_NOT_RUNNING: dprintfToBuf(out, kMsg, 53, 4, "2544-803 Startd is not running."); break;
    case RES_NONPREEMPTABLE_STEPS:
        dprintfToBuf(out, kMsg, 53, 5, "2544-804 One or more nonpreemptable steps are running.");
        break;
    case RES_STARTD_FLUSH: dprintfToBuf(out, kMsg, 53, 6, "2544-805 Startd is in flush state."); break;
    case RES_STARTD_DRAIN: dprintfToBuf(out, kMsg, 53, 7, "2544-806 Startd is in draining or drained state."); break;
    case RES_STARTD_SUSPEND: dprintfToBuf(out, kMsg, 53, 8, "2544-807 Startd is in suspend state."); break;
    default: out = "UNKNOWN"; break;
    }
}

// The preemption record of a step taken by the reservation: `kind` 0 for a step of the step
// index, 2 for a waiting preemptor. The caller holds no lock of the step.
void recordPreemption(cmStep* s, const cmReservation* r, int kind, const char* fn) {
    // The whole record is written under one hold of the step's lock, so no reader that takes the
    // lock sees it half filled.
    s->writeLock(fn, __LINE__);
    s->preempt_by = r->id;
    s->preempt_time = static_cast<int32_t>(Clock::time());
    // The step can resume when the reservation ends: a start of 1000 and a duration of 600 give
    // 1600.
    s->preempt_resume_time = r->start_time + r->duration;
    s->preempt_event = 0;
    s->preempt_cause = kind;
    // Comes after the assignments and inside the lock, so that the log entry is made from the
    // completed record.
    s->generatePreemptionLog();
    s->unLock(fn, __LINE__);
}

}  // namespace

// Machines are asked first, then invading steps are preempted, then the torus is checked. A
// failure in one part does not stop the others, so a single mail can carry all the findings.
void cmReservation::setupReservation() {
    static const char* const fn = "void cmReservation::setupReservation()";
    // Runs parallel to reserved_nodes: entry i is the answer of node i, and setupErrorMail pairs
    // the two by index.
    SimpleVector<RESAvailability> availability(0, 5);
    bool missing = false;
    for (int i = 0; i < reserved_nodes.size(); i++) {
        availability[i] = RES_AVAILABLE;
        Machine* found = Machine::find_machine(reserved_nodes[i].c_str(), 1);
        auto* m = dynamic_cast<cmMachine*>(found);
        if (!m) {
            // The lookup can find a Machine that is not a cmMachine. It counts as not in the list,
            // but the reference that came with it still has to be given back.
            if (found) found->rel_ref(fn);
            availability[i] = RES_NOT_IN_MACHINE_LIST;
            missing = true;
            continue;
        }
        m->writeLockMachine(fn);
        // The answer is obtained under the machine's write lock. The lock is released before the
        // reference, because the machine may not outlive its last reference.
        availability[i] = m->prepareForReservationUse();
        if (availability[i] != RES_AVAILABLE) missing = true;
        m->releaseMachine(fn);
        m->rel_ref(fn);
    }
    // Both calls answer with text for the mail, and an empty string means there is nothing to
    // report. They run even when every machine is available, since preempting the invading steps
    // is part of the setup itself.
    const string invading = preemptInvadingSteps();
    const string torus = checkMhResources();
    if (!invading.empty() || !torus.empty()) missing = true;
    dprintfx(kRes, "RES: %s: invading_steps = %s\n", fn, invading.c_str());
    dprintfx(kRes, "RES: %s: MH Availability = %s\n", fn, torus.c_str());
    if (!missing) return;
    // The reservation's lock is taken only now, for the fields the mail quotes. The preemption and
    // the resource checks above have run without this method holding it.
    readLock(fn);
    dprintfx(kRes, "RES: %s: One or more machines are not available for reservation %s.\n", fn, id.c_str());
    dprintfx(kRes, "RES: Sending email notification to Gantrel administrators and reservation owner.\n");
    setupErrorMail(availability, invading, torus);
    unLock(fn);
}

string cmReservation::checkMhResources() {
    static const char* const fn = "String cmReservation::checkMhResources()";
    // A reservation on plain machines has no partition and nothing to check here.
    if (!mh_partition) return string();
    GnCluster* c = GnConfig::this_cluster;
    string text;
    // With support disabled or the system inactive the states of the components mean nothing, so
    // one message replaces the list.
    if (!c || !c->torus_support) {
        dprintfToBuf(text, kMsg, 15, 155, "%1$s: 2512-305 Support for Meshara is not enabled.\n", "Gantrel");
        return text;
    }
    if (!c->torus_active) {
        dprintfToBuf(text, kMsg, 15, 156, "%1$s: 2512-306 The Meshara system is not active.\n", "Gantrel");
        return text;
    }
    cmShared* process = cmShared::thecm;
    cmMhMachine* m = process ? process->mh_machine : nullptr;
    auto* partition = dynamic_cast<MhPartition*>(mh_partition);
    // This case leaves only a log line; the empty answer by itself causes no mail.
    if (!m || !partition) {
        dprintfx(D_ALWAYS, "MH: %s: mh_mach or _reservation_mh_partition == NULL\n", fn);
        return string();
    }
    // Every base partition and switch of the partition that the machine does not have or that
    // is not up, in the partition's order.
    string bps, switches;
    // Held over both loops, because the hash entries and the states read through them belong to
    // the machine.
    gn_lock_read(m->lock, fn, "mh_machine.lock");
    for (int i = 0; i < partition->_bp_ids.size(); i++) {
        // The lookup yields a pointer to the table's slot, or null for an unknown id, hence the
        // double dereference. Unknown and not up are reported alike.
        cmMhBP** bp = m->bpHash.find(partition->_bp_ids[i]);
        if (!bp || (*bp)->_state != MH_BP_UP) bps += partition->_bp_ids[i] + " ";
    }
    // A null cursor starts the list from its head.
    UiList<MhSwitch>::cursor_t at = nullptr;
    for (MhSwitch* sw = partition->_switches._list.next(at); sw; sw = partition->_switches._list.next(at)) {
        cmMhSwitch** own = m->switchHash.find(sw->_id);
        if (!own || (*own)->_state != MH_SWITCH_UP) switches += sw->_id + " ";
    }
    gn_lock_release(m->lock, fn, "mh_machine.lock");
    if (bps.length() > 0) text += "BP       : " + bps + "\n";
    if (switches.length() > 0) text += "Switch   : " + switches + "\n";
    // The heading is put in front only once there is something to list. Otherwise the text stays
    // empty, which setupReservation reads as all up.
    if (text.length() > 0) {
        string head;
        dprintfToBuf(head, kMsg, 53, 13, "2544-812 The following Meshara components are not in the UP state:\n\n");
        text = head + text;
    }
    return text;
}

// The caller holds the reservation's read lock, since id, owner, start time and node names are
// read here without locking.
void cmReservation::setupErrorMail(SimpleVector<RESAvailability>& availability, string invading_steps,
                                   string torus_text) {
    string subject, line;
    dprintfToBuf(subject, kMsg, 53, 1, "%1$s: 2544-800 Action Required for Reservation %2$s", dprintf_command(),
                 id.c_str());
    LocalMailer mail;
    mail.initialize(recipients(this), string(), subject);
    char when[64] = "";
    const time_t start = start_time;
    // ctime_r ends its text with a newline, which is why the format below runs "%4$s" straight
    // into "and". It needs a buffer of at least 26 bytes.
    ctime_r(&start, when);
    dprintfToBuf(line, kMsg, 53, 2,
                 "%1$s: 2544-801\nReservation \"%2$s\" (owner=%3$s)\nis scheduled to start at %4$sand one or more "
                 "reserved resources are not available for use.\n\nThe following machines are not available:\n\n",
                 dprintf_command(), id.c_str(), owner.c_str(), when);
    mail.append_line("%s", line.c_str());
    for (int i = 0; i < availability.size() && i < reserved_nodes.size(); i++) {
        // Only machines with a problem get a line. The list can be empty when the mail is due to
        // torus components or running steps alone.
        if (availability[i] == RES_AVAILABLE) continue;
        machineLine(line, availability[i]);
        mail.append_line("   %s:\t%s\n", reserved_nodes[i].c_str(), line.c_str());
    }
    if (!torus_text.empty()) mail.append_line("%s", torus_text.c_str());
    if (!invading_steps.empty()) {
        dprintfToBuf(line, kMsg, 53, 14, "2544-813 The following nonpreemptable steps are running:\n\n");
        mail.append_line("%s", line.c_str());
        // The text already has one step id per line, as preemptInvadingSteps built it.
        mail.append_line("%s", invading_steps.c_str());
    }
    cmShared::thecm->pending_mail.add(mail);
}

// The mail names both modes, the old one from the argument and the new one from the member, so
// mode must have been reset before this is called.
void cmReservation::modeResetMail(int old_mode) {
    dprintfx(kRes, "RES: %s: reservation %s, mode %d.\n", "void cmReservation::modeResetMail(int)", id.c_str(),
             old_mode);
    string subject, text;
    dprintfToBuf(subject, kMsg, 53, 9, "%1$s: 2544-808 Mode Reset For Reservation %2$s", dprintf_command(),
                 id.c_str());
    LocalMailer mail;
    mail.initialize(recipients(this), string(), subject);
    dprintfToBuf(text, kMsg, 53, 10,
                 "2544-809 Reservation %1$s was received from the\nSchedd on %2$s in state %3$s\nwith mode %4$s after a "
                 "Central Manager restart.\nThe reservation's mode has been set to %5$s.\nThe mode can be restored to "
                 "its previous value using the gnchres command.\n",
                 id.c_str(), schedd_host.c_str(), reservation_state(state), reservation_mode(old_mode),
                 reservation_mode(mode));
    mail.append_line("%s", text.c_str());
    cmShared::thecm->pending_mail.add(mail);
}

// Works in two stages: victims are collected first, then preempted under the coordinator's write
// lock. The result lists the nonpreemptable steps that overlap the reservation, one id per line.
string cmReservation::preemptInvadingSteps() {
    static const char* const fn = "String cmReservation::preemptInvadingSteps()";
    dprintfx(kRes, "RES: %s: reservation %s.\n", fn, id.c_str());
    GnCluster* cluster = GnConfig::this_cluster;
    string result;
    // With reservation preemption switched off nothing is preempted and nothing is reported, so
    // running steps do not appear in the mail either.
    if (!cluster || cluster->reservation_preemption == 0) return result;
    cmShared* process = cmShared::thecm;
    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    const int method = cluster->reservation_preempt_method;
    std::vector<ResourceUpdatingContainer*> victims;

    // The step path is locked before the coordinator and released after it. Code that needs both
    // has to keep this order, or two threads can block each other.
    gn_lock_read(process->global_steppath.lock, fn, "global_steppath");
    gn_lock_read(coordinator->lock, fn, kCoordinatorLock);
    SimpleVector<BT_Path::PList> own(0, 5);
    for (void* e = process->global_steppath.path.locate_first(own); e; e = process->global_steppath.path.locate_next(own)) {
        auto* s = static_cast<cmStep*>(e);
        s->readLock(fn, __LINE__);
        const int st = s->state_code;
        // A pending or running step occupies its machines. One that is starting or resuming counts
        // only if it is not already on the list to be preempted, which is why the coordinator's
        // lock is held during this walk.
        bool candidate = st == Step::PENDING || st == Step::RUNNING;
        if (st == Step::STARTING || st == Step::RESUME_PENDING)
            candidate = coordinator->findToBePreemptedStep(s) == coordinator->toBePreemptedList.end();
        if (candidate && s->preemptable) {
            // With method 0 only a suspendable step is taken; any other method takes every
            // preemptable step that overlaps.
            if ((method != 0 || s->suspendable) && s->overlapWith(this, 0)) {
                // The step is used again after the path's lock is gone. This reference keeps it
                // alive until the second loop gives it back.
                s->get_ref(fn);
                dprintfx(D_SCHED | kRes, "RES: Step %s in state %s will be preempted.\n", s->id().c_str(),
                         s->stateName());
                victims.push_back(new ResourceUpdatingCMStepContainer(s, 0, 0, PreemptResourcesTracker::TERMINATE));
            }
        } else if (candidate && s->overlapWith(this, 0)) {
            result += s->id();
            result += "\n";
            dprintfx(kRes, "RES: Nonpreemptable step %s overlaps with reservation %s.\n", s->id().c_str(), id.c_str());
        }
        s->unLock(fn, __LINE__);
    }
    gn_lock_release(coordinator->lock, fn, kCoordinatorLock);
    gn_lock_release(process->global_steppath.lock, fn, "global_steppath");

    // The read lock had to be given up first, as a thread asking to write while it still reads
    // would wait for itself. The starting list is walked only under this write lock.
    gn_lock_write(coordinator->lock, fn, kCoordinatorLock);
    // Only collects. Preempting a starting step takes its entry out of this list, which would
    // upset the iteration.
    for (StartingCMStepContainer* c : coordinator->startingList) {
        cmStep* s = c->step;
        s->readLock(fn, __LINE__);
        if (s->preemptable && s->overlapWith(this, 0)) {
            s->get_ref(fn);
            dprintfx(D_SCHED | kRes, "RES: Step %s on JobStartPreemptCollection will be preempted.\n", s->id().c_str());
            victims.push_back(new ResourceUpdatingStartingCMStepContainer(c, 0, 0));
        }
        s->unLock(fn, __LINE__);
    }
    // Null when the running scheduler is not a Hard; the virtual unassignment below is then
    // skipped.
    Hard* scheduler = dynamic_cast<Hard*>(process->scheduler);
    for (ResourceUpdatingContainer* v : victims) {
        if (v->type() == ResourceUpdatingContainer::STEP) {
            cmStep* s = static_cast<ResourceUpdatingCMStepContainer*>(v)->step;
            // Takes the step's write lock itself, which works because the collecting loops
            // released each step's lock before moving on.
            recordPreemption(s, this, 0, fn);
            PreemptPendingCMStepContainer* p = *coordinator->getPreemptPendingCMStepContainer(s);
            // Set before preempt is called, so that the container already carries the configured
            // method when it acts.
            p->preemptMethod = method;
            p->preempt(id.c_str());
            s->rel_ref(fn);
            continue;
        }
        auto* w = static_cast<ResourceUpdatingStartingCMStepContainer*>(v);
        // Kept in a local because the starting record, through which the step is reached, is gone
        // after preemptStartingCMStep.
        cmStep* s = w->starting->step;
        recordPreemption(s, this, 2, fn);
        // Must come before preemptStartingCMStep, while the container's starting record still
        // exists.
        w->increaseVirtualResources();
        // The starting record goes with its entry in the starting list.
        coordinator->preemptStartingCMStep(w->starting);
        // The container lives on until the final loop, and clearing the pointer keeps it from
        // referring to the removed record.
        w->starting = nullptr;
        s->writeLock(fn, __LINE__);
        s->removeStartingPreemptingStep(nullptr);
        s->unLock(fn, __LINE__);
        // A step that is back to IDLE gives up its virtual assignment, under its write lock as
        // before.
        if (s->state_code == Step::IDLE && scheduler) {
            s->writeLock(fn, __LINE__);
            scheduler->virtual_unassign_step(s);
            s->unLock(fn, __LINE__);
        }
        // Comes last because the step may go away with this reference.
        s->rel_ref(fn);
    }
    gn_lock_release(coordinator->lock, fn, kCoordinatorLock);
    // The containers belong to this method. By now each has been acted on and its step's reference
    // returned, so only the objects themselves remain to be freed.
    for (ResourceUpdatingContainer* v : victims) delete v;
    return result;
}
