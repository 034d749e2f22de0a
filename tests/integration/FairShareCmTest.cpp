// The fair-share query and orders over the wire: the real Gantr_negotiator, configured with fair
// share under the backfill scheduler, answering the commands' calls gn_query(10) and
// gn_fair_share.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/FairShareCalls.h"
#include "api/QueryCalls.h"
#include "config/GnConfig.h"
#include "log/GnError.h"
#include "support/NegotiatorChild.h"
#include "thread/Clock.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

std::string me() {
    string name;
    PeerIdentity::userName(geteuid(), name);
    return name.str();
}

class FairShareCmTest : public ::testing::Test {
protected:
    void start(const std::string& globals) {
        cm_.configure("GANTR_ADMIN = " + me() + "\n" + globals);
        ASSERT_TRUE(cm_.start()) << cm_.error();
        ASSERT_TRUE(cm_.useHere()) << cm_.error();
        GnConfig::setConfigFile(cm_.dir().configFile().c_str());
        ApiProcess::create(1);
        ASSERT_NE(GnConfig::this_cluster, nullptr);
    }
    void TearDown() override {
        delete ApiProcess::theApiProcess;
        struct Uninstall : GnConfigApi {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
        ApiError::clearPending();
        TransSettings::current().munge_socket.clear();
        const int status = cm_.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm_.output();
        EXPECT_EQ(cm_.output().find("Sanitizer"), std::string::npos) << cm_.output();
    }
    // The query of every record (no list) or of the users listed; its object and error code.
    Element* query(GnQuery* h, char** users, int& count, int& err) {
        EXPECT_EQ(gn_set_request(h, users ? 8 : 1, users, 0), 0);
        return gn_get_objs(h, GN_CM, nullptr, &count, &err);
    }

    NegotiatorChild cm_;
};

const char kOn[] = "SCHEDULER_TYPE = BACKFILL\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24\n";

// The query answers the time, total shares and interval, and a listed user without a record
// with 0 used; a save writes its snapshot in the directory; a reset with no job-queue daemon
// known is refused with -38.
TEST_F(FairShareCmTest, TheQueryAndTheOrdersReachTheCentralManager) {
    ASSERT_NO_FATAL_FAILURE(start(kOn));
    GnQuery* h = gn_query(GN_QUERY_FAIR_SHARE);
    ASSERT_NE(h, nullptr);
    int count = -1, err = 1;
    Element* info = query(h, nullptr, count, err);
    ASSERT_NE(info, nullptr) << err << cm_.logText();
    EXPECT_EQ(count, 1);
    int v = -1;
    ASSERT_EQ(gn_get_data(info, 4901, &v), 0);
    EXPECT_EQ(v, 100);
    ASSERT_EQ(gn_get_data(info, 4902, &v), 0);
    EXPECT_EQ(v, 24);
    ASSERT_EQ(gn_get_data(info, 4903, &v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(gn_get_data(info, 4900, &v), 0);
    // The negotiator's clock (gettimeofday); time() may still read the second before it.
    EXPECT_LE(v, static_cast<int>(Clock::time()));
    EXPECT_GT(v, static_cast<int>(Clock::time()) - 120);
    gn_deallocate(h);

    h = gn_query(GN_QUERY_FAIR_SHARE);
    char nobody[] = "nobody";
    char* users[] = {nobody, nullptr};
    info = query(h, users, count, err);
    ASSERT_NE(info, nullptr) << err;
    ASSERT_EQ(gn_get_data(info, 4903, &v), 0);
    EXPECT_EQ(v, 1);
    char** names = nullptr;
    ASSERT_EQ(gn_get_data(info, 4904, &names), 0);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names[0], "nobody");
    EXPECT_EQ(names[1], nullptr);
    for (char** n = names; *n; ++n) std::free(*n);
    std::free(names);
    int* used = nullptr;
    ASSERT_EQ(gn_get_data(info, 4907, &used), 0);
    ASSERT_NE(used, nullptr);
    EXPECT_EQ(used[0], 0);
    std::free(used);
    gn_deallocate(h);

    const std::string saves = cm_.dir().file("saves");
    ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
    GnFairShareRequest save{1, const_cast<char*>(saves.c_str()), nullptr};
    GnError* e = nullptr;
    EXPECT_EQ(gn_fair_share(GN_API_VERSION, &e, &save), 0) << cm_.logText();
    EXPECT_EQ(gn_error(&e, 0), 1);
    int files = 0;
    if (DIR* d = opendir(saves.c_str())) {
        while (dirent* de = readdir(d)) files += std::string(de->d_name).rfind("fair_share_data.", 0) == 0;
        closedir(d);
    }
    EXPECT_EQ(files, 1);

    GnFairShareRequest reset{0, nullptr, nullptr};
    EXPECT_EQ(gn_fair_share(GN_API_VERSION, &e, &reset), -38);
    gn_error(&e, 0);
    EXPECT_TRUE(cm_.waitForLog("No Schedd machine is known to the CM right now")) << cm_.logText();
}

// With fair share off the query is refused with -40 and no object.
TEST_F(FairShareCmTest, WithFairShareOffTheQueryIsRefused) {
    ASSERT_NO_FATAL_FAILURE(start("SCHEDULER_TYPE = BACKFILL\nFAIR_SHARE_INTERVAL = 24\n"));
    GnQuery* h = gn_query(GN_QUERY_FAIR_SHARE);
    int count = -1, err = 0;
    EXPECT_EQ(query(h, nullptr, count, err), nullptr);
    EXPECT_EQ(err, -40);
    EXPECT_EQ(count, 0);
    gn_deallocate(h);
    GnError* e = nullptr;
    GnFairShareRequest reset{0, nullptr, nullptr};
    EXPECT_EQ(gn_fair_share(GN_API_VERSION, &e, &reset), -40);
    gn_error(&e, 0);
}

}  // namespace
