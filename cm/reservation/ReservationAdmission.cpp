// The admission of a reservation: the global index, the timer of its current occurrence's
// state, the modes a re-created copy loses, the machines a re-created copy holds again, and the
// orphaned steps that waited for it.

#include "cm/reservation/ReservationAdmission.h"

#include <ctime>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/ClassRec.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "log/dprintf.h"
#include "thread/Clock.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
constexpr uint64_t kResQueue = D_RESERVATION | D_LIMITS;
const char* const kSig = "bool enqueue_reservation(cmReservation*, bool)";

// An entry into a timer or an index: the new entry logged with the queue lines, one already
// there always.
void entered(int added, const cmReservation* occ, const char* where) {
    if (added)
        dprintfx(kResQueue, "RES:%s: Reservation %s has been added to %s.\n", kSig, occ->id.c_str(), where);
    else
        dprintfx(D_ALWAYS, "RES:%s: Reservation %s is already on %s.\n", kSig, occ->id.c_str(), where);
}

bool modeSet(const cmReservation* occ, int bits) { return (occ->mode & bits) != 0; }

// Whether the step asks for, or is bound to, the reservation of that id or one of its
// occurrences.
bool names(cmStep* s, const string& id) {
    return strcmpx(cut_occurrence_id(s->reservation_id.get()).c_str(), id.c_str()) == 0 ||
           strcmpx(cut_occurrence_id(s->requested_reservation_id.get()).c_str(), id.c_str()) == 0;
}

void showQueues(cmShared* c, cmStep* s, const cmReservation* r, const char* when) {
    if (!dprintf_flag_is_set(D_LIMITS)) return;
    dprintfx(D_LIMITS, "RES:%s: Binding step %s to reservation %s.\n", kSig, s->id().c_str(), r->id.c_str());
    dprintfx(D_LIMITS, "\n");
    dprintfx(D_LIMITS, "\t%s\n", when);
    dprintfx(D_LIMITS, "\n");
    c->show_queues(s);
}

// Each orphaned step that names the reservation queued again as a new arrival would be, which
// binds it now that the reservation is known.
void bindOrphans(cmShared* c, cmReservation* r) {
    BTreeManager<cmStep, cmStep>& orphans = c->orphanPath();
    std::vector<cmStep*> found;
    SimpleVector<BT_Path::PList> walk(0, 5);
    for (auto* s = static_cast<cmStep*>(orphans.path.locate_first(walk)); s;
         s = static_cast<cmStep*>(orphans.path.locate_next(walk))) {
        if (!names(s, r->id)) continue;
        s->get_ref(kSig);
        found.push_back(s);
    }
    for (cmStep* s : found) {
        s->writeLock(kSig, __LINE__);
        if (orphans.dequeue(s))
            dprintfx(kResQueue, "RES:%s: Step %s has been removed from the orphanpath.\n", kSig, s->id().c_str());
        showQueues(c, s, r, "Queues before dequeue step:");
        c->dequeue_step(s);
        if (s->cm_flags & cmStep::QUEUED) {
            leave_queued_queues(s);
        } else {
            leave_not_queued_queues(s);
            s->flags &= ~cmStep::LIMIT_HOLDS;
        }
        c->add_to_user(s);
        c->enqueue_step(s);
        showQueues(c, s, r, "Queues after enqueue step:");
        s->unLock(kSig, __LINE__);
        s->rel_ref(kSig);
    }
}

// A reservation taken back from its job-queue daemon after a restart. A current occurrence
// copied from the daemon's lists its machines by name only: it takes in the known ones, which
// its timers then hold and free (one not known yet it takes in at its execution daemon's first
// report). When its machines are its own now (set up or active, or waiting past its setup
// time) it holds them again at once: the central manager that had it held them, and no pass of
// this one may place a step bound to nothing there before the reservation's timers fire.
void takeBack(cmReservation* r, cmReservation* occ, time_t now) {
    if (occ != r && occ->resnodespath.count() == 0) {
        occ->readLock(kSig);
        Vector<string> names(occ->reserved_nodes);
        occ->unLock(kSig);
        occ->writeLock(kSig);
        occ->reserved_nodes.clear();
        occ->unLock(kSig);
        occ->addMachines(names);
    }
    if (!occ->holdsMachinesAt(now)) return;
    Hard::change_reserved_machine_status(occ, 1);
    dprintfx(kRes, "RES:%s: Reservation %s in %s state holds its machines again.\n", kSig, occ->id.c_str(),
             reservation_state(occ->state));
}

}  // namespace

bool enqueue_reservation(cmReservation* r, bool resync) {
    cmShared* c = cmShared::thecm;
    cmReservation* occ = create_first_occurrence(r, resync);
    if (!occ) {
        dprintfx(D_ALWAYS, "RES:%s: Error in create Reservation %s first occurrence.\n", kSig, r->id.c_str());
        return false;
    }
    string key = r->id;
    if (c->global_reservation_path.enqueue(r, &key))
        dprintfx(kResQueue, "RES:%s: Reservation %s has been added to global_reservation_path.\n", kSig, r->id.c_str());
    else
        dprintfx(D_ALWAYS, "RES:%s: Reservation %s is already on global_reservation_path.\n", kSig, r->id.c_str());

    const int state = occ->state;
    const int old_mode = occ->mode;
    const time_t now = Clock::time();
    const int both = Reservation::RESERVATION_SHARED | Reservation::RESERVATION_REMOVE_ON_IDLE;
    bool cleared = false;
    auto clearBoth = [&] {
        occ->setModeRemoveOnIdle(false);
        occ->setModeShared(false);
        cleared = true;
    };
    switch (state) {
    case Reservation::WAITING:
        entered(c->reservationSetupQueue().enqueue(occ), occ, "reservationsetupqueue");
        if (resync && now >= occ->setup_time && modeSet(occ, both)) {
            dprintfx(kRes,
                     "RES:%s: Resetting reservation mode to DEFAULT for reservation %s in %s state whose setup time "
                     "has already passed.\n",
                     kSig, occ->id.c_str(), reservation_state(Reservation::WAITING));
            clearBoth();
        }
        break;
    case Reservation::SETUP:
        entered(c->reservationStartQueue().enqueue(occ), occ, "reservationstartqueue");
        if (resync && modeSet(occ, both)) {
            dprintfx(kRes, "RES:%s: Resetting reservation mode to DEFAULT for reservation %s in %s state.\n", kSig,
                     occ->id.c_str(), reservation_state(Reservation::SETUP));
            clearBoth();
        }
        break;
    case Reservation::ACTIVE:
    case Reservation::ACTIVE_SHARED:
        r->preemptInvadingSteps();
        entered(c->active_reservation_path.enqueue(occ, occ), occ, "active_reservation_path");
        entered(c->reservationEndQueue().enqueue(occ), occ, "reservationendqueue");
        if (resync && modeSet(occ, Reservation::RESERVATION_REMOVE_ON_IDLE)) {
            dprintfx(kRes, "RES:%s: Disabling REMOVE_ON_IDLE mode for reservation %s in %s state.\n", kSig,
                     occ->id.c_str(), reservation_state(state));
            occ->setModeRemoveOnIdle(false);
            cleared = true;
        }
        if (resync && state == Reservation::ACTIVE && modeSet(occ, Reservation::RESERVATION_SHARED)) {
            dprintfx(kRes, "RES:%s: Disabling SHARED mode for reservation %s in %s state.\n", kSig, occ->id.c_str(),
                     reservation_state(state));
            occ->setModeShared(false);
            cleared = true;
        }
        break;
    default: break;
    }
    if (resync) takeBack(r, occ, now);

    occ->readLock(kSig);
    if (occ->mode != old_mode) occ->modeResetMail(old_mode);
    occ->unLock(kSig);

    bindOrphans(c, r);
    return cleared;
}
