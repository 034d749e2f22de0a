#ifndef GANTREL_LOG_SECUREENV_H
#define GANTREL_LOG_SECUREENV_H

// Environment variables that choose files or programs (the configuration file, the mail
// program, the error log). A process that runs set-user-id or set-group-id was started by
// somebody else whose environment it must not take: there such a variable counts as unset,
// and the first time one is set anyway the log says that it is ignored.

// The variable's value, or null when it is unset or the process runs set-user-id or
// set-group-id.
const char* gn_secure_getenv(const char* name);

#endif
