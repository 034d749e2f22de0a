/*
 * Checks who keeps a fair share record alive and what the table and its records write to the log.
 * The table holds one reference on each record it contains and drops it on replacement or
 * clearing, so a record dies then unless someone else holds it. Log text is gathered by a
 * ScopedCapture for the chosen debug flags and compared with the expected lines.
 */
#include <gtest/gtest.h>

#include <string>

#include "job/FairShareData.h"
#include "job/FairShareHashtable.h"
#include "log/dprintf.h"
#include "support/CapturePrinter.h"

namespace {

// A record that reports its deletion.
struct Record : FairShareData {
    // The label is the text trace lines show; it is separate from the name, which the key is made
    // from.
    explicit Record(const char* shown, int* deleted_count) : deleted(deleted_count) { label = shown; }
    ~Record() override { ++*deleted; }
    int* deleted;
};

bool contains(CapturePrinter& p, const std::string& text) { return p.all().find(text) != std::string::npos; }

}  // namespace

TEST(FairShareHashtable, NullNameAndDestructorLabel) {
    ScopedCapture cap(D_ALWAYS | D_LOCK | D_FAIRSHARE);
    {
        FairShareHashtable t(nullptr);
        EXPECT_EQ(t.name, "NewTable");
        EXPECT_EQ(t.records.bucketCount(), 47u);
        EXPECT_TRUE(contains(*cap, "FAIRSHARE: FairShareHashtable NewTable has been created.\n"));
        // Drops the creation message, so that only the destructor's three lines are left to count.
        cap->clear();
    }
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 3u);
    // The value is 1 while the lock is free and 0 while it is held. The last line still shows 0
    // because it is printed before the release.
    EXPECT_EQ(lines[0], "FAIRSHARE: NewTable Destructor: Attempting to lock FairShareHashtable NewTable for write, value = 1\n");
    EXPECT_EQ(lines[1], "FAIRSHARE: NewTable Destructor: Got FairShareHashtable write lock, value = 0\n");
    EXPECT_EQ(lines[2], "FAIRSHARE: NewTable Destructor: Releasing lock on FairShareHashtable NewTable , value = 0\n");
}

TEST(FairShareHashtable, LockedMembersPrintTheirSignatureForANullLabel) {
    ScopedCapture cap(D_ALWAYS | D_LOCK);
    // Declared before the table so that it outlives it: destroying a record writes to this
    // counter.
    int deleted = 0;
    FairShareHashtable t("T");
    t.insert("USER_a", new Record("a", &deleted), nullptr);
    EXPECT_TRUE(contains(*cap, "FAIRSHARE: void FairShareHashtable::insert(const String&, FairShareData*, const char*): "
                               "Attempting to lock FairShareHashtable T for write"));
    cap->clear();
    t.clear(nullptr);
    auto lines = cap->lines();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 can match only at the start, so this tests the prefix of each line.
    for (auto& l : lines) EXPECT_EQ(l.rfind("FAIRSHARE: void FairShareHashtable::clear(const char*): ", 0), 0u) << l;
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(t.size(), 0);
}

TEST(FairShareHashtable, InsertReplacesAndClearReleases) {
    int deleted = 0;
    FairShareHashtable t("T");
    Record* first = new Record("a", &deleted);
    Record* second = new Record("a2", &deleted);
    Record* other = new Record("b", &deleted);
    first->get_ref("keeper");  // one reference outside the table
    t.insert("USER_a", first, "x");
    t.insert("GROUP_b", other, "x");
    // One reference is the keeper's, the other was taken by insert.
    EXPECT_EQ(first->display_ref(), 2);
    t.insert("USER_a", second, "x");  // replaces: the table's reference on first goes
    EXPECT_EQ(t.size(), 2);
    EXPECT_EQ(t.do_find("USER_a"), second);
    EXPECT_EQ(first->display_ref(), 1);
    EXPECT_EQ(deleted, 0);
    t.clear("x");
    EXPECT_EQ(deleted, 2);  // second and other had only the table's reference
    EXPECT_EQ(t.do_find("USER_a"), nullptr);
    first->rel_ref("keeper");
    EXPECT_EQ(deleted, 3);
}

TEST(FairShareData, TracedReferencesAndRecordAnswers) {
    ScopedCapture cap(D_ALWAYS | D_REFCOUNT | D_FAIRSHARE);
    int deleted = 0;
    Record* r = new Record("USER_ann", &deleted);
    r->name = "ann";
    EXPECT_EQ(r->get_ref(nullptr), 1);
    // The caller owns the returned key and gives it back with deallocate.
    Element* k = r->key();
    ASSERT_NE(k, nullptr);
    string text;
    EXPECT_EQ(k->to_string(text), "ann");
    k->deallocate();
    EXPECT_EQ(static_cast<int>(r->sub_type()), 140);
    EXPECT_EQ(r->matches(nullptr), 0);
    EXPECT_EQ(r->enableRoute(), 1);
    r->printData(nullptr);
    // This frees the record, so r is not used below; the log is read only afterwards, to include
    // the decrement line.
    EXPECT_EQ(r->rel_ref("last"), 0);
    EXPECT_EQ(deleted, 1);
    std::string all = cap->all();
    EXPECT_NE(all.find("+REF(FAIRSHARE): USER_ann: count incremented to 1, label NULL.\n"), std::string::npos);
    EXPECT_NE(all.find("-REF(FAIRSHARE): USER_ann: count decremented to 0, label last.\n"), std::string::npos);
    // With a null label printData shows its signature instead. The expected text ends at the
    // bracket, so what is printed after it is not checked.
    EXPECT_NE(all.find("FAIRSHARE: void FairShareData::printData(const char*) const: USER_ann: Cpu: 0.000000, Mhu: "
                       "0.000000, Time Stamp: 0("),
              std::string::npos);
}
