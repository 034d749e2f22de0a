// The removal of reserved nodes by a change, without new times: machines that run steps bound
// to the reservation stay, by count and by name, and a host the cluster does not know leaves by
// its name. Reservation "mine.1.r" holds m1 .. m4 and the name "gone"; the case puts running
// steps bound to it on some machines.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cm/model/cmReservation.h"
#include "cm/reservation/ChangeReservationInboundTransaction.h"
#include "job/Reservation.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/BackfillPlacement.h"
#include "support/CmSteps.h"

namespace {

// Builds a fresh reservation for the test and keeps a record of each running step it places. The
// cases call selectMachines directly on a hand-filled transaction, and the steps put on machines
// for one case are taken off again before the next, since the servers and the reservation are
// shared by all of them.
class ChangeReservationSelection : public BackfillSetting {
protected:
    void SetUp() override {
        BackfillSetting::SetUp();
        for (int i = 1; i <= 4; i++) servers.push_back(server(("m" + std::to_string(i)).c_str(), "default", true));
        mine = reserve("mine.1.r", servers);
        // Goes in after the four machines and has no cmMachine behind it. The by-count cases rely
        // on it being last, as it is the first to be picked.
        mine->reserved_nodes.insert(string("gone"));
    }
    void TearDown() override {
        // Has to come first: it still uses the machines and steps of the base setting.
        stopRunning();
        BackfillSetting::TearDown();
    }
    // Undoes runBound for every recorded pair. Clearing the list makes a second call harmless, so
    // TearDown also covers a case left early by a failed ASSERT.
    void stopRunning() {
        for (auto& [m, s] : running) {
            BT_Path path(&m->assignedSteps());
            SimpleVector<BT_Path::PList> own(0, 5);
            if (path.locate_value(own, s)) path.delete_element(own);
            m->dequeue_running(s);
            s->rel_ref(nullptr);
        }
        running.clear();
    }
    // A step bound to the reservation running on m.
    void runBound(cmMachine* m) {
        // Numbered from the steps now running: busy {3, 4} gives run.1.0 on m3 and run.2.0 on m4.
        std::string id = "run." + std::to_string(running.size() + 1) + ".0";
        cmStep* s = makeStep(id.c_str(), nullptr, Step::RUNNING);
        s->run_mach = new cmMachine*[1];
        s->run_mach[s->run_mach_count++] = m;
        s->first_machine = m;
        s->reservation_id = "mine.1.r";
        EXPECT_EQ(m->enqueue_running(s), 1);
        running.emplace_back(m, s);
    }

    std::vector<cmMachine*> servers;
    std::vector<std::pair<cmMachine*, cmStep*>> running;
    cmReservation* mine = nullptr;
};

TEST_F(ChangeReservationSelection, NodesRunningBoundStepsAreNotRemoved) {
    struct Case {
        const char* name;
        int kind;
        int count;                       // by count: the number removed
        std::vector<std::string> hosts;  // by name
        std::vector<int> busy;           // machines running bound steps
        int expected;
        std::vector<std::string> machinesOut;
        std::vector<std::string> namesOut;
    };
    const int byCount = ChangeReservationInboundTransaction::RESERVATION_ADD_NUM_NODE;
    const int byName = ChangeReservationInboundTransaction::RESERVATION_DEL_HOSTS;
    // With m3 and m4 busy, a count of 2 takes "gone", passes over both and takes m2. With m2 to m4
    // busy, a count of 3 finds just "gone" and m1, so it is refused, yet the lists still show what
    // was picked.
    const std::vector<Case> cases = {
        {"count, from the last name", byCount, 2, {}, {}, 0, {"m4"}, {"gone"}},
        {"count, the last two busy", byCount, 2, {}, {3, 4}, 0, {"m2"}, {"gone"}},
        {"count, three busy", byCount, 3, {}, {2, 3, 4}, RESERVATION_NO_PERMISSION, {"m1"}, {"gone"}},
        {"a named busy host", byName, 0, {"m1", "m3"}, {3}, RESERVATION_NO_PERMISSION, {"m1"}, {}},
        {"a named free host and an unknown one", byName, 0, {"m2", "gone"}, {3}, 0, {"m2"}, {"gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i : c.busy) runBound(servers[static_cast<size_t>(i - 1)]);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        // The pair merely gives the transaction a stream to be built on.
        close(fds[1]);
        {
            GnStream s(new GnSocket(fds[0]));
            ChangeReservationInboundTransaction t(s, nullptr);
            mine->get_ref(nullptr);
            t.reservation = mine;
            t.reservation_id = mine->id;
            t.node_change = c.kind;
            // A removal is a negative count: 2 gives -2 and a target of 5 - 2 = 3.
            t.number_of_nodes = -c.count;
            t.nodes_to_delete = c.kind == byCount ? c.count : static_cast<int>(c.hosts.size());
            t.target_number_of_nodes = mine->reserved_nodes.size() - c.count;
            for (const std::string& h : c.hosts) t.node_list_input.insert(string(h.c_str()));
            t.change_time_period = 0;
            t.change_machine_resources = 1;
            EXPECT_EQ(t.selectMachines(), c.expected);
            std::vector<std::string> out, names;
            for (int i = 0; i < t.machines_to_delete.size(); i++) out.push_back(t.machines_to_delete[i]->name().c_str());
            for (int i = 0; i < t.names_to_delete.size(); i++) names.push_back(t.names_to_delete[i].c_str());
            EXPECT_EQ(out, c.machinesOut);
            EXPECT_EQ(names, c.namesOut);
        }
        // Runs after the inner block, so the transaction is gone before its steps are.
        stopRunning();
    }
}

}  // namespace
