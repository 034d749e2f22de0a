#ifndef GANTREL_TRANS_REQUESTREPLY_H
#define GANTREL_TRANS_REQUESTREPLY_H

// The answer of a request (a hold, a cancel, a run-scheduler request ...), the one form both
// ends use: one record holding the daemon's integer answer (0 accepted, a negative reason
// otherwise), then the messages it has for the requester as a list of texts (the Vector<string>
// stream form), then the end of record. A daemon without messages may end the record right
// after the integer.

#include "util/Vector.h"
#include "util/string.h"

class GnStream;

class RequestReply {
public:
    // Writes the answer and ends the record; messages may be null. 0 on failure.
    static int write(GnStream& s, int code, Vector<string>* messages);
    // Reads an answer from a stream already on its record: the code, and the messages when
    // the record holds them (empty otherwise). 0 when not even the integer can be read.
    static int read(GnStream& s, int& code, Vector<string>& messages);
};

#endif
