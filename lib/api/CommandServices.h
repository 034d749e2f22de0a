#ifndef GANTREL_API_COMMANDSERVICES_H
#define GANTREL_API_COMMANDSERVICES_H

// Small services of the commands' command lines: host names, the calling user, the ASCII test.

#include "util/string.h"

// The official form of a host name: the canonical name the resolver gives, else the name as
// typed. Changes name in place and returns it.
string& adjustHostName(string& name);

// This machine's official name: the process object's, else the resolver's for the system's host
// name.
string thisHostName();

// The real user's name; 0, or -1 (name emptied) when the user id has no entry.
int getUserID(string& name);

// Non-zero when text holds a byte outside ASCII, else 0 (also for a null text). Prints nothing:
// the command's name is for the caller's message.
int nls_verify_string(const char* name, const char* text);

#endif
