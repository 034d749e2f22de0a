// gnclass end to end on the one-machine cluster (support/JobControlCluster.h) with two execution
// machines, gn-node-a and gn-node-b, served by the execution stand-in: the classes the central
// manager counts from the machines' run classes, the rest of each class from the class stanzas
// of the configuration the command reads.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/JobControlCluster.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string blanks(size_t n) { return std::string(n, ' '); }

// Name (15), MaxJobCPU and MaxProcCPU (14, right), Free and Max (5, right), Description (21).
const std::string kHeader1 = "Name" + blanks(11) + " " + blanks(5) + "MaxJobCPU" + " " + blanks(4) + "MaxProcCPU" +
                             "  Free   Max Description" + blanks(10) + "\n";
const std::string kHeader2 =
    blanks(15) + " " + blanks(4) + "d+hh:mm:ss" + " " + blanks(4) + "d+hh:mm:ss" + " Slots Slots " + blanks(21) + "\n";
const std::string kSeparator = "--------------- -------------- -------------- ----- ----- ---------------------\n";
const std::string kDashes = std::string(80, '-') + "\n";
const std::string kUsage =
    "gnclass: Usage: gnclass [-?] [-H] [-v] [-W] [-l] [-X {cluster_list | all}] [-c classlist | classlist]\n";
const std::string kLongComment = std::string(150, 'a') + std::string(150, 'b');

// The rows of the standard listing (the lines after the two header lines and the separator), in
// order.
std::vector<std::string> rows(const std::string& out) {
    std::vector<std::string> r;
    size_t at = 0;
    for (int line = 0; line < 3 && at != std::string::npos; ++line) {
        at = out.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) return r;
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.empty() || line[0] == '-') break;
        r.push_back(line);
        at = end + 1;
    }
    return r;
}

// The names of the rows.
std::vector<std::string> names(const std::string& out) {
    std::vector<std::string> n;
    for (const std::string& r : rows(out)) n.push_back(r.substr(0, r.find(' ')));
    return n;
}

// Two machines offer small(2) under MAX_STARTERS 4, and one class each of the listing's cases.
class GnclassEndToEndTest : public JobControlClusterTest {
protected:
    GnclassEndToEndTest() {
        nodes = {"gn-node-a", "gn-node-b"};
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = (LoadAvg < 1000.0)\n"
            "    MAX_STARTERS = 4\n    max_dstg_starters = 1\n"
            "    class = small(2) sixteencharclass(1) data_stage(1) described(1)\n";
    }
    std::string globals() override {
        return "GANTR_ADMIN = root\nPREEMPT_CLASS[small] = described(vacate, enough)\n"
               "START_CLASS[small] = (small < 2) && (allclasses - described < 5)\n";
    }
    std::string stanzas() override {
        // The first lines continue the stanza of small.
        return "    admin = alice bob\n"
               "    node_resources = ConsumableCpus(1)\n"
               "    max_resources = ConsumableCpus(16) ConsumableVirtualMemory(2048)\n"
               "    ckpt_time_limit = 600, 300\n"
               "    data_limit = 1073741824\n"
               "    nproc_limit = 64, 32\n"
               "    resources = ConsumableMemory(512) Licenses(3)\n"
               "    class_user[u1] = maxidle = 2, maxqueued = 5, maxjobs = 3\n"
               "    class_user[abcdefghijklmnopqrst] = maxjobs = 1\n"
               "    job_cpu_limit = 90061\n"
               "    cpu_limit = 2147483647\n"
               "    comment = \"Quoted %s %d text\"\n"
               "sixteencharclass: type = class\n"
               "data_stage: type = class\n"
               "described: type = class\n"
               "    comment = " +
               kLongComment + "\n" + "big: type = class\n";
    }
    // gnclass run until its listing counts the slots of both machines.
    CommandResult listed(const std::vector<std::string>& args) {
        return commandUntil("gnclass", args, "     4     4 Quoted %s %d text");
    }
};

}  // namespace

// The standard listing: the header lines, the separator and a row per class in the central
// manager's order, each value in its column form; no note, since no limit holds a class down.
TEST_F(GnclassEndToEndTest, TheStandardListing) {
    const CommandResult r = listed({});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, kHeader1.size() + kHeader2.size() + kSeparator.size()), kHeader1 + kHeader2 + kSeparator)
        << r.out;
    const std::vector<std::string> expected = {
        "small               1+01:01:01      unlimited     4     4 Quoted %s %d text    ",
        "sixteencharcla-      undefined      undefined     2     2                      ",
        "*data_stage          undefined      undefined     2     2                      ",
        "described            undefined      undefined     2     2 " + kLongComment.substr(0, 255) + "-",
    };
    EXPECT_EQ(rows(r.out), expected) << r.out;
    EXPECT_FALSE(has(r.out, kDashes)) << r.out;
    EXPECT_FALSE(has(r.out, "constrained")) << r.out;

    // -W: the long name and the description whole, their columns, headers and separators
    // widened to them.
    const CommandResult w = listed({"-W"});
    EXPECT_EQ(w.status, 0) << w.out << w.err;
    const std::string wide_separator = std::string(16, '-') + " " + std::string(14, '-') + " " + std::string(14, '-') +
                                       " ----- ----- " + std::string(300, '-') + "\n";
    EXPECT_TRUE(has(w.out, "Name" + blanks(12) + " " + blanks(5) + "MaxJobCPU")) << w.out;
    EXPECT_TRUE(has(w.out, wide_separator)) << w.out;
    const std::vector<std::string> wide = rows(w.out);
    ASSERT_EQ(wide.size(), 4u) << w.out;
    EXPECT_EQ(wide[1].substr(0, 17), "sixteencharclass ");
    EXPECT_EQ(wide[3], "described             undefined      undefined     2     2 " + kLongComment) << w.out;
}

// Bare words and -c choose the classes; a second group of bare words is refused.
TEST_F(GnclassEndToEndTest, TheClassListOfTheCommandLine) {
    listed({});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;
    } cases[] = {
        {{"small", "described"}, {"small", "described"}},
        {{"small", "-c", "described"}, {"described"}},
        {{"-c"}, {"small", "sixteencharcla-", "*data_stage", "described"}},
    };
    for (const Case& c : cases) {
        const CommandResult r = command("gnclass", c.args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(names(r.out), c.names) << r.out;
    }
    // -c a b -l c: a and b in the long form, c ignored.
    const CommandResult l = command("gnclass", {"-c", "small", "described", "-l", "data_stage"});
    EXPECT_EQ(l.status, 0) << l.out << l.err;
    EXPECT_TRUE(has(l.out, "=============== Class small ===============\n")) << l.out;
    EXPECT_TRUE(has(l.out, "=============== Class described ===============\n")) << l.out;
    EXPECT_FALSE(has(l.out, "data_stage")) << l.out;
    EXPECT_FALSE(has(l.out, kSeparator)) << l.out;

    const CommandResult u = command("gnclass", {"small", "-l", "described"});
    EXPECT_EQ(u.status, 1) << u.out << u.err;
    EXPECT_EQ(u.out, kUsage);
    const CommandResult q = command("gnclass", {"-?"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, kUsage);
    EXPECT_EQ(command("gnclass", {"-Z"}).status, 1);
}

// The long record: each line from the class's stanza, the central manager's slots, and a line per
// class-user sub-stanza; no Allow_Scale_Across line on a cluster that does not scale across.
TEST_F(GnclassEndToEndTest, TheLongRecord) {
    CommandResult r = commandUntil("gnclass", {"-l", "small", "big"}, "Free_slots: 4\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string expected =
        "=============== Class small ===============\n"
        "                Name: small\n"
        "            Priority: 0\n"
        "       Exclude_Users: \n"
        "       Include_Users: \n"
        "      Exclude_Groups: \n"
        "      Include_Groups: \n"
        "          Exclude_Mh: \n"
        "          Include_Mh: \n"
        "               Admin: alice bob \n"
        "            Max_node: -1\n"
        "             Maxjobs: -1\n"
        "Resource_requirement: ConsumableMemory(512 mb) Licenses(3) \n"
        "   Node Resource Req: ConsumableCpus(1) \n"
        "       Max Resources: ConsumableCpus(16) ConsumableVirtualMemory(2 gb) \n"
        "  Max Node Resources: \n"
        "       Class_comment: Quoted %s %d text\n"
        "      Class_ckpt_dir: \n"
        "          Ckpt_limit: 0:10:00 (600 seconds), 0:05:00 (300 seconds)\n"
        "    Wall_clock_limit: unlimited, unlimited\n"
        "Def_wall_clock_limit: unlimited, unlimited\n"
        "       Job_cpu_limit: 25:01:01 (90061 seconds), 25:01:01 (90061 seconds)\n"
        "           Cpu_limit: unlimited, unlimited\n"
        "          Data_limit: 1 gb (1073741824 bytes), 1 gb (1073741824 bytes)\n"
        "            As_limit: unlimited, unlimited\n"
        "         Nproc_limit: 64, 32\n"
        "       Memlock_limit: unlimited, unlimited\n"
        "         Locks_limit: unlimited, unlimited\n"
        "        Nofile_limit: unlimited, unlimited\n"
        "          Core_limit: unlimited, unlimited\n"
        "          File_limit: unlimited, unlimited\n"
        "         Stack_limit: unlimited, unlimited\n"
        "           Rss_limit: unlimited, unlimited\n"
        "                Nice: 0\n"
        "          Free_slots: 4\n"
        "       Maximum_slots: 4\n"
        "     Max_total_tasks: -1\n"
        " Max_proto_instances: 1\n"
        " Stripe_min_networks: False\n"
        "       Preempt_class: described(vacate, enough)\n"
        "         Start_class: (small < 2) && (allclasses - described < 5)\n"
        "User abcdefghijklmno: maxidle(-1) maxqueued(-1) maxjobs(1) max_total_tasks(-1)\n"
        "             User u1: maxidle(2) maxqueued(5) maxjobs(3) max_total_tasks(-1)\n";
    EXPECT_EQ(r.out, expected);
    // The class without any of these keeps the Admin line, empty.
    r = command("gnclass", {"-l", "described"});
    EXPECT_TRUE(has(r.out, "               Admin: \n")) << r.out;
    EXPECT_TRUE(has(r.out, "       Class_comment: " + kLongComment + "\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Allow_Scale_Across")) << r.out;
    EXPECT_FALSE(has(r.out, "User ")) << r.out;
    EXPECT_TRUE(has(r.out, "       Preempt_class: \n         Start_class: \n")) << r.out;
}

namespace {

// MAX_STARTERS 3 under five initiators of small: both MAX_STARTERS notes name it; the class held
// takes no step (maxjobs 0), so its free slots are held down by MAXJOBS.
class GnclassNotesEndToEndTest : public GnclassEndToEndTest {
protected:
    GnclassNotesEndToEndTest() {
        nodes = {"gn-node-a"};
        node_lines =
            "    startd_runs_here = TRUE\n    schedd_runs_here = FALSE\n    START = (LoadAvg < 1000.0)\n"
            "    MAX_STARTERS = 3\n    class = small(5) held(1) other(1)\n";
    }
    std::string stanzas() override { return "held: type = class\n    maxjobs = 0\nother: type = class\n"; }
};

}  // namespace

TEST_F(GnclassNotesEndToEndTest, TheSlotLimitNotes) {
    const CommandResult r = commandUntil("gnclass", {}, "\nother ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string notes = kDashes +
                              "\"Maximum Slots\" value of the class \"small\" is constrained by the MAX_STARTERS "
                              "limit(s).\n"
                              "\"Free Slots\" value of the class \"small\" is constrained by the MAX_STARTERS "
                              "limit(s).\n"
                              "\"Free Slots\" value of the class \"held\" is constrained by the MAXJOBS limit.\n";
    const size_t at = r.out.find(kDashes);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(at), notes) << r.out;
    const std::vector<std::string> listed = rows(r.out);
    ASSERT_EQ(listed.size(), 3u) << r.out;
    const std::string limits = blanks(5) + "undefined" + blanks(6) + "undefined";
    EXPECT_EQ(listed[0].substr(0, 58), "small" + blanks(10) + " " + limits + "     3     3 ") << r.out;
    EXPECT_EQ(listed[1].substr(0, 58), "held" + blanks(11) + " " + limits + "     0     1 ") << r.out;

    // With a class list, only the chosen classes, in the list's order and as often as named.
    CommandResult c = command("gnclass", {"-c", "held", "held"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.out.substr(c.out.find(kDashes)),
              kDashes +
                  "\"Free Slots\" values of the classes \"held\", \"held\" are constrained by the MAXJOBS "
                  "limit(s).\n")
        << c.out;
    c = command("gnclass", {"other"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_FALSE(has(c.out, kDashes)) << c.out;
    EXPECT_EQ(names(c.out), std::vector<std::string>{"other"}) << c.out;
    // A class no machine offers is not in the answer: nothing at all, status 0.
    c = command("gnclass", {"nosuchclass"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_EQ(c.out, "");
}
