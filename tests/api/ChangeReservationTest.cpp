// The change list of gn_change_reservation as the record it becomes.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "api/ApiCodes.h"
#include "api/ChangeReservation.h"
#include "api/CommandServices.h"
#include "job/ReservationParms.h"
#include "support/TempDir.h"

namespace {

// Copies the list in its order into a standard vector, so that a test can compare all of it with a
// literal in one check.
std::vector<std::string> names(const Vector<string>& v) {
    std::vector<std::string> out;
    for (int i = 0; i < v.size(); i++) out.push_back(v[i].str());
    return out;
}

// Runs the conversion for one list of changes and returns its code. The reason and the job command
// file are handed out only to a caller that asks for them.
int fill(std::vector<GnReservationChange> entries, GnChangeReservationParms& p, std::string* reason = nullptr,
         std::string* job_file = nullptr) {
    // The conversion takes an array of pointers without a length, so a null closes it; no entries
    // at all give just that null. The pointers lead into this function's own copy of the entries
    // and are good only until it returns.
    std::vector<GnReservationChange*> list;
    for (GnReservationChange& e : entries) list.push_back(&e);
    list.push_back(nullptr);
    string why, file;
    const int rc = fillChangeReservationParms("h.1.r", list.data(), p, why, file);
    if (reason) *reason = why.str();
    if (job_file) *job_file = file.str();
    return rc;
}

TEST(ChangeReservationListTest, EntriesBecomeTheRecordsKindsAndValues) {
    // The entries hold plain pointers to these values, so the values are declared ahead of the
    // cases and outlive each call. Texts are arrays because a string literal does not convert to a
    // pointer to non-const data.
    int plus30 = 30, minus5 = -5, two = 2, soft = 8, on = 1, off = 0;
    char a[] = "ann", b[] = "bob", g[] = "grp", n1[] = "node1", cron[] = "0 3 * * *";
    char* users[] = {a, b, nullptr};
    char* groups[] = {g, nullptr};
    char* hosts[] = {n1, nullptr};
    struct Case {
        const char* name;
        std::vector<GnReservationChange> list;
        std::function<void(const GnChangeReservationParms&)> check;
    };
    const std::vector<Case> cases = {
        {"start moved, duration shortened", {{1, &plus30}, {3, &minus5}},
         [](const GnChangeReservationParms& p) {
             // The kind of change is the entry's own code, and minutes become seconds: 30 gives 30
             // * 60 = 1800, and -5 gives -300, with the sign kept.
             EXPECT_EQ(p.start_time_change, 1);
             EXPECT_EQ(p.start_time, 1800);
             EXPECT_EQ(p.duration_change, 3);
             EXPECT_EQ(p.duration, -300);
         }},
        {"nodes added", {{5, &two}},
         [](const GnChangeReservationParms& p) {
             EXPECT_EQ(p.node_change, 5);
             EXPECT_EQ(p.number_of_nodes, 2);
         }},
        {"hosts removed", {{8, hosts}},
         [](const GnChangeReservationParms& p) {
             EXPECT_EQ(p.node_change, 8);
             EXPECT_EQ(names(p.node_list), std::vector<std::string>{"node1"});
         }},
        {"users added, groups removed", {{12, users}, {16, groups}},
         [](const GnChangeReservationParms& p) {
             // Users and groups have a kind and a list each, so one record can add to the first
             // and remove from the second.
             EXPECT_EQ(p.user_list_change, 12);
             EXPECT_EQ(names(p.user_list), (std::vector<std::string>{"ann", "bob"}));
             EXPECT_EQ(p.group_list_change, 16);
             EXPECT_EQ(names(p.group_list), std::vector<std::string>{"grp"});
         }},
        {"modes, owner, group, method, occurrence",
         {{17, &on}, {18, &off}, {19, a}, {20, g}, {23, &soft}, {26, &on}},
         [](const GnChangeReservationParms& p) {
             // Here the codes are not stored. The modes, the method and the occurrence take the
             // value pointed to, while owner and group set a flag of 1, not 19 or 20, beside the
             // new name.
             EXPECT_EQ(p.shared_mode, 1);
             EXPECT_EQ(p.remove_on_idle_mode, 0);
             EXPECT_EQ(p.owner_change, 1);
             EXPECT_EQ(p.new_owner.str(), "ann");
             EXPECT_EQ(p.group_change, 1);
             EXPECT_EQ(p.new_group.str(), "grp");
             EXPECT_EQ(p.binding_method, 8);
             EXPECT_EQ(p.first_occurrence_only, 1);
         }},
        {"schedule", {{25, cron}},
         [](const GnChangeReservationParms& p) {
             // A failed ASSERT returns from this lambda only, which is enough to keep the next
             // line from following a null pointer.
             ASSERT_NE(p.schedule, nullptr);
             EXPECT_EQ(p.schedule->crontabText().str(), "0 3 * * *");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each case, so that no value left by an earlier one can satisfy a check.
        GnChangeReservationParms p;
        ASSERT_EQ(fill(c.list, p), 0);
        EXPECT_EQ(p.reservation_id.str(), "h.1.r");
        c.check(p);
    }
}

TEST(ChangeReservationListTest, AHostFileBecomesAHostList) {
    TempDir dir;
    const std::string path = dir.file("hosts");
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the conversion opens it. Of its five lines, the two comments and the empty
    // one must vanish, and the blanks around node2 must go.
    std::ofstream(path) << "# reserved\nnode1\n\n   node2  \n#node3\n";
    std::string text = path;
    GnChangeReservationParms p;
    ASSERT_EQ(fill({{22, text.data()}}, p), 0);
    // The record does not show code 22: the file leaves kind 6, the same as a host list given
    // directly under code 6.
    EXPECT_EQ(p.node_change, 6);
    EXPECT_EQ(names(p.node_list), (std::vector<std::string>{"node1", "node2"}));
}

// A job command file is the request's node change by a job step that the call fills in once it
// has submitted the file; a later node change or job step takes its place, and it takes the
// place of an earlier one.
TEST(ChangeReservationListTest, AJobCommandFileStandsForTheStepItWillBe) {
    char file[] = "job.cmd", step[] = "h.3.0", n1[] = "node1";
    char* hosts[] = {n1, nullptr};
    int two = 2;
    struct Case {
        const char* name;
        std::vector<GnReservationChange> list;
        int node_change;
        const char* job_step;
        const char* job_file;
    };
    const Case cases[] = {
        {"file alone", {{10, file}}, 9, "", "job.cmd"},
        {"step, then file", {{9, step}, {10, file}}, 9, "", "job.cmd"},
        {"file, then step", {{10, file}, {9, step}}, 9, "h.3.0", ""},
        {"file, then hosts", {{10, file}, {6, hosts}}, 6, "", ""},
        {"file, then node count", {{10, file}, {4, &two}}, 4, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GnChangeReservationParms p;
        std::string job_file;
        ASSERT_EQ(fill(c.list, p, nullptr, &job_file), 0);
        // Code 10 does not reach the record either. A file leaves kind 9 with an empty job_step
        // and its name in job_file, which tells it apart from a step that is already known, where
        // job_step is set and job_file is empty.
        EXPECT_EQ(p.node_change, c.node_change);
        EXPECT_EQ(p.job_step.str(), c.job_step);
        EXPECT_EQ(job_file, c.job_file);
    }
}

// A step named without its host, as a user types it, is this machine's; a full one goes as it is.
TEST(ChangeReservationListTest, AStepNamedWithoutItsHostIsThisMachines) {
    char short_id[] = "12.0", full[] = "node1.example.com.12.3";
    const std::string here = thisHostName().str();
    // On a host named h, "12.0" has to become "h.12.0". The second text already has its host in
    // front of the job and step numbers and is expected back unchanged.
    for (const auto& [text, want] : {std::pair<char*, std::string>{short_id, here + ".12.0"}, {full, full}}) {
        GnChangeReservationParms p;
        ASSERT_EQ(fill({{9, text}}, p), 0);
        EXPECT_EQ(p.job_step.str(), want);
    }
}

TEST(ChangeReservationListTest, UnreadableListsAreRefused) {
    char bad[] = "not a time", nowhere[] = "/nonexistent/hosts", cron[] = "99 * * * *";
    int x = 1;
    // Each entry has a single fault: a text that is no time, a file that does not exist, a minute
    // of 99 where crontab ends at 59, a code that is not known although its value is valid, and a
    // known code with a null value.
    const std::vector<std::pair<const char*, GnReservationChange>> cases = {
        {"start text", {0, bad}},   {"host file", {22, nowhere}}, {"schedule", {25, cron}},
        {"unknown code", {27, &x}}, {"no value", {17, nullptr}},
    };
    for (const auto& [name, entry] : cases) {
        SCOPED_TRACE(name);
        GnChangeReservationParms p;
        std::string why;
        // The braces make a list of this one entry, so the refusal cannot come from a neighbour. A
        // reason is required along with the code.
        EXPECT_EQ(fill({entry}, p, &why), GN_API_BAD_ARGUMENT);
        EXPECT_FALSE(why.empty());
    }
}

}  // namespace
