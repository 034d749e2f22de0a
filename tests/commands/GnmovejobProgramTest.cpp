// gnmovejob's option reading, run as a program: the usage line, the help and the statuses of
// the calls that never reach the library.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "support/TempDir.h"

namespace {

const std::string kUsage = "Usage: gnmovejob { -? | -H | -v | -C cluster_name -j job_id }\n";

CommandResult gnmovejob(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return CommandRun::run(CommandRun::program("gnmovejob"), args, env);
}

}  // namespace

// Each way of not making the call: what is printed and the status.
TEST(GnmovejobProgramTest, OptionsThatMakeNoCall) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usage;
        const char* also;  // a further part of standard output, or ""
    };
    const Case cases[] = {
        {{}, 1, true, ""},
        {{"-C", "west"}, 1, true, ""},
        {{"-j", "east.1"}, 1, true, ""},
        {{"-q"}, 1, true, ""},
        {{"-x", "5", "-C", "west", "-j", "east.1"}, 1, true, ""},
        {{"-?"}, 0, true, ""},
        {{"-C", "west", "-?"}, 0, true, ""},
        {{"-H"}, 0, true, "     Specifies a job id to be moved.\n"},
        {{"-v"}, 0, false, "gnmovejob"},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        const CommandResult r = gnmovejob(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.rfind(kUsage, 0) == 0, c.usage) << r.out;
        EXPECT_NE(r.out.find(c.also), std::string::npos) << r.out;
    }
}

// The help lists every option with its text, in order.
TEST(GnmovejobProgramTest, HelpListsTheOptions) {
    const CommandResult r = gnmovejob({"-H"});
    ASSERT_EQ(r.status, 0);
    size_t at = 0;
    for (const char* part : {"Options:", " -?  Provides a short usage message.", " -H  Provides extended help information.",
                             " -v  ", " -q  Specifies quiet mode", " -C cluster_name\n\n     Specifies a single cluster name",
                             " -j job_id\n\n     Specifies a job id to be moved.\n."}) {
        const size_t found = r.out.find(part, at);
        ASSERT_NE(found, std::string::npos) << part << "\n" << r.out;
        at = found;
    }
}

// With both options the library is called: without a configuration it cannot send, prints why
// and the status is 1.
TEST(GnmovejobProgramTest, ACallThatCannotBeSentEndsWithStatusOne) {
    TempDir dir;
    const CommandResult r = gnmovejob({"-C", "west", "-j", "east.1"}, {"GANTR_CONFIG=" + dir.path() + "/none.cfg"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("gnmovejob: Cannot send the request"), std::string::npos) << r.out << r.err;
}
