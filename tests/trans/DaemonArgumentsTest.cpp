#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    };
    for (const Case& c : cases) {
        GnNetProcess p(1);
        std::vector<char*> argv{const_cast<char*>("daemon")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        string bad;
        SCOPED_TRACE(c.bad);
        EXPECT_EQ(p.parseDaemonArguments(static_cast<int>(argv.size()) - 1, argv.data(), bad), c.ok);
        EXPECT_EQ(p.f_count, c.f_count);
        EXPECT_EQ(p.option_C, c.option_C);
        EXPECT_EQ(bad, c.bad);
        if (c.ok && *c.comm) {
            EXPECT_EQ(p.commDirectory(), c.comm);
        }
    }
}
