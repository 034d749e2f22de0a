#ifndef GANTREL_PEERS_STARTD_MACHINEREPORT_H
#define GANTREL_PEERS_STARTD_MACHINEREPORT_H

// MachineReport: the execution daemon's report of its machine, as StartdInfo (20) and
// SendAllAdapters (120) carry it.
//
// The machine record is built afresh for each report. From the machine stanza (or the stanza
// "default"), through GnMachine::init: the run policy with the classes and their initiator
// counts, MAX_STARTERS, the data-staging maximum, the machine mode and the START, SUSPEND,
// CONTINUE, VACATE and KILL expressions; the consumable resources; the adapters; features,
// pools, region, speed and the daemon switches; the CPUs and their topology when the stanza
// gives them. From the stanza when it gives them (for tests), else from the host: the online
// CPUs, real memory (MB), swap space (KB) and disk (KB: the free space of the execute
// directory, also reported as free execute space). From the host: the load average
// (getloadavg), the architecture and the operating system (uname). From the daemon's state: the
// execution-daemon state, the running count, the initiators in use of each class and of the
// whole policy, and the time of the last configuration reading. The heartbeat status stays 0
// (unknown): the heartbeat is the region manager's report.
//
// The instance record (GnMachineGroupInstance) carries the machine's CPUs, real memory,
// architecture, operating system and features.

#include "peers/startd/Startd.h"

class GnMachine;
class GnMachineGroupInstance;
class GnRunpolicy;
class GnStream;

class MachineReport {
public:
    // What the host itself has.
    struct Host {
        int cpus = 0;
        int64_t memory_mb = 0;
        int64_t swap_kb = 0;
        int64_t disk_kb = 0;  // free in the directory asked for; 0 when it cannot be told
        double load_average = 0.0;
        string architecture;
        string opsys;
    };
    static Host host(const string& directory);

    // The execution-daemon state of a machine in that state under that run policy: "Flush"
    // after a Flush, else "Idle" when nothing runs, "Running" while fewer steps run than the
    // machine's starters (the sum of its classes' initiators, at most MAX_STARTERS when that is
    // set), else "Busy".
    static const char* stateText(const Startd::State& state, const GnRunpolicy* policy);

    // The machine record of machine `name`, with a reference for the caller.
    static GnMachine* machine(const string& name, const Startd::State& state);
    // What the machines of this daemon enforce, by its configuration: each of the four
    // resources of ENFORCE_RESOURCE_USAGE while KWG_ENABLEMENT is on, and `resources` when
    // any of them is enforced.
    static void enforcement(int& resources, int& cpu, int& memory, int& vmemory, int& large_page);
    // The instance record of a machine record, with a reference for the caller.
    static GnMachineGroupInstance* instance(GnMachine& machine);

    // Routes the instance record, then the machine record (StartdInfo); 0 on failure.
    static int routeReport(GnStream& s, const string& name, const Startd::State& state);
    // Routes the machine record with its adapters (SendAllAdapters); 0 on failure.
    static int routeMachine(GnStream& s, const string& name, const Startd::State& state);
};

#endif
