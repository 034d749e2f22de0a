// A step bound to a reservation, around its fit: whether the occurrence it asks for has come,
// and the reservation's own holds taken off the timeline before the fit and put back after it.

#include <algorithm>

#include "cm/backfill/Hard.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/ClusterAvailabilitySpace.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "cm/preempt/ResourceUpdatingContainer.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

namespace {

const char* const kArrivedSig = "static bool Hard::arrivedOccurrenceDispatchingTime(cmStep*, cmReservation*)";
const char* const kPrepareSig =
    "static void Hard::reservation_prepare_schedule_step(cmStep*, cmReservation*, SimpleVector<ResourceAllocation*>&, "
    "cmReservation*&)";
const char* const kPostSig =
    "static void Hard::reservation_post_schedule_step(SimpleVector<ResourceAllocation*>&, cmReservation*&)";

// The occurrence id of the reservation's current occurrence: an occurrence record's own, else
// that of the reservation's first occurrence (the record's own when it has none).
int currentOccurrenceId(cmReservation* r) {
    if (r->is_occurrence || !r->first_occurrence) return r->occurrence_id;
    return r->first_occurrence->occurrence_id;
}

// `occurrence` replaced by the occurrence id the step's reservation id carries, when it carries
// one.
int wantedOccurrence(cmStep* step, int occurrence) {
    int carried = -1;
    cut_occurrence_id(step->reservation_id.get(), carried);
    return carried != -1 ? carried : occurrence;
}

// The occurrence removeReservationVirtualSpace handed out is kept alive until post, whatever
// happens to the reservation's index entry meanwhile.
void holdActive(cmReservation* active) {
    if (active) active->get_ref(kPrepareSig);
}

}  // namespace

bool Hard::arrivedOccurrenceDispatchingTime(cmStep* step, cmReservation* reservation) {
    if (!reservation) return true;
    dprintfx(D_TRACE, "%s: Entered\n", kArrivedSig);
    bool arrived = true;
    if (reservation->reservation_type == Reservation::RESERVATION_RECURRING) {
        const int cur = currentOccurrenceId(reservation);
        const int wanted = wantedOccurrence(step, -1);
        const bool ahead = wanted != -1 && cur != -1 && cur < wanted;
        if (ahead && step->recurring_mark) {
            dprintfx(D_SCHED,
                     "BF PR: do_dispatching does not arrival at correct occurrence(%s). Expected %d and follow, but now "
                     "is %d.\n",
                     reservation->id.c_str(), wanted, cur);
            arrived = false;
        } else if (ahead && !step->recurring_mark && step->reservation_flags == Reservation::RESERVATION_FIRM_BINDING) {
            dprintfx(D_SCHED, "BF PR: do_dispatching does not arrival at correct occurrence(%s). Expected %d, but now is %d.\n",
                     reservation->id.c_str(), wanted, cur);
            arrived = false;
        }
    }
    dprintfx(D_TRACE, "%s: Exiting(%d)\n", kArrivedSig, arrived ? 1 : 0);
    return arrived;
}

void Hard::reservation_prepare_schedule_step(cmStep* step, cmReservation* reservation,
                                             SimpleVector<ResourceAllocation*>& setAside, cmReservation*& active) {
    dprintfx(D_TRACE, "%s: Entered\n", kPrepareSig);
    if (!reservation) {
        if (step->reservation_flags == Reservation::RESERVATION_SOFT_BINDING) {
            if (cmReservation* own = step->getReservation()) {
                removeReservationVirtualSpace(own, wantedOccurrence(step, -1), setAside, active);
                holdActive(active);
                own->rel_ref(nullptr);
            }
        }
    } else {
        removeReservationVirtualSpace(reservation, wantedOccurrence(step, currentOccurrenceId(reservation)), setAside,
                                      active);
        holdActive(active);
    }
    dprintfx(D_TRACE, "%s: Exiting\n", kPrepareSig);
}

void Hard::reservation_post_schedule_step(SimpleVector<ResourceAllocation*>& setAside, cmReservation*& active) {
    dprintfx(D_TRACE, "%s: Entered\n", kPostSig);
    VirtualSpaces& vs = virtual_spaces();
    VirtualSpaceRange saved(vs);
    if (active) {
        const long end = std::min<long>(static_cast<long>(active->start_time) + active->duration,
                                        VirtualSpaces::END_OF_TIME);
        vs.last = vs.lastSpaceBefore(static_cast<int32_t>(end));
        PreemptResourcesTracker::decreaseRealResourcesWithLockingBy(active);
        if (ClusterAvailabilityVSpace* space = cmShared::thecm->currentClusterAvailabilityVSpace()) {
            // The occurrence holds its machines for real again: a V0 container stands for it in the
            // availability space, and its allocation lives and dies with the container.
            space->addResourceContainer(ResourceUpdatingCMReservationContainer::heldOccurrence(active));
        }
        setIncludeFirstOccurrence(active->id, true);
        active->rel_ref(kPostSig);
        active = nullptr;
    }
    addReservationVirtualSpace(setAside, false);
    dprintfx(D_TRACE, "%s: Exiting\n", kPostSig);
}
