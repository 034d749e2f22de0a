// The control request and the master's relays in the test process: the request on a memory
// stream whose identity the test sets, the relays of a master object that knows no central
// manager (what it would send is logged as not sent).

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "master/ControlCommand.h"
#include "master/Master.h"
#include "master/MasterFixture.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/CapturePrinter.h"
#include "support/RoundTrip.h"
#include "support/XdrWords.h"
#include "trans/CtlParms.h"
#include "trans/Machine.h"
#include "trans/TransSettings.h"

namespace {

class ControlCommandTest : public MasterFixture {};

constexpr int kNoReply = -1000;

struct Served {
    int status = -1;
    int reply = kNoReply;
};

// Runs one control request from user on the stream.
Served serve(std::unique_ptr<GnStream> in, const std::string& user) {
    in->setIdentity(string(user.c_str()), false, string(user.c_str()));
    Machine* peer = Machine::get_machine("control-test-peer");
    auto* t = new ControlCommand(*in, peer);
    t->get_ref(nullptr);
    t->do_command();
    Served s;
    s.status = t->status;
    t->rel_ref(nullptr);
    peer->rel_ref(nullptr);
    if (!in->output().empty()) {
        auto reply = decodingStream(in->output());
        int v = 0;
        if (reply->route(v)) s.reply = v;
    }
    return s;
}

// Runs one control request from user through the master's command table, as the listener
// hands it over: the identity's administrator flag as the connection's first record sets it.
Served dispatched(Master& m, std::unique_ptr<GnStream> in, const std::string& user) {
    m.initCommandTable();
    const string name(user.c_str());
    in->setIdentity(name, TransSettings::current().isAdministrator(name), name);
    in->setCommandWord(71);
    in->setPeerRouteFlag(71);
    Machine* peer = Machine::get_machine("control-test-peer");
    Served s;
    s.status = m.dispatch(*in, peer, nullptr);
    peer->rel_ref(nullptr);
    if (!in->output().empty()) {
        auto reply = decodingStream(in->output());
        int v = 0;
        if (reply->route(v)) s.reply = v;
    }
    return s;
}

std::vector<char> record(int code, const char* user = "root") {
    CtlParms p;
    p.get_ref(nullptr);
    p.control_code = code;
    p.user_name = user;
    return encodeRecord(p);
}

// nobody's primary group, empty without that user.
std::string nobodysGroup() {
    passwd* pw = getpwnam("nobody");
    group* gr = pw ? getgrgid(pw->pw_gid) : nullptr;
    return gr ? gr->gr_name : "";
}

const char kNotSent[] = "No central manager is known: transaction ";

}  // namespace

// The authenticated user decides, before anything of the body is read: GANTR_ADMIN without a
// security service, SEC_ADMIN_GROUP with "VKSEC" in any case; the record's user name never
// does. A refused requester is answered -1 and its body is not decoded, however malformed.
TEST_F(ControlCommandTest, TheAuthenticatedUserIsCheckedBeforeTheBody) {
    const std::string group = nobodysGroup();
    if (group.empty()) GTEST_SKIP() << "no user \"nobody\" with a group";
    const std::string vksec = "SEC_ENABLEMENT = VkSec\nSEC_ADMIN_GROUP = " + group + "\n";
    auto control = [](const char* record_user) { return [=] { return decodingStream(record(0, record_user)); }; };
    // A context that never ends.
    auto garbage = [] { return decodingStream(Words().i(GN_CONTEXT).i(GN_QUERY_PARMS).i(7).w); };
    struct Case {
        std::string config;
        const char* user;
        std::function<std::unique_ptr<GnStream>()> body;
        int reply;
        const char* line;
    } cases[] = {
        {"", "root", control("nobody"), 0,
         "Got unknown command from \"root\" with uid = 0 on machine \"control-test-peer\"\n"},
        {"", "nobody", control("root"), -1,
         "Command 71 (Control) from control-test-peer refused: the sender is not an administrator; the sender is "
         "nobody.\n"},
        {"", "nobody", garbage, -1, "Command 71 (Control) from control-test-peer refused: "},
        {vksec, "root", control("root"), -1, "Command 71 (Control) from control-test-peer refused: "},
        {vksec, "nobody", control("root"), 0, "Got unknown command from \"nobody\" with uid = 65534 on machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + (c.config.empty() ? "" : " with VKSEC"));
        ASSERT_TRUE(useConfig(c.config));
        Master m(1);
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        Served s = dispatched(m, c.body(), c.user);
        EXPECT_EQ(s.reply, c.reply);
        const std::string all = log->all();
        EXPECT_NE(all.find(c.line), std::string::npos) << all;
        // A refused body is never decoded.
        EXPECT_EQ(all.find("Received Control command \n") != std::string::npos, c.reply == 0) << all;
        EXPECT_EQ(all.find("Master: Cannot receive command parameters"), std::string::npos) << all;
        if (c.reply != 0) {
            EXPECT_EQ(all.find("Got "), std::string::npos) << all;
        }
    }
}

// The codes without an action answer 0 and log the "unknown" line, nothing else; FLUSH shows
// what a relay would log here.
TEST_F(ControlCommandTest, CodesWithoutAnActionOnlyLogTheUnknownLine) {
    ASSERT_TRUE(useConfig(""));
    Master m(1);
    for (int code : {0, 9, 16, 17, 18, 20, -1, 21, 100}) {
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        Served s = serve(decodingStream(record(code)), "root");
        EXPECT_EQ(s.reply, 0) << code;
        const std::string all = log->all();
        EXPECT_NE(all.find("Got unknown command from \"root\""), std::string::npos) << code;
        EXPECT_EQ(all.find(kNotSent), std::string::npos) << code << all;
        EXPECT_EQ(all.find("shutting down"), std::string::npos) << code << all;
    }
    ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
    EXPECT_EQ(serve(decodingStream(record(CtlParms::CTL_FLUSH)), "root").reply, 0);
    EXPECT_NE(log->all().find("Got FLUSH command from \"root\""), std::string::npos);
    EXPECT_NE(log->all().find(std::string(kNotSent) + "Flush is not sent."), std::string::npos) << log->all();
}

// What does not decode as control parameters is logged and gets no reply.
TEST_F(ControlCommandTest, UndecodableParametersGetNoReply) {
    ASSERT_TRUE(useConfig(""));
    Master m(1);
    std::vector<char> whole = record(CtlParms::CTL_STOP);
    struct Case {
        const char* name;
        std::function<std::unique_ptr<GnStream>()> stream;
    } cases[] = {
        {"an integer element", [] { return decodingStream(Words().el(1).w); }},
        {"another record",
         [] { return decodingStream(Words().i(GN_CONTEXT).i(GN_QUERY_PARMS).i(GN_END_OF_CONTEXT).w); }},
        {"a record cut short", [&] { return decodingStream(std::vector<char>(whole.begin(), whole.begin() + 24)); }},
    };
    for (const Case& c : cases) {
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        Served s = serve(c.stream(), "root");
        EXPECT_EQ(s.status, 0) << c.name;
        EXPECT_EQ(s.reply, kNoReply) << c.name;
        const std::string all = log->all();
        EXPECT_NE(all.find("Master: Cannot receive command parameters, command not executed.\n"), std::string::npos)
            << c.name;
        EXPECT_EQ(all.find("Received Control command"), std::string::npos) << c.name;
    }
}

// The class relays need a first class name and the central-manager target; the drain, resume
// and log dump relays send nothing with -n, flush still does. Every relay gives back the
// references it took on the record.
TEST_F(ControlCommandTest, RelaysKeepTheirRules) {
    ASSERT_TRUE(useConfig(""));
    Master m(1);
    auto* empty = new CtlParms;
    empty->get_ref(nullptr);
    auto* blank = new CtlParms;
    blank->get_ref(nullptr);
    blank->classList.insert(string(""));
    blank->classList.insert(string("small"));
    auto* small = new CtlParms;
    small->get_ref(nullptr);
    small->classList.insert(string("small"));
    struct Case {
        const char* name;
        std::function<void()> relay;
        const char* line;  // null: nothing logged
        int n_count = 0;
    } cases[] = {
        {"drain class, empty list", [&] { m.sendDrainClassCommand(4, empty); },
         "Class list for DrainClassCommand is empty, not sending DrainClassCommand to CM\n"},
        {"resume class, first name empty", [&] { m.sendResumeClassCommand(4, blank); },
         "Class list for ResumeClassCommand is empty, not sending ResumeClassCommand to StartD\n"},
        {"drain class to the job-queue daemon", [&] { m.sendDrainClassCommand(1, small); },
         "Unknown destination for the DRAINCLASS command \n"},
        {"resume class", [&] { m.sendResumeClassCommand(4, small); }, "transaction ResumeClass is not sent."},
        {"drain", [&] { m.sendDrainCommand(5); }, "transaction Drain is not sent."},
        {"drain with -n", [&] { m.sendDrainCommand(5); }, nullptr, 1},
        {"resume with -n", [&] { m.sendResumeCommand(4); }, nullptr, 1},
        {"flush with -n", [&] { m.sendFlushCommand(); }, "transaction Flush is not sent.", 1},
    };
    for (const Case& c : cases) {
        m.n_count = c.n_count;
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        c.relay();
        const std::string all = log->all();
        if (c.line) {
            EXPECT_NE(all.find(c.line), std::string::npos) << c.name << ": " << all;
        } else {
            EXPECT_EQ(all, "") << c.name;
        }
    }
    // With -n the log dump neither dumps the master's buffer nor says why not.
    {
        m.n_count = 1;
        ScopedCapture log(D_ALWAYS | D_FULLDEBUG);
        m.sendDumplogsCommand();
        EXPECT_EQ(log->all(), "");
    }
    for (CtlParms* p : {empty, blank, small}) {
        EXPECT_EQ(p->display_ref(), 1);
        p->rel_ref(nullptr);
    }
}
