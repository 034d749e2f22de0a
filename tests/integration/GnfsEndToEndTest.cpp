// gnfs end to end on the one-machine cluster (support/JobControlCluster.h): the central manager
// under the backfill scheduler with fair share on, and the job-queue stand-in seeded with the CPU
// usage of nobody (group nogroup), which reaches the central manager with its machine updates.
// Root is the administrator; nobody runs a copy of the command.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/JobControlCluster.h"

namespace {

const std::string kUsage =
    "Usage: gnfs [ -? | -H | -v | -s savedir | -r [savedfile] | [ -u userlist ] [ -g grouplist ] ]\n";
const std::string kHeader =
    "\nName                 Type  Allocated Shares Used Shares\n"
    "-------------------- ----- ---------------- -----------\n";

// The rows of the table, each split into its words.
std::vector<std::vector<std::string>> tableRows(const std::string& out) {
    std::vector<std::vector<std::string>> rows;
    const size_t at = out.find(kHeader);
    if (at == std::string::npos) return rows;
    std::istringstream in(out.substr(at + kHeader.size()));
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) w.push_back(word);
        rows.push_back(w);
    }
    return rows;
}

class GnfsEndToEndTest : public JobControlClusterTest {
protected:
    GnfsEndToEndTest() {
        scheduler_type = "BACKFILL";
        cm_debug += " D_FAIRSHARE";
    }
    std::string globals() override {
        return "GANTR_ADMIN = root\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24\n"
               "MACHINE_UPDATE_INTERVAL = 1\nSCHEDD_TEST_CONTROLS = usage=nobody:nogroup:3600\n";
    }
    // The central manager's fair-share and job-queue lines, to show why an order failed.
    std::string fairShareLog() {
        std::istringstream in(cm.logText());
        std::string out;
        for (std::string line; std::getline(in, line);)
            if (line.find("FAIRSHARE") != std::string::npos || line.find("Schedd") != std::string::npos)
                out += line + "\n";
        return out;
    }
    // gnfs as root until nobody's usage, which the job-queue daemon reports, is in the table.
    CommandResult withUsage(const std::vector<std::string>& args) {
        CommandResult r;
        waitUntil(
            [&] {
                r = command("gnfs", args);
                for (const auto& row : tableRows(r.out))
                    if (row.size() == 4 && row[0] == "nobody") return true;
                return false;
            },
            kWaitMs);
        return r;
    }
};

class GnfsDefaultSchedulerTest : public JobControlClusterTest {
protected:
    std::string globals() override { return "GANTR_ADMIN = root\nFAIR_SHARE_TOTAL_SHARES = 100\n"; }
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Root sees the time, the total shares, the interval and the four-column table; -u and -g narrow
// it to the listed user and group.
TEST_F(GnfsEndToEndTest, TheAdministratorsQuery) {
    CommandResult r = withUsage({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("Current Time: ", 0), 0u) << r.out;
    EXPECT_TRUE(has(r.out, "\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24 hours\n" + kHeader)) << r.out;
    bool user = false, group = false;
    for (const auto& row : tableRows(r.out)) {
        ASSERT_EQ(row.size(), 4u) << r.out;
        user = user || (row[0] == "nobody" && row[1] == "user");
        group = group || (row[0] == "nogroup" && row[1] == "group");
    }
    EXPECT_TRUE(user && group) << r.out;

    r = command("gnfs", {"-u", "nobody"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto rows = tableRows(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0][0], "nobody");
    EXPECT_EQ(rows[0][1], "user");
    // The row's columns: name in 20, type in 5, allocated in 16 and used in 11, right-aligned.
    const size_t line = r.out.find("\nnobody ");
    ASSERT_NE(line, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(line + 1, 27), "nobody               user  ") << r.out;
    EXPECT_EQ(r.out.find('\n', line + 1) - line - 1, 20u + 1 + 5 + 1 + 16 + 1 + 11) << r.out;

    r = command("gnfs", {"-u", "nobody", "-g", "nogroup"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    rows = tableRows(r.out);
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0][0] + " " + rows[1][0] + " " + rows[1][1], "nobody nogroup group") << r.out;

    // A command whose configuration has torus support shows the used torus shares as a fifth
    // column.
    const std::string torus = files.file("torus.cfg");
    std::ofstream(torus) << "TORUS_SUPPORT = TRUE\n" << DaemonChild::slurp(schedd.dir().configFile());
    r = CommandRun::run(CommandRun::program("gnfs"), {"-u", "nobody"},
                        {"GANTR_CONFIG=" + torus, "GANTREL_MUNGE_SOCKET=" + cm.mungeSocket()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string torus_header =
        "\nName                 Type  Allocated Shares Used Shares MH Used Shares\n"
        "-------------------- ----- ---------------- ----------- --------------\n";
    const size_t head = r.out.find(torus_header);
    ASSERT_NE(head, std::string::npos) << r.out;
    const std::string row = r.out.substr(head + torus_header.size());
    EXPECT_EQ(row.rfind("nobody               user  ", 0), 0u) << r.out;
    EXPECT_EQ(row.size(), 20u + 1 + 5 + 1 + 16 + 1 + 11 + 1 + 14 + 1) << r.out;
}

// The orders, once the central manager has the job-queue daemon's table: a reset is sent; a save
// names its snapshot; a save to a directory that does not exist is refused with the hint to the
// log. nobody may neither query nor order.
TEST_F(GnfsEndToEndTest, TheOrdersAndWhoMayGiveThem) {
    withUsage({});
    CommandResult r = command("gnfs", {"-r"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << fairShareLog();
    EXPECT_EQ(r.out, "gnfs: request has been sent to Gantrel.\n");

    const std::string saves = files.file("saves");
    ASSERT_EQ(mkdir(saves.c_str(), 0755), 0);
    r = command("gnfs", {"-s", saves});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.out, saves + "/fair_share_data.")) << r.out;

    r = command("gnfs", {"-s", files.file("nowhere")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(has(r.out, "gnfs: Check the central manager log for more information.\n")) << r.out;

    r = as("nobody", "gnfs", {});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "gnfs: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n");
    r = as("nobody", "gnfs", {"-r"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_FALSE(has(r.out, "request has been sent")) << r.out;
}

// The option conflicts: the usage and status 1, with nothing sent.
TEST_F(GnfsEndToEndTest, ConflictingOptionsAreRefused) {
    const size_t mark = cm.logText().size();
    const std::vector<std::vector<std::string>> cases = {
        {"-s"},
        {"-s", "/tmp", "-u", "nobody"},
        {"-u", "nobody", "-s", "/tmp"},
        {"-r", "-g", "nogroup"},
        {"-g", "nogroup", "-r"},
        {"-s", "/tmp", "-r"},
        {"nobody"},
        {"-x"},
    };
    for (const auto& args : cases) {
        const CommandResult r = command("gnfs", args);
        EXPECT_EQ(r.status, 1) << args[0] << "\n" << r.out << r.err;
        EXPECT_EQ(r.out, kUsage) << args[0];
    }
    const CommandResult u = command("gnfs", {"-u"});
    EXPECT_EQ(u.status, 1);
    EXPECT_EQ(u.out, "gnfs: 2512-251 No userlist was specified. A userlist is required with the -u option.\n" + kUsage);
    EXPECT_EQ(command("gnfs", {"-?"}).out, kUsage);
    const std::string log = cm.logText().substr(mark);
    EXPECT_FALSE(has(log, "@@@ FairShareOrder\n") || has(log, "@@@ QueryFairShare\n")) << log;
}

// Under the default scheduler the query is refused with the BACKFILL message.
TEST_F(GnfsDefaultSchedulerTest, OnlyTheBackfillSchedulerAnswers) {
    const CommandResult r = command("gnfs", {});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out,
              "gnfs: The scheduler in use does not support this function. This function is only available under the "
              "\"BACKFILL\" scheduler.\n");
}
