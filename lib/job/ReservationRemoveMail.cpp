/*
 * Mails a reservation's owner that it was removed, with the text composed apart from the sending.
 */
#include "job/Reservation.h"
#include "log/LocalMailer.h"
#include "log/dprintf.h"

void Reservation::composeRemoveMail(LocalMailer& mail) const {
    string subject("Reservation ");
    subject += id;
    subject += " Removed";
    mail.initialize(owner, string(), subject);
    mail.append_line("Reservation \"%s\" (owner=%s) has been removed.\n", id.c_str(), owner.c_str());
}

void Reservation::reservationRemoveMail() {
    LocalMailer mail;
    composeRemoveMail(mail);
    // A failed send is only logged, so the caller sees no error.
    if (mail.send() != 0)
        dprintfx(D_ALWAYS, "RES: The removal mail of reservation %s could not be sent.\n", id.c_str());
}
