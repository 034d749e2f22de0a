// Loading the ODBC driver manager by name, the layer's trace into the process log, and the
// connect strings' trace form, which never shows a password.

#include "db/DBLibrary.h"

#include <gtest/gtest.h>

#include "db/DBConnection.h"
#include "db/DBTrace.h"
#include "support/LogText.h"
#include "support/TestDatabase.h"

namespace {

TEST(DBLibraryTest, LoadsADriverManagerByNameAndNothingElse) {
    struct Case {
        const char* name;
        bool loads;
        const char* traced;
    };
    const Case cases[] = {
        {"libodbc.so", true, "loaded the ODBC driver manager libodbc.so"},
        {"libodbc.so.2", true, "loaded the ODBC driver manager libodbc.so.2"},
        {"libgantrel-no-such-library.so", false, "cannot load libgantrel-no-such-library.so"},
        // A library that loads but has none of the ODBC calls.
        {"libm.so.6", false, "libm.so.6 is no ODBC driver manager: it has no SQLAllocHandle"},
        {"", false, "no driver manager name"},
    };
    TraceCapture trace;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(DBLibrary::release());
        trace.clear();
        EXPECT_EQ(DBLibrary::init(c.name), c.loads);
        EXPECT_EQ(DBLibrary::loaded(), c.loads);
        EXPECT_TRUE(has(trace.all(), c.traced)) << trace.all();
        if (c.loads) {
            EXPECT_EQ(DBLibrary::loadedName(), c.name);
        }
        // Without a driver manager there is no environment to connect in.
        void* env = DBLibrary::allocEnvironment();
        EXPECT_EQ(env != nullptr, c.loads);
        DBLibrary::freeEnvironment(env);
    }
}

TEST(DBLibraryTest, TheTraceGoesToTheProcessLogOnlyWhenTurnedOn) {
    ASSERT_TRUE(DBLibrary::release());
    {
        // Registered but off: nothing.
        ScopedCapture capture(D_ALWAYS | D_DATABASE);
        dbtrace_register(vvdprintf);
        EXPECT_FALSE(DBLibrary::init("libgantrel-no-such-library.so"));
        EXPECT_EQ(capture->all(), "");
        dbtrace_register(nullptr);
    }
    {
        // On, into a log that does not take the database category: nothing either.
        ScopedCapture capture(D_ALWAYS);
        dbtrace_config(1);
        dbtrace_register(vvdprintf);
        EXPECT_FALSE(DBLibrary::init("libgantrel-no-such-library.so"));
        EXPECT_EQ(capture->all(), "");
        dbtrace_register(nullptr);
        dbtrace_config(0);
    }
    TraceCapture trace;
    EXPECT_FALSE(DBLibrary::init("libgantrel-no-such-library.so"));
    EXPECT_TRUE(inOrder(trace.all(), {"DB: cannot load libgantrel-no-such-library.so: ", "\n"})) << trace.all();
}

TEST(DBLibraryTest, ConnectStringsAreTracedWithoutTheirPasswords) {
    struct Case {
        const char* dsn;
        const char* user;
        const char* password;
        const char* database;
        const char* shown;
        const char* connect;  // SQLDriverConnect's string; empty for SQLConnect
        const char* secret;   // a password the message masks
    };
    const Case cases[] = {
        {"gantrel", "gantr", "p;w{d}", nullptr, "gantrel as gantr with a password", "", "p;w{d}"},
        {"gantrel", nullptr, "pw", "cfg", "DSN=gantrel;PWD=*****;DATABASE=cfg", "DSN=gantrel;PWD=pw;DATABASE=cfg",
         "pw"},
        {"DSN=gantrel;UID=u;PWD=top", nullptr, nullptr, nullptr, "DSN=gantrel;UID=u;PWD=*****",
         "DSN=gantrel;UID=u;PWD=top", "top"},
        {"DSN=gantrel; password = {a;b}}c} ;UID=u", nullptr, nullptr, nullptr, "DSN=gantrel; password =***** ;UID=u",
         "DSN=gantrel; password = {a;b}}c} ;UID=u", "a;b}c"},
        {"Driver=/x.so;Pwd=;Database=/d", "gantr", nullptr, nullptr, "Driver=/x.so;Pwd=*****;Database=/d;UID=gantr",
         "Driver=/x.so;Pwd=;Database=/d;UID=gantr", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        DBConnectString cs(c.dsn, c.user, c.password, c.database);
        ASSERT_TRUE(cs.valid()) << cs.error();
        EXPECT_EQ(cs.shown(), c.shown);
        EXPECT_EQ(cs.connectString(), c.connect);
        if (c.secret) {
            EXPECT_EQ(cs.hide(std::string("failed for ") + c.secret + "!" + c.secret), "failed for *****!*****");
        }
    }
    // A value that would need quoting in a connect string is refused, and not shown.
    for (const char* bad : {"a;UID=root", "{x", "y}"}) {
        DBConnectString cs("DSN=gantrel", "gantr", bad, nullptr);
        EXPECT_FALSE(cs.valid()) << bad;
        EXPECT_EQ(cs.error().find(bad), std::string::npos);
        DBConnectString db("gantrel", nullptr, nullptr, bad);
        EXPECT_FALSE(db.valid()) << bad;
    }
    EXPECT_FALSE(DBConnectString(nullptr, nullptr, nullptr, nullptr).valid());
}

}  // namespace
