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
    Reservation() = default;

    string id;
    int32_t recurring = 0;  // non-zero for a recurring reservation
    Reservation* first_occurrence = nullptr;
};

#endif
