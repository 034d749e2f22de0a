// gnprio, gnfavorjob and gnfavoruser end to end on the one-machine cluster
// (support/JobControlCluster.h), its execution machine offering one starter, so that the order
// in which waiting steps start shows their priorities and favours.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "api/ApiCodes.h"
#include "api/GnQueryJobs.h"
#include "job/Job.h"
#include "job/Step.h"
#include "support/JobControlCluster.h"
#include "trans/QueryParms.h"
#include "trans/TransSettings.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSent = "gnprio: Priority command has been sent to the central manager.\n";

class GnprioEndToEndTest : public JobControlClusterTest {
protected:
    GnprioEndToEndTest() {
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n"
            "    START = (LoadAvg < 1000.0)\n    MAX_STARTERS = 1\n    class = small(1)\n";
    }
    CommandResult gnprio(const std::string& user, const std::vector<std::string>& args) {
        return as(user, "gnprio", args);
    }
    // The PRI column of the step in the central manager's gnq listing, -1 when not listed.
    int priority(const std::string& step) {
        const CommandResult r = command("gnq", {step});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string word; words >> word;) w.push_back(word);
            if (w.size() >= 6 && step.find(w[0]) != std::string::npos && w[0].find('.') != std::string::npos)
                return std::stoi(w[5]);
        }
        return -1;
    }
    // The user priority of the step as the job-queue stand-in has it, asked in a child process
    // (which signs with the cluster's munged); -1 when it has no such step.
    int spooledPriority(const std::string& step) {
        const std::string host = ScheddChild::machineName();
        const std::string munge = cm.mungeSocket();
        const pid_t child = fork();
        if (child < 0) return -2;
        if (child == 0) {
            TransSettings::current().munge_socket = munge.c_str();
            GnQueryJobs query;
            if (query.setRequest(QueryParms::QUERY_ALL, nullptr) != 0) _exit(255);
            int count = -1, err = 1;
            for (Job* j = query.getObjs(GN_SCHEDD, host.c_str(), &count, &err); j; j = query.nextObj()) {
                UiLink<JobStep>* c = nullptr;
                for (JobStep* js = j->steps().getFirstJobStep(c); js; js = j->steps().getNextJobStep(c)) {
                    Step* s = dynamic_cast<Step*>(js);
                    if (s && s->id().str() == step) _exit(s->prio);
                }
            }
            _exit(255);
        }
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
        return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
    }
    // A step of `user` (class small) that runs until the file `go` appears in the jobs'
    // directory, once the central manager has it running.
    std::string blocker(const std::string& user, const std::string& go) {
        const std::string step = submitAs(user, go, "", "while [ ! -e " + jobs_ + "/" + go + " ]; do sleep 0.1; done\n");
        EXPECT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText();
        return step;
    }
    // Lets the blocker end and waits until every listed step has run; the listed steps in the
    // order in which the central manager saw them run.
    std::vector<std::string> startOrder(const std::string& go, size_t from, std::vector<std::string> steps) {
        std::ofstream(jobs_ + "/" + go) << "go\n";
        for (const std::string& s : steps) EXPECT_TRUE(cmLogs("GN: Step " + s + ": Running from Schedd\n", from));
        const std::string log = cm.logText().substr(from);
        std::sort(steps.begin(), steps.end(), [&](const std::string& a, const std::string& b) {
            return log.find("GN: Step " + a + ": Running from Schedd\n") <
                   log.find("GN: Step " + b + ": Running from Schedd\n");
        });
        return steps;
    }
};

}  // namespace

// The owner sets and adjusts his step's priority, held to 0..100; the job-queue stand-in keeps
// it across its restart. Steps named twice move twice; the answer follows the last step
// examined; only unknown names are refused.
TEST_F(GnprioEndToEndTest, TheOwnerChangesThePriority) {
    const std::string step = submitAs("nobody", "p", "#GN class = big\n");
    const std::string theirs = submitAs("daemon", "q", "#GN class = big\n");
    ASSERT_TRUE(reaches(step, "I"));
    ASSERT_TRUE(reaches(theirs, "I"));
    const int theirs_before = priority(theirs);
    CommandResult r = gnprio("nobody", {"-p", "150", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(waitUntil([&] { return priority(step) == 100; }, kWaitMs)) << priority(step);
    EXPECT_TRUE(scheddLogs("step " + step + ", priority 100.")) << schedd.logText();

    size_t mark = cm.logText().size();
    EXPECT_EQ(schedd.stop(SIGTERM), 0);
    ASSERT_TRUE(schedd.start()) << schedd.error();
    ASSERT_TRUE(cmLogs("@@@ ScheddReset machine " + ScheddChild::machineName() + "\n", mark)) << cm.logText();
    EXPECT_TRUE(reaches(step, "I"));
    EXPECT_EQ(priority(step), 100);
    EXPECT_EQ(spooledPriority(step), 100) << schedd.logText();

    struct Case {
        std::vector<std::string> args;
        int after;
    } cases[] = {
        {{"-p", "90", step}, 90}, {{"+30", step}, 100}, {{"-200", step}, 0},
        {{"-p", "0", step}, 0},   {{"+5", step.substr(0, step.rfind('.')), step}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        r = gnprio("nobody", c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(waitUntil([&] { return priority(step) == c.after; }, kWaitMs)) << priority(step);
    }

    const std::string refused =
        "gnprio: You are not authorized to issue this command. Only the owner of the job or the Gantrel "
        "administrator may issue the gnprio command.\n"
        "gnprio: 2512-243 Priority command has not been sent to the central manager.\n";
    r = gnprio("nobody", {"-p", "40", step, theirs});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refused);
    EXPECT_TRUE(waitUntil([&] { return priority(step) == 40; }, kWaitMs)) << "the owned step is changed";
    r = gnprio("nobody", {"-p", "60", theirs, step});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(waitUntil([&] { return priority(step) == 60; }, kWaitMs));
    EXPECT_EQ(priority(theirs), theirs_before);
    r = gnprio("nobody", {"-p", "70", ScheddChild::machineName() + ".9999"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, refused);
    EXPECT_EQ(priority(step), 60);
}

// One starter: the waiting steps start one after another when the blocker ends. A raised
// priority puts nobody's later step ahead of his earlier one; a favoured step of daemon's goes
// ahead of both. Then, with daemon favoured, daemon's step goes ahead of nobody's earlier one,
// behind nobody's favoured step. gnfavorjob's mark reaches the job-queue stand-in.
TEST_F(GnprioEndToEndTest, PrioritiesAndFavoursOrderTheStarts) {
    blocker("nobody", "go1");
    const std::string w1 = submitAs("nobody", "w1", "");
    const std::string w2 = submitAs("nobody", "w2", "");
    const std::string d1 = submitAs("daemon", "d1", "");
    for (const std::string& s : {w1, w2, d1}) ASSERT_TRUE(reaches(s, "I"));
    EXPECT_EQ(gnprio("nobody", {"-p", "80", w2}).status, 0);
    CommandResult r = as("nobody", "gnfavorjob", {d1});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gnfavorjob: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n");
    size_t smark = schedd.logText().size();
    r = as("root", "gnfavorjob", {d1});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnfavorjob: Favorjob command has been sent to the central manager.\n");
    ASSERT_TRUE(scheddLogs("Step " + d1 + ": flags 0x", smark)) << schedd.logText().substr(smark);
    {
        const std::string log = schedd.logText().substr(smark);
        const size_t at = log.find("Step " + d1 + ": flags 0x");
        EXPECT_TRUE(std::stoul(log.substr(log.find("0x", at)), nullptr, 16) & 0x4) << log;
    }
    size_t mark = cm.logText().size();
    EXPECT_EQ(as("root", "gnfavorjob", {d1}).status, 0);
    EXPECT_TRUE(cmLogs("Step " + d1 + " already ordered\n", mark));
    mark = cm.logText().size();
    EXPECT_EQ(startOrder("go1", mark, {w1, w2, d1}), (std::vector<std::string>{d1, w2, w1})) << cm.logText().substr(mark);

    blocker("nobody", "go2");
    const std::string n1 = submitAs("nobody", "n1", "");
    const std::string n2 = submitAs("nobody", "n2", "");
    const std::string d2 = submitAs("daemon", "d2", "");
    for (const std::string& s : {n1, n2, d2}) ASSERT_TRUE(reaches(s, "I"));
    EXPECT_EQ(as("root", "gnfavorjob", {n2}).status, 0);
    smark = schedd.logText().size();
    r = as("root", "gnfavoruser", {"daemon"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnfavoruser: Favoruser command has been sent to the central manager.\n");
    mark = cm.logText().size();
    EXPECT_EQ(as("root", "gnfavoruser", {"daemon"}).status, 0);
    EXPECT_TRUE(cmLogs("User daemon already ordered\n", mark));
    mark = cm.logText().size();
    EXPECT_EQ(startOrder("go2", mark, {n1, n2, d2}), (std::vector<std::string>{n2, d2, n1})) << cm.logText().substr(mark);
    EXPECT_FALSE(has(schedd.logText().substr(smark), "Step " + d2 + ": flags")) << "the user's mark stays here";
}
