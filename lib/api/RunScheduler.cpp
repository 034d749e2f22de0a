/*
 * Sends a bare CmdParms to the central manager, the request number alone telling what is wanted.
 */
#include "api/RunScheduler.h"

#include "api/ApiCodes.h"
#include "api/ApiRequest.h"
#include "trans/CmdParms.h"

namespace {
constexpr int kRunScheduler = 134;
}  // namespace

int gn_run_scheduler(int version, GnError** holder) {
    CmdParms record(0);
    // The record is a local; this function does not give the reference back.
    record.get_ref(nullptr);
    return gn_request_call(version, holder, GN_CM, nullptr, kRunScheduler, record);
}
