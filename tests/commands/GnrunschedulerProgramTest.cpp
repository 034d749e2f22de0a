// gnrunscheduler's option reading, run as a program: the usage line, the help, the statuses of
// the command lines that never reach the library, and a call that cannot be sent.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/TempDir.h"

namespace {

const std::string kUsage = "Usage: gnrunscheduler { -? | -H | -v | [-q ] }\n";

CommandResult gnrunscheduler(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return CommandRun::run(CommandRun::program("gnrunscheduler"), args, env);
}

}  // namespace

// The options that make no call: what is printed and the status. The other commands' options
// are taken with their value and refused like any unknown one.
TEST(GnrunschedulerProgramTest, OptionsThatMakeNoCall) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage;
        const char* also;  // a further part of standard output, or ""
    } cases[] = {
        {{"-x", "5"}, 1, true, ""},
        {{"-q", "-c", "all"}, 1, true, ""},
        {{"-W", "1"}, 1, true, ""},
        {{"-z"}, 1, true, ""},
        {{"-?"}, 0, true, ""},
        {{"-q", "-?"}, 0, true, ""},
        {{"-H"}, 0, true, " -q  Specifies quiet mode"},
        {{"-v"}, 0, false, "gnrunscheduler"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        const CommandResult r = gnrunscheduler(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(kUsage, 0) == 0, c.usage) << r.out;
        EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
    }
}

// Without a configuration the request cannot be sent: the library's message, then "not sent",
// also under -q; status 1.
TEST(GnrunschedulerProgramTest, ACallThatCannotBeSentEndsWithStatusOne) {
    TempDir dir;
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-q"}}) {
        const CommandResult r = gnrunscheduler(args, {"GANTR_CONFIG=" + dir.path() + "/none.cfg"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const size_t why = r.out.find("gnrunscheduler: Cannot send the request");
        const size_t not_sent = r.out.find("gnrunscheduler: request has not been sent to Gantrel.\n");
        EXPECT_NE(why, std::string::npos) << r.out << r.err;
        EXPECT_NE(not_sent, std::string::npos) << r.out;
        EXPECT_LT(why, not_sent) << r.out;
    }
}
