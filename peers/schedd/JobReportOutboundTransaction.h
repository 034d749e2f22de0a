#ifndef GANTREL_PEERS_SCHEDD_JOBREPORTOUTBOUNDTRANSACTION_H
#define GANTREL_PEERS_SCHEDD_JOBREPORTOUTBOUNDTRANSACTION_H

// A job-state report of the job-queue daemon to its central manager. Body, after the command
// word: the step identifier (string), then by report
//   JobStarting (114), JobPreempted (98), JobResumed (99)   nothing more
//   JobStarted (9), JobRemoved (8)                          the dispatch time (int)
//   JobCompleted (10)                                       the dispatch time, the completion code
//   JobRejected (11)                                        the dispatch time, the rejecting machine (string)
//   JobVacated (12)                                         the dispatch time and, when the daemon
//                                                           announces a version above 201, the
//                                                           hold-and-vacate flag (int: 1 when the
//                                                           vacate puts the step on user hold, the
//                                                           code given)
// and the end of record. The answer is one integer (the central manager answers 1 once it has
// read the report). A report that is not delivered or not answered is sent again. The step
// identifier is the report's order key: a step's reports go one after the other.

#include "trans/OutboundTransAction.h"
#include "util/string.h"

class JobReportOutboundTransaction : public OutboundTransAction {
public:
    JobReportOutboundTransaction(int command, const string& step_id, int dispatch_time, int code,
                                 const string& machine);

    // Sent without the process-wide control: it reads only its own fields, and the reports and
    // the starts towards the execution daemons would otherwise wait for one another at every
    // read and write.
    void set_thread_control() override {}
    void do_command() override;
    int reInit(int failures) override;

    // The report's name ("JobCompleted").
    static const char* reportName(int command);
    // True for the ids of the reports above.
    static bool isReport(int command);

private:
    string step_id_;
    int dispatch_time_;
    int code_;
    string machine_;
};

#endif
