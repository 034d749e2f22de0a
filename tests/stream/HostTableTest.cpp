#include "stream/HostTable.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "stream/GnSocket.h"
#include "support/TempDir.h"

namespace {

sockaddr_in v4(const char* address, int port = 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

std::string numeric(const sockaddr_storage& a, socklen_t len) {
    return GnSocket::numericHost(reinterpret_cast<const sockaddr*>(&a), len).str();
}

// A host table in force for one test, none after it.
class HostTableTest : public ::testing::Test {
protected:
    void TearDown() override {
        string ignored;
        HostTable::install(string(), ignored);
    }
    bool install(const std::string& text) {
        std::ofstream(dir.file("hosts"), std::ios::trunc) << text;
        string error;
        return HostTable::install(string(dir.file("hosts")), error);
    }
    TempDir dir;
};

}  // namespace

// The lines of a table: an address and names, '#' comments and blank lines passed over; a line
// that cannot be read is described with its file and line number and left out.
TEST_F(HostTableTest, ParseTakesGoodLinesAndDescribesTheOthers) {
    std::vector<std::string> bad;
    std::vector<HostTable::Entry> t = HostTable::parse(
        "# hosts\n"
        "127.0.0.2 node-a a.example.com   # a comment\n"
        "\n"
        "::1 six\n"
        "300.1.1.1 broken\n"
        "127.0.0.3\n"
        "127.0.0.4 good bad/name\n"
        "node-x 127.0.0.5\n"
        "  127.0.0.6\tlast\n",
        "hosts", bad);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].names, (std::vector<std::string>{"node-a", "a.example.com"}));
    EXPECT_EQ(numeric(t[0].addr, t[0].len), "127.0.0.2");
    EXPECT_EQ(numeric(t[1].addr, t[1].len), "::1");
    EXPECT_EQ(t[2].names, std::vector<std::string>{"last"});
    EXPECT_EQ(bad, (std::vector<std::string>{
                       "hosts, line 5: \"300.1.1.1\" is not an address",
                       "hosts, line 6: the address 127.0.0.3 has no name",
                       "hosts, line 7: \"bad/name\" is not a host name",
                       "hosts, line 8: \"node-x\" is not an address",
                   }));
}

// Forward: a name or alias of the table (case ignored) has the table's address, IPv4 first; an
// address is named by the first name of its first line; names the table does not hold are
// not its business.
TEST_F(HostTableTest, LookupsBothWays) {
    ASSERT_TRUE(install("::2 both\n127.0.0.2 Node-A alias-a both\n127.0.0.2 second-line\n"));
    sockaddr_storage a{};
    socklen_t len = 0;
    ASSERT_TRUE(HostTable::address("node-a", AF_UNSPEC, &a, &len));
    EXPECT_EQ(numeric(a, len), "127.0.0.2");
    ASSERT_TRUE(HostTable::address("ALIAS-A", AF_UNSPEC, &a, &len));
    EXPECT_EQ(numeric(a, len), "127.0.0.2");
    ASSERT_TRUE(HostTable::address("both", AF_UNSPEC, &a, &len));
    EXPECT_EQ(numeric(a, len), "127.0.0.2");
    ASSERT_TRUE(HostTable::address("both", AF_INET6, &a, &len));
    EXPECT_EQ(numeric(a, len), "::2");
    EXPECT_FALSE(HostTable::address("alias-a", AF_INET6, &a, &len));
    EXPECT_FALSE(HostTable::address("elsewhere", AF_UNSPEC, &a, &len));

    string name;
    ASSERT_TRUE(HostTable::nameOf(sa(v4("127.0.0.2")), name));
    EXPECT_EQ(name, "Node-A");
    // An IPv4 address that arrives mapped into IPv6 is the same host.
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:127.0.0.2", &mapped.sin6_addr);
    ASSERT_TRUE(HostTable::nameOf(reinterpret_cast<sockaddr*>(&mapped), name));
    EXPECT_EQ(name, "Node-A");
    EXPECT_FALSE(HostTable::nameOf(sa(v4("127.0.0.9")), name));

    bool has = true;
    EXPECT_TRUE(HostTable::holds("second-line", sa(v4("127.0.0.2")), has));
    EXPECT_TRUE(has);
    EXPECT_TRUE(HostTable::holds("node-a", sa(v4("127.0.0.3")), has));
    EXPECT_FALSE(has);
    EXPECT_FALSE(HostTable::holds("elsewhere", sa(v4("127.0.0.2")), has));
}

// A table of a cluster's size: every line is found by its name, its alias and its address, a
// name given on two lines far apart has the addresses of both, and a table put in force in
// place of another answers only for its own lines.
TEST_F(HostTableTest, LargeTablesAndTheirReplacement) {
    std::string text;
    char line[96];
    for (int i = 1; i <= 4096; ++i) {
        std::snprintf(line, sizeof line, "127.0.%d.%d node%04d n%d.cluster%s\n", i / 256, i % 256, i, i,
                      i == 3 || i == 4000 ? " shared" : "");
        text += line;
    }
    ASSERT_TRUE(install(text));
    sockaddr_storage a{};
    socklen_t len = 0;
    for (int i : {1, 3, 2048, 4000, 4096}) {
        char name[32], listed[32], alias[32], address[32];
        std::snprintf(name, sizeof name, "NODE%04d", i);
        std::snprintf(listed, sizeof listed, "node%04d", i);
        std::snprintf(alias, sizeof alias, "n%d.cluster", i);
        std::snprintf(address, sizeof address, "127.0.%d.%d", i / 256, i % 256);
        ASSERT_TRUE(HostTable::address(name, AF_UNSPEC, &a, &len)) << name;
        EXPECT_EQ(numeric(a, len), address);
        ASSERT_TRUE(HostTable::address(alias, AF_INET, &a, &len)) << alias;
        EXPECT_EQ(numeric(a, len), address);
        string found;
        ASSERT_TRUE(HostTable::nameOf(sa(v4(address)), found)) << address;
        EXPECT_EQ(found, listed);
    }
    ASSERT_TRUE(HostTable::address("shared", AF_UNSPEC, &a, &len));
    EXPECT_EQ(numeric(a, len), "127.0.0.3");
    bool has = false;
    EXPECT_TRUE(HostTable::holds("shared", sa(v4("127.0.15.160")), has));
    EXPECT_TRUE(has);
    EXPECT_TRUE(HostTable::holds("shared", sa(v4("127.0.0.4")), has));
    EXPECT_FALSE(has);

    ASSERT_TRUE(install("127.0.0.1 other\n"));
    EXPECT_FALSE(HostTable::address("node0001", AF_UNSPEC, &a, &len));
    EXPECT_FALSE(HostTable::holds("shared", sa(v4("127.0.0.3")), has));
    string found;
    EXPECT_FALSE(HostTable::nameOf(sa(v4("127.0.0.3")), found));
    ASSERT_TRUE(HostTable::nameOf(sa(v4("127.0.0.1")), found));
    EXPECT_EQ(found, "other");
}

// The socket layer asks the table first, both ways: the peer name of an address it holds is
// the table's, a name it holds has only the table's addresses (even a name the system knows
// too), and connections and listeners reach a table name at its address.
TEST_F(HostTableTest, SocketsAskTheTableFirst) {
    ASSERT_TRUE(install("127.0.0.2 gn-table-host\n127.0.0.7 localhost\n"));
    EXPECT_EQ(GnSocket::peerName(sa(v4("127.0.0.2")), sizeof(sockaddr_in)), "gn-table-host");
    EXPECT_TRUE(GnSocket::nameHasAddress("gn-table-host", sa(v4("127.0.0.2"))));
    EXPECT_FALSE(GnSocket::nameHasAddress("gn-table-host", sa(v4("127.0.0.3"))));
    EXPECT_FALSE(GnSocket::nameHasAddress("localhost", sa(v4("127.0.0.1"))));
    EXPECT_TRUE(GnSocket::nameHasAddress("localhost", sa(v4("127.0.0.7"))));

    string error;
    GnSocket* listener = GnSocket::listenTcp("gn-table-host", 0, 4, &error);
    ASSERT_NE(listener, nullptr) << error.c_str();
    GnSocket* client = GnSocket::connectTcp("gn-table-host", listener->localPort(), 5000, &error);
    ASSERT_NE(client, nullptr) << error.c_str();
    GnSocket* served = listener->accept();
    ASSERT_NE(served, nullptr);
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(served->fd(), reinterpret_cast<sockaddr*>(&local), &len), 0);
    EXPECT_EQ(numeric(local, len), "127.0.0.2");
    delete served;
    delete client;
    delete listener;

    // Without the table the system resolver answers again.
    TearDown();
    EXPECT_TRUE(GnSocket::nameHasAddress("localhost", sa(v4("127.0.0.1"))));
    EXPECT_EQ(GnSocket::peerName(sa(v4("127.0.0.2")), sizeof(sockaddr_in)).find("gn-table-host"), -1);
}

// A table that cannot be read puts none in force: the one before does not linger.
TEST_F(HostTableTest, UnreadableTablePutsNoneInForce) {
    ASSERT_TRUE(install("127.0.0.2 gn-table-host\n"));
    EXPECT_EQ(HostTable::path(), dir.file("hosts"));
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", dir.file("missing"), "cannot be read"},
        {"a directory", dir.path(), "cannot be read"},
        {"too large", dir.file("large"), "is larger than"},
    };
    std::ofstream(dir.file("large")) << std::string(HostTable::kMaxBytes + 1, '#');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(install("127.0.0.2 gn-table-host\n"));
        string error;
        EXPECT_FALSE(HostTable::install(string(c.path), error));
        EXPECT_NE(error.find(c.reason), -1) << error.c_str();
        EXPECT_EQ(HostTable::path(), "");
        sockaddr_storage a{};
        socklen_t len = 0;
        EXPECT_FALSE(HostTable::address("gn-table-host", AF_UNSPEC, &a, &len));
    }
}
