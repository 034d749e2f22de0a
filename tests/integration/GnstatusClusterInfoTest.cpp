// gnstatus -C against stand-in job-queue daemons: two of them (sd-a, sd-b) on addresses of
// their own, over a configuration with three cluster stanzas (east, the local one; west; north,
// which lists no job-queue daemon), and a host (sd-down) where no daemon runs; sd-c runs over
// a configuration of its own without multicluster operation.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "api/Version.h"
#include "support/MungeDaemon.h"
#include "support/PeerChild.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

const char kHosts[] = "127.0.0.2 sd-a\n127.0.0.3 sd-b\n127.0.0.4 sd-down\n127.0.0.5 sd-c\n";

const char kStanzas[] =
    "sd-a: type = machine\n    schedd_runs_here = TRUE\n"
    "sd-b: type = machine\n    schedd_runs_here = TRUE\n"
    "east: type = cluster\n"
    "    local = TRUE\n"
    "    central_managers = 127.0.0.1\n"
    "    inbound_schedd_list = sd-a\n"
    "    outbound_schedd_list = sd-down sd-b\n"
    "    inbound_schedd_port = 9616\n"
    "    secure_schedd_port = 9617\n"
    "    multicluster_security = SSL\n"
    "    ssl_cipher_list = HIGH:%s%n\n"
    "    include_users = alice bob\n"
    "    exclude_groups = guests\n"
    "    allow_scale_across_jobs = TRUE\n"
    "west: type = cluster\n"
    "    central_managers = 127.0.0.9\n"
    "    inbound_schedd_list = sd-a\n"
    "    exclude_classes = big\n"
    "    include_groups = staff\n"
    "    main_scale_across_cluster = TRUE\n"
    "north: type = cluster\n"
    "    central_managers = 127.0.0.8\n";

// The two records every daemon of this configuration answers, the local one first.
const char kRecords[] =
    "east: type = cluster\n"
    "\tLocal = True\n"
    "\tinbound_schedd_port = 9616\n"
    "\tsecure_schedd_port = 9617\n"
    "\tmulticluster_security = SSL\n"
    "\tssl_cipher_list = HIGH:%s%n\n"
    "\tinbound_hosts = sd-a\n"
    "\toutbound_hosts = sd-down sd-b\n"
    "\tinclude_users = alice bob\n"
    "\texclude_groups = guests\n"
    "\tmain_scale_across_cluster  = False\n"
    "\tallow_scale_across_jobs = True\n"
    "\n"
    "west: type = cluster\n"
    "\tLocal = False\n"
    "\tinbound_schedd_port = 0\n"
    "\tsecure_schedd_port = 0\n"
    "\tinbound_hosts = sd-a\n"
    "\tinclude_groups = staff\n"
    "\texclude_classes = big\n"
    "\tmain_scale_across_cluster  = True\n"
    "\tallow_scale_across_jobs = False\n"
    "\n"
    "north: type = cluster\n"
    "\tLocal = False\n"
    "\tinbound_schedd_port = 0\n"
    "\tsecure_schedd_port = 0\n"
    "\tmain_scale_across_cluster  = False\n"
    "\tallow_scale_across_jobs = False\n"
    "\n";

std::string sending(const std::string& host, const std::string& cluster) {
    return "gnstatus: Sending request to Schedd \"" + host + "\" in cluster \"" + cluster + "\"\n\n";
}

class GnstatusClusterInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        munge_.reset(MungeDaemon::startedOrNull());
        if (!munge_) GTEST_SKIP() << "needs root, for a private munged";
        schedd_.shareMunge(munge_->socket());
        schedd_.writeHosts(kHosts);
        schedd_.configure("MULTICLUSTER = 1\n", "    schedd_runs_here = FALSE\n", kStanzas);
        for (const char* name : {"sd-a", "sd-b"}) {
            ASSERT_TRUE(schedd_.start({}, name)) << schedd_.error();
            running_.push_back(name);
        }
    }
    void TearDown() override {
        for (const std::string& n : running_) schedd_.stop(SIGTERM, n);
        EXPECT_EQ(schedd_.output().find("Sanitizer"), std::string::npos) << schedd_.output();
    }

    Outcome gnstatus(const std::vector<std::string>& args, const std::string& cluster_list = "") {
        const std::string output = schedd_.dir().file("gnstatus.out." + std::to_string(runs_++));
        DaemonChild child;
        Outcome r;
        if (!child.start(DaemonChild::program("commands/gnstatus"), args,
                         {schedd_.dir().configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket(),
                          "GN_CLUSTER_LIST=" + cluster_list},
                         output))
            return r;
        if (!child.wait(120000)) return r;
        r.status = WIFEXITED(child.status()) ? WEXITSTATUS(child.status()) : -1;
        r.out = DaemonChild::slurp(output);
        return r;
    }

    std::unique_ptr<MungeDaemon> munge_;
    ScheddChild schedd_;
    std::vector<std::string> running_;
    int runs_ = 0;
};

}  // namespace

// The cluster's outbound daemons in turn: the first is not running (2512-302, status 1), the
// second answers with both stanzas, and the walk ends there.
TEST_F(GnstatusClusterInfoTest, OutboundDaemonsUntilOneAnswers) {
    const Outcome r = gnstatus({"-C"});
    EXPECT_EQ(r.status, 1) << r.out;
    const std::string refused =
        "gnstatus: 2512-302 Unable to retrieve multicluster information from Schedd \"sd-down\" in cluster "
        "\"east\".\n";
    ASSERT_NE(r.out.find(refused), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind(sending("sd-down", "east"), 0), 0u) << r.out;
    // What follows the library's report of the failed connection.
    const std::string tail = sending("sd-b", "east") + kRecords;
    ASSERT_GE(r.out.size(), tail.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

// Given hosts are all asked, even after one answered.
TEST_F(GnstatusClusterInfoTest, GivenHostsAreAllAsked) {
    const Outcome r = gnstatus({"-C", "-h", "sd-a", "sd-b"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, sending("sd-a", "east") + kRecords + sending("sd-b", "east") + kRecords);
}

// West's inbound daemon is one of east: it says so, and no record is printed.
TEST_F(GnstatusClusterInfoTest, DaemonOfAnotherCluster) {
    const Outcome r = gnstatus({"-X", "west", "-C"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "=================== Cluster west ====================================\n\n" +
                         sending("sd-a", "west") +
                         "gnstatus: The requested schedd \"sd-a\" is in cluster \"east\" not in cluster \"west\".\n\n");
}

// A named cluster that the daemon's local record is: its records, then the daemon's version.
TEST_F(GnstatusClusterInfoTest, AskedClusterWithTheDaemonsVersion) {
    const Outcome r = gnstatus({"-X", "east", "-C", "-h", "sd-b"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "=================== Cluster east ====================================\n\n" +
                         sending("sd-b", "east") + kRecords +
                         "\neast schedd gateway Version:\nsd-b:   " + gantrel_service_level() + "\n");
}

// A daemon outside any multicluster answers no record: the message for it, and the next given
// host is still asked.
TEST_F(GnstatusClusterInfoTest, DaemonWithoutMulticluster) {
    ScheddChild plain;
    plain.shareMunge(munge_->socket());
    plain.writeHosts(kHosts);
    plain.configure("SCHEDD_STREAM_PORT = " + std::to_string(schedd_.port()) + "\n", "    schedd_runs_here = FALSE\n",
                    "sd-c: type = machine\n    schedd_runs_here = TRUE\n");
    ASSERT_TRUE(plain.start({}, "sd-c")) << plain.error();
    const Outcome r = gnstatus({"-C", "-h", "sd-c", "sd-b"});
    plain.stop(SIGTERM, "sd-c");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, sending("sd-c", "east") + "gnstatus: No multicluster environment found.\n" +
                         sending("sd-b", "east") + kRecords);
}

// A named cluster that lists no job-queue daemon: nobody to ask.
TEST_F(GnstatusClusterInfoTest, ClusterWithoutDaemons) {
    const Outcome r = gnstatus({"-X", "north", "-C"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "=================== Cluster north ====================================\n\n"
              "gnstatus: No Schedd host found for cluster \"north\"\n\n");
}
