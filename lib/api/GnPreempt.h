#ifndef GANTREL_API_GNPREEMPT_H
#define GANTREL_API_GNPREEMPT_H

// The preempt request of the C interface, which gnpreempt calls: gn_preempt_jobs(410, &error,
// requests) sends each record of the NULL-ended array as one preempt request (95, a
// GnPreemptParms) to this cluster's central manager, in order, and stops at the first that is
// not taken. Its result is 0 when every record was taken, else that request's result (the
// central manager's negative answer, -1 for a requester who is not an administrator, or the
// frame's GnApiCode of api/ApiRequest.h); the holder receives the messages as there.
//
// A record: the type (0 preempt, 1 resume), the method (a preemptMethodEnum number; negative:
// none given, which is suspend) and three NULL-terminated word lists, each may be null. A job
// word whose last two parts are numbers ("host.12.0") names a step, any other ("host.12") a job.

class GnError;

struct GN_PREEMPT_PARM {
    int type;
    int method;
    char** user_list;
    char** host_list;
    char** job_list;
};

// The methods by the names the preempt command takes: "su" 0 suspend, "vc" 1 vacate, "rm" 2
// remove, "sh" 3 system hold, "uh" 4 user hold; -1 for any other name (or none).
int preemptMethodEnum(const char* name);
// Whether a job word names a step: its last two parts are numbers ("host.12.0"); the bind
// request splits its words so too.
bool namesAStep(const char* word);
// The printable name of a method code ("su" ...); "unknown" for any other code.
const char* preemptMethodName(int method);

int gn_preempt_jobs(int version, GnError** holder, GN_PREEMPT_PARM** requests);

#endif
