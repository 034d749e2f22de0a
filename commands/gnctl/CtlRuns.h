#ifndef GANTREL_COMMANDS_GNCTL_CTLRUNS_H
#define GANTREL_COMMANDS_GNCTL_CTLRUNS_H

// The program runs of gnctl: the master started here or through the remote shell (start, start
// drained), the master's version and configuration check (version, ckconfig), the
// configuration service's removal of its shared memory (rmshm), the resource manager's drain
// and resume, and the configuration service's stop, recycle and reconfiguration when the
// configuration is held in the configuration database.
//
// Every program runs as a child of the command, by fork and exec, with no local shell between.
// A text that a shell reads (the remote command that the remote shell runs) has each of its
// words quoted for that shell, so that a host name, a LANG value or a command-line word stays
// one word and nothing in it acts as shell syntax; such a text is bounded by kCommandBuffer.

#include <string>
#include <vector>

#include "util/string.h"

class Printer;

// The state the command's parts share.
struct GnctlState {
    int silent = 0;               // -q: informational messages and the long usage are suppressed
    std::string keyword;          // the keyword as typed, for the messages
    std::string rsh_cmd;          // the remote shell
    Printer* out_printer = nullptr;
};
extern GnctlState gnctl;
extern const char* const GnctlName;  // "gnctl"

// Bytes of a command text, its ending NUL included.
constexpr size_t kCommandBuffer = 8192;

// The word in single quotes for a POSIX shell ("'" written as "'\''").
std::string shellQuote(const std::string& word);
// The words quoted and joined by blanks into text; false (text emptied) when the text would not
// fit kCommandBuffer.
bool composeShellText(const std::vector<std::string>& words, std::string& text);

// Runs words[0] with the words as its arguments and waits for it. The spawn result: the child's
// process id, or -1 when no child was started. status receives the exit status (-1 when the child
// did not exit normally or none ran).
int runProgram(const std::vector<std::string>& words, int* status = nullptr);

// Runs the command on host: here when host is this machine's official name (then "Sent ..."),
// else through the shell with host, "-n" and the command's text ("Unable to reach host" when
// the shell could not be run or ended with a status other than 0, else "Sent ..."). 0 for a
// run here, else the spawn result.
int execCommand(const std::string& shell, const std::string& host, const std::vector<std::string>& command);

// The database road of stop, recycle, reconfig and rmshm (code): the configuration service on
// every registered host (all non-zero) or on host. Returns 0.
int reconfigureRegisteredHosts(int code, int all, const std::string& host);

// start and start drained on one target: 1 when the target counts as an error (no machine object
// while MACHINE_LIST_ONLY holds, or a remote command too long to run), else 0. argv is the
// command line, from which the remote command is made.
int startOnTarget(const std::string& target, bool drained, bool quiet, int argc, char** argv);
// version (flag "-V") and ckconfig ("-c") on one target.
void runMasterCheck(const std::string& target, const char* flag);
// rmshm on one target.
void runRmshm(const std::string& target);
// The resource manager's drain (drain non-zero) or resume: for every machine (all), for the
// host as typed, or for this one.
void runResourceManager(bool drain, bool all, const char* host);

// The pause after each target of recycle and reconfig and after each remote start: 0.1 s.
void targetPause();

#endif
