// The process's connection pool on a real SQLite database file and a real PostgreSQL server:
// takers in turn, terminate, data sources that cannot be reached, a server that goes away
// under a connection, and passwords kept out of the trace.

#include "db/DBConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "db/DBConnection.h"
#include "db/TGN_Cluster.h"
#include "db/TxObject.h"
#include "support/LogText.h"
#include "support/TestDatabase.h"

namespace {

// A database of the kind kind(), set up for each test; a test skips with the reason when its
// database's driver or server is not installed.
class PoolFixture : public ::testing::Test {
protected:
    virtual DbKind kind() const = 0;
    void SetUp() override {
        db_ = std::make_unique<TestDatabase>(kind());
        std::string why;
        if (!db_->set(why)) GTEST_SKIP() << why;
    }
    void TearDown() override { db_.reset(); }

    static DBConnectionPool* pool() { return DBConnectionPool::Instance(); }
    // The client sessions the server sees; for SQLite, the pool's own count of open connections.
    int sessions() { return db_->server() ? db_->server()->sessions() : pool()->openCount(); }
    // The pool holds nothing.
    void expectEmpty() {
        EXPECT_FALSE(pool()->isOpen());
        EXPECT_EQ(pool()->availableCount(), 0);
        EXPECT_EQ(pool()->openCount(), 0);
    }

    TraceCapture trace_;
    std::unique_ptr<TestDatabase> db_;
};

class DBConnectionPoolTest : public PoolFixture, public ::testing::WithParamInterface<DbKind> {
protected:
    DbKind kind() const override { return GetParam(); }
};

class DBConnectionPoolServerTest : public PoolFixture {
protected:
    DbKind kind() const override { return DbKind::POSTGRESQL; }
};

TEST_P(DBConnectionPoolTest, OneConnectionServesItsTakersInTurn) {
    ASSERT_TRUE(db_->openPool(1, 1)) << trace_.all();
    EXPECT_EQ(pool()->availableCount(), 1);
    EXPECT_EQ(sessions(), 1);

    std::atomic<bool> givenBack{false};
    std::atomic<bool> waiterStarted{false};
    bool waiterGotIt = false, waiterAfterGiveBack = false;
    std::thread waiter;
    {
        TxObject first(pool());
        ASSERT_NE(first.connection(), nullptr);
        EXPECT_EQ(pool()->availableCount(), 0);
        // A taker that will not wait fails at once.
        trace_.clear();
        TxObject impatient(pool(), 0);
        EXPECT_EQ(impatient.connection(), nullptr);
        EXPECT_TRUE(has(trace_.all(), "all 1 connections of the pool are taken")) << trace_.all();
        EXPECT_EQ(impatient.query(nullptr, nullptr, false), TxObject::FAILED);
        // One that waits gets the connection once the first gives it back, not before.
        waiter = std::thread([&] {
            waiterStarted = true;
            TxObject second(pool(), 120000);
            waiterGotIt = second.connection() != nullptr;
            waiterAfterGiveBack = givenBack.load();
        });
        while (!waiterStarted) std::this_thread::yield();
        givenBack = true;
    }
    waiter.join();
    EXPECT_TRUE(waiterGotIt);
    EXPECT_TRUE(waiterAfterGiveBack);
    EXPECT_EQ(pool()->availableCount(), 1);
    EXPECT_EQ(pool()->openCount(), 1);

    DBConnectionPool::terminate();
    expectEmpty();
    EXPECT_EQ(sessions(), 0);
    EXPECT_EQ(TxObject(pool()).connection(), nullptr);
}

TEST_P(DBConnectionPoolTest, TerminateClosesTheIdleConnectionsNowAndTheTakenOnesWhenGivenBack) {
    ASSERT_TRUE(db_->openPool(2, 4)) << trace_.all();
    {
        TxObject held(pool());
        TxObject second(pool());
        {
            TxObject third(pool());  // opened beyond the first two
            ASSERT_NE(third.connection(), nullptr);
            EXPECT_EQ(pool()->openCount(), 3);
            EXPECT_EQ(pool()->availableCount(), 0);
        }
        EXPECT_EQ(pool()->availableCount(), 1);
        // A pool that is open is not opened again.
        EXPECT_FALSE(db_->openPool(1, 1));
        EXPECT_TRUE(has(trace_.all(), "is open on")) << trace_.all();

        DBConnectionPool::terminate();
        EXPECT_FALSE(pool()->isOpen());
        EXPECT_EQ(pool()->availableCount(), 0);
        EXPECT_EQ(pool()->openCount(), 2);
        EXPECT_EQ(sessions(), 2);
        // The held connections still work until they are given back.
        TGN_Cluster row;
        ASSERT_EQ(held.createTable(row), TxObject::OK) << trace_.all();
        EXPECT_EQ(held.query(&row, nullptr, false), TxObject::NO_DATA);
        // A new pool meanwhile does not take them.
        ASSERT_TRUE(db_->openPool(1, 1)) << trace_.all();
        EXPECT_EQ(pool()->openCount(), 3);
        DBConnectionPool::terminate();
    }
    expectEmpty();
    EXPECT_EQ(sessions(), 0);
    // The driver manager stays loaded while a pool holds its environment, and goes after.
    ASSERT_TRUE(db_->openPool(1, 1));
    EXPECT_FALSE(DBLibrary::release());
    EXPECT_TRUE(DBLibrary::loaded());
    DBConnectionPool::terminate();
    EXPECT_TRUE(DBLibrary::release());
    EXPECT_FALSE(DBLibrary::loaded());
    EXPECT_FALSE(db_->openPool(1, 1));
    EXPECT_TRUE(has(trace_.all(), "no ODBC driver manager is loaded")) << trace_.all();
    ASSERT_TRUE(DBLibrary::init("libodbc.so"));
    EXPECT_TRUE(db_->openPool(1, 1)) << trace_.all();
}

TEST_P(DBConnectionPoolTest, ADataSourceThatCannotBeReachedLeavesThePoolEmpty) {
    struct Case {
        const char* what;
        std::string dsn;
        const char* user;
        const char* password;
        std::string database;
        const char* traced;  // the driver's message
    };
    std::vector<Case> cases = {
        {"a data source name that names nothing", "gantrel-nothing", nullptr, nullptr, "",
         "[IM002] [unixODBC][Driver Manager]Data source name not found"},
        {"too many at once", db_->dsn(), db_->user(), db_->password(), "", "no connection pool of 2 to 1"},
    };
    if (GetParam() == DbKind::SQLITE) {
        const std::string junk = db_->sources().file("junk.db");
        std::ofstream(junk) << std::string(4096, 'j');
        cases.push_back({"a database file that is not one", db_->dsn(), nullptr, nullptr, junk,
                         "file is not a database"});
    } else {
        cases.push_back({"a wrong password", db_->dsn(), db_->user(), "wrong-Pw", "",
                         "password authentication failed for user \"gantr\""});
        cases.push_back({"a database the server does not have", db_->dsn(), db_->user(), db_->password(),
                         "nosuchdb", "database \"nosuchdb\" does not exist"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace_.clear();
        const int min = std::string(c.what) == "too many at once" ? 2 : 1;
        EXPECT_FALSE(DBConnectionPool::init(c.dsn.c_str(), c.user, c.password,
                                            c.database.empty() ? nullptr : c.database.c_str(), min, 1));
        EXPECT_TRUE(has(trace_.all(), c.traced)) << trace_.all();
        expectEmpty();
        EXPECT_EQ(TxObject(pool()).connection(), nullptr);
    }
    if (GetParam() == DbKind::POSTGRESQL) {
        // A stopped server.
        ASSERT_TRUE(db_->server()->stop());
        trace_.clear();
        EXPECT_FALSE(db_->openPool(1, 1));
        EXPECT_TRUE(has(trace_.all(), "[08001]")) << trace_.all();
        EXPECT_TRUE(has(trace_.all(), "No such file or directory")) << trace_.all();
        expectEmpty();
    }
}

TEST_F(DBConnectionPoolServerTest, AConnectionWhoseServerWentAwayIsNotKept) {
    ASSERT_TRUE(db_->openPool(1, 1)) << trace_.all();
    {
        TxObject tx(pool());
        TGN_Cluster row;
        ASSERT_EQ(tx.createTable(row), TxObject::OK);
        ASSERT_TRUE(db_->server()->stop());
        trace_.clear();
        EXPECT_EQ(tx.query(&row, nullptr, false), TxObject::FAILED);
        EXPECT_TRUE(has(trace_.all(), "cannot execute \"select clusterID, name, value from TGN_Cluster\": ["))
            << trace_.all();
        EXPECT_TRUE(has(trace_.all(), "(the connection is lost)")) << trace_.all();
    }
    EXPECT_EQ(pool()->availableCount(), 0);
    EXPECT_EQ(pool()->openCount(), 0);
    // The next taker tries a new connection, which the stopped server refuses.
    EXPECT_EQ(TxObject(pool(), 0).connection(), nullptr);
    EXPECT_EQ(pool()->openCount(), 0);
}

TEST_P(DBConnectionPoolTest, NoTraceLineShowsAPassword) {
    // The test's data source takes no password on SQLite: the driver is given one all the same.
    const std::string password = db_->password() ? db_->password() : "Gn-s3cr3t'pw";
    const std::string user = db_->user() ? db_->user() : "gantr";
    const std::string connect = std::string("DSN=") + db_->dsn() + ";UID=" + user + ";PWD=" + password;
    const std::string uncarried = password + ";x";
    struct Case {
        const char* what;
        std::string dsn;
        const char* user;
        const char* password;
        bool opens;
    };
    const Case cases[] = {
        {"apart from the name", db_->dsn(), user.c_str(), password.c_str(), true},
        {"in a connect string", connect, nullptr, nullptr, true},
        {"added to a connect string", std::string("DSN=") + db_->dsn(), user.c_str(), password.c_str(), true},
        {"a wrong one", connect + "x", nullptr, nullptr, GetParam() == DbKind::SQLITE},
        {"one a connect string cannot carry", std::string("DSN=") + db_->dsn(), user.c_str(),
         uncarried.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        trace_.clear();
        EXPECT_EQ(DBConnectionPool::init(c.dsn.c_str(), c.user, c.password, nullptr, 1, 1), c.opens) << trace_.all();
        if (c.opens) {
            TxObject tx(pool());
            TGN_Cluster row;
            EXPECT_EQ(tx.createTable(row), TxObject::OK);
            EXPECT_EQ(tx.query(&row, nullptr, false), TxObject::NO_DATA);
        }
        DBConnectionPool::terminate();
        const std::string all = trace_.all();
        EXPECT_TRUE(has(all, c.opens ? "connected to " : "cannot connect to ")) << all;
        EXPECT_FALSE(has(all, password)) << all;
        EXPECT_FALSE(has(all, "s3cr3t")) << all;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, DBConnectionPoolTest, ::testing::Values(DbKind::SQLITE, DbKind::POSTGRESQL),
                         kindName);

}  // namespace
