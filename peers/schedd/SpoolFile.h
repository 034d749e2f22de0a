#ifndef GANTREL_PEERS_SCHEDD_SPOOLFILE_H
#define GANTREL_PEERS_SCHEDD_SPOOLFILE_H

// One small file of the job-queue daemon's spool replaced whole: the bytes go to
// "<path>.tmp", made afresh with mode 0600 and never through a symbolic link (a leftover is
// unlinked first, which removes a link, never its target), are flushed to disk and renamed
// over the file. The file is the old one or the new one, whenever the daemon stops. False
// with errno set when any step failed; the ".tmp" is then gone.

#include <cstddef>
#include <string>

bool replaceSpoolFile(const std::string& path, const char* data, size_t size);

#endif
