// gncancel end to end on the one-machine cluster (support/JobControlCluster.h): nobody's and
// daemon's jobs cancelled by their owners and by root, the selections by users and machines,
// and gncancel -f taking the execution machine down.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "model/Element.h"
#include "model/TypeCodes.h"
#include "support/JobControlCluster.h"
#include "support/PlainUser.h"
#include "trans/TransSettings.h"
#include "util/Vector.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kSent = "gncancel: Cancel command has been sent to the central manager.\n";

class GncancelEndToEndTest : public JobControlClusterTest {
protected:
    CommandResult gncancel(const std::string& user, const std::vector<std::string>& args) {
        return as(user, "gncancel", args);
    }
    static std::string jobOf(const std::string& step) { return step.substr(0, step.rfind('.')); }
    // The job's spool file at the job-queue stand-in.
    std::string spoolFile(const std::string& step) {
        const std::string job = jobOf(step);
        return schedd.dir().spool() + "/job." + job.substr(job.rfind('.') + 1);
    }
    // Waits until gnq lists the step no more.
    bool leaves(const std::string& step) {
        std::string last;
        const bool ok = waitUntil([&] { return (last = state(step)).empty(); }, kWaitMs);
        if (!ok) ADD_FAILURE() << step << " is still " << last;
        return ok;
    }
    // A step of `user` that runs until the file `go` in the jobs' directory appears.
    std::string running(const std::string& user, const std::string& name) {
        const std::string step = submitAs(user, name, "", "while [ ! -e " + jobs_ + "/go ]; do sleep 0.1; done\n");
        EXPECT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText();
        return step;
    }
};

}  // namespace

// nobody cancels his running step: it goes Remove Pending, the execution stand-in ends its
// program, the job-queue stand-in reports the removal, and the job leaves gnq and the spool.
// A waiting step is removed at once.
TEST_F(GncancelEndToEndTest, TheOwnerCancelsHisRunningAndHisWaitingJob) {
    const std::string step = running("nobody", "run");
    ASSERT_FALSE(step.empty());
    struct stat st;
    ASSERT_EQ(stat(spoolFile(step).c_str(), &st), 0) << spoolFile(step);
    size_t mark = cm.logText().size();
    CommandResult r = gncancel("nobody", {step});
    EXPECT_EQ(r.status, 0) << r.out << r.err << cm.logText().substr(mark);
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(cmLogs("GN: Step " + step + ": state change ", mark));
    EXPECT_TRUE(cmLogs("Removed step " + step + ", by user nobody from machine ", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("@@@ JobRemoved", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(leaves(step));
    EXPECT_TRUE(waitUntil([&] { return stat(spoolFile(step).c_str(), &st) != 0; }, kWaitMs)) << schedd.logText();

    const std::string waiting = submitAs("nobody", "wait", "#GN class = big\n");
    ASSERT_TRUE(reaches(waiting, "I"));
    r = gncancel("nobody", {jobOf(waiting)});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(leaves(waiting));
    EXPECT_TRUE(waitUntil([&] { return stat(spoolFile(waiting).c_str(), &st) != 0; }, kWaitMs));
}

// The answer follows the last step examined: nobody's own then daemon's is refused whole, with
// the not-owner message; daemon's then his own removes his; a last job that does not exist
// leaves the answer 0.
TEST_F(GncancelEndToEndTest, ForeignStepsAndTheOrderOfTheList) {
    const std::string mine = submitAs("nobody", "mine", "#GN class = big\n");
    const std::string theirs = submitAs("daemon", "theirs", "#GN class = big\n");
    ASSERT_TRUE(reaches(mine, "I"));
    ASSERT_TRUE(reaches(theirs, "I"));
    size_t mark = cm.logText().size();
    CommandResult r = gncancel("nobody", {mine, theirs});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "gncancel: You are not authorized to issue this command. Only the owner of the job or the Gantrel "
              "administrator may issue the gncancel command.\n"
              "gncancel: 2512-283 Cancel command has not been sent to the central manager.\n");
    EXPECT_TRUE(cmLogs("User nobody cannot remove step " + theirs + "\n", mark));
    EXPECT_EQ(state(mine), "I");
    EXPECT_EQ(state(theirs), "I");

    const std::string missing = ScheddChild::machineName() + ".9999";
    r = gncancel("nobody", {jobOf(theirs), jobOf(mine), missing});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kSent);
    EXPECT_TRUE(leaves(mine));
    EXPECT_EQ(state(theirs), "I");
    EXPECT_TRUE(cmLogs("Job " + missing + " does not exist\n", mark));
}

// -u selects the user's steps of jobs submitted to the machines of -h (the job-queue stand-in
// names this machine by its loopback name, not the command's host name, so it is named); -h
// alone the invoking user's; job words with a -u after them are taken, after another option
// that follows a -u list refused; -X all is refused.
TEST_F(GncancelEndToEndTest, UserAndHostSelections) {
    const std::string a = submitAs("nobody", "a", "#GN class = big\n");
    const std::string b = submitAs("daemon", "b", "#GN class = big\n");
    const std::string c = submitAs("daemon", "c", "#GN class = big\n");
    ASSERT_TRUE(reaches(a, "I"));
    ASSERT_TRUE(reaches(b, "I"));
    ASSERT_TRUE(reaches(c, "I"));

    CommandResult r = gncancel("root", {"-u", "nobody", "-h", ScheddChild::machineName()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(leaves(a));
    EXPECT_EQ(state(b), "I");

    r = gncancel("daemon", {"-u", "daemon", "-q", b});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "gncancel: 2512-019 Job ids must not be specified when host or user names are also "
                           "specified.\n"))
        << r.out;
    r = gncancel("daemon", {b, "-u", "daemon"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(leaves(b));
    EXPECT_TRUE(leaves(c)) << "the user list selects every step of daemon's";

    const std::string d = submitAs("daemon", "d", "#GN class = big\n");
    const std::string e = submitAs("nobody", "e", "#GN class = big\n");
    ASSERT_TRUE(reaches(d, "I"));
    r = gncancel("daemon", {"-h", ScheddChild::machineName()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(leaves(d));
    EXPECT_EQ(state(e), "I");

    r = gncancel("nobody", {"-X", "all", e});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "gncancel: The reserved word \"all\" is not a valid value for -X for this command.\n"))
        << r.out;
    EXPECT_EQ(state(e), "I");
}

// A step of a co-scheduled job brings its whole set.
TEST_F(GncancelEndToEndTest, OneCoScheduledStepRemovesTheSet) {
    const std::string file = jobs_ + "/co.cmd";
    std::ofstream(file) << "#!/bin/sh\n#GN class = big\n#GN coschedule = yes\n#GN step_name = a\n#GN end_step\n"
                           "#GN step_name = b\n#GN end_step\necho hi\n";
    chmod(file.c_str(), 0755);
    CommandResult r = as("nobody", "gnsubmit", {file});
    const size_t q = r.out.find('"');
    ASSERT_NE(q, std::string::npos) << r.out << r.err;
    const std::string co = r.out.substr(q + 1, r.out.find('"', q + 1) - q - 1);
    ASSERT_TRUE(cmLogs("@@@ JobNew jobid " + co + "\n")) << cm.logText();
    r = gncancel("nobody", {co + ".1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(leaves(co + ".0"));
    EXPECT_TRUE(leaves(co + ".1"));
}

// gncancel -f as root takes the execution machine down: the central manager has it down and
// the running step's job-queue daemon is told the machine went down. nobody is refused by the
// command, and the machine-cleaning request he writes by hand is answered -1.
TEST_F(GncancelEndToEndTest, ForcedVacateTakesTheMachineDown) {
    const std::string step = running("nobody", "force");
    ASSERT_FALSE(step.empty());
    CommandResult r = gncancel("nobody", {"-f", "gn-node-a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "gncancel -f: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n");

    const int status = nobody_.run([&] {
        TransSettings::current().munge_socket = cm.mungeSocket().c_str();
        std::vector<uint32_t> reply;
        std::string error;
        const bool answered = cm.request(
            NegotiatorChild::STREAM, 21,
            [&](GnStream& s) {
                Vector<string> names(0, 5);
                names.insert(string("gn-node-a"));
                Element* e = Element::allocate_array(GN_STRING, &names, 0);
                const bool ok = e->route(s) != 0;
                e->deallocate();
                return ok;
            },
            &reply, nullptr, &error);
        return answered && !reply.empty() && static_cast<int32_t>(reply[0]) == -1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << cm.logText();
    EXPECT_EQ(state(step), "R");

    const size_t mark = cm.logText().size();
    const size_t smark = schedd.logText().size();
    r = gncancel("root", {"-f", "gn-node-a", "no-such-machine"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gncancel -f: Cancel command has been sent to the central manager.\n");
    EXPECT_TRUE(cmLogs("Machine no-such-machine not found\n", mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(cmLogs("Queued MachineDownCommand for step " + step, mark)) << cm.logText().substr(mark);
    EXPECT_TRUE(waitUntil([&] { return has(command("gnstatus", {}).out, "Down"); }, kWaitMs))
        << command("gnstatus", {}).out;
    EXPECT_TRUE(scheddLogs("Step " + step, smark)) << schedd.logText().substr(smark);
}
