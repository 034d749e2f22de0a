/*
 * Runs a job-control command from its argument check to its exit status. A command calls start,
 * makes its command object under the quiet printer, runs the configuration and rights checks, lets
 * readSelection fill a JobSelection, and passes the result of its request to finish. The checks
 * and the option reader do not report failure to their caller: they print a message and leave
 * through end, so code after them can rely on what they checked. JobControl owns the two printers,
 * and JobSelection owns the word lists and job identifiers.
 */
#include "commands/common/JobControl.h"

#include <cstdlib>
#include <cstring>

#include "api/ApiProcess.h"
#include "api/ApiRequest.h"
#include "api/GnGetOpt.h"
#include "api/Version.h"
#include "commands/common/CommandLists.h"
#include "commands/common/CommandRoutines.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "log/GnError.h"
#include "log/Printer.h"
#include "log/dprintf.h"
#include "trans/GnNetProcess.h"
#include "util/cstr.h"

namespace {

constexpr uint64_t kMsg = 0x83;

}  // namespace

// The member is kept by reference, so it has to outlive this object; a static table entry does.
JobControl::JobControl(const JobControlMember& member) : member_(member) {}

// For an object destroyed without end() having run; after end() both pointers are null and nothing
// is released again.
JobControl::~JobControl() { releaseCommandPrinters(out_, quiet_printer_); }

void JobControl::start(int argc, char** argv, bool first_pass) {
    startCommand(argc, argv, member_.name, SecondPrinter::QUIET, out_, quiet_printer_, 1);
    // argc counts the program name, so 1 means the command was typed alone.
    if (argc < 2) usage(1);
    if (!first_pass) return;
    GnGetOpt opt(argc, argv, "?Hv");
    // The three handlers do not return, so the first of these letters on the line wins: "-H -v"
    // prints the help. Other letters are passed over here and left to the member's own reading.
    for (int c; (c = opt.next()) != -1;) {
        if (c == '?') usage(0);
        if (c == 'H') help();
        if (c == 'v') version();
    }
}

void JobControl::help() {
    Printer::setDefPrinter(out_);
    dprintfx(kMsg, member_.set, 2, member_.help, member_.name);
    end(0);
}

void JobControl::version() {
    Printer::setDefPrinter(out_);
    print_version_banner(member_.name);
    end(0);
}

void JobControl::quietWhile(const std::function<void()>& build) {
    // Messages printed while build runs go to the quiet printer. Both ways out, normal and by
    // GnError, put standard output back before anything else is printed.
    Printer::setDefPrinter(quiet_printer_);
    try {
        build();
    } catch (GnError* e) {
        Printer::setDefPrinter(out_);
        // The error is thrown as a pointer, so this handler owns it: it is explained first, then
        // deleted, and end() does not return.
        e->explain(static_cast<uint64_t>(1));
        delete e;
        end(1);
    }
    Printer::setDefPrinter(out_);
}

void JobControl::requireConfiguration() {
    if (GnNetProcess::theConfig && GnConfig::this_cluster) return;
    dprintfx(kMsg, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", member_.name);
    end(1);
}

void JobControl::requireSecurityGroup(bool dce) {
    GnCluster* c = GnConfig::this_cluster;
    // Without a cluster record there is no mechanism to look at; requireConfiguration is the check
    // that ends the command in that case.
    if (!c) return;
    // DCE counts as on through either its own flag or the mechanism name, and it takes precedence:
    // with the flag set and mechanism VKSEC, a call with dce true reads the DCE group, a call with
    // dce false the SEC one.
    const bool dce_on = dce && (c->dce_enablement || c->sec_mechanism.equalsNoCase("DCE"));
    const bool vksec = c->sec_mechanism.equalsNoCase("VKSEC");
    if (!dce_on && !vksec) return;
    security_group_ = dce_on ? c->dce_admin_group : c->sec_admin_group;
    if (!security_group_.empty()) return;
    const char* keyword = !dce_on || c->sec_mechanism.equalsNoCase("DCE") ? "SEC_ADMIN_GROUP" : "DCE_ADMIN_GROUP";
    dprintfx(kMsg, 8, 34,
             "%1$s: 2512-191 %2$s is enabled for this Gantrel cluster. The %3$s keyword of the configuration file "
             "must be assigned a value.\n",
             member_.name, dce_on ? "DCE" : "VKSEC", keyword);
    end(1);
}

void JobControl::requireAdministrator() {
    GnCluster* c = GnConfig::this_cluster;
    // Under VKSEC this tests just that a group is configured, not that the user belongs to it. A
    // refusal for lack of membership comes later, as result -1 in finish.
    if (c && c->sec_mechanism.equalsNoCase("VKSEC")) {
        requireSecurityGroup(false);
        return;
    }
    // A missing process object is treated like a user who is not an administrator.
    if (ApiProcess::theApiProcess && ApiProcess::theApiProcess->user_is_gn_administrator()) return;
    dprintfx(kMsg, 1, 18, "%1$s: 2512-025 Only the Gantrel administrator is permitted to issue this command.\n",
             member_.name);
    end(1);
}

void JobControl::prepare(ApiCommand& command) {
    command.verifyConfig();
    if (ApiProcess::theApiProcess) GnNetProcess::OfficialHostname = ApiProcess::theApiProcess->localHostName();
}

void JobControl::usage(int status) {
    Printer::setDefPrinter(out_);
    dprintfx(kMsg, member_.set, 1, member_.usage, member_.name);
    end(status);
}

void JobControl::finish(int result) {
    Printer::setDefPrinter(out_);
    // Success is 1 here, not 0; a result of 0 takes the failure path and ends with status 1.
    if (result == 1) {
        if (!quiet) dprintfx(kMsg, member_.set, 3, member_.sent, member_.name);
        end(0);
    }
    // This branch does not end the command but runs on into the general message. With quiet set, a
    // -1 still prints its refusal and just the "not sent" line is dropped.
    if (result == -1) {
        if (member_.refusal == JobControlMember::NOT_OWNER)
            dprintfx(kMsg, 1, 38,
                     "%1$s: You are not authorized to issue this command. Only the owner of the job or the Gantrel "
                     "administrator may issue the %2$s command.\n",
                     member_.name, member_.name);
        else
            dprintfx(kMsg, 8, 35,
                     "%1$s: 2512-193 %2$s is enabled for this Gantrel cluster. Only members of the %3$s group %4$s are "
                     "permitted to issue this command.\n",
                     member_.name, "VKSEC", "UNIX", security_group_.c_str());
    }
    if (!quiet) dprintfx(kMsg, member_.set, member_.not_sent_number, member_.not_sent, member_.name);
    end(1);
}

void JobControl::end(int status) {
    // Must come before std::exit, which does not run the destructor of a JobControl living on the
    // stack.
    releaseCommandPrinters(out_, quiet_printer_);
    std::exit(status);
}

// ---------------------------------------------------------------------------------------------
// The selection of gncancel and gnhold

JobSelection::JobSelection() : procs(none_) { std::memset(none_, 0, sizeof none_); }

JobSelection::~JobSelection() {
    free_strings(users);
    free_strings(hosts);
    free_strings(typed_hosts);
    // procs may point at the member array none_, which must not be passed to free; own_procs_
    // tells the two cases apart.
    if (own_procs_) free_proc_ids(procs);
}

void JobSelection::takeProcs(PROC_ID* ids) {
    if (own_procs_) free_proc_ids(procs);
    // A null ids puts the empty record back, so hasJobs can read procs[0] at once.
    procs = ids ? ids : none_;
    own_procs_ = ids != nullptr;
}

namespace {

// The words of the last list letter as a cursor, and the list handed back afterwards.
template <class Take>
void withWords(GnGetOpt& opt, Take take) {
    // Stands in for a null list, so take gets a cursor on a null-terminated list in either case.
    // The cursor is a separate variable because take may advance it, while freelist needs the
    // original start.
    static char* none[] = {nullptr};
    char** words = opt.list();
    char** cursor = words ? words : none;
    take(&cursor);
    GnGetOpt::freelist(&words);
}

// Takes ownership of the new list and frees the old one, so a repeated -u or -h replaces the
// earlier list instead of adding to it.
void replaceList(char**& list, char** with) {
    free_strings(list);
    list = with;
}

}  // namespace

void readSelection(JobControl& jc, int argc, char** argv, const char* options, JobSelection& sel,
                   const std::function<bool(int letter, GnGetOpt& opt)>& own) {
    GnGetOpt opt(argc, argv, options);
    opt.check_valid_optlist();
    for (int c; (c = opt.next()) != -1;) {
        switch (c) {
        case 'q': jc.quiet = true; break;
        case 'u':
            sel.selection_seen = true;
            withWords(opt, [&](char*** cursor) { replaceList(sel.users, GetStrings(cursor)); });
            break;
        case 'h':
            sel.selection_seen = true;
            withWords(opt, [&](char*** cursor) {
                // GetHosts moves the cursor, so the start is kept and put back to read the same
                // words a second time, now as typed.
                char** start = *cursor;
                replaceList(sel.hosts, GetHosts(cursor, 1));
                *cursor = start;
                replaceList(sel.typed_hosts, GetHosts(cursor, 0));
            });
            break;
        case 'X': {
            const char* value = opt.value();
            if (!value || !*value) {
                dprintfx(kMsg, 5, 6, "%1$s: 2512-284 The cluster must be provided for -X for this command.\n",
                         jc.name());
                jc.usage(1);
            }
            if (std::strcmp(value, "all") == 0 || std::strcmp(value, "any") == 0) {
                dprintfx(kMsg, 1, 136, "%1$s: The reserved word \"%2$s\" is not a valid value for -X for this command.\n",
                         jc.name(), value);
                jc.usage(1);
            }
            sel.remote = true;
            sel.cluster = value;
            break;
        }
        case 'o': jc.usage(1);
        case '@':
            // Just the options read so far count: "-u bob -q 12.0" is refused here, while job
            // words ahead of the first -u or -h pass.
            if (sel.selection_seen) {
                dprintfx(kMsg, 1, 13,
                         "%1$s: 2512-019 Job ids must not be specified when host or user names are also specified.\n",
                         jc.name());
                jc.end(1);
            }
            withWords(opt, [&](char*** cursor) {
                PROC_ID* ids = nullptr;
                if (!GetProcs(cursor, &ids)) jc.end(1);
                sel.takeProcs(ids);
            });
            break;
        default:
            // The member's handler sees the letters not served above; it cannot override one of
            // those.
            if (!own(c, opt)) jc.usage(1);
            break;
        }
    }
}

void settleRemoteSelection(JobControl& jc, ApiCommand& command, JobSelection& sel, const char* no_hosts) {
    if (!sel.remote) return;
    replaceList(sel.hosts, sel.typed_hosts);
    // The list now belongs to sel.hosts; without this null the destructor would free it twice.
    sel.typed_hosts = nullptr;
    // Tested after the swap, so hosts means the list as typed.
    if (sel.users && !sel.hosts && !command.isThisMyLocalCluster(sel.cluster.c_str())) {
        dprintfx(D_ALWAYS, no_hosts, jc.name());
        jc.usage(1);
    }
}
