#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "stream/GnSocket.h"
#include "stream/GnStream.h"
#include "support/MungeDaemon.h"
#include "support/TempDir.h"
#include "support/Waiting.h"
#include "trans/PeerIdentity.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

namespace {

std::string daemonPath() {
    const char* build = std::getenv("GANTREL_BUILD_DIR");
    return std::string(build ? build : ".") + "/tests/trans_test_daemon";
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One request: the first record with the command word 40 and a claimed name; the answer's
// name and ending integer.
bool ask(GnSocket* sock, bool unix_socket, std::string& user, int& rc) {
    if (!sock) return false;
    GnStream s(sock, 10000);
    string error, claim = "root-claimed";
    if (!PeerIdentity::writeHeader(s, unix_socket, 40, error) || !s.route(claim) || !s.endofrecord(TRUE)) return false;
    string name;
    s.decode();
    if (!(s.skiprecord() && s.route(name) && s.route(rc))) return false;
    user = name.str();
    return true;
}

}  // namespace

TEST(TestDaemonTest, ServesTcpAndUnixAndStopsCleanlyOnSigterm) {
    MungeDaemon munge;
    ASSERT_TRUE(munge.start()) << munge.error();
    TransSettings::current().munge_socket = munge.socket();
    TempDir dir;
    std::string log = dir.file("daemon.log");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        std::string prog = daemonPath();
        execl(prog.c_str(), prog.c_str(), "-d", dir.path().c_str(), "-m", munge.socket().c_str(), (char*)nullptr);
        _exit(127);
    }
    std::string port_file = dir.file("port");
    bool up = waitUntil([&] { return access(port_file.c_str(), R_OK) == 0; }, 30000);
    if (!up) kill(pid, SIGKILL);
    ASSERT_TRUE(up) << slurp(log);
    int port = std::atoi(slurp(port_file).c_str());
    ASSERT_GT(port, 0);
    std::string unix_path = dir.file(NegotiatorUnixStreamFileName);

    string me;
    PeerIdentity::userName(geteuid(), me);
    string error;
    std::string user;
    int rc = -1;
    EXPECT_TRUE(ask(GnSocket::connectTcp("127.0.0.1", port, 5000, &error), false, user, rc)) << slurp(log);
    EXPECT_EQ(user, me.str());
    EXPECT_EQ(rc, 0);
    rc = -1;
    EXPECT_TRUE(ask(GnSocket::connectUnix(unix_path.c_str(), &error), true, user, rc)) << slurp(log);
    EXPECT_EQ(user, me.str());
    EXPECT_EQ(rc, 0);

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    ASSERT_TRUE(ended) << slurp(log);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << slurp(log);
    EXPECT_NE(slurp(log).find("Killed by SIGTERM"), std::string::npos);
    struct stat st {};
    EXPECT_NE(stat(unix_path.c_str(), &st), 0);
    TransSettings::current().munge_socket.clear();
}
