// Rows through the statement builders and transactions, on a real SQLite database file and on a
// real PostgreSQL server, each through its ODBC driver.

#include "db/TxObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/DBConnection.h"
#include "db/TGN_Cluster.h"
#include "support/LogText.h"
#include "support/TestDatabase.h"

namespace {

class TxObjectTest : public ::testing::TestWithParam<DbKind> {
protected:
    void SetUp() override {
        db_ = std::make_unique<TestDatabase>(GetParam());
        std::string why;
        if (!db_->set(why)) GTEST_SKIP() << why;
        ASSERT_TRUE(db_->openPool(2, 3)) << trace_.all();
        TxObject tx(pool());
        TGN_Cluster cluster;
        TestRow row;
        ASSERT_EQ(tx.createTable(cluster), TxObject::OK) << trace_.all();
        ASSERT_EQ(tx.createTable(row), TxObject::OK) << trace_.all();
    }
    void TearDown() override { db_.reset(); }

    static DBConnectionPool* pool() { return DBConnectionPool::Instance(); }

    // Every row of the test table, in the order read.
    std::vector<TestRow> allRows(TxObject& tx) {
        std::vector<TestRow> rows;
        TestRow r;
        for (int rc = tx.query(&r, nullptr, false); rc == TxObject::OK; rc = tx.fetch(&r)) rows.push_back(r);
        return rows;
    }
    // The one row of the test table with this key, read whole; false when there is none.
    bool byKey(TxObject& tx, int64_t id, const char* part, TestRow& out) {
        DBWhere w;
        w.equal(TestRow::ROW_ID, id).equal(TestRow::PART, part);
        out = TestRow();
        return tx.query(&out, &w, false) == TxObject::OK;
    }

    TraceCapture trace_;
    std::unique_ptr<TestDatabase> db_;
};

TEST_P(TxObjectTest, RowsAreInsertedSelectedUpdatedAndDeletedThroughTheBuilders) {
    TxObject tx(pool());
    ASSERT_NE(tx.connection(), nullptr);
    // Values past 32 bits, both signs.
    const int64_t big = (int64_t{1} << 40) + 5, neg = -(int64_t{1} << 50);
    std::vector<TestRow> rows = {{big, "a", "first", neg}, {big, "b", "second", 2}, {big + 1, "a", "third", 3}};
    for (TestRow& r : rows) {
        ASSERT_EQ(tx.insert(r), TxObject::OK) << trace_.all();
        EXPECT_EQ(tx.rowCount(), 1);
    }
    EXPECT_EQ(allRows(tx).size(), 3u);

    // A mask of one column reads that column alone.
    TestRow one;
    one.setSelection(1u << TestRow::NOTE);
    one.amount = 99;
    DBWhere w;
    w.equal(TestRow::ROW_ID, big).equal(TestRow::PART, "a");
    ASSERT_EQ(tx.query(&one, &w, false), TxObject::OK) << trace_.all();
    EXPECT_EQ(one.note, "first");
    EXPECT_EQ(one.amount, 99);
    EXPECT_EQ(one.rowID, 0);
    EXPECT_EQ(tx.fetch(&one), TxObject::NO_DATA);

    // A mask of all reads every column.
    TestRow all;
    ASSERT_TRUE(byKey(tx, big, "a", all));
    EXPECT_EQ(all.rowID, big);
    EXPECT_EQ(all.part, "a");
    EXPECT_EQ(all.note, "first");
    EXPECT_EQ(all.amount, neg);

    // An update by key sets the selected columns of that row only; the key stays.
    TestRow change(big, "b", "changed", 20);
    change.setSelection(1u << TestRow::NOTE | 1u << TestRow::AMOUNT | 1u << TestRow::PART);
    ASSERT_EQ(tx.update(change, true), TxObject::OK) << trace_.all();
    EXPECT_EQ(tx.rowCount(), 1);
    TestRow got;
    ASSERT_TRUE(byKey(tx, big, "b", got));
    EXPECT_EQ(got.note, "changed");
    EXPECT_EQ(got.amount, 20);
    ASSERT_TRUE(byKey(tx, big + 1, "a", got));
    EXPECT_EQ(got.note, "third");
    EXPECT_EQ(got.amount, 3);

    // An update of a row that is not there changes nothing and is no failure.
    TestRow missing(5, "z", "none", 0);
    EXPECT_EQ(tx.update(missing, true), TxObject::OK);
    EXPECT_EQ(tx.rowCount(), 0);

    // A delete by key removes that row; one of all rows empties the table.
    ASSERT_EQ(tx.remove(rows[0], true), TxObject::OK);
    EXPECT_EQ(tx.rowCount(), 1);
    EXPECT_FALSE(byKey(tx, big, "a", got));
    EXPECT_EQ(allRows(tx).size(), 2u);
    ASSERT_EQ(tx.remove(rows[0], false), TxObject::OK);
    EXPECT_EQ(tx.rowCount(), 2);
    TestRow none;
    EXPECT_EQ(tx.query(&none, nullptr, false), TxObject::NO_DATA);
}

TEST_P(TxObjectTest, HostileTextsComeBackUnchangedAndEveryTableStays) {
    const std::vector<std::string> texts = {
        "it's",
        "a;b",
        "x'); drop table TGN_Cluster; --",
        "\"); drop table GnTestRow; --",
        "50% _ \\ '' \" ?",
    };
    TxObject tx(pool());
    int64_t id = 1;
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        TGN_Cluster c;
        c.clusterID = id;
        c.name = t;
        ASSERT_EQ(tx.insert(c), TxObject::OK) << trace_.all();
        // The text as a key, as a value and as a condition.
        const std::string part = t.substr(0, TestRow::PART_SIZE);
        TestRow r(id, part.c_str(), t.c_str(), id);
        ASSERT_EQ(tx.insert(r), TxObject::OK) << trace_.all();
        TestRow back;
        ASSERT_TRUE(byKey(tx, id, part.c_str(), back));
        EXPECT_EQ(back.part.str(), part);
        EXPECT_EQ(back.note.str(), t);
        TGN_Cluster found;
        DBWhere w;
        w.equal(TGN_Cluster::NAME, t.c_str());
        ASSERT_EQ(tx.query(&found, &w, false), TxObject::OK) << trace_.all();
        EXPECT_EQ(found.clusterID, id);
        EXPECT_EQ(found.name.str(), t);
        // Updated by a key that holds it.
        TestRow upd(id, part.c_str(), (t + "!").c_str(), 0);
        ASSERT_EQ(tx.update(upd, true), TxObject::OK) << trace_.all();
        EXPECT_EQ(tx.rowCount(), 1);
        id++;
    }
    // Both tables are there, with every row.
    EXPECT_EQ(allRows(tx).size(), texts.size());
    TGN_Cluster c;
    int n = 0;
    for (int rc = tx.query(&c, nullptr, false); rc == TxObject::OK; rc = tx.fetch(&c)) n++;
    EXPECT_EQ(n, static_cast<int>(texts.size()));
}

TEST_P(TxObjectTest, RolledBackWorkLeavesNothingAndCommittedWorkIsSeenByAnotherConnection) {
    TxObject writer(pool());
    TxObject reader(pool());
    ASSERT_NE(writer.connection(), nullptr);
    ASSERT_NE(reader.connection(), nullptr);
    ASSERT_NE(writer.connection(), reader.connection());
    ASSERT_TRUE(writer.setAutoCommit(false));

    TGN_Cluster c;
    c.clusterID = 1;
    c.name = "rolled back";
    ASSERT_EQ(writer.insert(c), TxObject::OK) << trace_.all();
    ASSERT_EQ(writer.query(&c, nullptr, false), TxObject::OK);
    EXPECT_EQ(reader.query(&c, nullptr, false), TxObject::NO_DATA);
    ASSERT_EQ(writer.rollback(), TxObject::OK) << trace_.all();
    EXPECT_EQ(writer.query(&c, nullptr, false), TxObject::NO_DATA);
    EXPECT_EQ(reader.query(&c, nullptr, false), TxObject::NO_DATA);

    c.clusterID = 2;
    c.name = "committed";
    ASSERT_EQ(writer.insert(c), TxObject::OK) << trace_.all();
    EXPECT_EQ(reader.query(&c, nullptr, false), TxObject::NO_DATA);
    ASSERT_EQ(writer.commit(), TxObject::OK) << trace_.all();
    TGN_Cluster seen;
    ASSERT_EQ(reader.query(&seen, nullptr, false), TxObject::OK) << trace_.all();
    EXPECT_EQ(seen.clusterID, 2);
    EXPECT_EQ(seen.name, "committed");
    EXPECT_EQ(reader.fetch(&seen), TxObject::NO_DATA);

    // Work left open when its object goes is rolled back, and the connection goes back to the
    // pool with automatic commit on.
    {
        TxObject open(pool());
        ASSERT_TRUE(open.setAutoCommit(false));
        c.clusterID = 3;
        ASSERT_EQ(open.insert(c), TxObject::OK);
    }
    DBWhere w;
    w.equal(TGN_Cluster::CLUSTER_ID, int64_t{3});
    EXPECT_EQ(reader.query(&seen, &w, false), TxObject::NO_DATA);
    TxObject next(pool());
    ASSERT_NE(next.connection(), nullptr);
    EXPECT_TRUE(next.connection()->autoCommit());
}

TEST_P(TxObjectTest, AQueryOnTheClusterTableTellsWhetherItHoldsRows) {
    TxObject tx(pool());
    ASSERT_TRUE(tx.setAutoCommit(false));
    TGN_Cluster row;
    row.setSelection(1);
    EXPECT_NE(tx.query(&row, nullptr, false), 0);
    EXPECT_EQ(tx.query(&row, nullptr, false), TxObject::NO_DATA);

    TGN_Cluster c;
    c.clusterID = int64_t{1} << 33;
    c.name = "cluster";
    ASSERT_EQ(tx.insert(c), TxObject::OK);
    ASSERT_EQ(tx.commit(), TxObject::OK);
    for (bool lock : {false, true}) {
        SCOPED_TRACE(lock ? "locked" : "not locked");
        TGN_Cluster first;
        first.setSelection(1);
        EXPECT_EQ(tx.query(&first, nullptr, lock), 0) << trace_.all();
        EXPECT_EQ(first.clusterID, int64_t{1} << 33);
        EXPECT_EQ(first.name, "");
    }
    EXPECT_EQ(tx.rollback(), TxObject::OK);
}

TEST_P(TxObjectTest, ATextLongerThanItsColumnIsRefusedNotCut) {
    TxObject tx(pool());
    const std::string longest(TGN_Cluster::NAME_SIZE, 'n');
    TGN_Cluster c;
    c.clusterID = 1;
    c.name = longest + "x";
    EXPECT_EQ(tx.insert(c), TxObject::FAILED);
    EXPECT_TRUE(has(trace_.all(), "longer than the column TGN_Cluster.name (255)")) << trace_.all();
    TGN_Cluster none;
    EXPECT_EQ(tx.query(&none, nullptr, false), TxObject::NO_DATA);

    c.name = longest;
    ASSERT_EQ(tx.insert(c), TxObject::OK) << trace_.all();
    c.name = longest + "y";
    EXPECT_EQ(tx.update(c, true), TxObject::FAILED);
    TGN_Cluster back;
    ASSERT_EQ(tx.query(&back, nullptr, false), TxObject::OK);
    EXPECT_EQ(back.name.str(), longest);

    // A text in the database longer than the table class's column is not cut when read: SQLite
    // keeps what a wider writer gives it, and the read is refused; PostgreSQL refuses the write.
    struct WideCluster : TGN_Cluster {
        std::span<const DBColumn> columns() const override {
            static const DBColumn cols[] = {{"clusterID", DBValue::INT64, 0, true}, {"name", DBValue::TEXT, 1000, false}};
            return cols;
        }
        bool setValue(int, const DBValue&) override { return true; }
        DBValue getValue(int column) const override {
            return column == 0 ? DBValue(int64_t{2}) : DBValue(std::string(600, 'w').c_str());
        }
    } wide;
    trace_.clear();
    if (GetParam() == DbKind::SQLITE) {
        ASSERT_EQ(tx.insert(wide), TxObject::OK) << trace_.all();
        DBWhere w;
        w.equal(TGN_Cluster::CLUSTER_ID, int64_t{2});
        TGN_Cluster read;
        EXPECT_EQ(tx.query(&read, &w, false), TxObject::FAILED);
        EXPECT_EQ(read.name, "");
        EXPECT_TRUE(has(trace_.all(), "a text longer than the column TGN_Cluster.name (255)")) << trace_.all();
    } else {
        EXPECT_EQ(tx.insert(wide), TxObject::FAILED);
        EXPECT_TRUE(has(trace_.all(), "[22001]")) << trace_.all();
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, TxObjectTest, ::testing::Values(DbKind::SQLITE, DbKind::POSTGRESQL), kindName);

}  // namespace
