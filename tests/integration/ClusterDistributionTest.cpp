// The distribution of a scale-across job over a ClusterSet (main, east, west): gnsubmit -S -X on
// the main cluster, the main central manager's order to its job-queue stand-in (173), the
// stand-in's copies to the local central managers, their map buffers (108) and arrival reports,
// and the forwarding-failure report (183) as the main central manager takes it.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "job/Job.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "model/TypeCodes.h"
#include "stream/GnStream.h"
#include "support/ClusterSet.h"
#include "support/TempDir.h"
#include "trans/OutboundTransAction.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) n++;
    return n;
}

// A central manager's order without a body, as one of its job-queue daemons gets it: SendAllJobs
// (25), answered with job elements up to the end element, or EnableNegotiatorQueue (118),
// answered with an integer. What the answer held, when one was read.
class NoBodyOrder : public OutboundTransAction {
public:
    explicit NoBodyOrder(int command) : OutboundTransAction(command, GN_STREAM_SOCKET), command_(command) {}
    void do_command() override {
        stream->encode();
        status = stream->endofrecord(TRUE);
        if (!status) return;
        stream->decode();
        if (!stream->skiprecord()) return;
        if (command_ == 118) {
            answered = stream->route(integer) != 0;
            return;
        }
        for (;;) {
            Element* e = nullptr;
            if (!Element::route_decode(*stream, e) || !e) return;
            int value = 0;
            const bool last = e->type() == GN_INTEGER && e->to_int(value) && value == -1;
            if (Job* job = last ? nullptr : dynamic_cast<Job*>(e)) jobs.push_back(job->id().c_str());
            disposeUnlinked(e);
            if (last) break;
        }
        answered = true;
    }
    int reInit(int) override { return 0; }

    bool answered = false;
    int integer = -1;
    std::vector<std::string> jobs;

private:
    int command_;
};

class ClusterDistributionTest : public ::testing::Test {
protected:
    static constexpr int kWaitMs = ClusterSet::kWaitMs;

    void startSet(const std::string& globals = "") {
        set_ = std::make_unique<ClusterSet>(3);
        set_->globals = globals;
        set_->cm_debug = "D_FULLDEBUG D_COMMAND D_SCALEACROSS D_SCHED";
        set_->polling_interval = 2;
        set_->stanzas = "big: type = class\n";
        ASSERT_TRUE(set_->startForCase(true));
    }
    void TearDown() override {
        if (set_) {
            EXPECT_FALSE(has(set_->output(), "Sanitizer")) << set_->output();
        }
    }
    ClusterSet::Cluster& c(const char* name) { return set_->cluster(name); }

    // Submits a scale-across job (class big, which no machine offers, so that it waits) on the
    // main cluster for the clusters named; its job id, "" when gnsubmit did not name one.
    std::string submit(const std::vector<std::string>& clusters) {
        const std::string file = files_.file("sa.cmd");
        std::ofstream(file) << "#!/bin/sh\n#GN step_name = sa\n#GN class = big\necho hi\n";
        std::vector<std::string> args = {"-S", "-X"};
        std::string list;
        for (const std::string& n : clusters) list += (list.empty() ? "" : " ") + n;
        args.push_back(list);
        args.push_back(file);
        const CommandResult s = set_->command(c("main"), "gnsubmit", args);
        const std::string prefix = "gnsubmit: The job \"";
        const size_t at = s.out.find(prefix);
        EXPECT_NE(at, std::string::npos) << s.out << s.err;
        if (at == std::string::npos) return std::string();
        const size_t from = at + prefix.size();
        return s.out.substr(from, s.out.find('"', from) - from);
    }

    // Sends a DistributeFail (183) to the main central manager from `from`.
    bool distributeFail(const std::string& step, int reason, const char* cluster, const char* from) {
        std::string error;
        std::vector<uint32_t> reply;
        const bool ok = c("main").cm.request(
            NegotiatorChild::STREAM, 183,
            [&](GnStream& s) {
                string id(step.c_str()), name(cluster);
                return s.route(id) && s.route(reason) && s.route(name);
            },
            &reply, from, &error);
        EXPECT_TRUE(ok) << error;
        return ok && !reply.empty() && reply[0] == 1u;
    }

    // Sends the order to the main's job-queue stand-in from `from`'s address and waits for it.
    void orderFrom(const char* from, NoBodyOrder& order) { set_->orderSchedd(c("main"), c(from), order); }

    std::unique_ptr<ClusterSet> set_;
    TempDir files_;
};

std::string arrival(const std::string& step, const char* cluster, const char* from, const char* to) {
    return "SA: ScaleAcrossStepCluster::state(" + step + ", " + cluster + ") " + from + "->" + to + "\n";
}

}  // namespace

// gnsubmit -S -X east west on main: the main central manager orders its job-queue stand-in to
// forward the job to east and west, which list the copy and report its arrival; the main's
// step moves both to RECEIVED. A local central manager looks its copy up for the forwarding of
// its maps only once its dispatch thread has taken the copy in: it never misses it.
TEST_F(ClusterDistributionTest, AScaleAcrossJobOfMainArrivesOnEastAndWest) {
    startSet();
    const size_t sd = set_->scheddMark("main");
    const size_t at = set_->cmMark("main");
    struct Local {
        const char* name;
        size_t mark;
    } locals[] = {{"east", set_->cmMark("east")}, {"west", set_->cmMark("west")}};
    const std::string job = submit({"east", "west"});
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    ASSERT_TRUE(set_->cmLogs("main", {"SA: Distribute: job " + job + " to clusters east west \n"}, at));
    ASSERT_TRUE(set_->scheddLogs(
        "main", {"Order DistributeJob (173) from gn-main: job " + job + ", clusters east west.\n"}, sd));
    for (const Local& local : locals) {
        SCOPED_TRACE(local.name);
        ASSERT_TRUE(set_->cmLogs("main", {arrival(step, local.name, "SENT", "RECEIVED")}, at))
            << DaemonChild::slurp(c("main").scheddLog()).substr(sd) << "\n"
            << local.name << "'s central manager:\n"
            << c(local.name).cm.logText().substr(local.mark);
        const CommandResult q = set_->command(c("main"), "gnq", {"-X", local.name});
        EXPECT_TRUE(has(q.out, step)) << q.out << q.err;
        // The copy waited until the local central manager had enabled the daemon's queue: one
        // that comes while it does not hold the daemon up is deleted there.
        const std::string cluster = std::string("Cluster ") + local.name + ": ";
        EXPECT_TRUE(set_->scheddLogs("main",
                                     {cluster + "its queue is enabled; held copies sent: 1.\n",
                                      "Job " + job + " forwarded to cluster " + local.name + " (1).\n"},
                                     sd));
        const std::string text = c(local.name).cm.logText().substr(local.mark);
        EXPECT_FALSE(has(text, "Deleting cm job " + job + " ")) << text;
        EXPECT_FALSE(has(text, "Unable to find new job")) << text;
        // The copy's JobNew has the local central manager take the stand-in for one of its own
        // job-queue daemons: the stand-in answers its orders for that cluster, and the maps that
        // the central manager queued behind them come.
        const std::string from = std::string(" from cluster ") + local.name;
        EXPECT_TRUE(set_->scheddLogs("main",
                                     {"Request 131" + from + ".\n",
                                      "SendAllReservations (131) of cluster " + std::string(local.name) +
                                          " answered with none; 0 of its elements dropped.\n",
                                      "Request 118" + from + ".\n", "SendJobMap (108)" + from + " for job " + job + ":"},
                                     sd));
        const std::string stand_in = DaemonChild::slurp(c("main").scheddLog()).substr(sd);
        EXPECT_FALSE(has(stand_in, "refused")) << stand_in;
    }
}

// Requested names that are unknown or the main cluster give one line each in the distribution
// message, also when the job is distributed again (the main's job-queue stand-in started again
// without its forwarding record sends it anew); only east is sent to.
TEST_F(ClusterDistributionTest, UnknownAndMainClustersAreLeftOutWithTheirLines) {
    startSet();
    size_t at = set_->cmMark("main");
    const std::string job = submit({"east", "nosuch", "main"});
    ASSERT_FALSE(job.empty());
    const std::string message = "SA: Distribute: Cluster nosuch: unknown cluster\nCluster main: the main cluster\n";
    ASSERT_TRUE(set_->cmLogs("main", {message, "SA: Distribute: job " + job + " to clusters east \n"}, at));
    ASSERT_TRUE(set_->cmLogs("main", {arrival(job + ".0", "east", "SENT", "RECEIVED")}, at));

    // Distributed again: the job-queue stand-in started again without the record of the
    // clusters it forwarded the job to (its forwarding file removed while it was down) sends
    // the job with no arrived-cluster list, and the main distributes it anew. The stand-in's
    // reset reaches east once east has its maps, with no resynchronisation of east's under way:
    // east answers it with its fetch and its enable, and the copy goes.
    ASSERT_TRUE(set_->scheddLogs("main", {"SendJobMap (108) from cluster east for job " + job}, 0));
    at = set_->cmMark("main");
    const size_t sd = set_->scheddMark("main");
    c("main").schedd.stop(SIGTERM);
    const std::string spool = c("main").dir().spool() + "/" + c("main").host;
    size_t removed = 0;
    for (const auto& entry : std::filesystem::directory_iterator(spool))
        if (entry.path().filename().string().rfind("forwarded.", 0) == 0) removed += std::filesystem::remove(entry.path());
    ASSERT_EQ(removed, 1u) << spool;
    std::string why;
    ASSERT_TRUE(set_->startSchedd(c("main"), why)) << why;
    ASSERT_TRUE(set_->cmLogs("main", {message, "SA: Distribute: job " + job + " to clusters east \n"}, at));
    EXPECT_TRUE(set_->scheddLogs("main",
                                 {"Cluster east: its queue is enabled; held copies sent: 1.\n",
                                  "Job " + job + " forwarded to cluster east (1).\n"},
                                 sd));
    const std::string text = c("main").cm.logText().substr(at);
    EXPECT_EQ(count(text, "Cluster nosuch: unknown cluster\n"), 1u) << text;
    EXPECT_EQ(count(text, "Cluster main: the main cluster\n"), 1u) << text;
    EXPECT_FALSE(has(text, "Cluster west:")) << text;
}

// The main's job-queue stand-in stopped by its pid and started again keeps, in its spool, the
// clusters it forwarded the job to and the maps each sent back. Its central manager fetches
// the job again with those clusters as the step's arrived-cluster list and makes them SENT;
// then east and west, reset by the stand-in, fetch their copies (181), apply both buffers and
// report the copy's arrival again, and the main moves them to RECEIVED. A RefetchJobs for east
// (east's central manager started again) resets east alone.
TEST_F(ClusterDistributionTest, AStartedAgainJobQueueDaemonHasTheClustersFetchTheirCopiesAgain) {
    startSet();
    size_t at = set_->cmMark("main");
    const std::string job = submit({"east", "west"});
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    for (const char* local : {"east", "west"})
        ASSERT_TRUE(set_->cmLogs("main", {arrival(step, local, "SENT", "RECEIVED")}, at)) << local;
    size_t sd = set_->scheddMark("main");
    for (const char* local : {"east", "west"})
        ASSERT_TRUE(set_->scheddLogs("main", {"SendJobMap (108) from cluster " + std::string(local) + " for job " + job},
                                     0))
            << local;

    at = set_->cmMark("main");
    sd = set_->scheddMark("main");
    struct Local {
        const char* name;
        size_t mark;
    } locals[] = {{"east", set_->cmMark("east")}, {"west", set_->cmMark("west")}};
    ASSERT_EQ(c("main").schedd.stop(SIGTERM) & 0x7f, 0);
    std::string why;
    ASSERT_TRUE(set_->startSchedd(c("main"), why)) << why;
    ASSERT_TRUE(set_->scheddLogs("main",
                                 {"Job " + job + " was forwarded to: east (maps held) west (maps held).\n",
                                  "Job " + job + " goes with its arrived clusters: east west.\n"},
                                 sd));
    ASSERT_TRUE(set_->cmLogs("main", {arrival(step, "east", "NOT_FOUND", "SENT"), arrival(step, "west", "NOT_FOUND", "SENT")},
                             at));
    for (const Local& local : locals) {
        SCOPED_TRACE(local.name);
        ASSERT_TRUE(set_->scheddLogs("main", {"Request 181 from cluster " + std::string(local.name) + ".\n"}, sd))
            << c(local.name).cm.logText().substr(local.mark);
        ASSERT_TRUE(set_->cmLogs(local.name,
                                 {"Applying job map buffer to scale across job " + job + ".\n",
                                  "Applying credential map buffer to scale across job " + job + ".\n",
                                  "SA: Step " + step + " arrived\n"},
                                 local.mark));
        ASSERT_TRUE(set_->cmLogs("main", {arrival(step, local.name, "SENT", "RECEIVED")}, at))
            << DaemonChild::slurp(c("main").scheddLog()).substr(sd) << "\n"
            << local.name << "'s central manager:\n"
            << c(local.name).cm.logText().substr(local.mark);
        const std::string text = c(local.name).cm.logText().substr(local.mark);
        EXPECT_FALSE(has(text, "Cannot apply")) << text;
    }
    // Reconciled, not distributed again.
    const std::string main_text = c("main").cm.logText().substr(at);
    EXPECT_FALSE(has(main_text, "SA: Distribute: job " + job)) << main_text;

    // East's central manager started again: the main refetches east's jobs through its
    // job-queue stand-in, which resets east alone.
    at = set_->cmMark("main");
    ASSERT_EQ(c("east").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    ASSERT_TRUE(set_->markedDown("east", at));
    sd = set_->scheddMark("main");
    ASSERT_TRUE(set_->startCm(c("east"), why)) << why;
    ASSERT_TRUE(set_->scheddLogs("main",
                                 {"Order RefetchJobs (116) from gn-main: clusters east.\n",
                                  "RefetchJobs: the relayed reset (180) goes to cluster east.\n",
                                  "Request 181 from cluster east.\n", "Request 182 from cluster east.\n"},
                                 sd));
    const std::string after = DaemonChild::slurp(c("main").scheddLog()).substr(sd);
    EXPECT_FALSE(has(after, "goes to cluster west")) << after;
}

// The orders a central manager gives its own job-queue daemons, from a peer cluster's central
// manager: the main's stand-in answers them for a cluster it forwarded a job to (SendAllJobs
// with the copies whose maps came back, the enable with 1) and refuses them from any other.
TEST_F(ClusterDistributionTest, APeerClustersOrdersAreAnsweredOnlyForAClusterForwardedTo) {
    startSet();
    const size_t at = set_->cmMark("main");
    const std::string job = submit({"east"});
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(set_->cmLogs("main", {arrival(job + ".0", "east", "SENT", "RECEIVED")}, at));
    ASSERT_TRUE(set_->scheddLogs("main", {"SendJobMap (108) from cluster east for job " + job}, 0));
    struct Case {
        const char* from;
        int command;
        std::vector<std::string> jobs;  // for 25
        const char* line;
    } cases[] = {
        {"east", 25, {job}, "SendAllJobs (25) of cluster east answered with 1 jobs:"},
        {"east", 118, {}, "Request 118 from cluster east.\n"},
        {"west", 25, {}, "Request 25 from gn-west refused: no job was forwarded to cluster west.\n"},
        {"west", 118, {}, "Request 118 from gn-west refused: no job was forwarded to cluster west.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.from) + " " + std::to_string(k.command));
        const size_t sd = set_->scheddMark("main");
        auto* order = new NoBodyOrder(k.command);
        orderFrom(k.from, *order);
        const bool refused = std::string(k.from) == "west";
        EXPECT_EQ(order->answered, !refused);
        if (k.command == 25) {
            EXPECT_EQ(order->jobs, k.jobs);
        } else if (!refused) {
            EXPECT_EQ(order->integer, 1);
        }
        order->rel_ref("test");
        EXPECT_TRUE(set_->scheddLogs("main", {k.line}, sd));
    }
}

// West down at the submission: its line, and west stays NOT_SENT while east is sent to.
TEST_F(ClusterDistributionTest, ADownClusterIsNotSentTo) {
    startSet();
    size_t at = set_->cmMark("main");
    ASSERT_EQ(c("west").cm.child().stop(SIGTERM, kWaitMs) & 0x7f, 0);
    ASSERT_TRUE(set_->markedDown("west", at));
    at = set_->cmMark("main");
    const std::string job = submit({"east", "west"});
    ASSERT_FALSE(job.empty());
    ASSERT_TRUE(set_->cmLogs(
        "main",
        {arrival(job + ".0", "east", "NOT_FOUND", "SENT"), arrival(job + ".0", "west", "NOT_FOUND", "NOT_SENT"),
         "SA: Distribute: Cluster west: cluster is down\n", "SA: Distribute: job " + job + " to clusters east \n"},
        at));
}

// A local central manager that cannot be reached: the main's job-queue stand-in gives its copy
// up and reports it (183) to the main central manager, which puts west back to NOT_SENT
// (reason 1), or makes it TIMEOUT (reason 2, once the failures the control names are reached).
// A report from another host than the step's job-queue machine, or for a step not held, is
// answered and changes nothing.
TEST_F(ClusterDistributionTest, AForwardingFailureIsReportedByTheJobQueueMachine) {
    struct Case {
        const char* controls;
        int reason;
        const char* state;
    } cases[] = {
        {"retry=200", 1, "NOT_SENT"},
        {"retry=200 forward_failures=1", 2, "TIMEOUT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.controls);
        set_.reset();
        startSet(std::string("SCHEDD_TEST_CONTROLS = ") + k.controls + "\n");
        // West's central manager is killed: the main still holds it up.
        ASSERT_EQ(c("west").cm.child().stop(SIGKILL, kWaitMs) & 0x7f, SIGKILL);
        const size_t sd = set_->scheddMark("main");
        const size_t at = set_->cmMark("main");
        const std::string job = submit({"east", "west"});
        ASSERT_FALSE(job.empty());
        const std::string step = job + ".0";
        ASSERT_TRUE(set_->cmLogs("main", {"SA: Distribute: job " + job + " to clusters east west \n"}, at));
        ASSERT_TRUE(set_->scheddLogs(
            "main",
            {"DistributeJob: job " + job + " could not be forwarded to cluster west (1 times); reason " +
             std::to_string(k.reason) + ".\n"},
            sd));
        ASSERT_TRUE(set_->cmLogs(
            "main", {"@@@ DistributeFailCmd stepid " + step + "\n", arrival(step, "west", "SENT", k.state)}, at));
        ASSERT_TRUE(set_->cmLogs("main", {arrival(step, "east", "SENT", "RECEIVED")}, at));

        // From this host, and for a step not held: nothing changes.
        size_t mark = set_->cmMark("main");
        EXPECT_TRUE(distributeFail(step, 1, "east", "127.0.0.1"));
        ASSERT_TRUE(set_->cmLogs("main",
                                 {"@@@ DistributeFailCmd stepid " + step + "\n",
                                  "is not the schedd machine of step " + step + ". DistributeFailCmd ignored.\n"},
                                 mark));
        EXPECT_TRUE(distributeFail(job + ".9", 1, "east", c("main").address.c_str()));
        ASSERT_TRUE(set_->cmLogs(
            "main", {"SA: receive DistributeFailInboundTransaction for non-existing step " + job + ".9 from east\n"},
            mark));
        const std::string after = c("main").cm.logText().substr(mark);
        EXPECT_FALSE(has(after, "ScaleAcrossStepCluster::state")) << after;
    }
}
