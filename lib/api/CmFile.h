#ifndef GANTREL_API_CMFILE_H
#define GANTREL_API_CMFILE_H

// The file "Gantr_CM" in the communication directory names the machine that holds the
// central-manager role now. The commands, the master and the stand-in daemons read it to learn
// which central manager to ask; when it cannot be read they take the first configured one.

#include <cstdio>

#include "util/string.h"

// Opens <dir>/Gantr_CM with fopen(path, mode) while the file-creation mask is 022, so that a
// writer creates it no wider than 0644; the mask in force before is back afterwards. Null when
// dir is null (the mask is then not touched) or the file cannot be opened.
FILE* OpenCmFile(const char* dir, const char* mode);

// The first 256 bytes of the file as one text (a heap copy the caller frees with free()); no
// byte is interpreted, so a trailing newline stays. An empty file gives an empty text. Null when
// the file cannot be opened or read. Nothing is printed.
char* ReadCmRec(const char* dir);

// The central manager the file names, for a host lookup: the text of ReadCmRec cut at its first
// newline, without the blanks around it. The communication directory is writable by every user,
// so the file counts only when it is a regular file (not a link), owned by root or by the
// installation's account (GantrUserid) and not writable by others; any other file, like a
// missing or unreadable one (or a null or empty dir), gives an empty text.
string trustedCmHost(const char* dir);

// The holder records: one file per manager role in the holder-record directory (the cluster's
// HOLDER_RECORD_DIR, COMM when that is empty), naming the machine that holds the role now.
// The master that learns of a new holder writes the record; the central-manager record is the
// file above. A record is written as a new file, mode 0644, that is renamed over the old one,
// so that a reader sees the old name or the new one, never a part, and a link planted in its
// place is replaced, never followed. 0 on success, -1 (nothing changed) otherwise; a null or
// empty directory or name writes nothing.
int write_cm_rec(const char* dir, const char* name);
int write_resd_rec(const char* dir, const char* name);
int write_regmgr_rec(const char* dir, const char* name);
// Removes a record (a link in its place is removed, not what it names); 0 also when there was
// none.
int remove_cm_rec(const char* dir);
int remove_resd_rec(const char* dir);
int remove_regmgr_rec(const char* dir);

#endif
