/*
 * Hands out database connections and takes them back, with open_count_ and stale_ accounting for
 * those in use or being opened. init publishes a filled pool, getConnection and giveBack move
 * connections out of and into idle_, and terminate turns what is still out into stale connections.
 * The generation number tells the two kinds apart, so a connection of a closed pool does not slip
 * into a later one. Where both locks are needed, init_lock_ is taken before m_.
 */
#include "db/DBConnectionPool.h"

#include <chrono>

#include "db/DBConnection.h"
#include "db/DBLibrary.h"
#include "db/DBTrace.h"

DBConnectionPool* DBConnectionPool::Instance() {
    // Never destroyed: connections still open at exit are the process's to drop.
    static DBConnectionPool* pool = new DBConnectionPool;
    return pool;
}

void DBConnectionPool::closeAll(std::vector<DBConnection*>& conns) {
    for (DBConnection* c : conns) delete c;
    conns.clear();
}

bool DBConnectionPool::init(const char* dsn, const char* user, const char* password, const char* database, int min,
                            int max) {
    DBConnectionPool* p = Instance();
    std::lock_guard<std::mutex> once(p->init_lock_);
    auto how = std::make_shared<const DBConnectString>(dsn, user, password, database);
    uint64_t gen;
    {
        std::lock_guard<std::mutex> g(p->m_);
        if (p->open_) {
            dbtrace("the connection pool is open on %s already: it is not opened on %s", p->how_->shown().c_str(),
                    how->shown().c_str());
            return false;
        }
        // Grows even if the steps below fail; the number is compared for equality, so gaps do no
        // harm.
        gen = ++p->generation_;
    }
    if (min < 0 || max < 1 || min > max) {
        dbtrace("no connection pool of %d to %d connections: at least 0, at most 1 or more, and no more than at most",
                min, max);
        return false;
    }
    if (!how->valid()) {
        dbtrace("cannot connect to %s: %s", how->shown().c_str(), how->error().c_str());
        return false;
    }
    std::shared_ptr<DBEnvironment> env = DBEnvironment::make();
    if (!env) return false;
    // open_ is still false here, so takers get null at once instead of waiting for a slow server.
    std::vector<DBConnection*> opened;
    for (int i = 0; i < min; i++) {
        DBConnection* c = DBConnection::open(env, how, gen);
        if (!c) {
            dbtrace("the connection pool on %s is not opened: %d of its %d connections opened", how->shown().c_str(),
                    i, min);
            closeAll(opened);
            return false;
        }
        opened.push_back(c);
    }
    std::lock_guard<std::mutex> g(p->m_);
    p->open_ = true;
    p->max_ = max;
    p->open_count_ = min;
    p->idle_ = std::move(opened);
    p->env_ = env;
    p->how_ = how;
    dbtrace("the connection pool is open on %s: %d connections, at most %d", how->shown().c_str(), min, max);
    return true;
}

void DBConnectionPool::terminate() {
    DBConnectionPool* p = Instance();
    std::lock_guard<std::mutex> once(p->init_lock_);
    std::vector<DBConnection*> idle;
    std::string shown;
    int out;
    {
        std::lock_guard<std::mutex> g(p->m_);
        if (!p->open_) return;
        p->open_ = false;
        idle.swap(p->idle_);
        // With 5 counted and 2 idle, 3 are out and move to stale_. One that getConnection is still
        // opening is among them.
        out = p->open_count_ - static_cast<int>(idle.size());
        p->stale_ += out;
        p->open_count_ = 0;
        // Drops the pool's share; connections still out hold the environment through their own.
        p->env_.reset();
        shown = p->how_->shown();
        p->how_.reset();
        // Wakes all waiters, as one left asleep would sit until its deadline.
        p->cv_.notify_all();
    }
    closeAll(idle);
    dbtrace("the connection pool on %s is closed; %d connection(s) still taken close when given back", shown.c_str(),
            out);
}

int DBConnectionPool::availableCount() {
    std::lock_guard<std::mutex> g(m_);
    return static_cast<int>(idle_.size());
}

int DBConnectionPool::openCount() {
    std::lock_guard<std::mutex> g(m_);
    return open_count_ + stale_;
}

bool DBConnectionPool::isOpen() {
    std::lock_guard<std::mutex> g(m_);
    return open_;
}

// waitMs limits the wait for a free place, not the time that opening a new connection takes. The
// deadline is fixed once, so repeated wake-ups do not prolong it.
DBConnection* DBConnectionPool::getConnection(int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs > 0 ? waitMs : 0);
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        if (!open_) {
            dbtrace("no connection: the connection pool is not open");
            return nullptr;
        }
        if (!idle_.empty()) {
            // The connection given back last is taken first.
            DBConnection* c = idle_.back();
            idle_.pop_back();
            return c;
        }
        if (open_count_ < max_) {
            // The new connection is counted while it is opened, outside the lock.
            open_count_++;
            const uint64_t gen = generation_;
            std::shared_ptr<DBEnvironment> env = env_;
            std::shared_ptr<const DBConnectString> how = how_;
            g.unlock();
            DBConnection* c = DBConnection::open(env, how, gen);
            g.lock();
            // The generation is compared as well because a new init may have set open_ again.
            // terminate counted this one in stale_, so it leaves there even if c is null.
            if (gen != generation_ || !open_) {
                // The pool was terminated meanwhile: the connection is one of the old pool's.
                stale_--;
                g.unlock();
                delete c;
                return nullptr;
            }
            if (!c) {
                // The place reserved above is free again, and a waiter may try to open its own.
                open_count_--;
                cv_.notify_one();
            }
            return c;
        }
        // Tested after the idle list and the count, so a wait of 0 can still get a connection.
        if (std::chrono::steady_clock::now() >= deadline) {
            dbtrace("no connection: all %d connections of the pool are taken", max_);
            return nullptr;
        }
        cv_.wait_until(g, deadline);
    }
}

// Nothing is reset here: the commit mode and an open transaction pass to the next taker, so the
// caller must restore them or call discard first.
void DBConnectionPool::giveBack(DBConnection* c) {
    if (!c) return;
    std::unique_lock<std::mutex> g(m_);
    if (c->generation() != generation_ || !open_) {
        stale_--;
    } else if (c->broken()) {
        // A broken connection frees its place, which lets a waiter open a fresh one.
        open_count_--;
        cv_.notify_one();
    } else {
        idle_.push_back(c);
        cv_.notify_one();
        return;
    }
    // Disconnecting may block on the server, so the lock is released first.
    g.unlock();
    delete c;
}
