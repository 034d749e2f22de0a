// The execution machine's CPU topology end to end: the stand-in execution daemon reports the
// CPUs, modules and cores its machine stanza declares (with its resource-set support type and
// consumable-CPU mark), the real Gantr_negotiator takes them into its machine, and the machine
// query answers them. The stand-in job-queue daemon of the same machine makes the machine one
// the query lists. Both stand-ins run under a name of the host table at a loopback address of
// their own and sign with the central manager's munged.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/GnQueryMachines.h"
#include "config/GnConfig.h"
#include "job/CpuManager.h"
#include "job/GnMachine.h"
#include "job/GnMcm.h"
#include "job/McmManager.h"
#include "job/PCoreManager.h"
#include "job/RSetReq.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kWaitMs = 60000;

const char kHosts[] = "127.0.0.2 gn-node-a\n";

const char kStanza[] =
    "gn-node-a: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "    schedd_runs_here = TRUE\n"
    "    class = small(2)\n"
    "    cpus = 8\n"
    "    mcm_count = 2\n"
    "    smt_threads = 2\n";
// This host runs neither stand-in.
const char kHere[] =
    "    schedd_runs_here = FALSE\n"
    "    startd_runs_here = FALSE\n";

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

class StartdTopologyWireTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        const std::string common = "HOST_TABLE = " + cm.dir().file("hosts") +
                                   "\nSTARTD_STREAM_PORT = " + std::to_string(startd.port()) +
                                   "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) + "\n";
        cm.configure(common + "GANTR_ADMIN = " + me() + "\n", std::string(kHere) + kStanza);
        ASSERT_TRUE(cm.start()) << cm.error();
        for (PeerChild* p : {static_cast<PeerChild*>(&startd), static_cast<PeerChild*>(&schedd)}) {
            p->shareMunge(cm.mungeSocket());
            p->writeHosts(kHosts);
        }
        const std::string peers = common + "NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) + "\n";
        startd.configure(peers + "STARTD_RSET_SUPPORT = RSET_MCM_AFFINITY\nSTARTD_CONSUMABLE_CPUS = TRUE\n", kHere,
                         kStanza);
        schedd.configure(peers, kHere, kStanza);
    }
    void TearDown() override {
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        TransSettings::current().munge_socket.clear();
        startd.stop(SIGTERM, "gn-node-a");
        schedd.stop(SIGTERM, "gn-node-a");
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
    }

    NegotiatorChild cm;
    StartdChild startd;
    ScheddChild schedd;
};

}  // namespace

TEST_F(StartdTopologyWireTest, MachineQueryAnswersTheReportedModulesAndCores) {
    ASSERT_TRUE(startd.start({}, "gn-node-a")) << startd.error();
    ASSERT_TRUE(cm.waitForLog("Marking startd available in machine object for gn-node-a\n", 0, kWaitMs))
        << cm.logText();
    ASSERT_TRUE(schedd.start({}, "gn-node-a")) << schedd.error();

    ASSERT_TRUE(cm.useHere()) << cm.error();
    GnConfig::setConfigFile(cm.dir().configFile().c_str());
    ApiProcess::create(1);

    // The machine is listed once its job-queue daemon has been heard from.
    GnQueryMachines q;
    ASSERT_EQ(q.setRequest(1, nullptr), 0);
    GnMachine* m = nullptr;
    int count = 0, err = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            m = q.getObjs(GN_CM, nullptr, &count, &err);
            return m != nullptr;
        },
        kWaitMs))
        << err << "\n" << cm.logText();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(m->name().str(), "gn-node-a");

    ASSERT_NE(m->cpuManager(), nullptr);
    EXPECT_EQ(string(m->cpuManager()->availCpusBArray()).str(), "0-7");
    ASSERT_NE(m->mcmManager(), nullptr);
    ASSERT_EQ(m->mcmManager()->count(), 2);
    EXPECT_EQ(string(m->mcmManager()->getMCM(0)->cpus()).str(), "0-3");
    EXPECT_EQ(string(m->mcmManager()->getMCM(1)->cpus()).str(), "4-7");
    ASSERT_NE(m->pcoreManager(), nullptr);
    const SimpleVector<GnPCore*>& cores = m->pcoreManager()->cores();
    ASSERT_EQ(cores.size(), 4);
    const char* const expected[] = {"0-1", "2-3", "4-5", "6-7"};
    for (int i = 0; i < 4; i++) EXPECT_EQ(string(cores[i]->cpus).str(), expected[i]) << i;
    EXPECT_EQ(m->get_smt_state(), SMT_ENABLED);
    EXPECT_EQ(m->get_rset_support_type(), RSET_MCM_AFFINITY);
    EXPECT_TRUE(m->isConsumableCpusEnabled());
}
