// gn_move_job against the fixture query server standing in for the central manager: the
// request it records, its answer, and the return data it sends after a 0 (one record from a host
// that is neither the central manager's nor the job's, one that does not decode, then the
// outcome).

#include <gtest/gtest.h>

#include <string>

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiProcess.h"
#include "api/MoveJob.h"
#include "log/GnError.h"
#include "support/QueryCluster.h"
#include "support/QueryServerChild.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class MoveJobTest : public QueryClusterTest {
protected:
    std::string print(GnError** error) {
        printer_->clear();
        gn_error(error, 1);
        return printer_->all();
    }
    int move(const char* cluster, const char* job, GnError** error, int wait_ms = 20000) {
        GnMoveJobRequest r{const_cast<char*>(cluster), const_cast<char*>(job)};
        GnMoveJobRequest* list[] = {&r, nullptr};
        return gn_move_job_wait(GN_API_VERSION, error, list, wait_ms);
    }
};

}  // namespace

// Taken: the first two records are dropped with a line each, the third's text is the holder's
// and its code the result. The request names the job, the cluster and the port listened on.
TEST_F(MoveJobTest, TheOutcomeComesFromTheCentralManagersHostOnly) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_)) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnError* error = nullptr;
    printer_->clear();
    EXPECT_EQ(move("west", "fixture.1", &error), 0);
    const std::string lines = printer_->all();
    EXPECT_TRUE(has(lines, "return data from 127.0.0.5 is dropped")) << lines;
    EXPECT_TRUE(has(lines, "return data from 127.0.0.1 that does not decode is dropped")) << lines;
    EXPECT_EQ(print(&error), "fixture: job fixture.1 moved to west.\n");
    const std::vector<std::string> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(has(reqs[0], "command=143 ")) << reqs[0];
    EXPECT_TRUE(has(reqs[0], " job=fixture.1 cluster=west return=")) << reqs[0];
    EXPECT_EQ(server.stop(), 0) << server.output();
}

// The central manager's refusal is the result, with nothing waited for; a request without a job
// or cluster, or of another version, is not sent.
TEST_F(MoveJobTest, RefusalsAndBadRequests) {
    configure(dir_, "127.0.0.1");
    QueryServerChild server;
    ASSERT_TRUE(startServer(server, dir_, {"-R", "-2"})) << server.error();
    ASSERT_TRUE(becomeCommand(dir_));
    GnError* error = nullptr;
    EXPECT_EQ(move("west", "fixture.9", &error), -2);
    EXPECT_TRUE(has(print(&error), "(code -2)"));
    EXPECT_EQ(move("", "fixture.1", &error), GN_API_BAD_ARGUMENT);
    EXPECT_TRUE(has(print(&error), "A move request needs a job and a cluster"));
    GnMoveJobRequest r{const_cast<char*>("west"), const_cast<char*>("fixture.1")};
    GnMoveJobRequest* list[] = {&r, nullptr};
    EXPECT_EQ(gn_move_job(409, &error, list), GN_API_BAD_ARGUMENT);
    print(&error);
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.stop(), 0) << server.output();
}
