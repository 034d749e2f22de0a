#ifndef GANTREL_TRANS_MACHINE_H
#define GANTREL_TRANS_MACHINE_H

// Machine: a host the process talks to. It carries the host's name and alias names, the last
// protocol version its peer announced (read under the "protocol lock"), the transaction
// counts of the host and the queues of outbound transactions towards its daemons.
//
// Every machine is known to the process-wide registry, which holds one reference on it;
// get_machine and find_machine hand out further references. New machines are made by the
// allocator hook `_allocFcn`, so that a program's own machine class is what the library makes.
//
// The registry is the by-name index `machineNamePath` (each machine once, in the order of its
// name compared without case, as host names are) plus a side index of alias names, both
// guarded by the reader/writer lock `MachineSync`. Code that walks every machine does so under
// that lock held for reading, with a path list of its own:
//
//     READ_LOCK(Machine::MachineSync, "MachineSync");
//     SimpleVector<BT_Path::PList> path(0, 5);
//     for (Machine* m = static_cast<Machine*>(Machine::machineNamePath.locate_first(path)); m;
//          m = static_cast<Machine*>(Machine::machineNamePath.locate_next(path)))
//         ...;
//     RELEASE_LOCK(Machine::MachineSync, "MachineSync");
//
// Lock rule. The registry operations below take MachineSync themselves (logged under the lock
// name "MachineSync"): find_machine and machines() for reading; remove_machine, addAlias and a
// get_machine that registers a new machine for writing. A thread that holds MachineSync for
// reading may call find_machine and machines(), and get_machine only for a name that is
// already registered. A read hold waits only for a writer that holds the lock, never for one
// that waits, so such a nested read is granted even while another thread waits to write; that
// writer goes on once every read hold is given back (readers that keep coming can hold it off).
// The reading thread must not call remove_machine, addAlias or a get_machine that may
// register: the write would wait for the thread's own read hold and never return. A thread
// that holds MachineSync for writing calls no registry operation at all. The allocator hook
// runs under the write lock and must not call registry operations either.
//
// Both objects are made on first use and never destroyed, so that threads which outlive static
// destruction may still look machines up. The registry operations reach them through that
// first use, so they work from static initialisers too; the two names below are bound during
// static initialisation, so code that names them directly runs after it (from main on).

#include <vector>

#include "model/Context.h"
#include "thread/Semaphore.h"
#include "trans/TransActionCounter.h"
#include "util/BTree.h"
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
    // The registered machines in name order, each with a reference for the caller.
    static std::vector<Machine*> machines();

    // The registry's lock and its by-name index (see the lock rule above). The index's elements
    // are Machine pointers; it is changed only through the registry operations.
    static Semaphore& MachineSync;
    static BT_Path& machineNamePath;

    // The allocator of new machines; the default makes a Machine.
    static Machine* (*_allocFcn)();

private:
    friend struct MachineRegistry;

    string name_;
    // The name the registry files the machine under, fixed when it is registered, so that a
    // later setName cannot move it out of its place in the index. Empty while unregistered.
    string index_name_;
    std::vector<string> aliases_;
    Semaphore protocol_lock_;
    int last_known_version_ = 203;
    TransActionCounter counters_;
    Semaphore queues_lock_;
    MachineQueue* queues_[8] = {};  // by MachineQueue::Kind
};

#endif
