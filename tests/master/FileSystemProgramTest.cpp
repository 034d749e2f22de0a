// The file-system monitor in the built Gantr_master, run as root with a private munged, on the
// real file system of the test's directory: marks set above the free space that statfs gives
// there, so that the actions run at the first check. The job-queue daemon and the central
// manager are recording stand-ins on their configured ports. Elsewhere than as root the test
// skips.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/vfs.h>
#include <sys/wait.h>

#include <algorithm>
#include <memory>
#include <string>

#include "master/MasterRun.h"
#include "support/DaemonStandIn.h"
#include "support/MailRecorder.h"
#include "support/MungeDaemon.h"
#include "support/Waiting.h"
#include "trans/TransSettings.h"

namespace {

std::vector<std::string> subjects(const MailRecorder& mail) {
    std::vector<std::string> out;
    for (const MailRecorder::Mail& m : mail.mails()) out.push_back(m.args.size() > 1 ? m.args[1] : "");
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

}  // namespace

// The notify range above the free space: its mail at the start. A reconfiguration that adds the
// suspend range makes new thresholds, which act at their first check: the notify mail again,
// the drain (45) to the job-queue daemon and the central manager, and the logs-off orders (111)
// after the suspend mail. One that adds the terminate range shuts the master down with its
// daemons.
TEST(FileSystemProgramTest, MarksAboveTheFreeSpaceRunTheActionsForReal) {
    std::unique_ptr<MungeDaemon> munge(MungeDaemon::startedOrNull());
    if (!munge) GTEST_SKIP() << "Gantr_master runs as root with a munged: start the tests as root";
    MasterRun run;
    MailRecorder mail(run.dir().path());
    DaemonStandIn cm(run.dir().file("negotiator")), schedd(run.dir().file("schedd")), startd(run.dir().file("startd"));
    const int cm_port = MasterRun::freePort(SOCK_STREAM), schedd_port = MasterRun::freePort(SOCK_STREAM);
    cm.control("listen " + std::to_string(cm_port) + "\n");
    schedd.control("listen " + std::to_string(schedd_port) + "\n");
    const std::string local = MasterRun::hostName();
    const int startd_port = MasterRun::freePort(SOCK_STREAM);
    startd.control("listen " + std::to_string(startd_port) + "\n");
    const std::string spool = run.dir().file("spool"), execute = run.dir().file("execute");
    ::mkdir(spool.c_str(), 0755);
    ::mkdir(execute.c_str(), 0755);
    struct statfs st {};
    ASSERT_EQ(::statfs(run.dir().path().c_str(), &st), 0);
    const long long free_bytes = static_cast<long long>(st.f_bfree) * static_cast<long long>(st.f_bsize);
    const auto range = [&](int low, int high) {
        return std::to_string(free_bytes * low) + ", " + std::to_string(free_bytes * high);
    };
    const auto config = [&](const std::string& extra) {
        run.writeConfig("CENTRAL_MANAGER_LIST = " + local + "\nNEGOTIATOR = " + cm.path() +
                            "\nNEGOTIATOR_LOG = " + run.dir().file("log/NegotiatorLog") +
                            "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(cm_port) + "\nSCHEDD = " + schedd.path() +
                            "\nSCHEDD_LOG = " + run.dir().file("log/ScheddLog") +
                            "\nSCHEDD_STREAM_PORT = " + std::to_string(schedd_port) + "\nSTARTD = " + startd.path() +
                            "\nSTARTD_LOG = " + run.dir().file("log/StartdLog") + "\nSTARTER = " + startd.path() +
                            "\nSTARTER_LOG = " + run.dir().file("log/StarterLog") +
                            "\nSTARTD_STREAM_PORT = " + std::to_string(startd_port) + "\nEXECUTE = " + execute +
                            "\nSPOOL = " + spool + "\nFS_INTERVAL = 1\nFS_NOTIFY = " + range(4, 5) + "\n" + extra,
                        local + ": type = machine\n    schedd_runs_here = TRUE\n    startd_runs_here = TRUE\n");
    };
    config("");
    const pid_t pid =
        run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge->socket(), "GANTREL_MAIL_PROGRAM=" + mail.program()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    ASSERT_TRUE(mail.waitMails(1)) << run.log();
    EXPECT_EQ(subjects(mail), std::vector<std::string>{"File System Size Low"}) << run.log();
    ASSERT_TRUE(run.waitLog("Gantr_schedd started, pid = ")) << run.log();
    ASSERT_TRUE(schedd.waitListening() && cm.waitListening() && startd.waitListening()) << run.log();

    // The suspend range, and a reconfiguration: new thresholds act at their first check, now
    // with the daemons running.
    config("FS_SUSPEND = " + range(3, 4) + "\n");
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ASSERT_TRUE(mail.waitMails(3)) << run.log();
    EXPECT_TRUE(has(subjects(mail), "Gantrel suspended")) << run.log();
    // The drain reaches both; the logs-off order follows.
    ASSERT_TRUE(schedd.waitRequests(45, 1)) << run.log();
    EXPECT_TRUE(cm.waitRequests(45, 1)) << run.log();
    ASSERT_TRUE(schedd.waitRequests(111, 1)) << run.log();
    EXPECT_TRUE(cm.waitRequests(111, 1)) << run.log();
    EXPECT_TRUE(startd.waitRequests(111, 1)) << run.log();
    const std::vector<std::string> order = schedd.requests();
    const auto at = [&](const std::string& prefix) {
        for (size_t i = 0; i < order.size(); ++i)
            if (order[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    };
    EXPECT_LT(at("request 45 "), at("request 111 ")) << ::testing::PrintToString(order);
    EXPECT_TRUE(run.log().find("Logs being turned off\n") != std::string::npos) << run.log();

    // The terminate range, and a reconfiguration.
    const size_t mails = mail.mails().size();
    config("FS_SUSPEND = " + range(3, 4) + "\nFS_TERMINATE = " + range(2, 3) + "\n");
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    EXPECT_EQ(run.exitStatus(pid, 60000), 0) << run.log();
    ASSERT_TRUE(mail.waitMails(mails + 3)) << run.log();
    const std::vector<std::string> all = subjects(mail);
    const std::vector<std::string> after(all.begin() + static_cast<long>(mails), all.end());
    EXPECT_TRUE(has(after, "Gantrel terminated")) << ::testing::PrintToString(after);
    EXPECT_TRUE(has(after, "Gantrel suspended")) << ::testing::PrintToString(after);
    EXPECT_TRUE(has(after, "File System Size Low")) << ::testing::PrintToString(after);
    EXPECT_TRUE(waitUntil([&] { return run.usingConfig().empty(); }, 30000));
}
