// The active job-queue daemon list of the master that holds the central-manager role: the
// timer that asks the central manager for it, the list itself and its rotating public view.

#include "config/GnConfig.h"
#include "config/GnMachineConfig.h"
#include "job/GnMachine.h"
#include "log/dprintf.h"
#include "master/Master.h"
#include "master/ScheddListTransactions.h"
#include "trans/Machine.h"

// Doubles the period up to kLongestPeriodMs. Comparing with half the limit first means the
// doubling can neither pass the limit nor overflow. With a limit of 1000, 300 gives 600, 600 gives
// 1000, and a period already at 1200 stays 1200.
int ScheddHostTimer::nextPeriod(int ms) {
    if (ms >= kLongestPeriodMs) return ms;
    return ms > kLongestPeriodMs / 2 ? kLongestPeriodMs : ms * 2;
}

// Only queues the request; the names arrive later, when the transaction runs and calls
// setActiveSchedds. The wait grows on each firing, whatever became of earlier requests.
void ScheddHostTimer::IntervalAction() {
    Master::theMaster->queueNegotiator(new GetActiveScheddsOutboundTransaction);
    // The next wait is armed with the period the action leaves.
    interval = nextPeriod(interval);
}

namespace {

// The active list lock taken and given back, with the list's own traces.
void lock_list(Semaphore& lock, const char* op, bool write) {
    // Write mode takes the semaphore exclusively with p, read mode shares it with pr, and
    // unlock_list ends both with v.
    const char* how = write ? "write" : "read";
    dprintfx(D_LOCK, "%s: Attempting to lock active schedd list for %s, value = %d\n", op, how, lock.value());
    if (write)
        lock.p();
    else
        lock.pr();
    dprintfx(D_LOCK, "%s: Got active schedd list %s lock, value = %d\n", op, how, lock.value());
}

void unlock_list(Semaphore& lock, const char* op) {
    dprintfx(D_LOCK, "%s: Releasing lock on active schedd list, value = %d\n", op, lock.value());
    lock.v();
}

}  // namespace

// Takes over the references held in found without adding any, and hands found back empty. A
// machine in both the old and the new list holds one reference for each, so dropping the old one
// leaves the new one valid.
void Master::setActiveSchedds(SimpleVector<GnMachine*>& found) {
    static const char* const kOp = "void Master::setActiveSchedds(SimpleVector<GnMachine*>&)";
    lock_list(active_schedd_lock, kOp, true);
    SimpleVector<GnMachine*> replaced(0, 5);
    for (int i = 0; i < active_schedds.size(); ++i) replaced.insert(active_schedds[i]);
    active_schedds.clear();
    for (int i = 0; i < found.size(); ++i) active_schedds.insert(found[i]);
    // Emptied so that the caller's own cleanup does not release references the list now owns.
    found.clear();
    unlock_list(active_schedd_lock, kOp);
    // The old entries' references go once the list no longer shows them.
    for (int i = 0; i < replaced.size(); ++i)
        if (replaced[i]) replaced[i]->rel_ref(kOp);
}

// Returns the public machines' names, starting one place further on at each call; the caller
// deletes the vector. Take A, B (not public) and C with the index at 0: it moves to 1, B is passed
// over, first becomes 2 and the result is C, A. The next call wraps to 0 and gives A, C.
Vector<string>* Master::getActivePublicSchedds() {
    static const char* const kOp = "Vector<string>* Master::getActivePublicSchedds()";
    auto* names = new Vector<string>(0, 5);
    // A write lock although the list itself is only read, because active_schedd_index changes.
    lock_list(active_schedd_lock, kOp, true);
    const int n = active_schedds.size();
    if (++active_schedd_index >= n) active_schedd_index = 0;
    int first = -1;
    for (int k = 0; k < n && first < 0; ++k) {
        const int i = (active_schedd_index + k) % n;
        if (active_schedds[i] && active_schedds[i]->scheddPublic()) first = i;
    }
    // With no public machine this stores -1, and the next call's increment starts again at 0. An
    // empty list ends the same way, since neither loop runs and no remainder by zero is taken.
    active_schedd_index = first;
    for (int k = 0; first >= 0 && k < n; ++k) {
        GnMachine* m = active_schedds[(first + k) % n];
        if (m && m->scheddPublic()) names->insert(m->name());
    }
    unlock_list(active_schedd_lock, kOp);
    return names;
}

// Lists all active machines in stored order, public or not. Nothing is changed, so a shared lock
// is enough. The caller deletes the vector.
Vector<string>* Master::getActiveSchedds() {
    static const char* const kOp = "Vector<string>* Master::getActiveSchedds()";
    auto* names = new Vector<string>(0, 5);
    lock_list(active_schedd_lock, kOp, false);
    for (int i = 0; i < active_schedds.size(); ++i)
        if (active_schedds[i]) names->insert(active_schedds[i]->name());
    unlock_list(active_schedd_lock, kOp);
    return names;
}

void Master::load_machine_records() {
    for (GnConfig* stanza : GnConfig::stanzas(GN_STANZA_MACHINE)) {
        auto* cfg = dynamic_cast<GnMachineConfig*>(stanza);
        const string name = stanza->getMyName();
        // Nameless stanzas and the "default" stanza describe no actual machine and are skipped,
        // but their references are still released below.
        if (cfg && !name.empty() && name != "default") {
            Machine* m = Machine::get_machine(name.c_str());
            // Sets the flag that getActivePublicSchedds filters on. The cast gives null for a null
            // m as well as for another kind of Machine.
            if (auto* g = dynamic_cast<GnMachine*>(m)) g->scheddPublic(cfg->schedd_public);
            if (m) m->rel_ref(__PRETTY_FUNCTION__);
        }
        stanza->rel_ref(__PRETTY_FUNCTION__);
    }
}
