#include "peers/schedd/SendAllReservationsInboundTransaction.h"

#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "stream/GnStream.h"
#include "trans/TransSettings.h"

namespace {
// The last version whose daemons answer SendAllReservations with an integer and send their
// reservations themselves, and the first that sends them at all.
constexpr int kLastIntegerAnswer = 132;
constexpr int kFirstSelfSync = 90;
}  // namespace

bool SendAllReservationsInboundTransaction::answer() {
    if (TransSettings::current().protocol_version <= kLastIntegerAnswer) return answerInteger(1);
    Schedd* daemon = Schedd::theSchedd;
    if (!daemon || !daemon->sendReservations(*stream)) return false;
    // The order's own record was read to its end: the central manager's answer is the next.
    stream->decode();
    int count = 0;
    if (!stream->skiprecord() || !daemon->takeReservations(*stream, "SendAllReservations", count)) return false;
    dprintfx(D_ALWAYS, "SendAllReservations: %d reservations from the central manager are kept.\n", count);
    return true;
}

void SendAllReservationsInboundTransaction::taken() {
    const int version = TransSettings::current().protocol_version;
    if (version >= kFirstSelfSync && version <= kLastIntegerAnswer && Schedd::theSchedd)
        Schedd::theSchedd->sendReservationSync();
}
