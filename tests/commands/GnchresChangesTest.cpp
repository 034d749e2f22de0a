// The options of gnchres read into the change list: the codes, in the order given, and the
// values of each; and the same command lines run as the program against a scripted central
// manager, as the change record their request carries.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "commands/gnchres/ChangeOptions.h"
#include "support/RecordingCentralManager.h"

namespace {

struct Entry {
    int code;
    std::string value;  // a number, a text, or the names of a list joined by ","
};

struct Case {
    std::vector<std::string> args;
    std::vector<Entry> entries;
    // The record's members (recordText, after the id) when the line runs after "-R h.1.r"
    // against the central manager; empty for a line not run there (nothing sent, or a start
    // that depends on the day).
    std::string record;
};

// Times in seconds; a later entry of a kind in place of an earlier one; the start and the
// schedule of a quoted schedule with its first occurrence.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {{"-d", "+", "30"}, {{3, "30"}}, "duration_change=3 duration=1800"},
        {{"-d", "-", "30"}, {{3, "-30"}}, "duration_change=3 duration=-1800"},
        {{"-d", "+30"}, {{3, "30"}}, "duration_change=3 duration=1800"},
        {{"-d", "-30"}, {{3, "-30"}}, "duration_change=3 duration=-1800"},
        {{"-d", "45"}, {{2, "45"}}, "duration_change=2 duration=2700"},
        {{"-n", "+2"}, {{5, "2"}}, "node_change=5 nodes=2"},
        {{"-n", "3"}, {{4, "3"}}, "node_change=4 nodes=3"},
        {{"-t", "+15"}, {{1, "15"}}, "start_change=1 start=900"},
        {{"-t", "-", "15"}, {{1, "-15"}}, "start_change=1 start=-900"},
        {{"-t", "12/24/2030", "10:00"},
         {{0, "12/24/2030 10:00"}},
         "start_change=0 start=" + utcSeconds(2030, 12, 24, 10, 0)},
        {{"-t", "10:00"}, {{0, "10:00"}}, ""},
        {{"-t", "0 9 * * * 12/24/2030 09:00"},
         {{25, "0 9 * * *"}, {0, "12/24/2030 09:00"}},
         "start_change=0 start=" + utcSeconds(2030, 12, 24, 9, 0) + " schedule=0 9 * * *"},
        {{"-t", "0 9 * * 1-5"}, {{25, "0 9 * * 1-5"}}, "schedule=0 9 * * 1-5"},
        {{"-h", "+node3", "node4"}, {{7, "node3,node4"}}, "node_change=7 hosts=node3,node4"},
        {{"-h", "-", "node3"}, {{8, "node3"}}, "node_change=8 hosts=node3"},
        {{"-h", "free"}, {{6, "free"}}, "node_change=6 hosts=free"},
        {{"-h", "a", "b"}, {{6, "a,b"}}, "node_change=6 hosts=a,b"},
        {{"-U", "+u1", "-U", "u2", "u3"}, {{12, "u1"}, {11, "u2,u3"}}, "user_change=11 users=u2,u3"},
        {{"-U", "-", "u1"}, {{13, "u1"}}, "user_change=13 users=u1"},
        {{"-G", "+", "g1"}, {{15, "g1"}}, "group_change=15 groups=g1"},
        {{"-G", "-g1"}, {{16, "g1"}}, "group_change=16 groups=g1"},
        {{"-G", "g1"}, {{14, "g1"}}, "group_change=14 groups=g1"},
        {{"-s", "YES", "-i", "No", "-s", "no", "-i", "yes"},
         {{17, "1"}, {18, "0"}, {17, "0"}, {18, "1"}},
         "shared=0 remove_on_idle=1"},
        {{"-s", "Yes", "-i", "NO"}, {{17, "1"}, {18, "0"}}, "shared=1 remove_on_idle=0"},
        {{"-j", "h.1.0"}, {{9, "h.1.0"}}, "node_change=9 step=h.1.0"},
        // The library takes no job command file, and reads the host file before sending.
        {{"-f", "/tmp/job.cmd"}, {{10, "/tmp/job.cmd"}}, ""},
        {{"-c", "32"}, {{21, "32"}}, "node_change=21 cnodes=32"},
        {{"-F", "hosts.txt"}, {{22, "hosts.txt"}}, ""},
        {{"-u", "alice", "-g", "staff"},
         {{19, "alice"}, {20, "staff"}},
         "owner_change=1 owner=alice owning_group_change=1 owning_group=staff"},
        {{"-m", "FIRM", "-m", "soft"}, {{23, "4"}, {23, "8"}}, "binding=8"},
        {{"-e", "12/31/2030", "10:00"}, {{24, "12/31/2030 10:00"}}, "expiration=" + utcSeconds(2030, 12, 31, 10, 0)},
        {{"-o", "-d", "+5"}, {{26, "1"}, {3, "5"}}, "duration_change=3 duration=300 occurrence_only=1"},
        // -R and -q add no entry.
        {{"-q", "-R", "h.1.r"}, {}, ""},
    };
    return table;
}

std::vector<Entry> read(const std::vector<std::string>& args, gnchres::Options& o) {
    std::vector<std::string> words = {"gnchres"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    gnchres::readOptions(static_cast<int>(words.size()), argv.data(), o);
    std::vector<Entry> out;
    for (size_t i = 0; i < o.changes.size(); i++) {
        const GnReservationChange& c = o.changes.at(i);
        std::string v;
        switch (o.changes.kindAt(i)) {
        case gnchres::ChangeList::NUMBER: v = std::to_string(*static_cast<int*>(c.value)); break;
        case gnchres::ChangeList::TEXT: v = static_cast<const char*>(c.value); break;
        case gnchres::ChangeList::LIST:
            for (char** n = static_cast<char**>(c.value); *n; ++n) v += (v.empty() ? "" : ",") + std::string(*n);
            break;
        }
        out.push_back({c.code, v});
    }
    return out;
}

}  // namespace

TEST(GnchresChangesTest, OptionsBecomeEntriesInOrder) {
    for (const Case& c : cases()) {
        gnchres::Options o;
        const std::vector<Entry> got = read(c.args, o);
        ASSERT_EQ(got.size(), c.entries.size()) << ::testing::PrintToString(c.args);
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].code, c.entries[i].code) << ::testing::PrintToString(c.args) << " entry " << i;
            EXPECT_EQ(got[i].value, c.entries[i].value) << ::testing::PrintToString(c.args) << " entry " << i;
        }
    }
}

// The marks the checks after the last option read, and the method selector.
TEST(GnchresChangesTest, Marks) {
    gnchres::Options o;
    read({"-R", "h.3.r", "-q", "-o", "-e", "10:00", "-m", "soft", "-U", "a", "-g", "b", "-F", "f"}, o);
    EXPECT_EQ(o.id, "h.3.r");
    EXPECT_TRUE(o.id_given && o.quiet && o.occurrence && o.expiration && o.binding && o.user && o.group);
    EXPECT_EQ(o.method, 6);
    gnchres::Options p;
    read({"-u", "a", "-G", "b", "-j", "h.1.0"}, p);
    EXPECT_FALSE(p.id_given || p.quiet || p.occurrence || p.expiration || p.binding);
    EXPECT_TRUE(p.user && p.group);
    EXPECT_EQ(p.method, 1);
}

// The list ends with a null entry after the last one, for the request.
TEST(GnchresChangesTest, TerminatedList) {
    gnchres::Options o;
    read({"-d", "5", "-s", "yes"}, o);
    GnReservationChange** list = o.changes.terminated();
    ASSERT_NE(list[0], nullptr);
    ASSERT_NE(list[1], nullptr);
    EXPECT_EQ(list[1]->code, 17);
    EXPECT_EQ(list[2], nullptr);
}

namespace {

class GnchresRecordTest : public RecordingCentralManagerTest {
protected:
    // The record of the change request of `-R h.1.r` and `args`, the central manager answering
    // 0: the command reports it sent.
    std::string sent(const std::vector<std::string>& args) {
        std::vector<std::string> line = {"-R", "h.1.r"};
        line.insert(line.end(), args.begin(), args.end());
        CommandResult res;
        const std::string record = request<GnChangeReservationParms>("gnchres", line, 124, 0, res);
        EXPECT_EQ(res.status, 0) << ::testing::PrintToString(line) << "\n" << res.out << res.err;
        EXPECT_EQ(res.out, "gnchres: The request to change reservation h.1.r has been sent to Gantrel.\n")
            << ::testing::PrintToString(line);
        return record;
    }
};

}  // namespace

TEST_F(GnchresRecordTest, CommandLinesBecomeTheRequest) {
    for (const Case& c : cases()) {
        if (c.record.empty()) continue;
        EXPECT_EQ(sent(c.args), "id=h.1.r " + c.record) << ::testing::PrintToString(c.args);
    }
    // The command reads the host file and sends its names as a new host list.
    const std::string hosts = dir_.file("hosts");
    std::ofstream(hosts) << "# reserved\n  node1\n\nnode2\n";
    EXPECT_EQ(sent({"-F", hosts}), "id=h.1.r node_change=6 hosts=node1,node2");
}
