/*
 * Maps table keys to counted usage records and carries the whole table over a stream. clear,
 * insert and the destructor wrap the do_ methods in the write lock, whereas routeFastPath takes no
 * lock, so its caller must hold it. Decoding stores through do_insert, so it adds to the table or
 * replaces entries instead of starting from an empty one.
 */
#include "job/FairShareHashtable.h"

#include "job/FairShareData.h"
#include "log/dprintf.h"
#include "stream/GnStream.h"
#include "util/SimpleVector.h"

FairShareHashtable::FairShareHashtable(const char* n) : name(n ? n : "NewTable"), records(19), lock(1, 0) {
    dprintfx(D_FAIRSHARE, "FAIRSHARE: FairShareHashtable %s has been created.\n", name.c_str());
}

FairShareHashtable::~FairShareHashtable() {
    string label = name + " Destructor";
    lockedClear(label.c_str(), label.c_str());
}

// printed names the caller in the lock lines and must not be null; label goes unchanged to rel_ref
// and may be null.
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
    // Taken before the old entry is released: storing a record again under its own key moves its
    // count from 1 to 2 and back to 1, where the other order would delete it at 0.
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
    // Drops a walking position that would otherwise still refer to the emptied table.
    cursor = records_t::iterator();
    for (int i = 0; i < held.size(); i++) held[i]->rel_ref(label);
}

namespace {
// The least bytes one record takes on the wire: an empty name (its length word), the type, two
// doubles and the stamp.
constexpr int64_t kRecordWireBytes = 4 + 4 + 8 + 8 + 4;
}  // namespace

int FairShareHashtable::routeFastPath(GnStream& s, const char*) {
    if (s.encoding()) {
        int count = size();
        if (!s.route(count)) return 0;
        for (records_t::iterator it = records.begin(); it != records.end(); ++it) {
            FairShareData* d = *it;
            // Only these five fields travel, in the order the decoder reads them; there spare
            // becomes 0, and key and label are rebuilt from name and type.
            if (!s.route(d->name) || !s.route(d->type) || !s.route(d->Cpu) || !s.route(d->Mhu) ||
                !s.route(d->time_stamp))
                return 0;
        }
        return 1;
    }
    if (!s.decoding()) return 1;
    int count = 0;
    if (!s.route(count) || count < 0) return 0;
    // A count the record cannot hold is refused before anything is made.
    if (static_cast<int64_t>(count) * kRecordWireBytes > s.remaining()) {
        // At 28 bytes or more per record, a count of 10 is refused when 279 bytes remain. The
        // product is taken in 64 bits, so a large count cannot wrap and pass.
        s.refuseDecode("a fair-share table of " + string(count) + " records is more than the record holds");
        return 0;
    }
    for (int i = 0; i < count; i++) {
        string n;
        int type = 0;
        double cpu = 0.0, mhu = 0.0;
        int stamp = 0;
        if (!s.route(n) || !s.route(type) || !s.route(cpu) || !s.route(mhu) || !s.route(stamp)) return 0;
        // Written as !(x >= 0.0) so that a NaN, for which >= is false, is refused along with
        // negative usages.
        if ((type != FairShareData::TYPE_USER && type != FairShareData::TYPE_GROUP) || !(cpu >= 0.0) ||
            !(mhu >= 0.0) || n.empty())
            return 0;
        // Charged before the allocation, so a refused charge ends the decode with no record made
        // for it; those inserted in earlier rounds stay in the table.
        if (!s.chargeBlock(static_cast<int64_t>(sizeof(FairShareData)))) return 0;
        do_insert(FairShareData::makeKey(n, type), new FairShareData(n, cpu, stamp, type, 0, mhu), name.c_str());
    }
    return 1;
}
