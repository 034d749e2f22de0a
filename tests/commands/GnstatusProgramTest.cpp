// gnstatus run as a program against the fixture query server: the standard listing, the
// summary, the option checks, -X over several clusters and the failures of the queries.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/QueryCluster.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

[[maybe_unused]] bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class GnstatusProgramTest : public QueryClusterTest {
protected:
    static std::string program() { return DaemonChild::program("commands/gnstatus"); }

    // gnstatus with `args` over the configuration of `d`; its output (stdout and stderr).
    Outcome gnstatus(const std::vector<std::string>& args, const ClusterDir* d = nullptr) {
        const ClusterDir& dir = d ? *d : dir_;
        const std::string output = dir.file("gnstatus.out." + std::to_string(runs_++));
        DaemonChild child;
        Outcome r;
        if (!child.start(program(), args,
                         {dir.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(), "GN_CLUSTER_LIST="}, output))
            return r;
        if (!child.wait(120000)) return r;
        r.status = WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
        r.out = DaemonChild::slurp(output);
        return r;
    }

    // A machines file for the fixture server in `d`; the server's option for it.
    static std::vector<std::string> machines(const ClusterDir& d, const std::string& lines) {
        const std::string path = d.file("machines");
        std::ofstream(path) << lines;
        return {"-m", path};
    }

    int runs_ = 0;
};

const char* const kLocalMachines =
    "m3 arch=x86 opsys=Linux schedd=3 startd=Idle load=99.99 idle=12 total=2 pending=1 running=1\n"
    "m1 arch=x86 opsys=Linux schedd=0 startd=Drain tasks=2 load=-1 idle=20000 total=3 running=2 rmpending=-4\n"
    "m0 schedd=7 startd=Down\n"
    "a-machine-with-a-very-long-name arch=an-architecture-of-length opsys=AIX schedd=0 startd=Busy load=1234.5\n";

}  // namespace

// The listing in the order of architecture, operating system and name, each value as the
// columns show it, then the summary of the cluster.
TEST_F(GnstatusProgramTest, StandardListingAndSummary) {
    configure(dir_, "127.0.0.1", "m4: type = machine\n127.0.0.1: type = machine\n");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, machines(dir_, kLocalMachines))) << server.error();
    Outcome r = gnstatus({});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string expected =
        "Name                      Schedd InQ  Act Startd Run LdAvg Idle Arch      OpSys    \n"
        "a-machine-with-a-very-lon Avail     0   0 Busy     0 1234     0 an-archit AIX      \n"
        "m0                        Down      0   0 Down     0 0.00     0                    \n"
        "m1                        Avail     3   2 Drning   2 0.00  9999 x86       Linux    \n"
        "m3                        (?\?\?)     2   2 Idle     0 100.0   12 x86       Linux    \n"
        "\n"
        "Unknown Arch                1 machines      0  jobs      0  running tasks\n"
        "x86/Linux                   2 machines      5  jobs      2  running tasks\n"
        "an-architecture-of-len      1 machines      0  jobs      0  running tasks\n"
        "Total Machines              4 machines      5  jobs      2  running tasks\n"
        "\n"
        "The Central Manager is defined on 127.0.0.1\n"
        "\n"
        "The BACKFILL scheduler is in use\n"
        "\n"
        "The following machine is marked SUBMIT_ONLY\n"
        "m2\n"
        "\n"
        "The following machine is absent\n"
        "m4\n"
        "\n"
        "\n"
        "The following 2 machines are present, but not on the machine_list.\n"
        "m0\n"
        "a-machine-with-a-very-long-name\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// The option checks: an option is refused only for the options of its row given before it,
// and the modes that are not part of the command yet end after the checks.
TEST_F(GnstatusProgramTest, OptionChecksInTheirOrder) {
    configure(dir_, "127.0.0.1");
    const std::string usage = "gnstatus: Usage: gnstatus [-?]";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;  // a part of the output
        std::string absent;    // a text the output must not hold
    } cases[] = {
        {{"-R", "-M"}, 1, "The -M option is not available", "2512-039"},
        {{"-M", "-R"},
         1,
         "gnstatus: 2512-039 The -R option is not compatible with any of the following options: "
         "-B, -C, -F, -M, -P, -a, -b, -f, -l, -r.\n" +
             usage,
         ""},
        {{"-a", "-C"}, 1, "The -C option is not available", "2512-039"},
        {{"-C", "-a"},
         1,
         "gnstatus: 2512-039 The -a option is not compatible with any of the following options: "
         "-l, -B, -C, -F, -M, -P, -R, -b, -f, -r.\n",
         ""},
        {{"-b", "-l"}, 1, "The -b option is not available", "2512-039"},
        {{"-l", "-b"}, 1, "The -b option is not available", "2512-039"},
        {{"-h", "m1", "-b"}, 1, "The -b option is not compatible with any of the following options: -B, -C, -F", ""},
        {{"-b", "-h", "m1"}, 1, "The -h option is not compatible with any of the following options: -b, -B, -P.", ""},
        {{"m1", "-l", "m3"}, 1, usage, "not available"},
        {{"-h", "m1", "-l", "m3"}, 1, "The -l option is not available", usage},
        {{"-f"},
         1,
         "gnstatus: 2512-296 An invalid category associated with -f or -r option has been specified.\n" + usage,
         ""},
        {{"-f", "%n", "%n"}, 1, "gnstatus: 2512-293 A duplicate category", ""},
        {{"-r", "%N"}, 1, "2512-296", ""},
        {{"-f", "%n", "%l", "%m"}, 1, "The -f option is not available", "2512-29"},
        {{"-B"},
         1,
         "gnstatus: 2512-848 No base partition list was specified. A base partition list is required with "
         "the -B option.\n" +
             usage,
         ""},
        {{"-P"}, 1, "No partition list was specified. A partition list is required with the -P option.", ""},
        {{"-X", "all"}, 0, "gnstatus: No multicluster environment found.\n", "Name"},
        {{"-X", "any"}, 1, "The reserved word \"any\" is not a valid value for -X for this command.\n", ""},
        {{"-Z"}, 1, usage, ""},
        {{"-?"}, 0, usage, ""},
        {{"-H"}, 0, "NOTE: -l, -f, -r, -F, -R, -M options are mutually exclusive.", ""},
        {{"-v"}, 0, "gnstatus", "Usage"},
    };
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += a + " ";
        Outcome r = gnstatus(c.args);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out;
        EXPECT_TRUE(has(r.out, c.expected)) << what << "\n" << r.out;
        if (!c.absent.empty()) {
            EXPECT_FALSE(has(r.out, c.absent)) << what << "\n" << r.out;
        }
    }
}

// A host list asks for those machines only, and shows no summary; machines the central
// manager does not know give the no-status message and status 0.
TEST_F(GnstatusProgramTest, HostListsQueryTheNamedMachines) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, machines(dir_, kLocalMachines))) << server.error();
    Outcome r = gnstatus({"m3", "m1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "\nm1 ") && has(r.out, "\nm3 ")) << r.out;
    EXPECT_FALSE(has(r.out, "m0") || has(r.out, "Total Machines") || has(r.out, "Central Manager")) << r.out;

    r = gnstatus({"-h", "nowhere", "nobody"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnstatus: There is currently no machine status to report.\n");

    const std::vector<std::string> log = server.requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(has(log[1], "command=32") && has(log[1], "flags=0x40 ") && has(log[1], "hosts=m3,m1 ")) << log[1];
    EXPECT_TRUE(has(log[3], "hosts=nowhere,nobody ")) << log[3];
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Counts that need wider columns widen them for every row; -W keeps a long name whole.
TEST_F(GnstatusProgramTest, WideCountsAndWholeNames) {
    configure(dir_, "127.0.0.1");
    const std::string forty(40, 'w');
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_,
                                     "m1 arch=x86 opsys=Linux total=10000 running=5\n"
                                     "m3 arch=x86 opsys=Linux tasks=7\n" +
                                         forty + " arch=x86 opsys=Linux\n")))
        << server.error();
    Outcome r = gnstatus({"-h", "m1", "m3"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Name                      Schedd InQ    Act    Startd Run    LdAvg Idle Arch      OpSys    \n"
              "m1                        Down    10000      5 (?\?\?)       0 0.00     0 x86       Linux    \n"
              "m3                        Down        0      0 (?\?\?)       7 0.00     0 x86       Linux    \n");

    r = gnstatus({"-W", forty, "m3"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "Name" + std::string(36, ' ') + " Schedd InQ  Act Startd Run LdAvg Idle Arch      OpSys    \n" +
                         "m3" + std::string(38, ' ') +
                         " Down      0   0 (?\?\?)    7 0.00     0 x86       Linux    \n" + forty +
                         " Down      0   0 (?\?\?)    0 0.00     0 x86       Linux    \n");
    r = gnstatus({forty});
    EXPECT_TRUE(has(r.out, "\n" + std::string(25, 'w') + " Down")) << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A central manager other than the configured one serves: the two lines that say so and no
// scheduler line; a disabled negotiator interval is told.
TEST_F(GnstatusProgramTest, AlternateCentralManager) {
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "NEGOTIATOR_INTERVAL = 0\n");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, {"-A", "cm-two"})) << server.error();
    Outcome r = gnstatus({});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out,
                    "Total Machines              3 machines      0  jobs      0  running tasks\n\n"
                    "The Central Manager is defined on 127.0.0.1, but is unusable\n"
                    "Alternate Central Manager is serving from cm-two\n\n"
                    "Negotiator interval has been disabled.\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "scheduler")) << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Queries that fail: refused, or no central manager answering.
TEST_F(GnstatusProgramTest, FailedQueries) {
    configure(dir_, "127.0.0.1");
    {
        QueryServerChild server;
        ASSERT_TRUE(startServer(server, dir_, {"-R", "-17"})) << server.error();
        Outcome r = gnstatus({});
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, "gnstatus: 2512-716 You are not authorized to issue the gnstatus command.\n")) << r.out;
        EXPECT_FALSE(has(r.out, "Name")) << r.out;
        EXPECT_EQ(server.stop(), 0) << server.output();
    }
    Outcome r = gnstatus({});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out,
                    "gnstatus: 2512-301 An error occurred while receiving data from the Gantr_negotiator "
                    "daemon on host 127.0.0.1.\n"))
        << r.out;
}

// -X runs the report once per cluster: a cluster whose central manager does not answer gives
// 2512-304 and status 1, the others their full report; widened columns stay wide for the
// clusters after.
TEST_F(GnstatusProgramTest, ClusterListRunsEachCluster) {
    const std::string stanzas =
        "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
        "north: type = cluster\n    central_managers = 127.0.0.3\n"
        "west: type = cluster\n    central_managers = 127.0.0.2\n";
    configure(dir_, "127.0.0.1", stanzas, "", "BACKFILL", "MULTICLUSTER = 1\n");
    ClusterDir west_dir;
    configure(west_dir, "127.0.0.2", "", "", "API");
    QueryServerChild east, west;
    ASSERT_TRUE(startServer(east, dir_, machines(dir_, "m1 arch=x86 opsys=Linux\n"))) << east.error();
    ASSERT_TRUE(startServer(west, west_dir, machines(west_dir, "m2 arch=x86 opsys=Linux total=10000\n"), "127.0.0.2"))
        << west.error();

    Outcome r = gnstatus({"-X", "north", "west", "east"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string north = "=================== Cluster north ====================================\n\n";
    const std::string west_head = "=================== Cluster west ====================================\n\n";
    const std::string east_head = "=================== Cluster east ====================================\n\n";
    const size_t n = r.out.find(north), w = r.out.find(west_head), e = r.out.find(east_head);
    ASSERT_TRUE(n != std::string::npos && w != std::string::npos && e != std::string::npos) << r.out;
    EXPECT_TRUE(n < w && w < e) << r.out;
    const std::string north_part = r.out.substr(n, w - n), west_part = r.out.substr(w, e - w),
                      east_part = r.out.substr(e);
    EXPECT_TRUE(has(north_part,
                    "gnstatus: 2512-304 An error occurred while receiving data from the Gantr_negotiator "
                    "daemon in cluster north.\n"))
        << north_part;
    EXPECT_TRUE(has(west_part, "\nm2                        Down    10000      0 (?\?\?)       0 0.00")) << west_part;
    EXPECT_TRUE(has(west_part, "The API scheduler is in use\n\nCluster name is west\n\n")) << west_part;
    // West's machine list (m1, m2, m3) with m2 submit-only: m1 and m3 are absent there.
    EXPECT_TRUE(has(west_part, "The following 2 machines are marked absent\nm1\nm3\n")) << west_part;
    EXPECT_TRUE(has(east_part, "\nm1                        Down        0      0 (?\?\?)       0 0.00")) << east_part;
    EXPECT_TRUE(has(east_part, "The BACKFILL scheduler is in use\n\nCluster name is east\n\n")) << east_part;
    EXPECT_TRUE(has(east_part, "The following machine is absent\nm3\n")) << east_part;
    EXPECT_EQ(east.stop(), 0) << east.output();
    EXPECT_EQ(west.stop(), 0) << west.output();
}

// Start-up failures end the command before any query.
TEST_F(GnstatusProgramTest, StartUpFailures) {
    ClusterDir no_config, no_cm;
    no_cm.writeConfig("COMM = @DIR@/comm\nSCHEDULER_TYPE = BACKFILL\n");
    configure(dir_, "127.0.0.1");
    struct Case {
        const ClusterDir* dir;
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {&no_config, {}, "gnstatus: 2512-023 Could not obtain configuration data.\n"},
        {&no_cm, {}, "gnstatus: 2512-294 The central manager is not defined in the Gantrel administration file.\n"},
        {&dir_,
         {"-h", "h\xc3\xa9"},
         "gnstatus: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
         "Exiting.\n"},
    };
    for (const Case& c : cases) {
        Outcome r = gnstatus(c.args, c.dir);
        EXPECT_EQ(r.status, 1) << c.expected << r.out;
        EXPECT_TRUE(has(r.out, c.expected)) << r.out;
        EXPECT_FALSE(has(r.out, "Name")) << r.out;
    }
    // Help needs no configuration.
    Outcome r = gnstatus({"-?"}, &no_config);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "gnstatus: Usage: gnstatus [-?] [-H] [-v]")) << r.out;
}
