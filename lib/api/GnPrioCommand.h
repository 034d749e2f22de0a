#ifndef GANTREL_API_GNPRIOCOMMAND_H
#define GANTREL_API_GNPRIOCOMMAND_H

// GnPrioCommand: gnprio's command object. It sends the priority request (38), whose body is a
// GnPrioParms, to the central manager of this cluster (sendTransaction with GN_CM) or of another
// (sendRemoteCommand). The central manager answers 0 when the last step it examined was the
// requester's to change, -1 otherwise (also when it examined none), and nothing to a request
// type it does not know.

#include "api/ApiRequest.h"
#include "util/string.h"

class GnPrioCommand : public ApiCommand {
public:
    static constexpr int COMMAND = 38;

    explicit GnPrioCommand(const char* program) : ApiCommand(COMMAND), program_(program ? program : "") {}
    ~GnPrioCommand() override = default;

    const string& program() const { return program_; }

private:
    string program_;
};

#endif
