#ifndef GANTREL_PEERS_SCHEDD_QUERYJOBSINBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_QUERYJOBSINBOUNDTRANSACTION_H

// QueryJobs (31): the job query of the commands for the jobs this daemon holds. Body: a
// QueryParms. Steps are selected by the query flags: QUERY_ALL every step; QUERY_JOB_LIST the
// steps of the listed jobs; QUERY_STEP_LIST the listed steps; QUERY_USER the steps of the
// listed owners' jobs; QUERY_CLASS_LIST the steps of the listed classes; QUERY_RESERVATION_LIST
// the steps bound to a listed reservation. Several flags: a step that any of them selects.
// Answer: the list reply, each job once with its selected steps, then the ending integer (1 for
// an administrator). A job's command file text goes only to its owner or an administrator.
// A body that cannot be read is answered with the ending integer alone. A step is answered as
// the central manager holds it: an idle step whose start date is still to come as Deferred, a
// dispatched one with the machines it was started on (its Running On), and each with the usage
// its machines reported at their end (the step's usage block).

#include <cstdint>
#include <vector>

#include "trans/InboundTransAction.h"
#include "util/string.h"

class Job;
class QueryParms;
class Step;

class QueryJobsInboundTransaction : public InboundTransAction {
public:
    QueryJobsInboundTransaction(GnStream& s, Machine* m) : InboundTransAction(s, m) {}
    void do_command() override;
    // A step only when the current answer selected it; every other element.
    int enableRoute(Element* e) override;

private:
    bool selected(QueryParms& p, Job& job, Step& step);
    // An idle step, not held, whose start date is after now: the central manager defers it.
    static bool deferred(Step& step, int32_t now);
    // A step whose dispatch names its machines.
    static bool dispatched(Step& step);
    // The job's copy made to show its steps so.
    static void showAsQueued(Job& copy, int32_t now);

    std::vector<string> chosen_;  // the identifiers of the steps the job being written sends
    bool whole_ = false;          // while a job is copied: every step
};

#endif
