#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "stream/GnSocket.h"
#include "support/DaemonChild.h"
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

// Whatever is at the path (a file, a link, an old socket) is replaced by the new socket, the
// link's target untouched; a directory there is not, and the reason is given. No private
// directory is left behind either way.
TEST(GnSocketTest, UnixListenerTakesThePathWhateverIsThereButADirectory) {
    TempDir dir;
    const std::string path = dir.file("sock"), target = dir.file("target");
    std::ofstream(target) << "kept";
    struct Case {
        const char* name;
        std::function<void()> put;
        bool listens;
    } cases[] = {
        {"file", [&] { std::ofstream(path) << "x"; }, true},
        {"link", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }, true},
        {"old socket", [&] { delete GnSocket::listenUnix(path.c_str(), 4, nullptr); }, true},
        {"directory", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        c.put();
        string error;
        std::unique_ptr<GnSocket> listener(GnSocket::listenUnix(path.c_str(), 4, &error));
        struct stat st {};
        if (c.listens) {
            ASSERT_TRUE(listener) << error.c_str();
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISSOCK(st.st_mode));
            std::unique_ptr<GnSocket> client(GnSocket::connectUnix(path.c_str(), &error));
            EXPECT_TRUE(client) << error.c_str();
        } else {
            EXPECT_FALSE(listener);
            EXPECT_NE(std::string(error.c_str()).find("rename into place: "), std::string::npos) << error.c_str();
            ASSERT_EQ(lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
        EXPECT_EQ(DaemonChild::slurp(target), "kept");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"sock", "target"}));
    }
}

// Another thread keeps putting a link at the path, removing it to put the next: every listener
// made meanwhile gets the path.
TEST(GnSocketTest, UnixListenerIsNotStoppedByLinksPutAtItsPath) {
    TempDir dir;
    const std::string path = dir.file("sock");
    std::atomic<bool> stop{false};
    std::thread squatter([&] {
        while (!stop) {
            unlink(path.c_str());
            symlink("/nonexistent", path.c_str());
        }
    });
    int listened = 0;
    for (int i = 0; i < 200; ++i) {
        string error;
        std::unique_ptr<GnSocket> listener(GnSocket::listenUnix(path.c_str(), 4, &error));
        if (listener) ++listened;
        else ADD_FAILURE() << error.c_str();
    }
    stop = true;
    squatter.join();
    EXPECT_EQ(listened, 200);
}

// A peer that takes none of the bytes fails the write once the time-out has passed, and the
// socket says so. The time-out bounds each wait for the peer, not the whole write: a peer that
// reads slowly, pausing between its reads, takes every byte although all of it takes longer.
TEST(GnSocketTest, WriteTimeOutDropsAPeerThatTakesNothing) {
    struct Case {
        const char* name;
        size_t bytes;
        int timeout_ms;
        int pause_ms;  // between the peer's reads; negative: it reads nothing
    } cases[] = {{"idle peer", 16u << 20, 200, -1}, {"slow peer", 48u << 16, 1500, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<char> bytes(c.bytes, 'x');
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        GnSocket writer(pair[0]), peer(pair[1]);
        writer.setWriteTimeout(c.timeout_ms);
        size_t taken = 0;
        std::thread reader;
        if (c.pause_ms >= 0)
            reader = std::thread([&] {
                char buf[65536];
                for (ssize_t n; (n = read(peer.fd(), buf, sizeof buf)) > 0;) {
                    taken += static_cast<size_t>(n);
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
                }
            });
        const auto began = std::chrono::steady_clock::now();
        const int written = writer.write(bytes.data(), static_cast<unsigned>(bytes.size()));
        const int err = errno;
        const auto took = std::chrono::steady_clock::now() - began;
        writer.shutdown();
        if (reader.joinable()) reader.join();
        if (c.pause_ms >= 0) {
            EXPECT_EQ(written, static_cast<int>(c.bytes));
            EXPECT_FALSE(writer.writeTimedOut());
            EXPECT_EQ(taken, c.bytes);
            EXPECT_GT(took, std::chrono::milliseconds(c.timeout_ms));
        } else {
            EXPECT_EQ(written, -1);
            EXPECT_EQ(err, ETIMEDOUT);
            EXPECT_TRUE(writer.writeTimedOut());
        }
    }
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

// With an own address, listeners that name no address bind it and every connection and
// datagram goes out from it, whatever address the kernel would choose; without one again the
// kernel chooses.
TEST(GnSocketTest, OwnAddressIsBoundByListenersConnectionsAndDatagrams) {
    struct OwnGuard {
        ~OwnGuard() { GnSocket::clearOwnAddress(); }
    } guard;
    auto text = [](const sockaddr_storage& a, socklen_t len) {
        return std::string(GnSocket::numericHost(reinterpret_cast<const sockaddr*>(&a), len).c_str());
    };
    sockaddr_in own{};
    own.sin_family = AF_INET;
    own.sin_port = htons(1);  // the port of an own address is not used
    inet_pton(AF_INET, "127.0.0.3", &own.sin_addr);
    GnSocket::setOwnAddress(reinterpret_cast<sockaddr*>(&own), sizeof own);
    sockaddr_storage got{};
    socklen_t len = 0;
    ASSERT_TRUE(GnSocket::ownAddress(&got, &len));
    EXPECT_EQ(text(got, len), "127.0.0.3");

    string error;
    GnSocket* listener = GnSocket::listenTcp(nullptr, 0, 4, &error);
    ASSERT_NE(listener, nullptr) << error.c_str();
    len = sizeof got;
    ASSERT_EQ(getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&got), &len), 0);
    EXPECT_EQ(text(got, len), "127.0.0.3");
    delete listener;

    // A connection to 127.0.0.1 comes from 127.0.0.3; so does a datagram.
    GnSocket* other = GnSocket::listenTcp("127.0.0.1", 0, 4, &error);
    ASSERT_NE(other, nullptr) << error.c_str();
    GnSocket* client = GnSocket::connectTcp("127.0.0.1", other->localPort(), 5000, &error);
    ASSERT_NE(client, nullptr) << error.c_str();
    GnSocket* served = other->accept();
    ASSERT_NE(served, nullptr);
    len = sizeof got;
    ASSERT_EQ(getpeername(served->fd(), reinterpret_cast<sockaddr*>(&got), &len), 0);
    EXPECT_EQ(text(got, len), "127.0.0.3");
    delete served;
    delete client;
    delete other;

    GnSocket* receiver = GnSocket::udp("127.0.0.1", 0, &error);
    ASSERT_NE(receiver, nullptr) << error.c_str();
    ASSERT_TRUE(GnSocket::sendDatagram("127.0.0.1", receiver->localPort(), "x", 1, &error)) << error.c_str();
    ASSERT_EQ(receiver->waitReadable(5000), 1);
    char byte = 0;
    len = sizeof got;
    ASSERT_EQ(receiver->recvfrom(&byte, 1, 0, reinterpret_cast<sockaddr*>(&got), &len), 1);
    EXPECT_EQ(text(got, len), "127.0.0.3");
    delete receiver;

    ASSERT_TRUE(GnSocket::localAddressTowards("127.0.0.1", 9, &got, &len, &error)) << error.c_str();
    EXPECT_EQ(text(got, len), "127.0.0.3");

    GnSocket::clearOwnAddress();
    EXPECT_FALSE(GnSocket::ownAddress(&got, &len));
    ASSERT_TRUE(GnSocket::localAddressTowards("127.0.0.1", 9, &got, &len, &error)) << error.c_str();
    EXPECT_EQ(text(got, len), "127.0.0.1");
}
