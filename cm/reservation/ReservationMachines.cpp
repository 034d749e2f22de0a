/*
 * Chooses the machines a reservation will hold, by count, by host list or by a trial placement of
 * a job step. The count-based selections draw on one reservation index shared by the process, so
 * gatherMachinesAvailableForReservation has to fill it for the wanted period first. A host list is
 * checked machine by machine without that index, except for the words "all" and "free", which run
 * the gathering themselves. The step-based selection asks the scheduler for a placement and
 * collects its machines. A successful selection returns a new vector that the caller must delete;
 * the machines in it carry no reference of their own, and null means that the selection failed.
 */
#include "cm/reservation/ReservationMachines.h"

#include <cstdint>

#include "cm/backfill/Hard.h"
#include "cm/model/Queues.h"
#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "cm/sched/Machine_Allocation.h"
#include "log/dprintf.h"
#include "trans/Machine.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kRes = D_RESERVATION;
typedef BTreeManager<cmMachine, cmMachine> MachineIndex;

// The reservation machine index of the process.
MachineIndex& reservationIndex() { return cmShared::thecm->useMachinePath(true); }

SimpleVector<cmMachine*>* newSelection() { return new SimpleVector<cmMachine*>(0, 5); }

// The count-based selections' refusal when the index holds fewer than n machines.
bool tooFew(MachineIndex& index, int n) {
    // The count is taken before names are left out, so passing this test doesn't yet promise n
    // machines to the selection that excludes names.
    if (index.count() >= n) return false;
    dprintfx(kRes, "RES: selectMachinesForReservation: %d machines are available for reservation but %d have been requested.\n",
             index.count(), n);
    return true;
}

void takeForCount(SimpleVector<cmMachine*>* out, cmMachine* m, int n) {
    out->insert(m);
    dprintfx(kRes, "RES: selectMachinesForReservation: %s has been selected as one of the %d machines to reserve.\n",
             m->name().c_str(), n);
}

// Comparing instead of subtracting avoids overflow. Equal numbers give 0, which is how repeated
// entries of one machine are recognised as the same.
int byMachineNumber(cmMachine* const* a, cmMachine* const* b) {
    const int x = (*a)->machineIndex();
    const int y = (*b)->machineIndex();
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Gives -1 when a is the larger, so larger values come first; negating the result turns the order
// round.
int descending(int a, int b) { return a > b ? -1 : (a < b ? 1 : 0); }

}  // namespace

// Ranks the higher already_reserved first, then the higher RESprio, then the earlier
// latest_end_time, and leaves ties to machine_prio_compare. With the first two equal and end times
// of 100 and 200, descending gives 1 and the minus sign makes it -1, so the machine that ends at
// 100 comes first.
int RESmachine_prio_compare(void* a, void* b) {
    const cmMachine* x = static_cast<const cmMachine*>(a);
    const cmMachine* y = static_cast<const cmMachine*>(b);
    if (int r = descending(x->already_reserved, y->already_reserved)) return r;
    if (int r = descending(x->RESprio, y->RESprio)) return r;
    if (int r = -descending(x->latest_end_time, y->latest_end_time)) return r;
    return machine_prio_compare(a, b);
}

void clearReservationMachines() {
    static const char* const fn = "void clearReservationMachines()";
    MachineIndex& index = reservationIndex();
    gn_lock_write(index.lock, fn, "RESserverpath");
    // Each insertion took a reference: a machine dropped from the configuration meanwhile
    // would otherwise never be freed.
    while (cmMachine* m = static_cast<cmMachine*>(index.path.locate_first(index.path.list))) {
        index.path.delete_element(index.path.list);
        m->rel_ref(nullptr);
    }
    index.path.list.clear();
    gn_lock_release(index.lock, fn, "RESserverpath");
}

int gatherMachinesAvailableForReservation(int begin_time, int end_time, cmReservation* existing_res,
                                          RESPrio who_can_reserve) {
    dprintfx(kRes, "RES: gatherMachinesAvailableForReservation: who_can_reserve = %d, begin_time = %d, end_time = %d\n",
             static_cast<int>(who_can_reserve), begin_time, end_time);
    // The index outlives a single request. Without this, machines gathered for another period or
    // another who_can_reserve would still be offered.
    clearReservationMachines();
    MachineIndex& index = reservationIndex();
    MachineIndex& servers = cmShared::thecm->serverpath;

    // "serverpath" is held for reading by the caller: a path list of our own.
    MachineIndex::PathList own(0, 5);
    for (void* e = servers.path.locate_first(own); e; e = servers.path.locate_next(own)) {
        cmMachine* m = static_cast<cmMachine*>(e);
        // The classes are ordered, and a machine passes when its class is at least the one asked
        // for. Anything lower stays out of the index, so the selections by count need no test of
        // their own.
        if (m->availableForReservation(begin_time, end_time, existing_res, who_can_reserve) < who_can_reserve) continue;
        int rc = index.do_enqueue(m, nullptr);
        dprintfx(kRes,
                 "RES: gatherMachinesAvailableForReservation: Machine %s(index=%d) has been enqueued to "
                 "RESserverpath(count=%d). rc = %d.\n",
                 m->name().c_str(), m->machineIndex(), index.count(), rc);
    }

    // A second walk is needed to log the machines in their final order, which is settled only
    // after the last insertion.
    for (void* e = index.path.locate_first(index.path.list); e; e = index.path.locate_next(index.path.list)) {
        cmMachine* m = static_cast<cmMachine*>(e);
        dprintfx(kRes,
                 "RES: gatherMachinesAvailableForReservation: %s(index=%d): already_reserved=%d RESprio=%d "
                 "latest_end_time=%d machprio=%f\n",
                 m->name().c_str(), m->machineIndex(), m->already_reserved, m->RESprio, m->latest_end_time,
                 static_cast<double>(m->machprio));
    }
    dprintfx(kRes, "RES: gatherMachinesAvailableForReservation: RESserverpath.count() = %d\n", index.count());
    return index.count();
}

// Takes the first n machines in index order and leaves them in the index, so a second call without
// a new gathering returns the same ones. For n of 0 the result is an empty vector, not null.
SimpleVector<cmMachine*>* selectMachinesForReservation(int n) {
    MachineIndex& index = reservationIndex();
    if (tooFew(index, n)) return nullptr;
    SimpleVector<cmMachine*>* out = newSelection();
    for (void* e = index.path.locate_first(index.path.list); e && out->size() < n;
         e = index.path.locate_next(index.path.list))
        takeForCount(out, static_cast<cmMachine*>(e), n);
    return out;
}

// Takes the named machines in list order. rc keeps the latest refusal even when a vector is
// returned: one unknown name with allowed_unavailable at 1 gives a usable selection and
// RESERVATION_HOST_NOT_FOUND.
SimpleVector<cmMachine*>* selectMachinesForReservation(SimpleVector<string>& hosts, int& rc, int begin_time,
                                                       int end_time, cmReservation* existing_res,
                                                       RESPrio who_can_reserve, int allowed_unavailable) {
    rc = RESERVATION_OK;
    dprintfx(kRes, "RES: selectMachinesForReservation: who_can_reserve = %d, begin_time = %d, end_time = %d\n",
             static_cast<int>(who_can_reserve), begin_time, end_time);
    if (existing_res)
        dprintfx(kRes, "RES: selectMachinesForReservation: existing_res->reservation_id = %s\n", existing_res->id.c_str());

    // The two words count only as the sole entry and are treated alike. In a longer list they are
    // looked up as host names.
    if (hosts.size() == 1 && (strcmpx(hosts[0].c_str(), "all") == 0 || strcmpx(hosts[0].c_str(), "free") == 0)) {
        dprintfx(kRes, "RES: selectMachinesForReservation: All free machines are requested: %d machines are on the serverpath.\n",
                 cmShared::thecm->serverpath.count());
        int available = gatherMachinesAvailableForReservation(begin_time, end_time, existing_res, who_can_reserve);
        dprintfx(kRes, "RES: selectMachinesForReservation: %d machines are currently available.\n", available);
        if (available < 1) return nullptr;
        MachineIndex& index = reservationIndex();
        SimpleVector<cmMachine*>* out = newSelection();
        for (void* e = index.path.locate_first(index.path.list); e; e = index.path.locate_next(index.path.list))
            out->insert(static_cast<cmMachine*>(e));
        return out;
    }

    dprintfx(kRes, "RES: selectMachinesForReservation: %d machine name(s) are in the specified hostlist.\n", hosts.size());
    SimpleVector<cmMachine*>* out = newSelection();
    for (int i = 0; i < hosts.size(); i++) {
        const char* name = hosts[i].c_str();
        Machine* found = Machine::find_machine(name, 1);
        cmMachine* m = dynamic_cast<cmMachine*>(found);
        if (!m) {
            // The lookup can return a Machine that is not a cmMachine. Its reference still has to
            // be given back, although the name then counts as not found.
            if (found) found->rel_ref(nullptr);
            rc = RESERVATION_HOST_NOT_FOUND;
            dprintfx(kRes, "RES: selectMachinesForReservation: %s in the specified hostlist is not found in the Gantrel cluster.\n",
                     name);
            // An unknown name is passed over while some absence is allowed; with no allowance the
            // selection has already failed and the walk stops.
            if (allowed_unavailable < 1) break;
            continue;
        }
        RESPrio cls = m->availableForReservation(begin_time, end_time, existing_res, who_can_reserve);
        const bool taken = cls >= who_can_reserve;
        if (taken) {
            out->insert(m);
            dprintfx(kRes, "RES: selectMachinesForReservation: %s has been selected.\n", name);
        } else {
            rc = cls == RESPRIO_NOT_PERMITTED ? RESERVATION_HOST_NOT_PERMITTED : RESERVATION_NO_RESOURCES;
            dprintfx(kRes, "RES: selectMachinesForReservation: %s in the specified hostlist is not available for reservation.\n",
                     name);
        }
        // The registry keeps the machine; the selection holds no reference of its own.
        m->rel_ref(nullptr);
        // Unlike an unknown name, a machine that is known but refused ends the walk whatever the
        // allowance is.
        if (!taken) break;
    }

    // Names the walk did not reach count as not available.
    const int unavailable = hosts.size() - out->size();
    // Five names with the third refused leave two taken and three unavailable: an allowance of 3
    // returns the two machines, an allowance of 2 returns null.
    if (unavailable <= allowed_unavailable) {
        dprintfx(kRes,
                 "RES: selectMachinesForReservation: Enough machines are available: %d machine(s) from the specified "
                 "hostlist have been selected. %d not available (%d allowed).\n",
                 out->size(), unavailable, allowed_unavailable);
        return out;
    }
    dprintfx(D_ALWAYS,
             "RES: selectMachinesForReservation: Not enough machines are available: %d machines in the specified "
             "hostlist are not available (%d allowed).\n",
             unavailable, allowed_unavailable);
    delete out;
    return nullptr;
}

// mode decides what the names mean. From 1 up they are machines that must be in the selection, and
// the rest is filled from the index; below 1 they are machines to leave out.
SimpleVector<cmMachine*>* selectMachinesForReservation(int n, SimpleVector<string>& names, int mode) {
    MachineIndex& index = reservationIndex();
    if (tooFew(index, n)) return nullptr;
    SimpleVector<cmMachine*>* out = newSelection();
    if (mode >= 1) {
        for (int i = 0; i < names.size(); i++) {
            cmMachine* named = nullptr;
            for (void* e = index.path.locate_first(index.path.list); e && !named;
                 e = index.path.locate_next(index.path.list))
                if (strcmpx(static_cast<cmMachine*>(e)->name().c_str(), names[i].c_str()) == 0)
                    named = static_cast<cmMachine*>(e);
            // A required machine missing from the index fails the whole request, since it was not
            // found available when the index was filled.
            if (!named) {
                delete out;
                return nullptr;
            }
            takeForCount(out, named, n);
        }
    }
    for (void* e = index.path.locate_first(index.path.list); e && out->size() < n;
         e = index.path.locate_next(index.path.list)) {
        cmMachine* m = static_cast<cmMachine*>(e);
        // With required names this skips machines the first loop has already taken; with excluded
        // names it skips the names themselves.
        if (mode >= 1 ? out->find(m) != 0 : names.find(m->name()) != 0) continue;
        takeForCount(out, m, n);
    }
    // The exact size is tested because both misses are possible. Three required names with n of 2
    // leave 3 machines, and four machines with two excluded and n of 3 leave 2; both give null.
    if (out->size() == n) return out;
    delete out;
    return nullptr;
}

SimpleVector<cmMachine*>* selectMachinesForReservation(cmStep* step) {
    static const char* const label = "SimpleVector<cmMachine*>* selectMachinesForReservation(cmStep*)";
    if (step->job_type == Step::TORUS_JOB) return nullptr;
    Hard* hard = dynamic_cast<Hard*>(cmShared::thecm->scheduler);
    if (!hard) return nullptr;
    dprintfx(kRes, "RES: selectMachinesForReservation: call create_vector_map for step %s\n", step->id().c_str());
    // The map is built for this step before schedule_step is asked to place it.
    hard->create_vector_map(step);
    Accumulator* placed = hard->schedule_step(step, 1);
    if (!placed) {
        dprintfx(kRes, "RES: selectMachinesForReservation: step %s can not be scheduled.\n", step->id().c_str());
        return nullptr;
    }
    SimpleVector<cmMachine*>* out = newSelection();
    // The placement is a chain of accumulators, each with one run list per node. Starting the
    // cursor at null makes next() begin at the head of that node's list.
    for (Accumulator* a = placed; a; a = a->coschedule_next) {
        for (int node = 0; node < a->max_nodes; node++) {
            UiLink<Machine_Allocation>* c = nullptr;
            while (Machine_Allocation* m = a->runlist[node].next(c)) {
                out->insert(m->machine);
                dprintfx(kRes, "RES: selectMachinesForReservation: %s has been selected for Node %d.\n",
                         m->machine->name().c_str(), node);
            }
        }
    }
    // A machine that serves several nodes is held once.
    out->qsort(1, byMachineNumber);
    dprintfx(kRes, "RES: selectMachinesForReservation: %d nodes have been selected to run step %s.\n", out->size(),
             step->id().c_str());
    // Released only after the walk and the sort, because the run lists are reached through the
    // placement; the vector keeps just the machine pointers.
    placed->rel_ref(label);
    return out;
}
