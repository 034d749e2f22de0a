/*
 * Answers a reservation query in three stages: decode the request into members, collect the
 * matching reservations from the index, send them. Logging and selection read the members, because
 * the decoded record has been released by then. Matches are gathered as referenced pointers during
 * the index walk and written after its lock is given up, so a slow receiver does not hold up
 * changes to the index. The count travels in a record of its own ahead of the reservations, which
 * tells the receiver how many to decode.
 */
#include "cm/reservation/QueryReservationsInboundTransaction.h"

#include "cm/model/cmReservation.h"
#include "cm/model/cmShared.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/QueryParms.h"

namespace {

const char kDoCommand[] = "virtual void QueryReservationsInboundTransaction::do_command()";
constexpr uint32_t kReplyRoute = 0x38000000u + 127u;

// The first name of a list, or an empty one.
const char* firstOf(const Vector<string>& v) { return v.size() > 0 ? v[0].c_str() : ""; }

}  // namespace

// The first two kinds return at once, while host, user, group and base-partition flags may be
// combined, so one request can log up to four lines.
void QueryReservationsInboundTransaction::logKind() {
    if (request_type & QueryParms::QUERY_ALL) {
        dprintfx(D_RESERVATION, "RES: QueryReservationsCmd: QUERY_ALL\n");
        return;
    }
    if (request_type & QueryParms::QUERY_RESERVATION_LIST) {
        dprintfx(D_RESERVATION, "RES: QueryReservationsCmd: %d reservations are on the list\n",
                 reservation_ids.size());
        return;
    }
    if (request_type & QueryParms::QUERY_HOST)
        dprintfx(D_RESERVATION, "RES: QueryReservationsCmd: QUERY_HOST: %d hosts are on the list; first one is %s\n",
                 host_list.size(), firstOf(host_list));
    if (request_type & QueryParms::QUERY_USER)
        dprintfx(D_RESERVATION, "RES: QueryReservationsCmd: QUERY_USER: %d users are on the list\n", user_list.size());
    if (request_type & QueryParms::QUERY_GROUP)
        dprintfx(D_RESERVATION, "RES: QueryReservationsCmd: QUERY_GROUP: %d groups are on the list\n",
                 group_list.size());
    if (request_type & QueryParms::QUERY_MH_BASE_PARTITION)
        dprintfx(D_RESERVATION,
                 "RES: QueryReservationsCmd: QUERY_MH_BASE_PARTITION: %d MH BPs are on the list; first one is %s\n",
                 base_partitions.size(), firstOf(base_partitions));
}

// An identifier list or the all flag settles the choice without looking at the other lists; these
// matter when neither flag is set.
bool QueryReservationsInboundTransaction::selected(cmReservation* r) {
    if (request_type & QueryParms::QUERY_RESERVATION_LIST) return reservation_ids.find(r->id) != 0;
    if (request_type & QueryParms::QUERY_ALL) return true;
    return r->selectReservation(user_list, group_list, host_list, base_partitions) != 0;
}

void QueryReservationsInboundTransaction::do_command() {
    dprintfx(D_FULLDEBUG | D_RESERVATION, "RES: Got QueryReservationsCmd\n");
    dprintfx(D_COMMAND, "@@@ QueryReservations\n");

    auto* parms = new QueryParms(0);
    parms->get_ref(kDoCommand);
    const bool decoded = decodeRequest(parms) != 0;
    if (decoded) {
        // The lists must be copied before the release below, which gives up the reference that
        // keeps the record.
        reservation_ids = parms->reservationList;
        host_list = parms->hostList;
        group_list = parms->groupList;
        user_list = parms->userList;
        base_partitions = parms->basePartitionList;
        request_type = parms->queryFlags;
    }
    parms->rel_ref(kDoCommand);

    std::vector<cmReservation*> result;
    if (decoded) {
        logKind();
        cmShared* c = cmShared::thecm;
        gn_lock_read(c->global_reservation_path.lock, kDoCommand, "global_reservation_path.lock");
        SimpleVector<BT_Path::PList> walk(0, 5);
        BTreePath<cmReservation, string>& index = c->global_reservation_path.path;
        for (auto* r = static_cast<cmReservation*>(index.locate_first(walk)); r;
             r = static_cast<cmReservation*>(index.locate_next(walk))) {
            if (selected(r)) {
                // The reference is taken while the index is still locked; without it the
                // reservation could go away between the unlock and its turn to be sent.
                r->get_ref(kDoCommand);
                result.push_back(r);
            } else {
                dprintfx(D_ALWAYS, "RES: QueryReservationsCmd: Reservation %s is not on the specified list.\n",
                         r->id.c_str());
            }
        }
        gn_lock_release(c->global_reservation_path.lock, kDoCommand, "global_reservation_path.lock");
    } else {
        // Nothing of a record that did not decode is taken: no reservation is selected.
        dprintfx(D_ALWAYS, "QueryReservations cannot receive QueryParms from %s; answered with no reservation.\n",
                 machine ? machine->name().c_str() : "an unknown machine");
    }

    stream->encode();
    // With three matches the receiver reads a record holding 3 and then one with three
    // reservations; with none it reads 0 and then an empty record.
    int count = static_cast<int>(result.size());
    if (stream->route(count)) {
        stream->endofrecord(TRUE);
        dprintfx(D_XDR, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", stream->get_fd());
    }
    // Set after the count has gone out, so the count is not written under the reservation route,
    // and cleared again at the end.
    stream->setRouteFlag(kReplyRoute);
    for (cmReservation* r : result) {
        dprintfx(D_RESERVATION, "RES: QueryReservationsCmd: send reservation %s to API.\n", r->id.c_str());
        r->readLock(kDoCommand);
        // A failed send is logged and the loop goes on, since each remaining reservation still has
        // a reference to give back. The status left behind is that of the last one sent.
        status = r->route(*stream);
        if (!status)
            dprintfx(D_ALWAYS, "RES: QueryReservationsCmd: Failed to send reservation %s to API.\n", r->id.c_str());
        // Unlocked before the reference is dropped, as that reference may be the last one and the
        // lock belongs to the reservation.
        r->unLock(kDoCommand);
        r->rel_ref(kDoCommand);
    }
    if (!stream->endofrecord(TRUE))
        dprintfx(D_ALWAYS, "RES: QueryReservationsCmd: Failed to send endofrecord to API.\n");
    stream->setRouteFlag(0);
}
