/*
 * Gives each record its own copy of the user's name, freed with it, and compares names with keys.
 */
#include "cm/UserRec.h"

#include <cstdlib>

#include "util/cstr.h"

UserRec::UserRec(const char* n) : name(strdupx(n)), steps_running(AMOUNT_USED), cur_total_tasks(AMOUNT_USED) {}

UserRec::~UserRec() {
    free(name);
    name = nullptr;
}

int user_name_compare(void* record, void* key) {
    return strcmpx(static_cast<UserRec*>(record)->name, static_cast<const char*>(key));
}
