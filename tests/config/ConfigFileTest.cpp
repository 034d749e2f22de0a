#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "support/TempDir.h"
#include "trans/Machine.h"
#include "trans/MachineQueue.h"
#include "trans/TransSettings.h"

// Where a program finds its configuration: GANTR_CONFIG, else the GantrConfig line of the
// master configuration file, else the default file.
TEST(ConfigFileTest, EnvironmentThenMasterFileThenDefault) {
    TempDir dir;
    const std::string master = dir.file("Gantr.cfg");
    struct Case {
        const char* name;
        const char* env;          // GANTR_CONFIG, null: unset
        const char* master_text;  // null: no master file
        const char* expected;
    } cases[] = {
        {"environment first", "/from/env.cfg", "GantrConfig = /from/master.cfg\n", "/from/env.cfg"},
        {"the master file's line", nullptr,
         "# GantrConfig = /commented.cfg\nGantrDB = none\n  gantrconfig   =   /from/master.cfg  \n",
         "/from/master.cfg"},
        {"an empty environment value counts as none", "", "GantrConfig = /from/master.cfg\n", "/from/master.cfg"},
        {"a master file without the line", nullptr, "GantrUserid = gantr\n#GantrConfig = /x.cfg\n", "/etc/gantrel.cfg"},
        {"no master file", nullptr, nullptr, "/etc/gantrel.cfg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(master.c_str());
        if (c.master_text) std::ofstream(master) << c.master_text;
        if (c.env)
            setenv("GANTR_CONFIG", c.env, 1);
        else
            unsetenv("GANTR_CONFIG");
        EXPECT_EQ(GnConfig::configFileFor(master.c_str()), c.expected);
    }
    unsetenv("GANTR_CONFIG");
}

// SCHEDD_STREAM_PORT is the job-queue daemons' port of the cluster record: the transaction
// layer and the machine queues towards the daemons take it; 9605 when it is not set.
TEST(ConfigFileTest, ScheddStreamPortReachesTheMachineQueues) {
    TempDir dir;
    struct Case {
        const char* line;
        int port;
        const char* machine;
    } cases[] = {{"SCHEDD_STREAM_PORT = 19123\n", 19123, "schedd-port-test-1"}, {"", 9605, "schedd-port-test-2"}};
    for (const Case& c : cases) {
        std::ofstream(dir.file("gantrel.cfg"), std::ios::trunc) << "CENTRAL_MANAGER_LIST = node1\n" << c.line;
        GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
        GnConfigApi cfg;
        ASSERT_EQ(cfg.read(), 1);
        EXPECT_EQ(GnConfig::this_cluster->schedd_stream_port, c.port);
        EXPECT_EQ(TransSettings::current().scheddStreamPort(), c.port);
        Machine* m = Machine::get_machine(c.machine);
        EXPECT_EQ(m->scheddQueue()->port(), c.port);
        m->rel_ref(nullptr);
    }
}
