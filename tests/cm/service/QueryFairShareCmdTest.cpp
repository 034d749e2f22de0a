// The fair-share query (154) served in process through the central manager's command table on
// one end of a socket pair: the reply read word by word.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmMachine.h"
#include "job/FairShare.h"
#include "job/FairShareData.h"
#include "support/CmRecords.h"
#include "support/ConfigFile.h"
#include "support/RequestPair.h"
#include "support/XdrWords.h"
#include "thread/Clock.h"
#include "trans/CommandTable.h"
#include "trans/QueryParms.h"

namespace {

std::string config(const char* scheduler, int shares) {
    return std::string("GANTR_ADMIN = root\nSCHEDULER_TYPE = ") + scheduler +
           "\nFAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = " + std::to_string(shares) +
           "\nnobody: type = user\n    fair_shares = 7\nnogroup: type = group\n    fair_shares = 3\n";
}

// The words of a text as the stream writes it: its length, then its bytes padded to 4.
void text(std::vector<uint32_t>& w, const std::string& s) {
    w.push_back(static_cast<uint32_t>(s.size()));
    for (size_t i = 0; i < s.size(); i += 4) {
        uint32_t v = 0;
        for (size_t j = 0; j < 4; j++) v = (v << 8) | (i + j < s.size() ? static_cast<unsigned char>(s[i + j]) : 0u);
        w.push_back(v);
    }
}

class QueryFairShareCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        load("BACKFILL", 100);
        process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
        registerNegotiatorCommands(*process.commandTable());
        m = dynamic_cast<cmMachine*>(Machine::get_machine("n1"));
        saved_cpu = cmFairShare::cpu_per_share;
        cmFairShare::cpu_per_share = 10.0;
    }
    void TearDown() override {
        FairShare::isOn = 0;
        cmFairShare::cpu_per_share = saved_cpu;
        Machine::remove_machine(m);
        m->rel_ref(nullptr);
        forgetAccountRecords();
    }
    void load(const char* scheduler, int shares) {
        ASSERT_EQ(file.load(config(scheduler, shares)), 1);
        FairShare::takeConfiguration();
    }
    void usage(const char* name, int type, double cpu) {
        FairShareHashtable t("t");
        t.do_insert(FairShareData::makeKey(string(name), type),
                    new FairShareData(string(name), cpu, static_cast<int32_t>(time(nullptr)) + 3600, type, 0, 0.0),
                    "test");
        process.fair_share_table->receiveNewData(string("n1"), &t, "test");
    }
    // One query; the reply's words.
    std::vector<uint32_t> query(int flags, std::vector<const char*> users, std::vector<const char*> groups,
                                const char* user = "root", bool admin = true) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send([&](GnStream& s) {
            QueryParms q(0);
            q.get_ref(nullptr);
            q.queryFlags = flags;
            for (const char* u : users) q.userList.insert(string(u));
            for (const char* g : groups) q.groupList.insert(string(g));
            return q.route(s) != 0;
        }));
        p.dispatch(process, m, 154, user, admin);
        return p.answer();
    }
    // The reply of n entries up to its vectors: number, time, shares, interval. The time is the
    // daemon's clock (gettimeofday); time() may still read the second before it.
    static bool head(const std::vector<uint32_t>& w, int n) {
        if (w.size() < 4) return false;
        const int32_t now = static_cast<int32_t>(Clock::time());
        return static_cast<int32_t>(w[0]) == n && static_cast<int32_t>(w[1]) <= now &&
               static_cast<int32_t>(w[1]) > now - 60 && w[2] == 100 && w[3] == 24;
    }

    ConfigFile file;
    cm process;
    cmMachine* m = nullptr;
    double saved_cpu = 0;
};

// An empty table: 0 entries, the time, shares and interval, five empty vectors and the ending
// integer element (type 29, value 1: an administrator).
TEST_F(QueryFairShareCmdTest, AnEmptyTableWordByWord) {
    const std::vector<uint32_t> w = query(QueryParms::QUERY_ALL, {}, {});
    ASSERT_TRUE(head(w, 0)) << w.size();
    const std::vector<uint32_t> rest(w.begin() + 4, w.end());
    EXPECT_EQ(rest, (std::vector<uint32_t>{0, 5, 0, 5, 0, 5, 0, 5, 0, 5, 29, 1}));
}

// Named users and groups: each with its allocated shares and its used shares, a name without a
// record with 0 used; the lists only.
TEST_F(QueryFairShareCmdTest, NamedUsersAndGroupsWordByWord) {
    usage("nobody", FairShareData::TYPE_USER, 55.0);
    usage("nogroup", FairShareData::TYPE_GROUP, 20.0);
    usage("other", FairShareData::TYPE_USER, 90.0);
    const std::vector<uint32_t> w = query(QueryParms::QUERY_USER | QueryParms::QUERY_GROUP, {"nobody", "ghost"}, {"nogroup"});
    ASSERT_TRUE(head(w, 3)) << w.size();
    std::vector<uint32_t> want = {3, 5};
    text(want, "nobody");
    text(want, "ghost");
    text(want, "nogroup");
    for (uint32_t v : {3u, 5u, 0u, 0u, 1u, 3u, 5u, 7u, 0u, 3u, 3u, 5u, 5u, 0u, 2u, 3u, 5u, 0u, 0u, 0u, 29u, 1u}) want.push_back(v);
    EXPECT_EQ(std::vector<uint32_t>(w.begin() + 4, w.end()), want);

    // Every record.
    const std::vector<uint32_t> all = query(QueryParms::QUERY_ALL, {}, {});
    ASSERT_TRUE(head(all, 3));
}

// Refusals: the code, then the ending integer alone. Not an administrator: -41 whatever else
// holds; another scheduler: -39; fair share off: -40.
TEST_F(QueryFairShareCmdTest, RefusalsSendTheCodeAndTheEndingInteger) {
    struct Case {
        const char* scheduler;
        int shares;
        const char* user;
        bool admin;
        int32_t code;
        uint32_t ending;
    } cases[] = {
        {"GANTREL_DEFAULT", 0, "nobody", false, -41, 0},
        {"GANTREL_DEFAULT", 100, "root", true, -39, 1},
        {"BACKFILL", 0, "root", true, -40, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code));
        load(c.scheduler, c.shares);
        EXPECT_EQ(query(QueryParms::QUERY_ALL, {}, {}, c.user, c.admin),
                  (std::vector<uint32_t>{static_cast<uint32_t>(c.code), 29, c.ending}));
    }
}

}  // namespace
