#ifndef GANTREL_DB_DBCONNECTIONPOOL_H
#define GANTREL_DB_DBCONNECTIONPOOL_H

// The process's connections to its configuration database: one pool per process.
//
// init opens `min` connections to the data source at once and allows up to `max`. A taker
// (TxObject) gets an idle connection, or a new one while fewer than `max` are open; when all
// `max` are taken it waits for one to be given back, up to the wait it names, and then has
// none. Every connection taken is given back (TxObject does so on every path); one whose link
// to the database is lost is closed then, not kept. terminate closes the idle connections at
// once and each taken one when it comes back, and wakes the waiters, who get none.
//
// Lock rule: m_ guards the idle list, the counts and the state, and is never held while a
// connection is opened or closed (a connection may wait on a server); cv_ is signalled with m_
// held. init and terminate are serialised among themselves by the init lock.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "util/string.h"

class DBConnection;
class DBConnectString;
class DBEnvironment;

class DBConnectionPool {
public:
    // How long a taker waits for a connection by default.
    static constexpr int DEFAULT_WAIT_MS = 30000;

    static DBConnectionPool* Instance();

    // Opens the pool on a data source (a name or an ODBC connect string) with the user,
    // password and database when given (null otherwise), min connections at once and at most
    // max. True when all min are open; otherwise none is kept and the reason is traced. A pool
    // already open is not opened again (false): terminate it first.
    static bool init(const char* dsn, const char* user, const char* password, const char* database, int min,
                     int max);
    // Closes every connection: the idle ones now, the taken ones when they are given back.
    static void terminate();

    // Open connections that no one holds.
    int availableCount();
    // Open connections, held or not: those of a terminated pool that are not given back yet
    // among them.
    int openCount();
    // Whether the pool is open (init succeeded and no terminate since).
    bool isOpen();

    // A connection, waiting up to waitMs (0: not at all) while all max are taken; null when
    // none comes, the pool is not open, or a new one cannot be opened.
    DBConnection* getConnection(int waitMs = DEFAULT_WAIT_MS);
    // Gives back a connection that getConnection gave.
    void giveBack(DBConnection* c);

private:
    DBConnectionPool() = default;
    // Closes connections outside the lock.
    static void closeAll(std::vector<DBConnection*>& conns);

    std::mutex init_lock_;
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;                          // under m_
    uint64_t generation_ = 0;                    // under m_: grows at each init
    int max_ = 0;                                // under m_
    int open_count_ = 0;                         // under m_: of this generation, with those being opened
    int stale_ = 0;                              // under m_: of earlier generations, still out
    std::vector<DBConnection*> idle_;            // under m_
    std::shared_ptr<DBEnvironment> env_;         // under m_
    std::shared_ptr<const DBConnectString> how_;  // under m_
};

#endif
