#ifndef GANTREL_API_GNCANCELCOMMAND_H
#define GANTREL_API_GNCANCELCOMMAND_H

// GnCancelCommand: gncancel's command object. Made with the program's name, it reads the
// configuration (the command's process object) and sends the remove request (39), whose body
// is a GnCancelParms, to the central manager of this cluster (sendTransaction with GN_CM) or of
// another (sendRemoteCommand). The central manager answers 0 when it took the request, -1 when
// the last step it examined is not the requester's to remove, and nothing to a request that
// names nothing.
//
// The form with a machine list is gncancel -f: the machine-cleaning request (21) to this
// cluster's central manager, whose body is the list as one string-array element. Its result is
// that of the other form: 1 taken, -1 refused (the requester is no administrator), 0 not sent
// or not answered.

#include "api/ApiRequest.h"
#include "util/Vector.h"
#include "util/string.h"

class GnCancelCommand : public ApiCommand {
public:
    static constexpr int COMMAND = 39;
    static constexpr int CLEAN_MACHINES = 21;

    explicit GnCancelCommand(const char* program) : ApiCommand(COMMAND), program_(program ? program : "") {}
    ~GnCancelCommand() override = default;

    using ApiCommand::sendTransaction;
    int sendTransaction(Vector<string>* machines);

    const string& program() const { return program_; }

private:
    string program_;
};

#endif
