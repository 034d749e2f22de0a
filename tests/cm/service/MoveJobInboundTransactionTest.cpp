// The move-job request in process: MoveJobInboundTransaction served through its command-table
// driver as a listener serves it, against steps queued as the intake queues them. The answer
// is read from the requesting end; what comes after it arrives as return data on a port the
// test listens on, as gn_move_job listens. The move order goes to the job-queue machine's queue:
// to a scripted job-queue peer, or to a port where nothing listens (the give-up).

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cm/service/MoveJobInboundTransaction.h"
#include "job/Job.h"
#include "job/StepVars.h"
#include "model/Element.h"
#include "stream/GnSocket.h"
#include "support/CapturePrinter.h"
#include "support/DaemonIdentity.h"
#include "support/QueuedSteps.h"
#include "support/RequestPair.h"
#include "support/ScriptedPeer.h"
#include "support/SuiteMunge.h"
#include "support/Waiting.h"
#include "trans/CmdReturnData.h"
#include "trans/CommandDriver.h"
#include "trans/GnMoveJobParms.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The command's end of the return data: a TCP port on every address.
class ReturnListener {
public:
    ReturnListener() {
        string e;
        sock_.reset(GnSocket::listenTcp("0.0.0.0", 0, 8, &e));
    }
    int port() const { return sock_ ? sock_->localPort() : 0; }
    // One record within ms; false when none came or it did not decode.
    bool take(CmdReturnData& out, int ms) {
        if (!sock_ || sock_->waitReadable(ms) != 1) return false;
        GnSocket* c = sock_->accept();
        if (!c) return false;
        GnStream s(c, 5000);
        return out.read(s) != 0;
    }

private:
    std::unique_ptr<GnSocket> sock_;
};

// One request over loopback TCP, served as the listener serves it.
struct TcpPair {
    TcpPair() {
        string e;
        std::unique_ptr<GnSocket> l(GnSocket::listenTcp("127.0.0.1", 0, 1, &e));
        if (!l) return;
        GnSocket* c = GnSocket::connectTcp("127.0.0.1", l->localPort(), 5000, &e);
        GnSocket* a = c ? l->accept() : nullptr;
        if (!a) {
            delete c;
            return;
        }
        client = std::make_unique<GnStream>(c, 10000);
        server = std::make_unique<GnStream>(a, 10000);
    }
    std::unique_ptr<GnStream> client, server;
};

class MoveJobTest : public QueuedSteps {
protected:
    static void SetUpTestSuite() { munge.start(); }
    static void TearDownTestSuite() { munge.stop(); }
    inline static SuiteMunge munge;
    MungeInForce munge_in_force{munge.socket()};

    void SetUp() override {
        QueuedSteps::SetUp();
        configure("GANTR_ADMIN = boss\n"
                  "schedd.example: type = machine\n    schedd_runs_here = TRUE\n");
        ann = job("schedd.example.1", "ann");
        a0 = add(ann, "0");
        a1 = add(ann, "1");
    }
    void TearDown() override {
        QueuedSteps::TearDown();
        if (peer) peer->stop();
    }

    GnMoveJobParms* record(const char* job_id, const char* host = "127.0.0.1") {
        auto* p = new GnMoveJobParms;
        p->get_ref(nullptr);
        p->job_id = job_id;
        p->cluster_name = "west";
        p->remote_cmd.host = host;
        p->remote_cmd.port = returns.port();
        return p;
    }

    // Serves one move request of `user` over a Unix socket pair; the answer's integer, or
    // nullopt-like -999 when nothing was answered.
    int move(const char* job_id, const char* user) {
        GnMoveJobParms* p = record(job_id);
        RequestPair pair;
        EXPECT_TRUE(pair.ok());
        EXPECT_TRUE(pair.send([&](GnStream& s) { return p->route(s) != 0; }));
        p->rel_ref(nullptr);
        pair.serve<MoveJobInboundTransaction>(schedd, 143, 203, user);
        const std::vector<uint32_t> words = pair.answer();
        return words.empty() ? -999 : static_cast<int32_t>(words[0]);
    }

    // The job-queue daemon answers the move order with 1.
    void scheddListens() {
        peer = std::make_unique<ScriptedPeer>();
        ASSERT_TRUE(peer->start()) << peer->error();
        peer->answer(143, ScriptedPeer::Answer::integer(1));
        schedd->scheddQueue()->setDestination("127.0.0.1", peer->port());
    }
    void scheddUp(bool up) {
        if (up)
            schedd->cm_flags |= cmMachine::SCHEDD_UP;
        else
            schedd->cm_flags &= ~static_cast<int32_t>(cmMachine::SCHEDD_UP);
    }
    static bool moving(cmStep* s) { return (s->flags & Step::MOVING) != 0; }

    ReturnListener returns;
    std::unique_ptr<ScriptedPeer> peer;
    cmJob* ann = nullptr;
    cmStep *a0 = nullptr, *a1 = nullptr;
};

}  // namespace

// An administrator's move of an idle job: answer 0; both steps carry the move mark and wait on
// hold; the job-queue daemon gets the record whole (job, cluster, the return address) under
// route fields 3 and 2; no return data comes from the central manager.
TEST_F(MoveJobTest, AnAdministratorsMoveMarksTheStepsAndOrdersTheJobQueueDaemon) {
    scheddListens();
    scheddUp(true);
    ScopedCapture log(D_ALWAYS);
    ASSERT_EQ(move("schedd.example.1", "boss"), 0) << log->all();
    for (cmStep* s : {a0, a1}) {
        EXPECT_TRUE(moving(s)) << s->id().c_str();
        EXPECT_EQ(s->state_code, Step::HOLD) << s->id().c_str();
    }
    EXPECT_TRUE(has(log->all(), "User boss requested to move job schedd.example.1 to cluster west\n")) << log->all();
    ASSERT_TRUE(peer->waitFor(143, 1, 20000));
    const ScriptedPeer::Request req = peer->received(143)[0];
    EXPECT_EQ(req.word >> 24, 0x32u);
    std::unique_ptr<GnStream> body = req.bodyStream();
    Element* e = nullptr;
    ASSERT_TRUE(Element::route_decode(*body, e));
    auto* got = dynamic_cast<GnMoveJobParms*>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->job_id.c_str(), "schedd.example.1");
    EXPECT_STREQ(got->cluster_name.c_str(), "west");
    EXPECT_EQ(got->remote_cmd.port, returns.port());
    got->get_ref(nullptr);
    got->rel_ref(nullptr);
    CmdReturnData d;
    EXPECT_FALSE(returns.take(d, 200));
    // Accepted by the daemon: the steps stay marked.
    EXPECT_TRUE(moving(a0));
}

// The refusals found after the answer: answer 0, then the text with its code as return data;
// no step is changed. Each case has a job of its own.
TEST_F(MoveJobTest, RefusalsAfterTheAnswerComeAsReturnData) {
    struct Case {
        const char* name;
        std::function<void(cmJob*, cmStep*, cmStep*)> arrange;
        int code;
        const char* text;  // after "gnmovejob: ", with %s the job's identifier
    };
    const Case cases[] = {
        {"interactive", [](cmJob* j, cmStep*, cmStep*) { j->job_type = Job::INTERACTIVE; }, -1,
         "2512-385 Cannot move job %s because interactive jobs cannot be moved.\n"},
        {"second step removed", [this](cmJob*, cmStep*, cmStep* s1) { moveTo(s1, Step::REMOVE_PENDING); }, -32,
         "2512-383 Cannot move job %s because step %s.1 is not in an idle state, current state is Remove Pending.\n"},
        {"being moved", [this](cmJob*, cmStep* s0, cmStep*) { change(s0, [&] { s0->flags |= Step::MOVING; }); }, -32,
         "2512-388 Cannot move job %s because the job is already in the process of being moved.\n"},
        {"distributed by the main cluster",
         [](cmJob*, cmStep* s0, cmStep* s1) {
             s0->stepVars()->flags |= StepVars::SCALE_ACROSS | StepVars::SCALE_ACROSS_LOCAL_COPY;
             s1->stepVars()->flags |= StepVars::SCALE_ACROSS;
         },
         -1, "2512-390 Cannot move job %s because it is a scale_across job on the main cluster.\n"},
    };
    int n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "schedd.example." + std::to_string(n++);
        cmJob* j = job(id.c_str(), "ann");
        cmStep* s0 = add(j, "0");
        cmStep* s1 = add(j, "1");
        c.arrange(j, s0, s1);
        const uint32_t f0 = s0->flags, f1 = s1->flags;
        const int st0 = s0->state_code, st1 = s1->state_code;
        ScopedCapture log(D_ALWAYS);
        ASSERT_EQ(move(id.c_str(), "boss"), 0) << log->all();
        CmdReturnData d;
        ASSERT_TRUE(returns.take(d, 5000)) << log->all();
        EXPECT_EQ(d.return_code, c.code);
        EXPECT_EQ(d.command, 143);
        EXPECT_EQ(d.return_type, 2);
        EXPECT_EQ(d.data_type, 1);
        char want[512];
        std::snprintf(want, sizeof want, c.text, id.c_str(), id.c_str());
        EXPECT_EQ(std::string(d.text.c_str()), "gnmovejob: " + std::string(want));
        EXPECT_EQ(s0->flags, f0);
        EXPECT_EQ(s1->flags, f1);
        EXPECT_EQ(s0->state_code, st0);
        EXPECT_EQ(s1->state_code, st1);
    }
}

// The request-level refusals answer at once, with nothing after: -1 for a requester who is not
// an administrator, -2 for a job that has no steps here.
TEST_F(MoveJobTest, RequesterAndJobRefusalsAreTheAnswer) {
    struct Case {
        const char* job;
        const char* user;
        int answer;
        const char* line;
    };
    const Case cases[] = {
        {"schedd.example.1", "ann", -1, "Gantrel administrator must issue MoveJob command\n"},
        {"schedd.example.9", "boss", -2, "Job schedd.example.9 does not exist.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job);
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(move(c.job, c.user), c.answer);
        EXPECT_TRUE(has(log->all(), c.line)) << log->all();
        CmdReturnData d;
        EXPECT_FALSE(returns.take(d, 200));
        EXPECT_FALSE(moving(a0));
        EXPECT_EQ(a0->state_code, Step::IDLE);
    }
}

// Over TCP the return address must be the requesting host: another host's address gets nothing
// (and a line), the requester's own gets the refusal.
TEST_F(MoveJobTest, ReturnDataGoesOnlyToTheRequestingHost) {
    ann->job_type = Job::INTERACTIVE;
    struct Case {
        const char* host;
        bool sent;
    };
    for (const Case& c : {Case{"192.0.2.7", false}, Case{"127.0.0.1", true}}) {
        SCOPED_TRACE(c.host);
        TcpPair pair;
        ASSERT_TRUE(pair.client && pair.server);
        GnMoveJobParms* p = record("schedd.example.1", c.host);
        pair.client->encode();
        ASSERT_TRUE(p->route(*pair.client) && pair.client->endofrecord(TRUE));
        p->rel_ref(nullptr);
        pair.server->decode();
        pair.server->skiprecord();
        pair.server->setCommandWord(143);
        pair.server->setPeerRouteFlag(143);
        pair.server->setRemoteVersion(203);
        pair.server->setIdentity("boss", false, "boss");
        ScopedCapture log(D_ALWAYS);
        CommandDriver<MoveJobInboundTransaction>::run(*pair.server, schedd, nullptr);
        CmdReturnData d;
        EXPECT_EQ(returns.take(d, c.sent ? 5000 : 300), c.sent) << log->all();
        EXPECT_EQ(has(log->all(), "is not the requesting host 127.0.0.1; no return data will be sent"), !c.sent)
            << log->all();
    }
}

// The job-queue daemon marked down and not reachable: one attempt, then 2512-021 with -2 as
// return data, and the steps lose the move mark: the idle one is Idle again and admitted, the
// one on user hold stays held.
TEST_F(MoveJobTest, AnUnreachableDownDaemonGivesTheMoveUpAtOnce) {
    scheddUp(false);
    change(a1, [&] { a1->flags |= Step::USER_HOLD; });
    ScopedCapture log(D_ALWAYS | D_SCALEACROSS);
    ASSERT_EQ(move("schedd.example.1", "boss"), 0) << log->all();
    CmdReturnData d;
    ASSERT_TRUE(returns.take(d, 20000)) << log->all();
    EXPECT_EQ(d.return_code, -2);
    EXPECT_TRUE(has(d.text.str(), "2512-021 Cannot connect to Gantr_schedd on host schedd.example.\n")) << d.text.c_str();
    ASSERT_TRUE(waitUntil([&] { return has(log->all(), "cannot connect to the schedd on schedd.example"); }, 20000));
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(count(log->all(), "will retry"), 0) << log->all();
    EXPECT_FALSE(moving(a0));
    EXPECT_FALSE(moving(a1));
    EXPECT_EQ(a0->state_code, Step::IDLE);
    EXPECT_TRUE(a0->cm_flags & cmStep::QUEUED);
    EXPECT_EQ(a1->state_code, Step::HOLD);
    EXPECT_TRUE(a1->flags & Step::USER_HOLD);
}

// While the daemon is marked up the order is tried four times before it is given up.
TEST_F(MoveJobTest, AnUnreachableUpDaemonIsTriedFourTimes) {
    scheddUp(true);
    ScopedCapture log(D_ALWAYS | D_SCALEACROSS);
    ASSERT_EQ(move("schedd.example.1", "boss"), 0) << log->all();
    CmdReturnData d;
    ASSERT_TRUE(returns.take(d, 30000)) << log->all();
    EXPECT_EQ(d.return_code, -2);
    ASSERT_TRUE(schedd->scheddQueue()->waitIdle(20000));
    EXPECT_EQ(count(log->all(), "will retry. Retry count = "), 3) << log->all();
    EXPECT_TRUE(has(log->all(), "Retry count = 3.\n")) << log->all();
    EXPECT_FALSE(moving(a0));
    EXPECT_EQ(a0->state_code, Step::IDLE);
}
