/*
 * Answers an administrator's query of fair-share records over the stream that brought it. The
 * constructor samples the time and the share settings, do_command decodes the request and settles
 * on one number, and sendFields sends the rest. That number, held in entries, steers the reply: a
 * negative value is a refusal code and goes out without fields, while zero or more is a count
 * followed by them. The table lookup fills the five member vectors that sendFields later sends, so
 * it has to run first.
 */
#include "cm/service/QueryFairShareCmd.h"

#include "cm/model/cmFairShareHashtable.h"
#include "cm/model/cmShared.h"
#include "config/GnCluster.h"
#include "config/GnConfig.h"
#include "job/FairShare.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "thread/Clock.h"
#include "trans/Machine.h"
#include "trans/QueryParms.h"
#include "util/cstr.h"

namespace {
constexpr uint32_t kReplyRoute = 0x3800009a;
}  // namespace

// The time, total shares and interval are taken once here, so the reply reports them as they stood
// when the transaction was built, not when it is sent.
QueryFairShareInboundTransaction::QueryFairShareInboundTransaction(GnStream& s, Machine* m)
    : UserCommand(s, m),
      current_time(static_cast<int>(Clock::time())),
      total_shares(FairShare::fair_share_total_shares()),
      interval(FairShare::fair_share_interval()) {}

void QueryFairShareInboundTransaction::do_command() {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: Got QueryFairShareCmd from %s\n", machine ? machine->name().c_str() : "?");
    dprintfx(D_COMMAND, "@@@ QueryFairShare\n");
    auto* parms = new QueryParms(0);
    parms->get_ref(__PRETTY_FUNCTION__);
    // The outcome is only remembered here, because the permission and configuration tests come
    // first: an undecodable request from someone who is not an administrator is answered -41, not
    // -6.
    const bool decoded = decodeRequest(parms) != 0;
    // The requester is the stream's authenticated user, whatever the record says.
    replaceRequesterName(parms->user_name);
    user_name = parms->user_name;
    query_flags = parms->queryFlags;
    user_list = parms->userList;
    group_list = parms->groupList;
    // What the reply needs has been copied into members by now; parms is not touched after this
    // release.
    parms->rel_ref(__PRETTY_FUNCTION__);

    // The request must be read before this switch, since the route calls that follow send the
    // reply.
    stream->encode();
    stream->setRouteFlag(kReplyRoute);
    const bool admin = stream->isGantrelAdministrator();
    dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: requestor=%s, isGNadmin=%s, securityId=%s\n",
             stream->userName().c_str(), admin ? "true" : "false", stream->getIdentity().c_str());
    const GnCluster* cluster = GnConfig::this_cluster;
    const int type = cluster ? cluster->scheduler_type : GANTREL_DEFAULT;
    if (!admin) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: API_NO_PERMISSION: %s is not a Gantrel administrator.\n",
                 stream->userName().c_str());
        entries = -41;
    } else if (stricmp(enum_to_string(static_cast<Sched_Type>(type)), "BACKFILL") != 0) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: API_NOT_SUPPORTED\n");
        entries = -39;
    } else if (!FairShare::isOn) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: API_NOT_ENABLED\n");
        entries = -40;
    } else if (!decoded) {
        // A request that did not decode is not answered as if it asked for something.
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: API_CANT_TRANSMIT: Cannot receive the query.\n");
        entries = -6;
    } else {
        cmFairShareHashtable* table = cmShared::thecm ? cmShared::thecm->fair_share_table : nullptr;
        // QUERY_ALL wins over the other flags: when it is set, the user and group lists are
        // ignored.
        if (query_flags & QueryParms::QUERY_ALL) {
            dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: QUERY_ALL\n");
            entries = table ? table->getQueryData(names, types, allocated, used, used_torus) : 0;
        } else {
            entries = user_list.size() + group_list.size();
            // The USER and GROUP flags choose only the log lines. Both lists go to the lookup
            // whichever of the two is set.
            if (query_flags & QueryParms::QUERY_USER)
                dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: QUERY_USER: %d users are on the list\n",
                         user_list.size());
            if (query_flags & QueryParms::QUERY_GROUP)
                dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: QUERY_GROUP: %d groups are on the list\n",
                         group_list.size());
            if (table) entries = table->getQueryData(user_list, group_list, names, types, allocated, used, used_torus);
        }
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: QUERY_USER: Send number_of_entries=%d\n", entries);
    status = stream->route(entries);
    if (!status) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send number_of_entries\n");
        return;
    }
    // Zero entries still sends every field, with nothing in the vectors; only a negative code
    // skips them.
    if (entries >= 0) {
        dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: number_of_entries = %d\n", entries);
        if (!sendFields()) {
            // status still holds the success of sending the count, so the failure has to be
            // recorded here. The ending integer is then not sent.
            status = 0;
            return;
        }
    }
    send_ending_integer();
    stream->setRouteFlag(0);
}

bool QueryFairShareInboundTransaction::sendFields() {
    char date[64];
    // The text form of the time serves the log line only; the integer is what travels.
    NLS_Time_r(date, current_time);
    if (!stream->route(current_time)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send current_time\n");
        return false;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: current_time = %d(%s)\n", current_time, date);
    if (!stream->route(total_shares)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send fair_share_total_shares\n");
        return false;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: fair_share_total_shares = %d\n", total_shares);
    if (!stream->route(interval)) {
        dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send fair_share_interval\n");
        return false;
    }
    dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: fair_share_interval = %d\n", interval);
    // The order of the rows is the order on the wire, so moving one changes the reply's format.
    // The names appear only in log lines.
    struct {
        GenericVector* v;
        const char* name;
    } const vectors[] = {{&names, "entry_names"},    {&types, "entry_types"}, {&allocated, "allocated_shares"},
                         {&used, "used_shares"},     {&used_torus, "used_mh_shares"}};
    for (const auto& f : vectors) {
        if (!stream->route(*f.v)) {
            dprintfx(D_ALWAYS, "FAIRSHARE_WARNING: QueryFairShareCmd: failed to send %s\n", f.name);
            return false;
        }
        dprintfx(D_FAIRSHARE, "FAIRSHARE: QueryFairShareCmd: %s has been sent\n", f.name);
    }
    return true;
}
