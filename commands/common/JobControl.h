#ifndef GANTREL_COMMANDS_JOBCONTROL_H
#define GANTREL_COMMANDS_JOBCONTROL_H

// The skeleton of the job-control commands (gncancel, gnhold, gnprio, gnfavorjob,
// gnfavoruser): each checks its arguments, builds the library's command object, reads its
// options into selection lists, fills one parameter record, sends it to the central manager
// (or, with -X, to another cluster's), prints one result message and ends with 0 or 1.
//
// JobControl carries what every member shares: its two printers (standard output, the
// default, and a quiet one on /dev/null while the command object is built), the start
// (ASCII check, usage when there are fewer than two arguments, -?, -H and -v), the
// configuration and security checks, the preparation of the send, and the result:
//   1   the member's success message (number 3 of its set) unless quiet; status 0
//   -1  the refusal for rights: the not-owner message, or 2512-193 naming the security
//       group read by the security check; then as below
//   any other value: the member's "has not been sent" message unless quiet; status 1
// Every message goes to standard output. The command exits through end(), which detaches the
// default printer and releases both.
//
// JobSelection and readSelection are the option reading of gncancel and gnhold: -q, -u, -h
// (normalised and as typed), -X, -o and the job words; the member's own letters go to its
// handler. "-u bob 12.0" gives bob and 12.0 as the user list (a list runs to the next option
// word), so job words are taken after a -u or -h list only past another option.

#include <functional>

#include "api/ProcId.h"
#include "util/string.h"

class ApiCommand;
class GnError;
class GnGetOpt;
class Printer;

// What distinguishes one member.
struct JobControlMember {
    enum Refusal { NOT_OWNER, SECURITY_GROUP };

    const char* name;      // the program's name, first argument of every message
    int set;               // the catalogue set of its messages
    const char* usage;     // number 1
    const char* help;      // number 2
    const char* sent;      // number 3
    int not_sent_number;   // the "has not been sent" message
    const char* not_sent;
    Refusal refusal;       // what a -1 result prints
};

class JobControl {
public:
    explicit JobControl(const JobControlMember& member);
    ~JobControl();
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    // The printers and the catalogue, then: 2512-297 for an argument that is not ASCII
    // (status 1), the usage for fewer than two arguments (status 1), and the first pass over
    // "?Hv": -? the usage, -H the help, -v the version banner, each with status 0. A member that
    // reads its arguments by hand (gnprio) goes without the first pass and serves the three
    // itself.
    void start(int argc, char** argv, bool first_pass = true);
    // The command object, built while the quiet printer is the default; a GnError thrown
    // meanwhile is explained (category 1) and ends the command with status 1.
    template <class Command>
    Command* makeCommand() {
        Command* made = nullptr;
        quietWhile([&] { made = new Command(member_.name); });
        return made;
    }
    // 2512-023 and status 1 when the library read no configuration.
    void requireConfiguration();
    // The security check: when DCE is enabled (with `dce`) its administrator group must have
    // a value, else, under VKSEC, SEC_ADMIN_GROUP must; 2512-191 and status 1 when it has none.
    // The group is kept for 2512-193.
    void requireSecurityGroup(bool dce);
    // The pre-check of the favour commands: under VKSEC the security check above (without
    // DCE); otherwise the invoking user must be an administrator, else 2512-025 and status 1.
    void requireAdministrator();
    // verifyConfig (its result is not looked at) and the library's host name from the
    // command's process object.
    void prepare(ApiCommand& command);

    // The usage line (status given), the result of the send, and the end.
    [[noreturn]] void usage(int status);
    [[noreturn]] void help();
    [[noreturn]] void version();
    [[noreturn]] void finish(int result);
    [[noreturn]] void end(int status);

    const char* name() const { return member_.name; }
    bool quiet = false;

private:
    void quietWhile(const std::function<void()>& build);

    const JobControlMember& member_;
    Printer* out_ = nullptr;
    Printer* quiet_printer_ = nullptr;
    string security_group_;
};

// The selection of gncancel and gnhold. The lists are malloc'd word lists (or null); procs
// points at an empty identifier record until job words are read.
struct JobSelection {
    JobSelection();
    ~JobSelection();
    JobSelection(const JobSelection&) = delete;
    JobSelection& operator=(const JobSelection&) = delete;

    bool hasJobs() const { return procs && procs[0].job_number != 0; }
    // Takes the identifiers over (freed with the selection), in place of any taken before.
    void takeProcs(PROC_ID* ids);

    char** users = nullptr;
    char** hosts = nullptr;        // normalised
    char** typed_hosts = nullptr;  // as typed
    PROC_ID* procs;
    bool selection_seen = false;   // a -u or -h was given, even with an empty list
    bool remote = false;           // -X
    string cluster;

private:
    PROC_ID none_[1];
    bool own_procs_ = false;
};

// The second pass of the parser over `options`: -q quiet; -u and -h their lists; -X the
// cluster (missing: 2512-284 and the usage; "all" or "any": the reserved-word message and the
// usage); -o takes its value and prints the usage; job words after a -u or -h give 2512-019,
// else GetProcs (a malformed one ends the command with status 1). Another letter goes to
// `own`, whose false answer prints the usage; all with status 1.
void readSelection(JobControl& jc, int argc, char** argv, const char* options, JobSelection& sel,
                   const std::function<bool(int letter, GnGetOpt& opt)>& own);

// The common settling of a selection: with -X the hosts as typed replace the normalised ones;
// with -X, users and no hosts, unless the cluster is the local one, `no_hosts` (no catalogue
// number) and the usage, status 1.
void settleRemoteSelection(JobControl& jc, ApiCommand& command, JobSelection& sel, const char* no_hosts);

#endif
