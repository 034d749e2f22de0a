/*
 * Compares a reservation's id with a key string, yielding -1, 0 or 1.
 */
#include "cm/cmReservation.h"

#include "util/cstr.h"

int reservation_id_compare(void* stored, void* key) {
    int r = strcmpx(static_cast<cmReservation*>(stored)->id.c_str(), static_cast<string*>(key)->c_str());
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
