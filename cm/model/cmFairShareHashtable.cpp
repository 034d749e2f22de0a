#include "cm/model/cmFairShareHashtable.h"

#include "cm/model/cmFairShareData.h"
#include "log/dprintf.h"

int cmFairShareHashtable::get_used_shares(const string& key, int& mh_used) {
    // The lock lines and the ageing of the record to the present are filled by the fair-share
    // work; this reads the shares the record holds.
    lock.p();
    int used = 0;
    mh_used = 0;
    if (cmFairShareData* d = dynamic_cast<cmFairShareData*>(do_find(key))) {
        used = d->used_shares;
        mh_used = d->used_mh_shares;
    }
    lock.v();
    return used;
}

void cmFairShareHashtable::update_ALL(const char* label) {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: %s: Update all records in %s\n", label ? label : "(null)", name.c_str());
    // Each record brought up to now under the table's lock. Filled by the fair-share work.
}
