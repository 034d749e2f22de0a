// The statement builders of DBObj over a table class's columns and its selection mask, without
// a database: what each statement says, that a value never enters a statement's text, and
// that a value that does not fit its column is refused.

#include "db/DBObj.h"

#include <gtest/gtest.h>

#include <string>

#include "db/TGN_Cluster.h"
#include "support/TestDatabase.h"

namespace {

// Pasted into a statement, this would close the quoted value and the value list and start a second
// statement. At 29 characters it fits the 64 of the note column, so no builder refuses it for its
// length.
const char* const kHostile = "x'); drop table GnTestRow; --";

// One row serves all the cases: a case sets the selection, builds its statement at once and stores
// it by value, so the next case's mask does not alter it.
TEST(DBObjTest, BuildersNameTheSelectedColumnsAndBindTheValues) {
    TestRow row(7, "p", "note", 42);
    struct Case {
        const char* what;
        uint64_t mask;
        DBStatement st;
        const char* text;
        size_t values;
    };
    // Returns the row itself, so that the mask is set before the builder chained to the call reads
    // it.
    auto with = [&](uint64_t mask) -> TestRow& {
        row.setSelection(mask);
        return row;
    };
    // A column's number is its bit in the mask. Statements list columns in table order, however
    // the mask was put together: note | id still gives "rowID = ?, note = ?".
    const uint64_t note = 1u << TestRow::NOTE, amount = 1u << TestRow::AMOUNT, id = 1u << TestRow::ROW_ID;
    // The value count follows the question marks. With all four columns selected, an update by key
    // binds note and amount to set, then rowID and part to find the row: 4 values.
    const Case cases[] = {
        {"insert of all", ~0ULL, with(~0ULL).getInsertStatement(),
         "insert into GnTestRow (rowID, part, note, amount) values (?, ?, ?, ?)", 4},
        {"insert of one", note, with(note).getInsertStatement(), "insert into GnTestRow (note) values (?)", 1},
        // By key the key columns find the row and are not set, even when selected.
        {"update by key", ~0ULL, with(~0ULL).getUpdateStatement(true),
         "update GnTestRow set note = ?, amount = ? where rowID = ? and part = ?", 4},
        {"update of all rows", note | id, with(note | id).getUpdateStatement(false),
         "update GnTestRow set rowID = ?, note = ?", 2},
        {"delete by key", amount, with(amount).getDeleteStatement(true),
         "delete from GnTestRow where rowID = ? and part = ?", 2},
        {"delete of all rows", ~0ULL, with(~0ULL).getDeleteStatement(false), "delete from GnTestRow", 0},
        {"select of one by key", amount, with(amount).getSelectStatement(true),
         "select amount from GnTestRow where rowID = ? and part = ?", 2},
        {"select of all", ~0ULL, with(~0ULL).getSelectStatement(false),
         "select rowID, part, note, amount from GnTestRow", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.st.text, c.text);
        EXPECT_EQ(c.st.values.size(), c.values);
        // Each bound value has its column number at the same time, so the two lists must stay
        // equally long.
        EXPECT_EQ(c.st.values.size(), c.st.valueColumns.size());
    }
    // The select names the columns its rows give.
    EXPECT_EQ(with(note | amount).getSelectStatement(false).resultColumns,
              (std::vector<int>{TestRow::NOTE, TestRow::AMOUNT}));
    EXPECT_EQ(TGN_Cluster().getCreateStatement().text,
              "create table if not exists TGN_Cluster (clusterID bigint not null, name varchar(255), "
              "value varchar(8192), primary key (clusterID))");
}

TEST(DBObjTest, NoValueEntersTheStatementText) {
    // The part carries hostile text too, because the delete and the select by key bind only rowID
    // and part and would otherwise have none to keep out.
    TestRow row(1, "'); drop", kHostile, 3);
    DBWhere where;
    where.equal(TestRow::NOTE, kHostile);
    // Conditions are added to a statement already built: the where clause goes onto its text and
    // the value into its list.
    DBStatement q = row.getSelectStatement(false);
    ASSERT_TRUE(row.addConditions(q, where));
    for (const DBStatement& st : {row.getInsertStatement(), row.getUpdateStatement(true), row.getDeleteStatement(true),
                                  row.getSelectStatement(true), q}) {
        SCOPED_TRACE(st.text);
        ASSERT_FALSE(st.empty());
        EXPECT_EQ(st.text.find("drop"), std::string::npos);
        EXPECT_EQ(st.text.find('\''), std::string::npos);
        bool bound = false;
        // A builder that dropped the value would also pass the text checks, so the hostile value
        // must turn up among the bound ones.
        for (const DBValue& v : st.values) bound = bound || v.asText() == kHostile || v.asText() == "'); drop";
        EXPECT_TRUE(bound);
    }
    EXPECT_EQ(q.text, "select rowID, part, note, amount from GnTestRow where note = ?");
}

TEST(DBObjTest, ValuesThatDoNotFitAreRefusedAndNothingIsBuiltFromNothing) {
    // Exactly NOTE_SIZE characters are accepted; one more is refused.
    const std::string longest(TestRow::NOTE_SIZE, 'n');
    TestRow fits(1, "p", longest.c_str(), 0);
    EXPECT_FALSE(fits.getInsertStatement().empty());

    TestRow tooLong(1, "p", (longest + "n").c_str(), 0);
    for (const DBStatement& st : {tooLong.getInsertStatement(), tooLong.getUpdateStatement(true)}) {
        // A refused statement has no text, and its error names the table, the column and the size.
        EXPECT_TRUE(st.empty());
        EXPECT_NE(st.error.find("longer than the column GnTestRow.note (64)"), std::string::npos) << st.error;
    }
    // The note is not part of a delete by key: only the key's values must fit.
    EXPECT_FALSE(tooLong.getDeleteStatement(true).empty());

    struct Case {
        const char* what;
        DBWhere where;
        const char* error;
    };
    // The four columns are numbered from 0, so 4 is the first number past the end.
    const Case conditions[] = {
        {"a too long text", DBWhere().equal(TestRow::PART, std::string(17, 'p').c_str()), "longer than the column"},
        {"a text for an integer", DBWhere().equal(TestRow::ROW_ID, "1"), "wrong type"},
        {"a column the table lacks", DBWhere().equal(4, int64_t{1}), "does not have"},
        {"a negative column", DBWhere().equal(-1, int64_t{1}), "does not have"},
    };
    for (const Case& c : conditions) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, since addConditions leaves its error in the statement it is
        // given.
        DBStatement st = fits.getSelectStatement(false);
        EXPECT_FALSE(fits.addConditions(st, c.where));
        EXPECT_NE(st.error.find(c.error), std::string::npos) << st.error;
    }

    TestRow none;
    none.setSelection(0);
    // Delete is absent here because it does not depend on the selection.
    for (const DBStatement& st : {none.getInsertStatement(), none.getUpdateStatement(false),
                                  none.getSelectStatement(false)}) {
        EXPECT_TRUE(st.empty());
        EXPECT_FALSE(st.error.empty());
    }
    // Only key columns selected: an update by key has nothing to set.
    none.setSelection(1u << TestRow::ROW_ID | 1u << TestRow::PART);
    EXPECT_TRUE(none.getUpdateStatement(true).empty());
}

}  // namespace
