// gnstatus's torus views run as a program against the fixture query server's torus machine
// (its -T): the summary row, the long listing with its picture, switches and wires, the
// base-partition and partition listings, over TCP on loopback and over the Unix socket, and
// the failures of the query.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/QueryCluster.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kWiring = "GANTREL_COMMAND_DEBUG=D_WIRING";

const std::string kTotals =
    "\tTotal Meshara Base Partitions  8\n"
    "\tTotal Meshara Compute Nodes    1024\n"
    "\tMachine Size in Base Partitons   X=2 Y=2 Z=2\n"
    "\tMachine Size in Compute Nodes    X=8 Y=8 Z=16\n"
    "\n"
    "\t-- list of base partitions --\n";

const std::string kPicture =
    "Z = 1\n"
    "=====\n"
    "   +-------------------------+\n"
    "   |        R011|        R111|\n"
    " 1 |      <none>|      <none>|\n"
    "   |      <none>|      <none>|\n"
    "   |-------------------------|\n"
    "   |        R001|        R101|\n"
    " 0 |      <none>|      <none>|\n"
    "   |      <none>|      <none>|\n"
    "   +-------------------------+\n"
    "\n"
    "Z = 0\n"
    "=====\n"
    "   +-------------------------+\n"
    "   |        R010|        R110|\n"
    " 1 |        BUSY|       <sdb>|\n"
    "   |  GN-PART-02|          * |\n"
    "   |-------------------------|\n"
    "   |        R000|        R100|\n"
    " 0 |       READY|       READY|\n"
    "   |  GN-PART-01|  GN-PART-01|\n"
    "   +-------------------------+\n"
    "\n";

const std::string kSwitches =
    "\t-- list of switches --\n"
    "Switch ID: SX-R000\n"
    "  Switch State: UP\n"
    "  Base Partition: R000\n"
    "  Switch Dimension: X\n"
    "  Switch Connections: \n"
    "      FromPort=S0 ToPort=S2 PartitionState=READY Partition=GN-PART-01\n"
    "      FromPort=S3 ToPort=S1 PartitionState=NONE  Partition=NONE\n"
    "Switch ID: SX-R100\n"
    "  Switch State: UP\n"
    "  Base Partition: R100\n"
    "  Switch Dimension: X\n"
    "  Switch Connections: NONE\n"
    "Switch ID: SY-R010\n"
    "  Switch State: DOWN\n"
    "  Base Partition: R010\n"
    "  Switch Dimension: Y\n"
    "  Switch Connections: \n"
    "      FromPort=S4 ToPort=S5 PartitionState=BUSY  Partition=GN-PART-02\n"
    "\n";

// The fixture lists them WZ-R000-R001, WX-R100-R000, WY-R010-R000, WX-R010-R110, WX-R000-R100.
const std::string kWires =
    "\t-- list of wires --\n"
    "Wire Id: WY-R010-R000\n"
    "  Wire State: DOWN\n"
    "  FromComponent=SY-R010 FromPort=S5\n"
    "  ToComponent=SY-R000 ToPort=S4\n"
    "  PartitionState=BUSY Partition=GN-PART-02\n"
    "Wire Id: WX-R000-R100\n"
    "  Wire State: UP\n"
    "  FromComponent=SX-R000 FromPort=S2\n"
    "  ToComponent=SX-R100 ToPort=S3\n"
    "  PartitionState=READY Partition=GN-PART-01\n"
    "Wire Id: WX-R100-R000\n"
    "  Wire State: UP\n"
    "  FromComponent=SX-R100 FromPort=S2\n"
    "  ToComponent=SX-R000 ToPort=S3\n"
    "  PartitionState=READY Partition=GN-PART-01\n"
    "Wire Id: WX-R010-R110\n"
    "  Wire State: MISSING\n"
    "  FromComponent=SX-R010 FromPort=S2\n"
    "  ToComponent=SX-R110 ToPort=S3\n"
    "  PartitionState=NONE Partition=NONE\n"
    "Wire Id: WZ-R000-R001\n"
    "  Wire State: UP\n"
    "  FromComponent=SZ-R000 FromPort=S1\n"
    "  ToComponent=SZ-R001 ToPort=S0\n"
    "  PartitionState=NONE Partition=NONE\n";

// One base partition of -B that is neither in a partition nor sub-divided busy.
std::string freeBP(const std::string& id, const std::string& state, const std::string& at, const std::string& mb) {
    return "Base Partition Id: " + id + "\n  Base Partition State: " + state + "\n  Location: " + at +
           "\n  C-node Memory: " + mb + " mb\n  Number of IONodes: 32\n  Sub Divided Busy: False\n"
           "  PartitionState=NONE Partition=NONE\n\n";
}

const std::string kBasePartitions =
    "Base Partition Id: R000\n"
    "  Base Partition State: UP\n"
    "  Location: (0,0,0)\n"
    "  C-node Memory: 512 mb\n"
    "  Number of IONodes: 32\n"
    "  Sub Divided Busy: False\n"
    "  PartitionState=READY Partition=GN-PART-01\n"
    "\n"
    "Base Partition Id: R100\n"
    "  Base Partition State: UP\n"
    "  Location: (1,0,0)\n"
    "  C-node Memory: 512 mb\n"
    "  Number of IONodes: 32\n"
    "  Sub Divided Busy: False\n"
    "  PartitionState=READY Partition=GN-PART-01\n"
    "\n"
    "Base Partition Id: R010\n"
    "  Base Partition State: UP\n"
    "  Location: (0,1,0)\n"
    "  C-node Memory: 512 mb\n"
    "  Number of IONodes: 32\n"
    "  Sub Divided Busy: False\n"
    "  PartitionState=BUSY Partition=GN-PART-02\n"
    "\n"
    "Base Partition Id: R110\n"
    "  Base Partition State: UP\n"
    "  Location: (1,1,0)\n"
    "  C-node Memory: 512 mb\n"
    "  Number of IONodes: 32\n"
    "  Sub Divided Busy: True\n"
    "  Node Card List:\n"
    "    NodeCardId=N00      NodeCardState=UP    Quarter=Q1 SubDividedBusy=True\n"
    "      IONodeId=J00      IPAddress=10.0.1.1        PartitionState=READY Partition=GN-SMALL-01\n"
    "      IONodeId=J01      IPAddress=10.0.1.2        PartitionState=NONE  Partition=NONE\n"
    "    NodeCardId=N04      NodeCardState=UP    Quarter=Q2 PartitionState=CONFIGURING Partition=GN-SMALL-02\n"
    "    NodeCardId=N08      NodeCardState=UP    Quarter=Q3 PartitionState=NONE  Partition=NONE\n"
    "\n" +
    freeBP("R001", "UP (drained) ", "(0,0,1)", "512") + freeBP("R101", "ERROR", "(1,0,1)", "0") +
    freeBP("R011", "UP", "(0,1,1)", "512") + freeBP("R111", "UP", "(1,1,1)", "512");

// The partitions of a machine whose name does not begin with "MHL", without their switch lists.
const std::string kLargePartition =
    "Partition Id: GN-PART-01\n"
    "  Partition Type: HPC\n"
    "  Partition State: READY\n"
    "  Description: Gantrel Partition\n"
    "  Owner: alice\n"
    "  Users: alice bob \n"
    "  Connection: TORUS\n"
    "  Size: 256\n"
    "  Shape: 2x1x1\n"
    "  Number of IONodes: 16\n"
    "  IONodes / Base Partition: N00-J00 N04-J00 N08-J00 N12-J00 \n"
    "  MloaderImage: ml-1\n"
    "  CnLoadImage: cn-1\n"
    "  IoLoadImage: io-1\n"
    "  Small Partitions: False\n"
    "  Base Partition List: R000 R100 \n";
const std::string kPartitionSwitches =
    "  Switch List: \n"
    "  Switch ID: SX-R000\n"
    "    Switch State: UP\n"
    "    Base Partition: R000\n"
    "    Switch Dimension: X\n"
    "    Switch Connections:\n"
    "      FromPort=S0 ToPort=S2 PartitionState=READY Partition=GN-PART-01\n";
const std::string kSmallPartition =
    "Partition Id: GN-SMALL-01\n"
    "  Partition Type: HPC\n"
    "  Partition State: READY\n"
    "  Description: Gantrel Partition\n"
    "  Owner: dave\n"
    "  Users: dave \n"
    "  Connection: MESH\n"
    "  Size: 32\n"
    "  Shape: 0x0x0\n"
    "  Number of IONodes: 1\n"
    "  IONodes / Base Partition: N00-J00 \n"
    "  MloaderImage: ml-3\n"
    "  CnLoadImage: cn-3\n"
    "  IoLoadImage: io-3\n"
    "  Small Partitions: True\n"
    "  Base Partition List: R110 \n"
    "  Node Card List: N00 \n"
    "\n";

class GnstatusTorusProgramTest : public QueryClusterTest {
protected:
    static std::string program() { return DaemonChild::program("commands/gnstatus"); }

    // A cluster with torus support whose central manager is the fixture server at `cm` (this
    // host: over the Unix socket), which answers with its torus machine of that -T spec.
    void serve(const std::string& spec, const std::string& cm = "127.0.0.1",
               const std::vector<std::string>& extra = {}) {
        configure(dir_, cm, "", "", "BACKFILL", "TORUS_SUPPORT = TRUE\n");
        std::vector<std::string> args = extra;
        if (!spec.empty()) args.insert(args.end(), {"-T", spec});
        ASSERT_TRUE(startServer(server_, dir_, args)) << server_.error();
        serving_ = true;
    }
    void TearDown() override {
        if (serving_) {
            EXPECT_EQ(server_.stop(), 0) << server_.output();
        }
        QueryClusterTest::TearDown();
    }

    // gnstatus with `args` over the configuration of dir_, with the further environment.
    Outcome gnstatus(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        const std::string output = dir_.file("gnstatus.out." + std::to_string(runs_++));
        DaemonChild child;
        Outcome r;
        std::vector<std::string> all = {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(),
                                        "GN_CLUSTER_LIST="};
        all.insert(all.end(), env.begin(), env.end());
        if (!child.start(program(), args, all, output)) return r;
        if (!child.wait(120000)) return r;
        r.status = WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
        r.out = DaemonChild::slurp(output);
        return r;
    }
    // The torus requests the server logged: "command=150 ..." and its names line.
    std::vector<std::string> torusRequests() {
        std::vector<std::string> out;
        for (const std::string& line : server_.requests())
            if (line.rfind("command=150 ", 0) == 0) out.push_back(line);
        return out;
    }

    QueryServerChild server_;
    bool serving_ = false;
    int runs_ = 0;
};

}  // namespace

// -b: the header of the five columns and the machine's row, its name cut to 12 characters, or
// whole under -W; the request is the whole machine's (flag 1), over TCP.
TEST_F(GnstatusTorusProgramTest, SummaryRowWidenedUnderW) {
    serve("MH-fixture-machine");
    Outcome r = gnstatus({"-b"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Name         Base Partitions c-nodes    InQ Run\n"
              "MH-fixture-m 2x2x2           8x8x16       3   1\n");
    r = gnstatus({"-b", "-W"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Name               Base Partitions c-nodes    InQ Run\n"
              "MH-fixture-machine 2x2x2           8x8x16       3   1\n");
    const std::vector<std::string> log = torusRequests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_TRUE(has(log[0], "command=150 via=tcp ") && has(log[0], " flags=0x1 ")) << log[0];
    EXPECT_EQ(log[1], "command=150 names=");
}

// -b -l over the Unix socket: the totals, the planes from z = 1 down and the rows from y = 1
// down, then the wires of GN-PART-02, those of GN-PART-01 and those of no partition, each group
// by wire id; the switches only with the wiring category.
TEST_F(GnstatusTorusProgramTest, LongListingPictureSwitchesAndWires) {
    serve("MH-fixture-machine", thisHost());
    Outcome r = gnstatus({"-b", "-l"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kTotals + kPicture + kWires);
    r = gnstatus({"-l", "-b"}, {kWiring});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kTotals + kPicture + kSwitches + kWires);
    const std::vector<std::string> log = torusRequests();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(has(log[0], "command=150 via=unix ")) << log[0];
}

// A base-partition id of 12 characters widens every cell to 15 columns; a place of the grid
// without a base partition is blank.
TEST_F(GnstatusTorusProgramTest, WideCellsAndAPlaceWithoutABasePartition) {
    serve("MH-fixture-machine,longid,gap");
    const Outcome r = gnstatus({"-b", "-l"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out,
                    "Z = 1\n"
                    "=====\n"
                    "   +-----------------------------+\n"
                    "   |              |  R111-LONG-ID|\n"
                    " 1 |              |        <none>|\n"
                    "   |              |        <none>|\n"
                    "   |-----------------------------|\n"
                    "   |          R001|          R101|\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "   |    GN-PART-02|            * |\n")) << r.out;
}

// -B: every base partition (for "all" in any case) or the named ones: a partition's line, the
// node cards of a sub-divided-busy one, " (drained) " with its trailing blank, a negative
// memory as 0.
TEST_F(GnstatusTorusProgramTest, BasePartitionListing) {
    serve("MH-fixture-machine");
    for (const char* all : {"all", "ALL"}) {
        const Outcome r = gnstatus({"-B", all});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, kBasePartitions) << all;
    }
    const Outcome r = gnstatus({"-B", "R101", "R001"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, freeBP("R001", "UP (drained) ", "(0,0,1)", "512") + freeBP("R101", "ERROR", "(1,0,1)", "0"));
    const std::vector<std::string> log = torusRequests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_TRUE(has(log[4], " flags=0x4000 ")) << log[4];
    EXPECT_EQ(log[5], "command=150 names=R101,R001");
    // A name the machine does not have leaves nothing to list.
    const Outcome none = gnstatus({"-B", "R999"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "gnstatus: There is currently no base partition status to report.\n");
}

// -P on a machine whose name does not begin with "MHL": the I/O nodes per base partition and
// the two load images; the switches of a large partition only with the wiring category, never
// for a small one, which lists its node cards.
TEST_F(GnstatusTorusProgramTest, PartitionListing) {
    serve("MH-fixture-machine");
    Outcome r = gnstatus({"-P", "GN-PART-01", "GN-SMALL-01"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, kLargePartition + "\n" + kSmallPartition);
    r = gnstatus({"-P", "GN-PART-01", "GN-SMALL-01"}, {kWiring});
    EXPECT_EQ(r.out, kLargePartition + kPartitionSwitches + "\n" + kSmallPartition);
    // The wire ids under the torus category.
    r = gnstatus({"-P", "GN-PART-01"}, {"GANTREL_COMMAND_DEBUG=D_TORUS"});
    EXPECT_EQ(r.out, kLargePartition + "wireCount = 2\nWX-R000-R100\nWX-R100-R000\n\n");
    const std::vector<std::string> log = torusRequests();
    ASSERT_GE(log.size(), 2u);
    EXPECT_TRUE(has(log[0], " flags=0x8000 ")) << log[0];
    EXPECT_EQ(log[1], "command=150 names=GN-PART-01,GN-SMALL-01");
    r = gnstatus({"-P", "nothing-of-that-name"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "gnstatus: There is currently no partition status to report.\n");
}

// A machine named with "MHL" in any case shows the node mode and the three older images.
TEST_F(GnstatusTorusProgramTest, OlderMachinesShowTheModeAndTheirImages) {
    serve("mHl-fixture");
    const Outcome r = gnstatus({"-P", "all"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out,
                    "  Number of IONodes: 16\n"
                    "  Mode: VIRTUAL_NODE\n"
                    "  MloaderImage: ml-1\n"
                    "  MhrtsImage: rts-1\n"
                    "  LinuxImage: linux-1\n"
                    "  RamDiskImage: rd-1\n"
                    "  Small Partitions: False\n"))
        << r.out;
    EXPECT_FALSE(has(r.out, "IONodes / Base Partition")) << r.out;
    EXPECT_FALSE(has(r.out, "CnLoadImage")) << r.out;
    // "all" lists the three partitions in the machine's order.
    EXPECT_LT(r.out.find("Partition Id: GN-PART-01\n"), r.out.find("Partition Id: GN-PART-02\n"));
    EXPECT_LT(r.out.find("Partition Id: GN-PART-02\n"), r.out.find("Partition Id: GN-SMALL-01\n"));
}

// 450 users of 9 characters: the first line holds as many as keep it within 4096 columns
// (408, the line 4089 characters with its last blank), the next starts under the first user.
TEST_F(GnstatusTorusProgramTest, ALongUserListWrapsUnderItsLabel) {
    serve("MH-fixture-machine");
    const Outcome r = gnstatus({"-P", "GN-PART-02"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::istringstream in(r.out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_GE(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[5].size(), 4089u);
    EXPECT_EQ(lines[5].rfind("  Users: user00001 user00002 ", 0), 0u) << lines[5].substr(0, 40);
    EXPECT_EQ(lines[5].substr(lines[5].size() - 10), "user00408 ");
    EXPECT_EQ(lines[6].rfind(std::string(9, ' ') + "user00409 user00410 ", 0), 0u) << lines[6].substr(0, 40);
    EXPECT_EQ(lines[6].substr(lines[6].size() - 10), "user00450 ");
    EXPECT_EQ(lines[7], "  Connection: MESH");
}

// The query's failures: a refusal (2512-716) and a picture that does not decode (2512-301) end
// with status 1 after the library's message; a central manager without a torus machine to
// answer with has nothing to report (status 0).
TEST_F(GnstatusTorusProgramTest, FailedQueries) {
    struct Case {
        const char* spec;
        int status;
        std::string first_line;
    } cases[] = {
        {"MH-fixture-machine,refuse=-17", 1,
         "gnstatus: 2512-716 You are not authorized to issue the gnstatus command.\n"},
        {"MH-fixture-machine,bad", 1,
         "gnstatus: 2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on host "
         "127.0.0.1.\n"},
        {"MH-fixture-machine,empty", 0, "gnstatus: There is currently no machine status to report.\n"},
    };
    configure(dir_, "127.0.0.1", "", "", "BACKFILL", "TORUS_SUPPORT = TRUE\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        QueryServerChild server;
        ASSERT_TRUE(startServer(server, dir_, {"-T", c.spec})) << server.error();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-b"}, {"-b", "-l"}, {"-B", "all"}, {"-P", "all"}}) {
            const Outcome r = gnstatus(args);
            EXPECT_EQ(r.status, c.status) << args[0] << " " << r.out;
            EXPECT_EQ(r.out.substr(0, c.first_line.size()), c.first_line) << r.out;
            // The library's message follows a failure.
            EXPECT_EQ(r.out.size() > c.first_line.size(), c.status != 0) << r.out;
        }
        EXPECT_EQ(server.stop(), 0) << server.output();
    }
}
