#ifndef GANTREL_TESTS_MAKERESERVATION_H
#define GANTREL_TESTS_MAKERESERVATION_H

// Make requests (123) to a real Gantr_negotiator, sent as the job-queue daemon of a host sends
// them: the record a daemon relays (its host and reservation number, the user as owner) over
// TCP with this process's MUNGE credential (the test runs as root, a daemon identity), from a
// chosen local address. The answer is the one integer the central manager writes.
//
//   GnMakeReservationParms* p = newMakeRequest(host, 1, "ann", "grp", now + 3600, 600);
//   p->number_of_nodes = 2;                 // by count (method 4) unless changed
//   int rc = 0;
//   ASSERT_TRUE(sendMakeRequest(cm, *p, rc, nullptr, &error));
//   p->rel_ref(nullptr);

#include <cstdint>
#include <string>
#include <vector>

#include "job/ReservationParms.h"
#include "stream/GnStream.h"
#include "support/NegotiatorChild.h"

// A request by count (one machine) for the window [start, start + duration), made by `owner`
// of `group` through the job-queue daemon of `schedd_host`, which is also its submit host.
// The caller holds the one reference and gives it back.
inline GnMakeReservationParms* newMakeRequest(const std::string& schedd_host, int number, const std::string& owner,
                                              const std::string& group, int start, int duration) {
    auto* p = new GnMakeReservationParms;
    p->get_ref(nullptr);
    p->start_time = start;
    p->duration = duration;
    p->data_type = 4;
    p->number_of_nodes = 1;
    p->mode = 0;
    p->group = group.c_str();
    p->owner = owner.c_str();
    p->schedd_host = schedd_host.c_str();
    p->submit_host = schedd_host.c_str();
    p->reservation_number = number;
    return p;
}

// The reservation id the central manager forms for the request.
inline std::string reservationIdOf(const GnMakeReservationParms& p) {
    return std::string(p.schedd_host.c_str()) + "." + std::to_string(p.reservation_number) + ".r";
}

// Sends the request over TCP (bound to `from` when given) and reads the answer into `answer`.
// False (with the reason) when it could not be sent or no answer came.
inline bool sendMakeRequest(NegotiatorChild& cm, GnMakeReservationParms& p, int& answer, const char* from = nullptr,
                            std::string* error = nullptr) {
    std::vector<uint32_t> reply;
    const bool sent = cm.request(
        NegotiatorChild::STREAM, 123, [&](GnStream& s) { return p.route(s) != 0; }, &reply, from, error);
    if (!sent) return false;
    if (reply.empty()) {
        if (error) *error = "the answer holds no integer";
        return false;
    }
    answer = static_cast<int32_t>(reply[0]);
    return true;
}

#endif
