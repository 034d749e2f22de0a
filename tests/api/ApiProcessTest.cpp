// The command's process object: the configuration found as the daemons find it, the answers of
// a command's process, and what its destructor releases.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "api/ApiProcess.h"
#include "config/GnCluster.h"
#include "stream/GnSocket.h"
#include "support/QueryCluster.h"
#include "trans/ListenInfo.h"

namespace {
class ApiProcessTest : public QueryClusterTest {};
}  // namespace

TEST_F(ApiProcessTest, ReadsTheConfigurationWhereTheDaemonsFindIt) {
    configure(dir_, "cm.example");
    // GANTR_CONFIG names the file, as it does for the daemons.
    setenv("GANTR_CONFIG", dir_.configFile().c_str(), 1);
    // The path passed in does not exist, so the configuration can be found only if the variable
    // wins over it. The choice is made in this statement, which is why the variable can be unset
    // right after.
    GnConfig::setConfigFile(GnConfig::configFileFor("/nonexistent/Gantr.cfg").c_str());
    unsetenv("GANTR_CONFIG");
    ApiProcess* p = ApiProcess::create(1);
    ASSERT_EQ(p, ApiProcess::theApiProcess);
    // A second create gives back the existing object instead of building another.
    EXPECT_EQ(ApiProcess::create(1), p);
    ASSERT_NE(GnNetProcess::theConfig, nullptr);
    EXPECT_NE(dynamic_cast<GnConfigApi*>(GnNetProcess::theConfig), nullptr);
    ASSERT_NE(GnConfig::this_cluster, nullptr);
    EXPECT_EQ(GnConfig::this_cluster->central_managers[0], "cm.example");

    // A command's answers: it serves nothing and names itself as the framework does.
    EXPECT_EQ(p->netprocessStreamPort(), 0);
    EXPECT_EQ(p->netprocessUnixPath(), nullptr);
    EXPECT_EQ(p->netprocessService(), nullptr);
    EXPECT_EQ(p->get_max_log_size(), 65536);
    EXPECT_EQ(p->get_max_logbuffer_size(), 0);
    EXPECT_EQ(p->transactionOrigin(), 0);
    EXPECT_STREQ(p->myName(), "GnNetProcess");
    EXPECT_EQ(p->localHostName(), NetProcess::OfficialHostname);
    EXPECT_FALSE(p->localHostName().empty());
    EXPECT_TRUE(p->lastCmHost().empty());
}

TEST_F(ApiProcessTest, WithoutAReadableConfigurationThereIsNone) {
    // The null round names a file that is not written, the other a file whose interval is not a
    // number; both must leave the same state.
    for (const char* content : {static_cast<const char*>(nullptr), "NEGOTIATOR_INTERVAL = many\n"}) {
        SCOPED_TRACE(content ? "bad line" : "no file");
        std::string path = dir_.file("gantrel-none.cfg");
        if (content) {
            dir_.writeConfig(content);
            path = dir_.configFile();
        }
        GnConfig::setConfigFile(path.c_str());
        ApiProcess::create(1);
        EXPECT_EQ(GnNetProcess::theConfig, nullptr);
        EXPECT_EQ(GnConfig::this_cluster, nullptr);
        // Deleted in each round, because create would otherwise return the object of the round
        // before and not read the next file.
        delete ApiProcess::theApiProcess;
        EXPECT_EQ(ApiProcess::theApiProcess, nullptr);
    }
}

TEST_F(ApiProcessTest, DestructorReleasesTheEndpointAndTheDescriptor) {
    configure(dir_, "cm.example");
    ASSERT_TRUE(becomeCommand(dir_));
    ApiProcess* p = ApiProcess::theApiProcess;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The process object takes over the read end; the test keeps the write end and closes it
    // itself.
    p->fd = fds[0];
    string why;
    p->listen_info = new InetListenInfo;
    // Port 0 lets the system choose a free port. Its number has to be read before the delete,
    // since the socket goes with the process object.
    p->listen_info->socket = GnSocket::listenTcp("127.0.0.1", 0, 4, &why);
    ASSERT_NE(p->listen_info->socket, nullptr) << why.str();
    const int port = p->listen_info->socket->localPort();
    delete p;
    EXPECT_EQ(ApiProcess::theApiProcess, nullptr);
    EXPECT_EQ(GnNetProcess::theConfig, nullptr);
    errno = 0;
    // fcntl fails with EBADF when the descriptor is not open, so this shows that the destructor
    // closed it. errno is cleared first so that an older value cannot pass the check.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
    close(fds[1]);
    // With the listening socket closed the connection must be refused. The delete does nothing for
    // the expected null and frees the socket if the check fails.
    GnSocket* s = GnSocket::connectTcp("127.0.0.1", port, 2000, &why);
    EXPECT_EQ(s, nullptr);
    delete s;
}
