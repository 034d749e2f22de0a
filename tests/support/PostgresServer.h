#ifndef GANTREL_TESTS_POSTGRESSERVER_H
#define GANTREL_TESTS_POSTGRESSERVER_H

// A PostgreSQL server of the test's own: initdb makes a database cluster in a temporary
// directory, and the server listens only on a Unix socket in that directory (no TCP), with
// password authentication for its one role. The server refuses to run as root, so under root
// (as in CI) initdb and the server run as a plain user (PlainUser), who owns the server's part
// of the directory; otherwise they run as the test's own user. stop() ends the server by its pid
// (a fast shutdown) and reaps it; the destructor stops a server still running, and the server
// is killed should the thread that started it end first.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/TempDir.h"

class PostgresServer {
public:
    PostgresServer() = default;
    ~PostgresServer() { stop(); }
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    // The folder of the server programs (initdb, postgres, psql); empty when they are not
    // installed.
    static std::string programDir();

    // initdb, then the server, until it accepts connections; false with the reason in error().
    bool start();
    // Stops the server (SIGINT, then SIGKILL after a long wait) and reaps it; true when it ran.
    bool stop();
    bool running() const { return pid_ > 0; }

    // The attributes of an ODBC data source on the server, and its one role and password. The
    // password holds a quote, so that it would stand out should it leak into a text.
    std::vector<std::string> odbcAttributes() const;
    static const char* user() { return "gantr"; }
    static const char* password() { return "Gn-s3cr3t'pw"; }

    // The client sessions the server has open, not counting the one that asks (through psql);
    // -1 when it cannot tell.
    int sessions() const;

    const std::string& error() const { return error_; }
    std::string serverLog() const;

private:
    // Runs argv as the server's user with its output appended to `log`; the child's pid.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log) const;

    TempDir dir_;
    std::string base_;  // the server's part of the directory: the socket, data/ and the logs
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    bool switchUser_ = false;
    pid_t pid_ = -1;
    std::string error_;
};

#endif
