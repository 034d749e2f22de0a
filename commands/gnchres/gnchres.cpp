// gnchres: changes one reservation, named by -R, through the library's gn_change_reservation.
// The options become a change list in the order given; the central manager decides whether each
// change is allowed.

#include "api/ApiError.h"
#include "api/ChangeReservation.h"
#include "commands/common/ReservationCommand.h"
#include "commands/gnchres/ChangeOptions.h"
#include "job/Reservation.h"
#include "log/GnError.h"
#include "log/dprintf.h"

int main(int argc, char** argv) {
    rescmd::start(argc, argv, "gnchres", gnchres::usage, gnchres::help, false);
    const char* me = rescmd::name();

    gnchres::Options o;
    gnchres::readOptions(argc, argv, o);
    // Each branch here relies on usage ending the command, which it does for any status but 2. The
    // ID is tested first, so a call with neither ID nor changes prints the message and ends with
    // 1, while an ID without changes prints just the usage and ends with 0.
    if (!o.id_given) {
        dprintfx(0x83, 43, 24, "%1$s: 2512-869 2512-869 Reservation ID is required.\n", me);
        gnchres::usage(1);
    }
    if (o.changes.size() == 0) gnchres::usage(0);
    if (o.occurrence && (o.expiration || o.binding || o.user || o.group)) {
        dprintfx(0x83, 43, 23, "%1$s: 2512-868 Incompatible options specified.\n", me);
        gnchres::usage(1);
    }

    GnError* error = nullptr;
    // The call takes the address of a char pointer, so the ID is copied into a local string that
    // outlives the call.
    string id_text(o.id.c_str());
    char* id = const_cast<char*>(id_text.c_str());
    const int result = gn_change_reservation(410, &error, &id, o.changes.terminated());
    // Status 2 makes usage return, so a result of -18 still goes through report and finish, which
    // settle the exit status.
    if (result == -18) gnchres::usage(2);
    const int status = rescmd::report(
        result, &error, o.quiet,
        {"gn_change_reservation()", "gnqres",
         [&] {
             // With -f, the error object is handed to gn_error even on success, ahead of the
             // success message.
             if (o.method == 4) gn_error(&error, 1);
             dprintfx(0x83, 50, 16, "%1$s: The request to change reservation %2$s has been sent to Gantrel.\n", me,
                      o.id.c_str());
         },
         [&](int rc) {
             dprintfx(0x83, 43, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n", me,
                      "gn_change_reservation()", reservation_rc(rc));
         }});
    rescmd::finish(status);
}
