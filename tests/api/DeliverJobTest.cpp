// What the delivery call makes of GN_CLUSTER_LIST, and its failure when no job-queue daemon
// answers. (The delivery to a running daemon is tested with Gantr_schedd in tests/integration.)

#include <gtest/gtest.h>

#include <cstdlib>

#include "api/DeliverJob.h"
#include "config/ClusterInfo.h"
#include "job/Job.h"
#include "log/GnError.h"
#include "support/QueryCluster.h"
#include "trans/SubmitJobRequest.h"

namespace {
class DeliverJobTest : public QueryClusterTest {};
}  // namespace

TEST_F(DeliverJobTest, ClusterListTravelsInTheJob) {
    configure(dir_, "127.0.0.1", "", "", "BACKFILL",
              "SCHEDD_STREAM_PORT = " + std::to_string(ClusterDir::freePort()) + "\n");
    ASSERT_TRUE(becomeCommand(dir_));
    struct Case {
        const char* env;  // null: unset
        std::vector<std::string> expected;
    } cases[] = {
        {"  west north ", {"west", "north"}},
        {"", {}},
        {nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("GN_CLUSTER_LIST", c.env, 1);
        else
            unsetenv("GN_CLUSTER_LIST");
        Job* job = Job::allocate();
        job->get_ref(nullptr);
        GnError* error = nullptr;
        // Nothing listens on the job-queue daemon's port: the job is not delivered.
        EXPECT_EQ(gn_deliver_job(job, "127.0.0.1", &error), SubmitJobRequest::NOT_DELIVERED);
        ASSERT_NE(error, nullptr);
        string text;
        EXPECT_NE(error->explain(text).find("Cannot connect to Gantr_schedd on host 127.0.0.1"), -1) << text.str();
        delete error;
        std::vector<std::string> got;
        if (job->clusterInfo())
            for (int i = 0; i < job->clusterInfo()->requested_clusters.size(); ++i)
                got.push_back(job->clusterInfo()->requested_clusters[i].str());
        EXPECT_EQ(got, c.expected);
        job->rel_ref(nullptr);
    }
}
