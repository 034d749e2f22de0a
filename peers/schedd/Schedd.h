#ifndef GANTREL_PEERS_SCHEDD_SCHEDD_H
#define GANTREL_PEERS_SCHEDD_SCHEDD_H

// Schedd: the stand-in job-queue daemon Gantr_schedd. It owns the users' jobs: it takes
// submissions (SubmitJobInboundTransaction), numbers and names each job, keeps it in its spool
// (JobSpool) and in memory, and reads the spool back at start.
//
// It runs where its machine stanza sets schedd_runs_here, serves on SCHEDD_STREAM_PORT and on
// the socket "schedd_unix_stream" in the communication directory, logs to SCHEDD_LOG and reads
// requests of at most SCHEDD_MAX_RECORD_SIZE bytes.
//
// Lock rule: `queue_lock_` guards the queued jobs and the spool; it is held while a
// submission is numbered and written to disk, never across a socket read or write.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "peers/common/PeerDaemon.h"

class Job;
class JobSpool;

class Schedd : public PeerDaemon {
public:
    Schedd();
    ~Schedd() override;

    const char* myName() override;
    GnDaemonSettings& daemonSettings(GnCluster& cluster) override;
    bool runsHere(const GnMachineConfig& machine) override;
    const char* runsHereKeyword() override { return "schedd_runs_here"; }
    const char* unixSocketName() override;
    int streamPort() override;
    void registerCommands(CommandTable& table) override;
    bool start() override;
    void reconfigured() override;

    // Queues a submitted job: gives it the next number, names it "<machine>.<number>" and its
    // steps "<machine>.<number>.<index>", makes this machine its job-queue host, `submit_host`
    // its submitting host, now its queue date and `user` (with the user's group from the
    // password database) its owner, starts its steps Idle, writes it to the spool and keeps it.
    // SubmitJobRequest::OK with the number, or a negative code with the message.
    int submit(Job& job, const string& user, const string& submit_host, int& number, string& message);

    // The largest request record read.
    int64_t maxRecord() const { return max_record_.load(); }

    static Schedd* theSchedd;

private:
    void takeSettings();

    std::mutex queue_lock_;
    std::unique_ptr<JobSpool> spool_;
    std::map<int, Job*> jobs_;  // one reference each
    std::atomic<int64_t> max_record_{16 << 20};
};

#endif
