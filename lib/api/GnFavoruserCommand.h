#ifndef GANTREL_API_GNFAVORUSERCOMMAND_H
#define GANTREL_API_GNFAVORUSERCOMMAND_H

// GnFavoruserCommand: gnfavoruser's command object. It sends the favour-user request (41),
// whose body is a GnFavoruserParms, to this cluster's central manager (sendTransaction with
// GN_CM), which answers 0 to an administrator and -1 to anyone else.

#include "api/ApiRequest.h"
#include "util/string.h"

class GnFavoruserCommand : public ApiCommand {
public:
    static constexpr int COMMAND = 41;

    explicit GnFavoruserCommand(const char* program) : ApiCommand(COMMAND), program_(program ? program : "") {}
    ~GnFavoruserCommand() override = default;

    const string& program() const { return program_; }

private:
    string program_;
};

#endif
