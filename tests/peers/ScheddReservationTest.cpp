// Gantr_schedd keeping the central manager's reservation updates: the job-queue daemon runs for
// real as a child on a loopback address of its own, with a private munged; the central manager
// is a ScriptedPeer in the test process that sends ChangeReservation, RemoveReservation and
// JobBind. The copies and the bindings are in the spool before the answer, so they survive a
// SIGKILL.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/DeliverJob.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/Reservation.h"
#include "job/Step.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "peers/schedd/JobSpool.h"
#include "stream/GnStream.h"
#include "support/DeliverOneStep.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "util/Vector.h"

namespace {

constexpr int kWaitMs = 30000;
const std::string kSchedd = "gn-schedd";
const std::string kScheddAddress = "127.0.0.2";
const char* const kRid = "gn-schedd.1.r";

class ScheddReservationTest : public ::testing::Test {
protected:
    void SetUp() override {
        schedd.writeHosts(kScheddAddress + " " + kSchedd + "\n");
        schedd.configure("", "    schedd_runs_here = FALSE\n    startd_runs_here = FALSE\n",
                         kSchedd + ": type = machine\n    schedd_runs_here = TRUE\n");
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        ASSERT_TRUE(cm->start(schedd.cmPort())) << cm->error();
        ASSERT_NO_FATAL_FAILURE(startSchedd());
    }
    void TearDown() override {
        if (running) {
            int st = schedd.stop(SIGTERM, kSchedd);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << schedd.output();
        }
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }
    void startSchedd() {
        const size_t resets = cm->count(22);
        ASSERT_TRUE(schedd.start({}, kSchedd)) << schedd.error();
        running = true;
        ASSERT_TRUE(cm->waitFor(22, resets + 1, kWaitMs)) << log();
    }
    std::string log() { return schedd.logText(kSchedd); }

    // A job of one step submitted to the daemon; the step's id.
    std::string submit() { return deliverOneStep(kSchedd.c_str(), kSchedd); }
    ScriptedPeer::Reply order(int command, const std::function<bool(GnStream&)>& body) {
        return ScriptedPeer::order(kScheddAddress, schedd.port(), static_cast<uint32_t>(0x32000000 | command), body,
                                   true, kWaitMs);
    }
    static int answerOf(const ScriptedPeer::Reply& r) {
        return r.words.size() == 1 ? static_cast<int>(r.words[0]) : -99;
    }
    ScriptedPeer::Reply change(Reservation& r) {
        return order(124, [&](GnStream& g) { return r.route(g) != 0; });
    }
    ScriptedPeer::Reply remove(const char* id, std::vector<int> pending) {
        return order(125, [&](GnStream& g) {
            string rid(id);
            int end = 1700007200, type = pending.empty() ? 0 : 1;
            Vector<int> v(0, 5);
            for (int n : pending) v.insert(n);
            return g.route(rid) && g.route(end) && g.route(type) && g.route(v);
        });
    }
    ScriptedPeer::Reply bind(const std::string& step, const char* rid, int method) {
        return order(126, [&](GnStream& g) {
            string sid(step.c_str()), r(rid);
            int m = method;
            return g.route(sid) && g.route(r) && g.route(m);
        });
    }
    // The reservation_id and method of each step the daemon holds, from a SendAllJobs answer.
    std::map<std::string, std::pair<std::string, int>> bindings() {
        std::map<std::string, std::pair<std::string, int>> out;
        ScriptedPeer::Reply r = ScriptedPeer::order(kScheddAddress, schedd.port(), 25, nullptr, true, kWaitMs);
        std::unique_ptr<GnStream> s = r.stream();
        for (Element* e = nullptr; Element::route_decode(*s, e); e = nullptr) {
            Job* job = dynamic_cast<Job*>(e);
            if (!job) {
                e->deallocate();
                break;
            }
            job->get_ref(nullptr);
            for (Step* st : JobSpool::stepsOf(*job))
                out[st->id().str()] = {st->reservation_id.get().str(), st->reservation_flags};
            job->rel_ref(nullptr);
        }
        return out;
    }
    static Reservation* made(const char* id) {
        auto* r = new Reservation;
        r->get_ref(nullptr);
        r->id = id;
        r->owner = "ann";
        r->schedd_host = kSchedd.c_str();
        r->start_time = 1700003600;
        r->duration = 3600;
        r->state = Reservation::ACTIVE;
        return r;
    }

    ScheddChild schedd;
    std::unique_ptr<ScriptedPeer> cm;
    bool running = false;
};

// The copy and the binding are written before the answer: killed right after it and started
// again, the daemon still holds both. A removal with pending occurrences keeps the copy; one
// without them drops it.
TEST_F(ScheddReservationTest, CopiesAndBindingsSurviveAKill) {
    const std::string step = submit();
    Reservation* r = made(kRid);
    Reservation* other = made("gn-schedd.2.r");
    EXPECT_EQ(answerOf(change(*r)), 1);
    EXPECT_EQ(answerOf(change(*other)), 1);
    EXPECT_EQ(answerOf(bind(step, kRid, 4)), 1);
    EXPECT_EQ(answerOf(remove("gn-schedd.2.r", {3, 4})), 1);
    r->rel_ref(nullptr);
    other->rel_ref(nullptr);

    schedd.stop(SIGKILL, kSchedd);
    running = false;
    ASSERT_NO_FATAL_FAILURE(startSchedd());
    EXPECT_NE(log().find("Reservation gn-schedd.1.r is kept from the spool.\n"), std::string::npos) << log();
    EXPECT_NE(log().find("Reservation gn-schedd.2.r is kept from the spool.\n"), std::string::npos) << log();
    EXPECT_EQ(bindings()[step], (std::pair<std::string, int>{kRid, 4}));

    // Unbound, and the reservation removed for good.
    EXPECT_EQ(answerOf(bind(step, "", 4)), 1);
    EXPECT_EQ(answerOf(remove(kRid, {})), 1);
    schedd.stop(SIGKILL, kSchedd);
    running = false;
    const size_t mark = log().size();
    ASSERT_NO_FATAL_FAILURE(startSchedd());
    const std::string again = log().substr(mark);
    EXPECT_EQ(again.find("Reservation gn-schedd.1.r is kept from the spool.\n"), std::string::npos) << again;
    EXPECT_NE(again.find("Reservation gn-schedd.2.r is kept from the spool.\n"), std::string::npos) << again;
    EXPECT_EQ(bindings()[step], (std::pair<std::string, int>{"", 4}));
}

// A body that does not decode is logged, not answered and changes nothing; an order about a
// reservation or a step the daemon does not hold is logged and answered 1.
TEST_F(ScheddReservationTest, BadBodiesAndUnknownSubjects) {
    const std::string step = submit();
    struct Case {
        const char* name;
        int command;
        std::function<bool(GnStream&)> body;
    } cases[] = {
        {"change of garbage", 124,
         [](GnStream& g) {
             int v = 12345;
             return g.route(v) != 0;
         }},
        {"remove cut short", 125,
         [](GnStream& g) {
             string id(kRid);
             return g.route(id) != 0;
         }},
        {"bind with a word too many", 126,
         [&](GnStream& g) {
             string sid(step.c_str()), r(kRid);
             int m = 4, extra = 9;
             return g.route(sid) && g.route(r) && g.route(m) && g.route(extra);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer::Reply reply = order(c.command, c.body);
        EXPECT_TRUE(reply.sent);
        EXPECT_FALSE(reply.answered);
    }
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string text = log();
            size_t n = 0;
            for (size_t at = text.find("its body cannot be read"); at != std::string::npos;
                 at = text.find("its body cannot be read", at + 1))
                n++;
            return n >= 3;
        },
        kWaitMs))
        << log();
    EXPECT_EQ(bindings()[step], (std::pair<std::string, int>{"", 0}));

    EXPECT_EQ(answerOf(bind(kSchedd + ".99.0", kRid, 4)), 1);
    EXPECT_EQ(answerOf(remove("gn-schedd.7.r", {})), 1);
    EXPECT_NE(log().find("JobBind for step gn-schedd.99.0: no such step is queued here.\n"), std::string::npos)
        << log();
    EXPECT_NE(log().find("RemoveReservation for reservation gn-schedd.7.r: no such reservation is kept here.\n"),
              std::string::npos);
}

}  // namespace
