// The central manager's fair-share table in process: the merge of the job-queue daemons'
// tables (each daemon's newer contribution in place of its older one, an older one dropped,
// several daemons summed), the usage in shares, and the save file written and read back. Time
// is a manual clock; without a configuration in force nothing ages.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cstdio>
#include <string>
#include <vector>

#include "cm/model/cmFairShare.h"
#include "cm/model/cmFairShareData.h"
#include "cm/model/cmFairShareHashtable.h"
#include "job/FairShareData.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"
#include "support/DaemonChild.h"
#include "support/TempDir.h"
#include "thread/Clock.h"

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr int64_t kStartMs = 1700000000000LL;
constexpr int32_t kStart = 1700000000;

class cmFairShareHashtableTest : public ::testing::Test {
protected:
    void SetUp() override {
        Clock::set(&clock);
        saved_cpu = cmFairShare::cpu_per_share;
        saved_cnode = cmFairShare::cnode_seconds_per_share;
        cmFairShare::cpu_per_share = 10.0;
        cmFairShare::cnode_seconds_per_share = 100.0;
    }
    void TearDown() override {
        Clock::set(nullptr);
        cmFairShare::cpu_per_share = saved_cpu;
        cmFairShare::cnode_seconds_per_share = saved_cnode;
    }

    // One record as a daemon sends it.
    static FairShareData* record(const char* name, int type, double cpu, int32_t stamp, double mhu = 0.0) {
        return new FairShareData(string(name), cpu, stamp, type, 0, mhu);
    }
    // A daemon's table of those records, merged into the central one.
    void send(const char* schedd, std::vector<FairShareData*> records) {
        FairShareHashtable received("received");
        for (FairShareData* r : records) received.do_insert(r->table_key, r, "test");
        table.receiveNewData(string(schedd), &received, "test");
    }
    cmFairShareData* find(const char* key) { return dynamic_cast<cmFairShareData*>(table.do_find(string(key))); }
    double cpu(const char* key) {
        cmFairShareData* d = find(key);
        return d ? d->Cpu : -1.0;
    }
    int arrival(const char* schedd) {
        int* at = table.contributing_schedds.find(string(schedd));
        return at ? *at : -1;
    }

    ManualClock clock{kStartMs};
    double saved_cpu = 0, saved_cnode = 0;
    cmFairShareHashtable table{"globalCMFairShareHashtable"};
};

// A daemon's contribution with the same stamp replaces its last one; an older one is dropped
// though its arrival is noted; a second daemon's adds to the record, and each later arrival
// replaces only its own daemon's part.
TEST_F(cmFairShareHashtableTest, EachDaemonsLatestContributionIsSummed) {
    ScopedCapture log(D_ALWAYS | D_FAIRSHARE);
    send("a", {record("ann", FairShareData::TYPE_USER, 100.0, kStart)});
    ASSERT_NE(find("USER_ann"), nullptr);
    EXPECT_EQ(cpu("USER_ann"), 100.0);
    // The first record keeps the received stamp and its shares are those of its usage.
    EXPECT_EQ(find("USER_ann")->time_stamp, kStart);
    EXPECT_EQ(find("USER_ann")->used_shares, 10);
    EXPECT_EQ(arrival("a"), kStart);

    clock.advance(5000);
    send("a", {record("ann", FairShareData::TYPE_USER, 150.0, kStart)});
    EXPECT_EQ(cpu("USER_ann"), 150.0);
    EXPECT_EQ(find("USER_ann")->used_shares, 15);

    clock.advance(5000);
    send("a", {record("ann", FairShareData::TYPE_USER, 999.0, kStart - 10)});
    EXPECT_EQ(cpu("USER_ann"), 150.0);
    EXPECT_EQ(arrival("a"), kStart + 10);
    EXPECT_TRUE(has(log->all(), "Newly Received Data is Outdated")) << log->all();

    send("b", {record("ann", FairShareData::TYPE_USER, 50.0, kStart), record("ann", FairShareData::TYPE_GROUP, 7.0, kStart)});
    EXPECT_EQ(cpu("USER_ann"), 200.0);
    EXPECT_EQ(cpu("GROUP_ann"), 7.0);
    send("a", {record("ann", FairShareData::TYPE_USER, 100.0, kStart + 10)});
    EXPECT_EQ(cpu("USER_ann"), 150.0);
    EXPECT_EQ(table.contributing_schedds.size(), 2u);

    // An empty table notes its daemon and changes nothing; a null table notes nothing.
    send("c", {});
    EXPECT_EQ(arrival("c"), kStart + 10);
    EXPECT_EQ(table.size(), 2);
    table.receiveNewData(string("d"), nullptr, "test");
    EXPECT_EQ(arrival("d"), -1);
}

// Usage in shares truncates toward zero; a rate not above 0 leaves the shares as they were; a
// total of 0 shares (the largest rate) gives 0; an unknown key is 0 and 0.
TEST_F(cmFairShareHashtableTest, UsedSharesTruncateAndFollowTheRates) {
    cmFairShare::cpu_per_share = 1.0;
    send("a", {record("ann", FairShareData::TYPE_USER, 2.99, kStart, 250.0)});
    int mh = -1;
    EXPECT_EQ(table.get_used_shares(string("USER_ann"), mh), 2);
    EXPECT_EQ(mh, 2);

    cmFairShare::cpu_per_share = 0.0;
    cmFairShare::cnode_seconds_per_share = -1.0;
    clock.advance(1000);
    EXPECT_EQ(table.get_used_shares(string("USER_ann"), mh), 2);
    EXPECT_EQ(mh, 2);

    cmFairShare::cpu_per_share = cmFairShare::cnode_seconds_per_share = DBL_MAX;
    clock.advance(1000);
    EXPECT_EQ(table.get_used_shares(string("USER_ann"), mh), 0);
    EXPECT_EQ(mh, 0);

    mh = 9;
    EXPECT_EQ(table.get_used_shares(string("USER_bob"), mh), 0);
    EXPECT_EQ(mh, 0);
    EXPECT_EQ(table.size(), 1);
}

// A save file, its records one per line, written and read back.
class FairShareSaveFileTest : public cmFairShareHashtableTest {
protected:
    std::string save() {
        const std::string path = dir.file("fairshare");
        FILE* f = fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        EXPECT_EQ(table.saveToFile(f), 0);
        fclose(f);
        return path;
    }
    FairShareHashtable* restore(const std::string& path) {
        FILE* f = fopen(path.c_str(), "r");
        EXPECT_NE(f, nullptr);
        string name("restored");
        FairShareHashtable* t = table.restoreFromFile(f, name);
        fclose(f);
        return t;
    }
    // The file's lines as plain text.
    std::vector<std::string> lines(const std::string& path) {
        std::vector<std::string> out(1);
        for (char c : DaemonChild::slurp(path)) {
            if (c == '\n') {
                out.emplace_back();
                continue;
            }
            out.back() += static_cast<char>(static_cast<unsigned char>(c) - cmFairShareHashtable::kScramble);
        }
        out.pop_back();
        return out;
    }
    // Writes plain lines as a save file.
    std::string write(const std::vector<std::string>& plain) {
        std::string text;
        for (const std::string& l : plain) {
            for (char c : l) text += static_cast<char>(static_cast<unsigned char>(c) + cmFairShareHashtable::kScramble);
            text += '\n';
        }
        const std::string path = dir.file("written");
        FILE* f = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
        return path;
    }
    TempDir dir;
};

TEST_F(FairShareSaveFileTest, ASavedTableRestoresWithItsNamesTypesAndUsagesStampedAtTheSave) {
    send("a", {record("ann", FairShareData::TYPE_USER, 123.456789012345, kStart - 50, 7.25),
               record("staff", FairShareData::TYPE_GROUP, 0.1, kStart - 20)});
    const std::string path = save();
    const std::vector<std::string> plain = lines(path);
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], std::to_string(kStart));
    for (const std::string& l : plain) EXPECT_EQ(l.find('\n'), std::string::npos);

    // In the same second the save's time is not before now: refused.
    {
        ScopedCapture log(D_ALWAYS);
        EXPECT_EQ(restore(path), nullptr);
        EXPECT_TRUE(has(log->all(), "restore_timestamp=" + std::to_string(kStart) + " is too large or too small."));
    }
    clock.advance(1000);
    FairShareHashtable* t = restore(path);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "restored");
    EXPECT_EQ(t->size(), 2);
    FairShareData* ann = t->do_find(string("USER_ann"));
    FairShareData* staff = t->do_find(string("GROUP_staff"));
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(staff, nullptr);
    EXPECT_EQ(ann->type, FairShareData::TYPE_USER);
    EXPECT_EQ(staff->type, FairShareData::TYPE_GROUP);
    EXPECT_EQ(ann->Cpu, 123.456789012345);
    EXPECT_EQ(ann->Mhu, 7.25);
    EXPECT_EQ(staff->Cpu, 0.1);
    for (FairShareData* d : {ann, staff}) {
        EXPECT_EQ(d->time_stamp, kStart);
        EXPECT_EQ(d->spare, -1);
    }
    delete t;

    // An empty table: the header alone, which restores an empty table.
    cmFairShareHashtable empty("empty");
    const std::string path2 = dir.file("empty");
    FILE* f = fopen(path2.c_str(), "w");
    EXPECT_EQ(empty.saveToFile(f), 0);
    fclose(f);
    EXPECT_EQ(lines(path2).size(), 1u);
    clock.advance(1000);
    f = fopen(path2.c_str(), "r");
    string name("again");
    FairShareHashtable* none = empty.restoreFromFile(f, name);
    fclose(f);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->size(), 0);
    delete none;
    EXPECT_EQ(empty.saveToFile(nullptr), -1);
    EXPECT_EQ(empty.restoreFromFile(nullptr, name), nullptr);
}

// One bad line and nothing of the file is restored; a line without the torus usage reads it as
// 0; a header that is no time before now is refused.
TEST_F(FairShareSaveFileTest, OneBadLineRestoresNothing) {
    const std::string header = std::to_string(kStart - 100);
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* warning;  // null: restored
    } cases[] = {
        {"good", {header, "ann 0 5.5 1.5", "staff 1 2"}, nullptr},
        {"type_2", {header, "ann 0 5.5 1.5", "bob 2 1 1"}, "fs_type = 2 is incorrect"},
        {"negative_cpu", {header, "ann 0 -5 1"}, "fs_cpu = -5.000000 is incorrect"},
        {"negative_mhu", {header, "ann 0 5 -1"}, "fs_mhu = -1.000000 is incorrect"},
        {"empty_line", {header, "ann 0 5 1", ""}, "No space is found in the line"},
        {"short", {header, "ann 0"}, "Cant' go beyond the end of the line"},
        {"unprintable_name", {header, "a\x01n 0 5 1"}, "The entry name must be printable characters"},
        {"header_zero", {"0", "ann 0 5 1"}, "restore_timestamp=0 is too large or too small"},
        {"header_future", {std::to_string(kStart + 100), "ann 0 5 1"}, "is too large or too small"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedCapture log(D_ALWAYS);
        FairShareHashtable* t = restore(write(c.lines));
        if (!c.warning) {
            ASSERT_NE(t, nullptr) << log->all();
            EXPECT_EQ(t->size(), 2);
            FairShareData* staff = t->do_find(string("GROUP_staff"));
            ASSERT_NE(staff, nullptr);
            EXPECT_EQ(staff->Cpu, 2.0);
            EXPECT_EQ(staff->Mhu, 0.0);
            delete t;
            continue;
        }
        EXPECT_EQ(t, nullptr);
        delete t;
        EXPECT_TRUE(has(log->all(), std::string("FAIRSHARE_WARNING: ") +
                                        "FairShareHashtable* cmFairShareHashtable::restoreFromFile(FILE*, String&): "))
            << log->all();
        EXPECT_TRUE(has(log->all(), c.warning)) << log->all();
    }
}

// A name that a restore refuses is saved with a warning.
TEST_F(FairShareSaveFileTest, ANameThatWouldNotRestoreIsWarnedOfAtTheSave) {
    send("a", {record("two words", FairShareData::TYPE_USER, 1.0, kStart), record("ok", FairShareData::TYPE_USER, 1.0, kStart)});
    ScopedCapture log(D_ALWAYS);
    save();
    EXPECT_TRUE(has(log->all(), "the name \"two words\" holds a blank or a byte that is not printable")) << log->all();
    EXPECT_FALSE(has(log->all(), "the name \"ok\"")) << log->all();
}

}  // namespace
