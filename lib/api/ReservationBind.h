#ifndef GANTREL_API_RESERVATIONBIND_H
#define GANTREL_API_RESERVATIONBIND_H

// The bind request of the C interface, which gnbind calls: gn_bind(410, &error, &record) sends
// one bind request (126, a GnBindParms) to this cluster's central manager. The job-step words
// are split as the preempt request splits them: a word whose last two parts are numbers names
// a step, any other a job (all its steps). The result is the central manager's answer (0 when
// the request was taken, before any step is bound; else its negative code of
// job/Reservation.h) or the frame's GnApiCode of api/ApiRequest.h; the holder receives the
// messages as there.

class GnError;

struct GN_BIND_PARM {
    char** jobsteplist;  // "[host.]jobid[.stepid]", NULL-terminated
    char* ID;            // the reservation "[host.]rid[.r[.oid]]" of a bind; null for an unbind
    int unbind;          // 0 bind, 1 unbind
    int binding_method;  // 4 firm, 8 soft, 0 the reservation's
};

int gn_bind(int version, GnError** holder, GN_BIND_PARM* record);

#endif
