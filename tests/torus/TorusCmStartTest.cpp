// Gantr_negotiator started on a torus cluster loads the control system's bridge at its start:
// TORUS_SUPPORT with TORUS_BRIDGE_LIBRARY naming the built simulator and TORUS_BRIDGE_CONFIG its
// machine description. A description that loads gives the machine its name and opens the
// simulator's state in the daemon; one that does not parse is refused with its file and line,
// and a state file that cannot be read with its path, torus support staying inactive and the
// daemon serving on; without TORUS_SUPPORT no bridge is loaded.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/LogText.h"
#include "support/NegotiatorChild.h"

namespace {

struct Case {
    const char* what;
    bool support;
    const char* description;
    std::vector<std::string> logged;  // "@DESC@" stands for the description's path
    std::vector<std::string> absent;
    bool opened;             // the simulator opened its state file in the daemon
    const char* state = "";  // written to the state file first, unless empty
};

std::string withPath(std::string text, const std::string& desc) {
    for (size_t at; (at = text.find("@DESC@")) != std::string::npos;) text.replace(at, 6, desc);
    return text;
}

TEST(TorusCmStartTest, TheBridgeIsLoadedAtTheStartOfATorusCluster) {
    const Case cases[] = {
        {"a description that loads",
         true,
         "SIZE = 2 x 1 x 2\nMACHINE_NAME = MH-cm\n",
         {"MH: torus machine MH-cm: the control system's bridge is loaded\n"},
         {"MH: ERROR"},
         true},
        {"a description that does not parse",
         true,
         "SIZE = 2 x 1 x 2\nBP_CNODES = 9 8 8\n",
         {"did not open @DESC@ (rc=3): @DESC@:2: BP_CNODES is three numbers",
          "MH: ERROR - the control system's bridge is not loaded (rc=3): torus support is not active\n"},
         {"the control system's bridge is loaded"},
         false},
        {"a state file that cannot be read",
         true,
         "SIZE = 2 x 1 x 2\n",
         {"did not open @DESC@ (rc=1): @DESC@.state: the state file does not parse\n",
          "MH: ERROR - the control system's bridge is not loaded (rc=3)"},
         {"the control system's bridge is loaded"},
         true,
         "no state of the simulator\n"},
        {"no torus support", false, "SIZE = 2 x 1 x 2\n", {}, {"MH: "}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NegotiatorChild cm;
        ASSERT_TRUE(cm.useHere()) << cm.error();
        const std::string desc = cm.dir().file("machine.desc");
        std::ofstream(desc) << c.description;
        if (*c.state) std::ofstream(desc + ".state") << c.state;
        std::string globals = std::string(c.support ? "TORUS_SUPPORT = TRUE\n" : "") +
                              "TORUS_BRIDGE_LIBRARY = " GANTREL_TORUS_SIM "\nTORUS_BRIDGE_CONFIG = " + desc + "\n";
        cm.configure(globals);
        ASSERT_TRUE(cm.start()) << cm.error() << "\n" << cm.logText();
        std::string log = cm.logText();
        for (const std::string& line : c.logged) EXPECT_TRUE(has(log, withPath(line, desc))) << line << "\n" << log;
        for (const std::string& line : c.absent) EXPECT_FALSE(has(log, line)) << line << "\n" << log;
        EXPECT_EQ(access((desc + ".state.lock").c_str(), F_OK) == 0, c.opened);
        int status = cm.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << cm.output();
    }
}

}  // namespace
