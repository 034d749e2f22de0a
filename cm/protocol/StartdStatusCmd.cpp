/*
 * Takes in status requests from execution machines and region managers and applies them to the
 * machine objects. The inbound half of a request runs on the connection: it reads a buffer if the
 * request has one, answers where an answer is due, and puts a local transaction on the sending
 * machine's local queue. The local half then decodes the buffer into the machine under locks, and
 * in two of the requests tells the scheduler when the machine's state has changed. A buffer
 * belongs to the inbound half until it is handed to the local transaction, which frees it after
 * its last read. Locks are taken with "serverpath" first and the machine second, and are released
 * in reverse.
 */
#include "cm/protocol/StartdStatusCmd.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "cm/sched/Scheduler.h"
#include "cm/model/cmShared.h"
#include "cm/model/cmMachine.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/GnAdapter.h"
#include "job/GnAdapterManager.h"
#include "job/GnMachineGroupInstance.h"
#include "job/GnSwitchAdapter.h"
#include "log/dprintf.h"
#include "model/Element.h"
#include "model/FieldIds.h"
#include "stream/GnStream.h"
#include "thread/Thread.h"
#include "trans/MachineQueue.h"

namespace {

cmMachine* peerOf(Machine* m) { return dynamic_cast<cmMachine*>(m); }

// Does nothing while there is no central manager object or it has no scheduler, so callers need no
// test of their own.
void informScheduler(cmMachine* m) {
    if (cmShared::thecm && cmShared::thecm->scheduler) cmShared::thecm->scheduler->inform_changes(m);
}

void queueLocal(cmMachine* m, LocalStatusTransaction* t) { m->localQueue()->enqueue(t, m); }

// The answer to SendAllAdapters: the cluster's scheduler type and preemption setting, each as
// a field id and an integer element, then 4001 and the end of the record. 0 when it could not
// be written (logged).
int sendAdapterAnswer(GnStream& s) {
    static const char fn[] = "virtual void SendAllAdaptersInboundTransaction::do_command()";
    GnCluster* c = GnConfig::this_cluster;
    // Without a local cluster both values go out as 0, so the peer still gets a complete record.
    // The array order is the order on the wire.
    struct Field {
        int id;
        int value;
    } fields[] = {{SPEC_CLUSTER_SCHEDULER_TYPE, c ? c->scheduler_type : 0},
                  {SPEC_CLUSTER_PREEMPTION, c ? c->preemption_support : 0}};
    s.encode();
    for (Field& f : fields) {
        Element* e = Element::allocate_int(f.value);
        int rc = s.route(f.id) && e->route(s);
        // The element is given back before the result is looked at, so a failed write does not
        // leak it.
        e->deallocate();
        if (!rc) {
            dprintfx(D_ALWAYS, "%s: Unable to send data (%s).\n", fn, specification_name(f.id));
            return 0;
        }
    }
    // The end marker is held in a variable because route takes an object it can also decode into,
    // not a literal.
    int end = 4001;
    if (!s.route(end) || !s.endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "%s: Unable to send data.\n", fn);
        return 0;
    }
    return 1;
}

// "serverpath" for reading, around a local transaction's work.
void readServerpath(const char* fn) { gn_lock_read(cmShared::thecm->serverpath.lock, fn, "serverpath"); }
void releaseServerpath(const char* fn) { gn_lock_release(cmShared::thecm->serverpath.lock, fn, "serverpath"); }

}  // namespace

bool isRegionManager(cmMachine* m) {
    GnCluster* c = GnConfig::this_cluster;
    if (!c || !m) return false;
    // The stanza comes back counted and is released whatever its type. The region is copied out
    // first, because it is still needed for the check after the release. A missing stanza, or one
    // that is not a machine stanza, leaves the region empty and gives false.
    GnConfig* found = GnConfig::find_stanza(m->name(), GN_STANZA_MACHINE);
    string region;
    if (GnMachineConfig* stanza = dynamic_cast<GnMachineConfig*>(found)) region = stanza->region;
    if (found) found->rel_ref("bool isRegionManager(cmMachine*)");
    return !region.empty() && c->checkRegionManager(region, m) != 0;
}

// ---------------------------------------------------------------------------------------------
// StartdInfo (20)

void StartdInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

void StartdInfoInboundTransaction::do_command() {
    cmMachine* m = peerOf(machine);
    datum* b = LocalStatusTransaction::receiveBuffer(*stream);
    if (!b) {
        dprintfx(D_ALWAYS, "Cannot receive context buffer from startd at %s\n", m->name().c_str());
        return;
    }
    dprintfx(D_COMMAND, "@@@ StartdInfo machine %s\n", m->name().c_str());
    // From here the transaction owns the buffer; this method must not touch it again.
    queueLocal(m, new StartdInfoLocalTransaction(m, b));
}

void StartdInfoLocalTransaction::set_thread_control() { Thread::loseControl(); }

void StartdInfoLocalTransaction::do_command() {
    static const char fn[] = "virtual void StartdInfoLocalTransaction::do_command()";
    cmMachine* m = status_machine;
    const char* sender = m->name().c_str();
    // The machine record follows the instance record; both are read ahead from a copy, so that
    // a report naming another machine changes nothing, its instance record included.
    bool refused = false;
    {
        // This stream is used only for looking ahead, and the one made further down starts again
        // at the beginning of the buffer. The instance decoded here is a scratch object, dropped
        // as soon as the position has moved past its record.
        GnStream ahead(buffer, true);
        auto* instance = new GnMachineGroupInstance;
        instance->get_ref(fn);
        Element* into = instance;
        // Decoding must succeed and must have filled the object passed in; if it put another one
        // in its place, the name is not looked for.
        bool instance_read = Element::route_decode(ahead, into) != 0 && into == instance;
        instance->rel_ref(fn);
        // If the instance record cannot be read, refused stays false and the report still goes to
        // startdInfo, which meets the same bytes from the start.
        if (instance_read) {
            string named;
            // The write lock covers only the name check and is released before startdInfo is
            // called, so startdInfo is entered without this lock held here.
            m->writeLockMachine(fn);
            if (!cmMachine::peekReportName(ahead, named)) {
                dprintfx(D_ALWAYS,
                         "A machine record for %s from %s does not begin with its machine's name; it is refused.\n",
                         sender, sender);
                refused = true;
            } else {
                refused = !m->reportNamesMe(named, sender);
            }
            m->releaseMachine(fn);
        }
    }
    GnStream s(buffer, true);
    if (!refused) m->startdInfo(s);
    // The buffer is freed for refused reports as well as for applied ones.
    freeBuffer(s);
}

// ---------------------------------------------------------------------------------------------
// SendAllAdapters (120)

void SendAllAdaptersInboundTransaction::set_thread_control() { Thread::loseControl(); }

void SendAllAdaptersInboundTransaction::do_command() {
    cmMachine* m = peerOf(machine);
    datum* b = LocalStatusTransaction::receiveBuffer(*stream);
    if (!b) {
        dprintfx(D_ALWAYS, "SendAllAdapters: Cannot receive machine's adapter list buffer from Startd at %s\n",
                 m->name().c_str());
        return;
    }
    dprintfx(D_COMMAND, "@@@ SendAllAdapters machine %s\n", m->name().c_str());
    // The adapter list is queued before the answer is sent, so a failed answer does not undo the
    // update. It only sets status to 0.
    queueLocal(m, new SendAllAdaptersLocalTransaction(m, b));
    // A peer at version 90 gets no answer; one at 91 does.
    if (remoteVersion() > 90) status = sendAdapterAnswer(*stream);
}

void SendAllAdaptersLocalTransaction::set_thread_control() { Thread::loseControl(); }

void SendAllAdaptersLocalTransaction::do_command() {
    static const char fn[] = "virtual void SendAllAdaptersLocalTransaction::do_command()";
    static const char where[] = "SendAllAdaptersInboundTransaction::do_command";
    // Marks one managed switch adapter not current; the walk goes on.
    class NotCurrentAdapters : public AdapterFunctor {
    public:
        explicit NotCurrentAdapters(const string& caller) : AdapterFunctor(caller) {}
        int operator()(GnSwitchAdapter* adapter) override {
            adapter->isCurrent(0);
            return 1;
        }
    };
    cmMachine* m = status_machine;
    GnStream s(buffer, true);
    NotCurrentAdapters not_current{string(fn)};
    dprintfx(D_FULLDEBUG, "Got SendAllAdapters command from %s\n", m->name().c_str());

    // The order matters: "serverpath" before the machine. Taking them the other way round here
    // could deadlock with a transaction that holds the first and waits for the second.
    readServerpath(fn);
    lockGnMachine(m, where);
    m->setPendingInGroup(fn);
    UiList<GnAdapter>::cursor_t c = nullptr;
    // The marks must be cleared before the decode below. Cleared afterwards, they would also wipe
    // the adapters just reported as current.
    for (GnAdapter* a = m->adapterList().next(c); a; a = m->adapterList().next(c)) {
        a->isCurrent(0);
        // Only adapters of this type are looked at as managers of further switch adapters. For
        // those the managed adapters are marked too, and the manager is told once after the walk
        // rather than for each one.
        if (!a->isType(GN_ADAPTER_93)) continue;
        if (GnAdapterManager* manager = dynamic_cast<GnAdapterManager*>(a)) {
            manager->traverse(not_current);
            manager->managedAdaptersChanged();
        }
    }
    // As in a StartdInfo: the job-queue daemon's state stays what that daemon reported.
    const int schedd = m->schedd_state();
    status = m->decodeReport(s, m->name().c_str());
    m->schedd_state(schedd);
    if (!status)
        dprintfx(D_ALWAYS, "SendAllAdaptersInboundTransaction::do_command: Error receiving machine context from Startd at %s\n",
                 m->name().c_str());
    // Evaluated even after a failed decode, because the marks above, and possibly part of the
    // record, have already changed the machine. The scheduler is told while the machine is still
    // locked.
    if (m->evalMachineStatus()) informScheduler(m);
    releaseGnMachine(m, where);
    releaseServerpath(fn);
    freeBuffer(s);
}

// ---------------------------------------------------------------------------------------------
// SendHeartbeatStatus (206)

void HeartbeatStatusInboundTransaction::set_thread_control() { Thread::loseControl(); }

void HeartbeatStatusInboundTransaction::do_command() {
    cmMachine* m = peerOf(machine);
    dprintfx(D_COMMAND, "@@@ Heartbeat status from regional manager %s\n", m->name().c_str());
    // Only a region manager speaks for the machines of a region.
    if (!isRegionManager(m)) {
        dprintfx(D_ALWAYS, "Heartbeat status from %s refused: it is no region manager of its region.\n",
                 m->name().c_str());
        status = 0;
        return;
    }
    datum* b = LocalStatusTransaction::receiveBuffer(*stream);
    if (!b) {
        dprintfx(D_ALWAYS,
                 "HeartbeatStatusInboundTransaction: Cannot receive machine context buffer from regional manager at %s\n",
                 m->name().c_str());
        return;
    }
    // The acknowledgement says that the block was received, not that it was applied: it goes out
    // before the block is queued. If it cannot be sent, no transaction has taken the buffer yet,
    // so it is freed here and the block is dropped.
    stream->encode();
    int ack = 1;
    if (!stream->route(ack) || !stream->endofrecord(TRUE)) {
        dprintfx(D_ALWAYS, "Could not send ack after receiving heartbeat status data, errno=%d.\n", errno);
        std::free(b->data);
        delete b;
        return;
    }
    queueLocal(m, new HeartbeatStatusLocalTransaction(m, b));
}

void HeartbeatStatusLocalTransaction::set_thread_control() { Thread::loseControl(); }

void HeartbeatStatusLocalTransaction::do_command() {
    static const char fn[] = "virtual void HeartbeatStatusLocalTransaction::do_command()";
    const char* regional = status_machine->name().c_str();
    dprintfx(D_COMMAND, "@@@ Heartbeat status local transaction %s\n", regional);
    readServerpath(fn);
    GnStream s(buffer, true);
    int count = 0;
    if (!s.route(count)) {
        dprintfx(D_ALWAYS, "HeartbeatStatusInboundTransaction: Failed to decode number of machines from regional manager at %s.\n",
                 regional);
    } else {
        dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine count(%d) from regional manager at %s.\n",
                 count, regional);
        // The records follow each other without a way to skip one, so a failure has to end the
        // loop. With a count of 5 and a failure at index 2, machines 0 and 1 keep their new state
        // and 2 to 4 are not reached. A count of 0 or less applies nothing.
        for (int i = 0; i < count; i++) {
            string name;
            if (!s.route(name)) {
                dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Failed to extract machine name(%d) from buffer.\n", i);
                break;
            }
            // The lookup returns a counted machine, and each way out of this loop body releases
            // it, including the one where the object found is not a cmMachine.
            Machine* found = Machine::find_machine(name.c_str(), 1);
            cmMachine* m = dynamic_cast<cmMachine*>(found);
            if (!m) {
                // Its record cannot be read without the machine: the rest of the block is dropped.
                dprintfx(D_ALWAYS,
                         "HeartbeatStatusLocalTransaction: Machine %s (%d) from regional manager %s is not known; "
                         "the rest of the block is dropped.\n",
                         name.c_str(), i, regional);
                if (found) found->rel_ref(fn);
                break;
            }
            dprintfx(D_COMMAND, "@@@ Heartbeat status for machine %s\n", m->name().c_str());
            m->writeLockMachine(fn);
            // The region manager's name is passed as the sender, since the report comes from it
            // and not from the machine described.
            if (!m->decodeReport(s, regional)) {
                dprintfx(D_ALWAYS,
                         "HeartbeatStatusLocalTransaction: Failed to buffer machine context %d from regional manager %s. "
                         "Number of machines %d\n",
                         i, regional, count);
                m->releaseMachine(fn);
                m->rel_ref(fn);
                break;
            }
            cmMachine::StateChangeType_t changed = m->evalMachineStatus();
            if (changed != cmMachine::STATE_NO_CHANGE) informScheduler(m);
            // The scheduler hears of any change, but the status time and the server path are
            // refreshed only when the change is of the execution daemon's state. Both happen
            // before the machine's lock is released.
            if (changed == cmMachine::STATE_STARTD_CHANGED) {
                m->last_status_time(static_cast<int>(time(nullptr)));
                m->update_serverpath();
            }
            m->releaseMachine(fn);
            // The lock is already released, but the reference is still held, so the machine and
            // its name remain valid for this line.
            dprintfx(D_ALWAYS, "HeartbeatStatusLocalTransaction: Routed machine context for %s.\n", m->name().c_str());
            m->rel_ref(fn);
        }
    }
    releaseServerpath(fn);
    freeBuffer(s);
}

// ---------------------------------------------------------------------------------------------
// StartdShutdown (27)

void StartdShutdownCommand::do_command() {
    cmMachine* m = peerOf(machine);
    dprintfx(D_ALWAYS | D_COMMAND, "@@@ StartdShutdown machine %s\n", m->name().c_str());
    // The request has no buffer to read. Going through the same local queue as the reports keeps
    // it in order with them.
    queueLocal(m, new StartdShutdownLocalTransaction(m));
}

void StartdShutdownLocalTransaction::do_command() {
    static const char where[] = "StartdShutdownCommand::do_command";
    cmMachine* m = status_machine;
    lockGnMachine(m, where);
    m->last_status_time(static_cast<int>(time(nullptr)));
    m->set_startd_running(0);
    // Clears this one bit and leaves the other flags of the machine as they were.
    m->cm_flags &= ~static_cast<uint32_t>(cmMachine::STARTD_AVAILABLE);
    m->set_startd_state(string("Down"));
    // Comes after the running mark, the flag and the state have been set, so the update sees the
    // daemon as down. All of it happens under one hold of the machine's lock.
    m->update_serverpath();
    releaseGnMachine(m, where);
}
