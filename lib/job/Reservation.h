#ifndef GANTREL_JOB_RESERVATION_H
#define GANTREL_JOB_RESERVATION_H

// Reservation: an advance reservation of machines for a time span. A recurring reservation
// stands for a series of occurrences; its first occurrence is the one that stands for it now.
// The rest of the reservation model is filled by the reservation work.

#include <cstdint>

#include "model/Context.h"
#include "util/string.h"

class Reservation : public Context {
public:
    // States of an occurrence.
    enum : int32_t { WAITING = 0, SETUP = 1, ACTIVE = 2, ACTIVE_SHARED = 3, CANCEL = 4, COMPLETE = 5 };

    Reservation() = default;

    string id;
    int32_t recurring = 0;  // non-zero for a recurring reservation
    Reservation* first_occurrence = nullptr;
    int32_t occurrence_id = 0;  // the number of the occurrence in its series
    int32_t state = WAITING;
};

#endif
