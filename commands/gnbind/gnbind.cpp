// gnbind: binds job steps to an existing reservation (-R), or with -r unbinds them from the
// reservation they are bound to or ask for, through the library's gn_bind; -m chooses the
// binding method (firm or soft). The central manager carries the binding out.

#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "api/ApiProcess.h"
#include "api/GnGetOpt.h"
#include "api/ProcId.h"
#include "api/ReservationBind.h"
#include "commands/common/CommandLists.h"
#include "commands/common/ReservationCommand.h"
#include "job/Reservation.h"
#include "log/GnError.h"
#include "log/dprintf.h"

namespace {

using namespace rescmd::pieces;

// kR is the unbind letter and kRid the letter that takes the reservation ID. These pieces are the
// command's own: it takes in rescmd::pieces but not rescmd::options, which also has a kM and a
// kMethod.
const Piece kM{1, 89, " -m"}, kMethod{1, 100, " binding_method"}, kR{1, 92, " -r"}, kRid{1, 97, " -R"},
    kSteps{1, 104, " jobsteplist"}, kId{42, 1, " reservation_id"};

// Completes the job step text that ends in "where:". It has no line break at its end, because
// help() puts the remark on the default for the stepid on the very next line with a no_gap group.
const char* const kStepForm =
    "     host   - The name of the schedd machine to which the job was\n"
    "              submitted. The default is the local machine.\n"
    "     jobid  - The job ID assigned to the job when it was submitted. The\n"
    "              jobid is required.\n"
    "     stepid - The step ID assigned to the job step when it was submitted.";

const char* const kIdForm =
    "     host - Is the name of the schedd machine to which the reservation\n"
    "            was submitted. The default is the local machine.\n"
    "     rid  - Is the ID assigned to the reservation when it was created.\n"
    "            A reservation ID is required.\n"
    "     r    - Indicates that this is a reservation ID. Optional.\n"
    "     oid  - Is the ID of an occurrence of a recurring reservation.\n"
    "            Optional.";

// The braces show -r and -R as alternatives, the rule main enforces once the options are read.
// With status 2 this returns, which the extended help needs; the calls with status 1 in main count
// on it ending the command.
void usage(int status) {
    rescmd::usage(status, {kOpen, kQuiet, kClose, kOpen, kM, kMethod, kClose, kBrace, kR, kBar, kRid, kId,
                           kEndBrace, kSteps});
}

// The groups are laid out in the order they are pushed, so a text that ends in "where:" must be
// followed directly by the group that explains the parts.
[[noreturn]] void help() {
    std::vector<rescmd::HelpGroup> groups = rescmd::standardHelp();
    groups.push_back({{{1, 72, " -m  Specifies binding method: soft or firm."}}});
    groups.push_back({{kR,
                       {46, 3,
                        "  Specifies unbind operation.\n\n"
                        "     The list of job steps will be unbound from whichever reservation\n"
                        "     they are currently bound to or whichever reservation they\n"
                        "     request to bind to."}}});
    groups.push_back({{kRid, kId}});
    groups.push_back({{{46, 7,
                        "     Specifies a reservation ID to which the job steps will be bound.\n"
                        "     Input for reservation ID takes the form [host.]rid[.r[.oid]] where:"}}});
    groups.push_back({{{42, 19, kIdForm}}});
    groups.push_back({{kSteps}});
    groups.push_back({{{46, 5,
                        "     A blank-delimited list of job steps to be bound to the\n"
                        "     reservation or unbound from their respective reservations. The name\n"
                        "     of each job step should be in the form [host.]jobid[.stepid] where:"}}});
    groups.push_back({{{42, 7, kStepForm}}});
    groups.push_back({{{46, 6,
                        "              The default is that all steps of the job will be bound\n"
                        "              or unbound."}},
                      true});
    rescmd::extendedHelp(usage, groups);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come first: it sets up the printers that the messages below need and deals with -?,
    // -H and -v, which is why the option string further down has none of them.
    rescmd::start(argc, argv, "gnbind", usage, help, false);
    const char* me = rescmd::name();

    // The empty braces zero the record, so jobsteplist starts as null and binding_method stays 0
    // when no -m sets it.
    GN_BIND_PARM record{};
    int step_count = 0;
    char* id = nullptr;
    bool quiet = false, unbind = false, id_given = false;
    char* method_word = nullptr;
    {
        // The option reader lives only in this block. What is needed for the request (the steps,
        // the ID, the method word) is therefore kept in copies that main owns and releases at its
        // end.
        GnGetOpt opt(argc, argv, "qm:rR:");
        for (int c = opt.next(); c != -1; c = opt.next()) {
            switch (c) {
            case '@': {
                char** words = opt.list();
                char** cursor = words;
                // A later run of bare words replaces the earlier one instead of adding to it.
                // GetStrings2 gets a second pointer as its cursor, so that freelist still receives
                // the start of the list.
                free_strings(record.jobsteplist);
                record.jobsteplist = GetStrings2(&cursor, &step_count);
                GnGetOpt::freelist(&words);
                break;
            }
            case 'R':
                // usage(1) does not come back, so the format check and the strdup below have a
                // value to work on.
                if (!opt.value()) {
                    dprintfx(0x83, 47, 2,
                             "%1$s: 2512-881 The ID of an existing reservation must be provided when binding job "
                             "steps to a reservation.\n",
                             me);
                    usage(1);
                }
                if (parseReservationIdType(opt.value()) == RID_NOT_VALID) {
                    dprintfx(0x83, 47, 6,
                             "%1$s: 2512-885 The ID of an existing reservation to which job steps are bound must be "
                             "in the format [host.]rid[r[.oid]].\n",
                             me);
                    usage(1);
                }
                // With -R given more than once the last ID counts, and the earlier copy is
                // released here.
                std::free(id);
                id = strdup(opt.value());
                id_given = true;
                break;
            case 'm':
                if (!opt.value()) break;
                std::free(method_word);
                method_word = strdup(opt.value());
                // Case does not matter: "FIRM" gives 4 and "Soft" gives 8, the same codes gnchres
                // puts into its change entry.
                if (strcasecmp(method_word, "firm") == 0) {
                    record.binding_method = 4;
                } else if (strcasecmp(method_word, "soft") == 0) {
                    record.binding_method = 8;
                } else {
                    rescmd::badMethod();
                }
                break;
            case 'r': unbind = true; break;
            case 'q': quiet = true; break;
            default: usage(1);
            }
        }
    }

    // Exactly one of -r and -R is needed. Both together compare true with true, neither compares
    // false with false, and either way the command ends with the usage.
    if (unbind == id_given) usage(1);
    // The record borrows id without copying it, so id may be released only after gn_bind and the
    // report.
    record.ID = unbind ? nullptr : id;
    record.unbind = unbind ? 1 : 0;
    if (!record.jobsteplist || step_count == 0) {
        dprintfx(0x83, 47, 1,
                 "%1$s: 2512-880 A list of job steps must be specified when binding to or unbinding from a "
                 "reservation.\n",
                 me);
        usage(1);
    }

    GnError* error = nullptr;
    const int result = gn_bind(410, &error, &record);
    const int status = rescmd::report(
        result, &error, quiet,
        {"gn_bind()", "gnq",
         [&] {
             // An unbind has no reservation to name, as id is null then. In the bind branch the
             // check on -r and -R has made sure that id is set.
             if (unbind)
                 dprintfx(0x83, 46, 2,
                          "%1$s: Request to unbind job steps from their respective reservations has been sent to "
                          "Gantrel.\n",
                          me);
             else
                 dprintfx(0x83, 46, 1, "%1$s: Request to bind job steps to reservation %2$s has been sent to Gantrel.\n",
                          me, id);
         },
         [&](int rc) {
             dprintfx(0x83, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n", me,
                      "gn_bind()", reservation_rc(rc));
             if (unbind)
                 dprintfx(0x83, 47, 4,
                          "%1$s: 2512-883 Unbind request failed. The job steps have not been unbound from their "
                          "respective reservations.\n",
                          me);
             else
                 dprintfx(0x83, 47, 3,
                          "%1$s: 2512-882 Bind request failed. The job steps are not bound to reservation %2$s.\n", me,
                          id);
         }});
    // finish does not return, so the copies are released before it, and after the report, whose
    // texts still print id.
    free_strings(record.jobsteplist);
    std::free(id);
    std::free(method_word);
    rescmd::finish(status);
}
