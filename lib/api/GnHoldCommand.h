#ifndef GANTREL_API_GNHOLDCOMMAND_H
#define GANTREL_API_GNHOLDCOMMAND_H

// GnHoldCommand: gnhold's command object. Made with the program's name, it reads the
// configuration (the command's process object) and sends the hold request (40), whose body is
// a GnHoldParms, to the central manager of this cluster (sendTransaction with GN_CM) or of
// another (sendRemoteCommand). The central manager answers 0 when it took the request, -1 when
// it refused a system hold for the VKSEC administrator group, and nothing when it refused the
// request otherwise (the result is then 0, as for a request that was not sent).

#include "api/ApiRequest.h"
#include "util/string.h"

class GnHoldCommand : public ApiCommand {
public:
    static constexpr int COMMAND = 40;

    explicit GnHoldCommand(const char* program) : ApiCommand(COMMAND), program_(program ? program : "") {}
    ~GnHoldCommand() override = default;

    const string& program() const { return program_; }

private:
    string program_;
};

#endif
