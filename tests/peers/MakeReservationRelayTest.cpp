// Gantr_schedd relaying a command's make-reservation request by job step: the job-queue daemon
// runs for real as a child, the central manager is a ScriptedPeer in the test process on
// loopback. A request naming a step of a job the central manager has not taken yet (no
// EnableNegotiatorQueue since the daemon's reset) is held and relayed once the enable has told
// the job, behind its JobNew; a request naming no job of this daemon goes at once; a request
// still held when the daemon stops is answered without the central manager's code.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <future>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/DeliverJob.h"
#include "api/MakeReservation.h"
#include "job/Job.h"
#include "job/Node.h"
#include "job/ReservationParms.h"
#include "job/Step.h"
#include "job/Task.h"
#include "log/GnError.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/DeliverOneStep.h"
#include "support/PeerChild.h"
#include "support/ScriptedPeer.h"
#include "trans/PrivateCommands.h"

namespace {

constexpr int kWaitMs = 30000;

// What the command was answered.
struct Answered {
    int rc = 99;  // the connection's frame code; 0 when an answer was read
    int code = 99;
    std::string id;
};

class MakeReservationRelayTest : public ::testing::Test {
protected:
    void SetUp() override {
        schedd.configure("");
        ASSERT_TRUE(schedd.useHere()) << schedd.error();
        cm = std::make_unique<ScriptedPeer>();
        cm->answerAsCentralManager();
        cm->answer(123, ScriptedPeer::Answer::integer(0));
        ASSERT_TRUE(cm->start(schedd.cmPort())) << cm->error();
        ASSERT_TRUE(schedd.start()) << schedd.error();
        running = true;
        ASSERT_TRUE(cm->waitFor(22, 1, kWaitMs)) << schedd.logText();
    }
    void TearDown() override {
        if (running) {
            const int st = schedd.stop(SIGTERM);
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << schedd.output();
        }
        EXPECT_EQ(schedd.output().find("Sanitizer"), std::string::npos) << schedd.output();
    }

    // A job of one step submitted to the daemon; the step's id.
    std::string submit() { return deliverOneStep(nullptr, ScheddChild::machineName()); }

    // The make request by job step as gn_make_reservation sends it, to this machine's daemon
    // through its Unix socket or, with a host, over TCP.
    static Answered request(const std::string& step, const char* host = nullptr) {
        Answered a;
        auto* p = new GnMakeReservationParms;
        p->get_ref(nullptr);
        p->start_time = static_cast<int>(time(nullptr)) + 7200;
        p->duration = 1800;
        p->data_type = 9;
        p->job_step = step.c_str();
        ApiConnection conn;
        a.rc = conn.open(GN_SCHEDD, host, PRIVATE_MAKE_RESERVATION, nullptr);
        if (a.rc == 0) a.rc = conn.send(*p, nullptr);
        if (a.rc == 0) a.rc = conn.awaitReply(nullptr);
        if (a.rc == 0) {
            Vector<string> messages(0, 5);
            string id;
            if (readMakeReservationReply(*conn.stream(), a.code, messages, id)) {
                a.id = id.str();
            } else {
                a.rc = -1;
            }
        }
        p->rel_ref(nullptr);
        ApiError::clearPending();
        return a;
    }

    // The job step, owner and job-queue host of the relayed request of that arrival.
    struct Relayed {
        std::string step, owner, schedd_host;
    };
    static Relayed relayed(const ScriptedPeer::Request& r) {
        auto* p = new GnMakeReservationParms;
        p->get_ref(nullptr);
        Element* e = p;
        std::unique_ptr<GnStream> body = r.bodyStream();
        Relayed out{"(unreadable)", "", ""};
        if (Element::route_decode(*body, e) && e == p) out = {p->job_step.str(), p->owner.str(), p->schedd_host.str()};
        p->rel_ref(nullptr);
        return out;
    }
    static std::string relayedStep(const ScriptedPeer::Request& r) { return relayed(r).step; }

    // Where each request of the central manager arrived, in order.
    std::vector<int> commands() {
        std::vector<int> out;
        for (const ScriptedPeer::Request& r : cm->received()) out.push_back(r.command);
        return out;
    }

    bool logs(const std::string& text) { return DaemonChild::waitForText(schedd.logFile(), text, 0, kWaitMs); }

    ScheddChild schedd;
    std::unique_ptr<ScriptedPeer> cm;
    bool running = false;
};

}  // namespace

// Before the enable: a request by a step of no job here is relayed at once; one by the step of
// a job submitted meanwhile waits, and the enable sends the job's JobNew and then the request,
// whose answer reaches the command.
TEST_F(MakeReservationRelayTest, StepOfAJobNotTakenYetWaitsForTheEnable) {
    const std::string elsewhere = "other.5.0";
    Answered a = request(elsewhere);
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 0);
    ASSERT_EQ(cm->count(123), 1u) << schedd.logText();
    EXPECT_EQ(relayedStep(cm->received(123)[0]), elsewhere);

    const std::string step = submit();
    // A future, not a thread: a failed assertion below still waits for the request's end.
    std::future<Answered> waiting = std::async(std::launch::async, [&] { return request(step); });
    ASSERT_TRUE(logs("The relay naming step " + step + " waits until the central manager enables the queue.\n"))
        << schedd.logText();
    EXPECT_EQ(cm->count(7), 0u);
    EXPECT_EQ(cm->count(123), 1u);

    const ScriptedPeer::Reply enabled =
        ScriptedPeer::order("127.0.0.1", schedd.port(), 118, nullptr, true, kWaitMs);
    EXPECT_TRUE(enabled.answered) << enabled.error;
    a = waiting.get();
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.id, ScheddChild::machineName() + ".2.r");
    ASSERT_EQ(cm->count(123), 2u) << schedd.logText();
    EXPECT_EQ(relayedStep(cm->received(123)[1]), step);
    // The JobNew came first: the central manager had the job when the request reached it.
    const std::vector<int> order = commands();
    const auto job_new = std::find(order.begin(), order.end(), 7);
    const auto relayed = std::find(job_new, order.end(), 123);
    EXPECT_NE(job_new, order.end());
    EXPECT_NE(relayed, order.end());
}

// The daemon stops while it holds a request: the command is answered -5 (the request may or may
// not reach the central manager after a restart: the command cannot tell), and nothing is sent.
TEST_F(MakeReservationRelayTest, HeldRequestIsAnsweredWhenTheDaemonStops) {
    const std::string step = submit();
    std::future<Answered> waiting = std::async(std::launch::async, [&] { return request(step); });
    ASSERT_TRUE(logs("The relay naming step " + step + " waits until the central manager enables the queue.\n"))
        << schedd.logText();
    const int st = schedd.stop(SIGTERM);
    running = false;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st << schedd.output();
    const Answered a = waiting.get();
    EXPECT_EQ(a.rc, 0) << schedd.logText();
    EXPECT_EQ(a.code, -5);
    EXPECT_EQ(cm->count(123), 0u);
}

// The same request over TCP: relayed as from the Unix socket, its owner the connection's
// authenticated user and its job-queue host this daemon's machine; the command gets the id.
TEST_F(MakeReservationRelayTest, ARequestOverTcpIsRelayedAsTheConnectionsUser) {
    const Answered a = request("other.6.0", "127.0.0.1");
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.id, ScheddChild::machineName() + ".1.r");
    ASSERT_EQ(cm->count(123), 1u) << schedd.logText();
    const Relayed got = relayed(cm->received(123)[0]);
    EXPECT_EQ(got.step, "other.6.0");
    const passwd* pw = getpwuid(geteuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(got.owner, pw->pw_name);
    EXPECT_EQ(got.schedd_host, ScheddChild::machineName());
}
