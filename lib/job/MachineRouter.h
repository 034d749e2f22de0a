#ifndef GANTREL_JOB_MACHINEROUTER_H
#define GANTREL_JOB_MACHINEROUTER_H

// MachineRouter: the machines a machine query answers with. A query adds host names and machine
// groups, or sets the all-machines mark; route_machines then writes, in that order and each
// machine once:
//   - under the mark, every machine of the registry (Machine::machineNamePath, collected with a
//     reference each under MachineSync held for reading, then written one at a time with no
//     registry lock held);
//   - else the machines of the added host names, in the order they were added.
// Each machine is written only when the running transaction's enableRoute takes it
// (Thread::running()->transaction()); with no transaction running every machine is taken. A
// machine is encoded under its lock held shared, with the stream's output held until the lock
// is let go.
//
// The groups added are kept (one reference each) and travel with the machines under the mark,
// which already yields every machine they hold. enableRoute answers whether a machine (sub-type
// GN_MACHINE) is one the router names; any other element is taken.

#include <vector>

#include "util/string.h"

class Element;
class GnMachineGroup;
class GnStream;

class MachineRouter {
public:
    MachineRouter() = default;
    ~MachineRouter();
    MachineRouter(const MachineRouter&) = delete;
    MachineRouter& operator=(const MachineRouter&) = delete;

    // A host name; a name added twice is written once.
    void addHost(const string& name);
    // A machine group; the router takes a reference on it.
    void addMachineGroup(GnMachineGroup* group);
    void setAllMachines(bool on) { all_ = on; }
    bool allMachines() const { return all_; }
    int hostCount() const { return static_cast<int>(hosts_.size()); }
    int groupCount() const { return static_cast<int>(groups_.size()); }

    // Writes the machines as above. Non-zero on success, 0 at the first machine that cannot be
    // written.
    int route_machines(GnStream& s);

    // 1 for an element that is not a machine, and for a machine under the mark or named by an
    // added host; else 0.
    int enableRoute(Element* e);

private:
    bool all_ = false;
    std::vector<string> hosts_;
    std::vector<GnMachineGroup*> groups_;
};

#endif
