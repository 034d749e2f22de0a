/*
 * Turns the caller's bind record into a GnBindParms, sends it, and hands back the answer of the
 * call.
 */
#include "api/ReservationBind.h"

#include "api/ApiCodes.h"
#include "api/ApiError.h"
#include "api/ApiRequest.h"
#include "api/GnPreempt.h"
#include "api/ProcId.h"
#include "job/ReservationParms.h"

int gn_bind(int version, GnError** holder, GN_BIND_PARM* record) {
    if (!record) return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "No bind request record was given");
    auto* p = new GnBindParms(0);
    // This reference is held across the call and given back once rc has the answer.
    p->get_ref(__PRETTY_FUNCTION__);
    for (char** w = record->jobsteplist; w && *w; ++w) {
        const string id = fullProcId(*w);
        (namesAStep(id.c_str()) ? p->step_list : p->job_list).insert(id);
    }
    // A null ID leaves reservation_id as the constructor set it.
    if (record->ID) p->reservation_id = record->ID;
    p->unbind = record->unbind;
    p->binding_method = record->binding_method;
    const int rc = gn_request_call(version, holder, GN_CM, nullptr, 126, *p);
    p->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}
