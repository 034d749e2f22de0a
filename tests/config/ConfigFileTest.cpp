#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "stream/HostTable.h"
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

// SCHEDD_STREAM_PORT and STARTD_STREAM_PORT are the job-queue and execution daemons' ports of
// the cluster record: the transaction layer and the machine queues towards the daemons take
// them; 9605 and 9611 when they are not set.
TEST(ConfigFileTest, DaemonStreamPortsReachTheMachineQueues) {
    TempDir dir;
    struct Case {
        const char* lines;
        int schedd_port;
        int startd_port;
        const char* machine;
    } cases[] = {{"SCHEDD_STREAM_PORT = 19123\nSTARTD_STREAM_PORT = 19124\n", 19123, 19124, "daemon-port-test-1"},
                 {"", 9605, 9611, "daemon-port-test-2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        std::ofstream(dir.file("gantrel.cfg"), std::ios::trunc) << "CENTRAL_MANAGER_LIST = node1\n" << c.lines;
        GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
        GnConfigApi cfg;
        ASSERT_EQ(cfg.read(), 1);
        EXPECT_EQ(GnConfig::this_cluster->schedd_stream_port, c.schedd_port);
        EXPECT_EQ(GnConfig::this_cluster->startd_stream_port, c.startd_port);
        EXPECT_EQ(TransSettings::current().scheddStreamPort(), c.schedd_port);
        EXPECT_EQ(TransSettings::current().startdStreamPort(), c.startd_port);
        Machine* m = Machine::get_machine(c.machine);
        EXPECT_EQ(m->scheddQueue()->port(), c.schedd_port);
        EXPECT_EQ(m->startdQueue()->port(), c.startd_port);
        m->rel_ref(nullptr);
    }
}

// HOST_TABLE names the host table that is put in force with the configuration; a configuration
// without it, or one that names a file that cannot be read, puts none in force.
TEST(ConfigFileTest, HostTableComesWithTheConfiguration) {
    TempDir dir;
    std::ofstream(dir.file("hosts")) << "127.0.0.2 gn-config-host\n";
    struct Case {
        std::string line;
        bool held;
    } cases[] = {{"HOST_TABLE = " + dir.file("hosts") + "\n", true},
                 {"", false},
                 {"HOST_TABLE = " + dir.file("hosts") + "\n", true},
                 {"HOST_TABLE = " + dir.file("missing") + "\n", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(dir.file("gantrel.cfg"), std::ios::trunc) << "CENTRAL_MANAGER_LIST = node1\n" << c.line;
        GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
        GnConfigApi cfg;
        ASSERT_EQ(cfg.read(), 1);
        sockaddr_storage a{};
        socklen_t len = 0;
        EXPECT_EQ(HostTable::address("gn-config-host", AF_UNSPEC, &a, &len), c.held);
        EXPECT_EQ(HostTable::path() == dir.file("hosts"), c.held);
    }
    std::ofstream(dir.file("gantrel.cfg"), std::ios::trunc) << "CENTRAL_MANAGER_LIST = node1\n";
    GnConfigApi cfg;
    EXPECT_EQ(cfg.read(), 1);
}
