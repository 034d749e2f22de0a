// Fair share across the daemons over the wire: the real Gantr_negotiator under the backfill
// scheduler with fair share on, and three stand-in job-queue daemons, each the host of a name
// of the host table at a loopback address of its own, seeded with usage by their test control.
// Their tables reach the central manager every machine-update interval and are summed there;
// the administrator's reset and restore reach every daemon and its table in the spool.

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/FairShareCalls.h"
#include "api/QueryCalls.h"
#include "config/GnConfig.h"
#include "log/GnError.h"
#include "support/DaemonChild.h"
#include "support/LogText.h"
#include "support/NegotiatorChild.h"
#include "support/PeerChild.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

constexpr int kWaitMs = 30000;
const std::vector<std::string> kScheds = {"gn-fs1", "gn-fs2", "gn-fs3"};
const char kHosts[] = "127.0.0.3 gn-fs1\n127.0.0.4 gn-fs2\n127.0.0.5 gn-fs3\n";
const char kStanzas[] =
    "gn-fs1: type = machine\n    schedd_runs_here = TRUE\n"
    "gn-fs2: type = machine\n    schedd_runs_here = TRUE\n"
    "gn-fs3: type = machine\n    schedd_runs_here = TRUE\n";
const char kOn[] = "SCHEDULER_TYPE = BACKFILL\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24\n";

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

std::string slurpFile(const std::string& path) { return DaemonChild::slurp(path); }

class FairShareEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(cm.dir().file("hosts")) << kHosts;
        cm.configure("GANTR_ADMIN = " + me() + "\nHOST_TABLE = " + cm.dir().file("hosts") +
                         "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd.port()) + "\n" + kOn,
                     kStanzas, "D_FULLDEBUG D_FAIRSHARE");
        ASSERT_TRUE(cm.start()) << cm.error();
        ASSERT_TRUE(cm.useHere()) << cm.error();
        GnConfig::setConfigFile(cm.dir().configFile().c_str());
        ApiProcess::create(1);
        schedd.shareMunge(cm.mungeSocket());
        schedd.writeHosts(kHosts);
        schedd.configure("NEGOTIATOR_STREAM_PORT = " + std::to_string(cm.streamPort()) +
                             "\nMACHINE_UPDATE_INTERVAL = 1\n" + kOn +
                             "SCHEDD_TEST_CONTROLS = usage=nobody:nogroup:3600\n",
                         "", kStanzas);
        for (const std::string& n : kScheds) {
            size_t mark = cm.logText().size();
            ASSERT_TRUE(schedd.start({}, n)) << schedd.error();
            ASSERT_TRUE(cm.waitForLog("Schedd on machine " + n + " is up\n", mark, kWaitMs)) << cm.logText();
        }
    }
    void TearDown() override {
        for (const std::string& n : kScheds) schedd.stop(SIGTERM, n);
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        TransSettings::current().munge_socket.clear();
        const int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
        EXPECT_EQ(cm.output().find("Sanitizer"), std::string::npos) << cm.output();
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }
    bool scheddLogs(const std::string& name, const std::string& text, size_t from = 0) {
        return DaemonChild::waitForText(schedd.logFile(name), text, from, kWaitMs);
    }
    std::string tableFile(const std::string& name) {
        return slurpFile(schedd.dir().spool() + "/" + name + "/fair_share");
    }
    // The names in the central manager's whole table (the query without a list).
    std::vector<std::string> centralNames() {
        std::vector<std::string> out;
        GnQuery* h = gn_query(GN_QUERY_FAIR_SHARE);
        EXPECT_EQ(gn_set_request(h, 1, nullptr, 0), 0);
        int count = -1, err = 1;
        Element* info = gn_get_objs(h, GN_CM, nullptr, &count, &err);
        EXPECT_NE(info, nullptr) << err;
        char** names = nullptr;
        if (info && gn_get_data(info, 4904, &names) == 0 && names) {
            for (char** n = names; *n; ++n) {
                out.emplace_back(*n);
                std::free(*n);
            }
            std::free(names);
        }
        gn_deallocate(h);
        return out;
    }
    int order(int operation, const char* savedir, const char* savefile) {
        GnFairShareRequest r{operation, const_cast<char*>(savedir), const_cast<char*>(savefile)};
        GnError* e = nullptr;
        int rc = gn_fair_share(GN_API_VERSION, &e, &r);
        gn_error(&e, 0);
        return rc;
    }

    NegotiatorChild cm;
    ScheddChild schedd;
};

// Each daemon's seeded usage is in its spool and reaches the central manager, which answers
// with its interval and sums the three contributions. A save, a reset (every daemon's table
// emptied, in its spool too) and a restore (the first daemon takes the saved table, the others
// are reset) go through; with one daemon down a reset is refused with -38.
TEST_F(FairShareEndToEndTest, UsageIsSummedAndTheOrdersReachEveryDaemon) {
    for (const std::string& n : kScheds) {
        EXPECT_TRUE(scheddLogs(n, "sendFairShareData of " + n + " (2 records) answered 24 by ")) << schedd.logText(n);
        const std::string file = tableFile(n);
        EXPECT_TRUE(has(file, " nobody\n")) << file;
        EXPECT_TRUE(has(file, " nogroup\n")) << file;
    }
    for (const std::string& n : kScheds)
        EXPECT_TRUE(cm.waitForLog("Added " + n + " to contributing_schedds", 0, kWaitMs)) << cm.logText();
    EXPECT_EQ(centralNames(), (std::vector<std::string>{"nobody", "nogroup"}))
        << cm.logText();

    const std::string saves = cm.dir().file("saves");
    ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
    ASSERT_EQ(order(1, saves.c_str(), nullptr), 0) << cm.logText();
    std::string saved;
    if (DIR* d = opendir(saves.c_str())) {
        while (dirent* de = readdir(d))
            if (std::string(de->d_name).rfind("fair_share_data.", 0) == 0) saved = saves + "/" + de->d_name;
        closedir(d);
    }
    ASSERT_FALSE(saved.empty());

    std::vector<size_t> marks;
    for (const std::string& n : kScheds) marks.push_back(schedd.logText(n).size());
    ASSERT_EQ(order(0, nullptr, nullptr), 0) << cm.logText();
    for (size_t i = 0; i < kScheds.size(); ++i) {
        EXPECT_TRUE(scheddLogs(kScheds[i], "Fair share: RESET order taken; the table: empty.", marks[i]))
            << schedd.logText(kScheds[i]);
        EXPECT_EQ(tableFile(kScheds[i]), "");
    }
    EXPECT_TRUE(centralNames().empty()) << cm.logText();

    // The central manager refuses a restore within the second of its save.
    sleep(2);
    for (size_t i = 0; i < kScheds.size(); ++i) marks[i] = schedd.logText(kScheds[i]).size();
    ASSERT_EQ(order(0, nullptr, saved.c_str()), 0) << cm.logText();
    int restored = 0, reset = 0;
    for (size_t i = 0; i < kScheds.size(); ++i) {
        ASSERT_TRUE(scheddLogs(kScheds[i], "order taken; the table: ", marks[i])) << schedd.logText(kScheds[i]);
        const std::string tail = schedd.logText(kScheds[i]).substr(marks[i]);
        // The sum of the three daemons' 3600 seconds, aged by the seconds since.
        restored += has(tail, "Fair share: RESTORE order taken; the table: GROUP_nogroup 10") &&
                    has(tail, " USER_nobody 10");
        reset += has(tail, "Fair share: RESET order taken; the table: empty.");
    }
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(reset, 2);
    EXPECT_EQ(centralNames(), (std::vector<std::string>{"nobody", "nogroup"})) << cm.logText();

    size_t mark = cm.logText().size();
    ASSERT_EQ(schedd.stop(SIGTERM, kScheds[2]), 0);
    ASSERT_TRUE(cm.waitForLog("Schedd on machine " + kScheds[2] + " is down\n", mark, kWaitMs)) << cm.logText();
    EXPECT_EQ(order(0, nullptr, nullptr), -38);
    EXPECT_EQ(centralNames(), (std::vector<std::string>{"nobody", "nogroup"})) << cm.logText();
}

}  // namespace
