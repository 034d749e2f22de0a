// The top dogs of scale-across steps, whose starts other clusters rely on: carried from one pass
// into the next, and given back when the step is to be scheduled anew.

#include "cm/backfill/Hard.h"
#include "cm/model/ScaleAcrossStepData.h"
#include "cm/model/TopDog.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/preempt/JobStartPreemptCollection.h"
#include "cm/preempt/PreemptResourcesTracker.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"

namespace {

// Puts the persistent top dogs kept from the last pass back on the virtual timeline, and takes a
// single top dog off it again. The list is filled by do_dispatching_post_process and emptied here,
// so each entry is either placed anew at its start or loses its assignment. Both methods borrow
// the shared first and last of the virtual spaces as the range to charge or credit, and put the
// old values back before they return.
typedef PreemptResourcesTracker Tracker;

// The top dog gives up its step's assignment and its persistence; it stays off the timeline.
void releasePersistent(Hard* hard, TopDog* dog) {
    static const char* const fn = "void Hard::initializePersistentTopDogs()";
    cmStep* step = dog->step;
    dprintfx(D_ALWAYS, "TD: top-dog %s can not be restored. releasing its resources.\n", step->id().c_str());
    step->writeLock(fn, __LINE__);
    hard->virtual_unassign_single_step(step);
    step->unLock(fn, __LINE__);
    // The flag also decides ownership: do_dispatching_post_process deletes the entries of the
    // previous top-dog list that are no longer persistent, so the object must not be freed here.
    dog->persistent = false;
}

// The ends are treated differently: with a running from 100 to 200, a b that starts at 200 does
// not overlap, but one that ends at 100 does.
bool overlaps(TopDog* a, TopDog* b) {
    return b->getStartTime() < a->expectedEndTime() && b->expectedEndTime() >= a->getStartTime();
}

}  // namespace

void Hard::initializePersistentTopDogs() {
    static const char* const fn = "void Hard::initializePersistentTopDogs()";
    cmShared* process = cmShared::thecm;
    if (!process || process->persistent_top_dogs.size() == 0) return;
    SimpleVector<TopDog*>& list = process->persistent_top_dogs;
    dprintfx(D_TRACE, "initializePersistentTopDogs: Entered\n");
    VirtualSpaces& vs = virtual_spaces();
    const int32_t savedFirst = vs.first;
    const int32_t savedLast = vs.last;
    dprintfx(D_SCHED, "TD: Restore %d persistent top-dog step(s).\n", list.size());

    JobStartPreemptCollection* coordinator = JobStartPreemptCollection::theInstance();
    // Held over the whole loop and taken before any step lock, the same order as in
    // refuseImmediateStep; reversing it in one place could deadlock.
    gn_lock_write(coordinator->lock, fn, "JobStartPreemptCollection");
    for (int i = 0; i < list.size(); i++) {
        TopDog* dog = list[i];
        if (!dog || !dog->step) continue;
        cmStep* step = dog->step;
        const char* sid = step->id().c_str();
        dprintfx(D_SCHED, "TD: Restore persistent top-dog %s\n", sid);
        const long now = vs.timeOf(0);
        const long start = static_cast<long>(dog->getStartTime());
        // A start equal to the time of V0 counts as passed too, since a restored top dog must
        // start at least one second later.
        if (start <= now) {
            const long shift = now + 1 - start;
            const int fudge = step->wall_clock_extension;
            if (shift <= fudge) {
                // What the start loses comes out of the extension, so their sum stays the same.
                // With now 1000, start 990 and extension 30, shift is 11: the start becomes 1001
                // and the extension 19, and both pairs add up to 1020.
                step->wall_clock_extension = fudge - static_cast<int>(shift);
                dprintfx(D_SCHED, "TD: adjust persistent top-dog fudge for step %s from %ds to %ds\n", sid, fudge,
                         step->wall_clock_extension);
                dprintfx(D_SCHED, "TD: start_time for persistent top-dog %s, %d, is %s now, %d.\n", sid,
                         static_cast<int>(start), start < now ? "earlier than" : "equal to", static_cast<int>(now));
                dog->setStartTime(now + 1);
                dprintfx(D_SCHED, "TD: start_time for persistent top-dog %s is adjusted to %d.\n", sid,
                         static_cast<int>(now + 1));
            } else {
                step->wall_clock_extension = 0;
                dprintfx(D_SCHED,
                         "TD: remaining persistent fudge of %ds is not enough to account for %ds of increase in start "
                         "time for step %s\n",
                         fudge, static_cast<int>(shift), sid);
                // Which line is written depends on whether the moved top dog would meet a later one.
                dog->setStartTime(now + 1);
                TopDog* other = nullptr;
                // The search serves the log alone, as the top dog is released whether or not a
                // conflict is found.
                for (int k = i + 1; k < list.size() && !other; k++)
                    if (list[k] && list[k]->step && overlaps(dog, list[k])) other = list[k];
                if (other)
                    dprintfx(D_SCHED,
                             "TD: top-dog %s with new start_time=%d end_time=%d interferes with top-dog %s "
                             "start_time=%d end_time=%d\n",
                             sid, static_cast<int>(dog->getStartTime()), static_cast<int>(dog->expectedEndTime()),
                             other->step->id().c_str(), static_cast<int>(other->getStartTime()),
                             static_cast<int>(other->expectedEndTime()));
                else
                    dprintfx(D_SCHED, "TD: top-dog %s can not be moved to a new time.\n", sid);
                // The trial start was needed only for the overlap test, so the top dog is released
                // with the start it came with.
                dog->setStartTime(start);
                releasePersistent(this, dog);
                continue;
            }
        }
        const int space = addVirtualSpace(static_cast<long>(dog->getStartTime()));
        if (space < 0) {
            dprintfx(D_ALWAYS, "TD: ERROR: no virtual space can be added at %d for persistent top-dog %s\n",
                     static_cast<int>(dog->getStartTime()), sid);
            releasePersistent(this, dog);
            continue;
        }
        // The post process reset this index to -1 and cut the timeline to one space, so it is set
        // anew; removeTopDogConsumer takes it as the start of its range.
        dog->virtualSpace = space;
        dog->recordUsage();
        // The range is first collapsed onto the starting space, then its end is moved out to the
        // last space the step interferes with, before the resources are charged.
        vs.first = vs.last = space;
        vs.last = computeLastInterferingVirtualSpace(step);
        Tracker::decreaseVirtualResourcesWithLockingBy(step, Tracker::TERMINATE);
    }
    gn_lock_release(coordinator->lock, fn, "JobStartPreemptCollection");
    // Only the pointers are dropped. The post process inserts the top dogs that are still
    // persistent again, so leftovers would appear twice.
    list.resize(0);
    vs.first = savedFirst;
    vs.last = savedLast;
    dprintfx(D_TRACE, "initializePersistentTopDogs: Exiting(%d)\n", 1);
}

void Hard::removeTopDogConsumer(TopDog* topDog) {
    if (!topDog || !topDog->step) return;
    cmStep* step = topDog->step;
    dprintfx(D_SCHED, "TD: removeTopDogConsumer(%s) removing step from V%d\n", step->id().c_str(), topDog->virtualSpace);
    if (step->_scale_across_step_data)
        step->_scale_across_step_data->_previous_top_dog_start = static_cast<int32_t>(topDog->getStartTime());

    VirtualSpaces& vs = virtual_spaces();
    const int32_t savedFirst = vs.first;
    const int32_t savedLast = vs.last;
    const long end = static_cast<long>(topDog->expectedEndTime());
    vs.first = topDog->virtualSpace;
    // The end is capped while still a long, because a value such as 3000000000 does not fit in 32
    // bits and would turn negative when narrowed.
    vs.last = vs.lastSpaceBefore(end > VirtualSpaces::END_OF_TIME ? VirtualSpaces::END_OF_TIME
                                                                  : static_cast<int32_t>(end));
    // Only Preempted steps give back by suspension; Idle and any other waiting step (a Starting
    // one, say) by termination, as their resources were taken.
    const Tracker::_backfill_preempt_method method =
        step->state_code == Step::PREEMPTED ? Tracker::SUSPEND : Tracker::TERMINATE;
    // The machines are found through the step, so locking, credit and unlocking all come before
    // virtual_unassign_single_step gives up its assignment.
    Tracker::lockMachinesOf(step, nullptr, false);
    Tracker::increaseVirtualResourcesBy(step, method, false);
    Tracker::unlockMachinesOf(step);

    topDog->preempt();
    topDog->persistent = false;
    virtual_unassign_single_step(step);
    vs.first = savedFirst;
    vs.last = savedLast;
}
