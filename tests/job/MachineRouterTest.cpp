// The machine query's router: it writes the machines it was given, each under the machine's lock
// held shared, so that a report rewriting a machine is never read half done.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "job/GnMachine.h"
#include "job/MachineRouter.h"
#include "stream/GnStream.h"
#include "support/RoundTrip.h"
#include "thread/Semaphore.h"

namespace {

class MachineRouterTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Machine::_allocFcn;
        Machine::_allocFcn = [] { return static_cast<Machine*>(new GnMachine); };
        machine_ = Machine::get_machine("router-node-a");
        Machine::_allocFcn = saved_;
        ASSERT_NE(machine_, nullptr);
    }
    void TearDown() override {
        Machine::remove_machine(machine_);
        machine_->rel_ref("MachineRouterTest");
    }

    Machine* (*saved_)() = nullptr;
    Machine* machine_ = nullptr;
};

TEST_F(MachineRouterTest, AMachineHeldForWritingIsWrittenOnceItsLockIsLetGo) {
    MachineRouter router;
    router.addHost("ROUTER-NODE-A");
    GnStream out(nullptr, false);
    std::atomic<int> result{-1};

    machine_->contextSemaphore().p();
    std::thread query([&] { result = router.route_machines(out); });
    // While the report holds the machine, the query waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), -1);
    machine_->contextSemaphore().v();
    query.join();

    EXPECT_EQ(result.load(), 1);
    out.endofrecord(TRUE);
    Element* e = decodeRecord(out.output());
    auto* back = dynamic_cast<GnMachine*>(e);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->name().str(), "router-node-a");
    dropContext(back);
}

TEST_F(MachineRouterTest, ReadersOfTheMachineDoNotHoldTheRouterUp) {
    MachineRouter router;
    router.addHost("router-node-a");
    router.addHost("router-node-missing");
    GnStream out(nullptr, false);
    machine_->contextSemaphore().pr();
    EXPECT_EQ(router.route_machines(out), 1);
    machine_->contextSemaphore().v();
    out.endofrecord(TRUE);
    auto* back = dynamic_cast<GnMachine*>(decodeRecord(out.output()));
    ASSERT_NE(back, nullptr);
    dropContext(back);
    // The lock is let go again: a writer takes it at once.
    EXPECT_EQ(machine_->contextSemaphore().try_p(), 1);
    machine_->contextSemaphore().v();
}

}  // namespace
