#ifndef GANTREL_TRANS_CKPTREQUEST_H
#define GANTREL_TRANS_CKPTREQUEST_H

// CkptRequest: a user's request for a checkpoint of one running job step (gnckpt), sent to the
// job-queue daemon that holds the step. One definition for both ends: the library encodes it,
// the job-queue daemon decodes it and answers with writeAnswer, the library reads the answer
// with readAnswer.
//
// Request body (its route), in order: int version, string step id ("host.job.step"), int kind
// (CkptKind), int wait (1: answer once the checkpoint has ended on every machine, 0: answer
// once it has been asked for), int the fifth field (the command sends 2). End of record.
//
// Answer: int code (ACCEPTED, DONE_NO_STATUS, or a negative refusal), int completion code (the
// first non-zero result of the checkpoint program on the step's machines; 0 when it succeeded
// everywhere or was not waited for), string text (the reason of a refusal, or the error texts
// of a failed checkpoint). End of record.
//
// Every decoded text is bounded (kMaxText); a step id longer than that fails the route.

#include <cstdint>

#include "model/Element.h"
#include "util/string.h"

class GnStream;

class CkptRequest : public Element {
public:
    static constexpr int COMMAND = 280;
    static constexpr GN_Type TYPE = 281;
    static constexpr int VERSION = 410;
    static constexpr int kMaxText = 4096;

    enum CkptKind : int32_t { CKPT_ONLY = 0, CKPT_AND_TERMINATE = 1, CKPT_AND_HOLD = 2 };
    enum Answer : int32_t { ACCEPTED = 0, DONE_NO_STATUS = 1, REFUSED = -1 };

    GN_Type type() const override { return TYPE; }
    const char* type_name() const override { return "CkptRequest"; }
    // Encodes or decodes the request body by the stream's direction; 0 on failure.
    int route(GnStream& s) override;

    // The answer, written and ended (0 on failure) and read (0 when it cannot be read whole).
    static int writeAnswer(GnStream& s, int code, int completion_code, const string& text);
    static int readAnswer(GnStream& s, int& code, int& completion_code, string& text);

    int32_t version = VERSION;
    string step_id;
    int32_t kind = CKPT_ONLY;
    int32_t wait = 1;
    int32_t fifth = 2;
    // Filled from the answer.
    int32_t completion_code = 0;
    string result_text;
};

#endif
