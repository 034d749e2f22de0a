#ifndef GANTREL_JOB_CKPTPARMS_H
#define GANTREL_JOB_CKPTPARMS_H

// The parameters of a checkpoint order (CkptOrder, command 94): an execution daemon asks its
// machine's master to run the checkpoint program for a step it runs.
//
// CkptParms: the step, the execution daemon's machine and the order's kind (6 aborts the
// checkpoint program that runs for the step; 0 and 1 checkpoint; any other value checkpoints
// and ends the step, the program's "-k"). HalvexCkptParms adds what the Halvex checkpoint
// program needs: the step's Halvex job id, the checkpoint directory, the owner's credential
// (the user name on the wire; the receiver looks the user up), and, for an abort, whether a
// limit ran out and which (the checkpoint time limit with its values).
//
// Stream form (route, by the stream's direction), in order: string step id, string requesting
// host, int kind, string Halvex job id, string checkpoint directory, int limit flag, int64
// limit soft value, int64 limit hard value, string owner. Each text is at most kMaxText bytes;
// a longer one fails the route. A failed decode leaves the step, host and kind as far as they
// were read and the rest as it was.

#include <cstdint>

#include "job/GnLimit.h"
#include "util/string.h"

class Credential;
class GnStream;

class CkptParms {
public:
    static constexpr int ABORT = 6;
    static constexpr int kMaxText = 4096;

    CkptParms() = default;
    virtual ~CkptParms() = default;
    CkptParms(const CkptParms&) = delete;
    CkptParms& operator=(const CkptParms&) = delete;

    virtual int route(GnStream& s);

    string step_id;
    string requesting_host;
    int32_t ckpt_type = 1;
};

class HalvexCkptParms : public CkptParms {
public:
    HalvexCkptParms();
    // Releases the credential's reference.
    ~HalvexCkptParms() override;

    int route(GnStream& s) override;
    // Takes a reference on the credential (null clears it), releasing the one held.
    void setCredential(Credential* c);

    string halvex_job_id;
    string ckpt_dir;
    char limit_flag = 0;
    GnLimit limit;
    Credential* credential = nullptr;
};

#endif
