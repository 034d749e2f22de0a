#ifndef GANTREL_TESTS_SUBMITPEERCHILD_H
#define GANTREL_TESTS_SUBMITPEERCHILD_H

// The recording job-queue peer (tests/support/submitpeer) run as a child of a test: over the
// configuration of a ClusterDir, listening on the job-queue daemon's Unix socket in the
// directory's comm/; stopped by its pid. It tells what arrived: one line per request and each
// job as it decoded there.

#include <signal.h>

#include <string>
#include <vector>

#include "support/DaemonChild.h"
#include "support/TempDir.h"

class Job;

class SubmitPeerChild {
public:
    SubmitPeerChild() = default;
    ~SubmitPeerChild() { child_.stop(SIGKILL, 10000); }

    // Starts the peer with the extra options (-H, -n, -R with -m, -b); true once it listens,
    // else false with the reason in error().
    bool start(const ClusterDir& dir, const std::vector<std::string>& extra = {});
    // SIGTERM; the wait status.
    int stop() { return child_.stop(SIGTERM); }

    // One line per request, in order: "user=U steps=N" or "undecoded=REASON".
    std::vector<std::string> submissions() const;
    // The k-th job (from 1) as the peer decoded it, with one reference for the caller; null
    // when there is none.
    Job* job(int k) const;
    std::string output() const { return DaemonChild::slurp(work_.file("peer.out")); }
    const std::string& error() const { return error_; }

    static std::string program();

private:
    TempDir work_;
    DaemonChild child_;
    std::string error_;
};

#endif
