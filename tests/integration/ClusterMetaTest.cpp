// The scale-across lists between central managers (command 172) taken by the real central
// managers of a ClusterSet (main, east). The sender is the test peer program
// (tests/support/metapeer): it reads one cluster's configuration, is that cluster's
// central-manager host of the set's host table (its connections come from that host's address)
// and sends its list with the central manager's own MetaOutboundTransaction through the
// library's central-manager queue, announcing the protocol version the case chooses.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "support/ClusterSet.h"
#include "support/LogText.h"

namespace {

const char kUnlocated[] = "SA: MetaInboundTransaction(): ERROR - can not locate cluster with CM machine ";
const char kNoScaleAcross[] =
    "SA: MetaInboundTransaction(): ERROR - Non-scale-across cluster does not accept MetaTransactions.\n";
const char kRefused[] = "SA: Receiving cluster was unable to accept the transaction.\n";
const char kNotSent[] = "SA: Could not send the MetaOutboundTransaction\n";
// A routing line of an element's step id: the receiver decoded an element.
const char kRoutedStepId[] = "Routed _step_id (121001) in ";

class ClusterMetaTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = ClusterSet::kWaitMs;

    void startSet(const std::string& scale_across = "TRUE") {
        set_ = std::make_unique<ClusterSet>(2);
        set_->scale_across = scale_across;
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS D_SCHED D_ROUTE";
        set_->stanzas = "big: type = class\n";
        ASSERT_TRUE(set_->startForCase(scale_across == "TRUE"));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
        EXPECT_FALSE(has(peer_output_, "Sanitizer")) << peer_output_;
    }
    ClusterSet::Cluster& c(const char* name) { return set_->cluster(name); }

    // The peer with `cluster`'s configuration, run to its end: its output, its log lines and
    // reports, and its standard error.
    std::string peer(const char* cluster, const std::vector<std::string>& args) {
        const CommandResult r =
            CommandRun::run(DaemonChild::program("tests/test_meta_peer"), args, set_->commandEnv(c(cluster)));
        peer_output_ += r.out + r.err;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        return r.out;
    }

    // Submits a scale-across job of class big (no machine offers it, so it waits) on the main
    // cluster for east and waits until east has reported its arrival; the step id.
    std::string distributedStep() {
        const std::string file = files_.file("sa.cmd");
        std::ofstream(file, std::ios::trunc) << "#!/bin/sh\n#GN step_name = sa\n#GN class = big\necho hi\n";
        const size_t at = set_->cmMark("main");
        const CommandResult s = set_->command(c("main"), "gnsubmit", {"-S", "-X", "east", file});
        const std::string prefix = "gnsubmit: The job \"";
        const size_t from = s.out.find(prefix);
        EXPECT_NE(from, std::string::npos) << s.out << s.err;
        if (from == std::string::npos) return std::string();
        const size_t id = from + prefix.size();
        const std::string step = s.out.substr(id, s.out.find('"', id) - id) + ".0";
        EXPECT_TRUE(set_->cmLogs("main", {"SA: ScaleAcrossStepCluster::state(" + step + ", east) SENT->RECEIVED\n"}, at));
        return step;
    }

    std::unique_ptr<ClusterSet> set_;
    TempDir files_;
    std::string peer_output_;
};

}  // namespace

// At the main cluster, from east's central-manager host: answered 0 (delivered although the
// sender checks the acceptance), the order refused with the MAIN line and the response applied
// in the same list; the sent and received lines name "[dispatch cycle]" for an empty step id and
// "step <id>" otherwise. A peer of version 180 (announced, and taken to be the receiver's) reads
// one more record after the acknowledgement, which the delivery needs: without it the peer fails
// with "unable to send skiprecord". A peer of 181 reads none, and none follows.
TEST_F(ClusterMetaTest, TheMainClusterAnswersAKnownPeerAndRefusesItsOrders) {
    startSet();
    for (const char* version : {"180", "181", "203"}) {
        SCOPED_TRACE(version);
        const size_t at = set_->cmMark("main");
        const std::string out = peer("east", {"-n", "gn-east", "-V", version, "-R", version, "-a", "OrderSynchronize",
                                              "ResponseStepArrived:9.9.0"});
        EXPECT_TRUE(inOrder(out, {"SA: MetaOutboundTransaction: sent Synchronize for [dispatch cycle]\n",
                                  "SA: MetaOutboundTransaction: sent StepArrived for step 9.9.0\n",
                                  "attempt 1: delivered, extra record no\n", "finished\n"})) << out;
        EXPECT_FALSE(has(out, "unable to send skiprecord")) << out;
        EXPECT_FALSE(has(out, "attempt 2")) << out;
        EXPECT_FALSE(has(out, "down hook")) << out;
        ASSERT_TRUE(set_->cmLogs(
            "main",
            {"@@@ MetaCmd\n", kRoutedStepId, "SA: MetaInboundTransaction: receive Synchronize for [dispatch cycle] from cluster east\n",
             "SA: MetaInboundTransaction(): ERROR - MAIN does not accept MetaOrders.\n",
             "SA: MetaInboundTransaction: receive StepArrived for step 9.9.0 from cluster east\n",
             "SA: receive StepArrived for non-existing step 9.9.0 from east\n"},
            at));
    }
}

// At the main cluster, from an address that is no peer's central manager (this host, a
// submit-only machine of every cluster): the answer is -1 with the always-written line, and the
// list is never decoded (no routing line, nothing applied). Without the acceptance check the
// sender counts the list as delivered; with it the delivery fails, four attempts are made and
// the main cluster is reported down through the process object's hook.
TEST_F(ClusterMetaTest, AListFromAHostThatIsNoPeerIsRefusedUnread) {
    startSet();
    const std::string stranger = NegotiatorChild::loopbackName();
    struct Case {
        bool check;
        int attempts;
    } cases[] = {{false, 1}, {true, 4}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.check);
        const size_t at = set_->cmMark("main");
        std::vector<std::string> args = {"-V", "181", "OrderSynchronize", "ResponseSynchronize:4.4.0"};
        if (k.check) args.insert(args.begin(), "-a");
        const std::string out = peer("east", args);
        ASSERT_TRUE(set_->cmLogs("main", {"@@@ MetaCmd\n", kUnlocated + stranger + "\n"}, at));
        EXPECT_EQ(count(out, "attempt "), k.attempts) << out;
        if (k.check) {
            EXPECT_TRUE(inOrder(out, {kRefused, kNotSent, "attempt 1: failed\n", "attempt 4: failed\n",
                                      "Could not send MetaOutboundTransaction to CM on gn-main.\n", "down hook: main\n",
                                      "finished\n"})) << out;
            EXPECT_EQ(count(out, kRefused), 4) << out;
        } else {
            EXPECT_TRUE(has(out, "attempt 1: delivered")) << out;
            EXPECT_FALSE(has(out, kRefused)) << out;
        }
        // The main central manager wrote its lines before it answered.
        const std::string text = c("main").cm.logText().substr(at);
        EXPECT_EQ(count(text, kUnlocated + stranger), k.attempts) << text;
        EXPECT_FALSE(has(text, kRoutedStepId)) << text;
        EXPECT_FALSE(has(text, "MetaInboundTransaction: receive")) << text;
        EXPECT_FALSE(has(text, "MAIN does not accept")) << text;
    }
}

// A cluster set without SCALE_ACROSS_SCHEDULING: the main central manager refuses east's list
// (-1, its line, nothing decoded); east's peer that checks the acceptance fails the delivery.
TEST_F(ClusterMetaTest, AClusterWithoutScaleAcrossRefusesEveryList) {
    startSet("FALSE");
    const size_t at = set_->cmMark("main");
    const std::string out = peer("east", {"-n", "gn-east", "-t", "main", "-a", "-r", "50", "ResponseSynchronize"});
    EXPECT_TRUE(inOrder(out, {kRefused, kNotSent, "attempt 1: failed\n"})) << out;
    ASSERT_TRUE(set_->cmLogs("main", {"@@@ MetaCmd\n", kNoScaleAcross}, at));
    const std::string text = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(text, kRoutedStepId)) << text;
    EXPECT_FALSE(has(text, "MetaInboundTransaction: receive")) << text;
}

// At a local cluster, from the main cluster's central-manager host: a step synchronisation before
// the dispatch cycle's is refused; responses are refused with the LOCAL line; the dispatch-cycle
// synchronise arms the "[dispatch cycle]" timer for the time-out and a dispatch cycle follows.
// Then, on two distributed steps A and B: synchronised on A, a scheduling order for B is ignored
// with the line naming both; synchronising on B lets go of A (its timer cancelled, its order
// states posted); the unsynchronise lets go of B and the dispatch cycle.
TEST_F(ClusterMetaTest, ALocalClusterFollowsTheSynchronisationOrders) {
    startSet();
    size_t at = set_->cmMark("east");
    std::string out = peer("main", {"-n", "gn-main", "-t", "east", "OrderSynchronize:7.7.0", "ResponseSynchronize",
                                    "OrderSynchronize", "ResponseStepArrived:7.7.0"});
    EXPECT_TRUE(has(out, "attempt 1: delivered, extra record no\n")) << out;
    ASSERT_TRUE(set_->cmLogs(
        "east",
        {"SA: MetaInboundTransaction: receive Synchronize for step 7.7.0 from cluster main\n",
         "ERROR - synchronization on step 7.7.0 requested, but no general synchonization established. Ignoring request.\n",
         "SA: MetaInboundTransaction(): ERROR - LOCAL does not accept MetaResponses.\n",
         "SA: synchronization requested on [dispatch cycle]\n",
         "SA: Timer started for [dispatch cycle]. Will timeout in 60 seconds\n",
         "cm::tapNegotiatorThread requests NEGOTIATOR CYCLE\n",
         "SA: MetaInboundTransaction(): ERROR - LOCAL does not accept MetaResponses.\n",
         "Dispatching event wait was interrupted.\n", "Dispatching.\n"},
        at));
    EXPECT_EQ(count(c("east").cm.logText().substr(at), "LOCAL does not accept MetaResponses."), 2);

    const std::string a = distributedStep();
    const std::string b = distributedStep();
    ASSERT_FALSE(a.empty() || b.empty());
    at = set_->cmMark("east");
    out = peer("main", {"-n", "gn-main", "-t", "east", "OrderSynchronize", "OrderSynchronize:" + a,
                        "OrderForScheduling:" + b, "OrderSynchronize:" + b, "OrderUnSynchronize"});
    EXPECT_TRUE(inOrder(out, {"SA: MetaOutboundTransaction: sent Synchronize for step " + a + "\n",
                              "SA: MetaOutboundTransaction: sent ForScheduling for step " + b + "\n",
                              "SA: MetaOutboundTransaction: sent UnSynchronize for [dispatch cycle]\n",
                              "attempt 1: delivered"})) << out;
    EXPECT_TRUE(set_->cmLogs(
        "east",
        {"SA: synchronization requested on [dispatch cycle]\n", "SA: synchronization requested on step " + a + "\n",
         "SA: Timer started for " + a + ". Will timeout in 60 seconds\n",
         "ERROR - receive ForScheduling request for step " + b + " but synchronized on different step " + a +
             ". Request ignored.\n",
         "SA: synchronization requested on step " + b + "\n",
         "SA: unsynchronize the dispatch cycle on step " + a + ", keep synchronization on step " + b + "\n",
         "SA: Timer canceled for " + a + ".\n", "SA: post(), wake up " + a + "\n",
         "SA: unsynchronize the step " + b + "\n", "SA: Timer canceled for " + b + ".\n",
         "SA: post(), wake up " + b + "\n", "SA: Timer canceled for [dispatch cycle].\n",
         "SA: post(), wake up [dispatch cycle]\n"},
        at));
}

// The main cluster's central manager stopped: east's peer makes four attempts, logs that it
// could not send to the central manager on gn-main and calls the down hook for the main cluster.
TEST_F(ClusterMetaTest, AStoppedCentralManagerIsTriedFourTimesThenItsClusterReportedDown) {
    startSet();
    ASSERT_EQ(c("main").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    const std::string out = peer("east", {"-n", "gn-east", "-r", "50", "ResponseSynchronize"});
    EXPECT_EQ(count(out, "Cannot connect to gn-main "), 4) << out;
    EXPECT_TRUE(inOrder(out, {"Could not send MetaOutboundTransaction to CM on gn-main.\n", "down hook: main\n",
                              "finished\n"})) << out;
    EXPECT_EQ(count(out, "Could not send MetaOutboundTransaction to CM on"), 1) << out;
    EXPECT_FALSE(has(out, "attempt ")) << out;
}
