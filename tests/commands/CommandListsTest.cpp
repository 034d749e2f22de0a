/*
 * Tests the helpers that turn command-line words into lists of strings, host names, job or step
 * identifiers and cluster names. A typical test builds a null-terminated word array, passes the
 * address of a cursor into it, then checks both the result and the slot where the cursor stopped,
 * since a following call resumes there. Returned C arrays belong to the test, which copies them
 * into vectors for comparison and releases them with free_strings or free_proc_ids. Cluster names
 * go into a caller's vector instead, and "all" there depends on a configuration that the fixture
 * uninstalls after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/CommandServices.h"
#include "commands/common/CommandLists.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "support/CapturePrinter.h"
#include "support/ConfigFile.h"
#include "util/cstr.h"

namespace {

// A NULL-terminated array of writable words, as the option parser hands them over.
class Words {
public:
    // Braces around literals pick this constructor. The terminator is pushed directly, not through
    // add, because it is a null pointer and not a string to copy.
    Words(std::initializer_list<std::string> words) {
        for (const std::string& w : words) add(w);
        words_.push_back(nullptr);
    }
    // Used with parentheses for computed lists. An empty vector leaves only the terminator, so
    // at(0) is then already the end of the words.
    explicit Words(const std::vector<std::string>& words) {
        for (const std::string& w : words) add(w);
        words_.push_back(nullptr);
    }
    // The last element is null, which free accepts, so the loop needs no test for it.
    ~Words() {
        for (char* w : words_) std::free(w);
    }
    // Gives the address of a slot, not its text, so comparing a cursor with at(i) checks its
    // position even when two words are equal. The addresses stay valid because nothing is added
    // after construction.
    char** at(int i) { return words_.data() + i; }

private:
    void add(const std::string& w) { words_.push_back(strdupx(w.c_str())); }
    std::vector<char*> words_;
};

// A null list and an empty one both give an empty vector, so a test that must tell them apart has
// to check the pointer itself.
std::vector<std::string> texts(char** list) {
    std::vector<std::string> r;
    for (int i = 0; list && list[i]; ++i) r.push_back(list[i]);
    return r;
}

// Counts from 1, not 0, because the results also serve as job numbers, and job number 0 marks the
// end of an identifier array.
std::vector<std::string> numbered(const char* prefix, int n) {
    std::vector<std::string> r;
    for (int i = 1; i <= n; ++i) r.push_back(prefix + std::to_string(i));
    return r;
}

// Gives the variants one signature so that a single test body can run them all. Where counts is
// false the int pointer is ignored, and the test must not look at the count.
struct Collector {
    const char* what;
    char** (*collect)(char***, int*);  // count stored when the variant has one
    bool counts;
};

// The lambdas capture nothing, which is what lets them convert to plain function pointers.
const Collector kCollectors[] = {
    {"GetStrings2", [](char*** c, int* n) { return GetStrings2(c, n); }, true},
    {"GetStrings", [](char*** c, int*) { return GetStrings(c); }, false},
    {"GetHosts2", [](char*** c, int* n) { return GetHosts2(c, n); }, true},
    {"GetHosts", [](char*** c, int*) { return GetHosts(c, 0); }, false},
};

}  // namespace

// Every variant takes the words up to an option word and leaves the cursor on it; a cursor on
// an option word gives an empty list and stays; one on the terminator gives NULL.
TEST(CommandListsTest, WordListsStopAtTheFirstOptionWord) {
    for (const Collector& v : kCollectors) {
        SCOPED_TRACE(v.what);
        // The same words also go through GetHosts2, which normalises host names, so that row
        // relies on "alice", "bob" and "batch" coming back unchanged.
        Words words{"alice", "bob", "-c", "batch"};
        char** cursor = words.at(0);
        // No list can have -1 entries, so a counting variant that forgot to store its result would
        // be noticed.
        int count = -1;
        char** list = v.collect(&cursor, &count);
        EXPECT_EQ(texts(list), (std::vector<std::string>{"alice", "bob"}));
        if (v.counts) {
            EXPECT_EQ(count, 2);
        }
        EXPECT_EQ(cursor, words.at(2));
        free_strings(list);

        // The cursor still points at "-c", so nothing can be taken. The result must be an
        // allocated list holding just its terminator, which is why the pointer is asserted before
        // list[0] is read.
        count = -1;
        list = v.collect(&cursor, &count);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list[0], nullptr);
        if (v.counts) {
            EXPECT_EQ(count, 0);
        }
        EXPECT_EQ(cursor, words.at(2));
        free_strings(list);

        // The collector never steps over an option word by itself; the caller moves the cursor
        // past it. The single word left then brings the cursor to the terminator in slot 4.
        cursor = words.at(3);
        list = v.collect(&cursor, &count);
        EXPECT_EQ(texts(list), (std::vector<std::string>{"batch"}));
        EXPECT_EQ(cursor, words.at(4));
        free_strings(list);

        count = -1;
        EXPECT_EQ(v.collect(&cursor, &count), nullptr);
        if (v.counts) {
            EXPECT_EQ(count, 0);
        }
    }
}

// 128 entries and a terminator, then 32 more at a time, the new ones cleared.
TEST(CommandListsTest, WordListGrowsBy32WithTheNewEntriesCleared) {
    // 128 words fill the first allocation exactly, 129 force the first growth and 161 the second.
    for (int n : {128, 129, 161}) {
        SCOPED_TRACE(n);
        const std::vector<std::string> all = numbered("w", n);
        Words words(all);
        char** cursor = words.at(0);
        int count = 0;
        char** list = GetStrings2(&cursor, &count);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(count, n);
        EXPECT_EQ(texts(list), all);
        // One slot is kept for the terminator: 129 slots hold 128 words, 161 hold 160 and 193 hold
        // 192. For n = 129 the loop below therefore checks slots 129 to 160. It reads past the
        // first null, so these sizes must follow the growth step of the list, or the test reads
        // outside the array.
        const int entries = n <= 128 ? 129 : n <= 160 ? 161 : 193;
        for (int i = n; i < entries; ++i) EXPECT_EQ(list[i], nullptr) << i;
        free_strings(list);
    }
}

// Host names: GetHosts2 and GetHosts(…, 1) give the official form, GetHosts(…, 0) the name typed.
TEST(CommandListsTest, HostListsNormaliseOnlyWhenAsked) {
    // The expected name comes from the same normalisation, so the test does not depend on what
    // this machine calls localhost. Names under .invalid are reserved never to resolve, so the
    // second word must survive as typed.
    string official("localhost");
    adjustHostName(official);
    Words words{"localhost", "nosuchhost.invalid"};
    const std::vector<std::string> normalised{official.str(), "nosuchhost.invalid"};
    char** cursor = words.at(0);
    int count = 0;
    char** list = GetHosts2(&cursor, &count);
    EXPECT_EQ(texts(list), normalised);
    free_strings(list);
    cursor = words.at(0);
    list = GetHosts(&cursor, 1);
    EXPECT_EQ(texts(list), normalised);
    free_strings(list);
    cursor = words.at(0);
    list = GetHosts(&cursor, 0);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"localhost", "nosuchhost.invalid"}));
    free_strings(list);
}

namespace {

struct ProcsCase {
    const char* what;
    std::vector<std::string> words;
    bool command_line;         // GetProcs2, else GetProcs
    int result;
    std::vector<int> jobs;     // job numbers parsed (result 1)
    // An index into words: one past the last word taken on success, the refused word itself on
    // failure.
    int cursor;                // where the cursor is left
    const char* refused;       // the word of the 2512-232 message, or null
};

// The same words run through both variants where they differ: "12@x" is job 12 for GetProcs2 but
// an error for GetProcs, and "-x" ends the list for one and is parsed and refused by the other.
std::vector<ProcsCase> procsCases() {
    return {
        {"GetProcs2 cuts at @", {"12@x"}, true, 1, {12}, 1, nullptr},
        {"GetProcs parses the whole word", {"12@x"}, false, 0, {}, 0, "12@x"},
        {"GetProcs2 stops before an option word", {"12", "-x"}, true, 1, {12}, 1, nullptr},
        {"GetProcs takes an option word too", {"12", "-x"}, false, 0, {}, 1, "-x"},
        {"an option word first", {"-x", "12"}, true, 1, {}, 0, nullptr},
        {"no word", {}, true, 1, {}, 0, nullptr},
        {"no word for GetProcs", {}, false, 1, {}, 0, nullptr},
        {"a bad word stops the list", {"a.12.0", "bad.x", "13"}, true, 0, {}, 1, "bad.x"},
        {"every word for GetProcs", {"a.12.0", "13", "b.14"}, false, 1, {12, 13, 14}, 3, nullptr},
    };
}

}  // namespace

TEST(CommandListsTest, IdentifierListsOfBothVariants) {
    ScopedCapture out(0);
    for (const ProcsCase& c : procsCases()) {
        SCOPED_TRACE(c.what);
        // The capture is shared by all rows, so a message left from a refused row would fail the
        // next successful one.
        out->clear();
        Words words(c.words);
        char** cursor = words.at(0);
        // A bogus non-null start value shows that the function sets the pointer itself on both
        // outcomes. It must be overwritten before the loop or free_proc_ids uses it.
        PROC_ID* ids = reinterpret_cast<PROC_ID*>(1);
        int count = -1;
        const int rc = c.command_line ? GetProcs2(&cursor, &ids, &count) : GetProcs(&cursor, &ids);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(cursor, words.at(c.cursor));
        if (c.result == 1) {
            // Success with no identifiers still gives an array, holding only the entry with job
            // number 0 that ends the loop below.
            ASSERT_NE(ids, nullptr);
            std::vector<int> jobs;
            for (PROC_ID* id = ids; id->job_number != 0; ++id) jobs.push_back(id->job_number);
            EXPECT_EQ(jobs, c.jobs);
            if (c.command_line) {
                EXPECT_EQ(count, static_cast<int>(c.jobs.size()));
            }
            EXPECT_EQ(out->all(), "");
        } else {
            // Identifiers parsed before the bad word are not handed out: "a.12.0" is accepted, yet
            // "bad.x" after it leaves the caller with null.
            EXPECT_EQ(ids, nullptr);
            EXPECT_NE(out->all().find(std::string("2512-232 The format of character string specified \"") + c.refused +
                                      "\" is not valid for a Gantrel job or job step."),
                      std::string::npos)
                << out->all();
        }
        // Refused rows pass null here, so free_proc_ids has to accept it.
        free_proc_ids(ids);
    }
}

// The identifiers' fields: host, job and step as parsed; the array grows like a word list.
TEST(CommandListsTest, IdentifierArrayHoldsTheFieldsAndGrows) {
    // Job and step are the trailing numbers, and the dots before them stay in the host name. A
    // bare "7" gets this machine's name as host and -1 for "no step".
    Words words{"node1.example.com.12.3", "7"};
    char** cursor = words.at(0);
    PROC_ID* ids = nullptr;
    int count = 0;
    ASSERT_EQ(GetProcs2(&cursor, &ids, &count), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(ids[0].job_number, 12);
    EXPECT_EQ(ids[0].step_number, 3);
    EXPECT_STREQ(ids[0].host_name, "node1.example.com");
    EXPECT_EQ(ids[1].job_number, 7);
    EXPECT_EQ(ids[1].step_number, -1);
    EXPECT_EQ(string(ids[1].host_name), thisHostName());
    EXPECT_EQ(ids[2].job_number, 0);
    free_proc_ids(ids);

    // "h.1" to "h.129" give jobs 1 to 129, one more than the first allocation holds, so entry 128
    // is the first one stored after growing.
    Words many(numbered("h.", 129));
    cursor = many.at(0);
    ASSERT_EQ(GetProcs2(&cursor, &ids, &count), 1);
    ASSERT_EQ(count, 129);
    EXPECT_EQ(ids[128].job_number, 129);
    for (int i = 129; i <= 160; ++i) {
        EXPECT_EQ(ids[i].job_number, 0) << i;
        EXPECT_EQ(ids[i].host_name, nullptr) << i;
    }
    free_proc_ids(ids);
}

TEST(CommandListsTest, StepAndJobListsFromIdentifiers) {
    // The two lengths sit on either side of the limit: 255 characters are kept, 256 are dropped.
    const std::string host255(255, 'h'), host256(256, 'h');
    char a[] = "a", b[] = "b";
    std::vector<char> long_ok(host255.begin(), host255.end()), too_long(host256.begin(), host256.end());
    // The range copy takes only the characters, so the terminator is added by hand.
    long_ok.push_back('\0');
    too_long.push_back('\0');
    // The step number decides the list: 0 or more goes to the steps as host.job.step, -1 to the
    // jobs as host.job. Thus {12, 0, a} becomes "a.12.0" and {13, -1, a} becomes "a.13". Entries
    // left out are skipped without ending the walk, which stops at job number 0.
    PROC_ID ids[] = {
        {12, 0, a},
        {13, -1, a},
        {14, 2, too_long.data()},  // left out: host longer than 255
        {15, -1, long_ok.data()},
        {16, 0, nullptr},          // left out: no host
        {-17, 0, b},               // left out: negative job
        {18, -2, b},               // left out: step below -1
        {19, 7, b},
        {0, 0, nullptr},
    };
    char** steps = nullptr;
    char** jobs = nullptr;
    int n_steps = -1, n_jobs = -1;
    ASSERT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids, &n_steps, &n_jobs), 1);
    EXPECT_EQ(texts(steps), (std::vector<std::string>{"a.12.0", "b.19.7"}));
    EXPECT_EQ(texts(jobs), (std::vector<std::string>{"a.13", host255 + ".15"}));
    EXPECT_EQ(n_steps, 2);
    EXPECT_EQ(n_jobs, 2);
    free_strings(steps);
    free_strings(jobs);

    ASSERT_EQ(CreateSteplistJoblist(&steps, &jobs, ids), 1);
    EXPECT_EQ(texts(steps), (std::vector<std::string>{"a.12.0", "b.19.7"}));
    free_strings(steps);
    free_strings(jobs);

    // Nothing to do: no array, or an empty one.
    PROC_ID none[] = {{0, 0, nullptr}};
    for (PROC_ID* empty : {static_cast<PROC_ID*>(nullptr), none}) {
        // Bogus values show that both pointers and both counts are written even when the result is
        // 0.
        steps = jobs = reinterpret_cast<char**>(1);
        n_steps = n_jobs = -1;
        EXPECT_EQ(CreateSteplistJoblist2(&steps, &jobs, empty, &n_steps, &n_jobs), 0);
        EXPECT_EQ(steps, nullptr);
        EXPECT_EQ(jobs, nullptr);
        EXPECT_EQ(n_steps, 0);
        EXPECT_EQ(n_jobs, 0);
    }
}

// A list of more than 128 steps grows; the jobs' list stays as it is.
TEST(CommandListsTest, StepListGrows) {
    char h[] = "h";
    std::vector<PROC_ID> ids;
    // Step 0 is a real step, so all 200 entries land in the step list and none in the job list.
    for (int i = 1; i <= 200; ++i) ids.push_back({i, 0, h});
    ids.push_back({0, 0, nullptr});
    char** steps = nullptr;
    char** jobs = nullptr;
    int n_steps = 0, n_jobs = 0;
    ASSERT_EQ(CreateSteplistJoblist2(&steps, &jobs, ids.data(), &n_steps, &n_jobs), 1);
    ASSERT_EQ(n_steps, 200);
    EXPECT_STREQ(steps[199], "h.200.0");
    EXPECT_EQ(steps[200], nullptr);
    EXPECT_EQ(n_jobs, 0);
    // Once there is some input both arrays are allocated, so the unused one is an empty list, not
    // null as it is for empty input.
    EXPECT_EQ(jobs[0], nullptr);
    free_strings(steps);
    free_strings(jobs);
}

namespace {

std::vector<std::string> clusters(const SimpleVector<string>& names) {
    std::vector<std::string> r;
    for (int i = 0; i < names.size(); ++i) r.push_back(names[i].str());
    return r;
}

class GetClustersTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The using-declaration makes install callable from here through a local class. Installing
        // null keeps a configuration loaded by one test from reaching the next.
        struct Uninstall : GnConfigCM {
            using GnConfig::install;
        };
        Uninstall::install(nullptr);
    }
    ConfigFile config_;
};

}  // namespace

TEST_F(GetClustersTest, NamesOnceInOrderAndAllWithoutMultiCluster) {
    GnCluster local;
    Words words{"c1", " c2 ", "c1", "ANY", "all", "-x", "c3"};
    char** cursor = words.at(0);
    SimpleVector<string> names(0, 5);
    // Names are added to what the vector already holds, so " c2 " is trimmed, found to be present
    // and not added again.
    names.insert(string("c2"));
    GetClusters(&cursor, &local, names);
    // "ANY" is kept as an ordinary name, since only the lower-case word is reserved, and the
    // cursor stops on "-x", leaving "c3" unread.
    EXPECT_EQ(clusters(names), (std::vector<std::string>{"c2", "c1", "ANY"}));
    EXPECT_EQ(cursor, words.at(5));
    // Without a local record "all" adds nothing either.
    Words all{"all"};
    cursor = all.at(0);
    GetClusters(&cursor, nullptr, names);
    EXPECT_EQ(names.size(), 3);
    EXPECT_EQ(cursor, all.at(1));
}

// "all": the own cluster, then the peers that have both inbound and outbound job-queue machines.
TEST_F(GetClustersTest, AllStandsForTheOwnClusterAndItsPeersThatTakeAndSendJobs) {
    ASSERT_EQ(config_.load("MULTICLUSTER = 1\n"
                           "me: type = cluster\n  local = TRUE\n"
                           "both: type = cluster\n  central_managers = cm.both\n"
                           "  inbound_schedd_list = in.both\n  outbound_schedd_list = out.both\n"
                           "inonly: type = cluster\n  central_managers = cm.in\n  inbound_schedd_list = in.in\n"
                           "outonly: type = cluster\n  central_managers = cm.out\n  outbound_schedd_list = out.out\n"
                           "again: type = cluster\n  central_managers = cm.again\n"
                           "  inbound_schedd_list = in.again\n  outbound_schedd_list = out.again\n"),
              1);
    ASSERT_NE(GnConfig::this_cluster, nullptr);
    // "again" is already listed when "all" is expanded, so it keeps its first place and is not
    // repeated. "inonly" and "outonly" each lack one of the two machine lists and are dropped,
    // leaving "again", "me", "both".
    Words words{"again", "all"};
    char** cursor = words.at(0);
    SimpleVector<string> names(0, 5);
    GetClusters(&cursor, GnConfig::this_cluster, names);
    EXPECT_EQ(clusters(names), (std::vector<std::string>{"again", "me", "both"}));

    // The same configuration without the multi-cluster setting: "all" adds nothing.
    GnConfig::this_cluster->multicluster = 0;
    SimpleVector<string> none(0, 5);
    // Starts at "all" itself, so the earlier name cannot hide whether the expansion added
    // something.
    cursor = words.at(1);
    GetClusters(&cursor, GnConfig::this_cluster, none);
    EXPECT_EQ(none.size(), 0);
}

// The exit happens in a child process, so the test run goes on. The threadsafe style starts the
// test binary anew for that child instead of only forking. The cluster pointer is null, which
// shows that refusing "any" does not need a local cluster.
TEST(GetClustersDeathTest, AnyEndsTheCommand) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    Words words{"c1", "any"};
    char** cursor = words.at(0);
    SimpleVector<string> names(0, 5);
    EXPECT_EXIT(GetClusters(&cursor, nullptr, names), ::testing::ExitedWithCode(1),
                "The reserved word \"any\" is not a valid value for -X for this command.");
}

TEST(CommandListsTest, ListUtilities) {
    char** list = create_new_list("a");
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a"}));
    // Takes the address of the list, so callers must keep using the variable and not an earlier
    // copy of the pointer. A duplicate or a null string changes nothing.
    add_string_to_list(&list, "b");
    add_string_to_list(&list, "a");  // already there
    add_string_to_list(&list, nullptr);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(size_of_list(list), 2);
    EXPECT_EQ(size_of_list(reinterpret_cast<void**>(list)), 2);

    char** copy = copy_list(list);
    EXPECT_EQ(texts(copy), texts(list));
    // The strings are copied as well as the array, so each list is freed on its own.
    EXPECT_NE(copy[0], list[0]);
    free_strings(copy);
    free_strings(list);

    // Adding does not create a list: a null one stays null, so a list has to begin with
    // create_new_list.
    char** empty = nullptr;
    add_string_to_list(&empty, "a");
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(create_new_list(nullptr), nullptr);
    EXPECT_EQ(copy_list(nullptr), nullptr);
    // Copying an empty list gives null, not another empty list.
    char* none[] = {nullptr};
    EXPECT_EQ(copy_list(none), nullptr);
    // The cast selects the void** overload, which a bare nullptr would leave ambiguous.
    EXPECT_EQ(size_of_list(static_cast<void**>(nullptr)), 0);
}
