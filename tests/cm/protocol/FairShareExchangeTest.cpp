// A job-queue daemon's fair-share table (sendFairShareData, 153) served in process through the
// central manager's command table on one end of a socket pair: the answer's words, and the
// central table the merge leaves.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareData.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmMachine.h"
#include "job/FairShare.h"
#include "job/FairShareData.h"
#include "job/FairShareHashtable.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "support/RequestPair.h"
#include "trans/CommandTable.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kConfig[] =
    "FAIR_SHARE_TOTAL_SHARES = 100\n"
    "FAIR_SHARE_INTERVAL = 24\n"
    "schedd.example: type = machine\n    schedd_runs_here = TRUE\n"
    "plain.example: type = machine\n    schedd_runs_here = FALSE\n";

class FairShareExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(config.load(kConfig), 1);
        FairShare::takeConfiguration();
        ASSERT_EQ(FairShare::isOn, 1);
        process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
        registerNegotiatorCommands(*process.commandTable());
        for (const char* name : {"schedd.example", "plain.example"})
            machines.push_back(dynamic_cast<cmMachine*>(Machine::get_machine(name)));
    }
    void TearDown() override {
        FairShare::isOn = 0;
        for (cmMachine* m : machines) {
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
    }

    // The table of nobody's usage a daemon sends: its name, then its records.
    static bool table(GnStream& s, double cpu, int stamp = 0) {
        if (stamp == 0) stamp = static_cast<int>(time(nullptr));
        FairShareHashtable t("scheddTable");
        t.do_insert(string("USER_nobody"), new FairShareData(string("nobody"), cpu, stamp, 0, 0, 0.0), "test");
        t.do_insert(string("GROUP_nogroup"), new FairShareData(string("nogroup"), cpu / 2, stamp, 1, 0, 0.0), "test");
        string name("scheddTable");
        return s.route(name) && t.routeFastPath(s, nullptr);
    }
    // One request from machine m (by a daemon) with that body; the answer's words.
    std::vector<uint32_t> send(cmMachine* m, const std::function<bool(GnStream&)>& body) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send(body));
        p.dispatch(process, m, 153);
        return p.answer();
    }
    double cpu(const char* key) {
        FairShareData* d = process.fair_share_table->do_find(string(key));
        return d ? d->Cpu : -1.0;
    }

    ConfigFile config;
    cm process;
    std::vector<cmMachine*> machines;
};

// A job-queue daemon's table is answered with the interval and merged under the daemon's name;
// its next table replaces its contribution.
TEST_F(FairShareExchangeTest, AJobQueueDaemonsTableIsMergedAndAnsweredWithTheInterval) {
    ScopedCapture log(D_ALWAYS | D_FAIRSHARE);
    EXPECT_EQ(send(machines[0], [](GnStream& s) { return table(s, 40.0); }), std::vector<uint32_t>{24});
    EXPECT_EQ(cpu("USER_nobody"), 40.0);
    EXPECT_EQ(cpu("GROUP_nogroup"), 20.0);
    EXPECT_NE(process.fair_share_table->contributing_schedds.find(string("schedd.example")), nullptr);
    EXPECT_TRUE(has(log->all(), "@@@ sendFairShareData machine schedd.example\n"));
    const int later = static_cast<int>(time(nullptr)) + 1;
    EXPECT_EQ(send(machines[0], [&](GnStream& s) { return table(s, 50.0, later); }), std::vector<uint32_t>{24});
    // Aged to now by a second or two of a 24-hour half-life.
    EXPECT_NEAR(cpu("USER_nobody"), 50.0, 0.01);
}

// From a machine that runs no job-queue daemon, a table that breaks off, a count the record
// cannot hold, a bad record: -1 and nothing merged. With fair share off: 0 and nothing merged.
TEST_F(FairShareExchangeTest, RefusedAndBrokenTablesChangeNothing) {
    struct Case {
        const char* name;
        int machine;
        std::function<bool(GnStream&)> body;
        int32_t answer;
        const char* line;
    } cases[] = {
        {"not_a_schedd", 1, [](GnStream& s) { return table(s, 40.0); }, -1, "plain.example runs no job-queue daemon"},
        {"cut_off", 0,
         [](GnStream& s) {
             string name("t");
             int count = 2;
             string user("nobody");
             return s.route(name) && s.route(count) && s.route(user);
         },
         -1, "Failed to receive data in t from schedd.example"},
        {"huge_count", 0,
         [](GnStream& s) {
             string name("t");
             int count = 100000000;
             return s.route(name) && s.route(count);
         },
         -1, "Failed to receive data in t from schedd.example"},
        {"bad_type", 0,
         [](GnStream& s) {
             string name("t"), user("nobody");
             int count = 1, type = 7, stamp = 5;
             double cpu = 1.0, mhu = 0.0;
             return s.route(name) && s.route(count) && s.route(user) && s.route(type) && s.route(cpu) &&
                    s.route(mhu) && s.route(stamp);
         },
         -1, "Failed to receive data in t from schedd.example"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(send(machines[c.machine], c.body), std::vector<uint32_t>{static_cast<uint32_t>(c.answer)});
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
        EXPECT_EQ(process.fair_share_table->size(), 0);
    }
    EXPECT_EQ(process.fair_share_table->contributing_schedds.size(), 0u);

    FairShare::isOn = 0;
    ScopedCapture log(D_ALWAYS);
    EXPECT_EQ(send(machines[0], [](GnStream& s) { return table(s, 40.0); }), std::vector<uint32_t>{0});
    EXPECT_TRUE(has(log->all(), "Data in scheddTable from schedd.example is rejected as Fair Share Scheduling is not on"));
    EXPECT_EQ(process.fair_share_table->size(), 0);
}

}  // namespace
