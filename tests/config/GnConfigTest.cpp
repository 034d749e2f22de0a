/*
 * Writes small configuration files, reads them and checks the records, messages and settings that
 * result. A successful read puts its result in process-wide state: GnConfig::this_cluster, the
 * stanza tables, the configuration count and the transaction layer's settings. That state outlives
 * the object that did the reading, so each fixture test loads its own file first. Stanza lookups
 * hand out counted references the test must give back with rel_ref, while this_cluster is used
 * without one. A refused file has to leave all of this as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/GnAccountStanza.h"
#include "config/GnAdapterConfig.h"
#include "config/GnClass.h"
#include "config/GnClassUser.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnConfigStats.h"
#include "config/GnMCluster.h"
#include "config/GnMClusterUsage.h"
#include "config/GnMachineConfig.h"
#include "config/GnRegion.h"
#include "log/dprintf.h"
#include "model/AttributedList.h"
#include "model/ContextList.h"
#include "support/CapturePrinter.h"
#include "support/TempDir.h"
#include "trans/ProcessNames.h"
#include "trans/TransSettings.h"

// Writes configuration files and puts them in force.
class GnConfigTest : public ::testing::Test {
protected:
    // Returns 1 when the file is now in force and 0 when it was refused. Each call overwrites the
    // same file, so a test can load several texts in turn.
    int load(const std::string& text) {
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // read opens the file.
        std::ofstream(dir.file("gantrel.cfg")) << text;
        GnConfig::setConfigFile(dir.file("gantrel.cfg").c_str());
        GnConfigCM cfg;
        return cfg.read();
    }
    static std::string sample() {
        return std::string(GANTREL_SOURCE_DIR) + "/etc/gantrel.cfg";
    }
    // Looks a record up by its exact name, without falling back to "default". Null means there is
    // no such stanza or it is of another class than T. A record that is returned carries a
    // reference the caller must release.
    template <class T>
    static T* stanza(const char* name, GN_Type type) {
        return dynamic_cast<T*>(GnConfig::find_stanza(string(name), type));
    }
    // gtest builds a new fixture for each test, so tests do not share a directory.
    TempDir dir;
};

// Ties the sample file to the code that reads it: changing a value in etc/gantrel.cfg means
// changing it here too.
TEST_F(GnConfigTest, SampleFileReadsBackWithTheRightValues) {
    GnConfig::setConfigFile(sample().c_str());
    GnConfigMaster cfg;
    ASSERT_EQ(cfg.read(), 1);
    GnCluster* c = GnConfig::this_cluster;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->comm, "/var/gantrel/comm");
    EXPECT_EQ(c->bin, "/opt/gantrel/bin");
    ASSERT_EQ(c->admins.size(), 2);
    EXPECT_EQ(c->admins[1], "gantrel");
    EXPECT_EQ(c->active_cm, "localhost");
    EXPECT_EQ(c->stream_port, 9614);
    EXPECT_EQ(c->collector_port, 9612);
    EXPECT_EQ(c->negotiator_interval, 30);
    EXPECT_EQ(c->scheduler_type, BACKFILL);
    EXPECT_EQ(c->max_top_dogs, 2);
    EXPECT_EQ(c->negotiator.debug_flags, D_SCHED | D_LOCK);
    EXPECT_EQ(c->master.third, "/tmp");
    EXPECT_EQ(c->acct_on, 1);
    ASSERT_NE(c->machprio, nullptr);
    ASSERT_NE(c->sysprio, nullptr);
    EXPECT_EQ(c->machine_list.size(), 1);
    EXPECT_EQ(c->machine_list[0], "localhost");
    ASSERT_EQ(c->networkid_list.size(), 1);
    EXPECT_EQ(c->networkid_list[0], 1u);

    GnStartClass* sc = c->getCMStartclass(string("small"));
    ASSERT_NE(sc, nullptr);
    EXPECT_EQ(sc->count(), 2);
    // limits and excluded run in parallel, so limits[1] belongs to the second entry of excluded.
    EXPECT_EQ(sc->limits[1], 8);
    EXPECT_EQ(sc->excluded[0], "debug");
    // Both lookups must give the very same object, not equal copies.
    EXPECT_EQ(c->getStartclass(string("allclasses")), c->getCMStartclass(string("allclasses")));
    EXPECT_EQ(c->getCMStartclass(string("large")), nullptr);
    ASSERT_NE(c->getPreemptclass(string("small")), nullptr);
    EXPECT_EQ(c->getPreemptclass(string("small"))->extents[0], GnPreemptClass::ENOUGH);

    // The "default" class gives what a class does not set.
    GnClass* small = stanza<GnClass>("small", GN_STANZA_CLASS);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->priority, 50);
    EXPECT_EQ(small->max_steps_running, 20);
    EXPECT_EQ(small->wall_clock_limit.first, 3600);
    EXPECT_EQ(small->wall_clock_limit.second, 1800);
    // get_substanza falls back to the class's "default" sub-stanza for a name it lacks, as for
    // alice below; find_substanza returns null instead. What get_substanza returns has to be
    // released.
    GnClassUser* cu = dynamic_cast<GnClassUser*>(small->get_substanza(string("gantrel"), GN_STANZA_CLASS_USER));
    ASSERT_NE(cu, nullptr);
    EXPECT_EQ(cu->max_steps_running, 8);
    EXPECT_EQ(cu->max_steps_queued, 16);  // from the class's default sub-stanza
    cu->rel_ref(nullptr);
    cu = dynamic_cast<GnClassUser*>(small->get_substanza(string("alice"), GN_STANZA_CLASS_USER));
    ASSERT_NE(cu, nullptr);
    EXPECT_EQ(cu->getMyName(), "default");
    EXPECT_EQ(cu->max_steps_running, 4);
    cu->rel_ref(nullptr);
    EXPECT_EQ(small->find_substanza(string("alice"), GN_STANZA_CLASS_USER), nullptr);
    small->rel_ref(nullptr);

    GnClass* large = stanza<GnClass>("large", GN_STANZA_CLASS);
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->max_steps_running, 2);
    EXPECT_EQ(large->priority, 10);
    EXPECT_EQ(large->max_node_resources.amount("ConsumableCpus"), 8);
    large->rel_ref(nullptr);

    GnUser* u = stanza<GnUser>("gantrel", GN_STANZA_USER);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->fair_shares, 100);
    EXPECT_EQ(u->max_steps_queued, 100);
    EXPECT_EQ(u->max_steps_running, -1);
    u->rel_ref(nullptr);
    GnGroup* g = stanza<GnGroup>("staff", GN_STANZA_GROUP);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->max_total_tasks, 64);
    g->rel_ref(nullptr);

    GnMachineConfig* m = stanza<GnMachineConfig>("localhost", GN_STANZA_MACHINE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->max_starters, 4);
    EXPECT_EQ(m->run_classes.amount("small"), 2);
    // The LL is needed: 8192 << 20 is 2^33, more than an int holds.
    EXPECT_EQ(m->resources.amount("ConsumableMemory"), 8192LL << 20);  // megabytes, counted in bytes
    ASSERT_NE(m->start_expr, nullptr);
    m->rel_ref(nullptr);
    GnAdapterConfig* a = stanza<GnAdapterConfig>("lo0", GN_STANZA_ADAPTER);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->network_type, "ethernet");
    a->rel_ref(nullptr);

    // Unlike this_cluster, the cluster's own multicluster record comes with a reference, released
    // at the end of the test.
    GnMCluster* own = c->getMCluster();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->name(), "local");
    EXPECT_EQ(own->cm_machines[0], "localhost");
    own->rel_ref(nullptr);
}

TEST_F(GnConfigTest, DefaultsWithoutKeywords) {
    // Sets a keyword none of these checks read, so the values that follow are the built-in ones.
    ASSERT_EQ(load("A = 1\n"), 1);
    GnCluster* c = GnConfig::this_cluster;
    EXPECT_EQ(c->stream_port, 9614);
    EXPECT_EQ(c->collector_port, 9612);
    EXPECT_EQ(c->master_stream_port, 9616);
    EXPECT_EQ(c->master_dgram_port, 9617);
    EXPECT_EQ(c->config_service_port, 9601);
    EXPECT_EQ(c->getServicePort("MasterConfigService", 1), 9601);
    EXPECT_EQ(c->max_top_dogs, 1);
    EXPECT_EQ(c->torus_wiring_search_limit, 100000);
    EXPECT_EQ(c->negotiator.third, "/tmp");
    EXPECT_EQ(c->starter.third, "/tmp");
    EXPECT_EQ(c->machprio, nullptr);
    EXPECT_EQ(c->sysprio, nullptr);
    EXPECT_EQ(c->getMCluster(), nullptr);
    EXPECT_EQ(c->getCMStartclass(string("allclasses")), nullptr);
    EXPECT_EQ(DCE_is_inuse, 0);
    ASSERT_EQ(load("TORUS_WIRING_SEARCH_LIMIT = 250\n"), 1);
    EXPECT_EQ(GnConfig::this_cluster->torus_wiring_search_limit, 250);
    ASSERT_EQ(load("SEC_ENABLEMENT = dce\n"), 1);
    // A process-wide flag set by reading, not a field of the cluster record.
    EXPECT_EQ(DCE_is_inuse, 1);
    ASSERT_EQ(load("A = 1\n"), 1);
    // Fetched again because the loads above put a new cluster record in force; the earlier pointer
    // belongs to a replaced configuration.
    c = GnConfig::this_cluster;
    // Every kind but the cluster has a "default" record to fall back on.
    const GN_Type types[] = {GN_STANZA_CLASS, GN_STANZA_USER, GN_STANZA_GROUP, GN_STANZA_MACHINE, GN_STANZA_ADAPTER};
    for (GN_Type t : types) {
        // get_stanza answers an unknown name with the "default" record, with a reference to
        // release, even though the file defines no stanzas. find_stanza below tells the caller
        // that the name itself is missing.
        GnConfig* d = GnConfig::get_stanza(string("nosuch"), t);
        ASSERT_NE(d, nullptr) << t;
        EXPECT_EQ(d->getMyName(), "default");
        d->rel_ref(nullptr);
        EXPECT_EQ(GnConfig::find_stanza(string("nosuch"), t), nullptr);
    }
    EXPECT_EQ(GnConfig::get_stanza(string("nosuch"), GN_STANZA_CLUSTER), nullptr);
    // The central manager installs its own MACHPRIO and marks the field changed.
    c->machprio = scan("MACHPRIO = 0 - (LoadAvg)");
    c->setChanged(SPEC_CLUSTER_MACHPRIO);
    EXPECT_TRUE(c->isChanged(SPEC_CLUSTER_MACHPRIO));
    EXPECT_FALSE(c->isChanged(SPEC_CLUSTER_SYSPRIO));
    // One below the first field and one past the last: both must be ignored, so the count of set
    // bits stays at the one set above.
    c->setChanged(c->changeFirstSpec() - 1);
    c->setChanged(c->changeFirstSpec() + c->changeBits().size());
    EXPECT_EQ(c->changeBits().ones(), 1);
}

// A message names the file, the line of the offending text counted from 1, and the keyword. For
// two local clusters it is the second stanza's line, 3. Units are only for memory, so lic(2 kb) is
// refused, and 9 eb of memory exceeds a signed 64-bit count of bytes.
TEST_F(GnConfigTest, BadValueRefusesTheFileWithItsLine) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"A = 1\nMAX_TOP_DOGS = many\n", ", line 2: MAX_TOP_DOGS: \"many\" is not an integer"},
        {"SCHEDULER_TYPE = FANCY\n", ", line 1: SCHEDULER_TYPE: \"FANCY\" is not one of GANTREL_DEFAULT BACKFILL API"},
        {"SYSPRIO = 1 +\n", ", line 1: SYSPRIO: \"1 +\" is not an expression"},
        {"START_CLASS[a] = a <\n", ", line 1: START_CLASS[a]: expected a limit"},
        {"PREEMPT_CLASS[a] = b(sometimes, all)\n", ", line 1: PREEMPT_CLASS[a]: \"sometimes\" is not a preempt method"},
        {"c: type = class\n  priority = 1\n  prio = 2\n", ", line 3: \"prio\" is not a keyword of a class stanza"},
        {"c: type = class\n  class_user[u] = max_steps_running = x\n", ", line 2: class_user[u]: \"x\" is not an integer"},
        {"c: type = class\n  class_user[u] = color = red\n", ", line 2: class_user[u]: \"color = red\" is not a class-user"},
        {"m: type = machine\n  machine_mode = sometimes\n", ", line 2: machine_mode: \"sometimes\" is not batch"},
        {"m: type = machine\n  adapter_stanzas = eth9\n", ", line 2: adapter_stanzas: no adapter stanza \"eth9\""},
        // Machines after one with other lines are each checked.
        {"a: type = machine\n  cpus = 4\nb: type = machine\n  cpus = 4\nc: type = machine\n  cpus = four\n",
         ", line 6: cpus: \"four\" is not an integer"},
        {"a: type = machine\n  cpus = 4\nb: type = machine\n  cpus = 4\n  machine_mode = no\n",
         ", line 5: machine_mode: \"no\" is not batch"},
        {"default: type = user\n  fair_shares = lots\nu: type = user\n", ", line 2: fair_shares"},
        {"a: type = cluster\n  local = TRUE\nb: type = cluster\n  local = yes\n",
         ", line 3: the cluster stanzas \"a\" and \"b\" are both local"},
        {"RESOURCES = x\nFLOATING_RESOURCES = lic(2) other\n", ", line 2: FLOATING_RESOURCES: expected"},
        {"FLOATING_RESOURCES = lic(2 kb)\n", ", line 1: FLOATING_RESOURCES: the amount of lic is not valid"},
        {"FLOATING_RESOURCES = ConsumableMemory(9 eb)\n",
         ", line 1: FLOATING_RESOURCES: the amount of ConsumableMemory is out of range"},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a message left from an earlier case cannot satisfy this
        // one.
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(load(c.text), 0) << c.text;
        EXPECT_TRUE(log->all().find(dir.file("gantrel.cfg") + c.message) != std::string::npos)
            << c.text << " gave " << log->all();
    }
}

// A memory amount without a unit is in megabytes: 5 becomes 5 * 2^20 = 5242880. Other names are
// plain counts, so lic(3) stays 3.
TEST_F(GnConfigTest, NamedAmountsTakeMemoryInBytesAsJobRequirementsDo) {
    ASSERT_EQ(load("FLOATING_RESOURCES = lic(3) ConsumableMemory(2 gb) ConsumableVirtualMemory(5) my-class(1)\n"), 1);
    const ConfigAmounts& f = GnConfig::this_cluster->floating_resources;
    EXPECT_EQ(f.amount("lic"), 3);
    EXPECT_EQ(f.amount("ConsumableMemory"), 2LL << 30);
    EXPECT_EQ(f.amount("ConsumableVirtualMemory"), 5LL << 20);
    EXPECT_EQ(f.amount("my-class"), 1);  // run class names need not be resource names
}

TEST_F(GnConfigTest, RefusedFileLeavesTheOldConfigurationInForce) {
    ASSERT_EQ(load("MAX_TOP_DOGS = 3\nc: type = class\n  priority = 7\n"), 1);
    // The address is kept, as an equal value would not show whether the record had been replaced.
    GnCluster* before = GnConfig::this_cluster;
    const int count = GnConfig::global_config_count;
    ScopedCapture log(D_ALWAYS);
    // The lines before the bad one are valid and change both the cluster and the class, so
    // applying the file piece by piece would show up as 4 or 8.
    EXPECT_EQ(load("MAX_TOP_DOGS = 4\nc: type = class\n  priority = 8\n  bogus line\n"), 0);
    EXPECT_TRUE(log->all().find("The configuration in force stays: " + dir.file("gantrel.cfg") + ", line 4: ") !=
                std::string::npos)
        << log->all();
    EXPECT_EQ(GnConfig::this_cluster, before);
    EXPECT_EQ(GnConfig::global_config_count, count);
    EXPECT_EQ(GnConfig::this_cluster->max_top_dogs, 3);
    GnClass* c = stanza<GnClass>("c", GN_STANZA_CLASS);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->priority, 7);
    EXPECT_TRUE(c->isCurrent());
    c->rel_ref(nullptr);

    // checkConfig only judges a file: the good sample gives 1 as well, yet the configuration in
    // force is still the same object afterwards.
    EXPECT_EQ(GnConfig::checkConfig(dir.file("gantrel.cfg").c_str()), 0);
    EXPECT_EQ(GnConfig::checkConfig(sample().c_str()), 1);
    EXPECT_EQ(GnConfig::this_cluster, before);
}

// The transaction layer has settings of its own, and the configuration's values take their place
// while one is in force. The own values are set first so that the test can see them hidden and
// later return.
TEST_F(GnConfigTest, ReadingPushesTheClusterValuesToTheTransactionLayer) {
    TransSettings& t = TransSettings::current();
    t.comm_directory = "/own/comm";
    t.admins = {"own-admin"};
    ASSERT_EQ(load("COMM = /cfg/comm\nGANTR_ADMIN = root ops\nNEGOTIATOR_STREAM_PORT = 19614\n"
                   "COLLECTOR_DGRAM_PORT = 19612\nMASTER_STREAM_PORT = 19616\nMASTER_DGRAM_PORT = 19617\n"
                   "GantrUserid = batch\nGANTRHOME = /srv/gantrel\nCENTRAL_MANAGER_LIST = cm1 cm2\n"),
              1);
    // The first name in the list is the central manager; cm2 is not used here.
    EXPECT_EQ(t.centralManager(), "cm1");
    EXPECT_EQ(OmbrelUidName(), "batch");
    EXPECT_EQ(OmbrelHome(), "/srv/gantrel");
    EXPECT_EQ(t.commDirectory(), "/cfg/comm");
    EXPECT_TRUE(t.isAdministrator("ops"));
    // The configured administrators replace the layer's own list instead of adding to it.
    EXPECT_FALSE(t.isAdministrator("own-admin"));
    EXPECT_EQ(t.streamPort(), 19614);
    EXPECT_EQ(t.collectorPort(), 19612);
    EXPECT_EQ(t.masterStreamPort(), 19616);
    EXPECT_EQ(t.masterDgramPort(), 19617);

    // A refused file changes nothing; the next good one replaces every value.
    ScopedCapture log(D_ALWAYS);
    EXPECT_EQ(load("COMM = /bad\n  bogus line\n"), 0);
    EXPECT_EQ(t.commDirectory(), "/cfg/comm");
    // Only COMM is set, so the values of the previous good file must give way to defaults and not
    // linger.
    ASSERT_EQ(load("COMM = /next/comm\n"), 1);
    EXPECT_EQ(t.commDirectory(), "/next/comm");
    EXPECT_EQ(OmbrelUidName(), "gantrel");  // not set: the defaults
    EXPECT_EQ(OmbrelHome(), "/var/lib/gantrel");
    EXPECT_FALSE(t.isAdministrator("ops"));
    EXPECT_EQ(t.streamPort(), 9614);
    EXPECT_EQ(t.centralManager(), "");

    // Without a configuration the transaction layer's own values are in force again.
    struct Uninstall : GnConfigCM {
        using GnConfig::install;
    };
    // Installing null takes the configuration out of force.
    Uninstall::install(nullptr);
    EXPECT_EQ(t.commDirectory(), "/own/comm");
    EXPECT_TRUE(t.isAdministrator("own-admin"));
    // The settings object is shared by the whole process, so what this test put in is removed
    // again for later tests.
    t.comm_directory.clear();
    t.admins.clear();
}

// The three manager roles share one heartbeat interval and one retry count, each set by any
// of its three keywords; the last line wins.
TEST_F(GnConfigTest, FailoverKeywordsShareTheHeartbeatSettings) {
    // Fixes the defaults first, so the later values can only come from the keywords.
    ASSERT_EQ(load("A = 1\n"), 1);
    EXPECT_EQ(GnConfig::this_cluster->failover_heartbeat_interval, 300);
    EXPECT_EQ(GnConfig::this_cluster->failover_heartbeat_retries, 6);
    // The interval is set to 90 and then 60, the retry count to 2 and then 4. The two TIMEOUT
    // keywords set the retry count, not a duration.
    ASSERT_EQ(load("FAILOVER_HEARTBEAT_INTERVAL = 90\nCENTRAL_MANAGER_HEARTBEAT_INTERVAL = 60\n"
                   "CENTRAL_MANAGER_TIMEOUT = 2\nRESOURCE_MANAGER_TIMEOUT = 4\n"),
              1);
    EXPECT_EQ(GnConfig::this_cluster->failover_heartbeat_interval, 60);
    EXPECT_EQ(GnConfig::this_cluster->failover_heartbeat_retries, 4);
    // Uses the spellings the file above left out, so that all six keywords are tried.
    ASSERT_EQ(load("RESOURCE_MANAGER_HEARTBEAT_INTERVAL = 45\nFAILOVER_HEARTBEAT_RETRIES = 3\n"), 1);
    EXPECT_EQ(GnConfig::this_cluster->failover_heartbeat_interval, 45);
    EXPECT_EQ(GnConfig::this_cluster->failover_heartbeat_retries, 3);
}

// The statistics record is handed out with a reference of the caller's; the configuration
// object gives back its own when it goes.
TEST(GnConfigStatsTest, ConfigStatsHandsOutAReference) {
    auto* cfg = new GnConfigMaster;
    EXPECT_EQ(cfg->configStats(), nullptr);
    auto* stats = new GnConfigStats;
    stats->get_ref(nullptr);  // the test's own, to look at the count
    // The configuration takes a reference of its own, which brings the count to 2: the test's and
    // the configuration's.
    cfg->setConfigStats(stats);
    EXPECT_EQ(stats->display_ref(), 2);
    GnConfigStats* got = cfg->configStats();
    EXPECT_EQ(got, stats);
    EXPECT_EQ(stats->display_ref(), 3);
    got->rel_ref(nullptr);
    // Deleted directly, as no reference was ever taken on it. The record outlives it only because
    // the test still holds one.
    delete cfg;
    EXPECT_EQ(stats->display_ref(), 1);
    stats->rel_ref(nullptr);
}

// A record is current when the count stamped on it equals the global one, which a successful read
// changes. It is in use when somebody besides a single holder has a reference. The two are
// independent, as the steps below show.
TEST_F(GnConfigTest, CountTellsWhetherARecordIsCurrent) {
    ASSERT_EQ(load("c: type = class\n"), 1);
    GnClass* held = stanza<GnClass>("c", GN_STANZA_CLASS);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->isCurrent());
    EXPECT_TRUE(held->inUse());  // the configuration and this test

    // A re-read puts new records in force; the held one lives on but is no longer current.
    GnConfigApi cfg;
    // Reads the file again that load set. Its text is the same, yet new records are made.
    ASSERT_EQ(cfg.reInit(), 1);
    EXPECT_FALSE(held->isCurrent());
    EXPECT_FALSE(held->inUse());  // only this test holds it now
    GnClass* fresh = stanza<GnClass>("c", GN_STANZA_CLASS);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, held);
    EXPECT_TRUE(fresh->isCurrent());
    fresh->rel_ref(nullptr);

    ScopedCapture log(D_LOCK);
    // Stamping the old record with the present count makes it current again, although the
    // configuration holds another record under that name.
    held->set_config_count(GnConfig::global_config_count);
    EXPECT_TRUE(held->isCurrent());
    const std::string lines = log->all();
    // The lock trace carries full function signatures, so renaming these functions or changing
    // their parameters breaks the checks.
    EXPECT_NE(lines.find("void GnConfig::set_config_count(int)"), std::string::npos);
    EXPECT_NE(lines.find("virtual bool_t GnConfig::isCurrent()"), std::string::npos);
    EXPECT_NE(lines.find("config_count_lock"), std::string::npos);
    // rel_ref returns the references left; 0 shows the configuration had let go of the record at
    // the re-read.
    EXPECT_EQ(held->rel_ref(nullptr), 0);

    GnConfig* plain = new GnClass;
    // One reference alone is not "in use"; the second one makes it so. The two releases at the end
    // match the two get_ref calls.
    plain->get_ref(nullptr);
    EXPECT_FALSE(plain->inUse());
    plain->get_ref(nullptr);
    EXPECT_TRUE(plain->inUse());
    plain->rel_ref(nullptr);
    plain->rel_ref(nullptr);
}

// Machine stanzas with the same lines are still each a record of its own, made when it is first
// looked up or listed, with the values of those lines and the type's "default", and current.
TEST_F(GnConfigTest, MachineStanzasOfOneTextAreEachTheirOwnRecord) {
    // a and b have identical lines, c differs, and d has none at all and so depends wholly on the
    // defaults.
    ASSERT_EQ(load("default: type = machine\n  MAX_STARTERS = 2\n"
                   "a: type = machine\n  cpus = 8\n  region = east\n  submit_only = TRUE\n"
                   "b: type = machine\n  cpus = 8\n  region = east\n  submit_only = TRUE\n"
                   "c: type = machine\n  cpus = 2\nd: type = machine\n"),
              1);
    GnCluster* cl = GnConfig::this_cluster;
    // The "default" stanza is no machine and is left out of this list, though stanzas below does
    // include it.
    ASSERT_EQ(cl->machine_list.size(), 4);
    EXPECT_EQ(cl->machine_list[1], "b");
    ASSERT_EQ(cl->submit_only.size(), 2);
    EXPECT_EQ(cl->submit_only[1], "b");
    GnRegion* east = cl->getRegion(string("east"));
    ASSERT_NE(east, nullptr);
    east->rel_ref(nullptr);

    GnMachineConfig* b = stanza<GnMachineConfig>("b", GN_STANZA_MACHINE);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->getMyName(), "b");
    EXPECT_EQ(b->cpus, 8);
    EXPECT_EQ(b->max_starters, 2);
    EXPECT_EQ(b->region, "east");
    EXPECT_TRUE(b->isCurrent());
    // A second lookup gives the same object with one more reference, so it is released separately.
    GnMachineConfig* again = stanza<GnMachineConfig>("b", GN_STANZA_MACHINE);
    EXPECT_EQ(again, b);
    again->rel_ref(nullptr);
    // An unknown machine stays unknown despite the "default" stanza, and nothing has to be
    // released.
    EXPECT_EQ(stanza<GnMachineConfig>("e", GN_STANZA_MACHINE), nullptr);

    // Comes in file order, with a reference on each record that the loop below gives back.
    std::vector<GnConfig*> all = GnConfig::stanzas(GN_STANZA_MACHINE);
    ASSERT_EQ(all.size(), 5u);
    const char* names[] = {"default", "a", "b", "c", "d"};
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i]->getMyName(), names[i]);
    // Listing reuses the record already made by lookup, while a, with the same text, is a
    // different object.
    EXPECT_EQ(all[2], b);
    EXPECT_NE(all[1], b);
    EXPECT_EQ(static_cast<GnMachineConfig*>(all[3])->cpus, 2);
    // No cpus line in d or in the "default" stanza leaves 0; max_starters of 2 comes from
    // "default".
    EXPECT_EQ(static_cast<GnMachineConfig*>(all[4])->cpus, 0);
    EXPECT_EQ(static_cast<GnMachineConfig*>(all[4])->max_starters, 2);
    for (GnConfig* c : all) {
        EXPECT_TRUE(c->isCurrent()) << c->getMyName().c_str();
        c->rel_ref(nullptr);
    }

    // A new reading: the held record lives on, no longer current; the new one is made anew.
    GnConfigApi cfg;
    ASSERT_EQ(cfg.reInit(), 1);
    EXPECT_FALSE(b->isCurrent());
    GnMachineConfig* fresh = stanza<GnMachineConfig>("b", GN_STANZA_MACHINE);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, b);
    EXPECT_TRUE(fresh->isCurrent());
    fresh->rel_ref(nullptr);
    // The other references to b were released above and the configuration dropped its own on
    // reInit, so this is the last.
    EXPECT_EQ(b->rel_ref(nullptr), 0);
}

// Threads that look machines up at once each get the one record of a name.
TEST_F(GnConfigTest, MachineRecordsAreMadeOnceForReadersAtOnce) {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "m" + std::to_string(i) + ": type = machine\n  cpus = 4\n";
    ASSERT_EQ(load(text), 1);
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread appends to its own inner vector and needs no
    // lock.
    std::vector<std::vector<GnConfig*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&seen, t] {
            // Each thread takes its own stride through the names: thread 0 goes m0, m1, m2 and
            // thread 2 goes m0, m3, m6. All begin at m0, then meet on other names at different
            // moments, so first lookups can collide.
            for (int i = 0; i < 64; ++i)
                seen[t].push_back(GnConfig::find_stanza(string(("m" + std::to_string((i * (t + 1)) % 64)).c_str()),
                                                        GN_STANZA_MACHINE));
            // Listing makes any records still missing, so it can run against lookups in other
            // threads.
            std::vector<GnConfig*> all = GnConfig::stanzas(GN_STANZA_MACHINE);
            seen[t].insert(seen[t].end(), all.begin(), all.end());
        });
    // All threads must be done before their vectors are read without a lock.
    for (std::thread& th : threads) th.join();
    std::map<std::string, GnConfig*> by_name;
    for (const auto& list : seen)
        for (GnConfig* c : list) {
            ASSERT_NE(c, nullptr);
            // The first pointer seen for a name is kept; later sightings leave the map alone and
            // must be the same pointer.
            auto [at, added] = by_name.try_emplace(c->getMyName().str(), c);
            EXPECT_EQ(at->second, c) << c->getMyName().c_str();
            // Each entry holds its own reference, 64 from lookups and 65 from the listing per
            // thread, so each is released even when the record repeats.
            c->rel_ref(nullptr);
        }
    // The 64 machines and the "default" record, which only the listing returns.
    EXPECT_EQ(by_name.size(), 65u);
}

// The cluster has a role only when MULTICLUSTER is on and its own local stanza asks for it. That
// the peer is always marked as main must not rub off on it, and SCALE_ACROSS_SCHEDULING alone
// gives no role.
TEST_F(GnConfigTest, ScaleAcrossRoles) {
    struct Case {
        const char* globals;
        const char* own;
        bool main, local;
    } cases[] = {
        {"MULTICLUSTER = 0", "main_scale_across_cluster = TRUE", false, false},
        {"MULTICLUSTER = 1", "main_scale_across_cluster = TRUE", true, false},
        {"MULTICLUSTER = 1", "allow_scale_across_jobs = TRUE", false, true},
        {"MULTICLUSTER = 1", "allow_scale_across_jobs = FALSE", false, false},
        {"MULTICLUSTER = 1\nSCALE_ACROSS_SCHEDULING = TRUE", "", false, false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string(c.globals) + "\nme: type = cluster\n  local = TRUE\n  " + c.own +
                                 "\npeer: type = cluster\n  central_managers = cm.peer\n"
                                 "  main_scale_across_cluster = TRUE\n";
        ASSERT_EQ(load(text), 1) << text;
        GnCluster* cl = GnConfig::this_cluster;
        EXPECT_EQ(cl->isScaleAcrossMain(), c.main) << text;
        EXPECT_EQ(cl->isScaleAcrossLocal(), c.local) << text;
    }
    // Goes on with the file of the last case, where MULTICLUSTER is on and the peer is the main
    // cluster.
    GnCluster* cl = GnConfig::this_cluster;
    GnMCluster* peer = cl->getRemoteCluster(string("peer"));
    ASSERT_NE(peer, nullptr);
    EXPECT_TRUE(peer->flagIsSet(GnMCluster::MAIN));
    // The peer is also found by the host name of its central manager. This call takes a reference
    // too, although its result is not kept.
    EXPECT_EQ(cl->getRemoteCluster("cm.peer"), peer);
    GnMCluster* main = cl->getMainCluster();
    EXPECT_EQ(main, peer);
    // The local cluster does not count as remote, yet it is one of the two in the vector below.
    EXPECT_EQ(cl->getRemoteCluster(string("me")), nullptr);
    EXPECT_EQ(cl->getMClusterVector().size(), 2);

    // Up bit: changed only when it moves; field 76010 marked on every call.
    EXPECT_FALSE(peer->isChanged(SPEC_MCLUSTER_UP));
    // Returns whether the bit moved, so repeating the same value gives false.
    EXPECT_TRUE(peer->set_cluster_up(true));
    EXPECT_TRUE(peer->isChanged(SPEC_MCLUSTER_UP));
    EXPECT_FALSE(peer->set_cluster_up(true));
    EXPECT_TRUE(peer->flagIsSet(GnMCluster::UP));
    EXPECT_TRUE(peer->set_cluster_up(false));
    EXPECT_FALSE(peer->flagIsSet(GnMCluster::UP));
    Element* key = peer->key();
    // Finds the record again from its key alone and takes a reference on it. The key belongs to
    // the caller, who deallocates it.
    GnMCluster* located = GnMCluster::locate(*key);
    EXPECT_EQ(located, peer);
    EXPECT_EQ(peer->matches(key), 1);
    key->deallocate();
    // All four are the same record. It was handed out four times, twice by getRemoteCluster and
    // once each by getMainCluster and locate, so peer stands here twice.
    for (GnMCluster* r : {peer, peer, main, located}) r->rel_ref(nullptr);
}

// The own record's peer list: every other cluster stanza in file order, each with the
// job-queue machines its stanza names as its usage; the own record has no usage. The active
// scale-across peers are those that take scale-across jobs and are up.
TEST_F(GnConfigTest, PeerListKeepsEachPeersUsage) {
    ASSERT_EQ(load("MULTICLUSTER = 1\n"
                   "me: type = cluster\n  local = TRUE\n  main_scale_across_cluster = TRUE\n"
                   "east: type = cluster\n  central_managers = cm.east\n  allow_scale_across_jobs = TRUE\n"
                   "  inbound_schedd_list = in1.east in2.east\n  outbound_schedd_list = out.east\n"
                   "west: type = cluster\n  central_managers = cm.west\n  allow_scale_across_jobs = TRUE\n"
                   "plain: type = cluster\n  central_managers = cm.plain\n  inbound_schedd_list = in.plain\n"),
              1);
    GnCluster* cl = GnConfig::this_cluster;
    GnMCluster* own = cl->getMCluster();
    ASSERT_NE(own, nullptr);
    // Plain pointers without references of their own: the test releases only own, and does so
    // after the last use of a peer.
    const std::vector<GnMCluster*> peers = own->peers();
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(std::string(peers[0]->name().c_str()), "east");
    EXPECT_EQ(std::string(peers[1]->name().c_str()), "west");
    EXPECT_EQ(std::string(peers[2]->name().c_str()), "plain");
    EXPECT_EQ(own->usageOf(*own), nullptr);
    GnMClusterUsage* east = own->usageOf(*peers[0]);
    ASSERT_NE(east, nullptr);
    ASSERT_EQ(east->inbound_schedds.size(), 2);
    EXPECT_EQ(east->inbound_schedds[1], string("in2.east"));
    ASSERT_EQ(east->outbound_schedds.size(), 1);
    EXPECT_EQ(east->outbound_schedds[0], string("out.east"));
    GnMClusterUsage* west = own->usageOf(*peers[1]);
    ASSERT_NE(west, nullptr);
    // A peer whose stanza names no job-queue machines still has a usage record, with empty lists.
    EXPECT_EQ(west->inbound_schedds.size(), 0);
    GnMCluster::PeerList::cursor_t at = nullptr;
    // find returns 1 on a match and sets the cursor, whose element pairs the peer with its usage.
    EXPECT_EQ(own->peerList().find(*peers[2], at), 1);
    EXPECT_EQ(at->elem->attribute->inbound_schedds.size(), 1);

    // With all peers down the result is empty. With all up, east and west are listed, but plain is
    // not, as its stanza does not allow scale-across jobs.
    for (bool up : {false, true}) {
        for (GnMCluster* p : peers) p->set_cluster_up(up);
        // The list and the names start empty on each pass, so their sizes tell what this one call
        // added.
        ContextList<GnMCluster> list;
        std::vector<string> names;
        cl->getActiveScaleAcrossClusters(list, &names);
        std::vector<string> want;
        if (up) want = {string("east"), string("west")};
        EXPECT_EQ(names, want) << up;
        EXPECT_EQ(list._list.count, static_cast<int>(want.size())) << up;
    }
    own->rel_ref(nullptr);
}

// Copies the network ids into a vector of the caller's. An adapter with network_id 0 contributes
// nothing, and when there is nothing to copy the vector keeps what it held.
TEST_F(GnConfigTest, NetworkIdListCopy) {
    ASSERT_EQ(load("a: type = adapter\n  network_id = 0\n"), 1);
    Vector<unsigned long long> out;
    // A marker to tell "left alone" from "cleared": it is still there after the first copy.
    out.insert(77);
    ScopedCapture log(D_LOCK);
    GnConfig::this_cluster->get_networkid_list_copy(out);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0], 77u);
    // The trace spells the parameter type the way GCC prints it, so changing the signature changes
    // this text.
    EXPECT_NE(log->all().find("void GnCluster::get_networkid_list_copy(Vector<long long unsigned int>&)"),
              std::string::npos);

    ASSERT_EQ(load("a: type = adapter\n  network_id = 5\nb: type = adapter\n  network_id = 5\n"
                   "c: type = adapter\n  network_id = 9\n"),
              1);
    // Now there are ids to copy, and they replace the marker instead of following it. Two adapters
    // on network 5 give one entry, so 5, 5, 9 becomes 5, 9.
    GnConfig::this_cluster->get_networkid_list_copy(out);
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], 5u);
    EXPECT_EQ(out[1], 9u);
}

// Each name is tried both as a user and as a group, because the two kinds of lists are separate.
// mallory is shut out of "open" as a user through the exclude_users inherited from "default", but
// passes as a group. An include list admits only those it names, so bob fails for "closed".
TEST_F(GnConfigTest, ClassAdmission) {
    ASSERT_EQ(load("default: type = class\n  exclude_users = mallory\n"
                   "open: type = class\n  allow_scale_across_jobs = TRUE\n"
                   "closed: type = class\n  include_users = alice\n  include_groups = staff\n"
                   "  exclude_groups = staff\n  include_bg = R00\n"),
              1);
    struct Case {
        const char* name;
        const char* cls;
        int user, group, scale_across;
    } cases[] = {
        {"alice", "open", 1, 1, 1},     {"mallory", "open", 0, 1, 1},  {"bob", "closed", 0, 0, 0},
        {"alice", "closed", 1, 0, 0},   {"mallory", "nosuch", 0, 1, 0},  // the "default" class
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_user_in_class(c.name, c.cls, nullptr), c.user) << c.name << " " << c.cls;
        EXPECT_EQ(parse_group_in_class(c.name, c.cls, nullptr), c.group) << c.name << " " << c.cls;
        EXPECT_EQ(parse_get_class_allow_scale_across(c.cls, nullptr), c.scale_across) << c.cls;
    }
    GnClass* closed = stanza<GnClass>("closed", GN_STANZA_CLASS);
    ASSERT_NE(closed, nullptr);
    // Any nonzero answer means yes, so the test compares with 0 and not with 1.
    EXPECT_NE(closed->canUseMhClass("R00"), 0);
    EXPECT_EQ(closed->canUseMhClass("R01"), 0);
    closed->rel_ref(nullptr);
}

// Checks what the base classes do for a bare record that no file was read for. The objects live on
// the stack and take no references, so none are released.
TEST(ConfigContextTest, StanzaDefaults) {
    GnClass c;
    c.init(string("batch"));
    EXPECT_EQ(c.getMyName(), "batch");
    Element* k = c.key();
    string name;
    EXPECT_EQ(k->type(), GN_STRING);
    EXPECT_EQ(k->to_string(name), "batch");
    // A class record does not match even its own key, whereas the multicluster record above
    // returns 1 for its own.
    EXPECT_EQ(c.matches(k), 0);
    k->deallocate();
    EXPECT_EQ(c.enableRoute(), 1);
    EXPECT_EQ(c.fetch(SPEC_CLUSTER_MACHPRIO), nullptr);
    // GnConfig::insert hands the element to do_insert (1 in the base) and disposes of it;
    // ConfigContext::insert leaves it with the caller.
    EXPECT_EQ(c.insert(1, Element::allocate_int(3)), 1);
    ConfigContext plain;
    Element* e = Element::allocate_int(4);
    // The 0 tells the caller that the element was not taken, which is why it is deallocated on the
    // next line and the one passed to the class above is not.
    EXPECT_EQ(plain.insert(1, e), 0);
    e->deallocate();
    // The call ends the process, so gtest runs it in a child and compares the pattern with what
    // that child wrote to its error output.
    EXPECT_DEATH(plain.init_default(), "lib/config/GnConfig.*1050");
}
