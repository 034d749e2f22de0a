#ifndef GANTREL_TESTS_QUERYSERVERCHILD_H
#define GANTREL_TESTS_QUERYSERVERCHILD_H

// The fixture query server (tests/support/queryserver) run as a child of a test: over the
// configuration of a ClusterDir, with a private munged's socket, listening on the configured
// central-manager port at `address` and on the Unix socket in the directory's comm/; stopped by
// its pid. Its request log tells what each request carried.

#include <signal.h>

#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/TempDir.h"

class QueryServerChild {
public:
    QueryServerChild() = default;
    ~QueryServerChild() { child_.stop(SIGKILL, 10000); }

    // Starts the server with the extra options (-H, -R, -b); true once it listens, else false
    // with the reason in error().
    bool start(const ClusterDir& dir, const std::string& munge_socket, const std::vector<std::string>& extra = {},
               const std::string& address = "127.0.0.1");
    // SIGTERM; the wait status.
    int stop() { return child_.stop(SIGTERM); }

    // The request log's lines, in order.
    std::vector<std::string> requests() const;
    std::string output() const { return DaemonChild::slurp(work_.file("server.out")); }
    const std::string& error() const { return error_; }

    static std::string program();

private:
    TempDir work_;
    DaemonChild child_;
    std::string error_;
};

#endif
