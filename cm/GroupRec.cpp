/*
 * Keeps a private copy of the group's name for the record's lifetime and compares records with a
 * key by that name.
 */
#include "cm/GroupRec.h"

#include <cstdlib>

#include "util/cstr.h"

GroupRec::GroupRec(const char* n) : name(strdupx(n)), steps_running(AMOUNT_USED), cur_total_tasks(AMOUNT_USED) {}

GroupRec::~GroupRec() {
    free(name);
    name = nullptr;
}

int group_name_compare(void* record, void* key) {
    return strcmpx(static_cast<GroupRec*>(record)->name, static_cast<const char*>(key));
}
