#include <gtest/gtest.h>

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
