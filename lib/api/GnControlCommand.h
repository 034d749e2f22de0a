#ifndef GANTREL_API_GNCONTROLCOMMAND_H
#define GANTREL_API_GNCONTROLCOMMAND_H

// GnControlCommand: gnctl's command object. Made with the program's name, it reads the
// configuration (the command's process object) and sends the control transaction (71), whose
// body is a CtlParms record, to a machine's master or job-queue daemon.
//
// verifyConfig checks the configuration and the caller before anything is sent:
//    0  the caller may control the daemons
//   -1  no configuration could be read
//   -2  GANTR_ADMIN names nobody
//   -3  the caller is not an administrator: not in GANTR_ADMIN, or, with the security mechanism
//       "VKSEC", not in SEC_ADMIN_GROUP
//   -4  DCE is enabled (SEC_ENABLEMENT "DCE" or DCE_ENABLEMENT) and the caller is not in
//       DCE_ADMIN_GROUP
//   -8  the master program the configuration names is not there (missingFile() names it)
//
// verifyClasses checks the class names of a class drain or resume: each must be a class stanza
// of the configuration and, with hosts (a null-ended list of host names), a run class of each of
// those machines (its machine stanza, else the "default" one). It prints what it refuses and
// returns 1 when every name passes, 0 for an empty list, -1 for a name that is no class, -2 for
// a class a machine does not run. The mode says where the hosts came from (1: the point-to-point
// list of -h, 0: the command's targets); both are checked alike.
//
// sendTransaction delivers the record and reads the daemon's answer into reply_code: non-zero
// when an answer came (reply_code 0: accepted), 0 when the request could not be delivered or
// was not answered. The master answers -1 to a requester it does not take for an
// administrator; reply_code is then -3, which gnctl reports as a refusal for rights.

#include "api/ApiRequest.h"
#include "util/string.h"

class CtlParms;

class GnControlCommand : public ApiCommand {
public:
    explicit GnControlCommand(const char* program);
    ~GnControlCommand() override = default;

    int verifyConfig();
    int verifyClasses(CtlParms* parms, int mode, char** hosts);
    int sendTransaction(CtlParms* parms, int daemon, const char* host);

    // The master program: MASTER, else "<BIN>/Gantr_master".
    static string masterProgram();
    // This machine's official name.
    static string localMachineName();
    // The file of verifyConfig's -8.
    const string& missingFile() const { return missing_file_; }

    int reply_code = 0;  // the last answer (cleared by the caller after a failure)

private:
    string program_;
    string missing_file_;
};

#endif
