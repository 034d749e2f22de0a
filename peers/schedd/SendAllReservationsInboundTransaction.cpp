#include "peers/schedd/SendAllReservationsInboundTransaction.h"

#include "log/dprintf.h"
#include "model/Element.h"
#include "model/ListStream.h"
#include "stream/GnStream.h"
#include "trans/TransSettings.h"

namespace {
// The last version whose daemons answer SendAllReservations with an integer.
constexpr int kLastIntegerAnswer = 132;
}  // namespace

bool SendAllReservationsInboundTransaction::answer() {
    if (TransSettings::current().protocol_version <= kLastIntegerAnswer) return answerInteger(1);

    ElementInt end(-1);
    stream->encode();
    if (!end.route(*stream) || !stream->endofrecord(TRUE)) return false;

    // The central manager's reservations: this daemon keeps none, so each is logged and let go.
    stream->decode();
    if (!stream->skiprecord()) {
        dprintfx(D_ALWAYS, "SendAllReservations: no reservations came back from the central manager.\n");
        return false;
    }
    int count = 0;
    for (;;) {
        Element* e = nullptr;
        if (!Element::route_decode(*stream, e)) {
            dprintfx(D_ALWAYS,
                     "SendAllReservations: the central manager's reservations cannot be read after %d elements.\n",
                     count);
            return false;
        }
        int value = 0;
        bool last = e->type() == GN_INTEGER && e->to_int(value) && value == -1;
        if (!last) {
            ++count;
            dprintfx(D_ALWAYS, "SendAllReservations: element %s from the central manager is not kept.\n",
                     e->type_name());
        }
        disposeUnlinked(e);
        if (last) break;
    }
    dprintfx(D_ALWAYS, "SendAllReservations: %d reservations from the central manager; none are kept.\n", count);
    return stream->skiprecord() != 0;
}
