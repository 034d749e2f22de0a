// The built Gantr_master as a real program, started as root on a configuration in a temporary
// directory. Starting it needs root: elsewhere these tests skip.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "master/MasterRun.h"
#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/MungeDaemon.h"
#include "trans/PeerIdentity.h"
#include "trans/TransSettings.h"

namespace {

const char kUsage[] = "Usage: Gantr_master [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n";

#define NEED_ROOT()                                                                                     \
    do {                                                                                                \
        if (!MasterRun::isRoot()) GTEST_SKIP() << "Gantr_master runs as root: start the tests as root"; \
    } while (0)

}  // namespace

TEST(MasterProgramTest, BadOptionsPrintTheUsageLineAndExitOne) {
    NEED_ROOT();
    const std::vector<std::vector<std::string>> cases = {
        {"-"},                                 // no letter
        {"-z"},                                // a letter outside the table
        {"word"},                              // not an option
        {"-f", "-n", "-t", "-d", "-q", "-r"},  // six arguments
        {"-n", "-f", "-t", "-d", "-q", "-r"},  // six, and the master forked first
        {"-f", "-C"},                          // -C without its value
    };
    for (const auto& args : cases) {
        MasterRun run;
        run.writeConfig();
        pid_t pid = run.start(args);
        ASSERT_GT(pid, 0);
        std::string shown = args[0] + (args.size() > 1 ? " ... (" + std::to_string(args.size()) + ")" : "");
        EXPECT_EQ(run.exitStatus(pid), 1) << shown;
        EXPECT_EQ(MasterRun::count(run.err(), kUsage), 1u) << shown << ": " << run.err();
        EXPECT_EQ(run.out(), "") << shown;
    }
}

TEST(MasterProgramTest, VersionBannerIsOneLineBeforeAnyConfiguration) {
    NEED_ROOT();
    MasterRun run;
    // A file that cannot be read as a configuration: -v never reads it.
    run.writeConfig("  not a line of a configuration\n");
    pid_t pid = run.start({"-f", "-v"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0);
    std::string out = run.out();
    EXPECT_EQ(MasterRun::count(out, "\n"), 1u) << out;
    EXPECT_EQ(out.rfind("Gantr_master     ", 0), 0u) << out;
    EXPECT_NE(out.find("  RHEL  5.0  203\n"), std::string::npos) << out;
    EXPECT_EQ(run.err(), "");
}

TEST(MasterProgramTest, ConfigurationCheckExitsWithoutStarting) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    pid_t pid = run.start({"-f", "-c"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 0);
    EXPECT_EQ(run.log(), "");  // no log printer, no listener: the check only
}

// "-fq" as the first argument: the master does not fork; it starts, reads the configuration,
// runs the start-up script of its home and listens on both ports.
TEST(MasterProgramTest, LeadingDashFStopsTheForkAndTheMasterComesUp) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    // Without an interpreter line: the shell runs it.
    std::string marker = run.dir().file("gnrc-ran");
    {
        std::ofstream gnrc(run.home() + "/.gnrc");
        gnrc << "echo \"$0\" > " << marker << "\n";
    }
    chmod((run.home() + "/.gnrc").c_str(), 0755);
    pid_t pid = run.start({"-fq"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    EXPECT_TRUE(MasterRun::children(pid).empty());
    EXPECT_EQ(slurp(marker), run.home() + "/.gnrc\n");
    // Both listeners reported before the write lock was granted, and the datagram port is open.
    ASSERT_TRUE(run.waitLog("Got listening_count write lock")) << run.log();
    std::string log = run.log();
    EXPECT_NE(log.find("Initialized lock listening_count as held for read by 2 readers."), std::string::npos);
    EXPECT_EQ(MasterRun::count(log.substr(0, log.find("Got listening_count write lock")),
                               "Releasing lock on listening_count."),
              2u)
        << log;
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(run.dgramPort()));
    EXPECT_NE(bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);  // the master holds it
    close(udp);
    kill(pid, SIGKILL);
    run.wait(pid);
}

// "-q -f": the master forks, and the parent waits for the child; a child that ends first passes
// on its end.
TEST(MasterProgramTest, WithoutLeadingDashFTheMasterForksAndTheParentWaits) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    pid_t parent = run.start({"-q", "-f"});
    ASSERT_GT(parent, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    std::vector<pid_t> kids = MasterRun::children(parent);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(run.wait(parent, 200), -1);  // still waiting
    kill(kids[0], SIGKILL);
    EXPECT_EQ(run.exitStatus(parent), 1);
}

TEST(MasterProgramTest, CommunicationDirectoryNotWritableByAllStopsTheMaster) {
    NEED_ROOT();
    MasterRun run;
    chmod(run.comm().c_str(), 0755);
    run.writeConfig();
    pid_t pid = run.start({"-f"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 1);
    std::string log = run.log();
    EXPECT_NE(log.find("Access is not permitted for all users to the communication directory " + run.comm() +
                       " specified by the COMM configuration keyword. errno=13 [Permission denied]\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("with this communication directory access problem.\n"), std::string::npos);
    EXPECT_NE(log.find("The \"COMM\" keyword in the configuration file must be changed on "), std::string::npos);
    EXPECT_NE(log.find("Reporting communication directory access problem to administrators.\n"), std::string::npos);
}

TEST(MasterProgramTest, ListenerThatCannotOpenStopsTheMaster) {
    NEED_ROOT();
    MasterRun run;
    run.writeConfig();
    int busy = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(busy, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(run.streamPort()));
    ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(busy, 1), 0);
    pid_t pid = run.start({"-f"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(run.exitStatus(pid), 1);
    close(busy);
    std::string log = run.log();
    EXPECT_NE(log.find("Cannot listen on port " + std::to_string(run.streamPort())), std::string::npos) << log;
    EXPECT_EQ(log.find("Got listening_count write lock"), std::string::npos) << log;
}

// A request over the wire for a number whose entry is empty reaches no driver: the master logs
// it and closes the connection without an answer.
TEST(MasterProgramTest, RequestForAnEmptyEntryRunsNothing) {
    NEED_ROOT();
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();
    TransSettings::current().munge_socket = munge.socket();
    MasterRun run;
    run.writeConfig();
    pid_t pid = run.start({"-f"}, {"GANTREL_MUNGE_SOCKET=" + munge.socket()});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(run.waitListening()) << run.err() << run.log();
    string error;
    GnSocket* sock = GnSocket::connectTcp("127.0.0.1", run.streamPort(), 10000, &error);
    ASSERT_NE(sock, nullptr) << error.c_str();
    {
        GnStream s(sock, 10000);
        ASSERT_EQ(PeerIdentity::writeHeader(s, false, 71, error), 1) << error.c_str();
        ASSERT_TRUE(s.endofrecord(TRUE));
        s.decode();
        int answer = 0;
        EXPECT_FALSE(s.skiprecord() && s.route(answer));
    }
    EXPECT_TRUE(run.waitLog("Command 71 (")) << run.log();
    EXPECT_NE(run.log().find("has no handler; the request is refused."), std::string::npos);
    kill(pid, SIGKILL);
    run.wait(pid);
}

TEST(MasterProgramTest, UnprivilegedStartIsRefusedWithAnErrorLogEntry) {
    NEED_ROOT();
    passwd* nobody = getpwnam("nobody");
    if (!nobody || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user \"nobody\" to run as";
    MasterRun run;
    run.writeConfig();
    // The unprivileged master reaches the directory and writes its error log there.
    chmod(run.dir().path().c_str(), 0711);
    { std::ofstream(run.errorLog()).flush(); }
    chmod(run.errorLog().c_str(), 0666);
    pid_t pid = run.start({"-f"}, {}, "nobody");
    ASSERT_GT(pid, 0);
    int status = run.exitStatus(pid);
    ASSERT_NE(status, 127) << "the program cannot be executed as nobody: " << MasterRun::program();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(run.err(), "The Gantr_master binary must be owned by root and have its set-user-id bit set.\n");
    std::string entry = slurp(run.errorLog());
    EXPECT_NE(entry.find(" master/Master:"), std::string::npos) << entry;
    EXPECT_NE(entry.find(MasterRun::program() + " owner must be root, and set-user-id bit set. Exiting.\n"),
              std::string::npos)
        << entry;
    EXPECT_EQ(run.log(), "");
}
