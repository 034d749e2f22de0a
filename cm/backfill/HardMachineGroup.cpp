// Hard::groupMachine: keeps a machine in a group of machines whose scheduling attributes are all
// its own after each report of its execution daemon.
//
// The groups live in the process object's globalMachineGroup, which holds one reference on each.
// A call holds the machine's lock throughout and takes globalMachineGroup_lock three times at
// most, never across two phases: for reading to search the groups, for writing to take an
// emptied former group out of the table, and for writing to found or reuse a group. Lock order:
// the machine, globalMachineGroup_lock, a group. The former group is kept alive by a reference
// of this call while the machine is outside it, so that it may be reused for the machine.

#include <algorithm>
#include <iterator>
#include <vector>

#include "cm/backfill/Hard.h"
#include "cm/model/cmMachine.h"
#include "cm/model/cmMachineGroup.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "thread/Semaphore.h"

namespace {

const char kGroupMachine[] = "void Hard::groupMachine(cmMachine*)";

const char kSearchPhase[] = "globalMachineGroup_lock, canGroup others?";
const char kEmptiedPhase[] = "globalMachineGroup_lock, current group reusable?";
const char kFoundPhase[] = "globalMachineGroup_lock, try reuse/new.";

const char kReuseBegin[] = "Hard::groupMachine, 1_isIn, begin of mg reuse protection..";
const char kReuseEnd[] = "Hard::groupMachine, 2_group, end of mg reuse protection.";
const char kTableRemove[] = "Hard::groupMachine, 2.2_regroup, remove from global machine group path.";
const char kTableAdd[] = "Hard::groupMachine, 2.2_regroup, new/reuse a mg, add it to/back global machine group path.";

void lockGroup(cmMachineGroup* g) {
    dprintfx(D_LOCK, "%s: Requesting lock for machine group %p.\n", kGroupMachine, static_cast<void*>(g));
    g->lock.p();
    dprintfx(D_LOCK, "%s: Acquired lock for machine group %p.\n", kGroupMachine, static_cast<void*>(g));
}

void lockGroupShared(cmMachineGroup* g) {
    dprintfx(D_LOCK, "%s: Requesting shared lock for machine group %p.\n", kGroupMachine, static_cast<void*>(g));
    g->lock.pr();
    dprintfx(D_LOCK, "%s: Acquired shared lock for machine group %p.\n", kGroupMachine, static_cast<void*>(g));
}

void releaseGroup(cmMachineGroup* g) {
    g->lock.v();
    dprintfx(D_LOCK, "%s: Released lock for machine group %p.\n", kGroupMachine, static_cast<void*>(g));
}

// The machine joins g under g's lock.
void join(cmMachineGroup* g, cmMachine* m) {
    lockGroup(g);
    g->addMachine(m);
    releaseGroup(g);
}

}  // namespace

void Hard::groupMachine(cmMachine* machine) {
    cmShared* process = cmShared::thecm;
    Hashtable<int, cmMachineGroup*>& table = process->globalMachineGroup;
    Semaphore& table_lock = process->globalMachineGroup_lock;

    dprintfx(D_COMMAND, "grouping machine %s entered \n", machine->name().c_str());
    machine->writeLockMachine(kGroupMachine);

    cmMachineGroup* former = machine->machine_group;
    int former_id = 0;
    std::vector<int> visited;  // the numbers of the groups tested or passed over
    cmMachineGroup* joined = nullptr;
    cmMachineGroup* reusable = nullptr;
    bool stays = false;

    if (former) {
        // Membership is asked under the group's lock: another member joining may grow the
        // member bits that isIn reads.
        lockGroup(former);
        if (former->isIn(machine)) {
            former->unsetPending(machine);
            stays = true;
        } else {
            former->get_ref(kReuseBegin);
            former->delMachine(machine);
            former_id = former->number;
            visited.push_back(former_id);
        }
        releaseGroup(former);
    }

    if (!stays) {
        // The groups of the table, searched with other threads' searches.
        gn_lock_read(table_lock, kGroupMachine, kSearchPhase);
        for (Hashtable<int, cmMachineGroup*>::iterator it = table.begin(); !it.atEnd(); ++it) {
            if (former && it.key() == former_id) continue;
            visited.push_back(it.key());
            if ((*it)->canGroup(machine)) {
                joined = *it;
                join(joined, machine);
                break;
            }
        }
        gn_lock_release(table_lock, kGroupMachine, kSearchPhase);

        // A former group that this machine left empty leaves the table; unless the machine
        // found a group, it may be founded again for the machine.
        if (former) {
            gn_lock_write(table_lock, kGroupMachine, kEmptiedPhase);
            lockGroupShared(former);
            const int members = former->countAll;
            const int number = former->number;
            releaseGroup(former);
            if (number == former_id && members == 0) {
                cmMachineGroup** listed = table.find(former_id);
                if (listed && *listed == former) {
                    table.remove(former_id);
                    former->rel_ref(kTableRemove);
                }
                if (!joined) reusable = former;
            }
            gn_lock_release(table_lock, kGroupMachine, kEmptiedPhase);
        }

        if (!joined) {
            gn_lock_write(table_lock, kGroupMachine, kFoundPhase);
            // The groups that entered the table since the search are tested first, so that
            // machines alike regrouped at once end in one group.
            std::vector<int> listed;
            for (Hashtable<int, cmMachineGroup*>::iterator it = table.begin(); !it.atEnd(); ++it)
                listed.push_back(it.key());
            std::sort(listed.begin(), listed.end());
            std::sort(visited.begin(), visited.end());
            std::vector<int> difference;
            std::set_difference(listed.begin(), listed.end(), visited.begin(), visited.end(),
                                std::back_inserter(difference));
            for (int number : difference) {
                cmMachineGroup* g = *table.find(number);
                if (g->canGroup(machine)) {
                    joined = g;
                    join(joined, machine);
                    break;
                }
            }
            if (!joined) {
                // A former group that another former member has founded again meanwhile has a
                // new number and is not this machine's to take.
                cmMachineGroup* g = reusable && reusable->number == former_id ? reusable : new cmMachineGroup;
                g->init(*machine);
                g->addMachine(machine);
                table.insert(g->number, g);
                g->get_ref(kTableAdd);
                joined = g;
            }
            gn_lock_release(table_lock, kGroupMachine, kFoundPhase);
        }

        // Without a new member, the former group goes with this last reference.
        if (former) former->rel_ref(kReuseEnd);
    }

    // The comparisons built the machine's summaries; they are built again when next needed.
    machine->cleanAllSummary();
    machine->releaseMachine(kGroupMachine);
    dprintfx(D_COMMAND, "grouping machine %s exiting.\n", machine->name().c_str());
}
