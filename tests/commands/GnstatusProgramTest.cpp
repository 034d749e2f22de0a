// gnstatus run as a program against the fixture query server: the standard listing, the
// summary, the option checks, -X over several clusters and the failures of the queries.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/QueryCluster.h"
#include "util/cstr.h"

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

// The option checks: an option is refused only for the options of its row given before it;
// the views that are not part of the command yet end after the checks, the others go on to
// their queries (which no central manager answers here).
TEST_F(GnstatusProgramTest, OptionChecksInTheirOrder) {
    configure(dir_, "127.0.0.1");
    const std::string usage = "gnstatus: Usage: gnstatus [-?]";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string expected;  // a part of the output
        std::string absent;    // a text the output must not hold
    } cases[] = {
        {{"-R", "-M"}, 1, "2512-301 An error occurred", "2512-039"},
        {{"-M", "-R"},
         1,
         "gnstatus: 2512-039 The -R option is not compatible with any of the following options: "
         "-B, -C, -F, -M, -P, -a, -b, -f, -l, -r.\n" +
             usage,
         ""},
        {{"-a", "-C"}, 0, "gnstatus: No multicluster environment found.\n", "2512-039"},
        {{"-F", "-f", "%n"}, 1, "The -f option is not compatible with any of the following options: -B, -C, -F,", ""},
        {{"-C", "-a"},
         1,
         "gnstatus: 2512-039 The -a option is not compatible with any of the following options: "
         "-l, -B, -C, -F, -M, -P, -R, -b, -f, -r.\n",
         ""},
        {{"-b", "-l"}, 1, "2512-301 An error occurred", "2512-039"},
        {{"-l", "-b"}, 1, "2512-301 An error occurred", "2512-039"},
        {{"-l", "-a"}, 1, "The -a option is not compatible with any of the following options: -l, -B", ""},
        {{"-h", "m1", "-b"}, 1, "The -b option is not compatible with any of the following options: -B, -C, -F", ""},
        {{"-b", "-h", "m1"}, 1, "The -h option is not compatible with any of the following options: -b, -B, -P.", ""},
        {{"m1", "-l", "m3"}, 1, usage, "not available"},
        {{"-h", "m1", "-R", "m3"}, 1, "2512-301 An error occurred", usage},
        {{"-f"},
         1,
         "gnstatus: 2512-296 An invalid category associated with -f or -r option has been specified.\n" + usage,
         ""},
        {{"-f", "%n", "%n"}, 1, "gnstatus: 2512-293 A duplicate category", ""},
        {{"-r", "%N"}, 1, "2512-296", ""},
        {{"-f", "%n", "%l", "%m"}, 1, "2512-301 An error occurred", "2512-29"},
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

namespace {

// The block of one machine in the long listing, from its Name line to its TimeStamp line.
std::string longBlock(const std::string& out, const std::string& name) {
    const size_t at = out.find("Name                = " + name + "\n");
    if (at == std::string::npos) return std::string();
    const size_t end = out.find("\n", out.find("TimeStamp           = ", at));
    return out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
}

std::string timeText(int t) {
    char buf[256];
    return NLS_Time_r(buf, static_cast<time_t>(t));
}

// The value of a label in a block ("" when the label is missing).
std::string valueOf(const std::string& block, const std::string& label) {
    std::string head = label;
    head.resize(20, ' ');
    head += "= ";
    const size_t at = block.find("\n" + head);
    if (at == std::string::npos) return "<none>";
    const size_t from = at + 1 + head.size();
    return block.substr(from, block.find('\n', from) - from);
}

}  // namespace

// -l: every label in its order for each machine, behind the separator; the values as the
// machine's daemons, run policy and adapters give them.
TEST_F(GnstatusProgramTest, LongListing) {
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "SCHEDULE_BY_RESOURCES = Licenses\n");
    QueryServerChild server;
    ASSERT_TRUE(startServer(
        server, dir_,
        machines(dir_,
                 "m1 arch=x86 opsys=Linux schedd=2 startd=Drain load=-2 idle=12000 swap=-5 disk=-7 tmp=100 "
                 "memory=-1 totalmem=4096 freereal=512 cpus=4 maxstarters=4 dstgstarters=-1 prestarted=1 mode=batch "
                 "start=T kill=F class=small:2:1:0:H.1.0,H.2.0 class=large:3:0:1 class=busy:1:1:1:H.1.0 "
                 "feature=fast feature=gpu pool=1 pool=7 switch=ib0:7:0,0 switch=ib1:7:1 switch=ib2:8:0 "
                 "plain=en0 plain=en0 resource=Licenses:5 resource=Other:2 lpsize=0 lpcount=3 pagesfreed=11 "
                 "pagesscanned=12 pagesin=13 pagesout=14 subnet=10.0.0 speed=1.5 master=1 metric=9 "
                 "reservation=H.r.1 reservation=H.r.2 smt=1 total=3 running=1 pending=1 idlejobs=1 unexpanded=2 "
                 "held=3 removed=4 rmpending=5 completed=6 starting=7\n"
                 "m2 schedd=5 startd=Drain tasks=2 maxstarters=3 class=a:2:1 class=b:5:0 rset=0 cpus=4 mcms=2 "
                 "lpsize=4096 lpcount=2 lpfree=1 smt=2\n"
                 "m3 schedd=7 startd=Down maxstarters=3 class=a:2:0:1 class=b:2:1:1 smt=3\n"
                 "m4 schedd=0 startd=Idle jobexec=0 maxstarters=3 class=a:2:0 smt=0\n"
                 "m5 startd=Idle maxstarters=-1 class=a:2:1 class=b:5:0\n"
                 "m6\n")))
        << server.error();
    Outcome r = gnstatus({"-l"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string separator =
        "===============================================================================\n";
    // Each machine in the order the query returned it, each behind the separator.
    size_t from = 0;
    for (const char* name : {"m1", "m2", "m3", "m4", "m5", "m6"}) {
        const size_t at = r.out.find(separator + "Name                = " + name + "\n", from);
        ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
        from = at + 1;
    }

    const std::string m1 = longBlock(r.out, "m1");
    const std::string none = timeText(0);
    const std::string expected =
        "Name                = m1\n"
        "Machine             = m1\n"
        "Arch                = x86\n"
        "OpSys               = Linux\n"
        "SYSPRIO             = \n"
        "MACHPRIO            = \n"
        "VirtualMemory       = 0 kb\n"
        "Disk                = -7 kb\n"
        "KeyboardIdle        = 9999\n"
        "Tmp                 = 100 kb\n"
        "LoadAvg             = 0.000000\n"
        "ConfiguredClasses   = small(2) large(3) busy(1) \n"
        "AvailableClasses    = \n"
        "DrainingClasses     = busy \n"
        "DrainedClasses      = large \n"
        "Pool                = 1 7 \n"
        "FabricConnectivity  = 7:1,8:0\n";
    // The lines up to the adapters, exactly; the adapter lines are checked on their own.
    EXPECT_EQ(m1.substr(0, m1.find("Adapter ")), expected);
    const std::string rest = m1.substr(m1.find("Feature "));
    EXPECT_EQ(rest,
              "Feature             = fast gpu \n"
              "Max_Starters        = 4\n"
              "Max_Dstg_Starters   = 2147483647\n"
              "Prestarted_Starters = 1\n"
              "Total Memory        = 4096 mb\n"
              "Memory              = 0 mb\n"
              "FreeRealMemory      = 512 mb\n"
              "LargePageSize       = undefined\n"
              "LargePageMemory     = 0 bytes\n"
              "FreeLargePageMemory = 0 bytes\n"
              "PagesFreed          = 11\n"
              "PagesScanned        = 12\n"
              "PagesPagedIn        = 13\n"
              "PagesPagedOut       = 14\n"
              "ConsumableResources = Licenses(5,5) Other*(2,2)\n"
              "ConfigTimeStamp     = " + none + "\n"
              "Cpus                = 4\n"
              "RSetSupportType     = RSET_NONE\n"
              "Speed               = 1.500000\n"
              "Subnet              = 10.0.0\n"
              "MasterMachPriority  = 1.000000\n"
              "CustomMetric        = 9\n"
              "StartdAvail         = 1\n"
              "State               = Drained\n"
              "EnteredCurrentState = " + none + "\n"
              "START               = T\n"
              "SUSPEND             = \n"
              "CONTINUE            = \n"
              "VACATE              = \n"
              "KILL                = F\n"
              "Machine Mode        = batch\n"
              "Running Tasks       = 0\n"
              "ScheddAvail         = 1\n"
              "ScheddState         = Draining\n"
              "ScheddRunning       = 1\n"
              "Pending             = 1\n"
              "Starting            = 7\n"
              "Idle                = 1\n"
              "Unexpanded          = 2\n"
              "Held                = 3\n"
              "Removed             = 4\n"
              "RemovedPending      = 5\n"
              "Completed           = 6\n"
              "TotalJobs           = 3\n"
              "Running Steps       = H.1.0 H.2.0\n"
              "ReservationPermitted= T\n"
              "Reservations        = H.r.1 H.r.2\n"
              "SMT                 = Enabled\n"
              "TimeStamp           = " + none + "\n");
    // Two plain adapters of one description give one line; each adapter on its own line under
    // the value column.
    const std::string adapters = m1.substr(m1.find("Adapter "), m1.find("Feature ") - m1.find("Adapter "));
    EXPECT_EQ(adapters.rfind("Adapter             = ib0(", 0), 0u) << adapters;
    const std::string under = "\n" + std::string(22, ' ');
    EXPECT_TRUE(has(adapters, under + "ib1(") && has(adapters, under + "ib2(") && has(adapters, under + "en0("))
        << adapters;
    EXPECT_EQ(adapters.find("en0("), adapters.rfind("en0(")) << adapters;

    struct Case {
        const char* machine;
        const char* label;
        std::string value;
    } cases[] = {
        {"m2", "State", "Draining"},
        {"m2", "ScheddState", "Unknown"},
        {"m2", "ScheddAvail", "1"},
        {"m2", "AvailableClasses", ""},
        {"m2", "RSetSupportType", "RSET_MCM_AFFINITY"},
        {"m2", "Mcms", "MCM 0: CPUs(0-1) Tasks(0) Adapters()\n" + std::string(22, ' ') +
                           "MCM 1: CPUs(2-3) Tasks(0) Adapters()"},
        {"m2", "LargePageSize", "4.00 KB"},
        {"m2", "LargePageMemory", "8.00 KB"},
        {"m2", "FreeLargePageMemory", "4.00 KB"},
        {"m2", "SMT", "Not Supported"},
        {"m3", "ScheddState", "Down"},
        {"m3", "ScheddAvail", "0"},
        {"m3", "StartdAvail", "0"},
        {"m3", "DrainingClasses", ""},
        {"m3", "DrainedClasses", ""},
        {"m3", "AvailableClasses", ""},
        {"m3", "SMT", "Enabled"},
        {"m3", "Mcms", "<none>"},
        {"m4", "ConfiguredClasses", ""},
        {"m4", "AvailableClasses", ""},
        {"m4", "SMT", "Disabled"},
        {"m5", "ConfiguredClasses", "a(2) b(5) "},
        {"m5", "AvailableClasses", "a(1) b(5) "},
        {"m5", "Max_Starters", "-1"},
        // No run policy: empty expressions and classes, starters 0.
        {"m6", "START", ""},
        {"m6", "Machine Mode", ""},
        {"m6", "Max_Starters", "0"},
        {"m6", "Max_Dstg_Starters", "0"},
        {"m6", "ConfiguredClasses", ""},
        {"m6", "Adapter", ""},
        {"m6", "FabricConnectivity", ""},
        {"m6", "Running Steps", ""},
    };
    for (const Case& c : cases) {
        const std::string block = longBlock(r.out, c.machine);
        std::string value = valueOf(block, c.label);
        if (std::string(c.label) == "Mcms" && value != "<none>") {
            const size_t at = block.find("Mcms                = ");
            value = block.substr(at + 22, block.find("\nSpeed", at) - at - 22);
        }
        EXPECT_EQ(value, c.value) << c.machine << " " << c.label << "\n" << block;
    }
    // m2: the available starters are 3 less the one in use.
    EXPECT_EQ(valueOf(longBlock(r.out, "m2"), "ConfiguredClasses"), "a(2) b(3) ");
    const std::vector<std::string> log = server.requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(has(log[1], "command=32") && has(log[1], "flags=0x1 ")) << log[1];
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// -l -X: each cluster's own SYSPRIO and MACHPRIO, and its own SCHEDULE_BY_RESOURCES marks.
TEST_F(GnstatusProgramTest, LongListingPerCluster) {
    const std::string stanzas =
        "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
        "west: type = cluster\n    central_managers = 127.0.0.2\n";
    configure(dir_, "127.0.0.1", stanzas, "", "BACKFILL",
              "MULTICLUSTER = 1\nSYSPRIO = 0 - QDate\nMACHPRIO = 0 - LoadAvg\nSCHEDULE_BY_RESOURCES = Licenses\n");
    ClusterDir west_dir;
    configure(west_dir, "127.0.0.2", "", "", "API", "SYSPRIO = UserPrio + 1\nSCHEDULE_BY_RESOURCES = Other\n");
    const std::string line = "m1 resource=Licenses:5 resource=Other:2\n";
    QueryServerChild east, west;
    ASSERT_TRUE(startServer(east, dir_, machines(dir_, line))) << east.error();
    ASSERT_TRUE(startServer(west, west_dir, machines(west_dir, line), "127.0.0.2")) << west.error();
    Outcome r = gnstatus({"-l", "-X", "west", "east"});
    EXPECT_EQ(r.status, 0) << r.out;
    const size_t e = r.out.find("=================== Cluster east");
    ASSERT_NE(e, std::string::npos) << r.out;
    const std::string west_block = longBlock(r.out.substr(0, e), "m1"), east_block = longBlock(r.out.substr(e), "m1");
    EXPECT_EQ(valueOf(west_block, "SYSPRIO"), "UserPrio + 1") << west_block;
    EXPECT_EQ(valueOf(west_block, "MACHPRIO"), "") << west_block;
    EXPECT_EQ(valueOf(west_block, "ConsumableResources"), "Licenses*(5,5) Other(2,2)") << west_block;
    EXPECT_EQ(valueOf(east_block, "SYSPRIO"), "0 - QDate") << east_block;
    EXPECT_EQ(valueOf(east_block, "MACHPRIO"), "0 - LoadAvg") << east_block;
    EXPECT_EQ(valueOf(east_block, "ConsumableResources"), "Licenses(5,5) Other*(2,2)") << east_block;
    EXPECT_EQ(east.stop(), 0) << east.output();
    EXPECT_EQ(west.stop(), 0) << west.output();
}

// -a: the separator, the name, one line per adapter (an aggregate's members after it, the block
// once), or "No adapter found" and an empty line.
TEST_F(GnstatusProgramTest, AdapterListing) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_,
                                     "m1 plain=en0 aggregate=ag0:9 member=ib0:9:1 member=ib1:9:0 plain=en0\n"
                                     "m3 switch=:5\n"
                                     "m0\n")))
        << server.error();
    Outcome r = gnstatus({"-a"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string separator =
        "===============================================================================\n";
    const size_t m1 = r.out.find(separator + "m1\n"), m3 = r.out.find(separator + "m3\n"),
                 m0 = r.out.find(separator + "m0\n");
    ASSERT_TRUE(m1 == 0 && m3 != std::string::npos && m0 != std::string::npos) << r.out;
    const std::string first = r.out.substr(0, m3);
    // en0, the aggregate, its two members, and the empty line.
    std::vector<std::string> lines;
    for (size_t at = separator.size(); at < first.size();) {
        const size_t nl = first.find('\n', at);
        lines.push_back(first.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << first;
    EXPECT_EQ(lines[0], "m1");
    EXPECT_EQ(lines[1].rfind("en0(", 0), 0u) << first;
    EXPECT_EQ(lines[2].rfind("ag0(", 0), 0u) << first;
    EXPECT_EQ(lines[3].rfind("ib0(", 0), 0u) << first;
    EXPECT_EQ(lines[4].rfind("ib1(", 0), 0u) << first;
    EXPECT_EQ(lines[5], "");
    EXPECT_EQ(r.out.substr(m3, m0 - m3), separator + "m3\nNo adapter found\n\n");
    EXPECT_EQ(r.out.substr(m0), separator + "m0\nNo adapter found\n\n");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// An aggregate adapter's members give the fabric connectivity, one entry per network.
TEST_F(GnstatusProgramTest, ConnectivityOfAggregateMembers) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_, "m1 switch=ib5:3:1 aggregate=ag0:9 member=ib0:9:0 member=ib1:9:0,1 "
                                           "member=ib2:4:0\n")))
        << server.error();
    Outcome r = gnstatus({"-l", "m1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(valueOf(longBlock(r.out, "m1"), "FabricConnectivity"), "9:1,4:0") << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// -f: the chosen columns under their headers in Name_Comp order, then the summary; with host
// words no summary. -r: the raw values joined by "!", no header, no summary.
TEST_F(GnstatusProgramTest, ChosenColumnsAndRawLines) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_,
                                     "m3 arch=x86 opsys=Linux schedd=2 load=1.5 memory=2048\n"
                                     "m1 arch=x86 opsys=AIX load=0.25 memory=-3\n")))
        << server.error();
    Outcome r = gnstatus({"-f", "%n", "%l", "%m"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n") + 2),
              "Name                      LdAvg   Memory      \n"
              "m1                        0.25    -1          \n"
              "m3                        1.50    2048        \n\n")
        << r.out;
    EXPECT_TRUE(has(r.out, "Total Machines")) << r.out;

    r = gnstatus({"-f", "%n", "%sts", "m3"});
    EXPECT_EQ(r.out, "Name                      Startd  \nm3                        (?\?\?)   \n");

    r = gnstatus({"-r", "%n", "%sca", "%scs"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "m1!0!Down\nm3!1!Draining\n");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// Values that need the wide forms: a free swap of 2^31 widens FreeVMemory to 20 and prints
// every line with the 64-bit form; a load above 999.99 prints as an exponent (LdAvg 11 wide);
// values of 2^63-1 stay inside their columns; -W widens Name and ClusterName.
TEST_F(GnstatusProgramTest, WideChosenColumns) {
    const std::string stanzas =
        "an-eastern-cluster-name: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n";
    configure(dir_, "127.0.0.1", stanzas, "", "BACKFILL", "MULTICLUSTER = 1\n");
    const std::string forty(40, 'w');
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_,
                                     "m1 arch=x86 swap=2147483648 load=1234.5 disk=9223372036854775807 idle=3\n"
                                     "m3 arch=x86 swap=5 load=2 disk=7\n" +
                                         forty + " arch=y\n")))
        << server.error();
    Outcome r = gnstatus({"-f", "%n", "%v", "%l", "%d", "m1", "m3"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Name                      FreeVMemory          LdAvg       FreeDisk            \n"
              "m1                        2147483648           1.23e+03    9223372036854775807 \n"
              "m3                        5                    2.00        7                   \n");
    r = gnstatus({"-r", "%n", "%l", "%d", "m1"});
    EXPECT_EQ(r.out, "m1!1.23e+03!9223372036854775807\n");

    r = gnstatus({"-W", "-f", "%X", "%n", "-X", "an-eastern-cluster-name"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "\nClusterName             Name" + std::string(36, ' ') + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nan-eastern-cluster-name " + forty + "\n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nan-eastern-cluster-name m1" + std::string(38, ' ') + "\n")) << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// -R: header, separator, a line per machine with its composed name, and the footnotes of the
// marks that occurred; -W keeps the names whole.
TEST_F(GnstatusProgramTest, ResourceListing) {
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "SCHEDULE_BY_RESOURCES = Licenses\n");
    const std::string n31(31, 'a'), n29(29, 'b'), n31down(31, 'c'), n40(40, 'd');
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_, n31 + " arch=1 startd=Idle resource=Licenses:4\n" + n29 +
                                               " arch=2 startd=Down resource=Other:2:+\n" + n31down +
                                               " arch=3 startd=Down\n" + n40 + " arch=4 startd=Down resource=Licenses:1\n")))
        << server.error();
    Outcome r = gnstatus({"-R"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Machine                        Consumable Resource(Available, Total)            \n" +
                  std::string(30, '-') + " " + std::string(49, '-') + "\n" + n31.substr(0, 29) + "- " +
                  "Licenses(4,4)" + std::string(36, ' ') + "\n" + n29 + "# Other*+(2,2)" + std::string(37, ' ') + "\n" +
                  n31down.substr(0, 28) + "-# " + std::string(49, ' ') + "\n" + n40.substr(0, 28) + "-# " +
                  "Licenses(1,1)" + std::string(36, ' ') + "\n\n" +
                  "Resources with \"*\" appended to their names are not in the SCHEDULE_BY_RESOURCES list.\n"
                  "Resources with \"+\" appended to their names have the Total value reported from Startd.\n"
                  "Gantr_startd daemons of machines with \"#\" appended to their names are down.\n");

    r = gnstatus({"-W", "-R", n31, n40});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Machine" + std::string(34, ' ') + " Consumable")) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + n40 + "# Licenses(1,1)")) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + n31 + std::string(10, ' ') + " Licenses(4,4)")) << r.out;
    EXPECT_FALSE(has(r.out, "SCHEDULE_BY_RESOURCES")) << r.out;

    r = gnstatus({"-R", n31down});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnstatus: No machine in the list of specified machine(s) is configured to use consumable "
                     "resources.\n");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// -M: the two header lines once, two lines per machine; without modules only the message.
TEST_F(GnstatusProgramTest, ModuleListing) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_,
                            machines(dir_,
                                     "m1 arch=1 startd=Idle rset=0 cpus=4 mcms=2\n"
                                     "m3 arch=2 startd=Down\n")))
        << server.error();
    Outcome r = gnstatus({"-M"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string margin(13, ' ');
    EXPECT_EQ(r.out,
              "Machine               MCM details \n"
              "--------------------- -------------------------------------------------\n"
              "m1\n" +
                  margin + "MCM 0: CPUs(0-1) Tasks(0) Adapters()\n" + margin +
                  "MCM 1: CPUs(2-3) Tasks(0) Adapters()\n"
                  "m3#\n\n");
    r = gnstatus({"-M", "m3"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnstatus: No machine in the list of specified machine(s) is configured to use MCMs.\n");
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// -F: the cluster's floating resources in the byte order of their shown names, marked and cut
// to the first column, and the footnote when one is not in SCHEDULE_BY_RESOURCES. A total of
// 10^13 keeps the amount columns 13 wide, and its 14 digits are shown whole.
TEST_F(GnstatusProgramTest, FloatingResources) {
    const std::string l30(30, 'l'), l31 = "L" + std::string(30, 'l'), u29(29, 'u'), u30(30, 'v');
    configure(dir_, "127.0.0.1", "", "", "BACKFILL",
              "SCHEDULE_BY_RESOURCES = LICA " + l30 + " " + l31 +
                  "\nFLOATING_RESOURCES = licA(10000000000000) " + l30 + "(2) " + l31 + "(3) " + u29 + "(4) " + u30 +
                  "(5) Zeta(6)\n");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    Outcome r = gnstatus({"-F"});
    EXPECT_EQ(r.status, 0) << r.out;
    auto row = [](const std::string& name, const std::string& n) {
        std::string line = name;
        line.resize(30, ' ');
        std::string amount = n;
        if (amount.size() < 13) amount.resize(13, ' ');
        return line + " " + amount + " " + amount + "\n";
    };
    EXPECT_EQ(r.out, "Floating Resource              Available     Total        \n" + std::string(30, '-') + " " +
                         std::string(13, '-') + " " + std::string(13, '-') + "\n" + row(l31.substr(0, 29) + "-", "3") +
                         row("Zeta*", "6") + row("licA", "10000000000000") + row(l30, "2") + row(u29 + "*", "4") +
                         row(u30.substr(0, 28) + "-*", "5") +
                         "\nResources with \"*\" appended to their names are not in the SCHEDULE_BY_RESOURCES list.\n");

    // -W cuts nothing and widens the first column to the longest name.
    r = gnstatus({"-W", "-F"});
    EXPECT_TRUE(has(r.out, "\n" + l31 + " 3 ")) << r.out;
    EXPECT_TRUE(has(r.out, "\n" + u30 + "* 5 ")) << r.out;
    EXPECT_TRUE(has(r.out, "\nZeta*" + std::string(26, ' ') + " 6 ")) << r.out;

    r = gnstatus({"-F", "-h", "m1"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "gnstatus: 2512-299 If -F option is specified then a host list can not be specified.\n"
                           "gnstatus: Usage: gnstatus [-?]"))
        << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// A total above 10^13 widens both amount columns to 20; no floating resource gives only the
// message, with the status unchanged.
TEST_F(GnstatusProgramTest, FloatingResourceAmountsAndNone) {
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "FLOATING_RESOURCES = big(10000000000001)\n");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    Outcome r = gnstatus({"-F"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Floating Resource              Available            Total               \n")) << r.out;
    EXPECT_TRUE(has(r.out, "\nbig*" + std::string(27, ' ') + "10000000000001       10000000000001      \n")) << r.out;
    EXPECT_EQ(server.stop(), 0) << server.output();

    ClusterDir plain;
    configure(plain, "127.0.0.1");
    QueryServerChild none;
    ASSERT_TRUE(startServer(none, plain)) << none.error();
    r = gnstatus({"-F"}, &plain);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnstatus: No floating consumable resource is defined in this Gantrel cluster.\n");
    EXPECT_EQ(none.stop(), 0) << none.output();
}

// The torus views on a cluster without torus support, or whose torus system is not active:
// the message, status 0.
TEST_F(GnstatusProgramTest, TorusViewsNeedTorusSupport) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-b", "-l"}, {"-B", "all"}, {"-P", "p1", "p2"}}) {
        Outcome r = gnstatus(args);
        EXPECT_EQ(r.status, 0) << args[0] << r.out;
        EXPECT_EQ(r.out, "gnstatus: 2512-305 Support for Meshara is not enabled.\n") << args[0];
    }
    EXPECT_EQ(server.stop(), 0) << server.output();

    // Torus support on, but the torus system not active.
    ClusterDir torus;
    configure(torus, "127.0.0.1", "", "", "BACKFILL", "TORUS_SUPPORT = TRUE\n");
    QueryServerChild inactive;
    ASSERT_TRUE(startServer(inactive, torus)) << inactive.error();
    Outcome r = gnstatus({"-b"}, &torus);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "gnstatus: 2512-306 The Meshara system is not active.\n");
    EXPECT_EQ(inactive.stop(), 0) << inactive.output();
}

// However much a machine holds, the joined resource text keeps within 2048 characters and the
// adapter text within 8190.
TEST_F(GnstatusProgramTest, LongValuesStayWithinTheirBounds) {
    configure(dir_, "127.0.0.1");
    std::string line = "m1";
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        line += " resource=resource-with-a-long-name-" + n + ":1 switch=adapter-with-a-long-name-" + n + ":" + n + ":1";
    }
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, machines(dir_, line + "\n"))) << server.error();
    Outcome r = gnstatus({"-l"});
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    const std::string block = longBlock(r.out, "m1");
    const std::string resources = valueOf(block, "ConsumableResources");
    EXPECT_LE(resources.size(), 2048u);
    EXPECT_GT(resources.size(), 2000u);
    const size_t from = block.find("Adapter             = ") + 22, to = block.find("\nFeature ");
    ASSERT_LT(from, to) << block.substr(0, 3000);
    EXPECT_LE(to - from, 8190u);
    EXPECT_GT(to - from, 7000u);
    EXPECT_EQ(block.substr(from, 25), "adapter-with-a-long-name-");
    EXPECT_EQ(server.stop(), 0) << server.output();
}
