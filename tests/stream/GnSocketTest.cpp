#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/stat.h>

#include <string>

#include "stream/GnSocket.h"
#include "support/TempDir.h"

namespace {

// A Unix socket path that does not fit the address, or none at all, is refused before any
// socket is made, with the reason; a path that fits connects to its listener.
TEST(GnSocketTest, UnixPathsThatDoNotFitAreRefusedWithTheReason) {
    const std::string tooLong(200, 'x');
    for (const char* path : {tooLong.c_str(), static_cast<const char*>(nullptr)}) {
        string error;
        EXPECT_EQ(GnSocket::connectUnix(path, &error), nullptr);
        EXPECT_STREQ(error.c_str(), "socket path too long");
        error = "";
        EXPECT_EQ(GnSocket::listenUnix(path, 4, &error), nullptr);
        EXPECT_STREQ(error.c_str(), "socket path too long");
    }

    TempDir dir;
    const std::string path = dir.path() + "/s";
    string error;
    GnSocket* listener = GnSocket::listenUnix(path.c_str(), 4, &error);
    ASSERT_NE(listener, nullptr) << error.c_str();
    GnSocket* client = GnSocket::connectUnix(path.c_str(), &error);
    EXPECT_NE(client, nullptr) << error.c_str();
    delete client;
    delete listener;
}

}  // namespace

TEST(GnSocketTest, UnixSocketIsOpenToEveryUserWhateverTheUmask) {
    TempDir dir;
    std::string path = dir.file("sock");
    mode_t old = umask(077);
    string error;
    GnSocket* s = GnSocket::listenUnix(path.c_str(), 4, &error);
    umask(old);
    ASSERT_NE(s, nullptr) << error.c_str();
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    delete s;
}

TEST(GnSocketTest, PeerNameIsTakenOnlyWhenItResolvesBackToTheAddress) {
    sockaddr_in lo{};
    lo.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &lo.sin_addr);
    sockaddr_in other = lo;
    inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
    EXPECT_TRUE(GnSocket::nameHasAddress("localhost", reinterpret_cast<sockaddr*>(&lo)));
    // A name whose forward lookup does not give the peer's address names some other host.
    EXPECT_FALSE(GnSocket::nameHasAddress("localhost", reinterpret_cast<sockaddr*>(&other)));
    EXPECT_FALSE(GnSocket::nameHasAddress("", reinterpret_cast<sockaddr*>(&lo)));
    string name = GnSocket::peerName(reinterpret_cast<sockaddr*>(&lo), sizeof lo);
    EXPECT_TRUE(GnSocket::nameHasAddress(name.c_str(), reinterpret_cast<sockaddr*>(&lo))) << name.c_str();
    // An address without a confirmed name is named by its numeric form.
    sockaddr_in test_net = lo;
    inet_pton(AF_INET, "192.0.2.1", &test_net.sin_addr);
    string numeric = GnSocket::peerName(reinterpret_cast<sockaddr*>(&test_net), sizeof test_net);
    EXPECT_TRUE(numeric == "192.0.2.1" || GnSocket::nameHasAddress(numeric.c_str(), reinterpret_cast<sockaddr*>(&test_net)))
        << numeric.c_str();
}
