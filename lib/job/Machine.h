#ifndef GANTREL_JOB_MACHINE_H
#define GANTREL_JOB_MACHINE_H

// Machine: a host the process talks to. It carries the host's name and alias names, the last
// protocol version its peer announced (read under the "protocol lock"), the transaction
// counts of the host and the queues of outbound transactions towards its daemons.
//
// Every machine is known to the process-wide registry, which holds one reference on it;
// get_machine and find_machine hand out further references. New machines are made by the
// allocator hook `_allocFcn`, so that a program's own machine class is what the library makes.

#include <vector>

#include "job/Context.h"
#include "thread/Semaphore.h"
#include "trans/TransActionCounter.h"
#include "util/string.h"

class MachineQueue;
class OutboundTransAction;

class Machine : public Context {
public:
    Machine();
    ~Machine() override;

    const string& name() const { return name_; }
    void setName(const string& n) { name_ = n; }
    const std::vector<string>& aliases() const { return aliases_; }
    void addAlias(const string& alias);

    // 0 when the given name is the machine's name or one of its aliases (host names ignore
    // case); non-zero otherwise.
    int nameCompare(const string& other) const;
    static int nameCompare(const string& a, const string& b);

    // The protocol version the peer last announced (203 until it announces one).
    int getLastKnownVersion();
    void setLastKnownVersion(int v);

    TransActionCounter& transactionCounter() { return counters_; }

    // The queues towards the machine's daemons, made on first use and owned by the machine:
    // the local-processing queue (no connection), the job-queue daemon and execution daemon
    // stream queues, the stream and datagram queues to its master and the stream queue to a
    // central manager running there.
    MachineQueue* localQueue();
    MachineQueue* scheddQueue();
    MachineQueue* startdQueue();
    MachineQueue* masterQueue();
    MachineQueue* masterDgramQueue();
    MachineQueue* cmQueue();
    MachineQueue* queue(int kind);
    // Queues a transaction to this host's master daemon.
    int queueStreamMaster(OutboundTransAction* t);

    // References, traced with "+REF(MACHINE)" and "-REF(MACHINE)" when both the reference
    // and the machine-list categories are on.
    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // The machine of that name or alias with a reference for the caller, made (and
    // registered) when there is none. Null for an empty name.
    static Machine* get_machine(const char* name);
    // The machine of that name or alias, or null; with ref non-zero the caller gets a reference.
    static Machine* find_machine(const char* name, int ref);
    // Takes a machine out of the registry and gives back the registry's reference.
    static void remove_machine(Machine* m);
    // The registered machines, each with a reference for the caller.
    static std::vector<Machine*> machines();

    // The allocator of new machines; the default makes a Machine.
    static Machine* (*_allocFcn)();

private:
    string name_;
    std::vector<string> aliases_;
    Semaphore protocol_lock_;
    int last_known_version_ = 203;
    TransActionCounter counters_;
    Semaphore queues_lock_;
    MachineQueue* queues_[6] = {};
};

#endif
