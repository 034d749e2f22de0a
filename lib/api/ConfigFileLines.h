#ifndef GANTREL_API_CONFIGFILELINES_H
#define GANTREL_API_CONFIGFILELINES_H

// The commands' routines on the master configuration file and the files beside it, with the
// line rules of the configuration reader: a comment line begins, after blanks, with "#"; a
// blank line holds white space only; a "keyword = value" line gives a keyword (case ignored)
// its value, and the last such line wins.
//
// Every text returned is malloc'd and the caller frees it.

#include <cstdio>

#include "util/cstr.h"

// The path of the data-source location file, whose "GantrDB = <name>" line names the data
// source that gnconfig -i puts in the master configuration file: the build's, or for root the
// environment's GANTREL_DSN_FILE.
extern const char* defcfgloc;

// The data source named in the location file `path`; null when there is none.
char* get_dsn(const char* path);
// The path of the master configuration file when it exists, else null.
char* get_gantr_cfg();
// The value of a keyword in the file; null when the file or the keyword is not there. `flags`
// is not used.
char* get_config_value(const char* path, const char* keyword, int flags);

// The next line of the file without its line end (a static buffer that the next call
// reuses; lines of any length); null at the end.
char* gn_getline(FILE* file);
// Non-zero for a comment line, a blank line. (lower_case is util/cstr.h's.)
int ckcommentln(const char* line);
int blankline(const char* line);

#endif
