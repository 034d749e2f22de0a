// The configuration held in the database, on a real SQLite database file and a real PostgreSQL
// server: loading files, reading them back, changing and showing keyword values through
// gn_config, the change times, the registered hosts, and what is refused.

#include "db/ConfigDatabase.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "api/ApiError.h"
#include "api/ControlHosts.h"
#include "api/GnConfigCall.h"
#include "config/ConfigReader.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "config/GnConfigStats.h"
#include "config/GnMachineConfig.h"
#include "db/ConfigTables.h"
#include "db/DBConnection.h"
#include "db/TxObject.h"
#include "log/GnError.h"
#include "support/CapturePrinter.h"
#include "support/HeldConfiguration.h"
#include "support/LogText.h"
#include "support/TempDir.h"

namespace {

using Words = std::vector<std::string>;

std::string sampleFile() {
    return std::string(GANTREL_SOURCE_DIR) + "/etc/gantrel.cfg";
}

// A small configuration: two machines of their own and the default machine stanza.
const char kSmall[] =
    "GANTR_ADMIN = root\n"
    "CENTRAL_MANAGER_LIST = m1\n"
    "COMM = /var/gantrel/comm\n"
    "default: type = machine\n"
    "    MAX_STARTERS = 2\n"
    "m1: type = machine\n"
    "    startd_runs_here = TRUE\n"
    "m2: type = machine\n"
    "    region = east\n";

// A null-ended list of C texts over words, valid while the words live.
struct CList {
    std::vector<char*> ptrs;
    explicit CList(Words& words) {
        for (std::string& w : words) ptrs.push_back(w.data());
        ptrs.push_back(nullptr);
    }
    char** get() { return ptrs.data(); }
};

// A call of gn_config: its code, its results and the messages of its error.
struct Call {
    int rc = 0;
    Words results;
    std::string error;
};

Call config(int op, Words keywords, Words hosts = {}) {
    Call c;
    CList k(keywords), h(hosts);
    char** results = nullptr;
    GnError* err = nullptr;
    c.rc = gn_config(410, op, k.get(), &results, hosts.empty() ? nullptr : h.get(), &err);
    for (char** r = results; r && *r; ++r) c.results.emplace_back(*r);
    free_config_results(&results);
    if (err) {
        ScopedCapture capture(D_ALWAYS);
        gn_error(&err, 1);
        c.error = capture->all();
    }
    return c;
}

class ConfigDatabaseTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        held_ = std::make_unique<HeldConfiguration>(GetParam());
        std::string why;
        if (!held_->set(why)) GTEST_SKIP() << why;
        master_ = dir_.file("Gantr.cfg");
        HeldConfiguration::writeMaster(master_, held_->dsn());
        override_ = std::make_unique<MasterConfigOverride>(master_);
    }
    void TearDown() override {
        override_.reset();
        held_.reset();
    }

    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir_.file(name);
        std::ofstream(path) << text;
        return path;
    }
    // The configuration of the tables in its raw form, as one text to compare.
    std::string tables() {
        ConfigFileText text;
        std::vector<std::string> raw;
        int64_t serial = 0, time = 0;
        string error;
        EXPECT_EQ(ConfigDatabase::read(held_->dsn(), text, &raw, serial, time, error), ConfigDatabase::OK) << error;
        return describe(text);
    }
    // Every global keyword and stanza of a raw form, lines in order.
    static std::string describe(const ConfigFileText& text) {
        std::string out;
        for (const ConfigEntry& e : text.globals) out += e.keyword.str() + " = " + e.value.str() + "\n";
        for (const ConfigStanzaText& s : text.stanzas) {
            out += s.name.str() + ": type = " + config_stanza_kind_name(s.kind) + "\n";
            for (const ConfigEntry& e : s.entries) out += "    " + e.keyword.str() + " = " + e.value.str() + "\n";
        }
        return out;
    }

    TempDir dir_;
    std::string master_;
    std::unique_ptr<HeldConfiguration> held_;
    std::unique_ptr<MasterConfigOverride> override_;
};

}  // namespace

// The sample configuration loaded and read back is the file's, keyword for keyword and stanza
// for stanza, and the configuration object builds the same configuration from it.
TEST_P(ConfigDatabaseTest, LoadedSampleReadsBackAsTheFile) {
    ASSERT_EQ(config(0, {sampleFile()}).rc, 0);
    ConfigFileText file;
    string error;
    ASSERT_TRUE(ConfigReader::read_file(sampleFile().c_str(), file, error)) << error;
    EXPECT_EQ(tables(), describe(file));

    GnConfigMaster reader;
    ASSERT_EQ(reader.read(), 1);
    GnCluster* c = GnConfig::this_cluster;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->config_source_flags, 1);
    EXPECT_EQ(c->config_database, held_->dsn());
    EXPECT_EQ(c->comm, "/var/gantrel/comm");
    EXPECT_EQ(c->negotiator_interval, 30);
    ASSERT_EQ(c->admins.size(), 2);
    EXPECT_EQ(c->admins[1], "gantrel");
    auto* m = dynamic_cast<GnMachineConfig*>(GnConfig::find_stanza(string("localhost"), GN_STANZA_MACHINE));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->max_starters, 4);
    m->rel_ref(nullptr);
    // One raw buffer for each row: a header row for each stanza and one for each line.
    size_t rows = file.globals.size();
    for (const ConfigStanzaText& s : file.stanzas) rows += 1 + s.entries.size();
    EXPECT_EQ(reader.rawBuffers().size(), rows);
    const datum first = reader.rawBuffers().front();
    EXPECT_EQ(std::string(first.data, static_cast<size_t>(first.len)),
              std::string("TGN_Cluster\0\0", 13) + file.globals.front().keyword.str() + '\0' +
                  file.globals.front().value.str() + '\0');
}

// Changing a value for one machine, then showing it for that machine, for the default stanza
// and for a machine that takes the default's value; the database's change times move on past
// those of the configuration read.
TEST_P(ConfigDatabaseTest, ChangedValuesAreShownPerMachine) {
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    GnConfigMaster reader;
    ASSERT_EQ(reader.read(), 1);
    GnConfigStats* stats = reader.configStats();
    ASSERT_NE(stats, nullptr);
    GnConfigDBStats* before = reader.getDBTimes();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(stats->isOlderThan(before), 0);
    EXPECT_EQ(stats->isMasterFileChanged(), 0);
    before->rel_ref(nullptr);

    ASSERT_EQ(config(1, {"MAX_STARTERS=4"}, {"m1"}).rc, 0);
    const Call shown = config(2, {"MAX_STARTERS", "region"}, {"m1", "default", "m2"});
    ASSERT_EQ(shown.rc, 0) << shown.error;
    EXPECT_EQ(shown.results, (Words{"m1:MAX_STARTERS=4", "m1:region=NULL", "default:MAX_STARTERS=2",
                                    "default:region=NULL", "m2:MAX_STARTERS=#default#2", "m2:region=east"}));
    // A global keyword is shown for "default".
    EXPECT_EQ(config(2, {"COMM"}, {"default"}).results, Words{"default:COMM=/var/gantrel/comm"});
    // ... and set for it; a machine keyword for "default" lands in the default stanza.
    ASSERT_EQ(config(1, {"COMM = /srv/comm ", "MAX_STARTERS=3"}, {"default"}).rc, 0);
    EXPECT_EQ(config(2, {"COMM", "max_starters"}, {"default", "m2"}).results,
              (Words{"default:COMM=/srv/comm", "default:max_starters=3", "m2:COMM=NULL", "m2:max_starters=#default#3"}));

    GnConfigDBStats* after = reader.getDBTimes();
    ASSERT_NE(after, nullptr);
    EXPECT_GT(after->change_serial, stats->change_serial);
    EXPECT_EQ(stats->isOlderThan(after), 1);
    after->rel_ref(nullptr);
    stats->rel_ref(nullptr);
    // The reading of the changed rows builds the changed configuration.
    ASSERT_EQ(reader.read(), 1);
    auto* m = dynamic_cast<GnMachineConfig*>(GnConfig::find_stanza(string("m1"), GN_STANZA_MACHINE));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->max_starters, 4);
    m->rel_ref(nullptr);
    EXPECT_EQ(GnConfig::this_cluster->comm, "/srv/comm");
}

// Text that would be SQL is a value like any other: stored and shown as it was given.
TEST_P(ConfigDatabaseTest, ValuesAreStoredAndShownUnchanged) {
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    const std::string value = "it's'; drop table TGN_Cluster; --";
    ASSERT_EQ(config(1, {"region=" + value}, {"m2"}).rc, 0);
    EXPECT_EQ(config(2, {"region"}, {"m2"}).results, Words{"m2:region=" + value});
    EXPECT_NE(tables().find("CENTRAL_MANAGER_LIST = m1\n"), std::string::npos);
}

// What op 1 and op 2 refuse, each with its code and nothing written.
TEST_P(ConfigDatabaseTest, RefusedChangesWriteNothing) {
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    const std::string before = tables();
    struct Case {
        const char* name;
        int op;
        Words keywords, hosts;
        int rc;
    } cases[] = {
        {"no assignment", 1, {"MAX_STARTERS"}, {"m1"}, ConfigDatabase::NOT_ASSIGNMENTS},
        {"a keyword of two words", 1, {"MAX STARTERS=4"}, {"m1"}, ConfigDatabase::NOT_ASSIGNMENTS},
        {"no keyword", 1, {"=4"}, {"m1"}, ConfigDatabase::NOT_ASSIGNMENTS},
        {"a host without a machine stanza", 1, {"MAX_STARTERS=4"}, {"m1", "m9"}, ConfigDatabase::NO_MACHINE},
        {"a value the reader refuses", 1, {"MAX_STARTERS=4", "startd_runs_here=perhaps"}, {"m1"},
         ConfigDatabase::BAD_CONFIGURATION},
        {"a keyword no machine stanza takes", 1, {"NO_SUCH_KEYWORD=1"}, {"m1"}, ConfigDatabase::BAD_CONFIGURATION},
        {"a global keyword for a machine", 1, {"COMM=/x"}, {"m1"}, ConfigDatabase::BAD_CONFIGURATION},
        {"shown for a host without a machine stanza", 2, {"MAX_STARTERS"}, {"m9"}, ConfigDatabase::NO_MACHINE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Call r = config(c.op, c.keywords, c.hosts);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_FALSE(r.error.empty());
        EXPECT_TRUE(r.results.empty());
        EXPECT_EQ(tables(), before);
    }
}

// The configuration names the programs root runs: a user who is no administrator of the stored
// configuration changes nothing.
TEST_P(ConfigDatabaseTest, OnlyAdministratorsChangeValues) {
    std::string text = kSmall;
    text.replace(text.find("GANTR_ADMIN = root\n"), 19, "GANTR_ADMIN = root, gantrel\n");
    ASSERT_EQ(config(0, {write("small.cfg", text)}).rc, 0);
    const std::string before = tables();
    string error;
    EXPECT_EQ(ConfigDatabase::setValues(held_->dsn(), {"MAX_STARTERS=9"}, {"m1"}, error, "nobody"),
              ConfigDatabase::NOT_PERMITTED);
    EXPECT_TRUE(has(error.str(), "nobody is not a Gantrel administrator")) << error;
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(ConfigDatabase::setValues(held_->dsn(), {"MAX_STARTERS=9"}, {"m1"}, error, "gantrel"), ConfigDatabase::OK)
        << error;
}

// A load with one bad line, and a load that the database breaks off half-way, leave the rows
// of the load before.
TEST_P(ConfigDatabaseTest, FailedLoadsKeepThePreviousRows) {
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    const std::string before = tables();
    const Call bad = config(0, {write("bad.cfg", std::string(kSmall) + "m3: type = machine\n    MAX_STARTERS = many\n")});
    EXPECT_EQ(bad.rc, ConfigDatabase::BAD_CONFIGURATION);
    EXPECT_TRUE(has(bad.error, "bad.cfg, line 11: MAX_STARTERS")) << bad.error;
    EXPECT_EQ(config(0, {dir_.file("none.cfg")}).rc, ConfigDatabase::BAD_CONFIGURATION);
    EXPECT_EQ(tables(), before);

    // The user stanzas' table is replaced by one the rows do not fit: the load has emptied and
    // refilled the other tables when its first user row fails.
    struct Narrow : DBObj {
        const char* tableName() const override { return TGN_Stanza::tableOf(ConfigStanzaKind::User); }
        std::span<const DBColumn> columns() const override {
            static const DBColumn cols[] = {{"lineOrder", DBValue::INT64, 0, true}};
            return cols;
        }
        DBValue getValue(int) const override { return DBValue(int64_t{1}); }
        bool setValue(int, const DBValue&) override { return true; }
    };
    // Replaces the user stanzas' table (empty before and after) by a new one of the row.
    auto replaceUserTable = [this](DBObj& row) {
        ASSERT_TRUE(held_->db().openPool(1, 1));
        {
            TxObject tx(DBConnectionPool::Instance());
            ASSERT_NE(tx.connection(), nullptr);
            DBStatement drop;
            drop.text = std::string("drop table ") + row.tableName();
            void* st = tx.connection()->execute(drop);
            ASSERT_NE(st, nullptr);
            tx.connection()->closeStatement(st);
            ASSERT_EQ(tx.createTable(row), TxObject::OK);
        }
        DBConnectionPool::terminate();
    };
    Narrow narrow;
    replaceUserTable(narrow);
    if (HasFatalFailure()) return;
    const Call broken = config(0, {write("users.cfg", "GANTR_ADMIN = other\nu1: type = user\n")});
    EXPECT_EQ(broken.rc, ConfigDatabase::FAILED);
    EXPECT_TRUE(has(broken.error, "TGN_UserStanza")) << broken.error;
    TGN_Stanza users(ConfigStanzaKind::User);
    replaceUserTable(users);
    EXPECT_EQ(tables(), before);
}

// Rows that do not build a configuration leave the configuration in force.
TEST_P(ConfigDatabaseTest, BadRowsLeaveTheConfigurationInForce) {
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    GnConfigMaster reader;
    ASSERT_EQ(reader.read(), 1);
    GnCluster* in_force = GnConfig::this_cluster;
    {
        ASSERT_TRUE(held_->db().openPool(1, 1));
        TxObject tx(DBConnectionPool::Instance());
        TGN_Stanza row(ConfigStanzaKind::Machine);
        DBWhere w;
        w.equal(TGN_Stanza::KEYWORD, "MAX_STARTERS");
        ASSERT_EQ(tx.query(&row, &w, false), TxObject::OK);
        row.value = "many";
        row.setSelection(1u << TGN_Stanza::VALUE);
        ASSERT_EQ(tx.update(row, true), TxObject::OK);
    }
    ScopedCapture log(D_ALWAYS);
    EXPECT_EQ(reader.read(), 0);
    EXPECT_EQ(GnConfig::this_cluster, in_force);
    EXPECT_TRUE(has(log->all(), "The configuration in force stays: the database " + std::string(held_->dsn()) +
                                    ", line ")) << log->all();
}

// Registered hosts: kept in the database of the configuration in force, answered to gnctl.
TEST_P(ConfigDatabaseTest, RegisteredHostsAreAnswered) {
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    GnConfigMaster reader;
    ASSERT_EQ(reader.read(), 1);
    Vector<string> hosts;
    EXPECT_EQ(getRegisteredHostNames(hosts), 0);
    char b[] = "hostB", c[] = "hostC", local[] = "m1";
    EXPECT_EQ(reader.registerHost(b, local), 1);
    EXPECT_EQ(reader.registerHost(c, local), 1);
    EXPECT_EQ(reader.registerHost(b, local), 1);
    ASSERT_EQ(getRegisteredHostNames(hosts), 2);
    EXPECT_EQ(hosts[0], "hostB");
    EXPECT_EQ(hosts[1], "hostC");
    EXPECT_EQ(reader.deregisterHost(b), 1);
    ASSERT_EQ(getRegisteredHostNames(hosts), 1);
    EXPECT_EQ(hosts[0], "hostC");
}

// Without a data source in the master configuration file, or with a file that others may
// write, nothing is asked of the database.
TEST_P(ConfigDatabaseTest, MasterFileWithoutDataSourceOrOpenToOthersIsRefused) {
    HeldConfiguration::writeMaster(master_, "none");
    EXPECT_EQ(config(2, {"MAX_STARTERS"}, {"default"}).rc, ConfigDatabase::NO_DATA_SOURCE);
    HeldConfiguration::writeMaster(master_, held_->dsn());
    ASSERT_EQ(config(0, {write("small.cfg", kSmall)}).rc, 0);
    chmod(master_.c_str(), 0646);
    const Call r = config(2, {"MAX_STARTERS"}, {"default"});
    EXPECT_EQ(r.rc, ConfigDatabase::NOT_TRUSTED);
    EXPECT_TRUE(has(r.error, master_ + " may be written by others; it is not used")) << r.error;
    ScopedCapture log(D_ALWAYS);
    GnConfigMaster reader;
    EXPECT_EQ(reader.read(), 0);
    EXPECT_TRUE(has(log->all(), master_ + " may be written by others; it is not used.\n")) << log->all();
}

INSTANTIATE_TEST_SUITE_P(Databases, ConfigDatabaseTest, ::testing::Values(DbKind::SQLITE, DbKind::POSTGRESQL),
                         kindName);

// A SQLite database file that others may write is not used, with a line that says so.
TEST(ConfigDatabaseFileTest, DatabaseFileOpenToOthersIsRefused) {
    HeldConfiguration held;
    std::string why;
    if (!held.set(why)) GTEST_SKIP() << why;
    TempDir dir;
    const std::string cfg = dir.file("small.cfg");
    std::ofstream(cfg) << kSmall;
    ASSERT_TRUE(HeldConfiguration::load(held.dsn(), {cfg}, why)) << why;
    const std::string file = held.db().sources().file("config.db");
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ScopedCapture log(D_ALWAYS);
    std::vector<std::string> results;
    string error;
    EXPECT_EQ(ConfigDatabase::showValues(held.dsn(), {"MAX_STARTERS"}, {"default"}, results, error),
              ConfigDatabase::NOT_TRUSTED);
    EXPECT_TRUE(has(log->all(), file + " may be written by others; it is not used.\n")) << log->all();
    EXPECT_TRUE(results.empty());
}
