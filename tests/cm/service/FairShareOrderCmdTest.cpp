// The administrator's fair-share order (155) served in process through the central manager's
// command table on one end of a socket pair, with three job-queue daemons played by scripted
// peers on Unix sockets that record the orders they get and take them (answer 0). The answer's
// integer, the central table, the orders and the files in a temporary save directory tell what
// was done.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmMachine.h"
#include "cm/service/FairShareOrderCmd.h"
#include "job/FairShare.h"
#include "job/FairShareData.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "support/DaemonChild.h"
#include "support/RequestPair.h"
#include "support/ScheddScript.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/CommandTable.h"
#include "trans/GnFairShareParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string config(const char* scheduler, int shares) {
    return std::string("GANTR_ADMIN = boss\nSCHEDULER_TYPE = ") + scheduler +
           "\nFAIR_SHARE_INTERVAL = 24\nFAIR_SHARE_TOTAL_SHARES = " + std::to_string(shares) +
           "\ns1: type = machine\n    schedd_runs_here = TRUE\ns2: type = machine\n    schedd_runs_here = TRUE\n"
           "s3: type = machine\n    schedd_runs_here = TRUE\n";
}

struct Sender {
    const char* user;
    bool admin;
};
constexpr Sender kAdmin{"boss", true};

class FairShareOrderCmdTest : public ::testing::Test {
protected:
    void SetUp() override {
        load("BACKFILL", 100);
        process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
        registerNegotiatorCommands(*process.commandTable());
        for (const char* name : {"s1", "s2", "s3"}) {
            cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(name));
            m->schedd_state(SCHEDD_AVAIL);
            machines.push_back(m);
            daemons.push_back(std::make_unique<ScheddScript>(m->scheddQueue()));
            daemons.back()->script(155, [](GnStream& s, const ScheddScript::Order&) { ScheddScript::integer(s, 0); });
        }
    }
    void TearDown() override {
        daemons.clear();
        FairShare::isOn = 0;
        for (cmMachine* m : machines) {
            m->scheddQueue()->purgeAll();
            m->scheddQueue()->waitIdle(10000);
            Machine::remove_machine(m);
            m->rel_ref(nullptr);
        }
    }
    void load(const char* scheduler, int shares) {
        ASSERT_EQ(file.load(config(scheduler, shares)), 1);
        FairShare::takeConfiguration();
    }

    // Each daemon contributes a record of its own user.
    void contribute() {
        for (cmMachine* m : machines) {
            FairShareHashtable t("t");
            const string user = string("user_") + m->name();
            t.do_insert(FairShareData::makeKey(user, 0), new FairShareData(user, 30.0, static_cast<int32_t>(time(nullptr)), 0, 0, 0.0),
                        "test");
            process.fair_share_table->receiveNewData(m->name(), &t, "test");
        }
    }
    // One order; its answer (-100 when none came).
    int order(int operation, const std::string& savedir, const std::string& savefile, Sender from = kAdmin,
              const std::function<bool(GnStream&)>& body = nullptr) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send(body ? body : [&](GnStream& s) {
            GnFairShareParms parms(0);
            parms.get_ref(nullptr);
            parms.operation = operation;
            parms.savedir = savedir.c_str();
            parms.savefile = savefile.c_str();
            return parms.route(s) != 0;
        }));
        p.dispatch(process, machines[0], 155, from.user, from.admin);
        const std::vector<uint32_t> words = p.answer();
        return words.empty() ? -100 : static_cast<int32_t>(words[0]);
    }
    // The body of the last of the `each` fair-share orders that each daemon is waited for to
    // have got (empty for a daemon that got none).
    std::vector<std::vector<uint32_t>> lastOrders(size_t each) {
        std::vector<std::vector<uint32_t>> out;
        for (auto& d : daemons) {
            EXPECT_TRUE(d->waitFor(155, each, 20000));
            std::vector<uint32_t> body;
            for (const ScheddScript::Order& o : d->ordersWhenIdle())
                if (o.command == 155) body = o.body;
            EXPECT_EQ(d->count(155), each);
            out.push_back(body);
        }
        return out;
    }

    ConfigFile file;
    cm process;
    std::vector<cmMachine*> machines;
    std::vector<std::unique_ptr<ScheddScript>> daemons;
    TempDir dir;
};

// Refusals before the body is read, in their order: not an administrator (whatever else holds),
// another scheduler, fair share off; then a body that does not decode.
TEST_F(FairShareOrderCmdTest, RefusalsComeInTheirOrder) {
    struct Case {
        const char* name;
        const char* scheduler;
        int shares;
        Sender from;
        bool bad_body;
        int answer;
        const char* line;
    } cases[] = {
        {"nobody", "GANTREL_DEFAULT", 0, {"nobody", false}, false, -41, "API_NO_PERMISSION: nobody is not a Gantrel administrator"},
        {"root_default", "GANTREL_DEFAULT", 0, kAdmin, false, -39, "does not support the GANTREL_DEFAULT scheduler"},
        {"off", "BACKFILL", 0, kAdmin, false, -40, "API_NOT_ENABLED: Fair Share Scheduling is not turned on"},
        {"bad_body", "BACKFILL", 100, kAdmin, true, -6, "API_CANT_TRANSMIT: Cannot receive fair_share_request"},
    };
    contribute();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.scheduler, c.shares);
        ScopedCapture log(D_ALWAYS);
        auto bad = [](GnStream& s) {
            int type = GN_FAIR_SHARE_PARMS;
            return s.route(type) != 0;
        };
        EXPECT_EQ(order(0, "", "", c.from, c.bad_body ? std::function<bool(GnStream&)>(bad) : nullptr), c.answer);
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
        EXPECT_EQ(process.fair_share_table->size(), 3);
    }
    EXPECT_EQ(lastOrders(0), (std::vector<std::vector<uint32_t>>{{}, {}, {}}));
}

// A save writes a file in savedir that a restore reads back; a file outside savedir, a link, or
// no directory or path: -43 and nothing touched.
TEST_F(FairShareOrderCmdTest, ASaveStaysInsideItsDirectory) {
    contribute();
    const std::string saves = dir.file("saves");
    ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
    std::ofstream(saves + "/old") << "previous\n";
    EXPECT_EQ(order(1, saves, saves + "/old"), 0);
    const std::string text = DaemonChild::slurp(saves + "/old");
    EXPECT_NE(text, "previous\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);

    std::ofstream(dir.file("outside")) << "keep\n";
    ASSERT_EQ(symlink(dir.file("outside").c_str(), (saves + "/link").c_str()), 0);
    struct Case {
        const char* name;
        std::string savedir, savefile;
        const char* line;
    } cases[] = {
        {"no_dir", "", saves + "/x", "savedir is not specified"},
        {"no_file", saves, "", "savefile is not generated"},
        {"outside", saves, dir.file("outside"), "is not in"},
        {"dotdot", saves, saves + "/../outside", "is not in"},
        {"link", saves, saves + "/link", "is a link or not a regular file"},
        {"missing_dir", dir.file("none"), dir.file("none") + "/x", "cannot be resolved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(order(1, c.savedir, c.savefile), -43);
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
    }
    EXPECT_EQ(DaemonChild::slurp(dir.file("outside")), "keep\n");
    // Nothing but the save and the link in the directory: no file left behind.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(saves)) entries += e.path().filename() != "" ? 1 : 0;
    EXPECT_EQ(entries, 2);
}

// A reset with the three daemons up empties the central table and sends each the reset; a
// restore sends the first the table and the others the reset, and the table taken becomes the
// first daemon's contribution.
TEST_F(FairShareOrderCmdTest, ResetAndRestoreReachEveryContributingDaemon) {
    contribute();
    const std::string saves = dir.file("saves");
    ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
    ASSERT_EQ(order(1, saves, saves + "/snap"), 0);

    EXPECT_EQ(order(0, saves, ""), 0);
    EXPECT_EQ(process.fair_share_table->size(), 0);
    std::vector<std::vector<uint32_t>> got = lastOrders(1);
    EXPECT_EQ(got, (std::vector<std::vector<uint32_t>>{{0}, {0}, {0}}));

    // The save is a second old before it restores.
    sleep(1);
    {
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(order(0, saves, saves + "/snap"), 0);
        EXPECT_TRUE(has(log->all(), "Clear globalCMFairShareHashtable for RESTORE.")) << log->all();
    }
    // The restore empties the table first; the daemon that takes the table may have given it
    // back already, so what the table holds right after it is not checked.
    got = lastOrders(2);
    ASSERT_EQ(got.size(), 3u);
    int restores = 0;
    for (const auto& body : got) {
        ASSERT_FALSE(body.empty());
        if (body[0] == 1) {
            ++restores;
            EXPECT_GT(body.size(), 3u);
        } else {
            EXPECT_EQ(body, std::vector<uint32_t>{0});
        }
    }
    EXPECT_EQ(restores, 1);
    // Once the daemon has taken it, the restored table is its contribution.
    // The queue's thread fills the table under its lock: it is read under the lock too.
    const auto size = [&] {
        FairShareHashtable& t = *process.fair_share_table;
        READ_LOCK(t.lock, "test");
        const int n = t.size();
        RELEASE_LOCK(t.lock, "test");
        return n;
    };
    EXPECT_TRUE(waitUntil([&] { return size() == 3; }, 20000));
    for (const char* key : {"USER_user_s1", "USER_user_s2", "USER_user_s3"})
        EXPECT_NE(process.fair_share_table->do_find(string(key)), nullptr) << key;
}

// Before any daemon has contributed, a reset goes to every job-queue daemon the central manager
// has heard from that is up, and empties the table; one that is down or never heard from gets
// nothing.
TEST_F(FairShareOrderCmdTest, WithoutContributionsTheDaemonsThatAreUpGetTheReset) {
    for (cmMachine* m : {machines[0], machines[1]}) m->cm_flags |= cmMachine::SCHEDD_HEARD_FROM;
    machines[1]->schedd_state(SCHEDD_DOWN);
    EXPECT_EQ(order(0, "", ""), 0);
    ASSERT_TRUE(daemons[0]->waitFor(155, 1, 20000));
    EXPECT_EQ(daemons[0]->ordersWhenIdle().back().body, std::vector<uint32_t>{0});
    for (size_t i : {size_t(1), size_t(2)}) EXPECT_EQ(daemons[i]->count(155), 0u) << i;
    EXPECT_EQ(process.fair_share_table->size(), 0);
    for (cmMachine* m : {machines[0], machines[1]}) m->cm_flags &= ~cmMachine::SCHEDD_HEARD_FROM;
    machines[1]->schedd_state(SCHEDD_AVAIL);
}

// One contributing daemon down, or none known: -38 and nothing changed; a restore file that is
// a link or does not read: -42.
TEST_F(FairShareOrderCmdTest, ADaemonDownOrNoneKnownOrABadFileChangesNothing) {
    {
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(order(0, "", ""), -38);
        EXPECT_TRUE(has(log->all(), "No Schedd machine is known to the CM right now")) << log->all();
    }
    contribute();
    machines[1]->schedd_state(SCHEDD_DOWN);
    {
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(order(0, "", ""), -38);
        EXPECT_TRUE(has(log->all(), "1 Schedd machines known to the CM is down")) << log->all();
    }
    EXPECT_EQ(process.fair_share_table->size(), 3);
    machines[1]->schedd_state(SCHEDD_AVAIL);

    std::ofstream(dir.file("bad")) << "garbage without a header\n";
    ASSERT_EQ(symlink(dir.file("bad").c_str(), dir.file("link").c_str()), 0);
    for (const std::string& f : {dir.file("link"), dir.file("bad"), dir.file("missing")}) {
        SCOPED_TRACE(f);
        EXPECT_EQ(order(0, dir.path(), f), -42);
        EXPECT_EQ(process.fair_share_table->size(), 3);
    }
    EXPECT_EQ(lastOrders(0), (std::vector<std::vector<uint32_t>>{{}, {}, {}}));
}

}  // namespace
