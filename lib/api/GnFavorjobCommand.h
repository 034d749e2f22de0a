#ifndef GANTREL_API_GNFAVORJOBCOMMAND_H
#define GANTREL_API_GNFAVORJOBCOMMAND_H

// GnFavorjobCommand: gnfavorjob's command object. It sends the favour-job request (42), whose
// body is a GnFavorjobParms, to this cluster's central manager (sendTransaction with GN_CM),
// which answers 0 to an administrator and -1 to anyone else.

#include "api/ApiRequest.h"
#include "util/string.h"

class GnFavorjobCommand : public ApiCommand {
public:
    static constexpr int COMMAND = 42;

    explicit GnFavorjobCommand(const char* program) : ApiCommand(COMMAND), program_(program ? program : "") {}
    ~GnFavorjobCommand() override = default;

    const string& program() const { return program_; }

private:
    string program_;
};

#endif
