// gnmodify -p nopreempt of a running step on the one-machine cluster under the backfill
// scheduler, with and without an advance reservation of gn-node-a ahead of now, all run as
// programs. The test's user is the administrator, and the cluster lets an administrator reserve
// a machine whose running steps are preemptable (RESERVATION_PRIORITY = HIGH). The step holds
// the machine for four hours by its limit, until the test lets it end.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/ReservationCommandCluster.h"

namespace {

const std::string kSent = "gnmodify: request has been sent to Gantrel.\n";

class GnmodifyReservationTest : public ReservationCommands<OneMachineClusterTest> {
protected:
    void SetUp() override {
        startCluster(reservationKeywords() + "GANTR_ADMIN = " + me() + "\nRESERVATION_PRIORITY = HIGH\n",
                     reservationStanzas());
    }

    bool scheddLogs(const std::string& text, size_t from) {
        return DaemonChild::waitForText(schedd.logFile(), text, from, kWaitMs);
    }
    // The step's "Preemptable" value in the long listing of the central manager or (-x) of the
    // job-queue daemon.
    std::string preemptable(const std::string& step, bool from_schedd = false) {
        std::vector<std::string> args = {"-l", step};
        if (from_schedd) args.insert(args.begin(), "-x");
        const CommandResult q = command("gnq", args);
        const std::string key = "        Preemptable: ";
        const size_t at = q.out.find(key);
        if (at == std::string::npos) return "(none in)\n" + q.out + q.err;
        return q.out.substr(at + key.size(), q.out.find('\n', at) - at - key.size());
    }
    // gnmodify -p with the value, run by the administrator, and the job-queue daemon's note of
    // the forwarded mark waited for.
    void markAndWait(const std::string& value, const std::string& step) {
        const size_t mark = schedd.logText().size();
        const CommandResult r = command("gnmodify", {"-p", value, step});
        ASSERT_EQ(r.out, kSent) << r.err << cm.logText();
        const std::string kept = value == "preempt" ? "1" : "0";
        ASSERT_TRUE(scheddLogs("Step " + step + ": preemptable " + kept + " kept.\n", mark)) << schedd.logText();
    }
};

}  // namespace

// A reservation of the step's machine that starts before the step's hard limit ends refuses
// -p nopreempt with -21 after the sent line, and the step stays preemptable in both daemons'
// copies. With that reservation removed, or with one that starts after the step's end, the same
// request is taken and the mark cleared.
TEST_F(GnmodifyReservationTest, NopreemptIsRefusedWhileAReservationOfTheMachineLiesAhead) {
    const std::string file = files.file("hold.cmd");
    std::ofstream(file) << "#!/bin/sh\n#GN step_name = hold\n#GN wall_clock_limit = 4:00:00\n#GN checkpoint = no\n"
                        << "#GN initial_dir = " << files.path() << "\n#GN output = hold.out\n#GN error = hold.err\n"
                        << "i=0\nwhile [ ! -e hold.go ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n";
    const std::string job = gnsubmit(file);
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText();

    struct Case {
        const char* what;
        int hours;  // the reservation's start from now; 0: none
        bool refused;
    } cases[] = {
        {"a reservation within the step's limit", 2, true},
        {"no reservation", 0, false},
        {"a reservation after the step's end", 5, false},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (preemptable(step) != "yes") markAndWait("preempt", step);
        if (HasFatalFailure()) return;
        if (c.hours > 0) {
            const CommandResult mk = make({"-q", "-h", nodes.front()}, c.hours);
            ASSERT_EQ(mk.status, 0) << mk.out << mk.err << cm.logText();
            made++;
        }

        const size_t cm_mark = cm.logText().size();
        const size_t schedd_mark = schedd.logText().size();
        const CommandResult r = command("gnmodify", {"-p", "nopreempt", step});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string why =
            "Step " + step + " can not be made non preemptable because overlaps with an existing reservation\n";
        if (c.refused) {
            EXPECT_EQ(r.out, kSent + "Gantr_negotiator refused to modify step " + step + " (code -21).\n") << r.err;
            EXPECT_TRUE(cmLogs(why, cm_mark)) << cm.logText().substr(cm_mark);
            EXPECT_EQ(preemptable(step), "yes");
            EXPECT_EQ(preemptable(step, true), "yes");
        } else {
            EXPECT_EQ(r.out, kSent) << r.err << cm.logText().substr(cm_mark);
            EXPECT_TRUE(scheddLogs("Step " + step + ": preemptable 0 kept.\n", schedd_mark)) << schedd.logText();
            EXPECT_FALSE(has(cm.logText().substr(cm_mark), why)) << cm.logText().substr(cm_mark);
            EXPECT_EQ(preemptable(step), "no");
            EXPECT_EQ(preemptable(step, true), "no");
        }
        // The next case starts without the reservation.
        if (c.hours > 0) {
            const size_t mark = cm.logText().size();
            const CommandResult rm = command("gnrmres", {"-q", "-R", id(made)});
            ASSERT_EQ(rm.status, 0) << rm.out << rm.err;
            ASSERT_TRUE(cmLogs("RES: RemoveReservationCmd: the state of Reservation " + id(made) +
                                   " has been changed to CANCEL.\n",
                               mark))
                << cm.logText().substr(mark);
        }
    }
    // Each refused request reached no further than the central manager: the job-queue daemon
    // heard of one cleared mark for each request that was taken.
    int taken = 0;
    for (const Case& c : cases) taken += c.refused ? 0 : 1;
    EXPECT_EQ(count(schedd.logText(), "Step " + step + ": preemptable 0 kept.\n"), taken) << schedd.logText();

    std::ofstream(files.file("hold.go")) << "go\n";
    EXPECT_TRUE(cmLogs("@@@ JobCompleted stepid " + step + "\n")) << cm.logText();
}
