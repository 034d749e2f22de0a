// gnconfig: its text conversions, and the built program as root over a SQLite data source of
// the test's own, with the master configuration file, the data-source location file and the
// sample file set for the test (GANTREL_MASTER_CONFIG, GANTREL_DSN_FILE, GANTREL_SAMPLE_CONFIG).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/CommandRun.h"
#include "commands/common/CommandLists.h"
#include "commands/gnconfig/ConfigConvert.h"
#include "support/DaemonChild.h"
#include "support/HeldConfiguration.h"
#include "support/PlainUser.h"
#include "support/TempDir.h"

namespace {

using Words = std::vector<std::string>;

const char kUsage[] =
    "gnconfig: Usage: gnconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | [-h hostlist] {-d "
    "keywords ... | -c keyword=value ...}\n";

std::string sampleFile() {
    return std::string(GANTREL_SOURCE_DIR) + "/etc/gantrel.cfg";
}

// strings_convert of the words; {"<refused>"} when it refuses them.
Words convert(Words words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    char** out = strings_convert(argv.data(), '=');
    if (!out) return {"<refused>"};
    Words result;
    for (char** o = out; *o; ++o) result.emplace_back(*o);
    free_strings(out);
    return result;
}

}  // namespace

TEST(GnconfigConvert, WordsBecomeAssignments) {
    const struct {
        Words words, expected;
    } cases[] = {
        {{"A=1", "B=2"}, {"A=1", "B=2 "}},
        {{"A", "=", "1"}, {"A = 1 "}},
        {{"X", "A=1"}, {"<refused>"}},
        {{"A==1"}, {"<refused>"}},
        {{"=1"}, {"<refused>"}},
        {{"S", "=", "L", "<=", "5"}, {"S = L <= 5 "}},
        {{"a=b=c"}, {"a=", "b=c "}},
        {{"K", "=", "V1", "V2", "L=W"}, {"K = V1 V2", "L=W "}},
        {{}, {"<refused>"}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.words) line += "[" + w + "]";
        EXPECT_EQ(convert(c.words), c.expected) << line;
    }
}

TEST(GnconfigConvert, TopologyStanzasGoIntoTheTemporaryFiles) {
    TempDir dir;
    const std::string config = dir.file("config"), admin = dir.file("admin"), topo = dir.file("topo");
    const std::string cfg_stanza = "GN-CONFIG:   x\n  MAX_STARTERS = 3\n  text = 100% done\n";
    const std::string regions = "gn-regions: r1\n  region = east\n";
    const struct {
        const char* name;
        std::string text;
        int count;
        bool admin_line;
    } cases[] = {
        {"config and regions", "head line\n" + cfg_stanza + "other: y\n  z = 1\n" + regions, 2, true},
        {"config alone", cfg_stanza, 1, false},
        {"regions alone", regions, 1, true},
        {"other stanzas", "other: y\n  z = 1\nmore: w\n", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(topo) << c.text;
        std::ofstream(config).close();
        std::ofstream(admin).close();
        EXPECT_EQ(gen_tmp_configs(topo.c_str(), config.c_str(), admin.c_str()), c.count);
        const std::string made = DaemonChild::slurp(config);
        EXPECT_EQ(made.find("ADMIN_FILE = " + admin + "\n") != std::string::npos, c.admin_line) << made;
        if (c.text.find("GN-CONFIG") != std::string::npos) {
            EXPECT_NE(made.find("# Automatically generated from stanza GN-CONFIG of file " + topo + ".\n# GN-CONFIG:\n"
                                "   x\n  MAX_STARTERS = 3\n  text = 100% done\n"),
                      std::string::npos)
                << made;
        }
        if (c.text.find("gn-regions") != std::string::npos) {
            // The last stanza is whole once the conversion returns.
            EXPECT_EQ(DaemonChild::slurp(admin),
                      "\n# Automatically generated from stanza gn-regions of file " + topo + ".\ngn-regions:  r1\n"
                      "  region = east\n");
        }
        EXPECT_EQ(made.find("other"), std::string::npos) << made;
    }
    EXPECT_EQ(gen_tmp_configs(dir.file("none").c_str(), config.c_str(), admin.c_str()), 0);
}

namespace {

class GnconfigProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        chmod(dir.path().c_str(), 0755);
        master = dir.file("Gantr.cfg");
        dsnfile = dir.file("Gantr.cfgloc");
    }
    std::vector<std::string> env() const {
        return {"GANTREL_MASTER_CONFIG=" + master, "GANTREL_DSN_FILE=" + dsnfile,
                "GANTREL_SAMPLE_CONFIG=" + dir.file("nosample")};
    }
    CommandResult gnconfig(const Words& args, const std::string& input = "") {
        CommandRun c;
        if (!c.start(CommandRun::program("gnconfig"), args, env(), input)) return CommandResult();
        return c.finish();
    }
    // A data source of its own, named by the location file.
    bool useDatabase(std::string& why) {
        if (!held.set(why)) return false;
        std::ofstream(dsnfile) << "GantrDB = " << held.dsn() << "\n";
        return true;
    }
    TempDir dir;
    std::string master, dsnfile;
    HeldConfiguration held;
};

}  // namespace

// Command lines that end before any request.
TEST_F(GnconfigProgramTest, CommandLinesThatEndEarly) {
    auto incompatible = [](const char* a, const char* b) {
        return std::string("gnconfig: 2512-038 The ") + a + " option and the " + b + " option are not compatible.\n" +
               kUsage;
    };
    const struct {
        Words args;
        std::string out;
        int status;
    } cases[] = {
        {{"-c", "A=1", "-d", "A"}, incompatible("-d", "-c"), 1},
        {{"-i", "-c", "A=1"}, incompatible("-i", "-c"), 1},
        {{"-c", "A=1", "-i"}, incompatible("-i", "-c"), 1},
        {{"-d", "A", "-i"}, incompatible("-i", "-d"), 1},
        {{"-h", "m1"}, kUsage, 255},
        {{"-f", "x.cfg"}, kUsage, 255},
        {{"-t", "topo", "-d", "A"}, kUsage, 255},
        {{"-q"}, kUsage, 255},
        {{}, kUsage, 255},
        {{"-c", "X", "A=1"}, kUsage, 255},
        {{"-c"}, kUsage, 255},
        {{"-?"}, kUsage, 1},
        {{"-d", "MAX_STARTERS"}, "gnconfig: 2539-355 Error processing configuration file. Gantr.cfg\n", 255},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& w : c.args) line += w + " ";
        const CommandResult r = gnconfig(c.args);
        EXPECT_EQ(r.status, c.status) << line << r.out << r.err;
        EXPECT_EQ(r.out, c.out) << line;
    }
    const CommandResult help = gnconfig({"-H"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string(kUsage) + "\n            Options:\n", 0), 0u) << help.out;
}

// -i as root: the master configuration file names the data source, the old lines commented;
// the files and the topology stanzas loaded; the temporary files gone; -d shows the value.
TEST_F(GnconfigProgramTest, InitialisesTheDatabaseAndShowsItsValues) {
    std::string why;
    if (!useDatabase(why)) GTEST_SKIP() << why;
    const std::string before = "GantrDB = old\nGantrConfig = /etc/gantrel.cfg\ngantrconfigshmkey = 7\n# a comment\n";
    std::ofstream(master) << before;
    chmod(master.c_str(), 0640);
    const std::string topo = dir.file("topo");
    std::ofstream(topo) << "gn-config:\n  MAX_TOP_DOGS = 5\n";
    CommandResult r = gnconfig({"-i", "-q", "-f", sampleFile(), "-t", topo});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("gnconfig: The database initialization has completed.\n"), std::string::npos) << r.out;
    EXPECT_EQ(DaemonChild::slurp(master), "#GantrDB = old\n#GantrConfig = /etc/gantrel.cfg\ngantrconfigshmkey = 7\n"
                                          "# a comment\nGantrDB = " + std::string(held.dsn()) + "\n");
    struct stat st {};
    ASSERT_EQ(stat(master.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(r.out.find("/tmp/Gantr_config."), std::string::npos);
    for (const auto& e : std::filesystem::directory_iterator("/tmp"))
        EXPECT_NE(e.path().filename().string().rfind("Gantr_config.", 0), 0u) << e.path();

    r = gnconfig({"-d", "MAX_STARTERS", "MAX_TOP_DOGS"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "MAX_STARTERS = 4\nMAX_TOP_DOGS = 5\n");
    r = gnconfig({"-h", "localhost", "-c", "MAX_STARTERS", "=", "3"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    r = gnconfig({"-h", "localhost", "-d", "MAX_STARTERS", "START"});
    EXPECT_EQ(r.out, "localhost:MAX_STARTERS = 3\nNo configured value has been set for START on localhost.\n"
                     "The configured default value: (LoadAvg < 4.0) is used.\n");
    r = gnconfig({"-h", "nosuch", "-d", "MAX_STARTERS"});
    EXPECT_EQ(r.status, 250) << r.out;
}

// The questions: "n" puts the file back byte for byte; an empty line asks again; "Yes" is y;
// the end of input is no.
TEST_F(GnconfigProgramTest, AnswersToTheQuestions) {
    std::string why;
    if (!useDatabase(why)) GTEST_SKIP() << why;
    const std::string before = "GantrUserid = gantr\nGantrDB = old\n";
    std::ofstream(master) << before;
    chmod(master.c_str(), 0644);
    ASSERT_EQ(gnconfig({"-i", "-q", "-f", sampleFile()}).status, 0);
    std::ofstream(master) << before;
    CommandResult r = gnconfig({"-i", "-f", sampleFile()}, "n\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Do you want to replace the Gantrel configuration data? (y/n): "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gnconfig: The database was not initialized.\n"), std::string::npos) << r.out;
    EXPECT_EQ(DaemonChild::slurp(master), before);

    r = gnconfig({"-i", "-f", sampleFile()}, "\ny\nYes\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("(y/n): Enter y or n: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gnconfig: The database initialization has completed.\n"), std::string::npos) << r.out;

    std::ofstream(master) << before;
    r = gnconfig({"-i", "-f", sampleFile()}, "");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("gnconfig: The database was not initialized.\n"), std::string::npos) << r.out;
    EXPECT_EQ(DaemonChild::slurp(master), before);
}

// -i is root's; without a data source -i ends with 2544-011.
TEST_F(GnconfigProgramTest, InitialisationRefusals) {
    if (geteuid() != 0) GTEST_SKIP() << "runs the command as another user: run as root";
    std::ofstream(master) << "GantrUserid = gantr\n";
    chmod(master.c_str(), 0644);
    PlainUser user;
    std::string why;
    ASSERT_TRUE(PlainUser::find(user, why)) << why;
    {
        CommandRun c;
        ASSERT_TRUE(c.start(CommandRun::program("gnconfig"), {"-i", "-q"}, env(), "", &user));
        const CommandResult r = c.finish();
        EXPECT_EQ(r.status, 255) << r.out << r.err;
        EXPECT_EQ(r.out, "gnconfig: 2539-615 The -i command must be run as root.\n");
        EXPECT_EQ(DaemonChild::slurp(master), "GantrUserid = gantr\n");
    }
    const CommandResult r = gnconfig({"-i", "-q"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out,
              "gnconfig: 2544-011 No Data Source Name (DSN) was provided to identify the database which will contain "
              "Gantrel database tables.\n");
}

// A code of the table without a message of its own (-7: no configuration in the database)
// prints the library's error alone and ends with the code's low eight bits.
TEST_F(GnconfigProgramTest, CodeWithoutMessagePrintsTheLibrarysError) {
    std::string why;
    if (!useDatabase(why)) GTEST_SKIP() << why;
    HeldConfiguration::writeMaster(master, held.dsn());
    const CommandResult r = gnconfig({"-d", "MAX_STARTERS"});
    EXPECT_EQ(r.status, 249) << r.out << r.err;
    EXPECT_EQ(r.out, "gnconfig: the database holds no configuration.\n");
}
