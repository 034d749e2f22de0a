// The job-queue daemon's fair-share table in its spool: usage added is kept in the file and read
// back whole by a table started again; a file that does not read whole loads nothing and is set
// aside, so that a damaged table is never taken in part.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "job/FairShareData.h"
#include "job/FairShareHashtable.h"
#include "peers/schedd/ScheddFairShare.h"
#include "support/TempDir.h"

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(ScheddFairShareTest, UsageIsKeptInTheSpoolAndReadBack) {
    TempDir dir;
    {
        ScheddFairShare t(string(dir.path().c_str()), "m1");
        string why;
        ASSERT_TRUE(t.load(why)) << why.c_str();  // no file yet: an empty table
        EXPECT_EQ(t.size(), 0);
        t.addUsage("alice", "staff", 100.25);
        t.addUsage("bob", "staff", 0.5);
        EXPECT_STREQ(t.describe().c_str(), "GROUP_staff 100.750 USER_alice 100.250 USER_bob 0.500");
    }
    ScheddFairShare again(string(dir.path().c_str()), "m1");
    string why;
    ASSERT_TRUE(again.load(why)) << why.c_str();
    EXPECT_STREQ(again.describe().c_str(), "GROUP_staff 100.750 USER_alice 100.250 USER_bob 0.500");
    EXPECT_FALSE(exists(dir.file("fair_share.tmp")));

    // A replace takes the records given, a clear leaves an empty file.
    FairShareHashtable with("restore");
    with.do_insert("USER_carol", new FairShareData("carol", 7.0, 1700000000, FairShareData::TYPE_USER, 0, 0.0),
                   "test");
    again.replace(with);
    EXPECT_STREQ(again.describe().c_str(), "USER_carol 7.000");
    EXPECT_EQ(slurp(dir.file("fair_share")), "0 7 0 1700000000 carol\n");
    again.clear();
    EXPECT_EQ(slurp(dir.file("fair_share")), "");
}

TEST(ScheddFairShareTest, AFileThatDoesNotReadWholeLoadsNothingAndIsSetAside) {
    const struct {
        const char* what;
        const char* text;
    } cases[] = {
        {"last line broken off", "0 1 0 1700000000 alice\n1 1 0 1700000000 sta"},
        {"unknown type", "0 1 0 1700000000 alice\n2 1 0 1700000000 staff\n"},
        {"negative usage", "0 -1 0 1700000000 alice\n"},
        {"no name", "0 1 0 1700000000 \n"},
        {"not a number", "0 x 0 1700000000 alice\n"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::ofstream(dir.file("fair_share")) << c.text;
        ScheddFairShare t(string(dir.path().c_str()), "m1");
        string why;
        EXPECT_FALSE(t.load(why)) << c.what;
        EXPECT_EQ(t.size(), 0) << c.what;
        EXPECT_FALSE(exists(dir.file("fair_share"))) << c.what;
        EXPECT_EQ(slurp(dir.file("fair_share.bad")), c.text) << c.what;
    }
}

// The file is read through no link: a link in its place is set aside, its target untouched.
TEST(ScheddFairShareTest, ALinkInPlaceOfTheFileIsNotFollowed) {
    TempDir dir;
    std::ofstream(dir.file("target")) << "0 5 0 1700000000 mallory\n";
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("fair_share").c_str()), 0);
    ScheddFairShare t(string(dir.path().c_str()), "m1");
    string why;
    EXPECT_FALSE(t.load(why));
    EXPECT_EQ(t.size(), 0);
    t.addUsage("alice", "", 1.0);
    EXPECT_EQ(slurp(dir.file("target")), "0 5 0 1700000000 mallory\n");
    EXPECT_STREQ(t.describe().c_str(), "USER_alice 1.000");
}

}  // namespace
