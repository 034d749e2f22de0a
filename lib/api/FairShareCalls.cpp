/*
 * Carries the fair-share order to the central manager and turns the answer to the fair-share query
 * into an object. The order goes out as a reference-counted parameter object. The query's reply is
 * read field by field, checked for agreement, and only then kept as the query's result, whose
 * values callers fetch by specification number.
 */
#include "api/FairShareCalls.h"

#include <ctime>

#include "api/ApiCodes.h"
#include "api/ApiConnection.h"
#include "api/ApiError.h"
#include "api/ApiRequest.h"
#include "model/Element.h"
#include "stream/GnStream.h"
#include "trans/GnFairShareParms.h"
#include "trans/QueryParms.h"

namespace {
constexpr int kCentralManager = 2;
}  // namespace

int gn_fair_share(int version, GnError** holder, GnFairShareRequest* request) {
    if (!request) return ApiError::fail(holder, GN_API_BAD_ARGUMENT, "no fair-share request was given");
    auto* parms = new GnFairShareParms(0);
    // Held until the end of the function, because savefile is still read for the message after the
    // call returns.
    parms->get_ref(__PRETTY_FUNCTION__);
    parms->operation = request->operation;
    if (request->savedir) parms->savedir = request->savedir;
    // A save with a directory replaces this name below: "/fs" at second 1700000000 gives
    // "/fs/fair_share_data.1700000000".
    if (request->savefile) parms->savefile = request->savefile;
    // A new snapshot is named in its directory by the time of the request.
    if (parms->operation == GnFairShareParms::SAVE && !parms->savedir.empty())
        parms->savefile = parms->savedir + "/fair_share_data." + string(static_cast<long long>(::time(nullptr)));
    const int rc = gn_request_call(version, holder, kCentralManager, nullptr, 155, *parms);
    // Code 0 makes this a notice and not an error: the holder receives the text, and the call
    // still returns rc, which is 0.
    if (rc == 0 && parms->operation == GnFairShareParms::SAVE)
        ApiError::fail(holder, 0, "the fair share data has been saved in " + parms->savefile);
    parms->rel_ref(__PRETTY_FUNCTION__);
    return rc;
}

Element* GnFairShareInfo::fetch(GN_Specification id) {
    switch (id) {
    case SPEC_TIME: return Element::allocate_int(time);
    case SPEC_TOTAL_SHARES: return Element::allocate_int(total_shares);
    case SPEC_INTERVAL: return Element::allocate_int(interval);
    case SPEC_ENTRIES: return Element::allocate_int(entries);
    // The lists go out as new copies, so a change to the fetched element leaves this object as it
    // was.
    case SPEC_NAMES: return Element::allocate_array(GN_STRING, new Vector<string>(names), 1);
    case SPEC_TYPES: return Element::allocate_array(GN_INTEGER, new Vector<int>(types), 1);
    case SPEC_ALLOCATED: return Element::allocate_array(GN_INTEGER, new Vector<int>(allocated), 1);
    case SPEC_USED: return Element::allocate_array(GN_INTEGER, new Vector<int>(used), 1);
    case SPEC_USED_TORUS: return Element::allocate_array(GN_INTEGER, new Vector<int>(used_torus), 1);
    default: return Context::fetch(id);
    }
}

int GnQueryFairShare::readAnswer(ApiConnection& conn) {
    GnStream& s = *conn.stream();
    int entries = 0;
    if (!s.route(entries)) return conn.badAnswer(nullptr, "it holds no number of entries");
    // A negative number in the place of the count is the refusal itself: -41 is returned as the
    // query's error, and nothing more is read.
    if (entries < 0)
        return ApiError::fail(nullptr, entries,
                              conn.daemonName() + " on " + conn.where() + " refused the query (code " + string(entries) +
                                  ")");
    auto* info = new GnFairShareInfo;
    info->get_ref(__PRETTY_FUNCTION__);
    info->entries = entries;
    // The fields are read in the order they are sent, and && stops at the first that fails;
    // reordering them would misread the stream.
    const bool ok = s.route(info->time) && s.route(info->total_shares) && s.route(info->interval) &&
                    s.route(info->names) && s.route(info->types) && s.route(info->allocated) && s.route(info->used) &&
                    s.route(info->used_torus);
    const int n = entries;
    // Entry i is spread over the five lists, so each must have exactly n items. A count of 3 with
    // only 2 names is rejected as a bad answer.
    if (!ok || info->names.size() != n || info->types.size() != n || info->allocated.size() != n ||
        info->used.size() != n || info->used_torus.size() != n) {
        info->rel_ref(__PRETTY_FUNCTION__);
        return conn.badAnswer(nullptr, "its fair-share entries are truncated or do not agree in number");
    }
    keep(info);
    // This function's own reference is dropped only after keep() has been given the object.
    info->rel_ref(__PRETTY_FUNCTION__);
    return GN_API_OK;
}
