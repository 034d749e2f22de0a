#ifndef GANTREL_API_CKPTCALL_H
#define GANTREL_API_CKPTCALL_H

// The checkpoint call of the commands' C interface (gnckpt): one checkpoint request
// (trans/CkptRequest.h) to the job-queue daemon of the step, the daemon of the step
// identifier's host part (this machine's through its Unix socket).
//
// The caller allocates both records and zeroes every field it does not set. gn_ckpt answers
//   0  the daemon took the request; with wait, the checkpoint has ended on every machine of
//      the step and completion_code holds its outcome (0 success, else the first failing
//      machine's result), with the failure's text in result->error_text
//   1  with wait: the daemon took the request but gave no outcome before it stopped waiting
//   any other value: the request failed (a step identifier without a step number, no such
//      step or one that does not run, a requester who may not, a daemon that cannot be reached
//      or does not answer); result->error_text says why.
// result->error_text is malloc'd (null when there is nothing to say); the caller frees it.

#include <cstdint>

struct GnCkptResult {
    char* error_text;
    int32_t unused[9];
};

struct GnCkptRequest {
    int32_t version;      // 410
    char* step_id;        // "host.jobid.stepid"; the caller's
    int32_t ckpt_type;    // 0 checkpoint only, 1 end the step after it, 2 hold it after it
    int32_t wait;         // 1 wait for the outcome, 0 return once it is asked for
    int32_t fifth;        // 2
    GnCkptResult* result;
    int32_t completion_code;  // set by the call
    int32_t unused1;
    int32_t unused2;
};

int gn_ckpt(GnCkptRequest* request);

// Whether the library runs on the Ostrix platform: never here.
bool gn_is_Ostrix();

#endif
