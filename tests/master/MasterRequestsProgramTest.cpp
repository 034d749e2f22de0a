// The configuration requests (13, 79, 224) and the save-log notice (121) to the built
// Gantr_master over a configuration file, run as root with a private munged, over TCP with
// MUNGE credentials. Elsewhere than as root these tests skip.

#include <gtest/gtest.h>
#include <signal.h>

#include <climits>
#include <fstream>
#include <memory>
#include <string>

#include "master/MasterRun.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "support/MailRecorder.h"
#include "support/MungeDaemon.h"
#include "support/ScriptedPeer.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

// The first word of the answer to `command` (empty body), or INT_MIN without an answer.
int answerOf(int port, int command) {
    ScriptedPeer::Reply r = ScriptedPeer::order("127.0.0.1", port, static_cast<uint32_t>(command));
    return r.answered ? static_cast<int>(r.words[0]) : INT_MIN;
}

}  // namespace

TEST(MasterRequestsProgramTest, ConfigurationRequestsOverAFileAndTheSavelogMail) {
    std::unique_ptr<MungeDaemon> munge(MungeDaemon::startedOrNull());
    if (!MasterRun::isRoot() || !munge) GTEST_SKIP() << "Gantr_master runs as root with a munged: run as root";
    TransSettings::current().munge_socket = munge->socket();
    MasterRun run;
    MailRecorder mail(run.dir().path());
    // Root is a daemon here, no administrator; the test connects from this machine, which the
    // host table names.
    const std::string host = MasterRun::hostName();
    std::ofstream(run.dir().file("hosts")) << "127.0.0.1 " << host << "\n";
    const std::string settings = "GANTR_ADMIN = gantradm\nHOST_TABLE = " + run.dir().file("hosts") + "\n";
    run.writeConfig(settings);
    const pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge->socket(), "GANTREL_MAIL_PROGRAM=" + mail.program()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    const int port = run.streamPort();

    // A daemon of a machine outside the machine list gets nothing.
    for (int command : {13, 79, 224}) EXPECT_EQ(answerOf(port, command), INT_MIN) << command;
    ASSERT_TRUE(waitUntil(
        [&] {
            return MasterRun::count(run.log(), ", user root, refused: neither an administrator nor a daemon of a "
                                               "machine of the cluster.\n") == 3;
        },
        30000))
        << run.log();

    // Its machine joins the list: over a file the statistics answer -1 and so does the raw
    // configuration.
    run.writeConfig(settings, std::string(MasterRun::kNoDaemons) + host + ": type = machine\n");
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ASSERT_TRUE(run.waitLog("Leaving Master::init_params\n")) << run.log();
    EXPECT_EQ(answerOf(port, 13), -1) << run.log();
    EXPECT_EQ(answerOf(port, 79), -1) << run.log();
    EXPECT_NE(run.log().find("virtual void GnConfigStatsInboundTx::do_command(): Gantrel is not configured to use a "
                             "database.\n"),
              std::string::npos);
    EXPECT_NE(run.log().find("virtual void InboundRawConfiguratorTransAction::do_command(): Gantrel is not configured "
                             "to use a database.\n"),
              std::string::npos);

    // The hierarchical notices are logged; one that does not decode too.
    ScriptedPeer::order("127.0.0.1", port, 103, [](GnStream& s) {
        Element* e = Element::allocate_string(string("step 12 moved"));
        const int ok = e->route(s);
        e->deallocate();
        return ok != 0;
    }, false);
    ScriptedPeer::order("127.0.0.1", port, 102, [](GnStream& s) {
        int not_an_element = 999;
        return s.route(not_an_element) != 0;
    }, false);
    EXPECT_TRUE(run.waitLog("Hierarchical message from " + host + ": step 12 moved\n")) << run.log();
    EXPECT_TRUE(run.waitLog("Hierarchical failure from " + host + " cannot be read.\n")) << run.log();

    // The save-log notice mails once per configuration.
    for (int i = 0; i < 2; ++i) ScriptedPeer::order("127.0.0.1", port, 121, nullptr, false);
    ASSERT_TRUE(waitUntil(
        [&] { return MasterRun::count(run.log(), "Transaction DisableSavelog (121) ended, status 1.\n") == 2; }, 30000))
        << run.log();
    ASSERT_TRUE(mail.waitMails(1)) << run.log();
    EXPECT_NE(mail.mails()[0].body.find("2512-434 There is an error attempting to write to the SAVELOG directory. "
                                        "Saving log files is disabled.\n"),
              std::string::npos)
        << mail.mails()[0].body;
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ASSERT_TRUE(waitUntil([&] { return MasterRun::count(run.log(), "Leaving Master::init_params\n") == 2; }, 30000));
    ScriptedPeer::order("127.0.0.1", port, 121, nullptr, false);
    EXPECT_TRUE(mail.waitMails(2)) << run.log();
    EXPECT_EQ(mail.mails().size(), 2u);
    TransSettings::current().munge_socket.clear();
}
