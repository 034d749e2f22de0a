// The active job-queue daemon list (14) served in process through the central manager's
// command table: which machines are named, in which order, and the ending integer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cm/core/NegotiatorCommands.h"
#include "cm/core/cm.h"
#include "cm/model/cmMachine.h"
#include "model/Element.h"
#include "model/TypeCodes.h"
#include "support/ConfigFile.h"
#include "support/RequestPair.h"
#include "trans/CommandTable.h"

namespace {

// Machines of every kind the list tells apart; only the available ones of the configuration
// that have reported are named, in name order whatever order they were made in.
TEST(GetActiveScheddsTest, NamesTheAvailableReportedMachinesInNameOrder) {
    ConfigFile file;
    ASSERT_EQ(file.load("as-b: type = machine\nas-a: type = machine\nas-down: type = machine\n"
                        "as-silent: type = machine\n"),
              1);
    cm process;
    process.setCommandTable(new CommandTable(GN_MAX_COMMAND + 1));
    registerNegotiatorCommands(*process.commandTable());
    struct Made {
        const char* name;
        int schedd_state;
        bool reported;
    } made[] = {
        {"as-b", SCHEDD_AVAIL, true},    {"as-a", SCHEDD_AVAIL, true},    {"as-down", SCHEDD_DOWN, true},
        {"as-silent", SCHEDD_AVAIL, false}, {"as-unconfigured", SCHEDD_AVAIL, true},
    };
    std::vector<cmMachine*> machines;
    for (const Made& d : made) {
        cmMachine* m = dynamic_cast<cmMachine*>(Machine::get_machine(d.name));
        ASSERT_NE(m, nullptr);
        m->schedd_state(d.schedd_state);
        if (d.reported) m->cm_flags |= cmMachine::SCHEDD_HEARD_FROM;
        machines.push_back(m);
    }

    bool answered = false;
    auto list = [&](const char* user) {
        RequestPair p;
        EXPECT_TRUE(p.ok());
        EXPECT_TRUE(p.send());
        p.dispatch(process, machines[0], 14, user);
        std::vector<std::string> names;
        answered = p.answered();
        if (!answered) return names;
        GnStream& s = p.clientStream();
        s.decode();
        EXPECT_TRUE(s.skiprecord());
        for (;;) {
            Element* e = nullptr;
            if (!Element::route_decode(s, e)) {
                ADD_FAILURE() << "no ending integer after " << names.size() << " names";
                break;
            }
            const GN_Type t = e->type();
            string text;
            if (t == GN_STRING) names.push_back(e->to_string(text).str());
            e->deallocate();
            if (t != GN_STRING) {
                EXPECT_EQ(t, GN_INTEGER);
                break;
            }
        }
        return names;
    };
    EXPECT_EQ(list(nullptr), (std::vector<std::string>{"as-a", "as-b"}));
    // A machine whose daemon went down is left out until it is available again.
    machines[0]->schedd_state(SCHEDD_DOWN);
    EXPECT_EQ(list(nullptr), (std::vector<std::string>{"as-a"}));
    machines[1]->schedd_state(SCHEDD_DOWN);
    EXPECT_EQ(list(nullptr), std::vector<std::string>{});
    // Only a daemon (a master) may ask.
    list("nobody");
    EXPECT_FALSE(answered);

    for (cmMachine* m : machines) {
        Machine::remove_machine(m);
        m->rel_ref(nullptr);
    }
}

}  // namespace
