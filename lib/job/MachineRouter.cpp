/*
 * Collects the host names and groups of a machine query and writes the chosen machines to a
 * stream. route_machines first builds a list holding one reference per machine, from the registry
 * or from the added names, and then encodes them one at a time, asking the running transaction
 * about each. enableRoute applies the router's own choice to a single element.
 */
#include "job/MachineRouter.h"

#include "job/GnMachine.h"
#include "job/GnMachineGroup.h"
#include "log/dprintf.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "thread/Semaphore.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/TransAction.h"

namespace {
const char kLabel[] = "int MachineRouter::route_machines(GnStream&)";

// Whether the transaction this thread runs takes the machine.
bool taken(Machine* m) {
    Thread* t = Thread::running();
    TransAction* tx = t ? t->transaction() : nullptr;
    return !tx || tx->enableRoute(m) != 0;
}
}  // namespace

MachineRouter::~MachineRouter() {
    for (GnMachineGroup* g : groups_) g->rel_ref("MachineRouter::~MachineRouter()");
}

void MachineRouter::addHost(const string& name) {
    // A result of 0 from nameCompare means equal names, so the spelling added first is the one
    // kept.
    for (const string& h : hosts_)
        if (Machine::nameCompare(h, name) == 0) return;
    hosts_.push_back(name);
}

void MachineRouter::addMachineGroup(GnMachineGroup* group) {
    if (!group) return;
    for (GnMachineGroup* g : groups_)
        if (g == group) return;
    // Taken only after the duplicate check, so that the destructor's one release per entry
    // balances it.
    group->get_ref("void MachineRouter::addMachineGroup(GnMachineGroup*)");
    groups_.push_back(group);
}

int MachineRouter::route_machines(GnStream& s) {
    std::vector<Machine*> machines;
    if (all_) {
        READ_LOCK(Machine::MachineSync, "MachineSync");
        SimpleVector<BT_Path::PList> path(0, 5);
        for (Machine* m = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); m;
             m = static_cast<Machine*>(Machine::machineNamePath.locate_next(path))) {
            m->get_ref(kLabel);
            machines.push_back(m);
        }
        RELEASE_LOCK(Machine::MachineSync, "MachineSync");
    } else {
        for (const string& h : hosts_) {
            Machine* m = Machine::find_machine(h.c_str(), 1);
            if (!m) continue;
            bool seen = false;
            for (Machine* o : machines) seen = seen || o == m;
            // Two added names may find the same machine. The second find's reference goes back at
            // once, because the loop below releases each listed machine just once.
            if (seen)
                m->rel_ref(kLabel);
            else
                machines.push_back(m);
        }
    }
    // Each machine is encoded under its lock held shared, so that a report changing it is not
    // read half done; the output is held meanwhile and sent after, so that no lock waits on a
    // socket write that a slow reader may block.
    int ok = 1;
    // After a failure the loop still runs to its end, since every listed machine has a reference
    // to give back. If the second of three fails, the third is released unwritten. An empty list
    // returns 1.
    for (Machine* m : machines) {
        if (ok && taken(m)) {
            s.holdOutput();
            m->contextSemaphore().pr();
            const int routed = m->route(s);
            m->contextSemaphore().v();
            if (routed) {
                ok = s.sendHeldOutput();
            } else {
                s.dropHeldOutput();
                ok = 0;
            }
            if (!ok) dprintfx(D_ALWAYS, "Cannot send machine %s\n", m->name().c_str());
        }
        m->rel_ref(kLabel);
    }
    return ok;
}

int MachineRouter::enableRoute(Element* e) {
    if (!e || e->sub_type() != GN_MACHINE) return 1;
    if (all_) return 1;
    Machine* m = dynamic_cast<Machine*>(e);
    if (!m) return 1;
    for (const string& h : hosts_)
        if (m->nameCompare(h) == 0) return 1;
    return 0;
}
