#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <fstream>

#include "stream/GnSocket.h"
#include "stream/HostTable.h"
#include "support/TempDir.h"
#include "trans/GnNetProcess.h"

// The daemons' command line: -f counted, -c the communication directory, -C kept; any other
// word, or an option without its value, is the first bad argument.
TEST(DaemonArgumentsTest, DaemonCommandLine) {
    struct Case {
        std::vector<const char*> args;
        int ok;
        int f_count;
        const char* comm;
        const char* option_C;
        const char* bad;
        int options = 0;  // GnNetProcess::DaemonOption
        int d_count = 0;
        const char* option_n = "";
    } cases[] = {
        {{"-f", "-c", "/d"}, 1, 1, "/d", "", ""},
        {{"-f", "-c", "/d", "-C", "/tmp"}, 1, 1, "/d", "/tmp", ""},
        {{"-C", "/core", "-f", "-f"}, 1, 2, "", "/core", ""},
        {{}, 1, 0, "", "", ""},
        {{"-f", "-x"}, 0, 1, "", "", "-x"},
        {{"-c"}, 0, 0, "", "", "-c"},
        {{"-f", "-C"}, 0, 1, "", "", "-C"},
        {{"-fc", "/d"}, 0, 0, "", "", "-fc"},
        {{"stray"}, 0, 0, "", "", "stray"},
        // -d and -n only for a daemon that takes them.
        {{"-f", "-d"}, 0, 1, "", "", "-d"},
        {{"-n", "node"}, 0, 0, "", "", "-n"},
        {{"-f", "-d", "-C", "/tmp", "-c", "/d"}, 1, 1, "/d", "/tmp", "", GnNetProcess::DAEMON_OPTION_D, 1},
        {{"-n", "node2", "-f"}, 1, 1, "", "", "", GnNetProcess::DAEMON_OPTION_N, 0, "node2"},
        {{"-f", "-n"}, 0, 1, "", "", "-n", GnNetProcess::DAEMON_OPTION_N},
        {{"-d", "-n", "x"}, 0, 0, "", "", "-d", GnNetProcess::DAEMON_OPTION_N},
    };
    for (const Case& c : cases) {
        GnNetProcess p(1);
        std::vector<char*> argv{const_cast<char*>("daemon")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        string bad;
        SCOPED_TRACE(c.bad);
        EXPECT_EQ(p.parseDaemonArguments(static_cast<int>(argv.size()) - 1, argv.data(), bad, c.options), c.ok);
        EXPECT_EQ(p.f_count, c.f_count);
        EXPECT_EQ(p.d_count, c.d_count);
        EXPECT_EQ(p.option_n, c.option_n);
        EXPECT_EQ(p.option_C, c.option_C);
        EXPECT_EQ(bad, c.bad);
        if (c.ok && *c.comm) {
            EXPECT_EQ(p.commDirectory(), c.comm);
        }
    }
}

// A -n name is taken only when the host table maps it to an address and that address back to
// it; its address becomes the process's own. Anything else is refused with the reason and
// changes nothing.
TEST(DaemonArgumentsTest, HostNameOfTheTableBecomesTheOwnAddress) {
    struct Guard {
        ~Guard() {
            GnSocket::clearOwnAddress();
            string ignored;
            HostTable::install(string(), ignored);
        }
    } guard;
    TempDir dir;
    std::ofstream(dir.file("hosts")) << "127.0.0.2 node-a alias-a\n127.0.0.3 node-b\n127.0.0.3 node-b2\n";
    string error;
    struct Case {
        const char* name;
        bool table;
        bool ok;
        const char* own;     // the own address after the call
        const char* reason;  // in the error
    } cases[] = {
        {"node-a", false, false, nullptr, "the host table (none is configured) has no address for \"node-a\""},
        {"node-a", true, true, "127.0.0.2", ""},
        {"NODE-B", true, true, "127.0.0.3", ""},
        {"alias-a", true, false, "127.0.0.3", "the address 127.0.0.2 and that address the name \"node-a\""},
        {"node-b2", true, false, "127.0.0.3", "and that address the name \"node-b\""},
        {"elsewhere", true, false, "127.0.0.3", "has no address for \"elsewhere\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(HostTable::install(c.table ? string(dir.file("hosts")) : string(), error));
        EXPECT_EQ(GnNetProcess::useHostName(string(c.name), error), c.ok);
        if (!c.ok) {
            EXPECT_NE(error.find(c.reason), -1) << error.c_str();
        }
        sockaddr_storage own{};
        socklen_t len = 0;
        ASSERT_EQ(GnSocket::ownAddress(&own, &len), c.own != nullptr);
        if (c.own) {
            EXPECT_EQ(GnSocket::numericHost(reinterpret_cast<sockaddr*>(&own), len), c.own);
        }
    }
}
