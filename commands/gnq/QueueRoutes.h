#ifndef GANTREL_COMMANDS_GNQ_QUEUEROUTES_H
#define GANTREL_COMMANDS_GNQ_QUEUEROUTES_H

// gnq's query routes: one pass per cluster of -X (or one pass), each sending the job query to
// the central manager (standard, torus, preemption and the other listings of its answer) or to
// every job-queue daemon concerned (-x), and handing each answer to DisplayJobInfo.

class GnQueryJobs;

// What the routes read of the command line. The lists are NULL-terminated and belong to main.
struct QuerySelection {
    char** job_list = nullptr;
    int job_count = 0;
    char** step_list = nullptr;
    int step_count = 0;
    char** user_list = nullptr;
    char** class_list = nullptr;
    char** reservation_list = nullptr;
    char** host_list = nullptr;
    bool job_given = false;     // a job list (-j or bare words)
    bool users = false;         // -u
    bool classes = false;       // -c
    bool hosts = false;         // -h
    bool reservations = false;  // -R
    bool evaluation = false;    // -s
    int* categories = nullptr;  // the -f / -r categories
    int category_count = 0;
    int display_format = 2;
    int listing_kind = 1;
};

// The field ids the one-line listings ask the central manager for, in their order.
extern const int kStandardFields[32];
// The further field of the preemption listing.
constexpr int kPreemptionField = 40128;

// A new job query. While it is made the standard-error printer is the default; a GnError it
// throws is explained on standard output and ends the command with status 1.
GnQueryJobs* NewJobQuery();

// "2512-301 An error occurred while receiving data from the Gantr_negotiator daemon on host H"
// with the central manager the library last asked.
void PrintCmReceiveError();
// Said in place of "There is currently no job status to report." when the central manager's
// empty answer says that it is still taking in the jobs of the job-queue daemons.
void PrintQueueRebuilding();

// The central manager's selections: a job list as flags 2 and 4 (0x1000 first with -s -X),
// else -h, -u, -c and -R in that order, else flag 1; the 32 field ids for the one-line rows
// (and 40128 for the preemption listing).
void SetCentralManagerRequests(GnQueryJobs& query, const QuerySelection& sel);

// Asks the central manager and lists its answer. False when the pass ends at once: the query
// failed (2512-301 or 2512-304, return code 1) or -s -X printed what the library holds.
bool QueryCentralManager(GnQueryJobs& query, const QuerySelection& sel);

// The -x route: every daemon concerned asked in turn, one summary line after the last. The
// query object is replaced after each daemon. No active daemon at all ends the command
// (status 0).
void QueryJobQueueDaemons(GnQueryJobs*& query, const QuerySelection& sel);

// The -w road: nothing is asked when the cluster does not enforce consumable resources
// (KWG_ENABLEMENT); with -h the one host about the one step, else the central manager for the
// selected jobs and then the machines of each running step.
void WorkloadStatistics(GnQueryJobs* query, const QuerySelection& sel);

// The cluster loop over the query object main made; the object is the loop's from then on.
void RunQueryPasses(GnQueryJobs* query, QuerySelection& sel);

#endif
