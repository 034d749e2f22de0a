/*
 * Checks the registry of machines: lookup by name and alias, the references a lookup hands out,
 * the hook that makes new machines, and what locking and reference counting print. A new machine
 * from get_machine() has two references, the registry's and the caller's, and the tests give back
 * what they took. The allocator hook, the thread's current machine and the version override are
 * shared beyond a single test, so whoever sets one puts it back.
 */
#include <gtest/gtest.h>

#include <string>

#include "job/Machine.h"
#include "support/CapturePrinter.h"
#include "thread/Thread.h"
#include "util/PeerVersion.h"

namespace {

int g_made = 0;

// A type of its own, so that a dynamic_cast tells a machine made by the hook from an ordinary one.
class ProgramMachine : public Machine {
public:
    ProgramMachine() { ++g_made; }
};

Machine* allocProgramMachine() { return new ProgramMachine; }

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
    // One character longer than the alias, so comparing only a prefix would wrongly match.
    EXPECT_NE(m->nameCompare(string("node011")), 0);
    // Gives back the two references from get_machine() and the one from find_machine() with ref 1:
    // 4 goes to 1, the registry's own, which remove_machine() then ends along with the alias.
    for (int i = 0; i < 3; ++i) m->rel_ref("test");
    Machine::remove_machine(m);
    EXPECT_EQ(Machine::find_machine("node01", 0), nullptr);
}

TEST(MachineTest, NewMachinesAreMadeByTheAllocatorHook) {
    Machine* (*saved)() = Machine::_allocFcn;
    Machine::_allocFcn = allocProgramMachine;
    g_made = 0;
    Machine* m = Machine::get_machine("made-by-hook");
    // Put back right after the one call that needs it, before anything is checked.
    Machine::_allocFcn = saved;
    EXPECT_EQ(g_made, 1);
    EXPECT_NE(dynamic_cast<ProgramMachine*>(m), nullptr);
    EXPECT_EQ(m->name(), "made-by-hook");
    m->rel_ref(nullptr);
    Machine::remove_machine(m);
}

TEST(MachineTest, LastKnownVersionIsReadUnderTheProtocolLock) {
    Machine* m = Machine::get_machine("versioned");
    // The answer for a machine whose version was never set.
    EXPECT_EQ(m->getLastKnownVersion(), 203);
    m->setLastKnownVersion(132);
    // Starts after the set, so the lines found below come from reading the version.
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
        // The count did go to 3 and back to 2; with D_REFCOUNT alone it is just not printed.
        EXPECT_EQ(cap->all(), "");
    }
    ScopedCapture cap(D_REFCOUNT | D_MACHREF);
    m->get_ref("holder");
    m->rel_ref(nullptr);
    // The count starts at 2, so taking one prints 3 and releasing prints 2. A null label is
    // written as NULL.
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
    Thread::running()->set_machine(m);
    // The override is asked first, then the version of the machine the thread serves, and the
    // assumed version comes last.
    EXPECT_EQ(peerProtocolVersion(), 150);
    setPeerProtocolVersionOverride(80);
    EXPECT_EQ(peerProtocolVersion(), 80);  // a test override wins
    setPeerProtocolVersionOverride(-1);
    // Cleared before our reference is released, so that the thread does not keep a machine nobody
    // here holds, and later tests see the assumed version again.
    Thread::running()->set_machine(nullptr);
    EXPECT_EQ(peerProtocolVersion(), kAssumedPeerVersion);
    m->rel_ref(nullptr);
}
