// The daemons' connections to one another carry their transactions one after the other: the
// execution daemon proves who it is with one MUNGE credential a connection, not one a report,
// as long as its connections are kept (CONNECTION_IDLE_TIMEOUT); with the keyword negative it
// makes one for every report, as before. Each daemon logs what it made and decoded as it stops.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support/OneMachineCluster.h"

namespace {

// The count of `what` in `text`.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The credentials a daemon's log says it made, from the line it logs as it stops; -1 without it.
long credentialsMade(const std::string& log) {
    const std::string line = "MUNGE credentials of this process: ";
    const size_t at = log.rfind(line);
    return at == std::string::npos ? -1 : std::strtol(log.c_str() + at + line.size(), nullptr, 10);
}

class KeptConnectionsTest : public OneMachineClusterTest {
protected:
    // Runs three jobs one after the other to their ends under the further keywords, stops the
    // daemons, and gives the credentials the execution daemon made and the reports it sent to
    // the central manager and the job-queue daemon.
    void runThreeJobs(const std::string& globals, long& made, size_t& reports) {
        startCluster(globals);
        for (const char* name : {"kept1", "kept2", "kept3"}) {
            const std::string job = submit(name, "");
            ASSERT_FALSE(job.empty());
            ASSERT_TRUE(cmLogs("@@@ JobCompleted stepid " + job + ".0\n")) << cm.logText();
        }
        startd.stop(SIGTERM, nodes[0]);
        schedd.stop(SIGTERM);
        cm.stop(SIGTERM);
        const std::string log = startd.logText(nodes[0]);
        made = credentialsMade(log);
        reports = countOf(log, "StartdInfo (20) sent to ") + countOf(log, "StepStatus ") -
                  countOf(log, "StepStatus verify");
        ASSERT_GE(made, 0) << log;
    }
};

}  // namespace

TEST_F(KeptConnectionsTest, TheExecutionDaemonProvesItselfOnceAConnection) {
    long made = -1;
    size_t reports = 0;
    ASSERT_NO_FATAL_FAILURE(runThreeJobs("CONNECTION_IDLE_TIMEOUT = 120\n", made, reports));
    // Each job's start and end reports and the machine reports between them.
    EXPECT_GE(reports, 9u) << startd.logText(nodes[0]);
    // A connection for each of its queues' lanes, not one for each report.
    EXPECT_LT(static_cast<size_t>(made) * 2, reports) << "made " << made << "\n" << startd.logText(nodes[0]);
}

TEST_F(KeptConnectionsTest, ANegativeIdleTimeMakesACredentialForEveryReport) {
    long made = -1;
    size_t reports = 0;
    ASSERT_NO_FATAL_FAILURE(runThreeJobs("CONNECTION_IDLE_TIMEOUT = -1\n", made, reports));
    EXPECT_GE(reports, 9u) << startd.logText(nodes[0]);
    EXPECT_GE(static_cast<size_t>(made), reports) << "made " << made << "\n" << startd.logText(nodes[0]);
}
