/*
 * Numbers a reservation request on disk, passes it to the central manager and holds the command's
 * connection until an answer or a time limit. The inbound transaction decodes the record,
 * overwrites the fields the daemon vouches for, takes a number from ReservationNumbers and queues
 * an outbound transaction that carries the same record. The two sides share a reference-counted
 * record and an Outcome: the outbound side fills it once through tell, and the inbound side sleeps
 * on its condition variable. Either side may finish first, so neither owns the Outcome alone.
 */
#include "peers/schedd/MakeReservationRelay.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "api/MakeReservation.h"
#include "job/ReservationParms.h"
#include "log/dprintf.h"
#include "peers/schedd/Schedd.h"
#include "peers/schedd/SpoolFile.h"
#include "stream/GnStream.h"
#include "trans/Machine.h"
#include "trans/PeerIdentity.h"

namespace {
// The method of a request by job step (the library sends -f as one too).
constexpr int kByJobStep = 9;
}  // namespace

ReservationNumbers::ReservationNumbers(const string& dir) : path_(std::string(dir.c_str()) + "/reservation_number") {}

// The lock is held through the file write, so two requests cannot get the same number. With "41"
// in the file, the first call sets last_ to 41, writes "42" and returns 42; later calls do not
// read the file again. A missing file counts as 0, so the first number is 1.
int ReservationNumbers::next(string& why) {
    std::lock_guard<std::mutex> g(lock_);
    if (last_ < 0) {
        std::ifstream in(path_);
        long n = 0;
        if (in && !(in >> n)) {
            // last_ stays -1 here, so the next call reads the file again.
            why = string("the spool file ") + path_.c_str() + " does not hold a number";
            return 0;
        }
        last_ = n > 0 && n < 0x7fffffff ? static_cast<int>(n) : 0;
    }
    // Tested before the addition below, because last_ + 1 would overflow an int at this value.
    if (last_ == 0x7fffffff) {
        why = "every reservation number has been given";
        return 0;
    }
    const std::string text = std::to_string(last_ + 1) + "\n";
    // last_ moves on only after this write succeeds; after a failure the next call tries the same
    // number again.
    if (!replaceSpoolFile(path_, text.data(), text.size())) {
        why = string("the spool file ") + path_.c_str() + " cannot be written: " + std::strerror(errno);
        return 0;
    }
    return ++last_;
}

void MakeReservationRequestInboundTransaction::do_command() {
    Schedd* daemon = Schedd::theSchedd;
    const string user = stream->userName();
    const char* from = machine ? machine->name().c_str() : "?";
    auto* record = new GnMakeReservationParms;
    record->get_ref(__PRETTY_FUNCTION__);
    Element* e = record;
    stream->decode();
    const bool read = Element::route_decode(*stream, e) && e == record;
    if (!read) {
        // Decoding works through the pointer e and may leave another object in it; that one is
        // freed here, while record is released by its own reference below.
        if (e && e != record) e->deallocate();
        dprintfx(D_ALWAYS, "MakeReservation from %s (%s) cannot be read; refused.\n", from, user.c_str());
        record->rel_ref(__PRETTY_FUNCTION__);
        status = writeMakeReservationReply(*stream, -18, nullptr, string());
        return;
    }
    // Stays -5 when there is no daemon object or the wait runs out; a request that cannot be
    // numbered gets -18.
    int code = -5;
    string id;
    if (daemon) {
        // What the central manager trusts from this daemon alone comes from the connection.
        record->owner = user;
        record->is_administrator = stream->isGantrelAdministrator() ? 1 : 0;
        const bool local = context == &daemon->unixListenInfo();
        record->submit_host = local || !machine ? daemon->machineName() : machine->name();
        record->schedd_host = daemon->machineName();
        if (record->group.empty()) {
            string group;
            if (PeerIdentity::groupName(user, group)) record->group = group;
        }
        string why = "the daemon has not started";
        ReservationNumbers* numbers = daemon->reservationNumbers();
        record->reservation_number = numbers ? numbers->next(why) : 0;
        if (record->reservation_number == 0) {
            dprintfx(D_ALWAYS, "MakeReservation from %s (%s) cannot be numbered: %s.\n", from, user.c_str(),
                     why.c_str());
            code = -18;
        } else {
            // For host nodea and number 42 this gives "nodea.42.r". It is sent back only with code
            // 0.
            id = record->schedd_host + "." + string(record->reservation_number) + ".r";
            auto outcome = std::make_shared<MakeReservationRelayOutboundTransaction::Outcome>();
            dprintfx(D_ALWAYS, "MakeReservation %s from %s (%s) is relayed to the central manager.\n", id.c_str(),
                     from, user.c_str());
            // A request by a step of a job the central manager has not taken yet waits for it.
            daemon->relayAfterIntake(record->data_type == kByJobStep ? record->job_step : string(),
                                     new MakeReservationRelayOutboundTransaction(record, outcome));
            std::unique_lock<std::mutex> g(outcome->lock);
            // The predicate is tested before sleeping, so an answer that came before the lock was
            // taken is not missed. After a time-out the relay may still be queued; its shared
            // pointer keeps the Outcome valid for a late tell.
            if (outcome->ended.wait_for(g, std::chrono::seconds(kWaitSeconds), [&] { return outcome->done; }))
                code = outcome->code;
            dprintfx(D_ALWAYS, "MakeReservation %s: the central manager's answer is %d.\n", id.c_str(), code);
        }
    }
    record->rel_ref(__PRETTY_FUNCTION__);
    status = writeMakeReservationReply(*stream, code, nullptr, code == 0 ? id : string());
}

MakeReservationRelayOutboundTransaction::MakeReservationRelayOutboundTransaction(GnMakeReservationParms* record,
                                                                                 std::shared_ptr<Outcome> outcome)
    : OutboundTransAction(123, GN_STREAM_SOCKET), record_(record), outcome_(std::move(outcome)) {
    // This reference is the relay's own, since the waiting request drops its reference as soon as
    // it stops waiting.
    record_->get_ref(__PRETTY_FUNCTION__);
}

MakeReservationRelayOutboundTransaction::~MakeReservationRelayOutboundTransaction() {
    // A transaction given up or purged still tells the waiting request.
    tell(-5);
    record_->rel_ref(__PRETTY_FUNCTION__);
}

// The first call wins. Once a real code is stored, the destructor's -5 changes nothing.
void MakeReservationRelayOutboundTransaction::tell(int code) {
    std::lock_guard<std::mutex> g(outcome_->lock);
    if (outcome_->done) return;
    outcome_->done = true;
    outcome_->code = code;
    outcome_->ended.notify_all();
}

// A failed send or an unreadable reply leaves the Outcome untouched, so the waiting request hears
// -5 when this object is destroyed.
void MakeReservationRelayOutboundTransaction::do_command() {
    stream->encode();
    status = record_->route(*stream) && stream->endofrecord(TRUE);
    if (!status) return;
    int code = 0;
    stream->decode();
    status = stream->skiprecord() && stream->route(code);
    if (status) tell(code);
}

// A request that may have reached the central manager is not sent twice: the -5 of the
// destructor tells the command to look.
int MakeReservationRelayOutboundTransaction::reInit(int) { return 0; }
