#ifndef GANTREL_TRANS_PROCESSNAMES_H
#define GANTREL_TRANS_PROCESSNAMES_H

// The names the processes know each other by: services, daemon names (the program names the
// master starts), names for the security service, the Unix socket files of the central manager,
// the job-queue daemon and the execution daemon (in the communication directory), the
// installation's account and home directory, and the message switches.

#include "util/string.h"

extern const char* NegotiatorService;
extern const char* NegotiatorCollectorService;
extern const char* NegotiatorUnixStreamFileName;
extern const char* ScheddUnixStreamFileName;
extern const char* StartdUnixStreamFileName;
extern const char* MasterService;
extern const char* MasterConfigService;
extern const char* cmName;
extern const char* cmName_DCE;
extern const char* masterName;
extern const char* masterName_DCE;
extern const char* scheddName;
extern const char* startdName;
extern const char* kbddName;
extern const char* regmgrName;
extern const char* resdName;
extern const char* starterName;

// The installation's home directory (GantrHome) and account (GantrUserid) as the configuration
// in force sets them; "/var/lib/gantrel" and "gantrel" without one (TransSettings).
string OmbrelHome();
string OmbrelUidName();

// Message switches: terse messages, no informational messages.
extern int Terse;
extern int Silent;

#endif
