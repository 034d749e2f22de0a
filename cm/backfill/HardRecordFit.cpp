// Recording a fit as a step's assignment and dropping it again: the machine list, the nodes'
// machine usages with their CPU usages, the network usages and the torus partition. The
// amounts on the timeline are the resource tracker's business, not changed here.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cm/backfill/FitMachines.h"
#include "cm/backfill/Hard.h"
#include "cm/model/PreemptRules.h"
#include "cm/model/cmJob.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMhPartition.h"
#include "cm/model/cmStep.h"
#include "cm/sched/Accumulator.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/GnNetworkUsage.h"
#include "job/Node.h"
#include "job/NodeMachineUsage.h"
#include "job/VirtualSpaces.h"
#include "log/dprintf.h"

// Turns a fit into a step's own record of where it would run, and undoes that record. Both
// directions treat an ordinary step directly; for a coscheduled one they walk the job's set and
// handle each member under its own lock. Recording checks the fit, narrows the shared virtual
// space range, refills the machine list, then adds the machine usages, the network usages and, for
// a torus job, the partition. A step passed in must already be locked, and it is locked again on
// return, though the set may have changed in between.
int Hard::computeLastInterferingVirtualSpace(cmStep* step) {
    VirtualSpaces& vs = virtual_spaces();
    // The end is counted from the start of the range's first space, so vs.first must be set before
    // the call.
    const long end = step->expectedEndTime(vs.timeOf(vs.first));
    // The end is held at INT32_MIN before it is narrowed: -3000000000 could otherwise wrap to
    // 1294967296, a time far in the future.
    const int last = vs.lastSpaceBefore(end < INT32_MIN ? INT32_MIN : static_cast<int32_t>(end));
    dprintfx(D_SCHED, "BF PR: last interfering virtual space for %s end=%d is V%d..%d\n", step->id().c_str(),
             static_cast<int>(end < INT32_MIN ? INT32_MIN : end), vs.first, last);
    return last;
}

// The set reaches as far as its longest-reaching member: members ending in V2, V5 and V3 give 5. A
// null job or an empty set gives 0.
int Hard::computeLastInterferingVirtualSpace_coschedule(cmJob* job) {
    int last = 0;
    if (!job) return last;
    UiLink<JobStep>* c = nullptr;
    for (JobStep* js = job->getFirstCoscheduleStep(c); js; js = job->getNextCoscheduleStep(c))
        if (cmStep* member = dynamic_cast<cmStep*>(js)) last = std::max(last, computeLastInterferingVirtualSpace(member));
    return last;
}

// The fits of a coscheduled set are chained through coschedule_next and paired with the members by
// position, so the chain must follow the order of the job's walk.
void Hard::virtual_assign_step(cmStep* step, Accumulator* acc) {
    static const char* const fn = "void Hard::virtual_assign_step(cmStep*, Accumulator*)";
    if (!step) {
        Step::unLock(step, fn, __LINE__);
        return;
    }
    if (!isCoscheduled(step)) {
        virtual_assign_single_step(step, acc);
        return;
    }
    // One member at a time: the passed step's lock is given up while the set is recorded.
    step->unLock(fn, __LINE__);
    if (cmJob* job = dynamic_cast<cmJob*>(step->job())) {
        Accumulator* memberFit = acc;
        UiLink<JobStep>* c = nullptr;
        for (JobStep* js = job->getFirstCoscheduleStep(c); js; js = job->getNextCoscheduleStep(c)) {
            cmStep* member = dynamic_cast<cmStep*>(js);
            if (!member) continue;
            // When the chain runs out, the members recorded so far keep their assignment and the
            // rest get none. The check comes before the member is locked, so leaving the loop has
            // no lock to release.
            if (!memberFit) {
                dprintfx(D_ALWAYS, "BF PR: ERROR in %s: no fit for coscheduled step %s of step %s\n", fn,
                         member->id().c_str(), step->id().c_str());
                break;
            }
            member->promotableReadLock(fn, __LINE__);
            virtual_assign_single_step(member, memberFit);
            member->unLock(fn, __LINE__);
            memberFit = memberFit->coschedule_next;
        }
    }
    step->promotableReadLock(fn, __LINE__);
}

// Needs the step under a promotable read lock, which is promoted only around the writes.
void Hard::virtual_assign_single_step(cmStep* step, Accumulator* acc) {
    static const char* const fn = "void Hard::virtual_assign_single_step(cmStep*, Accumulator*)";
    dprintfx(D_TRACE, "virtual_assign_single_step: Entered\n");
    if (!step) {
        dprintfx(D_TRACE, "virtual_assign_single_step: Exiting(%d)\n", 1);
        return;
    }
    const char* id = step->id().c_str();
    dprintfx(D_SCHED, "BF PR: virtual_assign_single_step(%s)\n", id);
    string why;
    // The loops below index the fit's run lists and run_mach with no bounds check of their own, so
    // a fit that doesn't match is refused here, while the step's earlier assignment is still
    // untouched.
    if (!FitMachines::matches(step, acc, true, why)) {
        dprintfx(D_ALWAYS, "BF PR: ERROR in %s: the fit of step %s is not recorded: %s.\n", fn, id, why.c_str());
        dprintfx(D_TRACE, "virtual_assign_single_step: Exiting(%d)\n", 2);
        return;
    }

    // The whole recording sees the spaces the step would run through.
    VirtualSpaces& vs = virtual_spaces();
    // Constructed before vs.last is overwritten, since it takes the range as it stands.
    VirtualSpaceRange kept(vs);
    vs.last = computeLastInterferingVirtualSpace(step);

    FitMachines machines(step, acc);
    machines.lock(fn);

    step->promoteLock(fn, __LINE__);
    // The old count bounds this loop, so it is zeroed only afterwards. It then serves as the write
    // index for the refill.
    for (int i = 0; i < step->run_mach_count; i++) step->run_mach[i] = nullptr;
    step->run_mach_count = 0;
    step->demoteLock(fn, __LINE__);

    int n = 0;
    UiList<Node>::cursor_t nc = nullptr;
    // n advances with the node cursor, because runlist[n] holds the allocations of the n-th node.
    for (Node* node = step->nodes().next(nc); node; node = step->nodes().next(nc), n++) {
        UiLink<Machine_Allocation>* ac = nullptr;
        while (Machine_Allocation* a = acc->runlist[n].next(ac)) {
            step->promoteLock(fn, __LINE__);
            // The list follows node order and keeps repeats: machines A and B for the first node
            // and A for the second give A, B, A with a count of 3, and first_machine is A.
            if (step->run_mach_count == 0) step->first_machine = a->machine;
            step->run_mach[step->run_mach_count++] = a->machine;
            Node::machine_cursor_t mc = nullptr;
            NodeMachineUsage* usage = node->addMachine(a->machine, mc);
            usage->count(a->runs);
            // The amount covers all runs on this machine: 4 initiators per run and 3 runs make 12.
            virtual_assign_cpus_adps(usage, a, node->initiatorCount(0) * a->runs, 0);
            step->demoteLock(fn, __LINE__);
        }
    }

    step->promoteLock(fn, __LINE__);
    virtual_assign_adapters(step, acc->fabric);
    step->demoteLock(fn, __LINE__);

    machines.release(fn);

    if (step->job_type == Step::TORUS_JOB) {
        // Without a partition only the error is logged; the machines and network usages recorded
        // above stay.
        if (!acc->partition) {
            dprintfx(D_ALWAYS,
                     "MH: ERROR in %s: Accumulator object for Meshara step %s does not contain a pointer to partition. "
                     "Data integrity error.\n",
                     fn, id);
        } else {
            cmMhPartition* p = acc->partition;
            step->promoteLock(fn, __LINE__);
            // The partition is known by its id; the job query shows what it is.
            p->describeOn(*step);
            step->mhPartition(p);
            step->mh_resources_held = true;
            step->demoteLock(fn, __LINE__);
            dprintfx(D_ALWAYS, "GN: MH: Step %s: assigned partition %s\n", id, p->_id.c_str());
            // The weighted partitions on its components (reusable or departing) must be freed
            // before it can be booted: they join the step's list, each once.
            if (!p->_reuse_weight_vector.empty()) {
                std::vector<string> names;
                // Starting from the names already listed lets the loop below insert only what the
                // call appended: with 2 listed and 5 afterwards, entries 2 to 4 are added.
                for (int i = 0; i < step->partitions_to_free.size(); i++) names.push_back(step->partitions_to_free[i]);
                p->get_interfering_partitions(names);
                step->promoteLock(fn, __LINE__);
                for (size_t i = static_cast<size_t>(step->partitions_to_free.size()); i < names.size(); i++)
                    step->partitions_to_free.insert(names[i]);
                step->demoteLock(fn, __LINE__);
            }
        }
    }
    dprintfx(D_TRACE, "virtual_assign_single_step: Exiting(%d)\n", 3);
}

// Replaces the step's earlier network usages, so recording again doesn't pile them up. The caller
// holds the promoted lock.
void Hard::virtual_assign_adapters(cmStep* step, uint64_t fabric) {
    dprintfx(D_TRACE, "virtual_assign_adapters: Entered\n");
    dprintfx(D_SCHED, "BF PR: virtual_assign_adapters(): step %s\n", step->id().c_str());
    step->networkUsages.clearList();
    Vector<GnNetworkUsage*> built(0, 5);
    cmStep::buildNetworkUsage(step, built, fabric);
    // The step's list holds the one reference of each new usage.
    UiList<GnNetworkUsage>::cursor_t c = nullptr;
    for (int k = 0; k < built.size(); k++) step->networkUsages.insert_last(built[k], c);
    dprintfx(D_SCHED, "virtual_assign_adapters: network usage size:%d\n", step->networkUsages._list.count);
    dprintfx(D_TRACE, "virtual_assign_adapters: Exiting(%d)\n", 1);
}

// For a coscheduled step the lock comes back as a demotable write lock, not the promotable read
// lock that assigning leaves.
void Hard::virtual_unassign_step(cmStep* step) {
    static const char* const fn = "void Hard::virtual_unassign_step(cmStep*)";
    if (!step) {
        Step::unLock(step, fn, __LINE__);
        return;
    }
    if (!isCoscheduled(step)) {
        virtual_unassign_single_step(step);
        return;
    }
    // The walk also reaches the passed step, whose write lock could not be taken while the
    // caller's lock was still held.
    step->unLock(fn, __LINE__);
    // Every member, a finished one too: the library's walk skips none.
    if (Job* job = step->job()) {
        UiLink<JobStep>* c = nullptr;
        for (JobStep* js = job->Job::getFirstCoscheduleStep(c); js; js = job->Job::getNextCoscheduleStep(c)) {
            cmStep* member = dynamic_cast<cmStep*>(js);
            if (!member) continue;
            member->writeLock(fn, __LINE__);
            virtual_unassign_single_step(member);
            member->unLock(fn, __LINE__);
        }
    }
    step->demotableWriteLock(fn, __LINE__);
}

// Takes no lock itself and writes throughout, so the caller must hold the step's write lock.
void Hard::virtual_unassign_single_step(cmStep* step) {
    dprintfx(D_TRACE, "virtual_unassign_single_step: Entered\n");
    dprintfx(D_SCHED, "BF PR: virtual_unassign_step(%s)\n", step->id().c_str());
    // The usages held under the step's id, of the floating resources and of every machine of
    // its nodes.
    if (GnCluster* cluster = GnConfig::this_cluster) cluster->releaseResources(step, 0);
    // Goes through the machine usages before removeDispatchData clears the step's dispatch data.
    for_each_node_machine(step, [](Node*, cmMachine*, NodeMachineUsage* usage) {
        if (usage) usage->unassignAffinityUsages();
    });
    step->networkUsages.clearList();
    step->removeDispatchData();
    // run_mach may be null; the count is zeroed either way.
    for (int i = 0; step->run_mach && i < step->run_mach_count; i++) step->run_mach[i] = nullptr;
    step->run_mach_count = 0;
    // A torus step that never got a partition has none of this to undo.
    if (step->job_type == Step::TORUS_JOB && step->mh_partition) {
        step->mhPartition(nullptr);
        step->resetMhPartitionData();
        step->mh_resources_held = false;
    }
    dprintfx(D_TRACE, "virtual_unassign_single_step: Exiting(%d)\n", 1);
}
