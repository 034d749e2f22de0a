#ifndef GANTREL_TESTS_JOBCONTROLSERVERS_H
#define GANTREL_TESTS_JOBCONTROLSERVERS_H

// The job-control commands run as programs against fixture query servers standing in for the
// central managers of two clusters: east (this one, 127.0.0.1) and west (127.0.0.2). Each
// server records the request record it was sent (support/queryserver); what the command
// printed and its status tell the rest.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/QueryCluster.h"

class JobControlServersTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        west_dir_ = std::make_unique<ClusterDir>();
    }
    // This cluster (east) and west, each with its own central manager, and this user the
    // administrator unless `admin` names another; `globals` are east's further keywords.
    void startClusters(const std::string& admin = "", const std::string& globals = "",
                       const std::vector<std::string>& east_options = {}) {
        configure(dir_, "127.0.0.1",
                  "east: type = cluster\n    local = TRUE\n    central_managers = 127.0.0.1\n"
                  "west: type = cluster\n    central_managers = 127.0.0.2\n",
                  admin, "BACKFILL", globals);
        configure(*west_dir_, "127.0.0.2");
        ASSERT_TRUE(startServer(east, dir_, east_options)) << east.error();
        ASSERT_TRUE(startServer(west, *west_dir_, {}, "127.0.0.2")) << west.error();
        started_ = true;
    }
    void TearDown() override {
        if (started_) {
            EXPECT_EQ(east.stop(), 0) << east.output();
            EXPECT_EQ(west.stop(), 0) << west.output();
        }
        QueryClusterTest::TearDown();
    }
    CommandResult run(const std::string& program, const std::vector<std::string>& args) {
        return CommandRun::run(CommandRun::program(program), args,
                               {dir_.configEnv(), "GANTREL_MUNGE_SOCKET=" + munge_->socket()});
    }
    // The part of a request's log line that begins with key=.
    static std::string field(const std::string& line, const std::string& key) {
        const size_t at = (" " + line).find(" " + key + "=");
        if (at == std::string::npos) return "?";
        const size_t from = at + key.size() + 1;
        const size_t end = line.find(' ', from);
        return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
    }
    static std::string line(const std::string& program, const std::vector<std::string>& args) {
        std::string l = program;
        for (const std::string& a : args) l += " " + a;
        return l;
    }

    std::unique_ptr<ClusterDir> west_dir_;
    QueryServerChild east, west;
    bool started_ = false;
};

#endif
