// The torus machine query end to end: the real Gantr_negotiator with TORUS_SUPPORT and the built
// simulator as its bridge on a 2x2x2 description of 4x4x8 base partitions in the test's
// directory, the stand-in job-queue daemon and the stand-in execution daemon of gn-node-a. The
// queries go out through the library's GnQueryMeshara from this process and through gnstatus
// run as a program; partitions are defined with the simulator's control program and booted and
// given a user through the bridge opened in this process, on the same state file.
//
// The scheduler is the external one (SCHEDULER_TYPE = API): the backfill scheduler does not
// place torus steps yet, so the torus step is started by the start request (84) that this
// process sends as the scheduling program.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/ApiRequest.h"
#include "api/GnQueryMeshara.h"
#include "config/GnConfig.h"
#include "support/OneMachineCluster.h"
#include "support/TorusControl.h"
#include "torus/MhMachine.h"
#include "torus/MhManager.h"
#include "trans/QueryParms.h"
#include "trans/StartParms.h"
#include "trans/TransSettings.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

template <class T>
std::vector<std::string> idsOf(ContextList<T>& l) {
    std::vector<std::string> out;
    typename UiList<T>::cursor_t c = nullptr;
    for (T* e = l._list.next(c); e; e = l._list.next(c)) out.push_back(e->keyText().c_str());
    return out;
}

const std::vector<std::string> kAllBPs = {"R000", "R100", "R010", "R110", "R001", "R101", "R011", "R111"};

class GnstatusTorusEndToEndTest : public OneMachineClusterTest {
protected:
    void SetUp() override {
        desc_ = files.file("machine.desc");
        std::ofstream(desc_) << "SIZE = 2 x 2 x 2\nBP_CNODES = 4 4 8\nMACHINE_NAME = MH-e2e\n";
        scheduler_type = "API";
        startCluster("GANTR_ADMIN = root\nTORUS_SUPPORT = TRUE\nTORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM
                     "\nTORUS_BRIDGE_CONFIG = " +
                     desc_ + "\n");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(cmLogs("MH: torus machine MH-e2e: the control system's bridge is loaded\n")) << cm.logText();
        TransSettings::current().munge_socket = cm.mungeSocket().c_str();
        GnConfig::setConfigFile(schedd.dir().configFile().c_str());
        ApiProcess::create(1);
        ASSERT_NE(GnConfig::this_cluster, nullptr);
    }
    void TearDown() override {
        delete ApiProcess::theApiProcess;
        ApiProcess::theApiProcess = nullptr;
        TransSettings::current().munge_socket.clear();
        OneMachineClusterTest::TearDown();
    }

    // The central manager's answer to a torus query of the flags and names: the machine (held by
    // `query` until its next query), null with err set when there is none.
    MhMachine* ask(GnQueryMeshara& query, int flags, std::vector<const char*> names = {}) {
        query.parms().queryFlags = 0;
        query.parms().basePartitionList.clear();
        std::vector<char*> words;
        for (const char* n : names) words.push_back(const_cast<char*>(n));
        words.push_back(nullptr);
        EXPECT_EQ(query.setRequest(flags, names.empty() ? nullptr : words.data()), 0);
        int count = -1;
        err = 0;
        MhMachine* m = query.getObjs(GN_CM, nullptr, &count, &err);
        EXPECT_EQ(count, m ? 1 : 0);
        return m;
    }

    // A partition of this system's description on the base partitions, defined with the control
    // program; booted and given the user through the bridge of this process when `boot`.
    void partition(const std::string& id, std::vector<std::string> bps, bool boot, const char* user = nullptr) {
        std::vector<std::string> args = {"partition", "add", id, "Gantrel Partition"};
        args.insert(args.end(), bps.begin(), bps.end());
        ASSERT_EQ(torusControlProgram(desc_, args), 0);
        if (!boot) return;
        // Opened on this test's description (a bridge of an earlier test ran on its own).
        MhManager manager;
        ASSERT_EQ(manager.initializeMh(nullptr), MhManager::SUCCESS);
        rm_bridge_ops ops{};
        ASSERT_TRUE(MhManager::bridge(ops));
        ASSERT_EQ(ops.pm_create_partition(id.c_str()), 0);
        if (user) {
            ASSERT_EQ(ops.rm_add_part_user(id.c_str(), user), 0);
        }
    }

    // The external scheduler's start of the step on gn-node-a: its answer.
    int start(const std::string& step) {
        auto* p = new StartParms(0);
        p->get_ref(nullptr);
        p->stepId = step.c_str();
        p->machines.insert(string("gn-node-a"));
        GnError* error = nullptr;
        const int rc = gn_request_call(410, &error, GN_CM, nullptr, 84, *p);
        gn_error(&error, 0);
        p->rel_ref(nullptr);
        return rc;
    }

    std::string desc_;
    int err = 0;
};

}  // namespace

// The query machine's answers: "ALL" and "All" give every base partition, one id only that one
// and the next machine query every one again; a partition query passes over an id the control
// system does not know and carries the query machine's name.
TEST_F(GnstatusTorusEndToEndTest, TheCentralManagerAnswersTheTorusQueries) {
    GnQueryMeshara query;
    for (const char* all : {"ALL", "All"}) {
        MhMachine* m = ask(query, QueryParms::QUERY_MH_BASE_PARTITION, {all});
        ASSERT_NE(m, nullptr) << all << " " << err;
        EXPECT_EQ(idsOf(m->_bp_list), kAllBPs) << all;
    }
    MhMachine* one = ask(query, QueryParms::QUERY_MH_BASE_PARTITION, {"R010"});
    ASSERT_NE(one, nullptr) << err;
    EXPECT_EQ(idsOf(one->_bp_list), std::vector<std::string>{"R010"});
    MhMachine* whole = ask(query, QueryParms::QUERY_ALL);
    ASSERT_NE(whole, nullptr) << err;
    EXPECT_EQ(idsOf(whole->_bp_list), kAllBPs);
    EXPECT_EQ(whole->_name, "MH-e2e");
    EXPECT_EQ(whole->_size.x * whole->_size.y * whole->_size.z, 8);
    EXPECT_FALSE(idsOf(whole->_wire_list).empty());

    partition("GN-E2E-01", {"R000", "R100"}, true, "alice");
    partition("GN-E2E-02", {"R010"}, false);
    MhMachine* parts = ask(query, QueryParms::QUERY_MH_PARTITION, {"GN-E2E-01", "NOPE", "GN-E2E-02"});
    ASSERT_NE(parts, nullptr) << err;
    EXPECT_EQ(idsOf(parts->_partition_list), (std::vector<std::string>{"GN-E2E-01", "GN-E2E-02"}));
    EXPECT_EQ(parts->_name, "MH-e2e");
    EXPECT_TRUE(idsOf(parts->_bp_list).empty());
    MhMachine* unknown = ask(query, QueryParms::QUERY_MH_PARTITION, {"NOPE"});
    ASSERT_NE(unknown, nullptr) << err;
    EXPECT_TRUE(idsOf(unknown->_partition_list).empty());
}

// While a torus step runs: its counts in the summary, the booted partition's id in its base
// partitions' cells, every base partition under -B all and the partition READY with its owner
// and user under -P all.
TEST_F(GnstatusTorusEndToEndTest, GnstatusWhileATorusStepRuns) {
    partition("GN-E2E-01", {"R000", "R100"}, true, "alice");
    const std::string job = submitWaiting("torus", "", "#GN job_type = meshara\n#GN mh_size = 256\n");
    ASSERT_FALSE(job.empty());
    const std::string step = job + ".0";
    ASSERT_TRUE(cmLogs("Step " + step + " enqueued")) << cm.logText();
    ASSERT_EQ(start(step), 0) << cm.logText();
    ASSERT_TRUE(cmLogs("GN: Step " + step + ": Running from Schedd\n")) << cm.logText() << schedd.logText();

    CommandResult r = command("gnstatus", {"-b"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "Name         Base Partitions c-nodes    InQ Run\n"
              "MH-e2e       2x2x2           8x8x16       1   1\n");
    r = command("gnstatus", {"-b", "-l"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "\tTotal Meshara Base Partitions  8\n\tTotal Meshara Compute Nodes    1024\n")) << r.out;
    EXPECT_TRUE(has(r.out,
                    "Z = 0\n"
                    "=====\n"
                    "   +-------------------------+\n"
                    "   |        R010|        R110|\n"
                    " 1 |      <none>|      <none>|\n"
                    "   |      <none>|      <none>|\n"
                    "   |-------------------------|\n"
                    "   |        R000|        R100|\n"
                    " 0 |       READY|       READY|\n"
                    "   |   GN-E2E-01|   GN-E2E-01|\n"
                    "   +-------------------------+\n"))
        << r.out;
    EXPECT_TRUE(has(r.out, "\t-- list of wires --\nWire Id: ")) << r.out;
    r = command("gnstatus", {"-B", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& bp : kAllBPs) EXPECT_TRUE(has(r.out, "Base Partition Id: " + bp + "\n")) << bp << r.out;
    EXPECT_TRUE(has(r.out,
                    "Base Partition Id: R100\n"
                    "  Base Partition State: UP\n"
                    "  Location: (1,0,0)\n"
                    "  C-node Memory: 512 mb\n"))
        << r.out;
    r = command("gnstatus", {"-P", "all"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out,
                    "Partition Id: GN-E2E-01\n"
                    "  Partition Type: HPC\n"
                    "  Partition State: READY\n"
                    "  Description: Gantrel Partition\n"))
        << r.out;
    // The control program's partitions are owned by "other".
    EXPECT_TRUE(has(r.out, "  Owner: other\n  Users: alice \n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Base Partition List: R000 R100 \n")) << r.out;
    EXPECT_TRUE(has(r.out, "  Size: 256\n  Shape: 2x1x1\n")) << r.out;
    std::ofstream(files.file("torus.go")) << "go\n";
    EXPECT_TRUE(cmLogs("Step " + step + " enqueued COMPLETED")) << cm.logText();
}

// A failed read of the machine marks the torus system inactive: that query and the next answer
// 0, and gnstatus -b says the system is not active.
TEST_F(GnstatusTorusEndToEndTest, AQueryWhileTheTorusSystemIsInactive) {
    GnQueryMeshara query;
    ASSERT_NE(ask(query, QueryParms::QUERY_ALL), nullptr) << err;
    ASSERT_EQ(torusControlProgram(desc_, {"fail", "rm_get_MH", "1"}), 0);
    EXPECT_EQ(ask(query, QueryParms::QUERY_ALL), nullptr);
    EXPECT_EQ(err, GN_API_NONE);
    EXPECT_TRUE(cmLogs("virtual void QueryMeshara::do_command(): ERROR loading MhMachine for Meshara Query\n"))
        << cm.logText();
    EXPECT_EQ(ask(query, QueryParms::QUERY_MH_BASE_PARTITION, {"all"}), nullptr);
    EXPECT_EQ(err, GN_API_NONE);
    EXPECT_TRUE(cmLogs("virtual void QueryMeshara::do_command(): Meshara is not enabled or is not active\n"))
        << cm.logText();
    const CommandResult r = command("gnstatus", {"-b"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "gnstatus: 2512-306 The Meshara system is not active.\n");
}
