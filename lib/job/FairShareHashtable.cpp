#include "job/FairShareHashtable.h"

#include "job/FairShareData.h"
#include "log/dprintf.h"
#include "util/SimpleVector.h"

FairShareHashtable::FairShareHashtable(const char* n) : name(n ? n : "NewTable"), records(19), lock(1, 0) {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: FairShareHashtable %s has been created.\n", name.c_str());
}

FairShareHashtable::~FairShareHashtable() {
    string label = name + " Destructor";
    lockedClear(label.c_str(), label.c_str());
}

void FairShareHashtable::lockedClear(const char* printed, const char* label) {
    dprintfx(D_LOCK, "FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for write, value = %d\n", printed,
             name.c_str(), lock.value());
    lock.p();
    dprintfx(D_LOCK, "FAIRSHARE: %s: Got FairShareHashtable write lock, value = %d\n", printed, lock.value());
    do_clear(label);
    dprintfx(D_LOCK, "FAIRSHARE: %s: Releasing lock on FairShareHashtable %s , value = %d\n", printed,
             name.c_str(), lock.value());
    lock.v();
}

void FairShareHashtable::clear(const char* label) {
    lockedClear(label ? label : "void FairShareHashtable::clear(const char*)", label);
}

void FairShareHashtable::insert(const string& key, FairShareData* record, const char* label) {
    const char* printed = label ? label : "void FairShareHashtable::insert(const String&, FairShareData*, const char*)";
    dprintfx(D_LOCK, "FAIRSHARE: %s: Attempting to lock FairShareHashtable %s for write, value = %d\n", printed,
             name.c_str(), lock.value());
    lock.p();
    dprintfx(D_LOCK, "FAIRSHARE: %s: Got FairShareHashtable write lock, value = %d\n", printed, lock.value());
    do_insert(key, record, label);
    dprintfx(D_LOCK, "FAIRSHARE: %s: Releasing lock on FairShareHashtable %s , value = %d\n", printed,
             name.c_str(), lock.value());
    lock.v();
}

FairShareData* FairShareHashtable::do_find(const string& key) {
    FairShareData** slot = records.find(key);
    return slot ? *slot : nullptr;
}

void FairShareHashtable::do_insert(const string& key, FairShareData* record, const char* label) {
    if (!record) return;
    record->get_ref(label);
    FairShareData** slot = records.find(key);
    if (slot) {
        FairShareData* old = *slot;
        *slot = record;
        old->rel_ref(label);
        return;
    }
    records.insert(key, record);
}

void FairShareHashtable::do_clear(const char* label) {
    // Detach first, then release: a record deleted by its release is no longer reachable.
    SimpleVector<FairShareData*> held(0, 5);
    for (records_t::iterator it = records.begin(); it != records.end(); ++it) held.insert(*it);
    records.clear();
    cursor = records_t::iterator();
    for (int i = 0; i < held.size(); i++) held[i]->rel_ref(label);
}

// The table's fast-path stream form (filled by the fair-share exchange work).
int FairShareHashtable::routeFastPath(GnStream&, const char*) { return 0; }
