#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "stream/GnSocket.h"
#include "peers/common/PeerDaemon.h"
#include "support/CmFileFixture.h"
#include "support/TempDir.h"
#include "trans/NetProcess.h"

namespace {

std::string loopbackName() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return GnSocket::peerName(reinterpret_cast<sockaddr*>(&a), sizeof a).str();
}

}  // namespace

// The central manager is the one the Gantr_CM file names, else the first of the list; the
// machine name is what a TCP peer at the address that reaches it is called.
TEST(PeerDaemonTest, MachineNameIsTheNameOfTheAddressThatReachesTheCentralManager) {
    TempDir comm;
    Vector<string> cms(0, 5);
    cms.insert(string("127.0.0.1"));
    cms.insert(string("cm2.invalid"));
    string name, cm, why;
    ASSERT_TRUE(PeerDaemon::findMachineName(string(comm.path()), cms, name, cm, why)) << why.c_str();
    EXPECT_EQ(cm, "127.0.0.1");
    EXPECT_EQ(name, loopbackName());

    // The record names the central manager in force, with its line end.
    Vector<string> unreachable(0, 5);
    unreachable.insert(string("nosuchhost.invalid"));
    OwnUserIsInstallation installation;
    writeCmFile(comm.path(), "127.0.0.1\n");
    ASSERT_TRUE(PeerDaemon::findMachineName(string(comm.path()), unreachable, name, cm, why)) << why.c_str();
    EXPECT_EQ(cm, "127.0.0.1");
    EXPECT_EQ(name, loopbackName());

    writeCmFile(comm.path(), "nosuchhost.invalid\n");
    EXPECT_FALSE(PeerDaemon::findMachineName(string(comm.path()), cms, name, cm, why));
    EXPECT_NE(why.find("nosuchhost.invalid"), -1);
    // A file that any user could have written counts as none.
    writeCmFile(comm.path(), "nosuchhost.invalid\n", 0646);
    ASSERT_TRUE(PeerDaemon::findMachineName(string(comm.path()), cms, name, cm, why)) << why.c_str();
    EXPECT_EQ(cm, "127.0.0.1");

    TempDir empty;
    EXPECT_FALSE(PeerDaemon::findMachineName(string(empty.path()), Vector<string>(0, 5), name, cm, why));
    EXPECT_NE(why.find("no central manager"), -1);
}
