// gnpreempt end to end on the one-machine cluster (support/JobControlCluster.h): root preempts
// nobody's running steps by each method and resumes a suspended one; the execution stand-in
// stops and continues the program's process group.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/JobControlCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSent = "gnpreempt: request has been sent to Gantrel.\n";
const std::string kUsage =
    "Usage: gnpreempt -? | -H | -v | [-q] [-r | -m method]\n        { [-u userlist] [-h hostlist] | [joblist] }\n";

class GnpreemptEndToEndTest : public JobControlClusterTest {
protected:
    CommandResult gnpreempt(const std::string& user, const std::vector<std::string>& args) {
        return as(user, "gnpreempt", args);
    }
    // A step of nobody that writes its process id to `name`.pid and sleeps until `name`.go
    // appears, once the central manager has it running.
    std::string sleeper(const std::string& name) {
        const std::string base = jobs_ + "/" + name;
        const std::string step =
            submitAs("nobody", name, "",
                     "echo $$ > " + base + ".pid\nwhile [ ! -e " + base + ".go ]; do sleep 0.1; done\n");
        EXPECT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText();
        return step;
    }
    // The process state letter of the program that wrote `name`.pid ('?' when unknown).
    char programState(const std::string& name) {
        std::ifstream pidfile(jobs_ + "/" + name + ".pid");
        std::string pid;
        if (!(pidfile >> pid)) return '?';
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
    }
    bool programIs(const std::string& name, char state) {
        return waitUntil([&] { return programState(name) == state; }, kWaitMs);
    }
};

}  // namespace

// Suspend: Preempt Pending, the program stops, the stand-in reports it preempted; a resume
// request then moves it to the system-preempted queue and sends nothing to the job-queue daemon.
TEST_F(GnpreemptEndToEndTest, SuspendStopsTheProgramAndResumeRequeuesIt) {
    const std::string step = sleeper("su");
    ASSERT_TRUE(waitUntil([&] { return programState("su") != '?'; }, kWaitMs));
    size_t mark = cm.logText().size();
    CommandResult r = gnpreempt("root", {"-m", "su", step});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs("->Preempt Pending(new)\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(programIs("su", 'T')) << programState("su");
    EXPECT_TRUE(cmLogs("GN: Step " + step + ": Preempted from Schedd\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(reaches(step, "E"));

    mark = cm.logText().size();
    const size_t smark = schedd.logText().size();
    r = gnpreempt("root", {"-r", step});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(cmLogs("Step " + step + " resumed by user root\n", mark)) << cm.logText().substr(mark);
    EXPECT_FALSE(has(cm.logText().substr(mark), "step " + step + " not found in user preempted queue"));
    r = gnpreempt("root", {"-r", step});
    EXPECT_TRUE(cmLogs("not found in user preempted queue\n", mark)) << cm.logText().substr(mark);
    EXPECT_FALSE(has(schedd.logText().substr(smark), "Order PreemptJob"));
    std::ofstream(jobs_ + "/su.go") << "go\n";
}

// The terminate methods: vacate ends the program and the step starts anew; user and system
// hold end it on hold; remove takes it away.
TEST_F(GnpreemptEndToEndTest, TheTerminateMethods) {
    const std::string vc = sleeper("vc");
    size_t mark = cm.logText().size();
    EXPECT_EQ(gnpreempt("root", {"-m", "vc", vc}).status, 0);
    EXPECT_TRUE(cmLogs("@@@ JobVacated stepid " + vc + "\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("GN: Step " + vc + ": state change Running(old)->Vacate Pending(cur)->Idle(new)\n", mark));
    EXPECT_TRUE(cmLogs("GN: Step " + vc + ": state change Vacate Pending(old)->Idle(cur)->Pending(new)\n", mark))
        << cm.logText().substr(mark);
    std::ofstream(jobs_ + "/vc.go") << "go\n";
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + vc, mark)) << cm.logText().substr(mark);

    struct Case {
        const char* method;
        const char* state;
    } cases[] = {{"uh", "H"}, {"sh", "S"}, {"rm", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string step = sleeper(c.method);
        EXPECT_EQ(gnpreempt("root", {"-m", c.method, step}).status, 0);
        if (*c.state) {
            EXPECT_TRUE(reaches(step, c.state));
        } else {
            EXPECT_TRUE(waitUntil([&] { return state(step).empty(); }, kWaitMs)) << state(step);
        }
    }
}

// nobody is refused by the central manager: the library's message, "not sent" and the call's
// result as the status. Command lines that send nothing.
TEST_F(GnpreemptEndToEndTest, RefusalsAndCommandLines) {
    const std::string step = submitAs("nobody", "idle", "#GN class = big\n");
    ASSERT_TRUE(reaches(step, "I"));
    CommandResult r = gnpreempt("nobody", {step});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(has(r.out, "gnpreempt: request has not been sent to Gantrel.\n")) << r.out;
    EXPECT_NE(r.out, "gnpreempt: request has not been sent to Gantrel.\n") << "the library's message comes first";
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {{{"-q"}, 255}, {{"-m", "xx", step}, 255}, {{"-u"}, 255}, {{"-?"}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        r = gnpreempt("nobody", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kUsage);
    }
    r = gnpreempt("root", {"-m", "su", step});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(state(step), "I");
}
