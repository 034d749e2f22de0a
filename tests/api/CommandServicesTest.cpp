/*
 * Tests the small services that commands share: putting a host name into its official form, naming
 * this host, naming the real user and refusing non-ASCII text. Each helper is called directly, and
 * results that depend on the machine are compared with what the system calls report.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "api/CommandServices.h"
#include "trans/NetProcess.h"

TEST(CommandServicesTest, HostNamesTakeTheResolversCanonicalForm) {
    string name("localhost");
    adjustHostName(name);
    EXPECT_FALSE(name.empty());
    string same(name);
    EXPECT_EQ(adjustHostName(same), name);  // the official form is its own official form
    string unknown("nosuchhost.invalid");
    EXPECT_EQ(adjustHostName(unknown), "nosuchhost.invalid");
    string empty;
    EXPECT_EQ(adjustHostName(empty), "");
}

TEST(CommandServicesTest, ThisHostIsTheProcessesOfficialName) {
    // OfficialHostname is static and shared by the whole process, so it is put back at the end.
    const string saved = NetProcess::OfficialHostname;
    NetProcess::OfficialHostname = "official.example";
    EXPECT_EQ(thisHostName(), "official.example");
    NetProcess::OfficialHostname = "";
    // One byte is held back from gethostname, so a cut-off name still ends in a zero.
    char buf[256] = {};
    ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
    string expected(buf);
    EXPECT_EQ(thisHostName(), adjustHostName(expected));
    NetProcess::OfficialHostname = saved;
}

TEST(CommandServicesTest, UserIsTheRealUser) {
    string name("left over");
    ASSERT_EQ(getUserID(name), 0);
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(name, pw->pw_name);
}

TEST(CommandServicesTest, AsciiVerifier) {
    struct Case {
        const char* text;
        bool refused;
    } cases[] = {
        {"alice", false}, {"", false}, {"-u \t~\x7f", false}, {"j\xc3\xbcrgen", true}, {"\x80", true}, {"ab\xff", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nls_verify_string("gnq", c.text) != 0, c.refused);
    }
    EXPECT_EQ(nls_verify_string("gnq", nullptr), 0);
}
