#ifndef GANTREL_TESTS_QUERYCLUSTER_H
#define GANTREL_TESTS_QUERYCLUSTER_H

// The test suite base of the interface tests: a one-machine cluster in a ClusterDir whose
// configuration names the fixture query server's port as the central manager's, a private
// munged shared by the suite's cases, and this process made a command of that cluster
// (its process object, with the configuration read as a command reads it).
//
// Every case leaves the process as it found it: the process object deleted, no configuration
// in force, GN_CLUSTER_LIST unset, the MUNGE socket and the default printer cleared.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "config/GnConfig.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/MungeDaemon.h"
#include "support/QueryServerChild.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

class QueryClusterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        munge_ = new MungeDaemon;
        munge_started_ = munge_->start();
    }
    static void TearDownTestSuite() {
        delete munge_;
        munge_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(munge_started_) << munge_->error();
        TransSettings::current().munge_socket = munge_->socket();
        unsetenv("GN_CLUSTER_LIST");
        port_ = ClusterDir::freePort();
        printer_ = new CapturePrinter(0);
        printer_->get_ref();
        Printer::setDefPrinter(printer_);
    }

    void TearDown() override {
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        unsetenv("GN_CLUSTER_LIST");
        TransSettings::current().munge_socket.clear();
        Printer::setDefPrinter(nullptr);
        printer_->rel_ref();
    }

    // The configuration of `d`: its directories, the central manager `cm` at the suite's port,
    // this user as the only administrator (or `admin`), the scheduler, further `globals`, three
    // machines (m2 submit-only) and the `stanzas` after them.
    void configure(ClusterDir& d, const std::string& cm, const std::string& stanzas = "", const std::string& admin = "",
                   const char* scheduler = "BACKFILL", const std::string& globals = "") {
        d.writeConfig(
            "COMM = @DIR@/comm\n"
            "LOG = @DIR@/log\n"
            "SPOOL = @DIR@/spool\n"
            "EXECUTE = @DIR@/execute\n"
            "GANTR_ADMIN = " +
            (admin.empty() ? me() : admin) + "\nCENTRAL_MANAGER_LIST = " + cm + "\nNEGOTIATOR_STREAM_PORT = " +
            std::to_string(port_) + "\nNEGOTIATOR_INTERVAL = 45\n" + "SCHEDULER_TYPE = " + scheduler + "\n" + globals +
            "m1: type = machine\nm2: type = machine\n    submit_only = TRUE\nm3: type = machine\n" + stanzas);
    }

    // This process as a command of the cluster in `d`: its process object, which reads the
    // configuration. False when it found none.
    bool becomeCommand(ClusterDir& d) {
        GnConfig::setConfigFile(d.configFile().c_str());
        ApiProcess::create(1);
        return GnNetProcess::theConfig != nullptr && GnConfig::this_cluster != nullptr;
    }

    bool startServer(QueryServerChild& s, ClusterDir& d, const std::vector<std::string>& extra = {},
                     const std::string& address = "127.0.0.1") {
        return s.start(d, munge_->socket(), extra, address);
    }

    // The pending error's messages, printed through gn_error into the captured output.
    std::string errorText() {
        printer_->clear();
        gn_error(nullptr, 1);
        return printer_->all();
    }

    static std::string me() {
        string name;
        PeerIdentity::userName(geteuid(), name);
        return name.str();
    }
    static std::string thisHost() {
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        return name;
    }

    ClusterDir dir_;
    int port_ = 0;
    CapturePrinter* printer_ = nullptr;
    static MungeDaemon* munge_;
    static bool munge_started_;
};

inline MungeDaemon* QueryClusterTest::munge_ = nullptr;
inline bool QueryClusterTest::munge_started_ = false;

#endif
