// The job-queue daemons gnq -x asks, found over the fixture query server in its central
// manager's place: the active daemons of the machine list, the records for a host list, and
// the records for identifier lists from the daemons' query (147).

#include "commands/gnq/QueueSchedds.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands/gnq/queue.h"
#include "support/QueryCluster.h"

namespace {

std::string words(char** list) {
    if (!list) return "(null)";
    std::string out;
    for (char** w = list; *w; ++w) out += (out.empty() ? "" : " ") + std::string(*w);
    return out;
}

std::string describe(SCHEDD_RECORD** records) {
    std::string out;
    for (SCHEDD_RECORD** r = records; r && *r; ++r)
        out += std::string((*r)->host) + " jobs=" + words((*r)->job_list) + " steps=" + words((*r)->step_list) + "\n";
    return out;
}

class GnqScheddsTest : public QueryClusterTest {
protected:
    void SetUp() override {
        QueryClusterTest::SetUp();
        configure(dir_, "127.0.0.1");
        saved_cm_ = activeCM;
        activeCM = string();
    }
    void TearDown() override {
        activeCM = saved_cm_;
        QueryClusterTest::TearDown();
    }
    bool start(const std::vector<std::string>& extra) {
        if (!startServer(server_, dir_, extra)) return false;
        return becomeCommand(dir_);
    }
    QueryServerChild server_;
    string saved_cm_;
};

}  // namespace

// Machines whose job-queue daemons are Avail, Drained and Down give the first two names.
TEST_F(GnqScheddsTest, ActiveDaemonsAreThoseNotDown) {
    const std::string machines = dir_.file("machines");
    std::ofstream(machines) << "a schedd=0\nb schedd=1\nc schedd=7\nd schedd=4\n";
    ASSERT_TRUE(start({"-m", machines})) << server_.error();
    Vector<string> names(0, 5);
    EXPECT_EQ(getActiveScheddList(names), 3);
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(names[0], "a");
    EXPECT_EQ(names[1], "b");
    EXPECT_EQ(names[2], "d");
    EXPECT_EQ(server_.stop(), 0) << server_.output();
}

// The daemon that holds each job: steps 12.0 and 12.1 and job 13 held by one daemon make one
// record with both lists, job 14 of another daemon a second; identifiers the central manager
// does not report make none.
TEST_F(GnqScheddsTest, IdentifierListsMakeOneRecordPerDaemon) {
    ASSERT_TRUE(start({"-E", "-O", "12=s1", "-O", "13=s1", "-O", "14=s2"})) << server_.error();
    char* jobs[] = {const_cast<char*>("fixture.13"), const_cast<char*>("fixture.99"), const_cast<char*>("fixture.14"),
                    nullptr};
    char* steps[] = {const_cast<char*>("fixture.12.0"), const_cast<char*>("fixture.77.0"),
                     const_cast<char*>("fixture.12.1"), nullptr};
    SCHEDD_RECORD** records = CreateScheddRecords(jobs, steps, nullptr, nullptr);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(describe(records),
              "s1 jobs=fixture.13 steps=fixture.12.0 fixture.12.1\n"
              "s2 jobs=fixture.14 steps=(null)\n");
    FreeScheddRecords(records);

    // Steps alone start records with a step list only.
    char* only_steps[] = {const_cast<char*>("fixture.14.0"), nullptr};
    records = CreateScheddRecords(nullptr, only_steps, nullptr, nullptr);
    EXPECT_EQ(describe(records), "s2 jobs=(null) steps=fixture.14.0\n");
    FreeScheddRecords(records);

    char* unknown[] = {const_cast<char*>("fixture.5"), nullptr};
    records = CreateScheddRecords(unknown, nullptr, nullptr, nullptr);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(describe(records), "");
    FreeScheddRecords(records);

    const std::vector<std::string> log = server_.requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("command=147 "), std::string::npos) << log[0];
    EXPECT_NE(log[0].find(" flags=0x6 "), std::string::npos) << log[0];
    EXPECT_EQ(server_.stop(), 0) << server_.output();
}

// A host list gives one record per host in order; without one, this machine alone.
TEST_F(GnqScheddsTest, HostListsNameTheDaemons) {
    const string saved_host = OfficialHostname;
    OfficialHostname = "here";
    char* hosts[] = {const_cast<char*>("h1"), const_cast<char*>("h2"), nullptr};
    SCHEDD_RECORD** records = CreateScheddRecords(nullptr, nullptr, hosts, nullptr);
    EXPECT_EQ(describe(records), "h1 jobs=(null) steps=(null)\nh2 jobs=(null) steps=(null)\n");
    FreeScheddRecords(records);
    records = CreateScheddRecords(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(describe(records), "here jobs=(null) steps=(null)\n");
    FreeScheddRecords(records);
    OfficialHostname = saved_host;
}
