// gnq run as a program against the fixture query server: the selections and field ids the
// central-manager route sends, the cluster loop of -X with a central manager that does not
// answer, the -x route over the job-queue daemons (fixture servers standing in for them), and
// the -s evaluation of the fixture's evaluation steps.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/QueryCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

const std::string kStandardSpecs =
    "22013,22001,22003,22002,22010,22009,6001,40006,40012,23004,42003,40051,40052,40010,40002,40048,40082,40084,"
    "40085,40086,40087,40088,40097,40089,40090,42061,42062,42063,42064,42065,42066,42073";
const std::string kEvaluationSpecs =
    "22013,22001,22009,23003,22010,6001,40006,23004,40007,40091,40010,40034,40075,40076,40078,40107,40108,40109,"
    "42073,42045";

const std::string kCmDown =
    "gnq: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on host 127.0.0.1.\n";
const std::string kNoStatus = "gnq: There is currently no job status to report.\n";

class GnqProgramTest : public QueryClusterTest {
protected:
    // gnq with args over the configuration of d (the suite's directory by default).
    CommandResult gnq(const std::vector<std::string>& args, const ClusterDir* d = nullptr) {
        const ClusterDir& dir = d ? *d : dir_;
        return CommandRun::run(CommandRun::program("gnq"), args,
                               {dir.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(), "TZ=UTC"});
    }
    // The part of a request's log line that begins with key=.
    static std::string field(const std::string& line, const std::string& key) {
        const size_t at = (" " + line).find(" " + key + "=");
        if (at == std::string::npos) return "?";
        const size_t from = at + key.size() + 1;
        const size_t end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    // A machines file for the fixture server; the server's options for it.
    std::vector<std::string> machines(const std::string& lines) {
        const std::string path = dir_.file("machines");
        std::ofstream(path) << lines;
        return {"-m", path};
    }
};

}  // namespace

// The central manager's selections: a job list as flags 2 and 4 whatever else; else -h, -u, -c
// and -R, never flag 1 with them; flag 1 alone without a selection. The one-line listings ask
// for the 32 field ids in their order (the torus listing too; the preemption listing adds
// 40128); the long listing for every field.
TEST_F(GnqProgramTest, CentralManagerRequestsCarryTheSelectionsAndTheFields) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    struct Case {
        std::vector<std::string> args;
        std::string flags, jobs, steps, specs;
    } cases[] = {
        {{}, "0x1", "", "", kStandardSpecs},
        {{"fixture.1", "fixture.3.0"}, "0x6", "fixture.1", "fixture.3.0", kStandardSpecs},
        {{"fixture.1.1"}, "0x4", "", "fixture.1.1", kStandardSpecs},
        {{"-j", "fixture.2"}, "0x2", "fixture.2", "", kStandardSpecs},
        {{"-h", "m1", "-u", "alice"}, "0x48", "", "", kStandardSpecs},
        {{"-c", "small", "-R", "host.2.r", "-h", "m1", "-u", "bob"}, "0x868", "", "", kStandardSpecs},
        {{"-u", "alice"}, "0x8", "", "", kStandardSpecs},
        {{"-c", "small"}, "0x20", "", "", kStandardSpecs},
        {{"-R", "host.2.r"}, "0x800", "", "", kStandardSpecs},
        {{"-b"}, "0x1", "", "", kStandardSpecs},
        {{"-p", "fixture.1"}, "0x2", "fixture.1", "", kStandardSpecs + ",40128"},
        {{"-l"}, "0x1", "", "", ""},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        std::string line = "gnq";
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        gnq(c.args);
        const std::vector<std::string> log = server.requests();
        ASSERT_EQ(log.size(), seen + 1);
        const std::string& request = log[seen++];
        EXPECT_EQ(field(request, "command"), "31");
        EXPECT_EQ(field(request, "flags"), c.flags);
        EXPECT_EQ(field(request, "jobs"), c.jobs);
        EXPECT_EQ(field(request, "steps"), c.steps);
        EXPECT_EQ(field(request, "specs"), c.specs);
    }
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// The standard listing of the answer with its summary line; a selection that the central
// manager answers with nothing gives the no-status message, status 0.
TEST_F(GnqProgramTest, TheAnswerIsListedWithItsSummary) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    CommandResult r = gnq({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(r.out, "Id                       Owner      Submitted   ST PRI Class        Running On \n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "\nfixture.1.0              alice      11/14 22:13 R  50  small        fx-a       \n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "\n\n6 job step(s) in queue, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n"))
        << r.out;

    r = gnq({"-u", "alice"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\n5 job step(s) in query, ")) << r.out;

    r = gnq({"fixture.9"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kNoStatus);
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A central manager that does not answer: 2512-301 and status 1, for the listing, for the
// job-queue daemons' list of -x and for the evaluation of -s.
TEST_F(GnqProgramTest, ACentralManagerThatDoesNotAnswerFailsTheCommand) {
    configure(dir_, "127.0.0.1");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-x"}, {"-x", "fixture.1"}, {"-s", "fixture.12.1"}}) {
        std::string line = "gnq";
        for (const std::string& a : args) line += " " + a;
        SCOPED_TRACE(line);
        const CommandResult r = gnq(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, kCmDown);
    }
}

// -X: a cluster whose central manager does not answer gives 2512-304 (2512-301 for the local
// cluster) and no blank lines; the next cluster is listed under its banner; status 1. Clusters
// that answered are parted by two blank lines.
TEST_F(GnqProgramTest, ClusterPassesGoOnAfterAFailingCentralManager) {
    const std::string stanzas =
        "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
        "north: type = cluster\n    central_managers = 127.0.0.3\n"
        "west: type = cluster\n    central_managers = 127.0.0.2\n";
    configure(dir_, "127.0.0.1", stanzas, "", "BACKFILL", "MULTICLUSTER = 1\n");
    ClusterDir west_dir;
    configure(west_dir, "127.0.0.2");
    QueryServerChild west;
    ASSERT_TRUE(startServer(west, west_dir, {"-H", "w"}, "127.0.0.2")) << west.error();

    const std::string summary = "6 job step(s) in queue, 2 waiting, 0 pending, 2 running, 2 held, 0 preempted\n";
    CommandResult r = gnq({"-X", "north", "west"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string north_failed =
        "gnq: 2512-304 An error occurred while receiving data from the Gantr_negotiator daemon in cluster north.\n";
    EXPECT_EQ(r.out.find("===== Cluster north =====\n\n"), 0u) << r.out;
    EXPECT_TRUE(has(r.out, north_failed + "===== Cluster west =====\n\nId ")) << r.out;
    EXPECT_TRUE(has(r.out, "\nw.1.0 ")) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary) << r.out;

    r = gnq({"-X", "east", "west"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, kCmDown + "===== Cluster west =====\n\nId ")) << r.out;
    EXPECT_FALSE(has(r.out, "2512-304")) << r.out;

    QueryServerChild east;
    ASSERT_TRUE(startServer(east, dir_)) << east.error();
    r = gnq({"-X", "east", "west"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("===== Cluster east =====\n\nId "), 0u) << r.out;
    EXPECT_TRUE(has(r.out, summary + "\n\n===== Cluster west =====\n\nId ")) << r.out;
    EXPECT_EQ(occurrences(r.out, summary), 2u) << r.out;
    EXPECT_EQ(east.stop(), 0) << east.output();
    EXPECT_EQ(west.stop(), 0) << west.output();
}

namespace {

// The -x fixture: the central manager's fixture server on 127.0.0.1 with three machines whose
// job-queue daemons are Avail (127.0.0.2), Drained (127.0.0.3) and Down (127.0.0.4), and a
// fixture server standing in for the job-queue daemon of each, all with the evaluation jobs;
// the central manager says 127.0.0.2 holds jobs 12 and 13 and 127.0.0.3 job 14.
class GnqScheddRouteTest : public GnqProgramTest {
protected:
    void SetUp() override {
        GnqProgramTest::SetUp();
        configure(dir_, "127.0.0.1", "", "", "BACKFILL",
                  "SCHEDD_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) + "\n");
    }
    bool startAll(const std::string& machine_lines) {
        std::vector<std::string> cm_args = machines(machine_lines);
        for (const char* a : {"-E", "-O", "12=127.0.0.2", "-O", "13=127.0.0.2", "-O", "14=127.0.0.3"})
            cm_args.push_back(a);
        if (!startServer(cm, dir_, cm_args)) return false;
        const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
        for (int i = 0; i < 3; ++i)
            if (!startServer(schedds[i], dir_, {"-S", "-E"}, addresses[i])) return false;
        return true;
    }
    void TearDown() override {
        for (QueryServerChild& s : schedds) EXPECT_EQ(s.stop(), 0) << s.output();
        EXPECT_EQ(cm.stop(), 0) << cm.output();
        GnqProgramTest::TearDown();
    }
    QueryServerChild cm;
    QueryServerChild schedds[3];
};

const char kThreeDaemons[] = "127.0.0.2 schedd=0\n127.0.0.3 schedd=1\n127.0.0.4 schedd=7\n";

}  // namespace

// Without a selection every daemon that is not Down is asked for all its jobs; the extended
// rows of both come in answer order and one summary line counts them all, after the last.
TEST_F(GnqScheddRouteTest, EveryActiveDaemonIsAskedAndOneSummaryFollowsTheLast) {
    ASSERT_TRUE(startAll(kThreeDaemons)) << cm.error() << schedds[0].error() << schedds[1].error()
                                         << schedds[2].error();
    const CommandResult r = gnq({"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(cm.requests().size(), 1u);
    EXPECT_EQ(field(cm.requests()[0], "command"), "32");
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(schedds[i].requests().size(), 1u) << i;
        EXPECT_EQ(field(schedds[i].requests()[0], "command"), "31");
        EXPECT_EQ(field(schedds[i].requests()[0], "flags"), "0x1");
    }
    EXPECT_EQ(schedds[2].requests().size(), 0u);
    // Eleven steps from each daemon.
    EXPECT_EQ(occurrences(r.out, "\nfixture.12.0 "), 2u) << r.out;
    EXPECT_EQ(occurrences(r.out, "job step(s)"), 1u) << r.out;
    const std::string summary = "\n22 job step(s) in queue, 10 waiting, 0 pending, 2 running, 10 held, 0 preempted\n";
    ASSERT_GE(r.out.size(), summary.size());
    EXPECT_EQ(r.out.substr(r.out.size() - summary.size()), summary) << r.out;
}

// Identifiers: the central manager's daemons' query (147) tells who holds each; steps 12.0 and
// 12.1 and job 13 go to one daemon in one request, job 14 to the other; the Down daemon is not
// asked. Identifiers the central manager does not know give the no-status message.
TEST_F(GnqScheddRouteTest, IdentifiersGoToTheDaemonsThatHoldThem) {
    ASSERT_TRUE(startAll(kThreeDaemons)) << cm.error();
    CommandResult r = gnq({"-x", "fixture.12.0", "fixture.13", "fixture.12.1", "fixture.14"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(cm.requests().size(), 1u);
    EXPECT_EQ(field(cm.requests()[0], "command"), "147");
    EXPECT_EQ(field(cm.requests()[0], "jobs"), "fixture.13,fixture.14");
    EXPECT_EQ(field(cm.requests()[0], "steps"), "fixture.12.0,fixture.12.1");
    ASSERT_EQ(schedds[0].requests().size(), 1u);
    EXPECT_EQ(field(schedds[0].requests()[0], "flags"), "0x6");
    EXPECT_EQ(field(schedds[0].requests()[0], "jobs"), "fixture.13");
    EXPECT_EQ(field(schedds[0].requests()[0], "steps"), "fixture.12.0,fixture.12.1");
    ASSERT_EQ(schedds[1].requests().size(), 1u);
    EXPECT_EQ(field(schedds[1].requests()[0], "flags"), "0x2");
    EXPECT_EQ(field(schedds[1].requests()[0], "jobs"), "fixture.14");
    EXPECT_EQ(schedds[2].requests().size(), 0u);
    EXPECT_TRUE(has(r.out, "\n4 job step(s) in query, 3 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"))
        << r.out;

    r = gnq({"-x", "fixture.77", "fixture.78.0"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kNoStatus);
    EXPECT_EQ(schedds[0].requests().size(), 1u);
}

// A host list names the daemons itself; a daemon that does not answer is passed over without a
// message.
TEST_F(GnqScheddRouteTest, AHostListNamesTheDaemonsAndOneThatDoesNotAnswerIsPassedOver) {
    ASSERT_TRUE(startAll(kThreeDaemons)) << cm.error();
    const CommandResult r = gnq({"-x", "-h", "127.0.0.5", "127.0.0.3", "-u", "bob"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(cm.requests().size(), 0u);
    ASSERT_EQ(schedds[1].requests().size(), 1u);
    EXPECT_EQ(field(schedds[1].requests()[0], "flags"), "0x8");
    EXPECT_EQ(field(schedds[1].requests()[0], "users"), "bob");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Id "), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "\n1 job step(s) in query, 1 waiting, ")) << r.out;
}

// No daemon that is not Down: the no-status message and status 0.
TEST_F(GnqScheddRouteTest, NoActiveDaemonGivesTheNoStatusMessage) {
    ASSERT_TRUE(startAll("127.0.0.2 schedd=7\n127.0.0.3 schedd=7\n")) << cm.error();
    const CommandResult r = gnq({"-x"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, kNoStatus);
    for (QueryServerChild& s : schedds) EXPECT_EQ(s.requests().size(), 0u);
}

namespace {

const std::string kBanner = "\n===== EVALUATIONS FOR JOB STEP fixture.";
const std::string kState = "Step state                       : ";
const std::string kNotWaiting =
    "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been made to determine why this job "
    "step has not been started.\n";
const std::string kWaiting = "This step is waiting to be scheduled.\n";
const std::string kApiWarning =
    "\nThe configuration keyword SCHEDULER_TYPE is set to API. gnq -s analysis may not be able to provide valid "
    "diagnostic information when an External Scheduler is used.\n\n";

std::string banner(const std::string& step) { return kBanner + step + " =====\n\n"; }

}  // namespace

// -s lists the central manager's evaluation of each step of the job, in the job's order.
TEST_F(GnqProgramTest, EvaluationOfEachStep) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, {"-E"})) << server.error();
    const CommandResult r = gnq({"-s", "fixture.12"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string expected =
        banner("12.0") + kState + "Running\n" + kNotWaiting + banner("12.1") + kState + "Idle\n" + kWaiting +
        banner("12.2") + kState + "Idle\n" +
        "Considered for scheduling at     : Tue Nov 14 22:18:20 2023\n"
        "Top dog estimated start time     : Tue Nov 14 22:28:20 2023\n"
        "\nNot enough free machines.\nThe class small is full.\n" +
        banner("12.3") + kState + "Not Queued\n" +
        "The Gantr_schedd daemon of the machine that schedules this job step is down.\n" + banner("12.4") + kState +
        "Idle\n" +
        "This job step is scheduled to run but is waiting for the following job steps to be preempted:\n"
        "\tfixture.13.0\n\tfixture.14.0\n" +
        banner("12.5") + kState + "Deferred\n" +
        "The gnq command is unable to determine the reason why this job step is in this state.\n" + banner("12.6") +
        kState + "System Hold\n" + kNotWaiting + banner("12.7") + "The status of job step is : System Hold\n\n" +
        "The ENFORCE_RESOURCE_SUBMISSION keyword is true. \nThis job step does not have the required consumable "
        "resources defined in either the\nresources or node_resources job command file keywords.\n\nIssue the "
        "gnmodify -k command to define the required consumable resources for those keywords.\n\n" +
        banner("12.8") + kState + "Not Queued\n" +
        "This job step has a dependency which is not yet resolved.\n"
        "The following dependency expression is associated with this job step: (step_0 == 0)\n";
    EXPECT_EQ(r.out, expected);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(field(server.requests()[0], "flags"), "0x2");
    EXPECT_EQ(field(server.requests()[0], "jobs"), "fixture.12");
    EXPECT_EQ(field(server.requests()[0], "specs"), kEvaluationSpecs);
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// With the external scheduler every idle or not-queued step shows the warning between empty
// lines before its evaluation; running and deferred steps do not. Identifiers the central
// manager does not know: the no-status message, status 0. With -l each step's long block comes
// before its evaluation, and the request asks for whole objects.
TEST_F(GnqProgramTest, EvaluationWarningsAndEnds) {
    configure(dir_, "127.0.0.1", "", "", "API");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, {"-E"})) << server.error();
    CommandResult r = gnq({"-s", "fixture.12.0", "fixture.12.3", "fixture.12.5", "fixture.13"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The answer holds the whole job first, then the job of the steps named.
    EXPECT_EQ(r.out, banner("13.0") + kApiWarning + kState + "Idle\n" + kWaiting + banner("12.0") + kState +
                         "Running\n" + kNotWaiting + banner("12.3") + kApiWarning + kState + "Not Queued\n" +
                         "The Gantr_schedd daemon of the machine that schedules this job step is down.\n" +
                         banner("12.5") + kState + "Deferred\n" +
                         "The gnq command is unable to determine the reason why this job step is in this state.\n");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(field(server.requests()[0], "flags"), "0x6");

    r = gnq({"-s", "fixture.99"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kNoStatus);

    r = gnq({"-s", "-l", "fixture.12.0", "fixture.12.3"});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t first = r.out.find("===== Job Step fixture.12.0 =====\n");
    const size_t second = r.out.find("===== Job Step fixture.12.3 =====\n");
    ASSERT_NE(first, std::string::npos) << r.out;
    ASSERT_NE(second, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(0, first), "");
    EXPECT_LT(first, r.out.find(banner("12.0")));
    EXPECT_LT(r.out.find(banner("12.0")), second);
    EXPECT_LT(second, r.out.find(banner("12.3")));
    EXPECT_EQ(occurrences(r.out, "===== Job Step "), 2u);
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(field(server.requests()[2], "specs"), "");
    EXPECT_EQ(server.stop(), 0) << server.output();
}
