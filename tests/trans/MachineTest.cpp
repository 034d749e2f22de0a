/*
 * Checks the process-wide registry of machines: lookup by name or alias without regard to case,
 * creation through a replaceable allocator, the ordered walk, and use by several threads at once.
 * The registry holds one reference to a machine and get_machine adds one for its caller, so a case
 * gives back its own references before remove_machine drops the registry's. Registered machines
 * outlive a case unless removed, which is why the cases use distinct names and walkNames filters
 * by prefix. MachineSync guards the index: walks and lookups read under it, and registering a new
 * name has to wait for readers.
 */
#include <gtest/gtest.h>
#include <strings.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/CapturePrinter.h"
#include "support/Waiting.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "util/PeerVersion.h"

namespace {

// Counts constructions since the case last set it to 0, to show that the hook ran exactly once.
int g_made = 0;

class ProgramMachine : public Machine {
public:
    ProgramMachine() { ++g_made; }
};

Machine* allocProgramMachine() { return new ProgramMachine; }

// The names of the registered machines as a walk of every machine sees them: under MachineSync
// held for reading, through the by-name path with a list of its own. Only names that start with
// prefix (without case) are kept; ordered is cleared when the whole walk is not strictly
// ascending without case.
std::vector<std::string> walkNames(const char* prefix, bool* ordered = nullptr) {
    std::vector<std::string> names;
    std::string last;
    bool inOrder = true;
    // Held across the whole walk, because path keeps a position in the index between locate_first
    // and locate_next and a registration in between could change what it points into.
    READ_LOCK(Machine::MachineSync, "MachineSync");
    SimpleVector<BT_Path::PList> path(0, 5);
    for (void* e = Machine::machineNamePath.locate_first(path); e; e = Machine::machineNamePath.locate_next(path)) {
        // Copied, so the result stays valid after the lock is released and the machine is gone.
        std::string n = static_cast<Machine*>(e)->name().c_str();
        // Equality counts as disorder too, so two entries that differ only in case, such as
        // conc-100 and CONC-100, clear the flag.
        if (!last.empty() && strcasecmp(last.c_str(), n.c_str()) >= 0) inOrder = false;
        last = n;
        // Filtered after the order check, so ordered also covers machines left registered by other
        // cases.
        if (strncasecmp(n.c_str(), prefix, strlen(prefix)) == 0) names.push_back(n);
    }
    RELEASE_LOCK(Machine::MachineSync, "MachineSync");
    if (ordered) *ordered = inOrder;
    return names;
}

// Gives back n references of the caller and then the registry's.
void dropMachine(Machine* m, int n) {
    // The registry's reference must still be there after this loop, since remove_machine uses m
    // afterwards; n must therefore be exactly what the caller holds. After the call m must not be
    // used unless someone else has a reference.
    for (int i = 0; i < n; ++i) m->rel_ref("test");
    Machine::remove_machine(m);
}

}  // namespace

TEST(MachineTest, RegistryHandsOutReferencesAndFindsAliases) {
    Machine* m = Machine::get_machine("node01.example");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->display_ref(), 2);  // the registry's and the caller's
    EXPECT_EQ(Machine::get_machine("NODE01.example"), m);  // host names ignore case
    EXPECT_EQ(m->display_ref(), 3);
    m->addAlias("node01");
    EXPECT_EQ(Machine::find_machine("node01", 0), m);
    EXPECT_EQ(m->display_ref(), 3);  // no reference without ref
    EXPECT_EQ(Machine::find_machine("node01", 1), m);
    EXPECT_EQ(m->display_ref(), 4);
    EXPECT_EQ(Machine::find_machine("node02", 1), nullptr);
    EXPECT_EQ(Machine::get_machine(""), nullptr);
    EXPECT_EQ(m->nameCompare(string("Node01")), 0);
    EXPECT_NE(m->nameCompare(string("node011")), 0);
    // Two references came from get_machine and one from find_machine with 1; the lookups that
    // found nothing gave none.
    for (int i = 0; i < 3; ++i) m->rel_ref("test");
    Machine::remove_machine(m);
    // The alias goes with its machine, although only the machine was removed.
    EXPECT_EQ(Machine::find_machine("node01", 0), nullptr);
}

TEST(MachineTest, NewMachinesAreMadeByTheAllocatorHook) {
    Machine* (*saved)() = Machine::_allocFcn;
    Machine::_allocFcn = allocProgramMachine;
    g_made = 0;
    Machine* m = Machine::get_machine("made-by-hook");
    // The hook is shared by the whole process, so it is put back right after the one call that
    // needs it.
    Machine::_allocFcn = saved;
    EXPECT_EQ(g_made, 1);
    EXPECT_NE(dynamic_cast<ProgramMachine*>(m), nullptr);
    EXPECT_EQ(m->name(), "made-by-hook");
    m->rel_ref(nullptr);
    Machine::remove_machine(m);
}

TEST(MachineTest, LastKnownVersionIsReadUnderTheProtocolLock) {
    Machine* m = Machine::get_machine("versioned");
    // What a machine reports before any version has been set.
    EXPECT_EQ(m->getLastKnownVersion(), 203);
    m->setLastKnownVersion(132);
    // Started after the setter, so the log holds only the locking done by the read below.
    ScopedCapture cap(D_LOCK);
    EXPECT_EQ(m->getLastKnownVersion(), 132);
    std::string log = cap->all();
    EXPECT_NE(log.find("LOCK: (int Machine::getLastKnownVersion()) Attempting to lock protocol lock for read."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("int Machine::getLastKnownVersion() : Got protocol lock read lock."), std::string::npos);
    EXPECT_NE(log.find("LOCK: (int Machine::getLastKnownVersion()) Releasing lock on protocol lock."),
              std::string::npos);
    m->rel_ref(nullptr);
    Machine::remove_machine(m);
}

TEST(MachineTest, ReferenceTraceNeedsBothCategories) {
    Machine* m = Machine::get_machine("traced");
    {
        ScopedCapture cap(D_REFCOUNT);
        m->get_ref("holder");
        m->rel_ref("holder");
        EXPECT_EQ(cap->all(), "");
    }
    ScopedCapture cap(D_REFCOUNT | D_MACHREF);
    m->get_ref("holder");
    m->rel_ref(nullptr);
    // The count starts at 2, the registry's and the caller's, so taking one shows 3 and giving it
    // back shows 2. A null label is printed as NULL.
    EXPECT_EQ(cap->all(),
              "+REF(MACHINE): traced: count incremented to 3, label holder.\n"
              "-REF(MACHINE): traced: count decremented to 2, label NULL.\n");
    cap->clear();
    m->rel_ref(nullptr);
    Machine::remove_machine(m);
}

TEST(MachineTest, StreamFormsReadTheServedMachinesVersion) {
    Machine* m = Machine::get_machine("oldpeer.example");
    ASSERT_NE(m, nullptr);
    m->setLastKnownVersion(150);
    EXPECT_EQ(peerProtocolVersion(), kAssumedPeerVersion);  // serving no machine
    // From here on this thread serves m, and the version is taken from that machine instead of the
    // assumed default.
    Thread::running()->set_machine(m);
    EXPECT_EQ(peerProtocolVersion(), 150);
    setPeerProtocolVersionOverride(80);
    EXPECT_EQ(peerProtocolVersion(), 80);  // a test override wins
    setPeerProtocolVersionOverride(-1);
    // Undone so that later cases on this thread again serve no machine.
    Thread::running()->set_machine(nullptr);
    EXPECT_EQ(peerProtocolVersion(), kAssumedPeerVersion);
    m->rel_ref(nullptr);
}

TEST(MachineTest, WalkGivesEachMachineOnceInNameOrderWithoutCase) {
    // Registered out of order and in mixed case on purpose: a bytewise sort would give WALK-bravo,
    // Walk-Charlie, walk-Delta, walk-alpha, while the expected order ignores case.
    Machine* delta = Machine::get_machine("walk-Delta");
    Machine* bravo = Machine::get_machine("WALK-bravo");
    Machine* alpha = Machine::get_machine("walk-alpha");
    Machine* charlie = Machine::get_machine("Walk-Charlie");
    // Finds the existing machine, whose first spelling stays, and adds a second reference to alpha
    // that is given back at the end.
    EXPECT_EQ(Machine::get_machine("WALK-ALPHA"), alpha);
    // The aliases would sort before walk-alpha and after walk-Delta, so a walk that included them
    // would show extra entries at both ends.
    charlie->addAlias("walk-aardvark");
    bravo->addAlias("Walk-Zulu");

    bool ordered = false;
    const std::vector<std::string> all = {"walk-alpha", "WALK-bravo", "Walk-Charlie", "walk-Delta"};
    EXPECT_EQ(walkNames("walk-", &ordered), all);  // aliases are not walked
    EXPECT_TRUE(ordered);
    EXPECT_EQ(Machine::find_machine("WALK-AARDVARK", 0), charlie);
    EXPECT_EQ(Machine::find_machine("walk-zulu", 0), bravo);

    std::vector<std::string> listed;
    for (Machine* m : Machine::machines()) {
        if (strncasecmp(m->name().c_str(), "walk-", 5) == 0) listed.push_back(m->name().c_str());
        // The list comes with a reference to each machine, so one is given back for every entry,
        // whether or not its name matches.
        m->rel_ref("test");
    }
    EXPECT_EQ(listed, all);

    Machine::remove_machine(bravo);
    EXPECT_EQ(walkNames("walk-"), (std::vector<std::string>{"walk-alpha", "Walk-Charlie", "walk-Delta"}));
    EXPECT_EQ(Machine::find_machine("walk-bravo", 0), nullptr);
    EXPECT_EQ(Machine::find_machine("walk-zulu", 0), nullptr);
    EXPECT_EQ(bravo->display_ref(), 1);  // only the caller's is left
    Machine::remove_machine(bravo);      // a second removal gives nothing back
    EXPECT_EQ(bravo->display_ref(), 1);
    bravo->rel_ref("test");

    dropMachine(alpha, 2);
    dropMachine(charlie, 1);
    dropMachine(delta, 1);
    EXPECT_EQ(walkNames("walk-"), std::vector<std::string>{});
}

TEST(MachineTest, RenamedMachineKeepsItsPlaceInTheIndex) {
    Machine* b = Machine::get_machine("rename-b");
    Machine* a = Machine::get_machine("rename-a");
    Machine* c = Machine::get_machine("rename-c");
    // Changes what name() returns but not the key in the index, so removal must still find the
    // entry under rename-a.
    a->setName("rename-z");
    EXPECT_EQ(Machine::find_machine("rename-a", 0), a);  // filed under the name it was registered by
    EXPECT_EQ(Machine::find_machine("rename-c", 0), c);
    dropMachine(a, 1);
    EXPECT_EQ(Machine::find_machine("rename-a", 0), nullptr);
    EXPECT_EQ(walkNames("rename-"), (std::vector<std::string>{"rename-b", "rename-c"}));
    dropMachine(b, 1);
    dropMachine(c, 1);
}

TEST(MachineTest, ReaderMayLookUpAgainWhileAWriterWaits) {
    Machine* known = Machine::get_machine("nested-known");
    std::atomic<bool> started{false}, registered{false};
    Machine* made = nullptr;
    READ_LOCK(Machine::MachineSync, "MachineSync");
    std::thread writer([&] {
        // Set before the call, so the main thread knows only that the writer is about to register,
        // not that it already waits.
        started = true;
        made = Machine::get_machine("nested-new");  // registers: waits for the read hold
        registered = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    // A second read hold of the same thread is granted whether or not the writer already waits.
    EXPECT_EQ(Machine::find_machine("nested-known", 0), known);
    EXPECT_EQ(Machine::get_machine("NESTED-known"), known);  // known: no write needed
    // Registration needs the write lock, which cannot be granted while this thread still holds its
    // read lock.
    EXPECT_FALSE(registered.load());
    RELEASE_LOCK(Machine::MachineSync, "MachineSync");
    // Joining also makes the plain pointer made readable here without a lock.
    writer.join();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Machine::find_machine("nested-new", 0), made);
    dropMachine(made, 1);
    // One reference from the first get_machine and one from the lookup under the other spelling;
    // find_machine with 0 added none.
    dropMachine(known, 2);
}

TEST(MachineTest, ConcurrentRegistrationRegistersEachNameOnce) {
    constexpr int kThreads = 4, kNames = 40;
    // Sized up front with a row per thread, so the writers never touch the same slot and need no
    // lock.
    std::vector<std::vector<Machine*>> got(kThreads, std::vector<Machine*>(kNames));
    std::atomic<int> writing{kThreads};
    std::atomic<bool> walkOk{true};
    std::thread walker([&] {
        // Bounded so that the test ends even if writers were never let in.
        for (int i = 0; i < 100000 && writing.load() > 0; ++i) {
            bool ordered = false;
            walkNames("conc-", &ordered);
            if (!ordered) walkOk = false;
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int k = 0; k < kNames; ++k) {
                // Thread 0 starts at name 0, thread 1 at 7, thread 2 at 14 and thread 3 at 21,
                // each wrapping at 40, so all of them cover every name but race on different ones.
                int i = (k + t * 7) % kNames;  // each thread in its own order and case
                // Adding 100 keeps three digits, 100 to 139, so text order equals number order and
                // walked[i] can be compared with i below.
                std::string name = (t % 2 ? "CONC-" : "conc-") + std::to_string(100 + i);
                got[t][i] = Machine::get_machine(name.c_str());
            }
            --writing;
        });
    for (std::thread& w : writers) w.join();
    walker.join();
    EXPECT_TRUE(walkOk.load());

    std::vector<std::string> walked = walkNames("conc-");
    // 160 calls in two spellings must leave 40 entries.
    ASSERT_EQ(walked.size(), static_cast<size_t>(kNames));
    for (int i = 0; i < kNames; ++i) {
        EXPECT_EQ(strcasecmp(walked[i].c_str(), ("conc-" + std::to_string(100 + i)).c_str()), 0) << walked[i];
        Machine* m = got[0][i];
        ASSERT_NE(m, nullptr);
        for (int t = 1; t < kThreads; ++t) EXPECT_EQ(got[t][i], m);
        // With four threads this is 5.
        EXPECT_EQ(m->display_ref(), kThreads + 1);  // the registry's and one per caller
        dropMachine(m, kThreads);
    }
}
