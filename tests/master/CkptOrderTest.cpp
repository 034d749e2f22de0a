// The master's checkpoint order in the test process: orders on memory streams with the
// identity the test sets, served through the master's command table or the transaction
// itself, the reports recorded where they would be queued to the execution daemon, and the
// build's stand-in checkpoint program run as the order's owner.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "job/CkptParms.h"
#include "job/CkptUpdateData.h"
#include "master/Master.h"
#include "master/MasterCkptOrderInboundTransaction.h"
#include "master/MasterFixture.h"
#include "master/MasterUserProcess.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/PlainUser.h"
#include "support/RoundTrip.h"
#include "support/Waiting.h"
#include "thread/Credential.h"
#include "thread/Thread.h"
#include "trans/Machine.h"
#include "trans/NetProcess.h"

namespace {

struct Report {
    int event;
    std::string step;
    int result;
    std::string text;
};

// The reports of the orders served, in the order they were queued.
std::mutex g_lock;
std::vector<Report> g_reports;

class RecordingOrder : public MasterCkptOrderInboundTransaction {
public:
    RecordingOrder(GnStream& s, Machine* m) : MasterCkptOrderInboundTransaction(s, m) {}

protected:
    void queueReport(CkptUpdateData* r) override {
        logReport(r);
        std::lock_guard<std::mutex> g(g_lock);
        g_reports.push_back({r->event, r->step_id.str(), r->result, r->error_text.str()});
    }
};

// A thread start that always fails.
class FailingOrigin : public Thread {
public:
    int start_thread(ThreadAttrs&, void (*)(void*, void*), void*, void*, int, const char*) override { return -11; }
    int start_thread(ThreadAttrs&, void (*)(void*), void*, int, const char*) override { return -11; }
};

class CkptOrderTest : public MasterFixture {
protected:
    void SetUp() override {
        MasterFixture::SetUp();
        saved_host_ = NetProcess::OfficialHostname;
        if (NetProcess::OfficialHostname.empty()) NetProcess::OfficialHostname = "ckpt-test-host";
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_reports.clear();
        }
        ckpt = dir.file("ckpt");
        std::filesystem::create_directories(ckpt);
        chmod(ckpt.c_str(), 0777);
        chmod(dir.path().c_str(), 0755);
        // The orders' owner, before the configuration names the starter: the master runs the
        // checkpoint program beside it as the owner, so both lie where he can reach them.
        if (geteuid() != 0)
            owner_missing = "runs the program as nobody: needs root";
        else
            PlainUser::named("nobody", owner, owner_missing);
        DaemonChild::program("peers/gn_brennoc-checkpoint");
        ASSERT_TRUE(useConfig("STARTER = " + DaemonChild::program("peers/Gantr_startd") + "\nSTARTER_LOG = " +
                              dir.file("StarterLog") + "\n"));
    }
    void TearDown() override {
        NetProcess::OfficialHostname = saved_host_;
        MasterFixture::TearDown();
    }

    // An order for the step of nobody's with a Halvex job id.
    static HalvexCkptParms* order(int kind, const std::string& job, const std::string& directory) {
        auto* p = new HalvexCkptParms;
        p->step_id = "h.1.0";
        p->requesting_host = NetProcess::OfficialHostname;
        p->ckpt_type = kind;
        p->halvex_job_id = job.c_str();
        p->ckpt_dir = directory.c_str();
        p->setCredential(new Credential(string("nobody")));
        return p;
    }
    static std::vector<char> bytes(HalvexCkptParms& p) { return encodeValue(p); }

    // Serves the order from `user` on `peer` (this machine by default); the transaction's
    // thread may go on after the call.
    void serve(std::vector<char> body, const char* user = "root", const char* peer = nullptr) {
        std::unique_ptr<GnStream> in = decodingStream(std::move(body));
        in->setIdentity(string(user), false, string(user));
        Machine* m = Machine::get_machine(peer ? peer : NetProcess::OfficialHostname.c_str());
        auto* t = new RecordingOrder(*in, m);
        t->get_ref(nullptr);
        if (t->commandFilter() == 0) t->do_command();
        t->rel_ref(nullptr);
        m->rel_ref(nullptr);
    }
    // The reports once `n` have come (or the wait ran out).
    static std::vector<Report> reports(size_t n) {
        waitUntil(
            [&] {
                std::lock_guard<std::mutex> g(g_lock);
                return g_reports.size() >= n;
            },
            30000);
        std::lock_guard<std::mutex> g(g_lock);
        return g_reports;
    }
    static bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

    std::string ckpt;
    PlainUser owner;
    // Why the owner cannot run the program, empty when he can.
    std::string owner_missing;

private:
    string saved_host_;
};

}  // namespace

// The program and its arguments: kind 2 adds -k, a job id with a blank or a shell character is
// one argument, the tag chooses the file that does not hold the tagged checkpoint; the program
// runs as the owner, and its exit code and standard-error text are the outcome.
TEST_F(CkptOrderTest, TheProgramRunsAsTheOwnerWithTheOrdersArgumentsAndTheTagChoosesTheFile) {
    if (!owner_missing.empty()) GTEST_SKIP() << owner_missing;
    Master m(1);
    struct Case {
        int kind;
        std::string job;
        std::string tag;       // the tag's content before the order ("" for none)
        std::string result;    // ckpt.result ("" for none)
        std::string file;      // the file the program is given
        bool k;
        int code;
        std::string text;
    } cases[] = {
        {0, "h.1.0", "", "", "ckpt_0", false, 0, ""},
        {1, "job with blank; rm -rf /", "ckpt_0", "", "ckpt_1", false, 0, ""},
        {2, "h.1.0", "ckpt_1", "", "ckpt_0", true, 0, ""},
        {1, "h.1.0", "", "3\nthe disk is full\n", "ckpt_0", false, 3, "the disk is full\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.job + " kind " + std::to_string(c.kind));
        std::filesystem::remove_all(ckpt);
        std::filesystem::create_directories(ckpt);
        chmod(ckpt.c_str(), 0777);
        if (!c.tag.empty()) std::ofstream(ckpt + "/ckpt.tag") << ckpt << "/" << c.tag << "\n";
        if (!c.result.empty()) std::ofstream(ckpt + "/ckpt.result") << c.result;
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_reports.clear();
        }
        std::unique_ptr<HalvexCkptParms> p(order(c.kind, c.job, ckpt));
        serve(bytes(*p));
        const std::vector<Report> r = reports(2);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].event, CkptUpdateData::CKPT_START);
        EXPECT_EQ(r[1].event, CkptUpdateData::CKPT_END);
        EXPECT_EQ(r[1].step, "h.1.0");
        EXPECT_EQ(r[1].result, c.code);
        EXPECT_EQ(r[1].text, c.text);
        const std::string expected = "uid=" + std::to_string(owner.uid) + "\narg=" + c.job + "\narg=" + ckpt + "/" +
                                     c.file + "\n" + (c.k ? "arg=-k\n" : "");
        EXPECT_EQ(DaemonChild::slurp(ckpt + "/" + c.file), expected);
        EXPECT_EQ(DaemonChild::slurp(ckpt + "/ckpt.log"), expected + "end\n");
    }
}

// An abort while the program runs sends it SIGINT: killed by it, 2512-841; when the program
// ends with code 1 after an abort for a limit, the soft-limit message. An abort without a
// running program does nothing.
TEST_F(CkptOrderTest, AnAbortInterruptsTheRunningProgram) {
    if (!owner_missing.empty()) GTEST_SKIP() << owner_missing;
    Master m(1);
    {
        std::unique_ptr<HalvexCkptParms> a(order(CkptParms::ABORT, "h.1.0", ckpt));
        serve(bytes(*a));
        EXPECT_TRUE(reports(0).empty());
    }
    // The stand-in program sleeps as its result file says; SIGINT ends it.
    struct Case {
        char limit_flag;
        std::string result;
        int code;
        std::string text;
    } cases[] = {
        {0, "0\nsleep=30\n", -1, "2512-841 Checkpoint operation failed because the process initiating the checkpoint "
                                 "terminated abnormally (exit code = 0 signal = 2).\n"},
        {1, "0\nsleep=30\n", -1, "2512-841 Checkpoint operation failed because the process initiating the checkpoint "
                                 "terminated abnormally (exit code = 0 signal = 2).\n"},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_reports.clear();
        }
        std::ofstream(ckpt + "/ckpt.result") << c.result;
        std::unique_ptr<HalvexCkptParms> p(order(1, "h.1.0", ckpt));
        serve(bytes(*p));
        ASSERT_EQ(reports(1).size(), 1u);
        // The program is in the master's list while it runs.
        ASSERT_TRUE(waitUntil(
            [&] {
                READ_LOCK(m.user_process_list_lock, "user_process_list_lock");
                UiLink<MasterUserProcess>* cursor = nullptr;
                bool running = false;
                while (MasterUserProcess* u = m.user_processes.next(cursor))
                    running = running || (u->second_text == "h.1.0" && u->childPid() > 0);
                RELEASE_LOCK(m.user_process_list_lock, "user_process_list_lock");
                return running;
            },
            10000));
        std::unique_ptr<HalvexCkptParms> a(order(CkptParms::ABORT, "h.1.0", ckpt));
        a->limit_flag = c.limit_flag;
        serve(bytes(*a));
        const std::vector<Report> r = reports(2);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].result, c.code);
        EXPECT_TRUE(has(r[1].text, c.text)) << r[1].text;
    }
}

// The soft-limit message replaces the program's text when it ends with 1 after an abort for a
// limit: the program here is a script beside a starter of the test's own that ends with 1 on
// SIGINT.
TEST_F(CkptOrderTest, AnAbortForALimitGivesTheSoftLimitMessageOnExitOne) {
    if (!owner_missing.empty()) GTEST_SKIP() << owner_missing;
    const std::string bin = dir.file("bin");
    std::filesystem::create_directories(bin);
    chmod(bin.c_str(), 0755);
    const std::string program = bin + "/gn_brennoc-checkpoint";
    std::ofstream(program) << "#!/bin/sh\ntrap 'kill $!; echo interrupted >&2; exit 1' INT\nsleep 30 </dev/null >/dev/null 2>&1 &\n"
                               ": > \"$2.ready\"\nwait\n";
    chmod(program.c_str(), 0755);
    ASSERT_TRUE(useConfig("STARTER = " + bin + "/Gantr_startd\nSTARTER_LOG = " + dir.file("StarterLog") + "\n"));
    Master m(1);
    for (char limit_flag : {char(1), char(0)}) {
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_reports.clear();
        }
        std::unique_ptr<HalvexCkptParms> p(order(1, "h.1.0", ckpt));
        p->limit.soft(600);
        p->limit.hard(900);
        serve(bytes(*p));
        ASSERT_EQ(reports(1).size(), 1u);
        // The script has set its trap.
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(ckpt + "/ckpt_0.ready"); }, 10000));
        std::filesystem::remove(ckpt + "/ckpt_0.ready");
        std::unique_ptr<HalvexCkptParms> a(order(CkptParms::ABORT, "h.1.0", ckpt));
        a->limit_flag = limit_flag;
        a->limit.soft(600);
        a->limit.hard(900);
        serve(bytes(*a));
        const std::vector<Report> r = reports(2);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[1].result, 1);
        if (limit_flag)
            EXPECT_TRUE(has(r[1].text, ": Soft ckpt_time_limit limit exceeded. Soft limit 600, Hard limit 900\n"))
                << r[1].text;
        else
            EXPECT_EQ(r[1].text, "interrupted\n");
    }
}

// Bad orders: a cut-off record and an order without a step are only logged; one without a
// Halvex job id is answered with the failure report (2512-753). An order from another host or
// from a user other than root is refused with a line before its body is read, and one that
// names another machine as its requester is refused too.
TEST_F(CkptOrderTest, BadOrdersAndForeignSendersAreRefused) {
    Master m(1);
    std::unique_ptr<HalvexCkptParms> good(order(1, "h.1.0", ckpt));
    std::vector<char> cut = bytes(*good);
    cut.resize(cut.size() / 2);
    std::unique_ptr<HalvexCkptParms> no_step(order(1, "h.1.0", ckpt));
    no_step->step_id = "";
    std::unique_ptr<HalvexCkptParms> no_job(order(1, "", ckpt));
    std::unique_ptr<HalvexCkptParms> other(order(1, "h.1.0", ckpt));
    other->requesting_host = "ckpt-other-host";
    Machine* named = Machine::get_machine("ckpt-other-host");
    named->rel_ref(nullptr);
    struct Case {
        std::vector<char> body;
        const char* user;
        const char* peer;
        std::string line;
        int reports;
    } cases[] = {
        {cut, "root", nullptr, "2512-753 Checkpoint of job step <unknown> failed due to an internal error (\"Unable "
                               "to receive CkptParms object.\", File: master/MasterCommands, Line: 929)", 0},
        {bytes(*no_step), "root", nullptr, "(\"Unable to receive job step id.\", File: master/MasterCommands, Line: 838)",
         0},
        {bytes(*no_job), "root", nullptr,
         "CKPT: Queueing CkptUpdateOutboundTransaction(start failed) to Startd on ", 1},
        {bytes(*good), "root", "ckpt-other-host",
         "CKPT: CkptOrder from ckpt-other-host (root) refused: only this machine's execution daemon, as root, sends it.",
         0},
        {bytes(*good), "daemon", nullptr, "refused: only this machine's execution daemon, as root, sends it.", 0},
        {bytes(*other), "root", nullptr, "names ckpt-other-host, not its sender ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        {
            std::lock_guard<std::mutex> g(g_lock);
            g_reports.clear();
        }
        ScopedCapture capture(D_ALWAYS);
        serve(c.body, c.user, c.peer);
        EXPECT_TRUE(has(capture->all(), c.line)) << capture->all();
        const std::vector<Report> r = reports(c.reports);
        ASSERT_EQ(r.size(), static_cast<size_t>(c.reports));
        if (c.reports == 1) {
            EXPECT_EQ(r[0].event, CkptUpdateData::CKPT_START_FAILED);
            EXPECT_TRUE(has(r[0].text, "2512-753 Checkpoint of job step h.1.0 failed due to an internal error "
                                       "(\"Unable to receive Halvex jobid.\", File: master/MasterCommands, Line: 862)"))
                << r[0].text;
        }
    }
}

// Row 94 of the master's command table takes the order from daemons only: a user's is refused
// before its body is read, and nothing is reported.
TEST_F(CkptOrderTest, TheCommandTableTakesTheOrderFromDaemonsOnly) {
    Master m(1);
    m.initCommandTable();
    std::unique_ptr<HalvexCkptParms> p(order(1, "h.1.0", ckpt));
    std::unique_ptr<GnStream> in = decodingStream(bytes(*p));
    in->setIdentity(string("nobody"), false, string("nobody"));
    in->setCommandWord(94);
    in->setPeerRouteFlag(94);
    Machine* peer = Machine::get_machine(NetProcess::OfficialHostname.c_str());
    ScopedCapture capture(D_ALWAYS | D_CKPT);
    m.dispatch(*in, peer, nullptr);
    peer->rel_ref(nullptr);
    EXPECT_TRUE(has(capture->all(), "Command 94 (CkptOrder) from ")) << capture->all();
    EXPECT_TRUE(has(capture->all(), " refused: ")) << capture->all();
    EXPECT_FALSE(has(capture->all(), "CKPT: Received CkptOrder.")) << capture->all();
}

// When no thread can run the program, the start report is followed at once by an outcome
// report with the failure: the execution daemon does not wait for ever.
TEST_F(CkptOrderTest, AnOrderWhoseThreadCannotStartIsAnsweredWithTheFailure) {
    Master m(1);
    FailingOrigin failing;
    Thread* saved = Thread::origin_thread;
    Thread::origin_thread = &failing;
    std::unique_ptr<HalvexCkptParms> p(order(1, "h.1.0", ckpt));
    serve(bytes(*p));
    Thread::origin_thread = saved;
    const std::vector<Report> r = reports(2);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].event, CkptUpdateData::CKPT_START);
    EXPECT_EQ(r[1].event, CkptUpdateData::CKPT_END);
    EXPECT_EQ(r[1].result, -11);
    EXPECT_TRUE(has(r[1].text, "The checkpoint of job step h.1.0 cannot be run: no thread could be started")) << r[1].text;
    EXPECT_FALSE(std::filesystem::exists(ckpt + "/ckpt.log"));
}
