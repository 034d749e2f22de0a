#ifndef GANTREL_PEERS_SCHEDD_SCHEDD_H
#define GANTREL_PEERS_SCHEDD_SCHEDD_H

// Schedd: the stand-in job-queue daemon Gantr_schedd. It owns the users' jobs: it takes
// submissions (SubmitJobInboundTransaction), numbers and names each job, keeps it in its spool
// (JobSpool) and in memory, and reads the spool back at start.
//
// It runs where its machine stanza sets schedd_runs_here, serves on SCHEDD_STREAM_PORT and on
// the socket "schedd_unix_stream" in the communication directory, logs to SCHEDD_LOG and reads
// requests of at most SCHEDD_MAX_RECORD_SIZE bytes. Started with "-n <name>" it keeps its spool
// in the directory <SPOOL>/<name>.
//
// Towards the central manager, once it serves: ScheddReset (22), then ScheddInfo (19, every
// MACHINE_UPDATE_INTERVAL seconds after), and on SIGTERM or SIGINT ScheddShutdown (24). It
// answers the central manager's SendAllJobs (25), EnableNegotiatorQueue (118) and
// SendAllReservations (131). After its reset it sends no JobNew (7) until EnableNegotiatorQueue
// arrives: a job submitted meanwhile goes in a SendAllJobs answer or in a JobNew after the
// enable. Every job stays queued once told: the next SendAllJobs carries it again.
//
// Test controls (SCHEDD_TEST_CONTROLS, PeerControls) of its own: "omit=N,..." leaves those job
// numbers out of SendAllJobs answers, "info=23" sends ScheddInfo as 23 in place of 19; its
// after[ID] requests are 22 and 24.
//
// Lock rule: `queue_lock_` guards the queued jobs, the spool and the state towards the central
// manager; it is held while a submission is numbered and written to disk and while a
// transaction is queued, never across a socket read or write.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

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
    void serving() override;
    void stopping() override;
    const char* testControlsKeyword() override { return "SCHEDD_TEST_CONTROLS"; }
    const char* const* ownControls() override;
    void requestAfterOrder(int request) override;
    void periodicReport() override { queueScheddInfo(); }

    // Queues a submitted job: gives it the next number, names it "<machine>.<number>" and its
    // steps "<machine>.<number>.<index>", makes this machine its job-queue host, `submit_host`
    // its submitting host, now its queue date and `user` (with the user's ids and group from
    // the password database) its owner, starts its steps Idle, writes it to the spool and keeps it.
    // SubmitJobRequest::OK with the number, or a negative code with the message.
    int submit(Job& job, const string& user, const string& submit_host, int& number, string& message);

    // The jobs a SendAllJobs answer carries: every queued job but those a test control leaves
    // out, in number order, each with a reference for the caller. None of them waits for the
    // enable any more.
    std::vector<Job*> jobsToReport();
    // Every queued job in number order, each with a reference for the caller (the job query).
    std::vector<Job*> queuedJobs();
    // EnableNegotiatorQueue: from now on a new job goes to the central manager at once; the
    // jobs that wait for the enable go now.
    void enableNegotiatorQueue();
    // Queues a ScheddInfo unless one is on its way already.
    void queueScheddInfo();

    // The largest request record read.
    int64_t maxRecord() const { return max_record_.load(); }

    static Schedd* theSchedd;

private:
    void takeSettings();
    // Queues a JobNew for the job (with queue_lock_ held).
    void queueJobNew(Job* job);

    std::mutex queue_lock_;
    std::unique_ptr<JobSpool> spool_;
    std::map<int, Job*> jobs_;  // one reference each
    bool enabled_ = false;      // EnableNegotiatorQueue came after the reset
    bool stopping_ = false;     // ScheddShutdown is on its way: nothing more is queued
    std::set<int> waiting_;     // submitted since the reset, told in no SendAllJobs answer yet
    std::atomic<int64_t> max_record_{16 << 20};
};

#endif
