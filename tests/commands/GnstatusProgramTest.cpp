// gnstatus run as a program against the fixture query server: the standard listing, the
// summary, the option checks, -X over several clusters and the failures of the queries.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/QueryCluster.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

[[maybe_unused]] bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class GnstatusProgramTest : public QueryClusterTest {
protected:
    static std::string program() {
        const char* build = std::getenv("GANTREL_BUILD_DIR");
        return std::string(build ? build : ".") + "/commands/gnstatus";
    }

    // gnstatus with `args` over the configuration of `d`; its output (stdout and stderr).
    Outcome gnstatus(const std::vector<std::string>& args, const ClusterDir* d = nullptr) {
        const ClusterDir& dir = d ? *d : dir_;
        const std::string output = dir.file("gnstatus.out." + std::to_string(runs_++));
        DaemonChild child;
        Outcome r;
        if (!child.start(program(), args, {dir.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(),
                                           "GN_CLUSTER_LIST="},
                         output))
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
